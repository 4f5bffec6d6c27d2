// Display control: a parsed document (or an image or a plain-text body)
// becomes a laid-out page, a slice at a time.
//
// The display state of the instance tells where a display stands: 1 parsed,
// 2 running (a slice, or a rendered chunk waiting for more data), 3 a slice
// was used up and the layout timer is armed, 4 ended while data or inline
// requests are still outstanding, 0 idle. The nesting count rises at each
// display start (page, frame, redraw, in-document jump) and falls at each
// end; the end of a display with nothing left outstanding ends the page.
// Only one layout timer runs at a time: its handle lives in the instance and
// the timer is stopped before the layout resumes.
#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_frames.h"
#include "de_keynav.h"
#include "de_le.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_script.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_display";

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGE(...) zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

// The code is widened to 64 bits before it is negated, so even the lowest 32-bit value has a
// defined result. The logs therefore print failure codes as positive hex numbers: -26 becomes 26
// and shows as 1a.
unsigned mag(int32_t code) { return static_cast<unsigned>(-static_cast<int64_t>(code)); }

// The committed content node takes precedence; until commitPage has set one, the first data node
// stands in for it. The result is null when neither exists, so the callers test it.
DeDataNode* headNode(DeContext* context) {
  return context->pageContentNode != nullptr ? context->pageContentNode : context->firstData;
}

bool headExpectsData(DeContext* context) {
  const DeDataNode* head = headNode(context);
  return head != nullptr && (head->flags & kDeDataMoreData) != 0;
}

uint32_t headStatus(DeContext* context) {
  const DeDataNode* head = headNode(context);
  return head != nullptr ? head->httpStatus : 0;
}

bool isWml(const DePageContext* page) {
  return page != nullptr && page->document != nullptr &&
         (page->document->kind == kXmlKindWml1 || page->document->kind == kXmlKindWml2);
}

// Both counters must hold the same value, so every change of nesting in this code goes through
// here rather than to either field directly.
void setNesting(DeContext* context, uint32_t nesting) {
  context->displayNesting = nesting;
  context->layoutPassActive = nesting;
}

// The timer is stopped and the state made idle before the end of page is sent. A state set while
// deSendEndOfPage runs is therefore not overwritten afterwards.
int32_t endPage(DeContext* context, int32_t code) {
  deStopTimer(context);
  context->displayState = kDeDisplayIdle;
  int32_t end = deSendEndOfPage(code, headStatus(context), context);
  return end == code ? code : end;
}

// Ends the page when its body is complete and nothing is outstanding.
int32_t endPageWhenIdle(DeContext* context, int32_t code) {
  // With data or requests still due, the page stays open and the code is handed back unchanged.
  if (headExpectsData(context) || deRequestsOutstanding(context) != 0) return code;
  return endPage(context, code);
}

// The page's own URL comes first because deDisplayFragments stores the address with the latest
// fragment there. The content node's address and then the head's are fallbacks, and the result may
// still be null.
const char16_t* pageAddress(DeContext* context, const DePageContext* page) {
  if (page->pageUrl != nullptr) return page->pageUrl;
  if (page->contentNode != nullptr && page->contentNode->uri != nullptr) return page->contentNode->uri;
  const DeDataNode* head = headNode(context);
  return head != nullptr ? head->uri : nullptr;
}

// A null string equals nothing, not even another null. The loop stops at the end of a or at the
// first difference, so the last comparison settles unequal lengths: for "ab" and "abc" it compares
// the terminator with c and gives false.
bool wideEqual(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Used for log lines only. Units from 0x80 up become question marks, one per UTF-16 unit, and the
// text is cut at 256 characters so that a long fragment cannot flood the log.
std::string narrowText(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0 && out.size() < 256; ++text) {
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return out;
}

// Reads the head's body (bytes, or its file) into a buffer the caller frees.
int32_t headBody(DeContext* context, uint8_t** outBuffer, uint32_t* outLength) {
  *outBuffer = nullptr;
  *outLength = 0;
  DeDataNode* head = headNode(context);
  // An absent or empty body is a success with a null buffer and length 0, so callers go on to
  // handle an empty text instead of failing.
  if (head == nullptr || head->body == nullptr || head->length == 0) return 0;
  if ((head->flags & kDeDataInFile) != 0) {
    int32_t status = deReadFileToBuffer(context->memory, static_cast<const char16_t*>(head->body),
                                        head->length, outBuffer);
    if (status == 0) *outLength = head->length;
    return status;
  }
  *outBuffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, head->length, 1));
  if (*outBuffer == nullptr) return kDeOutOfMemory;
  std::memcpy(*outBuffer, head->body, head->length);
  *outLength = head->length;
  return 0;
}

// Commits the page data node as the page on screen.
void commitPage(DeContext* context) {
  // The node is remembered before deCommitPageData runs, so the steps after it do not depend on
  // what that call leaves in pageDataNode.
  DeDataNode* node = context->pageDataNode;
  if (node == nullptr) return;
  deCommitPageData(context);
  context->pageContentNode = node;
  if (context->currentPage != nullptr) context->currentPage->contentNode = node;
  DeContentState* cs = deContentState(context);
  // The record being processed becomes the one shown. The old one is freed first, and the
  // processing pointer is cleared so that a single field refers to the record.
  if (cs != nullptr && cs->processing != nullptr) {
    deFreeMultipartRecord(context, cs->shown);
    cs->shown = cs->processing;
    cs->processing = nullptr;
  }
}

}  // namespace

// ---- Timers

