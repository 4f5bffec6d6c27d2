// Library dispatch and the calling convention of the library functions.
//
// One table holds every library function in library and function order;
// a dispatcher per library finds its rows by index, and one routine pops a
// row's arguments, runs its body and frees what it popped, so no function
// deals with the stack's shortfalls itself.
#include "wmls_lib.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "wmls_browser.h"
#include "wmls_stdlib.h"
#include "wmls_url.h"
#include "wmls_value.h"

namespace {

// The most arguments any library function takes (String.replaceAt,
// String.insertAt).
constexpr uint8_t kMaxArguments = 4;

}  // namespace

constexpr WmlsLibFunction kWmlsLibFunctions[] = {
    // Lang
    {kWmlsLibLang, 0, "abs", 1, false, wmlsLibLangAbs},
    {kWmlsLibLang, 1, "min", 2, false, wmlsLibLangMin},
    {kWmlsLibLang, 2, "max", 2, false, wmlsLibLangMax},
    {kWmlsLibLang, 3, "parseInt", 1, false, wmlsLibLangParseInt},
    {kWmlsLibLang, 4, "parseFloat", 1, false, wmlsLibLangParseFloat},
    {kWmlsLibLang, 5, "isInt", 1, false, wmlsLibLangIsInt},
    {kWmlsLibLang, 6, "isFloat", 1, false, wmlsLibLangIsFloat},
    {kWmlsLibLang, 7, "maxInt", 0, false, wmlsLibLangMaxInt},
    {kWmlsLibLang, 8, "minInt", 0, false, wmlsLibLangMinInt},
    {kWmlsLibLang, 9, "float", 0, false, wmlsLibLangFloat},
    {kWmlsLibLang, 10, "exit", 1, true, wmlsLibLangExit},
    {kWmlsLibLang, 11, "abort", 1, true, wmlsLibLangAbort},
    {kWmlsLibLang, 12, "random", 1, false, wmlsLibLangRandom},
    {kWmlsLibLang, 13, "seed", 1, false, wmlsLibLangSeed},
    {kWmlsLibLang, 14, "characterSet", 0, false, wmlsLibLangCharacterSet},
    // Float
    {kWmlsLibFloat, 0, "int", 1, false, wmlsLibFloatInt},
    {kWmlsLibFloat, 1, "floor", 1, false, wmlsLibFloatFloor},
    {kWmlsLibFloat, 2, "ceil", 1, false, wmlsLibFloatCeil},
    {kWmlsLibFloat, 3, "pow", 2, false, wmlsLibFloatPow},
    {kWmlsLibFloat, 4, "round", 1, false, wmlsLibFloatRound},
    {kWmlsLibFloat, 5, "sqrt", 1, false, wmlsLibFloatSqrt, wmlsQuickFloatSqrt},
    {kWmlsLibFloat, 6, "maxFloat", 0, false, wmlsLibFloatMaxFloat},
    {kWmlsLibFloat, 7, "minFloat", 0, false, wmlsLibFloatMinFloat},
    // String
    {kWmlsLibString, 0, "length", 1, false, wmlsLibStringLength, wmlsQuickStringLength},
    {kWmlsLibString, 1, "isEmpty", 1, false, wmlsLibStringIsEmpty},
    {kWmlsLibString, 2, "charAt", 2, false, wmlsLibStringCharAt},
    {kWmlsLibString, 3, "subString", 3, false, wmlsLibStringSubString, wmlsQuickStringSubString},
    {kWmlsLibString, 4, "find", 2, false, wmlsLibStringFind},
    {kWmlsLibString, 5, "replace", 3, false, wmlsLibStringReplace},
    {kWmlsLibString, 6, "elements", 2, false, wmlsLibStringElements},
    {kWmlsLibString, 7, "elementAt", 3, false, wmlsLibStringElementAt},
    {kWmlsLibString, 8, "removeAt", 3, false, wmlsLibStringRemoveAt},
    {kWmlsLibString, 9, "replaceAt", 4, false, wmlsLibStringReplaceAt},
    {kWmlsLibString, 10, "insertAt", 4, false, wmlsLibStringInsertAt},
    {kWmlsLibString, 11, "squeeze", 1, false, wmlsLibStringSqueeze},
    {kWmlsLibString, 12, "trim", 1, false, wmlsLibStringTrim},
    {kWmlsLibString, 13, "compare", 2, false, wmlsLibStringCompare},
    {kWmlsLibString, 14, "toString", 1, false, wmlsLibStringToString},
    {kWmlsLibString, 15, "format", 2, false, wmlsLibStringFormat, wmlsQuickStringFormat},
    // URL
    {kWmlsLibUrl, 0, "isValid", 1, false, wmlsLibUrlIsValid},
    {kWmlsLibUrl, 1, "getScheme", 1, false, wmlsLibUrlGetScheme},
    {kWmlsLibUrl, 2, "getHost", 1, false, wmlsLibUrlGetHost},
    {kWmlsLibUrl, 3, "getPort", 1, false, wmlsLibUrlGetPort},
    {kWmlsLibUrl, 4, "getPath", 1, false, wmlsLibUrlGetPath},
    {kWmlsLibUrl, 5, "getParameters", 1, false, wmlsLibUrlGetParameters},
    {kWmlsLibUrl, 6, "getQuery", 1, false, wmlsLibUrlGetQuery},
    {kWmlsLibUrl, 7, "getFragment", 1, false, wmlsLibUrlGetFragment},
    {kWmlsLibUrl, 8, "getBase", 0, false, wmlsLibUrlGetBase},
    {kWmlsLibUrl, 9, "getReferer", 0, false, wmlsLibUrlGetReferer},
    {kWmlsLibUrl, 10, "resolve", 2, false, wmlsLibUrlResolve},
    {kWmlsLibUrl, 11, "escapeString", 1, false, wmlsLibUrlEscapeString},
    {kWmlsLibUrl, 12, "unescapeString", 1, false, wmlsLibUrlUnescapeString},
    {kWmlsLibUrl, 13, "loadString", 2, false, wmlsLibUrlLoadString},
    // WMLBrowser
    {kWmlsLibWmlBrowser, 0, "getVar", 1, false, wmlsLibWmlBrowserGetVar},
    {kWmlsLibWmlBrowser, 1, "setVar", 2, false, wmlsLibWmlBrowserSetVar},
    {kWmlsLibWmlBrowser, 2, "go", 1, false, wmlsLibWmlBrowserGo},
    {kWmlsLibWmlBrowser, 3, "prev", 0, false, wmlsLibWmlBrowserPrev},
    {kWmlsLibWmlBrowser, 4, "newContext", 0, false, wmlsLibWmlBrowserNewContext},
    {kWmlsLibWmlBrowser, 5, "getCurrentCard", 0, false, wmlsLibWmlBrowserGetCurrentCard},
    {kWmlsLibWmlBrowser, 6, "refresh", 0, false, wmlsLibWmlBrowserRefresh},
    // Dialogs
    {kWmlsLibDialogs, 0, "prompt", 2, false, wmlsLibDialogsPrompt},
    {kWmlsLibDialogs, 1, "confirm", 3, false, wmlsLibDialogsConfirm},
    {kWmlsLibDialogs, 2, "alert", 1, false, wmlsLibDialogsAlert},
    // WTAPublic
    {kWmlsLibWtaPublic, 0, "makeCall", 1, false, wmlsLibWtaPublicMakeCall},
    {kWmlsLibWtaPublic, 1, "sendDTMF", 1, false, wmlsLibWtaPublicSendDTMF},
    {kWmlsLibWtaPublic, 2, "addPBEntry", 2, false, wmlsLibWtaPublicAddPBEntry},
};

