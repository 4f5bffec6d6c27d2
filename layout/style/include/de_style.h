// Computed styles: the style record and its sub-records, the declaration
// mask, the CSS handler with its name hashes, the three layout stacks and the
// page's rendering state as styling uses it.
//
// An element's style starts as a copy of its parent's inherited fields; the
// cascade then runs every declaration that reaches the element through the
// property table (de_style_handler), each parser writing the fields of its
// property unless an important declaration already locked it for this
// element (the mask). Sub-records (background, borders, margins, ...) are
// made on demand and owned by the style.
//
// Styling works on the display engine's instance (DeContext) and page
// (DePageContext) records. RenderingInfo is the layout driver's per-page
// state; the fields here are the ones styling reads and writes, under the
// driver's names, with the instance's layout settings the driver copies in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "css_sheet.h"
#include "cutils_mem.h"
#include "cutils_stack.h"
#include "cutils_status.h"
#include "de_context.h"
#include "de_process.h"  // kDeAppEventHistory
#include "de_status.h"
#include "xml_tree.h"
#include "zdd_mmi.h"

// ---- Status codes
// The display engine's codes under the names styling gives them.
inline constexpr int32_t kDeStyleOk = 0;
// Wait for more data (a style element whose text has not arrived): -0x20201.
inline constexpr int32_t kDeStyleWait = kDeWait;
// The element is not displayed (display: none): skip it and its subtree; -0x20209.
inline constexpr int32_t kDeStyleNotDisplayed = kDeNotDisplayed;
// A property value that is none of the parser's forms: -0x2020A.
inline constexpr int32_t kDeStyleValueNotHandled = kDeNotFound;
// The application's answer to a visited test, not visited: -0x20217.
inline constexpr int32_t kDeStyleNotVisited = kDeHistoryFailed;
inline constexpr int32_t kDeStyleBadArgument = kDeBadArgument;  // -0xA0C06
inline constexpr int32_t kDeStyleOutOfMemory = kDeOutOfMemory;  // -0xA0C08

// ---- Bounds on what pages give
// Every length a page sets is clamped to this many pixels either way, zoomed:
// nothing on a 240-pixel screen needs more, and sums of a few such values
// stay far inside 32 bits.
inline constexpr int32_t kDeStyleMaxLength = 2048;
// Lengths read before the limit is applied saturate here, far beyond any
// limit (zooming them saturates at the 32-bit bounds).
inline constexpr int32_t kDeStyleLengthSaturation = 1 << 20;
// Elements open at once; deeper ones are laid out in the deepest open style.
inline constexpr int32_t kDeStyleMaxDepth = 256;
// The font size of a page's root style before the instance's base size.
inline constexpr int32_t kDeStyleRootFontSize = 10;
// Records of the instance's style pool per chunk.
inline constexpr uint32_t kDeStylePoolBlocks = 50;
// The instance's scratch buffer for short property values.
inline constexpr uint32_t kDeStyleScratchSize = 128;
// The marquee loop count a page may ask for: beyond it a marquee is as good
// as infinite, and the counter stays well inside 32 bits.
inline constexpr int32_t kDeStyleMaxMarqueeLoop = 65535;

// ---- Codes of the bit words
inline constexpr uint32_t kDeAlignMask = 0xF;
inline constexpr uint32_t kDeVAlignMask = 0xF0;
inline constexpr uint32_t kDeFloatMask = 0x300;
inline constexpr uint32_t kDeFloatLeft = 0x100;
inline constexpr uint32_t kDeFloatRight = 0x200;
inline constexpr uint32_t kDeClearMask = 0xC00;
inline constexpr uint32_t kDeVisibilityMask = 0x3000;
inline constexpr uint32_t kDeDirectionMask = 0xC000;
inline constexpr uint32_t kDeDirectionRtl = 0x4000;
inline constexpr uint32_t kDeDirectionOpen = 0x8000;
inline constexpr uint32_t kDeBidiMask = 0x30000;
inline constexpr uint32_t kDeInputRequiredMask = 0xC0000;
inline constexpr uint32_t kDeOverflowMask = 0x6000000;
inline constexpr uint32_t kDeOverflowHidden = 0x2000000;
inline constexpr uint32_t kDeDisplayMask = 0xF8000000;
inline constexpr uint32_t kDeDisplayShift = 27;
inline constexpr uint32_t kDeTextAlignMask = 0xF;
inline constexpr uint32_t kDeWhiteSpaceMask = 0x30;
inline constexpr uint32_t kDeWhiteSpacePre = 0x20;
inline constexpr uint32_t kDeTransformMask = 0xC0;
inline constexpr uint32_t kDeCaptionSideMask = 0x300;
inline constexpr uint32_t kDeSmallCaps = 0x400;
inline constexpr uint32_t kDePositionMask = 0x3000;
inline constexpr uint32_t kDeBlink = 0x4000;

