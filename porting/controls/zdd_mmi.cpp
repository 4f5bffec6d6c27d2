// The native control interface: creation by control type, the dispatchers that forward by the
// record's first word, the operations on windows and sub-windows, and the small utilities.
//
// Each control type has one row of operations (zdd_MMIControlOps). Creation calls the row's
// creator; every dispatcher looks the type word up and calls the row's entry, doing nothing for
// a null control, an undefined type or an empty entry. The windowed form controls (types 1-6)
// and the focus area (13) take their rows from the form-control modules (zdd_mmiforms.h).
#include <cstdlib>
#include <cstring>
#include <map>

#include "app_services.h"
#include "brw_imaginginterface.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_font.h"
#include "zdd_log.h"
#include "zdd_mmiforms.h"
#include "zdd_mmirecords.h"

using namespace plat;

namespace {

// Routes calls on control records to per-type functions, and handles windows and sub-windows
// directly, since a sub-window is a plain record and a window belongs to the platform. A record
// comes out of zdd_MMICreateControl, passes through the dispatchers and ends in
// zdd_MMIDestroyControl, after which the pointer must not be used. A dispatcher that finds no
// entry for the type still reports ZDD_OK, so success does not prove that anything happened. Text
// and selections are handed out as heap blocks that the caller returns through the matching free
// function. Two pieces of state outlive a call: the colours set per window and the last measured
// shape size.
constexpr char kSource[] = "zdd_mmi";
constexpr int32_t kFaceNameChars = 32;
constexpr int32_t kLogNameBytes = 260;

// A row without an entry makes that operation a silent no-op for the type: text items have no
// show, so zdd_MMIShowControl leaves them as they are.
const zdd_MMIControlOps kTextOps{
    .create = zdd_MMICreateText,
    .setFocus = zdd_TextItemSetFocus,
    .move = zdd_TextItemMove,
    .destroy = zdd_TextItemDestroy,
};
const zdd_MMIControlOps kPictogramOps{
    .create = zdd_MMICreatePictogram,
    .move = zdd_BitmapMove,
    .destroy = zdd_BitmapDestroy,
};
const zdd_MMIControlOps kBitmapTextOps{
    .create = zdd_MMICreateBitmapText,
    .move = zdd_BitmapTextMove,
    .destroy = zdd_BitmapTextDestroy,
};
// Differs from the pictogram row only in its creator; move and destroy are the same functions, so
// both creators must make records that zdd_BitmapMove and zdd_BitmapDestroy can handle.
const zdd_MMIControlOps kSystemIconOps{
    .create = zdd_MMICreateSystemIcon,
    .move = zdd_BitmapMove,
    .destroy = zdd_BitmapDestroy,
};
const zdd_MMIControlOps kImageOps{
    .create = BrwImageCtrl_Create,
    .setFocus = BrwImageCtrl_SetFocus,
    .show = BrwImageCtrl_Show,
    .move = BrwImageCtrl_Move,
    .destroy = BrwImageCtrl_Destroy,
};
// Type 15 is made as a placeholder whose record says 11, so only its creator is reached.
const zdd_MMIControlOps kBitmapTextItemOps{.create = zdd_MMICreateBitmapText};

// Rows by control type.
const zdd_MMIControlOps* const kOps[kZddMmiTypeCount] = {
    &kTextOps,         // 0 text item
    &zdd_MMIEditOps,   // 1 edit
    &zdd_MMIPushButtonOps,  // 2 push button
    &zdd_MMICheckBoxOps,    // 3 check box
    &zdd_MMIRadioButtonOps, // 4 radio button
    &zdd_MMIListOps,   // 5 list
    &zdd_MMISpinListOps,  // 6 spin list
    nullptr,           // 7 undefined
    nullptr,           // 8 undefined
    nullptr,           // 9 undefined
    &kPictogramOps,    // 10 pictogram
    &kBitmapTextOps,   // 11 placeholder
    &kSystemIconOps,   // 12 list-marker shape
    &zdd_MMIAreaOps,   // 13 area
    &kImageOps,        // 14 image
    &kBitmapTextItemOps,  // 15 placeholder of a second kind
};

const zdd_MMIControlOps* Ops(const zdd_MMIControl* c) { return c ? zdd_MMIGetControlOps(c->type) : nullptr; }

// Only the low byte counts and it must be exactly 1: 0x101 is true, while 2 and 0x100 are false.
bool Low(uint32_t flag) { return (flag & 0xFF) == 1; }

// Colours of platform windows: what their own device context would keep.
struct WindowColours {
  // These defaults, white behind black, are also what zdd_MMIGetColours reports for a window that
  // has no entry in the map.
  COLORREF background = 0xFFFFFF, text = 0;
};
void ForgetColours(HWND w);

// A window's entry goes with the window (the platform tells us), so the map holds only the
// live windows that were given colours.
std::map<HWND, WindowColours>& Colours() {
  // The initialiser runs once, on first use, so the observer is registered a single time and
  // before the map can hold an entry.
  static auto* colours = [] {
    AddWindowDestroyObserver(ForgetColours);
    return new std::map<HWND, WindowColours>;  // UI thread only; outlives every window
  }();
  return *colours;
}

void ForgetColours(HWND w) { Colours().erase(w); }

// Gives null for a sub-window as well as for a null handle, so one test at the caller covers both.
HWND AsWindow(zdd_MMIHandle h) { return zdd_MMIIsSubWindow(h) ? nullptr : static_cast<HWND>(h); }

// Shape kind asked last and its bitmap's size.
int32_t gIconKind = 0;
// Kind 0 means nothing is cached yet. The three values change together, and only after a bitmap
// has been loaded and measured.
int32_t gIconWidth = 0, gIconHeight = 0;

}  // namespace

