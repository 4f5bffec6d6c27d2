// The layout driver: turns the parsed document of one page into layout items
// a slice at a time, and keeps the page's rendering state between slices.
//
// Display control calls deHandleLayout for the page being shown (the
// instance's current page) when content has arrived and each time the layout
// timer fires. The driver is a state machine over the page's layout state
// word: 0 nothing done, 1 head incomplete (waiting for the layout root), 2
// laying out elements, 3 a text node half laid out, 4-6 table passes, 7 a
// WML context action waiting for the whole deck, 8 done. Every step starts a
// time slice, resumes where the last one stopped (the cursor, the resume slot
// and the state word hold the whole position) and answers 0 (done), kDeWait
// (more data or the user) or kDeSliceUsed (call again). Nothing blocks.
//
// The rendering state is one DeLayoutInfo per page (de_le.h), handed out as
// the page's RenderingInfo; deInitializeRendering makes it and
// deFreeRenderingInfo frees it with everything it owns.
#pragma once

#include <cstdint>

#include "de_context.h"
#include "de_datautils.h"
#include "de_le.h"
#include "de_status.h"
#include "xml_tree.h"

// ---- Layout states (the page's layoutState word)
enum DeLayoutState : uint32_t {
  kDeLayoutStart = 0,
  kDeLayoutHead = 1,
  kDeLayoutElements = 2,
  kDeLayoutText = 3,
  kDeLayoutTableRows = 4,
  kDeLayoutRowGroups = 5,
  kDeLayoutColumnWidths = 6,
  kDeLayoutContextAction = 7,
  kDeLayoutDone = 8,
};

// ---- Status codes under the driver's names
inline constexpr int32_t kDeLayoutWait = kDeWait;            // -0x20201
inline constexpr int32_t kDeLayoutSliceUsed = kDeSliceUsed;  // -0x20202
inline constexpr int32_t kDeElementSkipped = kDeNotDisplayed;  // -0x20209
inline constexpr int32_t kDeNotHandled = kDeNotFound;          // -0x2020A
inline constexpr int32_t kDeHandlerDeclined = kDeNotSupported;  // -0xA0C05
inline constexpr int32_t kDeBadLayoutState = kDeBadArgument;    // -0xA0C06
// A search for a context action that did not decide.
inline constexpr int32_t kDeActionNotFound = kDeStoppedFrame;  // -0xA0C0C

// ---- Product settings
// Milliseconds of one layout slice, and the layout work between clock reads.
inline constexpr uint32_t kDeLayoutSliceMs = 500;
inline constexpr uint32_t kDeLayoutWorkThreshold = 50;
// Sheet numbers of a page's own sheets start here (the page's counter adds).
inline constexpr uint32_t kDePageSheetBase = 100000;
// Application events the driver raises.
inline constexpr int32_t kDeAppEventObject = 5;      // an object handed to the application
inline constexpr int32_t kDeAppEventFavicon = 14;    // the page icon's URL
inline constexpr int32_t kDeAppEventDisplayStart = 28;
inline constexpr int32_t kDeAppEventMeta = 35;       // a meta http-equiv record
// Inline request types.
inline constexpr int32_t kDeRequestStyleSheet = 0;
inline constexpr int32_t kDeRequestSound = 10;
// Page content kinds (the page's pageType).
inline constexpr uint32_t kDeContentMarkup = 0;
inline constexpr uint32_t kDeContentWbxml = 1;
inline constexpr uint32_t kDeContentImage = 2;
inline constexpr uint32_t kDeContentPlainText = 3;

// ---- The page's timer record (a WML card timer or a refresh)
struct DePageTimer {
  char16_t* text;      // the timer's variable name, or the refresh text (owned)
  uint32_t delay;      // tenths of a second
  uint32_t reserved1;
  XMLNode* element;    // the timer or meta element; null for a refresh header
  uint32_t reserved2;
};
// Delays saturate here: about 13.6 years in tenths of a second, beyond any
// timer a deck means, and the sum with the clock stays inside 32 bits.
inline constexpr uint32_t kDeMaxTimerDelay = 0x7FFFFFFFu / 10u;

// The page's icon candidate: href and MIME type (both owned).
struct DePageIcon {
  char16_t* href;
  char16_t* type;
};

// A relation link of the page (newest first).
struct DeRelationLink {
  const char16_t* relation;  // the element's value, not copied
  const char16_t* title;     // the title, else the relation
  XMLNode* element;
  DeRelationLink* next;
};

// An element kept for later (the head's relation links, laid out once the
// page has its rendering state).
struct DeHeadLink {
  XMLNode* element;
  DeHeadLink* next;
};

