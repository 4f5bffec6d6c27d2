// Tables: a page of one table of 20 columns whose cells hold a nested
// table every few cells, at 1x, 10x and 100x its 50 rows, timed per cell
// (the time per cell should hold as the table grows). Beside it litehtml
// (with gumbo) lays the same page out at 240 pixels, measuring text through
// our fonts; the ratio litehtml / ours is printed. The hostile tables of the
// table tests are timed per KB of markup, each with the most heap its layout
// held; a page without a table is timed too, the floor under the smallest.
// Every page is laid out on one display-engine instance kept across them, as
// the browser keeps its own (the built-in sheets parsed once); each page is
// first checked to lay out on it as on a fresh instance, and what a fresh
// instance costs is printed apart.
// Under callgrind, --hostile=NAME with --toggle-collect='*PeakHeapBytes*'
// counts the table page, the page without a table and that case once each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layout_doubles.h"
#include "layout_dump.h"
#include "support/heap_meter.h"
#include "support/layout_page.h"

#ifdef KIVO_HAVE_LITEHTML
#include "support/litehtml_container.h"
#endif

namespace {

using benchsupport::PeakKb;

void Device() {
  benchsupport::Device();
  // The table steps of styling do the real table work in this program.
  layoutdouble::Get().realTables = true;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * size_t(n));
  while (n-- > 0) out += s;
  return out;
}

constexpr int kColumns = 20;
constexpr int kRows = 50;

// The table page: rows x 20 cells, every seventh cell holding a small table.
std::string TablePage(int rows) {
  std::string s = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><table border=\"1\">";
  for (int r = 0; r < rows; ++r) {
    s += "<tr>";
    for (int c = 0; c < kColumns; ++c) {
      if ((r * kColumns + c) % 7 == 0)
        s += "<td><table><tr><td>in</td><td>" + std::to_string(c) + "</td></tr></table></td>";
      else
        s += "<td>cell " + std::to_string(c) + "</td>";
    }
    s += "</tr>";
  }
  return s + "</table><p>after</p></body></html>";
}

benchsupport::KeptInstance& Instance() {
  static benchsupport::KeptInstance instance;
  return instance;
}

int32_t LayOut(const std::string& markup) {
  const int32_t rc = Instance().LayOut(markup, kXmlKindXhtml, "application/xhtml+xml");
  layoutdouble::Get().calls.clear();
  return rc;
}

// The layout dump of markup laid out on a fresh instance or on the kept one.
void KeepDump(bool, DeContext&, DePageContext& page, XMLParseResult&, void* user) {
  if (const DeLayoutInfo* li = deLayoutInfo(page.renderingInfo))
    *static_cast<std::string*>(user) = layouttest::Dump(li->firstItem);
}
std::string DumpOf(const std::string& markup, bool kept) {
  std::string dump;
  if (kept)
    Instance().LayOut(markup, kXmlKindXhtml, "application/xhtml+xml", KeepDump, &dump);
  else
    benchsupport::LayOut(markup, kXmlKindXhtml, "application/xhtml+xml", 240, KeepDump, &dump);
  layoutdouble::Get().calls.clear();
  return dump;
}

// Pages up to a few hundred KB are checked to lay out on the kept instance
// as on a fresh one (the larger ones are the smaller ones repeated).
void CheckKeptInstance(const std::string& markup, const char* name) {
  if (markup.size() > 300000) return;
  const std::string fresh = DumpOf(markup, false);
  if (fresh.empty() || DumpOf(markup, true) != fresh) {
    std::fprintf(stderr, "%s: the kept instance lays it out differently\n", name);
    std::exit(1);
  }
}

