// The WMLScript operator handlers and argument ways over arbitrary
// operands. The input is read as: a handler byte, then operands, each a
// type byte followed by four bytes (an integer or the raw bits of a float,
// NaN and infinities included, as a unit's constants may hold) or by a
// length byte and that many text bytes. Every handler must leave exactly
// one value in place of its operands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wmls_lib.h"
#include "wmls_ops.h"
#include "wmls_value.h"

namespace {

using Handler = int32_t (*)(WmlsContext*);
constexpr Handler kHandlers[] = {
    wmlsOpAdd,   wmlsOpSub,     wmlsOpMul,      wmlsOpDiv,       wmlsOpIdiv, wmlsOpRem, wmlsOpBAnd,
    wmlsOpBOr,   wmlsOpBXor,    wmlsOpBNot,     wmlsOpBLshift,   wmlsOpBRsshift, wmlsOpBRszshift,
    wmlsOpEq,    wmlsOpLe,      wmlsOpLt,       wmlsOpGe,        wmlsOpGt,   wmlsOpNe,
};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

void pushOperand(WmlsContext* c, Input& in) {
  uint8_t type = in.byte() % 6;
  if (type <= kWmlsTypeFloat) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | in.byte();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    wmlsPush(c, nullptr, static_cast<int32_t>(bits), f, type);
    return;
  }
  std::string text;
  for (uint8_t n = in.byte(); n > 0 && in.pos < in.size; --n) text.push_back(static_cast<char>(in.byte()));
  wmlsPush(c, text.c_str(), 0, 0, type == 5 ? kWmlsTypeInvalid : type);
}

void argumentWays(const WmlsValue* v) {
  int32_t type, integer;
  float f;
  wmlsArgNumber(v, &type, &integer, &f);
  wmlsArgInteger(v, &integer);
  char* text = nullptr;
  wmlsArgText(v, &text);
  free(text);
  const char* s;
  wmlsArgString(v, &s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  while (in.pos < in.size) {
    WmlsContext c{};
    Handler h = kHandlers[in.byte() % (sizeof kHandlers / sizeof kHandlers[0])];
    bool unary = h == wmlsOpBNot;
    pushOperand(&c, in);
    if (!unary) pushOperand(&c, in);
    for (const WmlsValue* v = c.stack; v != nullptr; v = v->next) argumentWays(v);
    if (h(&c) != 0 || c.stack == nullptr || c.stack->next != nullptr) abort();
    if (c.stack->type == kWmlsTypeFloat && !(c.stack->floatValue - c.stack->floatValue == 0.0f)) abort();
    wmlsFreeStack(&c);
  }
  return 0;
}
