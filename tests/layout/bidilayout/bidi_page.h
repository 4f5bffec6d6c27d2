// A right-to-left page for the layout tests: the layout fixture with the
// engine's bidi object, elements styled and opened the way the driver does
// (direction, box, embedding) and a dump that shows Hebrew letters as capitals
// (alef "A", bet "B", ...) and Arabic letters as digits-free "#".
#pragma once

#include <string>

#include "bidi.h"
#include "de_bidi_layout.h"
#include "de_style_services.h"
#include "de_text.h"
#include "layout_dump.h"
#include "le_fixture.h"

namespace bidipage {

inline std::string Show(const DeLayoutItem* i) {
  if (!i->value || i->kind > kDeItemLinkMarquee) return "";
  std::string s = "\"";
  const auto* t = static_cast<const char16_t*>(i->value);
  for (intptr_t k = 0; k < reinterpret_cast<intptr_t>(i->extra); ++k) {
    const char16_t u = t[k];
    s += u < 0x80 ? char(u) : (u >= 0x5D0 && u <= 0x5EA) ? char('A' + (u - 0x5D0)) : (u >= 0x600 && u <= 0x6FF) ? '#' : '?';
  }
  return s + "\"";
}

struct Page {
  explicit Page(bool rtlText, int32_t width = 176) : l(width) {
    l.sp.doc.rightToLeft = rtlText ? 1 : 0;
    bidiCreate(l.ctx.memory, &l.ctx.bidi);
    int32_t ltr = kBidiBaseLtr;
    bidiSetOption(l.ctx.bidi, BIDI_OPT_BASE_DIRECTION, &ltr);
    deSetupPageDirection(&l.ctx, nullptr, l.rootStyle);
  }
  ~Page() {
    bidiDestroy(l.ctx.bidi);
    l.ctx.bidi = nullptr;
  }
  XMLNode* Node(XMLNode* parent, XMLNode* n) {
    n->parent = parent;
    n->sequence = ++sequence;
    return n;
  }
  // Styles the element under its parent's direction, opens its box and its embedding.
  XMLNode* Open(XMLNode* parent, const std::string& name, const std::string& css, bool inlineBox = false) {
    XMLNode* e = Node(parent, l.Element(name));
    DeStyle* s = l.Style(css);
    const uint32_t parentBits = l.li.styleStack ? l.li.styleStack->style->layoutBits : l.rootStyle->layoutBits;
    s->layoutBits = (s->layoutBits & ~kDeDirectionMask) | (css.find("direction") == std::string::npos ? kDeDirectionOpen : (s->layoutBits & kDeDirectionMask));
    const int32_t run = deBidiApplyElementDirection(&l.ctx, e, parentBits, s);
    if (deStyleDisplay(s) == kDeDisplayInline && !inlineBox) {
      deStyleStackPush(0, nullptr, s, &l.ctx);
    } else {
      EXPECT_EQ(l.Open(e, s), 0);
    }
    if (run) {
      EXPECT_EQ(deBidiPushMark(&l.ctx, e, s, &l.li), 0);
    }
    return e;
  }
  void Close(XMLNode* e) {
    DeStyle* s = l.li.styleStack->style;
    if (deStyleDisplay(s) == kDeDisplayInline && !l.li.styleStack->box) {
      zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
      return;
    }
    // Only a block or a float ends its bidirectional block, as in the driver.
    if (deStyleDisplay(s) != kDeDisplayInline || (s->layoutBits & kDeFloatMask)) deBidiEndBlock(&l.ctx, e);
    EXPECT_EQ(l.Close(e, s, nullptr), 0);
  }
  int32_t Text(XMLNode* parent, const std::u16string& text) {
    XMLNode* n = Node(parent, l.TextNode(text));
    return deLayoutText(n, &l.ctx);
  }
  std::string Items() {
    std::string d = layouttest::Dump(l.li.firstItem, Show);
    return d.substr(d.find('\n') + 1);
  }
  layouttest::Layout l;
  uint32_t sequence = 0;
};

}  // namespace bidipage