int32_t deSetLayoutTimer(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  // The request lives in the instance, not on the stack, because deHandleTimerEvent later compares
  // the event's handle with the one kept in it. The current page goes along as the page the timer
  // belongs to.
  ts->layout = DeTimerRequest{nullptr, kDeLayoutTimerMs, kDeTimerKindLayout, 0, context->currentPage};
  int32_t status = deRaise(context, kDeAppEventTimer, &ts->layout);
  if (status != 0) {
    LOGE("deSetLayoutTimer: Error setting timer - %x", mag(status));
    // With the handle cleared, no later timer event can match a request that failed.
    ts->layout.timer = nullptr;
    return status;
  }
  ts->layoutRunning = 1;
  LOGT("deSetLayoutTimer: Layout Timer is Set");
  // Success is reported as kDeSliceUsed rather than 0, so callers can return it directly and the
  // code above them knows that the display has not ended.
  return kDeSliceUsed;
}

// Safe to call after each slice: it returns 0 at once when there is no marquee or when a marquee
// timer already runs. The handle is kept only if the application accepted the request, so a failed
// attempt can be repeated after the next slice.
int32_t deSetMarqueeTimer(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  // Layout keeps the marquees with their pages.
  bool marquees = ts->marqueeCount != 0;
  for (const DePageContext* p = context->topPage; p != nullptr && !marquees; p = p->next) marquees = p->marquees != nullptr;
  if (!marquees || ts->marqueeTimer != nullptr) return 0;
  DeTimerRequest request{nullptr, context->marqueeInterval, kDeTimerKindMarquee, 0, context->currentPage};
  int32_t status = deRaise(context, kDeAppEventTimer, &request);
  if (status != 0) {
    LOGE("deSetMarqueeTimer: Error setting timer - %x", mag(status));
    return status;
  }
  LOGT("deSetMarqueeTimer: Marquee Timer is Set");
  ts->marqueeTimer = request.timer;
  return 0;
}

// ---- Fragments and cards

int32_t deGetFragment(MemContext* memory, const char16_t* url, char16_t** outFragment) {
  // The fragment lies between the first # and a following question mark, or the end. In
  // "a.wml#c2?x=1" the # is at 5 and the question mark at 8, so the length is 8 - 5 - 1 = 2 and
  // the result "c2". A URL without a fragment, or with nothing after the #, gives 0 and a null
  // result. The caller frees the copy.
  if (outFragment == nullptr) return kDeBadArgument;
  *outFragment = nullptr;
  if (url == nullptr) return 0;
  int32_t hash = zdi_CUtilsWStrFindChar(url, u'#', 0);
  if (hash < 0) return 0;
  int32_t end = zdi_CUtilsWStrFindChar(url, u'?', hash);
  int32_t length = end >= 0 ? end - hash - 1 : static_cast<int32_t>(std::char_traits<char16_t>::length(url)) - hash - 1;
  if (length <= 0) return 0;
  *outFragment = zdi_CUtilsWStrDupN(memory, url, hash + 1, length);
  return *outFragment != nullptr ? 0 : kDeOutOfMemory;
}

// Looks for the element a fragment names. WML variables are substituted in the fragment and in
// each id before they are compared, so the match depends on the variables' current values. Status
// 0 with a null card means that nothing matched, which the callers treat differently from an
// error.
int32_t deGetCardElement(DeContext* context, XMLNode* root, const char16_t* fragment, XMLNode** outCard) {
  *outCard = nullptr;
  if (root == nullptr || fragment == nullptr) return 0;
  char16_t* wanted = nullptr;
  int32_t status = zdi_WMLVarSubstitute(context->wmlVars, fragment, kDeWmlConvNone, &wanted);
  if (status != 0) {
    LOGE("deGetCardElement: Error in zdi_WMLVarSubstitute - %x", mag(status));
    return status;
  }
  XMLNode* documentElement = root;
  while (documentElement != nullptr && documentElement->kind != kXmlNodeElement) {
    documentElement = documentElement->next;
  }
  // A missing attribute counts as "true". With any other value only card elements can be matched,
  // and ids on elements inside a card are passed over.
  const char16_t* use = deGetAttributeValue(documentElement, "wml:use-xml-fragments");
  bool xmlFragments = use == nullptr || zdi_CUtilsWStrCmpStr(use, "true") == 0;
  // The walk follows the next links alone, and an enclosing card is found through the parent
  // links. It thus relies on next reaching nested elements too, not just siblings. The first match
  // wins when an id occurs twice.
  for (XMLNode* n = root; n != nullptr && status == 0; n = n->next) {
    if (n->kind != kXmlNodeElement || n->name == nullptr) continue;
    bool card = std::strcmp(n->name, "card") == 0 || std::strcmp(n->name, "wml:card") == 0;
    if (!card && !xmlFragments) continue;
    const char16_t* id = deGetAttributeValue(n, "id");
    if (id == nullptr) continue;
    char16_t* substituted = nullptr;
    status = zdi_WMLVarSubstitute(context->wmlVars, id, kDeWmlConvNone, &substituted);
    if (status != 0) {
      LOGE("deGetCardElement: Error in zdi_WMLVarSubstitute - %x", mag(status));
      break;
    }
    bool match = wideEqual(substituted, wanted);
    // Freed before the match is acted on, so that neither the continue nor the break leaves the
    // substituted id behind.
    zdi_CUtilsMemFree(context->memory, substituted);
    if (!match) continue;
    // The element itself when it is a card, else the card that holds it.
    XMLNode* holder = n;
    // A match inside a card selects the whole card, because a card is the unit that gets
    // displayed. The climb ends with null when no ancestor is a card.
    while (holder != nullptr && !(holder->name != nullptr && (std::strcmp(holder->name, "card") == 0 ||
                                                              std::strcmp(holder->name, "wml:card") == 0))) {
      holder = holder->parent;
    }
    *outCard = card ? n : holder;
    if (!card && holder == nullptr) *outCard = n;  // an element outside cards in a document of elements
    break;
  }
  // Errors inside the loop leave it by break, so this line releases the substituted fragment for
  // them as well.
  zdi_CUtilsMemFree(context->memory, wanted);
  return status;
}

