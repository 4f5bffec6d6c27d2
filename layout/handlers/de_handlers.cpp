// The element-handler table and the handlers of the layout driver.
//
// The table is data: one row per tag in a fixed order, several tags sharing
// a handler. Rows of elements whose layout other modules own (forms, images,
// tables, frames, objects, scripts) hold no handler until those modules
// fill them in; such elements are laid out through their children.
#include "de_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_form.h"
#include "de_frames.h"
#include "de_image.h"
#include "de_request.h"
#include "de_style.h"
#include "de_style_services.h"
#include "de_table.h"
#include "driver/de_text_calls.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_config.h"
#include "zdd_log.h"

namespace {

// Exact, case-sensitive match on element nodes only. A null node, a text node or a nameless
// element gives false, so callers need not check first.
bool Is(const XMLNode* n, const char* name) {
  return n && n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0;
}
// A missing page or content node counts as complete, so nothing is parked for data that no flag
// announces.
bool Arriving(const DePageContext* page) {
  return page && page->contentNode && (page->contentNode->flags & kDeDataMoreData) != 0;
}
bool IsRootElement(const XMLNode* n) {
  return Is(n, "body") || Is(n, "wml:card") || Is(n, "card") || Is(n, "frameset");
}
bool IsWml(const DePageContext* page) {
  const int32_t kind = deDocKind(page);
  return kind == kXmlKindWml1 || kind == kXmlKindWml2;
}
int32_t Length(const char16_t* t) { return t ? int32_t(std::char_traits<char16_t>::length(t)) : 0; }
// A missing attribute (null) equals no word, so callers pass deGetAttributeValue's answer straight
// in.
bool EqualNoCase(const char16_t* v, const char* word) { return v && zdi_CUtilsWStrCmpStrNoCase(v, word) == 0; }

// The integer at the start of a text (spaces, a sign, digits), saturated at
// the 32-bit bounds: a page may write any number of digits.
int64_t LeadingInteger(const char16_t* t) {
  while (t && (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')) ++t;
  if (!t) return 0;
  bool negative = false;
  if (*t == '-' || *t == '+') negative = *t++ == '-';
  int64_t v = 0;
  // v is held at 2147483648, so the next v * 10 + 9 cannot overflow 64 bits. The cap is one above
  // INT32_MAX so that a negative number can reach INT32_MIN: "-99999999999" gives -2147483648,
  // while the same digits without the sign are cut to 2147483647 on return.
  for (; *t >= '0' && *t <= '9'; ++t) v = std::min<int64_t>(v * 10 + (*t - '0'), int64_t(INT32_MAX) + 1);
  return negative ? -v : std::min<int64_t>(v, INT32_MAX);
}

// While a link's content, a label or a mark is laid out the time slice does
// not end: such a piece is laid out whole, so that a resumed step never has
// to find its place inside it.
class WholeStep {
 public:
  // Steps may nest: an inner one saves the 0 set by the outer one and puts that 0 back, and only
  // the outermost restores the real slice length.
  explicit WholeStep(DeContext* ctx) : ctx_(ctx), saved_(ctx->timeSliceMs) { ctx->timeSliceMs = 0; }
  ~WholeStep() { ctx_->timeSliceMs = saved_; }
  // Not copyable, because a copy's destructor would restore the slice length while the first
  // object's step is still running.
  WholeStep(const WholeStep&) = delete;
  WholeStep& operator=(const WholeStep&) = delete;

 private:
  DeContext* ctx_;
  uint32_t saved_;
};

// Waits for the rest of the element: parks the handler in the resume slot.
bool ParkUntilComplete(XMLNode* element, DeElementHandler self, DeContext* ctx, XMLNode** after) {
  *after = deGetNodeAfterSubtree(element);
  // A node after the subtree proves that the element is closed. With no such node the answer
  // depends on the page: still arriving means wait, complete means that the element is the last
  // one and *after stays null. The parked handler starts again from its first line, so callers ask
  // this before they change anything else.
  if (*after || !Arriving(ctx->currentPage)) return false;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  li->resumeHandler = self;
  li->cursor = element;
  return true;
}

void FreeTimer(DeContext* ctx, DePageTimer* t) {
  if (!t) return;
  zdi_CUtilsMemFree(ctx->memory, t->text);
  zdi_CUtilsMemFree(ctx->memory, t);
}
// Reuses the page's record when there is one, freeing its old text and clearing its fields.
// page->timerRecord still points at it afterwards, so both callers set that field to null at once
// and put the record back only when the timer is to run. Otherwise the page could keep a pointer
// to a freed record.
DePageTimer* TakeTimer(DeContext* ctx, DePageContext* page) {
  DePageTimer* t = page->timerRecord;
  if (t) {
    zdi_CUtilsMemFree(ctx->memory, t->text);
    *t = DePageTimer{};
    return t;
  }
  return static_cast<DePageTimer*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DePageTimer)));
}
uint32_t Delay(int64_t v) { return v <= 0 ? 0 : uint32_t(std::min<int64_t>(v, kDeMaxTimerDelay)); }

