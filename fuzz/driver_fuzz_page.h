// One page laid out by the real driver for the layout fuzz targets: set up as
// the layout tests set theirs up, parsed in two pieces at a cut the input
// picks, laid out in the slices the target chose after each piece, and freed
// with everything the layout made. A step that never ends, a walk that fails
// with something other than a status of ours, or a whole document that still
// waits for more aborts the run, and so do items whose links disagree: after each piece every
// item's next item has it as its previous one, and every item in a sub-window has that window as
// its parent and lies between the window's first and last child.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "de_driver.h"
#include "de_layout_item.h"
#include "de_style.h"
#include "driver_page_setup.h"
#include "xml_parser.h"

namespace fuzzdriver {

// Steps of one page: far beyond what any input of the fuzzer's sizes needs.
inline constexpr int32_t kMaxSteps = 1 << 20;

inline int32_t App(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

// Steps while the slice ends; the last result.
inline int32_t Run(DeContext* ctx) {
  int32_t rc = 0;
  int32_t steps = 0;
  do {
    rc = deHandleLayout(nullptr, ctx);
    if (++steps > kMaxSteps) std::abort();
  } while (rc == kDeSliceUsed);
  return rc;
}

// The items of one chain (the page's or a sub-window's) and the chains below them.
inline void CheckChain(const DeLayoutItem* first, const DeLayoutItem* last, const DeLayoutItem* parent, int depth) {
  if (depth > 64) std::abort();
  if (first && first->previous) std::abort();
  const DeLayoutItem* end = nullptr;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    if (i->parent != parent || (i->next && i->next->previous != i)) std::abort();
    if ((i->firstChild == nullptr) != (i->lastChild == nullptr)) std::abort();
    if (i->firstChild) CheckChain(i->firstChild, i->lastChild, i, depth + 1);
    end = i;
  }
  if (parent && end != last) std::abort();
}

struct Page {
  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url;

  explicit Page(const char16_t* address) : url(address) {
    layouttest::SetUpDriverPage(ctx, page, doc, content, url.data(), App);
  }
  ~Page() { layouttest::FreeDriverPage(ctx, page, doc, parser_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Parses `bytes` as `type` (document kind `kind`) in two pieces split at
  // `cut`, laying the page out after each.
  void LayOutInTwoPieces(const uint8_t* bytes, size_t size, size_t cut, const char* type, int32_t kind) {
    if (cut > size) cut = size;
    XMLParseInput in{};
    in.contentType = type;
    in.data = bytes;
    in.length = uint32_t(cut);
    in.more = 1;
    zdi_XMLParse(&in, &parser_, &doc);
    doc.kind = kind;
    content.flags = kDeDataMoreData;
    int32_t rc = Run(&ctx);
    CheckItems();
    if (rc != 0 && rc != kDeWait && rc != kDeOutOfMemory && rc < -0xFFFFF) std::abort();
    in.data = bytes + cut;
    in.length = uint32_t(size - cut);
    in.more = 0;
    zdi_XMLParse(&in, &parser_, &doc);
    if (parser_) zdi_XMLParseEnd(parser_, &doc);
    parser_ = nullptr;
    doc.kind = kind;
    content.flags = 0;
    rc = Run(&ctx);
    CheckItems();
    // With the whole document the walk never waits for more (a WML context
    // action waits for the user).
    if (rc == kDeWait && page.layoutState != kDeLayoutContextAction && page.renderingInfo) std::abort();
  }

  void CheckItems() const {
    if (page.renderingInfo) CheckChain(page.renderingInfo->firstItem, nullptr, nullptr, 0);
  }

 private:
  XMLParser* parser_ = nullptr;
};

}  // namespace fuzzdriver
