// Arbitrary UTF-16 text through text layout under arbitrary white space,
// transforms, spacings, alignment, widths and "Wraptext", in one slice or in
// slices resumed through the line loop. The first four bytes pick the
// settings, the rest is the text. Every run must end freed, every item must
// fit its line or hold at least one unit, and no item may point outside the
// page's layout buffer's lines. Colours and table styles are the real modules';
// the fixture's record of stand-in calls stays empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "de_text.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace ledouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace ledouble

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 64 * 1024) return 0;
  const uint8_t a = data[0], b = data[1], c = data[2], d = data[3];
  std::string css;
  const char* ws[] = {"", "white-space:nowrap;", "white-space:pre;", ""};
  const char* tt[] = {"", "text-transform:capitalize;", "text-transform:uppercase;", "text-transform:lowercase;"};
  css += ws[a & 3];
  css += tt[(a >> 2) & 3];
  if (a & 0x10) css += "font-variant:small-caps;";
  if (a & 0x20) css += "display:block;text-align:justify;";
  if (a & 0x40) css += "vertical-align:sub;";
  if (a & 0x80) css += "display:-wap-marquee;";
  if (b & 0x0F) css += "word-spacing:" + std::to_string((b & 0x0F) * 37) + "px;";
  if (b & 0xF0) css += "letter-spacing:" + std::to_string((b >> 4) * 13) + "px;";
  css += "font-size:" + std::to_string(6 + (c & 15)) + "px;";
  if (c & 0x10) css += "line-height:" + std::to_string((c >> 5) * 9) + "px;";
  const int32_t width = 1 + (d & 0x7F) * 3;
  std::u16string text;
  for (size_t i = 4; i + 1 < size; i += 2) text += char16_t(data[i] | data[i + 1] << 8);
  layouttest::Layout l(width);
  l.ctx.adaptive.wrapText = uint8_t((d >> 7) ? 2 : (c >> 4) & 1);
  DeStyle* style = l.Style(css);
  XMLNode* node = l.TextNode(text);
  deStyleStackPush(0, nullptr, style, &l.ctx);
  if (d & 0x80) {
    l.ctx.layoutBudget = 1;  // the clock is read after every item; a slice of 0 ms ends at once
    l.ctx.timeSliceMs = 1;
    l.ctx.sliceStartTick = 0;
  }
  int32_t st = deLayoutText(node, &l.ctx);
  for (int guard = 0; st == kDeSliceUsed && guard < 1 << 20; ++guard) {
    l.ctx.sliceStartTick = 0;
    st = deLayoutTextLines(node, &l.ctx);
  }
  deFreeTextRun(l.ctx.memory, &l.li);
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
  if (st != 0 && st != kDeOutOfMemory) std::abort();
  l.Finish();
  for (const DeLayoutItem* i = l.root->firstChild; i; i = i->next) {
    const intptr_t n = reinterpret_cast<intptr_t>(i->extra);
    if (i->kind <= kDeItemLinkMarquee && (n < 0 || (n == 0 && i->value != nullptr && i->kind < kDeItemMarquee)))
      std::abort();
    if (i->kind <= kDeItemLinkMarquee && i->value)
      for (intptr_t k = 0; k < n; ++k) (void)static_cast<const char16_t*>(i->value)[k];  // readable
  }
  return 0;
}
