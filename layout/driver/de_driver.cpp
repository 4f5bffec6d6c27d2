// The layout driver's state machine: one step of deHandleLayout, the head
// walk that finds the layout root, the DTD sniffing, WML context actions and
// the node walk with its time-slice accounting.
//
// A step never keeps anything on the C++ stack between calls: the position
// is the page's state word, the head resume node (state 1), the cursor and
// the resume slot of the rendering state (states 2-6). Because a chunk of
// markup can end anywhere, every place that would need a node not yet parsed
// stops with kDeWait and leaves the position so that the same node is
// looked at again when the next chunk has arrived; the last node of a tree
// still arriving is never laid out, since its text or attributes may grow.
#include "de_driver.h"

#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_float.h"
#include "de_form.h"
#include "de_frames.h"
#include "de_list.h"
#include "de_handlers.h"
#include "de_style.h"
#include "de_style_services.h"
#include "de_table.h"
#include "de_text_calls.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr const char* kSource = "de_driver";

bool Is(const XMLNode* n, const char* name) {
  return n && n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0;
}
bool IsRootElement(const XMLNode* n) {
  return Is(n, "body") || Is(n, "wml:card") || Is(n, "card") || Is(n, "frameset");
}
bool Arriving(const DePageContext* page) {
  return page && page->contentNode && (page->contentNode->flags & kDeDataMoreData) != 0;
}
bool OnlySpace(const char16_t* t) {
  for (; t && *t; ++t)
    if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n') return false;
  return true;
}
void Trace(const char* text) { zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "%s", text); }
void LogCode(const char* format, int32_t code) {
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, format, unsigned(code < 0 ? -int64_t(code) : code));
}
// The text child of an element when it has arrived.
XMLNode* TextChild(XMLNode* element) {
  XMLNode* n = element->next;
  return n && n->kind == kXmlNodeText && n->parent == element ? n : nullptr;
}
bool Before(const XMLNode* a, const XMLNode* b) { return a->sequence < b->sequence; }

