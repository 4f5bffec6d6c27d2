// WML input format masks: checking a mask, the initial text of a formatted field, re-formatting
// an edit control's text after each change and the final check of a value.
//
// A mask is a row of entries, one per character of the value: a class letter (A a N n X x M m),
// or a backslash and the literal character it escapes. At its end the last letter may carry a
// repeat: "*f" (any number of class f) or a count "3f" (up to three). Texts are UTF-16 and
// zero-terminated; strings that the functions make come from the given pool (null: the heap)
// and are given back through zdi_CUtilsMemFree with the same pool.
#pragma once

#include <cstdint>

#include "cutils_mem.h"

// Status codes (module 0xA0C00, shared with the control toolkit that calls these).
constexpr int32_t kFmtErrArgument = -0xA0C06;  // a required pointer is missing
constexpr int32_t kFmtErrNoMemory = -0xA0C08;  // the new string cannot be allocated

// A count longer than this many digits is taken as this bound: no field holds more characters,
// and a page's mask must not overflow the arithmetic.
constexpr int32_t kFmtMaxCount = 0x7FFFFFFF;

// 1 when the character c (one UTF-16 unit) belongs to the class of the entry letter, else 0.
int32_t deWmlFormatMatchChar(char16_t letter, char16_t c);

// 1 when the mask is well formed: not empty, only entry letters and backslash pairs, and at most
// one repeat that stands just before the last letter ("*" second to last, or a run of the digits
// 1-9 ending second to last). A mask ending in a lone backslash, or a repeat of a backslash pair,
// is ill formed.
int32_t fmtIsValidMask(const char16_t* mask);

// Reads the count that ends second to last in the mask (digits 0-9, scanning back): the count,
// the number of its digits, and in *length the count plus the mask characters before it.
// 0, or kFmtErrArgument when the mask has no such count (count, digits and length then 0).
int32_t deWmlFormatParseCount(CMemPool* pool, const char16_t* mask, int32_t* count,
                              int32_t* digits, int32_t* length);

// Walks the value against the mask; *ok = 1 when every character fits its entry (a shorter value
// fits; an empty or null value is ok), else 0.
int32_t deWmlFormatCheck(CMemPool* pool, const char16_t* mask, const char16_t* value,
                         uint8_t* ok);

// The formatting walk: the text's typed characters merged with the mask's literals into a new
// string of *outLength units (from the pool) in *out. literals is the number of literal entries
// of the mask (it bounds the growth); caret (may be null) is moved with the text: past literals
// put in at or before it, back over characters dropped before it.
int32_t deWmlFormatApply(CMemPool* pool, int32_t literals, const char16_t* mask,
                         const char16_t* text, int32_t* caret, int32_t* outLength, char16_t** out);

// Initial text of a formatted field: with a value, a copy when it fits the mask, else none; with
// none, the literals at the very start of the mask, or none. *out is null for "none".
int32_t fmtGetInitialValue(CMemPool* pool, const char16_t* mask, const char16_t* value,
                           char16_t** out);

// Re-formats *text (from the pool, or null for an empty field) after a change: on success the
// old text is given back to the pool and *text holds the new one; *caret (in/out, may be null)
// follows. An ill-formed or empty mask, or an empty text with no literal in the mask, leaves
// everything as it is. kFmtErrNoMemory leaves the text as it was.
int32_t fmtFormatValue(CMemPool* pool, const char16_t* mask, int32_t* caret, char16_t** text);

// Final check: *ok = 1 when the whole value satisfies the mask. An ill-formed mask accepts every
// value; a mask without a repeat needs exactly one value character per entry.
int32_t fmtValidateValue(CMemPool* pool, const char16_t* mask, const char16_t* value, uint8_t* ok);
