// The view onto the laid-out page. The scroll position only changes inside a
// paint bracket, so the controls moved with it are drawn once; the focus is
// re-placed after every move and reported to the application.
#include "de_focus.h"

#include <cmath>
#include <cstring>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_drm.h"
#include "de_find.h"
#include "de_pagelist.h"
#include "de_process.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdi_de.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_focus";
// Boxes of this kind have a control that is shown only while their link has the focus:
// focusLinkBox shows it and unfocusLinkBox hides it.
constexpr int32_t kRectangleKind = 32;
// All bits set makes this negative as a signed number, so colourSet() is false for it.
constexpr uint32_t kUnset = 0xFFFFFFFFu;
// The link record's second style copy is its focus style.
constexpr int kFocusStyle = 1;

// Turns a negative status into its magnitude for logging in hex. The code is widened to 64 bits
// before the sign change, because the lowest 32-bit value has no positive counterpart in 32 bits.
uint32_t mag(int32_t code) { return static_cast<uint32_t>(-static_cast<int64_t>(code)); }

// Links of these kinds show their focus by a change of colours; a rectangle is shown or hidden
// instead.
bool isTextLinkKind(int32_t kind) { return kind == 1 || kind == 3 || kind == 5; }
bool isMediaKind(int32_t kind) { return kind >= 20 && kind <= 23; }

// Goes down the first children to the box where a walk with deNextLeafBox starts. A box without
// children is its own first leaf, and null gives null, so an empty page ends the callers' loops at
// once.
DeLayoutItem* firstLeaf(DeLayoutItem* box) {
  while (box != nullptr && box->firstChild != nullptr) box = box->firstChild;
  return box;
}

// The callback runs synchronously and its result becomes the status. Without a callback the event
// is dropped and counts as a success.
int32_t raise(DeContext* context, int32_t event, void* data) {
  if (context->appCallback == nullptr) return 0;
  return context->appCallback(context->appData, context->ownerWindow, event, data);
}

// The top bit marks a colour as not set. Black, 0, is therefore a real colour, while kUnset is
// not.
bool colourSet(uint32_t colour) { return static_cast<int32_t>(colour) >= 0; }

// The box's effective colours: its own when set, else the nearest enclosing
// box's, else the window's.
void effectiveColours(DeContext* context, const DeLayoutItem* box, uint32_t* background, uint32_t* text) {
  *background = kUnset;
  *text = kUnset;
  // The two colours are looked up independently: a box may supply the background while the text
  // colour comes from an outer box. The climb ends as soon as both are known.
  for (const DeLayoutItem* b = box; b != nullptr && (!colourSet(*background) || !colourSet(*text)); b = b->parent) {
    if (b->style == nullptr) continue;
    if (!colourSet(*background) && colourSet(b->style->head.backgroundColour)) *background = b->style->head.backgroundColour;
    if (!colourSet(*text) && colourSet(b->style->head.textColour)) *text = b->style->head.textColour;
  }
  // Whatever the styles left open comes from the window. Without an owner window, white background
  // and black text stand in, so both outputs end up filled.
  if (!colourSet(*background) || !colourSet(*text)) {
    uint32_t windowBackground = 0xFFFFFF, windowText = 0;
    if (context->ownerWindow != nullptr) zdd_MMIGetColours(context->ownerWindow, &windowBackground, &windowText);
    if (!colourSet(*background)) *background = windowBackground;
    if (!colourSet(*text)) *text = windowText;
  }
}