// The rank is the index in the configured list, and a later entry outranks an earlier one. An
// entry matches as a prefix, so "image/png" also accepts "image/png;x=1". Only the element's type
// is lowered, so an entry with capital letters never matches them. No match or a null type gives
// -1.
int32_t IconRank(const char16_t* type) {
  const char* const* types = zdd_CfgGetFaviconTypes();
  for (int32_t i = 0; type && types && types[i]; ++i) {
    const int32_t n = int32_t(std::strlen(types[i]));
    int32_t k = 0;
    for (; k < n && type[k]; ++k) {
      char16_t c = type[k];
      if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
      if (c != char16_t(types[i][k])) break;
    }
    if (k == n) return i;
  }
  return -1;
}

// A configured name found anywhere inside the word is enough, without regard to case. A null word
// has no relation.
bool HasRelationName(const char16_t* word) {
  const char* const* names = zdd_CfgGetLinkRelNames();
  for (int32_t i = 0; word && names && names[i]; ++i)
    if (zdi_CUtilsWStrFindStrNoCase(word, names[i])) return true;
  return false;
}

// No "media" attribute means that the sheet applies. A text that cannot be converted counts as not
// matching, so the sheet is left out and no error is reported.
bool MediaMatches(DeContext* ctx, const char16_t* media) {
  if (!media) return true;
  char* narrow = nullptr;
  if (zdi_CUtilsWStrToStrAlloc(ctx->memory, media, &narrow) != 0 || !narrow) return false;
  const bool ok = deMatchMediaList(narrow, ctx) != 0;
  zdi_CUtilsMemFree(ctx->memory, narrow);
  return ok;
}

// What an element's object link stands at: its URL resolved against the page (the caller's
// to free or to hand to a request), the inline data already held for it, if any, and whether
// that data is fresh.
int32_t FindInlineData(DeContext* ctx, const char16_t* link, char16_t** url, DeDataNode** node, uint8_t* fresh) {
  *node = nullptr;
  *fresh = 0;
  // When resolving fails the callers return at once without freeing *url. After success the
  // address is theirs on every path.
  const int32_t rc = deResolveURL(ctx, link, url);
  if (rc != 0) return rc;
  deGetInlineDataNode(*url, ctx, node, fresh);
  return 0;
}

// Whether a request for `url` is already on the list.
bool Requested(DeContext* ctx, const char16_t* url) {
  DeRequestNode* previous = nullptr;
  return deFindRequestNode(ctx, url, &previous) != nullptr;
}

// A style sheet of a link element: requested once, parsed once it arrived.
int32_t LinkStyleSheet(XMLNode* element, DeContext* ctx, DePageContext* page) {
  const char16_t* href = deGetAttributeValue(element, "href");
  if (!href) return 0;
  char16_t* url = nullptr;
  DeDataNode* node = nullptr;
  uint8_t fresh = 0;
  int32_t rc = FindInlineData(ctx, href, &url, &node, &fresh);
  if (rc != 0) return rc;
  // No data is held yet, so the sheet is either requested now or already on the list.
  // deAddToRequestList takes the address over, which is why only the other path frees it.
  if (!node) {
    if (!Requested(ctx, url)) {
      page->sheetNumber = kDePageSheetBase + page->sheetCounter++;
      return deAddToRequestList(kDeRequestStyleSheet, url, element, 1, page->sheetNumber, ctx);
    }
    zdi_CUtilsMemFree(ctx->memory, url);
    return 0;
  }
  // Only a complete, successful and non-empty answer is parsed. Anything else is passed over with
  // 0, so a page does not fail for want of a sheet.
  const bool usable = !(node->flags & kDeDataMoreData) && node->httpStatus == kDeHttpOk && node->body && node->length;
  // result[0] counts the parses of this data. Fresh data is parsed in any relayout state; data
  // already held is parsed only if it never was before, and not in relayout state 2. Without the
  // count, meeting the element again would add the same rules twice.
  if (usable && (fresh || (node->result[0] == 0 && ctx->relayoutState != 2))) {
    ++node->result[0];
    uint8_t* text = nullptr;
    bool ownText = false;
    // With this flag the body is a file's path and not the text itself, so the sheet must be read
    // in. Otherwise the parser gets its own copy and the data held in the node stays as it
    // arrived.
    if (node->flags & kDeDataInFile) {
      rc = deReadFileToBuffer(ctx->memory, static_cast<const char16_t*>(node->body), node->length, &text);
      ownText = rc == 0;
    } else {
      text = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(ctx->memory, 1, node->length + 1));
      if (text) {
        std::memcpy(text, node->body, node->length);
        ownText = true;
      } else {
        rc = kDeOutOfMemory;
      }
    }
    if (rc == 0 && text) {
      // The parse draws its own number from the counter that the request also used: if the request
      // took base + 0 and nothing came between, the parse gets base + 1. Sheets parsed later
      // therefore get higher numbers.
      const uint32_t number = kDePageSheetBase + page->sheetCounter++;
      rc = deParseCSSContent(reinterpret_cast<char*>(text), node->length, number, 0, url, nullptr, ctx);
    }
    if (ownText) zdi_CUtilsMemFree(ctx->memory, text);
  }
  zdi_CUtilsMemFree(ctx->memory, url);
  return rc;
}

}  // namespace

