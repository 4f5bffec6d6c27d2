// Windows: classes, procedures and subclassing, window words, parent/child
// destruction, focus order, dead handles, show/move and paint bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/message.h"
#include "plat/timer.h"
#include "plat/window.h"
#include "plat/windowrecord.h"

using namespace plat;

namespace {

// Entries have the form "title:event". Tests compare their order, and clear the log first when
// earlier messages would get in the way.
std::vector<std::string> gLog;


// Reads the title from the window record on each message and narrows it character by character, so
// test titles should stay ASCII. Logged messages still go on to DefWindowProc.
LRESULT LoggingProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
    std::string n;
    for (char16_t c : h->title) n += static_cast<char>(c);
    switch (m) {
        case WM_CREATE: gLog.push_back(n + ":create"); break;
        case WM_DESTROY: gLog.push_back(n + ":destroy"); break;
        case WM_NCDESTROY: gLog.push_back(n + ":ncdestroy"); break;
        case WM_SETFOCUS: gLog.push_back(n + ":setfocus"); break;
        case WM_KILLFOCUS: gLog.push_back(n + ":killfocus"); break;
        case WM_SIZE: gLog.push_back(n + ":size"); break;
        case WM_MOVE: gLog.push_back(n + ":move"); break;
        case WM_PAINT: gLog.push_back(n + ":paint"); break;
        case WM_USER: return 100;
        default: break;
    }
    return DefWindowProc(h, m, w, l);
}

// SubclassProc calls through this pointer, so it must hold the replaced procedure before the
// subclassed window gets its next message.
WNDPROC gOldProc = nullptr;
LRESULT SubclassProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
    // Adding one to the old answer shows that both procedures ran: LoggingProc gives 100, the
    // caller sees 101.
    if (m == WM_USER) return CallWindowProc(gOldProc, h, m, w, l) + 1;
    return CallWindowProc(gOldProc, h, m, w, l);
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        WindowClass wc;
        wc.proc = LoggingProc;
        wc.windowExtra = 16;
        wc.className = u"LogWin";
        // The result is not checked, because the class may still be registered from an earlier
        // test and a second registration fails.
        RegisterClass(wc);
        gLog.clear();
    }
    HWND Make(const char16_t* name, HWND parent = nullptr, std::uint32_t style = WS_VISIBLE) {
        // The lower-case name finds the class registered as LogWin, so each window made here also
        // relies on lookup without case.
        return CreateWindowEx(0, u"logwin", name, style | (parent ? WS_CHILD : 0), 0, 0, 50, 40, parent,
                              0, nullptr, nullptr);
    }
    void Pump() {
        Msg m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
};

}  // namespace

