// Layout items, lines and boxes: the memory layout items come from, placing
// an item on the current line, ending a line, aligning the items of finished
// lines, and the CSS box model around an element (margins with their
// collapsing, padding, borders, backgrounds and the sub-window items that
// hold a box's content).
//
// Line state lives in the page's rendering state (RenderingInfo), which the
// layout driver makes once per page.
#pragma once

#include <cstdint>

#include "cutils_arena.h"
#include "cutils_stack.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "de_status.h"
#include "de_style.h"
#include "xml_tree.h"

// ---- Status codes
// A float found no room beside the line: it is not made.
inline constexpr int32_t kDeFloatNoRoom = -0x20242;
// Float containers were closed: the line's limits changed, measure again.
inline constexpr int32_t kDeFloatLimitsChanged = -0x20243;
// An empty float box was removed; consumed where it is made.
inline constexpr int32_t kDeEmptyFloatRemoved = -0x20249;

// ---- Item kinds
enum DeItemKind : int32_t {
  kDeItemText = 0,
  kDeItemLinkText = 1,
  kDeItemBlinkText = 2,
  kDeItemBlinkLinkText = 3,
  kDeItemMarquee = 4,
  kDeItemLinkMarquee = 5,
  kDeItemTextInput = 6,
  kDeItemPassword = 7,
  kDeItemRadio = 8,
  kDeItemCheckBox = 9,
  kDeItemSubmit = 10,
  kDeItemReset = 11,
  kDeItemHidden = 12,
  kDeItemButton = 14,
  kDeItemFileText = 15,
  kDeItemFileBrowse = 16,
  kDeItemListBox = 17,
  kDeItemComboBox = 18,
  kDeItemDoButton = 19,
  kDeItemImage = 20,
  kDeItemLinkImage = 21,
  kDeItemObject = 22,
  kDeItemLinkObject = 23,
  kDeItemPictogram = 24,
  kDeItemLinkPictogram = 25,
  kDeItemImageAlt = 26,
  kDeItemLinkImageAlt = 27,
  kDeItemObjectAlt = 28,
  kDeItemLinkObjectAlt = 29,
  kDeItemMarkerShape = 31,
  kDeItemRectangle = 32,
  kDeItemBox = 33,
  kDeItemRootBox = 34,
  kDeItemFloatBox = 35,
  kDeItemEmbedBox = 36,
};
static_assert(kDeItemRootBox == kDeItemSubWindow);

// ---- Item flags
inline constexpr uint8_t kDeItemOwnerMemory = 0x04;    // the DE memory context
inline constexpr uint8_t kDeItemOwnerControl = 0x08;   // the control layer
inline constexpr uint8_t kDeItemOwnerHeap = 0x0C;      // the general heap
inline constexpr uint8_t kDeItemBidiDone = 0x10;       // put in visual order already (de_bidi_layout.h)
inline constexpr uint8_t kDeItemLineDone = 0x20;       // see deAddLayoutItem and deMoveToNextLine
inline constexpr uint8_t kDeItemContrastText = 0x40;   // background image not shown

// ---- Alignment codes (layout bits 0-3 and 4-7)
inline constexpr uint32_t kDeAlignLeft = 1, kDeAlignRight = 2, kDeAlignCentre = 3, kDeAlignJustify = 4,
                          kDeAlignJustifyRtl = 5;
inline constexpr uint32_t kDeVAlignBaseline = 16, kDeVAlignTop = 32, kDeVAlignBottom = 48,
                          kDeVAlignMiddle = 64, kDeVAlignSub = 80, kDeVAlignSuper = 96,
                          kDeVAlignTextTop = 112, kDeVAlignTextBottom = 128;

// ---- Pools: blocks per chunk (the configured counts; block sizes are the records').
inline constexpr uint32_t kDeItemPoolBlocks = 50;
inline constexpr uint32_t kDeAnchorPoolBlocks = 10;
inline constexpr uint32_t kDeLayoutStylePoolBlocks = 50;
inline constexpr uint32_t kDePageStyleStackBlocks = 50;
inline constexpr uint32_t kDePageTagStackLinks = 50;
inline constexpr uint32_t kDePageLayoutBufferBytes = 2048;

