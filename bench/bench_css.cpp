// CSS parser speed: MB/s on a large real sheet (the test corpus, joined), and
// the cost of filing 1,000 against 10,000 rules of equal specificity, which
// must grow linearly (ten times the rules, about ten times the time).
//
// Then the cost per MB as a sheet of distinct rules grows: a sheet made here
// from our own names (class, id, descendant, child, adjacent, attribute and
// pseudo-class selectors, groups, "@media" blocks, comments; two to six
// declarations a rule) of 0.3, 3.2 and 32 MB, and of 1 MB for the speed the
// largest is set against. Each size is parsed once untimed (the warm-up),
// then timed several times in five rounds, the best time counting; freeing
// the sheet is not timed. "bench_css profile N" parses a sheet of
// N KB over and over (for a profiler).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include "css_sheet.h"
#include "support/bench_timing.h"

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

// ---- Growth with the sheet's size

using benchsupport::Rng;

void Hex(Rng& r, std::string& out) {
  char b[8];
  std::snprintf(b, sizeof b, "#%06x", r.below(0x1000000));
  out += b;
}

void Declarations(Rng& r, std::string& out) {
  out += " { ";
  for (uint32_t i = 2 + r.below(5); i; --i) {
    switch (r.below(10)) {
      case 0: out += "color: "; Hex(r, out); break;
      case 1: out += "background-color: "; Hex(r, out); break;
      case 2: out += "margin: " + std::to_string(r.below(40)) + "px " + std::to_string(r.below(40)) + "px"; break;
      case 3: out += "padding: " + std::to_string(r.below(20)) + "px"; break;
      case 4: out += "font-size: " + std::to_string(8 + r.below(30)) + "px"; break;
      case 5: out += "font-family: Verdana, Arial, sans-serif"; break;
      case 6: out += "border: 1px solid "; Hex(r, out); break;
      case 7: out += "width: " + std::to_string(r.below(100)) + "%"; break;
      case 8: out += r.below(2) ? "display: block" : "text-align: center"; break;
      default: out += "line-height: 1." + std::to_string(r.below(10)); break;
    }
    out += "; ";
  }
  out += "}\n";
}

// One rule whose selectors hold k, so that no two rules merge.
void DistinctRule(Rng& r, uint32_t k, std::string& out) {
  const std::string n = std::to_string(k);
  switch (r.below(8)) {
    case 0: out += ".c" + n; break;
    case 1: out += "#id" + n + " .item"; break;
    case 2: out += "div.box" + n + " > p"; break;
    case 3: out += "ul.list" + n + " li a:hover"; break;
    case 4: out += "a[href=\"/k" + n + "\"], .alt" + n; break;
    case 5: out += "h2 + p.lead" + n; break;
    case 6: out += "table.grid" + n + " td.cell"; break;
    default: out += "#nav" + n + " ul li.on a"; break;
  }
  Declarations(r, out);
}

std::string DistinctRules(size_t bytes) {
  std::string text;
  text.reserve(bytes + 256);
  Rng r{777};
  for (uint32_t k = 0; text.size() < bytes; ++k) {
    if (k % 500 == 0) text += "/* section " + std::to_string(k / 500) + " */\n";
    if (k % 97 == 0) {
      text += "@media screen {\n";
      for (int i = 0; i < 3; ++i, ++k) DistinctRule(r, k, text);
      text += "}\n";
    }
    DistinctRule(r, k, text);
  }
  return text;
}

// Best seconds of reps parses after an untimed one (freeing not timed).
double BestParse(const std::string& text, int reps) {
  return benchsupport::BestSeconds(reps, [&] {
    CSSParseInput input{};
    input.text = const_cast<char*>(text.c_str());
    input.length = static_cast<uint32_t>(text.size());
    input.mediaCallback = AllMedia;
    CSSStyleSheet sheet{};
    auto start = std::chrono::steady_clock::now();
    int32_t rc = zdi_CSSParse(&input, nullptr, &sheet);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    zdi_CSSFreeStyleSheet(&sheet);
    return rc != 0 ? -1.0 : took.count();
  });
}

// The sizes are timed in rounds, so that a busy spell of the machine during
// one size does not decide its figure; each size's best counts. A sheet of
// 1 MB is timed beside them: the speed of the largest is set against it.
void Growth() {
  std::printf("\nsheet of distinct rules; best of several parses after a warm-up\n");
  std::printf("%8s | %10s | %8s\n", "size MB", "ms/MB", "growth");
  const size_t sizes[] = {300, 3200, 1000, 32000};
  constexpr int kSizes = 4;
  std::vector<std::string> texts;
  for (size_t kb : sizes) texts.push_back(DistinctRules(kb * 1000));
  double best[kSizes] = {1e30, 1e30, 1e30, 1e30};
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < kSizes; ++i) {
      const double s = BestParse(texts[i], sizes[i] >= 32000 ? 3 : sizes[i] >= 3200 ? 10 : sizes[i] >= 1000 ? 30 : 100);
      best[i] = s > 0 ? std::min(best[i], s) : 0;
    }
  }
  double msPerMb[kSizes];
  const int order[] = {0, 2, 1, 3};
  for (int i : order) {
    msPerMb[i] = best[i] * 1e3 / (static_cast<double>(texts[i].size()) / (1 << 20));
    std::printf("%8.2f | %10.2f | ", texts[i].size() / 1e6, msPerMb[i]);
    if (best[i] <= 0) std::printf("(parse failed)\n");
    else if (i == 1) std::printf("%7.2fx (from 0.3 MB)\n", best[1] / best[0]);
    else if (i == 3) std::printf("%7.2fx (from 3.2 MB)\n", best[3] / best[1]);
    else std::printf("\n");
  }
  std::printf("growth goal: at most 12x per 10x size; speed at 32 MB against 1 MB: %.0f %% (goal: at least 80 %%)\n",
              msPerMb[3] > 0 ? 100.0 * msPerMb[2] / msPerMb[3] : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a browser that has been running does:
  // otherwise every parse of a large sheet maps fresh pages and the page
  // faults, not the parser, decide the figures.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_MAX, 0);  // large blocks too come from the heap, not fresh mappings
  if (argc == 3 && std::strcmp(argv[1], "profile") == 0) {
    const std::string text = DistinctRules(static_cast<size_t>(std::atoi(argv[2])) * 1000);
    const double s = BestParse(text, 5);
    std::printf("%.2f MB: best %.2f ms\n", text.size() / 1e6, s * 1e3);
    return s > 0 ? 0 : 1;
  }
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
  Growth();
  return 0;
}