// ---- The table

const DeHandlerRow kDeElementHandlers[kDeHandlerRows + 1] = {
    {"a", deHandleAnchorElement},
    {"anchor", deHandleAnchorElement},
    {"bgsound", deHandleBgsoundElement},
    {"body", deHandleBodyElement},
    {"br", deHandleBrElement},
    {"button", deHandleButtonElement},
    {"caption", deHandleCaptionElement},
    {"card", deHandleCardElement},
    {"do", deHandleDoElement},
    {"embed", deHandleEmbed},
    {"noembed", deHandleNoembed},
    {"frameset", deHandleFrameset},
    {"iframe", deHandleIframe},
    {"img", deHandleImageElement},
    {"image", deHandleImageElement},
    {"input", deHandleInputElement},
    {"isindex", deHandleIsindexElement},
    {"link", deHandleLinkElement},
    {"map", deHandleMapElement},
    {"meta", deHandleMetaElement},
    {"object", deHandleObject},
    {"q", deHandleQuoteStart},
    {"script", deHandleScript},
    {"select", deHandleSelectElement},
    {"style", deHandleStyleElement},
    {"table", deHandleTableElement},
    {"td", deHandleCellElement},
    {"textarea", deHandleTextareaElement},
    {"th", deHandleCellElement},
    {"timer", deHandleTimerElement},
    {"title", deHandleTitleElement},
    {"tr", deHandleRowElement},
    {"wml:anchor", deHandleAnchorElement},
    {"wml:card", deHandleCardElement},
    {"wml:do", deHandleDoElement},
    {"wml:getvar", deHandleGetvarElement},
    {"wml:timer", deHandleTimerElement},
    {nullptr, nullptr},
};

// Walks the rows up to the null tag; the first exact, case-sensitive match wins, so the order of
// the rows does not matter while tags are unique. Null means that the element has no handler.
// "marquee" has no row, so deHandleMarqueeElement is not reached through this lookup.
DeElementHandler deFindElementHandler(const char* tag, uint32_t /*displayCode*/) {
  if (!tag) return nullptr;
  for (const DeHandlerRow* row = kDeElementHandlers; row->tag; ++row)
    if (row->tag[0] == tag[0] && std::strcmp(row->tag, tag) == 0) return row->handler;
  return nullptr;
}

// ---- Text helpers

int32_t deLayoutTextWith(const char16_t* text, int32_t length, uint8_t owned, XMLNode* node, DeContext* ctx) {
  // No length is passed on, so the text must end with a null. With owned set, the text is freed
  // here whether the layout succeeded or not, and the caller must not touch it again.
  WholeStep whole(ctx);
  // The run copies the text as it prepares it.
  const int32_t rc = deLayoutTextString(node, text, deParentStyle(ctx), ctx);
  if (owned) zdi_CUtilsMemFree(ctx->memory, const_cast<char16_t*>(text));
  (void)length;
  return rc;
}

int32_t deLayoutLinkText(const char16_t* text, XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* saved = li->cursor;
  li->inLink = 1;
  // The link's record takes its element from the cursor, so the cursor stands on this element
  // while the text is laid out and then goes back to where it was. Clearing inLink and
  // currentAnchor afterwards keeps the text that follows out of this link.
  li->cursor = element;
  const int32_t rc = deLayoutTextWith(text, Length(text), 0, element, ctx);
  li->inLink = 0;
  li->currentAnchor = nullptr;
  li->cursor = saved;
  return rc;
}

