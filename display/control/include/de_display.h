// Content processing, display control, freeing and the events and options of
// a page.
//
// A page body comes in through zdi_DESetContent and zdi_DESetContentMore.
// Content processing classifies it, keeps it (content data), decides per
// kind when to parse (markup as it arrives, WBXML, images, scripts and
// multipart bodies once complete, plain text piece by piece) and hands the
// tree to display control. Display control runs the layout driver in slices
// of the instance's time budget; a slice used up asks the application for
// the layout timer (application event 2, 10 ms) and the timer event (24)
// resumes it. The freeing code releases all of it in a fixed order whenever
// a page is replaced, re-laid out or the instance goes away, and stops the
// timers first.
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_driver.h"
#include "de_layout_item.h"
#include "de_process.h"
#include "de_utils.h"
#include "mime_msg.h"
#include "xml_parser.h"

// ---- Codes of these modules
// The frame's body was parsed: its layout goes on through the layout timer.
inline constexpr int32_t kDeFrameParsed = -0x20245;  // -131653
// The in-document jump limit was reached.
inline constexpr int32_t kDeTooManyJumps = -0x20211;  // -131601
// The echo of an in-document jump's end of page.
inline constexpr int32_t kDeJumpEnded = -0x20249;  // -131657
// An image decodes later; its result comes as event 27.
inline constexpr int32_t kDeDecodesLater = -0xA0C12;  // -658450

// ---- Page types (the instance's and the page record's)
inline constexpr uint32_t kDePageMarkup = 0;
inline constexpr uint32_t kDePageWbxml = 1;
inline constexpr uint32_t kDePageImage = 2;
inline constexpr uint32_t kDePagePlainText = 3;
inline constexpr uint32_t kDePageScript = 4;
inline constexpr uint32_t kDePageMultipart = 5;

// ---- Layout states of a page that display control sets (the driver's word)
inline constexpr uint32_t kDePageLayoutStart = 0;
inline constexpr uint32_t kDePageLayoutElements = 2;
inline constexpr uint32_t kDePageLayoutText = 3;
inline constexpr uint32_t kDePageLayoutDone = 8;


// ---- Application events raised here
inline constexpr int32_t kDeAppEventNoDo = 3;      // a WML deck shown without a do element
inline constexpr int32_t kDeAppEventReset = 6;     // the page that the application knew goes
inline constexpr int32_t kDeAppEventScript = 17;   // a WMLScript unit is about to run
inline constexpr int32_t kDeAppEventDisplayEnd = 29;
inline constexpr int32_t kDeAppEventSubmitNotify = 34;

// Timer kinds of application event 2 beyond those of the page requests.
inline constexpr uint32_t kDeTimerKindLayout = 0;
inline constexpr uint32_t kDeTimerKindMarquee = 2;

// The layout timer's period and the limit of in-document jumps in a row
// (the same product setting limits redirections).
inline constexpr uint32_t kDeLayoutTimerMs = 10;

// Data of application event 17.
struct DeScriptNotice {
  const char16_t* pageUrl;
  const char16_t* scriptUrl;
};

// ---- Display control state (the instance's `timers` record)
struct DeTimerState {
  DeTimerRequest layout;  // handle, interval, kind, stop flag, page
  uint8_t layoutRunning;
  void* marqueeTimer;
  uint32_t marqueeCount;   // marquees on the page
  uint32_t cardTimerState; // 0, or 2 once a card timer waits for its card
  uint32_t interpageCount; // in-document jumps in a row
  uint8_t fragmentDisplay; // the display is that of an in-document jump
  uint8_t resetNotified;   // the application was told of a page it may reset
  DeFocusSnapshot focus;
  DePageContext* focusPage;
  // Time totals in ticks, per page.
  uint32_t parseTicks;
  uint32_t cssTicks;
  uint32_t layoutTicks;
  uint32_t renderTicks;
};

