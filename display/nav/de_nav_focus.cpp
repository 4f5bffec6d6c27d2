// The visible markers of the top-level boxes, recomputed for each key from
// the current scroll position (the same rule the control mover applies), and
// the field test of the field keys.
#include "de_nav_focus.h"

#include <cstring>

#include "de_utils.h"

namespace {
constexpr int32_t kItemSubWindowRoot = 34;
}

void deNavVisibleMarkers(DeContext* context, DeVisibleMarkers* out) {
  out->first = nullptr;
  out->last = nullptr;
  DeLayoutItem* root = context->laidOutPage;
  if (root == nullptr) return;
  DeLayoutItem* start = (root->kind == kItemSubWindowRoot && root->firstChild != nullptr) ? root->firstChild : root;
  const int64_t sx = context->scroll.x, sy = context->scroll.y;
  const int64_t right = sx + context->view.width, bottom = sy + context->view.height;
  bool firstFinal = false, lastFinal = false;
  for (DeLayoutItem* box = start; box != nullptr && !(firstFinal && lastFinal); box = box->next) {
    int32_t x = 0, y = 0;
    deGetBoxPosition(box, &x, &y);
    const int64_t bx = x, by = y, br = bx + box->width, bb = by + box->height;
    if (!firstFinal) {
      if (out->first == nullptr) out->first = box;
      if (bb > sy && br > sx) {
        out->first = box;
        firstFinal = true;
      }
    }
    if (!lastFinal) {
      if (out->last == nullptr) {
        out->last = box;
      } else if (by < bottom && bx < right) {
        out->last = box;
      }
      if (by > bottom) lastFinal = true;
    }
  }
}

bool deIsFieldBox(const DeLayoutItem* box) {
  if ((box->kind >= 6 && box->kind <= 11) || (box->kind >= 13 && box->kind <= 19)) return true;
  return box->element != nullptr && box->element->name != nullptr && std::strcmp(box->element->name, "input") == 0;
}
