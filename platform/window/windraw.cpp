// Windows on the screen: each window gets a surface the first time it is drawn into, kept on
// its window record, placed at the window's screen rectangle and stacked by its place in the
// window tree (a child above its parent, and among siblings the one listed first on top).
// The window module's paint hooks hand out and take back a context on that surface; a
// destroyed window's surface goes with it.
#include <climits>
#include <mutex>

#include "plat/screen.h"
#include "plat/window.h"
#include "plat/windowrecord.h"

namespace plat {
namespace {

// Siblings above a window, counted to this many at most, and the step per nesting level; a
// top-level window's place comes first, so the children of a window underneath never show
// through a window above it (a popup over a dialog).
constexpr int32_t kZPerLevel = 1000;
constexpr int32_t kMaxDepth = 64;
constexpr int32_t kZPerTopLevel = kZPerLevel * (kMaxDepth + 1);

int32_t SiblingRank(HWND hwnd) {
  int32_t above = 0;
  for (HWND s = GetWindow(hwnd, GW_HWNDPREV); s && above < kZPerLevel - 1; s = GetWindow(s, GW_HWNDPREV)) ++above;
  return kZPerLevel - 1 - above;
}

// Up the true parents only: an owned window (a dialog over another) is a top-level window with
// a place of its own, not a child of its owner, whose own children would then be stacked with
// those of every other window of that owner, the earlier dialog's controls over the later one.
int32_t StackOrder(HWND hwnd) {
  int32_t depth = 0;
  HWND top = hwnd;
  Window* w = LiveWindow(hwnd);
  for (Window* p = w ? w->parent : nullptr; p && depth < kMaxDepth; p = p->parent) ++depth, top = p;
  return SiblingRank(top) * kZPerTopLevel + depth * kZPerLevel + (depth ? SiblingRank(hwnd) : 0);
}

// A child shows only inside the client areas of its ancestors, as a scrolled control
// never paints over its dialog's title.
void SetClip(Window* w, Surface* s) {
  // Only true parents clip: an owned top-level window (a popup, a dialog) shows whole.
  if (!w->parent) {
    SurfaceSetClip(s, nullptr);
    return;
  }
  Rect clip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  int32_t depth = 0;
  for (Window* p = w->parent; p && depth < kMaxDepth; p = p->parent, ++depth) {
    Rect client{};
    Point origin{0, 0};
    if (!GetClientRect(p, &client) || !ClientToScreen(p, &origin)) break;
    Rect onScreen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    clip = IntersectRect(clip, onScreen);
  }
  SurfaceSetClip(s, &clip);
}

void Sync(Window* w, Surface* s) {
  Rect r{};
  GetWindowRect(w, &r);
  Rect cur = SurfaceGetRect(s);
  if (cur.left != r.left || cur.top != r.top || cur.right != r.right || cur.bottom != r.bottom) SurfaceMove(s, r);
  SurfaceShow(s, IsWindowVisible(w));
  SurfaceSetZ(s, StackOrder(w));
  SetClip(w, s);
}

Surface* Resolve(HWND hwnd) {
  Window* w = LiveWindow(hwnd);
  if (!w) return nullptr;
  auto* s = static_cast<Surface*>(w->surface);
  if (!s) {
    Rect r{};
    GetWindowRect(hwnd, &r);
    if (IsRectEmpty(r)) r.right = r.left + 1, r.bottom = r.top + 1;
    s = SurfaceCreate(r, 0);
    if (!s) return nullptr;
    SurfaceAttachWindow(s, hwnd);
    w->surface = s;
  }
  Sync(w, s);
  return s;
}

void* BeginPaintHook(HWND hwnd, const Rect&) { return GetDC(hwnd); }
void EndPaintHook(HWND hwnd, void* hdc) { ReleaseDC(hwnd, static_cast<HDC>(hdc)); }
void DestroyedHook(HWND hwnd) {
  Window* w = reinterpret_cast<Window*>(hwnd);
  if (!w || w->magic != Window::kMagic || !w->surface) return;
  SurfaceDestroy(static_cast<Surface*>(w->surface));
  w->surface = nullptr;
}

}  // namespace

void InstallWindowDrawing() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetWindowSurfaceResolver(Resolve);
    WindowHooks hooks;
    hooks.beginPaint = BeginPaintHook;
    hooks.endPaint = EndPaintHook;
    hooks.destroyed = DestroyedHook;
    SetWindowHooks(hooks);
  });
}

void SyncWindowSurface(HWND hwnd) {
  Window* w = LiveWindow(hwnd);
  if (w && w->surface) Sync(w, static_cast<Surface*>(w->surface));
}

}  // namespace plat
