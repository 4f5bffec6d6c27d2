// What the key handlers need of the view: the first and last visible
// top-level boxes and the field test.
#pragma once
#include "de_context.h"
#include "de_layout_item.h"

struct DeVisibleMarkers {
  DeLayoutItem* first;
  DeLayoutItem* last;
};

// The first box that reaches into the view from above-left and the last one
// that starts before its bottom-right, over the top-level boxes, as the
// controls are moved.
void deNavVisibleMarkers(DeContext* context, DeVisibleMarkers* out);
// Kinds 6-11 and 13-19, and any box made from an "input".
bool deIsFieldBox(const DeLayoutItem* box);
