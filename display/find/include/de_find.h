// Find in page and link detection: the text the user typed, and the smart
// items found in the text itself (numbers, phone numbers, decimal numbers,
// e-mail addresses, URLs), searched over the text boxes of the laid-out page
// and highlighted on their native text items.
#pragma once
#include <cstdint>

#include "cutils_mem.h"
#include "de_context.h"

struct DeLayoutItem;

// Operations of a find request.
inline constexpr uint32_t kDeFindText = 0;
inline constexpr uint32_t kDeFindNumber = 1;
inline constexpr uint32_t kDeFindPhone = 2;
inline constexpr uint32_t kDeFindDecimal = 3;
inline constexpr uint32_t kDeFindEmail = 4;
inline constexpr uint32_t kDeFindUrl = 5;
inline constexpr uint32_t kDeFindRedraw = 6;
inline constexpr uint32_t kDeFindClear = 7;
inline constexpr uint32_t kDeFindGetText = 8;

// Modes of operation 0.
inline constexpr uint32_t kDeFindFirst = 1;
inline constexpr uint32_t kDeFindAll = 2;

// Option bytes.
inline constexpr int kDeFindMatchCase = 0;
inline constexpr int kDeFindWholeWord = 1;
inline constexpr int kDeFindBackwards = 2;

// Nothing (more) found.
inline constexpr int32_t kDeFindNothing = -0x202FE;  // -131838
// The failure table has one entry per search character plus one, 128 in all:
// a longer search text is refused, not shortened, so what is found is what
// the user typed.
inline constexpr int32_t kDeFindMaxTable = 128;
inline constexpr int32_t kDeFindMaxText = kDeFindMaxTable - 1;
// A phone number has at least this many digits and phone characters.
inline constexpr int32_t kDeFindPhoneMinimum = 5;
// Characters that belong to a phone number beside the digits.
inline constexpr const char16_t* kDeFindPhoneChars = u"+*-#";

struct DeFindRequest {
  uint32_t operation;
  uint32_t mode;
  char16_t* text;      // the search text; operation 8 returns the matched text here
  uint8_t options[4];  // match case, whole word, backwards
};

// One piece of a match: a run of characters of one text box.
struct DeFindSegment {
  int32_t length;
  int32_t start;  // -1: none
  DeLayoutItem* box;
  MemContext* memory;
  DeFindSegment* next;
};

struct DeFindState {
  DeLayoutItem* box;  // where the next search goes on
  int32_t offset;
  char16_t* text;  // own copy of the search text
  uint8_t options[4];
  DeLayoutItem* lastFocus;  // the focused box at the last search
  DeFindSegment first;      // first segment of the match, kept with the context
  uint8_t highlightAll;
  uint32_t firstMatchSegments;  // segments of the first match (highlight-all keeps several)
  char16_t* matchedText;
  MemContext* memory;
  zdd_MMIHandle owner;  // the window the highlights are drawn for
};

int32_t deFindInit(DeContext* instance, DeFindState** outState);
void deFindFree(DeFindState* state);
// The page's boxes go: the segments are forgotten without drawing.
void deFindPageGone(DeFindState* state);
int32_t deFindOperation(DeContext* context, DeFindState* state, DeFindRequest* request);
int32_t deFindHighlight(uint8_t redraw, DeContext* context, DeFindState* state);
void deFindClear(uint8_t destroy, DeFindState* state);
int32_t deFindGetText(DeFindState* state, DeFindRequest* request);

// The search steps.
// table gets length + 1 entries; -0xA0C06 for a text of kDeFindMaxTable or more.
int32_t deKmpTable(const char16_t* pattern, int32_t length, int32_t* table);
// Position of the first match in text, or -1.
int32_t deKmpSearch(const char16_t* text, int32_t textLength, const char16_t* pattern,
                    int32_t patternLength, const int32_t* table, uint8_t matchCase);
// Smart items inside one text from position from: 1 and the candidate's span
// [start, end) when a valid one is found, else 0.
int32_t deFindNumber(const char16_t* text, int32_t length, int32_t from, int32_t* start, int32_t* end);
int32_t deFindPhone(const char16_t* text, int32_t length, int32_t from, int32_t* start, int32_t* end);
int32_t deFindDecimal(const char16_t* text, int32_t length, int32_t from, int32_t* start, int32_t* end);
// kind kDeFindEmail or kDeFindUrl.
int32_t deFindAddress(uint32_t kind, const char16_t* text, int32_t length, int32_t from,
                      int32_t* start, int32_t* end);
int32_t deFindInBox(DeFindState* state, DeLayoutItem* box, int32_t offset, const int32_t* table);
int32_t deFindAcrossForward(DeFindState* state, DeLayoutItem* box, int32_t offset);
int32_t deFindAcrossBackward(DeFindState* state, DeLayoutItem* box, int32_t offset);
// A box goes: a match or a starting point on it is forgotten.
void deFindBoxGone(DeFindState* state, const DeLayoutItem* box);
