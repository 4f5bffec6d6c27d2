// The key handlers of events 0-9.
//
// Each arrow key first works out where the view would be after one scroll
// step, then scans the leaves of the layout tree from the focus (or, without
// a visible focus, from the first or last visible top-level box) in the
// key's direction. A candidate is judged against the focused box by the row
// test (do the two overlap vertically?) and the column test (horizontally,
// with 5 pixels of slack); the scan ends as soon as a candidate lies beyond
// the stepped view, so a key never jumps further than one step. When
// nothing is accepted, or the accepted box sticks out, the view moves by the
// step. Everything runs inside one paint bracket so the moved controls are
// drawn once.
#include <cstdlib>

#include "de_display.h"
#include "de_keynav.h"
#include "de_nav_focus.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

// Turns key events into scrolling and focus changes; deHandleKeyEvent picks the handler. The arrow
// keys share arrowKey, the step keys stepKey and the field keys fieldKey, while the block keys
// walk the tree for a block to bring into view. They work on the context's scroll position and
// focused box, and prevBlock also keeps a flag there between calls. Where a handler changes the
// scroll position itself, it calls deMoveControls next, then deSendScrollInfo and deSetFocus, and
// it closes its paint bracket on the error path too.
constexpr const char* kSource = "de_keynav";

// Edge slack of the column test and of the scan limits, and the vertical
// distance below which two boxes count as one row.
constexpr int32_t kSlack = 5;
constexpr int32_t kNearRow = 10;

enum Direction { kUp, kDown, kLeft, kRight };

// Page coordinates in 64 bits, so that adding a width or a slack to a 32-bit position cannot
// overflow. right and bottom lie just outside the box.
struct Rect {
  int64_t left, top, right, bottom;
};

Rect rectOf(const DeLayoutItem* box) {
  int32_t x = 0, y = 0;
  deGetBoxPosition(box, &x, &y);
  return Rect{x, y, int64_t(x) + box->width, int64_t(y) + box->height};
}

bool focusable(const DeLayoutItem* box) { return (box->flags & kDeItemFocusable) != 0; }

// A card's soft-key buttons stand side by side in one row: Up and Down go through them one by
// one, in their order, as through the links above them (not to the one nearest the column
// left), else all but one could be reached sideways only.
bool nextDoButton(const DeLayoutItem* focus, const DeLayoutItem* cand) {
  return focus != nullptr && focus->kind == kDeItemDoButton && cand->kind == kDeItemDoButton;
}
bool visible(DeContext* c, const DeLayoutItem* box) { return deIsBoxVisible(c, box) == 1; }

// B against A.
bool rowTest(const Rect& b, const Rect& a) {
  return b.top == a.top || (a.top < b.top && b.top < a.bottom) || (b.top < a.top && a.top < b.bottom);
}
// With the slack, boxes that overlap by 5 pixels or less are still side by side. Against a box
// from 0 to 100, a left edge of 94 is in the column and one of 95 is not.
bool columnTest(const Rect& b, const Rect& a) {
  return b.left == a.left || (a.left < b.left && b.left < a.right - kSlack) ||
         (b.left < a.left && a.left < b.right - kSlack);
}

DeLayoutItem* firstLeaf(DeLayoutItem* box) {
  if (box == nullptr) return nullptr;
  while (box->firstChild != nullptr) box = box->firstChild;
  return box;
}
DeLayoutItem* lastLeaf(DeLayoutItem* box) {
  if (box == nullptr) return nullptr;
  while (box->lastChild != nullptr) box = box->lastChild;
  return box;
}

struct View {
  int64_t x, y, width, height;
  int64_t right() const { return x + width; }
  int64_t bottom() const { return y + height; }
};

View viewOf(const DeContext* c) { return View{c->scroll.x, c->scroll.y, c->view.width, c->view.height}; }

void beginPaint(DeContext* c) {
  if (c->ownerWindow != nullptr) zdd_MMIBeginPaint(c->ownerWindow);
}
void endPaint(DeContext* c) {
  if (c->ownerWindow != nullptr) zdd_MMIEndPaint(c->ownerWindow, 0);
}

