// Tables: a page of one table of 20 columns whose cells hold a nested
// table every few cells, at 1x, 10x and 100x its 50 rows, timed per cell
// (the time per cell should hold as the table grows). Beside it litehtml
// (with gumbo) lays the same page out at 240 pixels, measuring text through
// our fonts; the ratio litehtml / ours is printed. The hostile tables of the
// table tests are timed per KB of markup, with the peak memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "layout_doubles.h"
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

int32_t LayOut(const std::string& markup) {
  const int32_t rc = benchsupport::LayOut(markup, kXmlKindXhtml, "application/xhtml+xml");
  layoutdouble::Get().calls.clear();
  return rc;
}

void LayTablePage(benchmark::State& state) {
  Device();
  const int scale = int(state.range(0));
  const std::string page = TablePage(kRows * scale);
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
  benchmark::RunSpecifiedBenchmarks();
  Device();
  const std::string page = TablePage(kRows);
  const int rounds = 5;
  const double ours = Seconds(rounds, [&] { LayOut(page); });
  const double cells = double(kRows) * kColumns;
  std::printf("table page %dx%d (%zu bytes): kivo %.1f us per cell\n", kRows, kColumns, page.size(),
              ours / rounds / cells * 1e6);
#ifdef KIVO_HAVE_LITEHTML
  Litehtml(page);
  const double theirs = Seconds(rounds, [&] { Litehtml(page); });
  std::printf("at 240 px: litehtml %.1f us per cell, litehtml/kivo %.2f\n", theirs / rounds / cells * 1e6, theirs / ours);
#else
  std::printf("litehtml not installed: no comparison\n");
#endif
  const double pageUsPerKb = ours / rounds * 1e6 / (double(page.size()) / 1024.0);
  for (const Hostile& h : HostilePages()) {
    const std::string markup = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + h.body +
                               "<p>after</p></body></html>";
    const double s = Seconds(1, [&] { LayOut(markup); });
    const double usPerKb = s * 1e6 / (double(markup.size()) / 1024.0);
    std::printf("hostile %-8s %8zu bytes: %.1f us/KB (%.2fx the table page), peak %ld KB\n", h.name, markup.size(),
                usPerKb, usPerKb / pageUsPerKb, PeakKb());
  }
  benchmark::Shutdown();
  return 0;
}