// ---- Content processing state (the instance's `contentState` record)
inline constexpr uint32_t kDeMultipartWsp = 0;
inline constexpr uint32_t kDeMultipartHttp = 1;
// A multipart body whose first part is again multipart is unwrapped through
// its first part; a body nested deeper than this is refused, so a crafted
// body cannot make the unwrapping go on without end.
inline constexpr uint32_t kDeMaxMultipartNesting = 8;
struct DeMultipartRecord {
  uint32_t requestId;
  char16_t* url;  // of the multipart body, owned
  CUtilsNVList* headers;
  // The decoded part lists, outermost first; the last is the one in force.
  // The outer ones stay: the inner parts' headers may borrow their bytes.
  MimePart* lists[kDeMaxMultipartNesting + 1];
  uint32_t kinds[kDeMaxMultipartNesting + 1];
  uint32_t count;
  uint8_t* body;         // the bytes the text parts' headers borrow, owned
  uint32_t decoderKind;  // kDeMultipart... of the list in force
};
inline MimePart* deMultipartParts(const DeMultipartRecord* r) {
  return r != nullptr && r->count > 0 ? r->lists[r->count - 1] : nullptr;
}

// The longest byte sequence a character set spreads one character over.
inline constexpr uint32_t kDeTextCarryMax = 4;
struct DeContentState {
  DeMultipartRecord* processing;  // the multipart body being processed
  DeMultipartRecord* shown;       // that of the page on screen
  char* forcedCharset;            // option 11, owned
  uint32_t forcedCharsetSize;     // bytes of its buffer
  uint32_t userStyleWord;
  // Plain text: the decoder named by the content type (null: a byte is a
  // unit), its kind, and the bytes of a character cut by the piece's end.
  CUtilsCharsetDecoder textDecoder;
  uint32_t textKind;
  uint8_t textCarry[kDeTextCarryMax];
  uint32_t textCarryLength;
  uint8_t scriptPending;  // event 17 was answered "later"
};
DeContentState* deContentState(DeContext* context);
DeTimerState* deTimerState(DeContext* context);
// Makes the two records of an instance (at its creation).
int32_t deCreateDisplayState(DeContext* context);
void deDestroyDisplayState(DeContext* context);

// ---- Content processing
int32_t deProcessContent(DeResponse* response, DeContext* context);
int32_t deHandleMultipartContent(DeContext* context);
int32_t deAddMultipartParts(DeContext* context);
int32_t deGetContentLocation(MemContext* memory, const CUtilsNVList* headers, const char16_t* baseUrl,
                             char16_t** outUrl);
int32_t deProcessXMLPageData(DeResponse* response, DeContext* context);
int32_t deProcessWBXMLPageData(DeResponse* response, DeContext* context);
int32_t deParseXMLContent(DeContext* context, DeResponse* response, DeDataNode* node,
                          XMLParseResult** outResult, XMLParser** outParser);
int32_t deParseWBXMLContent(DeContext* context, DeResponse* response, DeDataNode* node,
                            XMLParseResult** outResult, XMLParser** outParser);
int32_t deHandleContent(uint32_t mode, DeDataNode* node, DeContext* context);
int32_t deProcessXMLContentMore(const DeContentMore* piece, DePageContext* framePage,
                                DeContext* context);
int32_t deHandleContentMore(DeContext* context);
// The multipart class test of a content type with a "type=" root: the root
// type, when the parameter names one that is not itself multipart, in a
// buffer of the given size; 0 when there is none.
uint32_t deGetMultipartRootType(const char* contentType, char* out, uint32_t size);

// ---- Display control
int32_t deDisplayContent(const char16_t* fragment, DeContext* context);
int32_t deHandleElements(XMLNode* card, DeContext* context);
int32_t deHandleLayoutInfo(int32_t layoutResult, DeContext* context);
int32_t deSetLayoutTimer(DeContext* context);
int32_t deSetMarqueeTimer(DeContext* context);
int32_t deGetFragment(MemContext* memory, const char16_t* url, char16_t** outFragment);
int32_t deGetCardElement(DeContext* context, XMLNode* root, const char16_t* fragment,
                         XMLNode** outCard);