// Display codes (layoutBits >> 27).
enum DeDisplay : uint32_t {
  kDeDisplayInline = 0,
  kDeDisplayBlock = 1,
  kDeDisplayListItem = 2,
  kDeDisplayMarker = 3,
  kDeDisplayTable = 4,
  kDeDisplayInlineTable = 5,
  kDeDisplayRowGroup = 6,
  kDeDisplayColumn = 7,
  kDeDisplayColumnGroup = 8,
  kDeDisplayHeaderGroup = 9,
  kDeDisplayFooterGroup = 10,
  kDeDisplayRow = 11,
  kDeDisplayCell = 12,
  kDeDisplayCaption = 13,
  kDeDisplayRunIn = 14,
  kDeDisplayCompact = 15,
  kDeDisplayNone = 16,
  kDeDisplayInlineReplaced = 17,  // set by item layout for replaced content
  kDeDisplayUndecided = 19,
};

// ---- Sub-records
struct DeStyleBackground {
  int32_t layout[4];   // box layout's words
  char16_t* imageUrl;  // owned; null: no image
  int32_t x, y;
  int32_t xIsLength, yIsLength;  // 1 pixels, 0 percent
  int32_t attachment;  // 1 fixed, 0 scroll
  int32_t repeat;      // 0 no-repeat, 3 repeat, 4 repeat-y, 5 repeat-x
};
struct DeStyleList {
  int32_t type;        // list-style-type code
  int32_t position;    // 1 inside, 0 outside
  char16_t* imageUrl;  // owned
};
struct DeStyleBorderSide {
  int32_t width;
  uint32_t colour;
  int32_t style;  // 0 none ... 8 outset
};
struct DeStyleBorder {
  DeStyleBorderSide left, right, top, bottom;
  uint8_t colourSet[4];  // left, right, top, bottom: colour given by a border property
  int32_t work[2];       // box layout's words
};
struct DeStyleTable {
  int32_t collapse;
  int32_t hSpacing, vSpacing;  // -1 not given
  int32_t fixedLayout;
  int32_t emptyCellsHide;
};
struct DeStyleEdges {
  int32_t left, right, top, bottom;
};
using DeStyleOffsets = DeStyleEdges;
using DeStyleClip = DeStyleEdges;
struct DeStyleOutline {
  int32_t width;
  uint32_t colour;
  int32_t style;
};

// The sub-records hold no pointers but the URLs; their sizes are the phone's.
static_assert(sizeof(DeStyleBorder) == 60, "four sides, four flags, two words");
static_assert(sizeof(DeStyleTable) == 20 && sizeof(DeStyleEdges) == 16 && sizeof(DeStyleOutline) == 12);

enum DeChildStyleSlot : int32_t {
  kDeChildBefore = 0,
  kDeChildAfter = 1,
  kDeChildActive = 2,
  kDeChildFocus = 3,
  kDeChildStyleCount = 4,
};

struct DeStyle {
  int32_t fontSize;
  uint32_t colour;            // -1: the window's own
  uint32_t backgroundColour;  // -1: none
  int32_t fontFace;           // -1: default
  uint16_t fontWeight;
  uint16_t zoom;
  int32_t fontStyle;
  int32_t textDecoration;
  uint32_t layoutBits;
  uint32_t textBits;
  int32_t lineHeight;
  int32_t width;
  int32_t minWidth;
  int32_t height;
  int32_t minHeight;
  int32_t wordSpacing;
  int32_t letterSpacing;
  int32_t textIndent;
  int32_t markerOffset;
  int32_t orphans;
  char16_t* inputFormat;  // owned
  char* contentText;      // owned
  char* accessKey;        // owned
  int32_t marqueeBehaviour;
  int32_t marqueeLoop;
  int32_t marqueeDirection;
  int32_t marqueeSpeed;
  int32_t marqueeWork;
  DeStyleList* listRecord;
  DeStyleTable* tableRecord;
  DeStyleOffsets* positionRecord;
  DeStyleClip* clipRecord;
  DeStyleBackground* backgroundRecord;
  DeStyleEdges* margins;
  DeStyleEdges* paddings;
  DeStyleBorder* border;
  DeStyleOutline* outline;
  DeStyle* childStyles[kDeChildStyleCount];
};
// The first eight fields are the porting layer's style head, in its order.
static_assert(offsetof(DeStyle, textDecoration) + sizeof(int32_t) == sizeof(zdd_MMIStyleHead));
static_assert(offsetof(DeStyle, zoom) == offsetof(zdd_MMIStyleHead, zoom));