int32_t CompareNoCase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}
int32_t CompareExact(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

void SaveHead(DePageContext* page, XMLNode* resume, XMLNode* head) {
  page->layoutState = kDeLayoutHead;
  page->headResume = resume;
  page->headElement = head;
}

// The base element: the page's base URL and target, once each.
int32_t HandleBase(DeContext* ctx, DePageContext* page, XMLNode* n) {
  if (!page->baseUrl) {
    if (const char16_t* href = deGetAttributeValue(n, "href")) {
      char16_t* url = nullptr;
      const int32_t rc = deResolveURL(ctx, href, &url);
      if (rc != 0) {
        LogCode("deHandleHeadElements: Error formingurl - %x", rc);
        return rc;
      }
      page->baseUrl = url;
    }
  }
  if (!page->baseTarget) {
    if (const char16_t* target = deGetAttributeValue(n, "target")) {
      page->baseTarget = zdi_CUtilsWStrDup(ctx->memory, target);
      if (!page->baseTarget) return kDeOutOfMemory;
    }
  }
  return 0;
}

// The onevent/template look-up of one scope, with the card whose name a
// template's "#name" refers to.
int32_t FindOnEvent(DeContext* ctx, XMLNode* start, const char* name1, const char* name2, int32_t scope,
                    XMLNode* card, XMLNode** out) {
  *out = nullptr;
  XMLNode* onevent = nullptr;
  XMLNode* task = nullptr;
  bool decided = false;
  // A card's handlers come before the rest of its content: until something
  // else of it has arrived, one may still be on its way.
  bool pastHandlers = scope != kDeActionScopeCard;
  for (XMLNode* n = start ? start->next : nullptr; n; n = n->next) {
    if (n->kind != kXmlNodeElement) continue;
    if (Is(n, "card") || Is(n, "wml:card")) {
      pastHandlers = true;
      break;
    }
    if (n->parent == start && !Is(n, "onevent") && !Is(n, "wml:onevent")) pastHandlers = true;
    if (scope == kDeActionScopeTemplate && Is(n, "template")) {
      const char16_t* v = deGetAttributeValue(n, name1);
      if (!v) v = deGetAttributeValue(n, name2);
      if (v) {
        const char16_t* id = card ? deGetAttributeValue(card, "id") : nullptr;
        if (v[0] == '#' && id && CompareExact(v + 1, id) == 0) return 0;
        *out = n;
        return 0;
      }
    }
    if (Is(n, "onevent") || Is(n, "wml:onevent")) {
      const char16_t* type = deGetAttributeValue(n, "type");
      const bool named = type && (zdi_CUtilsWStrCmpStr(type, name1) == 0 || zdi_CUtilsWStrCmpStr(type, name2) == 0);
      if (!named || (scope == kDeActionScopeCard && n->parent != start)) continue;
      if (onevent) {
        // Two handlers of one event in a card: the deck is ambiguous, do nothing.
        if (scope == kDeActionScopeCard) return 0;
        continue;
      }
      // The handler is taken once the whole of it is there: a task or a
      // setvar cut by the end of a piece would be lost, and so would all
      // that follows it.
      if (Arriving(ctx->currentPage) && !deGetNodeAfterSubtree(n)) return kDeWait;
      onevent = n;
      decided = true;
      XMLNode* m = n->next;
      while (m && m->kind == kXmlNodeText) m = m->next;
      if (m && zdi_XMLIsAncestor(m, n)) task = m;
      if (scope == kDeActionScopeTemplate) break;
    }
  }
  if (!pastHandlers && Arriving(ctx->currentPage) && !deGetNodeAfterSubtree(start)) return kDeWait;
  if (task) {
    if (Is(task, "go") || Is(task, "wml:go") || Is(task, "prev") || Is(task, "wml:prev")) {
      *out = task;
      return 0;
    }
    if (Is(task, "refresh") || Is(task, "wml:refresh")) return deProcessSetVars(task, ctx);
    return 0;
  }
  return decided ? 0 : kDeActionNotFound;
}

int32_t FindCardAction(DeContext* ctx, XMLNode* card, const char* const names[3], XMLNode** out) {
  *out = nullptr;
  for (int i = 0; i < 3; ++i)
    if (deGetAttributeValue(card, names[i])) {
      *out = card;
      return 0;
    }
  int32_t rc = FindOnEvent(ctx, card, names[0], names[1], kDeActionScopeCard, card, out);
  if (rc != kDeActionNotFound) return rc;
  XMLNode* root = ctx->currentPage && ctx->currentPage->document ? ctx->currentPage->document->root : nullptr;
  if (root) {
    // The walk looks at the nodes after its start: start before the root.
    XMLNode before{};
    before.next = root;
    rc = FindOnEvent(ctx, &before, names[0], names[1], kDeActionScopeTemplate, card, out);
    if (rc != kDeActionNotFound) return rc;
  }
  return 0;
}

}  // namespace

// ---- Head elements

void deDetectQuirksMode(DePageContext* page) {
  const XMLParseResult* doc = page->document;
  bool quirks = false;
  const float v = doc->dtdVersion;
  if (v < 4.0f) {
    quirks = true;
  } else if (v == 4.0f || v == 4.01f) {
    const char* word = doc->dtdWord;
    const char* sys = doc->dtdSystemId;
    if (word && strcasecmp(word, "Frameset") == 0)
      quirks = !sys || !std::strstr(sys, "frameset.dtd");
    else if (word && strcasecmp(word, "Transitional") == 0)
      quirks = !sys || !std::strstr(sys, "loose.dtd");
  }
  page->strict = quirks ? 0 : 1;
  page->compareAttribute = quirks ? CompareNoCase : CompareExact;
}

