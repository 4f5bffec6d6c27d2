// The shared room holds the records and utilities the rest of the display engine and the layout share.
//
// The display engine's shared records: the instance (DeContext, one per owner
// window) and the page (DePageContext, one per top page and frame), with the
// records that cross the interface into the display engine (DeResponse,
// DeContentMore, DeFetchRequest).
//
// The instance owns its pages, request list, content data list, pools, WML
// variable store, navigation history list, bidi object and CSS handler. The
// groups that other modules build are kept here as pointers to records they
// declare (incomplete here); the fields are named as the modules that own
// them read them. Every block hangs from the instance's memory context.
#pragma once
#include <cstdint>

#include "css_sheet.h"
#include "cutils_charset.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "xml_tree.h"
#include "zdd_mmi.h"

// The credentials the shell's authentication dialog fills for a challenged
// request; requests carry copies of it whole.
inline constexpr int kDeAuthTextUnits = 256;
inline constexpr int kDeAuthChallengeFields = 6;
inline constexpr uint8_t kDeAuthBasic = 1;  // any other scheme byte is Digest
struct AuthCredentialRecord {
  uint8_t scheme;
  char16_t user[kDeAuthTextUnits];
  char16_t password[kDeAuthTextUnits];
  char challenge[kDeAuthChallengeFields][kDeAuthTextUnits];
};

// What the application is told with an authorization challenge (events 15
// and 16): the challenged request and the response's header list, which
// holds the WWW-Authenticate or Proxy-Authenticate header. Every pointer
// stays the display engine's and lives only while the event is handled.
struct DeAuthChallengeRecord {
  const char16_t* url;
  const char16_t* text;  // a second text of the request, none so far
  const void* postData;
  uint32_t postLength;
  const CUtilsNVList* headers;
  uintptr_t extra;  // a further word of the request, none so far
};

// Records that later modules build; only pointers to them live here.
struct BidiContext;           // the bidi object (bidiCreate)
struct DeAnchorInfo;          // anchor records of a page's links
struct DeAsyncRequest;        // asynchronous-request list of the request list
struct DeContentState;        // content processing (multipart records, options it reads)
struct DeCssHandler;          // property-name hashes and keyword arrays
struct DeDataNode;            // a received body (de_datautils.h)
struct DeDrmState;
struct DeFindState;          // find in page and link detection
struct DeSavedFormValue;     // saved form-control values (de_form.h)
struct DeFrameHistory;       // frame history list
struct DeInlineTimerRecord;  // inline-content timer record
struct DeObjectSizeWait;     // objects whose size comes later (inline content)
struct DeLayoutItem;         // layout item (de_layout_item.h)
struct DeLayoutStyle;
struct DeRuleIndex;
struct DeMultipartRecord;  // a multipart body being processed
struct DeNavList;          // navigation history list (de_navlist.h)
struct DePageDo;           // a WML do element of the layout
struct DeRedirectData;     // pending redirect data
struct DeRequestInfo;      // the page's request record
struct DeRequestNode;      // one inline request of the request list
struct DeSavePageState;
struct DeStyle;
struct DeTimerState;   // layout, card, inline and marquee timers
struct DeWmlVarStore;  // WML variables (de_wmlvar.h)
struct RenderingInfo;  // per-page layout state
struct WmlsRequest;    // a pending WMLScript request
struct XMLParser;      // a markup parse that goes on with the next piece
struct DePageTimer;     // the page's card timer or refresh (layout driver)
struct DePageIcon;      // the page's icon candidate
struct DeRelationLink;  // relation links of a page
struct DeHeadLink;      // relation links met before the rendering state
struct DeMarqueeRecord; // marquees of a page
struct DeMapEntry;      // image maps of a page

// ---- Records that cross the interface.

// Post data of a request or response: kind 1 means data is the UTF-16 name of
// the file holding the body, any other kind bytes.
inline constexpr uint8_t kDePostDataFile = 1;
struct DePostData {
  uint32_t length;
  uint8_t kind;
  void* data;
};