// A null file name selects the buffer message. Otherwise fileFormat must take exactly one %s,
// which receives the narrowed name.
void zdd_MMILogImageSource(const char* sourceFile, int32_t line, const char16_t* fileName, const char* fileFormat,
                           const char* bufferMessage) {
  if (!fileName) {
    zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, sourceFile, line, "%s", bufferMessage);
    return;
  }
  char narrow[kLogNameBytes];
  int32_t i = 0;
  // Codes below 0x100 are kept as one byte and others become an underscore. The loop stops at 259
  // characters, leaving the last of the 260 bytes for the terminator.
  for (; fileName[i] && i < kLogNameBytes - 1; ++i) narrow[i] = fileName[i] < 0x100 ? char(fileName[i]) : '_';
  narrow[i] = 0;
  zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, sourceFile, line, fileFormat, narrow);
}

const zdd_MMIControlOps* zdd_MMIGetControlOps(int32_t type) {
  // The type may come straight from a caller or a record, so it is checked before it indexes the
  // table. Types 7 to 9 pass this check and still give null.
  if (type < 0 || type >= kZddMmiTypeCount) return nullptr;
  return kOps[type];
}

// The result code does not tell causes apart: a failed image gives ZDD_ERR_IMAGE even when an
// argument was null, and other types give ZDD_ERR_NULL_ARGUMENT even when the type is undefined or
// the creator failed.
int32_t zdd_MMICreateControl(zdd_MMIHandle owner, int32_t type, const zdd_MMIControlDesc* desc,
                             const zdd_MMIRect* rect, zdd_MMIControl** out) {
  if (out) *out = nullptr;
  const zdd_MMIControlOps* ops = zdd_MMIGetControlOps(type);
  // An image source with a non-zero reserved word is refused by dropping the row, which sends it
  // down the same logged failure path as a creator that returned null.
  if (type == ZDD_MMI_IMAGE && desc && desc->words.image.source.reserved != 0) ops = nullptr;
  zdd_MMIControl* made = nullptr;
  // out is tested before the creator runs, because a control made without a place to return it
  // could never be destroyed.
  if (ops && ops->create && desc && rect && out) made = ops->create(App_GetMainWindow(), owner, desc, rect);
  if (type == ZDD_MMI_IMAGE && !made) {
    zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, kSource, __LINE__, "zdd_MMICreateControl: Image creation failed");
    return ZDD_ERR_IMAGE;
  }
  if (!made) return ZDD_ERR_NULL_ARGUMENT;
  *out = made;
  return ZDD_OK;
}

int32_t zdd_MMISetControlFocus(zdd_MMIHandle owner, zdd_MMIControl* c, uint32_t flag) {
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->setFocus) ops->setFocus(owner, c, Low(flag));
  return ZDD_OK;
}

