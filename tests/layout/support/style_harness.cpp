/*
 * Builds a page around a real markup tree and real sheets, styles it and turns the resulting
 * styles into text. Sheet and Load fill the page, Walk then styles the nodes in document order and
 * keeps a dump for each element it styled, and Of looks those dumps up. The constructor ties
 * context, page, document and rendering state together by pointers to members. The first walk puts
 * the root style on the style stack, and the destructor frees it from there.
 */
#include "style_harness.h"

#include "de_float.h"
#include "de_list.h"
#include "de_bidi_layout.h"

#include <cstdio>
#include <cstring>

#include "cutils_str.h"
#include "de_style_services.h"
#include "xml_parser.h"
#include "zdd_mmi.h"

namespace styletest {

namespace {

// Red sits in the lowest byte, so 0x0000FF prints as #ff0000.
std::string Hex(uint32_t c) {
  char b[16];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}

// Answers the engine's history query from the visited list: 0 for a URL on it, kDeStyleNotVisited
// otherwise. Other events also get 0. Each character is cut to 8 bits before the comparison.
int32_t History(void* appData, zdd_MMIHandle, int32_t event, void* data) {
  Page* p = static_cast<Page*>(appData);
  if (event != kDeAppEventHistory) return 0;
  auto* q = static_cast<DeHistoryQuery*>(data);
  std::string url;
  for (const char16_t* u = q->url; *u; ++u) url += char(*u);
  for (auto& v : p->visited)
    if (v == url) return 0;
  return kDeStyleNotVisited;
}

}  // namespace

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return zdd_MMIMakeColour(r, g, b); }

// Display and font size always appear, the other fields only when set, so an expected text stays
// short. Bit fields are shifted down to small numbers where needed, and edges read left, right,
// top, bottom: a left margin of 40 alone gives m=40,0,0,0.
std::string Dump(const DeStyle* s) {
  std::string o = "d=" + std::to_string(deStyleDisplay(s)) + " fs=" + std::to_string(s->fontSize);
  auto add = [&](const char* k, const std::string& v) { o += std::string(" ") + k + "=" + v; };
  if (s->fontWeight != 400) add("fw", std::to_string(s->fontWeight));
  if (s->fontStyle) add("fi", std::to_string(s->fontStyle));
  if (s->textDecoration) add("td", std::to_string(s->textDecoration));
  if (s->colour != kZddColourUnset) add("c", Hex(s->colour));
  if (s->backgroundColour != kZddColourUnset) add("bg", Hex(s->backgroundColour));
  if (s->layoutBits & kDeAlignMask) add("al", std::to_string(s->layoutBits & kDeAlignMask));
  if (s->textBits & kDeTextAlignMask) add("ta", std::to_string(s->textBits & kDeTextAlignMask));
  if (s->layoutBits & kDeVAlignMask) add("va", std::to_string((s->layoutBits & kDeVAlignMask) >> 4));
  if (s->textBits & kDeWhiteSpaceMask) add("ws", std::to_string((s->textBits & kDeWhiteSpaceMask) >> 4));
  if (s->layoutBits & kDeFloatMask) add("fl", std::to_string((s->layoutBits & kDeFloatMask) >> 8));
  if (s->layoutBits & kDeOverflowMask) add("ov", std::to_string((s->layoutBits & kDeOverflowMask) >> 25));
  if ((s->layoutBits & kDeDirectionMask) == kDeDirectionRtl) add("dir", "rtl");
  if (s->layoutBits & kDeBidiMask) add("bidi", std::to_string((s->layoutBits & kDeBidiMask) >> 16));
  if (s->width) add("w", std::to_string(s->width));
  if (s->height) add("h", std::to_string(s->height));
  if (s->lineHeight) add("lh", std::to_string(s->lineHeight));
  auto edges = [](const DeStyleEdges* e) {
    return std::to_string(e->left) + "," + std::to_string(e->right) + "," + std::to_string(e->top) + "," +
           std::to_string(e->bottom);
  };
  if (s->margins) add("m", edges(s->margins));
  if (s->paddings) add("p", edges(s->paddings));
  // The top edge stands for the whole border as width/style/colour; the other three are not shown.
  if (s->border)
    add("b", std::to_string(s->border->top.width) + "/" + std::to_string(s->border->top.style) + "/" +
                 (s->border->top.colour == kZddColourUnset ? std::string("-") : Hex(s->border->top.colour)));
  if (s->listRecord) add("lst", std::to_string(s->listRecord->type));
  if (s->tableRecord) add("tbl", std::to_string(s->tableRecord->hSpacing) + "," + std::to_string(s->tableRecord->vSpacing));
  for (int i = 0; i < kDeChildStyleCount; ++i)
    if (s->childStyles[i]) add(("child" + std::to_string(i)).c_str(), s->childStyles[i]->colour == kZddColourUnset ? std::string("-") : Hex(s->childStyles[i]->colour));
  return o;
}

