// The interpreter: the code of each function is read once, at load, into
// one record per code byte (wmlsDecodeCode), and a loop runs the records
// by threaded dispatch, each record naming its handler.
//
// Opcodes 1 to 60 are the long forms; any other byte is tested for the
// short forms, whose top bits name the instruction and whose low bits
// carry a small operand, in a fixed order (JUMP_FW_S, JUMP_BW_S,
// TJUMP_FW_S, CALL_S, CALL_LIB_S, LOAD_VAR_S, STORE_VAR_S, INCR_VAR_S,
// LOAD_CONST_S); a byte none of them claims stops the run. Operand bytes
// follow the opcode, 16-bit ones high byte first; an instruction whose
// operands would lie past the code stops the run rather than read beyond
// it.
//
// Jumps are counted from the jump instruction itself, so a target may fall
// inside another instruction's operands: the bytes there are then read as
// opcodes, exactly as the phone did, which is why every byte has a record
// of its own. A pc at or past the code size ends the function (such
// targets land on the record past the last byte, the function's end); a
// backward jump past the start stops the run.
//
// A few short sequences the compiler writes for loops and recursion run
// as one record when the values met allow it, counting a step for each of
// their instructions, so that a run ends exactly where it would one
// instruction at a time.
//
// Calls advance the pc before they run, so that a suspension (a host call
// answering "wait", turned into kWmlsSuspended) saves the position after
// the calling instruction. Each instruction is a step; the run ends when
// its steps, with one per 64 bytes of text work, pass the bound.
#include "wmls_interp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wmls_lib.h"
#include "wmls_loader.h"
#include "wmls_ops.h"
#include "wmls_value.h"

namespace {

// Opcodes of the long forms.
enum : uint8_t {
  kOpJumpFw = 0x01, kOpJumpFwW, kOpJumpBw, kOpJumpBwW, kOpTjumpFw, kOpTjumpFwW, kOpTjumpBw,
  kOpTjumpBwW, kOpCall, kOpCallLib, kOpCallLibW, kOpCallUrl, kOpCallUrlW, kOpLoadVar,
  kOpStoreVar, kOpIncrVar, kOpDecrVar, kOpLoadConst, kOpLoadConstW, kOpConst0, kOpConst1,
  kOpConstM1, kOpConstEs, kOpConstInvalid, kOpConstTrue, kOpConstFalse, kOpIncr, kOpDecr,
  kOpAddAsg, kOpSubAsg, kOpUminus, kOpAdd, kOpSub, kOpMul, kOpDiv, kOpIdiv, kOpRem, kOpBAnd,
  kOpBOr, kOpBXor, kOpBNot, kOpBLshift, kOpBRsshift, kOpBRszshift, kOpEq, kOpLe, kOpLt, kOpGe,
  kOpGt, kOpNe, kOpNot, kOpScand, kOpScor, kOpTobool, kOpPop, kOpTypeof, kOpIsvalid, kOpReturn,
  kOpReturnEs, kOpDebug,
};
static_assert(kOpDebug == 0x3C);

inline WmlsVariable* variableAt(WmlsContext* c, uint32_t index) {
  WmlsVariable* v = c->variables;
  while (v != nullptr && index-- > 0) v = v->next;
  return v;
}

size_t textLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// Replaces a variable's text, whatever the new length; the old text stays
// when memory runs out.
int32_t setText(WmlsContext* c, WmlsVariable* v, const char* text) {
  size_t n = std::strlen(text);
  size_t old = textLength(v->text);
  if (wmlsChargeMemory(c, static_cast<int64_t>(n) - static_cast<int64_t>(old)) != 0) {
    return kWmlsOutOfMemory;
  }
  // Variables are rewritten at nearly every store.
  char* copy = wmlsdetail::newText(n);
  if (copy == nullptr) {
    wmlsChargeMemory(c, static_cast<int64_t>(old) - static_cast<int64_t>(n));
    return kWmlsOutOfMemory;
  }
  std::memcpy(copy, text, n + 1);
  wmlsdetail::freeText(v->text);
  v->text = copy;
  wmlsCountText(c, n);
  return 0;
}

// A number variable keeps no text: its "%d" or "%g" text is made when it
// is read (materialize).
void dropTextNow(WmlsContext* c, WmlsVariable* v) {
  wmlsChargeMemory(c, -static_cast<int64_t>(std::strlen(v->text)));
  wmlsdetail::freeText(v->text);
  v->text = nullptr;
}

inline void dropText(WmlsContext* c, WmlsVariable* v) {
  if (v->text != nullptr) dropTextNow(c, v);
}

inline int32_t setInteger(WmlsContext* c, WmlsVariable* v, int32_t value) {
  dropText(c, v);
  v->type = kWmlsTypeInteger;
  v->integer = value;
  v->floatValue = 0.0f;
  return 0;
}

int32_t setString(WmlsContext* c, WmlsVariable* v, const char* text) {
  int32_t status = setText(c, v, text);
  if (status != 0) return status;
  v->type = kWmlsTypeString;
  v->integer = 0;
  v->floatValue = 0.0f;
  return 0;
}

// A string popped off the stack: the variable takes its text as it is
// (counted as setText counts a copy), so a store copies nothing.
// length is the text's, known from its stack entry.
int32_t takeString(WmlsContext* c, WmlsVariable* v, WmlsValue* popped, size_t length) {
  const size_t n = length;
  size_t old = textLength(v->text);
  if (wmlsChargeMemory(c, static_cast<int64_t>(n) - static_cast<int64_t>(old)) != 0) {
    return kWmlsOutOfMemory;
  }
  wmlsdetail::freeText(v->text);
  v->text = popped->text;
  popped->text = nullptr;
  wmlsCountText(c, n);
  v->type = kWmlsTypeString;
  v->integer = 0;
  v->floatValue = 0.0f;
  return 0;
}

// A float result that is not finite is invalid: the variable then holds
// the text "invalid" as a string, which loads as invalid.
int32_t setFloat(WmlsContext* c, WmlsVariable* v, float value) {
  if (!std::isfinite(value)) return setString(c, v, kWmlsTextInvalid);
  dropText(c, v);
  v->type = kWmlsTypeFloat;
  v->integer = 0;
  v->floatValue = value;
  return 0;
}

int32_t pushInteger(WmlsContext* c, int32_t value) { return wmlsPushInteger(c, value); }
int32_t pushFloat(WmlsContext* c, float value) {
  if (!std::isfinite(value)) return wmlsPush(c, kWmlsTextInvalid, 0, 0.0f, kWmlsTypeInvalid);
  return wmlsPushFloatValue(c, value);
}
int32_t pushText(WmlsContext* c, const char* text) { return wmlsPush(c, text, 0, 0.0f, kWmlsTypeString); }
int32_t pushInvalid(WmlsContext* c) { return pushText(c, kWmlsTextInvalid); }
int32_t pushBoolean(WmlsContext* c, bool value) {
  return pushText(c, value ? kWmlsTextTrue : kWmlsTextFalse);
}

int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The popped value, held here and freed whatever the handler's outcome;
// value is none when the stack was empty.
struct Popped {
  WmlsValue held;
  WmlsValue* value;
  explicit Popped(WmlsContext* c) : value(wmlsPopInto(c, &held) ? &held : nullptr) {}
  ~Popped() {
    if (value != nullptr) wmlsClearValue(value);
  }
  Popped(const Popped&) = delete;
  Popped& operator=(const Popped&) = delete;
};

int32_t pushVariable(WmlsContext* c, const WmlsVariable* v) {
  if (v->type == kWmlsTypeInteger) return wmlsPushInteger(c, v->integer);
  if (v->type == kWmlsTypeFloat) return wmlsPushFloatValue(c, v->floatValue);
  const char* text = v->text != nullptr ? v->text : "";
  const size_t length = std::strlen(text);
  wmlsCountText(c, length);
  return wmlsdetail::pushText(c, text, length);
}

// The short conditional jump's test: false, 0, 0.0, "" and invalid jump.
bool shortJumpTaken(const WmlsValue* v) {
  switch (v->type) {
    case kWmlsTypeBoolean: return wmlsBoolNumber(v) == 0;
    case kWmlsTypeInteger: return v->integer == 0;
    case kWmlsTypeFloat: return v->floatValue == 0.0f;
    case kWmlsTypeString: return v->text == nullptr || v->text[0] == '\0';
    default: return true;
  }
}

// The long conditional jumps: invalid, or a boolean view "false", jump; an
// empty stack or a view that cannot be made falls through.
int32_t longJumpTaken(WmlsContext* c, bool* taken) {
  *taken = false;
  Popped p(c);
  if (p.value == nullptr) return 0;
  if (p.value->type == kWmlsTypeInvalid) {
    *taken = true;
    return 0;
  }
  char* view = wmlsToBoolText(p.value);
  if (view == nullptr) return 0;
  *taken = std::strcmp(view, kWmlsTextFalse) == 0;
  free(view);
  return 0;
}

// The value's truth for NOT: 1, 0, or -1 for invalid.
int32_t truthOf(const WmlsValue* v) {
  switch (v->type) {
    case kWmlsTypeInteger: return v->integer != 0;
    case kWmlsTypeFloat: return v->floatValue != 0.0f;
    case kWmlsTypeString: return v->text != nullptr && v->text[0] != '\0';
    case kWmlsTypeBoolean: return wmlsBoolNumber(v);
    default: return -1;
  }
}

// The boolean view for SCAND and SCOR: 1 true, 0 false, -1 invalid or none.
int32_t viewOf(const WmlsValue* v) {
  char* view = wmlsToBoolText(v);
  if (view == nullptr) return -1;
  int32_t result = std::strcmp(view, kWmlsTextTrue) == 0 ? 1 : std::strcmp(view, kWmlsTextFalse) == 0 ? 0 : -1;
  free(view);
  return result;
}

// Drops the top value, a number (it holds no text).
void dropNumber(WmlsContext* c) {
  WmlsValue* top = c->stack;
  c->bytesHeld = top->heldBytes > c->bytesHeld ? 0 : c->bytesHeld - top->heldBytes;
  c->stack = top->next;
  --c->stackDepth;
}

bool bothIntegers(const WmlsContext* c) {
  const WmlsValue* b = c->stack;
  return b != nullptr && b->next != nullptr && b->type == kWmlsTypeInteger &&
         b->next->type == kWmlsTypeInteger;
}

bool isNumber(const WmlsValue* v) { return v->type == kWmlsTypeInteger || v->type == kWmlsTypeFloat; }

bool bothNumbers(const WmlsContext* c) {
  const WmlsValue* b = c->stack;
  return b != nullptr && b->next != nullptr && isNumber(b) && isNumber(b->next);
}

// The comparisons by the order of two integers: bit 0 holds for a < b,
// bit 1 for a == b, bit 2 for a > b.
constexpr uint8_t kComparisonHolds[] = {
    0b010,  // EQ
    0b011,  // LE
    0b001,  // LT
    0b110,  // GE
    0b100,  // GT
    0b101,  // NE
};
bool compareIntegers(uint8_t op, int32_t a, int32_t b) {
  const uint32_t order = static_cast<uint32_t>((a > b) - (a < b) + 1);
  return ((kComparisonHolds[static_cast<uint8_t>(op - kOpEq)] >> order) & 1u) != 0;
}

}  // namespace

