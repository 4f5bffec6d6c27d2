// Property parsers of the sizes, offsets, colour, text and font shorthand,
// clip, content and the "-wap-" extensions.
//
// Each parser keeps the protocol of the property table (mask bit first,
// "inherit" from the parent style, the bit set by an important declaration
// even when the value was not understood); "bottom" and the "-wap-" parsers
// know neither mask nor "inherit". Every length goes through deParseLength,
// which already bounds it, so values stored "as they come" stay inside the
// length limits too.
#include <cstring>
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "style/de_css_props.h"

namespace {

DeStyle* Parent(DeContext* ctx) { return deParentStyle(ctx); }

// One keyword of a property and the bits it stands for, already shifted to their place in the
// style word, so a table entry can be ORed in without further arithmetic.
struct FixedWord {
  const char* word;
  uint32_t value;
};

// Replaces one bit field inside a word that other properties share. The keyword's bits are ORed in
// without being masked, so every value in a table must lie inside fieldMask or it would spill into
// a neighbouring property. Passing null for parentWord means there is no parent, and "inherit"
// then leaves the field as it was.
template <size_t N>
int32_t Fixed(DeContext* ctx, CSSDeclaration* decl, DeMaskBit bit, uint32_t* word, const uint32_t* parentWord,
              uint32_t fieldMask, const FixedWord (&words)[N]) {
  if (deMaskTest(ctx, bit)) return 0;
  if (ctx->inheritFlag) {
    if (parentWord) *word = (*word & ~fieldMask) | (*parentWord & fieldMask);
  } else {
    // The first match ends the search. A word not in the table leaves the old bits alone, yet the
    // declaration still reaches deMaskMark below.
    for (const FixedWord& w : words) {
      if (deWordIs(decl->value, w.word)) {
        *word = (*word & ~fieldMask) | w.value;
        break;
      }
    }
  }
  deMaskMark(ctx, decl, bit);
  return 0;
}

// A size stored only when 1 <= value <= the limit.
int32_t Size(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, DeMaskBit bit, int32_t* field,
             size_t offset, bool autoZero) {
  if (deMaskTest(ctx, bit)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    // The parent's value is read through a byte offset, so offset must name the same int32_t
    // member of DeStyle that field points to in the child; a mismatch would compile and copy some
    // other member.
    if (DeStyle* parent = Parent(ctx))
      *field = *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(parent) + offset);
  } else if (autoZero && deWordIs(decl->value, "auto")) {
    *field = 0;
  } else {
    // Starting from 0 means that a conversion that writes nothing falls below the lower bound and
    // leaves the field unchanged. A result of 0 is dropped the same way, so "auto" is the branch
    // that can clear a width.
    int32_t v = 0;
    rc = deParseLengthUnbounded(decl->value, 1, style, ctx, &v);
    if (v >= 1 && v <= deLengthLimit(ctx)) *field = v;
  }
  deMaskMark(ctx, decl, bit);
  return rc;
}

// Heights measure percentages against the available height: the rendering
// state's horizontal edges are swapped for the vertical ones for the
// conversion, and put back on every path.
int32_t Height(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, DeMaskBit bit, int32_t* field,
               size_t offset) {
  if (deMaskTest(ctx, bit)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx))
      *field = *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(parent) + offset);
  } else if (!deWordIs(decl->value, "auto")) {
    // There may be no rendering state; the swap and its undoing are then both skipped, while the
    // length is still parsed.
    RenderingInfo* ri = deRendering(ctx);
    int32_t savedLeft = 0, savedRight = 0;
    if (ri) {
      savedLeft = ri->areaLeft;
      savedRight = ri->areaRight;
      // The length parser works on the left and right edges. With top 0 and bottom 200 copied into
      // them, the extent it sees is 200, the height, whatever the width was.
      ri->areaLeft = ri->areaTop;
      ri->areaRight = ri->areaBottom;
    }
    // The switch is saved outside the test so that it can be put back unconditionally. Both
    // restores come before the range check and before any return, since the context and the
    // rendering state are shared with the parsers that run later.
    const uint8_t savedSwitch = ctx->percentageSwitch;
    if (deTableMeasuring(ctx)) ctx->percentageSwitch = 1;
    int32_t v = 0;
    rc = deParseLengthUnbounded(decl->value, 1, style, ctx, &v);
    ctx->percentageSwitch = savedSwitch;
    if (ri) {
      ri->areaLeft = savedLeft;
      ri->areaRight = savedRight;
    }
    if (v >= 1 && v <= deLengthLimit(ctx)) *field = v;
  }
  deMaskMark(ctx, decl, bit);
  return rc;
}

