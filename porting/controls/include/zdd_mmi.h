// The controls room holds the native controls, sub-windows, text items, marquees and the back buffer.
//
// The native control interface: how the display engine shows laid-out items (text runs, form
// fields, buttons, images, pictograms, list markers, framed areas) and block boxes
// (sub-windows), and the paint cycle that draws the window-less ones into the back buffer.
//
// Handles are opaque to the callers: a window handle is either a platform window or a
// sub-window (told apart by the sub-window's "XxXx" tag), and a control handle is a record
// whose first word is its control type. Everything runs on the UI thread.
#pragma once

#include <cstdint>

#include "zdd_mmistatus.h"

using zdd_MMIHandle = void*;  // a platform window or a zdd_SubWindow

enum zdd_MMIControlType : int32_t {
  ZDD_MMI_TEXT = 0,
  ZDD_MMI_EDIT = 1,
  ZDD_MMI_PUSHBUTTON = 2,
  ZDD_MMI_CHECKBOX = 3,
  ZDD_MMI_RADIOBUTTON = 4,
  ZDD_MMI_LIST = 5,
  ZDD_MMI_SPINLIST = 6,
  ZDD_MMI_PICTOGRAM = 10,
  ZDD_MMI_BITMAPTEXT = 11,
  ZDD_MMI_SYSTEMICON = 12,
  ZDD_MMI_AREA = 13,
  ZDD_MMI_IMAGE = 14,
  ZDD_MMI_BITMAPTEXT_ITEM = 15,  // made as type 11
};
constexpr int32_t kZddMmiTypeCount = 16;

// The first word of every control record.
struct zdd_MMIControl {
  int32_t type;
};

struct zdd_MMIRect {
  int32_t x, y, width, height;
};
struct zdd_MMIBox {
  int32_t left, top, right, bottom;
};

// Colour values: red in the low byte, then green, blue and the flag byte 0x02; -1 unset.
constexpr uint32_t kZddColourUnset = 0xFFFFFFFFu;
constexpr uint32_t kZddColourFlag = 0x02000000u;

// The head of the display engine's computed style, copied into every description.
struct zdd_MMIStyleHead {
  int32_t fontSize;
  uint32_t textColour;
  uint32_t backgroundColour;
  int32_t face;  // -1 the default face
  uint16_t weight;
  uint16_t zoom;      // percent
  int32_t fontStyle;  // 1 italic, 2 oblique
  int32_t decoration; // 1 underline
};
static_assert(sizeof(zdd_MMIStyleHead) == 28, "the style head is 28 bytes");

// Image source of an image control and of a sub-window's background image.
struct zdd_MMIImageSource {
  uint32_t fromFile;  // only the first byte counts: non-zero = source is a file name
  const void* source; // UTF-16 file name, or the encoded bytes
  uint32_t length;    // bytes of a buffer source
  uint32_t word;      // carried
  uint32_t flag;      // carried
  const char* mimeType;
  uint32_t reserved;  // must be 0
};

struct zdd_MMIMarquee {
  int32_t behaviour;  // 0 none, 1 slide, 2 alternate, 3 scroll, 4 continuous ticker
  int32_t loop;       // carried
  int32_t direction;  // 0 left, 1 right, 2 down, 3 up
  int32_t speed;      // 0 slow, 1, 2 fast
  int32_t fifth;      // carried
};
static_assert(sizeof(zdd_MMIMarquee) == 20, "the marquee settings are 20 bytes");

constexpr int32_t kZddTextKindMarquee = 2;
constexpr int32_t kZddTextKindBlink = 3;

// The eight type words, by control type.
union zdd_MMITypeWords {
  uintptr_t word[8];
  struct {
    int32_t kind;  // 3 blinking, 2 marquee, other plain
    zdd_MMIMarquee marquee;
    int32_t blinkPeriodMs;  // 0 means 1000
    uintptr_t itemData;
  } text;  // types 0, 11, 15
  struct {
    int32_t inputKind;  // 0 single line, 1 password, 2 text area
    uintptr_t carried[2];
    const char16_t* mask;
    int32_t maxLength;
    const char16_t* initialValue;
    uint8_t flags[4];  // [0] 1 read-only, [1] 1 value required
  } edit;
  struct {
    int32_t checked;
  } checkBox;
  struct {
    int32_t group;
    int32_t checked;
  } radio;
  struct {
    uintptr_t carried[3];
    int32_t multiple;
  } list;
  struct {
    const char16_t* address;  // "pict:///name"
  } pictogram;
  struct {
    int32_t kind;  // 1, 2 or 3
  } shape;
  struct {
    zdd_MMIImageSource source;
  } image;
};