Page::Page(int32_t kind, bool strict) : kind_(kind) {
  ctx.dpi = 96;
  ctx.view = {0, 0, 240, 320};
  ctx.appCallback = History;
  ctx.appData = this;
  ctx.authorStyle = 1;
  ctx.lineHeightSwitch = 1;
  ctx.media.mediaList = media;
  ctx.media.cssOn = 1;
  doc.kind = kind;
  page.document = &doc;
  page.strict = strict ? 1 : 0;
  page.renderingInfo = &ri;
  pageSheet.enabled = 1;
  page.commonSheet = &pageSheet;
  for (int i = 0; i < 3; ++i) ctx.builtinSheets[i] = &sheets[i];
  ctx.currentPage = &page;
  ResetForWalk();
}

// Takes down what a layout left behind: open boxes, frames, lists, floats and offsets, then the
// items. Both callers first make sure that the pools exist.
void Page::FreeLayout() {
  while (ri.parentStack) deParentStackPop(ctx.memory, &ri);
  while (ri.frames) {
    DeFrameExtra* f = ri.frames;
    ri.frames = f->below;
    zdi_CUtilsMemFree(ctx.memory, f);
  }
  while (ri.listStack) deEndList(&ctx, &ri);
  deFloatFreeAll(ctx.memory, &ri);
  while (ri.offsetStack) deOffsetStackRemove(ctx.memory, &ri);
  for (DeLayoutItem* i = ri.firstItem; i;) {
    DeLayoutItem* n = i->next;
    deFreeLayoutItem(&ctx, i);
    i = n;
  }
  ri.firstItem = ri.lastItem = ri.alignedItem = nullptr;
}

void Page::ResetForWalk() {
  // Whatever ri still points to must be freed before the assignment below wipes the pointers;
  // without an item pool there are no items to free.
  if (ctx.itemPool) FreeLayout();
  deBidiFreeMarks(&ctx, &ri);
  ri = DeLayoutInfo{};
  ri.minSpaceBesideFloat = kDeFloatRoomTopPage;
  ri.areaRight = 240;
  ri.areaBottom = 320;
  ri.linkColour = ri.visitedColour = ri.activeColour = kZddColourUnset;
  ri.listDepth = -1;
  ri.windowText = kZddColourUnset;
  ri.windowBackground = kZddColourUnset;
}

Page::~Page() {
  deCloseElements(nullptr, &ctx);
  // With all elements closed, the entry left is the one Walk pushed for the root style, and both
  // are freed here.
  if (DeStyleStackEntry* e = deStyleStackPop(&ri)) {
    deFreeStyle(&ctx, e->style);
    zdi_CUtilsMemFree(ctx.memory, e);
  }
  deBidiFreeMarks(&ctx, &ri);
  // A layout fixture frees its items and pools itself before its page goes.
  if (ownHeap_) {
    FreeLayout();
    deDeinitializeHeap(&ctx);
    ctx.stylePool = nullptr;  // the pool went with the heap
  }
  deFreeStyleSheetEntries(&ctx, &page);
  for (int i = 0; i < kDeBuiltinSheets; ++i) deFreeRuleIndex(&ctx, i);
  for (auto& s : sheets) zdi_CSSFreeStyleSheet(&s);
  zdi_CSSFreeStyleSheet(&pageSheet.sheet);
  // A parser is still held here when the last piece of the document never came.
  if (parser_) zdi_XMLParseEnd(parser_, &doc);
  zdi_XMLFreeResult(nullptr, &doc);
  deCssHandlerDeinit(&ctx);
  zdi_CMemDestroy(ctx.stylePool);
}