// The highlight of one box of a focused link.
void focusLinkBox(DeContext* context, DeLayoutItem* box) {
  // A box without a control has nothing to highlight, but deFocusBox still counts it as part of
  // the run.
  if (box->control == nullptr) return;
  auto* control = static_cast<zdd_MMIControl*>(box->control);
  if (isTextLinkKind(box->kind)) {
    const DeStyle* focus = box->anchor != nullptr ? box->anchor->styles[kFocusStyle] : nullptr;
    uint32_t ownBackground = 0, ownText = 0;
    effectiveColours(context, box, &ownBackground, &ownText);
    const uint32_t boxText = box->style != nullptr ? box->style->head.textColour : kUnset;
    uint32_t background = 0, text = 0;
    // The focus style is used only if it makes a difference: its text colour must differ from the
    // box's own, or it must bring a background. With box text and focus colour both 0x0000FF and
    // no focus background, the focus would not show, so the colours are swapped instead.
    if (focus != nullptr && colourSet(focus->colour) &&
        (focus->colour != boxText || colourSet(focus->backgroundColour))) {
      background = colourSet(focus->backgroundColour) ? focus->backgroundColour : ownBackground;
      text = focus->colour;
    } else {
      // Without a usable focus style the link is shown inverted, its text colour as background and
      // its background as text.
      background = ownText;
      text = ownBackground;
    }
    // Equal colours would hide the text: its colour is complemented, the
    // flag byte above the 24 colour bits kept.
    if (background == text) text = (text & 0xFF000000u) | (~text & 0x00FFFFFFu);
    zdd_MMISetEditColours(box->controlOwner, control, background, text);
  } else if (box->kind == kRectangleKind) {
    zdd_MMIShowControl(box->controlOwner, control, 1);
  }
  zdd_MMISetControlFocus(box->controlOwner, control, 1);
}

// Undoes focusLinkBox. The normal colours are worked out again from the styles, so nothing has to
// be remembered while the link has the focus. The kinds handled here must match those in
// focusLinkBox, or a highlight would stay behind.
void unfocusLinkBox(DeContext* context, DeLayoutItem* box) {
  if (box->control == nullptr) return;
  auto* control = static_cast<zdd_MMIControl*>(box->control);
  if (isTextLinkKind(box->kind)) {
    uint32_t background = 0, text = 0;
    effectiveColours(context, box, &background, &text);
    zdd_MMISetEditColours(box->controlOwner, control, background, text);
  } else if (box->kind == kRectangleKind) {
    zdd_MMIShowControl(box->controlOwner, control, 0);
  }
  zdd_MMISetControlFocus(box->controlOwner, control, 0);
}

// The save class of word 2 of the focus report.
uint32_t saveClass(const DeLayoutItem* box) {
  // The class starts from the kind and "no-save" raises it by one, for kinds 20 to 23 only. Kind
  // 20 gives 2, or 3 with "no-save"; kind 21 gives 0, or 1 with it. Kind 28 stays at 2 whatever
  // its alt text says.
  uint32_t save = 1;
  if (box->kind == 20 || box->kind == 22 || box->kind == 28) save = 2;
  if (box->kind == 21 || box->kind == 23) save = 0;
  if (isMediaKind(box->kind)) {
    const char16_t* alt = deGetAttributeValue(box->element, "alt");
    if (alt != nullptr && zdi_CUtilsWStrCmpStrNoCase(alt, "no-save") == 0) save += 1;
  }
  return save;
}

// The extra pointer is read as DeMediaInfo for these kinds only, so the kind has to be tested
// before the cast. The result can still be null when a box of such a kind has no extra data.
const DeMediaInfo* mediaOf(const DeLayoutItem* box) {
  if (!isMediaKind(box->kind) && box->kind != 28 && box->kind != 29) return nullptr;
  return static_cast<const DeMediaInfo*>(box->extra);
}

// Box kinds that take their title from their link when they have none.
bool linkTitleKind(int32_t kind) {
  return kind == 1 || kind == 3 || kind == 5 || kind == 21 || kind == 23 || kind == 25 || kind == 27 || kind == 29;
}

// Limits a wanted position to 0 up to page - view. With a page of 800 and a view of 300, 450 stays
// 450, 700 becomes 500 and -20 becomes 0. A page smaller than the view gives 0.
void clampInto(int32_t want, int32_t page, int32_t view, int32_t* out) {
  if (want < 0 || page < view) {
    *out = 0;
  } else {
    *out = want < page - view ? want : page - view;
  }
}

}  // namespace

