// Style computation: style records, the root style, an element's style and
// its cascade, presentational attributes, table-section defaults and the
// closing of elements.
//
// The cascade runs in a fixed order: built-in sheets, table-section
// defaults, presentational attributes, link colours, the page's own sheet,
// the scoped style-element sheets, the style attribute. Each step hands its
// declarations to the property table under one declaration mask per
// element, so the first important declaration of a property wins and
// otherwise the last one applied does. Elements are opened and closed in
// step with the page's element stack and the style stack of its rendering
// state; elements beyond the depth limit are not styled and their content
// belongs to the deepest open element.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "de_style_services.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_style_process";
// Characters of a bgcolor value that are read.
constexpr int32_t kBgColourChars = 32;
// Priority of the style attribute's declarations.
constexpr uint32_t kStyleAttributePriority = 100000;

// A null element or one without a name compares as false, so a caller can pass a parent pointer
// unchecked. The comparison is case-sensitive.
bool Is(const XMLNode* e, const char* name) { return e && e->name && std::strcmp(e->name, name) == 0; }

bool Quirks(const DeContext* ctx) { return ctx->currentPage && !ctx->currentPage->strict; }

uint32_t Align(const DeStyle* s) { return s->layoutBits & kDeAlignMask; }
// The code is ORed in as it stands, so it has to lie within kDeAlignMask; a stray bit would change
// another field packed into layoutBits.
void SetAlign(DeStyle* s, uint32_t code) { s->layoutBits = (s->layoutBits & ~kDeAlignMask) | code; }
void SetTextAlign(DeStyle* s, uint32_t code) { s->textBits = (s->textBits & ~kDeTextAlignMask) | code; }

// Equal as the page compares attribute values (without case in quirks mode).
bool ValueIs(const DeContext* ctx, const char16_t* value, const char* word) {
  if (!value) return false;
  return (Quirks(ctx) ? zdi_CUtilsWStrCmpStrNoCase(value, word) : zdi_CUtilsWStrCmpStr(value, word)) == 0;
}

// An ASCII copy of an attribute value (units above 0xFF become '?'), at most max characters.
char* Narrow(DeContext* ctx, const char16_t* value, int32_t max = -1) {
  // A negative max reads up to the terminator. The value must not be null. The caller frees the
  // copy through ctx->memory, and null means the allocation failed, which callers report as
  // kDeStyleOutOfMemory.
  int32_t n = 0;
  while (value[n] && (max < 0 || n < max)) ++n;
  char* out = static_cast<char*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(n + 1), 1));
  if (!out) return nullptr;
  for (int32_t i = 0; i < n; ++i) out[i] = value[i] < 0x100 ? char(value[i]) : '?';
  return out;
}

bool IsListElement(const XMLNode* e) { return Is(e, "dir") || Is(e, "menu") || Is(e, "ol") || Is(e, "ul"); }

// Converts the style attribute to UTF-8, ASCII letters lower-cased outside quotes.
char* StyleAttributeText(DeContext* ctx, const char16_t* value) {
  size_t units = 0;
  while (value[units]) ++units;
  // Keeps units * 3 + 1 within 32 bits for the allocation below. A longer value gives null, which
  // the caller treats like a failed allocation.
  if (units > (UINT32_MAX - 1) / 3) return nullptr;
  char* out = static_cast<char*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(units * 3 + 1), 1));
  if (!out) return nullptr;
  size_t n = 0;
  // Holds the quote mark that is open, or 0 outside quotes. Only the same mark closes it, so an
  // apostrophe inside a double-quoted string does not end the string. COLOR:"Red" becomes
  // color:"Red".
  char16_t quote = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = value[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
      // A pair needs four bytes; the buffer's three per unit cover it over two units.
      c = 0x10000 + ((c - 0xD800) << 10) + (value[i + 1] - 0xDC00);
      // The low half has been consumed with the high one. For example, D83D DE00 gives c =
      // 0x1F600, written as F0 9F 98 80.
      ++i;
      out[n++] = char(0xF0 | (c >> 18));
      out[n++] = char(0x80 | ((c >> 12) & 0x3F));
      out[n++] = char(0x80 | ((c >> 6) & 0x3F));
      out[n++] = char(0x80 | (c & 0x3F));
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = char16_t(c);
    } else if (c >= 'A' && c <= 'Z') {
      c += 32;
    }
    if (c < 0x80) {
      out[n++] = char(c);
    } else if (c < 0x800) {
      out[n++] = char(0xC0 | (c >> 6));
      out[n++] = char(0x80 | (c & 0x3F));
    } else {
      out[n++] = char(0xE0 | (c >> 12));
      out[n++] = char(0x80 | ((c >> 6) & 0x3F));
      out[n++] = char(0x80 | (c & 0x3F));
    }
  }
  out[n] = 0;
  return out;
}

// The instance's own base size comes first, then the root font size of the rendering state, then
// 10. The result is what size 3 of a font element stands for.
int32_t BaseFontSize(const DeContext* ctx) {
  if (ctx->baseFontSize != 0) return ctx->baseFontSize;
  RenderingInfo* ri = deRendering(ctx);
  return ri && ri->rootFontSize ? ri->rootFontSize : 10;
}

// Tells whether an M at the candidate size would be at least as wide as the view. The size is
// tried on a copy, so the style keeps its old one. With no limit set, or when measuring fails, the
// size counts as acceptable.
bool FontSizeTooWide(DeContext* ctx, const DeStyle* style, int32_t size) {
  const RenderingInfo* ri = deRendering(ctx);
  if (!ri || !ri->limitFontSize) return false;
  DeStyle probe = *style;
  probe.fontSize = size;
  int32_t width = 0;
  if (deGetFontRelativeLength(nullptr, &probe, ctx, u'M', &width, nullptr) != 0) return false;
  return width >= ctx->view.width;
}

