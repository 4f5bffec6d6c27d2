// Markup parser cost per megabyte as the document grows, side by side with
// libxml2's HTML parser called in this same process on the same bytes.
//
// The document is made here, deterministically, from our own words: a page
// of many articles as pages are written (headings, paragraphs whose end tags
// are left out, lists and tables without their closing tags, links and
// images with several attributes, forms with options, entities, comments,
// scripts, preformatted text). It is cut to 1, 10 and 100 MB. Each size is
// parsed once untimed (the warm-up: the heap and the caches reach their
// steady state), then timed several times; the best time counts, since
// other work on the machine only ever adds to it. Freeing the tree is not timed on
// either side, and freed memory stays in the heap for the next parse. Printed per size: ms per MB of a parse in one call and of one
// in 1,460-byte pieces, libxml2's ms per MB, and the ratio libxml2 / ours.
// Then the cost of one text node of 1 and 4 MB arriving in small pieces.
//
// Build it optimised (Release) for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_markup && build/release/bench/bench_markup
// "bench_markup profile N" parses an N MB document over and over (for a
// profiler), without libxml2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "support/bench_timing.h"
#include "xml_parser.h"

#ifdef KIVO_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPiece = 1460;  // one TCP segment's payload

using benchsupport::Rng;

constexpr const char* kWords[] = {
    "lantern", "harbour", "meadow", "copper", "window", "river", "signal", "orchard", "pebble", "thunder",
    "velvet", "compass", "ladder", "marble", "winter", "garden", "silver", "anchor", "candle", "forest",
    "engine", "valley", "button", "kettle", "island", "mirror", "pocket", "saddle", "timber", "violet",
    "basket", "cobalt", "feather", "granite", "hollow", "jasmine", "lemon", "mosaic", "nickel", "oyster",
    "quarry", "rocket", "spindle", "tundra", "umber", "walnut", "yonder", "zephyr", "amber", "bridge",
    "cellar", "dune", "ember", "fable", "glacier", "hazel", "ivory", "juniper", "kernel", "lilac",
    "a", "the", "of", "and"};

void words(Rng& r, std::string& out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kWords[r.below(std::size(kWords))];
    if (r.below(9) == 0) out += std::to_string(r.below(10000));
  }
}

void article(Rng& r, uint32_t k, std::string& d) {
  const std::string n = std::to_string(k);
  d += "<div class=\"article\" id=\"a" + n + "\">\n<h2>";
  words(r, d, 2 + r.below(5));
  d += "</h2>\n";
  for (uint32_t p = 1 + r.below(4); p; --p) {
    d += "<p class=\"text\">";
    words(r, d, 8 + r.below(30));
    d += " <a href=\"/page/" + std::to_string(r.below(100000)) + ".html\" title=\"";
    words(r, d, 2);
    d += "\" class=\"link\">";
    words(r, d, 1 + r.below(3));
    d += "</a> ";
    words(r, d, 4 + r.below(12));
    switch (r.below(4)) {
      case 0: d += " &amp; <b>"; words(r, d, 2); d += "</b>"; break;
      case 1: d += " &#169; <i>"; words(r, d, 1); d += "</i> &lt;&gt;"; break;
      case 2: d += "<br>"; words(r, d, 3); break;
      default: d += " &quot;"; words(r, d, 2); d += "&quot;"; break;
    }
    d += '\n';  // the paragraph's end tag is left out
  }
  switch (r.below(5)) {
    case 0:
      d += "<ul>";
      for (uint32_t i = 2 + r.below(5); i; --i) {
        d += "<li>";
        words(r, d, 2 + r.below(6));
      }
      d += "</ul>\n";
      break;
    case 1:
      d += "<table border=\"1\" cellpadding=\"2\" width=\"100%\">\n<tr><th>";
      words(r, d, 1);
      d += "<th>";
      words(r, d, 1);
      for (uint32_t i = 1 + r.below(4); i; --i) {
        d += "\n<tr><td>";
        words(r, d, 1 + r.below(3));
        d += "<td align=\"right\">" + std::to_string(r.below(1000000));
      }
      d += "\n</table>\n";
      break;
    case 2:
      d += "<form action=\"/find\" method=\"get\"><select name=\"s" + n + "\">";
      for (uint32_t i = 2 + r.below(4); i; --i) {
        d += "<option value=\"" + std::to_string(i) + "\">";
        words(r, d, 1);
      }
      d += "</select><input type=\"text\" name=\"q\" value=\"";
      words(r, d, 1);
      d += "\" size=\"12\"><br></form>\n";
      break;
    case 3:
      d += "<script type=\"text/javascript\">var n" + n + " = " + std::to_string(r.below(999)) +
           "; if (n" + n + " < 10 && n" + n + " > 2) { show(\"" + n + "\"); }</script>\n";
      break;
    default:
      d += "<pre>  ";
      words(r, d, 4);
      d += "\n    ";
      words(r, d, 3);
      d += "  </pre>\n";
      break;
  }
  if (r.below(3) == 0) {
    d += "<img src=\"/img/" + n + ".png\" alt=\"";
    words(r, d, 2);
    d += "\" width=\"" + std::to_string(16 + r.below(300)) + "\" height=\"" + std::to_string(16 + r.below(200)) +
         "\">\n";
  }
  if (r.below(4) == 0) {
    d += "<!-- ";
    words(r, d, 3);
    d += " -->\n";
  }
  d += "<hr></div>\n";
}

