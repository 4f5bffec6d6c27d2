// The progress panel along the bottom of the main window while a download runs: a bar when the
// size is known, a label with the bytes received, and the cancel-download soft keys.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app_dialogs.h"
#include "app_download.h"
#include "app_shell.h"
#include "plat/controls.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/listview.h"
#include "plat/resource.h"

namespace {

// Builds the progress windows on the first DlProgress_Update, refreshes them on later calls and
// takes them down in DlProgress_Hide. The three window handles live in app->progressWindows, where
// null means not created, so each update can add what is still absent. The total comes from
// Dl_GetTotal and decides between a bar with a short label and a label alone. DlProgress_Hide
// clears the handles, the font and the total together, so the next download starts afresh.
constexpr std::int32_t kPanelHeight = 20;
constexpr std::int32_t kBarLeft = 50;
constexpr std::int32_t kLabelFontHeight = 16;
constexpr std::int32_t kLabelFontWeight = 200;
constexpr std::uint32_t kPanelStyle = 0x50800000u;
constexpr std::uint32_t kBarStyle = 0x50800300u;
constexpr std::uint32_t kLabelStyle = 0x50000000u;
constexpr std::uint32_t kChildExStyle = 8;
constexpr std::size_t kFormatUnits = 64;

plat::HFONT gLabelFont = nullptr;
char16_t gFormatBytes[kFormatUnits + 1] = {};
char16_t gFormatKb[kFormatUnits + 1] = {};

plat::HWND& Panel(AppContext* app) { return reinterpret_cast<plat::HWND&>(app->progressWindows[0]); }
plat::HWND& Bar(AppContext* app) { return reinterpret_cast<plat::HWND&>(app->progressWindows[1]); }
plat::HWND& Label(AppContext* app) { return reinterpret_cast<plat::HWND&>(app->progressWindows[2]); }

std::int32_t DpiY() {
    plat::HDC dc = plat::GetDC(nullptr);
    const std::int32_t dpi = dc ? plat::GetDeviceCaps(dc, plat::LOGPIXELSY) : 96;
    if (dc) plat::ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// Formats one "%d" with the number; the rest of the text is copied as it stands.
std::u16string FormatCount(const char16_t* format, std::uint32_t value) {
    // The number is put in by hand instead of through a printf call, so other percent signs in a
    // resource text stay plain text. With 5, " %d KB" becomes " 5 KB"; a second "%d" would stay as
    // written.
    std::u16string out;
    const std::u16string digits = [&] {
        std::u16string d;
        for (char c : std::to_string(value)) d += static_cast<char16_t>(c);
        return d;
    }();
    bool done = false;
    for (const char16_t* p = format; *p; ++p) {
        if (!done && p[0] == u'%' && p[1] == u'd') {
            out += digits;
            ++p;
            done = true;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

// Borrows face, character set, underline and strikeout from the window's current font, and sets
// its own size, weight and italic. The caller owns the returned font and has to delete it.
plat::HFONT DlProgress_MakeFont(plat::HWND window, std::int32_t weight, std::int32_t height) {
    plat::LOGFONT base{};
    auto current = reinterpret_cast<plat::HFONT>(plat::SendMessage(window, plat::WM_GETFONT, 0, 0));
    if (!current || !plat::GetFontDescription(current, &base)) base = plat::LOGFONT{};
    plat::LOGFONT lf{};
    // A negative height asks for character height rather than cell height: 16 at 192 dpi gives
    // -32.
    lf.lfHeight = -(height * DpiY() / 96);
    lf.lfWeight = weight;
    lf.lfItalic = 1;
    lf.lfUnderline = base.lfUnderline;
    lf.lfStrikeOut = base.lfStrikeOut;
    lf.lfCharSet = base.lfCharSet;
    lf.lfQuality = 1;
    lf.lfPitchAndFamily = 0x30;
    for (std::size_t i = 0; i < 31 && base.lfFaceName[i]; ++i) lf.lfFaceName[i] = base.lfFaceName[i];
    return plat::CreateFontIndirect(&lf);
}

void DlProgress_Update(AppContext* app, std::uint32_t received) {
    if (!app) return;
    auto main = static_cast<plat::HWND>(app->mainWindow);
    if (!Panel(app)) {
        plat::RegisterControlClasses();
        plat::RegisterListViewClasses();
        // The soft keys are swapped before measuring, because the panel is placed against the bar
        // that SHFindMenuBar finds below.
        SoftKey_ReplaceBar(main, kBarDownload, 0);
        plat::RECT client{};
        plat::GetClientRect(main, &client);
        // The panel's bottom edge is the top of the soft keys where they lie over the window.
        std::int32_t bottom = client.bottom;
        plat::RECT barRect{}, mainRect{};
        if (plat::HWND keys = plat::SHFindMenuBar(main);
            keys && plat::GetWindowRect(keys, &barRect) && plat::GetWindowRect(main, &mainRect))
            bottom = std::min<std::int32_t>(bottom, barRect.top - mainRect.top);
        const std::int32_t height = Ui_ScaleY(kPanelHeight);
        Panel(app) = plat::CreateWindowEx(kChildExStyle, u"static", u"", kPanelStyle, 0, bottom - height,
                                          client.right - client.left, height, main, 0, App_GetInstance(), nullptr);
        // Without a panel the bar and label have no parent; the handle stays null, so the next
        // update tries again.
        if (!Panel(app)) return;
        plat::SetFocus(Panel(app));
        app->downloadFailed = 0;
    }
    plat::RECT panel{};
    plat::GetClientRect(Panel(app), &panel);
    const std::uint32_t total = Dl_GetTotal();
    if (total != 0 && !Bar(app)) {
        const std::int32_t left = Ui_ScaleX(kBarLeft);
        Bar(app) = plat::CreateWindowEx(kChildExStyle, plat::kProgressClass, u"Progess Bar", kBarStyle, left, 2,
                                        panel.right - left - 2, panel.bottom - 4, Panel(app), 0, App_GetInstance(),
                                        nullptr);
        if (Bar(app)) plat::SendMessage(Bar(app), plat::PBM_SETRANGE32, 0, 100);
    }
    // The product is taken in 64 bits: 50000000 of 80000000 bytes gives 5000000000 before the
    // division, too much for 32 bits, and then 62.
    if (Bar(app) && total != 0)
        plat::SendMessage(Bar(app), plat::PBM_SETPOS,
                          static_cast<plat::WPARAM>(static_cast<std::uint64_t>(received) * 100 / total), 0);
    if (!Label(app)) {
        const std::int32_t width = Bar(app) ? Ui_ScaleX(kBarLeft) : panel.right;
        Label(app) = plat::CreateWindowEx(0, u"STATIC", u"", kLabelStyle, 0, 0, width, panel.bottom, Panel(app), 0,
                                          App_GetInstance(), nullptr);
        // A font left from an earlier attempt is released here, because the handle is overwritten
        // next.
        if (gLabelFont) plat::DeleteObject(gLabelFont);
        gLabelFont = DlProgress_MakeFont(Panel(app), kLabelFontWeight, kLabelFontHeight);
        if (Label(app) && gLabelFont)
            plat::SendMessage(Label(app), plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(gLabelFont), 0);
        plat::LoadString(App_GetResourceModule(), IDS_PROGRESS_BYTES, gFormatBytes, kFormatUnits);
        plat::LoadString(App_GetResourceModule(), IDS_PROGRESS_KB, gFormatKb, kFormatUnits);
    }
    // 1023 shows as bytes, 1024 as 1 KB and 2047 still as 1 KB, since the division drops the
    // remainder.
    const bool kb = received >= 1024;
    const std::uint32_t shown = kb ? received / 1024 : received;
    std::u16string text;
    if (Bar(app))
        text = FormatCount(kb ? u" %d KB" : u" %d B", shown);
    else
        text = FormatCount(kb ? gFormatKb : gFormatBytes, shown);
    if (Label(app)) plat::SetWindowText(Label(app), text.c_str());
    plat::ShowWindow(Panel(app), plat::SW_SHOW);
    if (Bar(app)) plat::ShowWindow(Bar(app), plat::SW_SHOW);
    if (Label(app)) plat::ShowWindow(Label(app), plat::SW_SHOW);
}

void DlProgress_Hide(AppContext* app) {
    if (!app) return;
    auto main = static_cast<plat::HWND>(app->mainWindow);
    if (Panel(app)) {
        if (Bar(app)) plat::SendMessage(Bar(app), plat::PBM_SETPOS, 100, 0);
        // A total left standing would give the next download a bar scaled to the wrong size.
        Dl_SetTotal(0);
        plat::DestroyWindow(Panel(app));
        app->download.received = 0;
        // Destroying the panel destroys its child windows too, so all three handles are cleared at
        // once.
        Panel(app) = Bar(app) = Label(app) = nullptr;
        // The font goes only after the label that used it is gone.
        if (gLabelFont) plat::DeleteObject(gLabelFont);
        gLabelFont = nullptr;
    }
    // Runs even when no panel was shown, so the normal soft keys come back then too.
    if (main) SoftKey_ReplaceBar(main, kBarNormal, 1);
}