inline uint32_t deStyleDisplay(const DeStyle* s) { return s->layoutBits >> kDeDisplayShift; }
inline void deStyleSetDisplay(DeStyle* s, uint32_t code) {
  s->layoutBits = (s->layoutBits & ~kDeDisplayMask) | (code << kDeDisplayShift);
}
// The porting layer's view of the style's font and colours.
zdd_MMIStyleHead deStyleHead(const DeStyle* style);

// What a layout item keeps of a style.
struct DeLayoutStyle {
  zdd_MMIStyleHead head;
  uint32_t layoutBits;
  uint32_t textBits;
  int32_t lineHeight;
  int32_t width;
  int32_t height;
  char16_t* inputFormat;  // borrowed from the style it was made from
  int32_t marquee[5];
  // Holders beyond the first. The text items of a page mostly look alike, so one record
  // serves every text item of the same look (deShareItemStyle); a holder that changes it
  // takes a copy of its own first (deOwnItemStyle), and freeing one drops one holder.
  uint32_t shares;
  DeStyleBackground* backgroundRecord;
  DeStyleEdges* margins;
  DeStyleEdges* paddings;
  DeStyleBorder* border;
  DeStyleOutline* outline;
};
// Alike records are found by their bytes: the record has no padding to differ in.
static_assert(std::has_unique_object_representations_v<DeLayoutStyle>);

// ---- Declaration mask: one bit per property, index = word * 32 + bit.
enum DeMaskBit : uint32_t {
  kDeMaskBackground = 0,
  kDeMaskBackgroundAttachment = 1,
  kDeMaskBackgroundRepeat = 2,  // word 0, 0x4
  kDeMaskBackgroundColor = 3,
  kDeMaskBackgroundImage = 4,
  kDeMaskBackgroundPosition = 5,
  kDeMaskBorderLeftWidth = 6,
  kDeMaskBorderLeftColor = 7,
  kDeMaskBorderLeftStyle = 8,
  kDeMaskBorderRightWidth = 9,
  kDeMaskBorderRightColor = 10,
  kDeMaskBorderRightStyle = 11,
  kDeMaskBorderTopWidth = 12,
  kDeMaskBorderTopColor = 13,
  kDeMaskBorderTopStyle = 14,
  kDeMaskBorderBottomWidth = 15,
  kDeMaskBorderBottomColor = 16,
  kDeMaskBorderBottomStyle = 17,
  kDeMaskBorderCollapse = 18,
  kDeMaskClear = 19,  // 0x80000
  kDeMaskBorderSpacing = 20,
  kDeMaskCaptionSide = 21,
  kDeMaskClip = 22,
  kDeMaskDisplay = 23,  // 0x800000
  kDeMaskEmptyCells = 24,
  kDeMaskFloat = 25,
  kDeMaskFontFamily = 26,
  kDeMaskFontSize = 27,
  kDeMaskFontSizeAdjust = 28,
  kDeMaskFontStyle = 29,
  kDeMaskFontVariant = 30,
  kDeMaskFontWeight = 31,
  kDeMaskColor = 32 + 0,
  kDeMaskContent = 32 + 1,
  kDeMaskLetterSpacing = 32 + 2,  // word 1, 0x4
  kDeMaskLineHeight = 32 + 3,     // 0x8
  kDeMaskDirection = 32 + 4,
  kDeMaskHeight = 32 + 5,
  kDeMaskListStyleType = 32 + 6,  // 0x40
  kDeMaskLeft = 32 + 7,
  kDeMaskRight = 32 + 8,
  kDeMaskTop = 32 + 9,
  kDeMaskListStylePosition = 32 + 10,
  kDeMaskMarkerOffset = 32 + 11,  // 0x800
  kDeMaskListStyleImage = 32 + 12,
  kDeMaskMarginLeft = 32 + 13,
  kDeMaskMarginRight = 32 + 14,
  kDeMaskMarginTop = 32 + 15,
  kDeMaskMarginBottom = 32 + 16,
  kDeMaskOverflow = 32 + 17,  // 0x20000
  kDeMaskPaddingLeft = 32 + 18,
  kDeMaskPaddingRight = 32 + 19,
  kDeMaskPaddingTop = 32 + 20,
  kDeMaskPaddingBottom = 32 + 21,
  kDeMaskPosition = 32 + 22,  // 0x400000
  kDeMaskOutlineWidth = 32 + 23,
  kDeMaskOutlineColor = 32 + 24,
  kDeMaskTableLayout = 32 + 25,  // 0x2000000
  kDeMaskTextAlign = 32 + 26,    // 0x4000000
  kDeMaskOutlineStyle = 32 + 27,
  kDeMaskTextDecoration = 32 + 28,
  kDeMaskTextTransform = 32 + 29,  // 0x20000000
  kDeMaskTextIndent = 32 + 30,
  kDeMaskUnicodeBidi = 32 + 31,
  kDeMaskVerticalAlign = 64 + 0,  // word 2, 0x1
  kDeMaskVisibility = 64 + 1,
  kDeMaskWhiteSpace = 64 + 2,
  kDeMaskWidth = 64 + 3,
  kDeMaskMinWidth = 64 + 4,
  kDeMaskMinHeight = 64 + 5,
  kDeMaskWordSpacing = 64 + 6,
  kDeMaskOrphans = 64 + 12,  // 0x1000
};
inline constexpr int32_t kDeMaskWords = 3;