// Moves the view to a named place in a page that is already laid out, without a new layout. A null
// fragment means the one kept with the page. Every path past the null-page check drops the page's
// kept fragment, so a jump is tried once.
int32_t deHandleInterPage(DeContext* context, const char16_t* fragment) {
  DePageContext* page = context->currentPage;
  if (page == nullptr) return kDeBadArgument;
  // This may point to the page's own jumpFragment, also when the caller passed it in. Hence
  // dropFragment may run only after the last use of wanted, the log line included.
  const char16_t* wanted = fragment != nullptr ? fragment : page->jumpFragment;
  auto dropFragment = [&]() {
    zdi_CUtilsMemFree(context->memory, page->jumpFragment);
    page->jumpFragment = nullptr;
  };
  XMLNode* first = page->document != nullptr ? page->document->root : nullptr;
  while (first != nullptr && first->kind != kXmlNodeElement) first = first->next;
  const char16_t* use = deGetAttributeValue(first, "wml:use-xml-fragments");
  if (use != nullptr && zdi_CUtilsWStrCmpStr(use, "true") != 0) {
    LOGT("deHandleInterPage: Use Fragments is set to false");
    dropFragment();
    return kDeNotFound;
  }
  if (wanted == nullptr) {
    dropFragment();
    return kDeNotFound;
  }
  DeNamedAnchor* anchor = nullptr;
  int32_t status = deGetInterpageInfo(context, wanted, &anchor);
  if (anchor != nullptr) {
    LOGT("deHandleInterPage: Displaying Interpage");
    // The anchor stays the pending target: a focusable one takes the focus
    // once no user event is running, and a later layout that moves it
    // brings the view back to it.
    context->targetElement = anchor->element;
    // A null target page stands for the top page; only a frame's page is stored by pointer.
    context->targetPage = page != context->topPage ? page : nullptr;
    context->scrollTarget = DePoint{anchor->x, anchor->y};
    status = deMoveDisplayTo(context, anchor->x, anchor->y, 1, 1);
  } else if (status == 0 || status == kDeNotFound) {
    // A lookup that succeeds without an anchor is turned into kDeNotFound, so callers have one
    // code for "no such place" and can tell it from real failures.
    LOGT("deHandleInterPage: Interpage not found - %s", narrowText(wanted).c_str());
    status = kDeNotFound;
  }
  dropFragment();
  return status;
}

int32_t deDisplayInterPageUrl(DeContext* context, const char16_t* fragment) {
  DeTimerState* ts = deTimerState(context);
  // Limits how many in-document jumps may follow one another, which stops cards that keep leading
  // to each other. With a limit of 5 the sixth call is refused. deDisplayContent takes the count
  // back when the jump turns out to be a mere move within a page that is not WML.
  ++ts->interpageCount;
  if (ts->interpageCount > static_cast<uint32_t>(zdd_CfgGetMaxInterPageLoads())) {
    LOGE("deDisplayInterPageUrl: Max Interpage reached");
    return kDeTooManyJumps;
  }
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deDisplayInterPageUrl: Fragment - ", fragment);
  if (context->currentPage != nullptr) context->pageType = context->currentPage->pageType;
  return deDisplayFragments(fragment, context);
}

// Builds the page's new address from the old one and the fragment, records the jump for the
// navigation list and starts a display of the current document. The view must be saved first,
// while scroll and focus still belong to the place being left.
int32_t deDisplayFragments(const char16_t* fragment, DeContext* context) {
  DePageContext* page = context->currentPage;
  if (page == nullptr || fragment == nullptr) return kDeBadArgument;
  const char16_t* address = pageAddress(context, page);
  uint32_t base = 0;
  if (address != nullptr) {
    int32_t hash = zdi_CUtilsWStrFindChar(address, u'#', 0);
    // The old fragment is cut off at its #. For "a.wml#c1" and the fragment "c2", base is 5 and
    // units is 5 + 1 + 2 + 1 = 9: eight characters and the terminator. No line here writes that
    // last unit, so the terminator relies on zeroed memory from the allocation.
    base = hash >= 0 ? static_cast<uint32_t>(hash) : static_cast<uint32_t>(std::char_traits<char16_t>::length(address));
  }
  uint32_t extra = static_cast<uint32_t>(std::char_traits<char16_t>::length(fragment));
  uint32_t units = base + 1 + extra + 1;
  // Another card or place of the page is another entry of the navigation list: the one left
  // keeps where the user was, and the list follows the way taken (a new entry, or back and
  // forward over the ones it has).
  deSaveViewState(context);
  context->addToHistory = 1;
  context->historyDirection = context->navDirection;
  context->restoreFocusOrdinal = 0;
  context->restoreView = 0;
  auto* url = static_cast<char16_t*>(zdi_CUtilsMemAlloc(context->memory, units, sizeof(char16_t)));
  if (url == nullptr) {
    LOGE("deDisplayFragments: Memory error for getting URI -> Len - %d, Size - %d", static_cast<int>(units),
         static_cast<int>(sizeof(char16_t)));
    return kDeOutOfMemory;
  }
  if (base > 0) std::memcpy(url, address, base * sizeof(char16_t));
  url[base] = u'#';
  std::memcpy(url + base + 1, fragment, extra * sizeof(char16_t));
  // The old URL may be what address points to, so it can go only after its first part has been
  // copied. Ownership of the new string passes to the page.
  zdi_CUtilsMemFree(context->memory, page->pageUrl);
  page->pageUrl = url;
  // The start of loading is announced once: a jump made while a load is already under way raises
  // no second event.
  if (context->loading == 0) {
    context->loading = 1;
    deRaiseUrl(context, kDeAppEventLoadStart, url);
  }
  // This level is given back by deSetEndDisplay when a layout ends, or by deDisplayContent when
  // the jump needs no layout.
  setNesting(context, context->displayNesting + 1);
  deTimerState(context)->fragmentDisplay = 1;
  return deDisplayContent(fragment, context);
}