// count must equal the number of non-zero entries in keys: the buffer is sized from count but
// filled from keys. The keys are marked as shown on the page, and in the current counter if there
// is one, even when markOnly is set and no text follows.
int32_t deLayoutAccessKeyHint(const uint8_t keys[kDeAccessKeyCount], int32_t count, int32_t markOnly, XMLNode* node,
                              DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  for (int32_t i = 0; i < kDeAccessKeyCount; ++i) {
    if (!keys[i]) continue;
    page->accessKeysUsed[i] = kDeAccessKeyShown;
    if (DeAccessKeyCounter* table = page->currentAccessKeyCounter) table->slots[i] = kDeAccessKeyShown;
  }
  if (markOnly || count <= 0) return 0;
  // Two brackets, count keys, count - 1 commas and the null make 2 * count + 2 units, so one is to
  // spare: "[1,2]" takes 6 of 7.
  const int64_t units = 2 * int64_t(count) + 3;
  char16_t* text = ctx->scratchWide;
  uint8_t owned = 0;
  // The size is compared in bytes. Up to 30 keys (63 units, 126 bytes) fit the context's scratch
  // buffer; 31 keys would need 130 bytes and get a buffer of their own, which deLayoutTextWith
  // frees.
  if (units * 2 > 127) {
    text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(units), sizeof(char16_t)));
    if (!text) return kDeOutOfMemory;
    owned = 1;
  }
  int32_t n = 0;
  text[n++] = '[';
  bool first = true;
  for (int32_t i = 0; i < kDeAccessKeyCount; ++i) {
    if (!keys[i]) continue;
    if (!first) text[n++] = ',';
    first = false;
    // Indexes 0 to 9 are the digit keys, 10 is "#" and the one after it is "*".
    text[n++] = i < 10 ? char16_t('0' + i) : i == 10 ? u'#' : u'*';
  }
  text[n++] = ']';
  text[n] = 0;
  return deLayoutTextWith(text, n, owned, node, ctx);
}

// ---- Handlers

int32_t deHandleCardElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // Only the card chosen as the root is laid out. Meeting another card ends the layout with a null
  // cursor, and moreCards records that the deck holds more.
  if (element == li->rootElement) {
    if (const char16_t* t = deGetAttributeValue(element, "title")) {
      // The copy is made before the old title is freed, so running out of memory leaves the old
      // title in place.
      char16_t* copy = zdi_CUtilsWStrDup(ctx->memory, t);
      if (!copy) return kDeOutOfMemory;
      zdi_CUtilsMemFree(ctx->memory, li->title);
      li->title = copy;
    }
    li->cursor = element->next;
  } else {
    ctx->moreCards = 1;
    li->cursor = nullptr;
  }
  return 0;
}

int32_t deHandleTimerElement(XMLNode* element, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!IsWml(page)) {
    li->cursor = element->next;
    return 0;
  }
  // A page has one timer: a later timer element replaces an earlier one, even if the later one
  // turns out not to run.
  DePageTimer* timer = TakeTimer(ctx, page);
  page->timerRecord = nullptr;
  if (!timer) return kDeOutOfMemory;
  timer->delay = 0;
  DeWmlVarStore* vars = ctx->wmlVars;
  int32_t rc = 0;
  char16_t* value = nullptr;
  if (const char16_t* name = deGetAttributeValue(element, "name")) {
    rc = zdi_WMLVarSubstitute(vars, name, kDeWmlConvNone, &timer->text);
    if (rc == 0 && timer->text && *timer->text) {
      // The named variable's present value goes before the "value" attribute. A value of "0" is
      // dropped as if the variable were unset, so the attribute supplies the delay again and a
      // timer that has run down can start afresh.
      deGetWMLVarValue(vars, timer->text, kDeWmlVarReadBack, &value);
      if (value && zdi_CUtilsWStrCmpStr(value, "0") == 0) {
        zdi_CUtilsMemFree(vars->memory, value);
        value = nullptr;
      }
    }
  }
  if (rc == 0 && !value)
    if (const char16_t* v = deGetAttributeValue(element, "value")) rc = zdi_WMLVarSubstitute(vars, v, kDeWmlConvNone, &value);
  bool setFailed = false;
  if (rc == 0 && value) {
    // The number is used as it stands, because delays are in tenths of a second, as WML writes
    // them: "50" waits five seconds. deSetRefreshInfo multiplies its seconds by 10 for the same
    // reason.
    timer->delay = Delay(LeadingInteger(value));
    if (timer->text && *timer->text) {
      // The variable receives the starting value. If that fails, no timer runs and the failure is
      // returned.
      const int32_t set = zdi_WMLVarSet(vars, timer->text, value, kDeWmlVarReplace);
      if (set != 0) {
        setFailed = true;
        rc = set;
      }
    }
  }
  zdi_CUtilsMemFree(vars ? vars->memory : ctx->memory, value);
  // A delay of 0, from a missing, zero or negative value, means no timer, so the record is freed
  // and the page is left without one.
  if (rc == 0 && timer->delay != 0 && !setFailed) {
    timer->element = element;
    page->timerRecord = timer;
  } else {
    FreeTimer(ctx, timer);
  }
  li->cursor = element->next;
  return rc;
}