// Maps the index used by Offset to a member: 0 left, 1 right, 2 top, anything else bottom. The
// same index picks the field in the child and in the parent, which keeps the two in step.
int32_t* OffsetField(DeStyleOffsets* r, int32_t which) {
  switch (which) {
    case 0: return &r->left;
    case 1: return &r->right;
    case 2: return &r->top;
    default: return &r->bottom;
  }
}

int32_t Offset(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, int32_t which, bool useMask,
               DeMaskBit bit) {
  // The record is created on first use and belongs to the style. This happens before the mask
  // test, so even a declaration that is then masked out leaves a record behind, and running out of
  // memory is reported before the mask is looked at.
  if (!style->positionRecord) {
    style->positionRecord = static_cast<DeStyleOffsets*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleOffsets)));
    if (!style->positionRecord) return kDeStyleOutOfMemory;
  }
  if (useMask && deMaskTest(ctx, bit)) return 0;
  int32_t rc = 0;
  int32_t* field = OffsetField(style->positionRecord, which);
  // With useMask false the inherit flag is ignored too, and the value goes on to the "auto" test
  // and the length parser like any other text.
  if (ctx->inheritFlag && useMask) {
    DeStyle* parent = Parent(ctx);
    // A parent without a position record has no offset to give, so the child's own value stays.
    if (parent && parent->positionRecord) *field = *OffsetField(parent->positionRecord, which);
  } else if (deWordIs(decl->value, "auto")) {
    *field = 0;
  } else {
    // No range check follows, in contrast to Size and Height: zero is stored, and so is whatever v
    // holds when the parser returns an error, which is passed on through rc.
    int32_t v = 0;
    rc = deParseLength(decl->value, 1, style, ctx, &v);
    *field = v;
  }
  if (useMask) deMaskMark(ctx, decl, bit);
  return rc;
}

