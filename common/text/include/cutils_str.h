// Byte and UTF-16 string helpers, number conversions, the name hash and the
// numeric IPv4 test.
//
// Byte strings are zero-terminated 8-bit text (ASCII or UTF-8); wide strings
// are zero-terminated char16_t. Widening zero-extends each byte, narrowing
// keeps each unit's low byte (ASCII conversions; real character sets live
// elsewhere). "NoCase" passes both sides through tolower (ASCII letters).
// Indexes are signed character counts; -1 means not found. Searches return
// pointers into the text searched. Every helper that makes a string takes the
// pool to allocate from first (null: the heap); free the result with
// zdi_CUtilsMemFree and the same pool. Helpers that write into a caller's
// buffer without a capacity argument are thin wrappers over the bounded
// forms ("Buf"), which never write past the capacity they are given.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_status.h"

// ---- Byte strings: search and tests
const char* zdi_CUtilsStrFindNoCase(const char* text, const char* word);
int32_t zdi_CUtilsStrFindStr(const char* text, const char* word, int32_t from, int32_t end);
int32_t zdi_CUtilsStrFindStrNoCase(const char* text, const char* word, int32_t from, int32_t end);
int32_t zdi_CUtilsStrFindChar(const char* text, char ch, int32_t from);
int32_t zdi_CUtilsStrFindCharInRange(const char* text, char ch, int32_t from, int32_t to);
int32_t zdi_CUtilsStrFindLastChar(const char* text, char ch, int32_t upto);
int32_t zdi_CUtilsStrCountChar(const char* text, char ch, int32_t from);
int32_t zdi_CUtilsStrStartsWith(const char* text, const char* prefix);
int32_t zdi_CUtilsStrStartsWithNoCase(const char* text, const char* prefix);
int32_t zdi_CUtilsStrEndsWith(const char* text, const char* suffix, int32_t length);
int32_t zdi_CUtilsStrIsDigits(const char* text);
int32_t zdi_CUtilsStrIsHex(const char* text);
int32_t zdi_CUtilsStrHasNoLetters(const char* text);

// ---- Byte strings: edits and copies
void zdi_CUtilsStrToLower(char* text);
char* zdi_CUtilsStrTrim(char* text);
// Writes at most destinationSize bytes, terminator included; returns the
// number of bytes written before the terminator, kCUtilsBufferTooShort (a
// terminated prefix written) or kCUtilsBadArgument.
int32_t zdi_CUtilsStrCollapseSpaceBuf(const char* source, uint32_t destinationSize,
                                      char* destination);
// destination holds at least strlen(source) + 1 bytes.
void zdi_CUtilsStrCollapseSpace(const char* source, char* destination);
char* zdi_CUtilsStrDup(CMemPool* pool, const char* text);
char* zdi_CUtilsStrDupN(CMemPool* pool, const char* text, int32_t offset, int32_t length);
char* zdi_CUtilsStrDupRange(CMemPool* pool, const char* text, int32_t from, int32_t to);
char* zdi_CUtilsStrDupLower(CMemPool* pool, const char* text, int32_t length);

// ---- Conversions between byte and wide strings
// output holds at least strlen(text) + 1 units.
void zdi_CUtilsStrToWStr(const char* text, char16_t* output);
int32_t zdi_CUtilsStrToWStrBuf(const char* text, uint32_t outputUnits, char16_t* output);
int32_t zdi_CUtilsStrNToWStrBuf(const char* text, uint32_t n, uint32_t outputUnits,
                                char16_t* output);
int32_t zdi_CUtilsStrToWStrAlloc(CMemPool* pool, const char* text, char16_t** out);
int32_t zdi_CUtilsStrNToWStrAlloc(CMemPool* pool, const char* text, int32_t length,
                                  char16_t** out);
char16_t* zdi_CUtilsStrToWStrRange(CMemPool* pool, const char* text, int32_t from, int32_t to);
int32_t zdi_CUtilsWStrToStrBuf(const char16_t* text, uint32_t outputSize, char* output);
// output holds at least n + 1 bytes.
int32_t zdi_CUtilsWStrNToStrBuf(const char16_t* text, int32_t n, char* output);
int32_t zdi_CUtilsWStrToStrAlloc(CMemPool* pool, const char16_t* text, char** out);
int32_t zdi_CUtilsWStrToStrLower(CMemPool* pool, const char16_t* text, char** out);
int32_t zdi_CUtilsUtf8ToWStrAlloc(CMemPool* pool, const char* text, char16_t** out);