const uint32_t kWmlsLibFunctionCount = sizeof kWmlsLibFunctions / sizeof kWmlsLibFunctions[0];

namespace {

// Each library's rows are contiguous and numbered from 0, which the
// dispatch relies on.
constexpr bool tableInOrder() {
  constexpr uint32_t n = sizeof kWmlsLibFunctions / sizeof kWmlsLibFunctions[0];
  for (uint32_t i = 0; i < n; ++i) {
    const WmlsLibFunction& r = kWmlsLibFunctions[i];
    bool first = i == 0 || kWmlsLibFunctions[i - 1].library != r.library;
    if (first ? r.index != 0 : r.index != kWmlsLibFunctions[i - 1].index + 1) return false;
    if (!first && kWmlsLibFunctions[i - 1].library > r.library) return false;
    if (r.argumentCount > kMaxArguments) return false;
  }
  return true;
}
static_assert(tableInOrder());

}  // namespace

namespace {

// Where each library's rows start and how many it has, found once at
// compile time, so that dispatch is a lookup.
struct LibraryRows {
  uint16_t library;
  uint32_t first;
  uint32_t count;
};

constexpr LibraryRows rowsOf(uint16_t library) {
  constexpr uint32_t n = sizeof kWmlsLibFunctions / sizeof kWmlsLibFunctions[0];
  LibraryRows r{library, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    if (kWmlsLibFunctions[i].library != library) continue;
    if (r.count == 0) r.first = i;
    ++r.count;
  }
  return r;
}

constexpr LibraryRows kLibraryRows[] = {
    rowsOf(kWmlsLibLang),       rowsOf(kWmlsLibFloat),   rowsOf(kWmlsLibString), rowsOf(kWmlsLibUrl),
    rowsOf(kWmlsLibWmlBrowser), rowsOf(kWmlsLibDialogs), rowsOf(kWmlsLibWtaPublic),
};
static_assert(kLibraryRows[0].count == 15 && kLibraryRows[1].count == 8 && kLibraryRows[2].count == 16 &&
              kLibraryRows[3].count == 14 && kLibraryRows[4].count == 7 && kLibraryRows[5].count == 3 &&
              kLibraryRows[6].count == 3);

}  // namespace