int32_t deHanldeHeadElements(XMLNode* rootHint, DeContext* ctx, XMLNode** outRoot, char16_t** title) {
  DePageContext* page = ctx->currentPage;
  *outRoot = nullptr;
  XMLParseResult* doc = page->document;
  const bool arriving = Arriving(page);
  const bool top = page->parent == nullptr && !page->isFrame;
  if (!doc || !doc->root) {
    if (arriving) {
      Trace("deHanldeHeadElements: End of Head tag not received, waiting for next chunk");
      SaveHead(page, nullptr, nullptr);
      return kDeWait;
    }
    return 0;
  }
  const bool resuming = page->layoutState == kDeLayoutHead;
  XMLNode* resume = nullptr;
  XMLNode* head = nullptr;
  if (resuming) {
    resume = page->headResume;
    head = page->headElement;
    page->headResume = page->headElement = nullptr;
  }
  const int32_t kind = doc->kind;
  XMLNode* root = rootHint;
  XMLNode* last = nullptr;
  int32_t rc = 0;
  if (!root && top && kind == kXmlKindWml1) {
    for (XMLNode* n = doc->root; n && rc == 0; n = n->next) {
      last = n;
      if (Is(n, "card")) {
        root = n;
        break;
      }
      if (Is(n, "meta")) rc = deHandleMetaElement(n, ctx);
    }
    if (rc != 0) return rc;
  } else if (!root) {
    if (kind == kXmlKindCompactHtml || kind == kXmlKindHtml) deDetectQuirksMode(page);
    XMLNode* n = resume ? resume : head ? head : doc->root;
    while (n && rc == 0) {
      last = n;
      if (n->kind == kXmlNodeText) {
        if (kind != kXmlKindWml2 && !page->firstContentNode && !OnlySpace(n->text)) page->firstContentNode = n;
        n = n->next;
        continue;
      }
      if (n->kind != kXmlNodeElement) {
        n = n->next;
        continue;
      }
      if (IsRootElement(n)) {
        root = n;
        break;
      }
      if (Is(n, "html")) {
        if (!page->htmlElement) page->htmlElement = n;
        n = n->next;
      } else if (Is(n, "head")) {
        head = n;
        n = n->next;
      } else if (Is(n, "base")) {
        rc = HandleBase(ctx, page, n);
        resume = n = n->next;
      } else if (Is(n, "meta")) {
        rc = deHandleMetaElement(n, ctx);
        resume = n = n->next;
      } else if (Is(n, "title")) {
        if (XMLNode* t = TextChild(n)) {
          if (*title) zdi_CUtilsMemFree(ctx->memory, *title);
          *title = zdi_CUtilsWStrDup(ctx->memory, t->text);
          if (!*title) rc = kDeOutOfMemory;
          resume = n = t->next;
        } else {
          n = n->next;
        }
      } else if (Is(n, "style")) {
        if (XMLNode* t = TextChild(n)) {
          if (ctx->media.cssOn) rc = deLoadStyleElement(1, n, ctx, page);
          resume = n = t->next;
        } else if (!n->next && arriving) {
          Trace("deHanldeHeadElements: Style Tag not receivedcompletly, waiting for next chunk");
          SaveHead(page, n, head);
          return kDeWait;
        } else {
          n = n->next;
        }
      } else if (Is(n, "link") || Is(n, "xml-stylesheet")) {
        rc = deHandleLinkElement(n, ctx);
        resume = n = n->next;
      } else if (Is(n, "script")) {
        if (XMLNode* t = TextChild(n)) {
          resume = n = t->next;
        } else if (!n->next && arriving) {
          Trace("deHanldeHeadElements: Script Tag not receivedcompletly, waiting for next chunk");
          SaveHead(page, n, head);
          return kDeWait;
        } else {
          n = n->next;
        }
      } else {
        if (kind != kXmlKindWml2 && !page->firstContentNode) page->firstContentNode = n;
        n = n->next;
      }
    }
    if (rc == kDeWait) {
      SaveHead(page, resume, head);
      return rc;
    }
    if (rc != 0) return rc;
  }
  if (!root) {
    bool fromHead = false;
    if (kind != kXmlKindWml2 && resuming && head) {
      root = deGetNodeAfterSubtree(head);
      if (!root) {
        if (arriving) {
          Trace("deHanldeHeadElements: End of Head tag not received, waiting for next chunk");
          SaveHead(page, last ? last : resume, head);
          return kDeWait;
        }
        root = resume;
      }
      fromHead = root != nullptr;
    }
    if (!root) {
      if (arriving && (kind == kXmlKindWml1 || kind == kXmlKindWml2 || !resuming)) {
        Trace("deHanldeHeadElements: Head or Body/Card tag notreceived, waiting for next chunk");
        // The walk starts again where it stood: resume where this one last
        // recorded, so that nodes after it are looked at again.
        SaveHead(page, resume, head);
        return kDeWait;
      }
      root = head ? deGetNodeAfterSubtree(head) : nullptr;
      if (!root) root = resume;
      if (root) {
        fromHead = true;
      } else {
        root = doc->root;
        page->firstContentNode = nullptr;
      }
    }
    if (fromHead && page->firstContentNode) {
      XMLNode* f = page->firstContentNode;
      const bool inHead = head && zdi_XMLIsAncestor(f, head);
      if (!Before(f, root) && !inHead) page->firstContentNode = nullptr;
    }
  }
  *outRoot = root;
  if (top && root && (kind == kXmlKindWml1 || kind == kXmlKindWml2)) {
    rc = deCheckContextAction(root, ctx);
    // An entry task still arriving: the head is looked at again with the next piece.
    if (rc == kDeWait) SaveHead(page, resume, head);
    return rc;
  }
  return 0;
}

