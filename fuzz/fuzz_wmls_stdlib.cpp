// The Lang, Float and String libraries over arbitrary arguments: the input
// is read as a function byte (a row of the three libraries' table) and
// then one operand per argument, each a type byte followed by four bytes
// (an integer or a float's raw bits) or by a length byte and text bytes.
// Formats, element lists, separators and indexes thus come from the input.
// Every call must consume its arguments and push one value (exit and abort
// leave theirs), or end the run as memory running out does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wmls_lib.h"
#include "wmls_value.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<const WmlsLibFunction*> rows;
  for (uint16_t library : {kWmlsLibLang, kWmlsLibFloat, kWmlsLibString}) {
    for (uint8_t i = 0; const WmlsLibFunction* row = wmlsLibFind(library, i); ++i) rows.push_back(row);
  }
  Input in{data, size};
  while (in.pos < in.size) {
    const WmlsLibFunction* row = rows[in.byte() % rows.size()];
    WmlsScriptCall call{};
    WmlsContext c{};
    c.scriptCall = &call;
    for (int k = 0; k < row->argumentCount; ++k) pushOperand(&c, in);
    int32_t status = wmlsCallLibrary(&c, row->index, row->library);
    bool fine = row->leavesArgument ? status == kWmlsRunAborted && c.stack != nullptr
                                    : (status == 0 && c.stack != nullptr && c.stack->next == nullptr) ||
                                          (status == kWmlsOutOfMemory && c.stack == nullptr);
    if (!fine) abort();
    if (!row->leavesArgument && c.stack != nullptr && c.stack->type == kWmlsTypeFloat &&
        !(c.stack->floatValue - c.stack->floatValue == 0.0f)) {
      abort();  // a result is never a float that is not finite
    }
    wmlsFreeStack(&c);
  }
  return 0;
}