// ---- Display

namespace {
// A page shown again from one of its elements is laid out without its head, where its title
// came from: the title of the page and of the top page (the window's caption) stay.
void resetKeepingTitles(DeContext* context, DePageContext* page) {
  // The titles are taken out of the pages before the reset, so that it finds null and has nothing
  // to release, and are put back afterwards. When the page is the top page, its title is handled
  // once, through top.
  DePageContext* top = context->topPage;
  char16_t* topTitle = top != nullptr ? top->title : nullptr;
  char16_t* pageTitle = page != nullptr && page != top ? page->title : nullptr;
  if (top != nullptr) top->title = nullptr;
  if (page != nullptr && page != top) page->title = nullptr;
  deResetDisplay(context);
  if (top != nullptr) top->title = topTitle;
  if (page != nullptr && page != top) page->title = pageTitle;
}
}  // namespace

// Chooses what part of the document to show. A null fragment means a page display, with the
// fragment taken from the page's address; a given one means a jump inside a document already on
// display. Only a jump resets the old layout here, since a redraw has done so before calling.
int32_t deDisplayContent(const char16_t* fragment, DeContext* context) {
  DePageContext* page = context->currentPage;
  if (page == nullptr) return kDeBadArgument;
  char16_t* kept = nullptr;
  if (fragment == nullptr) {
    int32_t status = deGetFragment(context->memory, pageAddress(context, page), &kept);
    if (status != 0) return status;
  } else {
    kept = zdi_CUtilsWStrDup(context->memory, fragment);
    if (kept == nullptr) {
      LOGE("deDisplayContent: Error duplication fragment");
      return kDeOutOfMemory;
    }
  }
  // The old fragment is freed after the new one was copied, so a caller may pass the page's own.
  // From here the page owns the string and kept is only a second pointer to it.
  zdi_CUtilsMemFree(context->memory, page->jumpFragment);
  page->jumpFragment = kept;
  int32_t status = 0;
  if (kept == nullptr) {
    status = deHandleElements(nullptr, context);
  } else {
    zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deDisplayContent: Fragment - ", kept);
    XMLNode* card = nullptr;
    status = deGetCardElement(context, page->document != nullptr ? page->document->root : nullptr, kept, &card);
    if (status == 0 && isWml(page)) {
      if (fragment != nullptr) {
        deResetDisplay(context);
        // The card shown next collects its own do elements: the last card's soft keys go.
        deFreeDoList(context);
        // A card opens at its top (or where the user left it, on the way back).
        context->scroll = DePoint{};
      }
      page = context->currentPage;
      // The wanted card may still be in data on its way, so the display waits rather than show the
      // start of the document. Once the data is complete, a missing card leads to a layout with a
      // null card.
      if (card == nullptr && headExpectsData(context)) {
        LOGT("deDisplayContent: Card is not received yet");
        return kDeWait;
      }
      DeTimerState* ts = deTimerState(context);
      // State 2 lasts for this layout only: deHandleLayoutInfo sets it back to 0 when the layout
      // ends without error.
      if (card == nullptr && page->cardTimerValue != 0 && ts->cardTimerState == 0) ts->cardTimerState = 2;
      status = deHandleElements(card, context);
    } else if (status == 0 && fragment != nullptr && card == nullptr) {
      DeTimerState* ts = deTimerState(context);
      if (ts->interpageCount > 0) --ts->interpageCount;
      LOGT("deDisplayContent: Handle as interpage");
      status = deHandleInterPage(context, kept);
      kept = nullptr;  // dropped with the page's fragment
      // No layout runs on this path, so deSetEndDisplay is not reached and the level raised for
      // the jump is given back here.
      if (context->displayNesting > 0) setNesting(context, context->displayNesting - 1);
      if (status != 0) LOGE("deDisplayContent: Error in handling interpage - %x", mag(status));
      // An unknown fragment is no failure: the page stays where it is, no history entry is added,
      // and the page may still be ended below.
      if (status == kDeNotFound) {
        ts->fragmentDisplay = 0;
        status = 0;
      } else if (status == 0) {
        int32_t added = deAddNavigationHistory(context);
        if (added != 0) LOGE("deDisplayContent: Error adding navigation history - %x", mag(added));
      }
      // The page ends with its own code, kDeJumpEnded, to tell a jump from a full display. That
      // code is turned back into 0 for the caller; any other one is passed on.
      if (status == 0 && !headExpectsData(context) && deRequestsOutstanding(context) == 0) {
        int32_t end = endPage(context, kDeJumpEnded);
        status = end == kDeJumpEnded ? 0 : end;
      }
    } else if (status == 0) {
      // A first display has nothing to clear, so only a jump to an element resets the page.
      if (card != nullptr && fragment != nullptr) resetKeepingTitles(context, page);
      status = deHandleElements(card, context);
    }
  }
  // kDeWait and kDeSliceUsed mean that the display goes on, so they are left alone. For a real
  // error the requests are stopped first, which gives endPageWhenIdle the chance to find nothing
  // outstanding and end the page.
  if (status != 0 && status != kDeWait && status != kDeSliceUsed) {
    LOGE("deDisplayContent: Error displaying the content \t\t\t\t\t\t\t\t- %x", mag(status));
    context->resultCode = status;
    deStopAllRequest(context);
    endPageWhenIdle(context, status);
  }
  return status;
}

namespace {
// What follows a layout slice: the timer for the next one, or the end of
// the display.
int32_t afterLayoutSlice(int32_t result, XMLNode* card, DeContext* context);
int32_t layoutQueuedFrameSlice(DeContext* context);
}  // namespace

