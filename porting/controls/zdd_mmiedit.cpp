// Edit, list and spin-list controls: platform EDIT and LISTBOX windows (the lists with an
// up-down buddy), children of the main window, subclassed so that the keypad keeps navigating
// the page.
//
// Edit mode, one flag for every edit: a focused edit first hands every key to the main window
// (page navigation). The first character that reaches it (the action key) starts edit mode
// without being typed; from then on keys go to the edit, except up and down, which leave the
// field only when its value passes the mask check (else they are swallowed and the caret stays).
// Losing focus sets the leave flag together with edit mode; the next edit to get focus sees the
// leave flag and clears both, so it starts out navigating again. Message 1124 (activation)
// resumes edit mode in the edit that had focus when the browser went to the background.
// After each change (EN_UPDATE) the text is re-formatted against the field's input mask.
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>

#include "app_services.h"
#include "fmt_wmlformat.h"
#include "plat/controls.h"
#include "zdd_backbuffer.h"
#include "zdd_config.h"
#include "zdd_font.h"
#include "zdd_mmiforms.h"

using namespace plat;

namespace {

constexpr uint32_t kStyleSingleLine = 0x40800080;  // child, border, auto-scroll across
constexpr uint32_t kStylePassword = 0x408100A0;    // child, border, tab stop, password, auto-scroll
constexpr uint32_t kStyleTextArea = 0x40A01044;    // child, border, vertical bar, multi-line, return
constexpr uint32_t kExStyleRtlEdit = 0x403000;     // mirrored layout, right-to-left reading, right
constexpr uint32_t kUpDownEdit = 0x10000607;       // visible, wrap, buddy int, right, expandable, no scroll
constexpr uint32_t kStyleList = 0x40000003;        // child, notify, sort
constexpr uint32_t kStyleListMultiple = 0x4000000B;
constexpr uint32_t kExStyleRtlList = 0x401000;
constexpr uint32_t kUpDownList = 0x10000667;       // as the edit's, with arrow keys and horizontal
constexpr uint32_t kUpDownListRtl = 0x1000066B;    // aligned left instead
constexpr uint32_t kUpDownSpin = 0x10000027;       // visible, wrap, buddy int, right, arrow keys
constexpr uint32_t kUpDownSpinRtl = 0x1000002B;
constexpr uint32_t kStyleSpinRtl = 0x40800003;
constexpr int32_t kDirectionRtl = 1;
constexpr uint32_t kListErrorNoMemory = 8;  // the platform's "not enough memory"

// Shared by all edits and spin lists (UI thread only).
int32_t gEditMode = 0;
int32_t gLeave = 0;
// Up after the first Enter in a spin list and down after the second. While it is up, arrow keys
// move through the options; otherwise they navigate the page. It is one flag for every spin list.
int32_t gSpinEnter = 0;
HWND gRemembered = nullptr;

// The creators store the record in the window's user data as their last step. Until then this
// returns null, and the subclass procedures answer 0 without calling the platform's procedure.
template <typename T>
T* Record(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
}

// The memory is zeroed, so a field that a creator does not set starts as 0 or null, and the code
// relies on that for brushes, flags and list colours. No constructor runs, and the destroy
// functions release the record with std::free.
template <typename T>
T* NewRecord() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Turns position and size into edges: x 10, y 20, width 100, height 30 becomes 10, 20, 110, 50.
zdd_MMIBox ToBox(const zdd_MMIRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// Folds only a to z. A null on either side compares unequal, even to another null, so a field
// without a mask matches no mask name.
bool EqualsIgnoreCase(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    char16_t x = *a >= u'a' && *a <= u'z' ? char16_t(*a - 32) : *a;
    char16_t y = *b >= u'a' && *b <= u'z' ? char16_t(*b - 32) : *b;
    if (x != y) return false;
  }
  // The loop stops at the end of the shorter string, so this is true only when both have ended; a
  // mere prefix does not match.
  return *a == *b;
}

// A font for the control from the cache, else one made for it (owned).
HFONT ControlFont(HWND window, HWND measureOn, const zdd_MMIStyleHead& st, int32_t* owned) {
  const int32_t italic = st.fontStyle == 1 || st.fontStyle == 2;
  const int32_t underline = st.decoration == 1;
  // Whole-number arithmetic that rounds down for positive sizes: size 15 at zoom 150 gives 2250 /
  // 100 = 22.
  const int32_t size = st.fontSize * st.zoom / 100;
  HFONT font = nullptr;
  *owned = 0;
  // A font from the cache leaves *owned at 0, so the destroy functions do not delete a font that
  // other controls may share.
  if (zdd_FontGet(window, st.face, st.weight, underline, italic, size, &font) == 1 && font) return font;
  // Without a window to measure on, the back buffer's context is used. That one is only borrowed,
  // so just the context taken with GetDC is released below.
  HDC dc = measureOn ? GetDC(measureOn) : zdd_BackBufferGetDC();
  if (!dc) return nullptr;
  font = zdd_FontCreate(dc, st.face, st.weight, underline, italic, size);
  if (measureOn) ReleaseDC(measureOn, dc);
  *owned = font ? 1 : 0;
  return font;
}

// Leading line feeds and tabs dropped; every line feed gets the carriage return the edit needs.
std::u16string InitialText(const char16_t* value) {
  std::u16string out;
  if (!value) return out;
  const char16_t* p = value;
  while (*p == u'\n' || *p == u'\t') ++p;
  for (; *p; ++p) {
    // A line feed that already follows a carriage return is left alone, so "\n\tA\nB\r\nC" becomes
    // "A\r\nB\r\nC".
    if (*p == u'\n' && (out.empty() || out.back() != u'\r')) out += u'\r';
    out += *p;
  }
  return out;
}

// Compares only the first four letters, ignoring case, so longer class names that begin with EDIT
// pass too. A null or failed lookup gives false.
bool IsEditClass(HWND hwnd) {
  char16_t name[8] = {};
  if (!hwnd || GetClassName(hwnd, name, 8) < 4) return false;
  for (int i = 0; i < 4; ++i) {
    char16_t c = name[i] >= u'a' && name[i] <= u'z' ? char16_t(name[i] - 32) : name[i];
    if (c != u"EDIT"[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- edit

void EditFocus(zdd_MMIHandle, zdd_MMIControl* c, bool on) {
  auto* e = reinterpret_cast<zdd_EditControl*>(c);
  if (!on) {
    e->focused = 0;
    return;
  }
  // The paint handler calls this again after each paint while the focused flag is up. Leaving
  // early when the window already has the focus keeps those calls from moving the caret to the end
  // while the user is typing.
  if (GetFocus() == e->window) return;
  e->focused = 1;
  SetFocus(e->window);
  const int32_t length = static_cast<int32_t>(GetWindowTextString(e->window).size());
  // Start and end are both the text length, so nothing is selected and the caret stands after the
  // last character.
  SendMessage(e->window, EM_SETSEL, static_cast<WPARAM>(length), length);
  zdd_MMIDrawFocusFrame(e->window);
}

void EditShow(zdd_MMIHandle, zdd_MMIControl* c, bool show) {
  ShowWindow(reinterpret_cast<zdd_EditControl*>(c)->window, show ? SW_SHOW : SW_HIDE);
}

void EditMove(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* r) {
  auto* e = reinterpret_cast<zdd_EditControl*>(c);
  e->rect = ToBox(*r);
  MoveWindow(e->window, r->x, r->y, r->width, r->height, false);
  // The up-down places itself against its buddy only when the buddy is set, so it must be set
  // again after the edit has moved.
  if (e->upDown) SendMessage(e->upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(e->window), 0);
}

void EditDestroy(zdd_MMIHandle, zdd_MMIControl* c) {
  auto* e = reinterpret_cast<zdd_EditControl*>(c);
  // The windows go first: DestroyWindow still sends messages through zdd_MMIEditProc, which needs
  // the record and its previousProc. The font is deleted only once no window uses it, and the
  // record is freed last.
  if (e->window) DestroyWindow(e->window);
  if (e->upDown) DestroyWindow(e->upDown);
  if (e->fontOwned && e->font) DeleteObject(e->font);
  if (e->brush) DeleteObject(e->brush);
  std::free(e);
}

HWND EditWindow(zdd_MMIControl* c) { return reinterpret_cast<zdd_EditControl*>(c)->window; }

void EditColours(zdd_MMIControl* c, uint32_t background, uint32_t text) {
  auto* e = reinterpret_cast<zdd_EditControl*>(c);
  e->background = background;
  e->textColour = text;
  // Only the values are stored here. The repaint makes the edit ask for its colours again, and
  // zdd_MMIEditCtlColor then builds the new brush.
  InvalidateRect(e->window, nullptr, false);
}

// The check made when the user leaves the field with up or down.
bool MaskPasses(HWND hwnd) {
  auto* e = Record<zdd_EditControl>(hwnd);
  if (!e) return false;
  if (!e->mask) return true;
  const std::u16string text = GetWindowTextString(hwnd);
  // Empty text does not reach the validator: it passes unless the field is required.
  if (text.empty()) return !e->required;
  uint8_t ok = 0;
  fmtValidateValue(nullptr, e->mask, text.c_str(), &ok);
  return ok == 1;
}

// The largest text the mask allows; -1 without bound.
int32_t MaskMaximum(const char16_t* mask) {
  // A leading number is taken as the count itself, so "5N" gives 5. Any other mask without a star
  // counts its characters less the backslashes: "NN\-NN" has six characters and one backslash,
  // which gives 5.
  if (mask[0] >= u'0' && mask[0] <= u'9') {
    int64_t n = 0;
    // Capping after every digit keeps a long run of digits from overflowing the sum.
    for (const char16_t* p = mask; *p >= u'0' && *p <= u'9'; ++p) n = std::min<int64_t>(n * 10 + (*p - u'0'), kFmtMaxCount);
    return static_cast<int32_t>(n);
  }
  int32_t length = 0, backslashes = 0;
  for (const char16_t* p = mask; *p; ++p) {
    if (*p == u'*') return -1;
    ++length;
    backslashes += *p == u'\\';
  }
  return length - backslashes;
}

// ---------------------------------------------------------------- lists

template <typename L>
void ListFocus(zdd_MMIHandle, zdd_MMIControl* c, bool on) {
  auto* l = reinterpret_cast<L*>(c);
  l->focused = on ? 1 : 0;
  if (on) SetFocus(l->list);
}

template <typename L>
void ListShow(zdd_MMIHandle, zdd_MMIControl* c, bool show) {
  ShowWindow(reinterpret_cast<L*>(c)->list, show ? SW_SHOW : SW_HIDE);
}

// The layout grants a list and a spin list the same room beside their longest option, so the
// list's arrows, side by side, take no more of its rectangle than the spin list's arrows, one
// above the other: the strip of one up-down. The platform alone would give a side-by-side pair
// twice that, and the option that measured the control would lose its last letters.
void AttachArrows(HWND list, HWND upDown, const zdd_MMIRect* r) {
  SendMessage(upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(list), 0);
  const auto style = static_cast<uint32_t>(GetWindowLongPtr(upDown, GWL_STYLE));
  // The spin list's arrows lack the horizontal style, so they keep the place the platform gave
  // them when the buddy was set.
  if (!(style & UDS_HORZ) || !(style & (UDS_ALIGNLEFT | UDS_ALIGNRIGHT))) return;
  // The arrows get at most half the rectangle, so a very narrow list keeps the other half for its
  // text.
  const int32_t strip = std::min(r->width / 2, kUpDownWidth);
  if (style & UDS_ALIGNLEFT) {
    // List and arrows split the rectangle without overlap. With x 10, width 100 and a strip of 16,
    // left-aligned arrows start at 10 and the list covers 26 to 110; right-aligned, the list
    // covers 10 to 94 and the arrows start at 94.
    MoveWindow(list, r->x + strip, r->y, r->width - strip, r->height, false);
    MoveWindow(upDown, r->x, r->y, strip, r->height, true);
  } else {
    MoveWindow(list, r->x, r->y, r->width - strip, r->height, false);
    MoveWindow(upDown, r->x + r->width - strip, r->y, strip, r->height, true);
  }
}

template <typename L>
void ListMove(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* r) {
  auto* l = reinterpret_cast<L*>(c);
  if (!l->list || !l->upDown) return;
  // The list gets the full rectangle back before the arrows are attached. Setting the buddy cuts
  // the arrows' strip out of the list's current width, so skipping this step would make a spin
  // list narrower with each move.
  MoveWindow(l->list, r->x, r->y, r->width, r->height, false);
  AttachArrows(l->list, l->upDown, r);
}

template <typename L>
void ListDestroy(zdd_MMIHandle, zdd_MMIControl* c) {
  auto* l = reinterpret_cast<L*>(c);
  if (l->brush) DeleteObject(l->brush);
  // As with the edit, the windows must go before the record, because their last messages still
  // pass through the subclass procedure that reads it.
  if (l->list) DestroyWindow(l->list);
  if (l->upDown) DestroyWindow(l->upDown);
  if (l->fontOwned && l->font) DeleteObject(l->font);
  std::free(l);
}

template <typename L>
void ListInsert(zdd_MMIControl* c, int32_t index, const char16_t* text) {
  auto* l = reinterpret_cast<L*>(c);
  // LB_INSERTSTRING does not sort, even though the list has the sort style, so the options stay in
  // the caller's order. The cast through intptr_t keeps an index of -1 intact, which appends at
  // the end.
  SendMessage(l->list, LB_INSERTSTRING, static_cast<WPARAM>(static_cast<intptr_t>(index)),
              reinterpret_cast<LPARAM>(text ? text : u""));
  // Item 0 current: a multiple-selection list has no single current item, only its caret.
  SendMessage(l->list, (GetWindowLongPtr(l->list, GWL_STYLE) & LBS_MULTIPLESEL) ? LB_SETCARETINDEX : LB_SETCURSEL, 0, 0);
}

// On success the caller receives a malloc'ed array and has to free it, even when the count is 0.
// When memory runs out, the array is null and the count 0.
int32_t ListGetSelection(zdd_MMIControl* c, int32_t** indices, int32_t* count) {
  auto* l = reinterpret_cast<zdd_ListControl*>(c);
  *indices = nullptr;
  *count = 0;
  if (l->multiple) {
    const auto n = static_cast<int32_t>(SendMessage(l->list, LB_GETSELCOUNT, 0, 0));
    // Room for at least one entry is requested, so a list with nothing selected still yields a
    // real pointer and null keeps meaning out of memory.
    auto* out = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (n > 0 ? n : 1)));
    if (!out) return ZDD_ERR_OUT_OF_MEMORY;
    *count = n > 0 ? static_cast<int32_t>(SendMessage(l->list, LB_GETSELITEMS, n, reinterpret_cast<LPARAM>(out))) : 0;
    *indices = out;
    return ZDD_OK;
  }
  auto* out = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  if (!out) return ZDD_ERR_OUT_OF_MEMORY;
  // A single-selection list reports one entry in every case; with nothing selected that entry is
  // -1, the platform's LB_ERR.
  out[0] = static_cast<int32_t>(SendMessage(l->list, LB_GETCURSEL, 0, 0));
  *indices = out;
  *count = 1;
  return ZDD_OK;
}

void ListSetSelection(zdd_MMIControl* c, const int32_t* indices, int32_t count) {
  auto* l = reinterpret_cast<zdd_ListControl*>(c);
  // Without indices a single-selection list falls back to item 0, while a multiple-selection list
  // keeps what it has.
  if (!indices || count <= 0) {
    if (!l->multiple) SendMessage(l->list, LB_SETCURSEL, 0, 0);
    return;
  }
  if (!l->multiple) {
    SendMessage(l->list, LB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(indices[0])), 0);
    return;
  }
  // LB_SETSEL adds to the selection: items selected earlier stay selected.
  for (int32_t i = 0; i < count; ++i) SendMessage(l->list, LB_SETSEL, 1, indices[i]);
}

template <typename L>
int32_t ListGetCurSel(zdd_MMIControl* c) {
  auto* l = reinterpret_cast<L*>(c);
  // Mirrors ListInsert: for a multiple-selection list the caret item stands in for the current
  // one. Negative platform results become -1.
  const LRESULT i = SendMessage(l->list, (GetWindowLongPtr(l->list, GWL_STYLE) & LBS_MULTIPLESEL) ? LB_GETCARETINDEX : LB_GETCURSEL, 0, 0);
  return i < 0 ? -1 : static_cast<int32_t>(i);
}

void SpinSetSelection(zdd_MMIControl* c, int32_t index) {
  auto* l = reinterpret_cast<zdd_SpinListControl*>(c);
  // LB_SETCURSEL with -1 would clear the selection, so -1 is turned into the first item.
  SendMessage(l->list, LB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(index == -1 ? 0 : index)), 0);
}

// Both list kinds are made the same way; the spin list has no multiple selection.
template <typename L>
L* CreateAnyList(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect, bool spin) {
  if (!main) {
    SetLastError(kListErrorNoMemory);
    return nullptr;
  }
  RegisterControlClasses();
  const bool rtl = desc->direction == kDirectionRtl;
  const bool multiple = !spin && desc->words.list.multiple == 1;
  uint32_t style, exStyle = rtl ? kExStyleRtlList : 0, udStyle;
  if (spin) {
    style = rtl ? kStyleSpinRtl : kStyleList;
    udStyle = rtl ? kUpDownSpinRtl : kUpDownSpin;
  } else {
    style = multiple ? kStyleListMultiple : kStyleList;
    if (rtl) style |= WS_BORDER;
    udStyle = rtl ? kUpDownListRtl : kUpDownList;
  }
  L* l = NewRecord<L>();
  if (!l) {
    SetLastError(kListErrorNoMemory);
    return nullptr;
  }
  HWND list = CreateWindowEx(exStyle, kListBoxClass, nullptr, style, rect->x, rect->y, rect->width, rect->height,
                             main, 0, nullptr, nullptr);
  HWND ud = list ? CreateWindowEx(rtl ? kExStyleRtlList : 0, kUpDownClass, nullptr, udStyle, 0, 0, 0, 0, main, 0,
                                  nullptr, nullptr)
                 : nullptr;
  // Both windows are needed. At this point the record holds no font or brush and is not attached
  // to the list, so freeing it and destroying the list undoes everything.
  if (!list || !ud) {
    if (list) DestroyWindow(list);
    std::free(l);
    return nullptr;
  }
  AttachArrows(list, ud, rect);
  int32_t owned = 0;
  HFONT font = ControlFont(main, nullptr, desc->style, &owned);
  if (font) SendMessage(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  SendMessage(list, LB_SETANCHORINDEX, 1, 0);
  l->type = spin ? ZDD_MMI_SPINLIST : ZDD_MMI_LIST;
  l->font = font;
  l->fontOwned = owned;
  l->mainWindow = main;
  l->list = list;
  l->upDown = ud;
  // Only colours above 0 as signed numbers are taken over. An unset 0xFFFFFFFF is -1 and leaves
  // the zero from NewRecord, which zdd_MMIListCtlColor turns into a white background and black
  // text.
  if (static_cast<int32_t>(desc->style.backgroundColour) > 0) l->background = desc->style.backgroundColour;
  if (static_cast<int32_t>(desc->style.textColour) > 0) l->textColour = desc->style.textColour;
  // The spin list's record has no such field, and the requires test drops the assignment for it at
  // compile time.
  if constexpr (requires { l->multiple; }) l->multiple = multiple ? 1 : 0;
  // Messages that the list must act on during creation, such as the font, are sent before this
  // line: from here until the record is stored below, the new procedure answers 0 to everything.
  l->previousProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(list, GWL_WNDPROC, reinterpret_cast<intptr_t>(spin ? zdd_MMISpinListProc : zdd_MMIListProc)));
  SetWindowLongPtr(list, GWL_USERDATA, reinterpret_cast<intptr_t>(l));
  return l;
}

// Relies on the four arrow codes being consecutive: left, up, right, down.
bool IsArrow(WPARAM key) { return key >= VK_LEFT && key <= VK_DOWN; }

template <typename L>
LRESULT ListPaint(L* l, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  const LRESULT r = CallWindowProc(l->previousProc, hwnd, message, wParam, lParam);
  // The record's flag says which control the page regards as focused. If the window lost the focus
  // in the meantime, painting takes it back.
  if (l->focused && GetFocus() != hwnd) SetFocus(hwnd);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- dispatch rows

const zdd_MMIControlOps zdd_MMIEditOps{
    .create = zdd_MMICreateEdit,
    .setFocus = EditFocus,
    .show = EditShow,
    .move = EditMove,
    .destroy = EditDestroy,
    .window = EditWindow,
    .setEditColours = EditColours,
};

// The shared templates are instantiated for one record type per table, so a control must be driven
// through the table whose create made it.
const zdd_MMIControlOps zdd_MMIListOps{
    .create = [](HWND main, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* r) { return zdd_MMICreateList(main, d, r); },
    .setFocus = ListFocus<zdd_ListControl>,
    .show = ListShow<zdd_ListControl>,
    .move = ListMove<zdd_ListControl>,
    .destroy = ListDestroy<zdd_ListControl>,
    .listInsert = ListInsert<zdd_ListControl>,
    .listGetSelection = ListGetSelection,
    .listSetSelection = ListSetSelection,
    .listGetCurSel = ListGetCurSel<zdd_ListControl>,
};

const zdd_MMIControlOps zdd_MMISpinListOps{
    .create = [](HWND main, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* r) { return zdd_MMICreateSpinList(main, d, r); },
    .setFocus = ListFocus<zdd_SpinListControl>,
    .show = ListShow<zdd_SpinListControl>,
    .move = ListMove<zdd_SpinListControl>,
    .destroy = ListDestroy<zdd_SpinListControl>,
    .spinInsert = ListInsert<zdd_SpinListControl>,
    .spinSetSelection = SpinSetSelection,
    .spinGetCurSel = ListGetCurSel<zdd_SpinListControl>,
};

// ---------------------------------------------------------------- creators

zdd_MMIControl* zdd_MMICreateEdit(HWND main, zdd_MMIHandle, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  if (!main || !desc || !rect) return nullptr;
  RegisterControlClasses();
  const auto& w = desc->words.edit;
  uint32_t style = w.inputKind == kZddEditPassword ? kStylePassword
                   : w.inputKind == kZddEditTextArea ? kStyleTextArea
                                                     : kStyleSingleLine;
  // The first flag makes the field read-only; the second, read further down, makes it required.
  if (w.flags[0] == 1) style |= ES_READONLY;
  const std::u16string text = w.initialValue && w.initialValue[0] ? InitialText(w.initialValue) : std::u16string();
  auto* e = NewRecord<zdd_EditControl>();
  if (!e) return nullptr;
  HWND edit = CreateWindowEx(desc->direction == kDirectionRtl ? kExStyleRtlEdit : 0, kEditClass, text.c_str(), style,
                             rect->x, rect->y, rect->width, rect->height, main, 0, nullptr, nullptr);
  if (!edit) {
    std::free(e);
    return nullptr;
  }
  HWND ud = nullptr;
  // Only a text area gets an up-down. The edit procedure uses a non-null upDown to tell it from
  // the other fields, which stay in edit mode after the first character.
  if (w.inputKind == kZddEditTextArea) {
    ud = CreateWindowEx(0, kUpDownClass, nullptr, kUpDownEdit, 0, 0, 0, 0, main, 0, nullptr, nullptr);
    if (ud) SendMessage(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  }
  e->type = ZDD_MMI_EDIT;
  // Only the pointer is kept and EditDestroy does not free it, so the mask string has to outlive
  // the control.
  e->mask = w.mask;
  e->rect = ToBox(*rect);
  e->window = edit;
  e->background = desc->style.backgroundColour;
  e->textColour = desc->style.textColour;
  e->maxLength = w.maxLength;
  e->upDown = ud;
  e->required = w.flags[1] == 1;
  e->previousProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWL_WNDPROC, reinterpret_cast<intptr_t>(zdd_MMIEditProc)));
  int32_t owned = 0;
  e->font = ControlFont(edit, edit, desc->style, &owned);
  e->fontOwned = owned;
  // Numeric input is chosen for just these two masks, in either case; any other mask, or none,
  // gives mode 0.
  e->inputMode = (EqualsIgnoreCase(w.mask, u"*N") || EqualsIgnoreCase(w.mask, u"NNNNNNN")) ? kZddInputModeNumbers : 0;
  // Sent straight to the platform's procedure, because zdd_MMIEditProc would drop it while the
  // record is not yet attached.
  CallWindowProc(e->previousProc, edit, EM_SETINPUTMODE, 0, e->inputMode);
  SetWindowLongPtr(edit, GWL_USERDATA, reinterpret_cast<intptr_t>(e));
  return reinterpret_cast<zdd_MMIControl*>(e);
}

zdd_MMIControl* zdd_MMICreateList(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  if (!desc || !rect) return nullptr;
  return reinterpret_cast<zdd_MMIControl*>(CreateAnyList<zdd_ListControl>(main, desc, rect, false));
}

zdd_MMIControl* zdd_MMICreateSpinList(HWND main, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect) {
  if (!desc || !rect) return nullptr;
  return reinterpret_cast<zdd_MMIControl*>(CreateAnyList<zdd_SpinListControl>(main, desc, rect, true));
}

// ---------------------------------------------------------------- shell entries

HBRUSH zdd_MMIEditCtlColor(HWND edit, HDC dc) {
  auto* e = Record<zdd_EditControl>(edit);
  if (!e || e->type != ZDD_MMI_EDIT) return nullptr;
  // The record owns the brush it returns. Each call replaces the previous one, and EditDestroy
  // deletes the last, so the receiver must not delete it.
  if (e->brush) DeleteObject(e->brush);
  // A background that is negative as a signed number counts as unset and shows white. Unlike in
  // the lists, 0 is a real colour here: black.
  e->brush = static_cast<int32_t>(e->background) < 0 ? nullptr : CreateSolidBrush(e->background);
  HBRUSH brush = e->brush ? e->brush : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  SendMessage(edit, WM_SETFONT, reinterpret_cast<WPARAM>(e->font), 0);
  // A limit of 0 asks the platform for its own maximum, so a missing or negative maxLength leaves
  // the field without a limit of its own.
  SendMessage(edit, EM_LIMITTEXT, static_cast<WPARAM>(e->maxLength > 0 ? e->maxLength : 0), 0);
  // An unset text colour keeps the context's own (black), not white text on a white field.
  if (static_cast<int32_t>(e->textColour) != -1) SetTextColor(dc, e->textColour);
  SetBkMode(dc, TRANSPARENT);
  return brush;
}

HBRUSH zdd_MMIListCtlColor(HWND, HDC dc, HWND list) {
  auto* l = Record<zdd_ListControl>(list);
  if (!l || (l->type != ZDD_MMI_LIST && l->type != ZDD_MMI_SPINLIST)) return nullptr;
  // The two list records share their head up to the colours.
  static_assert(offsetof(zdd_ListControl, textColour) == offsetof(zdd_SpinListControl, textColour));
  if (l->brush) DeleteObject(l->brush);
  // Here 0 also means unset, matching CreateAnyList, which leaves 0 for colours it does not take
  // over.
  l->brush = static_cast<int32_t>(l->background) > 0 ? CreateSolidBrush(l->background) : nullptr;
  HBRUSH brush = l->brush ? l->brush : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  if (l->font) SendMessage(list, WM_SETFONT, reinterpret_cast<WPARAM>(l->font), 0);
  SetTextColor(dc, l->textColour);
  SetBkMode(dc, TRANSPARENT);
  return brush;
}

// Returns 1 once a mask has been applied, whether or not the text changed, and 0 when there is no
// edit record, mask, text or memory.
int32_t zdd_MMIEditCheckMask(HWND edit) {
  auto* e = Record<zdd_EditControl>(edit);
  if (!e || e->type != ZDD_MMI_EDIT || !e->mask) return 0;
  const std::u16string text = GetWindowTextString(edit);
  if (text.empty()) return 0;
  int32_t start = 0, end = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // The formatter takes the buffer by address, so it needs a heap copy, and whichever pointer it
  // leaves in copy is the one freed at the end.
  auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (!copy) return 0;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  int32_t caret = start;
  // Setting the text can raise EN_UPDATE again. Writing only when the formatted text differs ends
  // that cycle as soon as the text is stable.
  if (fmtFormatValue(nullptr, e->mask, &caret, &copy) == 0 && copy && text != copy) {
    const int32_t maximum = MaskMaximum(e->mask);
    const size_t maskLength = std::char_traits<char16_t>::length(e->mask);
    const bool escapedLast = maskLength >= 2 && e->mask[maskLength - 2] == u'\\';
    // A caret at or past the end of a full field is put before its last character: with mask
    // "NNNNN", caret 5 becomes 4. A mask that ends in an escaped character keeps the formatter's
    // caret.
    if (maximum >= 0 && caret >= maximum && !escapedLast) caret = maximum - 1;
    SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy));
    SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(caret), caret);
  }
  std::free(copy);
  return 1;
}

