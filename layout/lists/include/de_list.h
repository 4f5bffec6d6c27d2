// Lists and list markers: a list state per open list (the innermost in the
// rendering state, each pointing to the enclosing one) and the marker of each
// list item: a bullet shape, a numbering text or an image in a marker column
// left of the item's text.
#pragma once

#include <cstdint>

#include "de_le.h"
#include "de_style.h"

// List-style types.
enum DeListType : int32_t {
  kDeListDisc = 0,
  kDeListCircle = 1,
  kDeListSquare = 2,
  kDeListDecimal = 3,
  kDeListLowerAlpha = 4,
  kDeListUpperAlpha = 5,
  kDeListLowerRoman = 6,
  kDeListUpperRoman = 7,
  kDeListDecimalLeadingZero = 8,
  kDeListImage = 9,
  kDeListNone = 10,
};

// Roman numbering covers 1 to this; other numbers are written in decimal.
inline constexpr int32_t kDeRomanMax = 4999;
// The request kind of a list marker image.
inline constexpr int32_t kDeRequestListImage = 7;
// Icon kinds of the bullet shapes: disc, circle, square.
inline constexpr int32_t kDeBulletIconBase = 1;
// Lists nest no deeper than elements do (the style depth limit).
inline constexpr int32_t kDeListMaxDepth = kDeStyleMaxDepth;

// The styling view (type, position, enclosing) comes first, so the rendering
// state's list stack is a chain of list states.
struct DeListState : DeListContext {
  DeDataNode* image;
  int32_t counter;      // the number of the next item
  int32_t columnWidth;  // marker column width in pixels
  int32_t indent;       // pixels, -1 none
  uint8_t placedOutside;
  XMLNode* element;  // the list's (or item's) element: the user of its image request
};

inline DeListState* deInnermostList(RenderingInfo* ri) { return static_cast<DeListState*>(ri->listStack); }

int32_t deStartList(XMLNode* element, DeContext* ctx);
// Frees the innermost list state when its element closes.
void deEndList(DeContext* ctx, RenderingInfo* ri);
int32_t deLayoutListMarker(XMLNode* element, DeStyle* style, DeContext* ctx);
char16_t* deListMarkerText(int32_t type, const DeListState* list, DeContext* ctx);
const char16_t* deRomanNumeral(DeContext* ctx, int32_t type, int32_t number);
const char16_t* deAlphaNumeral(DeContext* ctx, int32_t type, int32_t number);
int32_t deRequestMarkerImage(DeContext* ctx, const char16_t* url, DeListState* list);
// A bullet wider than the room left on the line (at least 1) takes that
// room, its height in proportion.
void deShrinkBulletToLine(int32_t remaining, int32_t* width, int32_t* height);
int32_t deLayoutBulletMarker(int32_t type, XMLNode* element, DeStyle* style, DeContext* ctx);
int32_t deMarkerColumnWidth(DeContext* ctx, RenderingInfo* ri, int32_t type, const DeStyle* style);
// The marker image as an item of the image's size.
int32_t deLayoutImageMarker(XMLNode* element, DeStyle* style, DeDataNode* image, DeContext* ctx);
