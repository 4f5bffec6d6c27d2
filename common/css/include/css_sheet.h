// Style sheets: the records the CSS parser fills and the display engine
// walks, and the parser's entry points.
//
// A CSSStyleSheet collects the rules of one or more parses. Each rule has a
// selector chain (CSSSelector parts, each typed by what follows it), a
// declaration list and a specificity; the sheet keeps its rules in one list
// from the lowest specificity to the highest, rules of equal specificity in
// the order they were added. Two rules with equal chains are one rule whose
// declarations are merged. Imports ("@import") are collected for the caller
// to fetch. Every text a rule points into lives in the sheet's kept texts (a
// copy or a conversion of what the caller gave) or, when the caller keeps
// its text, in the caller's buffer, which the parser then writes into.
//
// The parser keeps nothing global and never fails on malformed content: it
// drops the smallest faulty unit (a declaration, a selector, a rule, an
// at-rule with its block, an import). Only running out of memory ends a
// parse with an error, and then the whole sheet is freed.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_arena.h"
#include "cutils_status.h"

// Codes of the parser's own steps; none of them reaches zdi_CSSParse's caller.
inline constexpr int32_t kCssIncomplete = -0x10901;       // -67841: statement or value cut short
inline constexpr int32_t kCssNothingUsable = -0x10902;    // -67842: nothing usable in a statement
inline constexpr int32_t kCssInvalidSelector = -0x10903;  // -67843: a selector failed validation

// Weight of a declaration marked "!important": above every parse weight.
inline constexpr uint32_t kCssImportantWeight = 0xFFFFFFFFu;

// What follows a selector part in its chain.
enum CSSSelectorType : uint32_t {
  kCssSelUniversal = 0,   // the part is "*" and nothing follows
  kCssSelElement = 1,     // a one-part selector: an element name
  kCssSelDescendant = 2,  // white space follows
  kCssSelChild = 3,       // ">" follows
  kCssSelPseudo = 4,      // ":" follows; the next part is the pseudo name
  kCssSelAdjacent = 5,    // "+" follows
  kCssSelAttribute = 6,   // "[" follows; the next part is the attribute name
  kCssSelAttrEquals = 7,  // "=" follows; the next part is the value
  kCssSelAttrWord = 8,    // "~="
  kCssSelAttrDash = 9,    // "|="
  kCssSelClass = 10,      // "." follows; the next part is the class name
  kCssSelId = 11,         // "#" follows; the next part is the id
  kCssSelAttrPrefix = 12, // "^="
  kCssSelAttrSuffix = 13, // "$="
  kCssSelLast = 14,       // the last part of a chain of two or more parts
};

struct CSSSelector {
  char* text;  // 0-terminated, inside a sheet text (or the shared "*")
  CSSSelector* prev;
  CSSSelector* next;
  uint32_t type;  // CSSSelectorType
};

struct CSSDeclaration {
  char* name;   // lower case
  char* value;
  CSSDeclaration* next;
  uint32_t weight;  // kCssImportantWeight, or the parse's weight
};

struct CSSRule {
  CSSSelector* selectors;  // first part of the chain
  CSSDeclaration* declarations;
  CSSRule* next;
  int32_t specificity;
  uint8_t utf8;  // 1: the rule's texts are UTF-8
};

struct CSSImport {
  char16_t* url;  // freed with the sheet
  CSSImport* next;
  uint32_t weight;
};

// One text the sheet keeps alive because rules point into it.
struct CSSKeptText {
  char* text;
  CSSKeptText* next;
};

struct CSSSheetIndex;  // the parser's lookup tables (css_sheet.cpp)

struct CSSParseState {
  CMemPool* importPool;
  CMemPool* selectorPool;
  CMemPool* declarationPool;
  CMemPool* rulePool;
  CUtilsArena* arena;  // rewritten url() values; made on first use
  CSSKeptText* keptTexts;
  CSSSheetIndex* index;
};

inline constexpr int kCssBucketCount = 6;

// Zero-filled by its owner before the first parse.
struct CSSStyleSheet {
  CSSRule* rules;      // every rule, lowest specificity first
  CSSImport* imports;  // in the order of the "@import" statements
  CSSRule** buckets;   // kCssBucketCount heads: below 50, 100, 250, 500, 1000, the rest
  CSSParseState* state;
  MemContext* memory;
  uint32_t ruleCount;  // rules added so far (a rule merged into another adds none)
};

// Resolves a url() value or an @import reference against base. On 0 the
// result is an absolute URL allocated with zdi_CUtilsMemAlloc from the
// sheet's memory context (every parse of a sheet passes the one of its
// first); the parser frees it, or keeps it with the sheet.
using CSSUrlCallback = int32_t (*)(void* context, const char16_t* reference, const char16_t* base,
                                   char16_t** result);
// 1 when the media list (8-bit text) applies to the device.
using CSSMediaCallback = int32_t (*)(const char* media, void* context);

struct CSSParseInput {
  char* text;       // 0-terminated; UTF-16 when it begins with a byte-order mark
  uint32_t length;  // bytes of text; becomes the length of a text converted by "@charset"
  uint32_t reserved;
  uint32_t weight;    // of every declaration not marked important and every import
  uint8_t textKept;   // 1: text outlives the sheet and is parsed (written) in place
  const char16_t* baseUrl;
  CSSUrlCallback urlCallback;      // may be null
  CSSMediaCallback mediaCallback;  // may be null: no media list applies
  void* context;                   // handed to both callbacks
  MemContext* memory;
};

// Parses input's text into sheet, adding to the rules already there. 0 on
// success (also for an empty or unusable text); kCUtilsOutOfMemory frees the
// sheet. jobSlot is never filled; callers pass null. kCUtilsNullArgument for
// a null input or sheet.
int32_t zdi_CSSParse(CSSParseInput* input, void** jobSlot, CSSStyleSheet* sheet);

// Frees everything the sheet holds and clears it; a sheet never parsed is
// left as it is.
void zdi_CSSFreeStyleSheet(CSSStyleSheet* sheet);