TEST_F(Windows, ClassesAreUniqueWithoutCase) {
    WindowClass wc;
    wc.proc = LoggingProc;
    wc.className = u"LOGWIN";
    EXPECT_EQ(RegisterClass(wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(CreateWindowEx(0, u"NoSuchClass", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(Windows, SubclassingAndWindowWords) {
    HWND w = Make(u"w");
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 100);
    gOldProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(w, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(SubclassProc)));
    EXPECT_EQ(gOldProc, LoggingProc);
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 101);
    EXPECT_EQ(SetWindowLongPtr(w, GWL_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtr(w, GWL_USERDATA), 1234);
    // Offset 8 is the last that fits a pointer-sized word, since 8 + 8 = 16. Offset 9 would end at
    // 17.
    EXPECT_EQ(SetWindowLongPtr(w, 8, 99), 0);
    EXPECT_EQ(GetWindowLongPtr(w, 8), 99);
    EXPECT_EQ(SetWindowLongPtr(w, 9, 1), 0);  // past the 16 extra bytes
    // Zero is also a valid previous value, as the calls above show, so the last error is what
    // tells the failure apart.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DestroyWindow(w);
}

TEST_F(Windows, DestroyGoesParentFirstAndLeavesReadableDeadHandles) {
    HWND p = Make(u"p");
    HWND c = Make(u"c", p);
    HWND g = Make(u"g", c);
    ASSERT_TRUE(p && c && g);
    EXPECT_EQ(GetParent(g), c);
    EXPECT_EQ(GetWindow(p, GW_CHILD), c);
    SetTimer(c, 5, 10, nullptr);
    gLog.clear();
    ASSERT_TRUE(DestroyWindow(p));
    // WM_DESTROY travels down from the parent while the children still exist. WM_NCDESTROY comes
    // back up, so a parent gets its own after its descendants.
    EXPECT_EQ(gLog, (std::vector<std::string>{"p:destroy", "c:destroy", "g:destroy", "g:ncdestroy",
                                              "c:ncdestroy", "p:ncdestroy"}));
    for (HWND h : {p, c, g}) {
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(h->magic, Window::kMagic);  // the record is still there
    }
    EXPECT_FALSE(KillTimer(c, 5));  // went with the window
    HWND again = Make(u"again");
    EXPECT_NE(again, p);  // never reused
    DestroyWindow(again);
}

TEST_F(Windows, FocusKillsTheOldBeforeSettingTheNew) {
    HWND a = Make(u"a");
    HWND b = Make(u"b");
    // The return value is the window that had the focus before, and here there was none.
    EXPECT_EQ(SetFocus(a), nullptr);
    gLog.clear();
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(gLog, (std::vector<std::string>{"a:killfocus", "b:setfocus"}));
    EXPECT_EQ(GetFocus(), b);
    DestroyWindow(b);
    // Destroying the focused window leaves no focus at all, and it does not pass back to a.
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(a);
}

TEST_F(Windows, ShowMoveAndPaint) {
    // The parent lacks WS_VISIBLE while the child has it, so only the parent keeps the child
    // hidden.
    HWND p = Make(u"p", nullptr, 0);
    HWND c = Make(u"c", p);
    Pump();
    EXPECT_FALSE(IsWindowVisible(c));  // parent hidden: nothing to paint
    for (auto& e : gLog) EXPECT_EQ(e.find(":paint"), std::string::npos);
    gLog.clear();
    ShowWindow(p, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(c));
    Pump();
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "p:paint"), 1);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "c:paint"), 1);
    Rect r;
    EXPECT_FALSE(GetUpdateRect(p, &r, false));  // the default procedure validated

    gLog.clear();
    MoveWindow(c, 5, 6, 20, 10, true);
    EXPECT_EQ(gLog, (std::vector<std::string>{"c:size", "c:move"}));
    GetWindowRect(c, &r);
    EXPECT_EQ(r.left, 5);
    // The child now starts at 6 and is 10 high, and its parent sits at the origin, so the bottom
    // is 16.
    EXPECT_EQ(r.bottom, 16);
    ASSERT_TRUE(GetUpdateRect(p, &r, false));  // old and new places
    // The old place spans 0 to 50 and the new one 5 to 25, so the rectangle around both still runs
    // from 0 to 50.
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 50);

    Rect part{2, 2, 4, 4};
    // Clears what the move left to paint, so that only the small rectangle below counts.
    ValidateRect(c, nullptr);
    InvalidateRect(c, &part, false);
    // Invalidating the same area twice must not widen it, so BeginPaint still reports 2 to 4.
    InvalidateRect(c, &part, false);
    PaintStruct ps;
    BeginPaint(c, &ps);
    EXPECT_EQ(ps.rcPaint.left, 2);
    EXPECT_EQ(ps.rcPaint.right, 4);
    EndPaint(c, &ps);
    EXPECT_FALSE(GetUpdateRect(c, nullptr, false));
    DestroyWindow(p);
}

TEST_F(Windows, ZOrderAndFind) {
    HWND p = Make(u"zp");
    HWND a = Make(u"za", p);
    HWND b = Make(u"zb", p);
    EXPECT_EQ(GetWindow(p, GW_CHILD), b);  // newest on top
    // The two flags make the zero position and size ignored, so only the stacking order changes.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(p, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(FindWindow(u"LOGWIN", u"zp"), p);
    EXPECT_EQ(FindWindow(nullptr, u"za"), nullptr);  // children are not top level
    DestroyWindow(p);
    EXPECT_EQ(FindWindow(u"LOGWIN", u"zp"), nullptr);
}