// ---- CSS handler: the name hashes of the property and keyword groups.
inline constexpr int32_t kDeCssHashArrays = 21;
struct DeCssHandler {
  uint32_t* hashes[kDeCssHashArrays];  // each zero-terminated
};

// ---- Stacks
struct DeStyleStackEntry {
  int32_t rootFlag;
  void* box;  // non-zero when the element opened a box
  DeStyle* style;
  DeStyleStackEntry* below;
};
struct DeOffsetStackEntry {
  int32_t areaLeft;
  int32_t areaRight;
  int32_t boxWord;
  void* box;  // the frame open when the entry was pushed (parent-stack top)
  DeOffsetStackEntry* below;
};
struct DeParentStackEntry {
  int32_t areaLeft, areaTop, areaRight, areaBottom;
  int32_t maxLineRight;
  int32_t currentLineHeight;
  int32_t boxLayout[3];
  uint8_t boxLayoutByte;
  void* box;      // the layout item being filled
  int32_t boxKind;  // kind of that item (35: float sub-window)
  int32_t blockValue;
  DeStyleStackEntry* styleEntry;
  DeParentStackEntry* below;
};
inline constexpr int32_t kDeFloatBoxKind = 35;

// The innermost open list as styling sees it.
struct DeListContext {
  int32_t type;
  int32_t position;
  DeListContext* enclosing;
};

// The float module's fields of the rendering state.
struct DeFloatEntry;
struct DeBidiMark;
struct DeFrameExtra;
struct DeElementList;
struct CUtilsArena;
struct DeFloatState {
  DeFloatEntry* head;
  DeFloatEntry* tail;
  int32_t state;  // 0 none pending, 1 pending, 2 placing
  int32_t side;   // of the float placed last: 0 none, 1 left, 2 right
};

// The page's own pools: style-stack entries, the tag stack and the buffer
// that text items point into.
struct DePageHeap {
  CMemPool* styleStackPool;
  CUtilsStack tagStack;
  CUtilsArena* layoutBuffer;
};

// An element handler of the layout driver's table: (element, instance) -> status.
using DeElementHandler = int32_t (*)(XMLNode* element, DeContext* ctx);

// ---- The page's rendering state, one per page: the line, box and stack
// fields styling uses first, then those of items and boxes, floats, the
// layout driver, text runs, links and form controls.
struct RenderingInfo {
  int32_t areaLeft, areaTop, areaRight, areaBottom;
  int32_t penX;
  int32_t lineTop;
  int32_t currentLineHeight;
  int32_t maxLineRight;
  int32_t pendingIndent;
  uint8_t atLineStart;
  uint8_t rootBoxTaken;
  uint8_t isFramePage;
  uint8_t tableFlags[3];  // [0]: percentages of 100 or more count as 0
  int32_t blockValue;
  int32_t rootFontSize;
  uint32_t linkColour, visitedColour, activeColour;  // -1 unset
  int32_t listDepth;
  DeStyleStackEntry* styleStack;
  DeParentStackEntry* parentStack;
  DeOffsetStackEntry* offsetStack;
  DeListContext* listStack;
  DeStyle* rootStyle;
  XMLNode* rootElement;  // the element the layout started from
  XMLNode* cursor;
  XMLNode* resumeElement;  // early-stop element of a closing pass
  void* currentTable;
  // The row group a table's row-group walk is in: kept open while the walk
  // goes on in it (its rows may come in another order than the document's).
  XMLNode* rowGroupElement;
  CMemPool* styleStackPool;  // entries of the style stack (null: the instance's memory)
  uint8_t measuring;         // the current table is being measured
  uint8_t contentArriving;   // the page's content is still arriving
  // Elements open on the page's element stack; elements met beyond the depth
  // limit are laid out in the deepest open element's style: every node
  // before skipEnd belongs to that element.
  int32_t elementDepth;
  uint8_t skipping;
  XMLNode* skipEnd;
  // The instance's layout settings as the driver copies them in at the start
  // of a page's layout.
  uint8_t floatsOff;
  uint8_t positioningOff;
  uint8_t dropPositionedSizes;
  uint8_t limitFontSize;
  int32_t tableMode;
  int32_t borderAdjust;
  uint32_t windowText, windowBackground;  // the owner window's colours