// ---- Context actions

int32_t deFindCardAction(DeContext* ctx, XMLNode* card, const char* const names[3], XMLNode** out) {
  return FindCardAction(ctx, card, names, out);
}

int32_t deFindOnEventAction(DeContext* ctx, XMLNode* start, const char* name1, const char* name2, int32_t scope,
                            XMLNode** out) {
  XMLNode* card = start;
  if (scope == kDeActionScopeTemplate) {
    card = nullptr;
    for (XMLNode* n = start; n && !card; n = n->next)
      if (Is(n, "card") || Is(n, "wml:card")) card = n;
  }
  return FindOnEvent(ctx, start, name1, name2, scope, card, out);
}

int32_t deCheckContextAction(XMLNode* card, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  const bool backward = ctx->savedNavDirection == 1;
  const bool redraw = ctx->redrawRunning != 0 || ctx->redrawReason == 2;
  if (!backward && !redraw) {
    const char16_t* v = deGetAttributeValue(card, "newcontext");
    if (!v) v = deGetAttributeValue(card, "wml:newcontext");
    if (v && zdi_CUtilsWStrCmpStr(v, "true") == 0 && ctx->wmlVars) zdi_WMLVarClear(ctx->wmlVars);
  }
  if (redraw) return 0;
  static const char* const kBackward[3] = {"onenterbackward", "enterbackward", "wml:onenterbackward"};
  static const char* const kForward[3] = {"onenterforward", "enterforward", "wml:onenterforward"};
  if (backward)
    Trace("deCheckContextAction: Check for backward action");
  else
    Trace("deCheckContextAction: Check for forward action");
  XMLNode* action = nullptr;
  const int32_t rc = FindCardAction(ctx, card, backward ? kBackward : kForward, &action);
  if (rc != 0) return rc;
  if (action) {
    Trace("deCheckContextAction: Action element found");
    page->actionElement = action;
    ctx->savedNavDirection = 0;
  }
  return 0;
}

// ---- One step

namespace {
// A table walking its row groups goes on first (state 5); then, with a
// cursor, the walk over the elements (state 2).
int32_t RowGroupsThenElements(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  int32_t rc = 0;
  if (deWalkingTable(ctx)) {
    page->layoutState = kDeLayoutRowGroups;
    rc = deHandleRowGrpElements(ctx);
    if (rc != 0 || !page->renderingInfo || !page->renderingInfo->cursor) return rc;
  }
  page->layoutState = kDeLayoutElements;
  return deContinueLayout(ctx);
}
}  // namespace

