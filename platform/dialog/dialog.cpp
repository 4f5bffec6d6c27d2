// The dialog manager: templates read through a bounds-checked reader, modal loops with the
// dialog keys, full-screen placement and message boxes.
//
// A modal dialog is a record (procedure, result, ended flag, owner) kept beside its window and a
// loop of its own on the calling thread. Loops nest: the innermost one runs; EndDialog on an
// outer dialog only marks and hides it, and that dialog's loop sees the mark as soon as control
// comes back to it. A modeless dialog has the same record, marked as such, and no loop: the
// caller's loop passes its messages through IsDialogMessage, and the record goes when the window
// does. Nothing is read from a template before its bounds are checked, and no window
// is made before the whole template has been read and every class it names has been found.
#include "plat/dialog.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "window/controls_internal.h"
#include "window/core_internal.h"
#include "dialog_internal.h"
#include "plat/keyscript.h"
#include "plat/controls.h"
#include "plat/font.h"
#include "plat/listview.h"
#include "plat/thread.h"
#include "plat/softkey.h"

namespace plat {

namespace dlg {

struct DialogState {
  DLGPROC proc = nullptr;
  bool ended = false;
  std::intptr_t result = 0;
  HWND owner = nullptr;
  // A modeless dialog: the caller's loop drives it, its procedure may be replaced through
  // DWL_DLGPROC, and its record goes with its window.
  bool modeless = false;
  // Scrolling (a template with WS_VSCROLL): how far the controls are moved up, the height they
  // take unscrolled, and where each was last put, to notice a layout of the dialog's own.
  bool scrolls = false;
  std::int32_t scrollY = 0;
  std::int32_t contentHeight = 0;
  std::vector<std::pair<HWND, std::int32_t>> placed;
};

namespace {

std::mutex& StatesLock() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::map<HWND, DialogState*>& States() {
  static auto& s = *new std::map<HWND, DialogState*>;
  return s;
}
thread_local std::int32_t tDepth = 0;
thread_local std::vector<HWND> tOpen;
// Each modal loop of the thread gets a number of its own as it starts (0 is the thread's own
// loop, outside any); the numbers of the loops running, innermost last; and, per key, the
// number of the loop that took its last press.
thread_local std::uint64_t tLastLoop = 0;
thread_local std::vector<std::uint64_t> tLoops;
thread_local std::map<std::uint32_t, std::uint64_t> tPressLoop;

std::uint64_t RunningLoop() { return tLoops.empty() ? 0 : tLoops.back(); }

}  // namespace

DialogState* DialogOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(StatesLock());
  auto it = States().find(hwnd);
  return it == States().end() || !IsWindow(hwnd) ? nullptr : it->second;
}

ModalDepth::ModalDepth() {
  ++tDepth;
  tLoops.push_back(++tLastLoop);
}
ModalDepth::~ModalDepth() {
  --tDepth;
  tLoops.pop_back();
}
std::int32_t CurrentModalDepth() { return tDepth; }

void NoteKeyPress(const Msg& msg) {
  if (msg.message == WM_KEYDOWN) tPressLoop[std::uint32_t(msg.wParam)] = RunningLoop();
}

bool IsStrayKeyRelease(const Msg& msg) {
  if (msg.message != WM_KEYUP) return false;
  auto it = tPressLoop.find(std::uint32_t(msg.wParam));
  // A release whose press nobody saw (it came before the program) goes on as it is.
  if (it == tPressLoop.end()) return false;
  const bool stray = it->second != RunningLoop();
  tPressLoop.erase(it);
  return stray;
}

std::atomic<ModalFilter> gModalFilter{nullptr};
bool ModalFilterTakes(const Msg& msg) {
  const ModalFilter f = gModalFilter.load();
  return f && f(msg);
}

}  // namespace dlg

namespace {

using dlg::DialogState;

// ---- template reading ----

class TemplateReader {
 public:
  TemplateReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    std::uint16_t v = std::uint16_t(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    return lo | std::uint32_t(U16()) << 16;
  }
  void Align(std::size_t k) {
    std::size_t to = (pos_ + k - 1) / k * k;
    if (to > n_) ok_ = false;
    pos_ = std::min(to, n_);
  }
  // A name or 0xFFFF and an ordinal (*ordinal set, name empty).
  std::u16string NameOrOrdinal(std::uint16_t* ordinal) {
    *ordinal = 0;
    std::u16string s;
    std::uint16_t c = U16();
    if (c == 0xFFFF) {
      *ordinal = U16();
      return s;
    }
    while (ok_ && c) {
      s.push_back(char16_t(c));
      c = U16();
    }
    return s;
  }
  void Skip(std::size_t k) {
    if (Need(k)) pos_ += k;
  }