// The visible focus, or none.
DeLayoutItem* visibleFocus(DeContext* c) {
  // A focus scrolled out of view counts as none, so the keys go on from what the user sees and do
  // not jump back to it.
  return (c->focusedBox != nullptr && deIsFocusVisible(c) == 1) ? c->focusedBox : nullptr;
}

bool isWml1Top(const DeContext* c) {
  return c->topPage != nullptr && c->topPage->document != nullptr &&
         c->topPage->document->kind == kXmlKindWml1;
}

// The leaf where an arrow key's scan begins.
DeLayoutItem* startCandidate(DeContext* c, Direction d, DeLayoutItem* focus) {
  // With a focus, Down and Right start after the last box of the focused link, so a wrapped link
  // is passed in one go.
  if (focus != nullptr) {
    switch (d) {
      case kUp:
        return dePrevLeafBox(focus);
      case kDown:
      case kRight:
        return deNextAfterFocus(c);
      case kLeft:
        // A focus that starts right of the view gives no candidate, so Left can just scroll. With
        // scroll.x 20 and a view 240 wide, a focus at x 300 fails 300 <= 260.
        return int64_t(focus->x) <= c->scroll.x + int64_t(c->view.width) ? dePrevLeafBox(focus) : nullptr;
    }
  }
  // Without a visible focus the scan enters at the edge the key comes from: the last marker for Up
  // and Left, the first for Down and Right. If that marker is missing, it starts at the page root
  // or its first leaf.
  DeVisibleMarkers m{};
  deNavVisibleMarkers(c, &m);
  DeLayoutItem* root = c->laidOutPage;
  switch (d) {
    case kUp:
      if (m.last == nullptr) return root;
      return visible(c, m.last) ? dePrevLeafBox(m.last) : m.last;
    case kDown:
      if (m.first == nullptr) return firstLeaf(root);
      // A link at the very top of the view would otherwise never be reached.
      if (!visible(c, m.first) || focusable(m.first)) return m.first;
      return deNextLeafBox(m.first);
    case kLeft:
      if (m.last == nullptr) return root;
      return visible(c, m.last) ? m.last : dePrevLeafBox(m.last);
    case kRight:
      if (m.first == nullptr) return firstLeaf(root);
      return visible(c, m.first) ? m.first : deNextLeafBox(m.first);
  }
  return nullptr;
}

// Up and Left go backwards through the leaves in tree order, not by position on the page. The
// geometry tests in arrowKey decide whether a leaf really lies in that direction.
DeLayoutItem* advance(DeLayoutItem* box, Direction d) {
  return (d == kUp || d == kLeft) ? dePrevLeafBox(box) : deNextLeafBox(box);
}

// A candidate that fell out of the stepped view: climb to a visible box to go
// on from, or none (the scan ends).
DeLayoutItem* climbBackward(DeContext* c, DeLayoutItem* from) {
  // On each level this looks at the last leaf of the sibling just before, then climbs. Whole
  // subtrees outside the view are passed over without visiting their leaves.
  for (DeLayoutItem* b = from; b != nullptr; b = b->parent) {
    if (b->previous == nullptr) continue;
    DeLayoutItem* d = lastLeaf(b->previous);
    if (visible(c, d)) return d;
  }
  return nullptr;
}
DeLayoutItem* climbForward(DeContext* c, DeLayoutItem* from) {
  for (DeLayoutItem* b = from; b != nullptr; b = b->parent) {
    // Unlike climbBackward, this tries all later siblings on a level and tests the sibling itself,
    // not its leaf. The leaf returned may therefore be out of view, and the scan tests it again.
    for (DeLayoutItem* s = b->next; s != nullptr; s = s->next) {
      if (visible(c, s)) return s->firstChild != nullptr ? firstLeaf(s) : s;
    }
  }
  return nullptr;
}
DeLayoutItem* climbSideways(DeContext* c, DeLayoutItem* from, bool backward) {
  for (DeLayoutItem* b = from; b != nullptr; b = b->parent) {
    for (DeLayoutItem* s = backward ? b->previous : b->next; s != nullptr;
         s = backward ? s->previous : s->next) {
      if (!visible(c, s)) continue;
      if (s->firstChild == nullptr) return s;
      return backward ? lastLeaf(s) : firstLeaf(s);
    }
  }
  return nullptr;
}