struct zdd_MMIControlDesc {
  const char16_t* text;
  zdd_MMIStyleHead style;
  int32_t focusable;  // carried
  int32_t direction;  // 0 inherited, 1 right-to-left, 2 left-to-right
  uint32_t reserved[9];
  uint32_t itemWord;  // carried
  uint8_t flags[4];   // carried
  zdd_MMITypeWords words;
  uint32_t reserved2[5];
};

// Borders: width in pixels, colour, style (0 none, 2 and 3 dashed, 4 double, other solid).
struct zdd_MMIBorder {
  int32_t width;
  uint32_t colour;
  int32_t style;
};
constexpr int32_t kZddBorderNone = 0;
constexpr int32_t kZddBorderDashed = 2;
constexpr int32_t kZddBorderDashed2 = 3;
constexpr int32_t kZddBorderDouble = 4;
constexpr int32_t kZddBorderSolid = 1;

struct zdd_MMIBorders {
  zdd_MMIBorder left, right, top, bottom;
};
static_assert(sizeof(zdd_MMIBorders) == 48, "the border block is 48 bytes");

constexpr int32_t kZddSubWindowKind = 1;
struct zdd_MMISubWindowDesc {
  int32_t kind;  // 1 makes a sub-window
  uint32_t reserved[5];
  zdd_MMIHandle parent;
  zdd_MMIBorders borders;
  uint32_t reserved2[3];
};

// Background-image modes.
constexpr int32_t kZddWallpaperPlaced = 0;
constexpr int32_t kZddWallpaperCentred = 1;
constexpr int32_t kZddWallpaperStretched = 2;
constexpr int32_t kZddWallpaperTiled = 3;
constexpr int32_t kZddWallpaperTiledDown = 4;
constexpr int32_t kZddWallpaperTiledAcross = 5;

struct zdd_MMIWallpaperState {
  int32_t xOffset, yOffset;
  int32_t width, height;  // display size
  int32_t mode;
  void* image;            // the decoded image object
  int32_t physicalWidth, physicalHeight;  // hundredths of a millimetre
  zdd_MMIBox lastDrawn;
};

inline constexpr char kZddSubWindowTag[4] = {'X', 'x', 'X', 'x'};

// A window-less block box that stands where a child window would.
struct zdd_SubWindow {
  char tag[4];  // "XxXx"
  uint32_t background;  // -1 transparent; 0xFFFFFF at creation
  uint32_t textColour;  // -1 unset; 0 at creation
  zdd_MMIBorders borders;
  int32_t hasWallpaper;
  zdd_MMIWallpaperState wallpaper;
  uint32_t reserved[2];
  zdd_MMIBox rect;  // client coordinates of the main window
  zdd_MMIHandle parent;
  int32_t drawn;
  zdd_MMIBox focusedArea;
  uint8_t focusedAreaBlock[48];
  int32_t hasFocusedArea;
};

// 1 when the handle is a sub-window (its first four bytes are the tag).
int32_t zdd_MMIIsSubWindow(const void* handle);

struct zdd_MMITextExtent {
  int32_t width, height, characters;
};

struct zdd_MMIListItem {
  int32_t index;
  const char16_t* text;
  uint32_t extra[3];
};
struct zdd_MMISpinItem {
  int32_t index;
  uint32_t words[2];
  const char16_t* text;
};

// ---- creation and dispatch ----
int32_t zdd_MMICreateControl(zdd_MMIHandle owner, int32_t type, const zdd_MMIControlDesc* desc,
                             const zdd_MMIRect* rect, zdd_MMIControl** out);
