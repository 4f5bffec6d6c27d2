// The settings screens' key and soft-key rules on real dialogs: the back key ends a dialog only
// when released away from an edit, a field is re-focused after its check failed, and a soft key
// is greyed (checked in a picture of the bar against a committed reference).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/softkey.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr std::uint16_t kEdit = 101, kList = 102;
constexpr std::uint32_t kRunStep = WM_USER + 1, kFinish = WM_USER + 2;
constexpr std::intptr_t kNotClosed = 7;

enum class Step { BackKey, Refocus };

struct Probe {
    Step step = Step::BackKey;
    std::uint16_t focus = kEdit;
    LPARAM hotKey = 0;
    // Seen when the dialog was still open after the step.
    std::u16string editText{};
    std::uint16_t focusAfter = 0;
};
Probe gProbe;

std::vector<std::uint8_t> Form() {
    std::vector<DlgItemDesc> items(2);
    items[0].id = kEdit;
    items[0].atom = 0x81;
    items[0].text = u"abc";
    items[0].style = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
    items[1].id = kList;
    items[1].className = kListBoxClass;
    items[1].style = WS_VISIBLE | WS_TABSTOP;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].x = 4;
        items[i].y = static_cast<std::int16_t>(4 + 24 * i);
        items[i].cx = 200;
        items[i].cy = 20;
    }
    return DlgTemplateBuild(WS_POPUP, u"Settings", 0, 0, 240, 200, items);
}

std::intptr_t FormProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SendDlgItemMessage(dlg, kEdit, EM_SETSEL, 3, 3);
            SendDlgItemMessage(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
            PostMessage(dlg, kRunStep, 0, 0);
            return 0;
        case kRunStep:
            SetFocus(GetDlgItem(dlg, gProbe.focus));
            if (gProbe.step == Step::BackKey) Dlg_OnBackKey(dlg, 0, gProbe.hotKey);
            else Dlg_RefocusItem(dlg, GetDlgItem(dlg, gProbe.focus));
            PostMessage(dlg, kFinish, 0, 0);  // after whatever the step posted
            return 1;
        case kFinish:
            gProbe.editText = GetWindowTextString(GetDlgItem(dlg, kEdit));
            gProbe.focusAfter = static_cast<std::uint16_t>(GetDlgCtrlID(GetFocus()));
            EndDialog(dlg, kNotClosed);
            return 1;
        default:
            return 0;
    }
}

std::intptr_t RunForm() {
    RegisterControlClasses();
    const std::vector<std::uint8_t> t = Form();
    return DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, FormProc, 0);
}

LPARAM HotKey(std::uint32_t vk, bool released) {
    return static_cast<LPARAM>(vk << 16 | (released ? MOD_KEYUP : 0));
}

}  // namespace

TEST(SettingsKeys, BackKeyPressedAndReleased) {
    struct Case {
        const char* what;
        std::uint16_t focus;
        LPARAM hotKey;
        std::intptr_t result;
        const char16_t* edit;  // the edit's text when the dialog stayed
    } cases[] = {
        {"press in the edit deletes there", kEdit, HotKey(VK_TBACK, false), kNotClosed, u"ab"},
        {"release in the edit keeps the dialog", kEdit, HotKey(VK_TBACK, true), kNotClosed, u"abc"},
        {"press on the list is passed on", kList, HotKey(VK_TBACK, false), kNotClosed, u"abc"},
        {"release on the list ends with 1", kList, HotKey(VK_TBACK, true), 1, nullptr},
        {"another key is ignored", kList, HotKey(0x25, true), kNotClosed, u"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gProbe = Probe{Step::BackKey, c.focus, c.hotKey};
        EXPECT_EQ(RunForm(), c.result);
        if (c.edit != nullptr) {
            EXPECT_EQ(gProbe.editText, c.edit);
        }
    }
}

TEST(SettingsKeys, RefocusBringsTheFocusBackToTheField) {
    gProbe = Probe{Step::Refocus, kList, 0};
    EXPECT_EQ(RunForm(), kNotClosed);
    EXPECT_EQ(gProbe.focusAfter, kList);
}

TEST(SettingsKeys, GreyedSoftKeyInThePictureOfTheBar) {
    RegisterControlClasses();
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
    HWND owner = CreateWindowEx(0, kStaticClass, u"", WS_VISIBLE, 0, 0, kDefaultScreenWidth, kDefaultScreenHeight,
                                nullptr, 0, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    HWND bar = SoftKeyBarCreate(owner, {16000, u"Save", nullptr}, {16004, u"Menu", nullptr});
    ASSERT_NE(bar, nullptr);
    SoftKey_EnableButton(bar, 16000, 0);
    EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 16000, 0) & TBSTATE_INDETERMINATE, TBSTATE_INDETERMINATE);
    SoftKey_EnableButton(bar, 16004, 1);
    EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 16004, 0) & (TBSTATE_ENABLED | TBSTATE_INDETERMINATE), TBSTATE_ENABLED);
    UpdateWindow(bar);

    const fs::path out = fs::path(std::getenv("KIVO_TEST_TMP")) / "settings_softkey_greyed.png";
    fs::create_directories(out.parent_path());
    ASSERT_EQ(ScreenWritePng(out.string()), 0);
    const fs::path ref = fs::path(KIVO_FIXTURES) / "settings" / "softkey_greyed.png";
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
        fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<char> want = read(ref);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    EXPECT_TRUE(want == read(out)) << "the bar differs from " << ref << "; see " << out;
    DestroyWindow(owner);
}
