// Floats: a floated element is laid out as a box of its own; when its
// content is complete the box is followed by a float container (a kind 35
// sub-window) that stands for the narrowed area beside it. What follows
// flows inside the container while it fits there; a line that no longer
// fits, or lies below the float, closes the container and the layout goes on
// below it at the enclosing box's full width.
#pragma once

#include <cstdint>

#include "de_le.h"

// Float containers open at once; a further float first closes them all.
inline constexpr int32_t kDeMaxFloatContainers = 32;

struct DeFloatEntry {
  XMLNode* element;
  DeStyle* style;
  DeFloatEntry* next;
  DeFloatEntry* previous;
};

inline DeFloatState* deFloats(RenderingInfo* ri) { return &deLayoutInfo(ri)->floats; }
// Frees the pending-float list (the end of a page's layout).
void deFloatFreeAll(MemContext* memory, RenderingInfo* ri);

int32_t deFloatAdd(MemContext* memory, XMLNode* element, DeStyle* style, RenderingInfo* ri);
int32_t deFloatRemove(MemContext* memory, XMLNode* element, RenderingInfo* ri);
int32_t deFloatOnElementStart(XMLNode* element, DeContext* ctx, RenderingInfo* ri);
// At the end of layout: the floats still pending are placed as at a next element.
int32_t deFloatEndOfLayout(DeContext* ctx, RenderingInfo* ri);
int32_t deFloatPlace(DeContext* ctx, RenderingInfo* ri);
int32_t deFloatBreakOut(int32_t depth, DeContext* ctx, RenderingInfo* ri);
// Closes the open float containers of the given clear bits (0x400, 0x800, 0xC00).
int32_t deFloatClear(uint32_t clearBits, DeContext* ctx, RenderingInfo* ri);