// The page's coordinates count the leading margin (the layout starts its
// lines at the view's own offset), so the view reaches that far plus its size
// into the page: a page that fits has nowhere to scroll.
int32_t deViewExtentX(const DeContext* context) { return context->view.x + context->view.width; }
// With a leading margin of 10 and a height of 300 the extent is 310. A page 310 high then has a
// largest scroll position of 0, where the height alone would have left 10 units to scroll.
int32_t deViewExtentY(const DeContext* context) { return context->view.y + context->view.height; }

// Several box kinds share one code. The text link kinds 1, 3 and 5 have no case here and are
// reported as 0.
uint32_t deFocusControlType(int32_t kind) {
  switch (kind) {
    case 6: case 7: case 15: return 1;
    case 10: case 11: case 14: case 16: case 19: return 2;
    case 9: return 3;
    case 8: return 4;
    case 17: return 5;
    case 18: return 6;
    case 20: case 21: case 22: case 23: return 14;
    case 25: return 10;
    case 27: return 11;
    case 28: case 29: return 15;
    case kRectangleKind: return 13;
    default: return 0;
  }
}

// Tells the application what has the focus. An event without data means that no visible control
// has it. deIsFocusVisible gets only the context and not the box, so deFocusBox stores the new
// focused box before it calls this.
int32_t deSendFocusInfo(DeContext* context, DeLayoutItem* box) {
  if (context == nullptr) return kDeBadArgument;
  if (box == nullptr || box->control == nullptr || deIsFocusVisible(context) != 1) {
    return raise(context, kDeAppEventFocus, nullptr);
  }
  // The report starts zeroed, so fields with nothing to say stay 0 or null. It lives on this stack
  // frame: the application has to copy what it wants to keep before its callback returns.
  DeFocusReport report{};
  report.controlType = deFocusControlType(box->kind);
  report.saveClass = saveClass(box);
  report.control = box->control;
  report.title = deGetAttributeValue(box->element, "title");
  // A title on the box's own element wins over the one on its link.
  if (report.title == nullptr && linkTitleKind(box->kind) && box->anchor != nullptr) {
    report.title = deGetAttributeValue(box->anchor->element, "title");
  }
  if (const DeMediaInfo* media = mediaOf(box); media != nullptr) {
    report.resource = media->uri;
    // Kinds 28 and 29 report their resource but neither status nor rights, which are read from the
    // data node of kinds 20 to 23.
    if (isMediaKind(box->kind) && media->node != nullptr) {
      report.status = media->node->httpStatus;
      report.rights = deDRMGetRights(context, media->node);
    }
  }
  return raise(context, kDeAppEventFocus, &report);
}

// Moves the focus in three steps: take the highlight from the old box, mark the new one, report
// it. Afterwards focusedBox is the first box of a link's run and focusedBoxCount the number of
// boxes in it, or the box itself and 1 when it is no link.
int32_t deFocusBox(DeContext* context, DeLayoutItem* box, uint8_t unfocusOld) {
  if (context == nullptr) return kDeBadArgument;
  DeLayoutItem* old = context->focusedBox;
  if (unfocusOld != 0 && old != nullptr) {
    if (old->anchor != nullptr) {
      const DeAnchorInfo* link = old->anchor;
      // Walking forward is enough, because the stored focused box of a link is the first of its
      // run.
      for (DeLayoutItem* b = old; b != nullptr && b->anchor == link; b = deNextLeafBox(b)) unfocusLinkBox(context, b);
    } else if (old->control != nullptr) {
      // A box outside a link was never recoloured, so only the control's focus mark is taken back.
      zdd_MMISetControlFocus(old->controlOwner, static_cast<zdd_MMIControl*>(old->control), 0);
    }
  }
  context->focusedBoxCount = 0;
  context->focusedBox = box;
  // A null box clears the focus, and the application gets an empty report.
  if (box == nullptr) return deSendFocusInfo(context, nullptr);
  if (box->anchor != nullptr) {
    // A link laid out over several lines is one focus: every box of the run
    // is highlighted and the first one stands for it.
    const DeAnchorInfo* link = box->anchor;
    DeLayoutItem* first = box;
    // The run is marked from the given box to its end and then backwards to its start. For a link
    // in boxes A, B and C focused through B, this loop marks B and C, the next one marks A, the
    // count is 3 and A becomes the focused box.
    for (DeLayoutItem* b = box; b != nullptr && b->anchor == link; b = deNextLeafBox(b)) {
      focusLinkBox(context, b);
      ++context->focusedBoxCount;
    }
    for (DeLayoutItem* b = dePrevLeafBox(box); b != nullptr && b->anchor == link; b = dePrevLeafBox(b)) {
      focusLinkBox(context, b);
      ++context->focusedBoxCount;
      first = b;
    }
    context->focusedBox = first;
  } else {
    // The box counts as focused even when it has no control; the report is then empty.
    context->focusedBoxCount = 1;
    if (box->control != nullptr) {
      zdd_MMISetControlFocus(box->controlOwner, static_cast<zdd_MMIControl*>(box->control), 1);
    }
  }
  return deSendFocusInfo(context, context->focusedBox);
}