// ---- Layout settings of this product
// Space between adjacent borders: none on this product.
inline constexpr int32_t kDeBorderGap = 0;
// Space added below every non-empty line: none on this product.
inline constexpr int32_t kDeLineSpacing = 0;
// The maximum layout width of the normal display mode.
inline constexpr int32_t kDeNormalLayoutWidth = 800;
// Screen adaptation scales against a design screen of this size.
inline constexpr int32_t kDeDesignWidth = 800;
inline constexpr int32_t kDeDesignHeight = 600;
// Margins and paddings that adaptation limits go no higher than this.
inline constexpr int32_t kDeAdaptedEdgeLimit = 5;
// The least room beside a float: top page and frame page; and the width
// below which a float is refused when no least room is set.
inline constexpr int32_t kDeFloatRoomTopPage = 40;
inline constexpr int32_t kDeFloatRoomFramePage = 0;
inline constexpr int32_t kDeFloatMinWidth = 10;
// A sub-window dimension that neither the size nor the minimum gives.
inline constexpr int32_t kDeBoxDefaultSize = 10;
// Sub-window layout work: a sub-window, a bordered box, a background image.
inline constexpr int32_t kDeCostSubWindow = 5, kDeCostBorder = 1, kDeCostBgImage = 5;

// One open sub-window frame beside the parent stack entry: what the item and
// box code keeps per frame.
struct DeFrameExtra {
  DeLayoutItem* alignedItem;  // the enclosing frame's last aligned item
  DeLayoutItem* lastItem;     // the enclosing frame's last item
  int32_t contentX, contentY;  // where the box's content started
  uint32_t flags;              // bit 0: own left border gap, bit 1: own top border gap
  int32_t savedRightLimit;     // the right limit at the box's margins
  DeLayoutItem* box;           // the frame's box
  // Entries on the offset stack before the box's element opened its edges,
  // and when the box opened: what a frame closed early must carry over.
  int32_t offsetsBefore, offsetsAtBox;
  DeFrameExtra* below;
};

// Line indents taken off the offset stack while a frame closes early (a
// float container or a block broken out of one), to be given again in the
// frame that takes over; bottom entry first.
struct DeSavedOffsets {
  int32_t count;
  int32_t* indents;  // left, right per entry
};

// The image reference of a box with a background image (the item's extra).
struct DeBgImageRef {
  DeDataNode* node;
  int32_t offsets[4];  // x, y, image width, image height
  int32_t width, height;
};

// The rendering state is one record (RenderingInfo, de_style.h) with the
// item, box, float, text, link and form fields; DeLayoutInfo is its older
// name, which some modules still use.
using DeLayoutInfo = RenderingInfo;
inline RenderingInfo* deLayoutInfo(RenderingInfo* ri) { return ri; }
inline RenderingInfo* deLayoutInfo(const DeContext* ctx) { return deRendering(ctx); }

// ---- Saturating coordinate arithmetic
inline int32_t deSat(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}
inline int32_t deSatAdd(int32_t a, int64_t b) { return deSat(int64_t(a) + b); }
inline int32_t deSatSub(int32_t a, int64_t b) { return deSat(int64_t(a) - b); }
inline int32_t deItemWidth(const DeLayoutItem* i) { return deSat(i->width); }
inline int32_t deItemHeight(const DeLayoutItem* i) { return deSat(i->height); }
inline uint32_t deLayoutDisplay(const DeLayoutStyle* s) { return s ? s->layoutBits >> kDeDisplayShift : 0; }

// ---- Heaps
int32_t deInitializeHeap(DeContext* ctx);
void deDeinitializeHeap(DeContext* ctx);
int32_t deInitializePageHeap(DeContext* ctx, DePageHeap* heap);
void deDeinitializePageHeap(DePageHeap* heap);

// ---- Built-in style sheets
// The declaration weight of the built-in sheets: below every page sheet.
inline constexpr uint32_t kDeBuiltinSheetWeight = 1;
// Reads built-in sheet kind (0-4) and parses it into sheet; *outText gets the
// text the sheet refers into when the read allocated it (the caller frees it
// with zdd_MemFree after the sheet).
int32_t deLoadBuiltinStyleSheet(int32_t kind, DeContext* ctx, CSSStyleSheet* sheet, char** outText);

// ---- Items and lines
int32_t deAddLayoutItem(int32_t width, int32_t height, int32_t rightLimit, int32_t remaining,
                        DeStyle* style, XMLNode* element, DeContext* ctx);
int32_t deFitItemOnLine(int32_t rightLimit, int32_t width, DeStyle* style, DeContext* ctx,
                        RenderingInfo* ri);