int32_t zdd_MMIShowControl(zdd_MMIHandle owner, zdd_MMIControl* c, uint32_t flag) {
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->show) ops->show(owner, c, Low(flag));
  return ZDD_OK;
}

int32_t zdd_MMIMoveControl(zdd_MMIHandle owner, zdd_MMIControl* c, const zdd_MMIRect* rect) {
  // Row entries such as ButtonMove read the rectangle without testing it, so null has to stop
  // here.
  if (!rect) return ZDD_OK;
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->move && c->type <= ZDD_MMI_IMAGE) ops->move(owner, c, rect);
  return ZDD_OK;
}

// The button and area entries free the record itself, so the caller must drop its pointer after
// this call.
int32_t zdd_MMIDestroyControl(zdd_MMIHandle owner, zdd_MMIControl* c) {
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->destroy && c->type <= ZDD_MMI_IMAGE) ops->destroy(owner, c);
  return ZDD_OK;
}

// Works only for types whose row can name a platform window. A null text leaves the present text
// alone, whereas an empty string is passed on.
int32_t zdd_MMISetText(zdd_MMIHandle, zdd_MMIControl* c, const char16_t* text) {
  const zdd_MMIControlOps* ops = Ops(c);
  if (text && ops && ops->window)
    if (HWND w = ops->window(c)) SetWindowText(w, text);
  return ZDD_OK;
}

// A null *out with ZDD_OK means there is no text: the control has no window or its text is empty.
// Otherwise the caller owns the copy and gives it back through zdd_MMIFreeText.
int32_t zdd_MMIGetText(zdd_MMIHandle, zdd_MMIControl* c, char16_t** out) {
  if (!out) return ZDD_OK;
  *out = nullptr;
  const zdd_MMIControlOps* ops = Ops(c);
  HWND w = ops && ops->window ? ops->window(c) : nullptr;
  if (!w) return ZDD_OK;
  std::u16string text = GetWindowTextString(w);
  if (text.empty()) return ZDD_OK;
  // One extra unit holds the terminator, which c_str() supplies to the copy: "abc" takes 4 units.
  auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (!copy) return ZDD_ERR_OUT_OF_MEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *out = copy;
  return ZDD_OK;
}

int32_t zdd_MMIFreeText(zdd_MMIHandle, zdd_MMIControl*, char16_t* text) {
  std::free(text);
  return ZDD_OK;
}

int32_t zdd_MMISetEditColours(zdd_MMIHandle, zdd_MMIControl* c, uint32_t background, uint32_t text) {
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->setEditColours) ops->setEditColours(c, background, text);
  return ZDD_OK;
}

// Answers for check boxes, whose row fills getButtonState; radio buttons fill getButtonCheck
// instead and are read through zdd_MMIGetButtonCheck. With no entry *out is not written, so the
// caller should set it beforehand.
int32_t zdd_MMIGetButtonState(zdd_MMIHandle, zdd_MMIControl* c, int32_t* out) {
  if (const zdd_MMIControlOps* ops = Ops(c); out && ops && ops->getButtonState) *out = ops->getButtonState(c);
  return ZDD_OK;
}

int32_t zdd_MMISetButtonCheck(zdd_MMIHandle, zdd_MMIControl* c, int32_t flag) {
  // The whole word is compared here, unlike the focus and show flags: 0x101 clears the check.
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->setButtonCheck) ops->setButtonCheck(c, flag == 1);
  return ZDD_OK;
}

int32_t zdd_MMIGetButtonCheck(zdd_MMIHandle, zdd_MMIControl* c, int32_t* out) {
  if (const zdd_MMIControlOps* ops = Ops(c); out && ops && ops->getButtonCheck) *out = ops->getButtonCheck(c);
  return ZDD_OK;
}

int32_t zdd_MMIListInsertItem(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIListItem* item) {
  if (const zdd_MMIControlOps* ops = Ops(c); item && ops && ops->listInsert) ops->listInsert(c, item->index, item->text);
  return ZDD_OK;
}

int32_t zdd_MMIListInsertItemCopy(zdd_MMIHandle owner, zdd_MMIControl* c, const zdd_MMIListItem* item) {
  if (!item) return ZDD_OK;
  zdd_MMIListItem copy = *item;
  return zdd_MMIListInsertItem(owner, c, &copy);
}