int32_t wmlsMaterializeText(WmlsContext* c, WmlsVariable* v) {
  if (v->text != nullptr) return 0;
  char buffer[kWmlsNumberTextSize];
  if (v->type == kWmlsTypeInteger) {
    std::snprintf(buffer, sizeof buffer, "%d", v->integer);
  } else if (v->type == kWmlsTypeFloat) {
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v->floatValue));
  } else {
    buffer[0] = '\0';
  }
  const int32_t type = v->type;
  const int32_t integer = v->integer;
  const float floatValue = v->floatValue;
  int32_t status = setText(c, v, buffer);
  v->type = type;
  v->integer = integer;
  v->floatValue = floatValue;
  return status;
}

int32_t wmlsOpStoreVar(WmlsContext* c, uint32_t index) {
  const size_t pushedLength =
      c->stackDepth > 0 && c->stack->text != nullptr ? wmlsStackTextLength(c->stack) : 0;
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return kWmlsBadStoreIndex;
  const WmlsValue* value = p.value;
  switch (value->type) {
    case kWmlsTypeInteger: return setInteger(c, v, value->integer);
    case kWmlsTypeFloat:
      dropText(c, v);
      v->type = kWmlsTypeFloat;
      v->integer = 0;
      v->floatValue = value->floatValue;
      return 0;
    case kWmlsTypeString:
      if (p.value->text != nullptr) return takeString(c, v, p.value, pushedLength);
      return setString(c, v, "");
    case kWmlsTypeBoolean: {
      int32_t status = setText(c, v, wmlsBoolNumber(value) != 0 ? kWmlsTextTrue : kWmlsTextFalse);
      if (status == 0) v->type = kWmlsTypeBoolean;
      return status;
    }
    default: {
      int32_t status = setText(c, v, kWmlsTextInvalid);
      if (status == 0) v->type = kWmlsTypeInvalid;
      return status;
    }
  }
}

int32_t wmlsOpLoadConst(WmlsContext* c, uint32_t index) {
  const WmlsConstant* k = wmlsGetConstant(c, index);
  if (k == nullptr) return kWmlsBadConstantIndex;
  switch (k->kind) {
    case kWmlsConstInt8:
    case kWmlsConstInt16:
    case kWmlsConstInt32: return pushInteger(c, k->integer);
    case kWmlsConstFloat32: return wmlsPush(c, nullptr, 0, k->floatValue, kWmlsTypeFloat);
    default: {
      wmlsCountText(c, k->textLength);
      // Pushed as wmlsPush pushes a string, to its first NUL.
      const char* text = k->text != nullptr ? k->text : "";
      return wmlsdetail::pushText(c, text, std::strlen(text));
    }
  }
}

int32_t wmlsOpIncrVar(WmlsContext* c, uint32_t index) {
  WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return kWmlsBadArgument;
  switch (v->type) {
    case kWmlsTypeInteger: return setInteger(c, v, wrapAdd(v->integer, 1));
    case kWmlsTypeFloat: return setFloat(c, v, v->floatValue + 1.0f);
    case kWmlsTypeString: {
      float number = wmlsLooseNumber(v->text) + 1.0f;
      char buffer[kWmlsNumberTextSize];
      std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(number));
      return setString(c, v, std::isfinite(number) ? buffer : kWmlsTextInvalid);
    }
    default: return 0;
  }
}