// A null box does not clear the focus here, unlike in deFocusBox: it asks for the present focus to
// be put back and reported again, as is needed after the view has moved.
int32_t deSetFocus(DeContext* context, DeLayoutItem* box, uint8_t repaint) {
  if (context == nullptr) return kDeBadArgument;
  if (box != nullptr) {
    if (repaint != 0) context->focusRepaint = 1;
    return deFocusBox(context, box, 1);
  }
  // When nothing in view has the focus, the application is told so, but focusedBox is left as it
  // is.
  if (context->focusedBox == nullptr || deIsFocusVisible(context) != 1) {
    return deSendFocusInfo(context, nullptr);
  }
  // The old and the new box are the same, so the highlight is applied again without being taken
  // off first.
  return deFocusBox(context, context->focusedBox, 0);
}

// Every beginPaint needs its endPaint, so there must be no return between the two. Without an
// owner window the focus is set with no bracket.
int32_t deSetFocusPainted(DeLayoutItem* box, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  if (context->ownerWindow != nullptr) deDrawPort()->beginPaint(context->ownerWindow);
  const int32_t status = deSetFocus(context, box, 1);
  if (context->ownerWindow != nullptr) deDrawPort()->endPaint(context->ownerWindow, 1);
  return status;
}

// Takes one box at a time and refines both markers. The caller clears the markers and their final
// flags first and then passes the boxes in page order, as deMoveControls does.
void deUpdateVisibleBoxes(DeLayoutItem* box, DeContext* context) {
  if (box == nullptr || context == nullptr) return;
  int32_t x = 0, y = 0;
  deGetBoxPosition(box, &x, &y);
  // Edges are computed in 64 bits, so large positions and sizes cannot overflow when added.
  const int64_t left = x, top = y, right = left + box->width, bottom = top + box->height;
  const int64_t viewRight = int64_t(context->scroll.x) + context->view.width;
  const int64_t viewBottom = int64_t(context->scroll.y) + context->view.height;
  // The very first box serves as a fallback until one reaches into the view. At scroll position
  // 100, a box from 0 to 80 is only the fallback, while the next, from 80 to 160, becomes the
  // marker for good, if it also ends right of the horizontal position.
  if (context->firstVisibleFinal == 0) {
    if (context->firstVisible == nullptr) context->firstVisible = box;
    if (bottom > context->scroll.y && right > context->scroll.x) {
      context->firstVisible = box;
      context->firstVisibleFinal = 1;
    }
  }
  // The last marker moves on with each box that starts before the view's far edges. With the view
  // ending at 300 and boxes starting at 0, 200, 290 and 310, it stops at the one at 290, and the
  // box at 310 closes the search.
  if (context->lastVisibleFinal == 0) {
    if (context->lastVisible == nullptr) {
      context->lastVisible = box;
    } else if (top < viewBottom && left < viewRight) {
      context->lastVisible = box;
    }
    if (top > viewBottom) context->lastVisibleFinal = 1;
  }
}