// Lengths of presentational attributes: unitless numbers are pixels in every mode.
int32_t AttributeLength(DeContext* ctx, const char* text, bool height, const DeStyle* style) {
  // For a height, the area's left and right edges are replaced by its top and bottom while the
  // text is parsed, so a length that depends on those edges is worked out vertically. The edges
  // and the page's strict flag are shared state: both must be put back before returning, so don't
  // add an early return in between.
  RenderingInfo* ri = deRendering(ctx);
  int32_t savedLeft = 0, savedRight = 0;
  if (height && ri) {
    savedLeft = ri->areaLeft;
    savedRight = ri->areaRight;
    ri->areaLeft = ri->areaTop;
    ri->areaRight = ri->areaBottom;
  }
  uint8_t savedStrict = 0;
  if (ctx->currentPage) {
    savedStrict = ctx->currentPage->strict;
    ctx->currentPage->strict = 0;
  }
  // Stays 0 if the parser stores nothing, and the width and height attributes ignore 0.
  int32_t v = 0;
  deParseLengthUnbounded(text, 1, style, ctx, &v);
  if (ctx->currentPage) ctx->currentPage->strict = savedStrict;
  if (height && ri) {
    ri->areaLeft = savedLeft;
    ri->areaRight = savedRight;
  }
  return v;
}

// Reads leading spaces, one sign and digits, and stops at the first other character: "12px" gives
// 12, and text without digits gives 0. Digits are no longer added once the value reaches 2 to the
// power 40, so it cannot overflow and callers can still add to it before clamping.
int64_t ReadInteger(const char* text) {
  while (*text == ' ') ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (v < (int64_t(1) << 40)) v = v * 10 + (*text - '0');
  return negative ? -v : v;
}