// The first piece of a response, built by the engine services on their stack;
// every field they do not name is 0.
struct DeResponse {
  uint32_t requestId;
  char16_t* url;  // the request's URI block, handed to the display engine
  DePostData* postData;
  int32_t code;           // 0, or why the request failed
  char* contentType;      // 8-bit, or null
  CUtilsNVList* headers;  // taken over by the content node
  uint32_t totalLength;   // announced length, 0 unknown
  uint8_t* data;
  uint32_t length;   // bytes of this piece
  uint8_t moreData;  // 1 while further pieces follow
  uint32_t httpStatus;
  uint8_t fromCache;         // the "first byte flag" of a content node
  uint8_t bufferHandedOver;  // the "second byte flag": the node takes data as it is
};

// Each later piece of a response.
struct DeContentMore {
  uint32_t requestId;
  uint8_t* data;
  uint32_t length;
  uint8_t moreData;
  int32_t code;
};

// A fetch request given to zdi_DEFetchRequest.
struct DeFetchRequest {
  char16_t* uri;
  DePostData* postData;
  AuthCredentialRecord* credentials;
  AuthCredentialRecord* proxyCredentials;
  CUtilsNVList* headers;
  uint8_t reload;  // 1: bypass the cache
};

// The application callback: (application data, owner window, DeAppEvent, data).
using DeAppCallback = int32_t (*)(void* appData, zdd_MMIHandle ownerWindow, int32_t event,
                                  void* data);

// DeAppEvent numbers raised by the modules of this layer.
inline constexpr int32_t kDeAppEventStopAll = 31;      // stop every fetch; no data
inline constexpr int32_t kDeAppEventStopFetch = 32;    // stop one fetch; DeRequestIdRecord
inline constexpr int32_t kDeAppEventContentDone = 33;  // done with a response; DeContentDone

struct DeRequestIdRecord {
  uint32_t requestId;
};
struct DeContentDone {
  uint32_t requestId;
  CUtilsNVList* headers;  // the application frees it
};

// ---- Style-sheet holders.

// A sheet with its enabled word and the last @import entry already requested
// for it: the page's common sheet, a scoped style element's own sheet, and the
// record of a sheet fetched through @import.
struct DeCssSheetHolder {
  CSSStyleSheet sheet;
  uint32_t enabled;       // 1 on
  CSSImport* lastImport;  // null until the first import was handled
  uint32_t importsTaken;  // imported sheets asked for or parsed into it
};

// One style element of a page.
struct DeStyleSheetEntry {
  char* text;  // 8-bit, owned
  XMLNode* element;
  DeCssSheetHolder* ownSheet;  // only when made with the scoped-style switch on
  DeStyleSheetEntry* next;
};

// ---- The page.

// A page's counted reference to a content node.
struct DePageDataRef {
  DeDataNode* node;
  DePageDataRef* next;
};

// A named anchor of a page (the fragment targets).
struct DeNamedAnchor {
  int32_t x;
  int32_t y;
  XMLNode* element;
  DeNamedAnchor* next;
};

struct DeAccessKeyCounter;
struct DeRadioGroup;  // radio groups of a page (de_draw.h)

using DeUrlCompare = int32_t (*)(const char16_t* a, const char16_t* b);

// History mode of a page.
inline constexpr uint32_t kDePageHistoryNew = 0;
inline constexpr uint32_t kDePageHistoryReplace = 2;

struct DePageContext {
  DeLayoutItem* frameBox;
  DeDataNode* contentNode;  // the page's content node reference
  uint8_t* postData;
  uint32_t postDataLength;
  char16_t* pageUrl;
  char16_t* title;
  XMLParseResult* document;  // parse result with its kind (WML 1.x 0, WML 2.0 1)
  XMLParser* parser;         // the parse of a body still arriving, else null
  RenderingInfo* renderingInfo;
  DeRequestInfo* requestInfo;
  uint32_t historyMode;     // kDePageHistory...
  DeUrlCompare compareUrl;  // the UTF-16 compare at creation
  uint8_t created;          // 1 at creation
  DePageContext* parent;
  DePageContext* next;  // the top page keeps the list of frame pages