// Brings the native controls in line with the current scroll position and finds the first and last
// visible boxes on the way. The caller sets the scroll position beforehand.
int32_t deMoveControls(DeContext* context, uint8_t direction) {
  (void)direction;  // see the sub-window case below
  if (context == nullptr) return kDeBadArgument;
  // The markers are built up afresh on each move, so the old ones and their final flags have to go
  // first, even when there is no page.
  context->firstVisibleFinal = 0;
  context->lastVisibleFinal = 0;
  context->firstVisible = nullptr;
  context->lastVisible = nullptr;
  DeLayoutItem* root = context->laidOutPage;
  if (root == nullptr) return 0;
  // The walk goes along siblings, so for a page held in a sub-window box it has to start with that
  // box's children.
  DeLayoutItem* start = (root->kind == kDeItemSubWindow && root->firstChild != nullptr) ? root->firstChild : root;
  int32_t status = 0;
  for (DeLayoutItem* box = start; box != nullptr; box = box->next) {
    deUpdateVisibleBoxes(box, context);
    // Boxes without a control owner still count for the visible markers above, but there is no
    // control to move.
    if (box->controlOwner == nullptr) continue;
    const int32_t kind = box->kind;
    if ((kind >= 0 && kind <= 3) || kind == 20 || kind == 21 || (kind >= 26 && kind <= 29)) {
      status = deUpdateTextImageControl(context, box, 0);
    } else if (kind == 12) {
      continue;
    } else if (kind >= 33 && kind <= 36) {
      // The sub-window update's flag makes every child count as in view; a
      // move must only make the children that came into view.
      status = deUpdateSubWindowControl(context, box, 0);
    } else {
      status = deUpdateControl(context, box, 1, 0);
    }
    // Only running out of memory ends the walk. After other codes the remaining boxes are still
    // brought into place.
    if (status == kDeOutOfMemory) break;
  }
  // A busy layout does not count as an error here, and the find state below is still refreshed.
  if (status != 0 && status != kDeLayoutBusy) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deMoveControls : Error - %x", mag(status));
    return status;
  }
  // The find is redrawn only after the controls have reached their new places. Its result becomes
  // the result of the move.
  DeFindState* find = context->pageOps.findState;
  if (find == nullptr) return 0;
  DeFindRequest refresh{kDeFindRedraw, 0, nullptr, {0, 0, 0, 0}};
  return deFindOperation(context, find, &refresh);
}

// Reports the vertical position, and in layout mode 1 the horizontal one too. The ratios have to
// be up to date; deUpdateScrollRatios sets them and then calls this.
void deSendScrollInfo(DeContext* context) {
  if (context == nullptr) return;
  const auto report = [&](int32_t event, int32_t page, int32_t view, int32_t scroll, float ratio) {
    DeScrollInfo info{};
    info.pageSize = page > 0 ? static_cast<uint32_t>(page) : 0;
    // The ratio stretches the scroll range over the whole page size. With a page of 1000 and an
    // extent of 500 the ratio is 2, so position 250 gives a thumb of 500 and the end position 500
    // gives 1000. Rounding up could pass the page size, hence the limits below.
    double thumb = std::ceil(static_cast<double>(scroll) * ratio);
    if (thumb < 0) thumb = 0;
    if (thumb > info.pageSize) thumb = info.pageSize;
    info.thumb = static_cast<uint32_t>(thumb);
    info.more = int64_t(scroll) + view < page ? 1 : 0;
    info.scrolled = scroll != 0 ? 1 : 0;
    raise(context, event, &info);
  };
  report(kDeAppEventVerticalScroll, context->documentSize.y, deViewExtentY(context), context->scroll.y,
         context->scrollRatioY);
  if (context->layoutMode == 1) {
    report(kDeAppEventHorizontalScroll, context->documentSize.x, deViewExtentX(context), context->scroll.x,
           context->scrollRatioX);
  }
}