int32_t zdd_MMIOnActivate(uint32_t flag) {
  // The low word is 0 when the browser goes to the background; any other value means it is active
  // again.
  if ((flag & 0xFFFF) == 0) {
    gRemembered = GetFocus();
  } else {
    // The remembered window may have been destroyed while the browser was away, and lists can hold
    // the focus too, so only a live edit gets the message.
    if (IsWindow(gRemembered) && IsEditClass(gRemembered)) SendMessage(gRemembered, kZddResumeEditMode, 0, 0);
    gRemembered = nullptr;
  }
  return 1;
}

int32_t zdd_MMIEditModeActive() { return gEditMode; }

void zdd_MMIFormsResetEdits() {
  // The flags and the remembered window outlive single controls, so they are cleared together;
  // otherwise old state would carry over to new edits.
  gEditMode = gLeave = gSpinEnter = 0;
  gRemembered = nullptr;
}

void zdd_MMIDrawFocusFrame(HWND window) {
  HDC bb = zdd_BackBufferGetDC();
  Rect r{};
  if (!bb || !GetWindowRect(window, &r)) return;
  const int32_t top = zdd_CfgConst30();
  // Four strips one pixel thick, with right and bottom exclusive. For a window at 10, 10, 50, 30
  // and a shift of 0 they fill row 9, row 29, column 9 and column 49: just outside at the left and
  // top, on the last pixel inside at the right and bottom.
  const RECT sides[4] = {{r.left - 1, r.top - 1 + top, r.right, r.top + top},
                         {r.left - 1, r.bottom - 1 + top, r.right, r.bottom + top},
                         {r.left - 1, r.top - 1 + top, r.left, r.bottom + top},
                         {r.right - 1, r.top - 1 + top, r.right, r.bottom + top}};
  for (const RECT& s : sides) FillRect(bb, &s, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// ---------------------------------------------------------------- subclass procedures

LRESULT zdd_MMIEditProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* e = Record<zdd_EditControl>(hwnd);
  if (!e) return 0;
  switch (message) {
    case WM_KEYDOWN:
      if (!gEditMode) {
        SendMessage(GetParent(hwnd), message, wParam, lParam);
        return 0;
      }
      if (wParam == VK_UP || wParam == VK_DOWN) {
        // The key is consumed either way; a failed check merely keeps it from the main window, so
        // the focus does not move.
        if (MaskPasses(hwnd)) SendMessage(GetParent(hwnd), message, wParam, lParam);
        return 0;
      }
      break;
    case WM_CHAR:
      if (gEditMode) break;
      gEditMode = 1;
      SendMessage(hwnd, EM_SETINPUTMODE, 0, e->inputMode);
      // A text area does not stay in edit mode: Enter goes directly to the platform's edit while
      // the flag is up, and the flag drops when that call returns.
      if (e->upDown) {
        CallWindowProc(e->previousProc, hwnd, WM_KEYDOWN, VK_RETURN, 0);
        gEditMode = 0;
      } else {
        // When the edit gained the focus with the leave flag up, the platform's procedure was not
        // told. The flag is down by now, so this second WM_SETFOCUS gets through to it and editing
        // can begin.
        SendMessage(hwnd, WM_SETFOCUS, 0, 0);
      }
      return 1;
    case kZddResumeEditMode:
      if (!e->upDown) {
        gEditMode = 1;
        gLeave = 0;
      }
      return 0;
    case WM_KILLFOCUS:
      if (!gLeave) gLeave = gEditMode = 1;
      break;
    case WM_SETFOCUS:
      // Returning here withholds the focus message from the platform's edit until the first
      // character makes WM_CHAR send it again.
      if (gLeave) {
        gLeave = gEditMode = 0;
        return 0;
      }
      break;
    case WM_DESTROY:
      // A destroyed edit also raises the leave flag, so the next edit to get the focus starts out
      // navigating.
      gLeave = 1;
      break;
    case WM_MOVE:
      // Painting through this procedure also runs the focus check in the WM_PAINT case; the move
      // itself is then passed on.
      SendMessage(hwnd, WM_PAINT, 0, 0);
      break;
    case WM_PAINT: {
      const LRESULT r = CallWindowProc(e->previousProc, hwnd, message, wParam, lParam);
      // Does nothing while the edit has the focus; otherwise it takes the focus back and draws the
      // frame again, after the platform has painted.
      if (e->focused) EditFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(e), true);
      return r;
    }
    default:
      break;
  }
  return CallWindowProc(e->previousProc, hwnd, message, wParam, lParam);
}