  // Content data references of this page (first, last).
  DePageDataRef* firstDataRef;
  DePageDataRef* lastDataRef;

  // Addresses and document state.
  char16_t* baseUrl;
  char16_t* baseTarget;
  char16_t* requestUrl;
  uint8_t strict;                 // 1 strict, 0 quirks
  DeUrlCompare compareAttribute;  // attribute comparison of the quirks mode
  uint32_t pageType;              // kind of the page shown (content processing)
  uint32_t layoutState;           // the layout driver's state word
  DeMultipartRecord* multipart;

  // Style sheets of the page.
  DeStyleSheetEntry* firstSheetEntry;
  DeStyleSheetEntry* currentSheetEntry;
  uint32_t sheetCounter;
  DeCssSheetHolder* commonSheet;  // linked sheets and unscoped style elements; made on first use

  // Access keys.
  DeAccessKeyCounter* firstAccessKeyCounter;
  DeAccessKeyCounter* currentAccessKeyCounter;

  // Named anchors (fragment targets).
  DeNamedAnchor* firstAnchor;

  // Kept for the layout driver.
  XMLNode* firstContentNode;
  XMLNode* htmlElement;
  XMLNode* headResume;
  XMLNode* headElement;
  XMLNode* actionElement;
  void* elementStack;
  int32_t frameItemGrowth;
  // The layout driver's page records: the title kept while the head waits,
  // the timer, icon, relation-link, head-link and marquee records, the
  // access keys used (0-9, "#", "*"), the meta-handled flag, the number of
  // the sheet last requested and the page's own style text (8-bit, owned).
  char16_t* headTitle;
  DePageTimer* timerRecord;
  DePageIcon* icon;
  DeRelationLink* relationLinks;
  DeHeadLink* headLinks;
  DeMarqueeRecord* marquees;
  DeMapEntry* maps;  // the page's image maps, newest first (layout's images)
  uint8_t accessKeysUsed[12];
  uint8_t metaHandled;
  uint32_t sheetNumber;
  char* styleText;

  // Frame pages.
  uint32_t frameLayoutState;
  zdd_MMIHandle frameWindow;
  char16_t* frameName;
  uint8_t isFrame;
  zdd_MMIRect frameArea;

  // The WML card timer of the page: its value in tenths of a second (0 none),
  // the handle the application gave, and whether it runs.
  uint32_t cardTimerValue;
  void* cardTimer;
  uint8_t cardTimerRunning;
  uint8_t wmlFrame;           // a frame that shows a WML deck
  uint8_t inFrameNavigation;  // navigations from this frame stay in it
  char16_t* jumpFragment;     // the fragment a same-document jump shows
  uint32_t frameId;           // a frame's place in its frameset, kept with the history
  DeRadioGroup* radioGroups;  // the page's radio groups (the rendering helpers')
};

// ---- The instance.

// The page-operation block: find state, save-page state, and a member that
// is set to none and never used.
struct DePageOps {
  DeFindState* findState;
  DeSavePageState* savePageState;
  void* unused;
};

// Display-mode record of option 0, as the shell fills it from its display options.
struct DeDisplayMode {
  uint32_t mode;             // 0 normal, 1 (at start) fit to the screen, 2 best fit
  uint32_t maxLayoutWidth;   // reference width of layout: 800 in normal mode, 0 in the others
  uint8_t layoutFlag;        // set: image elements are skipped altogether
  uint8_t directImage;       // image types count as shown content for page requests
  uint16_t reserved;
  uint32_t linkAccessKeyMode;
  uint32_t formAccessKeyMode;  // 0 hint after the control, 1 before, 2 keys only, 3 no keys
};
static_assert(sizeof(DeDisplayMode) == 20, "the shell's option 0 record");

