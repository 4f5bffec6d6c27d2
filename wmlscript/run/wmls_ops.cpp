// The operator handlers.
//
// Each handler has its own result for every pair of operand types, so each
// is written as a table indexed [type of A][type of B] whose cells name how
// the result is made; the few cells that depend on the operands' values
// (a zero divisor, a count string holding ".") are settled in the code
// beside the table. Where both operands are read the same way by type
// whatever the other holds, the table is a reader per side instead.
//
// Integer arithmetic is done on unsigned 32-bit values, so it wraps
// without undefined behaviour; a float result that is not finite is
// invalid; a number taken as a 32-bit integer outside that range is
// invalid; shift counts use their low 8 bits and never shift by 32 or more.
#include "wmls_ops.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wmls_value.h"
#include "zdd_config.h"

namespace {

constexpr int kTypes = 5;

int typeOf(const WmlsValue* v) {
  return v->type >= kWmlsTypeInteger && v->type <= kWmlsTypeInvalid ? v->type : kWmlsTypeInvalid;
}

float floatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

const char* textOf(const WmlsValue* v) { return v->text != nullptr ? v->text : ""; }

// The popped operands, held here by value and freed when the handler
// returns; a and b point at them once popped.
struct Operands {
  WmlsValue* a = nullptr;
  WmlsValue* b = nullptr;
  WmlsValue heldA{};
  WmlsValue heldB{};
  Operands() = default;
  Operands(const Operands&) = delete;
  Operands& operator=(const Operands&) = delete;
  ~Operands() {
    if (a != nullptr) wmlsClearValue(a);
    if (b != nullptr) wmlsClearValue(b);
  }
  bool popB(WmlsContext* c) { return (b = wmlsPopInto(c, &heldB) ? &heldB : nullptr) != nullptr; }
  bool popA(WmlsContext* c) { return (a = wmlsPopInto(c, &heldA) ? &heldA : nullptr) != nullptr; }
};

void countRead(WmlsContext* c, const WmlsValue* v) {
  if (v != nullptr && v->text != nullptr && v->type == kWmlsTypeString) wmlsCountText(c, std::strlen(v->text));
}

int32_t pushInvalid(WmlsContext* c) { return wmlsPush(c, kWmlsTextInvalid, 0, 0, kWmlsTypeInvalid); }
int32_t pushInt(WmlsContext* c, int32_t v) { return wmlsPushInteger(c, v); }
int32_t pushFloat(WmlsContext* c, float v) {
  if (!std::isfinite(v)) return pushInvalid(c);
  return wmlsPushFloatValue(c, v);
}
int32_t pushBool(WmlsContext* c, bool v) {
  return wmlsPush(c, v ? kWmlsTextTrue : kWmlsTextFalse, 0, 0, kWmlsTypeBoolean);
}
// A text result, pushed as a string (and so re-typed by its content).
int32_t pushText(WmlsContext* c, const char* text) {
  wmlsCountText(c, std::strlen(text));
  return wmlsPush(c, text, 0, 0, kWmlsTypeString);
}

// Pops B, then A. False when the handler is done: B missing (stack
// empty), B alone deciding on invalid (pushed, whether A was there or
// not), or A missing otherwise.
template <typename BDecides>
bool take(WmlsContext* c, Operands& o, int32_t* status, BDecides bAloneInvalid) {
  if (!o.popB(c)) {
    *status = kWmlsStackEmpty;
    return false;
  }
  o.popA(c);
  countRead(c, o.a);
  countRead(c, o.b);
  if (bAloneInvalid(o.b)) {
    *status = pushInvalid(c);
    return false;
  }
  if (o.a == nullptr) {
    *status = kWmlsStackEmpty;
    return false;
  }
  return true;
}

// A column of a table whose every cell is invalid: B decides alone.
template <typename Cell>
bool columnInvalid(const Cell (&table)[kTypes][kTypes], const WmlsValue* b) {
  for (int a = 0; a < kTypes; ++a) {
    if (table[a][typeOf(b)] != Cell::I) return false;
  }
  return true;
}

// Integer readings: the integer, or a boolean as 1 or 0.
int32_t intBn(const WmlsValue* v) {
  return v->type == kWmlsTypeBoolean ? wmlsBoolNumber(v) : v->integer;
}
// Float readings: an integer widened, a string's loose number, a boolean as
// 1.0 or 0.0; the float field (0.0) for anything else.
float floatBn(const WmlsValue* v) {
  switch (v->type) {
    case kWmlsTypeInteger: return static_cast<float>(v->integer);
    case kWmlsTypeString: return wmlsLooseNumber(v->text);
    case kWmlsTypeBoolean: return static_cast<float>(wmlsBoolNumber(v));
    default: return v->floatValue;
  }
}
// As floatBn, but a boolean reads its float field (0.0).
float floatField(const WmlsValue* v) {
  return v->type == kWmlsTypeBoolean ? v->floatValue : floatBn(v);
}

// A new text of the two texts joined, or none when out of memory.
char* join(const char* x, const char* y) {
  size_t nx = std::strlen(x), ny = std::strlen(y);
  auto* out = static_cast<char*>(calloc(nx + ny + 1, 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, x, nx);
  std::memcpy(out + nx, y, ny);
  return out;
}

// The text of a value as a new text (numbers formatted), or none.
struct OwnedText {
  char* p;
  explicit OwnedText(const WmlsValue* v) : p(wmlsValueText(v)) {}
  explicit OwnedText(char* t) : p(t) {}
  ~OwnedText() { free(p); }
};

// ---- ADD ----
enum class AddCell { I, Int, Float, Text };
constexpr AddCell kAdd[kTypes][kTypes] = {
    // B: integer       float            string          boolean          invalid
    {AddCell::Int,   AddCell::Float, AddCell::Text, AddCell::Int,   AddCell::I},  // A integer
    {AddCell::Float, AddCell::Float, AddCell::Text, AddCell::Float, AddCell::I},  // A float
    {AddCell::Text,  AddCell::Text,  AddCell::Text, AddCell::Text,  AddCell::I},  // A string
    {AddCell::Int,   AddCell::Float, AddCell::Text, AddCell::I,     AddCell::I},  // A boolean
    {AddCell::I,     AddCell::I,     AddCell::I,    AddCell::I,     AddCell::I},  // A invalid
};

// ---- SUB ----
enum class SubCell { I, Int, Float };
constexpr SubCell kSub[kTypes][kTypes] = {
    {SubCell::Int,   SubCell::Float, SubCell::I, SubCell::I, SubCell::I},
    {SubCell::Float, SubCell::Float, SubCell::I, SubCell::I, SubCell::I},
    {SubCell::Float, SubCell::Float, SubCell::I, SubCell::I, SubCell::I},
    {SubCell::Int,   SubCell::Float, SubCell::I, SubCell::I, SubCell::I},
    {SubCell::I,     SubCell::I,     SubCell::I, SubCell::I, SubCell::I},
};

// ---- MUL ----
// Checked: invalid when the product is above the largest float (or, for
// integers, when two positive factors give a negative 32-bit product).
enum class MulCell { I, IntChecked, Int, FloatChecked, Float, StringTimesInt };
constexpr MulCell kMul[kTypes][kTypes] = {
    {MulCell::IntChecked,     MulCell::FloatChecked, MulCell::Float, MulCell::Int,   MulCell::I},
    {MulCell::FloatChecked,   MulCell::FloatChecked, MulCell::Float, MulCell::Float, MulCell::I},
    {MulCell::StringTimesInt, MulCell::FloatChecked, MulCell::Float, MulCell::I,     MulCell::I},
    {MulCell::Int,            MulCell::FloatChecked, MulCell::I,     MulCell::Int,   MulCell::I},
    {MulCell::I,              MulCell::I,            MulCell::I,     MulCell::I,     MulCell::I},
};

// ---- DIV ----
// Flush: a quotient whose magnitude is at most the smallest normal float
// is 0.0.
enum class DivCell { I, Div, DivFlush };
constexpr DivCell kDiv[kTypes][kTypes] = {
    {DivCell::Div,      DivCell::Div, DivCell::Div, DivCell::I, DivCell::I},
    {DivCell::DivFlush, DivCell::Div, DivCell::Div, DivCell::I, DivCell::I},
    {DivCell::Div,      DivCell::Div, DivCell::Div, DivCell::I, DivCell::I},
    {DivCell::I,        DivCell::I,   DivCell::I,   DivCell::I, DivCell::I},
    {DivCell::I,        DivCell::I,   DivCell::I,   DivCell::I, DivCell::I},
};

// ---- EQ and NE ----
// Bool: the boolean views compared; StringInt: the string against the
// integer's text ("%g" of it for EQ when the string holds ".").
enum class EqCell { I, Int, Float, Text, Bool, StringInt };
constexpr EqCell kEq[kTypes][kTypes] = {
    {EqCell::Int,       EqCell::Float, EqCell::Text, EqCell::Bool, EqCell::I},
    {EqCell::Float,     EqCell::Float, EqCell::Text, EqCell::Bool, EqCell::I},
    {EqCell::StringInt, EqCell::Text,  EqCell::Text, EqCell::Bool, EqCell::I},
    {EqCell::Bool,      EqCell::Bool,  EqCell::Bool, EqCell::Bool, EqCell::I},
    {EqCell::Int,       EqCell::Float, EqCell::I,    EqCell::I,    EqCell::I},  // invalid reads 0
};

// ---- LT ----
enum class LtCell { I, Int, Float, Text };
constexpr LtCell kLt[kTypes][kTypes] = {
    {LtCell::Int,   LtCell::Float, LtCell::Text, LtCell::Int,   LtCell::I},
    {LtCell::Float, LtCell::Float, LtCell::Text, LtCell::Float, LtCell::I},
    {LtCell::Text,  LtCell::Text,  LtCell::Text, LtCell::Text,  LtCell::I},
    {LtCell::Int,   LtCell::Float, LtCell::Text, LtCell::Int,   LtCell::I},
    {LtCell::Int,   LtCell::Float, LtCell::I,    LtCell::I,     LtCell::I},  // invalid reads 0
};

// ---- LE, GE, GT ---- numeric only; booleans and invalid read their fields.
enum class OrderCell { I, Int, Float };
constexpr OrderCell kOrder[kTypes][kTypes] = {
    {OrderCell::Int,   OrderCell::Float, OrderCell::Float, OrderCell::I, OrderCell::I},
    {OrderCell::Float, OrderCell::Float, OrderCell::Float, OrderCell::I, OrderCell::I},
    {OrderCell::Float, OrderCell::Float, OrderCell::Float, OrderCell::I, OrderCell::I},
    {OrderCell::Int,   OrderCell::Float, OrderCell::I,     OrderCell::I, OrderCell::I},
    {OrderCell::Int,   OrderCell::Float, OrderCell::I,     OrderCell::I, OrderCell::I},
};

// ---- Integer readers of the bitwise operators, per side ----
enum class Reader {
  Refuse,     // the result is invalid
  Int,        // the integer field (0 for anything but an integer)
  Bn,         // a boolean as 1 or 0
  Truncated,  // a float truncated toward zero; invalid outside 32 bits
  Li,         // a string's loose integer; invalid outside 32 bits
  Pi,         // a string's plain integer; invalid when 0
  PiNoDot,    // as Pi, and invalid when the string holds "."
};

bool readInt(Reader r, const WmlsValue* v, int32_t* out) {
  *out = 0;
  switch (r) {
    case Reader::Refuse: return false;
    case Reader::Int: *out = v->integer; return true;
    case Reader::Bn: *out = wmlsBoolNumber(v); return true;
    case Reader::Truncated: return wmlsFloatToInteger(v->floatValue, out) == 0;
    case Reader::Li: return wmlsLooseInteger(v->text, out) == 0;
    case Reader::PiNoDot:
      if (std::strchr(textOf(v), '.') != nullptr) return false;
      [[fallthrough]];
    case Reader::Pi: *out = wmlsPlainInteger(v->text); return *out != 0;
  }
  return false;
}

struct SideReaders {
  Reader a[kTypes];
  Reader b[kTypes];
};
using R = Reader;
//                        integer  float         string   boolean    invalid
constexpr SideReaders kAndXor = {{R::Int, R::Int,       R::Li,   R::Int,    R::Int},
                                 {R::Int, R::Refuse,    R::Li,   R::Refuse, R::Refuse}};
// REM: integers as they are, floats truncated, strings by their loose integer.
constexpr SideReaders kRem = {{R::Int, R::Truncated, R::Li,   R::Refuse, R::Refuse},
                              {R::Int, R::Truncated, R::Li,   R::Refuse, R::Refuse}};
constexpr SideReaders kOr = {{R::Int, R::Refuse,    R::Pi,   R::Bn,     R::Refuse},
                             {R::Int, R::Refuse,    R::Pi,   R::Bn,     R::Refuse}};
constexpr SideReaders kLshift = {{R::Int, R::Truncated, R::Pi,   R::Bn,     R::Refuse},
                                 {R::Int, R::Truncated, R::Pi,   R::Bn,     R::Refuse}};
constexpr SideReaders kRsshift = {{R::Int, R::Refuse,    R::Pi,      R::Bn, R::Refuse},
                                  {R::Int, R::Refuse,    R::PiNoDot, R::Bn, R::Refuse}};
constexpr SideReaders kRszshift = {{R::Int, R::Refuse,    R::Li,   R::Refuse, R::Refuse},
                                   {R::Int, R::Refuse,    R::Li,   R::Refuse, R::Refuse}};

// Pops and reads both sides; false when the handler is done (status set).
bool takeIntegers(WmlsContext* c, const SideReaders& readers, int32_t* a, int32_t* b, int32_t* status,
                  Operands& o) {
  int32_t bValue = 0;
  if (!take(c, o, status, [&](const WmlsValue* v) { return !readInt(readers.b[typeOf(v)], v, &bValue); })) {
    return false;
  }
  *b = bValue;
  if (!readInt(readers.a[typeOf(o.a)], o.a, a)) {
    *status = pushInvalid(c);
    return false;
  }
  return true;
}

using IntOp = int32_t (*)(int32_t, int32_t);

int32_t bitwise(WmlsContext* c, const SideReaders& readers, IntOp op) {
  Operands o;
  int32_t status = 0, a = 0, b = 0;
  if (!takeIntegers(c, readers, &a, &b, &status, o)) return status;
  return pushInt(c, op(a, b));
}

enum class Shift { Left, RightSigned, RightZero };

int32_t shift(WmlsContext* c, const SideReaders& readers, Shift kind) {
  Operands o;
  int32_t status = 0, a = 0, b = 0;
  if (!takeIntegers(c, readers, &a, &b, &status, o)) return status;
  // A float shifted by a boolean count, and (signed right shift) a string
  // holding "." shifted by an integer count, are invalid.
  if (kind == Shift::Left && o.a->type == kWmlsTypeFloat && o.b->type == kWmlsTypeBoolean) {
    return pushInvalid(c);
  }
  if (kind == Shift::RightSigned && o.a->type == kWmlsTypeString && o.b->type == kWmlsTypeInteger &&
      std::strchr(textOf(o.a), '.') != nullptr) {
    return pushInvalid(c);
  }
  uint32_t count = static_cast<uint32_t>(b) & 0xFF;
  auto u = static_cast<uint32_t>(a);
  switch (kind) {
    case Shift::Left: return pushInt(c, count >= 32 ? 0 : static_cast<int32_t>(u << count));
    case Shift::RightSigned: return pushInt(c, count >= 32 ? a >> 31 : a >> count);
    case Shift::RightZero: return pushInt(c, count >= 32 ? 0 : static_cast<int32_t>(u >> count));
  }
  return pushInvalid(c);
}

// The boolean view as a truth value (invalid never reaches here).
bool truth(const WmlsValue* v) {
  switch (v->type) {
    case kWmlsTypeInteger: return v->integer != 0;
    case kWmlsTypeFloat: return v->floatValue != 0.0f;
    case kWmlsTypeString: return textOf(v)[0] != 0;
    default: return wmlsBoolNumber(v) != 0;
  }
}

// EQ's answer for a pair, or -1 for invalid; 0 or 1 otherwise.
int equality(const WmlsValue* a, const WmlsValue* b, bool gText, bool* outOfMemory) {
  switch (kEq[typeOf(a)][typeOf(b)]) {
    case EqCell::I: return -1;
    case EqCell::Int: return a->integer == b->integer;
    case EqCell::Float: return floatField(a) == floatField(b);
    case EqCell::Bool: return truth(a) == truth(b);
    case EqCell::Text:
    case EqCell::StringInt: {
      OwnedText ta(a);
      bool asFloat = kEq[typeOf(a)][typeOf(b)] == EqCell::StringInt && gText && std::strchr(textOf(a), '.');
      OwnedText tb(asFloat ? wmlsFloatToStr(static_cast<float>(b->integer)) : wmlsValueText(b));
      if (ta.p == nullptr || tb.p == nullptr) {
        *outOfMemory = true;
        return -1;
      }
      return std::strcmp(ta.p, tb.p) == 0;
    }
  }
  return -1;
}

int32_t equalityOp(WmlsContext* c, bool negate) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return columnInvalid(kEq, b); })) return status;
  bool outOfMemory = false;
  int eq = equality(o.a, o.b, !negate, &outOfMemory);
  if (outOfMemory) return kWmlsOutOfMemory;
  if (eq < 0) return pushInvalid(c);
  return pushBool(c, negate ? eq == 0 : eq == 1);
}