// Decodes the UTF-8 value of -wap-input-format into UTF-16: one leading
// quote dropped, the text ends at the matching quote, a doubled backslash is
// one. A lead byte whose continuation bytes are missing is copied as it
// stands; nothing past the value or its closing quote is read.
char16_t* DecodeInputFormat(MemContext* memory, const char* value) {
  const auto* p = reinterpret_cast<const uint8_t*>(value);
  uint8_t quote = 0;
  if (*p == '\'' || *p == '"') quote = *p++;
  // The scan stops at the first matching quote, or at the terminator if the quote is not closed. A
  // backslash does not protect a quote: 'a\'b' ends after the backslash.
  const uint8_t* end = p;
  while (*end && *end != quote) ++end;
  if (quote == 0)
    while (*end) ++end;
  // One unit per input byte plus the terminator is enough, because each pass of the loop below
  // consumes at least one byte and writes exactly one unit. The caller owns the buffer.
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(end - p + 1), sizeof(char16_t)));
  if (!out) return nullptr;
  size_t n = 0;
  // Checks the bound before reading the byte, so a sequence cut off by the closing quote is not
  // completed from bytes beyond it.
  auto cont = [&](const uint8_t* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (p < end) {
    const uint8_t b = *p;
    // Two-byte form: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    if ((b & 0xE0) == 0xC0 && cont(p + 1)) {
      out[n++] = char16_t(((b & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if ((b & 0xF0) == 0xE0 && cont(p + 1) && cont(p + 2)) {
      out[n++] = char16_t(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    } else if (b == '\\' && p + 1 < end && p[1] == '\\') {
      out[n++] = u'\\';
      p += 2;
    } else {
      // Everything else is widened byte by byte. That covers ASCII, a lone backslash, stray
      // continuation bytes, and the lead byte of a four-byte sequence, which is not combined into
      // a surrogate pair.
      out[n++] = char16_t(b);
      ++p;
    }
  }
  out[n] = 0;
  return out;
}

// Marks the slots below upTo with 1 and the rest with 0, but a slot holding 3 keeps it. With upTo
// 3, slots 0, 1 and 2 become 1 and the others 0; upTo 0 clears, and kDeAccessKeySlots marks the
// whole array.
void SetAllSlots(DeAccessKeyCounter* c, int32_t upTo) {
  for (int32_t i = 0; i < kDeAccessKeySlots; ++i)
    if (c->slots[i] != 3) c->slots[i] = i < upTo ? 1 : 0;
}

// The decimal value of a counter-reset for the counter name.
int64_t ResetValue(const char* value, const char* name) {
  // If the name or a space after it is not found, parsing starts at the beginning of the value.
  // For the name "k", "k 5" gives 5 and a bare "5" gives 5 as well, while "k" alone has no digits
  // and gives 0.
  const char* text = value;
  const char* at = std::strstr(value, name);
  if (at) {
    const char* space = std::strchr(at + std::strlen(name), ' ');
    if (space) {
      text = space;
      while (*text == ' ') ++text;
    }
  }
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    any = true;
    // Digits past this bound are skipped rather than accumulated. The last step multiplies a value
    // below INT32_MAX by ten, which fits easily in 64 bits, so a long number stays large and
    // cannot wrap round into 0 to 9.
    if (v < INT32_MAX) v = v * 10 + (*p - '0');
  }
  if (!any) return 0;
  return negative ? -v : v;
}

}  // namespace

// The keyword parsers from here on differ only in table, mask bit and target word. A first entry
// of 0 means that the initial keyword clears the field. layoutBits and textBits each carry several
// properties, so a new keyword has to keep within its own field mask.
DE_CSS_PARSER(deCssPropUnicodeBidi) {
  static constexpr FixedWord kWords[] = {{"normal", 0}, {"embed", 0x10000}, {"bidi-override", 0x20000}};
  DeStyle* p = Parent(ctx);
  return Fixed(ctx, decl, kDeMaskUnicodeBidi, &style->layoutBits, p ? &p->layoutBits : nullptr, kDeBidiMask, kWords);
}

DE_CSS_PARSER(deCssPropVisibility) {
  static constexpr FixedWord kWords[] = {{"visible", 0}, {"hidden", 0x1000}, {"collapse", 0x2000}};
  DeStyle* p = Parent(ctx);
  return Fixed(ctx, decl, kDeMaskVisibility, &style->layoutBits, p ? &p->layoutBits : nullptr, kDeVisibilityMask,
               kWords);
}

DE_CSS_PARSER(deCssPropWhiteSpace) {
  static constexpr FixedWord kWords[] = {{"normal", 0}, {"nowrap", 0x10}, {"pre", 0x20}};
  DeStyle* p = Parent(ctx);
  return Fixed(ctx, decl, kDeMaskWhiteSpace, &style->textBits, p ? &p->textBits : nullptr, kDeWhiteSpaceMask, kWords);
}

DE_CSS_PARSER(deCssPropDirection) {
  static constexpr FixedWord kWords[] = {{"ltr", 0}, {"rtl", kDeDirectionRtl}};
  DeStyle* p = Parent(ctx);
  return Fixed(ctx, decl, kDeMaskDirection, &style->layoutBits, p ? &p->layoutBits : nullptr, kDeDirectionMask,
               kWords);
}

DE_CSS_PARSER(deCssPropCaptionSide) {
  static constexpr FixedWord kWords[] = {{"top", 0}, {"bottom", 0x100}, {"left", 0x200}, {"right", 0x300}};
  DeStyle* p = Parent(ctx);
  return Fixed(ctx, decl, kDeMaskCaptionSide, &style->textBits, p ? &p->textBits : nullptr, kDeCaptionSideMask,
               kWords);
}

// Only width treats "auto" as 0; min-width passes false and hands the word to the length parser.
DE_CSS_PARSER(deCssPropWidth) {
  return Size(ctx, decl, style, kDeMaskWidth, &style->width, offsetof(DeStyle, width), true);
}
DE_CSS_PARSER(deCssPropMinWidth) {
  return Size(ctx, decl, style, kDeMaskMinWidth, &style->minWidth, offsetof(DeStyle, minWidth), false);
}
DE_CSS_PARSER(deCssPropHeight) {
  return Height(ctx, decl, style, kDeMaskHeight, &style->height, offsetof(DeStyle, height));
}
DE_CSS_PARSER(deCssPropMinHeight) {
  return Height(ctx, decl, style, kDeMaskMinHeight, &style->minHeight, offsetof(DeStyle, minHeight));
}

DE_CSS_PARSER(deCssPropWordSpacing) {
  if (deMaskTest(ctx, kDeMaskWordSpacing)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->wordSpacing = parent->wordSpacing;
  } else {
    // Parsed straight into the style without a filter of its own, so what the parser writes is
    // what the style keeps, including on an error return.
    rc = deParseLength(decl->value, 0, style, ctx, &style->wordSpacing);
  }
  deMaskMark(ctx, decl, kDeMaskWordSpacing);
  return rc;
}

DE_CSS_PARSER(deCssPropTextIndent) {
  if (deMaskTest(ctx, kDeMaskTextIndent)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->textIndent = parent->textIndent;
  } else {
    rc = deParseLength(decl->value, 1, style, ctx, &style->textIndent);
  }
  deMaskMark(ctx, decl, kDeMaskTextIndent);
  return rc;
}

DE_CSS_PARSER(deCssPropLeft) { return Offset(ctx, decl, style, 0, true, kDeMaskLeft); }
DE_CSS_PARSER(deCssPropRight) { return Offset(ctx, decl, style, 1, true, kDeMaskRight); }
DE_CSS_PARSER(deCssPropTop) { return Offset(ctx, decl, style, 2, true, kDeMaskTop); }
// "bottom" neither checks nor sets a mask bit.
DE_CSS_PARSER(deCssPropBottom) { return Offset(ctx, decl, style, 3, false, kDeMaskTop); }

DE_CSS_PARSER(deCssPropColor) {
  if (deMaskTest(ctx, kDeMaskColor)) return 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) {
      style->colour = parent->colour;
      // Border colours are copied only when both styles have a border record; none is allocated
      // here.
      if (parent->border && style->border) {
        style->border->left.colour = parent->border->left.colour;
        style->border->right.colour = parent->border->right.colour;
        style->border->top.colour = parent->border->top.colour;
        style->border->bottom.colour = parent->border->bottom.colour;
        // Marking the four sides as set stops a later "color" on this style from replacing the
        // inherited border colours, because the branch below skips marked sides.
        for (uint8_t& f : style->border->colourSet) f = 1;
      }
    }
  } else {
    // The current colour is passed in along with the text, and the result is stored in either
    // case.
    style->colour = deParseColor(ctx, style->colour, decl->value);
    if (DeStyleBorder* b = style->border) {
      // The order left, right, top, bottom must match the indexes of colourSet, since the loop
      // pairs them by position.
      DeStyleBorderSide* sides[4] = {&b->left, &b->right, &b->top, &b->bottom};
      for (int i = 0; i < 4; ++i)
        if (!b->colourSet[i]) sides[i]->colour = style->colour;
    }
  }
  deMaskMark(ctx, decl, kDeMaskColor);
  return 0;
}