// Runs the first slice of a markup layout, draws what it produced and lets afterLayoutSlice decide
// what comes next. A null card lays out the document from its start. Later slices come from
// deHandleTimerEvent.
int32_t deHandleElements(XMLNode* card, DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  uint32_t start = zdd_GetTickCount();
  LOGT("deHandleElements: Layout => Start Time - %d (in ticks)", static_cast<int>(start));
  context->resumePage = nullptr;
  context->displayState = kDeDisplayLaidOut;
  int32_t result = deAddNavigationHistory(context);
  if (result != 0) LOGE("deHandleElement: Error adding navigation history - %x", mag(result));
  // Only a lack of memory in the history prevents the layout. Any other history error is logged
  // and then replaced by the layout's own result.
  if (result != kDeOutOfMemory) {
    result = deHandleLayout(card, context);
    // Frames bound inside a nested layout of this page take the slices after
    // it, one frame page each; the page's display ends after the last.
    if (result == 0 && context->layoutNesting == 0 && deHasQueuedFrames(context)) {
      // The state "done" together with queued frames is what makes the timer event choose
      // layoutQueuedFrameSlice instead of continuing the page's elements.
      if (context->currentPage != nullptr) context->currentPage->layoutState = kDePageLayoutDone;
      result = kDeSliceUsed;
    }
    uint32_t end = zdd_GetTickCount();
    LOGT("deHandleElements: Layout => Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks)",
         mag(result), static_cast<int>(end), static_cast<int>(end - start));
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32 ticks.
    ts->layoutTicks += end - start;
    // Called for unfinished results too, so the part laid out so far appears on screen before the
    // next slice.
    result = deHandleLayoutInfo(result, context);
    deUpdateScrollRatios(context);
  }
  return afterLayoutSlice(result, card, context);
}

namespace {

// One slice of the frame pages a page's layout left queued; after the last
// the page's display ends as its layout's would have.
int32_t layoutQueuedFrameSlice(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  uint32_t start = zdd_GetTickCount();
  // The frame page fills a window already on the screen and moves what
  // follows it: one paint bracket shows it all at its new place.
  const DeDrawPort* port = deDrawPort();
  port->beginPaint(context->ownerWindow);
  int32_t result = deLayoutQueuedFrames(context);
  // The bracket is closed whatever the layout returned; each beginPaint needs its endPaint.
  port->endPaint(context->ownerWindow, 1);
  uint32_t end = zdd_GetTickCount();
  LOGT("deHandleElements: Layout => Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks)",
       mag(result), static_cast<int>(end), static_cast<int>(end - start));
  ts->layoutTicks += end - start;
  // With frames still queued, only the scroll ratios are updated here; the page's own rendering
  // state is finished after the last frame. An error goes through deHandleLayoutInfo as well,
  // which settles the redraw flags.
  if (result == 0 || result == kDeSliceUsed) {
    // The page's own rendering state: what of it is not drawn yet is drawn,
    // and the end of its layout clears the redraw bytes.
    if (result == 0) result = deHandleLayoutInfo(0, context);
    deUpdateScrollRatios(context);
  } else {
    result = deHandleLayoutInfo(result, context);
  }
  return afterLayoutSlice(result, nullptr, context);
}

int32_t afterLayoutSlice(int32_t result, XMLNode* card, DeContext* context) {
  if (result == kDeSliceUsed) {
    LOGT("deHandleElements: Layout Continue Occured");
    context->displayState = kDeDisplayContinuing;
    // A page already chosen for resumption is kept; the current page is only the default.
    if (context->resumePage == nullptr) context->resumePage = context->currentPage;
    result = deSetLayoutTimer(context);
  } else if (result == kDeWait) {
    LOGT("deHandleElements: Current Chunk is rendered");
    context->displayState = kDeDisplayLaidOut;
  } else {
    if (result != 0) {
      LOGE("deHandleElements: Error Layout/Rendering - %x", mag(result));
    } else {
      LOGT("deHandleElements: Completed Rendering");
    }
    int32_t ended = deSetEndDisplay(result, context);
    // A failure in ending the display counts only if the layout itself went well, so the first
    // error is the one reported.
    if (result == 0 && ended != 0) result = ended;
    if (result == 0 && context->currentPage != nullptr && context->currentPage->actionElement != nullptr &&
        isWml(context->currentPage)) {
      // The card was not laid out: its entry task runs instead.
      result = deRunEntryTask(context);
    } else if (result == 0) {
      DePageContext* page = context->currentPage;
      // deSetEndDisplay does not end the page while a redraw is wanted, so the redraw started
      // below has to carry the display to its end. Without a redraw, a pending fragment can be
      // followed now that the anchors have positions; an unknown one is ignored.
      if (!(context->redrawWanted != 0 && context->displayState == kDeDisplayIdle)) {
        if (page != nullptr && page->jumpFragment != nullptr && !isWml(page)) {
          int32_t jump = deHandleInterPage(context, nullptr);
          if (jump != kDeNotFound) result = jump;
        }
      } else {
        result = deRedrawContent(card, context);
      }
    }
  }
  // Done after unfinished slices too, because the target may only come within reach as the page
  // grows.
  if (context->laidOutPage != nullptr) {
    deScrollToTarget(context);
    deSetMarqueeTimer(context);
  }
  if (result != 0 && result != kDeWait && result != kDeSliceUsed) deStopAllRequest(context);
  return result;
}

}  // namespace