// ---- Wide strings
const char16_t* zdi_CUtilsWStrFindStr(const char16_t* text, const char* word);
const char16_t* zdi_CUtilsWStrFindStrNoCase(const char16_t* text, const char* word);
const char16_t* zdi_CUtilsWStrFindWStrNoCase(const char16_t* text, const char16_t* word);
int32_t zdi_CUtilsWStrIndexOfStr(const char16_t* text, const char* word, int32_t from);
int32_t zdi_CUtilsWStrIndexOfWStr(const char16_t* text, const char16_t* word, int32_t from);
int32_t zdi_CUtilsWStrFindChar(const char16_t* text, char16_t ch, int32_t from);
int32_t zdi_CUtilsWStrFindLastChar(const char16_t* text, char16_t ch, int32_t upto);
int32_t zdi_CUtilsWStrCountChar(const char16_t* text, char16_t ch, int32_t from);
int32_t zdi_CUtilsWStrStartsWithStr(const char16_t* text, const char* prefix);
int32_t zdi_CUtilsWStrStartsWithWStr(const char16_t* text, const char16_t* prefix);
int32_t zdi_CUtilsWStrEndsWithWStr(const char16_t* text, const char16_t* suffix);
int32_t zdi_CUtilsWStrEndsWithStrNoCase(const char16_t* text, const char* suffix);
int32_t zdi_CUtilsWStrCmpStr(const char16_t* wide, const char* text);
int32_t zdi_CUtilsWStrCmpStrNoCase(const char16_t* wide, const char* text);
int32_t zdi_CUtilsWStrCmpStrEscaped(const char16_t* wide, const char* text);
int32_t zdi_CUtilsWStrCmpUtf8(const char16_t* wide, const char* utf8);
int32_t zdi_CUtilsWStrCmpUtf8NoCase(const char16_t* wide, const char* utf8);
int32_t zdi_CUtilsWStrCmpUtf8AnyQuote(const char16_t* wide, const char* utf8);
// Appends the widened text to wide, whose buffer holds wideUnits units;
// kCUtilsBufferTooShort when the result would not fit (wide unchanged).
int32_t zdi_CUtilsWStrCatStrBuf(const char* text, char16_t* wide, uint32_t wideUnits);
// wide has room for the appended text and its terminator.
int32_t zdi_CUtilsWStrCatStr(const char* text, char16_t* wide);
char16_t* zdi_CUtilsWStrDup(CMemPool* pool, const char16_t* text);
char16_t* zdi_CUtilsWStrDupN(CMemPool* pool, const char16_t* text, int32_t offset,
                             int32_t length);
char16_t* zdi_CUtilsWStrDupRange(CMemPool* pool, const char16_t* text, int32_t from, int32_t to);
void zdi_CUtilsWStrToUpper(char16_t* text);
char16_t* zdi_CUtilsWStrTrim(char16_t* text);
// Writes at most destinationUnits units, terminator included; returns the
// number of units written before the terminator, kCUtilsBufferTooShort (a
// terminated prefix written) or kCUtilsBadArgument.
int32_t zdi_CUtilsWStrCollapseSpaceBuf(const char16_t* source, uint32_t destinationUnits,
                                       char16_t* destination);
// destination holds at least as many units as source, terminator included.
int32_t zdi_CUtilsWStrCollapseSpace(const char16_t* source, char16_t* destination);

// ---- Numbers, hash and address test
int32_t zdi_CUtilsHexToInt(const char* text, uint32_t* outValue);
char* zdi_CUtilsIntToStr(CMemPool* pool, int32_t value);
int32_t zdi_CUtilsWStrToInt(CMemPool* pool, const char16_t* text);
// Buckets of the name hash.
inline constexpr uint32_t kCUtilsHashBuckets = 997;
uint32_t zdi_CUtilsStrHash(const char* text);
uint32_t zdi_CUtilsWStrHash(const char16_t* text);
int32_t zdi_CUtilsStrIsIPv4Address(const char* text);
