// Message queues and loops: order, filters, quit, translation, the
// pre-dispatch hook and the thread rules of send and post.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plat/message.h"
#include "plat/thread.h"
#include "plat/window.h"

using namespace plat;

namespace {

// Where RecordProc writes, or null to record nothing. It points to a vector local to a test, so
// the test must set it back to null before that vector goes away.
std::vector<std::pair<std::uint32_t, WPARAM>>* gSeen = nullptr;

// Records application messages and characters and passes everything on. Messages from creating and
// destroying windows lie below WM_USER and stay out of the list.
LRESULT RecordProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
    if (gSeen && m >= WM_USER) gSeen->push_back({m, w});
    if (gSeen && m == WM_CHAR) gSeen->push_back({m, w});
    return DefWindowProc(h, m, w, l);
}

// The window belongs to the calling thread, and posts to it land in that thread's queue.
HWND MakeWindow(const char16_t* cls) {
    WindowClass wc;
    wc.proc = RecordProc;
    wc.className = cls;
    RegisterClass(wc);
    return CreateWindowEx(0, cls, u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
}

}  // namespace

TEST(Messages, PostsFromTwoThreadsArriveInEachSendersOrder) {
    HWND w = MakeWindow(u"MsgOrder");
    ASSERT_TRUE(w);
    constexpr int kEach = 500;
    auto sender = [w](WPARAM tag) {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessage(w, WM_USER + 1, tag, i));
    };
    // The tags 1 and 2 travel in wParam and pick the counter in next; slot 0 is unused.
    std::thread a(sender, 1), b(sender, 2);
    int next[3] = {0, 0, 0};
    // GetMessage waits when the queue is empty, so receiving can begin while the senders are still
    // posting. Exactly 1000 messages are expected.
    for (int got = 0; got < 2 * kEach; ++got) {
        Msg m;
        ASSERT_EQ(GetMessage(&m, w, 0, 0), 1);
        ASSERT_EQ(m.message, WM_USER + 1u);
        ASSERT_TRUE(m.wParam == 1 || m.wParam == 2);
        // The two senders may interleave freely, but the numbers from one sender must come without
        // a gap or a swap.
        EXPECT_EQ(m.lParam, next[m.wParam]++);
        EXPECT_TRUE(m.posted);
    }
    a.join();
    b.join();
    DestroyWindow(w);
}

TEST(Messages, FiltersQuitAndPeek) {
    HWND a = MakeWindow(u"MsgFilterA");
    HWND b = MakeWindow(u"MsgFilterB");
    PostMessage(a, WM_USER + 1, 0, 0);
    PostMessage(b, WM_USER + 2, 0, 0);
    PostMessage(nullptr, WM_USER + 3, 0, 0);  // to the thread itself
    Msg m;
    // Looks without removing, so the GetMessage below gets the same message.
    ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    ASSERT_EQ(GetMessage(&m, b, 0, 0), 1);  // only b's, though a's is older
    EXPECT_EQ(m.hwnd, b);
    EXPECT_FALSE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
    // No window filter, but a range of one message: the older WM_USER + 1 for a stays queued for
    // the quit check.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    PostQuitMessage(7);
    // Quit comes after what is still posted, and also through a filter.
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.hwnd, a);
    // GetMessage returns 0 for quit, which is what ends an ordinary message loop.
    ASSERT_EQ(GetMessage(&m, b, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    // The quit is reported once and is then gone.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(a);
    DestroyWindow(b);
    // A dead window as filter is an error, not a wait.
    EXPECT_EQ(GetMessage(&m, a, 0, 0), -1);
}

TEST(Messages, TranslateQueuesCharacterRightAfterKeyDown) {
    HWND w = MakeWindow(u"MsgTranslate");
    struct Case {
        std::uint32_t vk;
        char16_t ch;  // 0: no character
    } cases[] = {{'7', u'7'}, {'K', u'k'}, {VK_TSTAR, u'*'}, {VK_TPOUND, u'#'}, {VK_BACK, 8},
                 {VK_RETURN, u'\r'}, {VK_LEFT, 0}, {VK_F1, 0}};
    for (auto& c : cases) {
        // A marker queued before the translation. The character has to overtake it, and for a key
        // without one the marker must come first.
        PostMessage(w, WM_USER + 9, 0, 0);
        Msg key;
        // The key-down is never queued itself; TranslateMessage works from this structure.
        key.hwnd = w;
        key.message = WM_KEYDOWN;
        key.wParam = c.vk;
        EXPECT_EQ(TranslateMessage(&key), c.ch != 0) << c.vk;
        Msg m;
        ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
        if (c.ch) {
            EXPECT_EQ(m.message, WM_CHAR);
            EXPECT_EQ(m.wParam, static_cast<WPARAM>(c.ch));
            ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
        }
        // On both paths m now holds the marker.
        EXPECT_EQ(m.message, WM_USER + 9u);
    }
    DestroyWindow(w);
}

// Keyboard input goes to the focus as it is when the message is taken: a key that moved the
// focus sends the keys queued after it to the new focus, in order with other messages.
TEST(Messages, InputGoesToTheFocusWhenItIsTaken) {
    HWND first = MakeWindow(u"MsgInputFirst");
    HWND second = MakeWindow(u"MsgInputSecond");
    SetFocus(first);
    // No window is named; the target is chosen when the message is taken.
    ASSERT_TRUE(PostInputMessage(WM_KEYDOWN, VK_DOWN, 1));
    PostMessage(first, WM_USER + 3, 0, 0);
    ASSERT_TRUE(PostInputMessage(WM_CHAR, u'a', 1));
    Msg m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, static_cast<std::uint32_t>(WM_KEYDOWN));
    EXPECT_EQ(m.hwnd, first);
    SetFocus(second);  // what the key did
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 3u);
    // A look without removal already shows the new focus, and the GetMessage after it agrees.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, second);
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, static_cast<std::uint32_t>(WM_CHAR));
    EXPECT_EQ(m.hwnd, second);
    DestroyWindow(first);
    DestroyWindow(second);
}

