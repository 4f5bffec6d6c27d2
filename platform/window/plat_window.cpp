// Window classes and windows: creation and destruction, window words,
// parent/child links and z-order, show state and position, focus, and the
// update regions that turn into paint messages.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "core_internal.h"
#include "plat/xproc.h"
#include "plat/thread.h"

namespace plat {

// A marker, not a window: it may be compared but not dereferenced. InsertAfter tests for it before
// searching the list.
HWND const HWND_BOTTOM = reinterpret_cast<HWND>(std::uintptr_t{1});

// Windows hold plain pointers to these records, so each sits in its own allocation and does not
// move when the list grows. Clearing `registered` hides the class from lookup but leaves the
// record usable.
struct ClassRecord {
    std::u16string name;
    WindowClass wc;
    ATOM atom = 0;
    bool registered = true;
};

namespace {

// Guards the class list, the set of all window records, the top-level list
// and the titles (FindWindow reads them from any thread).
// Never destroyed: window records outlive every static destructor, so a
// handle read at exit is still readable.
std::mutex& gMutex = *new std::mutex;
std::vector<std::unique_ptr<ClassRecord>>& gClasses = *new std::vector<std::unique_ptr<ClassRecord>>;
// Windows are added here and not taken out at destruction, so membership means "was once a window"
// and `alive` tells the rest.
std::unordered_set<Window*>& gAll = *new std::unordered_set<Window*>;
std::vector<Window*>& gTopLevel = *new std::vector<Window*>;  // z-order, top first
ATOM gNextAtom = 0xC000;
WindowHooks gHooks;
// Null marks a free slot. Slots are filled by compare-and-exchange, so NotifyDestroyed can read
// them without a lock.
std::atomic<void (*)(HWND)> gDestroyObservers[kMaxDestroyObservers];

// Runs after `alive` is cleared and without gMutex, so observers may call window functions. They
// get a handle that LiveWindow rejects but whose record is still readable.
void NotifyDestroyed(Window* w) {
    if (gHooks.destroyed) gHooks.destroyed(w);
    for (auto& o : gDestroyObservers)
        if (auto fn = o.load()) fn(w);
}
HWND gForeground = nullptr;

// Folds ASCII letters only: 'Q' (81) becomes 'q' (113). Other characters must match exactly.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// The caller holds gMutex. Unregistered records are passed over, which lets the same name be
// registered again.
ClassRecord* FindClass(const char16_t* name) {
    for (auto& c : gClasses)
        if (c->registered && SameClassName(c->name, name)) return c.get();
    return nullptr;
}

// Gate for the functions that change a window: it must be alive and belong to the calling thread.
// That is why fields such as `rect` and `visible` are changed without a lock.
Window* Owned(HWND hwnd) {
    Window* w = LiveWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

// Picks the list by the current parent. For a top-level window the caller must hold gMutex; child
// lists are changed by their owning thread without it.
std::vector<Window*>& Siblings(Window* w) { return w->parent ? w->parent->children : gTopLevel; }

void Unlink(Window* w) {
    auto& s = Siblings(w);
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
}

// The environment is read on first use and then kept. "320x480" gives 320 by 480; if either number
// is missing or outside 1 to 4096, both defaults of 240 by 320 stay. size[0] doubles as the mark
// that the pair is filled, so it is written last.
std::int32_t ParseScreen(int which) {
    static std::int32_t size[2] = {0, 0};
    if (!size[0]) {
        std::int32_t w = 240, h = 320;
        if (const char* e = std::getenv("KIVO_SCREEN")) {
            int a = 0, b = 0;
            if (std::sscanf(e, "%dx%d", &a, &b) == 2 && a > 0 && b > 0 && a <= 4096 && b <= 4096) {
                w = a;
                h = b;
            }
        }
        size[1] = h;
        size[0] = w;
    }
    return size[which];
}

// The scroll bar takes its width from the right: 100 wide with a bar of 13 leaves 87, and a bar
// wider than the window leaves 0. The height is taken whole, as there is no caption or border.
Rect ClientOf(const Window* w) {
    const std::int32_t width = w->rect.right - w->rect.left;
    return {0, 0, std::max(0, width - w->vscrollWidth), w->rect.bottom - w->rect.top};
}

void Invalidate(Window* w, const Rect* r, bool erase) {
    Rect client = ClientOf(w);
    Rect add = r ? IntersectRect(*r, client) : client;
    // An area wholly outside the client changes nothing, so it neither dirties the window nor
    // records the erase request.
    if (IsRectEmpty(add)) return;
    // The region is one bounding rectangle: {0,0,10,10} plus {50,50,60,60} becomes {0,0,60,60}. A
    // clean window starts from the new area alone.
    w->update = w->dirty ? UnionRect(w->update, add) : add;
    w->dirty = true;
    // Once asked for, erasing stays asked for until the region is painted or validated.
    w->erase = w->erase || erase;
    // SetWindowPos calls this with gMutex held, which fixes the lock order: gMutex first, then the
    // queue's lock.
    std::lock_guard<std::mutex> lk(w->queue->m);
    w->queue->cv.notify_one();
}

// Invalidates the area of w (in its parent's coordinates) on the parent.
void InvalidateUnder(Window* w, const Rect& r) {
    // A top-level window has no parent to repaint, so nothing happens for it.
    if (w->parent) Invalidate(w->parent, &r, true);
}

// The window must already be out of the list, or it would stand there twice. An `after` that is
// not a sibling returns false and leaves the list as it was.
bool InsertAfter(Window* w, HWND after) {
    auto& s = Siblings(w);
    if (after == HWND_TOP) {
        s.insert(s.begin(), w);
    } else if (after == HWND_BOTTOM) {
        s.push_back(w);
    } else {
        auto it = std::find(s.begin(), s.end(), after);
        if (it == s.end()) return false;
        // Places the window directly below `after`: X after A in A, B, C gives A, X, B, C.
        s.insert(it + 1, w);
    }
    return true;
}

void DestroyTree(Window* w);

}  // namespace

bool SameClassName(const std::u16string& a, const char16_t* b) {
    if (!b) return false;
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    // Both strings must end together: "Edit" against "EDIT1" stops at index 4 with '1' left over
    // and fails.
    return i == a.size() && b[i] == 0;
}

// Looks the handle up without dereferencing it, so a stray value is harmless. A destroyed window
// is still known.
bool KnownWindow(HWND hwnd) {
    if (!hwnd) return false;
    std::lock_guard<std::mutex> lk(gMutex);
    return gAll.count(hwnd) != 0;
}

// Membership is tested first, because `alive` may be read only from a real record.
Window* LiveWindow(HWND hwnd) { return KnownWindow(hwnd) && hwnd->alive.load() ? hwnd : nullptr; }

bool IsWindow(HWND hwnd) {
    if (IsRemoteWindow(hwnd)) return XprocIsWindow(hwnd);
    return LiveWindow(hwnd) != nullptr;
}

// Also answers for a destroyed window, as its record keeps the thread; an unknown handle gives 0.
ThreadId GetWindowThreadId(HWND hwnd) { return KnownWindow(hwnd) ? hwnd->thread : 0; }

// The common way to a window's procedure. It is read once into a local, so a handler may replace
// it during the call; a window without one gets the default handling.
LRESULT CallProc(Window* w, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = w->proc;
    return proc ? proc(w, message, wParam, lParam) : DefWindowProc(w, message, wParam, lParam);
}

// Calls the given procedure, not the window's current one, so a replacement can pass messages on
// to the one SetWindowLongPtr returned.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, std::uint32_t message, WPARAM wParam,
                       LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

ATOM RegisterClass(const WindowClass& wc) {
    if (!wc.className || !wc.className[0] || !wc.proc || wc.windowExtra < 0 || wc.windowExtra > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lk(gMutex);
    if (FindClass(wc.className)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_unique<ClassRecord>();
    c->name = wc.className;
    c->wc = wc;
    // The caller's string need not outlive the call, so the stored class points at the record's
    // own copy. The name must be set before this and stay unchanged after.
    c->wc.className = c->name.c_str();
    c->atom = gNextAtom++;
    // Read before the move, which leaves `c` empty.
    ATOM atom = c->atom;
    gClasses.push_back(std::move(c));
    return atom;
}

bool UnregisterClass(const char16_t* className, void*) {
    std::lock_guard<std::mutex> lk(gMutex);
    ClassRecord* c = FindClass(className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    c->registered = false;  // records stay: windows of the class point at them
    return true;
}

bool GetClassInfo(void*, const char16_t* className, WindowClass* out) {
    std::lock_guard<std::mutex> lk(gMutex);
    ClassRecord* c = FindClass(className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    // The copied className points into the record. Records are not removed, so it stays valid
    // after the lock is released and after unregistering.
    if (out) *out = c->wc;
    return true;
}

std::int32_t GetClassName(HWND hwnd, char16_t* buf, std::int32_t cap) {
    if (!KnownWindow(hwnd) || !buf || cap <= 0) return 0;
    // Leaves room for the terminator: "Button" with a cap of 5 yields "Butt" and returns 4.
    std::int32_t n = std::min<std::int32_t>(cap - 1, static_cast<std::int32_t>(hwnd->className.size()));
    std::memcpy(buf, hwnd->className.data(), n * sizeof(char16_t));
    buf[n] = 0;
    return n;
}

HWND CreateWindowEx(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                    std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t w,
                    std::int32_t h, HWND parent, std::uintptr_t menuOrId, void* instance,
                    void* param) {
    Window* p = nullptr;
    // Parent or owner must belong to the calling thread, so a window tree stays within one thread.
    if (parent) {
        p = Owned(parent);
        if (!p) return nullptr;
    } else if (style & WS_CHILD) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto win = std::make_unique<Window>();
    {
        // The class is found and its procedure and extra size copied under one lock, so it cannot
        // be unregistered halfway. The lock ends here because WM_CREATE later runs foreign code.
        std::lock_guard<std::mutex> lk(gMutex);
        ClassRecord* c = FindClass(className);
        if (!c) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        win->cls = c;
        win->className = c->name;
        win->proc = c->wc.proc;
        win->extra.assign(static_cast<std::size_t>(c->wc.windowExtra), 0);
    }
    auto q = CurrentQueue();
    win->thread = q->id;
    win->queue = q;
    win->style = style;
    win->exStyle = exStyle;
    win->instance = instance;
    if (title) win->title = title;
    // Only x is tested: a default x also sets y to 0, and a default width below replaces the
    // height with the screen's.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (w == CW_USEDEFAULT) {
        w = GetScreenWidth();
        h = GetScreenHeight();
    }
    w = std::max(w, 0);
    h = std::max(h, 0);
    win->rect = {x, y, x + w, y + h};
    win->visible = (style & WS_VISIBLE) != 0;
    win->enabled = (style & WS_DISABLED) == 0;
    Window* self = win.get();
    // The same argument has two roles. For a child it is the parent, whose coordinates the
    // rectangle uses; otherwise it is the owner, whose destruction takes this window along.
    if (style & WS_CHILD) {
        self->parent = p;
        self->id = static_cast<std::intptr_t>(menuOrId);
    } else {
        self->owner = p;
    }
    {
        // A new top-level window starts at the front of the z-order, and a child likewise at the
        // front of its parent's list.
        std::lock_guard<std::mutex> lk(gMutex);
        gAll.insert(self);
        win.release();  // records live as long as the process
        if (!self->parent) gTopLevel.insert(gTopLevel.begin(), self);
    }
    if (self->parent) self->parent->children.insert(self->parent->children.begin(), self);
    q->windows.push_back(self);

    // Holds position and size after defaults and clamping, but title and class name are the
    // caller's pointers, so a handler must copy what it keeps.
    CreateStruct cs;
    cs.createParams = param;
    cs.instance = instance;
    cs.menuOrId = menuOrId;
    cs.parent = parent;
    cs.x = x;
    cs.y = y;
    cs.cx = w;
    cs.cy = h;
    cs.style = style;
    cs.name = title;
    cs.className = className;
    cs.exStyle = exStyle;
    // The window is already linked, so the handler can use its handle. A result of -1 takes the
    // normal destruction path, and WM_DESTROY is still sent.
    if (CallProc(self, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(self);
        return nullptr;
    }
    // The handler may have destroyed the window, so `alive` is tested before asking for the first
    // paint.
    if (self->alive && self->visible) Invalidate(self, nullptr, true);
    return self;
}

namespace {

void DestroyTree(Window* w) {
    // A window may be reached twice, as through a handler that destroys a sibling in the copied
    // list, so a dead one is skipped.
    if (!w->alive.load()) return;
    auto& q = *w->queue;
    // Owned top-level windows go first, as their owner's life ends.
    std::vector<Window*> owned;
    // Collected first, because destroying a window alters q.windows. Owners and the windows they
    // own share a thread, so this one list is enough.
    for (Window* o : q.windows)
        if (o->owner == w && o->alive.load()) owned.push_back(o);
    for (Window* o : owned) DestroyTree(o);

    // At WM_DESTROY the children still exist; by WM_NCDESTROY they are gone.
    CallProc(w, WM_DESTROY, 0, 0);
    // Works on a copy, since each child unlinks itself from the real list.
    std::vector<Window*> kids = w->children;
    for (Window* c : kids) DestroyTree(c);
    // Focus and activation are dropped without WM_KILLFOCUS or WM_ACTIVATE.
    if (q.focus == w) q.focus = nullptr;
    if (q.active == w) q.active = nullptr;
    CallProc(w, WM_NCDESTROY, 0, 0);
    // Has to come before ForgetWindow, so that posts after the purge are refused.
    w->alive = false;
    ForgetWindow(w);
    NotifyDestroyed(w);
    {
        std::lock_guard<std::mutex> lk(gMutex);
        if (gForeground == w) gForeground = nullptr;
        // The top-level list needs gMutex, while a child's list belongs to this thread and is
        // handled after the lock.
        if (!w->parent) Unlink(w);
    }
    if (w->parent) Unlink(w);
    // Ends the search for paint messages on this window, as Take walks this list.
    std::erase(q.windows, w);
}

}  // namespace

bool DestroyWindow(HWND hwnd) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    // Done while the window is still linked: the parent must repaint the place it leaves.
    if (w->parent && w->visible) InvalidateUnder(w, w->rect);
    DestroyTree(w);
    return true;
}

// Drops a queue's windows without calling their procedures; hooks and observers are still told.
// Child lists are left alone, since parents and children share the queue and go together. The list
// is cleared after the loop because the loop walks it.
void AbandonWindows(ThreadQueue& q) {
    for (Window* w : q.windows) {
        w->alive = false;
        NotifyDestroyed(w);
        std::lock_guard<std::mutex> lk(gMutex);
        if (!w->parent) {
            gTopLevel.erase(std::remove(gTopLevel.begin(), gTopLevel.end(), w), gTopLevel.end());
        }
        if (gForeground == w) gForeground = nullptr;
    }
    q.windows.clear();
}

LRESULT DefWindowProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // An empty paint cycle clears the dirty state; without it GetMessage would hand out the
        // same paint again and again.
        case WM_PAINT: {
            PaintStruct ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            return SetWindowText(hwnd, reinterpret_cast<const char16_t*>(lParam)) ? 1 : 0;
        case WM_GETTEXT:
            // wParam is the buffer's size including the terminator, and lParam the buffer.
            return GetWindowText(hwnd, reinterpret_cast<char16_t*>(lParam),
                                 static_cast<std::int32_t>(wParam));
        case WM_GETTEXTLENGTH: {
            Window* w = LiveWindow(hwnd);
            return w ? static_cast<LRESULT>(w->title.size()) : 0;
        }
        default:
            return 0;
    }
}

std::intptr_t SetWindowLongPtr(HWND hwnd, std::int32_t index, std::intptr_t value) {
    Window* w = Owned(hwnd);
    if (!w) return 0;
    // Zero can be a real old value, so the last error is cleared first and the caller can tell it
    // from a failure.
    SetLastError(0);
    std::intptr_t old = 0;
    switch (index) {
        case GWL_WNDPROC:
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<std::intptr_t>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWL_USERDATA:
            old = w->userData;
            w->userData = value;
            return old;
        case GWL_STYLE:
            // Stores the bits only. `visible` and `enabled` are separate fields, changed through
            // ShowWindow and EnableWindow.
            old = static_cast<std::intptr_t>(w->style);
            w->style = static_cast<std::uint32_t>(value);
            return old;
        case GWL_EXSTYLE:
            old = static_cast<std::intptr_t>(w->exStyle);
            w->exStyle = static_cast<std::uint32_t>(value);
            return old;
        case GWL_ID:
            old = w->id;
            w->id = value;
            return old;
        default:
            // The whole value must fit: with 16 extra bytes and an 8-byte value, index 8 ends at
            // 16 and passes, while 9 ends at 17 and fails.
            if (index < 0 || static_cast<std::size_t>(index) + sizeof(std::intptr_t) > w->extra.size()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // Copied bytewise because the index need not be aligned.
            std::memcpy(&old, w->extra.data() + index, sizeof old);
            std::memcpy(w->extra.data() + index, &value, sizeof value);
            return old;
    }
}

// Requires only a live window, so other threads may read what SetWindowLongPtr lets the owner
// alone change.
std::intptr_t GetWindowLongPtr(HWND hwnd, std::int32_t index) {
    Window* w = LiveWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWL_WNDPROC: return reinterpret_cast<std::intptr_t>(w->proc);
        case GWL_USERDATA: return w->userData;
        case GWL_STYLE: return static_cast<std::intptr_t>(w->style);
        case GWL_EXSTYLE: return static_cast<std::intptr_t>(w->exStyle);
        case GWL_ID: return w->id;
        default: {
            if (index < 0 || static_cast<std::size_t>(index) + sizeof(std::intptr_t) > w->extra.size()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            std::intptr_t v;
            std::memcpy(&v, w->extra.data() + index, sizeof v);
            return v;
        }
    }
}

bool SetWindowText(HWND hwnd, const char16_t* text) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    // FindLocalWindow compares titles from other threads, so the string is replaced under the
    // lock.
    std::lock_guard<std::mutex> lk(gMutex);
    w->title = text ? text : u"";
    return true;
}

std::int32_t GetWindowText(HWND hwnd, char16_t* buf, std::int32_t cap) {
    Window* w = LiveWindow(hwnd);
    if (!w || !buf || cap <= 0) return 0;
    std::lock_guard<std::mutex> lk(gMutex);
    // Truncates to cap - 1 characters; the result does not count the terminator.
    std::int32_t n = std::min<std::int32_t>(cap - 1, static_cast<std::int32_t>(w->title.size()));
    std::memcpy(buf, w->title.data(), n * sizeof(char16_t));
    buf[n] = 0;
    return n;
}

std::u16string GetWindowTextString(HWND hwnd) {
    Window* w = LiveWindow(hwnd);
    if (!w) return {};
    std::lock_guard<std::mutex> lk(gMutex);
    return w->title;
}

// The parent comes first; a window without one reports its owner, or null if it has neither.
HWND GetParent(HWND hwnd) {
    Window* w = LiveWindow(hwnd);
    return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
    Window* w = Owned(child);
    if (!w) return nullptr;
    Window* p = nullptr;
    if (newParent) {
        p = Owned(newParent);
        if (!p) return nullptr;
        // Refuses the window itself or one of its descendants as parent. The resulting loop would
        // make walks up the parents endless.
        for (Window* a = p; a; a = a->parent)
            if (a == w) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
    }
    Window* old = w->parent;
    {
        std::lock_guard<std::mutex> lk(gMutex);
        // Must come before the parent changes, since Unlink finds the list through it.
        Unlink(w);
        w->parent = p;
        if (!p) gTopLevel.insert(gTopLevel.begin(), w);
    }
    // The window lands on top of its new siblings. Its rectangle keeps its numbers, now counted
    // from the new parent.
    if (p) p->children.insert(p->children.begin(), w);
    if (p) w->style |= WS_CHILD;
    else w->style &= ~WS_CHILD;
    // Null is also the answer for a window that had no parent, not only for a failure.
    return old;
}

HWND GetWindow(HWND hwnd, std::uint32_t relation) {
    Window* w = LiveWindow(hwnd);
    if (!w) return nullptr;
    // The front of the list is the topmost child.
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (relation == GW_OWNER) return w->owner;
    std::lock_guard<std::mutex> lk(gMutex);
    auto& s = Siblings(w);
    auto it = std::find(s.begin(), s.end(), w);
    switch (relation) {
        case GW_HWNDFIRST: return s.front();
        case GW_HWNDLAST: return s.back();
        // Next means one lower in the z-order: in A, B, C the next of A is B, the next of C is
        // null.
        case GW_HWNDNEXT: return (it != s.end() && it + 1 != s.end()) ? *(it + 1) : nullptr;
        case GW_HWNDPREV: return (it != s.end() && it != s.begin()) ? *(it - 1) : nullptr;
        default: return nullptr;
    }
}

// Searches direct children only; if two share an id, the upper one is returned.
HWND GetDlgItem(HWND parent, std::int32_t id) {
    Window* p = LiveWindow(parent);
    if (!p) return nullptr;
    for (Window* c : p->children)
        if (c->id == id) return c;
    return nullptr;
}

// Walks up through any number of parents. A window is not its own child, and ownership does not
// count.
bool IsChild(HWND parent, HWND hwnd) {
    Window* w = LiveWindow(hwnd);
    for (Window* a = w ? w->parent : nullptr; a; a = a->parent)
        if (a == parent) return true;
    return false;
}

HWND FindWindow(const char16_t* className, const char16_t* title) {
    // Windows of this process win; other processes are asked only when none here matches.
    if (HWND w = FindLocalWindow(className, title)) return w;
    return XprocFindWindow(className, title);
}

HWND FindLocalWindow(const char16_t* className, const char16_t* title) {
    std::lock_guard<std::mutex> lk(gMutex);
    for (Window* w : gTopLevel) {
        if (!w->alive.load()) continue;
        // A null class or title matches any window. The class ignores ASCII case while the title
        // must match exactly, and the topmost match wins.
        if (className && !SameClassName(w->className, className)) continue;
        if (title && w->title != title) continue;
        return w;
    }
    return nullptr;
}

bool ShowWindow(HWND hwnd, std::int32_t cmd) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    bool was = w->visible;
    bool show = cmd != SW_HIDE;
    // Without a change there is no message and no repaint. The result is the earlier state, not
    // success.
    if (show == was) return was;
    w->visible = show;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    CallProc(w, WM_SHOWWINDOW, show ? 1 : 0, 0);
    // Showing repaints the window itself, hiding the part of the parent it uncovered.
    if (show)
        Invalidate(w, nullptr, true);
    else
        InvalidateUnder(w, w->rect);
    return was;
}

// The window's own flag is not enough: one hidden parent makes the result false.
bool IsWindowVisible(HWND hwnd) {
    Window* w = LiveWindow(hwnd);
    if (!w) return false;
    for (; w; w = w->parent)
        if (!w->visible) return false;
    return true;
}

bool EnableWindow(HWND hwnd, bool enable) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    // The result tells whether the window was disabled before the call, so false does not mean
    // failure by itself.
    bool wasDisabled = !w->enabled;
    if (w->enabled != enable) {
        w->enabled = enable;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        CallProc(w, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return wasDisabled;
}

// Looks at the window's own flag; a disabled parent has no effect.
bool IsWindowEnabled(HWND hwnd) {
    Window* w = LiveWindow(hwnd);
    return w && w->enabled;
}

namespace {

// The first value goes to the low 16 bits and the second to the high: 240 and 320 give 0x014000F0.
// A coordinate of -1 is stored as 0xFFFF, so the receiver must extend the sign.
LPARAM PackXY(std::int32_t a, std::int32_t b) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(b & 0xFFFF) << 16) |
                               static_cast<std::uint32_t>(a & 0xFFFF));
}

void Place(Window* w, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, bool move,
           bool size, bool redraw) {
    Rect old = w->rect;
    // Whatever is not to change comes from the old rectangle. Moving {10,10,60,40} to (20,10)
    // without sizing gives {20,10,70,40} and sends WM_MOVE alone.
    std::int32_t nx = move ? x : old.left, ny = move ? y : old.top;
    std::int32_t nw = size ? std::max(cx, 0) : old.right - old.left;
    std::int32_t nh = size ? std::max(cy, 0) : old.bottom - old.top;
    // Set before the messages, so the handlers already see the new place.
    w->rect = {nx, ny, nx + nw, ny + nh};
    bool moved = nx != old.left || ny != old.top;
    bool sized = nw != old.right - old.left || nh != old.bottom - old.top;
    if (sized) CallProc(w, WM_SIZE, 0, PackXY(nw, nh));
    if (moved) CallProc(w, WM_MOVE, 0, PackXY(nx, ny));
    if (redraw && (moved || sized) && w->visible) {
        Invalidate(w, nullptr, true);
        // The parent repaints both the place left behind and the new one.
        InvalidateUnder(w, old);
        InvalidateUnder(w, w->rect);
    }
}

}  // namespace

bool MoveWindow(HWND hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                bool repaint) {
    Window* win = Owned(hwnd);
    if (!win) return false;
    Place(win, x, y, w, h, true, true, repaint);
    return true;
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                  std::int32_t cy, std::uint32_t flags) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    // A window named as its own `insertAfter` keeps its place. The lock covers the reordering
    // only, as Place sends messages whose handlers may need gMutex.
    if (!(flags & SWP_NOZORDER) && insertAfter != hwnd) {
        std::lock_guard<std::mutex> lk(gMutex);
        auto& s = Siblings(w);
        auto pos = std::find(s.begin(), s.end(), w);
        std::size_t at = static_cast<std::size_t>(pos - s.begin());
        s.erase(pos);
        if (!InsertAfter(w, insertAfter)) {
            // An unknown `insertAfter` puts the window back at its old index, and the call fails
            // before moving or sizing anything.
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), w);
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (w->visible && w->parent) Invalidate(w, nullptr, true);
    }
    Place(w, x, y, cx, cy, !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE), !(flags & SWP_NOREDRAW));
    // Shown after placing, so WM_SHOWWINDOW finds the final rectangle.
    if (flags & SWP_SHOWWINDOW) ShowWindow(w, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(w, SW_HIDE);
    return true;
}

