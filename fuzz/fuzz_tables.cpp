// Mutated table markup laid out by the real driver and table layout: the
// bytes go inside a table of an HTML page, parsed in two pieces at a point
// the first byte picks, and laid out in short slices. Every step must end,
// the walk must finish once the whole page has arrived, and everything the
// layout made must be freed with the page.
#include <cstdint>
#include <string>

#include "driver_fuzz_page.h"
#include "fuzz_sheets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzzsheets::Install();
  std::string markup = "<html><body><table border=\"1\">";
  markup.append(reinterpret_cast<const char*>(data + 2), size - 2);
  markup += "</table><p>after</p></body></html>";
  const size_t cut = (size_t(data[0]) * markup.size()) / 255;

  fuzzdriver::Page p(u"http://fuzz.test/t.html");
  p.ctx.timeSliceMs = 1;
  p.ctx.layoutBudget = 1;
  p.ctx.adaptive.table = data[1] % 3;
  p.ctx.adaptive.indentation = (data[1] >> 2) & 1;
  p.LayOutInTwoPieces(reinterpret_cast<const uint8_t*>(markup.data()), markup.size(), cut, "text/html",
                      kXmlKindHtml);
  return 0;
}