// Changes the scroll position on the key's own axis and then moves the controls to match. The last
// argument is 0 for backward and 1 for forward.
int32_t moveTo(DeContext* c, Direction d, int32_t steppedX, int32_t steppedY) {
  if (d == kUp || d == kDown) {
    c->scroll.y = steppedY;
  } else {
    c->scroll.x = steppedX;
  }
  return deMoveControls(c, (d == kUp || d == kLeft) ? 0 : 1);
}

// Works in three stages: find the stepped view, scan for a box to accept, then scroll if needed
// and set the focus. The scroll position is not touched until the scan is over, so the tests see
// the old view in v and the new one in stepped.
int32_t arrowKey(DeContext* c, Direction d) {
  if (c->laidOutPage == nullptr) return 0;
  beginPaint(c);
  const View v = viewOf(c);
  const int32_t step = c->scrollStep;
  int32_t steppedX = c->scroll.x, steppedY = c->scroll.y;
  switch (d) {
    case kUp:
      // Stops at the top edge: scroll 30 with step 50 gives 0.
      steppedY = c->scroll.y - step > 0 ? c->scroll.y - step : 0;
      break;
    case kLeft:
      steppedX = c->scroll.x - step > 0 ? c->scroll.x - step : 0;
      break;
    case kDown:
      steppedY = deStepForward(c->scroll.y, step, c->documentSize.y, c->view.height);
      break;
    case kRight:
      steppedX = deStepForward(c->scroll.x, step, c->documentSize.x, c->view.width);
      break;
  }
  const View stepped{steppedX, steppedY, v.width, v.height};
  DeLayoutItem* focus = visibleFocus(c);
  DeLayoutItem* lastOfFocus = focus != nullptr ? deLastBoxOfLink(focus) : nullptr;
  Rect ref{};
  if (focus != nullptr) {
    ref = rectOf(focus);
    // A wrapped link can be in view with its later boxes alone. Up then measures from the last
    // box, since the first one is not where the user sees the focus.
    if (d == kUp && !visible(c, focus)) ref = rectOf(lastOfFocus);
  }
  const Rect lastRef = lastOfFocus != nullptr ? rectOf(lastOfFocus) : Rect{};
  const bool sideways = c->layoutMode == 1 && focus != nullptr;
  const bool climbSide = !isWml1Top(c);

  DeLayoutItem* accepted = nullptr;
  DeLayoutItem* cand = startCandidate(c, d, focus);
  while (cand != nullptr) {
    // Leaves that cannot take the focus are passed over. The limits below apply to the leaf after
    // them: once it lies outside the stepped view, the scan climbs to a visible part of the tree
    // or ends.
    if (!focusable(cand) || !visible(c, cand)) {
      DeLayoutItem* next = advance(cand, d);
      if (next != nullptr) {
        const Rect r = rectOf(next);
        if (d == kUp && r.bottom < stepped.y) {
          next = climbBackward(c, next);
          if (next == nullptr) break;
        } else if (d == kDown && r.top > stepped.bottom()) {
          next = climbForward(c, next);
          if (next == nullptr) break;
        } else if (climbSide && ((d == kLeft && r.right < stepped.x) || (d == kRight && r.left > stepped.right()))) {
          if (next->parent == nullptr) break;
          next = climbSideways(c, next, d == kLeft);
          if (next == nullptr) break;
        }
      }
      cand = next;
      continue;
    }
    const Rect r = rectOf(cand);
    bool accept = false;
    bool stop = false;
    switch (d) {
      case kUp:
        if (nextDoButton(focus, cand) && visible(c, cand)) {
          accept = true;
          break;
        }
        // Boxes level with the reference or below it are passed over and the scan goes on. Without
        // a focus ref.top is 0, which turns this test off.
        if (ref.top != 0 && r.top >= ref.top) break;
        // Ends the scan at a box that even the step would not bring fully in. With v.y 100 and
        // stepped.y 60, a box from 50 to 70 stops it, while one from 70 to 90 is accepted and
        // makes the view move.
        if (r.top <= v.y && r.top <= stepped.y && r.bottom - kSlack <= v.y) {
          stop = true;
          break;
        }
        accept = true;
        break;
      case kDown:
        // At least 5 pixels of the box must come into view. With a stepped bottom of 250, a top of
        // 244 is accepted and a top of 245 ends the scan.
        if (r.top + kSlack >= v.bottom() && r.top + kSlack >= stepped.bottom()) {
          stop = true;
          break;
        }
        accept = true;
        break;
      case kLeft: {
        // A box of zero width is not held against this limit, so an empty one does not end the
        // scan.
        if (cand->width != 0 && r.right - kSlack <= v.x && r.right - kSlack <= stepped.x) {
          stop = true;
          break;
        }
        if (focus == nullptr) {
          accept = true;
        } else if (visible(c, focus) && rowTest(r, ref)) {
          accept = true;
        } else if (visible(c, focus) && visible(c, lastOfFocus) && rowTest(r, lastRef)) {
          accept = true;
        } else if (!columnTest(r, ref) && std::llabs(r.top - ref.top) < kNearRow && !columnTest(r, lastRef) &&
                   std::llabs(r.top - lastRef.top) < kNearRow) {
          accept = true;
        }
        break;
      }
      case kRight:
        // Both edges are compared without slack here: a box has to start left of the current or
        // the stepped right edge.
        if (r.left >= v.right() && r.left >= stepped.right()) {
          stop = true;
          break;
        }
        if (focus == nullptr || rowTest(r, ref) || (visible(c, lastOfFocus) && rowTest(r, lastRef))) {
          accept = true;
        } else if (!(columnTest(r, ref) || std::llabs(r.top - ref.top) > kNearRow - 1)) {
          // The distance is a whole number, so "not above 9" is the same limit as the "below 10"
          // used for Left.
          accept = true;
        }
        break;
    }
    if (stop) break;
    // With sideways movement, the first box found going up or down is just the entry to its row;
    // the side step picks the box nearest the focus column. Soft-key buttons skip this, so that
    // they are taken in their order.
    if (accept && sideways && (d == kUp || d == kDown) && cand->kind != kDeItemDoButton) {
      DeLayoutItem* chosen = cand;
      int32_t side = d == kDown ? deSideStepDown(c, &chosen) : deSideStepUp(c, &chosen);
      if (side != 1) {
        cand = chosen;  // the scan goes on from the box the run ended at
        continue;
      }
      cand = chosen;
    }
    if (accept) {
      accepted = cand;
      break;
    }
    cand = advance(cand, d);
  }

  bool move = false;
  if (accepted == nullptr) {
    // With nothing accepted, the key scrolls as long as there is room. For Down and Right the
    // stepped position is already held at the page end, so being equal to it means that the end is
    // reached.
    switch (d) {
      case kUp:
        move = c->scroll.y > 0;
        break;
      case kDown:
        move = c->scroll.y < steppedY;
        break;
      case kLeft:
        move = c->scroll.x > 0;
        break;
      case kRight:
        move = c->scroll.x < steppedX;
        break;
    }
  } else {
    const Rect r = rectOf(accepted);
    // An accepted box that is fully inside on the key's side leaves the view alone, and just the
    // focus changes.
    switch (d) {
      case kUp:
        move = r.top < v.y;
        break;
      case kDown:
        move = r.bottom > v.bottom();
        break;
      case kLeft:
        move = r.left < v.x;
        break;
      case kRight:
        move = r.right > v.right();
        break;
    }
  }
  if (move) {
    int32_t moved = moveTo(c, d, steppedX, steppedY);
    // The bracket opened at the start has to be closed before leaving here as well.
    if (moved != 0) {
      endPaint(c);
      return moved;
    }
  }
  deSendScrollInfo(c);
  // accepted is null when the key merely scrolled; the call is made in that case too.
  deSetFocus(c, accepted, 1);
  endPaint(c);
  return 0;
}

