// A page for the frame and object tests: the driver fixture with content
// nodes of its own (bodies already received for inline addresses) and frame
// pages hung from the top page, all freed with it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_draw.h"
#include "de_frames.h"
#include "de_request.h"
#include "driver_fixture.h"
#include "driver_page_setup.h"
#include "image_doubles.h"
#include "xml_parser.h"

namespace framestest {

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class FramesPage : public layouttest::DriverPage {
 public:
  explicit FramesPage(int32_t width = 240) : DriverPage(kXmlKindXhtml, width) { imagedouble::Calls().clear(); }
  ~FramesPage() {
    for (auto& f : frames_) {
      deFreeRenderingInfo(&ctx, f->page.get());
      deFreeLayoutPageRecords(&ctx, f->page.get());
      deFreePageReferences(0, &ctx, f->page.get());
      zdi_CUtilsMemFree(ctx.memory, f->page->frameName);
      zdi_CUtilsMemFree(ctx.memory, f->page->baseUrl);
      zdi_CUtilsMemFree(ctx.memory, f->page->title);
      deFreeStyleSheetEntries(&ctx, f->page.get());
      if (f->page->commonSheet) {
        zdi_CSSFreeStyleSheet(&f->page->commonSheet->sheet);
        zdi_CUtilsMemFree(ctx.memory, f->page->commonSheet);
      }
      zdi_XMLFreeResult(nullptr, &f->doc);
    }
    deFreeFrameHistory(&ctx, ctx.frameHistory);
    ctx.frameHistory = nullptr;
    deFreeDataList(&ctx);
  }

  // A received body for the address (relative to the page's directory).
  DeDataNode* AddNode(const std::string& name, const char* type, const std::string& body, int32_t width = 0,
                      int32_t height = 0) {
    auto* n = static_cast<DeDataNode*>(zdi_CUtilsMemAlloc(ctx.memory, 1, sizeof(DeDataNode)));
    const std::u16string uri = Wide("http://example.test/dir/" + name);
    n->uri = zdi_CUtilsWStrDup(ctx.memory, uri.c_str());
    n->uriHash = zdi_CUtilsWStrHash(n->uri);
    n->contentType = zdi_CUtilsStrDup(ctx.memory, type);
    auto* b = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(ctx.memory, uint32_t(body.size() + 1), 1));
    std::memcpy(b, body.data(), body.size());
    n->body = b;
    n->length = uint32_t(body.size());
    n->size = uint32_t(body.size() + 1);
    n->httpStatus = kDeHttpOk;
    n->result[0] = width;
    n->result[1] = height;
    n->previous = ctx.lastData;
    if (ctx.lastData)
      ctx.lastData->next = n;
    else
      ctx.firstData = n;
    ctx.lastData = n;
    return n;
  }

  // A frame page that shows the node's body, parsed, as a frame page of the
  // top page still without its frame window.
  DePageContext* AddFramePage(DeDataNode* node, const std::string& markup) {
    auto f = std::make_unique<Frame>();
    XMLParseInput in{};
    in.contentType = "application/xhtml+xml";
    in.data = reinterpret_cast<const uint8_t*>(markup.data());
    in.length = uint32_t(markup.size());
    XMLParser* parser = nullptr;
    zdi_XMLParse(&in, &parser, &f->doc);
    if (parser) zdi_XMLParseEnd(parser, &f->doc);
    f->doc.kind = kXmlKindXhtml;
    DePageContext* fp = f->page.get();
    fp->document = &f->doc;
    fp->strict = 1;
    fp->contentNode = node;
    fp->pageUrl = node->uri;
    fp->pageType = kDeContentMarkup;
    DePageContext** tail = &page.next;
    while (*tail) tail = &(*tail)->next;
    *tail = fp;
    frames_.push_back(std::move(f));
    return fp;
  }

  // The first element of the name in the page's document.
  XMLNode* Find(const char* name) const {
    for (XMLNode* n = doc.root; n; n = n->next)
      if (n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0) return n;
    return nullptr;
  }

  // The requests on the list: "type:address".
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const DeRequestNode* r = ctx.firstRequest; r; r = r->next)
      out.push_back(std::to_string(r->type) + ":" + layouttest::Narrow(r->uri));
    return out;
  }

 private:
  struct Frame {
    std::unique_ptr<DePageContext> page = std::make_unique<DePageContext>();
    XMLParseResult doc{};
  };
  std::vector<std::unique_ptr<Frame>> frames_;
};

// Items of the kind in tree order.
inline void Collect(const DeLayoutItem* i, int32_t kind, std::vector<const DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    if (i->kind == kind) out->push_back(i);
    Collect(i->firstChild, kind, out);
  }
}
inline std::vector<const DeLayoutItem*> Items(const FramesPage& p, int32_t kind) {
  std::vector<const DeLayoutItem*> out;
  if (p.li()) Collect(p.li()->firstItem, kind, &out);
  return out;
}

// Absolute position of an item.
inline std::pair<int64_t, int64_t> At(const DeLayoutItem* i) {
  int64_t x = 0, y = 0;
  for (; i; i = i->parent) {
    x += i->x;
    y += i->y;
  }
  return {x, y};
}

inline std::string Body(const std::string& inner) { return "<html><body>" + inner + "</body></html>"; }

}  // namespace framestest
