// The display-options dialog: view mode, zoom and images in three lists, each with its
// up-down control, full screen over the main window. Done sets the zoom first; when the engine
// refuses it nothing is saved, otherwise the choices go to the registry and from there, read
// afresh, to the engine, and the page is redrawn.
#include <cstdint>

#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "be_instance.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/resource.h"

namespace {

using namespace plat;

constexpr std::uint32_t kBarDisplayOptions = 159;
constexpr std::int32_t kLabelViewMode = 50287, kListViewMode = 50288, kSpinViewMode = 50289;
constexpr std::int32_t kLabelZoom = 50290, kListZoom = 50291, kSpinZoom = 50292;
constexpr std::int32_t kLabelImages = 1236, kListImages = 1226, kSpinImages = 1215;
constexpr std::int32_t kCmdCancel = 2, kCmdDismiss = 50023, kCmdApply = 50075;

// A row's position in each list is the value that gets stored, so the order of these ids carries
// meaning: choosing the second row saves view mode 1.
constexpr std::uint32_t kViewModeStrings[] = {144, 50281, 145};
constexpr std::uint32_t kZoomStrings[] = {50282, 50283, 50284, 50285, 50286};
// Must keep the order of kZoomStrings and of the table in app_displayopt.cpp, since the same index
// serves as list row, stored value and position here.
constexpr std::uint16_t kZoomPercent[] = {50, 75, 100, 150, 200};
constexpr std::uint32_t kImageStrings[] = {154, 182, 155};
constexpr std::uint16_t kZoomNone = 100;

// The key DisplayOpt_Read and DisplayOpt_Save use; the check in DisplayOpt_Select relies on the
// paths being equal.
constexpr char16_t kDisplayKey[] = u"\\Software\\Kivo\\User\\DisplayOption";
constexpr std::int32_t kStringUnits = 64;

// What the dialog keeps beside its main record: the label font of the current layout and the
// list procedures it replaced.
struct DialogState {
    AppContext* app = nullptr;
    HFONT labelFont = nullptr;
    WNDPROC viewModeProc = nullptr;
    WNDPROC imagesProc = nullptr;
};
// A single record serves the dialog and both list procedures, so only one such dialog can be open
// at a time.
DialogState gState;

// WM_GETDLGCODE may come without a message, its lParam being 0; the null check covers that.
bool IsKeyDown(const Msg* msg, std::uint32_t vk) {
    return msg && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

// The first list keeps the focus from leaving upwards: Up is taken and dropped.
LRESULT ViewModeListProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_UP) return 0;
    // Claiming the arrows makes the dialog manager hand Up to the list instead of moving the
    // focus; the key then arrives as WM_KEYDOWN and is dropped above.
    if (message == WM_GETDLGCODE && IsKeyDown(reinterpret_cast<const Msg*>(lParam), VK_UP)) return DLGC_WANTARROWS;
    return CallWindowProc(gState.viewModeProc, list, message, wParam, lParam);
}

// The last list keeps Down for itself, so the focus cannot leave downwards.
LRESULT ImagesListProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE && IsKeyDown(reinterpret_cast<const Msg*>(lParam), VK_DOWN)) return DLGC_WANTARROWS;
    return CallWindowProc(gState.imagesProc, list, message, wParam, lParam);
}

// Clearing the handle makes a second call harmless; both the layout and WM_DESTROY come here.
void FreeLabelFont() {
    if (gState.labelFont) DeleteObject(gState.labelFont);
    gState.labelFont = nullptr;
}

// Each row is a label with its list directly below, and the rows are 2 * h + y apart. With x and y
// at 4 and h at 21 the tops are 4, 50 and 96. The width leaves both margins and the breadth of a
// vertical scroll bar free.
void DisplayOpt_Layout(HWND dialog) {
    const std::int32_t x = Ui_ScaleX(4), y = Ui_ScaleY(4), h = Ui_ScaleY(21);
    const std::int32_t width = GetSystemMetrics(SM_CXSCREEN) - 2 * x - GetSystemMetrics(SM_CXVSCROLL);
    struct Row {
        std::int32_t label, list, spin, top;
    } rows[] = {
        {kLabelViewMode, kListViewMode, kSpinViewMode, y},
        {kLabelZoom, kListZoom, kSpinZoom, 2 * (y + h)},
        {kLabelImages, kListImages, kSpinImages, 3 * (y + h) + h},
    };
    // The layout runs again on every WM_SETTINGCHANGE; without this each run would leak the font
    // of the one before.
    FreeLabelFont();
    gState.labelFont = Dlg_CreateShellFont();
    for (const Row& r : rows) {
        HWND label = GetDlgItem(dialog, r.label);
        HWND list = GetDlgItem(dialog, r.list);
        MoveWindow(label, x, r.top, width, h, true);
        MoveWindow(list, x, r.top + h, width, h, true);
        if (gState.labelFont) SendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(gState.labelFont), 1);
        // Sent after the list has moved, because an up-down control that aligns itself to its
        // buddy takes its place from the buddy's position at that moment.
        SendDlgItemMessage(dialog, r.spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(list), 0);
    }
}

