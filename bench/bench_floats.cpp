// Float layout speed: a page of 500 floated thumbnails, each with a caption
// and text flowing beside it, parsed, styled and laid out by the driver at
// 1x, 10x and 100x (the body repeated). The counter is microseconds per KB
// of markup, which must stay flat: at 100x within 1.3 times that at 1x.
#include <benchmark/benchmark.h>

#include <string>

#include "support/layout_page.h"

namespace {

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

void LayThumbnails(benchmark::State& state) {
  benchsupport::Device();
  const std::string page = Thumbnails(int(state.range(0)));
  for (auto _ : state) {
    const int32_t rc = benchsupport::LayOut(page, kXmlKindXhtml, "application/xhtml+xml");
    if (rc != 0) state.SkipWithError("the page did not lay out");
    benchmark::DoNotOptimize(rc);
  }
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(page.size()) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayThumbnails)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
