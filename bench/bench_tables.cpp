// Tables: a page of one table of 20 columns whose cells hold a nested
// table every few cells, at 1x, 10x and 100x its 50 rows, timed per cell
// (the time per cell should hold as the table grows). Beside it litehtml
// (with gumbo) lays the same page out at 240 pixels, measuring text through
// our fonts; the ratio litehtml / ours is printed. The hostile tables of the
// table tests are timed per KB of markup, with the peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "de_driver.h"
#include "driver_page_setup.h"
#include "layout_doubles.h"
#include "plat/device.h"
#include "xml_parser.h"
#include "zdd_mmi.h"

#ifdef KIVO_HAVE_LITEHTML
#include <litehtml/litehtml.h>
#include "support/litehtml_container.h"
#endif

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Device() {
  static bool made = false;
  if (made) return;
  made = true;
  char pattern[] = "/tmp/kivo-bench-tables-XXXXXX";
  const std::string root = mkdtemp(pattern);
  std::system(("mkdir -p '" + root + "/windows'").c_str());
  for (const char* n : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
    std::ofstream(root + "/windows/" + n) << Read(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + n);
  plat::SetDeviceRoot(root);
  // The table steps of styling do the real table work in this program.
  layoutdouble::Get().realTables = true;
}

int32_t App(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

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
  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url = u"http://bench.test/table";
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

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

#ifdef KIVO_HAVE_LITEHTML
class Container : public benchsupport::Container {
 public:
  Container() : benchsupport::Container(240, 320) {}
  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override {
    auto* head = new zdd_MMIStyleHead{};
    head->fontSize = size;
    head->face = -1;
    head->weight = uint16_t(weight);
    head->zoom = 100;
    head->fontStyle = italic == litehtml::fontStyleItalic ? 1 : 0;
    head->decoration = decoration ? 1 : 0;
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, head, u"M", 0, &e);
    if (fm) {
      fm->height = e.height;
      fm->ascent = e.height * 4 / 5;
      fm->descent = e.height - fm->ascent;
      fm->x_height = e.height / 2;
      fm->draw_spaces = false;
    }
    return reinterpret_cast<litehtml::uint_ptr>(head);
  }
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    std::u16string wide;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) wide += char16_t(*p);
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, reinterpret_cast<zdd_MMIStyleHead*>(font), wide.c_str(), 0, &e);
    return e.width;
  }
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans"; }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_handheld;
    media.width = media.device_width = 240;
    media.height = media.device_height = 320;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
  }
};

litehtml::context* Master() {
  static litehtml::context* context = nullptr;
  if (!context) {
    context = new litehtml::context();
    static const std::string sheet = Read(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/common.css");
    context->load_master_stylesheet(sheet.c_str());
  }
  return context;
}

int Litehtml(const std::string& page) {
  Container container;
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(page.c_str(), &container, Master());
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
