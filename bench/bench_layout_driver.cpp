// Page layout speed: every page of the page set parsed, styled and laid out
// by the driver in one slice at 1x, 10x and 100x (the body repeated), with the
// program's own layout steps throughout (its own table code among them); the
// counter is microseconds per KB of markup, which must stay flat (at 100x
// within 1.3 times that at 1x). Beside it the 12.5 KB portal page through
// litehtml (with gumbo) at 240 pixels, its container measuring text with the
// same fonts and the same default sheet; the program ends by printing how
// many times longer litehtml takes than we do for that page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/layout_page.h"

#ifdef KIVO_HAVE_LITEHTML
#include "support/litehtml_container.h"
#endif

namespace {

using benchsupport::kPageSet;
using benchsupport::LayOut;
using benchsupport::Page;
using benchsupport::Scaled;

void LayPageSet(benchmark::State& state) {
  benchsupport::Device();
  const int scale = int(state.range(0));
  std::vector<std::string> pages;
  size_t bytes = 0;
  for (const auto& p : kPageSet) {
    pages.push_back(Scaled(Page(p.file), scale));
    bytes += pages.back().size();
  }
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      const int32_t rc = LayOut(pages[i], kPageSet[i].kind, kPageSet[i].type);
      if (rc != 0) state.SkipWithError("a page did not lay out");
      benchmark::DoNotOptimize(rc);
    }
  }
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(bytes) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayPageSet)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// One page of the set (by index) at a scale: which page keeps its time per KB.
void LayOnePage(benchmark::State& state) {
  benchsupport::Device();
  const auto& p = kPageSet[state.range(0)];
  const std::string page = Scaled(Page(p.file), int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(LayOut(page, p.kind, p.type));
  state.SetLabel(p.file);
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(page.size()) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayOnePage)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 100}})->Unit(benchmark::kMillisecond);

void LayPortal(benchmark::State& state) {
  benchsupport::Device();
  const std::string page = Page("portal.xhtml");
  for (auto _ : state) benchmark::DoNotOptimize(LayOut(page, kXmlKindXhtml, "application/xhtml+xml"));
}
BENCHMARK(LayPortal)->Unit(benchmark::kMicrosecond);

#ifdef KIVO_HAVE_LITEHTML
int LitehtmlPortal(const std::string& page) {
  benchsupport::PhoneContainer container;
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(
      page.c_str(), &container, benchsupport::PhoneContext(benchsupport::BuiltinSheet("common.css")));
  return doc->render(240);
}

void LitehtmlPortalBench(benchmark::State& state) {
  const std::string page = Page("portal.xhtml");
  for (auto _ : state) benchmark::DoNotOptimize(LitehtmlPortal(page));
}
BENCHMARK(LitehtmlPortalBench)->Unit(benchmark::kMicrosecond);
#endif

template <typename F>
double Seconds(int rounds, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchsupport::Device();
  const std::string page = Page("portal.xhtml");
  const int rounds = 50;
  LayOut(page, kXmlKindXhtml, "application/xhtml+xml");
#ifdef KIVO_HAVE_LITEHTML
  LitehtmlPortal(page);
  const double ours = Seconds(rounds, [&] { LayOut(page, kXmlKindXhtml, "application/xhtml+xml"); });
  const double theirs = Seconds(rounds, [&] { LitehtmlPortal(page); });
  std::printf("portal.xhtml (%zu bytes) at 240 px: kivo %.1f us, litehtml %.1f us, litehtml/kivo %.2f\n", page.size(),
              ours / rounds * 1e6, theirs / rounds * 1e6, theirs / ours);
#else
  std::printf("litehtml not installed: no comparison\n");
#endif
  benchmark::Shutdown();
  return 0;
}