 private:
  bool Need(std::size_t k) {
    if (!ok_ || n_ - pos_ < k) ok_ = false;
    return ok_;
  }
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct ParsedItem {
  std::uint32_t style = 0, exStyle = 0;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::uint16_t id = 0;
  std::u16string className;
  std::u16string text;
};

struct ParsedTemplate {
  std::uint32_t style = 0, exStyle = 0;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  std::vector<ParsedItem> items;
};

const char16_t* AtomClass(std::uint16_t atom) {
  switch (atom) {
    case 0x80: return kButtonClass;
    case 0x81: return kEditClass;
    case 0x82: return kStaticClass;
    case 0x83: return kListBoxClass;
    default: return nullptr;  // scroll bars and combo boxes are not in the platform
  }
}

bool ParseTemplate(const std::uint8_t* bytes, std::size_t size, ParsedTemplate* out, bool lookUpClasses = true) {
  if (!bytes || size > kMaxTemplateBytes) return false;
  TemplateReader r(bytes, size);
  out->style = r.U32();
  out->exStyle = r.U32();
  const std::uint32_t count = r.U16();
  out->x = std::int16_t(r.U16());
  out->y = std::int16_t(r.U16());
  out->cx = std::int16_t(r.U16());
  out->cy = std::int16_t(r.U16());
  std::uint16_t ordinal;
  r.NameOrOrdinal(&ordinal);  // menu: the soft-key bar is made by the dialog itself
  r.NameOrOrdinal(&ordinal);  // class: always the dialog class here
  r.Align(2);
  out->title = r.NameOrOrdinal(&ordinal);
  if (out->style & DS_SETFONT) {
    r.U16();
    r.NameOrOrdinal(&ordinal);
  }
  if (!r.ok() || count > kMaxTemplateItems) return false;
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    ParsedItem it;
    r.Align(4);
    it.style = r.U32();
    it.exStyle = r.U32();
    it.x = std::int16_t(r.U16());
    it.y = std::int16_t(r.U16());
    it.cx = std::int16_t(r.U16());
    it.cy = std::int16_t(r.U16());
    it.id = r.U16();
    std::uint16_t atom = 0;
    it.className = r.NameOrOrdinal(&atom);
    if (atom) {
      const char16_t* name = AtomClass(atom);
      if (!name) return false;
      it.className = name;
    }
    r.Align(2);
    it.text = r.NameOrOrdinal(&ordinal);  // an ordinal text names an icon: shown as no text
    r.Align(2);
    r.Skip(r.U16());  // creation data
    if (it.className.empty()) return false;
    out->items.push_back(std::move(it));
  }
  if (!r.ok()) return false;
  if (!lookUpClasses) return true;
  for (const ParsedItem& it : out->items) {
    WindowClass wc;
    if (!GetClassInfo(nullptr, it.className.c_str(), &wc)) return false;
  }
  return true;
}

// ---- the dialog class ----

// A modeless dialog's record is dropped with its window.
void ForgetModeless(HWND hwnd) {
  DialogState* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(dlg::StatesLock());
    auto it = dlg::States().find(hwnd);
    if (it == dlg::States().end() || !it->second->modeless) return;
    gone = it->second;
    dlg::States().erase(it);
  }
  delete gone;
}

LRESULT DialogClassProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  DialogState* s = dlg::DialogOf(hwnd);
  DLGPROC proc = s ? s->proc : nullptr;
  if (s && s->modeless) {
    if (auto set = reinterpret_cast<DLGPROC>(GetWindowLongPtr(hwnd, DWL_DLGPROC))) proc = set;
  }
  if (message == WM_NCDESTROY) {
    if (proc) proc(hwnd, message, wParam, lParam);
    ForgetModeless(hwnd);
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
  if (proc) {
    std::intptr_t handled = proc(hwnd, message, wParam, lParam);
    // The dialog's own answer to the dialog manager's question about its keys.
    if (handled && message == WM_GETDLGCODE && s->modeless) return handled;
    if (handled) {
      switch (message) {
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG:
          return handled;
        default:
          return GetWindowLongPtr(hwnd, DWL_MSGRESULT);
      }
    }
  }
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PaintStruct ps;
      HDC dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
      if (dc) {
        Rect rc;
        GetClientRect(hwnd, &rc);
        dlg::FillColour(dc, rc, RGB(255, 255, 255));
        Rect wr;
        GetWindowRect(hwnd, &wr);
        if (s && wr.right - wr.left > rc.right)
          ctl::ScrollBarDraw(dc, {rc.right, 0, wr.right - wr.left, rc.bottom}, s->contentHeight, s->scrollY, rc.bottom);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      PostMessage(hwnd, WM_COMMAND, MakeCommand(std::uint32_t(IDCANCEL), 0), 0);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterControlClasses();
    RegisterListViewClasses();
    WindowClass wc;
    wc.proc = DialogClassProc;
    wc.className = kDialogClass;
    wc.windowExtra = DWL_USER + 8;
    RegisterClass(wc);
  });
}