enum class Order { Le, Ge, Gt };

template <typename T>
bool ordered(Order op, T a, T b) {
  switch (op) {
    case Order::Le: return a <= b;
    case Order::Ge: return a >= b;
    case Order::Gt: return a > b;
  }
  return false;
}

int32_t orderOp(WmlsContext* c, Order op) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return columnInvalid(kOrder, b); })) return status;
  switch (kOrder[typeOf(o.a)][typeOf(o.b)]) {
    case OrderCell::Int: return pushBool(c, ordered(op, o.a->integer, o.b->integer));
    case OrderCell::Float: return pushBool(c, ordered(op, floatField(o.a), floatField(o.b)));
    case OrderCell::I: break;
  }
  return pushInvalid(c);
}

}  // namespace

int32_t wmlsOpAdd(WmlsContext* c) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return columnInvalid(kAdd, b); })) return status;
  switch (kAdd[typeOf(o.a)][typeOf(o.b)]) {
    case AddCell::Int: return pushInt(c, wrapAdd(intBn(o.a), intBn(o.b)));
    case AddCell::Float: return pushFloat(c, floatBn(o.a) + floatBn(o.b));
    case AddCell::Text: {
      OwnedText ta(o.a), tb(o.b);
      if (ta.p == nullptr || tb.p == nullptr) return kWmlsOutOfMemory;
      OwnedText joined(join(ta.p, tb.p));
      if (joined.p == nullptr) return kWmlsOutOfMemory;
      return pushText(c, joined.p);
    }
    case AddCell::I: break;
  }
  return pushInvalid(c);
}