int32_t deHandleLayout(XMLNode* rootHint, DeContext* ctx) {
  if (!ctx || !ctx->currentPage) return kDeBadArgument;
  DePageContext* page = ctx->currentPage;
  ctx->layoutWork = 0;
  if (page->renderingInfo) page->renderingInfo->contentArriving = Arriving(page) ? 1 : 0;
  const uint32_t state = page->layoutState;
  int32_t rc = 0;
  switch (state) {
    case kDeLayoutStart:
      if (ctx->displayStarted == 1) {
        ctx->savedNavDirection = ctx->navDirection == 1 ? 1 : 0;
        deRaise(ctx, kDeAppEventDisplayStart, nullptr);
      }
      page->firstContentNode = nullptr;
      rc = deCheckRefreshHeader(ctx, page);
      if (rc != 0) break;
      [[fallthrough]];
    case kDeLayoutHead: {
      ctx->sliceStartTick = zdd_GetTickCount();
      char16_t* title = page->headTitle;
      page->headTitle = nullptr;
      XMLNode* root = nullptr;
      rc = deHanldeHeadElements(rootHint, ctx, &root, &title);
      if (rc == kDeWait) {
        page->headTitle = title;
        break;
      }
      if (rc != 0 || !root || page->actionElement) {
        zdi_CUtilsMemFree(ctx->memory, title);
        if (rc == 0 && page->actionElement) {
          if (Arriving(page)) {
            Trace("deHandleLayout: Action element found");
            page->layoutState = kDeLayoutContextAction;
            rc = kDeWait;
          }
        }
        break;
      }
      rc = deInitializeLayout(title, root, ctx, page);
      break;
    }
    case kDeLayoutElements:
      ctx->sliceStartTick = zdd_GetTickCount();
      rc = deContinueLayout(ctx);
      break;
    case kDeLayoutText:
      ctx->sliceStartTick = zdd_GetTickCount();
      rc = deResumeTextLayout(ctx);
      break;
    case kDeLayoutTableRows:
      // A table's measuring stopped between rows at the end of the last
      // slice: the walk goes on at the table, whose handler waits in the
      // resume slot and measures the rest of the rows (inside a row-group
      // walk, the walk takes it up).
      ctx->sliceStartTick = zdd_GetTickCount();
      rc = RowGroupsThenElements(ctx);
      break;
    case kDeLayoutColumnWidths:
      // A measured table waits for its column widths.
      ctx->sliceStartTick = zdd_GetTickCount();
      rc = deComputeColumnWidths(ctx);
      if (rc != 0) break;
      if (DeTableLayout* walking = deWalkingTable(ctx); walking && walking->phase == kDeTablePhaseToWalk)
        walking->phase = kDeTablePhaseCaptions;
      rc = RowGroupsThenElements(ctx);
      break;
    case kDeLayoutRowGroups:
      ctx->sliceStartTick = zdd_GetTickCount();
      rc = RowGroupsThenElements(ctx);
      break;
    case kDeLayoutContextAction:
      rc = Arriving(page) ? kDeWait : 0;
      break;
    case kDeLayoutDone:
      rc = 0;
      break;
    default:
      rc = kDeBadLayoutState;
      break;
  }
  if (rc == kDeOutOfMemory) return rc;
  if (page->renderingInfo) return deFinalProcess(rc, ctx);
  return rc;
}

// ---- The node walk

int32_t deContinueLayout(DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DePageContext* page = ctx->currentPage;
  if (!ri) return kDeBadArgument;
  // Content found before the layout root is laid out first, passing over
  // the head's elements: at once when the root is no body, card or
  // frameset, else from the body's handler (and from here again when a slice
  // ended on the way to the root).
  XMLNode* root = ri->rootElement;
  if (page->firstContentNode && root && ri->cursor &&
      (!IsRootElement(root) || ri->cursor->sequence < root->sequence)) {
    const int32_t rc = deSkipHeadElements(ctx);
    if (rc != 0) return rc;
  }
  return deHandleOtherElements(ctx);
}