// The ratio maps positions 0 to page - view onto 0 to page. It has to be computed again whenever
// the document or the view changes size. A page that fits gets 0, which keeps the thumb at 0 and
// avoids a division by zero.
void deUpdateScrollRatios(DeContext* context) {
  if (context == nullptr) return;
  const auto ratio = [](int32_t page, int32_t view) -> float {
    if (page <= view) return 0.0f;
    return static_cast<float>(page) / static_cast<float>(int64_t(page) - view);
  };
  context->scrollRatioX = ratio(context->documentSize.x, deViewExtentX(context));
  context->scrollRatioY = ratio(context->documentSize.y, deViewExtentY(context));
  deSendScrollInfo(context);
}

// Scrolls to a position, limited to the page, and then finds a box for the focus. With redraw 0
// the scroll position and the controls stay as they are, and only the scroll report and the focus
// are renewed.
int32_t deMoveDisplayTo(DeContext* context, int32_t x, int32_t y, uint8_t focusMode, uint8_t redraw) {
  if (context == nullptr) return kDeBadArgument;
  const DePoint old = context->scroll;
  if (redraw != 0) {
    if (context->ownerWindow != nullptr) deDrawPort()->beginPaint(context->ownerWindow);
    clampInto(x, context->documentSize.x, deViewExtentX(context), &context->scroll.x);
    clampInto(y, context->documentSize.y, deViewExtentY(context), &context->scroll.y);
  }
  // 0 means the view went up or left. The limited position is compared, not the wanted one, so a
  // move stopped at the page's edge counts as 1.
  const uint8_t direction = (context->scroll.y < old.y || context->scroll.x < old.x) ? 0 : 1;

  DeLayoutItem* chosen = nullptr;
  // Focus mode 1 keeps the present focus for as long as it is still in view.
  if (focusMode == 1 && context->focusedBox != nullptr && deIsFocusVisible(context) == 1) {
    chosen = context->focusedBox;
  } else {
    // Visibility is judged at the new scroll position. Mode 1 takes the first visible focusable
    // box; other modes go on to the first at or after x and y, else the last visible one. For y
    // 200 and visible boxes at 180 and 220, mode 1 picks 180 and the others 220. If none is
    // visible, the first one ending below y is taken.
    for (DeLayoutItem* box = firstLeaf(context->laidOutPage); box != nullptr; box = deNextLeafBox(box)) {
      if ((box->flags & kDeItemFocusable) == 0) continue;
      int32_t bx = 0, by = 0;
      deGetBoxPosition(box, &bx, &by);
      if (deIsBoxVisible(context, box) == 1) {
        chosen = box;
        if (focusMode == 1 || (by >= y && bx >= x)) break;
      } else if (chosen == nullptr && int64_t(by) + box->height > y) {
        chosen = box;
      }
    }
  }

  int32_t status = 0;
  if (redraw != 0) {
    // The controls are moved before the focus is set, because a box that has just come into view
    // may get its control only in this step, and the highlight needs that control.
    status = deMoveControls(context, direction);
    deSendScrollInfo(context);
    if (status == 0) {
      // If no box was found, chosen is null and deSetFocus puts back or reports the present focus.
      deSetFocus(context, chosen, 1);
    } else {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deMoveDisplayTo: Error - %x", mag(status));
    }
    // The bracket is closed after an error too, since beginPaint has already been called.
    if (context->ownerWindow != nullptr) deDrawPort()->endPaint(context->ownerWindow, 1);
  } else {
    deSendScrollInfo(context);
    deSetFocus(context, chosen, 1);
  }
  return status;
}

// Counts the focusable boxes in leaf order, whether they are in view or not. restoreFocus counts
// in the same way, so the number still finds its box after a new layout that has the same
// focusable boxes. A focused box that the walk does not meet gives 0.
uint32_t deFocusOrdinal(const DeContext* context) {
  if (context == nullptr || context->focusedBox == nullptr) return 0;
  uint32_t n = 0;
  for (DeLayoutItem* box = firstLeaf(context->laidOutPage); box != nullptr; box = deNextLeafBox(box)) {
    if ((box->flags & kDeItemFocusable) == 0) continue;
    ++n;
    if (box == context->focusedBox) return n;
  }
  return 0;
}

