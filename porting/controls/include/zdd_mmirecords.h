// The records behind the window-less controls (text items, image and bitmap controls,
// placeholders), the lists the paint cycle walks, the per-type operation table of the
// dispatchers, and the entries for the application shell. For the porting layer's own modules,
// the shell and tests; the display engine sees only zdd_mmi.h.
#pragma once

#include <cstdint>

#include "plat/gdi.h"
#include "plat/types.h"
#include "zdd_mmi.h"
#include "zdd_ptrarray.h"

struct ImgRecord;

struct zdd_MarqueeState {
  plat::HDC normalFace, inverseFace;
  plat::HGDIOBJ normalSaved, inverseSaved;
  int32_t x, y;
  int32_t textWidth, textHeight;
  zdd_MMIMarquee settings;
};

struct zdd_BlinkState {
  int32_t periodMs;
  int32_t phase;  // 0 shown, 1 hidden
};

constexpr int32_t kZddBlinkShown = 0;
constexpr int32_t kZddBlinkHidden = 1;

struct zdd_TextItem {
  int32_t type;  // 0
  zdd_MMIHandle owner;
  zdd_MMIBox rect;
  plat::HDC normalFace, inverseFace;
  int32_t focused;
  plat::HGDIOBJ normalSaved, inverseSaved;
  char16_t* text;
  int32_t fontOwned;
  plat::HGDIOBJ savedFont;
  zdd_MarqueeState* marquee;
  zdd_BlinkState* blink;
  uint32_t background;  // as given; -1 transparent
  int32_t highlight;
  zdd_MMIBox highlightRect;
  // Kept beside the record's documented fields: what the faces were drawn with.
  plat::HFONT font;
  uint32_t textColour;
  uint32_t fillColour;  // the normal face's fill (the owner's background for a transparent item)
};

struct zdd_ImageControl {
  int32_t type;  // 10, 11, 12 or 14
  ImgRecord* image;
  plat::HDC bitmapDC;
  zdd_MMIBox rect;
  uint32_t reserved;
  zdd_MMIHandle owner;
  plat::HWND animatedWindow;
  int32_t focusOrFrame;
  plat::HGDIOBJ savedBitmap;
  int32_t still;
};

struct zdd_Placeholder {
  int32_t type;  // 11
  zdd_TextItem* textItem;
  zdd_ImageControl* icon;
  int32_t iconWidth;
};

// Resource numbers of the shell's resource library.
constexpr int kZddResPlaceholder = 214;
constexpr int kZddResShape1 = 155;
constexpr int kZddResShape2 = 149;
constexpr int kZddResShape3 = 156;

// The global lists (never null; made on first use).
zdd_PtrArray* zdd_MMIPaintList();
zdd_PtrArray* zdd_MMITextItemList();
zdd_PtrArray* zdd_MMIImageControlList();
zdd_PtrArray* zdd_MMIAnimationList();

// The operations of one control type. A null entry means the type does not handle that
// operation (the dispatcher then does nothing and answers 0); a type without a creator is
// refused by zdd_MMICreateControl with -0xA0C07.
struct zdd_MMIControlOps {
  zdd_MMIControl* (*create)(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                            const zdd_MMIRect* rect) = nullptr;
  void (*setFocus)(zdd_MMIHandle owner, zdd_MMIControl* control, bool focus) = nullptr;
  void (*show)(zdd_MMIHandle owner, zdd_MMIControl* control, bool show) = nullptr;
  void (*move)(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* rect) = nullptr;
  void (*destroy)(zdd_MMIHandle owner, zdd_MMIControl* control) = nullptr;
  // The platform window of a windowed control (for its text), or null.
  plat::HWND (*window)(zdd_MMIControl* control) = nullptr;
  void (*setEditColours)(zdd_MMIControl* control, uint32_t background, uint32_t text) = nullptr;
  int32_t (*getButtonState)(zdd_MMIControl* control) = nullptr;
  void (*setButtonCheck)(zdd_MMIControl* control, bool checked) = nullptr;
  int32_t (*getButtonCheck)(zdd_MMIControl* control) = nullptr;
  void (*listInsert)(zdd_MMIControl* control, int32_t index, const char16_t* text) = nullptr;
  int32_t (*listGetSelection)(zdd_MMIControl* control, int32_t** indices, int32_t* count) = nullptr;
  void (*listSetSelection)(zdd_MMIControl* control, const int32_t* indices, int32_t count) = nullptr;
  int32_t (*listGetCurSel)(zdd_MMIControl* control) = nullptr;
  void (*spinInsert)(zdd_MMIControl* control, int32_t index, const char16_t* text) = nullptr;
  void (*spinSetSelection)(zdd_MMIControl* control, int32_t index) = nullptr;
  int32_t (*spinGetCurSel)(zdd_MMIControl* control) = nullptr;
};
// The table entry of a type, or null for an undefined type.
const zdd_MMIControlOps* zdd_MMIGetControlOps(int32_t type);