// Presentational attributes; hands back the style attribute's value.
int32_t deApplyPresentationalAttributes(DeContext* ctx, XMLNode* element, int32_t rootFlag, DeStyle* style,
                                      const char16_t** inlineStyle) {
  // Works in two passes: the loop takes the attributes in their listed order, then the
  // element-specific part below uses the results, such as the final colour. inlineStyle is written
  // only when a style attribute exists, so the caller must set it to null first; it points into
  // the element's attribute and is not a copy.
  RenderingInfo* ri = deRendering(ctx);
  const bool alignBlock = deIsAlignBlockElement(element->name) != 0;
  for (XMLAttr* a = element->attributes; a; a = a->next) {
    const char* name = a->name;
    const char16_t* value = a->value;
    if (!name || !value) continue;
    if (std::strcmp(name, "align") == 0) {
      struct Row {
        const char* word;
        uint32_t code, text;
      };
      // Each row pairs a block alignment code with a text alignment code, where text 0 leaves the
      // text alignment alone. The block codes 6 to 9 are the text codes plus 5, which
      // deComputeStyle relies on: align="center" on a p stores 8 and 3.
      static constexpr Row kBlock[] = {{"left", 6, 1}, {"right", 7, 2}, {"center", 8, 3}, {"justify", 9, 4}};
      static constexpr Row kHr[] = {{"left", 1, 0}, {"right", 2, 0}, {"center", 3, 0}};
      static constexpr Row kLegend[] = {{"left", 1, 1}, {"right", 2, 2}};
      static constexpr Row kTable[] = {{"center", 3, 0}};
      const Row* rows = nullptr;
      size_t count = 0;
      // Each branch sets the table and its length together. An element that matches none keeps a
      // count of 0, so its align attribute has no effect.
      if (alignBlock) rows = kBlock, count = 4;
      else if (Is(element, "hr")) rows = kHr, count = 3;
      else if (Is(element, "legend")) rows = kLegend, count = 2;
      else if (Is(element, "table")) rows = kTable, count = 1;
      for (size_t i = 0; i < count; ++i) {
        if (ValueIs(ctx, value, rows[i].word)) {
          SetAlign(style, rows[i].code);
          if (rows[i].text) SetTextAlign(style, rows[i].text);
          break;
        }
      }
    } else if (std::strcmp(name, "bgcolor") == 0) {
      char* text = Narrow(ctx, value, kBgColourChars);
      if (!text) return kDeStyleOutOfMemory;
      style->backgroundColour = deParseColor(ctx, kZddColourUnset, text);
      zdi_CUtilsMemFree(ctx->memory, text);
    } else if (std::strcmp(name, "color") == 0) {
      char* text = Narrow(ctx, value);
      if (!text) return kDeStyleOutOfMemory;
      // An empty value means black and does not reach the colour parser.
      style->colour = *text == 0 ? zdd_MMIMakeColour(0, 0, 0) : deParseColor(ctx, style->colour, text);
      // A rule's colour also fills its background.
      if (Is(element, "hr")) style->backgroundColour = style->colour;
      zdi_CUtilsMemFree(ctx->memory, text);
    } else if (std::strcmp(name, "width") == 0 || std::strcmp(name, "height") == 0) {
      const bool height = name[0] == 'h';
      char* text = Narrow(ctx, value);
      if (!text) return kDeStyleOutOfMemory;
      const int32_t v = AttributeLength(ctx, text, height, style);
      // Zero, negative and over-limit results leave the size from the earlier cascade steps in
      // place.
      if (v > 0 && v <= deLengthLimit(ctx)) (height ? style->height : style->width) = v;
      zdi_CUtilsMemFree(ctx->memory, text);
    } else if (std::strcmp(name, "border") == 0 && !Is(element, "hr")) {
      char* text = Narrow(ctx, value);
      if (!text) return kDeStyleOutOfMemory;
      // The word "true" counts as a border of 1. A value without digits reads as 0 and so sets
      // borders of zero width; negative numbers are ignored.
      const int64_t n = std::strcmp(text, "true") == 0 ? 1 : ReadInteger(text);
      zdi_CUtilsMemFree(ctx->memory, text);
      if (n >= 0) {
        // Clamped on both sides of the zoom, because zooming can carry a value that was within the
        // limit past it again.
        const int32_t w = deClampLength(ctx, deZoomed(ctx, deClampLength(ctx, n)));
        // A border that a sheet has already set up is kept: the loop below replaces its four
        // widths and leaves its colours and line styles alone.
        if (!style->border && deAllocStyleBorder(ctx->memory, style->colour, w, 1, style) != 0)
          return kDeStyleOutOfMemory;
        for (DeStyleBorderSide* s : {&style->border->left, &style->border->right, &style->border->top,
                                     &style->border->bottom})
          s->width = w;
      }
    } else if (std::strcmp(name, "background") == 0) {
      if (!style->backgroundRecord && deAllocStyleBox(ctx->memory, style) != 0) return kDeStyleOutOfMemory;
      // The copy is made before the old address is freed, so a failed allocation leaves the record
      // with its previous image.
      char16_t* url = zdi_CUtilsWStrDup(ctx->memory, value);
      if (!url) return kDeStyleOutOfMemory;
      zdi_CUtilsMemFree(ctx->memory, style->backgroundRecord->imageUrl);
      style->backgroundRecord->imageUrl = url;
    } else if (std::strcmp(name, "bgproperties") == 0) {
      // The value is checked before a record is allocated, so an unknown word does not create an
      // empty one.
      if (ValueIs(ctx, value, "fixed") || ValueIs(ctx, value, "scroll")) {
        if (!style->backgroundRecord && deAllocStyleBox(ctx->memory, style) != 0) return kDeStyleOutOfMemory;
        style->backgroundRecord->attachment = ValueIs(ctx, value, "fixed") ? 1 : 0;
      }
    } else if (std::strcmp(name, "style") == 0) {
      *inlineStyle = value;
    } else if (std::strcmp(name, "xml:space") == 0) {
      if (zdi_CUtilsWStrCmpStr(value, "preserve") == 0)
        style->textBits = (style->textBits & ~kDeWhiteSpaceMask) | kDeWhiteSpacePre;
    } else if (rootFlag && (std::strcmp(name, "text") == 0 || std::strcmp(name, "link") == 0 ||
                            std::strcmp(name, "vlink") == 0)) {
      char* text = Narrow(ctx, value);
      if (!text) return kDeStyleOutOfMemory;
      // The first letter is enough to tell text, link and vlink apart. Link colours go to the
      // rendering state rather than this style, where deComputeStyle picks them up for each a
      // element with an href.
      if (name[0] == 't')
        style->colour = *text == 0 ? zdd_MMIMakeColour(0, 0, 0) : deParseColor(ctx, style->colour, text);
      else if (ri && name[0] == 'l')
        ri->linkColour = deParseColor(ctx, ri->linkColour, text);
      else if (ri)
        ri->visitedColour = deParseColor(ctx, ri->visitedColour, text);
      zdi_CUtilsMemFree(ctx->memory, text);
    }
  }
  if (rootFlag) return 0;
  if (Is(element, "font") || Is(element, "basefont")) {
    if (const XMLAttr* face = deFindAttribute(element, "face")) {
      char* text = Narrow(ctx, face->value);
      if (!text) return kDeStyleOutOfMemory;
      // An unavailable font sets the face to -1 instead of keeping the inherited one.
      int32_t index = -1;
      if (zdd_MMIIsFontAvailable(ctx->ownerWindow, text, 0, &index) != 0) index = -1;
      style->fontFace = index;
      zdi_CUtilsMemFree(ctx->memory, text);
    }
    if (const XMLAttr* size = deFindAttribute(element, "size")) {
      char* text = Narrow(ctx, size->value);
      if (!text) return kDeStyleOutOfMemory;
      const char* p = text;
      while (*p == ' ') ++p;
      const int64_t n = ReadInteger(p);
      // A signed size is relative to the current font size and a plain one to the base size, with
      // 3 as the neutral value. At a current size of 10, "+2" gives 12; with a base of 10, "4"
      // gives 10 + 4 - 3 = 11. The sign is tested on p because leading spaces have been skipped
      // there.
      const int64_t result = (*p == '+' || *p == '-') ? int64_t(style->fontSize) + n : BaseFontSize(ctx) + n - 3;
      zdi_CUtilsMemFree(ctx->memory, text);
      const int32_t v = deClampLength(ctx, result);
      if (v > 0 && !FontSizeTooWide(ctx, style, v)) style->fontSize = v;
    }
  } else if (Is(element, "hr")) {
    // This runs after the attribute loop, so the rule's border gets the colour from a color
    // attribute wherever that attribute stands in the list. A border that already exists keeps its
    // widths.
    if (!style->border) {
      if (deAllocStyleBorder(ctx->memory, style->colour, 2, 1, style) != 0) return kDeStyleOutOfMemory;
    } else {
      for (DeStyleBorderSide* s : {&style->border->left, &style->border->right, &style->border->top,
                                   &style->border->bottom})
        s->colour = style->colour;
    }
    if (const XMLAttr* size = deFindAttribute(element, "size")) {
      char* text = Narrow(ctx, size->value);
      if (!text) return kDeStyleOutOfMemory;
      const int64_t n = ReadInteger(text);
      zdi_CUtilsMemFree(ctx->memory, text);
      // The size of a rule is its height. A positive height also keeps MakeRuleSolid from turning
      // the borders into a bar.
      if (n > 0) style->height = deClampLength(ctx, deZoomed(ctx, deClampLength(ctx, n)));
    }
  } else if (Is(element, "li")) {
    const XMLAttr* type = deFindAttribute(element, "type");
    // The type must be exactly one character, and case matters: "a" gives 4 and "A" gives 5. Other
    // values leave the list record untouched.
    if (type && type->value[0] && !type->value[1]) {
      static constexpr struct {
        char16_t c;
        int32_t code;
      } kTypes[] = {{u'1', 3}, {u'A', 5}, {u'I', 7}, {u'a', 4}, {u'i', 6}};
      for (const auto& t : kTypes) {
        if (type->value[0] == t.c) {
          if (!style->listRecord && deAllocStyleList(ctx, style) != 0) return kDeStyleOutOfMemory;
          style->listRecord->type = t.code;
          break;
        }
      }
    }
  }
  return 0;
}