int32_t deMoveToNextLine(DeContext* ctx, RenderingInfo* ri);
int32_t deGetRemainingLineWidth(DeContext* ctx, int32_t* rightLimit);
void deAdvanceLinePosition(int32_t width, int32_t height, RenderingInfo* ri);
void deFinishLine(DeContext* ctx, RenderingInfo* ri);
void deComputeLineBox(DeLayoutItem* first, uint32_t* vcode, int32_t* rightEnd, int32_t* height);
void dePickLineVerticalAlign(const DeLayoutItem* item, int32_t* tallest, uint32_t* vcode);
void deMoveLineFloats(DeLayoutItem* first, DeLayoutItem* floatItem, int32_t rightEndBefore,
                      DeLayoutItem* last);
void deAlignLineItem(DeContext* ctx, RenderingInfo* ri, int32_t rightEnd, int32_t height, int32_t refWidth,
                     uint32_t vcode, int32_t* shift, int32_t* leftWidth, DeLayoutItem* item);
// Moves the group's right-aligned items right by the left width that the
// left-aligned items after each add (leftTotal: the group's whole left width).
void deShiftRightAlignedItems(DeLayoutItem* first, DeLayoutItem* stop, int32_t leftTotal);
void deSortLineItems(RenderingInfo* li, DeLayoutItem* first, DeLayoutItem* stop);
// The items before `item` on its line that sit on the baseline are middle-aligned with it.
void deMarkMiddleAligned(DeContext* ctx, DeLayoutItem* item);
void deMapAlignAttribute(uint32_t code, uint32_t* layoutBits);
void deInheritBlockAlign(const DeStyleStackEntry* entry, DeLayoutStyle* style);
void deAlignFromStyle(const DeStyle* style, DeLayoutStyle* layoutStyle);
void deSetTextRunAlign(DeContext* ctx, RenderingInfo* ri, const DeStyleStackEntry* entry,
                       const DeStyle* style, DeLayoutStyle* layoutStyle);
void deSetBoxAlign(DeContext* ctx, RenderingInfo* ri, const DeStyleStackEntry* entry,
                   DeLayoutStyle* layoutStyle);
int32_t deIsWhitespaceText(const char16_t* text);
int32_t deHasBorder(const DeStyleBorder* border);
// Frees a layout style with the records it owns and gives it back to its pool; of a
// shared style, drops one holder.
void deFreeLayoutStyle(DeContext* ctx, DeLayoutStyle* style);
// A layout style with the content of `source` for one more holder: a kept record alike
// when there is one (its holders counted), else a new one kept for the next; null when
// memory runs out. A source that owns records (an input mask, a background, a border)
// is never shared: it gets a record of its own.
DeLayoutStyle* deShareItemStyle(DeContext* ctx, const DeLayoutStyle* source);
// The item's style, made its own before a change: a shared style is copied for the item
// and the shared record loses a holder. Null when the item has no style or the copy
// cannot be made (the style is then left as it was).
DeLayoutStyle* deOwnItemStyle(DeContext* ctx, DeLayoutItem* item);
uint32_t deItemAlign(const DeLayoutItem* item);
uint32_t deItemVAlign(const DeLayoutItem* item);
bool deItemFloats(const DeLayoutItem* item);

// ---- Boxes
struct DeElementBoxContext {
  int32_t closeMode;
  DeLayoutItem* box;
  DeStyle* style;
};
int32_t deIsBoxElement(DeContext* ctx, XMLNode* element, DeStyle* style, uint8_t* cellOutside);
int32_t deOpenElementBox(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t forced,
                         DeLayoutItem** outBox);
int32_t deCloseElementBox(XMLNode* element, DeContext* ctx, DeElementBoxContext* box);
int32_t deMakeElementBox(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t forced, int32_t part,
                         uint8_t cellOutside, DeLayoutItem** outBox);
int32_t deCreateSubWindow(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t kind, DeLayoutItem** out);
int32_t deUpdateSubWindow(int32_t mode, DeContext* ctx, RenderingInfo* ri);
void deRemoveSubWindow(int32_t freeStyle, DeContext* ctx, RenderingInfo* ri, DeParentStackEntry* frame);
int32_t deGetBgImageCopy(MemContext* memory, const DeStyleBackground* record, DeStyleBackground** out);
int32_t deGetBorderCopy(MemContext* memory, const DeStyleBorder* record, DeStyleBorder** out);
int32_t deGetLtyWndStyle(DeContext* ctx, DeLayoutStyle* style);
int32_t deProcessBgImage(DeContext* ctx, const DeStyleBackground* record, DeLayoutItem* item);
int32_t deOpenMargins(DeContext* ctx, DeStyle* style, RenderingInfo* ri);
int32_t deCloseMargins(int32_t closeMode, int32_t lineBreak, DeStyle* style, XMLNode* element,
                       DeContext* ctx, RenderingInfo* ri);