std::vector<HWND> ChildrenInOrder(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  std::reverse(out.begin(), out.end());
  return out;
}

// The control's own show state counts: a dialog still hidden during its initialisation has tab stops.
bool IsTabStop(HWND w) {
  Window* r = LiveWindow(w);
  return r && r->visible && (GetWindowLongPtr(w, GWL_STYLE) & WS_TABSTOP) && IsWindowEnabled(w);
}

// Makes the template's controls in the dialog; the first tab stop, or null.
HWND CreateItems(void* instance, const ParsedTemplate& t, double scale, HWND dialog) {
  auto sc = [scale](std::int32_t v) { return std::int32_t(float(v) * float(scale)); };
  HGDIOBJ font = dlg::UiFont();
  for (const ParsedItem& it : t.items) {
    HWND c = CreateWindowEx(it.exStyle, it.className.c_str(), it.text.c_str(), it.style | WS_CHILD, sc(it.x), sc(it.y),
                            sc(it.cx), sc(it.cy), dialog, it.id, instance, nullptr);
    if (c) SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  for (HWND c : ChildrenInOrder(dialog))
    if (IsTabStop(c)) return c;
  return nullptr;
}

}  // namespace

namespace dlg {

// A dialog whose template has WS_VSCROLL and whose controls reach below it scrolls them so that
// the focused one shows whole, and shows its scroll bar while they do not fit.
void KeepFocusInView(HWND dialog) {
  DialogState* s = DialogOf(dialog);
  if (!s || !s->scrolls) return;
  std::vector<HWND> children = ChildrenInOrder(dialog);
  // Controls placed anew by the dialog itself (its layout) stand where it wants them unscrolled.
  bool relaid = false;
  for (const auto& [c, top] : s->placed)
    if (Window* w = LiveWindow(c); w && w->rect.top != top) relaid = true;
  if (relaid) s->scrollY = 0;
  const std::int32_t gap = Scale(4);
  std::int32_t bottom = 0;
  for (HWND c : children)
    if (Window* w = LiveWindow(c); w && w->visible) bottom = std::max(bottom, w->rect.bottom + s->scrollY);
  Rect client;
  GetClientRect(dialog, &client);
  const std::int32_t height = client.bottom;
  s->contentHeight = bottom + gap;
  const bool fits = s->contentHeight <= height;
  const bool barChanged = ctl::ScrollBarShow(dialog, !fits);
  const std::int32_t most = std::max(0, s->contentHeight - height);
  std::int32_t want = std::clamp(s->scrollY, 0, most);
  HWND focus = GetFocus();
  while (focus && GetParent(focus) && GetParent(focus) != dialog) focus = GetParent(focus);
  if (Window* f = focus && GetParent(focus) == dialog ? LiveWindow(focus) : nullptr) {
    const std::int32_t top = f->rect.top + s->scrollY, end = f->rect.bottom + s->scrollY;  // unscrolled
    if (end - want > height) want = end - height + gap;
    if (top - want < 0) want = top - gap;  // a control taller than the dialog shows its top
    want = std::clamp(want, 0, most);
  }
  const std::int32_t move = s->scrollY - want;
  s->scrollY = want;
  s->placed.clear();
  for (HWND c : children) {
    Window* w = LiveWindow(c);
    if (!w) continue;
    if (move) SetWindowPos(c, nullptr, w->rect.left, w->rect.top + move, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    s->placed.emplace_back(c, w->rect.top);
  }
  if (move || barChanged) InvalidateRect(dialog, nullptr, true);
}

}  // namespace dlg

namespace {

std::intptr_t RunModal(void* instance, const ParsedTemplate& t, double scale, HWND owner, DLGPROC proc, LPARAM param) {
  RegisterDialogClass();
  auto sc = [scale](std::int32_t v) { return std::int32_t(float(v) * float(scale)); };
  const std::uint32_t dialogStyle = t.style & ~(WS_VISIBLE | WS_CHILD | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  Window* ownerWindow = LiveWindow(owner);
  if (ownerWindow && ownerWindow->thread != GetCurrentThreadId()) owner = nullptr;
  auto* s = new (std::nothrow) DialogState;
  if (!s) return kDialogFailed;
  s->proc = proc;
  s->owner = owner;
  s->scrolls = (t.style & WS_VSCROLL) != 0;
  HWND dialog = CreateWindowEx(t.exStyle, kDialogClass, t.title.c_str(), dialogStyle, sc(t.x), sc(t.y), sc(t.cx),
                               sc(t.cy), owner, 0, instance, nullptr);
  if (!dialog) {
    delete s;
    return kDialogFailed;
  }
  {
    std::lock_guard<std::mutex> g(dlg::StatesLock());
    dlg::States()[dialog] = s;
  }
  HWND first = CreateItems(instance, t, scale, dialog);
  HWND oldFocus = GetFocus();
  HWND oldForeground = GetForegroundWindow();
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, false);
  dlg::tOpen.push_back(dialog);
  dlg::ModalDepth depth;
  if (!s->ended) {
    if (DialogClassProc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && !s->ended)
      SetFocus(first);
  }
  // A dialog without a control to focus (a message box) takes the focus itself, so its keys
  // reach it and not the disabled owner.
  if (!s->ended && !IsChild(dialog, GetFocus())) SetFocus(dialog);
  if (!s->ended) {
    dlg::KeepFocusInView(dialog);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    dlg::TitleStripChanged();
  }
  while (!s->ended) {
    Msg m;
    KeyScriptIdle();
    std::int32_t r = GetMessage(&m, nullptr, 0, 0);
    if (r <= 0) {
      if (r == 0) PostQuitMessage(std::int32_t(m.wParam));
      break;
    }
    if (dlg::ModalFilterTakes(m)) continue;
    if (!IsDialogMessage(dialog, &m)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    if (!s->ended) dlg::KeepFocusInView(dialog);
  }
  dlg::tOpen.erase(std::remove(dlg::tOpen.begin(), dlg::tOpen.end(), dialog), dlg::tOpen.end());
  // The dialog's own code may have put the focus on a window outside it as it ended (a field
  // of the dialog below that failed a check): that focus stays, the old one comes back only
  // from inside.
  HWND focusNow = GetFocus();
  const bool focusMovedOut = focusNow && focusNow != dialog && !IsChild(dialog, focusNow) && focusNow != oldFocus;
  const std::intptr_t result = s->result;
  if (ownerWasEnabled) EnableWindow(owner, true);
  if (IsWindow(oldForeground) && oldForeground != dialog) SetForegroundWindow(oldForeground);
  DestroyWindow(dialog);
  {
    std::lock_guard<std::mutex> g(dlg::StatesLock());
    dlg::States().erase(dialog);
  }
  delete s;
  if (focusMovedOut && IsWindow(focusNow)) SetFocus(focusNow);
  else if (IsWindow(oldFocus)) SetFocus(oldFocus);
  dlg::TitleStripChanged();
  return result;
}

// The modeless dialog: made, initialised and shown here, then left to the caller's loop. A
// template with WS_CHILD makes a child of the parent (which it then needs); any other makes a
// top-level window owned by it.
HWND MakeModeless(void* instance, const ParsedTemplate& t, double scale, HWND parent, DLGPROC proc, LPARAM param) {
  RegisterDialogClass();
  auto sc = [scale](std::int32_t v) { return std::int32_t(float(v) * float(scale)); };
  Window* parentWindow = LiveWindow(parent);
  if (parentWindow && parentWindow->thread != GetCurrentThreadId()) parent = nullptr;
  const bool child = (t.style & WS_CHILD) != 0;
  if (child && !parent) return nullptr;
  std::uint32_t style = t.style & ~(WS_VISIBLE | WS_CHILD | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  if (child) style |= WS_CHILD;
  auto* s = new (std::nothrow) DialogState;
  if (!s) return nullptr;
  s->proc = proc;
  s->owner = parent;
  s->modeless = true;
  s->scrolls = (t.style & WS_VSCROLL) != 0;
  HWND dialog = CreateWindowEx(t.exStyle, kDialogClass, t.title.c_str(), style, sc(t.x), sc(t.y), sc(t.cx), sc(t.cy),
                               parent, 0, instance, nullptr);
  if (!dialog) {
    delete s;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(dlg::StatesLock());
    dlg::States()[dialog] = s;
  }
  SetWindowLongPtr(dialog, DWL_DLGPROC, reinterpret_cast<std::intptr_t>(proc));
  HWND first = CreateItems(instance, t, scale, dialog);
  if (DialogClassProc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(first))
    SetFocus(first);
  if (!IsWindow(dialog)) return nullptr;  // the procedure ended it while it started
  if (t.style & WS_VISIBLE) {
    ShowWindow(dialog, SW_SHOW);
    if (!child) dlg::TitleStripChanged();
  }
  return dialog;
}

}  // namespace

HWND CreateDialogIndirectParam(void* instance, const void* tpl, std::size_t size, HWND parent, DLGPROC proc,
                               LPARAM param) {
  RegisterDialogClass();
  ParsedTemplate t;
  if (!ParseTemplate(static_cast<const std::uint8_t*>(tpl), size, &t)) return nullptr;
  return MakeModeless(instance, t, 1.0, parent, proc, param);
}

HWND CreateDialogParam(HMODULE module, std::int32_t id, HWND parent, DLGPROC proc, LPARAM param) {
  RegisterDialogClass();
  std::vector<std::uint8_t> bytes;
  if (id < 1 || id > 0xFFFF || !LoadResourceBytes(module, RT_DIALOG, std::uint16_t(id), &bytes)) return nullptr;
  ParsedTemplate t;
  if (!ParseTemplate(bytes.data(), bytes.size(), &t)) return nullptr;
  return MakeModeless(module, t, double(dlg::Scale(960)) / 960.0, parent, proc, param);
}

bool DlgTemplateWellFormed(const void* tpl, std::size_t size) {
  ParsedTemplate t;
  return ParseTemplate(static_cast<const std::uint8_t*>(tpl), size, &t, false);
}

std::intptr_t DialogBoxIndirectParam(void* instance, const void* tpl, std::size_t size, HWND owner, DLGPROC proc,
                                     LPARAM param) {
  RegisterDialogClass();
  ParsedTemplate t;
  if (!ParseTemplate(static_cast<const std::uint8_t*>(tpl), size, &t)) return kDialogFailed;
  return RunModal(instance, t, 1.0, owner, proc, param);
}

std::intptr_t DialogBoxParam(HMODULE module, std::int32_t id, HWND owner, DLGPROC proc, LPARAM param) {
  RegisterDialogClass();
  std::vector<std::uint8_t> bytes;
  if (id < 1 || id > 0xFFFF || !LoadResourceBytes(module, RT_DIALOG, std::uint16_t(id), &bytes)) return kDialogFailed;
  ParsedTemplate t;
  if (!ParseTemplate(bytes.data(), bytes.size(), &t)) return kDialogFailed;
  return RunModal(module, t, double(dlg::Scale(960)) / 960.0, owner, proc, param);
}

bool EndDialog(HWND dialog, std::intptr_t result) {
  DialogState* s = dlg::DialogOf(dialog);
  if (!s) return false;
  s->ended = true;
  s->result = result;
  ShowWindow(dialog, SW_HIDE);
  PostMessage(dialog, WM_NULL, 0, 0);  // wakes the loop that waits for it
  return true;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous) {
  std::vector<HWND> all = ChildrenInOrder(dialog);
  std::vector<HWND> stops;
  for (HWND c : all)
    if (IsTabStop(c) || c == control) stops.push_back(c);
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), control);
  const std::ptrdiff_t n = std::ptrdiff_t(stops.size());
  std::ptrdiff_t at = it == stops.end() ? (previous ? 0 : n - 1) : it - stops.begin();
  for (std::ptrdiff_t step = 1; step <= n; ++step) {
    HWND c = stops[std::size_t(((at + (previous ? -step : step)) % n + n) % n)];
    if (IsTabStop(c)) return c;
  }
  return nullptr;
}

bool IsDialogMessage(HWND dialog, const Msg* msg) {
  if (!msg || !IsWindow(dialog) || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return false;
  // Presses taken here without a dispatch are noted as the dispatched ones are.
  dlg::NoteKeyPress(*msg);
  const DialogState* s = dlg::DialogOf(dialog);
  const bool modeless = s && s->modeless;
  if (modeless && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
      (msg->wParam == VK_F1 || msg->wParam == VK_F2)) {
    // A modeless dialog inside another window owns a bar that the soft keys do not find from
    // the top-level window: they press it here, when that window has none of its own.
    HWND top = dlg::TopLevelOf(dialog);
    HWND bar = SHFindMenuBar(dialog);
    if (bar && top != dialog && !SHFindMenuBar(top)) {
      if (msg->message == WM_KEYDOWN) SendMessage(bar, SKBM_PRESS, msg->wParam == VK_F1 ? 0 : 1, 0);
      return true;
    }
  }
  if (msg->message == WM_KEYDOWN) {
    const std::uint32_t vk = std::uint32_t(msg->wParam);
    if (vk == VK_UP || vk == VK_DOWN || vk == VK_RETURN) {
      std::uint32_t code = 0;
      if (msg->hwnd != dialog)
        code = std::uint32_t(SendMessage(msg->hwnd, WM_GETDLGCODE, vk, reinterpret_cast<LPARAM>(msg)));
      else if (modeless)
        // A modeless dialog with the focus itself may take the arrows; Enter stays its default
        // command, as there is no control to hand it to.
        code = std::uint32_t(SendMessage(dialog, WM_GETDLGCODE, vk, reinterpret_cast<LPARAM>(msg))) &
               DLGC_WANTARROWS;
      const bool claimed = (code & DLGC_WANTALLKEYS) || (vk != VK_RETURN && (code & DLGC_WANTARROWS));
      if (!claimed) {
        if (vk == VK_RETURN) {
          SendMessage(dialog, WM_COMMAND, MakeCommand(std::uint32_t(IDOK), BN_CLICKED),
                      reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        } else {
          HWND focus = GetFocus();
          HWND next = GetNextDlgTabItem(dialog, IsChild(dialog, focus) ? focus : nullptr, vk == VK_UP);
          if (next && next != focus) SetFocus(next);
        }
        return true;
      }
    }
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  if (modeless && IsWindow(dialog)) dlg::KeepFocusInView(dialog);
  return true;
}

LRESULT SendDlgItemMessage(HWND dialog, std::int32_t id, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

bool SetDlgItemText(HWND dialog, std::int32_t id, const char16_t* text) {
  HWND c = GetDlgItem(dialog, id);
  return c && SendMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}

std::int32_t GetDlgItemText(HWND dialog, std::int32_t id, char16_t* buf, std::int32_t cap) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !buf || cap <= 0) return 0;
  buf[0] = 0;
  return std::int32_t(SendMessage(c, WM_GETTEXT, WPARAM(cap), reinterpret_cast<LPARAM>(buf)));
}

std::int32_t GetDlgCtrlID(HWND control) { return std::int32_t(GetWindowLongPtr(control, GWL_ID)); }

void SetModalFilter(ModalFilter filter) { dlg::gModalFilter.store(filter); }

std::int32_t OpenDialogCount() { return std::int32_t(dlg::tOpen.size()); }
std::vector<HWND> OpenDialogs() { return dlg::tOpen; }

bool SHInitDialog(const SHINITDLGINFO* info) {
  if (!info || !(info->dwMask & SHIDIM_FLAGS) || !IsWindow(info->hDlg)) return false;
  if (info->dwFlags & (SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR | SHIDIF_SIZEDLG)) {
    dlg::EnsureTitleStrip();
    const std::int32_t top = TitleStripHeight();
    const std::int32_t bottom = (info->dwFlags & SHIDIF_FULLSCREENNOMENUBAR) ? 0 : SoftKeyBarHeight();
    MoveWindow(info->hDlg, 0, top, dlg::ScreenWidth(), dlg::ScreenHeight() - top - bottom, true);
  }
  dlg::TitleStripChanged();
  return true;
}

std::vector<std::uint8_t> DlgTemplateBuild(std::uint32_t style, const std::u16string& title, std::int16_t x,
                                           std::int16_t y, std::int16_t cx, std::int16_t cy,
                                           const std::vector<DlgItemDesc>& items) {
  std::vector<std::uint8_t> b;
  auto u16 = [&b](std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto text = [&](const std::u16string& s) {
    for (char16_t c : s) u16(c);
    u16(0);
  };
  auto align = [&b](std::size_t k) {
    while (b.size() % k) b.push_back(0);
  };
  u32(style);
  u32(0);
  u16(std::uint32_t(items.size()));
  u16(std::uint16_t(x));
  u16(std::uint16_t(y));
  u16(std::uint16_t(cx));
  u16(std::uint16_t(cy));
  u16(0);
  u16(0);
  align(2);
  text(title);
  for (const DlgItemDesc& it : items) {
    align(4);
    u32(it.style);
    u32(0);
    u16(std::uint16_t(it.x));
    u16(std::uint16_t(it.y));
    u16(std::uint16_t(it.cx));
    u16(std::uint16_t(it.cy));
    u16(it.id);
    if (it.atom) {
      u16(0xFFFF);
      u16(it.atom);
    } else {
      align(2);
      text(it.className);
    }
    align(2);
    text(it.text);
    align(2);
    u16(0);
  }
  return b;
}

// ---- message boxes ----

namespace {

constexpr char16_t kIconClass[] = u"KivoBoxIcon";
constexpr std::uint16_t kBoxTextId = 0xFFFF;
constexpr std::uint16_t kBoxIconId = 0xFFFE;

LRESULT IconProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PaintStruct ps;
  HDC dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
  if (dc) {
    Rect rc;
    GetClientRect(hwnd, &rc);
    dlg::FillColour(dc, rc, RGB(255, 255, 255));
    const std::u16string kind = GetWindowTextString(hwnd);
    COLORREF colour = kind == u"!" ? RGB(224, 160, 0) : kind == u"x" ? RGB(192, 0, 0) : RGB(0, 64, 192);
    dlg::FillColour(dc, rc, colour);
    LOGFONT lf{};
    lf.lfHeight = -(rc.bottom - rc.top) * 2 / 3;
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawText(dc, kind.c_str(), int(kind.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

struct BoxParam {
  std::uint32_t type;
};

std::intptr_t BoxProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  const std::uint32_t type = std::uint32_t(GetWindowLongPtr(dialog, DWL_USER));
  switch (message) {
    case WM_INITDIALOG: {
      const std::uint32_t t = reinterpret_cast<BoxParam*>(lParam)->type;
      SetWindowLongPtr(dialog, DWL_USER, std::intptr_t(t));
      SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
      SHInitDialog(&info);
      if ((t & 0xF) == MB_YESNO)
        SoftKeyBarCreate(dialog, {std::uint32_t(IDYES), u"Yes", nullptr}, {std::uint32_t(IDNO), u"No", nullptr});
      else
        SoftKeyBarCreate(dialog, {std::uint32_t(IDOK), u"OK", nullptr}, {});
      Rect rc;
      GetClientRect(dialog, &rc);
      const std::int32_t m = dlg::Scale(8), icon = dlg::Scale(32);
      if (HWND i = GetDlgItem(dialog, kBoxIconId)) MoveWindow(i, m, m, icon, icon, true);
      if (HWND tx = GetDlgItem(dialog, kBoxTextId))
        MoveWindow(tx, (t & MB_ICONMASK) ? 2 * m + icon : m, m, rc.right - ((t & MB_ICONMASK) ? 3 * m + icon : 2 * m),
                   rc.bottom - 2 * m, true);
      return 1;
    }
    case WM_COMMAND: {
      const std::int32_t id = std::int32_t(wParam & 0xFFFF);
      const bool yesNo = (type & 0xF) == MB_YESNO;
      if (id == IDOK) EndDialog(dialog, yesNo ? IDYES : IDOK);
      if (id == IDCANCEL) EndDialog(dialog, yesNo ? IDNO : IDOK);
      if (id == IDYES || id == IDNO) EndDialog(dialog, id);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

std::int32_t MessageBox(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  static std::once_flag once;
  std::call_once(once, [] {
    WindowClass wc;
    wc.proc = IconProc;
    wc.className = kIconClass;
    RegisterClass(wc);
  });
  std::vector<DlgItemDesc> items;
  const char16_t* kind = nullptr;
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: kind = u"x"; break;
    case MB_ICONQUESTION: kind = u"?"; break;
    case MB_ICONEXCLAMATION: kind = u"!"; break;
    case MB_ICONASTERISK: kind = u"i"; break;
    default: break;
  }
  if (kind) {
    DlgItemDesc icon;
    icon.style = WS_VISIBLE;
    icon.id = kBoxIconId;
    icon.className = kIconClass;
    icon.text = kind;
    items.push_back(icon);
  }
  DlgItemDesc label;
  label.style = WS_VISIBLE | SS_LEFT;
  label.id = kBoxTextId;
  label.atom = 0x82;
  label.text = text ? text : u"";
  items.push_back(label);
  std::vector<std::uint8_t> tpl =
      DlgTemplateBuild(WS_POPUP | WS_CAPTION, caption ? caption : u"", 0, 0, 10, 10, items);
  BoxParam p{type};
  return std::int32_t(DialogBoxIndirectParam(nullptr, tpl.data(), tpl.size(), owner, BoxProc, reinterpret_cast<LPARAM>(&p)));
}

// ---- the window dump ----

namespace {

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c == u'"' || c == u'\\') out.push_back('\\');
    if (c >= 0x20 && c < 0x7F)
      out.push_back(char(c));
    else
      out += "\\u" + std::to_string(unsigned(c));
  }
  return out;
}

// The rows of a list box or list view, as " items=[\"a\",\"b\"]" (at most the first 64).
std::string Items(HWND w, bool listView) {
  constexpr LRESULT kShown = 64;
  const LRESULT count = SendMessage(w, listView ? LVM_GETITEMCOUNT : LB_GETCOUNT, 0, 0);
  std::string out = " items=[";
  for (LRESULT i = 0; i < count && i < kShown; ++i) {
    std::u16string text;
    if (listView) {
      char16_t buf[261] = {};
      LVITEM item;
      item.mask = LVIF_TEXT;
      item.iItem = std::int32_t(i);
      item.pszText = buf;
      item.cchTextMax = 261;
      SendMessage(w, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
      text = buf;
    } else {
      const LRESULT n = SendMessage(w, LB_GETTEXTLEN, WPARAM(i), 0);
      if (n > 0) {
        text.resize(std::size_t(n) + 1);
        SendMessage(w, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(std::size_t(n));
      }
    }
    out += (i ? ",\"" : "\"") + Narrow(text) + "\"";
  }
  if (count > kShown) out += ",...";
  return out + "]";
}

std::string Selection(HWND w) {
  char16_t name[32] = {};
  GetClassName(w, name, 31);
  if (SameClassName(kListBoxClass, name))
    return " sel=" + std::to_string(SendMessage(w, LB_GETCURSEL, 0, 0)) + Items(w, false);
  if (SameClassName(kListViewClass, name))
    return " sel=" + std::to_string(SendMessage(w, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)) + Items(w, true);
  if (SameClassName(kButtonClass, name)) {
    std::uint32_t t = std::uint32_t(GetWindowLongPtr(w, GWL_STYLE)) & BS_TYPEMASK;
    if (t != BS_PUSHBUTTON && t != BS_DEFPUSHBUTTON && t != BS_OWNERDRAW)
      return " check=" + std::to_string(SendMessage(w, BM_GETCHECK, 0, 0));
    return "";
  }
  if (SameClassName(kEditClass, name)) {
    std::int32_t a = 0, b = 0;
    SendMessage(w, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return " sel=" + std::to_string(a) + "," + std::to_string(b);
  }
  return dlg::DescribeSpecial(w);
}

void DumpOne(HWND w, int depth, std::string* out) {
  char16_t name[64] = {};
  GetClassName(w, name, 63);
  Rect r;
  GetWindowRect(w, &r);
  out->append(std::size_t(depth) * 2, ' ');
  std::u16string text = GetWindowTextString(w);
  // A password edit is dumped as it shows, one password character a character.
  if (SameClassName(kEditClass, name) && (GetWindowLongPtr(w, GWL_STYLE) & ES_PASSWORD)) {
    const auto shown = char16_t(SendMessage(w, EM_GETPASSWORDCHAR, 0, 0));
    if (shown) text.assign(text.size(), shown);
  }
  *out += Narrow(name) + " id=" + std::to_string(GetWindowLongPtr(w, GWL_ID)) + " \"" + Narrow(text) + "\" [" +
          std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
          std::to_string(r.bottom) + "]" + (IsWindowVisible(w) ? " visible" : "") + (IsWindowEnabled(w) ? "" : " disabled") +
          (GetFocus() == w ? " focus" : "") + Selection(w) + "\n";
  std::vector<HWND> kids;
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) kids.push_back(c);
  std::reverse(kids.begin(), kids.end());
  for (HWND c : kids) DumpOne(c, depth + 1, out);
}

}  // namespace

std::string DumpWindowTree() {
  std::string out;
  auto q = CurrentQueue();
  std::vector<Window*> tops;
  for (Window* w : q->windows)
    if (w->alive.load() && !w->parent) tops.push_back(w);
  for (Window* w : tops) DumpOne(w, 0, &out);
  return out;
}

}  // namespace plat