int32_t deHandleTitleElement(XMLNode* element, DeContext* ctx) {
  XMLNode* after = nullptr;
  // The title's text must not be laid out as page content, so the whole subtree is jumped over.
  // That needs the node behind it, hence the wait.
  if (ParkUntilComplete(element, deHandleTitleElement, ctx, &after)) return kDeWait;
  deLayoutInfo(ctx)->cursor = after;
  return 0;
}

int32_t deHandleQuoteStart(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // The marks alternate with depth: the first level gets a double mark, a quotation inside it a
  // single one, the third a double one again. quoteText[0] always holds the mark of the innermost
  // open quotation, which deHandleQuoteEnd repeats to close it.
  li->quoteText[0] = li->quoteText[0] == u'"' ? u'\'' : u'"';
  li->quoteText[1] = 0;
  ++li->quoteDepth;
  const int32_t rc = deLayoutTextWith(li->quoteText, 1, 0, element, ctx);
  if (rc != 0) return rc;
  li->cursor = element->next;
  return 0;
}

int32_t deHandleQuoteEnd(DeContext* ctx, XMLNode* element) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // An end without an open quotation prints nothing and leaves the depth alone.
  if (!li || !li->quoteText[0]) return 0;
  char16_t mark[2] = {li->quoteText[0], 0};
  const int32_t rc = deLayoutTextWith(mark, 1, 0, element, ctx);
  // Goes back to the enclosing level's mark. With two levels open, the inner end prints the single
  // mark and leaves depth 1 with the double mark; the outer end prints that one and clears it, so
  // the next quotation starts with a double mark again.
  if (--li->quoteDepth <= 0) {
    li->quoteDepth = 0;
    li->quoteText[0] = 0;
  } else {
    li->quoteText[0] = li->quoteText[0] == u'"' ? u'\'' : u'"';
  }
  return rc;
}

int32_t deHandleBgsoundElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // The cursor moves on first, so each return below lets the layout continue after the element.
  li->cursor = element->next;
  if (ctx->noMedia || ctx->objectHandedOver || ctx->relayoutState == 2) return 0;
  const char16_t* src = deGetAttributeValue(element, "src");
  if (!src) return 0;
  char16_t* url = nullptr;
  DeDataNode* node = nullptr;
  uint8_t fresh = 0;
  int32_t rc = FindInlineData(ctx, src, &url, &node, &fresh);
  if (rc != 0) return rc;
  if (!node) {
    // The request takes the address over. On the other paths it is still ours and is freed at the
    // end.
    if (!Requested(ctx, url)) return deAddToRequestList(kDeRequestSound, url, element, 1, 0, ctx);
  } else if (!(node->flags & kDeDataMoreData)) {
    rc = deSendObjectRequest(element, node, ctx);
  }
  zdi_CUtilsMemFree(ctx->memory, url);
  return rc;
}

int32_t deHandleBrElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // A pen at the left edge means that nothing stands on the line yet. Such a line takes the font's
  // height here, so that a second "br" in a row leaves a visible blank line.
  if (li->penX == li->areaLeft) li->currentLineHeight = li->emHeight;
  const int32_t rc = deMoveToNextLine(ctx, li);
  li->cursor = element->next;
  return rc;
}

int32_t deHandleBodyElement(XMLNode* element, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // Content found ahead of the body is laid out first. deSkipHeadElements then sets the cursor
  // behind the body tag and clears firstContentNode, so this branch is not taken again.
  if (page->firstContentNode) {
    li->cursor = page->firstContentNode;
    return deSkipHeadElements(ctx);
  }
  li->cursor = element->next;
  return 0;
}

int32_t deSkipHeadElements(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* root = li->rootElement;
  int32_t rc = 0;
  // Sequence numbers follow document order, so the walk covers the nodes from the cursor up to the
  // root element and stops there.
  while (rc == 0 && li->cursor && root && li->cursor->sequence < root->sequence) {
    XMLNode* n = li->cursor;
    if (Is(n, "head") || Is(n, "base") || Is(n, "meta") || Is(n, "link") || Is(n, "xml-stylesheet")) {
      li->cursor = n->next;
    } else if (Is(n, "style") || Is(n, "title") || Is(n, "script")) {
      XMLNode* t = n->next;
      // Steps over the element together with its text child, so that style rules, titles and
      // scripts do not appear as page text.
      li->cursor = t && t->kind == kXmlNodeText && t->parent == n ? t->next : n->next;
    } else {
      // A body element inside this content (laid out by an object's or a link's own walk) is
      // an ordinary element there: seeing the early content still to do, it would start it
      // again from within itself without end.
      XMLNode* first = page->firstContentNode;
      page->firstContentNode = nullptr;
      rc = deLayoutNextNode(n, li, page, ctx);
      page->firstContentNode = first;
      if (rc == 0 && li->cursor == n) li->cursor = n->next;  // never the same node twice
    }
  }
  // Any answer but 0 leaves firstContentNode set, so the early content still counts as unfinished.
  if (rc != 0) return rc;
  // A body, card or frameset root is entered directly, since going back to it would run its
  // handler once more. Any other root is ordinary content and has still to be laid out itself.
  li->cursor = IsRootElement(root) ? root->next : root;
  page->firstContentNode = nullptr;
  return 0;
}

