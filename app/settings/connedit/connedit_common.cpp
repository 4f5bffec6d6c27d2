// Texts, messages, layout, soft keys and key swallowing of the editor's pages, and their calls
// into the platform's connection entries.
#include <cstdio>
#include <cstring>

#include "app_dialogs.h"
#include "app_provision.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "connedit.h"
#include "connedit_internal.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/shellstate.h"
#include "plat/softkey.h"
#include "settings_util.h"

using namespace plat;

namespace {

// Builds and fills the controls of the editor's pages and carries entry names to the platform.
// Controls go into a template without a place, and ConnUi_Layout positions them once the dialog
// exists, along with the fonts, soft keys and arrow-key filters set on live windows. Entry queries
// by name turn the UTF-16 name into UTF-8 first and show the wait cursor just around the platform
// call. Nothing is kept here between calls: a filtered control carries its replaced procedure
// itself.
constexpr std::int32_t kRowHeight = 21;
constexpr std::int32_t kRowGap = 3;
constexpr std::int32_t kEdge = 4;
constexpr std::int32_t kSpinStrip = 25;
constexpr std::int32_t kSoftKeyUnits = 64;

// The procedure a swallowing control replaced, kept in its user data word.
WNDPROC OldProc(HWND control) { return reinterpret_cast<WNDPROC>(GetWindowLongPtr(control, GWL_USERDATA)); }

// For WM_GETDLGCODE, `lParam` points to the message the dialog manager is about to handle, or is
// null when it asks in general.
bool IsKeyDown(LPARAM lParam, std::uint32_t vk) {
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

// Dropping a key takes two answers. The dialog manager first asks with WM_GETDLGCODE; claiming the
// arrows makes it deliver the key here instead of moving the focus. The WM_KEYDOWN that follows is
// then eaten. Without the first answer the key would never arrive to be dropped. Everything else
// goes to the replaced procedure.
LRESULT Swallow(HWND control, std::uint32_t vk, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == vk) return 0;
    if (message == WM_GETDLGCODE && IsKeyDown(lParam, vk)) return DLGC_WANTARROWS;
    return CallWindowProc(OldProc(control), control, message, wParam, lParam);
}

// A window procedure has no spare parameter for the key, so each key has its own.
LRESULT SwallowUpProc(HWND control, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    return Swallow(control, VK_UP, message, wParam, lParam);
}

LRESULT SwallowDownProc(HWND control, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    return Swallow(control, VK_DOWN, message, wParam, lParam);
}

const DlgTplRect kNoPlace{0, 0, 0, 0};

// The Internet network's id in its registry text form: braces, upper-case hexadecimal.
void DestinationId(char* out, std::size_t bytes) {
    // The text takes 38 characters and a terminator, so the caller's 40 bytes hold it whole.
    const Guid& g = Settings_Context().networkId;
    std::snprintf(out, bytes, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
}

// The wait cursor for the life of the record.
struct WaitCursor {
    // Declared after the argument checks in its users, so an early return never shows it; the
    // destructor puts the old cursor back.
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    ~WaitCursor() { SetCursor(previous); }
};

}  // namespace

void ConnUi_LoadText(std::uint32_t id, char16_t* out, std::int32_t units) {
    if (out == nullptr || units <= 0) return;
    out[0] = 0;
    // LoadString returns the number of characters copied, so 0 means there is no such text.
    if (LoadString(App_GetResourceModule(), id, out, units) <= 0) out[0] = 0;
}

void ConnUi_Warn(HWND owner, std::uint32_t textId, std::uint32_t captionId) {
    char16_t text[256];
    char16_t caption[64];
    ConnUi_LoadText(textId, text, 256);
    ConnUi_LoadText(captionId, caption, 64);
    MessageBox(owner, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

void ConnUi_GetText(HWND dialog, std::int32_t id, char16_t* out, std::int32_t units) {
    if (out == nullptr || units <= 0) return;
    out[0] = 0;
    GetDlgItemText(dialog, id, out, units);
    out[units - 1] = 0;
}

void ConnUi_CaretToEnd(HWND edit) {
    const LRESULT length = SendMessage(edit, WM_GETTEXTLENGTH, 0, 0);
    // Equal start and end make an empty selection: with 5 characters, 5 to 5 puts the caret after
    // the fifth.
    SendMessage(edit, EM_SETSEL, WPARAM(length), length);
}

void ConnUi_SwallowKey(HWND control, std::uint32_t vk) {
    // A control is filtered once, for one key. A second pass would store a swallowing procedure as
    // the old one, and that procedure would then call itself without end.
    if (control == nullptr || OldProc(control) != nullptr) return;
    WNDPROC proc = vk == VK_UP ? &SwallowUpProc : &SwallowDownProc;
    // The old procedure is known only from this call's result. Put nothing that sends the control
    // a message before the next line, or there would be no procedure to pass it to.
    const auto old = SetWindowLongPtr(control, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(proc));
    SetWindowLongPtr(control, GWL_USERDATA, old);
}

// At a scale of 1, a client 240 wide and a scroll bar of 13 leave 240 - 8 - 13 = 219 for a row. A
// spinner's list gets 194 of that at x 4, its up-down control 25 at x 198. Full rows start at y 3,
// 27, 51.
void ConnUi_Layout(HWND dialog, const ConnUiRow* rows, std::size_t count) {
    Rect client;
    GetClientRect(dialog, &client);
    const std::int32_t x = Dlg_ScaleX(kEdge), gap = Dlg_ScaleY(kRowGap), strip = Dlg_ScaleX(kSpinStrip);
    // The rows keep clear of the scroll bar, which shows once they do not fit.
    const std::int32_t width = client.right - client.left - 2 * x - GetSystemMetrics(SM_CXVSCROLL);
    std::int32_t y = gap;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t h = Dlg_ScaleY(kRowHeight - rows[i].shorter);
        HWND control = GetDlgItem(dialog, rows[i].id);
        if (rows[i].spin != 0) {
            MoveWindow(control, x, y, width - strip, h, true);
            MoveWindow(GetDlgItem(dialog, rows[i].spin), x + width - strip, y, strip, h, true);
        } else {
            MoveWindow(control, x, y, width, h, true);
        }
        y += h + gap;
    }
}

void ConnUi_SetFont(HWND dialog, const std::int32_t* ids, std::size_t count, HFONT font) {
    if (font == nullptr) return;
    for (std::size_t i = 0; i < count; ++i)
        SendDlgItemMessage(dialog, ids[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
}

HWND ConnUi_CreateBar(HWND dialog, std::uint32_t leftId, std::uint32_t leftText, std::uint32_t rightId,
                      std::uint32_t rightText) {
    HWND bar = SoftKey_CreateBar(dialog, kConnEditMenuBar);
    if (bar == nullptr) return nullptr;
    char16_t text[kSoftKeyUnits];
    ConnUi_LoadText(leftText, text, kSoftKeyUnits);
    SoftKey_SetItem(bar, 0, 0, 0, 0, leftId, text);
    ConnUi_LoadText(rightText, text, kSoftKeyUnits);
    SoftKey_SetItem(bar, 1, 0, 0, 0, rightId, text);
    // Must follow the bar's creation, as the bar takes the request; the back key then reaches the
    // dialog as WM_HOTKEY.
    SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
    return bar;
}

void ConnUi_AddLabel(DlgTpl* tpl, std::int32_t id, std::uint32_t textId) {
    char16_t text[kSoftKeyUnits];
    ConnUi_LoadText(textId, text, kSoftKeyUnits);
    ConnUi_AddLabelText(tpl, id, text);
}

void ConnUi_AddLabelText(DlgTpl* tpl, std::int32_t id, const char16_t* text) {
    DlgTpl_AddStatic(tpl, std::uint16_t(id), SS_LEFT, text, &kNoPlace);
}

void ConnUi_AddCheckBox(DlgTpl* tpl, std::int32_t id, std::uint32_t textId) {
    char16_t text[kSoftKeyUnits];
    ConnUi_LoadText(textId, text, kSoftKeyUnits);
    DlgTpl_AddCheckBox(tpl, std::uint16_t(id), 0, text, &kNoPlace);
}

void ConnUi_AddEdit(DlgTpl* tpl, std::int32_t id, std::uint32_t style) {
    DlgTpl_AddEdit(tpl, std::uint16_t(id), WS_BORDER | style, u"", &kNoPlace);
}

void ConnUi_AddSpinner(DlgTpl* tpl, std::int32_t id, std::int32_t spin) {
    DlgTpl_AddListBox(tpl, std::uint16_t(id), LBS_NOTIFY, u"", &kNoPlace);
    DlgTpl_AddUpDown(tpl, std::uint16_t(spin), 0, u"", &kNoPlace);
}

DlgTpl* ConnUi_CreateTemplate(std::uint32_t titleId) {
    char16_t title[kSoftKeyUnits];
    ConnUi_LoadText(titleId, title, kSoftKeyUnits);
    return DlgTpl_Create(title, WS_VSCROLL);
}

bool ConnUi_SameNoCase(const char16_t* a, const char16_t* b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    // The loop stops at the shorter text's end, so "WAP" against "wap2" compares 0 with '2' and
    // differs.
    return *a == *b;
}

bool ConnUi_NameToUtf8(const char16_t* name, char* out, std::size_t bytes) {
    if (out == nullptr || bytes == 0) return false;
    out[0] = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; name != nullptr && name[i] != 0; ++i) {
        char32_t c = name[i];
        // Reading one unit ahead stays within the text, since the terminator fails the range test.
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out[0] = 0;
            return false;
        }
        char unit[4];
        std::size_t n = 0;
        if (c < 0x80) {
            unit[n++] = char(c);
        } else if (c < 0x800) {
            unit[n++] = char(0xC0 | (c >> 6));
            unit[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            unit[n++] = char(0xE0 | (c >> 12));
            unit[n++] = char(0x80 | ((c >> 6) & 0x3F));
            unit[n++] = char(0x80 | (c & 0x3F));
        } else {
            unit[n++] = char(0xF0 | (c >> 18));
            unit[n++] = char(0x80 | ((c >> 12) & 0x3F));
            unit[n++] = char(0x80 | ((c >> 6) & 0x3F));
            unit[n++] = char(0x80 | (c & 0x3F));
        }
        // One byte stays free for the terminator. With 4 bytes, "ab" and a two-byte character
        // would need 2 + 2 > 3, so the result is "ab", still reported as true.
        if (at + n > bytes - 1) break;  // the whole character or none of it
        std::memcpy(out + at, unit, n);
        at += n;
    }
    out[at] = 0;
    return true;
}

// ---- the platform's connection entries

void ConnUi_QueryPreferred(char16_t* out, std::int32_t units) {
    if (out == nullptr || units <= 0) return;
    out[0] = 0;
    char destination[40];
    DestinationId(destination, sizeof destination);
    WaitCursor wait;
    Prov_QueryPreferred(destination, out, std::uint32_t(units));
}

void ConnUi_QueryGprs(const char16_t* entryName, ConnGprsEntry* block) {
    char name[kConnNameUnits];
    // A null name converts to an empty one and succeeds, hence the separate test for empty.
    if (block == nullptr || !ConnUi_NameToUtf8(entryName, name, sizeof name) || name[0] == 0) return;
    WaitCursor wait;
    Prov_QueryGprsEntry(name, block);
}

void ConnUi_QueryCsd(const char16_t* entryName, ConnCsdEntry* block) {
    char name[kConnNameUnits];
    if (block == nullptr || !ConnUi_NameToUtf8(entryName, name, sizeof name) || name[0] == 0) return;
    WaitCursor wait;
    Prov_QueryPppEntry(name, block);
}

void ConnUi_ProvisionEntries(const ConnProfile* profile) {
    if (profile == nullptr) return;
    const Guid& network = Settings_Context().networkId;
    const bool gprs = profile->bearer == CONN_BEARER_GPRS;
    WaitCursor wait;
    // The bearer's own entry is provisioned even when its fields are empty. A GPRS profile with a
    // phone number gets both entries; a dial-up one without an access point gets just the dial-up
    // entry.
    if (gprs || profile->gprs.accessPoint[0] != 0) Prov_ApplyGprsEntry(network, profile->gprsEntryName, &profile->gprs);
    if (!gprs || profile->csd.phoneNumber[0] != 0) Prov_ApplyPppEntry(network, profile->csdEntryName, &profile->csd);
}
