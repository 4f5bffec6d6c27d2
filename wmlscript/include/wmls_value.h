// Values, the operand stack, variables and the conversions between numbers
// and texts that every instruction and library function shares.
//
// Strings, booleans and invalid share one form, a text, and wmlsPush
// re-types a text by its content: "true" and "false" become booleans,
// "invalid" becomes invalid, anything else a string.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wmls_context.h"
#include "wmls_status.h"

// Bytes of the buffers that hold a number's text ("%d" or "%g").
inline constexpr uint32_t kWmlsNumberTextSize = 128;

inline constexpr char kWmlsTextTrue[] = "true";
inline constexpr char kWmlsTextFalse[] = "false";
inline constexpr char kWmlsTextInvalid[] = "invalid";

// The most bytes of values, texts, variables, frames and requests one run
// may hold; beyond it allocation fails as memory running out does, so a
// script that keeps doubling a string or piling up values ends instead of
// exhausting the phone. Values count while they are on the stack.
inline constexpr uint64_t kWmlsRunMemoryLimit = 16u * 1024 * 1024;
// The most steps one start or resume may take, so that a script looping
// for ever ends and hands the phone back.
inline constexpr uint64_t kWmlsRunStepLimit = 10'000'000;
// The deepest nesting of calls inside a unit: each nests a call of the
// interpreter on the native stack, which is small on the phone.
inline constexpr uint32_t kWmlsCallDepthLimit = 256;
// Callers that may wait on each other through calls into other units; a
// deeper start counts as a run nested too deep.
inline constexpr uint32_t kWmlsWaitingCallerLimit = 8;

// The bounds in force. Tests and fuzz targets lower them to reach them
// quickly (and benchmarks raise the steps); the browser never sets them.
struct WmlsRunLimits {
  uint64_t steps;
  uint32_t callDepth;
  uint64_t memory;
  uint32_t waitingCallers;
};
namespace wmlsdetail {
extern WmlsRunLimits gLimits;
}  // namespace wmlsdetail
inline const WmlsRunLimits& wmlsRunLimits() { return wmlsdetail::gLimits; }
// Test-only: none restores the built-in bounds.
void wmlsSetRunLimitsForTesting(const WmlsRunLimits* limits);
// Takes bytes from the run's memory (0), or refuses (kWmlsOutOfMemory)
// when the run would pass its bound; a negative count gives bytes back.
int32_t wmlsChargeMemory(WmlsContext* context, int64_t bytes);

// Text work counts one step per this many bytes read or written.
inline constexpr uint64_t kWmlsTextBytesPerStep = 64;
// Adds bytes of text read or written to the run's count.
inline void wmlsCountText(WmlsContext* context, uint64_t bytes) {
  if (context != nullptr) context->textBytes += bytes;
}
// Steps of the run so far: instructions plus the text work.
uint64_t wmlsRunSteps(const WmlsContext* context);

namespace wmlsdetail {
int32_t growStack(WmlsContext* context);
// Pushes a text as wmlsPush does, its length (that of the C string)
// already known, so that a text written just before is not measured again.
int32_t pushText(WmlsContext* context, const char* text, size_t length);
// The engine's texts come and go with nearly every instruction: a short
// one takes a freed block kept aside instead of going to the heap and back.
// newText gives room for length bytes and the terminator (none when the
// heap refuses); freeText takes any text of the malloc family.
//
// A text shorter than kShortTextBytes gets a block of kShortTextBytes, so
// a stack text that short may be rewritten in place with any other text
// that short.
inline constexpr size_t kShortTextBytes = 32;
char* newText(size_t length);
void freeText(char* text);
// Frees the text of length bytes that a value held on the stack (a text
// pushed there is always one of newText's).
void freeStackText(char* text, size_t length);
// The type a text pushed as a string takes: boolean for "true" and
// "false", invalid for "invalid", else string.
int32_t textType(const char* text);
}  // namespace wmlsdetail

// The stack.
//
// Values sit by value in one array of the context, grown by doubling; a
// pointer to an entry stays good only until the next push. The engine's
// own instructions and libraries take values off with wmlsPopInto (no
// record per value); wmlsPop hands out a record of its own for callers that
// keep a value.
int32_t wmlsPush(WmlsContext* context, const char* text, int32_t integer, float floatValue,
                 int32_t type);
// The top value, off the stack and the caller's (free it with wmlsFreeValue);
// none when the stack is empty.
WmlsValue* wmlsPop(WmlsContext* context);
int32_t wmlsFreeValue(WmlsValue** value);
// Frees every value left on the stack.
void wmlsFreeStack(WmlsContext* context);