namespace {

// Focuses the ordinal-th focusable box when it is in view; the view stays where it is.
void restoreFocus(DeContext* context) {
  // The request is cleared before the search, so it is tried once, whether or not the box is found
  // and in view.
  const uint32_t wanted = context->restoreFocusOrdinal;
  context->restoreFocusOrdinal = 0;

  uint32_t n = 0;
  for (DeLayoutItem* box = firstLeaf(context->laidOutPage); box != nullptr; box = deNextLeafBox(box)) {
    // The count goes up for focusable boxes only, because the first test skips the others before
    // ++n is reached.
    if ((box->flags & kDeItemFocusable) == 0 || ++n != wanted) continue;
    if (deIsBoxVisible(context, box) == 1) deSetFocusPainted(box, context);
    return;
  }
}

}  // namespace

// Carries out a pending move: a restored view first, then a plain position or a frame, then a
// target element. A return of 0 with the target still set means that it waits for a later call.
int32_t deScrollToTarget(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  if (context->option0.mode == 1) context->scrollTarget.x = 0;
  // A page or card shown again by back or forward returns to where the user left it, even
  // when the key that went back is still being handled.
  if (context->restoreView != 0 && context->targetElement == nullptr) {
    const int32_t tx = context->scrollTarget.x, ty = context->scrollTarget.y;
    // The page as laid out so far is too short for the wanted position, so a move now would be cut
    // off at its end.
    const bool beyond = int64_t(tx) + deViewExtentX(context) > context->documentSize.x ||
                        int64_t(ty) + deViewExtentY(context) > context->documentSize.y;
    const DeDataNode* node = context->topPage != nullptr ? context->topPage->contentNode : nullptr;
    if (beyond && node != nullptr && (node->flags & kDeDataMoreData) != 0) return 0;  // more of it is coming
    const int32_t status = deMoveDisplayTo(context, tx, ty, 0, 1);
    context->scrollTarget = DePoint{};
    // The restore is over after one move, even if the position had to be limited because the page
    // has become shorter.
    context->restoreView = 0;
    // The move has already picked a focus of its own, so the remembered box is focused after it
    // and takes its place.
    if (context->restoreFocusOrdinal != 0) restoreFocus(context);
    return status;
  }
  // Other pending targets wait until the event has been handled; only the restore above goes ahead
  // during one.
  if (context->inEvent != 0) return 0;
  if (context->targetElement == nullptr && context->scrollTarget.x == 0 && context->scrollTarget.y == 0) return 0;
  // Frames matter only when there is more than one page context and the target names one of them.
  const bool frames = context->topPage != nullptr && context->topPage->next != nullptr && context->targetPage != nullptr;
  DePageContext* page = nullptr;
  if (frames) {
    for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
      // The target page is compared by address and used only if it is still in the list, so a page
      // that has gone since is never read.
      if (p == context->targetPage) page = p;
    }
    if (page == nullptr || page->renderingInfo == nullptr || page->frameBox == nullptr) return 0;
  }
  if (context->targetElement == nullptr) {
    if (frames) {
      int32_t fx = 0, fy = 0;
      deGetBoxPosition(page->frameBox, &fx, &fy);
      if (fy < 0) fy = 0;
      const int32_t status = deMoveDisplayTo(context, 0, fy, 0, 1);
      // The frame counts as reached only when the view really stands at its top. If the page is
      // still too short, the target stays for a later call.
      if (context->scroll.x == 0 && context->scroll.y == fy) {
        context->scrollTarget = DePoint{};
        context->targetPage = nullptr;
      }
      return status;
    }
    const int32_t tx = context->scrollTarget.x, ty = context->scrollTarget.y;
    const bool beyond = int64_t(tx) + deViewExtentX(context) > context->documentSize.x ||
                        int64_t(ty) + deViewExtentY(context) > context->documentSize.y;
    if (beyond) {
      const DeDataNode* node = context->topPage != nullptr ? context->topPage->contentNode : nullptr;
      // While more data is due or the display is not idle, the page may still grow, so the move
      // waits. Otherwise the view goes as far as it can.
      if ((node != nullptr && (node->flags & kDeDataMoreData) != 0) || context->displayState != kDeDisplayIdle) return 0;
    }
    const int32_t status = deMoveDisplayTo(context, tx, ty, 0, 1);
    // A move cut short by the page's end leaves the target pending.
    if (context->scroll.x == tx && context->scroll.y == ty) context->scrollTarget = DePoint{};
    return status;
  }

  DeLayoutItem* match = nullptr;
  DeLayoutItem* start = frames ? firstLeaf(page->frameBox) : firstLeaf(context->laidOutPage);
  // An element can be laid out as several boxes in a row. The first focusable one among them is
  // taken; failing that, match holds the last of them when the row ends.
  for (DeLayoutItem* box = start; box != nullptr; box = deNextLeafBox(box)) {
    // A text box stands for the element that holds its text.
    const XMLNode* made = box->element;
    if (made != nullptr && made->kind != kXmlNodeElement) made = made->parent;
    if (made == context->targetElement) {
      match = box;
      if ((box->flags & kDeItemFocusable) != 0) break;
    } else if (match != nullptr) {
      break;
    }
  }
  // A target that cannot take the focus stays pending for the next layout.
  if (match == nullptr || (match->flags & kDeItemFocusable) == 0) return 0;
  int32_t bx = 0, by = 0;
  deGetBoxPosition(match, &bx, &by);
  int32_t tx = context->scrollTarget.x, ty = context->scrollTarget.y;
  // The wanted position is kept if it already shows the box, and otherwise replaced by the box's
  // own. With a box at 500, 20 high, and a view of 300, position 450 stays, while position 0
  // becomes 500. A box with 5 units or fewer left in view at the near edge counts as out of view.
  if (!(int64_t(bx) + match->width - 5 > tx && bx < int64_t(tx) + context->view.width)) tx = bx > 0 ? bx : 0;
  if (!(int64_t(by) + match->height - 5 > ty && by < int64_t(ty) + context->view.height)) ty = by > 0 ? by : 0;
  const int32_t status = deMoveDisplayTo(context, tx, ty, 0, 1);
  // deMoveDisplayTo picks the focus by position and may settle on another box, so the target gets
  // the focus explicitly.
  if (context->focusedBox != match) deSetFocusPainted(match, context);
  context->scrollTarget = DePoint{};
  context->targetElement = nullptr;
  context->targetPage = nullptr;
  return status;
}