int32_t wmlsOpSub(WmlsContext* c) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return columnInvalid(kSub, b); })) return status;
  switch (kSub[typeOf(o.a)][typeOf(o.b)]) {
    case SubCell::Int: return pushInt(c, wrapSub(intBn(o.a), intBn(o.b)));
    case SubCell::Float: return pushFloat(c, floatBn(o.a) - floatBn(o.b));
    case SubCell::I: break;
  }
  return pushInvalid(c);
}

int32_t wmlsOpMul(WmlsContext* c) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return columnInvalid(kMul, b); })) return status;
  const float max = floatFromBits(zdd_CfgGetMaxFloat());
  switch (kMul[typeOf(o.a)][typeOf(o.b)]) {
    case MulCell::IntChecked: {
      int32_t a = o.a->integer, b = o.b->integer;
      int32_t product = wrapMul(a, b);
      if (a >= 1 && b >= 1 && product < 0) break;
      return pushInt(c, product);
    }
    case MulCell::Int: return pushInt(c, wrapMul(intBn(o.a), intBn(o.b)));
    case MulCell::FloatChecked: {
      float product = floatBn(o.a) * floatBn(o.b);
      if (product > max) break;
      return pushFloat(c, product);
    }
    case MulCell::Float: return pushFloat(c, floatBn(o.a) * floatBn(o.b));
    case MulCell::StringTimesInt: {
      int32_t error = 0;
      if (std::strchr(textOf(o.a), '.') != nullptr) {
        float a = wmlsStrToFloat(o.a->text, &error);
        if (error != 0) break;
        return pushFloat(c, a * static_cast<float>(o.b->integer));
      }
      int32_t a = wmlsStrToInt(o.a->text, &error);
      if (error != 0) break;
      return pushInt(c, wrapMul(a, o.b->integer));
    }
    case MulCell::I: break;
  }
  return pushInvalid(c);
}