int32_t deHandleAnchorElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* after = nullptr;
  if (ParkUntilComplete(element, deHandleAnchorElement, ctx, &after)) return kDeWait;
  int32_t rc = 0;
  // A named anchor is recorded as a target in the page whether or not it is also a link.
  if (deGetAttributeValue(element, "name")) {
    rc = deAddInterpageInfo(element, ctx);
    if (rc != 0) return rc;
  }
  // Only a plain "a" without "href" is no link. The other anchor tags are links without that
  // attribute, and the content of a plain target is laid out as usual by the driver.
  const bool link = !(Is(element, "a") && !deGetAttributeValue(element, "href"));
  if (!link) {
    li->cursor = element->next;
    return 0;
  }
  // Must run after inLink is set, on failure too; otherwise the content behind the element would
  // join this link.
  auto reset = [&] {
    li->anchorKind = 0;
    li->inLink = 0;
    li->currentAnchor = nullptr;
  };
  li->inLink = 1;
  uint8_t keys[kDeAccessKeyCount] = {};
  int32_t count = 0;
  const uint32_t mode = ctx->accessKeyMode;
  if (mode != kDeAccessKeyIgnored) {
    rc = deAssignAccessKeys(ctx, element, keys, &count);
    // The hint is laid out with inLink already set and the cursor on the element, so it becomes
    // part of the link.
    if (rc == 0 && count && mode == kDeAccessKeyHintBefore) {
      li->cursor = element;
      rc = deLayoutAccessKeyHint(keys, count, 0, element, ctx);
    } else if (rc == 0 && count && mode == kDeAccessKeyMarkOnly) {
      rc = deLayoutAccessKeyHint(keys, count, 1, element, ctx);
    }
  }
  {
    // The whole link in this step: its items share one anchor record, and
    // the record takes its element from the cursor.
    WholeStep whole(ctx);
    XMLNode* n = element->next;
    while (rc == 0 && n && n != after && zdi_XMLIsAncestor(n, element)) {
      // Put back before each node, because laying out the previous one may have moved the cursor
      // and the anchor record is taken from it.
      li->cursor = element;
      rc = deLayoutNode(n, li, ctx);
      // A used-up slice is no reason to stop here, as the link has to be finished in one step.
      if (rc == kDeSliceUsed) rc = 0;
      // If the cursor still stands on the link or on n, the walk goes to the next node. Otherwise
      // the node's handler chose the place to go on, for example behind a subtree it has dealt
      // with whole, and the walk follows it.
      n = li->cursor == element || li->cursor == n ? n->next : li->cursor;
      if (li->cursor == nullptr) break;
    }
  }
  // No anchor record means that the content produced nothing to select. In this mode the link then
  // shows its title or, if that is missing or empty, its address.
  if (rc == 0 && !li->currentAnchor && ctx->emptyLinkMode == 1) {
    const char16_t* t = deGetAttributeValue(element, "title");
    if (!t || !*t) t = deGetAttributeValue(element, "href");
    if (t && *t) {
      li->cursor = element;
      rc = deLayoutTextWith(t, Length(t), 0, element, ctx);
    }
  }
  if (rc == 0 && count && mode != kDeAccessKeyIgnored) {
    if (mode == kDeAccessKeyHintAfter) {
      li->cursor = element;
      rc = deLayoutAccessKeyHint(keys, count, 0, element, ctx);
    }
    // Binding waits until the content is laid out, because only then does the anchor record exist.
    // It has to come before reset(), which forgets the record.
    if (rc == 0) deBindAccessKeys(0, li->currentAnchor, keys, ctx);
  }
  reset();
  li->cursor = after;
  return rc;
}

int32_t deAddMarqueeRecord(DeLayoutItem* box, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  auto* r = static_cast<DeMarqueeRecord*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeMarqueeRecord)));
  if (!r) return kDeOutOfMemory;
  *r = DeMarqueeRecord{};
  r->box = box;
  // Counts pages and not records, so it rises only with a page's first marquee.
  if (!page->marquees) ++ctx->marqueePages;
  r->next = page->marquees;
  page->marquees = r;
  return 0;
}