// Draws what a layout slice produced and, if the layout is over, settles the redraw flags. It
// returns the layout's code unless rendering fails or storing the title runs out of memory; that
// error then replaces it.
int32_t deHandleLayoutInfo(int32_t layoutResult, DeContext* context) {
  DePageContext* page = context->currentPage;
  int32_t result = layoutResult;
  bool goodRender = true;
  if (result != kDeOutOfMemory && page != nullptr) {
    if (context->laidOutPage != nullptr && page->renderingInfo != nullptr) {
      uint32_t start = zdd_GetTickCount();
      LOGT("deHandleLayoutInfo: Rendering => Start Time - %d (in ticks)", static_cast<int>(start));
      int32_t rendered = deRenderPage(context);
      uint32_t end = zdd_GetTickCount();
      LOGT("deHandleLayoutInfo: Rendering => Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks)",
           mag(rendered), static_cast<int>(end), static_cast<int>(end - start));
      deTimerState(context)->renderTicks += end - start;
      if (rendered != 0) {
        goodRender = false;
        result = rendered;
      } else if (page->renderingInfo != nullptr && deLayoutInfo(page->renderingInfo)->title != nullptr) {
        // The title met in this chunk goes to the page (and to the application) once the
        // chunk shows.
        // Only a lack of memory stops the page; another failure costs it the title alone.
        if (int32_t titled = deSetPageTitle(context); titled != 0) {
          LOGE("deHandleLayoutInfo: Error in setting title - %x", mag(titled));
          if (titled == kDeOutOfMemory) {
            result = titled;
            goodRender = false;
          }
        }
      }
    } else {
      LOGT("deHandleLayoutInfo: No control to render");
    }
  }
  DeTimerState* ts = deTimerState(context);
  if (result == 0 && ts->cardTimerState == 2) ts->cardTimerState = 0;
  // An unfinished layout leaves here with its redraw flags untouched, since an image may still
  // arrive before its element is laid out. A failed rendering goes on to the cleanup instead.
  if ((result == kDeWait || result == kDeSliceUsed) && goodRender) return result;
  // The layout that ends here met each image that had arrived before its
  // element; one that arrived afterwards still wants the page laid out again.
  context->redrawWanted = result == 0 && context->redrawAfterLayout ? 1 : 0;
  context->redrawAfterLayout = 0;
  context->redrawRunning = 0;
  // The rendering state stays with the page until the page goes or is laid
  // out again: the page's items keep their text in memory it owns.
  if (page != nullptr && result != 0 && page->renderingInfo == nullptr) deResetDisplay(context);
  return result;
}

// Closes one display level and ends the page when nothing is left to wait for. With a page and a
// frame open, nesting goes from 2 to 1 without an event, and the second end, at 0, raises the
// display end. The result is 0 unless ending the page gives a code other than the one passed in.
int32_t deSetEndDisplay(int32_t code, DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  const DeDataNode* head = headNode(context);
  LOGT("deSetEndDisplay: Length - %d, Parser Time Taken - %d (ticks),CSS Parser Timer Taken - %d (ticks) "
       "Layout Time Taken - %d (ticks), Rendering Time Taken - %d (ticks)",
       static_cast<int>(head != nullptr ? head->length : 0), static_cast<int>(ts->parseTicks),
       static_cast<int>(ts->cssTicks), static_cast<int>(ts->layoutTicks), static_cast<int>(ts->renderTicks));
  if (context->displayNesting > 0) setNesting(context, context->displayNesting - 1);
  if (context->displayNesting == 0) deRaise(context, kDeAppEventDisplayEnd, nullptr);
  DePageContext* page = context->currentPage;
  if (code == 0) {
    if (isWml(page) && context->doList == nullptr) deRaise(context, kDeAppEventNoDo, nullptr);
    context->redrawRunning = 0;
  } else if (context->displayNesting == 0) {
    context->redrawWanted = 0;
    context->redrawAfterLayout = 0;
    context->redrawRunning = 0;
  }
  if (context->displayNesting == 0) {
    bool expects = headExpectsData(context);
    // The state depends on what is still due: a complete display with data to come, or with
    // requests open, is "stopped", and nothing due means idle. If data is expected and the display
    // is not complete, the state stays, so that the next piece can continue it.
    if (expects && context->displayComplete != 0) {
      context->displayState = kDeDisplayStopped;
    } else if (expects) {
      // the display state stays
    } else if (deRequestsOutstanding(context) != 0) {
      context->displayState = kDeDisplayStopped;
    } else {
      context->displayState = kDeDisplayIdle;
    }
  }
  if (page != nullptr) page->layoutState = kDePageLayoutDone;
  context->resumePage = nullptr;
  // A wanted redraw holds back the end of the page, because the page is about to be laid out
  // again.
  if (context->redrawWanted == 0 && context->displayState == kDeDisplayIdle && !headExpectsData(context)) {
    int32_t end = endPage(context, code);
    return end == code ? 0 : end;
  }
  return 0;
}

// ---- Image pages

int32_t deDisplayImage(DeContext* context) {
  DePageContext* page = context->currentPage;
  page->layoutState = kDePageLayoutElements;
  deFreePreviousPage(context);
  commitPage(context);
  page = context->currentPage;
  page->pageType = kDePageImage;
  setNesting(context, context->displayNesting + 1);
  int32_t status = deGetObjectSize(0, nullptr, headNode(context), context);
  // When the decoding finishes later, the nesting level stays raised and the display remains open;
  // deHandleImage closes it through deSetEndDisplay.
  if (status == kDeDecodesLater) return 0;
  if (status == kDeOutOfMemory) {
    deAddNavigationHistory(context);
    return endPage(context, kDeOutOfMemory);
  }
  return deHandleImage(context);
}

// An image is laid out in one go, without layout timers. The history entry comes before the end of
// the display, so that running out of memory there still becomes the code the page ends with.
int32_t deHandleImage(DeContext* context) {
  uint32_t start = zdd_GetTickCount();
  LOGT("deHandleImage: Start Time - %d (in ticks)", static_cast<int>(start));
  context->displayState = kDeDisplayLaidOut;
  int32_t status = deHandleImageLayout(context);
  status = deHandleLayoutInfo(status, context);
  int32_t added = deAddNavigationHistory(context);
  if (added != 0) LOGE("deHandleImage: Error adding navigation history - %x", mag(added));
  if (added == kDeOutOfMemory && status == 0) status = kDeOutOfMemory;
  int32_t ended = deSetEndDisplay(status, context);
  deUpdateScrollRatios(context);
  uint32_t end = zdd_GetTickCount();
  LOGT("deHandleImage: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks)", mag(status),
       static_cast<int>(end), static_cast<int>(end - start));
  return status != 0 ? status : ended;
}

