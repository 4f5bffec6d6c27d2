// Page lists: what the element handlers record while laying a page out and
// later code finds again: in-page targets, the WML do elements, the links
// (anchors) with their focus styles, the access keys a page claims, and
// elements processed after the layout. Also the size rules of form
// controls, buttons and sized objects.
#pragma once

#include <cstdint>

#include "de_le.h"

// ---- In-page targets: one per target in document order (the page record
// holds the first, the rendering state the last).
using DeInterpageInfo = DeNamedAnchor;

// ---- WML do elements of the context, newest first.
struct DePageDo {
  const char16_t* type;  // the "type" attribute's value, not copied
  char16_t* label;       // "label" with variables substituted (owned), or null
  XMLNode* element;
  DePageDo* next;
};

// ---- Anchors: one record per link, shared by all its items.
inline constexpr int32_t kDeAnchorStyles = 2;
struct DeAnchorInfo {
  uint8_t kind;  // from anchorKind
  XMLNode* element;
  DeLayoutItem* firstItem;
  DeStyle* styles[kDeAnchorStyles];  // copies of the link's active and focus styles
  DeAnchorInfo* previous;
  DeAnchorInfo* next;
};
static_assert(sizeof(DeAnchorInfo) <= sizeof(void*) * 8, "the anchor pool's blocks hold one record");

// ---- Access-key tables (the page's chain of DeAccessKeyCounter records).
using DeAccessKeyTable = DeAccessKeyCounter;
inline constexpr int32_t kDeAccessKeyFree = 0;
inline constexpr int32_t kDeAccessKeyReserved = 1;  // set by a counter reset: not free
inline constexpr int32_t kDeAccessKeyClaimed = 2;
inline constexpr int32_t kDeAccessKeyLabelled = 3;
inline constexpr int32_t kDeAccessKeyHash = 10;
inline constexpr int32_t kDeAccessKeyStar = 11;
// Target kinds.
inline constexpr int32_t kDeAccessTargetAnchor = 0;
inline constexpr int32_t kDeAccessTargetControl = 1;
// The product setting for automatic access keys: at 0 an element whose text
// names no free key would get the first free one; this product leaves it at 1.
inline constexpr int32_t kDeAutoAccessKeys = 1;

// ---- Elements processed after the page's layout.
struct DeElementList {
  XMLNode* element;
  DeStyle* style;  // of its own, or null
  DeElementList* next;
};

// ---- Control sizes: layout defaults words.
enum DeLayoutDefaultWord : int32_t {
  kDeDefInputChars = 0,
  kDeDefInputExtraWidth = 5,
  kDeDefInputExtraHeight = 6,
  kDeDefListExtraWidth = 7,
  kDeDefListExtraHeight = 8,
  kDeDefListRowExtra = 9,
  kDeDefComboExtraWidth = 10,
  kDeDefComboExtraHeight = 11,
  kDeDefButtonExtraWidth = 13,
  kDeDefButtonExtraHeight = 14,
  kDeDefPlaceholderExtraWidth = 15,
  kDeDefPlaceholderExtraHeight = 16,
  kDeDefListRows = 24,
};
// A layout default, scaled by the zoom percent when that is not 0 (rounded up).
int32_t deLayoutDefault(const DeContext* ctx, int32_t word);

// The intrinsic size of an image or object.
struct DeIntrinsicSize {
  int32_t width, height;
};
// Scaling proportionally is never switched off by the product.
inline constexpr int32_t kDeObjectScaleAlways = 0;

// ---- Interfaces
int32_t deAddInterpageInfo(XMLNode* element, DeContext* ctx);
int32_t deAddToDoList(XMLNode* element, DeContext* ctx);
int32_t deIsDoUnique(XMLNode* element, const DePageDo* doList);
void deFreeDoList(DeContext* ctx);
int32_t deAddAnchor(DeLayoutItem* item, RenderingInfo* ri, DeContext* ctx);
// The element's style is the one on top of the style stack.
int32_t deAssignAccessKeys(DeContext* ctx, XMLNode* element, uint8_t flags[kDeAccessKeySlots], int32_t* count);
void deBindAccessKeys(int32_t targetKind, void* target, const uint8_t flags[kDeAccessKeySlots], DeContext* ctx);
int32_t deGetCodeBaseURI(DeContext* ctx, XMLNode* element, char16_t** uri, uint8_t* owned);
int32_t deAddToElementList(DeContext* ctx, XMLNode* element, int32_t withStyle, DeElementList** first,
                           DeElementList** last);
void deFreeElementList(DeContext* ctx, DeElementList* first);
int32_t deGetControlSize(DeContext* ctx, const DeStyle* style, const char16_t* text, int32_t kind,
                         int32_t maxWidth, int32_t* width, int32_t* height);
int32_t deGetButtonSize(DeContext* ctx, const DeStyle* style, const char16_t* text, int32_t maxWidth,
                        int32_t* width, int32_t* height);
void deGetObjectBoxSize(int32_t mode, DeContext* ctx, XMLNode* element, const DeStyle* style, int32_t* width,
                        int32_t* height, const DeIntrinsicSize* intrinsic);
