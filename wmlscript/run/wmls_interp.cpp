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

WmlsVariable* variableAt(WmlsContext* c, uint32_t index) {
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
  auto* copy = static_cast<char*>(calloc(n + 1, 1));
  if (copy == nullptr) {
    wmlsChargeMemory(c, static_cast<int64_t>(old) - static_cast<int64_t>(n));
    return kWmlsOutOfMemory;
  }
  std::memcpy(copy, text, n + 1);
  free(v->text);
  v->text = copy;
  wmlsCountText(c, n);
  return 0;
}

// A number variable keeps no text: its "%d" or "%g" text is made when it
// is read (materialize).
void dropText(WmlsContext* c, WmlsVariable* v) {
  if (v->text == nullptr) return;
  wmlsChargeMemory(c, -static_cast<int64_t>(std::strlen(v->text)));
  free(v->text);
  v->text = nullptr;
}

int32_t setInteger(WmlsContext* c, WmlsVariable* v, int32_t value) {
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

int32_t pushInteger(WmlsContext* c, int32_t value) {
  return wmlsPush(c, nullptr, value, 0.0f, kWmlsTypeInteger);
}
int32_t pushFloat(WmlsContext* c, float value) {
  if (!std::isfinite(value)) return wmlsPush(c, kWmlsTextInvalid, 0, 0.0f, kWmlsTypeInvalid);
  return wmlsPush(c, nullptr, 0, value, kWmlsTypeFloat);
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

// Frees the popped value whatever the handler's outcome.
struct Popped {
  WmlsValue* value;
  explicit Popped(WmlsContext* c) : value(wmlsPop(c)) {}
  ~Popped() { wmlsFreeValue(&value); }
  Popped(const Popped&) = delete;
  Popped& operator=(const Popped&) = delete;
};

int32_t loadVariable(WmlsContext* c, uint32_t index, int32_t missing) {
  const WmlsVariable* v = variableAt(c, index);
  if (v == nullptr) return missing;
  if (v->type == kWmlsTypeInteger) return pushInteger(c, v->integer);
  if (v->type == kWmlsTypeFloat) return wmlsPush(c, nullptr, 0, v->floatValue, kWmlsTypeFloat);
  const char* text = v->text != nullptr ? v->text : "";
  wmlsCountText(c, std::strlen(text));
  return pushText(c, text);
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

using Operator = int32_t (*)(WmlsContext*);

bool bothIntegers(const WmlsContext* c) {
  const WmlsValue* b = c->stack;
  return b != nullptr && b->next != nullptr && b->type == kWmlsTypeInteger &&
         b->next->type == kWmlsTypeInteger;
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
    case kWmlsTypeString: return setString(c, v, value->text != nullptr ? value->text : "");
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
    default:
      wmlsCountText(c, k->textLength);
      return pushText(c, k->text != nullptr ? k->text : "");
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

int32_t wmlsInterpret(WmlsFrame* frame, WmlsContext* c) {
  if (frame == nullptr || c == nullptr) return kWmlsNullArgument;
  const uint8_t* code = frame->code;
  const uint32_t size = frame->codeSize;
  const uint64_t stepLimit = wmlsRunLimits().steps;
  uint32_t pc = frame->pc;

  // Operands of n bytes after the opcode must lie inside the code.
#define NEED(n)                                 \
  do {                                          \
    if (size - pc <= (n)) return kWmlsBadOpcode; \
  } while (0)
#define U8(k) static_cast<uint32_t>(code[pc + (k)])
#define U16(k) ((static_cast<uint32_t>(code[pc + (k)]) << 8) | code[pc + (k) + 1])
#define RUN(expr)                     \
  do {                                \
    int32_t s_ = (expr);              \
    if (s_ != 0) return s_;           \
  } while (0)
  // Calls: the pc is already past the instruction and saved with it.
#define CALL(expr)                                              \
  do {                                                          \
    frame->pc = pc;                                             \
    int32_t s_ = (expr);                                        \
    if (s_ == kWmlsWait || s_ == kWmlsSuspended) return kWmlsSuspended; \
    if (s_ != 0) return s_;                                     \
  } while (0)

  while (pc < size) {
    if (++c->stepCount + c->textBytes / kWmlsTextBytesPerStep > stepLimit) return kWmlsStepLimit;
    const uint8_t op = code[pc];
    uint32_t target = 0;
    bool jump = false;
    if (op >= kOpJumpFw && op <= kOpDebug) {
      Operator binary = nullptr;
      switch (op) {
        case kOpJumpFw: NEED(1); target = pc + 2 + U8(1); jump = true; break;
        case kOpJumpFwW: NEED(2); target = pc + 3 + U16(1); jump = true; break;
        case kOpJumpBw:
          NEED(1);
          if (U8(1) > pc) return kWmlsJumpBeforeStart;
          target = pc - U8(1);
          jump = true;
          break;
        case kOpJumpBwW:
          NEED(2);
          if (U16(1) > pc) return kWmlsJumpBeforeStart;
          target = pc - U16(1);
          jump = true;
          break;
        case kOpTjumpFw:
        case kOpTjumpFwW:
        case kOpTjumpBw:
        case kOpTjumpBwW: {
          const bool wide = op == kOpTjumpFwW || op == kOpTjumpBwW;
          NEED(wide ? 2u : 1u);
          const uint32_t o = wide ? U16(1) : U8(1);
          bool taken = false;
          RUN(longJumpTaken(c, &taken));
          if (!taken) {
            pc += wide ? 3 : 2;
            continue;
          }
          if (op == kOpTjumpFw || op == kOpTjumpFwW) {
            target = pc + (wide ? 3 : 2) + o;
          } else {
            if (o > pc) return kWmlsJumpBeforeStart;
            target = pc - o;
          }
          jump = true;
          break;
        }
        case kOpCall: {
          NEED(1);
          const uint32_t index = U8(1);
          pc += 2;
          CALL(wmlsOpCall(index, c));
          continue;
        }
        case kOpCallLib: {
          NEED(2);
          const uint32_t f = U8(1), lib = U8(2);
          pc += 3;
          CALL(wmlsCallLibrary(c, static_cast<uint8_t>(f), static_cast<uint16_t>(lib)));
          continue;
        }
        case kOpCallLibW: {
          NEED(3);
          const uint32_t f = U8(1), lib = U16(2);
          pc += 4;
          CALL(wmlsCallLibrary(c, static_cast<uint8_t>(f), static_cast<uint16_t>(lib)));
          continue;
        }
        case kOpCallUrl: {
          NEED(3);
          const uint32_t url = U8(1), name = U8(2), count = U8(3);
          pc += 4;
          CALL(wmlsOpCallUrl(url, name, count, c));
          continue;
        }
        case kOpCallUrlW: {
          NEED(5);
          const uint32_t url = U16(1), name = U16(3), count = U8(5);
          pc += 6;
          CALL(wmlsOpCallUrl(url, name, count, c));
          continue;
        }
        case kOpLoadVar: NEED(1); RUN(loadVariable(c, U8(1), kWmlsNotFound)); pc += 2; continue;
        case kOpStoreVar: NEED(1); RUN(wmlsOpStoreVar(c, U8(1))); pc += 2; continue;
        case kOpIncrVar: NEED(1); RUN(wmlsOpIncrVar(c, U8(1))); pc += 2; continue;
        case kOpDecrVar: NEED(1); RUN(wmlsOpDecrVar(c, U8(1))); pc += 2; continue;
        case kOpLoadConst: NEED(1); RUN(wmlsOpLoadConst(c, U8(1))); pc += 2; continue;
        case kOpLoadConstW: NEED(2); RUN(wmlsOpLoadConst(c, U16(1))); pc += 3; continue;
        case kOpAddAsg: NEED(1); RUN(wmlsOpAddAsg(c, U8(1))); pc += 2; continue;
        case kOpSubAsg: NEED(1); RUN(wmlsOpSubAsg(c, U8(1))); pc += 2; continue;
        case kOpConst0: RUN(pushInteger(c, 0)); break;
        case kOpConst1: RUN(pushInteger(c, 1)); break;
        case kOpConstM1: RUN(pushInteger(c, -1)); break;
        case kOpConstEs: RUN(pushText(c, "")); break;
        case kOpConstInvalid: RUN(pushInvalid(c)); break;
        case kOpConstTrue: RUN(pushBoolean(c, true)); break;
        case kOpConstFalse: RUN(pushBoolean(c, false)); break;
        case kOpIncr: RUN(wmlsOpIncr(c)); break;
        case kOpDecr: RUN(wmlsOpDecr(c)); break;
        case kOpUminus: RUN(wmlsOpUminus(c)); break;
        case kOpAdd:
        case kOpSub:
          if (bothIntegers(c)) {
            WmlsValue* b = wmlsPop(c);
            c->stack->integer = op == kOpAdd ? wrapAdd(c->stack->integer, b->integer)
                                             : wrapSub(c->stack->integer, b->integer);
            wmlsFreeValue(&b);
            break;
          }
          binary = op == kOpAdd ? wmlsOpAdd : wmlsOpSub;
          break;
        case kOpMul: binary = wmlsOpMul; break;
        case kOpDiv: binary = wmlsOpDiv; break;
        case kOpIdiv: binary = wmlsOpIdiv; break;
        case kOpRem: binary = wmlsOpRem; break;
        case kOpBAnd: binary = wmlsOpBAnd; break;
        case kOpBOr: binary = wmlsOpBOr; break;
        case kOpBXor: binary = wmlsOpBXor; break;
        case kOpBNot: binary = wmlsOpBNot; break;
        case kOpBLshift: binary = wmlsOpBLshift; break;
        case kOpBRsshift: binary = wmlsOpBRsshift; break;
        case kOpBRszshift: binary = wmlsOpBRszshift; break;
        case kOpEq:
        case kOpLe:
        case kOpLt:
        case kOpGe:
        case kOpGt:
        case kOpNe: {
          // Two integers compared for a conditional jump: the boolean is
          // never made. Both instructions still count.
          uint32_t next = pc + 1 < size ? code[pc + 1] : 0;
          bool shortJump = (next & 0xE0) == 0xC0;
          bool longJump = next == kOpTjumpFw && pc + 2 < size;
          if ((shortJump || longJump) && bothIntegers(c) &&
              c->stepCount + 1 + c->textBytes / kWmlsTextBytesPerStep <= stepLimit) {
            ++c->stepCount;
            WmlsValue* b = wmlsPop(c);
            WmlsValue* a = wmlsPop(c);
            const bool holds = compareIntegers(op, a->integer, b->integer);
            wmlsFreeValue(&a);
            wmlsFreeValue(&b);
            const uint32_t length = shortJump ? 1 : 2;
            const uint32_t offset = shortJump ? (next & 0x1Fu) : U8(2);
            pc += 1 + length + (holds ? 0 : offset);
            continue;
          }
          binary = op == kOpEq ? wmlsOpEq : op == kOpLe ? wmlsOpLe : op == kOpLt ? wmlsOpLt
                 : op == kOpGe ? wmlsOpGe : op == kOpGt ? wmlsOpGt : wmlsOpNe;
          break;
        }
        case kOpNot: RUN(wmlsOpNot(c)); break;
        case kOpScand: RUN(wmlsOpScand(c)); break;
        case kOpScor: RUN(wmlsOpScor(c)); break;
        case kOpTobool: RUN(wmlsOpTobool(c)); break;
        case kOpPop: {
          WmlsValue* v = wmlsPop(c);
          wmlsFreeValue(&v);
          break;
        }
        case kOpTypeof: RUN(wmlsOpTypeof(c)); break;
        case kOpIsvalid: RUN(wmlsOpIsvalid(c)); break;
        case kOpReturnEs: RUN(pushText(c, "")); [[fallthrough]];
        case kOpReturn:
          frame->pc = pc + 1;
          return 0;
        case kOpDebug: break;
        default: return kWmlsBadOpcode;
      }
      if (binary != nullptr) RUN(binary(c));
      if (!jump) {
        ++pc;
        continue;
      }
    } else if ((op & 0xE0) == 0x80) {  // JUMP_FW_S
      target = pc + 1 + (op & 0x1Fu);
    } else if ((op & 0xE0) == 0xA0) {  // JUMP_BW_S
      if ((op & 0x1Fu) > pc) return kWmlsJumpBeforeStart;
      target = pc - (op & 0x1Fu);
    } else if ((op & 0xE0) == 0xC0) {  // TJUMP_FW_S
      WmlsValue* v = wmlsPop(c);
      if (v == nullptr) return kWmlsStackEmpty;
      const bool taken = shortJumpTaken(v);
      wmlsFreeValue(&v);
      target = taken ? pc + 1 + (op & 0x1Fu) : pc + 1;
    } else if ((op & 0xF8) == 0x60) {  // CALL_S
      pc += 1;
      CALL(wmlsOpCall(op & 0x07u, c));
      continue;
    } else if ((op & 0xF8) == 0x68) {  // CALL_LIB_S
      NEED(1);
      const uint32_t lib = U8(1);
      pc += 2;
      CALL(wmlsCallLibrary(c, static_cast<uint8_t>(op & 0x07u), static_cast<uint16_t>(lib)));
      continue;
    } else if ((op & 0xE0) == 0xE0) {  // LOAD_VAR_S
      RUN(loadVariable(c, op & 0x1Fu, kWmlsLoadVarShortIndex));
      target = pc + 1;
    } else if ((op & 0xF0) == 0x40) {  // STORE_VAR_S
      RUN(wmlsOpStoreVar(c, op & 0x0Fu));
      target = pc + 1;
    } else if ((op & 0xF8) == 0x70) {  // INCR_VAR_S
      RUN(wmlsOpIncrVar(c, op & 0x07u));
      target = pc + 1;
    } else if ((op & 0xF0) == 0x50) {  // LOAD_CONST_S
      RUN(wmlsOpLoadConst(c, op & 0x0Fu));
      target = pc + 1;
    } else {
      return kWmlsBadOpcode;
    }
    pc = target;
  }
#undef NEED
#undef U8
#undef U16
#undef RUN
#undef CALL
  frame->pc = pc;
  return 0;
}