DE_CSS_PARSER(deCssPropContent) {
  if (deMaskTest(ctx, kDeMaskContent)) return 0;
  int32_t rc = 0;
  zdi_CUtilsMemFree(ctx->memory, style->contentText);
  // Cleared at once so that the style does not keep a freed pointer if there is no source or the
  // copy fails. The mask test above runs first, so a masked declaration does not lose the existing
  // text.
  style->contentText = nullptr;
  // "inherit" always takes the parent's text (or none), never the word.
  const char* source = decl->value;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    source = parent ? parent->contentText : nullptr;
  }
  if (source) {
    // The style gets its own copy even when inheriting, because each style frees its contentText
    // separately.
    style->contentText = zdi_CUtilsStrDup(ctx->memory, source);
    if (!style->contentText) rc = kDeStyleOutOfMemory;
  }
  deMaskMark(ctx, decl, kDeMaskContent);
  return rc;
}

DE_CSS_PARSER(deCssPropClip) {
  // As in Offset, the record is made before the mask is tested, and a masked declaration may leave
  // one behind.
  if (!style->clipRecord) {
    style->clipRecord = static_cast<DeStyleClip*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleClip)));
    if (!style->clipRecord) return kDeStyleOutOfMemory;
  }
  if (deMaskTest(ctx, kDeMaskClip)) return 0;
  int32_t rc = 0;
  DeStyleClip* c = style->clipRecord;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->clipRecord) *c = *parent->clipRecord;
  } else if (deWordIs(decl->value, "auto")) {
    const zdd_MMIRect& a = ctx->view;
    c->left = a.x;
    c->right = deClampLength(ctx, a.width);
    c->top = a.y;
    c->bottom = deClampLength(ctx, a.height);
  } else {
    const char* open = std::strchr(decl->value, '(');
    // Without an opening bracket, or with nothing in front of it, the value is not a shape and the
    // four edges are set to -1.
    if (!open || open == decl->value) {
      c->left = c->right = c->top = c->bottom = -1;
    } else {
      int32_t owned = 0;
      // A temporary declaration whose value starts just after the bracket, so that deCssCopyValue
      // duplicates only the arguments. The tokenizer and the cut at the closing bracket need a
      // copy that may be written to.
      CSSDeclaration inner{decl->name, const_cast<char*>(open + 1), nullptr, 0};
      char* copy = deCssCopyValue(ctx, &inner, &owned);
      if (!copy) {
        rc = kDeStyleOutOfMemory;
      } else {
        if (char* close = std::strchr(copy, ')')) *close = 0;
        // Arguments arrive in the order top, right, bottom, left, which is not the order of the
        // other tables here. "rect(1px 2px 3px 4px)" puts 1px in top and 4px in left.
        int32_t* fields[4] = {&c->top, &c->right, &c->bottom, &c->left};
        char* pos = copy;
        for (int i = 0; i < 4 && rc == 0; ++i) {
          char* piece = deCssNextToken(&pos);
          // With fewer than four arguments the remaining edges keep their earlier values. A parse
          // error also ends the loop, and the copy is still released below.
          if (!piece) break;
          int32_t v = 0;
          rc = deParseLength(piece, 1, style, ctx, &v);
          *fields[i] = v;
        }
        deCssFreeValue(ctx, copy, owned);
      }
    }
  }
  deMaskMark(ctx, decl, kDeMaskClip);
  return rc;
}