int32_t deOpenPadding(DeContext* ctx, DeStyle* style, RenderingInfo* ri);
int32_t deClosePadding(DeContext* ctx, XMLNode* element, DeStyle* style, RenderingInfo* ri);
int32_t deCollapseMargins(RenderingInfo* ri, int32_t top);
int32_t deScaleBoxValue(int32_t value, int32_t reference, int32_t base, int32_t minimum);
void deAdaptMargins(DeContext* ctx, RenderingInfo* ri, DeStyleEdges* margins);
void deAdaptPadding(DeContext* ctx, RenderingInfo* ri, DeStyleEdges* paddings);
void deAdaptPaddingToWidth(DeContext* ctx, int32_t width, int32_t available, DeStyleEdges* paddings);
int32_t deGetBoxLineSpace(DeContext* ctx, RenderingInfo* ri, const DeStyle* style, int32_t kind,
                          int32_t* available);
int32_t deGetSubWindowSpace(DeContext* ctx, RenderingInfo* ri, const DeStyle* style, int32_t kind,
                            int32_t* width, int32_t* height);
void deFitBoxToView(int32_t available, DeContext* ctx, DeLayoutStyle* style, DeLayoutItem* item);
int32_t deFinishBoxSize(int32_t mode, DeContext* ctx, RenderingInfo* ri, DeLayoutItem* box);
int32_t deFinishFloatBox(DeContext* ctx, RenderingInfo* ri, DeLayoutItem* box);
int32_t deOpenBoxBorders(DeContext* ctx, RenderingInfo* ri, const DeStyle* style, DeLayoutItem* box);
void deAddBorderPaddingToSize(DeContext* ctx, const DeStyle* style, int32_t available, int32_t* width,
                              int32_t* height);
int32_t deApplyBoxBackground(DeContext* ctx, const DeStyle* style, DeLayoutStyle* layoutStyle,
                             DeLayoutItem* item);
int32_t deApplyRootBackground(DeContext* ctx, const DeStyle* style);
int32_t deUpdateBgImagePosition(DeContext* ctx, DeLayoutItem* item);
int32_t deReferenceLayoutWidth(const DeContext* ctx);
// Entries on the page's offset stack.
int32_t deOffsetDepth(const RenderingInfo* ri);
// Takes the entries above the given depth off the offset stack into saved
// (nothing when the stack is not that deep).
int32_t deTakeOffsets(DeContext* ctx, RenderingInfo* ri, int32_t depth, DeSavedOffsets* saved);
// Gives the saved indents again in the current frame and frees them; on an
// empty line the pen moves to the new line start.
int32_t dePutBackOffsets(DeContext* ctx, RenderingInfo* ri, DeSavedOffsets* saved);
void deFreeSavedOffsets(DeContext* ctx, DeSavedOffsets* saved);

// ---- Steps of neighbouring modules that items and boxes call
// Floats (the float module).
int32_t deFloatFit(int32_t width, DeStyle* style, DeContext* ctx, RenderingInfo* ri, int32_t* remaining);
int32_t deFloatCloseTo(DeLayoutItem* item, DeContext* ctx, RenderingInfo* ri);
// Lists: lays out the marker of a list item.
int32_t deLayoutListMarker(XMLNode* element, DeStyle* style, DeContext* ctx);
// Bidirectional lines.
int32_t deBidiCompleteLine(DeContext* ctx, RenderingInfo* ri);
int32_t deBidiFlushLine(DeContext* ctx, RenderingInfo* ri);
int32_t deSetupPageDirection(DeContext* ctx, XMLNode* element, DeStyle* style);
// Colours resolved through the parent chain.
uint32_t deGetTextColor(DeLayoutItem* item);
uint32_t deGetBgColor(DeLayoutItem* item);
// Requests, DRM, images and freeing.
int32_t deAddImageRequest(int32_t type, char16_t* uri, void* user, int32_t send, DeContext* ctx);
int32_t deDeleteRequestHandleByUser(void* user, DeContext* ctx);
int32_t deDRMAddWaitingBox(DeDataNode* node, DeLayoutItem* box, DeContext* ctx);
int32_t deGetScaledImageSize(DeContext* ctx, DeLayoutItem* box, DeDataNode* image, int32_t* offsets,
                             int32_t* width, int32_t* height);
int32_t deComputeBgPosition(int32_t width, int32_t height, DeContext* ctx, const DeStyleBackground* position,
                            int32_t* offsets);
void deDestroyBoxControls(DeContext* ctx, DeLayoutItem* box);
void deFreeLayoutItem(DeContext* ctx, DeLayoutItem* item);