bool BringWindowToTop(HWND hwnd) {
    // The zeros are not used, as both flags keep the present position and size.
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool GetWindowRect(HWND hwnd, Rect* out) {
    Window* w = LiveWindow(hwnd);
    if (!w || !out) return false;
    Point p{0, 0};
    // The client area begins at the window's corner, so its origin on the screen is the window's
    // too. The size includes the scroll bar, unlike GetClientRect's.
    ClientToScreen(w, &p);
    *out = {p.x, p.y, p.x + (w->rect.right - w->rect.left), p.y + (w->rect.bottom - w->rect.top)};
    return true;
}

bool GetClientRect(HWND hwnd, Rect* out) {
    Window* w = LiveWindow(hwnd);
    if (!w || !out) return false;
    *out = ClientOf(w);
    return true;
}

bool ClientToScreen(HWND hwnd, Point* pt) {
    Window* w = LiveWindow(hwnd);
    if (!w || !pt) return false;
    // Each rectangle is relative to its parent, so the origins add up: (3,4) in a child at (10,20)
    // of a window at (5,26) becomes (18,50).
    for (; w; w = w->parent) {
        pt->x += w->rect.left;
        pt->y += w->rect.top;
    }
    return true;
}

bool ScreenToClient(HWND hwnd, Point* pt) {
    Point origin{0, 0};
    // Converting (0,0) gives the window's origin on the screen, which is then subtracted.
    if (!pt || !ClientToScreen(hwnd, &origin)) return false;
    pt->x -= origin.x;
    pt->y -= origin.y;
    return true;
}

std::int32_t GetScreenWidth() { return ParseScreen(0); }
std::int32_t GetScreenHeight() { return ParseScreen(1); }

HWND SetFocus(HWND hwnd) {
    auto q = CurrentQueue();
    Window* w = nullptr;
    if (hwnd) {
        w = Owned(hwnd);
        if (!w) return nullptr;
    }
    HWND old = q->focus;
    if (old == w) return old;
    // The old window is told while it still has the focus, and the new one after it has it.
    // Setting the focus to where it already is sends nothing.
    if (old && old->alive.load()) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(w), 0);
    q->focus = w;
    // The handler for losing focus may have destroyed the new window, so it is tested again.
    if (w && w->alive.load()) CallProc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return CurrentQueue()->focus; }