// The row of the first candidate, against which the sideways scan matches.
bool inRow(const Rect& b, int64_t rowTop, int64_t rowHeight) {
  // rowTest looks at top and bottom alone, so the left and right given here are mere filler.
  return rowTest(b, Rect{b.left, rowTop, b.right, rowTop + rowHeight});
}

// Refines an Up or Down candidate. A result of 1 means that *inOut is the box to focus; 0 means
// that the candidate is rejected and *inOut is where the scan goes on, possibly null.
int32_t sideStep(DeContext* c, DeLayoutItem** inOut, bool down) {
  DeLayoutItem* cand = *inOut;
  DeLayoutItem* focus = c->focusedBox;
  if (cand == nullptr || focus == nullptr) return 1;
  // Going down measures from the last box of the focused link, going up from the focused box
  // itself, so the reference is the end nearer to the candidates.
  DeLayoutItem* refBox = down ? deLastBoxOfLink(focus) : focus;
  const Rect ref = rectOf(refBox);
  const Rect r = rectOf(cand);
  const View v = viewOf(c);
  // The candidate has to clear the reference completely; a box that overlaps it vertically is
  // beside it and takes the path further down.
  const bool beyond = down ? r.top >= ref.bottom : r.bottom <= ref.top;
  const bool reaches = r.right > v.x && r.left < v.right();
  if (beyond && reaches) {
    const int64_t rowTop = r.top;
    const int64_t rowHeight = r.bottom - r.top;
    DeLayoutItem* best = cand;
    // Columns are compared by left edges. With the reference at 100 and boxes at 10, 90 and 200 in
    // the row, the gaps are 90, 10 and 100, and the box at 90 is chosen. On equal gaps the one
    // found first stays.
    int64_t bestGap = std::llabs(r.left - ref.left);
    for (DeLayoutItem* b = down ? deNextLeafBox(cand) : dePrevLeafBox(cand); b != nullptr;
         b = down ? deNextLeafBox(b) : dePrevLeafBox(b)) {
      if (!focusable(b) || !visible(c, b)) continue;
      const Rect br = rectOf(b);
      if (inRow(br, rowTop, rowHeight)) {
        // Boxes past the view's edge cannot be chosen, and those after them in the row lie further
        // out, so the search ends.
        if (down ? br.left >= v.right() : br.right <= v.x) break;
        int64_t gap = std::llabs(br.left - ref.left);
        if (gap < bestGap) {
          best = b;
          bestGap = gap;
        }
      } else if (std::llabs(br.top - rowTop) < kNearRow) {
        break;
      }
    }
    *inOut = best;
    return 1;
  }
  // Beside the reference: a link that wraps below (or above) it still counts
  // when one of its boxes lies in the reference's column.
  DeLayoutItem* looked = cand;
  if (cand->anchor != nullptr) {
    for (DeLayoutItem* b = cand; b != nullptr && b->anchor == cand->anchor;
         b = down ? deNextLeafBox(b) : dePrevLeafBox(b)) {
      looked = b;
      if (columnTest(rectOf(b), ref)) return 1;
    }
  }
  *inOut = down ? deNextLeafBox(looked) : dePrevLeafBox(looked);
  return 0;
}

