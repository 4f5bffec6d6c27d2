// Library dispatch: the table of every standard-library function, the
// calling convention they share and the ways they take their arguments.
#pragma once

#include <cstdint>

#include "wmls_context.h"
#include "wmls_status.h"

// Library indices served.
inline constexpr uint16_t kWmlsLibLang = 0;
inline constexpr uint16_t kWmlsLibFloat = 1;
inline constexpr uint16_t kWmlsLibString = 2;
inline constexpr uint16_t kWmlsLibUrl = 3;
inline constexpr uint16_t kWmlsLibWmlBrowser = 4;
inline constexpr uint16_t kWmlsLibDialogs = 5;
inline constexpr uint16_t kWmlsLibWtaPublic = 512;

// A function's body: it gets its arguments in order (first argument
// first; they stay the caller's and are freed after the body returns) and
// pushes exactly one result. A function that leaves its argument on the
// stack gets the top value, still on the stack.
using WmlsLibBody = int32_t (*)(WmlsContext* context, WmlsValue* const* arguments);
// A body's quick form, for the commonest arguments: it works on the
// arguments where they lie on the stack (all of them are there) and leaves
// the stack, the run's memory and its count of text exactly as the calling
// convention and the body would, answering true; false, with nothing
// changed, sends the call the ordinary way.
using WmlsLibQuick = bool (*)(WmlsContext* context);

struct WmlsLibFunction {
  uint16_t library;
  uint8_t index;
  const char* name;
  uint8_t argumentCount;
  bool leavesArgument;  // Lang.exit and Lang.abort
  WmlsLibBody body;     // none until the function lands: it answers kWmlsNotFound
  WmlsLibQuick quick = nullptr;
};

// Every row, in library and function order.
extern const WmlsLibFunction kWmlsLibFunctions[];
extern const uint32_t kWmlsLibFunctionCount;

// 0 when the function ran and pushed its result, kWmlsSuspended, or the
// status that ends the run; kWmlsNotFound for an unknown library or
// function (nothing popped).
int32_t wmlsCallLibrary(WmlsContext* context, uint8_t functionIndex, uint16_t libraryIndex);
int32_t wmlsLibLang(WmlsContext* context, uint8_t functionIndex);
int32_t wmlsLibFloat(WmlsContext* context, uint8_t functionIndex);
int32_t wmlsLibString(WmlsContext* context, uint8_t functionIndex);
int32_t wmlsLibUrl(WmlsContext* context, uint8_t functionIndex);
int32_t wmlsLibWmlBrowser(WmlsContext* context, uint8_t functionIndex);
int32_t wmlsLibDialogs(WmlsContext* context, uint8_t functionIndex);
int32_t wmlsLibWtaPublic(WmlsContext* context, uint8_t functionIndex);

// The row of a library function, or none.
const WmlsLibFunction* wmlsLibFind(uint16_t libraryIndex, uint8_t functionIndex);
// The calling convention: pops the row's arguments (the last first), runs
// the body and frees what was popped. Too few values: what was popped is
// freed and kWmlsStackEmpty returned, nothing pushed. A row of more than
// four arguments (none of the table's) answers kWmlsNotFound.
int32_t wmlsLibInvoke(WmlsContext* context, const WmlsLibFunction* row);

// Argument ways. Each answers 0 when the value is taken, kWmlsLibRefused
// when the function's result is then invalid, or kWmlsOutOfMemory.
inline constexpr int32_t kWmlsLibRefused = 1;
// Number: an integer or a float as it is.
int32_t wmlsArgNumber(const WmlsValue* value, int32_t* type, int32_t* integer, float* floatValue);
// Integer: an integer; a float truncated (refused outside 32 bits); a
// string read as an integer text.
namespace wmlsdetail {
int32_t argIntegerOfOther(const WmlsValue* value, int32_t* out);
}  // namespace wmlsdetail
inline int32_t wmlsArgInteger(const WmlsValue* value, int32_t* out) {
  if (value->type != kWmlsTypeInteger) return wmlsdetail::argIntegerOfOther(value, out);
  *out = value->integer;
  return 0;
}
// Text: a new text of an integer ("%d"), a float ("%g") or a string; the
// caller frees it.
int32_t wmlsArgText(const WmlsValue* value, char** out);
// String: a string's own text (not copied).
inline int32_t wmlsArgString(const WmlsValue* value, const char** out) {
  if (value->type != kWmlsTypeString) {
    *out = nullptr;
    return kWmlsLibRefused;
  }
  *out = value->text != nullptr ? value->text : "";
  return 0;
}