// Activation is kept per thread and leaves focus, foreground and z-order untouched.
HWND SetActiveWindow(HWND hwnd) {
    auto q = CurrentQueue();
    Window* w = hwnd ? Owned(hwnd) : nullptr;
    if (hwnd && !w) return nullptr;
    HWND old = q->active;
    if (old == w) return old;
    if (old && old->alive.load()) CallProc(old, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(w));
    q->active = w;
    if (w) CallProc(w, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(old));
    return old;
}

HWND GetActiveWindow() { return CurrentQueue()->active; }

// Unlike SetActiveWindow it accepts another thread's window, and it sends no messages.
bool SetForegroundWindow(HWND hwnd) {
    if (IsRemoteWindow(hwnd)) return XprocSetForegroundWindow(hwnd);
    Window* w = LiveWindow(hwnd);
    if (!w) return false;
    std::lock_guard<std::mutex> lk(gMutex);
    gForeground = w;
    // Only a top-level window is raised; a child keeps its place among its siblings.
    if (!w->parent) {
        gTopLevel.erase(std::remove(gTopLevel.begin(), gTopLevel.end(), w), gTopLevel.end());
        gTopLevel.insert(gTopLevel.begin(), w);
    }
    return true;
}

HWND GetForegroundWindow() {
    std::lock_guard<std::mutex> lk(gMutex);
    return gForeground;
}