// The adaptive-rendering switches of option 10, in their documented order: one
// word each, as the shell's registry sets hold them.
inline constexpr int kDeAdaptiveSwitches = 19;
struct DeAdaptiveRendering {
  uint32_t general, form, button, image, table, imageMap, frame, noFrame, inlineFrame, link,
      fontSize, margin, padding, position, percentage, indentation, wrapText, lineHeight, floatText;
};

// Option 12: the media list and the CSS switches.
struct DeMediaOption {
  const char* const* mediaList;  // configured media names, null-terminated; null for none
  uint8_t cssOn;                 // 1 at start: sheets are fetched and applied
  uint8_t secondSwitch;
};

// The seven counters given with the progress event.
struct DeProgress {
  uint32_t bytesReceived;
  uint32_t imagesRequested;
  uint32_t imagesFinished;
  uint32_t typedRequested;
  uint32_t typedFinished;
  uint32_t otherRequested;
  uint32_t otherFinished;
};

// Scroll position and view state.
struct DePoint {
  int32_t x;
  int32_t y;
};

inline constexpr int kDeLayoutDefaults = 39;
inline constexpr int kDeLayoutCosts = 15;
inline constexpr int kDeMarqueeSteps = 3;
inline constexpr int kDeScratchBytes = 128;
// Item styles kept for sharing between text items (deShareItemStyle).
inline constexpr int kDeSharedItemStyles = 8;
inline constexpr int kDeScratchUnits = 64;
inline constexpr int kDeListIndentLevels = 4;
inline constexpr int kDeBuiltinSheets = 3;  // common, WML 1, WML 2

struct DeContext {
  zdd_MMIHandle ownerWindow;
  DeAppCallback appCallback;
  void* appData;
  zdd_MMIRect view;  // client area less the margins

  // Options.
  DeDisplayMode option0;
  uint8_t option1;
  uint8_t option2[3];  // [1] switches the same-host image filter on
  uint16_t option3;
  uint8_t imagesFocusable;  // option 4
  uint32_t refererPolicy;   // option 5
  uint8_t option8;
  DeMediaOption media;           // option 12
  DeAdaptiveRendering adaptive;  // option 10
  uint8_t adaptiveGiven;
  uint8_t layoutMode;  // 1: left and right move sideways
  int32_t scrollStep;
  int32_t resultCode;  // 0 while the page is healthy

  // Page-level request state.
  uint8_t loading;
  uint8_t reloadRequest;
  uint32_t navDirection;  // 0 new, 1 back, 2 forward
  char16_t* pendingFragment;

  DeProgress progress;
  DeDataNode* loadingResponse;  // page response being received
  uint32_t pageType;
  DeRedirectData* pendingRedirect;
  DeDataNode* pageContentNode;
  DePageContext* topPage;
  DePageContext* currentPage;
  uint32_t layoutPassActive;

  // Request list.
  DeRequestNode* firstRequest;
  DeRequestNode* lastRequest;
  DeRequestNode* nextRequestToSend;
  uint8_t requestsHeld;
  DeAsyncRequest* asyncRequests;
  uint32_t maxRequestsOut;  // 14
  uint32_t requestsAvailable;
  uint32_t requestsAdded;
  uint32_t requestsDeleted;
  uint32_t requestsSent;
  uint32_t requestState;

  uint32_t redirectCount;
  char16_t* shownTarget;  // card or fragment shown
  uint32_t displayState;  // kDeDisplay...
  uint8_t redrawWanted;
  uint8_t redrawRunning;  // set while a redraw lays the page out again
  // An image arrived while the page was still being laid out and was put in
  // its placeholder's place at a guessed size: the end of that layout keeps
  // the redraw wanted, so that the page is laid out again with the image's
  // own size.
  uint8_t redrawAfterLayout;
  // How deep the imported sheet being parsed now sits (0: a page's own sheet).
  uint32_t importDepth;
  uint8_t restartCardTimer[2];
  DeTimerState* timers;
  DeLayoutItem* laidOutPage;

