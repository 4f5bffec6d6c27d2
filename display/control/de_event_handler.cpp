// Events and options of the display engine other than keys and page moves:
// the action, do, stylus, asynchronous-result, file-browse and answer
// events, and the option setters that do more than copy their record. The
// timer event is display control's (de_display.cpp).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_keynav.h"
#include "de_le.h"
#include "de_pagelist.h"
#include "de_status.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdd_mmi.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_event_handler";

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGW(...) zdd_Log(ZDD_LOG_WARNING, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGE(...) zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

// Widening to 64 bits before negating keeps INT32_MIN from overflowing. A status of -26 logs
// through %x as 1a instead of a long two's complement pattern.
unsigned mag(int32_t code) { return static_cast<unsigned>(-static_cast<int64_t>(code)); }

// Scroll steps of option 7 for step kinds 0, 1 and 2.
constexpr int32_t kScrollSteps[] = {40, 80, 120};
// The base of the two lengths option 6 derives: none in this product.
constexpr int32_t kZoomBaseLength = 0;

// The events of scripts and telephony answered later.
constexpr int32_t kEventScriptConfirm = 33;
// Together with kEventScriptConfirm this bounds the range 33 to 38 that deHandleOtherEvent accepts
// and uses to index its log table.
constexpr int32_t kEventWtaiPhoneBook = 38;

// The range test relies on the order of the box kinds: a kind placed between kDeItemBox and
// kDeItemEmbedBox counts as a sub-window too.
bool isSubWindow(const DeLayoutItem* box) { return box->kind >= kDeItemBox && box->kind <= kDeItemEmbedBox; }

// All four edges count as inside: a box at left 10 with width 20 is hit from x 10 to x 30. Two
// adjoining boxes therefore share an edge, and the one the caller tests first wins. The 64-bit
// sums keep a far-off box from overflowing.
bool contains(const DeLayoutItem* box, int32_t left, int32_t top, int32_t x, int32_t y) {
  int64_t right = int64_t(left) + box->width;
  int64_t bottom = int64_t(top) + box->height;
  return y >= top && y <= bottom && x >= left && x <= right;
}

// The focus change is bracketed by a paint on the owner window, when there is one. The paint is
// ended before the activation starts, so whatever the link or control sets off runs outside the
// bracket.
int32_t activate(DeContext* context, DeLayoutItem* box) {
  if (context->ownerWindow != nullptr) zdd_MMIBeginPaint(context->ownerWindow);
  deSetFocus(context, box, 1);
  if (context->ownerWindow != nullptr) zdd_MMIEndPaint(context->ownerWindow, 0);
  return box->anchor != nullptr ? deActivateLink(context, box) : deActivateBox(context, box);
}

// A box counts as inside itself, because the climb through the parents starts at the box and not
// above it.
bool inside(const DeLayoutItem* box, const DeLayoutItem* ancestor) {
  for (const DeLayoutItem* b = box; b != nullptr; b = b->parent) {
    if (b == ancestor) return true;
  }
  return false;
}

}  // namespace

// Only an access key record is looked at here. A null record, or one of another kind, means
// "activate what has the focus". A key out of range is reported as not handled, whereas having
// nothing to activate is a plain 0.
int32_t deHandleActionEvent(void* data, DeContext* context) {
  auto* record = static_cast<DeActionEvent*>(data);
  if (record != nullptr && record->kind == kDeActionAccessKey) {
    if (record->accessKey >= kDeAccessKeyCount) {
      LOGE("deHandleActionEvent: Invalid Access Key");
      return kDeEventNotHandled;
    }
    return deHandleAccesskey(context, record->accessKey);
  }
  DeLayoutItem* box = context->focusedBox;
  if (box == nullptr || deIsFocusVisible(context) != 1) return 0;
  // The focused box may belong to another page context than the current one, so its page is made
  // current before the link or control acts.
  if (box->page != nullptr) context->currentPage = box->page;
  return box->anchor != nullptr ? deActivateLink(context, box) : deActivateBox(context, box);
}