// The libraries numbered from 0 sit at their own number in kLibraryRows.
constexpr uint16_t kDirectLibraries = 6;
constexpr bool directRowsInPlace() {
  for (uint16_t i = 0; i < kDirectLibraries; ++i) {
    if (kLibraryRows[i].library != i) return false;
  }
  return true;
}
static_assert(directRowsInPlace());

namespace {

inline const WmlsLibFunction* findRow(uint16_t libraryIndex, uint8_t functionIndex) {
  if (libraryIndex < kDirectLibraries) {
    const LibraryRows& r = kLibraryRows[libraryIndex];
    return functionIndex < r.count ? &kWmlsLibFunctions[r.first + functionIndex] : nullptr;
  }
  for (const LibraryRows& r : kLibraryRows) {
    if (r.library == libraryIndex) {
      return functionIndex < r.count ? &kWmlsLibFunctions[r.first + functionIndex] : nullptr;
    }
  }
  return nullptr;
}

// Bytes of text a popped argument is counted as read: a string's own.
inline uint64_t textRead(const WmlsValue* entry) {
  return entry->type == kWmlsTypeString && entry->text != nullptr ? wmlsStackTextLength(entry) : 0;
}

// Too few values for the row: every value there is popped, counted and
// freed, as popping them one by one would.
int32_t dropShortArguments(WmlsContext* context) {
  WmlsValue held;
  while (context->stackDepth > 0) {
    wmlsCountText(context, textRead(context->stack));
    wmlsPopInto(context, &held);
    wmlsClearValue(&held);
  }
  return kWmlsStackEmpty;
}

}  // namespace

const WmlsLibFunction* wmlsLibFind(uint16_t libraryIndex, uint8_t functionIndex) {
  return findRow(libraryIndex, functionIndex);
}

namespace {

// The calling convention for a row of n arguments, n known here so that
// the arguments' moves are laid out one by one.
template <uint32_t n>
int32_t invokeWith(WmlsContext* context, const WmlsLibFunction* row) {
  if (context->stackDepth < n) return dropShortArguments(context);
  // The arguments leave the stack together, the last first, and are held
  // here by value while the body runs. Taken one by one, each would give
  // its bytes back to the run (never below none) and count its text read:
  // the sums come to the same.
  WmlsValue held[n > 0 ? n : 1];
  WmlsValue* arguments[n > 0 ? n : 1] = {};
  size_t lengths[n > 0 ? n : 1];
  WmlsValue* entry = context->stack;
  uint64_t freed = 0, read = 0;
  for (uint32_t k = n; k-- > 0; entry = entry->next) {
    lengths[k] = entry->text != nullptr ? wmlsStackTextLength(entry) : 0;
    WmlsValue& out = held[k];
    out.type = entry->type;
    out.integer = entry->integer;
    out.floatValue = entry->floatValue;
    out.text = entry->text;
    out.next = nullptr;
    out.heldBytes = 0;
    freed += entry->heldBytes;
    read += entry->type == kWmlsTypeString ? lengths[k] : 0;
    arguments[k] = &out;
  }
  if constexpr (n > 0) {
    context->stack = entry;
    context->stackDepth -= n;
    context->bytesHeld = freed > context->bytesHeld ? 0 : context->bytesHeld - freed;
    wmlsCountText(context, read);
  }
  int32_t status;
  // Bodies that build texts in the standard library's strings report
  // memory running out by exception; it ends the run here, never beyond.
  try {
    status = row->body(context, arguments);
  } catch (const std::bad_alloc&) {
    status = kWmlsOutOfMemory;
  } catch (const std::length_error&) {
    status = kWmlsOutOfMemory;
  }
  // Numbers hold no text: only texts go back to the heap.
  for (uint32_t k = 0; k < n; ++k) {
    if (held[k].text != nullptr) wmlsdetail::freeStackText(held[k].text, lengths[k]);
  }
  return status;
}

}  // namespace