// Stops a quirks-mode table from inheriting the font and colours around it: weight, style and
// decoration are reset, while zoom, face and colour come from the root style if there is one. It
// runs before the cascade, so sheets and attributes can still change the result.
void deResetTableFont(DeContext* ctx, DeStyle* style) {
  RenderingInfo* ri = deRendering(ctx);
  const DeStyle* page = ri ? ri->rootStyle : nullptr;
  style->fontWeight = 400;
  style->fontStyle = 0;
  style->textDecoration = 0;
  if (page) {
    style->zoom = page->zoom;
    style->fontFace = page->fontFace;
    style->colour = page->colour;
  }
  // The instance's base size, else the size every root style starts with:
  // never the body's.
  style->fontSize = ctx->baseFontSize ? int32_t(ctx->baseFontSize) : kDeStyleRootFontSize;
  // The root style may itself have no colour, so the window's text colour is the last resort.
  if (style->colour == kZddColourUnset && ri) style->colour = ri->windowText;
  style->backgroundColour = kZddColourUnset;
  style->textBits &= ~(kDeTextAlignMask | kDeWhiteSpaceMask);
}

// The stack takes over the entry, and deCloseElements frees it. The depth counter moves with the
// stack in both places; if they drifted apart, the depth limit would trigger at the wrong level.
void PushElement(DePageContext* page, DeElementStackEntry* e) {
  e->below = deElementStack(page);
  page->elementStack = e;
  ++page->renderingInfo->elementDepth;
}

}  // namespace


// Used twice: to choose the alignment codes for the align attribute, and in deComputeStyle to
// decide whether those codes must be converted once a sheet has set the text alignment.
int32_t deIsAlignBlockElement(const char* tag) {
  static constexpr const char* kTags[] = {"col", "colgroup", "div", "h1", "h2", "h3", "h4", "h5", "h6", "p",
                                          "td",  "th",       "tr",  "thead", "tbody", "tfoot"};
  if (!tag) return 0;
  for (const char* t : kTags)
    if (std::strcmp(tag, t) == 0) return 1;
  return 0;
}

// The tag decides the display of table parts, whatever the cascade chose. A td with display: block
// in a sheet still ends as a cell; the caller skips this for hidden elements, so display: none
// holds.
void deSetTableDisplay(const XMLNode* element, DeStyle* style) {
  static constexpr struct {
    const char* name;
    uint32_t code;
  } kRows[] = {{"td", kDeDisplayCell},          {"th", kDeDisplayCell},          {"tr", kDeDisplayRow},
               {"table", kDeDisplayTable},      {"thead", kDeDisplayHeaderGroup}, {"tbody", kDeDisplayRowGroup},
               {"tfoot", kDeDisplayFooterGroup}, {"col", kDeDisplayColumn},      {"colgroup", kDeDisplayColumnGroup}};
  for (const auto& r : kRows)
    if (Is(element, r.name)) {
      deStyleSetDisplay(style, r.code);
      return;
    }
}

int32_t deApplyTableSectionStyle(XMLNode* element, DeContext* ctx, RenderingInfo* ri, DeStyle* style) {
  (void)ri;
  const bool cell = Is(element, "td") || Is(element, "th");
  const int32_t nested = deStyleNestedCellPadding(ctx);
  // Gives all four sides the same padding, replacing whatever the built-in sheets set.
  auto pad = [&](int32_t padding) -> int32_t {
    if (deAllocStyleEdges(ctx->memory, &style->paddings) != 0) return kDeStyleOutOfMemory;
    *style->paddings = {padding, padding, padding, padding};
    return 0;
  };
  // A nested cell padding of 0 or more takes precedence and ends the step here: cells get that
  // padding, and other elements get nothing from the measuring part below.
  if (nested >= 0) return cell ? pad(nested) : 0;
  if (!deTableMeasuring(ctx)) return 0;
  if (Is(element, "tr")) {
    const XMLNode* p = element->parent;
    if (Is(p, "thead") || Is(p, "tbody") || Is(p, "tfoot")) {
      // The row takes over the style of its section. Block alignment, vertical alignment and
      // background are copied where the section has them, but the text alignment is copied even
      // when it is 0.
      if (const DeStyle* group = deStyleRowGroupStyle(ctx)) {
        if (Align(group)) SetAlign(style, Align(group));
        if (group->layoutBits & kDeVAlignMask)
          style->layoutBits = (style->layoutBits & ~kDeVAlignMask) | (group->layoutBits & kDeVAlignMask);
        SetTextAlign(style, group->textBits & kDeTextAlignMask);
        if (group->backgroundColour != kZddColourUnset) style->backgroundColour = group->backgroundColour;
      }
    }
  } else if (cell) {
    uint32_t align = 0, valign = 0;
    // Stays -1 when no padding is given for the cell. 0 is a real padding and is applied.
    int32_t padding = -1;
    const int32_t rc = deStyleTableCellInfo(ctx, element, &align, &valign, &padding);
    if (rc != 0) return rc;
    if (align) {
      // One word carries both alignments in separate bits, so it is masked once for the block and
      // once for the text.
      SetAlign(style, align & kDeAlignMask);
      SetTextAlign(style, align & kDeTextAlignMask);
    }
    if (valign) style->layoutBits = (style->layoutBits & ~kDeVAlignMask) | (valign & kDeVAlignMask);
    if (padding >= 0) return pad(padding);
  }
  return 0;
}