// A marquee of the page (newest first); box is its sub-window item.
struct DeMarqueeRecord {
  DeLayoutItem* box;
  DeMarqueeRecord* next;
  // The animation, kept by the marquee tick: pixels moved in this pass, the
  // children's start (less the padding), pixels per tick, passes done,
  // pixels of one pass, the view's scroll at the last tick, the direction
  // now (alternate flips it), set up, and the children at a pass's start.
  int32_t offset;
  int32_t startX;
  int32_t startY;
  int32_t step;
  int32_t passes;
  int32_t travel;
  int32_t lastScrollX;
  int32_t lastScrollY;
  int32_t directionState;
  uint8_t started;
  uint8_t placed;
};

// The data of application event 35.
struct DeMetaEvent {
  const char16_t* httpEquiv;
  const char16_t* content;
  const char16_t* base;
  uint32_t word1;
  uint32_t word2;
  uint32_t requestId;
};

// The data of application event 5.
struct DeObjectEvent {
  uint8_t inFile;    // bit 0 of the content node's flags
  void* body;        // buffer, or the UTF-16 file name
  uint32_t length;
  uint32_t zero1;
  uint32_t zero2;
  const char* contentType;
  uint32_t one;
  XMLNode* element;
  uint32_t drm;
};

// ---- The layout driver
int32_t deHandleLayout(XMLNode* rootHint, DeContext* ctx);
int32_t deInitializeRendering(DeContext* ctx);
int32_t deInitializeLayout(char16_t* title, XMLNode* root, DeContext* ctx, DePageContext* page);
int32_t deFinalProcess(int32_t status, DeContext* ctx);
// Frees the page's rendering state with its stacks, lists and items; the
// page is left without one.
void deFreeRenderingInfo(DeContext* ctx, DePageContext* page);
// Frees the records the layout left with the page (timer, icon, relation
// and head links, marquees, the waiting title, access-key tables and
// in-page targets).
void deFreeLayoutPageRecords(DeContext* ctx, DePageContext* page);
// Frees what the instance keeps for every page's layout (built-in sheets,
// CSS handler, pools).
void deFreeLayoutInstance(DeContext* ctx);

// Plain-text and image pages.
int32_t deHandleInlineLayout(char16_t* text, uint32_t length, uint8_t owned, DeContext* ctx);
int32_t deContinueTextLayout(DeContext* ctx);
int32_t deHandleImageLayout(DeContext* ctx);

// Head elements and WML context actions.
int32_t deHanldeHeadElements(XMLNode* rootHint, DeContext* ctx, XMLNode** outRoot, char16_t** title);
void deDetectQuirksMode(DePageContext* page);
int32_t deCheckContextAction(XMLNode* card, DeContext* ctx);
int32_t deFindCardAction(DeContext* ctx, XMLNode* card, const char* const names[3], XMLNode** out);
int32_t deFindOnEventAction(DeContext* ctx, XMLNode* start, const char* name1, const char* name2,
                            int32_t scope, XMLNode** out);
inline constexpr int32_t kDeActionScopeCard = 0;
inline constexpr int32_t kDeActionScopeTemplate = 1;

// The node walk.
int32_t deHandleOtherElements(DeContext* ctx);
int32_t deContinueLayout(DeContext* ctx);
int32_t deLayoutNextNode(XMLNode* node, RenderingInfo* ri, DePageContext* page, DeContext* ctx);
int32_t deLayoutNode(XMLNode* node, RenderingInfo* ri, DeContext* ctx);
int32_t deDispatchElement(XMLNode* element, DeContext* ctx, RenderingInfo* ri);
int32_t deHandleRowGrpElements(DeContext* ctx);
int32_t deResumeTextLayout(DeContext* ctx);
void dePropagateLayoutExtents(DeContext* ctx, RenderingInfo* ri);
int32_t deFinishFrameLayout(DeContext* ctx, RenderingInfo* ri);

// Page-level requests.
int32_t deCheckRefreshHeader(DeContext* ctx, DePageContext* page);
int32_t deRequestFavicon(DeContext* ctx, DePageContext* page);
int32_t deLayoutHeadLinks(DeContext* ctx);

// Image and object operations.
int32_t deGetAltText(DeContext* ctx, XMLNode* element, char16_t** outText, uint8_t* outOwned);
int32_t deGetObjectURI(const char16_t* uri, DeContext* ctx, XMLNode* element, char16_t** outUri);
int32_t deSendObjectRequest(XMLNode* element, DeDataNode* node, DeContext* ctx);
