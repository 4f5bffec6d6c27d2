// The read view's browser start: what the process journal records, what
// the form's parent is sent, and the links that start nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_view.h"
#include "plat/dialog.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;

namespace {

std::vector<WPARAM>* gLaunchParentCommands = nullptr;
LRESULT LaunchParentProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && gLaunchParentCommands) gLaunchParentCommands->push_back(wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class PushViewLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        gLaunchParentCommands = &commands_;
        WindowClass wc;
        wc.proc = LaunchParentProc;
        wc.windowExtra = DWL_USER + static_cast<std::int32_t>(sizeof(void*));
        wc.className = u"PushViewLaunchWindow";
        RegisterClass(wc);
        parent_ = CreateWindowEx(0, wc.className, u"", 0, 0, 0, 100, 100, nullptr, 0, nullptr, nullptr);
        dialog_ = CreateWindowEx(0, wc.className, u"", 0, 0, 0, 100, 100, nullptr, 0, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        ASSERT_NE(dialog_, nullptr);
        form_.mode = kFormModeRead;
        form_.parent = parent_;
        form_.flags = 3;
        record_ = ViewRecord{};
        record_.size = sizeof record_;
        record_.form = &form_;
        SetWindowLongPtr(dialog_, DWL_USER, reinterpret_cast<std::intptr_t>(&record_));
    }
    void TearDown() override {
        DestroyWindow(dialog_);
        DestroyWindow(parent_);
        UnregisterClass(u"PushViewLaunchWindow", nullptr);
        gLaunchParentCommands = nullptr;
        RegistryReset();
    }
    void SetHref(const std::u16string& href) {
        std::u16string cut = href.substr(0, kPushHrefUnits - 1);
        std::copy(cut.begin(), cut.end(), record_.props.href);
        record_.props.href[cut.size()] = 0;
    }

    kivotest::TempDevice dev_;
    CMsgForm form_;
    ViewRecord record_{};
    HWND parent_ = nullptr;
    HWND dialog_ = nullptr;
    std::vector<WPARAM> commands_;
};

TEST_F(PushViewLaunch, StartsTheRegisteredBrowserOnTheLinkAndEndsTheForm) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath", u"\\Windows\\KIVO.exe"), 0);
    SetHref(u"http://a.test/news?id=1");
    View_LaunchBrowser(dialog_);
    std::vector<ProcessStart> starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].call, "ShellExecuteEx");
    EXPECT_EQ(starts[0].program, "\\Windows\\KIVO.exe");
    EXPECT_EQ(starts[0].parameters, "-LINK http://a.test/news?id=1");
    EXPECT_EQ(starts[0].verb, "");
    EXPECT_EQ(starts[0].show, 5);
    EXPECT_EQ(commands_, std::vector<WPARAM>{2});
    EXPECT_EQ(form_.flags, 0u);
}

TEST_F(PushViewLaunch, WithoutTheBrowserKeyTheDefaultProgramStarts) {
    SetHref(u"HTTPS://a.test/");
    View_LaunchBrowser(dialog_);
    std::vector<ProcessStart> starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, "Windows\\Start Menu\\KIVO.exe");
    EXPECT_EQ(starts[0].parameters, "-LINK HTTPS://a.test/");
}

TEST_F(PushViewLaunch, RefusedLinksStartNothingAndLeaveTheFormOpen) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath", u"\\Windows\\KIVO.exe"), 0);
    const std::u16string refused[] = {u"file:",         u"file:///Windows/a.txt", u"http://a.test/ x",
                                      u"http://a\t.test/", u"",                    u"javascript:alert(1)",
                                      u"http://a.test/\x7f"};
    for (const std::u16string& href : refused) {
        SetHref(href);
        View_LaunchBrowser(dialog_);
        EXPECT_TRUE(ReadProcessJournal().empty()) << href.size();
        EXPECT_TRUE(commands_.empty());
        EXPECT_EQ(form_.flags, 3u);
    }
    // The longest address the record holds (511 units) passes and starts, whole.
    SetHref(u"http://" + std::u16string(504, u'a'));
    View_LaunchBrowser(dialog_);
    std::vector<ProcessStart> starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].parameters, "-LINK http://" + std::string(504, 'a'));
}

}  // namespace