int32_t wmlsOpDecrVar(WmlsContext* c, uint32_t index) {
  WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return kWmlsBadArgument;
  if (v->type == kWmlsTypeInteger) return setInteger(c, v, wrapSub(v->integer, 1));
  if (v->type == kWmlsTypeFloat) return setFloat(c, v, v->floatValue - 1.0f);
  return 0;
}

int32_t wmlsOpAddAsg(WmlsContext* c, uint32_t index) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsBadArgument;
  WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return kWmlsBadAddAsgIndex;
  const WmlsValue* value = p.value;
  switch (value->type) {
    case kWmlsTypeInteger:
      if (v->type == kWmlsTypeInteger) return setInteger(c, v, wrapAdd(v->integer, value->integer));
      if (v->type == kWmlsTypeFloat) return setFloat(c, v, v->floatValue + static_cast<float>(value->integer));
      return 0;
    case kWmlsTypeFloat:
      if (v->type == kWmlsTypeInteger) return setFloat(c, v, static_cast<float>(v->integer) + value->floatValue);
      if (v->type == kWmlsTypeFloat) return setFloat(c, v, v->floatValue + value->floatValue);
      return 0;
    case kWmlsTypeString: {
      if (v->type != kWmlsTypeString || value->text == nullptr) return 0;
      size_t a = std::strlen(v->text), b = std::strlen(value->text);
      if (a + b + 1 > wmlsRunLimits().memory) return kWmlsOutOfMemory;
      auto* joined = static_cast<char*>(calloc(a + b + 1, 1));
      if (joined == nullptr) return kWmlsOutOfMemory;
      std::memcpy(joined, v->text, a);
      std::memcpy(joined + a, value->text, b + 1);
      int32_t status = setText(c, v, joined);
      free(joined);
      return status;
    }
    case kWmlsTypeInvalid: return setString(c, v, kWmlsTextInvalid);
    default: return 0;
  }
}

int32_t wmlsOpSubAsg(WmlsContext* c, uint32_t index) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsBadArgument;
  WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return kWmlsBadSubAsgIndex;
  const WmlsValue* value = p.value;
  switch (value->type) {
    case kWmlsTypeInteger:
      if (v->type == kWmlsTypeInteger) return setInteger(c, v, wrapSub(v->integer, value->integer));
      if (v->type == kWmlsTypeFloat) return setFloat(c, v, v->floatValue - static_cast<float>(value->integer));
      return 0;
    case kWmlsTypeFloat:
      if (v->type == kWmlsTypeInteger) return setFloat(c, v, static_cast<float>(v->integer) - value->floatValue);
      if (v->type == kWmlsTypeFloat) return setFloat(c, v, v->floatValue - value->floatValue);
      return 0;
    case kWmlsTypeInvalid: return setString(c, v, kWmlsTextInvalid);
    default: {
      // A string or boolean value leaves the variable its present text, as
      // a string.
      int32_t status = wmlsMaterializeText(c, v);
      if (status != 0) return status;
      v->type = kWmlsTypeString;
      v->integer = 0;
      v->floatValue = 0.0f;
      return 0;
    }
  }
}

int32_t wmlsOpIncr(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  if (p.value->type == kWmlsTypeInteger) return pushInteger(c, wrapAdd(p.value->integer, 1));
  if (p.value->type == kWmlsTypeFloat) return pushFloat(c, p.value->floatValue + 1.0f);
  return pushInvalid(c);
}

int32_t wmlsOpDecr(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  if (p.value->type == kWmlsTypeInteger) return pushInteger(c, wrapSub(p.value->integer, 1));
  if (p.value->type == kWmlsTypeFloat) return pushFloat(c, p.value->floatValue - 1.0f);
  return pushInvalid(c);
}

int32_t wmlsOpUminus(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  const WmlsValue* v = p.value;
  switch (v->type) {
    case kWmlsTypeInteger: return pushInteger(c, wrapSub(0, v->integer));
    case kWmlsTypeFloat: return pushFloat(c, -v->floatValue);
    case kWmlsTypeBoolean: return pushInteger(c, -wmlsBoolNumber(v));
    case kWmlsTypeString: {
      const char* text = v->text != nullptr ? v->text : "";
      int32_t error = 0;
      if (std::strchr(text, '.') == nullptr && std::strchr(text, 'e') == nullptr) {
        int32_t n = wmlsStrToInt(text, &error);
        return error != 0 ? pushInvalid(c) : pushInteger(c, wrapSub(0, n));
      }
      float f = wmlsStrToFloat(text, &error);
      return error != 0 ? pushInvalid(c) : pushFloat(c, -f);
    }
    default: return pushInvalid(c);
  }
}

int32_t wmlsOpNot(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  int32_t truth = truthOf(p.value);
  if (truth < 0) return pushInvalid(c);
  return pushBoolean(c, truth == 0);
}

int32_t wmlsOpTobool(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  char* view = wmlsToBoolText(p.value);
  if (view == nullptr) return kWmlsOutOfMemory;
  int32_t status = wmlsPush(c, view, 0, 0.0f, kWmlsTypeBoolean);
  free(view);
  return status;
}

int32_t wmlsOpScand(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  int32_t b = viewOf(p.value);
  if (b == 1) return pushBoolean(c, true);
  int32_t status = b == 0 ? pushBoolean(c, false) : pushInvalid(c);
  return status != 0 ? status : pushBoolean(c, false);
}

int32_t wmlsOpScor(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  int32_t b = viewOf(p.value);
  if (b == 0) return pushBoolean(c, true);
  int32_t status = b == 1 ? pushBoolean(c, true) : pushInvalid(c);
  return status != 0 ? status : pushBoolean(c, false);
}

int32_t wmlsOpTypeof(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  return pushInteger(c, p.value->type);
}

int32_t wmlsOpIsvalid(WmlsContext* c) {
  Popped p(c);
  if (p.value == nullptr) return kWmlsStackEmpty;
  return pushBoolean(c, p.value->type != kWmlsTypeInvalid);
}

