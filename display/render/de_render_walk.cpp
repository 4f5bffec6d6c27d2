// The kind dispatcher and the resumable render walk. The walk's place (the
// cursor and the climb flag) lives in the page's rendering state, so the next
// layout chunk resumes where the last one stopped; it never steps onto the
// item from which layout may still move things, nor past the line being built.
#include "de_draw.h"

#include <climits>

#include "de_le.h"
#include "de_style.h"
#include "de_utils.h"

namespace {

// Relies on the box kinds being numbered in a row, with no other kind between kDeItemBox and
// kDeItemEmbedBox.
bool IsSubWindowKind(int32_t kind) { return kind >= kDeItemBox && kind <= kDeItemEmbedBox; }
bool Hidden(const DeLayoutItem* item) {
  return item->style != nullptr && (item->style->layoutBits & kDeVisibilityMask) != 0;
}

// Follows the same choice as PageRoot: the current page if there is one, else the top page. Null
// means there is no place to remember the walk in, and callers must test for it.
DeLayoutInfo* WalkState(DeContext* context) {
  DePageContext* page = context->currentPage != nullptr ? context->currentPage : context->topPage;
  return page != nullptr && page->renderingInfo != nullptr ? deLayoutInfo(page->renderingInfo) : nullptr;
}

// The root item of the page the walk runs on.
DeLayoutItem* PageRoot(DeContext* context) {
  DePageContext* page = context->currentPage != nullptr ? context->currentPage : context->topPage;
  return page != nullptr ? page->frameBox : nullptr;
}

// Page geometry moved by a hostile page's sizes stays inside 32 bits.
int32_t Clamp(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// Lets the walk pass over items it has drawn before. Without a control the item is created; a box
// with one is moved and its children walked again; other kinds are only moved to their present
// place.
int32_t RenderOne(DeContext* context, DeLayoutItem* item) {
  if (item->control == nullptr) return deCreateBoxControl(context, item);
  if (IsSubWindowKind(item->kind)) return deRenderSubWindow(context, item);
  return deUpdateControl(context, item, 1, 0);
}

}  // namespace

int32_t deCreateBoxControl(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return 0;
  // The owner is null when the parent box has no window, for instance because it is out of view.
  // Nothing can be drawn then, but radio buttons still join their group, and boxes are still
  // entered so that radio buttons deeper down are reached.
  if (item->controlOwner == nullptr) {
    if (item->kind == kDeItemRadio) return deCreateRadioGrpHead(context, item);
    if (IsSubWindowKind(item->kind)) return deRenderSubWindow(context, item);
    return 0;
  }
  switch (item->kind) {
    // The root box gets its window without a visibility test, unlike the other boxes, which go
    // through deRenderSubWindow.
    case kDeItemRootBox: {
      const int32_t rc = deCreateDrawSubWindow(context, item);
      return rc != 0 ? rc : deRenderChildren(context, item);
    }
    case kDeItemBox:
    case kDeItemFloatBox:
    case kDeItemEmbedBox:
      return deRenderSubWindow(context, item);
    case kDeItemText:
    case kDeItemLinkText:
    case kDeItemBlinkText:
    case kDeItemBlinkLinkText:
    case kDeItemImage:
    case kDeItemLinkImage:
    case kDeItemImageAlt:
    case kDeItemLinkImageAlt:
    case kDeItemObjectAlt:
    case kDeItemLinkObjectAlt:
      // With force 0 this helper does its own visibility test, so these kinds leave before the one
      // below.
      return deUpdateTextImageControl(context, item, 0);
    default:
      break;
  }
  if (Hidden(item) || deIsBoxVisible(context, item) != 1) {
    // An unseen radio button still joins its group, so that a later visible
    // button of the same name lands in it.
    if (item->kind == kDeItemRadio) return deCreateRadioGrpHead(context, item);
    return 0;
  }
  return deCreateKindControl(context, item);
}

// Tests neither null nor visibility; deCreateBoxControl and deUpdateControl do both before they
// call.
int32_t deCreateKindControl(DeContext* context, DeLayoutItem* item) {
  switch (item->kind) {
    case kDeItemTextInput:
    case kDeItemPassword:
    case kDeItemFileText:
      return deCreateDrawInput(context, item);
    case kDeItemRadio: {
      // The group must exist before the button is drawn. deUpdateControl skips this step, because
      // the walk has already put the button in its group.
      const int32_t rc = deCreateRadioGrpHead(context, item);
      return rc != 0 ? rc : deCreateDrawRadiobox(context, item);
    }
    case kDeItemCheckBox: return deCreateDrawCheckbox(context, item);
    case kDeItemSubmit:
    case kDeItemReset:
    case kDeItemButton:
    case kDeItemFileBrowse:
    case kDeItemDoButton:
      return deCreateDrawButton(context, item);
    case kDeItemListBox: return deCreateDrawListBox(context, item);
    case kDeItemComboBox: return deCreateDrawComboBox(context, item);
    case kDeItemMarquee:
    case kDeItemLinkMarquee:
      return deCreateDrawMarquee(context, item);
    case kDeItemObject:
    case kDeItemLinkObject:
      return deCreateDrawObject(context, item);
    case kDeItemPictogram:
    case kDeItemLinkPictogram:
      return deCreateDrawPictogram(context, item);
    case kDeItemMarkerShape: return deCreateDrawShape(context, item);
    case kDeItemRectangle: return deCreateDrawRect(context, item);
    default: return 0;  // hidden inputs and kinds without a control
  }
}

int32_t deRenderBox(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return 0;
  return RenderOne(context, item);
}

int32_t deRenderSubWindow(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return 0;
  // Visibility decides only about the box's own window. The children are walked either way, which
  // keeps the cursor moving through boxes that are out of view.
  if (item->controlOwner != nullptr && !Hidden(item) && deIsBoxVisible(context, item) == 1) {
    int32_t rc = 0;
    if (item->control != nullptr) {
      zdd_MMIRect rect{};
      deGetBoxRect(context, item, &rect);
      rc = deDrawPort()->moveWindow(item->control, &rect);
    } else {
      rc = deCreateDrawSubWindow(context, item);
    }
    // Children are not walked after a failure, as they would take this box's control as their
    // owner.
    if (rc != 0) return rc;
  }
  return deRenderChildren(context, item);
}

int32_t deRenderChildren(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return 0;
  DeLayoutInfo* info = WalkState(context);
  if (item->firstChild != nullptr) return deRenderBoxChain(context, info, item, item->firstChild);
  // An empty box that ends its level becomes the remembered place, so children or siblings added
  // by the next chunk are found from it. With a next sibling the caller's loop simply goes on and
  // nothing needs remembering.
  if (item->next == nullptr && info != nullptr) {
    info->renderClimb = 1;
    info->renderCursor = item;
  }
  return 0;
}

// Draws one level from first onwards, each box going down through RenderOne into its own chain.
// Afterwards it decides whether this level is where the next chunk must resume. info may be null;
// the level is then drawn without a remembered place. On an error the cursor is not updated here.
int32_t deRenderBoxChain(DeContext* context, DeLayoutInfo* info, DeLayoutItem* parent, DeLayoutItem* first) {
  if (context == nullptr || first == nullptr) return 0;
  // Both markers are read once, before drawing starts, and the whole level is measured against
  // these values.
  DeLayoutItem* const inLayout = info != nullptr ? info->itemsInLayout : nullptr;
  DeLayoutItem* const lineItem = info != nullptr ? info->bidiLineItem : nullptr;
  DeLayoutItem* last = nullptr;
  DeLayoutItem* stoppedAt = nullptr;
  for (DeLayoutItem* item = first; item != nullptr;) {
    // An item under layout is not settled: neither it nor what follows is drawn.
    if (item == inLayout || item == lineItem) {
      stoppedAt = item;
      break;
    }
    last = item;
    // Set again on each pass, because the parent may have gained or lost its window since the item
    // was last drawn.
    item->controlOwner = parent != nullptr ? parent->control : context->ownerWindow;
    // Cleared before each item, so that a set flag after the loop comes from the last item drawn,
    // whose inner chain has then stored a deeper place.
    if (info != nullptr) info->renderClimb = 0;
    const int32_t rc = RenderOne(context, item);
    if (rc != 0) return rc;
    DeLayoutItem* next = item->next;
    DeLayoutItem* cursor = info != nullptr ? info->renderCursor : nullptr;
    // The cursor may have been set by a chain further down. If that chain ended against a marker,
    // this level stops as well, although its own next item may not be a marker.
    if (cursor != nullptr && ((inLayout != nullptr && cursor->next == inLayout) || cursor == lineItem)) {
      stoppedAt = next;
      break;
    }
    if (next != nullptr && (next == inLayout || next == lineItem)) {
      stoppedAt = next;
      break;
    }
    item = next;
  }
  if (info == nullptr) return 0;
  const bool frameRoot = info->isFramePage && parent != nullptr && parent == PageRoot(context);
  // A parent with a next sibling means that the level above still has work and will store the
  // place itself. The exceptions are a frame's root, whose siblings belong to the page around it,
  // and a level cut short by itemsInLayout, where the walk has to resume.
  if (!frameRoot && parent != nullptr && parent->next != nullptr && !(stoppedAt != nullptr && stoppedAt == inLayout))
    return 0;
  // A deeper place is already stored and must not be replaced by this shallower one.
  if (info->renderClimb) return 0;
  if (last != nullptr) {
    info->renderClimb = 1;
    info->renderCursor = last;
  }
  return 0;
}

// Resumes from the remembered item: first its children if it is a box, or else its later siblings,
// then upwards. With T last in box B and C after B, T has no sibling, the climb starts at B and
// *item becomes C. If B were last too, *item would be null and T would stay the cursor with the
// climb flag set.
int32_t deRenderNextBox(DeContext* context, DeLayoutItem* limit, DeLayoutItem** item) {
  if (context == nullptr || item == nullptr || *item == nullptr) return 0;
  DeLayoutInfo* info = WalkState(context);
  if (info == nullptr) return 0;
  DeLayoutItem* at = *item;
  *item = nullptr;
  // Emptied so that, after the rendering below, a non-null cursor shows that this call stored it.
  info->renderCursor = nullptr;
  DeLayoutItem* climb = nullptr;
  int32_t rc = 0;
  if (IsSubWindowKind(at->kind)) {
    rc = deRenderChildren(context, at);
    climb = at;
  } else {
    if (at->next != nullptr) {
      rc = deRenderBoxChain(context, info, at->parent, at->next);
    } else {
      info->renderCursor = at;
    }
    climb = at->parent;
  }
  if (rc != 0) return rc;
  DeLayoutItem* const remembered = info->renderCursor;
  // The drawing ended right before the item under layout, so no later box may be handed out yet.
  const bool markerNext = info->itemsInLayout != nullptr && remembered != nullptr && remembered->next == info->itemsInLayout;
  bool handedOut = false;
  for (DeLayoutItem* p = climb; p != nullptr && p != limit; p = p->parent) {
    if (p->control != nullptr) {
      // An ancestor with a window is refreshed because new content was drawn beneath it. This goes
      // on up to limit even after the next item has been found, which is why the loop continues
      // instead of leaving.
      rc = deSubWndMoveSetWallpaper(context, p);
      if (rc != 0) return rc;
    }
    if (handedOut) continue;
    if (p->next != nullptr) {
      if (!markerNext) *item = p->next;
      // Set even when the marker held the item back, so that an ancestor further up does not offer
      // its sibling instead.
      handedOut = true;
    } else {
      info->renderClimb = 1;
      info->renderCursor = remembered;
    }
  }
  return 0;
}

// Draws the level from *item onwards, then climbs to the nearest ancestor with a later sibling and
// hands that out for the next call. A null *item ends the caller's loop.
int32_t deRenderNextSibling(DeContext* context, DeLayoutItem* limit, DeLayoutItem** item) {
  if (context == nullptr || item == nullptr || *item == nullptr) return 0;
  DeLayoutInfo* info = WalkState(context);
  DeLayoutItem* at = *item;
  *item = nullptr;
  const int32_t rc = deRenderBoxChain(context, info, at->parent, at);
  if (rc != 0 || info == nullptr) return rc;
  // The walk has come up against the item under layout; the stored cursor is left as it is for the
  // next chunk.
  if (info->itemsInLayout != nullptr && info->renderCursor != nullptr && info->renderCursor->next == info->itemsInLayout)
    return 0;
  for (DeLayoutItem* p = at->parent; p != nullptr && p != limit && p->parent != limit; p = p->parent) {
    if (p->next != nullptr) {
      *item = p->next;
      return 0;
    }
    info->renderClimb = 1;
  }
  return 0;
}

// Spreads a change in the height of item through the page: first the document and the root box,
// then item's own window, then at each level the ancestor's height and the siblings below. The
// caller has already changed item's own height, or leaves it alone, since only y and the ancestors
// are altered here.
int32_t deAdjustPageHeight(int32_t delta, DeLayoutItem* item, DeContext* context) {
  if (context == nullptr || item == nullptr) return kDeBadArgument;
  DePageContext* top = context->topPage;
  DeLayoutItem* root = top != nullptr ? top->frameBox : nullptr;
  // Added in 64 bits and then held between 0 and INT32_MAX: 500 with a delta of -80 gives 420, 50
  // with -80 gives 0.
  const int64_t wanted = int64_t(context->documentSize.y) + delta;
  const int32_t height = wanted < 0 ? 0 : wanted > INT32_MAX ? INT32_MAX : int32_t(wanted);
  if (root != nullptr) {
    int32_t content = root->contentHeight;
    if (delta < 0) {
      // A shrinking frame never leaves the page shorter than the view.
      content = height < context->view.height ? context->view.height : height;
    } else if (height > content) {
      content = height;
    }
    if (content != root->contentHeight) {
      root->contentHeight = content;
      if (root->kind != kDeItemRootBox) root->height = static_cast<uint32_t>(content);
    }
    context->documentSize.y = root->contentHeight;
  }
  // After shrinking, the old scroll position may lie beyond the content, so the view goes to the
  // changed item, unless a focused box is visible and holds the view in place.
  if (delta < 0 && (context->focusedBox == nullptr || deIsFocusVisible(context) != 1)) {
    context->scroll.x = 0;
    context->scroll.y = item->y;
  }
  int32_t rc = 0;
  if (item->control != nullptr) {
    rc = deSubWndMoveSetWallpaper(context, item);
    if (rc != 0) return rc;
  }
  for (DeLayoutItem* level = item; level != nullptr; level = level->parent) {
    DeLayoutItem* ancestor = level->parent;
    // The root box was settled above and must not take the delta a second time.
    if (ancestor != nullptr && ancestor != root) {
      ancestor->contentHeight = Clamp(int64_t(ancestor->contentHeight) + delta);
      const int64_t grown = int64_t(ancestor->height) + delta;
      // The height is unsigned, so the sum is held at 0 first: 30 with a delta of -50 would
      // otherwise wrap to a huge value.
      ancestor->height = static_cast<uint32_t>(grown < 0 ? 0 : grown > INT32_MAX ? INT32_MAX : grown);
      if (ancestor->control != nullptr && ancestor->kind != kDeItemRootBox) {
        rc = deSubWndMoveSetWallpaper(context, ancestor);
        if (rc != 0) return rc;
      }
    }
    for (DeLayoutItem* s = level->next; s != nullptr; s = s->next) {
      s->y = Clamp(int64_t(s->y) + delta);
      // An item not drawn yet needs only its new y; its control is created there when the walk
      // reaches it.
      if (s->control == nullptr) continue;
      if (s->kind == kDeItemBox || s->kind == kDeItemFloatBox || s->kind == kDeItemEmbedBox) {
        rc = deUpdateSubWindowControl(context, s, 0);
      } else if (s->kind != kDeItemRootBox) {
        rc = deUpdateControl(context, s, 1, 0);
      }
      if (rc != 0) return rc;
    }
  }
  // The top page's lineTop moves by the same delta as the items.
  if (top != nullptr && top->renderingInfo != nullptr) top->renderingInfo->lineTop = Clamp(int64_t(top->renderingInfo->lineTop) + delta);
  return 0;
}
