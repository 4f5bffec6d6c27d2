// Frame and iframe bodies: each becomes a page of its own (a DePageContext
// in the chain after the top page), parsed like a page. The frame window of
// the page that asked for it shows it once that page is laid out again: the
// frame layout binds the parsed page to its window and lays it out there.
#include <cstring>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_draw.h"
#include "de_inline.h"
#include "de_process.h"
#include "de_status.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_inline_frames";

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGE(...) zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

bool startsWith(const char* text, const char* prefix) { return zdi_CUtilsStrStartsWith(text, prefix) != 0; }

// The UTF-16 compare of two texts (the null text first).
int32_t wideCompare(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  // The loop stops at the first difference or at the end of a, so the two units here decide: "ab"
  // against "abc" compares 0 with 'c' and gives -1. The order is by code unit, not by language.
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

bool expectsMore(const DeDataNode* node) { return (node->flags & kDeDataMoreData) != 0; }

// Markup a frame shows as a page.
bool isMarkup(const char* type) {
  static const char* const kTypes[] = {"text/html", "application/xhtml+xml", "application/vnd.wap.xhtml+xml",
                                       "text/vnd.wap.wml", "text/xml", "application/xml", "text/plain"};
  // A match on the start of the type is enough, so "text/html; charset=utf-8" passes on the first
  // entry.
  for (const char* t : kTypes) {
    if (startsWith(type, t)) return true;
  }
  return false;
}

int32_t compareWide(const char16_t* a, const char16_t* b) { return wideCompare(a, b); }

bool listed(const DeContext* context, const DeRequestNode* node) {
  for (const DeRequestNode* n = context->firstRequest; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

// The caller must have a top page, since the walk starts there without a check.
// deProcessFramePages refuses a context without one.
void appendToChain(DeContext* context, DePageContext* page) {
  DePageContext* last = context->topPage;
  while (last->next != nullptr) last = last->next;
  last->next = page;
}

// Unlinks a frame page from the chain and frees it whole.
void dropFramePage(DeContext* context, DePageContext* page) {
  // Each step tests the next page, so the top page can never be the one unlinked. A DeFrameRecord
  // may still name the page after it is freed, which is why deGetPageContext looks a page up in
  // the chain before it uses it.
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
    if (p->next == page) {
      p->next = page->next;
      break;
    }
  }
  deFreePageRecord(0, context, page);
  zdi_CUtilsMemFree(context->memory, page->postData);
  zdi_CUtilsMemFree(context->memory, page);
}

}  // namespace

// Picks the parser by content type and then settles the request. The finish flag, not the status,
// tells whether the request is over: markup that parsed well but has more pieces due comes back
// with finish 0, and the request stays listed so that deHandleOtherContentMore can find it for the
// next piece.
int32_t deHandleEmbedContent(DeResponse* response, DeDataNode* node, DeRequestNode* request, DeContext* context) {
  if (node == nullptr || request == nullptr || context == nullptr) return kDeBadArgument;
  int32_t status;
  uint8_t finish = 0;
  if (isMarkup(node->contentType)) {
    status = deProcessFramePages(kDeFrameBodyMarkup, response, node, request, context, &finish);
  } else if (startsWith(node->contentType, "application/vnd.wap.wmlc")) {
    // A WBXML body is decoded whole.
    if (expectsMore(node)) return 0;
    status = deProcessFramePages(kDeFrameBodyWbxml, nullptr, node, request, context, &finish);
  } else {
    status = kDeTypeNotShown;
    finish = 1;
  }
  if (finish == 0) return status;
  // With the body complete, or all well, there is no fetch to stop and the request simply ends.
  // Past this line a failure came while pieces are still due, for example an unsupported type on
  // the first piece, so the fetch has to be stopped as well.
  if (status == 0 || !expectsMore(node)) return deProcessDeleteRequest(status, 1, request, context);
  if (status == kDeOutOfMemory) {
    LOGE("deHandleEmbedContent: Memory Error");
    context->resultCode = kDeOutOfMemory;
    deStopAllRequest(context);
    return status;
  }
  // The id is taken from the node and the event raised before the request is deleted.
  DeRequestIdRecord id{node->requestId};
  deRaise(context, kDeAppEventStopFetch, &id);
  return deProcessDeleteRequest(status, 1, request, context);
}

// Makes one page for each user of the request: a body asked for by two iframes is parsed twice,
// because each page keeps a document and parser of its own. A failure stops the loop and sets the
// finish flag, while pages already made for earlier users stay in the chain.
int32_t deProcessFramePages(uint32_t kind, DeResponse* response, DeDataNode* node, DeRequestNode* request,
                            DeContext* context, uint8_t* outFinish) {
  if (node == nullptr || request == nullptr || context == nullptr || context->topPage == nullptr)
    return kDeBadArgument;
  *outFinish = 0;
  // deGetPageContext leaves currentPage on the frame's page, so the caller's page is kept here and
  // put back after the loop, on failure too.
  DePageContext* saved = context->currentPage;
  int32_t status = 0;
  for (DeRequestHandle* h = request->handles; h != nullptr; h = h->next) {
    // Zero length is an error only once the body is complete; an empty piece with more to come
    // still goes to the parser.
    if (!expectsMore(node) && node->length == 0) {
      status = kDeEmptyContent;
      break;
    }
    XMLParseResult* result = nullptr;
    XMLParser* parser = nullptr;
    // Parsing comes before deGetPageContext, which empties a page that is being loaded again. A
    // body that fails here therefore leaves the frame's earlier page as it was.
    status = kind == kDeFrameBodyWbxml ? deParseWBXMLContent(context, response, node, &result, &parser)
                                       : deParseXMLContent(context, response, node, &result, &parser);
    if (status != 0) break;
    DePageContext* page = nullptr;
    status = deGetPageContext(request, node, h, context, &page);
    if (status != 0) {
      // No page has taken the result and parser over yet, so they are released here. The parser is
      // ended first because that call still works with the result.
      if (parser != nullptr) zdi_XMLParseEnd(parser, result);
      zdi_XMLFreeResult(context->memory, result);
      zdi_CUtilsMemFree(context->memory, result);
      break;
    }
    page->pageType = kind == kDeFrameBodyWbxml ? kDePageWbxml : kDePageMarkup;
    page->document = result;
    page->parser = parser;
  }
  context->currentPage = saved;
  if (status != 0) {
    *outFinish = 1;
    return status;
  }
  // The page that holds the frame windows is laid out again once its
  // requests are done; its frame windows then show the new pages.
  context->redrawWanted = 1;
  // Otherwise the flag stays 0, and deHandleFrameContentMore ends the request with the last piece.
  if (!expectsMore(node)) *outFinish = 1;
  return 0;
}

// Finds the frame's existing page and empties it, or makes a new one, then ties it to the body. On
// success currentPage is the returned page, and the caller has to restore its own. A handle
// without a frame record gets a page with no name, area or frame id.
int32_t deGetPageContext(DeRequestNode* request, DeDataNode* node, DeRequestHandle* handle, DeContext* context,
                         DePageContext** outPage) {
  if (node == nullptr || handle == nullptr || context == nullptr || outPage == nullptr) return kDeBadArgument;
  *outPage = nullptr;
  auto* record = static_cast<DeFrameRecord*>(handle->userData);
  DePageContext* page = record != nullptr ? record->framePage : nullptr;
  // The record may name a page that went meanwhile.
  bool inChain = false;
  // The recorded pointer is only compared, not followed, until a page in the chain matches it.
  // Starting after the top page also keeps that page from being taken for a frame.
  for (DePageContext* p = context->topPage->next; p != nullptr && page != nullptr; p = p->next) inChain = inChain || p == page;
  if (!inChain) page = nullptr;
  const bool fresh = page == nullptr;
  if (!fresh) {
    // Loaded again (a redirection, a link in the frame): the record stays.
    context->currentPage = page;
    // Its name is its frame element's and stays with it.
    char16_t* name = page->frameName;
    // Taken off the page while its contents are freed, and put back afterwards.
    page->frameName = nullptr;
    deFreeFramePage(context, page);
    page->frameName = name;
    if (page->frameBox != nullptr) deSetFrameSource(node, page, context);
  } else {
    page = static_cast<DePageContext*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DePageContext)));
    if (page == nullptr) {
      LOGE("deGetPageContext: Memory Error for page context -> Len - 1, Size - %d", int(sizeof(DePageContext)));
      return kDeOutOfMemory;
    }
  }
  page->compareUrl = compareWide;
  page->created = 1;
  // This should be the page's first reference: deHandleFrameContentMore and
  // deHandleOtherContentMore recognise the pages of a body by firstDataRef alone.
  int32_t status = deAddPageReference(node, context, page);
  if (status != 0) {
    LOGE("deGetPageContext: Memory Error for page data -> Len - 1, Size - %d", int(sizeof(DePageDataRef)));
    // A reused page is still in the chain and named by its record, so only a new one may be freed
    // here.
    if (fresh) zdi_CUtilsMemFree(context->memory, page);
    return status;
  }
  page->contentNode = node;
  // A new page enters the chain and its record only after the last step that can fail, so a
  // failure has just the reference and the page itself to undo.
  if (fresh) {
    // The parent is the page that holds the frame element, which may itself be a frame.
    // deFreeFramePage follows this link to find nested frames.
    DePageContext* parent = handle->page != nullptr ? handle->page : context->topPage;
    page->parent = parent;
    page->frameBox = record != nullptr ? record->frameBox : nullptr;
    if (record != nullptr) {
      const XMLNode* element = record->frameBox != nullptr ? record->frameBox->element : nullptr;
      const char16_t* name = element != nullptr ? deGetAttributeValue(element, "name") : nullptr;
      if (name != nullptr) {
        page->frameName = zdi_CUtilsWStrDup(context->memory, name);
        if (page->frameName == nullptr) {
          deFreePageReferences(0, context, page);
          zdi_CUtilsMemFree(context->memory, page);
          return kDeOutOfMemory;
        }
      }
      page->isFrame = element != nullptr && element->name != nullptr && std::strcmp(element->name, "frame") == 0;
      // The frame is known by its element's place in its page, also to the
      // history, which keeps the address each frame shows.
      page->frameId = element != nullptr ? element->sequence : 0;
      // The words fill x, y, width and height in that order, each narrowed to 32 bits by way of
      // intptr_t.
      page->frameArea = zdd_MMIRect{int32_t(intptr_t(record->pageWords[0])), int32_t(intptr_t(record->pageWords[1])),
                                    int32_t(intptr_t(record->pageWords[2])), int32_t(intptr_t(record->pageWords[3]))};
      // Lets the next body for this frame reuse the page, and lets deFinishFrameRequest get from
      // the page back to its request.
      record->framePage = page;
    }
    appendToChain(context, page);
  }
  (void)request;
  // Bound again to its window when its parent is laid out.
  page->frameBox = nullptr;
  // A reused page also starts its layout from the beginning, since its old contents are gone.
  page->layoutState = kDePageLayoutStart;
  context->currentPage = page;
  *outPage = page;
  return 0;
}

