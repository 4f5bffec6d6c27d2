// The display engine's side of WMLScript, and of what fires by itself on a
// page: card timers, HTTP "refresh" headers and meta refresh.
//
// A script unit asked for with "#function(arguments)" runs through the
// WMLScript engine (wmlsExecute). A run that needs the user, the phone or
// the network suspends (kWmlsSuspended) with a pending request, the event
// holder: dialogs and telephony go to the application (DeAppEvent 18-23)
// and come back as display-engine events 34-38; fetches (another unit,
// URL.loadString) put the holder on the instance's pending-script list and
// come back as content. A unit called by another script hands its finished
// call record up to the caller, which resumes in turn. When the outermost
// run ends, the navigation it asked for is carried out (go, prev or a
// redraw of the card).
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_datautils.h"
#include "wmls_context.h"
#include "xml_tree.h"

// ---- Codes
// A script URL without "#", an answer without its holder, an empty
// pending-script list or a holder of an unknown kind.
inline constexpr int32_t kDeScriptBadArgument = -0xA0C06;  // -658438
// A telephony answer without its holder.
inline constexpr int32_t kDeScriptNoHolder = -0xA0C05;     // -658437
// A timer that fired on a page without a document.
inline constexpr int32_t kDeTimerNoDocument = -0xA0C07;    // -658439

// ---- Answer records of display-engine events 34-38
inline constexpr int32_t kDeEventAlertAnswer = 34;
inline constexpr int32_t kDeEventConfirmAnswer = 35;
inline constexpr int32_t kDeEventPromptAnswer = 36;
inline constexpr int32_t kDeEventMakeCallAnswer = 37;
inline constexpr int32_t kDeEventPhoneBookAnswer = 38;

// 34: the alert was closed.
struct DeAlertAnswer {
  WmlsRequest* holder;
};
// 35: answer 1 = OK.
struct DeConfirmAnswer {
  WmlsRequest* holder;
  int32_t answer;
};
// 36: answer 1 = OK, with the text entered (UTF-16; none reads as empty).
struct DePromptAnswer {
  WmlsRequest* holder;
  int32_t answer;
  const char16_t* text;
};
// 37 and 38: result non-zero = the call or the entry failed.
struct DeTelephonyAnswer {
  int32_t result;
  WmlsRequest* holder;
};

// ---- Scripts
// Starts a call of the unit in content (its URI the script URL with "#"
// and the call, its body the unit bytes in memory). holder is the request
// of a calling script that waits for this call's result, or none.
int32_t deCallWMLScript(WmlsRequest* holder, const DeDataNode* content, DeContext* context);
// Continues a suspended script after its answer was written into holder.
int32_t deResumeWMLScript(WmlsRequest* holder, DeContext* context);
// The navigation a finished script asked for: go, prev, or a redraw.
int32_t deApplyScriptResult(WmlsScriptCall* call);
// Pushes a holder on the pending-script list (the engine's host calls, for
// unit and loadString fetches).
void deAddPendingScriptCall(DeContext* context, WmlsRequest* holder);
// Delivers fetched content to the pending holder it answers (the oldest of
// those asking for its URL, else the newest).
int32_t deHandleScriptContent(const DeDataNode* content, DeContext* context);
int32_t deLoadStringAnswer(WmlsRequest* holder, const DeDataNode* content, DeContext* context);
// Frees every run that waits for content (new page, stop, end of the
// instance), with the call records and the callers waiting above them.
// The fetches they sent are then stale: their answers are no page.
void deFreePendingScripts(DeContext* context);
// A fetch a script sends, by its address block (which the response hands
// back): a record in the instance until the answer comes. Stale records
// stand for runs that were dropped.
struct DeScriptFetch {
  const char16_t* block;  // compared, never read through
  char16_t* address;      // a copy, so that a block made again at the same place is told apart
  uint8_t stale;
  DeScriptFetch* next;
};
int32_t deNoteScriptFetch(DeContext* context, const char16_t* block);
void deForgetScriptFetch(DeContext* context, const char16_t* block);
// Takes the record of the fetch a response answers, if any: true when that
// fetch belonged to a dropped run, whose answer is then to be let go.
bool deTakeStaleScriptFetch(DeContext* context, const char16_t* url);
// Frees every record (all requests were stopped, or the instance ends).
void deFreeScriptFetches(DeContext* context);
// Registers the display-engine operations the script engine's host calls
// use (once per process; every instance shares them).
void deRegisterScriptServices();

// ---- Answers of events 34-38
int32_t deAlertAnswer(const DeAlertAnswer* record, DeContext* context);
int32_t deConfirmAnswer(const DeConfirmAnswer* record, DeContext* context);
int32_t dePromptAnswer(const DePromptAnswer* record, DeContext* context);
int32_t deMakeCallAnswer(const DeTelephonyAnswer* record, DeContext* context);
int32_t dePhoneBookAnswer(const DeTelephonyAnswer* record, DeContext* context);

// ---- Card timers and refresh
// Expiry of the current page's timer: element is its timer or meta
// element, none for an HTTP "refresh" header.
int32_t deHandleWmlTimer(XMLNode* element, DeContext* context);
// Runs refresh content ("5; url='next.wml'", "5;next.wml", "5").
int32_t deRunRefresh(const char16_t* text, XMLNode* element, DeContext* context);

// What refresh content asks for: nothing, the page again, or an address
// (the units [start, start + length) of the text).
inline constexpr uint32_t kDeRefreshNothing = 0;
inline constexpr uint32_t kDeRefreshSamePage = 1;
inline constexpr uint32_t kDeRefreshAddress = 2;
struct DeRefreshTarget {
  uint32_t kind;
  uint32_t start;
  uint32_t length;
};
DeRefreshTarget deParseRefreshContent(const char16_t* text);