// Step keys: the first focusable box in the direction, or a step.
int32_t stepKey(DeContext* c, bool down) {
  if (c->laidOutPage == nullptr) return 0;
  beginPaint(c);
  const View v = viewOf(c);
  const int32_t step = c->scrollStep;
  const int32_t steppedY = down ? deStepForward(c->scroll.y, step, c->documentSize.y, c->view.height)
                                : (c->scroll.y - step > 0 ? c->scroll.y - step : 0);
  DeLayoutItem* focus = visibleFocus(c);
  DeLayoutItem* cand = startCandidate(c, down ? kDown : kUp, focus);
  while (cand != nullptr && !focusable(cand)) cand = down ? deNextLeafBox(cand) : dePrevLeafBox(cand);
  DeLayoutItem* accepted = nullptr;
  if (cand != nullptr) {
    const Rect r = rectOf(cand);
    const bool inside = down ? (r.top < v.bottom() && r.left < v.right()) : (r.top > v.y && r.left > v.x);
    // A box outside the view is brought in by moving straight to its top left corner, in place of
    // the step and the focus change below.
    if (!inside) {
      int32_t moved = deMoveDisplayTo(c, static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), 0, 1);
      endPaint(c);
      return moved;
    }
    accepted = cand;
  }
  // Down also steps when the box found sticks out at the bottom. Up steps only when nothing was
  // found and the view is not at the top yet.
  bool move = down ? (accepted == nullptr || rectOf(accepted).bottom > v.bottom())
                   : (accepted == nullptr && c->scroll.y >= 1);
  if (move) {
    c->scroll.y = steppedY;
    int32_t moved = deMoveControls(c, down ? 1 : 0);
    if (moved != 0) {
      endPaint(c);
      return moved;
    }
  }
  deSendScrollInfo(c);
  deSetFocus(c, accepted, 1);
  endPaint(c);
  return 0;
}

