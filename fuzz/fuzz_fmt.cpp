// Input format masks from arbitrary bytes: the first byte splits the rest into a mask and a
// text (UTF-16 units, two bytes each); every mask function runs on the pair. The formatted text
// of a well-formed mask must always pass the walk of that mask again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fmt_wmlformat.h"

namespace {
std::vector<char16_t> Units(const uint8_t* data, size_t size) {
  std::vector<char16_t> out;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = char16_t(data[i] | data[i + 1] << 8);
    out.push_back(c ? c : u'?');
  }
  out.push_back(0);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t split = data[0] * 2u;
  if (split > size - 1) split = size - 1;
  std::vector<char16_t> mask = Units(data + 1, split);
  std::vector<char16_t> text = Units(data + 1 + split, size - 1 - split);

  uint8_t ok = 0;
  fmtIsValidMask(mask.data());
  fmtValidateValue(nullptr, mask.data(), text.data(), &ok);
  int32_t count = 0, digits = 0, length = 0;
  deWmlFormatParseCount(nullptr, mask.data(), &count, &digits, &length);
  char16_t* initial = nullptr;
  fmtGetInitialValue(nullptr, mask.data(), text.data(), &initial);
  zdi_CUtilsMemFree(nullptr, initial);
  fmtGetInitialValue(nullptr, mask.data(), nullptr, &initial);
  zdi_CUtilsMemFree(nullptr, initial);

  auto* copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, uint32_t(text.size()), sizeof(char16_t)));
  for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i];
  int32_t caret = int32_t(data[0] % text.size());  // within the text, as an edit's caret is
  if (fmtFormatValue(nullptr, mask.data(), &caret, &copy) == 0 && copy && fmtIsValidMask(mask.data())) {
    int32_t n = 0;
    while (copy[n]) ++n;
    if (caret < 0 || caret > n) abort();
    deWmlFormatCheck(nullptr, mask.data(), copy, &ok);
    if (!ok) abort();
  }
  zdi_CUtilsMemFree(nullptr, copy);
  return 0;
}