// A page of at least `bytes` bytes.
std::string corpus(size_t bytes) {
  std::string d =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head><title>Corpus</title>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "<style type=\"text/css\">body { margin: 0 } .link { color: blue }</style>\n</head><body>\n";
  d.reserve(bytes + 4096);
  Rng r{12345};
  for (uint32_t k = 0; d.size() < bytes; ++k) article(r, k, d);
  d += "</body></html>\n";
  return d;
}

int32_t parseOurs(const std::string& doc, uint32_t piece, XMLParseResult* res) {
  XMLParseInput in{};
  in.contentType = "text/html";
  in.collapse = 1;
  *res = {};
  if (piece == 0) {
    in.data = reinterpret_cast<const uint8_t*>(doc.data());
    in.length = static_cast<uint32_t>(doc.size());
    return zdi_XMLParse(&in, nullptr, res);
  }
  XMLParser* parser = nullptr;
  int32_t st = kXmlNeedMoreData;
  for (size_t at = 0; at < doc.size() && st == kXmlNeedMoreData; at += piece) {
    in.data = reinterpret_cast<const uint8_t*>(doc.data() + at);
    in.length = static_cast<uint32_t>(std::min<size_t>(piece, doc.size() - at));
    in.more = 1;
    st = zdi_XMLParse(&in, &parser, res);
  }
  if (st == kXmlNeedMoreData) st = zdi_XMLParseEnd(parser, res);
  return st;
}

// One timed run of `parse`, whose `release` (freeing the tree) is not
// timed; 0 when the parse failed.
double once(const std::function<bool()>& parse, const std::function<void()>& release) {
  auto start = Clock::now();
  bool ok = parse();
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  release();
  return ok ? s : 0;
}

struct Side {
  std::function<bool()> parse;
  std::function<void()> release;
  double best = 1e30;
  bool failed = false;
};

// Each side in turn: once untimed (the warm-up), then `reps` timed runs, of
// which the best counts. The sides do not take turns run by run: a tree
// freed by one parser leaves the heap in a state of its own (libxml2's
// millions of small blocks wait to be sorted by the allocator), which the
// other's next parse would pay for.
void bestOf(int reps, std::vector<Side*> sides) {
  for (Side* s : sides) {
    s->failed = once(s->parse, s->release) == 0;
    for (int i = 0; i < reps && !s->failed; ++i) {
      const double t = once(s->parse, s->release);
      if (t == 0) s->failed = true;
      else s->best = std::min(s->best, t);
    }
    if (s->failed) s->best = 0;
  }
}

Side oursSide(const std::string& doc, uint32_t piece, XMLParseResult* res) {
  return {[&doc, piece, res] { return parseOurs(doc, piece, res) == 0; }, [res] { zdi_XMLFreeResult(nullptr, res); }};
}

#ifdef KIVO_BENCH_LIBXML2
Side libxml2Side(const std::string& doc, htmlDocPtr* tree) {
  return {[&doc, tree] {
            *tree = htmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                   HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
            return *tree != nullptr;
          },
          [tree] {
            xmlFreeDoc(*tree);
            *tree = nullptr;
          }};
}
#endif