bool isBlock(const DeLayoutItem* box) {
  if (box->style == nullptr) return false;
  // The display value sits in the upper bits of layoutBits, so after the shift it can be compared
  // without a mask. A box without a style is no block.
  uint32_t display = box->style->layoutBits >> kDeDisplayShift;
  return display == kDeDisplayBlock || display == kDeDisplayTable;
}

// Pre-order successor: the first child, else the next sibling of the box or
// of its nearest ancestor that has one.
DeLayoutItem* nextInOrder(DeLayoutItem* box) {
  if (box->firstChild != nullptr) return box->firstChild;
  for (DeLayoutItem* b = box; b != nullptr; b = b->parent) {
    if (b->next != nullptr) return b->next;
  }
  return nullptr;
}

DeLayoutItem* nextBlock(DeLayoutItem* box) {
  // Starts at the successor, so the given box is never its own result and repeated calls move
  // forward.
  for (DeLayoutItem* b = box != nullptr ? nextInOrder(box) : nullptr; b != nullptr; b = nextInOrder(b)) {
    if (isBlock(b)) return b;
  }
  return nullptr;
}

// The previous-block walk alternates between a box's own level and the
// deepest last descendant of its previous sibling, so that nested blocks
// are visited from the inside out and then as a whole.
DeLayoutItem* prevInOrder(DeContext* c, DeLayoutItem* box) {
  // Finds the nearest level, from the box upwards, that has a previous sibling. The flag then
  // decides between that level's own box and what lies before it. For siblings Z, A, B where A has
  // the single child a1 and Z has none, the walk from B gives a1 and sets the flag, then A and
  // clears it, then Z.
  DeLayoutItem* b = box;
  while (b != nullptr && b->previous == nullptr) b = b->parent;
  if (b == nullptr) return nullptr;
  if (c->prevBlockAlternate != 0) {
    c->prevBlockAlternate = 0;
    return b;
  }
  DeLayoutItem* p = b->previous;
  bool descended = false;
  while (p->lastChild != nullptr) {
    p = p->lastChild;
    descended = true;
  }
  // Set only after a real descent: a sibling without children has been visited as a whole already
  // and needs no second visit.
  if (descended) c->prevBlockAlternate = 1;
  return p;
}

DeLayoutItem* prevBlock(DeContext* c, DeLayoutItem* box) {
  DeLayoutItem* b = box;
  // The alternation can give the same box back once; a bound keeps a
  // malformed tree from turning the walk into a loop.
  for (uint32_t guard = 0; guard < (1u << 24); ++guard) {
    DeLayoutItem* p = prevInOrder(c, b);
    if (p == nullptr) return nullptr;
    // Happens when the box reached by descending has a previous sibling of its own, so the flag
    // gives that same box back. Asking again with the flag cleared moves on to the sibling.
    if (p == b) {
      c->prevBlockAlternate = 0;
      p = prevInOrder(c, b);
      if (p == nullptr || p == b) return nullptr;
    }
    if (isBlock(p)) return p;
    b = p;
  }
  return nullptr;
}