int32_t deDisplayFragments(const char16_t* fragment, DeContext* context);
int32_t deDisplayImage(DeContext* context);
int32_t deHandleImage(DeContext* context);
int32_t deDisplayPlainText(DeResponse* response, DeContext* context);
int32_t deDisplayPlainTextMore(const DeContentMore* piece, DeContext* context);
int32_t deHandlePlainText(const uint8_t* bytes, uint32_t length, DeContext* context);
int32_t deHandlePlainTextCont(DeContext* context);
int32_t deHandlePlainTextStatus(int32_t layoutResult, DeContext* context);
int32_t deRedrawContent(XMLNode* card, DeContext* context);
// The decoder of the character set a content type names ("charset="
// parameter) when the character-set decoders know it, else null (each byte
// is then one unit); the kind tells how a character may be cut.
inline constexpr uint32_t kDeTextSingleByte = 0;
inline constexpr uint32_t kDeTextUtf8 = 1;
inline constexpr uint32_t kDeTextUtf16Be = 2;
inline constexpr uint32_t kDeTextUtf16Le = 3;
inline constexpr uint32_t kDeTextDoubleByte = 4;
inline constexpr uint32_t kDeTextShiftJis = 5;
inline constexpr uint32_t kDeTextEucJp = 6;
CUtilsCharsetDecoder deTextDecoderFor(const char* contentType, uint32_t* outKind);
// Turns one piece of a plain-text body into UTF-16 (the caller owns *outText):
// bytes of a character cut by the piece's end wait in the state for the next
// piece; with last they are decoded as they stand.
int32_t deDecodePlainText(DeContext* context, DeContentState* state, const uint8_t* bytes, uint32_t length,
                          bool last, char16_t** outText, uint32_t* outCount);

// ---- Freeing and reset
void deFreePreviousPage(DeContext* context);
void deResetDisplay(DeContext* context);
void deFreePageRecord(uint32_t mode, DeContext* context, DePageContext* page);
void deFreePageLayout(uint32_t mode, DeContext* context, DePageContext* page);
// Frees the page's rendering state; its boxes stay in the instance's tree.
void deFreePageRendering(DeContext* context, DePageContext* page);
void deFreeBoxes(DeContext* context);
void deFreeBoxTree(uint8_t poolFlag, DeContext* context, DeLayoutItem* first);
void deFreeBoxValue(DeContext* context, DeLayoutItem* box);
// Takes a radio box out of its page's radio group; the group's last button
// takes the group and its native group with it.
void deReleaseRadioBox(DeContext* context, DeLayoutItem* box);
void deFreeMultipartRecord(DeContext* context, DeMultipartRecord* record);
void deClearFocus(DeContext* context);
void deStopTimer(DeContext* context);
void deStopInlContTimer(DeContext* context);
void deStopMarqueeTimer(DeContext* context);
void deStopCardTimer(DeContext* context, DePageContext* page);
void deFreeInlineWork(DeContext* context);
void deSaveViewState(DeContext* context);
void deResetPools(DeContext* context);
void deDestroyPools(DeContext* context);