// ---- Plain-text pages

int32_t deDisplayPlainText(DeResponse* response, DeContext* context) {
  DePageContext* page = context->currentPage;
  deFreePreviousPage(context);
  commitPage(context);
  page = context->currentPage;
  page->pageType = kDePagePlainText;
  page->layoutState = kDePageLayoutElements;
  DeContentState* cs = deContentState(context);
  const DeDataNode* head = headNode(context);
  cs->textDecoder = deTextDecoderFor(head != nullptr ? head->contentType : nullptr, &cs->textKind);
  // A body decoded from its start must not be joined to anything left over from an earlier text;
  // deRedrawPage clears this for the same reason.
  cs->textCarryLength = 0;
  setNesting(context, context->displayNesting + 1);
  // Data at hand in the response is used directly. Otherwise the stored body is copied into a
  // buffer, which can be freed after the call because the layout works on the decoded text.
  if (response != nullptr) return deHandlePlainText(response->data, response->length, context);
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  int32_t status = headBody(context, &buffer, &length);
  if (status != 0) {
    LOGE("deDisplayPlainText: Error getting buffer from file - %x", mag(status));
    return endPage(context, status);
  }
  status = deHandlePlainText(buffer, length, context);
  zdi_CUtilsMemFree(context->memory, buffer);
  return status;
}

int32_t deDisplayPlainTextMore(const DeContentMore* piece, DeContext* context) {
  DePageContext* page = context->currentPage;
  // Without a rendering state there is no text layout to append to, so the piece is passed over.
  if (page == nullptr || page->renderingInfo == nullptr) return 0;
  return deHandlePlainText(piece->data, piece->length, context);
}

int32_t deHandlePlainText(const uint8_t* bytes, uint32_t length, DeContext* context) {
  DeContentState* cs = deContentState(context);
  uint32_t count = 0;
  char16_t* text = nullptr;
  // Tells the decoder whether more bytes can follow, which matters when a character is split
  // between two pieces.
  bool last = !headExpectsData(context);
  int32_t status = deDecodePlainText(context, cs, bytes, length, last, &text, &count);
  if (status != 0) {
    if (status == kDeOutOfMemory) {
      LOGE("deHandlePlainText: Memory Error allocation for buffer -> Len - %d, Size - %d",
           static_cast<int>(length + 1), static_cast<int>(sizeof(char16_t)));
    } else {
      LOGE("deHandlePlainText: Error converting to TCHAR - %x", mag(status));
    }
    return endPage(context, status);
  }
  context->displayState = kDeDisplayLaidOut;
  uint32_t start = zdd_GetTickCount();
  LOGT("deHandlePlainText: Start Time - %d (in ticks)", static_cast<int>(start));
  int32_t result = deHandleInlineLayout(text, count, 1, context);
  uint32_t end = zdd_GetTickCount();
  LOGT("deHandlePlainText: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks)", mag(result),
       static_cast<int>(end), static_cast<int>(end - start));
  deTimerState(context)->layoutTicks += end - start;
  return deHandlePlainTextStatus(result, context);
}

// The timer's counterpart of deHandlePlainText: no new bytes are decoded, the layout goes on with
// the text it already holds, and the outcome is judged by the same status function.
int32_t deHandlePlainTextCont(DeContext* context) {
  DePageContext* page = context->currentPage;
  if (page == nullptr || page->renderingInfo == nullptr) {
    LOGT("deHandlePlainTextCont: NULL Rendering Info");
    return 0;
  }
  return deHandlePlainTextStatus(deContinueTextLayout(context), context);
}

int32_t deHandlePlainTextStatus(int32_t layoutResult, DeContext* context) {
  DePageContext* page = context->currentPage;
  int32_t result = layoutResult;
  // This branch arms the timer and does not call deHandleLayoutInfo. If the timer cannot be set,
  // result holds that error, and the steps below end the display with it.
  if (result == kDeSliceUsed) {
    LOGT("deHandlePlainTextStatus: Layout Continue ");
    context->resumePage = page;
    page->layoutState = kDePageLayoutText;
    context->displayState = kDeDisplayContinuing;
    result = deSetLayoutTimer(context);
  } else if (result == 0 && headExpectsData(context)) {
    LOGT("deHandlePlainTextStatus: Yet More content to be received");
    page->layoutState = kDePageLayoutText;
    context->displayState = kDeDisplayLaidOut;
    // Passing kDeWait draws the piece but keeps the redraw flags, since the layout of the whole
    // text is not over.
    result = deHandleLayoutInfo(kDeWait, context);
  } else if (result == 0) {
    result = deHandleLayoutInfo(0, context);
  }
  // The page enters the history before its display ends, so that running
  // out of memory there still ends the page with that code.
  if (result != kDeSliceUsed && layoutResult != kDeOutOfMemory) {
    int32_t added = deAddNavigationHistory(context);
    if (added != 0) LOGE("deHandlePlainTextStatus: Error adding navigation history - %x", mag(added));
    if (added == kDeOutOfMemory) {
      context->resultCode = kDeOutOfMemory;
      result = kDeOutOfMemory;
    }
  }
  // A text still being laid out through the layout timer is no end of display.
  if (result != kDeWait && result != kDeSliceUsed) {
    int32_t ended = deSetEndDisplay(result, context);
    if (result == 0) result = ended;
  }
  deUpdateScrollRatios(context);
  return result;
}

// ---- Redraws