// Focuses the next or previous form field, however far away it is. Without such a field nothing
// moves and the status is 0.
int32_t fieldKey(DeContext* c, bool forward) {
  if (c->laidOutPage == nullptr) return 0;
  beginPaint(c);
  DeLayoutItem* focus = visibleFocus(c);
  DeLayoutItem* cand = nullptr;
  if (focus != nullptr) {
    cand = forward ? deNextAfterFocus(c) : dePrevLeafBox(focus);
  } else {
    DeVisibleMarkers m{};
    deNavVisibleMarkers(c, &m);
    if (forward) {
      cand = m.first != nullptr ? deNextLeafBox(m.first) : c->laidOutPage;
    } else {
      cand = m.last != nullptr ? dePrevLeafBox(m.last) : c->laidOutPage;
    }
  }
  while (cand != nullptr && !(deIsFieldBox(cand) && focusable(cand))) {
    cand = forward ? deNextLeafBox(cand) : dePrevLeafBox(cand);
  }
  int32_t status = 0;
  if (cand != nullptr) {
    const Rect r = rectOf(cand);
    const View v = viewOf(c);
    if (visible(c, cand)) {
      // A field in view that sticks out sideways makes the view jump to the field's corner on both
      // axes.
      if (!(r.left >= v.x && r.right <= v.right())) {
        c->scroll.x = static_cast<int32_t>(r.left);
        c->scroll.y = static_cast<int32_t>(r.top);
        status = deMoveControls(c, forward ? 1 : 0);
      }
      if (status == 0) {
        deSendScrollInfo(c);
        deSetFocus(c, cand, 1);
      }
    } else {
      status = deMoveDisplayTo(c, static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), 0, 1);
      // The focus is set after the move and only if the move worked, so a failed one leaves the
      // old focus.
      if (status == 0) deSetFocus(c, cand, 1);
    }
  }
  endPaint(c);
  return status;
}

}  // namespace

int32_t deStepForward(int32_t scroll, int32_t step, int32_t page, int32_t view) {
  // In 64 bits, as the differences may be negative. With page 1000, view 300 and step 50, scroll
  // 600 leaves room 100 and gives 650, while scroll 670 leaves 30 and gives the end, 700. A page
  // shorter than the view gives 0.
  int64_t room = int64_t(page) - view - scroll;
  if (room > step) return scroll + step;
  int64_t end = int64_t(page) - view;
  return static_cast<int32_t>(end > 0 ? end : 0);
}

DeLayoutItem* deLastBoxOfLink(DeLayoutItem* box) {
  if (box == nullptr || box->anchor == nullptr) return box;
  DeLayoutItem* last = box;
  // A wrapped link is a run of leaves with the same anchor, compared by address. The run ends at
  // the first leaf with another anchor, so a box that is no link is returned as it is.
  for (DeLayoutItem* n = deNextLeafBox(box); n != nullptr && n->anchor == box->anchor; n = deNextLeafBox(n)) {
    last = n;
  }
  return last;
}

DeLayoutItem* deNextAfterFocus(DeContext* context) {
  if (context->focusedBox == nullptr) return nullptr;
  return deNextLeafBox(deLastBoxOfLink(context->focusedBox));
}

int32_t deSideStepDown(DeContext* context, DeLayoutItem** inOutCandidate) {
  return sideStep(context, inOutCandidate, true);
}
int32_t deSideStepUp(DeContext* context, DeLayoutItem** inOutCandidate) {
  return sideStep(context, inOutCandidate, false);
}

int32_t deKeyUp(DeContext* context) { return arrowKey(context, kUp); }
int32_t deKeyDown(DeContext* context) { return arrowKey(context, kDown); }
int32_t deKeyLeft(DeContext* context) { return arrowKey(context, kLeft); }
int32_t deKeyRight(DeContext* context) { return arrowKey(context, kRight); }
int32_t deKeyStepDown(DeContext* context) { return stepKey(context, true); }
int32_t deKeyStepUp(DeContext* context) { return stepKey(context, false); }
int32_t deKeyNextField(DeContext* context) { return fieldKey(context, true); }
int32_t deKeyPrevField(DeContext* context) { return fieldKey(context, false); }

