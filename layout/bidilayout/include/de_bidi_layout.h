// Right-to-left lines in layout: the embeddings that elements open, the
// direction each element's style takes, and the reordering of a finished
// line into visual order (items split where the embedding level changes,
// moved along the line, right-to-left texts reversed).
//
// A line is not reordered when it ends: it waits (bidiLineOpen, its last item
// bidiLineItem) until the first directional character after it is known, or
// the next line end or block boundary, so the algorithm sees the strong
// characters on both sides of it. Nothing here acts on a page whose document
// holds no right-to-left text.
#pragma once

#include <cstdint>

#include "de_le.h"

inline constexpr char16_t kDeBidiLre = 0x202A, kDeBidiRle = 0x202B, kDeBidiPdf = 0x202C, kDeBidiLro = 0x202D,
                          kDeBidiRlo = 0x202E;
inline constexpr char16_t kDeBidiObject = 0xFFFC;  // stands in for an item without text
// Open embeddings kept at once: as deep as layout nests elements.
inline constexpr uint32_t kDeBidiMaxMarks = 256;

struct DeBidiMark {
  XMLNode* element;
  char16_t embedding;  // LRE, RLE, LRO or RLO
  uint8_t emitted;     // the character went into a line's text
  DeBidiMark* next;
  DeBidiMark* previous;
};

// One line's logical text while it is reordered.
struct DeBidiLineText {
  char16_t* text;
  int32_t* levels;
  int32_t length;
  int32_t* itemStarts;
  int32_t itemCounter;
  int32_t* segmentStarts;
  int32_t segmentCounter;
  int32_t segmentCount;
  DeBidiMark* marksCursor;
  // Bookkeeping of the build: capacity of text and itemStarts, the marks
  // opened in this text (most recent last) and how many were open before.
  int32_t capacity;
  int32_t itemCapacity;
  int32_t segmentCapacity;
  DeBidiMark** open;
  int32_t openCount;
  int32_t openCapacity;
};

// Takes the element's dir attribute ("ltr" or "rtl", any case) when no style
// sheet gave it a direction; the attribute also opens an embedding.
int32_t deBidiApplyElementDirection(DeContext* ctx, XMLNode* element, uint32_t parentBits, DeStyle* style);
// Also called when a box is made for the element; an element holds one mark.
int32_t deBidiPushMark(DeContext* ctx, XMLNode* element, DeStyle* style, RenderingInfo* ri);
void deBidiRemoveMark(DeContext* ctx, XMLNode* element, RenderingInfo* ri);
int32_t deBidiOnText(DeContext* ctx, DeLayoutItem* item, RenderingInfo* ri);
int32_t deBidiCompleteLine(DeContext* ctx, RenderingInfo* ri);
int32_t deBidiFlushLine(DeContext* ctx, RenderingInfo* ri);
// Frees the marks of a page whose layout ends or is dropped.
void deBidiFreeMarks(DeContext* ctx, RenderingInfo* ri);

// Steps of the reordering, over the items first..last of one line.
int32_t deBidiReorderRange(DeContext* ctx, RenderingInfo* ri, DeLayoutItem* first, DeLayoutItem** last);
int32_t deBidiReorderSingleItem(DeContext* ctx, RenderingInfo* ri, DeLayoutItem* item);
int32_t deBidiCountItems(const DeLayoutItem* first, const DeLayoutItem* last, int32_t depth);
int32_t deBidiCountTextLength(const DeLayoutInfo* li, const DeLayoutItem* first, const DeLayoutItem* last,
                              int32_t depth);
int32_t deBidiBuildLineText(DeContext* ctx, DeLayoutInfo* li, DeBidiLineText* lt, DeLayoutItem* first,
                            DeLayoutItem* last, int32_t depth);
void deBidiFindLastStrong(DeLayoutInfo* li, const char16_t* text, int32_t length);
int32_t deBidiCountLevelRuns(const int32_t* levels, int32_t length);
int32_t deBidiSplitItems(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem* first, DeLayoutItem* last,
                         int32_t depth);
int32_t deBidiSplitByLevels(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem* item, int32_t start);
int32_t deBidiSplitTextItem(DeContext* ctx, DeLayoutItem* item, int32_t firstLength, DeLayoutItem** outNew);
int32_t deBidiSplitSubWindow(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem* box, int32_t depth);
int32_t deBidiReorderItems(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem** first, DeLayoutItem** last);
void deBidiSegmentLevels(const DeBidiLineText* lt, int32_t* out);
int32_t deBidiSegmentOrder(DeContext* ctx, const int32_t* levels, int32_t count, int32_t** visualToLogical);
int32_t deBidiReorderItemText(DeContext* ctx, const int32_t* level, DeLayoutItem* item);

// Text length of a text item (kinds 0-5), in units.
int32_t deBidiItemTextLength(const DeLayoutItem* item);
