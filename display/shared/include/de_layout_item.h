// The layout item: one box of the layout tree, from the layout handle pool.
// The layout modules make, place and free items; the display engine's
// utilities only walk them (positions, siblings, parents, children).
#pragma once
#include <cstdint>

#include "xml_tree.h"

struct DeAnchorInfo;
struct DeLayoutStyle;
struct DePageContext;

// A sub-window item: its children are positioned inside it.
inline constexpr int32_t kDeItemSubWindow = 34;

// Ownership bits of an item's value (flags bits 2-3).
inline constexpr uint8_t kDeItemFocusable = 0x01;
inline constexpr uint8_t kDeItemValueOwnerMask = 0x0C;

struct DeLayoutItem {
  void* control;  // native control or sub-window handle, 0 until drawn
  void* controlOwner;
  DeAnchorInfo* anchor;
  int32_t x;  // relative to the parent item
  int32_t y;
  uint32_t width;
  uint32_t height;
  int32_t rightLimit;
  int32_t contentWidth;  // -1 when created
  int32_t contentHeight;
  int32_t halfLeading;
  int32_t gap;
  // The kind (a small number) and the flags share the eight bytes that end the record's
  // int run, so the record has no padding.
  int16_t kind;
  uint8_t flags;
  void* value;
  XMLNode* element;
  DeLayoutStyle* style;
  DePageContext* page;
  DeLayoutItem* next;
  DeLayoutItem* previous;
  DeLayoutItem* parent;  // enclosing sub-window, 0 at top level
  DeLayoutItem* firstChild;
  DeLayoutItem* lastChild;
  void* extra;
};
