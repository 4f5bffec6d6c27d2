// The render glue's page steps: after each layout chunk the settled part of
// the top page is drawn in one paint bracket, continuing the walk from where
// the last chunk left it; and the page title handed to the application.
#include <cstring>
#include <string>

#include "bidi.h"
#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_display.h"
#include "de_process.h"
#include "de_draw.h"
#include "de_le.h"
#include "de_status.h"
#include "de_style.h"
#include "de_wmlvar.h"
#include "xml_tree.h"

namespace {

// One loop over following siblings: each becomes the cursor and is rendered,
// until an item layout is still working on.
int32_t RenderFollowing(DeContext* context, DeLayoutInfo* info, DeLayoutItem* next, zdd_MMIHandle owner) {
  int32_t rc = 0;
  for (DeLayoutItem* item = next; item != nullptr && rc == 0; item = item->next) {
    // Read before this step moves it: the cursor still shows where the previous sibling's
    // rendering ended, which may be deep inside that sibling's children.
    DeLayoutItem* cursor = info->renderCursor;
    if (item == info->itemsInLayout || item == info->bidiLineItem) break;
    // If that earlier place already touches a layout marker, later siblings must wait too, even
    // though they are not markers themselves.
    if (cursor != nullptr && ((info->itemsInLayout != nullptr && cursor->next == info->itemsInLayout) ||
                              (info->bidiLineItem != nullptr && cursor == info->bidiLineItem)))
      break;
    // An item inside a box is drawn into the box's window, an item without a parent into the owner
    // window. The owner must be set before deRenderBox, which creates most kinds only when they
    // have one.
    item->controlOwner = item->parent != nullptr ? item->parent->control : owner;
    info->renderClimb = 0;
    // Set before rendering, so that the walk below deRenderBox can replace it with a deeper place;
    // setting it afterwards would lose that place.
    info->renderCursor = item;
    rc = deRenderBox(context, item);
  }
  return rc;
}

}  // namespace

// Picks up the walk in one of two ways. With the climb flag set, the cursor's own level is
// finished first and then its ancestors' siblings; otherwise it goes on with the sibling after the
// cursor, or with laidOutPage when nothing has been drawn yet.
int32_t deRenderPageBoxes(DeContext* context) {
  DePageContext* page = context->topPage;
  if (page == nullptr || page->renderingInfo == nullptr) return 0;
  DeLayoutInfo* info = deLayoutInfo(page->renderingInfo);
  const DeDrawPort* port = deDrawPort();
  port->beginPaint(context->ownerWindow);
  int32_t rc = 0;
  DeLayoutItem* next = nullptr;
  if (info->renderClimb && info->renderCursor != nullptr) {
    info->renderClimb = 0;
    next = info->renderCursor;
    rc = deRenderNextBox(context, nullptr, &next);
    while (rc == 0 && next != nullptr && next->parent != nullptr) rc = deRenderNextSibling(context, nullptr, &next);
  } else {
    // A cursor without a next sibling gives null here, and the call then only opens and closes the
    // paint bracket.
    next = info->renderCursor != nullptr ? info->renderCursor->next : context->laidOutPage;
  }
  if (rc == 0 && next != nullptr) rc = RenderFollowing(context, info, next, context->ownerWindow);
  port->endPaint(context->ownerWindow, 1);
  return rc;
}

int32_t deRenderPage(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DePageContext* page = context->currentPage;
  // Only a frame that is current and is not the top page takes the path below; everything else is
  // drawn from the top page.
  if (page == nullptr || page == context->topPage || !page->isFrame) return deRenderPageBoxes(context);
  DeLayoutItem* root = page->frameBox;
  if (root == nullptr || root->firstChild == nullptr || page->renderingInfo == nullptr) return 0;
  DeLayoutInfo* info = deLayoutInfo(page->renderingInfo);
  const DeDrawPort* port = deDrawPort();
  port->beginPaint(context->ownerWindow);
  int32_t rc = 0;
  // The growth is applied before new items are drawn, so they are placed against the adjusted
  // heights. It is cleared even when the adjustment fails, so the same growth is not added twice.
  if (page->frameItemGrowth != 0) {
    rc = deAdjustPageHeight(page->frameItemGrowth, root, context);
    page->frameItemGrowth = 0;
    if (rc != 0) {
      // The early return must close the bracket opened above, as the normal end does.
      port->endPaint(context->ownerWindow, 1);
      return rc;
    }
  }
  // The first chunk starts at the frame's root box itself. root is also the limit of the climb,
  // which keeps the walk from leaving the frame for the page around it.
  DeLayoutItem* next = info->renderCursor != nullptr ? info->renderCursor : root;
  rc = deRenderNextBox(context, root, &next);
  while (rc == 0 && next != nullptr && next->parent != root) rc = deRenderNextSibling(context, root, &next);
  if (rc == 0 && next != nullptr) rc = RenderFollowing(context, info, next, context->ownerWindow);
  // Makes the next chunk start from the cursor by way of deRenderNextBox, whatever the steps above
  // left in the flag.
  info->renderClimb = 1;
  if (rc == 0) {
    const int32_t moved = deMoveDisplayTo(context, context->scroll.x, context->scroll.y, 0, 0);
    rc = moved;
  }
  port->endPaint(context->ownerWindow, 1);
  return rc;
}