// A new top entry charged held bytes of the run's memory, its fields left
// for the caller to fill (next and heldBytes are set); none when the run's
// memory or the heap refuses.
inline WmlsValue* wmlsNewTop(WmlsContext* c, uint64_t held) {
  // The bytes held are far below 2^64 and a value's own bytes are bounded
  // by what it holds: the sum cannot wrap.
  if (c->bytesHeld + held > wmlsdetail::gLimits.memory) return nullptr;
  if (c->stackDepth == c->stackCapacity && wmlsdetail::growStack(c) != 0) return nullptr;
  c->bytesHeld += held;
  WmlsValue* slot = c->stackSlots + c->stackDepth++;
  slot->next = c->stack;
  slot->heldBytes = static_cast<uint32_t>(held);
  c->stack = slot;
  return slot;
}
inline int32_t wmlsPushInteger(WmlsContext* c, int32_t value) {
  WmlsValue* slot = wmlsNewTop(c, sizeof(WmlsValue));
  if (slot == nullptr) return kWmlsOutOfMemory;
  slot->type = kWmlsTypeInteger;
  slot->integer = value;
  slot->floatValue = 0.0f;
  slot->text = nullptr;
  return 0;
}
// A float as it is (callers settle a float that is not finite).
inline int32_t wmlsPushFloatValue(WmlsContext* c, float value) {
  WmlsValue* slot = wmlsNewTop(c, sizeof(WmlsValue));
  if (slot == nullptr) return kWmlsOutOfMemory;
  slot->type = kWmlsTypeFloat;
  slot->integer = 0;
  slot->floatValue = value;
  slot->text = nullptr;
  return 0;
}
// Moves the top value into out, its text now the caller's (free it with
// wmlsClearValue); false, out untouched, when the stack is empty.
inline bool wmlsPopInto(WmlsContext* c, WmlsValue* out) {
  if (c->stackDepth == 0) return false;
  WmlsValue* slot = c->stack;
  // Field by field: the entry was most often written field by field just
  // before, and one wide read of such fresh fields waits for them to
  // reach the cache instead of taking them from the writes in flight.
  out->type = slot->type;
  out->integer = slot->integer;
  out->floatValue = slot->floatValue;
  out->text = slot->text;
  out->next = nullptr;
  out->heldBytes = 0;
  c->bytesHeld = slot->heldBytes > c->bytesHeld ? 0 : c->bytesHeld - slot->heldBytes;
  c->stack = slot->next;
  --c->stackDepth;
  return true;
}
// The length of the text of a stack entry that holds one, unmeasured: a
// text is pushed charged its entry, its bytes and its terminator, and
// every text is pushed with its own length.
inline size_t wmlsStackTextLength(const WmlsValue* entry) {
  const size_t length = entry->heldBytes - sizeof(WmlsValue) - 1;
  assert(std::strlen(entry->text) == length);
  return length;
}
// Frees a popped value's text.
void wmlsClearValue(WmlsValue* value);

// "true", "false" or "invalid" (an empty text for an unknown type) as a new
// text, or none when out of memory.
char* wmlsToBoolText(const WmlsValue* value);
// 1 when the boolean's (or any text value's) text is "true", else 0.
int32_t wmlsBoolNumber(const WmlsValue* value);

// Number texts. error is 0 or kWmlsReadFailed; the value is 0 on error.
// Decimal integers beyond 32 bits saturate.
int32_t wmlsStrToInt(const char* text, int32_t* error);
float wmlsStrToFloat(const char* text, int32_t* error);
// New 128-byte texts, or none when out of memory.
char* wmlsIntToStr(int32_t value);
char* wmlsFloatToStr(float value);
// The value's text as a new text: "%d" of an integer, "%g" of a float, a
// copy of any other value's text (empty when it has none).
char* wmlsValueText(const WmlsValue* value);

// 1 when the text reads as a number for the entry call's typing.
int32_t wmlsIsNumberText(const char* text);
// Types a variable whose text is set (the entry call's arguments).
int32_t wmlsTypeArgument(WmlsVariable* variable);
void wmlsFreeVariables(WmlsVariable* list);

// The operators' readings of strings.
// Loose number: the decimal number at the text's start after white space,
// 0.0 when there is none; may be infinite when it is beyond single range.
float wmlsLooseNumber(const char* text);
// Loose integer: the loose number truncated; 0, or kWmlsReadFailed when it
// does not fit 32 bits.
int32_t wmlsLooseInteger(const char* text, int32_t* out);
// Plain integer: the decimal integer at the text's start (after white
// space), 0 when there is none; beyond 32 bits it saturates.
int32_t wmlsPlainInteger(const char* text);
// A float taken as an integer, truncated toward zero: 0, or
// kWmlsReadFailed when it is not finite or outside -2^31..2^31-1.
int32_t wmlsFloatToInteger(float value, int32_t* out);
