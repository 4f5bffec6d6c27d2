// Mutated table markup laid out by the real driver and table layout: the
// bytes go inside a table of an HTML page, parsed in two pieces at a point
// the first byte picks, and laid out in short slices. Every step must end,
// the walk must finish once the whole page has arrived, and everything the
// layout made must be freed with the page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "de_driver.h"
#include "driver_page_setup.h"
#include "xml_parser.h"

namespace {

constexpr int32_t kMaxSteps = 1 << 20;

int32_t App(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

int32_t Run(DeContext* ctx) {
  int32_t rc = 0;
  int32_t steps = 0;
  do {
    rc = deHandleLayout(nullptr, ctx);
    if (++steps > kMaxSteps) std::abort();
  } while (rc == kDeSliceUsed);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string markup = "<html><body><table border=\"1\">";
  markup.append(reinterpret_cast<const char*>(data + 2), size - 2);
  markup += "</table><p>after</p></body></html>";
  const size_t cut = (size_t(data[0]) * markup.size()) / 255;

  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url = u"http://fuzz.test/t.html";
  layouttest::SetUpDriverPage(ctx, page, doc, content, url.data(), App);
  ctx.timeSliceMs = 1;
  ctx.layoutBudget = 1;
  ctx.adaptive.table = data[1] % 3;
  ctx.adaptive.indentation = (data[1] >> 2) & 1;

  XMLParser* parser = nullptr;
  XMLParseInput in{};
  in.contentType = "text/html";
  in.data = reinterpret_cast<const uint8_t*>(markup.data());
  in.length = uint32_t(cut);
  in.more = 1;
  zdi_XMLParse(&in, &parser, &doc);
  doc.kind = kXmlKindHtml;
  content.flags = kDeDataMoreData;
  int32_t rc = Run(&ctx);
  if (rc != 0 && rc != kDeWait && rc != kDeOutOfMemory && rc < -0xFFFFF) std::abort();
  in.data = reinterpret_cast<const uint8_t*>(markup.data()) + cut;
  in.length = uint32_t(markup.size() - cut);
  in.more = 0;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  doc.kind = kXmlKindHtml;
  content.flags = 0;
  rc = Run(&ctx);
  if (rc == kDeWait && page.renderingInfo) std::abort();
  layouttest::FreeDriverPage(ctx, page, doc);
  return 0;
}