int32_t deHandleMarqueeElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* after = nullptr;
  if (ParkUntilComplete(element, deHandleMarqueeElement, ctx, &after)) return kDeWait;
  DeStyleStackEntry* entry = li->styleStack;
  DeStyle* style = entry ? entry->style : nullptr;
  if (!style) return kDeBadArgument;
  // The attributes are written over the style's own values; an unknown word leaves the style's
  // value as it was.
  if (const char16_t* b = deGetAttributeValue(element, "behavior")) {
    if (EqualNoCase(b, "scroll")) {
      style->marqueeBehaviour = 3;
    } else if (EqualNoCase(b, "slide")) {
      style->marqueeBehaviour = 1;
      // Slide runs once by default. "loop" is read afterwards and can still replace this.
      style->marqueeLoop = 1;
    } else if (EqualNoCase(b, "alternate")) {
      style->marqueeBehaviour = 2;
    }
  }
  if (const char16_t* l = deGetAttributeValue(element, "loop")) {
    // -1 stands for endless, and lower numbers are raised to it: "-5" gives -1. Large numbers are
    // cut to the style's maximum.
    style->marqueeLoop = EqualNoCase(l, "infinite")
                             ? -1
                             : int32_t(std::clamp<int64_t>(LeadingInteger(l), -1, kDeStyleMaxMarqueeLoop));
  }
  if (const char16_t* d = deGetAttributeValue(element, "direction")) {
    if (EqualNoCase(d, "left")) style->marqueeDirection = 0;
    else if (EqualNoCase(d, "right")) style->marqueeDirection = 1;
    else if (EqualNoCase(d, "down")) style->marqueeDirection = 2;
    else if (EqualNoCase(d, "up")) style->marqueeDirection = 3;
  }
  int32_t rc = 0;
  // A marquee starts on a line of its own, so a line already begun is closed first.
  if (li->penX != li->areaLeft) rc = deMoveToNextLine(ctx, li);
  if (rc == 0 && style->marqueeBehaviour) {
    DeLayoutItem* box = nullptr;
    // The element may already have a block box open, and that one is then used. Creating another
    // would nest two boxes for one marquee.
    if (li->parentStack && li->parentStack->box &&
        static_cast<DeLayoutItem*>(li->parentStack->box)->element == element) {
      box = static_cast<DeLayoutItem*>(li->parentStack->box);
    } else {
      rc = deCreateSubWindow(ctx, element, style, kDeMarqueeBoxKind, &box);
      if (rc == 0 && box) entry->box = box;
    }
    if (rc == 0 && box && box->style) {
      DeLayoutStyle* ls = box->style;
      ls->marquee[0] = style->marqueeBehaviour;
      ls->marquee[1] = style->marqueeLoop;
      ls->marquee[2] = style->marqueeDirection;
      ls->marquee[3] = style->marqueeSpeed;
      ls->marquee[4] = style->marqueeWork;
      // Without a width of its own the box takes the full width of the current area.
      if (ls->width == 0) ls->width = deSatSub(li->areaRight, li->areaLeft);
      entry->box = box;
      style->marqueeBehaviour = 0;
      box->contentWidth = -1;
      rc = deAddMarqueeRecord(box, ctx);
    }
  }
  li->cursor = element->next;
  return rc;
}

// Takes text over: it is freed on failure and otherwise belongs to the timer. An earlier timer of
// the page is replaced, so the last refresh counts.
int32_t deSetRefreshInfo(char16_t* text, XMLNode* element, DeContext* ctx, DePageContext* page) {
  DePageTimer* timer = TakeTimer(ctx, page);
  page->timerRecord = nullptr;
  if (!timer) {
    zdi_CUtilsMemFree(ctx->memory, text);
    return kDeOutOfMemory;
  }
  timer->text = text;
  if (text)
    for (char16_t* p = text; *p; ++p)
      if (*p == ';') {
        *p = 0;
        // Cuts the text at the first ";", so "5;url=x" leaves "5" as the timer's text and gives a
        // delay of 50. The rest stays in the same buffer behind the null.
        break;
      }
  const int64_t seconds = LeadingInteger(text);
  // A refresh of 0 seconds, or one without a number, becomes one tenth of a second rather than a
  // delay of 0. The product is formed in 64 bits, so the largest number of seconds cannot overflow
  // before Delay limits it.
  timer->delay = seconds < 1 ? 1 : Delay(seconds * 10);
  timer->element = element;
  page->timerRecord = timer;
  return 0;
}