// Empties a frame page but leaves the page itself allocated and in the chain, ready for
// deGetPageContext to fill again. Its nested frames are unlinked and freed whole. The top page is
// refused.
int32_t deFreeFramePage(DeContext* context, DePageContext* page) {
  if (context == nullptr || page == nullptr || page == context->topPage) return kDeBadArgument;
  // Frames of this frame go first, deepest first.
  for (bool again = true; again;) {
    // Dropping a page, and the recursion before it, changes the chain under the walk, so the
    // search restarts after each one. With children B and C, the first pass drops B, the second C,
    // and the third finds none and ends the loop.
    again = false;
    for (DePageContext* p = context->topPage->next; p != nullptr; p = p->next) {
      if (p->parent != page) continue;
      deFreeFramePage(context, p);
      if (context->focusedBox != nullptr && context->focusedBox->page == p) deClearFocus(context);
      dropFramePage(context, p);
      again = true;
      break;
    }
  }
  // Has to come before the record is freed, while the focused box can still be read.
  if (context->focusedBox != nullptr && context->focusedBox->page == page) deClearFocus(context);
  deFreePageRecord(0, context, page);
  return 0;
}

// Writes the address now shown into the frame element's src, so the parent's document agrees with
// the frame. An existing src is changed but none is added, and a page without a bound box or a
// parent document is left alone with 0.
int32_t deSetFrameSource(DeDataNode* node, DePageContext* page, DeContext* context) {
  if (node == nullptr || page == nullptr || context == nullptr || node->uri == nullptr) return kDeBadArgument;
  XMLNode* element = page->frameBox != nullptr ? page->frameBox->element : nullptr;
  DePageContext* parent = page->parent;
  if (element == nullptr || parent == nullptr || parent->document == nullptr) return 0;
  for (XMLAttr* a = element->attributes; a != nullptr; a = a->next) {
    if (a->name != nullptr && std::strcmp(a->name, "src") == 0)
      return zdi_XMLSetAttrValue(parent->document, a, node->uri) == 0 ? 0 : kDeOutOfMemory;
  }
  return 0;
}

