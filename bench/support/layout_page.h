// What the benchmarks that lay pages out through the driver share: the fixture files, a
// device root holding the built-in sheets, the virtual clock (so that no layout asks the
// real clock which slice it is in), one page parsed and laid out whole, a page's body
// repeated, and the process's peak resident size.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "de_driver.h"
#include "driver_page_setup.h"
#include "plat/clock.h"
#include "plat/device.h"
#include "xml_parser.h"

namespace benchsupport {

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline std::string Fixture(const std::string& relative) { return Read(std::string(KIVO_FIXTURES) + "/" + relative); }
inline std::string Page(const std::string& name) { return Fixture("pages/" + name); }
inline std::string BuiltinSheet(const char* name) {
  return Read(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name);
}

// A device root with the built-in sheets and the virtual clock, made once per program.
inline void Device() {
  static bool made = false;
  if (made) return;
  made = true;
  char pattern[] = "/tmp/kivo-bench-page-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) std::abort();
  const std::string root = dir;
  std::system(("mkdir -p '" + root + "/windows'").c_str());
  for (const char* n : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
    std::ofstream(root + "/windows/" + n) << BuiltinSheet(n);
  plat::SetDeviceRoot(root);
  plat::VirtualClockStart(1000, 1700000000);
}

inline int32_t NoApp(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

// Parses `markup` whole and lays it out in one step at `width` pixels as the top page of
// `ctx`; the layout's result. `after`, when given, sees the page after the parse (done ==
// false) and again after the layout (done == true), before the page is freed.
using AfterLayout = void (*)(bool done, DeContext&, DePageContext&, XMLParseResult&, void*);
inline int32_t LayOutPage(DeContext& ctx, const std::string& markup, int32_t kind, const char* type,
                          AfterLayout after = nullptr, void* user = nullptr) {
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url = u"http://bench.test/page";
  layouttest::SetUpDriverTopPage(ctx, page, doc, content, url.data());
  XMLParseInput in{};
  in.contentType = type;
  in.data = reinterpret_cast<const uint8_t*>(markup.data());
  in.length = uint32_t(markup.size());
  XMLParser* parser = nullptr;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  doc.kind = kind;
  if (after) after(false, ctx, page, doc, user);
  const int32_t rc = deHandleLayout(nullptr, &ctx);
  if (after) after(true, ctx, page, doc, user);
  layouttest::FreeDriverTopPage(ctx, page, doc);
  return rc;
}

// A page laid out on an instance of its own, made for it and freed after it.
inline int32_t LayOut(const std::string& markup, int32_t kind, const char* type, int32_t width = 240,
                      AfterLayout after = nullptr, void* user = nullptr) {
  DeContext ctx{};
  layouttest::SetUpDriverInstance(ctx, NoApp, width);
  ctx.option0.mode = 1;
  const int32_t rc = LayOutPage(ctx, markup, kind, type, after, user);
  layouttest::FreeDriverInstance(ctx);
  return rc;
}

// One display-engine instance kept across the pages laid out on it, as the browser keeps
// its own: the built-in sheets are parsed and the pools made for the first page only.
struct KeptInstance {
  DeContext ctx{};
  explicit KeptInstance(int32_t width = 240) {
    layouttest::SetUpDriverInstance(ctx, NoApp, width);
    ctx.option0.mode = 1;
  }
  ~KeptInstance() { layouttest::FreeDriverInstance(ctx); }
  KeptInstance(const KeptInstance&) = delete;
  KeptInstance& operator=(const KeptInstance&) = delete;
  int32_t LayOut(const std::string& markup, int32_t kind, const char* type, AfterLayout after = nullptr,
                 void* user = nullptr) {
    return LayOutPage(ctx, markup, kind, type, after, user);
  }
};

// The page's body repeated `scale` times: the markup between the body's tags, or for a
// deck the first card's content (later cards end the page's layout).
inline std::string Scaled(const std::string& page, int scale) {
  const size_t open = page.find("<body");
  const size_t start = open == std::string::npos ? std::string::npos : page.find('>', open);
  const size_t end = page.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos || end < start) {
    const size_t card = page.find("<card");
    const size_t last = page.rfind("</wml>");
    if (card == std::string::npos || last == std::string::npos) return page;
    std::string out = page.substr(0, card);
    const size_t cardEnd = page.find("</card>", card);
    const size_t body = page.find('>', card) + 1;
    out += page.substr(card, body - card);
    for (int i = 0; i < scale; ++i) out += page.substr(body, cardEnd - body);
    out += page.substr(cardEnd);
    return out;
  }
  std::string out = page.substr(0, start + 1);
  for (int i = 0; i < scale; ++i) out += page.substr(start + 1, end - start - 1);
  out += page.substr(end);
  return out;
}

// The pages of the layout tests' page set, with their document kinds and types.
struct SetPage {
  const char* file;
  int32_t kind;
  const char* type;
};
inline constexpr SetPage kPageSet[] = {
    {"portal.xhtml", kXmlKindXhtml, "application/xhtml+xml"},  {"article.xhtml", kXmlKindXhtml, "application/xhtml+xml"},
    {"results.xhtml", kXmlKindXhtml, "application/xhtml+xml"}, {"login.xhtml", kXmlKindXhtml, "application/xhtml+xml"},
    {"weather.xhtml", kXmlKindXhtml, "application/xhtml+xml"}, {"nginx-index.html", kXmlKindHtml, "text/html"},
    {"apache2-index.html", kXmlKindHtml, "text/html"},         {"shop.wml", kXmlKindWml1, "text/vnd.wap.wml"},
    {"splash.wml", kXmlKindWml1, "text/vnd.wap.wml"},          {"login.wml", kXmlKindWml1, "text/vnd.wap.wml"},
};

// The process's peak resident size so far.
inline long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace benchsupport