// ---- Events and options
// Data of event 23.
struct DeActionEvent {
  uint32_t words[2];
  uint32_t kind;  // 8 access key
  uint32_t accessKey;
};
inline constexpr uint32_t kDeActionAccessKey = 8;
inline constexpr uint32_t kDeAccessKeyCount = 12;
// Data of event 26.
inline constexpr uint32_t kDeStylusTap = 0;
inline constexpr uint32_t kDeStylusVertical = 1;
inline constexpr uint32_t kDeStylusHorizontal = 2;
struct DeStylusTap {
  zdd_MMIHandle window;
  int32_t x;
  int32_t y;
};
struct DeStylusEvent {
  uint32_t kind;
  union {
    DeStylusTap* tap;   // kind 0
    int32_t position;   // kinds 1 and 2: the thumb position in pixels
  };
};
// Data of event 27.
struct DeAsyncResult {
  int32_t status;
  void* request;
  int32_t words[2];
};
struct DeAsyncEvent {
  uint32_t zero;
  DeAsyncResult* result;
};
// Data of event 29.
struct DeFileBrowseEvent {
  uint32_t word;
  char16_t* fileName;  // heap string handed over
  DeLayoutItem* browseBox;
  uint32_t status;     // non-zero: nothing chosen
};
// Option records.
struct DeScrollOption {
  uint32_t stepKind;
  uint32_t customStep;
  uint8_t layoutMode;
};
struct DeStyleOption {
  const char* text;
  uint32_t length;
  uint32_t word;
};
struct DeStringOption {
  const char* name;
};
int32_t deHandleActionEvent(void* record, DeContext* context);
int32_t deHandleAccesskey(DeContext* context, uint32_t key);
int32_t deHandleDoEvent(XMLNode* element, DeContext* context);
int32_t deHandleStylusEvent(void* record, DeContext* context);
int32_t deHandleTap(DeStylusTap* tap, DeContext* context);
DeLayoutItem* deFindSubWindowBox(DeLayoutItem* first, zdd_MMIHandle control);
int32_t deTapInBox(int32_t x, int32_t y, DeLayoutItem* box, DeContext* context);
int32_t deTapInSubWindow(int32_t x, int32_t y, DeLayoutItem* box, DeContext* context);
int32_t deHandleAsyncEvent(void* record, DeContext* context);
int32_t deHandleFileBrowseResult(void* record, DeContext* context);

// ---- Steps of modules still to come (routes answer until they land)
// Render glue: renders the settled items of the current page.
int32_t deRenderPage(DeContext* context);
// Render glue: the natural size of an image body.
int32_t deGetObjectSize(uint32_t mediaClass, DeRequestNode* request, DeDataNode* node,
                        DeContext* context);
int32_t deSetPageTitle(DeContext* context);
// Focus and scrolling.
void deUpdateScrollRatios(DeContext* context);
int32_t deScrollToTarget(DeContext* context);
int32_t deSetFocus(DeContext* context, DeLayoutItem* box, uint8_t repaint);
int32_t deMoveControls(DeContext* context, uint8_t direction);
void deSendScrollInfo(DeContext* context);
// Links, tasks and forms.
int32_t deActivateLink(DeContext* context, DeLayoutItem* box);
int32_t deActivateBox(DeContext* context, DeLayoutItem* box);
int32_t deRunElementTask(DeContext* context, XMLNode* element);
int32_t deControlsToVariables(DeContext* context);
// A go to url (taken over) as the page's task or link (kind 0) or as a
// refresh (kind 2), for element or none; and the prev task.
int32_t deSendTaskRequest(uint32_t kind, char16_t* url, XMLNode* element, DeContext* context);
int32_t deRunPrevTask(XMLNode* element, DeContext* context);
// The task state while a script asked for the card to be shown again.
inline constexpr uint32_t kDeTaskStateScript = 2;
// Scripts, card timers and inline content.
int32_t deProcessWMLSC(DeContext* context);
int32_t deMarqueeTick(DeContext* context);
int32_t deInlineContentStep(DeContext* context);
int32_t deHandleInlineAsync(DeAsyncResult* result, DeContext* context);
int32_t deHandleScriptAnswer(DeContext* context, int32_t event, void* data);
// Inline content.
int32_t deProcessInlineContent(uint32_t contentClass, DeResponse* response, DeContext* context);
int32_t deFinishFrameRequest(DeContext* context);