int32_t deHandleMetaElement(XMLNode* element, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  int32_t rc = 0;
  if (const char16_t* he = deGetAttributeValue(element, "http-equiv")) {
    const char16_t* content = deGetAttributeValue(element, "content");
    if (!EqualNoCase(he, "refresh")) {
      DeDataNode* node = page->contentNode;
      // Data from the cache does not raise the event.
      if (content && !(node && (node->flags & kDeDataFromCache))) {
        // The record only borrows the attribute strings and the page's address; it lives on the
        // stack for the length of the call.
        DeMetaEvent record{};
        record.httpEquiv = he;
        record.content = content;
        record.base = page->baseUrl ? page->baseUrl : node ? node->uri : nullptr;
        record.requestId = node ? node->requestId : 0;
        // The application's taking the event is noted on the page and is not a failure; any other
        // answer becomes this handler's result.
        const int32_t answer = deRaise(ctx, kDeAppEventMeta, &record);
        if (answer == kDeTakenByApp)
          page->metaHandled = 1;
        else
          rc = answer;
      }
    } else if (content) {
      // A copy is needed, because deSetRefreshInfo cuts the text in place and keeps it.
      char16_t* copy = zdi_CUtilsWStrDup(ctx->memory, content);
      rc = copy ? deSetRefreshInfo(copy, element, ctx, page) : kDeOutOfMemory;
    }
  }
  // Head elements can be handled before the page has layout state, in which case there is no
  // cursor to move.
  if (page->renderingInfo) page->renderingInfo->cursor = element->next;
  return rc;
}

int32_t deHandleLinkElement(XMLNode* element, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  const char16_t* rel = deGetAttributeValue(element, "rel");
  const char16_t* rev = deGetAttributeValue(element, "rev");
  // A link with neither "rel" nor "rev" counts as a style sheet. Once "rel" is present it alone
  // decides, whatever "rev" says.
  const bool sheet = (!rel && (!rev || EqualNoCase(rev, "stylesheet"))) || EqualNoCase(rel, "stylesheet");
  int32_t rc = 0;
  // Only a top-level page that is not a frame gets an icon.
  if (page->parent == nullptr && !page->isFrame && (EqualNoCase(rel, "icon") || EqualNoCase(rel, "shortcut icon"))) {
    const char16_t* type = deGetAttributeValue(element, "type");
    const char16_t* href = deGetAttributeValue(element, "href");
    const int32_t rank = IconRank(type);
    // A new icon must outrank the one held, so between equal types the first in the document
    // stays. A rank of 0 or more also proves that type is not null before it is copied.
    if (href && rank >= 0 && (!page->icon || IconRank(page->icon->type) < rank)) {
      char16_t* h = zdi_CUtilsWStrDup(ctx->memory, href);
      char16_t* t = zdi_CUtilsWStrDup(ctx->memory, type);
      if (!page->icon) page->icon = static_cast<DePageIcon*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DePageIcon)));
      if (!h || !t || !page->icon) {
        zdi_CUtilsMemFree(ctx->memory, h);
        zdi_CUtilsMemFree(ctx->memory, t);
        rc = kDeOutOfMemory;
      } else {
        // The old strings go only after both copies have been made, so a failure keeps the earlier
        // icon's strings.
        zdi_CUtilsMemFree(ctx->memory, page->icon->href);
        zdi_CUtilsMemFree(ctx->memory, page->icon->type);
        page->icon->href = h;
        page->icon->type = t;
      }
    }
  }
  if (rc == 0 && sheet && ctx->media.cssOn && !EqualNoCase(deGetAttributeValue(element, "alternate"), "yes") &&
      MediaMatches(ctx, deGetAttributeValue(element, "media")))
    rc = LinkStyleSheet(element, ctx, page);
  const char16_t* word = rel ? rel : rev;
  if (rc == 0 && HasRelationName(word)) {
    if (ctx->relationLinkMode == 1) {
      // With layout state the link is shown at once as text. Without it the element is put at the
      // end of headLinks, which keeps document order.
      if (page->renderingInfo) {
        const char16_t* t = deGetAttributeValue(element, "title");
        rc = deLayoutLinkText(t ? t : word, element, ctx);
      } else {
        auto* h = static_cast<DeHeadLink*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeHeadLink)));
        if (!h) {
          rc = kDeOutOfMemory;
        } else {
          h->element = element;
          h->next = nullptr;
          DeHeadLink** tail = &page->headLinks;
          while (*tail) tail = &(*tail)->next;
          *tail = h;
        }
      }
    } else if (ctx->relationLinkMode == 2) {
      auto* r = static_cast<DeRelationLink*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeRelationLink)));
      if (!r) {
        rc = kDeOutOfMemory;
      } else {
        const char16_t* t = deGetAttributeValue(element, "title");
        // relation and title point into the element's attributes and are not copies, so the record
        // must not outlive the document tree or have these strings freed with it.
        r->relation = word;
        r->title = t ? t : word;
        r->element = element;
        // Added at the front, so this list runs from the last link to the first, unlike headLinks.
        r->next = page->relationLinks;
        page->relationLinks = r;
      }
    }
  }
  if (page->renderingInfo) page->renderingInfo->cursor = element->next;
  return rc;
}
