// Text layout speed: 20 KB of text in paragraphs of about 1 KB, laid out at
// a 176-pixel width at 1x, 10x and 100x; the time per KB must stay flat (at
// 100x within 1.3 times that at 1x). Beside it, litehtml lays the same
// paragraphs out at the same width with a container that measures through
// the same fonts (the porting layer's text measuring); the program prints the
// ratio. Only the layout is timed: building the page (and for litehtml
// parsing the document) and freeing it are not.
//
//   bench_text [rounds [scale]]   (a scale given runs only that one)
#include <algorithm>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "de_text.h"
#include "le_doubles.h"
#include "le_fixture.h"

#ifdef KIVO_HAVE_LITEHTML
#include <litehtml/litehtml.h>
#include "support/litehtml_container.h"
#endif

namespace {

constexpr int32_t kWidth = 176;
constexpr size_t kBaseBytes = 20 * 1024;

std::vector<std::u16string> Paragraphs(size_t bytes) {
  const char16_t* words[] = {u"Lorem", u"ipsum", u"dolor", u"sit", u"amet,", u"consectetur", u"adipiscing",
                             u"elit.", u"Sed", u"do", u"eiusmod", u"tempor", u"incididunt", u"ut", u"labore"};
  std::vector<std::u16string> out;
  std::u16string p;
  size_t total = 0;
  for (size_t i = 0; total < bytes; ++i) {
    p += words[i % 15];
    p += u' ';
    if (p.size() >= 1000) {
      total += p.size();
      out.push_back(std::move(p));
      p.clear();
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Seconds for our layout of the paragraphs (one text run each, a line break after it).
double Ours(const std::vector<std::u16string>& paragraphs, size_t* items) {
  auto l = std::make_unique<layouttest::Layout>(kWidth);
  DeStyle* style = l->Style("display:block");
  std::vector<XMLNode*> nodes;
  for (const std::u16string& p : paragraphs) nodes.push_back(l->TextNode(p));
  deStyleStackPush(0, nullptr, style, &l->ctx);
  const auto start = Clock::now();
  for (XMLNode* n : nodes) {
    if (deLayoutText(n, &l->ctx) != 0) std::abort();
    deMoveToNextLine(&l->ctx, &l->li);
  }
  l->Finish();
  const auto end = Clock::now();
  zdi_CUtilsMemFree(l->ctx.memory, deStyleStackPop(&l->li));
  *items = 0;
  for (const DeLayoutItem* i = l->root->firstChild; i; i = i->next) ++*items;
  return Seconds(start, end);
}

#ifdef KIVO_HAVE_LITEHTML

std::u16string Wide(const char* utf8) {
  std::u16string out;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8); *s;) {
    uint32_t c = *s++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

// A container that measures through the porting layer with the fonts our
// layout uses; it draws nothing.
class Container : public benchsupport::Container {
 public:
  Container() : benchsupport::Container(kWidth, 220) {}
  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override {
    auto* head = new zdd_MMIStyleHead{size, 0, kZddColourUnset, -1, uint16_t(weight >= 600 ? 700 : 400), 100,
                                      italic == litehtml::fontStyleItalic ? 1 : 0, decoration ? 1 : 0};
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, head, u"M", 0, &e);
    if (fm) {
      fm->height = e.height;
      fm->ascent = e.height * 4 / 5;
      fm->descent = e.height - fm->ascent;
      fm->x_height = e.height / 2;
    }
    return reinterpret_cast<litehtml::uint_ptr>(head);
  }
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    const std::u16string w = Wide(text);
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, reinterpret_cast<zdd_MMIStyleHead*>(font), w.c_str(), 0, &e);
    return e.width;
  }
  int pt_to_px(int pt) const override { return pt; }
  const litehtml::tchar_t* get_default_font_name() const override { return "Nina"; }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = kWidth;
    media.height = media.device_height = 220;
    media.color = 8;
    media.resolution = 96;
  }
};

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Seconds for litehtml's layout (render) of the same paragraphs.
double Theirs(const std::vector<std::u16string>& paragraphs, Container* container, litehtml::context* context,
              int* height) {
  std::string html = "<html><body>";
  for (const std::u16string& p : paragraphs) html += "<p>" + Narrow(p) + "</p>";
  html += "</body></html>";
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(html.c_str(), container, context);
  const auto start = Clock::now();
  doc->render(kWidth);
  const auto end = Clock::now();
  *height = doc->height();
  return Seconds(start, end);
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  // Freed memory stays with the process, so every round after the first
  // lays out into pages already touched: the times are the layout's, not
  // the first-touch page faults of a large page (which cost a virtual
  // machine far more than the layout itself).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::vector<std::u16string> base = Paragraphs(kBaseBytes);
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  const int scales[3] = {1, 10, 100};
  std::vector<std::u16string> texts[3];
  size_t units[3] = {}, items[3] = {};
  double best[3] = {1e30, 1e30, 1e30};
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < scales[k]; ++s) texts[k].insert(texts[k].end(), base.begin(), base.end());
    for (const auto& p : texts[k]) units[k] += p.size();
  }
#ifdef KIVO_HAVE_LITEHTML
  Container container;
  litehtml::context context;
  context.load_master_stylesheet("html,body,p{display:block} p{margin:0} body{margin:0;font-size:10px}");
  double theirs = 1e30;
  int height = 0;
#endif
  // The scales (and litehtml) take turns round by round, so that a load
  // that comes and goes on the machine falls on all of them alike; the best
  // round of each counts.
  for (int r = 0; r < std::max(2, rounds); ++r) {
    for (int k = 0; k < 3; ++k) {
      if (only && scales[k] != only) continue;
      best[k] = std::min(best[k], Ours(texts[k], &items[k]));
    }
#ifdef KIVO_HAVE_LITEHTML
    if (!only) theirs = std::min(theirs, Theirs(base, &container, &context, &height));
#endif
  }
  double perKb[3] = {};
  for (int k = 0; k < 3; ++k) {
    if (only && scales[k] != only) continue;
    perKb[k] = best[k] * 1e6 / (double(units[k]) / 1024);
    std::printf("deLayoutText %3dx: %7zu units, %6zu lines, %8.2f us per KB\n", scales[k], units[k], items[k],
                perKb[k]);
  }
  if (only) return 0;
  std::printf("per KB at 100x / 1x: %.2f (at most 1.3)\n", perKb[2] / perKb[0]);
#ifdef KIVO_HAVE_LITEHTML
  const double theirsPerKb = theirs * 1e6 / (double(units[0]) / 1024);
  std::printf("litehtml render   1x: %7zu units, height %d, %8.2f us per KB\n", units[0], height, theirsPerKb);
  std::printf("litehtml / ours at 1x: %.2f (above 1: ours is faster)\n", theirsPerKb / perKb[0]);
#else
  std::printf("litehtml: not built in, no ratio\n");
#endif
  return 0;
}