int32_t wmlsOpDiv(WmlsContext* c) {
  Operands o;
  int32_t status = 0;
  auto bDecides = [](const WmlsValue* b) { return columnInvalid(kDiv, b) || floatBn(b) == 0.0f; };
  if (!take(c, o, &status, bDecides)) return status;
  DivCell cell = kDiv[typeOf(o.a)][typeOf(o.b)];
  if (cell == DivCell::I) return pushInvalid(c);
  float quotient = floatBn(o.a) / floatBn(o.b);
  if (cell == DivCell::DivFlush && std::fabs(quotient) <= floatFromBits(zdd_CfgGetMinFloat())) quotient = 0.0f;
  return pushFloat(c, quotient);
}

int32_t wmlsOpIdiv(WmlsContext* c) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return b->type != kWmlsTypeInteger; })) return status;
  if (o.a->type != kWmlsTypeInteger) return pushInvalid(c);
  int32_t a = o.a->integer, b = o.b->integer;
  if (b == 0) return pushInt(c, 0);
  if (b == -1) return pushInt(c, wrapSub(0, a));  // -2^31 div -1 stays -2^31
  return pushInt(c, a / b);
}

int32_t wmlsOpRem(WmlsContext* c) {
  Operands o;
  int32_t status = 0, a = 0, b = 0;
  if (!takeIntegers(c, kRem, &a, &b, &status, o)) return status;
  if (b == 0 || b == -1) return pushInt(c, 0);
  return pushInt(c, a % b);
}

