// The read view's browser start: what the process journal records, what
// the form's parent is sent, and the links that start nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "msg_view.h"
#include "plat/dialog.h"
#include "plat/process.h"
#include "plat/messaging.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "testsupport.h"

using namespace plat;

namespace {

// A window procedure receives no fixture pointer, so it reaches the running test's list through
// this global. It is null between tests, and nothing is recorded then.
std::vector<WPARAM>* gLaunchParentCommands = nullptr;
// Notes the wParam of each WM_COMMAND the parent receives, then hands every message on to the
// default handling.
LRESULT LaunchParentProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && gLaunchParentCommands) gLaunchParentCommands->push_back(wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Calls the launch function without a real form: a plain window takes the dialog's place, and the
// record is filled in by hand.
class PushViewLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        gLaunchParentCommands = &commands_;
        WindowClass wc;
        wc.proc = LaunchParentProc;
        // Reserves room for one pointer at the offset DWL_USER. Without it, the SetWindowLongPtr
        // call below would write outside the window's extra bytes.
        wc.windowExtra = DWL_USER + static_cast<std::int32_t>(sizeof(void*));
        wc.className = u"PushViewLaunchWindow";
        RegisterClass(wc);
        parent_ = CreateWindowEx(0, wc.className, u"", 0, 0, 0, 100, 100, nullptr, 0, nullptr, nullptr);
        dialog_ = CreateWindowEx(0, wc.className, u"", 0, 0, 0, 100, 100, nullptr, 0, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        ASSERT_NE(dialog_, nullptr);
        form_.mode = kFormModeRead;
        form_.parent = parent_;
        // A non-zero start value makes the outcome visible: a launch sets the flags to 0, a
        // refused link leaves them at 3.
        form_.flags = 3;
        record_ = ViewRecord{};
        record_.size = sizeof record_;
        record_.form = &form_;
        // View_LaunchBrowser is given only the window and reaches the record through this slot, so
        // the pointer must be set before the call and the record must outlive the window.
        SetWindowLongPtr(dialog_, DWL_USER, reinterpret_cast<std::intptr_t>(&record_));
    }
    // The windows go before their class is unregistered, and the list is detached only after they
    // are gone. Resetting the registry drops the ExePath value, which the test of the default
    // program relies on.
    void TearDown() override {
        DestroyWindow(dialog_);
        DestroyWindow(parent_);
        UnregisterClass(u"PushViewLaunchWindow", nullptr);
        gLaunchParentCommands = nullptr;
        RegistryReset();
    }
    void SetHref(const std::u16string& href) {
        // Cuts the link so that one unit stays free for the terminator.
        std::u16string cut = href.substr(0, kPushHrefUnits - 1);
        std::copy(cut.begin(), cut.end(), record_.props.href);
        // The terminator is written each time because tests reuse the record, and a shorter link
        // would otherwise end in the tail of a longer one.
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
    // The link follows the switch and one space, unquoted and unchanged.
    EXPECT_EQ(starts[0].parameters, "-LINK http://a.test/news?id=1");
    EXPECT_EQ(starts[0].verb, "");
    EXPECT_EQ(starts[0].show, 5);
    // Comparing the whole list also proves that the parent was told just once.
    EXPECT_EQ(commands_, std::vector<WPARAM>{2});
    EXPECT_EQ(form_.flags, 0u);
}

TEST_F(PushViewLaunch, WithoutTheBrowserKeyTheDefaultProgramStarts) {
    // The scheme is accepted in capitals, and the link reaches the browser as written, not
    // lowered.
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
        // The journal gathers starts over the whole test, so it must stay empty after each link. A
        // failure prints only the link's length.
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

std::vector<std::pair<WPARAM, LPARAM>>* gTrayCalls = nullptr;
// Records both parameters of each WM_USER message, which is how the test sees what the view sends
// to the tray.
LRESULT TrayProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER && gTrayCalls) gTrayCalls->push_back({wParam, lParam});
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The view made by the read form, over a real resource library, a message
// of the provider's store and a "tray" window.
class PushViewOpen : public ::testing::Test {
protected:
    // The resource libraries are built into the device's Windows directory, and the parent and
    // tray windows created, before any form is opened, because opening one uses all of them.
    void SetUp() override {
        MessagingReset();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MessagingInitialize(nullptr);
        Form_ResetForTests();
        gLaunchParentCommands = &commands_;
        gTrayCalls = &tray_;
        // The device's root is an ordinary directory on the test machine, so its Windows directory
        // can be made with the standard library.
        std::filesystem::path windows = std::filesystem::path(dev_.root()) / "Windows";
        std::filesystem::create_directories(windows);
        std::string error;
        ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", windows.string(), &error), 0)
            << error;
        WindowClass wc;
        wc.proc = LaunchParentProc;
        wc.className = u"PushViewOpenParent";
        RegisterClass(wc);
        WindowClass tc;
        tc.proc = TrayProc;
        tc.className = u"tray";
        RegisterClass(tc);
        parent_ = CreateWindowEx(0, wc.className, u"", 0, 0, 0, 240, 300, nullptr, 0, nullptr, nullptr);
        trayWindow_ = CreateWindowEx(0, u"tray", u"tray", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(FormFactoryEx(u"IPM.PUSH", &provider_), S_OK);
    }
    // The message and the provider are released while messaging is still started. The windows go
    // before their classes, and the globals are cleared last, so messages sent during destruction
    // still find valid lists.
    void TearDown() override {
        if (message_) message_->Release();
        if (provider_) provider_->Release();
        DestroyWindow(trayWindow_);
        DestroyWindow(parent_);
        UnregisterClass(u"PushViewOpenParent", nullptr);
        UnregisterClass(u"tray", nullptr);
        Form_ResetForTests();
        MessagingUninitialize();
        CoUninitialize();
        MessagingReset();
        RegistryReset();
        gLaunchParentCommands = nullptr;
        gTrayCalls = nullptr;
    }
    // Creates the message through the form's own session and keeps it in message_, releasing the
    // one before. The returned pointer is borrowed: a test that needs it after the next Push must
    // take a reference first.
    IMessage* Push(std::int32_t status, const std::u16string& href, const char16_t* indication) {
        MsgStoreSession* session = Form_Session();
        if (message_) message_->Release();
        message_ = MsgStore_CreateMessage(session, kMsgStoreInbox);
        EXPECT_NE(message_, nullptr);
        PushMsgProps props{};
        // Copied without a cut, so the link must be shorter than the field; the zeroed record ends
        // the text.
        std::copy(href.begin(), href.end(), props.href);
        props.isSL = 0;
        props.action = -1;
        props.indication = const_cast<char16_t*>(indication);
        std::uint32_t word = 0;
        MsgStore_SetPushProps(session, props, message_, &word);
        EXPECT_EQ(MsgStore_SetStatus(session, message_, status), S_OK);
        return message_;
    }
    // Text of 600 units or more would be cut by the buffer. The longest link a record holds, at
    // 511, fits.
    std::u16string Text(HWND dialog, std::int32_t id) {
        char16_t buf[600] = {};
        GetDlgItemText(dialog, id, buf, 600);
        return buf;
    }

    kivotest::TempDevice dev_;
    IFormProviderEx* provider_ = nullptr;
    IMessage* message_ = nullptr;
    HWND parent_ = nullptr;
    HWND trayWindow_ = nullptr;
    std::vector<WPARAM> commands_;
    std::vector<std::pair<WPARAM, LPARAM>> tray_;
};

TEST_F(PushViewOpen, ShowsTheMessageAndLaunchesFromTheMenuCommand) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath", u"\\Windows\\KIVO.exe"), 0);
    IMessage* m = Push(0x80000, u"http://a.test/si", u"Your order shipped");
    void* form = nullptr;
    HWND window = nullptr;
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), S_OK);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Text(window, kViewHeaderControl), u"You have a new service message:");
    // The body is the indication followed by two line breaks.
    EXPECT_EQ(Text(window, kViewBodyControl), u"Your order shipped\r\n\r\n");
    EXPECT_EQ(Text(window, kViewLinkControl), u"http://a.test/si");
    char16_t title[40] = {};
    GetWindowText(window, title, 40);
    EXPECT_EQ(std::u16string(title), u"Service message");
    // Checked with ASSERT, since the next line reads the first entry.
    ASSERT_FALSE(tray_.empty());
    EXPECT_EQ(tray_[0], (std::pair<WPARAM, LPARAM>{8, 0}));
    // In Win32, 7 is the sum of the codes for arrow keys (1), tab (2) and all keys (4). The view
    // asks for them itself, so the dialog handling does not use them to move the focus.
    EXPECT_EQ(SendMessage(window, WM_GETDLGCODE, 0, 0), 7);
    SendMessage(window, WM_COMMAND, kViewCommandLaunch, 0);
    std::vector<ProcessStart> starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].parameters, "-LINK http://a.test/si");
    EXPECT_EQ(commands_, std::vector<WPARAM>{2});
    static_cast<IMessageFormEx*>(form)->Release();
    // The window belongs to the form: releasing the form's last reference destroys it.
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(PushViewOpen, WithoutIndicationTheBodyIsTheFormatOfTwoEmptyTexts) {
    IMessage* m = Push(0x80000, u"http://a.test/", nullptr);
    void* form = nullptr;
    HWND window = nullptr;
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), S_OK);
    // Without an indication even the two line breaks are left out.
    EXPECT_EQ(Text(window, kViewBodyControl), u"");
    EXPECT_EQ(Text(window, kViewLinkControl), u"http://a.test/");
    // The next message refills the same window.
    IMessage* first = m;
    // The form is still showing this message, and the Push below drops the fixture's reference to
    // it. The extra one keeps it alive and is given back at the end of the test.
    first->AddRef();
    IMessage* next = Push(0x80000, u"http://b.test/", u"Second");
    EXPECT_EQ(static_cast<IMessageFormEx*>(form)->ShowMessage(nullptr, next), S_OK);
    // The same window handle stays valid, so the form refilled its window and did not open
    // another.
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(Text(window, kViewBodyControl), u"Second\r\n\r\n");
    EXPECT_EQ(Text(window, kViewLinkControl), u"http://b.test/");
    // A message without a link shows none and starts nothing: nothing of
    // the message before stays.
    next->AddRef();  // the inbox keeps the shown message alive
    IMessage* noLink = Push(0x80000, u"", u"Third");
    EXPECT_EQ(static_cast<IMessageFormEx*>(form)->ShowMessage(nullptr, noLink), S_OK);
    EXPECT_EQ(Text(window, kViewLinkControl), u"");
    EXPECT_EQ(Text(window, kViewBodyControl), u"Third\r\n\r\n");
    SendMessage(window, WM_COMMAND, kViewCommandLaunch, 0);
    EXPECT_TRUE(ReadProcessJournal().empty());
    EXPECT_TRUE(commands_.empty());
    static_cast<IMessageFormEx*>(form)->Release();
    // From here on only the extra references are left to give back. They go after the form, which
    // may still have been using the messages.
    form = nullptr;
    next->Release();
    first->Release();
}

