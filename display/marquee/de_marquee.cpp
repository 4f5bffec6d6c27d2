// The marquee tick. Each record goes through three states: not set up (the
// first tick finds the children's start, the pass length and the step, and
// puts the children where a pass begins), running (each tick moves them by
// the step, the last step of a pass shortened so the pass ends exactly at
// its length), and between passes (slide and scroll marquees jump back by
// one pass; alternate ones turn round where they are). A marquee stops once
// its passes reach its loop count; the timer stops when none runs.
//
// Only existing controls move: a box's sub-window is re-placed only when
// the view scrolled since the last tick or the box lost its control.
// Positions are summed in 64 bits and kept inside 32, so no page size can
// make them wrap.
#include "de_marquee.h"

#include <algorithm>
#include <cstdlib>

#include "de_display.h"
#include "de_draw.h"
#include "de_le.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"

namespace {

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool hiddenByStyle(const DeLayoutItem* item) {
  return item->style != nullptr && (item->style->layoutBits & kDeVisibilityMask) != 0;
}

bool isWindowKind(int32_t kind) { return kind == kDeItemBox || kind == kDeItemEmbedBox; }

int32_t behaviourOf(const DeMarqueeRecord* r) { return r->box->style->marquee[0]; }
int32_t loopOf(const DeMarqueeRecord* r) { return r->box->style->marquee[1]; }
int32_t directionOf(const DeMarqueeRecord* r) { return r->box->style->marquee[2]; }
int32_t speedOf(const DeMarqueeRecord* r) { return r->box->style->marquee[3]; }
bool vertical(int32_t direction) { return direction == kDeMarqueeDown || direction == kDeMarqueeUp; }

struct Extents {
  int64_t inner;    // the box less its padding across the direction of travel
  int64_t content;  // the content less the leading padding
  int64_t start;
};

Extents extentsOf(const DeMarqueeRecord* r, int32_t direction) {
  const DeLayoutItem* box = r->box;
  const DeStyleEdges* p = box->style->paddings;
  int64_t left = p != nullptr ? p->left : 0, right = p != nullptr ? p->right : 0;
  int64_t top = p != nullptr ? p->top : 0, bottom = p != nullptr ? p->bottom : 0;
  if (vertical(direction)) {
    return {int64_t(box->height) - top - bottom, int64_t(box->contentHeight) - top, r->startY};
  }
  return {int64_t(box->width) - left - right, int64_t(box->contentWidth) - left, r->startX};
}

bool active(const DeMarqueeRecord* r) {
  if (r->box == nullptr || r->box->style == nullptr || r->box->firstChild == nullptr) return false;
  int32_t loop = loopOf(r);
  return loop == kDeMarqueeInfinite || r->passes < loop;
}

// Moves every child's position along the axis of direction by delta.
void shiftChildren(DeMarqueeRecord* r, int32_t direction, int64_t delta) {
  for (DeLayoutItem* c = r->box->firstChild; c != nullptr; c = c->next) {
    if (vertical(direction)) {
      c->y = clamp32(int64_t(c->y) + delta);
    } else {
      c->x = clamp32(int64_t(c->x) + delta);
    }
  }
}

void findStart(DeMarqueeRecord* r) {
  const DeStyleEdges* p = r->box->style->paddings;
  int64_t x = INT64_MAX, y = INT64_MAX;
  for (const DeLayoutItem* c = r->box->firstChild; c != nullptr; c = c->next) {
    x = std::min<int64_t>(x, c->x);
    y = std::min<int64_t>(y, c->y);
  }
  r->startX = clamp32(x - (p != nullptr ? p->left : 0));
  r->startY = clamp32(y - (p != nullptr ? p->top : 0));
}

}  // namespace

void deMarqueeStep(DeContext* context, int32_t speedClass, int32_t* outStep) {
  if (speedClass >= 0 && speedClass < kDeMarqueeSteps) *outStep = context->marqueeSteps[speedClass];
}

void deMarqueeTravel(DeMarqueeRecord* r) {
  Extents e = extentsOf(r, directionOf(r));
  int64_t d = e.content - e.start;
  int64_t travel = 0;
  switch (behaviourOf(r)) {
    case kDeMarqueeSlide: travel = std::max(e.inner, d); break;
    case kDeMarqueeAlternate: travel = e.inner > d ? e.inner - d : d - e.inner; break;
    default: travel = e.inner - e.start + e.content; break;
  }
  // A pass never runs backwards.
  r->travel = clamp32(std::max<int64_t>(travel, 0));
}

void deMarqueePlace(DeMarqueeRecord* r) {
  int32_t direction = directionOf(r);
  Extents e = extentsOf(r, direction);
  int64_t d = e.content - e.start;
  bool alternate = behaviourOf(r) == kDeMarqueeAlternate;
  int64_t delta;
  if (direction == kDeMarqueeLeft || direction == kDeMarqueeUp) {
    // The content enters at the far inner edge.
    if (!alternate) {
      delta = -e.start + e.inner;
    } else {
      delta = e.inner > d ? -e.content + e.inner : -e.start;
    }
  } else {
    if (!alternate) {
      delta = -e.content;
    } else {
      delta = -e.start - (d > e.inner ? d - e.inner : 0);
    }
  }
  shiftChildren(r, direction, delta);
}