void LayTablePage(benchmark::State& state) {
  Device();
  const int scale = int(state.range(0));
  const std::string page = TablePage(kRows * scale);
  CheckKeptInstance(page, "the table page");
  for (auto _ : state) {
    const int32_t rc = LayOut(page);
    if (rc != 0) state.SkipWithError("the table page did not lay out");
    benchmark::DoNotOptimize(rc);
  }
  const double cells = double(kRows) * scale * kColumns;
  state.counters["ns_per_cell"] = benchmark::Counter(double(state.iterations()) * cells / 1e9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayTablePage)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

struct Hostile {
  const char* name;
  std::string body;
};
std::vector<Hostile> HostilePages() {
  const std::string cells10 = Repeat("<td>x</td>", 10);
  return {
      {"spans", "<table><tr><td colspan=\"2147483647\">a</td><td rowspan=\"999999\">b</td></tr><tr><td>c</td></tr></table>"},
      {"sizes", "<table width=\"99999999\" cellpadding=\"1000000000\" border=\"1\"><tr><td width=\"99999999\">a</td></tr></table>"},
      {"columns", "<table><tr>" + Repeat("<td>x</td>", 5000) + "</tr></table>"},
      {"cells", "<table>" + Repeat("<tr>" + cells10 + "</tr>", 20000) + "</table>"},
      {"nested", Repeat("<table><tr><td>", 300) + "deep" + Repeat("</td></tr></table>", 300)},
      {"many", "<table><tr><td>" + Repeat("<table>" + Repeat("<tr>" + cells10 + "</tr>", 100) + "</table>", 1000) +
                   "</td></tr></table>"},
  };
}

template <typename F>
double Seconds(int rounds, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per layout on the kept instance, every page timed alike: one
// layout first (it makes what the instance keeps for pages of its size),
// then the mean of the runs after it that fill a fifth of a second, at least
// one and, for a short page, at least three (on a busy machine one short run
// says little).
double SecondsPerLayout(const std::string& markup) {
  const double first = Seconds(1, [&] { LayOut(markup); });
  const int rounds = first >= 0.05 ? std::max(1, int(0.2 / first)) : std::max(3, int(0.2 / std::max(first, 1e-6)));
  return Seconds(rounds, [&] { LayOut(markup); }) / rounds;
}

// The most heap one layout of markup holds beyond what was held before it,
// on an instance of its own (the kept one holds on to the pool chunks of the
// pages before), apart, so that a profiler can count this one layout alone.
[[gnu::noinline]] size_t PeakHeapBytes(const std::string& markup) {
  const size_t before = benchsupport::HeapNow().live;
  benchsupport::ResetHeapPeak();
  benchsupport::LayOut(markup, kXmlKindXhtml, "application/xhtml+xml");
  layoutdouble::Get().calls.clear();
  return benchsupport::HeapNow().peak - before;
}

#ifdef KIVO_HAVE_LITEHTML
int Litehtml(const std::string& page) {
  benchsupport::PhoneContainer container;
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(
      page.c_str(), &container, benchsupport::PhoneContext(benchsupport::BuiltinSheet("common.css")));
  return doc->render(240);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // --hostile=NAME: that hostile table alone after the benchmarks (for profiling).
  std::string only;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--hostile=", 10) == 0) only = argv[i] + 10;
  benchmark::RunSpecifiedBenchmarks();
  Device();
  const std::string page = TablePage(kRows);
  CheckKeptInstance(page, "the table page");
  const double cells = double(kRows) * kColumns;
  const double ours = SecondsPerLayout(page);
  const size_t pagePeak = PeakHeapBytes(page);
  std::printf("table page %dx%d (%zu bytes): kivo %.1f us per cell, peak heap %zu KB (%.1f per byte)\n", kRows, kColumns,
              page.size(), ours / cells * 1e6, pagePeak / 1024, double(pagePeak) / double(page.size()));
#ifdef KIVO_HAVE_LITEHTML
  if (only.empty()) {
    Litehtml(page);
    const int rounds = 5;
    const double theirs = Seconds(rounds, [&] { Litehtml(page); }) / rounds;
    std::printf("at 240 px: litehtml %.1f us per cell, litehtml/kivo %.2f\n", theirs / cells * 1e6, theirs / ours);
  }
#else
  std::printf("litehtml not installed: no comparison\n");
#endif
  const double pageUsPerKb = ours * 1e6 / (double(page.size()) / 1024.0);
  const auto wrap = [](const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + body +
           "<p>after</p></body></html>";
  };
  // A page without a table: the floor under the smallest hostile tables.
  const double empty = SecondsPerLayout(wrap(""));
  const double fresh = Seconds(20, [&] {
    benchsupport::LayOut(wrap(""), kXmlKindXhtml, "application/xhtml+xml");
    layoutdouble::Get().calls.clear();
  }) / 20;
  std::printf("no table: %.1f us per page (on a fresh instance %.1f us), peak heap %zu KB\n", empty * 1e6,
              fresh * 1e6, PeakHeapBytes(wrap("")) / 1024);
  for (const Hostile& h : HostilePages()) {
    if (!only.empty() && only != h.name) continue;
    const std::string markup = wrap(h.body);
    CheckKeptInstance(markup, h.name);
    const double s = SecondsPerLayout(markup);
    const double usPerKb = s * 1e6 / (double(markup.size()) / 1024.0);
    const size_t peak = PeakHeapBytes(markup);
    std::printf("hostile %-8s %8zu bytes: %.1f us (%.1f us/KB, %.2fx the table page), peak heap %zu KB (%.1f per byte)\n",
                h.name, markup.size(), s * 1e6, usPerKb, usPerKb / pageUsPerKb, peak / 1024,
                double(peak) / double(markup.size()));
  }
  std::printf("process peak %ld KB\n", PeakKb());
  benchmark::Shutdown();
  return 0;
}