LRESULT zdd_MMIListProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* l = Record<zdd_ListControl>(hwnd);
  if (!l) return 0;
  // A list has no edit mode: arrows go to the main window at all times, and every other key
  // reaches the list box.
  if (message == WM_KEYDOWN && IsArrow(wParam)) {
    SendMessage(GetParent(hwnd), message, wParam, lParam);
    return 0;
  }
  if (message == WM_PAINT) return ListPaint(l, hwnd, message, wParam, lParam);
  return CallWindowProc(l->previousProc, hwnd, message, wParam, lParam);
}

LRESULT zdd_MMISpinListProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* l = Record<zdd_SpinListControl>(hwnd);
  if (!l) return 0;
  if (message == WM_KEYDOWN) {
    // The first Enter raises the flag and goes on to the list box, and the arrows then follow it
    // there. The second Enter lowers the flag and goes to the main window instead, after which
    // arrows navigate the page again.
    if (wParam == VK_RETURN) {
      if (gSpinEnter) {
        gSpinEnter = 0;
        SendMessage(GetParent(hwnd), message, wParam, lParam);
        return 0;
      }
      gSpinEnter = 1;
    } else if (!gSpinEnter && IsArrow(wParam)) {
      SendMessage(GetParent(hwnd), message, wParam, lParam);
      return 0;
    }
  }
  if (message == WM_PAINT) return ListPaint(l, hwnd, message, wParam, lParam);
  return CallWindowProc(l->previousProc, hwnd, message, wParam, lParam);
}