// Finds the target of an access key, makes its page current and either scrolls to it or focuses
// it. After the focus a link is followed at once, while a form control only keeps the focus. The
// key is range-checked again because it indexes the tables directly.
int32_t deHandleAccesskey(DeContext* context, uint32_t key) {
  DePageContext* page = context->currentPage;
  if (page == nullptr || key >= kDeAccessKeyCount) return 0;
  // Layout keeps one table per counter besides the page's own: the key is
  // the first table's that labelled it with a target.
  const DeAccessKeyTable* table = page->firstAccessKeyCounter;
  // A slot counts only when it is labelled and also has a target; one without the other passes the
  // search on to the next table.
  while (table != nullptr && (table->slots[key] != kDeAccessKeyLabelled || table->targets[key] == nullptr)) {
    table = table->next;
  }
  if (table == nullptr) return 0;
  DeLayoutItem* box = nullptr;
  bool anchor = false;
  switch (table->targetKinds[key]) {
    case kDeAccessTargetAnchor:
      LOGT("deHandleAccesskey: Anchor Accesskey");
      box = static_cast<DeAnchorInfo*>(table->targets[key])->firstItem;
      anchor = true;
      break;
    case kDeAccessTargetControl:
      LOGT("deHandleAccesskey: Form control Accesskey");
      box = static_cast<DeLayoutItem*>(table->targets[key]);
      break;
    default:
      return 0;
  }
  // A link whose text was never laid out has no box to go to.
  if (box == nullptr) return 0;
  if (box->page != nullptr) context->currentPage = box->page;
  if (deIsBoxVisible(context, box) != 1) {
    // Out of view the key only brings the target into view: the user sees
    // what a second press would follow.
    int32_t left = 0;
    int32_t top = 0;
    deGetBoxPosition(box, &left, &top);
    // Without the redraw the view would stay where it is: the key would do nothing.
    return deMoveDisplayTo(context, left, top, 1, 1);
  }
  // A link is followed only once the focus has been set; a failed focus change is returned
  // instead.
  int32_t status = deSetFocus(context, box, 1);
  if (status != 0 || !anchor) return status;
  return deActivateLink(context, box);
}

// The order matters: the top page becomes current first, the timers stop before the task can
// start, and on WML pages the control values are stored as variables before the task runs, so that
// it works with what the user has entered.
int32_t deHandleDoEvent(XMLNode* element, DeContext* context) {
  context->currentPage = context->topPage;
  deStopPageTimers(context);
  DePageContext* page = context->currentPage;
  if (page != nullptr && page->document != nullptr &&
      (page->document->kind == kXmlKindWml1 || page->document->kind == kXmlKindWml2)) {
    int32_t status = deControlsToVariables(context);
    // kDeNotSupported does not hold the task back; any other failure ends the event before the
    // task runs.
    if (status != 0 && status != kDeNotSupported) return status;
  }
  return deRunElementTask(context, element);
}

// Searches depth first for the box that owns the window control. It goes down only into sub-window
// boxes that have a control themselves; others are passed over together with everything below
// them. Returns null when no box matches.
DeLayoutItem* deFindSubWindowBox(DeLayoutItem* first, zdd_MMIHandle control) {
  for (DeLayoutItem* box = first; box != nullptr; box = box->next) {
    if (!isSubWindow(box) || box->control == nullptr) continue;
    if (box->control == control) return box;
    if (DeLayoutItem* found = deFindSubWindowBox(box->firstChild, control)) return found;
  }
  return nullptr;
}

// Expects x and y in document coordinates, with the scroll already added, because
// deGetBoxPosition's result is compared with them directly. The first focusable leaf under the
// point is activated; a tap that hits none returns 0.
int32_t deTapInBox(int32_t x, int32_t y, DeLayoutItem* box, DeContext* context) {
  if (box == nullptr) return 0;
  // The laid-out page heads a list of sibling boxes, so leaves outside its own subtree count as
  // well. For any other box the ancestry test below ends the walk.
  bool whole = box == context->laidOutPage;
  DeLayoutItem* leaf = box;
  while (leaf->firstChild != nullptr) leaf = leaf->firstChild;
  for (; leaf != nullptr; leaf = deNextLeafBox(leaf)) {
    // Leaving the loop instead of skipping the leaf relies on deNextLeafBox giving the leaves of
    // one subtree in a row.
    if (!whole && !inside(leaf, box)) break;
    if ((leaf->flags & kDeItemFocusable) == 0) continue;
    int32_t left = 0;
    int32_t top = 0;
    deGetBoxPosition(leaf, &left, &top);
    if (contains(leaf, left, top, x, y)) return activate(context, leaf);
  }
  return 0;
}