DE_CSS_PARSER(deCssPropTextDecoration) {
  if (deMaskTest(ctx, kDeMaskTextDecoration)) return 0;
  int32_t rc = 0;
  DeStyle* parent = Parent(ctx);
  if (ctx->inheritFlag) {
    if (parent) style->textDecoration = parent->textDecoration;
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) {
      rc = kDeStyleOutOfMemory;
    } else {
      char* pos = copy;
      // The line decorations share one number, so the last one wins: "underline overline" ends as
      // 2. Blink is a separate bit and can be combined with any of them; "none" does not clear it.
      while (char* word = deCssNextToken(&pos)) {
        if (deWordIs(word, "underline")) {
          style->textDecoration = 1;
        } else if (deWordIs(word, "overline")) {
          style->textDecoration = 2;
        } else if (deWordIs(word, "line-through")) {
          style->textDecoration = 3;
        } else if (deWordIs(word, "blink")) {
          style->textBits |= kDeBlink;
        } else if (deWordIs(word, "none")) {
          // A decoration set by an enclosing block stays.
          if (parent && (deStyleDisplay(parent) == kDeDisplayBlock || deStyleDisplay(style) == kDeDisplayInline))
            style->textDecoration = parent->textDecoration;
          else
            style->textDecoration = 0;
        }
      }
      deCssFreeValue(ctx, copy, owned);
    }
  }
  deMaskMark(ctx, decl, kDeMaskTextDecoration);
  return rc;
}