int32_t wmlsLibInvoke(WmlsContext* context, const WmlsLibFunction* row) {
  if (row == nullptr || row->body == nullptr) return kWmlsNotFound;
  if (row->leavesArgument) {
    if (context->stack == nullptr) return kWmlsStackEmpty;
    WmlsValue* top = context->stack;
    return row->body(context, &top);  // exit and abort make no texts
  }
  static_assert(kMaxArguments == 4);
  switch (row->argumentCount) {
    case 0: return invokeWith<0>(context, row);
    case 1: return invokeWith<1>(context, row);
    case 2: return invokeWith<2>(context, row);
    case 3: return invokeWith<3>(context, row);
    case 4: return invokeWith<4>(context, row);
    default: return kWmlsNotFound;  // no row of the table takes more
  }
}

int32_t wmlsLibLang(WmlsContext* c, uint8_t f) { return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibLang, f)); }
int32_t wmlsLibFloat(WmlsContext* c, uint8_t f) { return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibFloat, f)); }
int32_t wmlsLibString(WmlsContext* c, uint8_t f) { return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibString, f)); }
int32_t wmlsLibUrl(WmlsContext* c, uint8_t f) { return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibUrl, f)); }
int32_t wmlsLibWmlBrowser(WmlsContext* c, uint8_t f) {
  return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibWmlBrowser, f));
}
int32_t wmlsLibDialogs(WmlsContext* c, uint8_t f) { return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibDialogs, f)); }
int32_t wmlsLibWtaPublic(WmlsContext* c, uint8_t f) {
  return wmlsLibInvoke(c, wmlsLibFind(kWmlsLibWtaPublic, f));
}

int32_t wmlsCallLibrary(WmlsContext* context, uint8_t functionIndex, uint16_t libraryIndex) {
  if (context == nullptr) return kWmlsNullArgument;
  const WmlsLibFunction* row = findRow(libraryIndex, functionIndex);
  if (row != nullptr && row->quick != nullptr && context->stackDepth >= row->argumentCount &&
      row->quick(context)) {
    return 0;
  }
  return wmlsLibInvoke(context, row);
}

int32_t wmlsArgNumber(const WmlsValue* value, int32_t* type, int32_t* integer, float* floatValue) {
  *type = kWmlsTypeInvalid;
  *integer = 0;
  *floatValue = 0.0f;
  if (value->type == kWmlsTypeInteger) {
    *integer = value->integer;
  } else if (value->type == kWmlsTypeFloat) {
    *floatValue = value->floatValue;
  } else {
    return kWmlsLibRefused;
  }
  *type = value->type;
  return 0;
}

int32_t wmlsdetail::argIntegerOfOther(const WmlsValue* value, int32_t* out) {
  *out = 0;
  switch (value->type) {
    case kWmlsTypeInteger:
      *out = value->integer;
      return 0;
    case kWmlsTypeFloat:
      return wmlsFloatToInteger(value->floatValue, out) == 0 ? 0 : kWmlsLibRefused;
    case kWmlsTypeString: {
      int32_t error = 0;
      *out = wmlsStrToInt(value->text, &error);
      return error == 0 ? 0 : kWmlsLibRefused;
    }
    default:
      return kWmlsLibRefused;
  }
}

int32_t wmlsArgText(const WmlsValue* value, char** out) {
  *out = nullptr;
  if (value->type != kWmlsTypeInteger && value->type != kWmlsTypeFloat && value->type != kWmlsTypeString) {
    return kWmlsLibRefused;
  }
  *out = wmlsValueText(value);
  return *out != nullptr ? 0 : kWmlsOutOfMemory;
}