namespace {

// What an opcode byte is: a long form (its own number, 1 to 60), a short
// form, or nothing. Short forms are told apart in a fixed order by their
// top bits.
enum : uint8_t {
  kKindBad = 0,
  kKindJumpFwS = 0x40, kKindJumpBwS, kKindTjumpFwS, kKindCallS, kKindCallLibS, kKindLoadVarS,
  kKindStoreVarS, kKindIncrVarS, kKindLoadConstS,
};

constexpr uint8_t classify(uint32_t op) {
  if (op >= kOpJumpFw && op <= kOpDebug) return static_cast<uint8_t>(op);
  if ((op & 0xE0) == 0x80) return kKindJumpFwS;
  if ((op & 0xE0) == 0xA0) return kKindJumpBwS;
  if ((op & 0xE0) == 0xC0) return kKindTjumpFwS;
  if ((op & 0xF8) == 0x60) return kKindCallS;
  if ((op & 0xF8) == 0x68) return kKindCallLibS;
  if ((op & 0xE0) == 0xE0) return kKindLoadVarS;
  if ((op & 0xF0) == 0x40) return kKindStoreVarS;
  if ((op & 0xF8) == 0x70) return kKindIncrVarS;
  if ((op & 0xF0) == 0x50) return kKindLoadConstS;
  return kKindBad;
}

bool isComparison(uint8_t op) { return op >= kOpEq && op <= kOpNe; }
bool isLoadVarS(uint8_t op) { return (op & 0xE0) == 0xE0; }
bool isTjumpFwS(uint8_t op) { return (op & 0xE0) == 0xC0; }
bool isStoreVarS(uint8_t op) { return (op & 0xF0) == 0x40; }
bool isIncrVarS(uint8_t op) { return (op & 0xF8) == 0x70; }
bool isSmallConst(uint8_t op) { return op == kOpConst0 || op == kOpConst1 || op == kOpConstM1; }

// The handlers of decoded code, one label each in the loop below. The
// Fused ones run a sequence of instructions as one when the values met
// allow it, else only their first instruction (LOAD_VAR_S):
//   FusedCompare  x op y, then TJUMP_FW_S
//   FusedStore    z = x + y or x - y (STORE_VAR_S)
//   FusedPush     x + y or x - y left on the stack
//   FusedIncr     x++ as a statement: LOAD_VAR_S x, INCR_VAR_S x, POP
// where y is a variable, a constant (LOAD_CONST_S) or CONST_0, CONST_1,
// CONST_M1. CompareJump is a comparison followed by a forward conditional
// jump, run as one over two integers.
#define WMLS_HANDLERS(X)                                                                          \
  X(Bad) X(End) X(Jump) X(JumpBeforeStart) X(TjumpLong) X(TjumpShort) X(Call) X(CallLib)           \
  X(CallUrl) X(LoadVar) X(LoadVarS) X(StoreVar) X(IncrVar) X(DecrVar) X(LoadConst) X(AddAsg)       \
  X(SubAsg) X(ConstInteger) X(AddSub) X(Compare) X(CompareJump) X(Operator) X(Pop)    \
  X(Return) X(ReturnEs) X(FusedCompare) X(FusedStore) X(FusedPush) X(FusedIncr)

enum Handler : uint8_t {
#define WMLS_HANDLER_ENUM(name) kDo##name,
  WMLS_HANDLERS(WMLS_HANDLER_ENUM)
#undef WMLS_HANDLER_ENUM
  kHandlerCount
};

// A long conditional jump whose target lies before the start (second).
constexpr uint8_t kTargetBeforeStart = 1;

// How a fused sequence's second instruction names its operand (second):
// a variable, or an integer known at load (operand).
enum : uint8_t { kOperandVar = 0, kOperandInteger = 1 };

// Operand bytes after each long opcode.
constexpr uint8_t operandBytes(uint8_t op) {
  switch (op) {
    case kOpJumpFwW: case kOpJumpBwW: case kOpTjumpFwW: case kOpTjumpBwW: case kOpCallLib:
    case kOpLoadConstW: return 2;
    case kOpCallLibW: case kOpCallUrl: return 3;
    case kOpCallUrlW: return 5;
    case kOpJumpFw: case kOpJumpBw: case kOpTjumpFw: case kOpTjumpBw: case kOpCall: case kOpLoadVar:
    case kOpStoreVar: case kOpIncrVar: case kOpDecrVar: case kOpLoadConst: case kOpAddAsg: case kOpSubAsg:
      return 1;
    default: return 0;
  }
}

// The integer constant at index, when the pool holds one there. The pool
// only grows, so what it holds at load it holds for every run.
bool integerConstant(const WmlsContext* c, uint32_t index, int32_t* out) {
  if (c == nullptr || index >= c->constantCount || c->constantTable[index]->kind > kWmlsConstInt32) return false;
  *out = c->constantTable[index]->integer;
  return true;
}

// The instruction at pc; size - pc > 0.
WmlsInstruction decodeAt(const WmlsContext* c, const uint8_t* code, uint32_t size, uint32_t pc) {
  WmlsInstruction d{};
  const uint8_t op = code[pc];
  const uint8_t kind = classify(op);
  const uint32_t after = size - pc - 1;  // bytes after the opcode
  auto u8 = [&](uint32_t k) { return static_cast<uint32_t>(code[pc + k]); };
  auto u16 = [&](uint32_t k) { return (u8(k) << 8) | u8(k + 1); };
  // A target at or past the end ends the function as the end itself does.
  auto forward = [&](uint64_t to) { return static_cast<uint32_t>(std::min<uint64_t>(to, size)); };
  auto jump = [&](uint8_t handler, uint64_t to) {
    d.handler = handler;
    d.target = forward(to);
  };
  // A backward jump past the start stops the run when it is taken.
  auto backward = [&](uint8_t handler, uint32_t o) {
    d.handler = handler;
    if (o > pc) {
      if (handler == kDoJump) d.handler = kDoJumpBeforeStart;
      d.second = kTargetBeforeStart;
    } else {
      d.target = pc - o;
    }
  };
  // An integer constant is pushed as the small ones are.
  auto loadConst = [&](uint32_t index) {
    d.handler = integerConstant(c, index, &d.operand) ? kDoConstInteger : kDoLoadConst;
    if (d.handler == kDoLoadConst) d.operand = static_cast<int32_t>(index);
  };
  d.opcode = op;
  d.next = pc + 1;
  if (kind == kKindBad || (kind < kKindJumpFwS && operandBytes(op) > after) ||
      (kind == kKindCallLibS && after < 1)) {
    d.handler = kDoBad;
    return d;
  }
  if (kind < kKindJumpFwS) d.next = pc + 1 + operandBytes(op);
  switch (kind) {
    case kOpJumpFw: jump(kDoJump, uint64_t{pc} + 2 + u8(1)); break;
    case kOpJumpFwW: jump(kDoJump, uint64_t{pc} + 3 + u16(1)); break;
    case kOpJumpBw: backward(kDoJump, u8(1)); break;
    case kOpJumpBwW: backward(kDoJump, u16(1)); break;
    case kOpTjumpFw: jump(kDoTjumpLong, uint64_t{pc} + 2 + u8(1)); break;
    case kOpTjumpFwW: jump(kDoTjumpLong, uint64_t{pc} + 3 + u16(1)); break;
    case kOpTjumpBw: backward(kDoTjumpLong, u8(1)); break;
    case kOpTjumpBwW: backward(kDoTjumpLong, u16(1)); break;
    case kOpCall: d.handler = kDoCall; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpCallLib:
    case kOpCallLibW:
      d.handler = kDoCallLib;
      d.first = static_cast<uint8_t>(u8(1));
      d.operand = static_cast<int32_t>(op == kOpCallLib ? u8(2) : u16(2));
      break;
    case kOpCallUrl:
    case kOpCallUrlW: {
      const bool wide = op == kOpCallUrlW;
      d.handler = kDoCallUrl;
      d.operand = static_cast<int32_t>(wide ? u16(1) : u8(1));
      d.target = wide ? u16(3) : u8(2);
      d.first = static_cast<uint8_t>(wide ? u8(5) : u8(3));
      break;
    }
    case kOpLoadVar: d.handler = kDoLoadVar; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpStoreVar: d.handler = kDoStoreVar; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpIncrVar: d.handler = kDoIncrVar; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpDecrVar: d.handler = kDoDecrVar; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpAddAsg: d.handler = kDoAddAsg; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpSubAsg: d.handler = kDoSubAsg; d.first = static_cast<uint8_t>(u8(1)); break;
    case kOpLoadConst:
    case kOpLoadConstW: loadConst(op == kOpLoadConst ? u8(1) : u16(1)); break;
    case kOpConst0: case kOpConst1: case kOpConstM1:
      d.handler = kDoConstInteger;
      d.operand = op == kOpConst0 ? 0 : op == kOpConst1 ? 1 : -1;
      break;
    case kOpAdd: case kOpSub: d.handler = kDoAddSub; break;
    case kOpEq: case kOpLe: case kOpLt: case kOpGe: case kOpGt: case kOpNe:
      d.handler = kDoCompare;
      if (after >= 1 && isTjumpFwS(code[pc + 1])) {
        d.handler = kDoCompareJump;
        d.next = pc + 2;
        d.target = forward(uint64_t{pc} + 2 + (code[pc + 1] & 0x1Fu));
      } else if (after >= 2 && code[pc + 1] == kOpTjumpFw) {
        d.handler = kDoCompareJump;
        d.next = pc + 3;
        d.target = forward(uint64_t{pc} + 3 + u8(2));
      }
      break;
    case kOpPop: d.handler = kDoPop; break;
    case kOpReturn: d.handler = kDoReturn; break;
    case kOpReturnEs: d.handler = kDoReturnEs; break;
    case kOpDebug: jump(kDoJump, pc + 1); break;
    case kKindJumpFwS: jump(kDoJump, uint64_t{pc} + 1 + (op & 0x1Fu)); break;
    case kKindJumpBwS: backward(kDoJump, op & 0x1Fu); break;
    case kKindTjumpFwS: jump(kDoTjumpShort, uint64_t{pc} + 1 + (op & 0x1Fu)); break;
    case kKindCallS: d.handler = kDoCall; d.first = op & 0x07u; break;
    case kKindCallLibS:
      d.handler = kDoCallLib;
      d.first = op & 0x07u;
      d.operand = static_cast<int32_t>(u8(1));
      d.next = pc + 2;
      break;
    case kKindStoreVarS: d.handler = kDoStoreVar; d.first = op & 0x0Fu; break;
    case kKindIncrVarS: d.handler = kDoIncrVar; d.first = op & 0x07u; break;
    case kKindLoadConstS: loadConst(op & 0x0Fu); break;
    case kKindLoadVarS: {
      d.handler = kDoLoadVarS;
      d.first = op & 0x1Fu;
      if (after < 2) break;
      const uint8_t op1 = code[pc + 1], op2 = code[pc + 2];
      if (isIncrVarS(op1) && (op1 & 0x07u) == (op & 0x1Fu) && op2 == kOpPop) {
        d.handler = kDoFusedIncr;
        break;
      }
      // A constant that is no integer (or not yet in the pool) leaves the
      // instructions to run one by one.
      if (isLoadVarS(op1)) {
        d.second = kOperandVar;
        d.operand = op1 & 0x1F;
      } else if ((op1 & 0xF0) == 0x50 && integerConstant(c, op1 & 0x0Fu, &d.operand)) {
        d.second = kOperandInteger;
      } else if (isSmallConst(op1)) {
        d.second = kOperandInteger;
        d.operand = op1 == kOpConst0 ? 0 : op1 == kOpConst1 ? 1 : -1;
      } else {
        d.operand = 0;
        break;
      }
      d.opcode = op2;
      const bool arithmetic = op2 == kOpAdd || op2 == kOpSub;
      const uint8_t op3 = after >= 3 ? code[pc + 3] : 0;
      if (after >= 3 && isComparison(op2) && isTjumpFwS(op3)) {
        d.handler = kDoFusedCompare;
        d.target = forward(uint64_t{pc} + 4 + (op3 & 0x1Fu));
      } else if (after >= 3 && arithmetic && isStoreVarS(op3)) {
        d.handler = kDoFusedStore;
        d.target = op3 & 0x0Fu;
      } else if (arithmetic) {
        d.handler = kDoFusedPush;
      }
      break;
    }
    default: d.handler = kDoOperator; break;
  }
  return d;
}

// Where the running function has no variable: read as no integer, and
// never written (the table hands it out only to readers that check).
WmlsVariable gNoVariable = {nullptr, 0, 0.0f, kWmlsTypeInvalid, nullptr};

// The running function's variables by index. Its list stays the same
// records while it runs (a call sets it aside and puts it back), so the
// first ones are looked up once; the table follows the list should its
// head change. Entries past the list hold gNoVariable, so that the short
// forms' indices read the table as it stands.
struct VariableTable {
  static constexpr uint32_t kHeld = 32;  // what the short forms reach
  WmlsContext* c;
  const WmlsVariable* head = nullptr;
  uint32_t count = 0;
  WmlsVariable* at[kHeld];
  explicit VariableTable(WmlsContext* context) : c(context) {
    for (WmlsVariable*& v : at) v = &gNoVariable;
    fill();
  }
  void fill() {
    head = c->variables;
    const uint32_t old = count;
    count = 0;
    for (WmlsVariable* v = c->variables; v != nullptr && count < kHeld; v = v->next) at[count++] = v;
    for (uint32_t i = count; i < old; ++i) at[i] = &gNoVariable;
  }
  // After a call: the list is the same unless a handler changed it.
  void follow() {
    if (c->variables != head) fill();
  }
  // A short form's variable (index below kHeld), or gNoVariable.
  WmlsVariable* shortForm(uint32_t index) const { return at[index & (kHeld - 1)]; }
  // Any index's variable, or none.
  WmlsVariable* operator[](uint32_t index) {
    if (index < kHeld) return index < count ? at[index] : nullptr;
    return count < kHeld ? nullptr : variableAt(c, index);
  }
};

bool isInteger(const WmlsVariable* v) { return v->type == kWmlsTypeInteger; }

// The integer a fused sequence's second instruction pushes, when it
// pushes one: an integer variable or an integer known at load.
inline bool fusedOperand(const VariableTable& vars, const WmlsInstruction* ins, int32_t* out) {
  if (ins->second == kOperandVar) {
    const WmlsVariable* v = vars.shortForm(static_cast<uint32_t>(ins->operand));
    if (!isInteger(v)) return false;
    *out = v->integer;
    return true;
  }
  *out = ins->operand;
  return true;
}

// A call whose arguments are all numbers and whose callee has no locals (a
// recursive function's usual case) runs in the interpreter's own loop
// instead of nesting: the callee's frame pushed on the frame stack, its
// variables in place and the depth counted, with the same records and
// bytes as wmlsOpCall makes. The bytes are charged at once, and only when
// all of them fit: wmlsOpCall charges record by record, each variable
// about what its argument gave back, and so could fail at none of its
// steps either. None when the call must go through wmlsOpCall.
inline WmlsFrame* enterNumberCall(WmlsContext* c, uint32_t index, const WmlsRunLimits& limits) {
  if (index >= c->functionCount || c->callDepth >= limits.callDepth) return nullptr;
  const WmlsFunction* f = c->functionTable[index];
  const uint32_t n = f->argumentCount;
  if (f->localCount != 0 || c->stackDepth < n) return nullptr;
  // The records come from the kept ones only (every field is set here):
  // while too few are kept the call takes wmlsOpCall's way, which makes
  // the same records on the heap and keeps them when the call ends.
  // Nothing of the run changes until all of them are taken.
  WmlsFrame* frame = c->spareFrames;
  if (frame == nullptr) return nullptr;
  c->spareFrames = frame->next;
  // The arguments sit in the stack's storage, the last one on top. Their
  // variables are made last argument first, each put before the ones
  // made, so the list ends in argument order.
  WmlsValue* const first = c->stackSlots + (c->stackDepth - n);
  WmlsVariable* ordered = nullptr;
  uint64_t popped = 0;
  for (const WmlsValue* argument = c->stackSlots + c->stackDepth; argument != first;) {
    --argument;
    if (!isNumber(argument)) goto refuse;
    popped += argument->heldBytes;
    WmlsVariable* v = c->spareVariables;
    if (v == nullptr) goto refuse;
    c->spareVariables = v->next;
    v->text = nullptr;
    v->type = argument->type;
    v->integer = argument->type == kWmlsTypeInteger ? argument->integer : 0;
    v->floatValue = argument->type == kWmlsTypeFloat ? argument->floatValue : 0.0f;
    v->next = ordered;
    ordered = v;
  }
  {
    // (Both counts are far below 2^64: their sum cannot wrap.)
    const uint64_t held = popped > c->bytesHeld ? 0 : c->bytesHeld - popped;
    const uint64_t charged = n * (sizeof(WmlsVariable) + 1) + sizeof(WmlsFrame);
    if (held + charged > limits.memory) goto refuse;
    // The arguments off the stack (numbers: no text to free).
    c->stackDepth -= n;
    c->stack = c->stackDepth > 0 ? first - 1 : nullptr;
    c->bytesHeld = held + charged;
  }
  frame->code = f->code;
  frame->codeSize = f->codeSize;
  frame->pc = 0;
  frame->kind = kWmlsFrameCall;
  frame->savedVariables = c->variables;
  frame->decoded = f->decoded;
  frame->next = c->frames;
  c->frames = frame;
  c->variables = ordered;
  ++c->callDepth;
  return frame;

refuse:
  while (ordered != nullptr) {
    WmlsVariable* next = ordered->next;
    wmlsdetail::keepVariable(c, ordered);
    ordered = next;
  }
  wmlsdetail::keepFrame(c, frame);
  return nullptr;
}

// Ends a call frame on top as wmlsOpCall ends it: the frame off and its
// bytes back, the depth back, the empty string pushed as the result when
// the stack is empty, the callee's variables freed and the caller's
// restored; the push's status.
inline int32_t leaveCall(WmlsContext* c, WmlsFrame* frame) {
  WmlsVariable* saved = frame->savedVariables;
  c->frames = frame->next;
  c->bytesHeld = sizeof(WmlsFrame) > c->bytesHeld ? 0 : c->bytesHeld - sizeof(WmlsFrame);
  wmlsdetail::keepFrame(c, frame);
  --c->callDepth;
  const int32_t status = c->stack == nullptr ? wmlsPush(c, "", 0, 0.0f, kWmlsTypeString) : 0;
  // Variables that hold no text (a number call's) go back to the kept
  // records as they are, with the bytes wmlsFreeRunVariables gives back.
  WmlsVariable* list = c->variables;
  uint64_t bytes = 0;
  WmlsVariable* last = nullptr;
  for (WmlsVariable* v = list; v != nullptr; v = v->next) {
    if (v->text != nullptr) {
      last = nullptr;
      break;
    }
    bytes += sizeof(WmlsVariable) + 1;
    last = v;
  }
  if (last != nullptr) {
    last->next = c->spareVariables;
    c->spareVariables = list;
    c->bytesHeld = bytes > c->bytesHeld ? 0 : c->bytesHeld - bytes;
  } else {
    wmlsFreeRunVariables(c, list);
  }
  c->variables = saved;
  return status;
}

// The instructions that only call their handler (the text constants among
// them).
int32_t runOperator(WmlsContext* c, uint8_t op) {
  switch (op) {
    case kOpIncr: return wmlsOpIncr(c);
    case kOpDecr: return wmlsOpDecr(c);
    case kOpUminus: return wmlsOpUminus(c);
    case kOpAdd: return wmlsOpAdd(c);
    case kOpSub: return wmlsOpSub(c);
    case kOpMul: return wmlsOpMul(c);
    case kOpDiv: return wmlsOpDiv(c);
    case kOpIdiv: return wmlsOpIdiv(c);
    case kOpRem: return wmlsOpRem(c);
    case kOpBAnd: return wmlsOpBAnd(c);
    case kOpBOr: return wmlsOpBOr(c);
    case kOpBXor: return wmlsOpBXor(c);
    case kOpBNot: return wmlsOpBNot(c);
    case kOpBLshift: return wmlsOpBLshift(c);
    case kOpBRsshift: return wmlsOpBRsshift(c);
    case kOpBRszshift: return wmlsOpBRszshift(c);
    case kOpEq: return wmlsOpEq(c);
    case kOpLe: return wmlsOpLe(c);
    case kOpLt: return wmlsOpLt(c);
    case kOpGe: return wmlsOpGe(c);
    case kOpGt: return wmlsOpGt(c);
    case kOpNe: return wmlsOpNe(c);
    case kOpNot: return wmlsOpNot(c);
    case kOpScand: return wmlsOpScand(c);
    case kOpScor: return wmlsOpScor(c);
    case kOpTobool: return wmlsOpTobool(c);
    case kOpTypeof: return wmlsOpTypeof(c);
    case kOpIsvalid: return wmlsOpIsvalid(c);
    case kOpConstEs: return pushText(c, "");
    case kOpConstInvalid: return pushInvalid(c);
    case kOpConstTrue: return pushBoolean(c, true);
    case kOpConstFalse: return pushBoolean(c, false);
    default: return kWmlsBadOpcode;
  }
}

}  // namespace