// Records the current parent style as the row group's, for deApplyTableSectionStyle to read when
// the group's rows are styled. It must therefore run while the group is the parent.
void deMarkRowGroupStyle(DeContext* ctx) {
  if (deTableMeasuring(ctx)) deStyleSetRowGroupStyle(ctx, deParentStyle(ctx));
}

namespace {

// A rule without a height of its own is its top and bottom borders with
// nothing between. Where both have one colour it is drawn as one bar of
// that colour as high as the two borders together: drawn as two borders
// it would show as two lines with a gap.
void MakeRuleSolid(DeContext* ctx, DeStyle* style) {
  DeStyleBorder* b = style->border;
  if (!b || style->height > 0 || b->top.style == 0 || b->bottom.style == 0 || b->top.colour != b->bottom.colour)
    return;
  // Negative widths count as 0, and the sum is formed in 64 bits so that two large widths cannot
  // overflow before the limit check. Two borders of 2 give a bar 4 high.
  const int64_t height = int64_t(std::max(0, b->top.width)) + std::max(0, b->bottom.width);
  if (height <= 0 || height > deLengthLimit(ctx)) return;
  style->height = int32_t(height);
  // The colour has to be read before the border is freed. Clearing the pointer afterwards keeps
  // later code from using or freeing the old record.
  style->backgroundColour = b->top.colour;
  zdi_CUtilsMemFree(ctx->memory, style->border);
  style->border = nullptr;
}

}  // namespace

// The caller must have put the inherited values into the style and pointed ctx->importantFlags at
// a cleared mask. The first error ends the cascade and leaves the style half filled, so the caller
// has to discard it.
int32_t deComputeStyle(int32_t rootFlag, DeContext* ctx, XMLNode* element, DeStyle* style) {
  DePageContext* page = ctx->currentPage;
  const int32_t kind = page ? deDocKind(page) : kXmlKindXhtml;
  RenderingInfo* ri = deRendering(ctx);
  int32_t rc = 0;
  if (ctx->builtinSheets[0]) rc = deApplyMatchingRules(ctx, element, ctx->builtinSheets[0]->rules, style);
  if (rc == 0 && kind == kXmlKindWml1 && ctx->builtinSheets[1])
    rc = deApplyMatchingRules(ctx, element, ctx->builtinSheets[1]->rules, style);
  if (rc != 0) return rc;
  if (kind != kXmlKindWml2) {
    // A cheap test: td, th and tr are the elements the callee acts on, and each starts with t.
    if (element->name[0] == 't') rc = deApplyTableSectionStyle(element, ctx, ri, style);
  } else {
    const char* name = element->name;
    // Prefixed names are matched as their plain forms, so the sheet's rules for anchor and card
    // cover both spellings.
    if (std::strcmp(name, "wml:anchor") == 0) name = "anchor";
    else if (std::strcmp(name, "wml:card") == 0) name = "card";
    if (ctx->builtinSheets[2]) rc = deApplyMatchingRulesAs(ctx, element, name, ctx->builtinSheets[2]->rules, style);
    if (rc == 0) rc = deApplyTableSectionStyle(element, ctx, ri, style);
  }
  if (rc != 0) return rc;
  const char16_t* inlineStyle = nullptr;
  if (element->attributes) {
    const uint32_t inherited = Align(style);
    // Cleared so that a nonzero code after the attributes means an attribute set it. Otherwise the
    // previous alignment is put back.
    SetAlign(style, 0);
    rc = deApplyPresentationalAttributes(ctx, element, rootFlag, style, &inlineStyle);
    if (rc != 0) return rc;
    if (Align(style) == 0) SetAlign(style, inherited);
  }
  const uint32_t inheritedTextAlign = style->textBits & kDeTextAlignMask;
  // Set aside for the same reason until the sheets and the style attribute have run. The saved
  // value already includes what an align attribute chose, so that survives when no later rule sets
  // text-align.
  SetTextAlign(style, 0);
  if (Is(element, "a") && deFindAttribute(element, "href") && ri) {
    int32_t status = 0;
    // The visited state is looked up only when there is a colour for it. A visited link without a
    // visited colour falls back to the link colour.
    if (ri->visitedColour != kZddColourUnset && deIsVisitedLink(ctx, element, &status))
      style->colour = ri->visitedColour;
    else if (ri->linkColour != kZddColourUnset)
      style->colour = ri->linkColour;
    if (ri->activeColour != kZddColourUnset) {
      // A reference to the child slot, so the copy is stored in the style itself and is freed with
      // it. A child that the built-in sheets created is kept and just gets the new colour.
      DeStyle*& active = style->childStyles[kDeChildActive];
      if (!active && deCopyStyle(ctx, style, &active) != 0) return kDeStyleOutOfMemory;
      active->colour = ri->activeColour;
    }
  }
  if (page && page->commonSheet) {
    // Universal rules go first so that rules matching the element can override them.
    rc = deApplyUniversalRules(ctx, page->commonSheet->sheet.rules, style);
    if (rc == 0) rc = deApplyMatchingRules(ctx, element, page->commonSheet->sheet.rules, style);
    if (rc != 0) return rc;
  }
  for (DeStyleSheetEntry* e = page ? page->firstSheetEntry : nullptr; e; e = e->next) {
    // Entries without a sheet are passed over, as are disabled ones; deCloseElements disables
    // scoped sheets once the element they belong to has closed.
    if (!e->ownSheet || !e->ownSheet->enabled) continue;
    rc = deApplyUniversalRules(ctx, e->ownSheet->sheet.rules, style);
    if (rc == 0) rc = deApplyMatchingRules(ctx, element, e->ownSheet->sheet.rules, style);
    if (rc != 0) return rc;
  }
  if (kind != kXmlKindWml1 && ctx->authorStyle && inlineStyle) {
    char* text = StyleAttributeText(ctx, inlineStyle);
    if (!text) return kDeStyleOutOfMemory;
    rc = deParseStyleAttribute(ctx, text, kStyleAttributePriority, style);
    zdi_CUtilsMemFree(ctx->memory, text);
    if (rc != 0) return rc;
  }
  // If no rule set text-align, the saved value returns. If one did, the block codes 6 to 9 must
  // not override it: an element with its own align attribute loses the code, and an inherited code
  // becomes its plain counterpart, so 8 turns into 3.
  if ((style->textBits & kDeTextAlignMask) == 0) {
    SetTextAlign(style, inheritedTextAlign);
  } else if (deIsAlignBlockElement(element->name)) {
    const uint32_t code = Align(style);
    if (deFindAttribute(element, "align"))
      SetAlign(style, 0);
    else if (code >= 6 && code <= 9)
      SetAlign(style, code - 5);
  }
  if (deStyleDisplay(style) != kDeDisplayNone) deSetTableDisplay(element, style);
  // Must follow the whole cascade, because any step may still give the rule a height or change its
  // borders.
  if (Is(element, "hr")) MakeRuleSolid(ctx, style);
  if (ctx->layoutMode != 2 && (style->layoutBits & kDeOverflowMask)) {
    style->width = 0;
    style->height = 0;
  }
  return 0;
}