int32_t deHandleOtherElements(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  RenderingInfo* ri = deRendering(ctx);
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (!ri) return kDeBadArgument;
  const bool arriving = Arriving(page);
  ri->contentArriving = arriving ? 1 : 0;
  if (!ri->cursor && !li->resumeHandler) {
    // The walk has run out before; only the closing work may remain.
    if (arriving) return kDeWait;
  }
  int32_t rc = 0;
  XMLNode* node = nullptr;
  while (ri->cursor && rc == 0) {
    node = ri->cursor;
    if (!node->next && arriving) {
      rc = kDeWait;
      break;
    }
    rc = deLayoutNextNode(node, ri, page, ctx);
    // A step that left the cursor where it was would be taken again for
    // ever: the node is done, go on after it.
    if (rc == 0 && ri->cursor == node && !li->resumeHandler) ri->cursor = node->next;
  }
  if (rc == 0) {
    const int32_t kind = deDocKind(page);
    if (kind == kXmlKindWml1 || kind == kXmlKindWml2) {
      if (ri->penX != ri->areaLeft) rc = deMoveToNextLine(ctx, ri);
      // The card's do elements, once its content is all there.
      if (rc == 0 && !arriving && page->document) rc = deFlushDoList(ctx, page->document->root);
    }
    if (rc == 0) rc = deCloseElements(nullptr, ctx);
    if (rc == 0 && arriving) return kDeWait;
    // A float that ends with the document is placed as at a next element.
    if (rc == 0) rc = deFloatEndOfLayout(ctx, ri);
    if (rc == 0) {
      if (!ri->isFramePage) {
        while (rc == 0 && ri->parentStack) {
          const bool rootBox = ri->parentStack->boxKind == kDeItemRootBox;
          rc = deUpdateSubWindow(rootBox ? 1 : 0, ctx, ri);
        }
      } else {
        rc = deFinishFrameLayout(ctx, ri);
      }
      li->itemsInLayout = nullptr;
    }
  }
  if (rc != 0 && rc != kDeWait && rc != kDeSliceUsed) {
    LogCode("deHandleOtherElements: Error processing - %x", rc);
    if (node)
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deHandleOtherElements: Error occured on tag id - %d, name - %s",
              int(node->sequence), node->name ? node->name : "");
  }
  return rc;
}

int32_t deLayoutNextNode(XMLNode* node, RenderingInfo* ri, DePageContext* page, DeContext* ctx) {
  const int32_t rc = deLayoutNode(node, ri, ctx);
  if (rc != 0) return rc;
  if (deLayoutInfo(ri)->inLink) return 0;  // a link is laid out whole in one step
  if (page->layoutState != kDeLayoutRowGroups) {
    if (ctx->layoutBudget && ctx->layoutWork >= ctx->layoutBudget && deIsTimeSliceOver(ctx)) {
      ctx->resumePage = page;
      return kDeSliceUsed;
    }
    return 0;
  }
  if (!ctx->layoutBudget) return deHandleRowGrpElements(ctx);
  ctx->resumePage = page;
  return kDeSliceUsed;
}

int32_t deLayoutNode(XMLNode* node, RenderingInfo* ri, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  DePageContext* page = ctx->currentPage;
  if (li->resumeHandler) {
    DeElementHandler h = li->resumeHandler;
    li->resumeHandler = nullptr;
    const int32_t rc = h(node, ctx);
    if (rc == kDeHandlerDeclined) {
      ri->cursor = node->next;
      return 0;
    }
    return rc;
  }
  int32_t rc = deCloseElements(node, ctx);
  if (rc == 0) rc = deFloatOnElementStart(node, ctx, ri);
  if (rc != 0) return rc;
  if (node->kind == kXmlNodeText) {
    XMLNode* parent = node->parent;
    const bool tableText = ri->measuring && parent && (Is(parent, "table") || Is(parent, "tbody") ||
                                                       Is(parent, "thead") || Is(parent, "tfoot"));
    if (!tableText && ri->styleStack) {
      rc = deLayoutText(node, ctx);
      if (rc != 0) return rc;
    }
    ri->cursor = node->next;
    return 0;
  }
  if (node->kind != kXmlNodeElement) {
    ri->cursor = node->next;
    return 0;
  }
  if (!ri->styleStack) {
    ri->cursor = nullptr;
    return ri->contentArriving ? kDeWait : 0;
  }
  if (ri->skipping) {
    // Beyond the depth limit: the content belongs to the deepest open element.
    ri->cursor = node->next;
    return 0;
  }
  if (deGetAttributeValue(node, "id")) {
    rc = deAddInterpageInfo(node, ctx);
    if (rc != 0) return rc;
  }
  rc = deGetElementStyle(node, ctx);
  if (rc == kDeElementSkipped) {
    if (DeElementStackEntry* top = deElementStack(page); top && top->element == node) {
      page->elementStack = top->below;
      --ri->elementDepth;
      zdi_CUtilsMemFree(ctx->memory, top);
    }
    ri->cursor = deGetNodeAfterSubtree(node);
    if (!ri->cursor) return ri->contentArriving ? kDeWait : 0;
    return 0;
  }
  if (rc != 0) return rc;
  if (ri->skipping) {
    ri->cursor = node->next;
    return 0;
  }
  return deDispatchElement(node, ctx, ri);
}