int32_t deHandleFrameContentMore(const DeContentMore* piece, DeDataNode* node, DeRequestNode* request,
                                 DeContext* context) {
  if (piece == nullptr || node == nullptr || context == nullptr || context->topPage == nullptr) return kDeBadArgument;
  DePageContext* saved = context->currentPage;
  int32_t status = 0;
  // Several frames may show the same body, and each has its own parser, so the piece goes to every
  // page that refers to the node.
  for (DePageContext* p = context->topPage->next; p != nullptr; p = p->next) {
    if (p->firstDataRef == nullptr || p->firstDataRef->node != node) continue;
    context->currentPage = p;
    const int32_t parsed = deProcessXMLContentMore(piece, p, context);
    // Only running out of memory is kept. Another parse failure in one frame neither holds up the
    // other frames nor ends the request early.
    if (parsed == kDeOutOfMemory) status = parsed;
  }
  context->currentPage = saved;
  if (status == kDeOutOfMemory) context->resultCode = kDeOutOfMemory;
  if (!expectsMore(node) || status != 0) {
    context->redrawWanted = 1;
    if (request != nullptr) return deProcessDeleteRequest(status, 1, request, context);
  }
  return status;
}

// Ends the frame request that the current page belongs to, matching it through the frame record.
// The top page and a page without a body give 0.
int32_t deFinishFrameRequest(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DePageContext* page = context->currentPage;
  if (page == nullptr || page == context->topPage || page->contentNode == nullptr) return 0;
  for (DeRequestNode* n = context->firstRequest; n != nullptr; n = n->next) {
    if (n->type != kDeReqFrame) continue;
    for (DeRequestHandle* h = n->handles; h != nullptr; h = h->next) {
      auto* record = static_cast<DeFrameRecord*>(h->userData);
      // The walk must not go on after this call, which can take n off the list and free it.
      if (record != nullptr && record->framePage == page) return deProcessDeleteRequest(0, 1, n, context);
    }
  }
  return 0;
}