namespace {

int gHookCalls = 0;
// Stores the lParam through the context pointer given at registration. Returning true takes the
// message, so it does not reach the window procedure.
bool TakeHook(void* ctx, const Msg& m) {
    ++gHookCalls;
    *static_cast<LPARAM*>(ctx) = m.lParam;
    return true;
}

}  // namespace

TEST(Messages, PreDispatchHookTakesOnlyPostedMessagesOfItsClass) {
    HWND queue = MakeWindow(u"HookQueue");
    HWND edit = MakeWindow(u"HookEdit");
    LPARAM taken = 0;
    gHookCalls = 0;
    // The class was registered as "HookQueue", so the match ignores case.
    SetPreDispatchHook(1124, u"hookqueue", TakeHook, &taken);
    std::vector<std::pair<std::uint32_t, WPARAM>> seen;
    gSeen = &seen;

    // Of three messages with the same number, the hook takes the 55 posted to its class. The 66
    // for another class and the 77 that is sent reach RecordProc, which makes two entries.
    PostMessage(queue, 1124, 0, 55);
    PostMessage(edit, 1124, 0, 66);
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    SendMessage(queue, 1124, 0, 77);  // sent: an ordinary message

    EXPECT_EQ(gHookCalls, 1);
    EXPECT_EQ(taken, 55);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 1124u);
    gSeen = nullptr;
    // The hook holds a pointer to the local taken, so it must be removed before the test returns.
    SetPreDispatchHook(0, nullptr, nullptr, nullptr);
    DestroyWindow(queue);
    DestroyWindow(edit);
}

TEST(Messages, CrossThreadRules) {
    HWND w = MakeWindow(u"MsgThreads");
    std::vector<std::pair<std::uint32_t, WPARAM>> seen;
    gSeen = &seen;
    std::thread other([w] {
        // A send from a thread that does not own the window returns 0 with an error, while a post
        // from there is accepted.
        EXPECT_EQ(SendMessage(w, WM_USER + 1, 0, 0), 0);  // refused, not called
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(DestroyWindow(w));
        EXPECT_TRUE(PostMessage(w, WM_USER + 2, 0, 0));
    });
    other.join();
    // The post has so far just been queued; the procedure runs when this thread dispatches it.
    EXPECT_TRUE(seen.empty());
    Msg m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&m);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, WM_USER + 2u);
    gSeen = nullptr;

    // Posts to a dead window or a thread that has ended fail.
    ThreadId gone = 0;
    std::thread t([&] {
        gone = GetCurrentThreadId();
        PostMessage(nullptr, WM_USER, 0, 0);  // gives the thread a queue
    });
    // Once joined, the thread has ended and its id is no longer a valid target.
    t.join();
    EXPECT_FALSE(PostThreadMessage(gone, WM_USER, 0, 0));
    DestroyWindow(w);
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Messages, AFullQueueRefusesPosts) {
    // A thread of its own, so the filled queue ends with it and does not disturb other tests.
    std::thread t([] {
        int posted = 0;
        while (PostMessage(nullptr, WM_USER, 0, 0)) ++posted;
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        EXPECT_GT(posted, 1000);
        Msg m;
        // Taking a single message must free enough room for one more post.
        ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_TRUE(PostMessage(nullptr, WM_USER, 0, 0));  // room again
    });
    t.join();
}

TEST(Messages, ThreadsRunAndReportTheirExitCode) {
    int value = 41;
    HTHREAD t = CreateThread([](void* arg) -> std::uint32_t { return *static_cast<int*>(arg) + 1; },
                             &value, nullptr);
    ASSERT_TRUE(t);
    // Waiting comes first, as the exit code is final once the thread has ended. It is the return
    // value, 41 + 1.
    EXPECT_EQ(WaitForThread(t, INFINITE), WAIT_OBJECT_0);
    std::uint32_t code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseThread(t);
}
