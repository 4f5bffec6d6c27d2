// Values, the operand stack and the number conversions.
//
// The number readers parse decimal texts themselves and hand only the
// decimal prefix they found to the C library, so hexadecimal forms, "inf"
// and "nan" read as the phone's runtime read them (a leading 0, or no
// number at all) and no reading ever yields a NaN. Integer readings
// saturate at the 32-bit bounds instead of overflowing.
#include "wmls_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "cutils_mem.h"

namespace {

char* copyText(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

// Freed blocks of at least kSpareTextBytes, kept per thread for the next
// short text (the heap's own fast path costs several times more per
// block). The blocks sit in plain thread storage, reached without a
// guard; an owner made when the first block is kept gives them back to the
// heap when the thread ends.
constexpr size_t kSpareTextBytes = wmlsdetail::kShortTextBytes;
constexpr int kSpareTexts = 32;
thread_local char* tSpareTexts[kSpareTexts];
thread_local int tSpareTextCount = 0;
thread_local bool tSpareTextsOwned = false;
struct SpareTextsOwner {
  ~SpareTextsOwner() {
    while (tSpareTextCount > 0) free(tSpareTexts[--tSpareTextCount]);
  }
};
thread_local SpareTextsOwner tSpareTextsOwner;

// A block for a text of length bytes and its terminator (newText's).
inline char* takeTextBlock(size_t length) {
  if (length < kSpareTextBytes) {
    if (tSpareTextCount > 0) return tSpareTexts[--tSpareTextCount];
    // A short text's block is made large enough to be kept when freed.
    return static_cast<char*>(malloc(kSpareTextBytes));
  }
  return static_cast<char*>(malloc(length + 1));
}

// Copies n bytes, n at most 32, in at most two moves of a fixed width
// (overlapping when n is not that width), which the compiler makes plain
// loads and stores instead of a call.
inline void copyShort(char* to, const char* from, size_t n) {
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// The stack's own copies come and go with nearly every instruction.
char* copyPushedText(const char* text, size_t n) {
  char* out = takeTextBlock(n);
  if (out == nullptr) return nullptr;
  static_assert(kSpareTextBytes <= 32);
  if (n < kSpareTextBytes) {
    copyShort(out, text, n + 1);
  } else {
    std::memcpy(out, text, n + 1);
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C library's conversions skip it.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The type a text pushed as a string, boolean or invalid takes.
int32_t typeOfText(const char* text) {
  // Only "true", "false" and "invalid" are typed otherwise.
  if (text[0] != 't' && text[0] != 'f' && text[0] != 'i') return kWmlsTypeString;
  if (std::strcmp(text, kWmlsTextTrue) == 0 || std::strcmp(text, kWmlsTextFalse) == 0) {
    return kWmlsTypeBoolean;
  }
  if (std::strcmp(text, kWmlsTextInvalid) == 0) return kWmlsTypeInvalid;
  return kWmlsTypeString;
}

// Reads [+-]digits at text, saturating; *end is left past the digits.
int32_t readDecimalInteger(const char* text, const char** end) {
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Magnitudes up to 2^31 are kept exactly; more only saturates.
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; isDigit(*text); ++text) {
    if (magnitude < kLimit) magnitude = magnitude * 10 + (*text - '0');
  }
  if (end != nullptr) *end = text;
  if (magnitude > kLimit) magnitude = kLimit;
  if (negative) return static_cast<int32_t>(-magnitude);
  return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// The decimal number at text (no white space skipped), as the C library's
// double conversion reads it, but decimal forms only; 0.0 when none.
double readDecimalNumber(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0.0;  // "0", then a letter
  if (!isDigit(*p) && !(*p == '.' && isDigit(p[1]))) return 0.0;
  return std::strtod(text, nullptr);
}

}  // namespace

namespace {
constexpr WmlsRunLimits kBuiltInLimits = {kWmlsRunStepLimit, kWmlsCallDepthLimit, kWmlsRunMemoryLimit,
                                          kWmlsWaitingCallerLimit};
}  // namespace

WmlsRunLimits wmlsdetail::gLimits = kBuiltInLimits;

int32_t wmlsdetail::textType(const char* text) { return typeOfText(text); }
using wmlsdetail::gLimits;


void wmlsSetRunLimitsForTesting(const WmlsRunLimits* limits) {
  gLimits = limits != nullptr ? *limits : kBuiltInLimits;
}

uint64_t wmlsRunSteps(const WmlsContext* context) {
  return context->stepCount + context->textBytes / kWmlsTextBytesPerStep;
}

int32_t wmlsChargeMemory(WmlsContext* context, int64_t bytes) {
  if (bytes < 0) {
    uint64_t back = static_cast<uint64_t>(-bytes);
    context->bytesHeld = back > context->bytesHeld ? 0 : context->bytesHeld - back;
    return 0;
  }
  const uint64_t limit = gLimits.memory;
  if (static_cast<uint64_t>(bytes) > limit - std::min(context->bytesHeld, limit)) {
    return kWmlsOutOfMemory;
  }
  context->bytesHeld += static_cast<uint64_t>(bytes);
  return 0;
}

namespace {

// Records handed out by wmlsPop come and go with the callers that keep a
// value: freed ones are kept for reuse (a few, per thread) instead of going
// back to the heap, and given back to it when the thread ends.
constexpr int kSpareValues = 64;
thread_local WmlsValue* tSpare[kSpareValues];
thread_local int tSpareCount = 0;
thread_local bool tSpareValuesOwned = false;
struct SpareValuesOwner {
  ~SpareValuesOwner() {
    while (tSpareCount > 0) free(tSpare[--tSpareCount]);
  }
};
thread_local SpareValuesOwner tSpareValuesOwner;

WmlsValue* newValue() {
  if (tSpareCount > 0) {
    WmlsValue* v = tSpare[--tSpareCount];
    *v = WmlsValue{};
    return v;
  }
  return static_cast<WmlsValue*>(calloc(1, sizeof(WmlsValue)));
}

void releaseValue(WmlsValue* v) {
  if (tSpareCount < kSpareValues) {
    if (tSpareCount == 0 && !tSpareValuesOwned) {
      tSpareValuesOwned = true;
      static_cast<void>(&tSpareValuesOwner);
    }
    tSpare[tSpareCount++] = v;
  } else {
    free(v);
  }
}

constexpr uint32_t kFirstStackCapacity = 16;

}  // namespace

int32_t wmlsdetail::growStack(WmlsContext* context) {
  const uint32_t old = context->stackCapacity;
  if (old > UINT32_MAX / 2) return kWmlsOutOfMemory;
  const uint32_t capacity = old == 0 ? kFirstStackCapacity : old * 2;
  auto* slots = static_cast<WmlsValue*>(calloc(capacity, sizeof(WmlsValue)));
  if (slots == nullptr) return kWmlsOutOfMemory;
  if (context->stackDepth > 0) std::memcpy(slots, context->stackSlots, context->stackDepth * sizeof(WmlsValue));
  // Each entry names the one below: the entries moved, so the links too.
  for (uint32_t i = 0; i < context->stackDepth; ++i) slots[i].next = i > 0 ? &slots[i - 1] : nullptr;
  free(context->stackSlots);
  context->stackSlots = slots;
  context->stackCapacity = capacity;
  context->stack = context->stackDepth > 0 ? &slots[context->stackDepth - 1] : nullptr;
  return 0;
}

int32_t wmlsdetail::pushText(WmlsContext* context, const char* text, size_t length) {
  const uint64_t held = sizeof(WmlsValue) + length + 1;
  const uint64_t limit = gLimits.memory;
  if (held > limit - std::min(context->bytesHeld, limit)) return kWmlsOutOfMemory;
  char* copy = copyPushedText(text, length);
  if (copy == nullptr) return kWmlsOutOfMemory;
  if (context->stackDepth == context->stackCapacity && growStack(context) != 0) {
    freeText(copy);
    // A stack that never held a value keeps no storage.
    if (context->stackDepth == 0) {
      free(context->stackSlots);
      context->stackSlots = nullptr;
      context->stackCapacity = 0;
    }
    return kWmlsOutOfMemory;
  }
  // The bound was tested above: the entry is taken without a second test.
  context->bytesHeld += held;
  WmlsValue* slot = context->stackSlots + context->stackDepth++;
  slot->next = context->stack;
  slot->heldBytes = static_cast<uint32_t>(held);
  context->stack = slot;
  slot->type = typeOfText(copy);
  slot->integer = 0;
  slot->floatValue = 0.0f;
  slot->text = copy;
  return 0;
}

int32_t wmlsPush(WmlsContext* context, const char* text, int32_t integer, float floatValue,
                 int32_t type) {
  if (context == nullptr) return kWmlsNullArgument;
  // A text, or a string without one (the empty text), is typed by its
  // content whatever the type asked for.
  if (type == kWmlsTypeString || type == kWmlsTypeBoolean || type == kWmlsTypeInvalid) {
    if (text != nullptr) return wmlsdetail::pushText(context, text, std::strlen(text));
    if (type == kWmlsTypeString) return wmlsdetail::pushText(context, "", 0);
  }
  bool keepsText = text != nullptr && (type == kWmlsTypeString || type == kWmlsTypeBoolean || type == kWmlsTypeInvalid);
  const size_t length = keepsText ? std::strlen(text) : 0;
  uint64_t held = sizeof(WmlsValue) + (keepsText ? length + 1 : type == kWmlsTypeString ? 1 : 0);
  const uint64_t limit = gLimits.memory;
  if (held > limit - std::min(context->bytesHeld, limit)) return kWmlsOutOfMemory;
  char* copy = nullptr;
  switch (type) {
    case kWmlsTypeInteger:
      floatValue = 0.0f;
      break;
    case kWmlsTypeFloat:
      integer = 0;
      break;
    case kWmlsTypeString:
    case kWmlsTypeBoolean:
    case kWmlsTypeInvalid:
      integer = 0;
      floatValue = 0.0f;
      if (text == nullptr && type == kWmlsTypeString) text = "";
      if (text != nullptr) {
        copy = copyPushedText(text, length);
        if (copy == nullptr) return kWmlsOutOfMemory;
        type = typeOfText(text);
      }
      break;
    default:
      integer = 0;
      floatValue = 0.0f;
      break;
  }
  WmlsValue* slot = wmlsNewTop(context, held);
  if (slot == nullptr) {
    free(copy);
    // A stack that never held a value keeps no storage.
    if (context->stackDepth == 0) {
      free(context->stackSlots);
      context->stackSlots = nullptr;
      context->stackCapacity = 0;
    }
    return kWmlsOutOfMemory;
  }
  slot->type = type;
  slot->integer = integer;
  slot->floatValue = floatValue;
  slot->text = copy;
  return 0;
}

WmlsValue* wmlsPop(WmlsContext* context) {
  if (context == nullptr || context->stackDepth == 0) return nullptr;
  WmlsValue* value = newValue();
  if (value == nullptr) return nullptr;
  wmlsPopInto(context, value);
  return value;
}

char* wmlsdetail::newText(size_t length) { return takeTextBlock(length); }

namespace {

void keepSpareText(char* text) {
  if (tSpareTextCount == 0 && !tSpareTextsOwned) {
    tSpareTextsOwned = true;
    // Reaching the owner makes it, and so its end with the thread's.
    static_cast<void>(&tSpareTextsOwner);
  }
  tSpareTexts[tSpareTextCount++] = text;
}

}  // namespace

void wmlsdetail::freeText(char* text) {
  if (text == nullptr) return;
  // Only a block known to hold kSpareTextBytes may serve a later text.
  if (tSpareTextCount < kSpareTexts && malloc_usable_size(text) >= kSpareTextBytes) {
    keepSpareText(text);
    return;
  }
  free(text);
}

void wmlsdetail::freeStackText(char* text, size_t length) {
  // newText made the block of a short text kSpareTextBytes long (or took
  // it from the spares, all as long): its size needs no asking.
  if (length < kSpareTextBytes && tSpareTextCount < kSpareTexts) {
    keepSpareText(text);
    return;
  }
  freeText(text);
}

void wmlsClearValue(WmlsValue* value) {
  wmlsdetail::freeText(value->text);
  value->text = nullptr;
}

int32_t wmlsFreeValue(WmlsValue** value) {
  if (value == nullptr) return kWmlsNullArgument;
  if (*value != nullptr) {
    wmlsdetail::freeText((*value)->text);
    releaseValue(*value);
    *value = nullptr;
  }
  return 0;
}

void wmlsFreeStack(WmlsContext* context) {
  if (context == nullptr) return;
  WmlsValue v;
  while (wmlsPopInto(context, &v)) wmlsClearValue(&v);
  free(context->stackSlots);
  context->stackSlots = nullptr;
  context->stackCapacity = 0;
}

char* wmlsToBoolText(const WmlsValue* value) {
  const char* view = "";
  if (value != nullptr) {
    switch (value->type) {
      case kWmlsTypeInteger:
        view = value->integer != 0 ? kWmlsTextTrue : kWmlsTextFalse;
        break;
      case kWmlsTypeFloat:
        view = value->floatValue != 0.0f ? kWmlsTextTrue : kWmlsTextFalse;
        break;
      case kWmlsTypeString:
        view = value->text != nullptr && value->text[0] != 0 ? kWmlsTextTrue : kWmlsTextFalse;
        break;
      case kWmlsTypeBoolean:
        view = wmlsBoolNumber(value) != 0 ? kWmlsTextTrue : kWmlsTextFalse;
        break;
      case kWmlsTypeInvalid:
        view = kWmlsTextInvalid;
        break;
      default:
        break;
    }
  }
  auto* out = static_cast<char*>(calloc(8, 1));
  if (out != nullptr) std::memcpy(out, view, std::strlen(view));
  return out;
}

int32_t wmlsBoolNumber(const WmlsValue* value) {
  return value != nullptr && value->text != nullptr && std::strcmp(value->text, kWmlsTextTrue) == 0
             ? 1
             : 0;
}

int32_t wmlsStrToInt(const char* text, int32_t* error) {
  int32_t dummy;
  if (error == nullptr) error = &dummy;
  *error = kWmlsReadFailed;
  if (text == nullptr) return 0;
  while (*text == ' ') ++text;
  if (*text != '-' && *text != '+' && !isDigit(*text)) return 0;
  *error = 0;
  return readDecimalInteger(text, nullptr);
}

float wmlsStrToFloat(const char* text, int32_t* error) {
  int32_t dummy;
  if (error == nullptr) error = &dummy;
  *error = kWmlsReadFailed;
  if (text == nullptr) return 0.0f;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p != '.' && *p != '-' && *p != '+' && !isDigit(*p)) return 0.0f;
  auto value = static_cast<float>(readDecimalNumber(p));
  // Beyond the single range: the value prints as an infinity.
  if (!std::isfinite(value)) return 0.0f;
  // An exponent needs digits of its own; any other letter ends the scan.
  for (const char* s = text; *s != 0; ++s) {
    if (*s == 'e' || *s == 'E') {
      int32_t exponentError = 0;
      wmlsStrToInt(s + 1, &exponentError);
      if (exponentError != 0) return 0.0f;
      break;
    }
    if ((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z')) break;
  }
  *error = 0;
  return value;
}

char* wmlsIntToStr(int32_t value) {
  auto* out = static_cast<char*>(calloc(kWmlsNumberTextSize, 1));
  if (out != nullptr) std::snprintf(out, kWmlsNumberTextSize, "%d", value);
  return out;
}

char* wmlsFloatToStr(float value) {
  auto* out = static_cast<char*>(calloc(kWmlsNumberTextSize, 1));
  if (out != nullptr) std::snprintf(out, kWmlsNumberTextSize, "%g", static_cast<double>(value));
  return out;
}

char* wmlsValueText(const WmlsValue* value) {
  if (value == nullptr) return copyText("");
  if (value->type == kWmlsTypeInteger) return wmlsIntToStr(value->integer);
  if (value->type == kWmlsTypeFloat) return wmlsFloatToStr(value->floatValue);
  return copyText(value->text != nullptr ? value->text : "");
}

int32_t wmlsIsNumberText(const char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  // A leading 0 makes no number only before another digit ("007").
  if (text[0] == '0' && isDigit(text[1])) return 0;
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  bool dot = false;
  for (; *p != 0; ++p) {
    if (*p == '.') {
      if (dot) return 0;
      dot = true;
    } else if (!isDigit(*p)) {
      return 0;
    }
  }
  return 1;
}

int32_t wmlsTypeArgument(WmlsVariable* variable) {
  if (variable == nullptr || variable->text == nullptr) return kWmlsNullArgument;
  const char* text = variable->text;
  variable->integer = 0;
  variable->floatValue = 0.0f;
  int32_t error = 0;
  if (std::strcmp(text, kWmlsTextTrue) == 0 || std::strcmp(text, kWmlsTextFalse) == 0) {
    variable->type = kWmlsTypeBoolean;
  } else if (std::strcmp(text, kWmlsTextInvalid) == 0) {
    variable->type = kWmlsTypeInvalid;
  } else if (wmlsIsNumberText(text) == 0) {
    variable->type = kWmlsTypeString;
  } else if (std::strchr(text, '.') != nullptr) {
    variable->type = kWmlsTypeFloat;
    variable->floatValue = wmlsStrToFloat(text, &error);
  } else {
    variable->type = kWmlsTypeInteger;
    variable->integer = wmlsStrToInt(text, &error);
  }
  return 0;
}

void wmlsFreeVariables(WmlsVariable* list) {
  while (list != nullptr) {
    WmlsVariable* next = list->next;
    wmlsdetail::freeText(list->text);
    free(list);
    list = next;
  }
}

float wmlsLooseNumber(const char* text) {
  if (text == nullptr) return 0.0f;
  while (isCSpace(*text)) ++text;
  return static_cast<float>(readDecimalNumber(text));
}

int32_t wmlsLooseInteger(const char* text, int32_t* out) {
  return wmlsFloatToInteger(wmlsLooseNumber(text), out);
}

int32_t wmlsPlainInteger(const char* text) {
  if (text == nullptr) return 0;
  while (isCSpace(*text)) ++text;
  return readDecimalInteger(text, nullptr);
}

int32_t wmlsFloatToInteger(float value, int32_t* out) {
  *out = 0;
  // 2^31 is exact in single precision; every float below it truncates into range.
  constexpr float kTwo31 = 2147483648.0f;
  if (!std::isfinite(value) || value >= kTwo31 || value < -kTwo31) return kWmlsReadFailed;
  *out = static_cast<int32_t>(value);
  return 0;
}