// Routes a later piece of an inline body by its HTTP status and request type. Frames take pieces
// as they come, while other kinds wait for the complete body.
int32_t deHandleOtherContentMore(const DeContentMore* piece, DeDataNode* node, DeContext* context) {
  if (piece == nullptr || node == nullptr || context == nullptr) return kDeBadArgument;
  DeRequestNode* request = nullptr;
  if (node->uri != nullptr) {
    // The split works on a copy, so the node keeps its whole address.
    char16_t* probe = zdi_CUtilsWStrDup(context->memory, node->uri);
    if (probe == nullptr) return kDeOutOfMemory;
    char16_t* fragment = nullptr;
    zdi_DESplitUrlFragment(context, probe, &fragment);
    request = deFindRequestNode(context, probe, nullptr);
    zdi_CUtilsMemFree(context->memory, probe);
  }
  if (request == nullptr) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deHandleOtherContentMore: Request not found - ",
                node->uri);
    return 0;
  }
  int32_t status = 0;
  const uint32_t http = node->httpStatus;
  // A redirection is followed only when its answer is complete and names a target; earlier pieces
  // of it do nothing and give 0. Other codes, such as 304, go on to the handling by type.
  if ((http >= 301 && http <= 303) || http == 307) {
    if ((node->flags & kDeDataPlaceholder) != 0 && node->redirectUri != nullptr && !expectsMore(node)) {
      // The old fetch is closed before the request is sent again, and the node lets go of its
      // headers and id, which belong to that fetch.
      deSendContentDone(node->requestId, node->headers, context);
      node->headers = nullptr;
      node->requestId = 0;
      status = deResendInlineRequest(node, request, context);
    }
  } else if (request->type == kDeReqFrame) {
    // A frame body may have no page yet: deHandleEmbedContent makes none for WBXML while pieces
    // are due. The last piece then finds no reference and goes back there to be decoded whole.
    bool referenced = false;
    for (DePageContext* p = context->topPage != nullptr ? context->topPage->next : nullptr; p != nullptr; p = p->next)
      referenced = referenced || (p->firstDataRef != nullptr && p->firstDataRef->node == node);
    status = referenced ? deHandleFrameContentMore(piece, node, request, context)
                        : deHandleEmbedContent(nullptr, node, request, context);
  } else if (!expectsMore(node)) {
    if ((node->flags & kDeDataDrm) != 0) {
      status = deDRMStartContent(node, context);
    } else {
      status = deCheckOtherContent(request, node, context);
    }
  }
  (void)listed;
  if (status == kDeOutOfMemory) context->resultCode = kDeOutOfMemory;
  return status;
}
