// The interpreter: one loop over a function's code bytes.
//
// The loop reads the opcode at the pc. Opcodes 1 to 60 are the long forms,
// dispatched by one switch; any other byte is tested for the short forms,
// whose top bits name the instruction and whose low bits carry a small
// operand, in a fixed order (JUMP_FW_S, JUMP_BW_S, TJUMP_FW_S, CALL_S,
// CALL_LIB_S, LOAD_VAR_S, STORE_VAR_S, INCR_VAR_S, LOAD_CONST_S); a byte
// none of them claims stops the run. Operand bytes follow the opcode,
// 16-bit ones high byte first; an instruction whose operands would lie past
// the code stops the run rather than read beyond it.
//
// Jumps are counted from the jump instruction itself, so a target may fall
// inside another instruction's operands: the bytes there are then read as
// opcodes, exactly as the phone did. A pc at or past the code size ends the
// function; a backward jump past the start stops the run.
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

int32_t loadVariable(WmlsContext* c, uint32_t index, int32_t missing) {
  const WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return missing;
  return pushVariable(c, v);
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

bool compareIntegers(uint8_t op, int32_t a, int32_t b) {
  switch (op) {
    case kOpEq: return a == b;
    case kOpLe: return a <= b;
    case kOpLt: return a < b;
    case kOpGe: return a >= b;
    case kOpGt: return a > b;
    default: return a != b;
  }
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
// top bits; the table is built once from that order.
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

struct KindTable {
  uint8_t kind[256];
  constexpr KindTable() : kind() {
    for (uint32_t op = 0; op < 256; ++op) kind[op] = classify(op);
  }
};
constexpr KindTable kKinds;

bool isComparison(uint8_t op) { return op >= kOpEq && op <= kOpNe; }
bool isLoadVarS(uint8_t op) { return (op & 0xE0) == 0xE0; }
bool isTjumpFwS(uint8_t op) { return (op & 0xE0) == 0xC0; }
bool isStoreVarS(uint8_t op) { return (op & 0xF0) == 0x40; }
bool isIncrVarS(uint8_t op) { return (op & 0xF8) == 0x70; }

// The integer a second operand instruction pushes when it is an integer
// variable, an integer constant or one of CONST_0, CONST_1, CONST_M1.
// The running function's variables by index. Its list stays the same
// records while it runs (a call sets it aside and puts it back), so the
// first ones are looked up once; the table follows the list should its
// head change.
struct VariableTable {
  static constexpr uint32_t kHeld = 32;  // what the short forms reach
  WmlsContext* c;
  const WmlsVariable* head = nullptr;
  uint32_t count = 0;
  WmlsVariable* at[kHeld];
  explicit VariableTable(WmlsContext* context) : c(context) { fill(); }
  void fill() {
    head = c->variables;
    count = 0;
    for (WmlsVariable* v = c->variables; v != nullptr && count < kHeld; v = v->next) at[count++] = v;
  }
  // After a call: the list is the same unless a handler changed it.
  void follow() {
    if (c->variables != head) fill();
  }
  WmlsVariable* operator[](uint32_t index) {
    if (index < count) return at[index];
    return count < kHeld ? nullptr : variableAt(c, index);
  }
};

// Sequences run as one, marked at load. Each starts with LOAD_VAR_S of an
// integer; the second instruction pushes the other operand: a variable, a
// constant (LOAD_CONST_S) or CONST_0, CONST_1, CONST_M1.
enum : uint8_t {
  kFuseNone = 0,
  kFuseCompare = 1,  // + operand: x op y, then TJUMP_FW_S
  kFuseStore = 4,    // + operand: z = x + y or x - y (STORE_VAR_S)
  kFusePush = 7,     // + operand: x + y or x - y left on the stack
  kFuseIncr = 10,    // x++ as a statement: LOAD_VAR_S x, INCR_VAR_S x, POP
};
enum : uint8_t { kOperandVar = 0, kOperandConst = 1, kOperandSmall = 2 };

bool isSmallConst(uint8_t op) { return op == kOpConst0 || op == kOpConst1 || op == kOpConstM1; }

// The integer the second instruction of a fused sequence pushes, when it
// pushes one.
inline bool fusedOperand(WmlsContext* c, VariableTable& vars, uint32_t kind, uint8_t op, int32_t* out) {
  if (kind == kOperandVar) {
    const WmlsVariable* v = vars[op & 0x1Fu];
    if (v == nullptr || v->type != kWmlsTypeInteger) return false;
    *out = v->integer;
    return true;
  }
  if (kind == kOperandConst) {
    const uint32_t index = op & 0x0Fu;
    if (index >= c->constantCount) return false;
    const WmlsConstant* k = c->constantTable[index];
    if (k->kind > kWmlsConstInt32) return false;
    *out = k->integer;
    return true;
  }
  *out = op == kOpConst0 ? 0 : op == kOpConst1 ? 1 : -1;
  return true;
}

}  // namespace

void wmlsMarkFusedCode(const uint8_t* code, uint32_t size, uint8_t* out) {
  for (uint32_t pc = 0; pc < size; ++pc) {
    out[pc] = kFuseNone;
    if (!isLoadVarS(code[pc]) || size - pc < 3) continue;
    const uint8_t op1 = code[pc + 1], op2 = code[pc + 2];
    if (isIncrVarS(op1) && (op1 & 0x07u) == (code[pc] & 0x1Fu) && op2 == kOpPop) {
      out[pc] = kFuseIncr;
      continue;
    }
    int operand = isLoadVarS(op1) ? kOperandVar : (op1 & 0xF0) == 0x50 ? kOperandConst
                : isSmallConst(op1) ? kOperandSmall : -1;
    if (operand < 0) continue;
    const bool four = size - pc > 3;
    const uint8_t op3 = four ? code[pc + 3] : 0;
    const bool arithmetic = op2 == kOpAdd || op2 == kOpSub;
    if (four && isComparison(op2) && isTjumpFwS(op3)) {
      out[pc] = static_cast<uint8_t>(kFuseCompare + operand);
    } else if (four && arithmetic && isStoreVarS(op3)) {
      out[pc] = static_cast<uint8_t>(kFuseStore + operand);
    } else if (arithmetic) {
      out[pc] = static_cast<uint8_t>(kFusePush + operand);
    }
  }
}

namespace {

// The loop over one frame's code and the calls it runs in place (their
// count in *inlined while they run): 0 when the frame ends, else as
// wmlsInterpret.
int32_t interpretLoop(WmlsFrame* frame, WmlsContext* c, uint32_t* inlined) {
  const uint8_t* code = frame->code;
  uint32_t size = frame->codeSize;
  const uint64_t stepLimit = wmlsRunLimits().steps;
  const uint64_t memoryLimit = wmlsRunLimits().memory;
  const uint8_t* fused = frame->fused;
  uint32_t pc = frame->pc;
  VariableTable vars(c);
  // Moves the loop onto another frame's code, at its saved pc.
  auto switchTo = [&](WmlsFrame* to) {
    frame = to;
    code = to->code;
    size = to->codeSize;
    fused = to->fused;
    pc = to->pc;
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
  // Every way out hands the step count back.
#define EXIT(status)          \
  do {                        \
    c->stepCount = steps;     \
    return (status);          \
  } while (0)

  // Operands of n bytes after the opcode must lie inside the code.
#define NEED(n)                                 \
  do {                                          \
    if (size - pc <= (n)) EXIT(kWmlsBadOpcode); \
  } while (0)
#define U8(k) static_cast<uint32_t>(code[pc + (k)])
#define U16(k) ((static_cast<uint32_t>(code[pc + (k)]) << 8) | code[pc + (k) + 1])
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
    frame->pc = pc;                                             \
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
    frame->pc = pc;           \
    (callee)->pc = 0;         \
    switchTo(callee);         \
    ++*inlined;               \
  } while (0)
  // The end of a function run in place (RETURN, or its pc at or past its
  // code size): the caller goes on after its call.
#define LEAVE()                                              \
  do {                                                       \
    --*inlined;                                              \
    int32_t s_ = wmlsdetail::leaveCall(c, frame);             \
    if (s_ != 0) EXIT(s_);                                  \
    switchTo(c->frames);                                     \
  } while (0)
  // A fused sequence of n instructions runs only when all n steps fit in
  // the run's bound and the values its instructions would push one by one
  // fit in the run's memory, so that it ends exactly where the single
  // instructions would; it then counts its n steps (one was counted).
  // (The bytes held are far below 2^64: their sum with a value's cannot wrap.)
#define FITS(n, valueBytes) \
  (steps + ((n) - 1) <= stepEnd && c->bytesHeld + (valueBytes) <= memoryLimit)
#define FUSED(n) (steps += (n) - 1)

  // Where each opcode kind's handler starts: the loop jumps there
  // straight from the kind table, with no bounds test of a switch.
  static const void* const kHandlers[0x49] = {
      &&op_bad, &&op_kOpJumpFw, &&op_kOpJumpFwW, &&op_kOpJumpBw, &&op_kOpJumpBwW, &&op_kOpTjumpFw,
      &&op_kOpTjumpFwW, &&op_kOpTjumpBw, &&op_kOpTjumpBwW, &&op_kOpCall, &&op_kOpCallLib, &&op_kOpCallLibW,
      &&op_kOpCallUrl, &&op_kOpCallUrlW, &&op_kOpLoadVar, &&op_kOpStoreVar, &&op_kOpIncrVar, &&op_kOpDecrVar,
      &&op_kOpLoadConst, &&op_kOpLoadConstW, &&op_kOpConst0, &&op_kOpConst1, &&op_kOpConstM1, &&op_kOpConstEs,
      &&op_kOpConstInvalid, &&op_kOpConstTrue, &&op_kOpConstFalse, &&op_kOpIncr, &&op_kOpDecr, &&op_kOpAddAsg,
      &&op_kOpSubAsg, &&op_kOpUminus, &&op_kOpAdd, &&op_kOpSub, &&op_kOpMul, &&op_kOpDiv, &&op_kOpIdiv,
      &&op_kOpRem, &&op_kOpBAnd, &&op_kOpBOr, &&op_kOpBXor, &&op_kOpBNot, &&op_kOpBLshift, &&op_kOpBRsshift,
      &&op_kOpBRszshift, &&op_kOpEq, &&op_kOpLe, &&op_kOpLt, &&op_kOpGe, &&op_kOpGt, &&op_kOpNe, &&op_kOpNot,
      &&op_kOpScand, &&op_kOpScor, &&op_kOpTobool, &&op_kOpPop, &&op_kOpTypeof, &&op_kOpIsvalid,
      &&op_kOpReturn, &&op_kOpReturnEs, &&op_kOpDebug, &&op_bad, &&op_bad, &&op_bad, &&op_kKindJumpFwS,
      &&op_kKindJumpBwS, &&op_kKindTjumpFwS, &&op_kKindCallS, &&op_kKindCallLibS, &&op_kKindLoadVarS,
      &&op_kKindStoreVarS, &&op_kKindIncrVarS, &&op_kKindLoadConstS,
  };
  static_assert(kKindLoadConstS == 0x48);

  while (true) {
    if (pc >= size) {
      if (*inlined == 0) break;
      LEAVE();
      continue;
    }
    if (++steps > stepEnd) EXIT(kWmlsStepLimit);
    const uint32_t op = code[pc];
    uint32_t target = 0;
    goto* kHandlers[kKinds.kind[op]];
    {
      op_kOpJumpFw: NEED(1); target = pc + 2 + U8(1); goto advance;
      op_kOpJumpFwW: NEED(2); target = pc + 3 + U16(1); goto advance;
      op_kOpJumpBw:
        NEED(1);
        if (U8(1) > pc) EXIT(kWmlsJumpBeforeStart);
        target = pc - U8(1);
        goto advance;
      op_kOpJumpBwW:
        NEED(2);
        if (U16(1) > pc) EXIT(kWmlsJumpBeforeStart);
        target = pc - U16(1);
        goto advance;
      op_kOpTjumpFw:
      op_kOpTjumpFwW:
      op_kOpTjumpBw:
      op_kOpTjumpBwW: {
        const bool wide = op == kOpTjumpFwW || op == kOpTjumpBwW;
        NEED(wide ? 2u : 1u);
        const uint32_t o = wide ? U16(1) : U8(1);
        bool taken = false;
        RUN(longJumpTaken(c, &taken));
        if (!taken) {
          target = pc + (wide ? 3 : 2);
        } else if (op == kOpTjumpFw || op == kOpTjumpFwW) {
          target = pc + (wide ? 3 : 2) + o;
        } else {
          if (o > pc) EXIT(kWmlsJumpBeforeStart);
          target = pc - o;
        }
        goto advance;
      }
      op_kOpCall: {
        NEED(1);
        const uint32_t index = U8(1);
        pc += 2;
        if (WmlsFrame* callee = wmlsdetail::enterNumberCall(c, index)) {
          ENTER(callee);
          continue;
        }
        CALL(wmlsOpCall(index, c));
        continue;
      }
      op_kOpCallLib: {
        NEED(2);
        const uint32_t f = U8(1), lib = U8(2);
        pc += 3;
        CALL(wmlsCallLibrary(c, static_cast<uint8_t>(f), static_cast<uint16_t>(lib)));
        continue;
      }
      op_kOpCallLibW: {
        NEED(3);
        const uint32_t f = U8(1), lib = U16(2);
        pc += 4;
        CALL(wmlsCallLibrary(c, static_cast<uint8_t>(f), static_cast<uint16_t>(lib)));
        continue;
      }
      op_kOpCallUrl: {
        NEED(3);
        const uint32_t url = U8(1), name = U8(2), count = U8(3);
        pc += 4;
        CALL(wmlsOpCallUrl(url, name, count, c));
        continue;
      }
      op_kOpCallUrlW: {
        NEED(5);
        const uint32_t url = U16(1), name = U16(3), count = U8(5);
        pc += 6;
        CALL(wmlsOpCallUrl(url, name, count, c));
        continue;
      }
      op_kOpLoadVar: NEED(1); RUN(loadVariable(c, U8(1), kWmlsNotFound)); target = pc + 2; goto advance;
      op_kOpStoreVar: NEED(1); RUN(wmlsOpStoreVar(c, U8(1))); target = pc + 2; goto advance;
      op_kOpIncrVar: NEED(1); RUN(wmlsOpIncrVar(c, U8(1))); target = pc + 2; goto advance;
      op_kOpDecrVar: NEED(1); RUN(wmlsOpDecrVar(c, U8(1))); target = pc + 2; goto advance;
      op_kOpLoadConst: NEED(1); RUN(wmlsOpLoadConst(c, U8(1))); target = pc + 2; goto advance;
      op_kOpLoadConstW: NEED(2); RUN(wmlsOpLoadConst(c, U16(1))); target = pc + 3; goto advance;
      op_kOpAddAsg: NEED(1); RUN(wmlsOpAddAsg(c, U8(1))); target = pc + 2; goto advance;
      op_kOpSubAsg: NEED(1); RUN(wmlsOpSubAsg(c, U8(1))); target = pc + 2; goto advance;
      op_kOpConst0: RUN_FAST(wmlsPushInteger(c, 0)); target = pc + 1; goto advance;
      op_kOpConst1: RUN_FAST(wmlsPushInteger(c, 1)); target = pc + 1; goto advance;
      op_kOpConstM1: RUN_FAST(wmlsPushInteger(c, -1)); target = pc + 1; goto advance;
      op_kOpConstEs: RUN(pushText(c, "")); target = pc + 1; goto advance;
      op_kOpConstInvalid: RUN(pushInvalid(c)); target = pc + 1; goto advance;
      op_kOpConstTrue: RUN(pushBoolean(c, true)); target = pc + 1; goto advance;
      op_kOpConstFalse: RUN(pushBoolean(c, false)); target = pc + 1; goto advance;
      op_kOpIncr: RUN(wmlsOpIncr(c)); target = pc + 1; goto advance;
      op_kOpDecr: RUN(wmlsOpDecr(c)); target = pc + 1; goto advance;
      op_kOpUminus: RUN(wmlsOpUminus(c)); target = pc + 1; goto advance;
      op_kOpAdd:
      op_kOpSub:
        if (bothIntegers(c)) {
          // Two integers: the result takes A's place and B goes.
          const int32_t b = c->stack->integer;
          dropNumber(c);
          c->stack->integer = op == kOpAdd ? wrapAdd(c->stack->integer, b) : wrapSub(c->stack->integer, b);
        } else if (bothNumbers(c)) {
          // An integer and a float, or two floats: a float result, unless
          // it is not finite (the handler then makes it invalid).
          const WmlsValue* b = c->stack;
          const WmlsValue* a = b->next;
          const float fa = a->type == kWmlsTypeInteger ? static_cast<float>(a->integer) : a->floatValue;
          const float fb = b->type == kWmlsTypeInteger ? static_cast<float>(b->integer) : b->floatValue;
          const float result = op == kOpAdd ? fa + fb : fa - fb;
          if (std::isfinite(result)) {
            dropNumber(c);
            c->stack->type = kWmlsTypeFloat;
            c->stack->integer = 0;
            c->stack->floatValue = result;
          } else {
            RUN(op == kOpAdd ? wmlsOpAdd(c) : wmlsOpSub(c));
          }
        } else {
          RUN(op == kOpAdd ? wmlsOpAdd(c) : wmlsOpSub(c));
        }
        target = pc + 1;
        goto advance;
      op_kOpMul: RUN(wmlsOpMul(c)); target = pc + 1; goto advance;
      op_kOpDiv: RUN(wmlsOpDiv(c)); target = pc + 1; goto advance;
      op_kOpIdiv: RUN(wmlsOpIdiv(c)); target = pc + 1; goto advance;
      op_kOpRem: RUN(wmlsOpRem(c)); target = pc + 1; goto advance;
      op_kOpBAnd: RUN(wmlsOpBAnd(c)); target = pc + 1; goto advance;
      op_kOpBOr: RUN(wmlsOpBOr(c)); target = pc + 1; goto advance;
      op_kOpBXor: RUN(wmlsOpBXor(c)); target = pc + 1; goto advance;
      op_kOpBNot: RUN(wmlsOpBNot(c)); target = pc + 1; goto advance;
      op_kOpBLshift: RUN(wmlsOpBLshift(c)); target = pc + 1; goto advance;
      op_kOpBRsshift: RUN(wmlsOpBRsshift(c)); target = pc + 1; goto advance;
      op_kOpBRszshift: RUN(wmlsOpBRszshift(c)); target = pc + 1; goto advance;
      op_kOpEq:
      op_kOpLe:
      op_kOpLt:
      op_kOpGe:
      op_kOpGt:
      op_kOpNe: {
        // Two integers compared for a conditional jump: the boolean is
        // never made. Both instructions still count.
        uint32_t next = pc + 1 < size ? code[pc + 1] : 0;
        bool shortJump = isTjumpFwS(static_cast<uint8_t>(next));
        bool longJump = next == kOpTjumpFw && pc + 2 < size;
        if ((shortJump || longJump) && bothIntegers(c) && steps + 1 <= stepEnd) {
          FUSED(2);
          const int32_t b = c->stack->integer;
          dropNumber(c);
          const int32_t a = c->stack->integer;
          dropNumber(c);
          const bool holds = compareIntegers(op, a, b);
          const uint32_t length = shortJump ? 1 : 2;
          const uint32_t offset = shortJump ? (next & 0x1Fu) : U8(2);
          pc += 1 + length + (holds ? 0 : offset);
          continue;
        }
        RUN(op == kOpEq ? wmlsOpEq(c) : op == kOpLe ? wmlsOpLe(c) : op == kOpLt ? wmlsOpLt(c)
            : op == kOpGe ? wmlsOpGe(c) : op == kOpGt ? wmlsOpGt(c) : wmlsOpNe(c));
        target = pc + 1;
        goto advance;
      }
      op_kOpNot: RUN(wmlsOpNot(c)); target = pc + 1; goto advance;
      op_kOpScand: RUN(wmlsOpScand(c)); target = pc + 1; goto advance;
      op_kOpScor: RUN(wmlsOpScor(c)); target = pc + 1; goto advance;
      op_kOpTobool: RUN(wmlsOpTobool(c)); target = pc + 1; goto advance;
      op_kOpPop: {
        WmlsValue v;
        if (wmlsPopInto(c, &v)) wmlsClearValue(&v);
        target = pc + 1;
        goto advance;
      }
      op_kOpTypeof: RUN(wmlsOpTypeof(c)); target = pc + 1; goto advance;
      op_kOpIsvalid: RUN(wmlsOpIsvalid(c)); target = pc + 1; goto advance;
      op_kOpReturnEs: RUN(pushText(c, ""));  // then RETURN
      op_kOpReturn:
        frame->pc = pc + 1;
        if (*inlined == 0) EXIT(0);
        LEAVE();
        continue;
      op_kOpDebug: target = pc + 1; goto advance;
      op_kKindJumpFwS: target = pc + 1 + (op & 0x1Fu); goto advance;
      op_kKindJumpBwS:
        if ((op & 0x1Fu) > pc) EXIT(kWmlsJumpBeforeStart);
        target = pc - (op & 0x1Fu);
        goto advance;
      op_kKindTjumpFwS: {
        WmlsValue v;
        if (!wmlsPopInto(c, &v)) EXIT(kWmlsStackEmpty);
        const bool taken = shortJumpTaken(&v);
        wmlsClearValue(&v);
        target = taken ? pc + 1 + (op & 0x1Fu) : pc + 1;
        goto advance;
      }
      op_kKindCallS:
        pc += 1;
        if (WmlsFrame* callee = wmlsdetail::enterNumberCall(c, op & 0x07u)) {
          ENTER(callee);
          continue;
        }
        CALL(wmlsOpCall(op & 0x07u, c));
        continue;
      op_kKindCallLibS: {
        NEED(1);
        const uint32_t lib = U8(1);
        pc += 2;
        CALL(wmlsCallLibrary(c, static_cast<uint8_t>(op & 0x07u), static_cast<uint16_t>(lib)));
        continue;
      }
      op_kKindLoadVarS: {
        WmlsVariable* v = vars[op & 0x1Fu];
        if (v == nullptr) EXIT(kWmlsLoadVarShortIndex);
        if (v->type == kWmlsTypeFloat) {
          RUN_FAST(wmlsPushFloatValue(c, v->floatValue));
          target = pc + 1;
          goto advance;
        }
        if (v->type != kWmlsTypeInteger) {
          RUN(pushVariable(c, v));
          target = pc + 1;
          goto advance;
        }
        const uint8_t fuse = fused != nullptr ? fused[pc] : kFuseNone;
        if (fuse == kFuseIncr) {
          if (FITS(3, sizeof(WmlsValue))) {
            FUSED(3);
            setInteger(c, v, wrapAdd(v->integer, 1));
            pc += 3;
            continue;
          }
        } else if (fuse != kFuseNone) {
          int32_t b = 0;
          const uint32_t base = fuse < kFuseStore ? kFuseCompare : fuse < kFusePush ? kFuseStore : kFusePush;
          if (fusedOperand(c, vars, fuse - base, code[pc + 1], &b)) {
            const uint8_t op2 = code[pc + 2];
            const int32_t x = v->integer;
            if (base == kFuseCompare) {
              if (FITS(4, 2 * sizeof(WmlsValue))) {
                FUSED(4);
                pc += 4 + (compareIntegers(op2, x, b) ? 0 : (code[pc + 3] & 0x1Fu));
                continue;
              }
            } else if (base == kFuseStore) {
              WmlsVariable* z = vars[code[pc + 3] & 0x0Fu];
              if (z != nullptr && FITS(4, 2 * sizeof(WmlsValue))) {
                FUSED(4);
                setInteger(c, z, op2 == kOpAdd ? wrapAdd(x, b) : wrapSub(x, b));
                pc += 4;
                continue;
              }
            } else if (FITS(3, 2 * sizeof(WmlsValue))) {
              FUSED(3);
              RUN_FAST(wmlsPushInteger(c, op2 == kOpAdd ? wrapAdd(x, b) : wrapSub(x, b)));
              pc += 3;
              continue;
            }
          }
        }
        RUN_FAST(wmlsPushInteger(c, v->integer));
        target = pc + 1;
        goto advance;
      }
      op_kKindStoreVarS: {
        // A number stored in a variable that exists, as wmlsOpStoreVar
        // stores it.
        WmlsVariable* v = c->stackDepth > 0 && isNumber(c->stack) ? vars[op & 0x0Fu] : nullptr;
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
          RUN(wmlsOpStoreVar(c, op & 0x0Fu));
        }
        target = pc + 1;
        goto advance;
      }
      op_kKindIncrVarS: RUN(wmlsOpIncrVar(c, op & 0x07u)); target = pc + 1; goto advance;
      op_kKindLoadConstS: RUN(wmlsOpLoadConst(c, op & 0x0Fu)); target = pc + 1; goto advance;
      op_bad: EXIT(kWmlsBadOpcode);
    }
  advance:
    pc = target;
  }
#undef NEED
#undef U8
#undef U16
#undef RUN
#undef RUN_FAST
#undef CALL
#undef FITS
#undef FUSED
#undef ENTER
#undef LEAVE
  frame->pc = pc;
  EXIT(0);
#undef EXIT
}

}  // namespace

int32_t wmlsInterpret(WmlsFrame* frame, WmlsContext* c) {
  if (frame == nullptr || c == nullptr) return kWmlsNullArgument;
  uint32_t inlined = 0;
  const int32_t status = interpretLoop(frame, c, &inlined);
  // A run that stops inside calls run in place ends them innermost first,
  // as each nested call would have been ended on its way out; a suspended
  // run keeps them on the frame stack for its resume.
  if (status != kWmlsSuspended) {
    while (inlined-- > 0) wmlsdetail::leaveCall(c, c->frames);
  }
  return status;
}