void Page::Sheet(int which, const std::string& css, uint32_t weight) {
  texts_.push_back(css);
  CSSParseInput in{};
  std::string& t = texts_.back();
  in.text = t.data();
  in.length = uint32_t(t.size());
  in.weight = weight;
  in.memory = nullptr;
  zdi_CSSParse(&in, nullptr, which == 3 ? &pageSheet.sheet : &sheets[which]);
}

void Page::Load(const std::string& markup, bool more) {
  XMLParseInput in{};
  in.contentType = kind_ == kXmlKindWml1 ? "text/vnd.wap.wml"
                   : kind_ == kXmlKindWml2 ? "application/xml"
                                           : "text/html";
  in.data = reinterpret_cast<const uint8_t*>(markup.data());
  in.length = uint32_t(markup.size());
  in.more = more ? 1 : 0;
  XMLParser* parser = nullptr;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser && !more) zdi_XMLParseEnd(parser, &doc);
  // The parser is kept only while more pieces are due, for More to carry on with; after the last
  // piece it has been ended.
  parser_ = more ? parser : nullptr;
  doc.kind = kind_;
  ri.contentArriving = more ? 1 : 0;
}

void Page::More(const std::string& markup, bool more) {
  XMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(markup.data());
  in.length = uint32_t(markup.size());
  in.more = more ? 1 : 0;
  XMLParser* parser = parser_;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser && !more) zdi_XMLParseEnd(parser, &doc);
  parser_ = more ? parser : nullptr;
  doc.kind = kind_;
  ri.contentArriving = more ? 1 : 0;
}

std::vector<std::string> Page::Walk() {
  dumps.clear();
  std::vector<std::string> out;
  // The pools are made at the first walk unless a layout fixture has made them already; ownHeap_
  // tells the destructor which it was.
  if (!ctx.itemPool) {
    deInitializeHeap(&ctx);
    ownHeap_ = true;
  }
  if (!root_) {
    deGetDefaultStyle(&ctx, &root_);
    ri.rootStyle = root_;
    ri.rootFontSize = root_->fontSize;
    deStyleStackPush(1, nullptr, root_, &ctx);
  }
  XMLNode* n = doc.root;
  lastStatus = 0;
  while (n) {
    // Elements that end before this node are closed first, so that the style stack holds just its
    // ancestors when it is styled.
    deCloseElements(n, &ctx);
    if (n->kind != kXmlNodeElement) {
      n = n->next;
      continue;
    }
    if (std::strcmp(n->name, "style") == 0) {
      const int32_t rc = deHandleStyleElement(n, &ctx);
      if (rc != 0) {
        lastStatus = rc;
        break;
      }
      // The style handler leaves the node to go on with in the cursor, so the walk resumes there.
      n = ri.cursor;
      continue;
    }
    const int32_t rc = deGetElementStyle(n, &ctx);
    if (rc == kDeStyleNotDisplayed) {
      dumps.push_back({n->name, "none"});
      out.push_back(std::string(n->name) + ": none");
      // Nothing below an element that is not displayed is styled, so its descendants get no entry
      // at all.
      n = deGetNodeAfterSubtree(n);
      continue;
    }
    if (rc != 0) {
      lastStatus = rc;
      break;
    }
    // A zero status alone is not enough: the element must be on top of the element stack and
    // marked as styled before the style stack's top is taken for its own.
    if (deElementStack(&page) && deElementStack(&page)->element == n && deElementStack(&page)->styled) {
      const std::string d = Dump(ri.styleStack->style);
      dumps.push_back({n->name, d});
      out.push_back(std::string(n->name) + ": " + d);
    }
    n = n->next;
  }
  // Runs after a failure as well, which leaves the loop with elements still open.
  deCloseElements(nullptr, &ctx);
  return out;
}

std::string Page::Of(const std::string& tag, int nth) const {
  // nth counts down on matching names only: with 1, the first match is passed over and the second
  // returned.
  for (auto& d : dumps)
    if (d.first == tag && nth-- == 0) return d.second;
  return "(not styled)";
}

XMLNode* Page::Find(const std::string& tag, int nth) const {
  for (XMLNode* n = doc.root; n; n = n->next)
    if (n->kind == kXmlNodeElement && tag == n->name && nth-- == 0) return n;
  return nullptr;
}

}  // namespace styletest