  // Pools of layout items, anchors, layout styles and styles.
  CMemPool* itemPool;
  CMemPool* anchorPool;
  CMemPool* layoutStylePool;
  CMemPool* stylePool;
  // Item styles that text items of other looks may share, the latest kept in a ring;
  // an entry leaves when its record is freed.
  DeLayoutStyle* sharedItemStyles[kDeSharedItemStyles];
  uint32_t sharedItemStyleNext;

  int32_t layoutDefaults[kDeLayoutDefaults];
  uint32_t layoutBudget;  // work units per clock read
  int32_t layoutCosts[kDeLayoutCosts];
  uint32_t layoutWork;      // summed item costs since the step began
  uint32_t timeSliceMs;     // 500
  uint32_t sliceStartTick;  // tick count at which the current slice began
  uint32_t zoomedWidth;
  uint32_t zoomedHeight;
  uint16_t zoomPercent;
  uint32_t dpi;

  DeLayoutItem* focusedBox;
  uint32_t focusedBoxCount;  // boxes that make up the focused element
  DePoint scroll;
  DePoint documentSize;
  void* navigationTarget;  // pending history item with frame states

  uint8_t addToHistory;  // 1 at start
  uint32_t historyDirection;
  uint32_t marqueeInterval;
  int32_t marqueeSteps[kDeMarqueeSteps];

  DeWmlVarStore* wmlVars;
  DeCssHandler* cssHandler;
  DeNavList* navList;
  MemContext* memory;
  int32_t inMemoryMaximum;  // 0: every network body goes to a file
  char16_t* tempFolder;     // "TempFiles"
  char pathSeparator[2];    // "/"
  char16_t* secondNameBuffer;
  uint8_t inEvent;
  uint8_t submitNotify;  // option 13
  DeInlineTimerRecord* inlineTimer;
  DeObjectSizeWait* objectSizeWaits;
  BidiContext* bidi;
  DePageOps pageOps;
  void* filterBlock;  // same-host image filter (empty)
  CUtilsCharsetEncoder utf8Encoder;
  DeDrmState* drm;
  DeContentState* contentState;

  // Content data list (head: the page on screen) and the page being loaded.
  DeDataNode* firstData;
  DeDataNode* lastData;
  DeDataNode* pageDataNode;
  uint8_t* pagePostData;
  uint32_t pagePostDataLength;
  uint8_t fragmentSplit;  // the page URL's fragment was split off before sending

  // Fields the layout reads.
  char scratch[kDeScratchBytes];
  char16_t scratchWide[kDeScratchUnits];
  uint8_t inheritFlag;
  uint32_t* importantFlags;
  uint8_t lineHeightSwitch;
  uint8_t percentageSwitch;
  uint8_t authorStyle;  // 1 at creation
  uint8_t scopedStyle;  // 0 at creation
  uint32_t imageSuppression;
  uint32_t objectSetting;
  uint8_t imageBorder;
  uint8_t fitToWidth;
  uint32_t frameMode;
  uint32_t framesOff;
  uint32_t inlineFrameMode;
  uint32_t listIndentMode;
  int32_t listIndents[kDeListIndentLevels];
  int32_t markerGap;
  int32_t objectSpacing;
  int32_t imageBorderWidth;
  uint32_t inlineScripts;
  uint32_t externalScripts;
  uint32_t objects;
  uint32_t itemTotal;
  uint32_t itemObjects;
  uint32_t itemMarkers;
  uint32_t itemMedia;
  uint32_t layoutNesting;
  zdd_MMIRect pendingFrameArea;
  uint32_t pendingFrameCount;
  DeFrameHistory* frameHistory;
  uint32_t redrawReason;        // 2 while a script asks for a redraw
  WmlsRequest* pendingScripts;  // newest first
  // The address blocks of the fetches scripts sent, until their answers come
  // (de_script.cpp); those of runs dropped meanwhile are marked stale.
  struct DeScriptFetch* scriptFetches;

