// CSS parser speed: MB/s on a large real sheet (the test corpus, joined), and
// the cost of filing 1,000 against 10,000 rules of equal specificity, which
// must grow linearly (ten times the rules, about ten times the time).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include "css_sheet.h"

namespace {

std::string RealSheet() {
  static const std::string text = [] {
    std::string all;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(KIVO_FIXTURES) + "/css/corpus")) {
      if (e.path().extension() == ".css") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
      all += '\n';
    }
    return all;
  }();
  return text;
}

// count rules ".cN { color: red; margin: 0 }", all of specificity 11.
std::string EqualRules(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ".c" + std::to_string(i) + " { color: red; margin: 0 }\n";
  return text;
}

int32_t AllMedia(const char*, void*) { return 1; }

// Parses a fresh copy of text into a new sheet and frees it.
void ParseOnce(const std::string& text) {
  CSSParseInput input{};
  input.text = const_cast<char*>(text.c_str());
  input.length = static_cast<uint32_t>(text.size());
  input.mediaCallback = AllMedia;
  CSSStyleSheet sheet{};
  if (zdi_CSSParse(&input, nullptr, &sheet) != 0) std::abort();
  benchmark::DoNotOptimize(sheet.rules);
  zdi_CSSFreeStyleSheet(&sheet);
}

void BM_CssRealSheet(benchmark::State& state) {
  const std::string text = RealSheet();
  for (auto _ : state) ParseOnce(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CssRealSheet)->Unit(benchmark::kMillisecond);

void BM_CssEqualSpecificity(benchmark::State& state) {
  const std::string text = EqualRules(static_cast<int>(state.range(0)));
  for (auto _ : state) ParseOnce(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CssEqualSpecificity)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Malformed input must stay linear too: a block of n empty nested blocks
// and no ";" (each declaration ends at the next "}").
void BM_CssNestedPairs(benchmark::State& state) {
  std::string text = "a{";
  for (int64_t i = 0; i < state.range(0); ++i) text += "b{}";
  text += "}";
  for (auto _ : state) ParseOnce(text);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CssNestedPairs)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Best of a few runs, in seconds.
double BestTime(const std::string& text, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    ParseOnce(text);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a browser that has been running does:
  // otherwise every parse of a large sheet maps fresh pages and the page
  // faults, not the parser, decide the figures.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::string real = RealSheet();
  double t = BestTime(real, 20);
  std::printf("large real sheet: %zu bytes, %.1f MB/s\n", real.size(), real.size() / t / 1e6);
  double small = BestTime(EqualRules(1000), 50);
  double large = BestTime(EqualRules(10000), 10);
  double huge = BestTime(EqualRules(100000), 3);
  std::printf("1,000 -> 10,000 rules of equal specificity: %.3f ms -> %.3f ms, growth x%.1f (linear: x10)\n",
              small * 1e3, large * 1e3, large / small);
  std::printf("10,000 -> 100,000 rules of equal specificity: %.3f ms -> %.3f ms, growth x%.1f (linear: x10)\n",
              large * 1e3, huge * 1e3, huge / large);
  return 0;
}