// Tries one word of the shorthand as style, variant, weight, size and finally family, and stops at
// the first parser that accepts it with 0. Family must come last, as it is the fallback for words
// the others refused, and its result is the result of the whole call.
int32_t deCssFontWord(const char* word, DeContext* ctx, DeStyle* style) {
  const int32_t fontStyle = style->fontStyle;
  if (deCssApplyWord(ctx, deCssPropFontStyle, "font-style", word, style) == 0) return 0;
  // A refused attempt may already have changed the field, so each one is undone before the next
  // parser is tried. Only the small-caps bit is restored in textBits, which leaves the other
  // properties in that word alone.
  style->fontStyle = fontStyle;
  const uint32_t smallCaps = style->textBits & kDeSmallCaps;
  if (deCssApplyWord(ctx, deCssPropFontVariant, "font-variant", word, style) == 0) return 0;
  style->textBits = (style->textBits & ~kDeSmallCaps) | smallCaps;
  const uint16_t weight = style->fontWeight;
  // Success alone is not enough here: a weight under 100 is treated as a refusal, so that the word
  // can still be tried as a size. The size test below refuses a result of 0 in the same way.
  if (deCssApplyWord(ctx, deCssPropFontWeight, "font-weight", word, style) == 0 && style->fontWeight >= 100) return 0;
  style->fontWeight = weight;
  const int32_t size = style->fontSize;
  if (deCssApplyWord(ctx, deCssPropFontSize, "font-size", word, style) == 0 && style->fontSize != 0) return 0;
  style->fontSize = size;
  return deCssApplyWord(ctx, deCssPropFontFamily, "font-family", word, style);
}

DE_CSS_PARSER(deCssPropFont) {
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (!deMaskTest(ctx, kDeMaskFontFamily))
      if (DeStyle* parent = Parent(ctx)) style->fontFace = parent->fontFace;
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) return kDeStyleOutOfMemory;
    char* pos = copy;
    while (rc == 0) {
      char* word = deCssNextToken(&pos);
      if (!word) break;
      char* lineHeight = nullptr;
      // Splits "12px/14px" into the size word "12px" and the line height "14px". Cutting at the
      // slash writes into the copy, not into the declaration.
      if (char* slash = std::strchr(word, '/')) {
        *slash = 0;
        lineHeight = slash + 1;
      }
      // The word is empty when the token begins with the slash, as in "/14px"; only the line
      // height is handled then.
      if (*word) rc = deCssFontWord(word, ctx, style);
      // The line height is applied after the word in front of it has been accepted, and only if
      // its own mask bit is clear and the context switch allows it.
      if (rc == 0 && lineHeight && !deMaskTest(ctx, kDeMaskLineHeight) && ctx->lineHeightSwitch) {
        if (deWordIs(lineHeight, "normal")) {
          style->lineHeight = 0;
        } else {
          int32_t v = 0;
          // A line height that fails to parse or is below 1 is ignored without touching rc, so the
          // rest of the shorthand is still read.
          if (deParseLength(lineHeight, 2, style, ctx, &v) == 0 && v >= 1) style->lineHeight = v;
        }
      }
    }
    deCssFreeValue(ctx, copy, owned);
  }
  // The bits are set only after the words have been applied. Set earlier, the line-height bit
  // would make the loop above skip this declaration's own line height.
  if (deIsImportant(decl)) {
    for (DeMaskBit bit : {kDeMaskFontFamily, kDeMaskFontSize, kDeMaskFontStyle, kDeMaskFontVariant,
                          kDeMaskFontWeight, kDeMaskLineHeight})
      deMaskSet(ctx, bit);
  }
  return rc;
}