double oursSeconds(const std::string& doc, uint32_t piece, int reps) {
  XMLParseResult res{};
  Side s = oursSide(doc, piece, &res);
  bestOf(reps, {&s});
  return s.best;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a browser that has been running does:
  // otherwise each parse of a large page maps fresh pages, the warm-up
  // leaves nothing warm, and page faults rather than either parser decide
  // the figures.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_MAX, 0);  // large blocks too come from the heap, not fresh mappings
  if (argc == 3 && std::strcmp(argv[1], "profile") == 0) {
    const std::string doc = corpus(static_cast<size_t>(std::atoi(argv[2])) << 20);
    double s = oursSeconds(doc, 0, 5);
    std::printf("%.1f MB: best %.1f ms\n", doc.size() / 1e6, s * 1e3);
    return s > 0 ? 0 : 1;
  }
#ifdef KIVO_BENCH_LIBXML2
  xmlInitParser();
#endif
  std::printf("markup parser, generated HTML page; best of several runs after a warm-up parse\n");
  std::printf("%8s | %10s %10s | %10s | %8s\n", "size MB", "ms/MB", "ms/MB", "libxml2", "libxml2");
  std::printf("%8s | %10s %10s | %10s | %8s\n", "", "one call", "1460 B", "ms/MB", "/ ours");
  {
    // The first half second of parsing in a fresh process runs slower than
    // the rest (the processor and the heap settle); it is spent before any
    // figure is taken.
    const std::string doc = corpus(size_t{1} << 20);
    XMLParseResult res{};
    for (auto start = Clock::now(); std::chrono::duration<double>(Clock::now() - start).count() < 0.5;) {
      parseOurs(doc, 0, &res);
      zdi_XMLFreeResult(nullptr, &res);
    }
  }
  double firstMsPerMb = 0, lastMsPerMb = 0, prevS = 0;
  std::string growth;
  for (int mb : {1, 10, 100}) {
    const std::string doc = corpus(static_cast<size_t>(mb) << 20);
    const double size = static_cast<double>(doc.size()) / (1 << 20);
    const int reps = mb >= 100 ? 8 : mb >= 10 ? 30 : 150;
    XMLParseResult wholeResult{}, piecesResult{};
    Side wholeSide = oursSide(doc, 0, &wholeResult);
    Side piecesSide = oursSide(doc, kPiece, &piecesResult);
    std::vector<Side*> sides = {&wholeSide, &piecesSide};
#ifdef KIVO_BENCH_LIBXML2
    htmlDocPtr tree = nullptr;
    Side theirSide = libxml2Side(doc, &tree);
    sides.push_back(&theirSide);
#endif
    bestOf(reps, sides);
    const double whole = wholeSide.best;
    const double pieces = piecesSide.best;
    double theirs = 0;
#ifdef KIVO_BENCH_LIBXML2
    theirs = theirSide.best;
#endif
    const double msPerMb = whole * 1e3 / size;
    std::printf("%8.2f | %10.2f %10.2f | %10.2f | %8.2f%s\n", size, msPerMb, pieces * 1e3 / size,
                theirs * 1e3 / size, whole > 0 ? theirs / whole : 0.0, whole > 0 && pieces > 0 ? "" : "  (parse failed)");
    if (prevS > 0) growth += "  x" + std::to_string(whole / prevS).substr(0, 5);
    if (mb == 1) firstMsPerMb = msPerMb;
    lastMsPerMb = msPerMb;
    prevS = whole;
  }
  std::printf("time growth per 10x size:%s (goal: at most x12 each)\n", growth.c_str());
  std::printf("speed at 100 MB against 1 MB: %.0f %% (goal: at least 80 %%)\n",
              lastMsPerMb > 0 ? 100.0 * firstMsPerMb / lastMsPerMb : 0.0);
#ifndef KIVO_BENCH_LIBXML2
  std::printf("built without libxml2 (package libxml2-dev): no ratio\n");
#endif

  std::printf("\none text node arriving in small pieces (must grow linearly):\n");
  for (uint32_t piece : {64u, kPiece}) {
    for (int mb : {1, 4}) {
      std::string doc = "<html><body><p>";
      doc.append(static_cast<size_t>(mb) << 20, 'x');
      doc += "</p></body></html>";
      const double s = oursSeconds(doc, piece, 3);
      std::printf("  %4u-byte pieces, %d MB: %8.3f s%s\n", piece, mb, s, s > 0 ? "" : "  (parse failed)");
    }
  }
#ifdef KIVO_BENCH_LIBXML2
  xmlCleanupParser();
#endif
  return 0;
}