  // Kept by the layout driver for all pages.
  CSSStyleSheet* builtinSheets[kDeBuiltinSheets];
  char* builtinSheetTexts[kDeBuiltinSheets];
  DeRuleIndex* builtinRuleIndex[kDeBuiltinSheets];  // each built-in sheet's rules by name; made on first use
  uint32_t baseFontSize;
  DePageContext* resumePage;
  uint32_t relayoutWidth;
  uint32_t relayoutState;
  uint8_t displayStarted;
  uint32_t savedNavDirection;  // 1: the page was entered going back (the backward flag)
  DeAnchorInfo* firstAnchor;
  // The layout driver's instance settings and state: a second card ended the
  // page, media off (no images, no sounds), an object handed over once,
  // access-key mode (0 hint after, 1 before, 2 mark only, 3 ignored),
  // empty-link mode (1 shows title or href), relation-link mode (1 inline,
  // 2 listed), pages with marquees, the label flag and form mode, frames
  // laid out inline, a fixed layout width (0 none), the gap below a line,
  // consecutive in-page loads, the page laid out again once, a style text of
  // the display options (owned) and the previous document height.
  uint8_t moreCards;
  uint8_t noMedia;
  uint8_t objectHandedOver;
  uint32_t accessKeyMode;
  uint32_t emptyLinkMode;
  uint32_t relationLinkMode;
  uint32_t marqueePages;
  uint8_t labelFlag;
  uint32_t formMode;
  uint8_t framesInline;
  int32_t fixedLayoutWidth;
  int32_t lineGap;
  uint32_t inPageLoads;
  uint8_t relaidOut;
  char* styleOptionText;
  int32_t previousDocumentHeight;

  // Page requests and responses.
  uint8_t backNavigation;     // the page being loaded came from a back step
  uint32_t imageCount;        // images requested for the page
  uint32_t displayNesting;    // display passes running
  uint8_t displayComplete;    // the shown card or document was laid out to its end

  // Layout's page lists kept in the instance.
  DePageDo* doList;  // the WML do elements, newest first
  uint32_t focusableCount;  // focusable items laid out

  // Tasks and the scripts they run: a card entry task is being handled, a
  // script's go is being sent, the card is shown again once its entry task
  // is done, and the task state (2 while a script asked for a redraw).
  uint8_t entryHandled;
  uint8_t scriptNavigation;
  uint8_t redrawAfterEntry;
  uint32_t taskState;
  // Key navigation, tasks and forms: the previous-block walk's alternation
  // flag (kept between key presses), the task-running flag of a refresh,
  // the saved form-control values and the WML entry task being run.
  uint8_t prevBlockAlternate;
  uint8_t taskRunning;
  DeSavedFormValue* savedFormValues;
  XMLNode* currentEntry;
  // The view onto the page: the scroll ratios (page size over the room to
  // scroll, 0 when the page fits), the first and last top-level boxes in view
  // with their "final" flags, a repaint due for the focus, and the pending
  // scroll target (position, element, frame page) run after the next layout.
  float scrollRatioX;
  float scrollRatioY;
  DeLayoutItem* firstVisible;
  DeLayoutItem* lastVisible;
  uint8_t firstVisibleFinal;
  uint8_t lastVisibleFinal;
  uint8_t focusRepaint;
  DePoint scrollTarget;
  // The focusable box (counted from 1) to focus once the view reached the scroll target: the
  // link that had the focus when the user left the page or card now shown again.
  uint32_t restoreFocusOrdinal;
  // Set with the scroll target by back and forward: the target is the kept view of the entry.
  uint8_t restoreView;
  XMLNode* targetElement;
  DePageContext* targetPage;
};

// Display states.
inline constexpr uint32_t kDeDisplayIdle = 0;
inline constexpr uint32_t kDeDisplayShown = 1;
inline constexpr uint32_t kDeDisplayLaidOut = 2;
inline constexpr uint32_t kDeDisplayContinuing = 3;
inline constexpr uint32_t kDeDisplayStopped = 4;