  // ---- Items, lines and boxes (de_le.h)
  int32_t itemPadY;   // half-leading given to items
  int32_t itemGapX;   // gap before the next item
  int32_t lineWork;   // cleared at each new line
  int32_t maxRight;
  DeLayoutItem* lastItem;
  // An outside list marker alone on its line: a block that opens inside the
  // item and moves the line down takes the marker with it.
  DeLayoutItem* lineMarker;
  DeLayoutItem* firstItem;    // the page's first item
  DeLayoutItem* alignedItem;  // the last item already aligned
  DeLayoutStyle* textStyle2;  // a pending run style
  uint8_t textFlag1;
  DeLayoutItem* itemsInLayout;  // the item from which floats are pending
  int32_t boxWork1, boxWork2, boxWork3;  // margin collapsing
  int32_t subWindowWork1, subWindowWork2;
  int32_t textWork1;  // the remaining line width of text layout
  DeLayoutItem* renderCursor;
  uint8_t renderClimb;  // the render walk starts at the cursor item itself
  DeLayoutItem* bidiLineItem;
  DeLayoutItem* bidiLineStart;
  uint8_t bidiLineOpen;
  // Open embeddings in document order (de_bidi_layout.h) and the strong
  // characters on either side of the pending line.
  DeBidiMark* bidiMarks;
  DeBidiMark* bidiMarksTail;
  uint32_t bidiMarkCount;
  char16_t bidiLeading;   // last strong character of what was reordered last
  char16_t bidiTrailing;  // first directional character after the pending line
  uint8_t pageRtl;        // the page's direction record says right-to-left
  uint8_t widerThanView;  // the page was found wider than the screen
  uint8_t tableRows;      // the current table is laying out its rows
  DeLayoutItem* measuringCellBox;  // the cell being measured
  int32_t minSpaceBesideFloat;     // kDeFloatRoomTopPage or kDeFloatRoomFramePage
  int32_t marginLeft, marginTop;   // the context's margins
  uint32_t floatCount;
  uint32_t subWindowCount;
  DeFrameExtra* frames;
  DeFloatState floats;  // pending floats (the float module's)
  int32_t itemsOutsideLists;  // list items met outside any list since the last list began
  int32_t blockSpacing;       // the default space between blocks
  int32_t minLineWidth;       // the least width a line is given
  // The last box removed for want of content; compared, never followed.
  const DeLayoutItem* removedBox;

  // ---- The layout driver's fields (with keepImageSize and emWidth,
  // emHeight below)
  char16_t* title;             // the page title (owned)
  int32_t quoteDepth;          // open q elements
  char16_t quoteText[2];       // the quote mark in use and a terminator
  DeElementHandler resumeHandler;  // called again with the cursor first
  XMLNode* framesetElement;    // the frameset being laid out
  XMLNode* noframesElement;    // the noframes element being laid out (frames off)
  uint8_t embedHandled;        // the last embed showed something (noembed reads it)
  uint8_t reservedFlag;        // 1 when made
  uint8_t heapMade;            // pageHeap holds the page's pools
  DePageHeap pageHeap;         // layoutBuffer below is its buffer