// Both outputs are cleared first, so a control without this entry reads as an empty selection. The
// index block is released with zdd_MMIFreeSelection.
int32_t zdd_MMIListGetSelection(zdd_MMIHandle, zdd_MMIControl* c, int32_t** indices, int32_t* count) {
  if (indices) *indices = nullptr;
  if (count) *count = 0;
  if (const zdd_MMIControlOps* ops = Ops(c); indices && count && ops && ops->listGetSelection)
    return ops->listGetSelection(c, indices, count);
  return ZDD_OK;
}

// Null indices force the count to 0, so the entry is never told to read elements from a null
// array.
int32_t zdd_MMIListSetSelection(zdd_MMIHandle, zdd_MMIControl* c, const int32_t* indices, int32_t count) {
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->listSetSelection)
    ops->listSetSelection(c, indices, indices ? count : 0);
  return ZDD_OK;
}

int32_t zdd_MMIListGetCurSel(zdd_MMIHandle, zdd_MMIControl* c, int32_t* index) {
  const zdd_MMIControlOps* ops = Ops(c);
  if (!index || !ops || !ops->listGetCurSel) return ZDD_OK;
  *index = ops->listGetCurSel(c);
  // A negative index is stored and also reported as -1. A control without the entry gives ZDD_OK
  // and leaves *index untouched, so the two cases can be told apart.
  return *index < 0 ? -1 : ZDD_OK;
}

int32_t zdd_MMIFreeSelection(zdd_MMIHandle, zdd_MMIControl*, int32_t* indices) {
  std::free(indices);
  return ZDD_OK;
}

int32_t zdd_MMISpinInsertItem(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMISpinItem* item) {
  if (const zdd_MMIControlOps* ops = Ops(c); item && ops && ops->spinInsert) ops->spinInsert(c, item->index, item->text);
  return ZDD_OK;
}

int32_t zdd_MMISpinInsertItemCopy(zdd_MMIHandle owner, zdd_MMIControl* c, const zdd_MMISpinItem* item) {
  if (!item) return ZDD_OK;
  zdd_MMISpinItem copy = *item;
  return zdd_MMISpinInsertItem(owner, c, &copy);
}

int32_t zdd_MMISpinSetSelection(zdd_MMIHandle, zdd_MMIControl* c, int32_t index) {
  // Negative indices become 0; an index past the end is passed on unchanged.
  if (const zdd_MMIControlOps* ops = Ops(c); ops && ops->spinSetSelection) ops->spinSetSelection(c, index < 0 ? 0 : index);
  return ZDD_OK;
}

int32_t zdd_MMISpinGetCurSel(zdd_MMIHandle, zdd_MMIControl* c, int32_t* index) {
  if (const zdd_MMIControlOps* ops = Ops(c); index && ops && ops->spinGetCurSel) *index = ops->spinGetCurSel(c);
  return ZDD_OK;
}

// ---- windows and sub-windows ----

int32_t zdd_MMIShowWindow(zdd_MMIHandle h, uint32_t flag) {
  if (HWND w = AsWindow(h)) ShowWindow(w, Low(flag) ? SW_SHOW : SW_HIDE);
  return ZDD_OK;
}

int32_t zdd_MMIMoveWindow(zdd_MMIHandle h, const zdd_MMIRect* r) {
  if (!h || !r) return ZDD_OK;
  if (zdd_MMIIsSubWindow(h)) {
    // The box stores edges, not sizes: x 10 with width 50 gives right 60. Only the record changes,
    // and nothing is repainted here.
    static_cast<zdd_SubWindow*>(h)->rect = {r->x, r->y, r->x + r->width, r->y + r->height};
  } else {
    MoveWindow(static_cast<HWND>(h), r->x, r->y, r->width, r->height, true);
  }
  return ZDD_OK;
}