// Builds the style that stands above the page's elements: fixed defaults first, then the universal
// rules of the built-in sheets for the document kind. On success the caller owns the style; on
// failure *out stays null.
int32_t deGetDefaultStyle(DeContext* ctx, DeStyle** out) {
  if (!ctx || !out) return kDeStyleBadArgument;
  *out = nullptr;
  auto* s = deStylePoolInit(ctx) == 0 ? static_cast<DeStyle*>(zdi_CMemAlloc(ctx->stylePool)) : nullptr;
  if (!s) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deGetDefaultStyle: CMem Error for Style, Size - %d",
            int(sizeof(DeStyle)));
    return kDeStyleOutOfMemory;
  }
  *s = DeStyle{};
  s->fontSize = kDeStyleRootFontSize;
  s->fontWeight = 400;
  int32_t face = -1;
  if (zdd_MMIIsFontAvailable(ctx->ownerWindow, "Verdana", 0, &face) != 0) face = -1;
  s->fontFace = face;
  s->zoom = ctx->zoomPercent ? ctx->zoomPercent : 100;
  s->colour = kZddColourUnset;
  s->backgroundColour = kZddColourUnset;
  uint32_t mask[kDeMaskWords] = {};
  // The mask lives on this function's stack, so the context's pointer must be cleared before any
  // return below.
  ctx->importantFlags = mask;
  int32_t rc = ctx->builtinSheets[0] ? deApplyUniversalRules(ctx, ctx->builtinSheets[0]->rules, s) : 0;
  const int32_t kind = ctx->currentPage ? deDocKind(ctx->currentPage) : kXmlKindXhtml;
  if (rc == 0 && kind == kXmlKindWml1 && ctx->builtinSheets[1]) rc = deApplyUniversalRules(ctx, ctx->builtinSheets[1]->rules, s);
  if (rc == 0 && kind == kXmlKindWml2 && ctx->builtinSheets[2]) rc = deApplyUniversalRules(ctx, ctx->builtinSheets[2]->rules, s);
  ctx->importantFlags = nullptr;
  if (rc != 0) {
    deFreeStyle(ctx, s);
    return rc;
  }
  // Applied after the rules so that the instance's base size beats a font size from the built-in
  // sheets.
  if (ctx->baseFontSize) s->fontSize = ctx->baseFontSize;
  *out = s;
  return 0;
}