int32_t wmlsOpBAnd(WmlsContext* c) {
  return bitwise(c, kAndXor, [](int32_t a, int32_t b) { return a & b; });
}

int32_t wmlsOpBOr(WmlsContext* c) {
  return bitwise(c, kOr, [](int32_t a, int32_t b) { return a | b; });
}

int32_t wmlsOpBXor(WmlsContext* c) {
  return bitwise(c, kAndXor, [](int32_t a, int32_t b) { return a ^ b; });
}

int32_t wmlsOpBNot(WmlsContext* c) {
  Operands o;
  if (!o.popA(c)) return kWmlsStackEmpty;
  const WmlsValue* a = o.a;
  countRead(c, a);
  int32_t status;
  if (a->type == kWmlsTypeInteger) {
    status = pushInt(c, ~a->integer);
  } else if (a->type == kWmlsTypeString) {
    // The truncated number, from -2^31 to 2^32 - 1, modulo 2^32.
    double n = std::trunc(static_cast<double>(wmlsLooseNumber(a->text)));
    if (!std::isfinite(n) || n < -2147483648.0 || n > 4294967295.0) {
      status = pushInvalid(c);
    } else {
      auto u = n < 0 ? static_cast<uint32_t>(static_cast<int64_t>(n)) : static_cast<uint32_t>(n);
      status = pushInt(c, static_cast<int32_t>(~u));
    }
  } else {
    status = pushInvalid(c);
  }
  return status;
}