bool InvalidateRect(HWND hwnd, const Rect* rect, bool erase) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    Invalidate(w, rect, erase);
    return true;
}

// Partial validation has no effect: with an update of {0,0,50,50}, validating {0,0,50,40} leaves
// all of it to paint.
bool ValidateRect(HWND hwnd, const Rect* rect) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    // The region is one bounding rectangle: it is cleared only when the
    // validated rectangle covers it.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                  rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
        w->dirty = false;
        w->erase = false;
        w->update = {};
    }
    return true;
}

bool GetUpdateRect(HWND hwnd, Rect* out, bool) {
    Window* w = LiveWindow(hwnd);
    if (!w) return false;
    // Reports the region without clearing it, and a clean window gives an empty rectangle.
    if (out) *out = w->dirty ? w->update : Rect{};
    return w->dirty;
}

bool UpdateWindow(HWND hwnd) {
    Window* w = Owned(hwnd);
    if (!w) return false;
    // Paints at once, past the queue and any messages waiting there. A window that is clean or has
    // a hidden parent is left alone, which still counts as success.
    if (w->dirty && IsWindowVisible(w)) CallProc(w, WM_PAINT, 0, 0);
    return true;
}

void* BeginPaint(HWND hwnd, PaintStruct* ps) {
    Window* w = Owned(hwnd);
    if (!w || !ps) return nullptr;
    // The region is handed over and cleared before the hook and the erase message run, so an
    // invalidation made during painting stands and brings another paint.
    ps->rcPaint = w->dirty ? w->update : Rect{};
    ps->erase = w->erase;
    w->dirty = false;
    w->erase = false;
    w->update = {};
    ps->hdc = gHooks.beginPaint ? gHooks.beginPaint(w, ps->rcPaint) : nullptr;
    if (ps->erase && ps->hdc)
        ps->erase = CallProc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0;
    return ps->hdc;
}

bool EndPaint(HWND hwnd, const PaintStruct* ps) {
    if (!ps) return false;
    // Paired with the begin hook: without a context from BeginPaint there is nothing to end.
    if (gHooks.endPaint && ps->hdc) gHooks.endPaint(hwnd, ps->hdc);
    return true;
}

void SetWindowHooks(const WindowHooks& hooks) { gHooks = hooks; }

bool AddWindowDestroyObserver(void (*observer)(HWND hwnd)) {
    if (!observer) return false;
    // An observer already present is refused, so it is not told twice of one destruction.
    for (auto& o : gDestroyObservers)
        if (o.load() == observer) return false;
    for (auto& o : gDestroyObservers) {
        // Set to null anew for each slot, because a failed exchange overwrites it with the slot's
        // content. When no slot is free the result is false.
        void (*empty)(HWND) = nullptr;
        if (o.compare_exchange_strong(empty, observer)) return true;
    }
    return false;
}

}  // namespace plat
