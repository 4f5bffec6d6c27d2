// Internal interface between the CSS parser's modules: the job record of one
// parse and the steps that css_sheet.cpp (records, pools, filing of rules),
// css_parser.cpp (statements), css_selector.cpp and css_declaration.cpp call
// in each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "css_sheet.h"

// Deeper brace nesting than this is taken as a block that never closes.
// Real sheets nest three levels at most (@supports > @media > rule); the
// bound keeps the search for the end of every unclosed block short, so a
// sheet of unbalanced braces costs linear time instead of quadratic.
inline constexpr int kCssMaxBlockDepth = 32;

// Each selector of a group gets its own copy of the group's declarations, so
// one rule of n selectors and m declarations makes n x m records. A hostile
// sheet could ask for billions; a group whose copies would take the sheet
// past this many declaration records is dropped. Real sheets, even large
// frameworks, stay below a hundred thousand.
inline constexpr uint32_t kCssMaxDeclarations = 1u << 20;

// First size of the arena that holds rewritten url() values.
inline constexpr uint32_t kCssUrlArenaSize = 500;

// The scan position and flags of one zdi_CSSParse call.
struct CSSParseJob {
  CSSParseInput* input;
  CSSStyleSheet* sheet;
  MemContext* memory;
  char* text;  // the text being scanned (the input's, a copy or a conversion)
  char* end;   // its end: the first zero byte or the length
  int32_t status;             // sticky: kCUtilsOutOfMemory once memory ran out
  uint8_t utf8;               // the text is UTF-8 by mark, UTF-16 or "@charset"
  uint8_t fromUtf16;          // the text was converted from UTF-16
  uint8_t sawStatement;       // a statement was read ("@charset" must come first)
  uint8_t sawRule;            // a rule or another at-rule ("@import" must come before)
  uint8_t sgmlCommentOpen;    // "<!--" seen, its "-->" not yet
  uint8_t commentsRemoved;    // the first rule removed every comment after it
};

inline bool CssIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool CssIsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool CssIsDigit(char c) { return c >= '0' && c <= '9'; }
inline char CssLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// 1 when [p, end) begins with word (ASCII case ignored).
bool CssStartsNoCase(const char* p, const char* end, const char* word);
// First c in [p, end), or null.
char* CssFind(char* p, char* end, char c);
// First place in [p, end) where word begins (ASCII case ignored), or null.
char* CssFindNoCase(char* p, char* end, const char* word);
// The "}" that closes the block opened at open (braces nest; braces in
// quotes or comments do not count), or null when it never closes.
char* CssMatchBrace(char* open, char* end);

// Records and memory (css_sheet.cpp).
int32_t zdi_CSSCreatePools(CSSStyleSheet* sheet);
// A kept copy of length bytes of text (zero-filled room when text is null),
// followed by two zero bytes.
int32_t zdi_CSSKeepText(CSSParseJob* job, const char* text, uint32_t length, char** out);
int32_t zdi_CSSKeepUtf16Text(CSSParseJob* job, const uint8_t* bytes, uint32_t length,
                             int32_t byteOrder, char** out, uint32_t* outLength);
CSSSelector* CssNewSelector(CSSParseJob* job);
CSSDeclaration* CssNewDeclaration(CSSParseJob* job);
void CssDropDeclaration(CSSParseJob* job, CSSDeclaration* declaration);
void CssDropChain(CSSParseJob* job, CSSSelector* chain);
// Room for count more declaration records within kCssMaxDeclarations.
bool CssDeclarationsFit(CSSParseJob* job, uint64_t count);
// Files a rule made of chain and declarations: merges it into a rule with an
// equal chain of the same bucket, or inserts it in specificity order.
int32_t zdi_CSSAddRule(CSSParseJob* job, CSSSelector* chain, CSSDeclaration* declarations,
                       int32_t specificity, uint8_t utf8);
// Hashes the chain of the rule about to be filed and starts fetching its
// place in the chain table, so that the fetch overlaps the copying of the
// rule's declarations; zdi_CSSAddRule of that chain takes the hash.
void CssPrepareRule(CSSParseJob* job, const CSSSelector* chain, int32_t specificity);
int32_t zdi_CSSAppendImport(CSSParseJob* job, char16_t* url);

// Statements (css_parser.cpp).
int32_t zdi_CSSParseStatements(CSSParseJob* job);
char* zdi_CSSParseImports(CSSParseJob* job, char* p);
char* zdi_CSSParseRule(CSSParseJob* job, char* p);

// Selectors (css_selector.cpp): splits the group [text, end) at commas,
// parses each selector into a chain with its specificity and files a rule
// for every valid one with a copy of declarations (the list itself stays the
// caller's).
int32_t zdi_CSSParseSelectors(CSSParseJob* job, char* text, char* end, bool hasEscapes,
                              const CSSDeclaration* declarations, uint32_t declarationCount,
                              uint8_t utf8);
// Parses one trimmed selector [text, end) in place; kCssInvalidSelector when
// it is malformed or fails validation (nothing is kept then).
int32_t zdi_CSSParseSelector(CSSParseJob* job, char* text, char* end, bool hasEscapes,
                             CSSSelector** chain, int32_t* specificity);

// Declarations (css_declaration.cpp): the block [text, end) into a list, in
// the order the sheet keeps (font properties first), one entry per property.
int32_t zdi_CSSParseDeclarations(CSSParseJob* job, char* text, char* end,
                                 CSSDeclaration** out, uint32_t* count);
// Checks a value in place (lower-cases it and evens out tabs when it holds no
// url); false when the declaration is to be dropped. *hasUrl tells whether
// the value must be rewritten.
bool zdi_CSSCheckValue(char* value, bool* hasUrl);
// The value with its url() resolved, in the sheet's arena; null (status 0)
// when the URL callback failed and the declaration is dropped.
int32_t zdi_CSSRewriteUrl(CSSParseJob* job, char* value, char** out);
// Copies a declaration list for a further selector of a group.
int32_t CssCopyDeclarations(CSSParseJob* job, const CSSDeclaration* list, CSSDeclaration** out);