int32_t deDispatchElement(XMLNode* element, DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (li->noframesElement && !zdi_XMLIsAncestor(element, li->noframesElement)) li->noframesElement = nullptr;
  if (li->framesetElement && !ri->resumeElement) {
    if (zdi_XMLIsAncestor(element, li->framesetElement)) {
      // Inside the frameset only frames and noframes have handlers (the
      // noframes content itself is laid out like any other); every other
      // element is walked through, its content still visited.
      if (!li->noframesElement) {
        int32_t rc = 0;
        if (Is(element, "frame"))
          rc = deHandleFrame(element, ctx);
        else if (Is(element, "noframes"))
          rc = deHandleNoframes(element, ctx);
        else
          ri->cursor = element->next;
        if (rc == kDeHandlerDeclined) {
          ri->cursor = element->next;
          rc = 0;
        }
        return rc;
      }
    } else {
      li->framesetElement = nullptr;
      li->noframesElement = nullptr;
      if (!ctx->framesInline && !ctx->framesOff) {
        // Nothing after the frameset is laid out, also of what is still to
        // come: the walk ends here (and waits for the rest of the page).
        ri->cursor = nullptr;
        return ri->contentArriving ? kDeWait : 0;
      }
    }
  }
  DeStyle* style = ri->styleStack ? ri->styleStack->style : nullptr;
  if (style && style->marqueeBehaviour) return deHandleMarqueeElement(element, ctx);
  DeElementHandler h = deFindElementHandler(element->name, style ? deStyleDisplay(style) : 0);
  if (!h) {
    if (Is(element, "label") && ctx->formMode != 3) {
      ctx->labelFlag = 1;
    } else if (style && style->listRecord && deStyleDisplay(style) != kDeDisplayListItem && !Is(element, "li")) {
      const int32_t rc = deStartList(element, ctx);
      if (ri->cursor == element || !ri->cursor) ri->cursor = element->next;
      return rc;
    }
    ri->cursor = element->next;
    if ((Is(element, "thead") || Is(element, "tbody") || Is(element, "tfoot")) && ri->measuring)
      deMarkRowGroupStyle(ctx);
    return 0;
  }
  const int32_t rc = h(element, ctx);
  if (rc == kDeHandlerDeclined) {
    ri->cursor = element->next;
    return 0;
  }
  return rc;
}

int32_t deHandleRowGrpElements(DeContext* ctx) {
  // The innermost table walking its row groups goes on; when it is done the
  // one around it (if it walks too) goes on from the node after it.
  DePageContext* page = ctx->currentPage;
  int32_t rc = 0;
  while (DeTableLayout* l = deWalkingTable(ctx)) {
    page->layoutState = kDeLayoutRowGroups;
    rc = deWalkTableRowGroups(ctx, l);
    if (rc == 1) continue;  // a table inside the row walks first
    if (rc == kDeSliceUsed) ctx->resumePage = page;
    if (rc != 0) {
      if (rc != kDeWait && rc != kDeSliceUsed) LogCode("deHandleRowGrpElements: Error processing - %x", rc);
      return rc;
    }
  }
  page->layoutState = kDeLayoutElements;
  return 0;
}

int32_t deResumeTextLayout(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  RenderingInfo* ri = deRendering(ctx);
  if (!ri) return kDeBadArgument;
  int32_t rc = deLayoutTextLines(ri->cursor, ctx);
  if (rc != 0) return rc;
  deFreeTextRun(ctx->memory, ri);
  if (page->pageType == kDeContentPlainText) {
    if (Arriving(page)) return kDeWait;
    page->layoutState = kDeLayoutElements;
    return 0;
  }
  if (ri->cursor) ri->cursor = ri->cursor->next;
  return RowGroupsThenElements(ctx);
}