int32_t zdd_MMIGetColours(zdd_MMIHandle h, uint32_t* background, uint32_t* text) {
  // Unset doubles as "not found yet", so each colour is taken from the nearest level that has one;
  // background and text may come from different levels. If the chain ends without a window, unset
  // is what the caller gets. The depth limit of 256 ends the walk even if parents form a loop.
  uint32_t bg = kZddColourUnset, fg = kZddColourUnset;
  // Walks up the sub-window chain until both are known; a window answers both.
  for (int depth = 0; h && depth < 256 && (bg == kZddColourUnset || fg == kZddColourUnset); ++depth) {
    if (zdd_MMIIsSubWindow(h)) {
      auto* sw = static_cast<zdd_SubWindow*>(h);
      if (bg == kZddColourUnset) bg = sw->background;
      if (fg == kZddColourUnset) fg = sw->textColour;
      h = sw->parent;
    } else {
      auto it = Colours().find(static_cast<HWND>(h));
      WindowColours c = it == Colours().end() ? WindowColours{} : it->second;
      if (bg == kZddColourUnset) bg = c.background;
      if (fg == kZddColourUnset) fg = c.text;
      break;
    }
  }
  if (background) *background = bg;
  if (text) *text = fg;
  return ZDD_OK;
}

// Unset means different things by target. On a sub-window it is stored, so lookups fall through to
// the parent again; on a window it keeps the colour already there.
int32_t zdd_MMISetColours(zdd_MMIHandle h, uint32_t background, uint32_t text) {
  if (!h) return ZDD_ERR_NULL_ARGUMENT;
  if (zdd_MMIIsSubWindow(h)) {
    auto* sw = static_cast<zdd_SubWindow*>(h);
    sw->background = background;
    sw->textColour = text;
    return ZDD_OK;
  }
  // Indexing creates the entry with the default colours, so setting only the text on a new window
  // leaves its background white.
  WindowColours& c = Colours()[static_cast<HWND>(h)];
  if (background != kZddColourUnset) c.background = background;
  if (text != kZddColourUnset) c.text = text;
  return ZDD_OK;
}

int32_t zdd_MMIGetClientArea(zdd_MMIHandle h, zdd_MMIRect* out) {
  if (!h || !out) return ZDD_ERR_NULL_ARGUMENT;
  if (zdd_MMIIsSubWindow(h)) {
    // A sub-window's area keeps its stored left and top, while a platform client rectangle starts
    // at 0, 0.
    const zdd_MMIBox& r = static_cast<zdd_SubWindow*>(h)->rect;
    *out = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  } else {
    Rect r{};
    GetClientRect(static_cast<HWND>(h), &r);
    *out = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  // Room for a vertical scroll bar is taken off whether or not one is showing: 800 with a 17-wide
  // bar gives 783.
  out->width -= GetSystemMetrics(SM_CXVSCROLL);
  return ZDD_OK;
}

// ---- utilities ----

uint32_t zdd_MMIMakeColour(uint32_t red, uint32_t green, uint32_t blue) {
  // Red goes in the lowest byte and each part is cut to 8 bits: 255, 128, 0 gives 0x0080FF, to
  // which kZddColourFlag is added.
  return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16 | kZddColourFlag;
}

// Measures text in the given window, or in the main window when the handle is null or a
// sub-window. If measuring fails the result stays all zero and the call still returns ZDD_OK.
int32_t zdd_MMIGetTextExtent(zdd_MMIHandle window, const zdd_MMIStyleHead* style, const char16_t* text,
                             int32_t maxWidth, zdd_MMITextExtent* out) {
  if (!text || !style || !out) return ZDD_OK;
  *out = {};
  HWND w = AsWindow(window);
  if (!w) w = App_GetMainWindow();
  SIZE extent{};
  int32_t fit = 0;
  // Zoom is a percentage and the division drops the fraction: size 15 at 150 gives 22.
  int32_t size = style->fontSize * style->zoom / 100;
  int32_t italic = style->fontStyle == 1 || style->fontStyle == 2;
  if (!zdd_TextMeasure(w, style->face, style->weight, style->decoration == 1, italic, size, text,
                       maxWidth >= 1 ? maxWidth : 0, &extent, &fit))
    return ZDD_OK;
  int32_t length = 0;
  while (text[length]) ++length;
  out->width = extent.cx;
  out->height = extent.cy;
  out->characters = length;
  // With a limit, characters reports how many fit: 20 characters of which 12 fit gives 12, and the
  // width is capped at maxWidth. A limit below 1 means none, and the full length is reported.
  if (maxWidth >= 1 && fit < length) {
    out->characters = fit;
    if (out->width > maxWidth) out->width = maxWidth;
  }
  return ZDD_OK;
}

int32_t zdd_MMIGetSystemIconSize(zdd_MMIHandle, int32_t kind, int32_t* width, int32_t* height) {
  if (!width || !height) return ZDD_OK;
  // Loads only when the kind differs from the last one measured. The test for 0 stops a request
  // for kind 0 from matching the empty cache. An unknown kind has no resource, so it returns with
  // the outputs and the cache unchanged.
  if (kind != gIconKind || gIconKind == 0) {
    int id = kind == 1 ? kZddResShape1 : kind == 2 ? kZddResShape2 : kind == 3 ? kZddResShape3 : 0;
    HBITMAP b = id ? zdd_MMILoadResourceBitmap(id) : nullptr;
    BITMAP info{};
    if (!b || !GetBitmapInfo(b, &info)) {
      if (b) DeleteObject(b);
      return ZDD_OK;
    }
    // Only the dimensions are kept, so the bitmap is released as soon as it has been measured,
    // here as on the failing path.
    DeleteObject(b);
    gIconKind = kind;
    gIconWidth = info.bmWidth;
    gIconHeight = info.bmHeight;
  }
  *width = gIconWidth;
  *height = gIconHeight;
  return ZDD_OK;
}

int32_t zdd_MMIGetObjectSize(zdd_MMIHandle, const zdd_MMIImageSource* source, uint32_t, int32_t* width,
                             int32_t* height) {
  if (!source) return ZDD_ERR_IMAGE;
  bool file = (source->fromFile & 0xFF) != 0;
  const char16_t* name = file ? static_cast<const char16_t*>(source->source) : nullptr;
  // A missing file name is logged as an empty string, because null would select the buffer
  // message.
  zdd_MMILogImageSource(kSource, __LINE__, file ? (name ? name : u"") : nullptr,
                        "zdd_MMIGetObjectSize called: FILENAME[%s]",
                        "zdd_MMIGetObjectSize called: Image was read from buffer");
  SIZE s{};
  int32_t rc = ZDD_ERR_IMAGE;
  // Name and buffer exclude each other: a file passes a null buffer with length 0, and a buffer
  // passes a null name. On failure width and height keep the caller's values.
  if (ImgProbe_GetSize(name, file ? nullptr : source->source, file ? 0 : source->length, &s)) {
    if (width) *width = s.cx;
    if (height) *height = s.cy;
    rc = ZDD_OK;
  }
  zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, kSource, __LINE__, "zdd_MMIGetObjectSize ended. Width[%d], Height[%d], ErrVal[%d]",
          width ? *width : 0, height ? *height : 0, rc);
  return rc;
}