// ---- -wap- extensions: no mask, no "inherit".

DE_CSS_PARSER(deCssPropWapMarqueeStyle) {
  (void)ctx;
  if (deWordIs(decl->value, "scroll")) style->marqueeBehaviour = 3;
  else if (deWordIs(decl->value, "alternate")) style->marqueeBehaviour = 2;
  else if (deWordIs(decl->value, "slide")) style->marqueeBehaviour = 1;
  // A negative count, which "infinite" stores as -1, becomes 1 here even if the style word was
  // unknown. The order of the declarations therefore matters: an "infinite" that comes after this
  // one stays.
  if (style->marqueeLoop < 0) style->marqueeLoop = 1;
  return 0;
}

DE_CSS_PARSER(deCssPropWapMarqueeLoop) {
  (void)ctx;
  const char* v = decl->value;
  if (deWordIs(v, "infinite")) {
    style->marqueeLoop = -1;
  } else if (*v >= '0' && *v <= '9') {
    int64_t n = 0;
    // Accumulation stops once the limit is passed, but the digits are still consumed, so a long
    // number cannot overflow and is cut to the limit below. Text after the digits is ignored.
    for (; *v >= '0' && *v <= '9'; ++v)
      if (n <= kDeStyleMaxMarqueeLoop) n = n * 10 + (*v - '0');
    style->marqueeLoop = int32_t(n > kDeStyleMaxMarqueeLoop ? kDeStyleMaxMarqueeLoop : n);
  } else {
    // Anything that is neither "infinite" nor starts with a digit, such as "-5", counts as one
    // pass.
    style->marqueeLoop = 1;
  }
  return 0;
}

DE_CSS_PARSER(deCssPropWapMarqueeDir) {
  (void)ctx;
  if (deWordIs(decl->value, "ltr")) style->marqueeDirection = 1;
  else if (deWordIs(decl->value, "rtl")) style->marqueeDirection = 0;
  return 0;
}

DE_CSS_PARSER(deCssPropWapMarqueeSpeed) {
  (void)ctx;
  if (deWordIs(decl->value, "slow")) style->marqueeSpeed = 0;
  else if (deWordIs(decl->value, "normal")) style->marqueeSpeed = 1;
  else if (deWordIs(decl->value, "fast")) style->marqueeSpeed = 2;
  return 0;
}

DE_CSS_PARSER(deCssPropWapInputRequired) {
  (void)ctx;
  // Any word but "true" selects the second bit rather than 0, so an explicit refusal can be told
  // apart from a style in which neither bit was set.
  const uint32_t v = deWordIsNoCase(decl->value, "true") ? 0x80000u : 0x40000u;
  style->layoutBits = (style->layoutBits & ~kDeInputRequiredMask) | v;
  return 0;
}