// Opens an element: pushes it, derives its style from its parent's, runs the cascade, settles
// display and line breaks, opens its box and pushes the style. An element with display: none
// returns kDeStyleNotDisplayed, so callers must not take every nonzero result for a failure.
int32_t deGetElementStyle(XMLNode* element, DeContext* ctx) {
  DePageContext* page = ctx ? ctx->currentPage : nullptr;
  RenderingInfo* ri = deRendering(ctx);
  if (!element || !page || !ri || element->kind != kXmlNodeElement || !element->name) return kDeStyleBadArgument;
  if (ri->skipping) return 0;
  if (ri->elementDepth >= kDeStyleMaxDepth) {
    // Too deep: the element and its content belong to the deepest open element.
    ri->skipping = 1;
    // The first node after the deepest open element's subtree ends the skipping. With null here,
    // skipping lasts until deCloseElements is called without a next node.
    ri->skipEnd = deElementStack(page) ? deGetNodeAfterSubtree(deElementStack(page)->element) : nullptr;
    return 0;
  }
  auto* entry = static_cast<DeElementStackEntry*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeElementStackEntry)));
  if (!entry) return kDeStyleOutOfMemory;
  entry->element = element;
  // Pushed before anything else can fail. An error below leaves the entry on the stack without its
  // styled mark, and deCloseElements removes it later.
  PushElement(page, entry);
  DeStyle* style = nullptr;
  int32_t rc = deNewStyle(ctx, &style);
  if (rc != 0) return rc;
  uint32_t mask[kDeMaskWords] = {};
  ctx->importantFlags = mask;
  // These properties do not inherit, so the parent's values are cleared before the cascade.
  style->backgroundColour = kZddColourUnset;
  style->marqueeBehaviour = 0;
  style->width = 0;
  style->height = 0;
  style->layoutBits &= ~(kDeVAlignMask | kDeBidiMask | kDeOverflowMask);
  int32_t rootFlag = Is(element, "body") || Is(element, "card") || Is(element, "wml:card");
  if (Quirks(ctx) && Is(element, "table")) deResetTableFont(ctx, style);
  // A placeholder that shows after the cascade whether any rule chose a display. If none did, a
  // floated element becomes a block and any other becomes inline.
  deStyleSetDisplay(style, kDeDisplayUndecided);
  const uint32_t inheritedDirection = style->layoutBits & kDeDirectionMask;
  // Marked open so that a direction set by the cascade can be told from the inherited one, which
  // is passed to deBidiApplyElementDirection separately.
  style->layoutBits = (style->layoutBits & ~kDeDirectionMask) | kDeDirectionOpen;
  rc = deComputeStyle(rootFlag, ctx, element, style);
  // Must come before the default display is chosen, since a remaining float bit would turn the
  // element into a block.
  if (ri->floatsOff) style->layoutBits &= ~kDeFloatMask;
  if (deStyleDisplay(style) == kDeDisplayUndecided)
    deStyleSetDisplay(style, (style->layoutBits & kDeFloatMask) ? kDeDisplayBlock : kDeDisplayInline);
  int32_t needsRun = 0;
  if (rc == 0) {
    needsRun = deBidiApplyElementDirection(ctx, element, inheritedDirection, style);
    if (deStyleDisplay(style) == kDeDisplayNone) rc = kDeStyleNotDisplayed;
  }
  const bool floats = (style->layoutBits & kDeFloatMask) != 0;
  if (rc == 0 && (floats || (style->layoutBits & kDeClearMask))) rc = deFloatOnStyle(ctx, ri, element, style);
  if (rc == 0 && (style->textBits & kDePositionMask) && ri->positioningOff) {
    style->layoutBits &= ~kDeVisibilityMask;
    if (ri->dropPositionedSizes) {
      style->width = style->height = 0;
      if (style->margins) style->margins->top = style->margins->bottom = 0;
    }
  }
  if (rc == 0) {
    switch (deStyleDisplay(style)) {
      case kDeDisplayBlock:
      case kDeDisplayListItem:
        // A list or an item opening in an item starts below the item's
        // marker; other blocks may begin on the marker's line.
        if (style->listRecord || deStyleDisplay(style) == kDeDisplayListItem) ri->lineMarker = nullptr;
        if (!floats) rc = deStyleLineBreak(ctx, ri);
        ri->pendingIndent = style->textIndent;
        break;
      case kDeDisplayTable:
        rc = deStyleLineBreak(ctx, ri);
        break;
      case kDeDisplayRow:
      case kDeDisplayCaption:
        // While a table is measured, its rows and captions do not break lines here; outside
        // measuring they behave like blocks.
        if (!deTableMeasuring(ctx)) {
          if (!floats) rc = deStyleLineBreak(ctx, ri);
          ri->pendingIndent = style->textIndent;
        }
        break;
      case kDeDisplayCell:
        ri->pendingIndent = style->textIndent;
        break;
      default:
        break;
    }
  }
  if (rc == 0 && rootFlag) {
    ri->rootStyle = style;
    // The first body or card takes the page's root box. A later one still becomes the root style
    // but opens an ordinary box.
    if (ri->rootBoxTaken)
      rootFlag = 0;
    else
      ri->rootBoxTaken = 1;
  }
  const bool topHtml = page->parent == nullptr && !ri->isFramePage && Is(element, "html");
  void* box = nullptr;
  if (rc == 0) rc = deStyleOpenBox(ctx, element, style, ri->isFramePage ? 0 : (rootFlag || topHtml), &box);
  // A top-level html element counts as root on the style stack only if it really got a box.
  if (rc == 0 && topHtml && box) rootFlag = 1;
  if (ri->isFramePage) rootFlag = 0;
  if (rc == 0 && needsRun) rc = deBidiStartRun(ctx, element, style);
  if (rc == 0) rc = deStyleStackPush(rootFlag, box, style, ctx);
  // No path between setting the mask and this line returns early, and new code must keep it so:
  // the pointer would otherwise outlive the mask.
  ctx->importantFlags = nullptr;
  if (rc != 0) {
    if (ri->rootStyle == style) ri->rootStyle = nullptr;
    deFreeStyle(ctx, style);
    return rc;
  }
  // Set last, because it promises deCloseElements a matching entry on the style stack.
  entry->styled = 1;
  return 0;
}