void deMarqueeRewind(DeMarqueeRecord* r) {
  if (behaviourOf(r) == kDeMarqueeAlternate) return;
  switch (r->directionState) {
    case kDeMarqueeLeft: shiftChildren(r, kDeMarqueeLeft, r->travel); break;
    case kDeMarqueeRight: shiftChildren(r, kDeMarqueeRight, -int64_t(r->travel)); break;
    case kDeMarqueeDown: shiftChildren(r, kDeMarqueeDown, -int64_t(r->travel)); break;
    case kDeMarqueeUp: shiftChildren(r, kDeMarqueeUp, r->travel); break;
    default: break;
  }
}

void deMarqueeChildRect(DeContext* context, const DeMarqueeRecord*, const DeLayoutItem* child,
                        zdd_MMIRect* outRect) {
  deGetBoxRect(context, child, outRect);
}

int32_t deMarqueeMoveControls(DeContext* context, DeMarqueeRecord* r, DeLayoutItem* first) {
  int64_t shift = r->step;
  if (r->offset > r->travel) shift = int64_t(r->step) - r->offset + r->travel;
  int32_t firstError = 0;
  for (DeLayoutItem* c = first; c != nullptr; c = c->next) {
    switch (r->directionState) {
      case kDeMarqueeLeft: c->x = clamp32(int64_t(c->x) - shift); break;
      case kDeMarqueeRight: c->x = clamp32(int64_t(c->x) + shift); break;
      case kDeMarqueeDown: c->y = clamp32(int64_t(c->y) + shift); break;
      case kDeMarqueeUp: c->y = clamp32(int64_t(c->y) - shift); break;
      default: break;
    }
    if (hiddenByStyle(c) || c->control == nullptr) continue;
    zdd_MMIRect rect{};
    deMarqueeChildRect(context, r, c, &rect);
    int32_t rc = isWindowKind(c->kind)
                     ? deDrawPort()->moveWindow(c->control, &rect)
                     : deDrawPort()->moveControl(c->controlOwner, static_cast<zdd_MMIControl*>(c->control), &rect);
    if (rc != 0 && firstError == 0) firstError = rc;
    if (rc == kDeOutOfMemory) break;
  }
  return firstError;
}

void deMarqueeEndPass(DeMarqueeRecord* r) {
  if (r->offset < r->travel) return;
  ++r->passes;
  r->offset = 0;
  r->placed = 0;
  if (behaviourOf(r) == kDeMarqueeAlternate) r->directionState ^= 1;  // 0 <-> 1, 2 <-> 3
}

int32_t deMarqueeTick(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  const DeDrawPort* port = deDrawPort();
  port->beginPaint(context->ownerWindow);
  bool anyActive = false;
  bool handled = false;
  int32_t firstError = 0;
  for (DePageContext* page = context->topPage; page != nullptr && firstError != kDeOutOfMemory; page = page->next) {
    for (DeMarqueeRecord* r = page->marquees; r != nullptr; r = r->next) {
      if (active(r)) {
        anyActive = true;
        DeLayoutItem* box = r->box;
        if (!hiddenByStyle(box) && box->controlOwner != nullptr) {
          bool still = box->control != nullptr && r->placed != 0 && r->lastScrollX == context->scroll.x &&
                       r->lastScrollY == context->scroll.y;
          int32_t rc = still ? 0 : deUpdateSubWindowControl(context, box, 1);
          // A box layout may still move waits for a later tick.
          bool busy = rc == kDeLayoutBusy;
          if (busy) rc = 0;
          if (!busy && rc == 0 && box->control != nullptr) {
            handled = true;
            if (r->started == 0) {
              r->directionState = directionOf(r);
              findStart(r);
              deMarqueeTravel(r);
              deMarqueePlace(r);
              r->step = 0;
              rc = deMarqueeMoveControls(context, r, box->firstChild);
              deMarqueeStep(context, speedOf(r), &r->step);
              r->started = 1;
              r->placed = 1;
            } else if (r->placed == 0) {
              deMarqueeRewind(r);
              int32_t step = r->step;
              r->step = 0;
              rc = deMarqueeMoveControls(context, r, box->firstChild);
              r->step = step;
              r->placed = 1;
            } else {
              r->offset = clamp32(int64_t(r->offset) + r->step);
              rc = deMarqueeMoveControls(context, r, box->firstChild);
              deMarqueeEndPass(r);
            }
          }
          if (rc != 0 && firstError == 0) firstError = rc;
        }
      }
      r->lastScrollX = context->scroll.x;
      r->lastScrollY = context->scroll.y;
      if (firstError == kDeOutOfMemory) break;
    }
  }
  if (!anyActive && deTimerState(context) != nullptr && deTimerState(context)->marqueeTimer != nullptr) {
    deStopMarqueeTimer(context);
  }
  port->endPaint(context->ownerWindow, handled ? 1 : 0);
  return firstError;
}