// Here x and y are relative to the sub-window, as are the children's own x and y, so neither
// scroll nor document position enters. Only direct children are tested.
int32_t deTapInSubWindow(int32_t x, int32_t y, DeLayoutItem* box, DeContext* context) {
  if (box == nullptr) return 0;
  for (DeLayoutItem* child = box->firstChild; child != nullptr; child = child->next) {
    if ((child->flags & kDeItemFocusable) == 0) continue;
    if (contains(child, child->x, child->y, x, y)) return activate(context, child);
  }
  return 0;
}

int32_t deHandleTap(DeStylusTap* tap, DeContext* context) {
  if (tap == nullptr || tap->window == nullptr) return kDeBadArgument;
  // Taps on the owner window arrive relative to the view. With scroll.y at 200, a tap at y 30 is
  // looked up at document y 230.
  if (tap->window == context->ownerWindow) {
    return deTapInBox(tap->x + context->scroll.x, tap->y + context->scroll.y, context->laidOutPage, context);
  }
  DeLayoutItem* box = deFindSubWindowBox(context->laidOutPage, tap->window);
  if (box == nullptr) return 0;
  if (box->kind == kDeItemRootBox) {
    return deTapInBox(tap->x + context->scroll.x, tap->y + context->scroll.y, box, context);
  }
  deTapInSubWindow(tap->x, tap->y, box, context);
  return 0;
}

int32_t deHandleStylusEvent(void* data, DeContext* context) {
  auto* record = static_cast<DeStylusEvent*>(data);
  if (record == nullptr) return kDeBadArgument;
  switch (record->kind) {
    case kDeStylusVertical:
    case kDeStylusHorizontal: {
      // A page that fits the view has a ratio of 0: nothing to scroll.
      bool vertical = record->kind == kDeStylusVertical;
      int32_t extent = vertical ? context->view.height : context->view.width;
      int32_t document = vertical ? context->documentSize.y : context->documentSize.x;
      // Past this test the document is longer than the view and both are positive, so the ratio
      // lies between 0 and 1 and is safe to divide by.
      if (extent <= 0 || document <= extent) return 0;
      double ratio = static_cast<double>(extent) / static_cast<double>(document);
      // The position on the bar is scaled up to the document and rounded up. With a view of 300
      // and a document of 1000 the ratio is 0.3, so position 10 gives 33.3 and the view moves to
      // 34. The other axis keeps its present scroll.
      int32_t to = static_cast<int32_t>(std::ceil(record->position / ratio));
      return vertical ? deMoveDisplayTo(context, context->scroll.x, to, 1, 1)
                      : deMoveDisplayTo(context, to, context->scroll.y, 1, 1);
    }
    case kDeStylusTap:
      return deHandleTap(record->tap, context);
    default:
      return kDeBadArgument;
  }
}

// A result either completes a page that is itself an image, recognised by its request being the
// page's content node, or belongs to something within a page and goes to deHandleInlineAsync. A
// result still marked kDeDecodesLater is ignored and changes nothing.
int32_t deHandleAsyncEvent(void* data, DeContext* context) {
  auto* record = static_cast<DeAsyncEvent*>(data);
  if (record == nullptr || record->zero != 0) return kDeBadArgument;
  DeAsyncResult* result = record->result;
  if (result == nullptr || result->status == kDeDecodesLater) return 0;
  DePageContext* top = context->topPage;
  if (top != nullptr && top->pageType == kDePageImage && context->pageContentNode != nullptr &&
      result->request == context->pageContentNode) {
    // The first error stays: a code already set on the context is not replaced by the status of
    // this result.
    if (context->resultCode == 0) context->resultCode = result->status;
    context->pageContentNode->result[0] = result->words[0];
    context->pageContentNode->result[1] = result->words[1];
    // Running out of memory ends the page here: it enters the history, the display goes idle and
    // the end of page is sent with the HTTP status. Other codes, failures included, are left to
    // deHandleImage.
    if (context->resultCode == kDeOutOfMemory) {
      deAddNavigationHistory(context);
      context->displayState = kDeDisplayIdle;
      return deSendEndOfPage(kDeOutOfMemory, context->pageContentNode->httpStatus, context);
    }
    return deHandleImage(context);
  }
  return deHandleInlineAsync(result, context);
}