  // ---- The text run being laid out (de_text.h), with textStyle2, textFlag1
  // and textWork1 above and pendingIndent and atLineStart of RenderingInfo.
  char16_t* pendingText;      // the run's prepared text
  char16_t* pendingTextWork;  // cursor: the next character to lay out
  int32_t pendingTextLength;  // in units, after preparation
  int32_t textWork2;          // width for the next piece; -1 unlimited
  int32_t textWork3;          // the line's width for text
  int32_t inLink;             // run kind: 0 plain text, 1 (or 23) link text
  uint8_t pendingTextOwned;   // pendingText was allocated for this run
  uint8_t textFlag2;          // the prepared text holds soft hyphens
  uint8_t textLineEnded;      // the last step ended the line for want of room
  int32_t textFitHint;        // units that fitted the run's last line (a measuring window)
  DeStyle* textStyle;         // the run's style
  // The run's layout style; each item gets a copy of its own through
  // textStyle2, so continuation lines keep the run's font and alignment.
  DeLayoutStyle textRunStyle;
  CUtilsArena* layoutBuffer;  // the page's layout buffer: the texts of laid-out lines
  // The line texts in the layout buffer by their content, so that a line of the same
  // text laid out again takes the one kept (deKeepLineText). Open-addressed, itself in
  // the layout buffer it indexes (lineTextArena; a table of another buffer is empty).
  const char16_t** lineTexts;
  CUtilsArena* lineTextArena;
  uint32_t lineTextMask;  // slots - 1
  uint32_t lineTextCount;

  // ---- Links, targets and page lists (de_pagelist.h)
  DeAnchorInfo* currentAnchor;  // the link being laid out; null outside links
  DeAnchorInfo* lastAnchor;
  int32_t anchorCount;
  uint8_t anchorKind;           // given to each new anchor record
  DeNamedAnchor* interpageWork;  // the page's last in-page target
  int32_t keepImageSize;         // 0 in this product
  int32_t emWidth, emHeight;     // the letter "M" in the root style's font

  // ---- Form controls (de_form.h): the current radio group and whether it
  // has a checked member, the "prev" do taken, and the deferred do elements.
  const char16_t* radioGroupName;
  uint8_t radioGroupChecked;
  uint8_t prevDoTaken;
  DeElementList* deferredDoFirst;
  DeElementList* deferredDoLast;
};

// ---- Access-key counters of a page
inline constexpr int32_t kDeAccessKeySlots = 12;
// Also the page's access-key tables: a table with a name is a counter's and
// takes keys only through it. Slot states: 0 free, 1 reserved by a counter
// reset, 2 claimed by an element, 3 claimed and labelled.
struct DeAccessKeyCounter {
  char* name;  // owned
  int32_t slots[kDeAccessKeySlots];
  void* targets[kDeAccessKeySlots];      // a labelled key's anchor record or form-control item
  int32_t targetKinds[kDeAccessKeySlots];  // 0 anchor, 1 form control
  DeAccessKeyCounter* next;
};

// An element of the page's element stack (the page record's elementStack).
struct DeElementStackEntry {
  XMLNode* element;
  int32_t styled;  // 1 when the element's style is on the style stack
  DeElementStackEntry* below;
};
inline DeElementStackEntry* deElementStack(const DePageContext* page) {
  return static_cast<DeElementStackEntry*>(page->elementStack);
}

// The data of application event 4 for the visited test.
inline constexpr int32_t kDeHistoryVisitedTest = 3;
struct DeHistoryQuery {
  int32_t operation;
  int32_t unset1;
  const char16_t* url;
  int32_t zero[3];
  int32_t unset2;
  uint8_t flag;
  const char16_t* baseUrl;
};

inline int32_t deDocKind(const DePageContext* page) {
  return page && page->document ? page->document->kind : kXmlKindXhtml;
}

// The instance's style pool, made on first use.
int32_t deStylePoolInit(DeContext* ctx);

inline RenderingInfo* deRendering(const DeContext* ctx) {
  return ctx->currentPage ? ctx->currentPage->renderingInfo : nullptr;
}
inline bool deTableMeasuring(const DeContext* ctx) {
  const RenderingInfo* ri = deRendering(ctx);
  return ri && ri->measuring;
}
inline DeStyle* deParentStyle(const DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  return ri && ri->styleStack ? ri->styleStack->style : nullptr;
}
inline bool deMaskTest(const DeContext* ctx, DeMaskBit bit) {
  return ctx->importantFlags && (ctx->importantFlags[bit >> 5] & (1u << (bit & 31))) != 0;
}
inline void deMaskSet(DeContext* ctx, DeMaskBit bit) {
  if (ctx->importantFlags) ctx->importantFlags[bit >> 5] |= 1u << (bit & 31);
}
inline bool deIsImportant(const CSSDeclaration* d) { return d->weight == kCssImportantWeight; }
// Sets the bit when the declaration is important.
inline void deMaskMark(DeContext* ctx, const CSSDeclaration* d, DeMaskBit bit) {
  if (deIsImportant(d)) deMaskSet(ctx, bit);
}