int32_t wmlsOpBLshift(WmlsContext* c) { return shift(c, kLshift, Shift::Left); }
int32_t wmlsOpBRsshift(WmlsContext* c) { return shift(c, kRsshift, Shift::RightSigned); }
int32_t wmlsOpBRszshift(WmlsContext* c) { return shift(c, kRszshift, Shift::RightZero); }

int32_t wmlsOpEq(WmlsContext* c) { return equalityOp(c, false); }
int32_t wmlsOpNe(WmlsContext* c) { return equalityOp(c, true); }

int32_t wmlsOpLt(WmlsContext* c) {
  Operands o;
  int32_t status = 0;
  if (!take(c, o, &status, [](const WmlsValue* b) { return columnInvalid(kLt, b); })) return status;
  switch (kLt[typeOf(o.a)][typeOf(o.b)]) {
    case LtCell::Int: return pushBool(c, intBn(o.a) < intBn(o.b));
    case LtCell::Float: return pushBool(c, floatBn(o.a) < floatBn(o.b));
    case LtCell::Text: {
      OwnedText ta(o.a), tb(o.b);
      if (ta.p == nullptr || tb.p == nullptr) return kWmlsOutOfMemory;
      return pushBool(c, std::strcmp(ta.p, tb.p) < 0);
    }
    case LtCell::I: break;
  }
  return pushInvalid(c);
}

int32_t wmlsOpLe(WmlsContext* c) { return orderOp(c, Order::Le); }
int32_t wmlsOpGe(WmlsContext* c) { return orderOp(c, Order::Ge); }
int32_t wmlsOpGt(WmlsContext* c) { return orderOp(c, Order::Gt); }