// ---- drawing helpers shared by the kinds ----
// Back-buffer offset of the main window's client origin: W.left and W.top + the top offset.
plat::POINT zdd_MMIBackBufferOrigin();
// A client rectangle in back-buffer coordinates.
plat::RECT zdd_MMIToBackBuffer(const zdd_MMIBox& client);
// Draws the sub-window (its parent first) unless it was drawn in this cycle.
void zdd_MMIDrawSubWindow(zdd_SubWindow* sw);
// A 1-pixel solid black frame through the given corners (both included).
void zdd_MMIFrame(plat::HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Puts the saved bitmap back, deletes the context and then the bitmap it held.
void zdd_MMIDeleteMemoryContext(plat::HDC dc, plat::HGDIOBJ saved);
// Logs where an image comes from (level 3, module 0xA0C00): `fileFormat` with the file name as
// 8-bit text (260 bytes at most, units above 0xFF as "_"), or `bufferMessage`.
void zdd_MMILogImageSource(const char* sourceFile, int32_t line, const char16_t* fileName,
                           const char* fileFormat, const char* bufferMessage);

// ---- per-kind operations ----
zdd_MMIControl* zdd_MMICreateText(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                  const zdd_MMIRect* rect);
void zdd_TextItemSetFocus(zdd_MMIHandle owner, zdd_MMIControl* control, bool focus);
void zdd_TextItemMove(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* rect);
void zdd_TextItemDestroy(zdd_MMIHandle owner, zdd_MMIControl* control);
void zdd_TextItemPaint(zdd_TextItem* item, plat::HDC backBuffer);
// The text as the item keeps it: "&" doubled, 0x80-0x9F mapped as Windows-1252 does. The count
// of "&" found goes to *ampersands. Heap copy, or null without memory.
char16_t* zdd_TextItemPrepare(const char16_t* text, int32_t* ampersands);

zdd_MMIControl* BrwImageCtrl_Create(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                    const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreatePictogram(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                       const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateSystemIcon(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                        const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateBitmapText(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                        const zdd_MMIRect* rect);
void BrwImageCtrl_SetFocus(zdd_MMIHandle owner, zdd_MMIControl* control, bool focus);
void BrwImageCtrl_Show(zdd_MMIHandle owner, zdd_MMIControl* control, bool show);
void BrwImageCtrl_Move(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* rect);
void BrwImageCtrl_Destroy(zdd_MMIHandle owner, zdd_MMIControl* control);
void zdd_BitmapMove(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* rect);
void zdd_BitmapDestroy(zdd_MMIHandle owner, zdd_MMIControl* control);
void zdd_BitmapTextMove(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* rect);
void zdd_BitmapTextDestroy(zdd_MMIHandle owner, zdd_MMIControl* control);
// Paints the still-image and bitmap records of an owner into the back buffer; with an area
// (back-buffer coordinates), only those that reach into it.
void BrwImageCtrl_PaintOwner(zdd_MMIHandle owner, plat::HDC backBuffer, const plat::RECT* area);
// The resource bitmap (a new one the caller deletes), or null.
plat::HBITMAP zdd_MMILoadResourceBitmap(int id);

// ---- animations and background images ----
int32_t zdd_MarqueeCreate(zdd_TextItem* item, const zdd_MMIMarquee* settings);
void zdd_MarqueeStart(zdd_TextItem* item);
void zdd_MarqueeStop(zdd_TextItem* item);
// One step of the marquee (what each timer tick does before drawing); false once a slide ends.
bool zdd_MarqueeStep(zdd_TextItem* item);
void zdd_MarqueeDrawFrame(zdd_TextItem* item);
void zdd_MarqueeFree(zdd_TextItem* item);
// Period of a marquee tick by its speed.
uint32_t zdd_MarqueePeriod(int32_t speed);
int32_t zdd_BlinkStart(zdd_TextItem* item);
void zdd_BlinkStop(zdd_TextItem* item);
// The timer id of an item's running animation of that kind, 0 when none.
uintptr_t zdd_AnimationTimer(const zdd_TextItem* item, bool blink);
void zdd_WallpaperDraw(plat::HDC backBuffer, zdd_SubWindow* sw);

// ---- for the application shell ----
// Copies a client rectangle (null: the whole client area) from the back buffer to the context.
void zdd_BackBufferBlt(plat::HWND window, plat::HDC dc, const plat::RECT* rect);
