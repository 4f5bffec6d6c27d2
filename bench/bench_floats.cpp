// Float layout speed: a page of 500 floated thumbnails, each with a caption
// and text flowing beside it, parsed, styled and laid out by the driver at
// 1x, 10x and 100x (the body repeated). The counter is microseconds per KB
// of markup, which must stay flat: at 100x within 1.3 times that at 1x.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "de_driver.h"
#include "driver_page_setup.h"
#include "plat/device.h"
#include "xml_parser.h"
#include "zdd_mmi.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A device root with the built-in sheets, made once.
void Device() {
  static bool made = false;
  if (made) return;
  made = true;
  char pattern[] = "/tmp/kivo-bench-floats-XXXXXX";
  const std::string root = mkdtemp(pattern);
  std::system(("mkdir -p '" + root + "/windows'").c_str());
  for (const char* n : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
    std::ofstream(root + "/windows/" + n) << Read(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + n);
  plat::SetDeviceRoot(root);
}

int32_t App(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

// 500 thumbnails per scale step, left and right in turn.
std::string Thumbnails(int scale) {
  std::string body;
  for (int i = 0; i < 500 * scale; ++i) {
    body += i % 2 ? "<div class='r'>" : "<div class='l'>";
    body += "<img src='t" + std::to_string(i % 50) + ".png' width='32' height='24' alt='pic'/>";
    body += "<span>Photo " + std::to_string(i) + "</span></div>";
    body += "<p>A few words about the picture beside this text, long enough to wrap below it.</p>";
  }
  return "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'><head><style>"
         ".l{float:left;width:40px}.r{float:right;width:40px}</style></head><body>" +
         body + "</body></html>";
}

int32_t LayOut(const std::string& markup) {
  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url = u"http://bench.test/thumbs";
  layouttest::SetUpDriverPage(ctx, page, doc, content, url.data(), App);
  ctx.option0.mode = 1;
  XMLParseInput in{};
  in.contentType = "application/xhtml+xml";
  in.data = reinterpret_cast<const uint8_t*>(markup.data());
  in.length = uint32_t(markup.size());
  XMLParser* parser = nullptr;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  doc.kind = kXmlKindXhtml;
  const int32_t rc = deHandleLayout(nullptr, &ctx);
  layouttest::FreeDriverPage(ctx, page, doc);
  return rc;
}

void LayThumbnails(benchmark::State& state) {
  Device();
  const std::string page = Thumbnails(int(state.range(0)));
  for (auto _ : state) {
    const int32_t rc = LayOut(page);
    if (rc != 0) state.SkipWithError("the page did not lay out");
    benchmark::DoNotOptimize(rc);
  }
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(page.size()) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayThumbnails)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