// Describes the content behind the focused media box. The output pointer has to refer to a
// DeControlMimeInfo. When no such box is visible and focused, or it has no data node, the result
// is kDeBadArgument and the output is left untouched.
int32_t deGetFocusedBoxMimeInfo(DeContext* context, void* outInfo) {
  auto* info = static_cast<DeControlMimeInfo*>(outInfo);
  if (context == nullptr || info == nullptr) return kDeBadArgument;
  DeLayoutItem* box = context->focusedBox;
  if (box == nullptr || deIsFocusVisible(context) != 1 || !isMediaKind(box->kind)) return kDeBadArgument;
  const DeMediaInfo* media = static_cast<const DeMediaInfo*>(box->extra);
  if (media == nullptr || media->node == nullptr) return kDeBadArgument;
  const DeDataNode* node = media->node;
  // A body moved on to another node is read from there unless it keeps its own.
  if (node->drmLink != nullptr && (node->flags & kDeDataNotOwned) == 0) node = node->drmLink;
  info->url = node->uri;
  info->inFile = (node->flags & kDeDataInFile) != 0 ? 1 : 0;
  info->body = node->body;
  info->length = node->length;
  info->contentType = node->contentType;
  info->headers = node->headers;
  info->httpStatus = node->httpStatus;
  info->moreData = (node->flags & kDeDataMoreData) != 0 ? 1 : 0;
  return 0;
}
