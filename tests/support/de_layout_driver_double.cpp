// A stand-in for the layout driver until it lands (in the shared support of
// every test: every program that links the display engine needs it): it walks the page's
// document from its cursor and makes one text item per non-blank text node
// (a plain-text page: one item per piece of text, an image page: one image
// item), chained at the top level, keeping the rendering state's cursor,
// counting work per node and testing the time slice as the driver does. The
// display tests read the items it makes through the layout dump.
#include <cstring>

#include "de_datautils.h"
#include "de_display.h"
#include "de_le.h"
#include "de_utils.h"
#include "zdd_timerapi.h"

namespace {

constexpr uint32_t kWorkPerNode = 10;

DeLayoutItem* addItem(DeContext* ctx, int32_t kind, XMLNode* element, const char16_t* text, uint32_t length) {
  auto* item = static_cast<DeLayoutItem*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeLayoutItem)));
  if (item == nullptr) return nullptr;
  item->kind = kind;
  item->element = element;
  item->page = ctx->currentPage;
  if (text != nullptr) {
    auto* copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, length + 1, sizeof(char16_t)));
    if (copy == nullptr) {
      zdi_CUtilsMemFree(ctx->memory, item);
      return nullptr;
    }
    std::memcpy(copy, text, length * sizeof(char16_t));
    item->value = copy;
    item->flags = kDeItemOwnerMemory;
    item->width = length;
    item->height = 1;
  }
  DeLayoutItem* last = ctx->laidOutPage;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last == nullptr) {
    ctx->laidOutPage = item;
  } else {
    last->next = item;
    item->previous = last;
    item->y = last->y + 1;
  }
  return item;
}

bool blank(const char16_t* t) {
  for (; t != nullptr && *t != 0; ++t) {
    if (*t != u' ' && *t != u'\n' && *t != u'\r' && *t != u'\t') return false;
  }
  return true;
}

int32_t makeRendering(DeContext* ctx, DePageContext* page) {
  if (page->renderingInfo != nullptr) return 0;
  page->renderingInfo = static_cast<RenderingInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(RenderingInfo)));
  return page->renderingInfo != nullptr ? 0 : kDeOutOfMemory;
}

bool arriving(DeContext* ctx) {
  const DeDataNode* head = ctx->pageContentNode != nullptr ? ctx->pageContentNode : ctx->firstData;
  return head != nullptr && (head->flags & kDeDataMoreData) != 0;
}

}  // namespace

int32_t deHandleLayout(XMLNode* rootHint, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  if (page == nullptr || page->document == nullptr) return 0;
  ctx->layoutWork = 0;
  ctx->sliceStartTick = zdd_GetTickCount();
  RenderingInfo* ri = page->renderingInfo;
  if (page->layoutState == 0) {
    if (int32_t st = makeRendering(ctx, page); st != 0) return st;
    ri = page->renderingInfo;
    ri->rootElement = rootHint;
    ri->cursor = rootHint != nullptr ? rootHint : page->document->root;
    page->layoutState = 2;
  } else if (page->layoutState == 8) {
    return 0;
  }
  if (ri == nullptr) return kDeBadArgument;
  if (ri->cursor == nullptr && ri->resumeElement != nullptr) ri->cursor = ri->resumeElement->next;
  while (ri->cursor != nullptr) {
    XMLNode* n = ri->cursor;
    if (ri->rootElement != nullptr && n != ri->rootElement && zdi_XMLIsAncestor(n, ri->rootElement) == 0) {
      ri->cursor = nullptr;
      ri->resumeElement = nullptr;
      return 0;
    }
    if (n->kind == kXmlNodeText && !blank(n->text)) {
      if (addItem(ctx, 0, n, n->text, static_cast<uint32_t>(std::char_traits<char16_t>::length(n->text))) ==
          nullptr) {
        return kDeOutOfMemory;
      }
    }
    ri->resumeElement = n;
    ri->cursor = n->next;
    ctx->layoutWork += kWorkPerNode;
    if (deIsTimeSliceOver(ctx) != 0) {
      ctx->resumePage = page;
      return kDeSliceUsed;
    }
  }
  return arriving(ctx) ? kDeWait : 0;
}

int32_t deHandleInlineLayout(char16_t* text, uint32_t length, uint8_t owned, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  int32_t st = makeRendering(ctx, page);
  if (st == 0 && length > 0 && addItem(ctx, 0, nullptr, text, length) == nullptr) st = kDeOutOfMemory;
  if (owned != 0) zdi_CUtilsMemFree(ctx->memory, text);
  return st;
}

int32_t deContinueTextLayout(DeContext*) { return 0; }

int32_t deHandleImageLayout(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  if (int32_t st = makeRendering(ctx, page); st != 0) return st;
  DeLayoutItem* item = addItem(ctx, 20, nullptr, nullptr, 0);
  if (item == nullptr) return kDeOutOfMemory;
  const DeDataNode* node = ctx->firstData;
  if (node != nullptr) {
    item->width = static_cast<uint32_t>(node->result[0]);
    item->height = static_cast<uint32_t>(node->result[1]);
  }
  return 0;
}

void deFreeRenderingInfo(DeContext* ctx, DePageContext* page) {
  if (page == nullptr) return;
  zdi_CUtilsMemFree(ctx->memory, page->renderingInfo);
  page->renderingInfo = nullptr;
}

void deFreeLayoutInstance(DeContext*) {}