int32_t deRedrawContent(XMLNode* card, DeContext* context) {
  LOGT("deRedrawContent: Redrawing the content");
  DeTimerState* ts = deTimerState(context);
  // Scroll position and focus are recorded before the reset below discards the boxes they refer
  // to. A page at its top without a focus has nothing to record.
  if (context->scroll.x != 0 || context->scroll.y != 0 || context->focusedBox != nullptr) {
    deGetFocusSnapshot(context, &ts->focus);
    ts->focusPage = context->focusedBox != nullptr ? context->focusedBox->page : nullptr;
  }
  // What the user entered survives the new layout.
  int32_t saved = deSaveFormValues(context);
  // Nothing has been reset yet, so a failure here leaves the page on screen with the user's input
  // intact.
  if (saved != 0) return saved;
  deResetDisplay(context);
  context->displayState = kDeDisplayLaidOut;
  context->redrawWanted = 0;
  context->redrawAfterLayout = 0;
  context->redrawRunning = 1;
  // The reset display counts as a new one: its level is raised here and given back when its layout
  // ends.
  setNesting(context, context->displayNesting + 1);
  context->resultCode = 0;
  int32_t status = card != nullptr ? deHandleElements(card, context) : deDisplayContent(nullptr, context);
  LOGT("deRedrawContent: Returns - %x", mag(status));
  return status;
}

// Redraws the top page by its type. Markup is laid out again from the parsed document, an image
// from its data node, and plain text is read and decoded again from the stored body. Other types
// return 0 and are left as they are.
int32_t deRedrawPage(DeContext* context) {
  DePageContext* top = context->topPage;
  if (top == nullptr) return kDeBadArgument;
  context->currentPage = top;
  switch (top->pageType) {
    case kDePageMarkup:
    case kDePageWbxml:
      LOGT("deRedrawPage: Redraw XML/WBXML Page");
      return deRedrawContent(nullptr, context);
    case kDePageImage:
      LOGT("deRedrawPage: Redraw Image Page");
      deResetDisplay(context);
      setNesting(context, context->displayNesting + 1);
      return deHandleImage(context);
    case kDePagePlainText: {
      LOGT("deRedrawPage: Redraw Plain Text Page");
      deResetDisplay(context);
      context->displayState = kDeDisplayLaidOut;
      top->layoutState = kDePageLayoutElements;
      uint8_t* buffer = nullptr;
      uint32_t length = 0;
      int32_t status = headBody(context, &buffer, &length);
      // The nesting is raised only after the body was read, so this return has no level to give
      // back.
      if (status != 0) {
        LOGE("deRedrawPage: Error getting buffer from file - %x", mag(status));
        return status;
      }
      DeContentState* cs = deContentState(context);
      cs->textCarryLength = 0;
      setNesting(context, context->displayNesting + 1);
      status = deHandlePlainText(buffer, length, context);
      zdi_CUtilsMemFree(context->memory, buffer);
      return status;
    }
    default:
      return 0;
  }
}

// ---- The timer event

int32_t deHandleTimerEvent(DeContext* context, void* data) {
  // One entry for every timer, told apart by handle: layout, marquee, inline content, then the
  // card timers of the pages. A handle that matches none, such as a late tick of a stopped timer,
  // is ignored with 0.
  auto* record = static_cast<DeTimerEvent*>(data);
  if (record == nullptr || record->timer == nullptr) return 0;
  void* id = record->timer;
  DeTimerState* ts = deTimerState(context);
  if (ts->layoutRunning != 0 && ts->layout.timer == id) {
    // The timer must be stopped before the layout resumes, because the resumed slice may arm it
    // again.
    deStopTimer(context);
    // The display may have failed or changed state between arming and firing. Such a tick is
    // dropped and the page to resume is forgotten.
    if (!(context->resultCode == 0 && context->displayState == kDeDisplayContinuing)) {
      context->resumePage = nullptr;
      return 0;
    }
    LOGT("deHandleTimerEvent: Layout Continue Timer");
    if (context->resumePage != nullptr) context->currentPage = context->resumePage;
    context->displayState = kDeDisplayLaidOut;
    // Cleared after it was used, so the coming slice can name the next page itself;
    // afterLayoutSlice fills in the current page only when this is null.
    context->resumePage = nullptr;
    DePageContext* top = context->topPage;
    int32_t status;
    if (context->currentPage->layoutState == kDePageLayoutDone && deHasQueuedFrames(context)) {
      // The page is laid out; the frame pages it left queued are not yet.
      status = layoutQueuedFrameSlice(context);
    } else if (top->layoutState == kDePageLayoutStart) {
      status = deRedrawContent(nullptr, context);
    } else if (context->currentPage->pageType == kDePagePlainText) {
      status = deHandlePlainTextCont(context);
    } else {
      status = deHandleContentMore(context);
      // With frames present, the end of one page's slice does not mean that all are laid out. If
      // no further slice was armed, the first other page with a rendering state and an unfinished
      // layout gets the next tick, so pages take turns one per timer event.
      if (top->next != nullptr && (status == 0 || status == kDeWait) &&
          context->displayState != kDeDisplayContinuing) {
        for (DePageContext* p = top; p != nullptr; p = p->next) {
          if (p == context->currentPage || p->layoutState == kDePageLayoutDone || p->renderingInfo == nullptr) {
            continue;
          }
          context->resumePage = p;
          context->displayState = kDeDisplayContinuing;
          return deSetLayoutTimer(context);
        }
      }
    }
    return status;
  }
  if (ts->marqueeTimer != nullptr && ts->marqueeTimer == id) return deMarqueeTick(context);
  if (context->inlineTimer != nullptr && context->inlineTimer->running != 0 && context->inlineTimer->timer == id) {
    return deInlineContentStep(context);
  }
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
    if (p->cardTimerRunning != 0 && p->cardTimer == id) {
      // The timer may belong to a frame, so its page is made current before the handler runs.
      context->currentPage = p;
      return deHandleWmlTimer(p->timerRecord != nullptr ? p->timerRecord->element : nullptr, context);
    }
  }
  return 0;
}