DE_CSS_PARSER(deCssPropWapInputFormat) {
  // Decoded before the old text is freed, so running out of memory leaves the previous format in
  // place.
  char16_t* text = DecodeInputFormat(ctx->memory, decl->value);
  if (!text) return kDeStyleOutOfMemory;
  zdi_CUtilsMemFree(ctx->memory, style->inputFormat);
  style->inputFormat = text;
  return 0;
}

DE_CSS_PARSER(deCssPropWapAccesskey) {
  zdi_CUtilsMemFree(ctx->memory, style->accessKey);
  // The old key is already gone at this point; if the copy fails the pointer is null, not
  // dangling.
  style->accessKey = zdi_CUtilsStrDup(ctx->memory, decl->value);
  if (!style->accessKey) return kDeStyleOutOfMemory;
  // A value starting with "counter" first selects the page's counter, then the key text is
  // replaced by the plain word "counter". If the counter step fails, the full text stays in the
  // style.
  if (std::strncmp(decl->value, "counter", 7) == 0) {
    const int32_t rc = deCssAccessKeyCounter(decl, ctx);
    if (rc != 0) return rc;
    zdi_CUtilsMemFree(ctx->memory, style->accessKey);
    style->accessKey = zdi_CUtilsStrDup(ctx->memory, "counter");
    if (!style->accessKey) return kDeStyleOutOfMemory;
  }
  return 0;
}

int32_t deCssAccessKeyCounter(CSSDeclaration* decl, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  const char* value = decl->value;
  const char* open = std::strchr(value, '(');
  // A value without a bracketed name, or a context without a page, is not an error: the counter is
  // left unselected and 0 is returned.
  if (!open || open == value || !page) return 0;
  const char* close = std::strchr(open + 1, ')');
  if (!close) return 0;
  const int32_t length = int32_t(close - open - 1);
  DeAccessKeyCounter* counter = nullptr;
  for (DeAccessKeyCounter* c = page->firstAccessKeyCounter; c; c = c->next) {
    // The name in the declaration is not terminated, so the lengths are compared first. Comparing
    // characters alone would let "ab" match a counter called "abc".
    if (int32_t(std::strlen(c->name)) == length && std::strncmp(c->name, open + 1, size_t(length)) == 0) {
      counter = c;
      break;
    }
  }
  bool made = false;
  if (!counter) {
    counter = static_cast<DeAccessKeyCounter*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeAccessKeyCounter)));
    if (!counter) return kDeStyleOutOfMemory;
    counter->name = zdi_CUtilsStrDupN(ctx->memory, open + 1, 0, length);
    if (!counter->name) {
      // The counter is not in the page list yet, so it has to be freed here or it would be lost.
      zdi_CUtilsMemFree(ctx->memory, counter);
      return kDeStyleOutOfMemory;
    }
    made = true;
  }
  bool anyReset = false;
  // Only declarations that follow this one in the chain are examined; a counter-reset placed
  // before it has no effect here.
  for (CSSDeclaration* d = decl->next; d; d = d->next) {
    if (!d->name || !d->value || std::strcmp(d->name, "counter-reset") != 0) continue;
    anyReset = true;
    const int64_t n = ResetValue(d->value, counter->name);
    // The first reset from 0 to 9 decides and ends the search: 3 marks slots 0 to 2 and clears the
    // others, apart from those holding 3. A value outside that range, such as 12 or -1, marks the
    // slots as a whole, and the search goes on so that a later valid reset can replace it.
    if (n >= 0 && n <= 9) {
      SetAllSlots(counter, int32_t(n));
      break;
    }
    SetAllSlots(counter, kDeAccessKeySlots);
  }
  if (!anyReset) SetAllSlots(counter, 0);
  // A new counter is linked in only once its name and slots are filled, at the head of the list.
  // From then on the page list holds it, and later declarations with the same name find it there.
  if (made) {
    counter->next = page->firstAccessKeyCounter;
    page->firstAccessKeyCounter = counter;
  }
  page->currentAccessKeyCounter = counter;
  return 0;
}