// Puts the chosen file name into the text field that goes with the browse button. Once the field
// has been looked for, the name is either freed or handed over to the box, and the record's
// pointer is cleared so that nobody releases it a second time.
int32_t deHandleFileBrowseResult(void* data, DeContext* context) {
  auto* record = static_cast<DeFileBrowseEvent*>(data);
  if (record == nullptr || record->status != 0 || record->fileName == nullptr) return 0;
  DeLayoutItem* button = record->browseBox;
  if (button == nullptr) return kDeBadArgument;
  DeLayoutItem* text = button->previous;
  // The field normally sits just before the button. When the button is the first child of its
  // parent, the field is sought in the parent's previous sibling, as the child laid out from the
  // same element.
  if (text == nullptr && button->parent != nullptr && button->parent->previous != nullptr) {
    for (DeLayoutItem* b = button->parent->previous->firstChild; b != nullptr; b = b->next) {
      if (b->element == button->element) {
        text = b;
        break;
      }
    }
  }
  if (text == nullptr) {
    std::free(record->fileName);
    record->fileName = nullptr;
    return kDeBadArgument;
  }
  if (text->control != nullptr) {
    int32_t status = zdd_MMISetText(context->ownerWindow, static_cast<zdd_MMIControl*>(text->control),
                                    record->fileName);
    std::free(record->fileName);
    record->fileName = nullptr;
    return status;
  }
  // The old value is released while the owner bits still describe it. Only then does the box take
  // over the new buffer, with the owner bits replaced by the heap mark and its other flags kept.
  deFreeBoxValue(context, text);
  text->value = record->fileName;
  text->flags = static_cast<uint8_t>((text->flags & ~kDeItemValueOwnerMask) | kDeItemOwnerHeap);
  record->fileName = nullptr;
  return 0;
}

int32_t deHandleOtherEvent(DeContext* context, int32_t event, void* data) {
  static constexpr const char* kLogs[] = {
      "deHandleOtherEvent: Script Execution Confirmation Event", "deHandleOtherEvent: WMLS Alert Response",
      "deHandleOtherEvent: WMLS Confirm Response",               "deHandleOtherEvent: WMLS Prompt Response",
      "deHandleOtherEvent: WTAI Make Call Response",             "deHandleOtherEvent: WTAI Phone book Response"};
  if (event < kEventScriptConfirm || event > kEventWtaiPhoneBook) {
    LOGW("deHandleOtherEvent: Invalid Event");
    return kDeEventNotHandled;
  }
  // The table must follow the event numbers without gaps: event 35 logs entry 2, the confirm
  // response.
  LOGT("%s", kLogs[event - kEventScriptConfirm]);
  if (event != kEventScriptConfirm) return deHandleScriptAnswer(context, event, data);
  DeContentState* cs = deContentState(context);
  // Only a first byte of 1 allows the scripts to run; no data or any other value counts as a
  // refusal.
  bool run = data != nullptr && *static_cast<const uint8_t*>(data) == 1;
  if (cs->scriptPending == 0 || context->pageDataNode == nullptr) return 0;
  // Clearing the mark before acting makes a repeated confirmation return 0 above instead of
  // running the scripts twice.
  cs->scriptPending = 0;
  if (run) return context->pendingScripts != nullptr ? deProcessWMLSCRequest(context) : deProcessWMLSC(context);
  // The status is read first because deFreePageData releases the page data it comes from. A
  // refusal still finishes the page, with result 0.
  uint32_t status = context->pageDataNode->httpStatus;
  deFreePageData(context);
  context->displayState = kDeDisplayIdle;
  int32_t end = deSendEndOfPage(0, status, context);
  return end;
}

// ---- Options

int32_t deSetZoomOption(DeContext* context, const void* value) {
  uint16_t percent = *static_cast<const uint16_t*>(value);
  context->zoomPercent = percent;
  // Each derived length is the base zoomed, rounded up; 0 percent keeps the base.
  auto zoomed = [percent](int32_t base) {
    if (percent == 0) return static_cast<uint32_t>(base);
    // Adding 99 before the division rounds up: a base of 101 at 50 percent gives 5149 / 100, which
    // is 51. With the present base of 0 both lengths are 0 at any percentage.
    return static_cast<uint32_t>((int64_t(base) * percent + 99) / 100);
  };
  context->zoomedWidth = zoomed(kZoomBaseLength);
  context->zoomedHeight = zoomed(kZoomBaseLength);
  return 0;
}