int32_t deStorePageTitle(DeContext* context, const char16_t* text) {
  DePageContext* page = context->currentPage;
  if (page == nullptr) return kDeBadArgument;
  // A null text is reported as out of memory, not as a bad argument.
  if (text == nullptr) return kDeOutOfMemory;
  // Storing the title onto itself must stop here, since the old title is freed further down.
  if (page->title != nullptr && page->title == text) return 0;
  const size_t units = std::char_traits<char16_t>::length(text);
  // A page with right-to-left text keeps its title in the order it is shown.
  char16_t* copy = nullptr;
  if (page->document != nullptr && page->document->rightToLeft != 0 && context->bidi != nullptr && units > 0 &&
      units < 0x100000) {
    BidiLine line{text, uint32_t(units), 0, 0};
    BidiResult r{};
    uint8_t rtl = 0;
    const int32_t st = bidiReorderLine(context->bidi, &line, &rtl, &r);
    // Only the visual text is wanted. All three results go back to the bidi object's memory, not
    // to the context's, and are freed whether or not the reordering worked.
    zdi_CUtilsMemFree(context->bidi->memory, r.logicalToVisual);
    zdi_CUtilsMemFree(context->bidi->memory, r.visualToLogical);
    if (st == 0 && r.count >= units && r.visual != nullptr)
      copy = zdi_CUtilsWStrDup(context->memory, r.visual);
    zdi_CUtilsMemFree(context->bidi->memory, r.visual);
  }
  // Reached for left-to-right pages and also when reordering or its duplicate failed: the title is
  // then kept in its logical order.
  if (copy == nullptr) {
    copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(context->memory, units + 1, sizeof(char16_t)));
    if (copy == nullptr) return kDeOutOfMemory;
    std::memcpy(copy, text, units * sizeof(char16_t));
    copy[units] = 0;
  }
  // The old title goes only once the new copy exists, so running out of memory leaves the page
  // with the title it had.
  if (page->title != nullptr) zdi_CUtilsMemFree(context->memory, page->title);
  page->title = copy;
  return 0;
}

int32_t deSetPageTitle(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DePageContext* page = context->currentPage;
  if (page == nullptr) return 0;
  DeLayoutInfo* info = page->renderingInfo != nullptr ? deLayoutInfo(page->renderingInfo) : nullptr;
  int32_t rc = 0;
  if (info != nullptr && info->title != nullptr) {
    // Dropped first, so that a null title after the store can only mean that nothing was stored.
    if (page->title != nullptr) {
      zdi_CUtilsMemFree(context->memory, page->title);
      page->title = nullptr;
    }
    const bool wml = page->document != nullptr && (page->document->kind == 0 || page->document->kind == 1);
    int32_t substituted = 0;
    if (wml && context->wmlVars != nullptr) {
      // A deck's title may name variables: it shows their values.
      char16_t* text = nullptr;
      substituted = zdi_WMLVarSubstitute(context->wmlVars, info->title, 2, &text);
      // If the substitution gave no text, the title is stored with its variables unreplaced.
      rc = deStorePageTitle(context, text != nullptr ? text : info->title);
      zdi_CUtilsMemFree(context->memory, text);
    } else {
      rc = deStorePageTitle(context, info->title);
    }
    // The pending title has been taken over.
    zdi_CUtilsMemFree(context->memory, info->title);
    info->title = nullptr;
    // A substitution error is held back until the title is tidied, and it is returned only if
    // storing went well.
    if (rc == 0) rc = substituted;
    if (page->title == nullptr) return rc != 0 ? rc : kDeOutOfMemory;
    // Tabs and line breaks become spaces and runs of spaces one, in place
    // (the result is never longer than the text).
    zdi_CUtilsWStrCollapseSpace(page->title, page->title);
    char16_t* t = page->title;
    // start and end bound the kept part, end excluded. For " Hi " the length is 4, start stops at
    // 1 and end at 3, so two units move to the front and the terminator goes to index 2.
    size_t start = 0, end = std::char_traits<char16_t>::length(t);
    while (start < end && t[start] == u' ') ++start;
    while (end > start && t[end - 1] == u' ') --end;
    // A title of nothing but spaces, or an empty one, counts as no title.
    if (start == end) {
      zdi_CUtilsMemFree(context->memory, page->title);
      page->title = nullptr;
    } else {
      std::memmove(t, t + start, (end - start) * sizeof(char16_t));
      t[end - start] = 0;
    }
    if (rc != 0) return rc;
  }
  // A frame keeps its title in its own page; only the top page's is reported to the application.
  if (page != context->topPage) return 0;
  // Also called when no new title was pending, and page->title may be null here.
  if (context->appCallback != nullptr)
    rc = context->appCallback(context->appData, context->ownerWindow, kDeAppEventTitle, page->title);
  // A page laid out again for a redraw was reported when it first came.
  if (page->title != nullptr && context->redrawRunning == 0) rc = deAddGlobalHistory(context);
  return rc;
}
