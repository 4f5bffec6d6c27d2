// Arbitrary declarations and style attributes into a style, and arbitrary
// selector texts against a small document. The first byte picks the mode
// and the page's settings; every length field must stay inside the bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "css_sheet.h"
#include "de_context.h"
#include "de_style.h"
#include "xml_parser.h"

namespace {

// Gives selectors a class list, an id, a lang, other attributes and sibling list items to match
// against.
constexpr char kDocument[] =
    "<html><body><div class='a b' id='x' lang='en-US'><p title='t'>one</p><ul><li>1</li><li class='c'>2</li>"
    "</ul><a href='h'>l</a></div><h1>h</h1> <p>two</p></body></html>";

// Parsed once per process and shared by every later input, so nothing in a run may change or free
// its nodes.
struct Fixture {
  XMLParseResult doc{};
  Fixture() {
    XMLParseInput in{};
    in.contentType = "text/html";
    in.data = reinterpret_cast<const uint8_t*>(kDocument);
    in.length = sizeof kDocument - 1;
    XMLParser* parser = nullptr;
    zdi_XMLParse(&in, &parser, &doc);
    if (parser) zdi_XMLParseEnd(parser, &doc);
  }
};

// Aborts when a length lies outside -limit to limit. Values are widened to 64 bits first, so the
// comparison itself cannot wrap. Edge, border, outline and table records may be null and are then
// skipped.
void Check(const DeStyle* s, int32_t limit) {
  auto in = [&](int64_t v) {
    if (v > limit || v < -limit) std::abort();
  };
  for (int64_t v : {int64_t(s->fontSize), int64_t(s->lineHeight), int64_t(s->width), int64_t(s->minWidth),
                    int64_t(s->height), int64_t(s->minHeight), int64_t(s->wordSpacing), int64_t(s->letterSpacing),
                    int64_t(s->textIndent), int64_t(s->markerOffset)})
    in(v);
  for (const DeStyleEdges* e : {s->margins, s->paddings, s->positionRecord, s->clipRecord})
    if (e) {
      in(e->left), in(e->right), in(e->top), in(e->bottom);
    }
  if (s->border)
    for (const DeStyleBorderSide* side : {&s->border->left, &s->border->right, &s->border->top, &s->border->bottom})
      in(side->width);
  if (s->outline) in(s->outline->width);
  if (s->tableRecord) in(s->tableRecord->hSpacing), in(s->tableRecord->vSpacing);
  if (s->marqueeLoop > kDeStyleMaxMarqueeLoop) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 1) return 0;
  // Bits 0-1 pick the mode, with 2 and 3 both meaning selectors. 0x51, for example, is a
  // declaration list, measured, at 150 percent zoom.
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  DeContext ctx{};
  DePageContext page{};
  RenderingInfo ri{};
  ri.areaRight = 240;
  ri.areaBottom = 320;
  ri.measuring = mode & 0x40 ? 1 : 0;
  ri.tableFlags[0] = mode & 0x20 ? 1 : 0;
  ctx.zoomPercent = (mode & 0x10) ? 150 : 0;
  ctx.dpi = 96;
  ctx.view = {0, 0, 240, 320};
  ctx.lineHeightSwitch = 1;
  ctx.authorStyle = 1;
  page.strict = mode & 0x08 ? 1 : 0;
  page.document = &fixture.doc;
  page.renderingInfo = &ri;
  ctx.currentPage = &page;
  DeStyle* parent = nullptr;
  DeStyle* style = nullptr;
  if (deNewStyle(&ctx, &parent) != 0) return 0;
  deAllocStyleBorder(nullptr, 0, 3, 1, parent);
  // The parent must be on the stack before the child style is made and used; the pop near the end
  // hands it back for freeing.
  deStyleStackPush(0, nullptr, parent, &ctx);
  deNewStyle(&ctx, &style);
  uint32_t mask[kDeMaskWords] = {};
  ctx.importantFlags = mask;
  const int32_t limit = deLengthLimit(&ctx);

  switch (mode & 0x3) {
    case 0: {  // a style attribute
      deParseStyleAttribute(&ctx, text.data(), 100000, style);
      break;
    }
    case 1: {  // a declaration list "name:value" lines, "!" marks important
      // Lines are split in place by writing zero bytes, and the declarations point into this copy,
      // so it has to outlive the apply call.
      std::string copy = text;
      CSSDeclaration decls[16];
      int n = 0;
      char* p = copy.data();
      // A line without a colon is skipped without using an array slot, and a zero byte in the
      // input ends the list.
      while (n < 16 && p && *p) {
        char* line = p;
        char* nl = std::strchr(p, '\n');
        if (nl) *nl = 0;
        p = nl ? nl + 1 : nullptr;
        char* colon = std::strchr(line, ':');
        if (!colon) continue;
        *colon = 0;
        // The name keeps its leading "!": "!color:red" gives the name "!color", the value "red"
        // and the important weight.
        decls[n] = {line, colon + 1, nullptr, line[0] == '!' ? kCssImportantWeight : 1u};
        if (n > 0) decls[n - 1].next = &decls[n];
        ++n;
      }
      if (n > 0) deApplyStyleDeclarations(&ctx, decls, style);
      break;
    }
    default: {  // a selector text against every element of the document
      CSSStyleSheet sheet{};
      // 2147483648 is one more than an int32_t can hold, so a matching rule puts the length bound
      // to the test.
      std::string css = text + " { color: red; margin: 2147483648px }";
      CSSParseInput in{};
      in.text = css.data();
      in.length = uint32_t(css.size());
      in.weight = 1;
      if (zdi_CSSParse(&in, nullptr, &sheet) == 0) {
        // All elements apply to the same style, so the check below sees the accumulated result.
        for (XMLNode* n = fixture.doc.root; n; n = n->next)
          if (n->kind == kXmlNodeElement) deApplyMatchingRules(&ctx, n, sheet.rules, style);
      }
      zdi_CSSFreeStyleSheet(&sheet);
      break;
    }
  }
  Check(style, limit);
  for (DeStyle* c : style->childStyles)
    if (c) Check(c, limit);
  ctx.importantFlags = nullptr;
  deFreeStyle(&ctx, style);
  // The popped entry and its style are freed separately, the style first because it is reached
  // through the entry.
  DeStyleStackEntry* e = deStyleStackPop(&ri);
  deFreeStyle(&ctx, e->style);
  zdi_CUtilsMemFree(nullptr, e);
  for (DeAccessKeyCounter* c = page.firstAccessKeyCounter; c;) {
    // The link is read before its counter is freed.
    DeAccessKeyCounter* next = c->next;
    zdi_CUtilsMemFree(nullptr, c->name);
    zdi_CUtilsMemFree(nullptr, c);
    c = next;
  }
  deCssHandlerDeinit(&ctx);
  // The pool goes last, after both styles have been released.
  zdi_CMemDestroy(ctx.stylePool);
  return 0;
}