// Kinds 0 to 2 pick a fixed step, so kind 1 scrolls by 80; kind 3 takes the custom step, capped at
// INT32_MAX. A higher kind leaves the step as it was, yet the layout mode is stored in every case.
int32_t deSetScrollOption(DeContext* context, const void* value) {
  const auto* record = static_cast<const DeScrollOption*>(value);
  if (record->stepKind < 3) {
    context->scrollStep = kScrollSteps[record->stepKind];
  } else if (record->stepKind == 3) {
    context->scrollStep = static_cast<int32_t>(record->customStep > INT32_MAX ? INT32_MAX : record->customStep);
  }
  context->layoutMode = record->layoutMode;
  return 0;
}

// The style word takes effect even without text. Text is parsed into the common sheet at once if
// the CSS handler and that sheet exist; otherwise a copy waits in the context.
int32_t deSetStyleOption(DeContext* context, const void* value) {
  const auto* record = static_cast<const DeStyleOption*>(value);
  DeContentState* cs = deContentState(context);
  cs->userStyleWord = record->word;
  if (record->text == nullptr) return 0;
  // This length would wrap to 0 when 1 is added for the allocation below.
  if (record->length == UINT32_MAX) return kDeBadArgument;
  CSSStyleSheet* common = context->builtinSheets[0];
  if (context->cssHandler != nullptr && common != nullptr) {
    char* text = zdi_CUtilsStrDupN(context->memory, record->text, 0, static_cast<int32_t>(record->length));
    if (text == nullptr) return kDeOutOfMemory;
    int32_t status = deInvokeCssParser(text, record->length, 0, 0, nullptr, context, common);
    zdi_CUtilsMemFree(context->memory, text);
    if (status != 0) {
      LOGE("deSetStyleOption: Error parsing style option properties - %x", mag(status));
      return status;
    }
    return 0;
  }
  char* copy = static_cast<char*>(zdi_CUtilsMemAlloc(context->memory, record->length + 1, 1));
  if (copy == nullptr) {
    LOGE("deSetStyleOption: Memory Error for style bufferInfo, Len - %d, Size - %d",
         static_cast<int>(record->length + 1), 1);
    return kDeOutOfMemory;
  }
  std::memcpy(copy, record->text, record->length);
  // The first rendering set-up parses it into the common sheet.
  zdi_CUtilsMemFree(context->memory, context->styleOptionText);
  context->styleOptionText = copy;
  return 0;
}

// A null or empty name leaves the present charset alone, so it cannot be used to clear it.
int32_t deSetStringOption(DeContext* context, const void* value) {
  const auto* record = static_cast<const DeStringOption*>(value);
  const char* name = record->name;
  if (name == nullptr || name[0] == 0) return 0;
  DeContentState* cs = deContentState(context);
  size_t length = std::strlen(name);
  // forcedCharsetSize is the room in the buffer, not the length of the name. After "iso-8859-1" it
  // is 11, and "utf-8", needing 6, reuses the buffer. When it must grow, the new buffer is
  // obtained before the old one is freed, so a failure keeps the old name.
  if (cs->forcedCharset == nullptr || length + 1 > cs->forcedCharsetSize) {
    char* buffer = static_cast<char*>(zdi_CUtilsMemAlloc(context->memory, static_cast<uint32_t>(length + 1), 1));
    if (buffer == nullptr) return kDeOutOfMemory;
    zdi_CUtilsMemFree(context->memory, cs->forcedCharset);
    cs->forcedCharset = buffer;
    cs->forcedCharsetSize = static_cast<uint32_t>(length + 1);
  }
  std::memcpy(cs->forcedCharset, name, length + 1);
  return 0;
}

// ---- Events of a laid-out page

int32_t deHandlePageEvent(DeContext* context, int32_t event, void* data) {
  switch (event) {
    case 23:
      return deHandleActionEvent(data, context);
    case 25:
      return deHandleDoEvent(static_cast<XMLNode*>(data), context);
    case 26:
      return deHandleStylusEvent(data, context);
    case 27:
      return deHandleAsyncEvent(data, context);
    case 29:
      return deHandleFileBrowseResult(data, context);
    default:
      // This comes before the key test, so numbers from 33 up never reach the key handler; those
      // above 38 are turned down in deHandleOtherEvent.
      if (event >= kEventScriptConfirm) return deHandleOtherEvent(context, event, data);
      if (event >= kDeEventKeyUp && event <= kDeEventKeyPrevField) return deHandleKeyEvent(context, event);
      return kDeNotSupported;
  }
}