void wmlsDecodeCode(const WmlsContext* context, const uint8_t* code, uint32_t size, WmlsInstruction* out) {
  for (uint32_t pc = 0; pc < size; ++pc) out[pc] = decodeAt(context, code, size, pc);
  out[size] = WmlsInstruction{};
  out[size].handler = kDoEnd;
  out[size].next = size;
  out[size].target = size;
}

namespace {

// The loop over one frame's decoded code and the calls it runs in place
// (their count in *inlinedOut when it ends): 0 when the frame ends, else as
// wmlsInterpret.
int32_t interpretLoop(WmlsFrame* frame, WmlsContext* c, uint32_t* inlinedOut) {
  const WmlsInstruction* decoded = frame->decoded;
  const WmlsRunLimits limits = wmlsRunLimits();
  const uint64_t stepLimit = limits.steps;
  const uint64_t memoryLimit = limits.memory;
  // The record at the pc; the pc is its place among the function's.
  const WmlsInstruction* ins = decoded + frame->pc;
  VariableTable vars(c);
  // Moves the loop onto another frame's code, at its saved pc.
  auto switchTo = [&](WmlsFrame* to) {
    frame = to;
    decoded = to->decoded;
    ins = decoded + to->pc;
    vars.fill();
  };

  // The run's step count is kept here while the loop runs and handed back
  // to the context around every handler (which may count text or run a
  // nested function) and whenever the loop ends. An instruction may run
  // while steps stays at or below stepEnd: the bound less the text work.
  uint64_t steps = c->stepCount;
  uint64_t stepEnd = 0;
  auto reload = [&] {
    steps = c->stepCount;
    const uint64_t text = c->textBytes / kWmlsTextBytesPerStep;
    stepEnd = text >= stepLimit ? 0 : stepLimit - text;
  };
  reload();
  // Calls run in place, counted here while the loop runs.
  uint32_t inlined = 0;
  // Every way out hands the step count and that count back.
#define EXIT(status)          \
  do {                        \
    c->stepCount = steps;     \
    *inlinedOut = inlined;    \
    return (status);          \
  } while (0)
  // Each instruction is a step; the function's end is none.
#define STEP()                                    \
  do {                                            \
    if (++steps > stepEnd) EXIT(kWmlsStepLimit);  \
  } while (0)
#define PC() static_cast<uint32_t>(ins - decoded)
#define GO_TO(to) (ins = decoded + (to))
#define DISPATCH() goto* kHandlers[ins->handler]
#define RUN(expr)                     \
  do {                                \
    c->stepCount = steps;             \
    int32_t s_ = (expr);              \
    reload();                         \
    if (s_ != 0) EXIT(s_);           \
  } while (0)
  // Calls: the pc is already past the instruction and saved with it.
#define CALL(expr)                                              \
  do {                                                          \
    frame->pc = PC();                                           \
    c->stepCount = steps;                                       \
    int32_t s_ = (expr);                                        \
    reload();                                                   \
    vars.follow();                                              \
    if (s_ == kWmlsWait || s_ == kWmlsSuspended) EXIT(kWmlsSuspended); \
    if (s_ != 0) EXIT(s_);                                     \
  } while (0)
  // A fast path that neither counts text nor reads the step count.
#define RUN_FAST(expr)                \
  do {                                \
    int32_t s_ = (expr);              \
    if (s_ != 0) EXIT(s_);           \
  } while (0)
  // A call run in place: the callee's frame starts at its first byte, the
  // caller's pc already saved past the call.
#define ENTER(callee)         \
  do {                        \
    frame->pc = PC();         \
    (callee)->pc = 0;         \
    switchTo(callee);         \
    ++inlined;                \
  } while (0)
  // The end of a function run in place (RETURN, or its pc at or past its
  // code size): the caller goes on after its call.
#define LEAVE()                           \
  do {                                    \
    --inlined;                            \
    int32_t s_ = leaveCall(c, frame);     \
    if (s_ != 0) EXIT(s_);                \
    switchTo(c->frames);                  \
  } while (0)
  // A fused sequence of n instructions runs only when all n steps fit in
  // the run's bound and the values its instructions would push one by one
  // fit in the run's memory, so that it ends exactly where the single
  // instructions would; it then counts its n steps. Else its first
  // instruction runs alone, counting its own step.
  // (The bytes held are far below 2^64: their sum with a value's cannot wrap.)
#define FITS(n, valueBytes) \
  (steps + (n) <= stepEnd && c->bytesHeld + (valueBytes) <= memoryLimit)
#define FUSED(n) (steps += (n))

  static const void* const kHandlers[kHandlerCount] = {
#define WMLS_HANDLER_LABEL(name) &&do_##name,
      WMLS_HANDLERS(WMLS_HANDLER_LABEL)
#undef WMLS_HANDLER_LABEL
  };

  DISPATCH();

do_Bad:
  STEP();
  EXIT(kWmlsBadOpcode);

do_End:
  if (inlined == 0) {
    frame->pc = PC();
    EXIT(0);
  }
  LEAVE();
  DISPATCH();

do_Jump:
  STEP();
  GO_TO(ins->target);
  DISPATCH();

do_JumpBeforeStart:
  STEP();
  EXIT(kWmlsJumpBeforeStart);

do_TjumpLong: {
  STEP();
  bool taken = false;
  RUN(longJumpTaken(c, &taken));
  if (taken && ins->second == kTargetBeforeStart) EXIT(kWmlsJumpBeforeStart);
  GO_TO(taken ? ins->target : ins->next);
  DISPATCH();
}

do_TjumpShort: {
  STEP();
  WmlsValue v;
  if (!wmlsPopInto(c, &v)) EXIT(kWmlsStackEmpty);
  const bool taken = shortJumpTaken(&v);
  wmlsClearValue(&v);
  GO_TO(taken ? ins->target : ins->next);
  DISPATCH();
}

do_Call: {
  STEP();
  const uint32_t index = ins->first;
  GO_TO(ins->next);
  if (WmlsFrame* callee = enterNumberCall(c, index, limits)) {
    ENTER(callee);
    DISPATCH();
  }
  CALL(wmlsOpCall(index, c));
  DISPATCH();
}

do_CallLib: {
  STEP();
  const WmlsInstruction* call = ins;
  GO_TO(call->next);
  CALL(wmlsCallLibrary(c, call->first, static_cast<uint16_t>(call->operand)));
  DISPATCH();
}

do_CallUrl: {
  STEP();
  const WmlsInstruction* call = ins;
  GO_TO(call->next);
  CALL(wmlsOpCallUrl(static_cast<uint32_t>(call->operand), call->target, call->first, c));
  DISPATCH();
}

do_LoadVar: {
  STEP();
  const WmlsVariable* v = vars[ins->first];
  if (v == nullptr) EXIT(kWmlsNotFound);
  RUN(pushVariable(c, v));
  GO_TO(ins->next);
  DISPATCH();
}

do_LoadVarS: {
  STEP();
  const WmlsVariable* v = vars.shortForm(ins->first);
  if (v == &gNoVariable) EXIT(kWmlsLoadVarShortIndex);
  if (v->type == kWmlsTypeInteger) {
    RUN_FAST(wmlsPushInteger(c, v->integer));
  } else if (v->type == kWmlsTypeFloat) {
    RUN_FAST(wmlsPushFloatValue(c, v->floatValue));
  } else {
    RUN(pushVariable(c, v));
  }
  ins += 1;
  DISPATCH();
}

do_StoreVar: {
  STEP();
  // A number stored in a variable that exists, as wmlsOpStoreVar stores it.
  WmlsVariable* v = c->stackDepth > 0 && isNumber(c->stack) ? vars[ins->first] : nullptr;
  if (v != nullptr) {
    const WmlsValue* top = c->stack;
    if (top->type == kWmlsTypeInteger) {
      setInteger(c, v, top->integer);
    } else {
      dropText(c, v);
      v->type = kWmlsTypeFloat;
      v->integer = 0;
      v->floatValue = top->floatValue;
    }
    dropNumber(c);
  } else {
    RUN(wmlsOpStoreVar(c, ins->first));
  }
  GO_TO(ins->next);
  DISPATCH();
}

do_IncrVar: {
  STEP();
  // An integer variable as wmlsOpIncrVar counts it.
  WmlsVariable* v = vars[ins->first];
  if (v != nullptr && v->type == kWmlsTypeInteger) {
    setInteger(c, v, wrapAdd(v->integer, 1));
  } else {
    RUN(wmlsOpIncrVar(c, ins->first));
  }
  GO_TO(ins->next);
  DISPATCH();
}

do_DecrVar:
  STEP();
  RUN(wmlsOpDecrVar(c, ins->first));
  GO_TO(ins->next);
  DISPATCH();

do_AddAsg:
  STEP();
  RUN(wmlsOpAddAsg(c, ins->first));
  GO_TO(ins->next);
  DISPATCH();

do_SubAsg:
  STEP();
  RUN(wmlsOpSubAsg(c, ins->first));
  GO_TO(ins->next);
  DISPATCH();

do_LoadConst: {
  STEP();
  // An integer constant as wmlsOpLoadConst pushes it.
  const auto index = static_cast<uint32_t>(ins->operand);
  const WmlsConstant* k = index < c->constantCount ? c->constantTable[index] : nullptr;
  if (k != nullptr && k->kind <= kWmlsConstInt32) {
    RUN_FAST(wmlsPushInteger(c, k->integer));
  } else {
    RUN(wmlsOpLoadConst(c, index));
  }
  GO_TO(ins->next);
  DISPATCH();
}

do_ConstInteger:
  STEP();
  RUN_FAST(wmlsPushInteger(c, ins->operand));
  GO_TO(ins->next);
  DISPATCH();

do_AddSub: {
  STEP();
  const bool add = ins->opcode == kOpAdd;
  if (bothIntegers(c)) {
    // Two integers: the result takes A's place and B goes.
    const int32_t b = c->stack->integer;
    dropNumber(c);
    c->stack->integer = add ? wrapAdd(c->stack->integer, b) : wrapSub(c->stack->integer, b);
  } else if (bothNumbers(c)) {
    // An integer and a float, or two floats: a float result, unless it is
    // not finite (the handler then makes it invalid).
    const WmlsValue* b = c->stack;
    const WmlsValue* a = b->next;
    const float fa = a->type == kWmlsTypeInteger ? static_cast<float>(a->integer) : a->floatValue;
    const float fb = b->type == kWmlsTypeInteger ? static_cast<float>(b->integer) : b->floatValue;
    const float result = add ? fa + fb : fa - fb;
    if (std::isfinite(result)) {
      dropNumber(c);
      c->stack->type = kWmlsTypeFloat;
      c->stack->integer = 0;
      c->stack->floatValue = result;
    } else {
      RUN(add ? wmlsOpAdd(c) : wmlsOpSub(c));
    }
  } else {
    RUN(add ? wmlsOpAdd(c) : wmlsOpSub(c));
  }
  ins += 1;
  DISPATCH();
}

do_CompareJump:
  // Two integers compared for a conditional jump: the boolean is never
  // made. Both instructions still count.
  if (bothIntegers(c) && steps + 2 <= stepEnd) {
    FUSED(2);
    const int32_t b = c->stack->integer;
    dropNumber(c);
    const int32_t a = c->stack->integer;
    dropNumber(c);
    GO_TO(compareIntegers(ins->opcode, a, b) ? ins->next : ins->target);
    DISPATCH();
  }
  goto do_Compare;
do_Compare:
  STEP();
  RUN(runOperator(c, ins->opcode));
  ins += 1;
  DISPATCH();

do_Operator:
  STEP();
  RUN(runOperator(c, ins->opcode));
  ins += 1;
  DISPATCH();

do_Pop: {
  STEP();
  WmlsValue v;
  if (wmlsPopInto(c, &v)) wmlsClearValue(&v);
  ins += 1;
  DISPATCH();
}

do_ReturnEs:
  STEP();
  RUN(pushText(c, ""));
  goto return_;
do_Return:
  STEP();
return_:
  // A function run in place is freed as it returns: only the outermost
  // keeps its pc.
  if (inlined == 0) {
    frame->pc = PC() + 1;
    EXIT(0);
  }
  LEAVE();
  DISPATCH();

do_FusedCompare: {
  const WmlsVariable* v = vars.shortForm(ins->first);
  int32_t b = 0;
  if (!FITS(4, 2 * sizeof(WmlsValue)) || !isInteger(v) || !fusedOperand(vars, ins, &b)) goto do_LoadVarS;
  FUSED(4);
  if (compareIntegers(ins->opcode, v->integer, b)) {
    ins += 4;
  } else {
    GO_TO(ins->target);
  }
  DISPATCH();
}

do_FusedStore: {
  const WmlsVariable* v = vars.shortForm(ins->first);
  WmlsVariable* z = vars.shortForm(ins->target);
  int32_t b = 0;
  if (!FITS(4, 2 * sizeof(WmlsValue)) || !isInteger(v) || !fusedOperand(vars, ins, &b) || z == &gNoVariable) {
    goto do_LoadVarS;
  }
  FUSED(4);
  setInteger(c, z, ins->opcode == kOpAdd ? wrapAdd(v->integer, b) : wrapSub(v->integer, b));
  ins += 4;
  DISPATCH();
}

do_FusedPush: {
  const WmlsVariable* v = vars.shortForm(ins->first);
  int32_t b = 0;
  if (!FITS(3, 2 * sizeof(WmlsValue)) || !isInteger(v) || !fusedOperand(vars, ins, &b)) goto do_LoadVarS;
  FUSED(3);
  RUN_FAST(wmlsPushInteger(c, ins->opcode == kOpAdd ? wrapAdd(v->integer, b) : wrapSub(v->integer, b)));
  ins += 3;
  DISPATCH();
}

do_FusedIncr: {
  WmlsVariable* v = vars.shortForm(ins->first);
  if (!FITS(3, sizeof(WmlsValue)) || !isInteger(v)) goto do_LoadVarS;
  FUSED(3);
  setInteger(c, v, wrapAdd(v->integer, 1));
  ins += 3;
  DISPATCH();
}

#undef STEP
#undef DISPATCH
#undef PC
#undef GO_TO
#undef RUN
#undef RUN_FAST
#undef CALL
#undef FITS
#undef FUSED
#undef ENTER
#undef LEAVE
#undef EXIT
}

}  // namespace

int32_t wmlsInterpret(WmlsFrame* frame, WmlsContext* c) {
  if (frame == nullptr || c == nullptr) return kWmlsNullArgument;
  if (frame->pc >= frame->codeSize) return 0;
  // A frame made without its function's reading is read for this run.
  WmlsInstruction* own = nullptr;
  if (frame->decoded == nullptr) {
    own = static_cast<WmlsInstruction*>(calloc(size_t{frame->codeSize} + 1, sizeof(WmlsInstruction)));
    if (own == nullptr) return kWmlsOutOfMemory;
    wmlsDecodeCode(c, frame->code, frame->codeSize, own);
    frame->decoded = own;
  }
  uint32_t inlined = 0;
  const int32_t status = interpretLoop(frame, c, &inlined);
  if (own != nullptr) {
    frame->decoded = nullptr;
    free(own);
  }
  // A run that stops inside calls run in place ends them innermost first,
  // as each nested call would have been ended on its way out; a suspended
  // run keeps them on the frame stack for its resume.
  if (status != kWmlsSuspended) {
    while (inlined-- > 0) leaveCall(c, c->frames);
  }
  return status;
}