// Closes open elements from the innermost outwards until one contains next; null closes them
// without that stop. With p open inside div inside body, a next node that follows the div in body
// closes p and div and leaves body open.
int32_t deCloseElements(XMLNode* next, DeContext* ctx) {
  DePageContext* page = ctx ? ctx->currentPage : nullptr;
  RenderingInfo* ri = deRendering(ctx);
  if (!page || !ri) return kDeStyleBadArgument;
  if (ri->skipping) {
    // Sequence numbers follow document order, so a lower number than the end node's is still in
    // the skipped content, for which nothing was opened.
    if (next && (!ri->skipEnd || next->sequence < ri->skipEnd->sequence)) return 0;
    ri->skipping = 0;
    ri->skipEnd = nullptr;
  }
  int32_t result = 0;
  while (DeElementStackEntry* top = deElementStack(page)) {
    XMLNode* el = top->element;
    if (next && (next->parent == el || zdi_XMLIsAncestor(next, el))) break;
    if (el == ri->rootElement && page->firstContentNode) break;
    // In the row-group walk (layout state 5) the group being walked stays
    // open until the walk leaves it.
    if (next && el == ri->rowGroupElement && page->layoutState == 5) break;
    page->elementStack = top->below;
    --ri->elementDepth;
    // An element that failed or is not displayed has no style entry; popping one for it would take
    // its parent's.
    DeStyleStackEntry* se = top->styled ? deStyleStackPop(ri) : nullptr;
    zdi_CUtilsMemFree(ctx->memory, top);
    if (!se) continue;
    DeStyle* style = se->style;
    const uint32_t display = deStyleDisplay(style);
    const bool floats = (style->layoutBits & kDeFloatMask) != 0;
    if ((display != kDeDisplayInline && display != kDeDisplayInlineReplaced) || floats) deBidiEndBlock(ctx, el);
    int32_t tableClosed = 0;
    int32_t rc = 0;
    // Reaching this element clears the mark and skips the quote and table end handling below; the
    // line break, box and style are still dealt with.
    if (el == ri->resumeElement) {
      ri->resumeElement = nullptr;
    } else if (Is(el, "q")) {
      rc = deHandleQuoteEnd(ctx, el);
    } else if (deTableMeasuring(ctx) &&
               (Is(el, "td") || Is(el, "th") || Is(el, "tr") || Is(el, "table") || Is(el, "caption"))) {
      tableClosed = deStyleTableElementEnd(ctx, el, 1);
      if (Is(el, "table") && style->border) {
        if (style->border->right.width) ri->maxLineRight -= ri->borderAdjust;
        if (style->border->bottom.width) ri->lineTop -= ri->borderAdjust;
      }
    } else if (Is(el, "table")) {
      tableClosed = deStyleTableElementEnd(ctx, el, 0);
    } else if ((Is(el, "td") || Is(el, "th")) && ri->tableMode == 2) {
      deOffsetStackRemove(ctx->memory, ri);
    }
    // List items are left out because a type attribute gives an li a list record of its own
    // without opening a list.
    if (style->listRecord && display != kDeDisplayListItem && !Is(el, "li")) {
      deStyleListPop(ctx, ri);
      if (IsListElement(el) && ri->listDepth > -1) --ri->listDepth;
    }
    bool broke = true;
    switch (display) {
      case kDeDisplayTable:
      case kDeDisplayRow:
      case kDeDisplayCaption:
        // When the table code has already finished the part, no further line break is wanted.
        // Otherwise it closes like a block.
        if (tableClosed) break;
        [[fallthrough]];
      case kDeDisplayBlock:
      case kDeDisplayListItem:
      case kDeDisplayMarker:
      case kDeDisplayRunIn:
      case kDeDisplayCompact:
        if (!floats) {
          const int32_t lb = deStyleLineBreak(ctx, ri);
          if (lb != 0) {
            // After a failed line break the box is not closed, but the style and both stack
            // entries are still released.
            broke = false;
            if (rc == 0) rc = lb;
          }
        }
        ri->pendingIndent = 0;
        break;
      case kDeDisplayCell:
        ri->pendingIndent = 0;
        if (!tableClosed) ri->atLineStart = 1;
        break;
      default:
        break;
    }
    // Every element is closed, box or not: margins, padding and a list
    // marker pushed offsets when it opened, and they must go with it.
    if (broke) {
      const int32_t cb = deStyleCloseBox(ctx, el, se);
      if (rc == 0) rc = cb;
    }
    // The root pointer must not outlast the style freed on the next line.
    if (ri->rootStyle == style) ri->rootStyle = nullptr;
    deFreeStyle(ctx, style);
    // The entry goes back to where it came from: the pool if there is one, otherwise the general
    // heap.
    if (ri->styleStackPool)
      zdi_CMemFree(ri->styleStackPool, se);
    else
      zdi_CUtilsMemFree(ctx->memory, se);
    for (DeStyleSheetEntry* e = page->firstSheetEntry; e; e = e->next) {
      if (e->element && e->element->parent == el) {
        // One call covers the sheets scoped to the closed element, so the search stops at the
        // first match.
        deDisableScopedStyleSheets(el, page);
        break;
      }
    }
    // The first error is kept while the loop goes on, so the stacks are still unwound down to the
    // right element.
    if (rc != 0 && result == 0) result = rc;
  }
  return result;
}
