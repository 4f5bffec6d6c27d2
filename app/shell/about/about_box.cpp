// The about box, built at run time: the picture at the top, the version and two texts in a
// semibold face below the middle, and two underlined blue links. The items are made with no
// size and placed on every WM_SIZE.
#include <cstdint>
#include <cstring>

#include "app_about.h"
#include "app_dialogs.h"
#include "app_dlgtpl.h"
#include "app_shell.h"
#include "plat/controls.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

constexpr char16_t kAboutVersionText[] = u"5.0.42";
constexpr std::uint32_t kLinkButtonStyle = BS_OWNERDRAW;  // the template adds the tab stop
// A COLORREF holds red in its lowest byte and blue in the third, so this value is full blue.
constexpr COLORREF kLinkColour = 0xFF0000;                // blue
constexpr std::int32_t kPictureWidth = 140, kPictureHeight = 70;

// What the box keeps while it runs.
struct AboutState {
    AppModule module = nullptr;
    // Borrowed from the caller of About_Show, which must keep the texts alive until the box has
    // closed.
    const AboutTexts* texts = nullptr;
    // The procedures the buttons had before; the link procedures pass their messages on to them.
    WNDPROC firstLinkProc = nullptr;   // button 2005
    WNDPROC secondLinkProc = nullptr;  // button 2006
    HFONT textFont = nullptr;
    HFONT linkFont = nullptr;
};
// Shared by the dialog and link procedures, which get no pointer of their own. There is one copy,
// so one box can run at a time.
AboutState gAbout;

// Multiplies before it divides, so little is lost: 25 at 144 dpi gives 3600 / 96 = 37.
std::int32_t ScaleBy(std::int32_t value, int dpi) { return value * dpi / 96; }

int Dpi(int which) {
    HDC dc = GetDC(nullptr);
    const int v = GetDeviceCaps(dc, which);
    ReleaseDC(nullptr, dc);
    return v;
}

// Clears the handles as well, so a further call finds nothing to delete. About_Layout and
// About_Show both call it.
void FreeFonts() {
    if (gAbout.textFont) DeleteObject(gAbout.textFont);
    if (gAbout.linkFont) DeleteObject(gAbout.linkFont);
    gAbout.textFont = gAbout.linkFont = nullptr;
}

// With WM_GETDLGCODE, lParam points to the key message being dispatched, or is null when the query
// is a general one; hence the null test.
bool EnterPending(std::uint32_t message, LPARAM lParam) {
    if (message != WM_GETDLGCODE) return false;
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN;
}

// Empties the buffer first, so a string that cannot be loaded shows as empty.
void Load(std::uint32_t id, char16_t* out, std::int32_t units, AppModule module) {
    out[0] = 0;
    LoadString(module, id, out, units);
}

// Sets up the full-screen window, then the soft-key bar, then the items. If either of the first
// two fails, the box ends before it is registered as the top dialog.
std::int32_t About_OnInitDialog(HWND dialog, WPARAM, const AboutTexts* texts) {
    if (!Dlg_InitFullScreen(dialog)) {
        EndDialog(dialog, 0);
        return 0;
    }
    SHMENUBARINFO info;
    info.hwndParent = dialog;
    info.dwFlags = SHCMBF_HMENU;
    info.nToolBarId = texts->barId;
    info.hInstRes = gAbout.module;
    if (!SHCreateMenuBar(&info) || !info.hwndMB) {
        EndDialog(dialog, 0);
        return 0;
    }
    // Undone in WM_DESTROY, so the application does not keep the handle of a box that is gone.
    App_SetTopDialog(dialog);
    SoftKey_SetItem(info.hwndMB, 0, 0, 0, 0, kCmdAboutClose, texts->softKeyText);
    // The items have no size yet, so they are placed and given fonts here without waiting for a
    // WM_SIZE.
    About_Layout(dialog);
    // Puts the link procedures in front of the buttons' own. The letters run crosswise: the first
    // link gets B and the second gets A.
    gAbout.firstLinkProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
        GetDlgItem(dialog, kAboutFirstLink), GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&About_LinkProcB)));
    gAbout.secondLinkProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
        GetDlgItem(dialog, kAboutSecondLink), GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&About_LinkProcA)));
    return 1;
}