TEST_F(PushViewOpen, OnlyPushMessagesGetAView) {
    // The status is the only thing that keeps this message from a view: the other tests push the
    // same kind of message with 0x80000 and succeed.
    IMessage* m = Push(0x4000, u"http://a.test/", u"x");
    void* form = nullptr;
    HWND window = nullptr;
    EXPECT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), E_FAIL);
    // A refused message must not hand out a form, so there is nothing to release here.
    EXPECT_EQ(form, nullptr);
}

// The rectangle is in screen coordinates, so two positions can be compared only while the parent
// window stays where it is.
Rect PushViewChild(HWND dialog, std::int32_t id) {
    Rect rc{};
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    return rc;
}

TEST_F(PushViewOpen, LongLinksWrapAndArrowsScrollOnlyWithinTheContent) {
    void* form = nullptr;
    HWND window = nullptr;
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, Push(0x80000, u"http://a.test/", nullptr), parent_,
                                        &window, &form), S_OK);
    // A link of 14 characters fits on one line, so its height serves as the unit for the wrapped
    // link below.
    Rect oneLine = PushViewChild(window, kViewLinkControl);
    // Released before the next Push, which drops the message this form is showing.
    static_cast<IMessageFormEx*>(form)->Release();
    // 14 + 40 = 54 characters without a space, so the text has to be broken inside a word. At the
    // given width it takes three lines.
    std::u16string longLink = u"http://a.test/" + std::u16string(40, u'x');
    IMessage* m = Push(0x80000, longLink, u"Line one of a longer text that wraps");
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), S_OK);
    Rect link = PushViewChild(window, kViewLinkControl);
    EXPECT_GT(oneLine.bottom - oneLine.top, 0);
    EXPECT_EQ(link.bottom - link.top, 3 * (oneLine.bottom - oneLine.top));
    // The link is as wide as the parent less 10 pixels: 240 - 10 = 230.
    EXPECT_EQ(link.right - link.left, 240 - 10);
    // Up at the start changes nothing.
    Rect body = PushViewChild(window, kViewBodyControl);
    SendMessage(window, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(PushViewChild(window, kViewBodyControl).top, body.top);
    // The content ends inside the window: down changes nothing either.
    SendMessage(window, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(PushViewChild(window, kViewBodyControl).top, body.top);
    static_cast<IMessageFormEx*>(form)->Release();

    // A window too small for the content scrolls down by 5 scaled pixels
    // until the link's bottom is inside, and back up to the start only.
    MoveWindow(parent_, 0, 0, 240, 60, false);
    form = nullptr;
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), S_OK);
    // The dialog places itself in its parent through a posted message.
    for (Msg msg; PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessage(&msg);
    // Measured only after the posted messages have run; otherwise the dialog's move into place
    // would look like scrolling.
    Rect start = PushViewChild(window, kViewBodyControl);
    SendMessage(window, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(PushViewChild(window, kViewBodyControl).top, start.top);
    SendMessage(window, WM_KEYDOWN, VK_DOWN, 0);
    // Scrolling down moves the content up, so the top gets smaller by one step of 5.
    EXPECT_EQ(PushViewChild(window, kViewBodyControl).top, start.top - 5);
    // Counts the press already sent above.
    int downs = 1;
    Rect client{};
    GetClientRect(window, &client);
    // Stops at the first press that moves nothing, without counting it, so downs ends as the
    // number of presses that did scroll. If two more moved the content, it would be 3. The limit
    // of 200 turns endless scrolling into a failure instead of a hang.
    for (; downs < 200; ++downs) {
        Rect before = PushViewChild(window, kViewLinkControl);
        SendMessage(window, WM_KEYDOWN, VK_DOWN, 0);
        if (PushViewChild(window, kViewLinkControl).top == before.top) break;
    }
    EXPECT_LT(downs, 200);
    // Three presses more than it takes to get back, to show that the content stops at its start
    // and does not run past it.
    for (int i = 0; i < downs + 3; ++i) SendMessage(window, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(PushViewChild(window, kViewBodyControl).top, start.top);
    static_cast<IMessageFormEx*>(form)->Release();
}

TEST_F(PushViewOpen, TheActionKeyLaunchesAndTheCloseCommandEndsTheForm) {
    IMessage* m = Push(0x80000, u"http://a.test/", u"x");
    void* form = nullptr;
    HWND window = nullptr;
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), S_OK);
    // The action key arrives as IDOK and must do the same as the menu's launch command.
    SendMessage(window, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(ReadProcessJournal().size(), 1u);
    EXPECT_EQ(ReadProcessJournal()[0].parameters, "-LINK http://a.test/");
    // The launch has already sent the parent a 2. Clearing the list makes sure that the 2 found
    // below comes from the close command.
    commands_.clear();
    SendMessage(window, WM_COMMAND, kViewCommandClose, 0);
    EXPECT_EQ(commands_, std::vector<WPARAM>{2});
    // Still one entry: closing starts no program.
    EXPECT_EQ(ReadProcessJournal().size(), 1u);
    static_cast<IMessageFormEx*>(form)->Release();
}

TEST_F(PushViewOpen, DrawsHeaderBodyAndLinkOnWhite) {
    InstallWindowDrawing();
    IMessage* m = Push(0x80000, u"http://a.test/" + std::u16string(40, u'x'), u"Your order shipped");
    void* form = nullptr;
    HWND window = nullptr;
    // The parent has to be visible, or the view inside it would not be part of the composed
    // screen.
    ShowWindow(parent_, SW_SHOW);
    ASSERT_EQ(provider_->CreateReadForm(nullptr, nullptr, m, parent_, &window, &form), S_OK);
    UpdateWindow(parent_);
    // Pending painting is carried out now, for the parent, the view and then each child control,
    // because the picture is taken right afterwards without a message loop.
    UpdateWindow(window);
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) UpdateWindow(c);
    std::vector<std::uint32_t> pixels;
    SIZE size{};
    ScreenCompose(&pixels, &size);
    // Setting the variable saves the picture under that path for a look by eye; the result of the
    // test does not depend on it.
    if (const char* out = std::getenv("KIVO_PUSHVIEW_PNG")) ScreenWritePng(out);
    // The body's rows hold dark text pixels on white.
    Rect body = PushViewChild(window, kViewBodyControl);
    int dark = 0, white = 0;
    // The rows and columns are limited to the screen, since the body may reach beyond its lower or
    // right edge, where no pixels exist.
    for (int y = body.top; y < body.bottom && y < size.cy; ++y)
        for (int x = body.left; x < body.right && x < size.cx; ++x) {
            // The pixels lie row by row, so with a width of 240 the pixel at x 5, y 2 has index 2
            // * 240 + 5 = 485. The mask drops the top byte, which is not part of the colour.
            std::uint32_t p = pixels[static_cast<std::size_t>(y) * size.cx + x] & 0xFFFFFF;
            // Pixels between the two limits, such as light grey at the edge of a letter, count as
            // neither.
            if (p == 0xFFFFFF) ++white;
            else if ((p & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80) ++dark;
        }
    EXPECT_GT(dark, 0);
    // Text covers less of the body than its background does, so a body filled with a dark colour
    // would fail here.
    EXPECT_GT(white, dark);
    static_cast<IMessageFormEx*>(form)->Release();
}

}  // namespace
