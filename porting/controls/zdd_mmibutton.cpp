// Push buttons, check boxes and radio buttons (platform BUTTON windows, children of the main
// window, subclassed so that the arrow keys reach the page) and the window-less focus areas.
//
// Radio groups are recognised by creation order alone: a radio button whose group id differs
// from the one created before it starts a new platform group (WS_GROUP). Once the user has
// pressed Enter on a radio button, buttons of that group made again (a page re-laid out) keep
// the user's choice instead of their initial state, until a new group starts.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "plat/controls.h"
#include "plat/font.h"
#include "zdd_font.h"
#include "zdd_mmiforms.h"

using namespace plat;

void zdd_MMIFormsResetEdits();  // zdd_mmiedit.cpp

namespace {

constexpr uint32_t kStylePush = 0x40000000;      // child, plain push button
constexpr uint32_t kStyleCheck = 0x40000003;     // child, automatic check box
constexpr uint32_t kStyleRadioFirst = 0x40020009;  // child, group, automatic radio button
constexpr uint32_t kStyleRadio = 0x40000009;
constexpr int32_t kNoGroup = INT32_MIN;

// Shared by every button of a kind: they are all subclassed from the one platform class.
WNDPROC gPushProc = nullptr;
WNDPROC gCheckProc = nullptr;
WNDPROC gRadioProc = nullptr;
int32_t gLastGroup = kNoGroup;
int32_t gUserChose = 0;

template <typename T>
T* Record(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
}

zdd_MMIBox ToBox(const zdd_MMIRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

uint32_t Positive(uint32_t colour) { return static_cast<int32_t>(colour) > 0 ? colour : 0; }

HWND MakeButton(HWND main, const char16_t* caption, uint32_t style, const zdd_MMIRect* r) {
  if (!main || !r) return nullptr;
  RegisterControlClasses();
  return CreateWindowEx(0, kButtonClass, caption, style, r->x, r->y, r->width, r->height, main, 0, nullptr, nullptr);
}

// A BUTTON window with its record: the head every button kind shares, colours only above 0.
template <typename B>
B* NewButton(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect, const char16_t* caption,
             uint32_t style, int32_t type) {
  if (!desc) return nullptr;
  HWND w = MakeButton(main, caption, style, rect);
  if (!w) return nullptr;
  auto* b = static_cast<B*>(std::calloc(1, sizeof(B)));
  if (!b) {
    DestroyWindow(w);
    return nullptr;
  }
  b->type = type;
  b->mainWindow = main;
  b->rect = ToBox(*rect);
  b->window = w;
  b->background = Positive(desc->style.backgroundColour);
  b->textColour = Positive(desc->style.textColour);
  return b;
}

WNDPROC Subclass(HWND hwnd, WNDPROC proc, WNDPROC* shared) {
  auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(hwnd, GWL_WNDPROC, reinterpret_cast<intptr_t>(proc)));
  if (!*shared) *shared = previous;
  return previous;
}

bool IsArrow(WPARAM key) { return key >= VK_LEFT && key <= VK_DOWN; }

// The window of a windowed button record (types 2-4 share the head up to it).
template <typename B>
HWND WindowOf(zdd_MMIControl* c) {
  return reinterpret_cast<B*>(c)->window;
}

template <typename B>
void ButtonFocus(zdd_MMIHandle, zdd_MMIControl* c, bool on) {
  auto* b = reinterpret_cast<B*>(c);
  b->focused = on ? 1 : 0;
  if (!on) {
    // The keyboard focus goes back to the page: left on the button, the button would keep
    // drawing its focus mark and every paint cycle would frame it again, long after the page
    // focus moved on to something that takes no keyboard focus (an image-map area, nothing).
    if (GetFocus() == b->window && b->mainWindow) SetFocus(b->mainWindow);
    return;
  }
  SetFocus(b->window);
  if constexpr (std::is_same_v<B, zdd_PushButton>) InvalidateRect(b->window, nullptr, true);
  zdd_MMIDrawFocusFrame(b->window);
}

template <typename B>
void ButtonShow(zdd_MMIHandle, zdd_MMIControl* c, bool show) {
  ShowWindow(WindowOf<B>(c), show ? SW_SHOW : SW_HIDE);
}

template <typename B, bool Repaint>
void ButtonMove(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* r) {
  auto* b = reinterpret_cast<B*>(c);
  b->rect = ToBox(*r);
  MoveWindow(b->window, r->x, r->y, r->width, r->height, Repaint);
}

template <typename B>
void ButtonDestroy(zdd_MMIHandle, zdd_MMIControl* c) {
  auto* b = reinterpret_cast<B*>(c);
  if (b->window) DestroyWindow(b->window);
  if constexpr (std::is_same_v<B, zdd_PushButton>) {
    if (b->brush) DeleteObject(b->brush);
    if (b->fontOwned && b->font) DeleteObject(b->font);
  }
  std::free(b);
}

template <typename B>
void SetCheck(zdd_MMIControl* c, bool checked) {
  SendMessage(WindowOf<B>(c), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

template <typename B>
int32_t GetCheck(zdd_MMIControl* c) {
  return SendMessage(WindowOf<B>(c), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

// ---------------------------------------------------------------- areas

void AreaFocus(zdd_MMIHandle owner, zdd_MMIControl* c, bool on) {
  auto* a = reinterpret_cast<zdd_MMIArea*>(c);
  if (!owner || !zdd_MMIIsSubWindow(owner)) return;
  auto* sw = static_cast<zdd_SubWindow*>(owner);
  if (!on) {
    sw->hasFocusedArea = 0;
    return;
  }
  sw->hasFocusedArea = 1;
  sw->focusedArea = a->rect;
  std::memcpy(sw->focusedAreaBlock, a->block, sizeof a->block);
}

void AreaMove(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* r) { reinterpret_cast<zdd_MMIArea*>(c)->rect = ToBox(*r); }

// The area is freed whether or not its sub-window went first.
void AreaDestroy(zdd_MMIHandle owner, zdd_MMIControl* c) {
  if (owner && zdd_MMIIsSubWindow(owner)) static_cast<zdd_SubWindow*>(owner)->hasFocusedArea = 0;
  std::free(c);
}

}  // namespace

// ---------------------------------------------------------------- dispatch rows

const zdd_MMIControlOps zdd_MMIPushButtonOps{
    .create = [](HWND main, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* r) { return zdd_MMICreatePushButton(main, d, r); },
    .setFocus = ButtonFocus<zdd_PushButton>,
    .show = ButtonShow<zdd_PushButton>,
    .move = ButtonMove<zdd_PushButton, false>,
    .destroy = ButtonDestroy<zdd_PushButton>,
    .window = WindowOf<zdd_PushButton>,
};

const zdd_MMIControlOps zdd_MMICheckBoxOps{
    .create = [](HWND main, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* r) { return zdd_MMICreateCheckBox(main, d, r); },
    .setFocus = ButtonFocus<zdd_CheckBox>,
    .show = ButtonShow<zdd_CheckBox>,
    .move = ButtonMove<zdd_CheckBox, true>,
    .destroy = ButtonDestroy<zdd_CheckBox>,
    .window = WindowOf<zdd_CheckBox>,
    .getButtonState = GetCheck<zdd_CheckBox>,
    .setButtonCheck = SetCheck<zdd_CheckBox>,
};

const zdd_MMIControlOps zdd_MMIRadioButtonOps{
    .create = [](HWND main, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* r) { return zdd_MMICreateRadioButton(main, d, r); },
    .setFocus = ButtonFocus<zdd_RadioButton>,
    .show = ButtonShow<zdd_RadioButton>,
    .move = ButtonMove<zdd_RadioButton, false>,
    .destroy = ButtonDestroy<zdd_RadioButton>,
    .window = WindowOf<zdd_RadioButton>,
    .setButtonCheck = SetCheck<zdd_RadioButton>,
    .getButtonCheck = GetCheck<zdd_RadioButton>,
};

const zdd_MMIControlOps zdd_MMIAreaOps{
    .create = zdd_MMICreateArea,
    .setFocus = AreaFocus,
    .move = AreaMove,
    .destroy = AreaDestroy,
};

// ---------------------------------------------------------------- creators

zdd_MMIControl* zdd_MMICreatePushButton(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  auto* b = NewButton<zdd_PushButton>(main, desc, rect, desc ? desc->text : nullptr, kStylePush, ZDD_MMI_PUSHBUTTON);
  if (!b) return nullptr;
  HWND w = b->window;
  const zdd_MMIStyleHead& st = desc->style;
  const int32_t italic = st.fontStyle == 1 || st.fontStyle == 2, underline = st.decoration == 1;
  const int32_t size = st.fontSize * st.zoom / 100;
  HFONT font = nullptr;
  HDC dc = GetDC(w);
  if (zdd_FontGet(w, st.face, st.weight, underline, italic, size, &font) != 1 || !font) {
    font = dc ? zdd_FontCreate(dc, st.face, st.weight, underline, italic, size) : nullptr;
    b->font = font;
    b->fontOwned = font ? 1 : 0;
  }
  if (font) SendMessage(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  if (dc) {
    // A caption much wider than the button starts at its left edge, so its beginning shows.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE extent{0, 0};
    TEXTMETRIC tm{};
    const int32_t length = desc->text ? static_cast<int32_t>(std::char_traits<char16_t>::length(desc->text)) : 0;
    if (length) GetTextExtentPoint32(dc, desc->text, length, &extent);
    GetTextMetrics(dc, &tm);
    if (extent.cx > rect->width + 2 * tm.tmMaxCharWidth)
      SetWindowLongPtr(w, GWL_STYLE, GetWindowLongPtr(w, GWL_STYLE) | BS_LEFT);
    if (old) SelectObject(dc, old);
    ReleaseDC(w, dc);
  }
  SetWindowLongPtr(w, GWL_USERDATA, reinterpret_cast<intptr_t>(b));
  Subclass(w, zdd_MMIPushButtonProc, &gPushProc);
  return reinterpret_cast<zdd_MMIControl*>(b);
}

zdd_MMIControl* zdd_MMICreateCheckBox(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  auto* b = NewButton<zdd_CheckBox>(main, desc, rect, nullptr, kStyleCheck, ZDD_MMI_CHECKBOX);
  if (!b) return nullptr;
  HWND w = b->window;
  SetWindowLongPtr(w, GWL_USERDATA, reinterpret_cast<intptr_t>(b));
  if (desc->words.checkBox.checked == 1) SendMessage(w, BM_SETCHECK, BST_CHECKED, 0);
  Subclass(w, zdd_MMICheckBoxProc, &gCheckProc);
  return reinterpret_cast<zdd_MMIControl*>(b);
}

zdd_MMIControl* zdd_MMICreateRadioButton(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  if (!desc) return nullptr;
  const int32_t group = desc->words.radio.group;
  const bool starts = group != gLastGroup;
  auto* b = NewButton<zdd_RadioButton>(main, desc, rect, nullptr, starts ? kStyleRadioFirst : kStyleRadio,
                                       ZDD_MMI_RADIOBUTTON);
  if (!b) return nullptr;
  if (starts) {
    gLastGroup = group;
    gUserChose = 0;
  }
  HWND w = b->window;
  b->group = group;
  SetWindowLongPtr(w, GWL_USERDATA, reinterpret_cast<intptr_t>(b));
  if (!gUserChose && desc->words.radio.checked == 1) SendMessage(w, BM_SETCHECK, BST_CHECKED, 0);
  Subclass(w, zdd_MMIRadioButtonProc, &gRadioProc);
  return reinterpret_cast<zdd_MMIControl*>(b);
}

zdd_MMIControl* zdd_MMICreateArea(HWND, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  if (!desc || !rect) return nullptr;
  auto* a = static_cast<zdd_MMIArea*>(std::calloc(1, sizeof(zdd_MMIArea)));
  if (!a) return nullptr;
  a->type = ZDD_MMI_AREA;
  a->owner = owner;
  a->rect = ToBox(*rect);
  // The eight type words and the first four reserved words after them, 32 bits each.
  uint32_t words[12];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<uint32_t>(desc->words.word[i]);
  for (int i = 0; i < 4; ++i) words[8 + i] = desc->reserved2[i];
  static_assert(sizeof words == kZddAreaBlockBytes);
  std::memcpy(a->block, words, sizeof words);
  return reinterpret_cast<zdd_MMIControl*>(a);
}

// ---------------------------------------------------------------- shell entry and procedures

HBRUSH zdd_MMIButtonCtlColor(HWND button, HDC dc) {
  auto* b = Record<zdd_PushButton>(button);
  if (!b || b->type != ZDD_MMI_PUSHBUTTON) return nullptr;
  if (b->brush) DeleteObject(b->brush);
  b->brush = b->background ? CreateSolidBrush(b->background) : nullptr;
  HBRUSH brush = b->brush ? b->brush : static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  const RECT r{b->rect.left, b->rect.top, b->rect.right, b->rect.bottom};
  FillRect(dc, &r, brush);
  SetTextColor(dc, b->textColour);
  return brush;
}

LRESULT zdd_MMIPushButtonProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_KEYDOWN) SendMessage(GetParent(hwnd), message, wParam, lParam);
  return CallWindowProc(gPushProc, hwnd, message, wParam, lParam);
}

LRESULT zdd_MMICheckBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && IsArrow(wParam)) {
    SendMessage(GetParent(hwnd), message, wParam, lParam);
    return 0;
  }
  return CallWindowProc(gCheckProc, hwnd, message, wParam, lParam);
}

LRESULT zdd_MMIRadioButtonProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) {
    if (wParam == VK_RETURN) gUserChose = 1;
    if (IsArrow(wParam)) SendMessage(GetParent(hwnd), message, wParam, lParam);
  }
  return CallWindowProc(gRadioProc, hwnd, message, wParam, lParam);
}

void zdd_MMIFormsReset() {
  zdd_MMIFormsResetEdits();
  gLastGroup = kNoGroup;
  gUserChose = 0;
}