// An owner-drawn button paints nothing itself, so background, text and focus mark are drawn here,
// in that order; the fill would cover the others.
void DrawLink(const DrawItem* item) {
    HDC dc = item->hdc;
    FillRect(dc, &item->rcItem, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, kLinkColour);
    SetBkMode(dc, TRANSPARENT);
    const std::u16string text = GetWindowTextString(item->hwndItem);
    Rect r = item->rcItem;
    // DT_NOPREFIX keeps an ampersand in the link text visible instead of turning it into an
    // underline.
    DrawText(dc, text.c_str(), int(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (item->itemState & (ODS_FOCUS | ODS_SELECTED)) DrawFocusRect(dc, &item->rcItem);
}

}  // namespace

// The texts live on this stack frame, which is enough because About_Show comes back only after the
// box has closed.
void App_ShowAbout(HWND window, AppModule resources) {
    AboutTexts texts{};
    Load(12, texts.title, kAboutTitleUnits, resources);
    Load(13, texts.firstText, kAboutTextUnits, resources);
    Load(14, texts.secondText, kAboutTextUnits, resources);
    texts.barId = kAboutBar;
    Load(15, texts.softKeyText, kAboutTitleUnits, resources);
    texts.picture = kAboutPicture;
    // n is the length of the prefix and the place where the number goes on. A prefix of 28 units
    // leaves room for "5.0" at 28 to 30, and the terminator takes 31.
    std::int32_t n = LoadString(resources, IDS_VERSION_PREFIX, texts.version, kAboutTitleUnits);
    for (const char16_t* v = kAboutVersionText; *v && n + 1 < std::int32_t(kAboutTitleUnits); ++v) texts.version[n++] = *v;
    texts.version[n] = 0;
    Load(175, texts.firstLink, kAboutTitleUnits, resources);
    Load(194, texts.secondLink, kAboutTitleUnits, resources);
    About_Show(window, resources, &texts);
}

std::int32_t About_Show(HWND owner, AppModule resources, const AboutTexts* texts) {
    if (!texts) return 0;
    // Clears the handles of an earlier run; module and texts have to be in place before
    // DlgTpl_Run, as the dialog procedure reads them.
    gAbout = AboutState{};
    gAbout.module = resources;
    gAbout.texts = texts;
    const DlgTplRect none{0, 0, 0, 0};
    DlgTpl* tpl = DlgTpl_Create(texts->title, 0);
    DlgTpl_AddStatic(tpl, kAboutPictureItem, 0, u"", &none);
    DlgTpl_AddStatic(tpl, kAboutFirstText, 0, texts->firstText, &none);
    DlgTpl_AddStatic(tpl, kAboutSecondText, 0, texts->secondText, &none);
    DlgTpl_AddStatic(tpl, kAboutVersion, 0, texts->version, &none);
    DlgTpl_AddButton(tpl, kAboutFirstLink, kLinkButtonStyle, texts->firstLink, &none);
    DlgTpl_AddButton(tpl, kAboutSecondLink, kLinkButtonStyle, texts->secondLink, &none);
    // The texts travel as the dialog's start parameter and come back in the lParam of
    // WM_INITDIALOG. The cast only fits the parameter type; the dialog reads them as const.
    DlgTpl_Run(resources, tpl, owner, About_DlgProc, const_cast<AboutTexts*>(texts));
    DlgTpl_Free(tpl);
    // Has to come before the reset below, which would lose the font handles.
    FreeFonts();
    gAbout = AboutState{};
    return 1;
}

// Takes face and style from the window's device context but sets its own height and weight. The
// caller owns the font.
HFONT About_CreateSemiboldFont(HWND window) {
    HDC dc = GetDC(window);
    TEXTMETRIC tm{};
    LOGFONT lf{};
    GetTextMetrics(dc, &tm);
    // lf starts zeroed and the count leaves out the last unit, so the face name stays terminated.
    GetTextFace(dc, LF_FACESIZE - 1, lf.lfFaceName);
    ReleaseDC(window, dc);
    // A positive height asks for the cell height; a negative one would mean the height of the
    // characters.
    lf.lfHeight = 17;
    lf.lfWeight = 600;
    lf.lfItalic = tm.tmItalic;
    lf.lfUnderline = tm.tmUnderlined;
    lf.lfStrikeOut = tm.tmStruckOut;
    lf.lfCharSet = tm.tmCharSet;
    lf.lfPitchAndFamily = tm.tmPitchAndFamily;
    return CreateFontIndirect(&lf);
}

// Runs once from the start of the dialog and again on each WM_SIZE, so it places the items afresh
// and replaces both fonts.
void About_Layout(HWND dialog) {
    Rect client{};
    GetClientRect(dialog, &client);
    const int dx = Dpi(LOGPIXELSX), dy = Dpi(LOGPIXELSY);
    const std::int32_t x = client.left + ScaleBy(5, dx);
    // Five units are the left margin, which leaves 20 free on the right.
    const std::int32_t width = client.right - client.left - ScaleBy(25, dx);
    // Each item: its gap below the one before and its height. The texts take the height of the
    // version line, which their 17-unit font needs.
    struct Place {
        std::uint16_t id;
        std::int32_t gap, height;
    } places[] = {{kAboutFirstText, 13, 18}, {kAboutSecondText, 13, 18}, {kAboutFirstLink, 18, 18},
                  {kAboutSecondLink, 18, 18}};
    // With a client height of 320 at 96 dpi the version line is at 160 - 15 = 145. The items below
    // then start at 176, 207, 243 and 279.
    std::int32_t y = client.top + client.bottom / 2 - ScaleBy(15, dy);
    std::int32_t height = ScaleBy(18, dy);
    MoveWindow(GetDlgItem(dialog, kAboutVersion), x, y, width, height, true);
    for (const Place& p : places) {
        // height still belongs to the item before at this point, so it must be added before it is
        // replaced.
        y += height + ScaleBy(p.gap, dy);
        height = ScaleBy(p.height, dy);
        MoveWindow(GetDlgItem(dialog, p.id), x, y, width, height, true);
    }
    // Drops the fonts of the last layout; without this each change of size would leave two more
    // behind.
    FreeFonts();
    gAbout.textFont = About_CreateSemiboldFont(dialog);
    gAbout.linkFont = Dlg_CreateUnderlinedFont();
    for (std::uint16_t id : {kAboutVersion, kAboutFirstText, kAboutSecondText})
        SendDlgItemMessage(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(gAbout.textFont), 1);
    for (std::uint16_t id : {kAboutFirstLink, kAboutSecondLink})
        SendDlgItemMessage(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(gAbout.linkFont), 1);
}

// Paints the white ground and then the picture, which is loaded for each paint and deleted again.
void About_Paint(HWND dialog) {
    PaintStruct ps;
    HDC dc = static_cast<HDC>(BeginPaint(dialog, &ps));
    if (dc) {
        Rect client{};
        GetClientRect(dialog, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        HBITMAP picture = gAbout.texts ? LoadBitmap(gAbout.module, gAbout.texts->picture) : nullptr;
        BITMAP info{};
        if (picture && GetBitmapInfo(picture, &info)) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, picture);
            const std::int32_t x = GetSystemMetrics(SM_CXSCREEN) / 4 + ScaleBy(10, Dpi(LOGPIXELSX));
            StretchBlt(dc, x, 0, kPictureWidth, kPictureHeight, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
            // The bitmap has to be out of the memory context before it is deleted, as a selected
            // one cannot be.
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        if (picture) DeleteObject(picture);
    }
    // Runs even when no context was given, so that BeginPaint has its partner.
    EndPaint(dialog, &ps);
}

std::intptr_t About_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return About_OnInitDialog(dialog, wParam, reinterpret_cast<const AboutTexts*>(lParam));
        case WM_PAINT:
            About_Paint(dialog);
            return 1;
        case WM_SIZE:
            About_Layout(dialog);
            return 1;
        case WM_DRAWITEM:
            DrawLink(reinterpret_cast<const DrawItem*>(lParam));
            return 1;
        case WM_COMMAND: {
            // The low word holds the item's id; the high word carries the notification code and
            // must be masked off.
            const std::uint32_t id = std::uint32_t(wParam & 0xFFFF);
            if (id == std::uint32_t(IDCANCEL) || id == kCmdAboutClose) {
                EndDialog(dialog, -1);
                return 1;
            }
            return 0;
        }
        // The dialog manager takes this return value as the background brush itself, not as a
        // "handled" flag. It is a stock object, so nobody has to delete it.
        case WM_CTLCOLORBTN:
            SetTextColor(reinterpret_cast<HDC>(wParam), kLinkColour);
            return reinterpret_cast<std::intptr_t>(GetStockObject(WHITE_BRUSH));
        case WM_DESTROY:
            App_SetTopDialog(nullptr);
            return 0;
        default:
            return 0;
    }
}

// Enter on a link: the dialog manager asks the button whether it wants the key first.
LRESULT About_LinkProcA(HWND button, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Fetched before the message is sent, so the last call does not depend on what gAbout holds
    // afterwards.
    WNDPROC kept = gAbout.secondLinkProc;
    if (EnterPending(message, lParam)) {
        SendMessage(App_GetMainWindow(), kAppMsgOpenAboutVelanto, 0, 0);
        // EndDialog only marks the box to close; the button still exists for the call below.
        EndDialog(GetParent(button), 1);
    }
    // The query is passed on even when Enter was pending, so the button still answers it in its
    // usual way.
    return CallWindowProc(kept, button, message, wParam, lParam);
}

// Works like About_LinkProcA, but for the first link, with that link's kept procedure and its own
// message.
LRESULT About_LinkProcB(HWND button, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    WNDPROC kept = gAbout.firstLinkProc;
    if (EnterPending(message, lParam)) {
        SendMessage(App_GetMainWindow(), kAppMsgOpenAbout, 0, 0);
        EndDialog(GetParent(button), 1);
    }
    return CallWindowProc(kept, button, message, wParam, lParam);
}