// ---- Values (de_css_values)
int32_t deZoomed(const DeContext* ctx, int32_t value);
// The length limit of the page's zoom.
int32_t deLengthLimit(const DeContext* ctx);
int32_t deClampLength(const DeContext* ctx, int64_t value);
uint32_t deParseColor(DeContext* ctx, uint32_t defaultColour, const char* text);
// Pixels of a length, clamped to the length limit.
int32_t deParseLength(const char* text, int32_t mode, const DeStyle* style, DeContext* ctx,
                      int32_t* out);
// The same, saturated only at kDeStyleLengthSaturation, for the callers
// that refuse a size beyond the limit instead of clamping it.
int32_t deParseLengthUnbounded(const char* text, int32_t mode, const DeStyle* style, DeContext* ctx,
                               int32_t* out);
int32_t deGetFontRelativeLength(const char* factor, const DeStyle* style, DeContext* ctx,
                                char16_t character, int32_t* width, int32_t* height);
int32_t dePercentOf(const char* text, int32_t reference, DeContext* ctx);
uint32_t deCssGetNamedColor(const char* name);
uint32_t deCssGetSingleColor(const char* name);

// ---- Property dispatch (de_style_handler)
int32_t deCssHandlerInit(DeContext* ctx);
void deCssHandlerDeinit(DeContext* ctx);
int32_t deCssApplyProperty(DeContext* ctx, CSSDeclaration* decl, DeStyle* style);
int32_t deApplyStyleDeclarations(DeContext* ctx, CSSDeclaration* list, DeStyle* style);
int32_t deParseStyleAttribute(DeContext* ctx, char* text, uint32_t priority, DeStyle* style);
// Copies the value into the scratch buffer (owned 0) or a new block (owned 1).
char* deCssCopyValue(DeContext* ctx, const CSSDeclaration* decl, int32_t* owned);
void deCssFreeValue(DeContext* ctx, char* copy, int32_t owned);
char* deCssNextToken(char** position);
int32_t deCssLookupBorderStyle(DeContext* ctx, const char* value, int32_t* code);
int32_t deCssLookupBackgroundRepeat(DeContext* ctx, const char* value, DeStyle* style);
// 1 and the keyword's value when the value is a keyword of the group.
int32_t deCssLookupKeyword(DeContext* ctx, int32_t group, const char* value, int32_t* out);
void deCssSetMarqueeDefaults(DeStyle* style);

// Keyword groups (hash arrays 9-20 of the handler).
enum DeKeywordGroup : int32_t {
  kDeKwTextAlign = 9,
  kDeKwTextTransform = 10,
  kDeKwFontSize = 11,
  kDeKwFontStyle = 12,
  kDeKwFontStretch = 13,
  kDeKwDisplay = 14,
  kDeKwClear = 15,
  kDeKwVerticalAlign = 16,
  kDeKwHalign = 17,
  kDeKwBackgroundRepeat = 18,
  kDeKwListStyleType = 19,
  kDeKwBorderStyle = 20,
};

// ---- Stacks and sub-records (de_stack_utils)
int32_t deAllocStyleBox(MemContext* memory, DeStyle* style);
int32_t deAllocStyleBorder(MemContext* memory, uint32_t colour, int32_t width, int32_t borderStyle,
                           DeStyle* style);
int32_t deAllocStyleEdges(MemContext* memory, DeStyleEdges** slot);
int32_t deAllocStyleList(DeContext* ctx, DeStyle* style);
int32_t deAllocStyleTable(MemContext* memory, DeStyle* style);
int32_t deAllocStyleOutline(MemContext* memory, DeStyle* style);
int32_t deStyleStackPush(int32_t rootFlag, void* box, DeStyle* style, DeContext* ctx);
DeStyleStackEntry* deStyleStackPop(RenderingInfo* ri);
int32_t deOffsetStackAdd(MemContext* memory, int32_t leftIndent, int32_t rightIndent, RenderingInfo* ri);
void deOffsetStackRemove(MemContext* memory, RenderingInfo* ri);
int32_t deParentStackPush(MemContext* memory, void* box, int32_t boxKind, DeStyle* style,
                          RenderingInfo* ri);
void deParentStackPop(MemContext* memory, RenderingInfo* ri);

