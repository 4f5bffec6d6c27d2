// Right-to-left page layout speed: a Hebrew news article (with Latin words,
// numbers, a list and links) parsed, styled and laid out by the driver in one
// slice at 1x, 10x and 100x (the body repeated). Every line goes through the
// bidi reordering. The counter is microseconds per KB of markup, which must
// stay flat: at 100x within 1.3 times that at 1x.
#include <benchmark/benchmark.h>

#include <string>

#include "support/layout_page.h"

namespace {

void LayRtlArticle(benchmark::State& state) {
  benchsupport::Device();
  const std::string page =
      benchsupport::Scaled(benchsupport::Fixture("bidi/pages/article.xhtml"), int(state.range(0)));
  for (auto _ : state) {
    const int32_t rc = benchsupport::LayOut(page, kXmlKindXhtml, "application/xhtml+xml");
    if (rc != 0) state.SkipWithError("the article did not lay out");
    benchmark::DoNotOptimize(rc);
  }
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(page.size()) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayRtlArticle)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