// An unavailable face is reported as index -1, not through the result code, which is ZDD_OK for
// any non-null name.
int32_t zdd_MMIIsFontAvailable(zdd_MMIHandle, const char* faceName, uint32_t, int32_t* index) {
  if (!faceName) return ZDD_ERR_BAD_ARGUMENT;
  zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, kSource, __LINE__, "zdd_MMIIsFontAvailable: FontName[%s]", faceName);
  char16_t wide[kFaceNameChars + 1] = {};
  // The uint8_t cast prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. Names are cut
  // at 32 characters, and the zeroed extra element keeps them terminated.
  for (int32_t i = 0; i < kFaceNameChars && faceName[i]; ++i) wide[i] = char16_t(uint8_t(faceName[i]));
  int32_t found = -1;
  // Looks among the known faces first and tries to add the face only if that fails. The reset
  // discards anything a failed call may have written to found.
  if (!zdd_FontFindFace(wide, &found) && !zdd_FontAddFace(wide, &found)) found = -1;
  if (index) *index = found;
  return ZDD_OK;
}

// The group is a zeroed four-byte block owned by the caller, who releases it with
// zdd_MMIDestroyRadioGroup.
int32_t zdd_MMICreateRadioGroup(zdd_MMIHandle, void** group) {
  if (!group) return ZDD_ERR_NULL_ARGUMENT;
  *group = std::calloc(1, 4);
  return *group ? ZDD_OK : ZDD_ERR_OUT_OF_MEMORY;
}

int32_t zdd_MMIDestroyRadioGroup(zdd_MMIHandle, void* group) {
  std::free(group);
  return ZDD_OK;
}

// Accepts only blocks from the malloc family; null is allowed and does nothing.
void zdd_MemFree(void* block) { std::free(block); }