int32_t deKeyNextBlock(DeContext* context) {
  if (context->laidOutPage == nullptr) return 0;
  DeLayoutItem* start = visibleFocus(context);
  if (start == nullptr) {
    DeVisibleMarkers m{};
    deNavVisibleMarkers(context, &m);
    start = m.first != nullptr ? m.first : context->laidOutPage;
  }
  const View v = viewOf(context);
  for (DeLayoutItem* b = nextBlock(start); b != nullptr; b = nextBlock(b)) {
    const Rect r = rectOf(b);
    const bool inView = r.top < v.bottom() && r.left < v.right();
    const bool behind = r.top < v.y && r.left < v.x;
    // Blocks that begin above the bottom and left of the right edge need no jump. With the view at
    // y 100 and 300 high, a block at the left edge with top 350 is skipped and one with top 420 is
    // moved to.
    if (inView || behind) continue;
    return deMoveDisplayTo(context, static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), 0, 1);
  }
  return 0;
}

int32_t deKeyPrevBlock(DeContext* context) {
  if (context->laidOutPage == nullptr) return 0;
  DeVisibleMarkers m{};
  deNavVisibleMarkers(context, &m);
  DeLayoutItem* focus = visibleFocus(context);
  DeLayoutItem* start = focus;
  // A focus lower than the first visible box would make the walk begin among blocks already in
  // view, so it begins at that first box.
  if (focus != nullptr && m.first != nullptr && rectOf(focus).top > rectOf(m.first).top) start = m.first;
  if (start == nullptr) start = m.first;
  if (start == nullptr) return 0;
  const View v = viewOf(context);
  for (DeLayoutItem* b = prevBlock(context, start); b != nullptr; b = prevBlock(context, b)) {
    const Rect r = rectOf(b);
    // Spanned means that the block's left edge lies within the view's width. Such a block is a
    // target when it starts above the view: with the view at y 200, a top of 120 is taken, while a
    // top of 250 inside the view is passed over.
    const bool spanned = r.left >= v.x && r.left < v.right();
    const bool a = spanned && r.top < v.y;
    const bool outside = !spanned || r.top >= v.bottom();
    const bool bb = outside && (r.top <= v.y || r.left <= v.x);
    if (!a && !bb) continue;
    return deMoveDisplayTo(context, static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), 0, 1);
  }
  return 0;
}

int32_t deHandleKeyEvent(DeContext* context, int32_t event) {
  if (context == nullptr) return kDeBadArgument;
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deHandleKeyEvent: Key %d", event);
  const bool sideways = context->layoutMode == 1;
  const bool stepping = context->option0.mode == 1;
  switch (event) {
    case kDeEventKeyUp:
      return deKeyUp(context);
    case kDeEventKeyDown:
      return deKeyDown(context);
    case kDeEventKeyLeft:
      // Without sideways movement Left and Right act as Up and Down, so that they still reach the
      // links.
      return sideways ? deKeyLeft(context) : deKeyUp(context);
    case kDeEventKeyRight:
      return sideways ? deKeyRight(context) : deKeyDown(context);
    case kDeEventKeyStepDown:
      // When stepping is off the key is taken without effect and reports success, unlike an
      // unknown event, which gives kDeNotSupported.
      return stepping ? deKeyStepDown(context) : 0;
    case kDeEventKeyStepUp:
      return stepping ? deKeyStepUp(context) : 0;
    case kDeEventKeyPrevBlock:
      return deKeyPrevBlock(context);
    case kDeEventKeyNextBlock:
      return deKeyNextBlock(context);
    case kDeEventKeyNextField:
      return deKeyNextField(context);
    case kDeEventKeyPrevField:
      return deKeyPrevField(context);
    default:
      return kDeNotSupported;
  }
}