// Rows must stay in the order of `ids`, as their positions are used as values; a list that sorts
// its strings would break this.
void AddStrings(HWND dialog, std::int32_t list, const std::uint32_t* ids, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char16_t text[kStringUnits] = {};
        LoadString(App_GetResourceModule(), ids[i], text, kStringUnits);
        SendDlgItemMessage(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

void DisplayOpt_Fill(HWND dialog) {
    AddStrings(dialog, kListViewMode, kViewModeStrings, 3);
    AddStrings(dialog, kListZoom, kZoomStrings, 5);
    AddStrings(dialog, kListImages, kImageStrings, 3);
}

// The stored choices are selected only when both the view mode and the zoom can be read.
void DisplayOpt_Select(HWND dialog) {
    // The key is first probed read-only. DisplayOpt_Read would write defaults for missing values,
    // after which nobody could tell whether the user had ever stored a choice. When the probe
    // fails the lists stay without a selection.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDisplayKey, 0, KEY_READ, &key) != 0) return;
    std::uint32_t viewMode = 0, zoomIndex = 0;
    std::uint32_t size = sizeof viewMode, type = 0;
    bool read = RegQueryValueEx(key, u"DisplayViewMode", nullptr, &type, reinterpret_cast<std::uint8_t*>(&viewMode),
                                &size) == 0 && type == REG_DWORD;
    // The query overwrites `size` with the length it found, so it is set again before the next
    // one.
    size = sizeof zoomIndex;
    read = read && RegQueryValueEx(key, u"DisplayModeZoomIndex", nullptr, &type,
                                   reinterpret_cast<std::uint8_t*>(&zoomIndex), &size) == 0 && type == REG_DWORD;
    RegCloseKey(key);
    if (!read) return;
    DisplayOptions options{};
    if (!DisplayOpt_Read(gState.app, &options)) return;
    SendDlgItemMessage(dialog, kListViewMode, LB_SETCURSEL, viewMode, 0);
    SendDlgItemMessage(dialog, kListZoom, LB_SETCURSEL, zoomIndex, 0);
    // Values above 2 select the last row, matching DisplayOpt_ApplyLayout, which sends the same
    // image settings for 2 and anything higher.
    const std::uint32_t image = options.showImage < 2 ? options.showImage : 2;
    SendDlgItemMessage(dialog, kListImages, LB_SETCURSEL, image, 0);
}

// A list without a selection answers with a negative number, which counts as row 0.
std::uint32_t Selection(HWND dialog, std::int32_t list) {
    const LRESULT at = SendDlgItemMessage(dialog, list, LB_GETCURSEL, 0, 0);
    return at < 0 ? 0 : static_cast<std::uint32_t>(at);
}

void DisplayOpt_ApplyChoices(HWND dialog) {
    AppContext* app = gState.app;
    // Selection is not used here: its row 0 would turn a missing choice into 50 %, whereas 100 %
    // is wanted. Row 3 gives 150, which DisplayOpt_Save turns back into index 3.
    const LRESULT zoomAt = SendDlgItemMessage(dialog, kListZoom, LB_GETCURSEL, 0, 0);
    std::uint16_t percent = zoomAt >= 0 && zoomAt < 5 ? kZoomPercent[zoomAt] : kZoomNone;
    if (!app || !app->engine || beSetOption(app->engine, 6, &percent) != 0) return;  // refused: nothing saved
    DisplayOpt_Save(Selection(dialog, kListViewMode), percent, Selection(dialog, kListImages));
    // Reading back also fetches the scroll mode, which this dialog does not offer but
    // DisplayOpt_Apply needs.
    DisplayOptions options{};
    if (DisplayOpt_Read(app, &options)) DisplayOpt_Apply(app, &options);
    beRedrawPage(app->engine);
}

void DisplayOpt_Init(HWND dialog, AppContext* app) {
    // Comes first, since the layout, the selection and the list procedures work on this record.
    // The previous dialog's font was released at its WM_DESTROY; a handle still held here would be
    // lost.
    gState = DialogState{};
    gState.app = app;
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(app));
    Dlg_InitFullScreen(dialog);
    SoftKey_CreateBar(dialog, kBarDisplayOptions);
    App_SetTopDialog(dialog);
    // The order matters: the lists must have their strings before a row can be selected in them.
    DisplayOpt_Layout(dialog);
    DisplayOpt_Fill(dialog);
    DisplayOpt_Select(dialog);
    HWND viewMode = GetDlgItem(dialog, kListViewMode);
    HWND images = GetDlgItem(dialog, kListImages);
    // The replaced procedure is kept because ViewModeListProc forwards to it whatever it does not
    // handle itself.
    gState.viewModeProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(viewMode, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&ViewModeListProc)));
    gState.imagesProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(images, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&ImagesListProc)));
    SetFocus(viewMode);
}

}  // namespace

std::intptr_t DisplayOpt_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            DisplayOpt_Init(dialog, reinterpret_cast<AppContext*>(lParam));
            return 0;  // the focus is set
        case WM_SETTINGCHANGE:
            DisplayOpt_Layout(dialog);
            return 1;
        case WM_COMMAND: {
            // The low word is the control or command id; the high word carries a notification
            // code, which is ignored.
            const std::int32_t id = static_cast<std::int32_t>(wParam & 0xFFFF);
            if (id == kCmdCancel || id == kCmdDismiss) {
                EndDialog(dialog, -1);
                return 1;
            }
            if (id == kCmdApply) {
                DisplayOpt_ApplyChoices(dialog);
                // Ends with 0 even when the engine refused the zoom, so the caller cannot tell the
                // two cases apart.
                EndDialog(dialog, 0);
                return 1;
            }
            return 0;
        }
        case WM_DESTROY:
            FreeLabelFont();
            App_SetTopDialog(nullptr);
            return 0;
        default:
            return 0;
    }
}

// Blocks until the dialog ends and returns its code: -1 when cancelled or dismissed, 0 after Done.
// `app` reaches DisplayOpt_Init as the lParam of WM_INITDIALOG.
std::intptr_t DisplayOpt_Show(AppContext* app, HWND owner) {
    return DialogBoxParam(App_GetResourceModule(), kDisplayOptionsDialog, owner, DisplayOpt_DlgProc,
                          reinterpret_cast<LPARAM>(app));
}