int32_t zdd_MMISetControlFocus(zdd_MMIHandle owner, zdd_MMIControl* control, uint32_t flag);
int32_t zdd_MMIShowControl(zdd_MMIHandle owner, zdd_MMIControl* control, uint32_t flag);
int32_t zdd_MMIMoveControl(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* rect);
int32_t zdd_MMIDestroyControl(zdd_MMIHandle owner, zdd_MMIControl* control);
int32_t zdd_MMISetText(zdd_MMIHandle owner, zdd_MMIControl* control, const char16_t* text);
int32_t zdd_MMIGetText(zdd_MMIHandle owner, zdd_MMIControl* control, char16_t** out);
int32_t zdd_MMIFreeText(zdd_MMIHandle owner, zdd_MMIControl* control, char16_t* text);
int32_t zdd_MMISetEditColours(zdd_MMIHandle owner, zdd_MMIControl* control, uint32_t background, uint32_t text);
int32_t zdd_MMIGetButtonState(zdd_MMIHandle owner, zdd_MMIControl* control, int32_t* out);
int32_t zdd_MMISetButtonCheck(zdd_MMIHandle owner, zdd_MMIControl* control, int32_t flag);
int32_t zdd_MMIGetButtonCheck(zdd_MMIHandle owner, zdd_MMIControl* control, int32_t* out);
int32_t zdd_MMIListInsertItem(zdd_MMIHandle owner, zdd_MMIControl* list, const zdd_MMIListItem* item);
int32_t zdd_MMIListInsertItemCopy(zdd_MMIHandle owner, zdd_MMIControl* list, const zdd_MMIListItem* item);
int32_t zdd_MMIListGetSelection(zdd_MMIHandle owner, zdd_MMIControl* list, int32_t** indices, int32_t* count);
int32_t zdd_MMIListSetSelection(zdd_MMIHandle owner, zdd_MMIControl* list, const int32_t* indices, int32_t count);
int32_t zdd_MMIListGetCurSel(zdd_MMIHandle owner, zdd_MMIControl* list, int32_t* index);
int32_t zdd_MMIFreeSelection(zdd_MMIHandle owner, zdd_MMIControl* control, int32_t* indices);
int32_t zdd_MMISpinInsertItem(zdd_MMIHandle owner, zdd_MMIControl* spin, const zdd_MMISpinItem* item);
int32_t zdd_MMISpinInsertItemCopy(zdd_MMIHandle owner, zdd_MMIControl* spin, const zdd_MMISpinItem* item);
int32_t zdd_MMISpinSetSelection(zdd_MMIHandle owner, zdd_MMIControl* spin, int32_t index);
int32_t zdd_MMISpinGetCurSel(zdd_MMIHandle owner, zdd_MMIControl* spin, int32_t* index);

// ---- windows and sub-windows ----
int32_t zdd_MMICreateSubWindow(const zdd_MMISubWindowDesc* desc, const zdd_MMIRect* rect, zdd_MMIHandle* out);
int32_t zdd_MMIDestroySubWindow(zdd_MMIHandle handle);
int32_t zdd_MMIShowWindow(zdd_MMIHandle handle, uint32_t flag);
int32_t zdd_MMIMoveWindow(zdd_MMIHandle handle, const zdd_MMIRect* rect);
int32_t zdd_MMIGetColours(zdd_MMIHandle handle, uint32_t* background, uint32_t* text);
int32_t zdd_MMISetColours(zdd_MMIHandle handle, uint32_t background, uint32_t text);
int32_t zdd_MMIGetClientArea(zdd_MMIHandle handle, zdd_MMIRect* out);
int32_t zdd_MMISetWallpaper(zdd_MMIHandle subWindow, zdd_MMIImageSource source, int32_t mode,
                            const zdd_MMIRect* position);
int32_t zdd_MMIClearWallpaper(zdd_MMIHandle subWindow);
int32_t zdd_MMIBeginPaint(zdd_MMIHandle window);
int32_t zdd_MMIEndPaint(zdd_MMIHandle window, uint32_t unused);
// A paint cycle that repaints only `area` (client coordinates of the main window, as control
// rectangles are): the rest of the back buffer keeps its pixels. For changes that stay inside
// the area; when anything outside it changes before zdd_MMIEndPaint, that paints everything.
// No area (or an empty one) is a whole cycle.
int32_t zdd_MMIBeginPaintArea(zdd_MMIHandle window, const zdd_MMIRect* area);
int32_t zdd_MMIDrawHighlight(zdd_MMIHandle owner, zdd_MMIControl* textItem, int32_t length, int32_t start,
                             int32_t flag);

// ---- utilities ----
uint32_t zdd_MMIMakeColour(uint32_t red, uint32_t green, uint32_t blue);
uint32_t zdd_MMIGetContrastColour(uint32_t background, uint32_t text);
int32_t zdd_MMIGetTextExtent(zdd_MMIHandle window, const zdd_MMIStyleHead* style, const char16_t* text,
                             int32_t maxWidth, zdd_MMITextExtent* out);
int32_t zdd_MMIGetSystemIconSize(zdd_MMIHandle window, int32_t kind, int32_t* width, int32_t* height);
int32_t zdd_MMIGetObjectSize(zdd_MMIHandle window, const zdd_MMIImageSource* source, uint32_t unused,
                             int32_t* width, int32_t* height);
int32_t zdd_MMIIsFontAvailable(zdd_MMIHandle window, const char* faceName, uint32_t unused, int32_t* index);
int32_t zdd_MMICreateRadioGroup(zdd_MMIHandle window, void** group);
int32_t zdd_MMIDestroyRadioGroup(zdd_MMIHandle window, void* group);
void zdd_MemFree(void* block);

// At shutdown: every still-image and bitmap record is freed.
void BrwImageCtrl_DestroyAll();