// ---- Style records and computation (de_style_process)
int32_t deNewStyle(DeContext* ctx, DeStyle** out);
int32_t deCopyStyle(DeContext* ctx, const DeStyle* style, DeStyle** out);
void deCopyInheritedStyle(const DeStyle* source, DeStyle* target);
void deFreeStyle(DeContext* ctx, DeStyle* style);
int32_t deGetDefaultStyle(DeContext* ctx, DeStyle** out);
int32_t deGetElementStyle(XMLNode* element, DeContext* ctx);
int32_t deComputeStyle(int32_t rootFlag, DeContext* ctx, XMLNode* element, DeStyle* style);
int32_t deApplyUniversalRules(DeContext* ctx, CSSRule* rules, DeStyle* style);
// Frees the index of built-in sheet `slot` (its rules by name, made on first use by the
// matching below), before the sheet goes.
void deFreeRuleIndex(DeContext* ctx, int32_t slot);
int32_t deApplyMatchingRules(DeContext* ctx, XMLNode* element, CSSRule* rules, DeStyle* style);
// The same with the element matched under another name (WML 2 elements
// without their prefix).
int32_t deApplyMatchingRulesAs(DeContext* ctx, XMLNode* element, const char* name, CSSRule* rules,
                               DeStyle* style);
int32_t deCloseElements(XMLNode* next, DeContext* ctx);
int32_t deIsAlignBlockElement(const char* tag);
void deSetTableDisplay(const XMLNode* element, DeStyle* style);
int32_t deApplyTableSectionStyle(XMLNode* element, DeContext* ctx, RenderingInfo* ri, DeStyle* style);
void deMarkRowGroupStyle(DeContext* ctx);
void deMakeLayoutStyle(DeContext* ctx, const DeStyle* style, DeLayoutStyle* out);
void deExpandLayoutStyle(const DeLayoutStyle* layoutStyle, DeStyle* out);
// The element's attribute of that name (ASCII case ignored), or null.
const XMLAttr* deFindAttribute(const XMLNode* element, const char* name);

// ---- Style elements and selectors (de_style_sheet)
int32_t deHandleStyleElement(XMLNode* element, DeContext* ctx);
int32_t deLoadStyleElement(int32_t unused, XMLNode* element, DeContext* ctx, DePageContext* page);
int32_t deAddStyleSheet(char* text, XMLNode* element, DeContext* ctx, DePageContext* page);
int32_t deEnableStyleSheet(XMLNode* element, DePageContext* page);
void deDisableScopedStyleSheets(XMLNode* element, DePageContext* page);
void deFreeStyleSheetEntries(DeContext* ctx, DePageContext* page);
CSSSelector* deFindCompoundStart(CSSSelector** part);
int32_t deMatchCompound(DeContext* ctx, XMLNode* element, CSSSelector* first, CSSSelector* last,
                        int32_t utf8, int32_t* status);
int32_t deMatchDescendant(DeContext* ctx, int32_t utf8, XMLNode** element, CSSSelector** part,
                          int32_t* status);
int32_t deMatchChild(DeContext* ctx, int32_t utf8, XMLNode** element, CSSSelector** part,
                     int32_t* status);
int32_t deMatchAdjacent(DeContext* ctx, int32_t utf8, XMLNode** element, CSSSelector** part,
                        int32_t* status);
int32_t deMatchCombinators(DeContext* ctx, XMLNode* element, CSSSelector* part, int32_t utf8,
                           int32_t* status);
int32_t deMatchPseudoRule(DeContext* ctx, XMLNode* element, CSSSelector* first,
                          CSSSelector* pseudo, CSSRule* rule, DeStyle* style, int32_t* match);
int32_t deApplyPseudoElementRule(DeContext* ctx, XMLNode* element, CSSSelector* first,
                                 CSSSelector* pseudo, CSSRule* rule, DeStyle* style, DeStyle** slot);
int32_t deIsVisitedLink(DeContext* ctx, XMLNode* element, int32_t* status);
int32_t deIsFirstChild(const XMLNode* element);
int32_t deMatchClassList(DeContext* ctx, const char16_t* value, int32_t utf8, CSSSelector** part,
                         int32_t* status);
int32_t deMatchAttributeSelectors(DeContext* ctx, XMLNode* element, int32_t utf8,
                                  CSSSelector** part, int32_t* status);
int32_t deCompareSelectorValue(DeContext* ctx, int32_t utf8, const char16_t* value,
                               const char* text);
const char16_t* deGetPageBaseUrl(DeContext* ctx);
// The address relative ones of the page resolve against: its base element's, else its own.
const char16_t* deBaseUrlOf(const DePageContext* page);
// The node after the element's subtree in document order, or null.
XMLNode* deGetNodeAfterSubtree(XMLNode* element);
