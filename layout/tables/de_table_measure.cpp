// Measuring a table: every cell's content is walked once, without layout,
// with the real styles and fonts, for the narrowest width it can take, the
// width it takes unwrapped and its widest word. Elements with sizes of their
// own (images, controls, nested tables) are measured by the handlers of the
// width-measure table; the rest by margins, paddings, borders, list indents
// and their text.
#include <algorithm>
#include <string>
#include <cstring>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_driver.h"
#include "de_list.h"
#include "de_pagelist.h"
#include "de_table.h"
#include "de_text.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "de_frames.h"
#include "de_image.h"
#include "zdd_config.h"

namespace {

bool Is(const XMLNode* n, const char* name) { return deTableIsElement(n, name); }
bool Inside(const XMLNode* node, const XMLNode* element, const XMLNode* after) {
  return node && node->sequence > element->sequence && (!after || node->sequence < after->sequence);
}
// Elements measured open at once beyond which content counts for nothing.
constexpr int32_t kMaxMeasureDepth = 256;
// Elements of an object or embed looked at for a type or address it is measured by.
constexpr int32_t kMaxObjectCandidates = 256;

int32_t SideWidth(const DeStyleBorderSide& s) { return s.style ? std::max(0, s.width) : 0; }

int32_t EmWidth(DeContext* ctx) {
  const DeLayoutInfo* li = deLayoutInfo(ctx);
  return li && li->emWidth > 0 ? li->emWidth : 10;
}

int32_t ScaledValue(const DeContext* ctx, int64_t v) {
  if (v <= 0) return 0;
  v = std::min<int64_t>(v, 2048);
  const int32_t zoom = ctx->zoomPercent;
  if (!zoom) return int32_t(v);
  return deSat(int64_t((double(v) * zoom * 0.01) + 0.999999));
}

void PushStyle(DeContext* ctx, DeStyle* style, int32_t* rc) { *rc = deStyleStackPush(0, nullptr, style, ctx); }
void PopStyle(DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DeStyleStackEntry* e = deStyleStackPop(ri);
  if (!e) return;
  deFreeStyle(ctx, e->style);
  if (ri->styleStackPool)
    zdi_CMemFree(ri->styleStackPool, e);
  else
    zdi_CUtilsMemFree(ctx->memory, e);
}

bool ListContainer(const XMLNode* el, const DeStyle* s) {
  return s->listRecord && s->listRecord->type != kDeListNone && deStyleDisplay(s) != kDeDisplayListItem && !Is(el, "li");
}
int32_t ListIndent(DeContext* ctx, int32_t level) {
  if (level < 0) return 20;
  static constexpr int32_t kIndents[] = {20, 16, 13, 10};
  if (ctx->listIndentMode == 0) return level < 4 ? kIndents[level] : 0;
  if (ctx->listIndentMode == 1) return 20;
  return 0;
}

int32_t Measure(DeContext* ctx, const DeStyle* style, char16_t* text, int32_t length) {
  if (length <= 0) return 0;
  DeLayoutStyle ls{};
  deMakeLayoutStyle(ctx, style, &ls);
  zdd_MMITextExtent e{};
  if (deMeasureText(ctx, &ls, text, length, 0, &e) != 0) return 0;
  return std::max(0, e.width);
}

DeStyle* TopStyle(DeContext* ctx) { return deParentStyle(ctx); }

}  // namespace

// ---- Content width updates

void deWidthLineBreak(DeTableMeasure* m) {
  if (m->running > m->cw.maxWidth) m->cw.maxWidth = m->running;
  m->running = m->cw.extras;
  m->cw.lineStart = 1;
}

void deWidthUpdate(DeTableMeasure* m, int32_t w, bool setState, bool keepWidest) {
  DeContentWidth& cw = m->cw;
  if (w > cw.maxWidth) cw.maxWidth = deSatAdd(cw.extras, w);
  if (w != 0 || setState) cw.state = 3;
  if (w != 0 && w > cw.minWidth) cw.minWidth = deSatAdd(cw.extras, w);
  if (!keepWidest && w > cw.widestWord) cw.widestWord = w;
  m->running = deSatAdd(m->running, w);
  cw.lineStart = 0;
}

void deWidthFixed(DeTableMeasure* m, int32_t w) {
  DeContentWidth& cw = m->cw;
  const int32_t v = deSatAdd(cw.extras, w);
  if (v > cw.maxWidth) cw.maxWidth = v;
  if (v > cw.minWidth) cw.minWidth = v;
  cw.state = 3;
  m->running = deSatAdd(m->running, w);
  cw.lineStart = 0;
}

namespace {
bool IsWordGap(char16_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
}  // namespace

int32_t deFindLongestWord(const char16_t* text, int32_t length, int32_t* start) {
  int32_t best = 0, bestStart = 0;
  for (int32_t i = 0; i < length;) {
    while (i < length && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
    const int32_t s = i;
    while (i < length && !(text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
    if (i - s > best) {
      best = i - s;
      bestStart = s;
    }
  }
  *start = bestStart;
  return best;
}

// ---- Element start and end

int32_t deWidthElementStart(DeContext* ctx, XMLNode* element, DeTableMeasure* m, int32_t withWidth) {
  DeTableState* st = deTableState(ctx);
  if (!st) return kDeBadArgument;
  if (deRendering(ctx)->elementDepth + m->depth + m->openCount >= kMaxMeasureDepth) return kDeNotDisplayed;
  if (m->openCount == m->openCap) {
    const int32_t cap = m->openCap ? m->openCap * 2 : 16;
    auto* grown = static_cast<DeMeasureOpen*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(cap), sizeof(DeMeasureOpen)));
    if (!grown) return kDeOutOfMemory;
    if (m->open) std::memcpy(grown, m->open, sizeof(DeMeasureOpen) * size_t(m->openCount));
    zdi_CUtilsMemFree(ctx->memory, m->open);
    m->open = grown;
    m->openCap = cap;
  }
  DeStyle* style = nullptr;
  int32_t rc = deNewStyle(ctx, &style);
  if (rc != 0) return rc;
  uint32_t mask[kDeMaskWords] = {};
  uint32_t* savedMask = ctx->importantFlags;
  ctx->importantFlags = mask;
  style->backgroundColour = kZddColourUnset;
  style->width = style->height = 0;
  style->layoutBits &= ~(kDeVAlignMask | kDeAlignMask);
  deStyleSetDisplay(style, kDeDisplayUndecided);
  rc = deComputeStyle(0, ctx, element, style);
  ctx->importantFlags = savedMask;
  if (deStyleDisplay(style) == kDeDisplayUndecided)
    deStyleSetDisplay(style, (style->layoutBits & kDeFloatMask) ? kDeDisplayBlock : kDeDisplayInline);
  if (rc == 0 && deStyleDisplay(style) == kDeDisplayNone) rc = kDeNotDisplayed;
  if (rc != 0) {
    deFreeStyle(ctx, style);
    return rc;
  }
  DeMeasureOpen& o = m->open[m->openCount];
  o = DeMeasureOpen{element, style, 0, 0, 0};
  if (withWidth) {
    const uint32_t d = deStyleDisplay(style);
    if (d == kDeDisplayBlock || d == kDeDisplayListItem || d == kDeDisplayMarker || d == kDeDisplayTable ||
        d == kDeDisplayRow) {
      deWidthLineBreak(m);
      o.block = 1;
    }
    int64_t add = 0;
    if (style->paddings) add += int64_t(style->paddings->left) + style->paddings->right;
    if (style->margins) add += int64_t(style->margins->left) + style->margins->right;
    if (style->border) {
      const int32_t b = SideWidth(style->border->left) + SideWidth(style->border->right);
      if (b && m->cw.state == 0) m->cw.state = 1;
      add += b;
    }
    o.extras = deSat(std::max<int64_t>(add, 0));
    m->cw.extras = deSatAdd(m->cw.extras, o.extras);
    m->running = deSatAdd(m->running, o.extras);
  }
  PushStyle(ctx, style, &rc);
  if (rc != 0) {
    deFreeStyle(ctx, style);
    return rc;
  }
  ++m->openCount;
  return 0;
}

namespace {
void CloseTop(DeContext* ctx, DeTableMeasure* m, bool withWidth) {
  DeMeasureOpen& o = m->open[--m->openCount];
  if (withWidth) {
    if (o.listIndent) {
      deWidthLineBreak(m);
      m->cw.extras = deSatSub(m->cw.extras, ListIndent(ctx, m->listLevel));
      --m->listLevel;
    }
    const uint32_t d = deStyleDisplay(o.style);
    if (o.block || d == kDeDisplayBlock || d == kDeDisplayListItem || d == kDeDisplayTable) deWidthLineBreak(m);
    m->cw.extras = deSatSub(m->cw.extras, o.extras);
    if (m->link == o.element) m->link = nullptr;
  }
  PopStyle(ctx);
}
}  // namespace

int32_t deWidthElementEnd(DeContext* ctx, XMLNode* next, DeTableMeasure* m, int32_t withWidth) {
  while (m->openCount > 1) {
    const DeMeasureOpen& o = m->open[m->openCount - 1];
    if (next && deSkipsWithin(m->skips, next, o.element)) break;
    CloseTop(ctx, m, withWidth != 0);
  }
  return 0;
}

// ---- Text

void deApplyTextTransform(const DeStyle* style, char16_t* text, int32_t length) {
  switch (style->textBits & kDeTransformMask) {
    case 0x40:
      deCapitalize(text, length);
      break;
    case 0x80:
      // One character at a time is a word start: the same case mapping as layout's.
      for (int32_t i = 0; i < length; ++i) deCapitalize(text + i, 1);
      break;
    case 0xC0:
      for (int32_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) text[i] = char16_t(c + 32);
      }
      break;
    default:
      break;
  }
}

namespace {
int32_t MeasureTextRun(char16_t* text, int32_t length, const DeStyle* style, DeContext* ctx, DeTableMeasure* m);
}  // namespace

int32_t deWidthText(XMLNode* node, DeContext* ctx, DeTableMeasure* m) {
  char16_t* text = node->text;
  if (!text || !*text) return 0;
  const DeStyle* style = TopStyle(ctx);
  if (!style || deStyleDisplay(style) == kDeDisplayNone) return 0;
  const bool pre = (style->textBits & kDeWhiteSpaceMask) == kDeWhiteSpacePre;
  if (!pre && m->cw.lineStart && deIsWhitespaceText(text)) return 0;
  int32_t length = int32_t(std::min<size_t>(std::char_traits<char16_t>::length(text), INT32_MAX));
  // The text as layout will show it: WML variables put in, then the
  // style's text-transform, on a copy of our own.
  char16_t* own = nullptr;
  const int32_t kind = deDocKind(ctx->currentPage);
  if ((kind == kXmlKindWml1 || kind == kXmlKindWml2) && deFindChar(u'$', text, length) < length) {
    const int32_t rc = zdi_WMLVarSubstitute(ctx->wmlVars, text, kDeWmlConvNone, &own);
    if (rc != 0) return rc;
    if (!own) return 0;
    text = own;
    length = int32_t(std::min<size_t>(std::char_traits<char16_t>::length(text), INT32_MAX));
    if (length == 0) {
      zdi_CUtilsMemFree(ctx->memory, own);
      return 0;
    }
  }
  if (style->textBits & kDeTransformMask) {
    if (!own) {
      own = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, size_t(length) + 1, sizeof(char16_t)));
      if (!own) return kDeOutOfMemory;
      std::memcpy(own, text, size_t(length) * sizeof(char16_t));
      own[length] = 0;
      text = own;
    }
    deApplyTextTransform(style, text, length);
  }
  const int32_t rc = MeasureTextRun(text, length, style, ctx, m);
  if (own) zdi_CUtilsMemFree(ctx->memory, own);
  return rc;
}

namespace {
int32_t MeasureTextRun(char16_t* text, int32_t length, const DeStyle* style, DeContext* ctx, DeTableMeasure* m) {
  const uint32_t ws = style->textBits & kDeWhiteSpaceMask;
  const bool pre = ws == kDeWhiteSpacePre;
  if (m->cw.state == 0) m->cw.state = 1;
  const int32_t pad = 0;  // link text padding: none on this product
  int64_t candidate = int64_t(pad) + int64_t(kDeMeasureTextColumns) * EmWidth(ctx);
  DeLayoutInfo* li = deLayoutInfo(ctx);
  int32_t whole = -1;  // the width of all the text, when measured in one piece
  if (!pre) {
    const int32_t w = Measure(ctx, style, text, length);
    whole = w;
    int64_t add = int64_t(w) + pad;
    if (li->pendingIndent > 0) add += li->pendingIndent;
    m->running = deSatAdd(m->running, add);
    candidate = std::min<int64_t>(candidate, int64_t(w) + pad);
    const char16_t last = text[length - 1];
    m->cw.lineStart = (last == ' ' || last == '\n' || last == '\r' || last == '\t') ? 1 : 0;
  } else {
    bool first = true;
    for (int32_t i = 0; i <= length;) {
      int32_t e = i;
      while (e < length && text[e] != '\r' && text[e] != '\n') ++e;
      const int32_t w = Measure(ctx, style, text + i, e - i);
      int64_t add = int64_t(w) + pad;
      if (first && li->pendingIndent > 0) add += li->pendingIndent;
      first = false;
      m->running = deSatAdd(m->running, add);
      candidate = std::min<int64_t>(candidate, int64_t(w) + pad);
      if (e >= length) break;
      deWidthLineBreak(m);
      i = e + 1;
      if (text[e] == '\r' && i < length && text[i] == '\n') ++i;
    }
    m->cw.lineStart = 0;
  }
  li->pendingIndent = 0;
  if (ws == 0) {
    const int32_t limit = std::max<int32_t>(ctx->view.width, li->maxRight);
    if (limit > 0) m->running = std::min(m->running, std::max(limit, m->cw.extras));
  }
  if (m->cw.minWidth == 0 || candidate > m->cw.minWidth) {
    if (ws == 0x10) {
      m->cw.minWidth = std::max(m->cw.minWidth, m->running);
      m->cw.maxWidth = std::max(m->cw.maxWidth, m->cw.minWidth);
    } else {
      const int32_t v = deSatAdd(m->cw.extras, candidate);
      m->cw.minWidth = std::max(m->cw.minWidth, v);
      if (candidate > m->cw.maxWidth) m->cw.maxWidth = v;
    }
  }
  int32_t start = 0;
  const int32_t wordLength = deFindLongestWord(text, length, &start);
  if (wordLength > m->cw.longestWordLength) m->cw.longestWordLength = wordLength;
  // The widest word is the widest in pixels, not the one of most characters:
  // a short word in capitals or in a larger face is wider than a long one in
  // small letters, and a cell measured below it breaks it. Words are measured
  // one by one only where the text as a whole is wider than the widest word
  // so far (no word of a narrower text can beat it).
  const int32_t widest = deSatSub(deSatSub(m->cw.widestWord, m->cw.extras), pad);
  if (wordLength == length && whole >= 0) {
    // A text of one word is its widest word: its width is known.
    const int32_t w = deSatAdd(deSatAdd(m->cw.extras, whole), pad);
    if (w > m->cw.widestWord) m->cw.widestWord = w;
  } else if (whole < 0 || whole > widest) {
    int32_t best = 0;
    for (int32_t i = 0; i < length;) {
      while (i < length && IsWordGap(text[i])) ++i;
      const int32_t s = i;
      while (i < length && !IsWordGap(text[i])) ++i;
      if (i > s) best = std::max(best, Measure(ctx, style, text + s, i - s));
    }
    const int32_t w = deSatAdd(deSatAdd(m->cw.extras, best), pad);
    if (best > 0 && w > m->cw.widestWord) m->cw.widestWord = w;
  }
  return 0;
}
}  // namespace

// ---- The width-measure handlers

namespace {

using WidthHandler = int32_t (*)(DeContext*, XMLNode**, DeTableMeasure*);

void Next(XMLNode** node) { *node = (*node)->next; }
void Skip(XMLNode** node, const DeTableMeasure* m) { *node = deSkipsAfter(m->skips, *node); }

int32_t deWidthLink(DeContext*, XMLNode** node, DeTableMeasure* m) {
  XMLNode* el = *node;
  if (!Is(el, "a") || deGetAttributeValue(el, "href"))
    m->link = el;
  else
    m->link = nullptr;
  Next(node);
  return 0;
}
int32_t deWidthBreak(DeContext*, XMLNode** node, DeTableMeasure* m) {
  deWidthLineBreak(m);
  Next(node);
  return 0;
}
int32_t deWidthSkip(DeContext*, XMLNode** node, DeTableMeasure* m) {
  Skip(node, m);
  return 0;
}
namespace {
// The width an image that has arrived whole is laid out at (0 when it has
// not): its own size after the element's attributes, no wider than the view
// when images are narrowed to their line.
int32_t ReceivedImageWidth(DeContext* ctx, XMLNode* el, const DeStyle* style, bool link) {
  if (ctx->option2[0] != 1) return 0;
  char16_t* uri = nullptr;
  if (deGetObjectURI(nullptr, ctx, el, &uri) != 0 || !uri) return 0;
  int32_t width = 0;
  DeDataNode* data = nullptr;
  uint8_t fresh = 0;
  const bool pictogram = uri[0] == u'p' && uri[1] == u'i' && uri[2] == u'c' && uri[3] == u't';
  if (!pictogram && deGetInlineDataNode(uri, ctx, &data, &fresh) == 0 && data && data->httpStatus == 200 &&
      data->body && data->length > 0 && data->result[0] > 0 && data->result[1] > 0) {
    const DeIntrinsicSize natural{data->result[0], data->result[1]};
    int32_t w = 0, h = 0;
    deGetObjectBoxSize(1, ctx, el, style, &w, &h, &natural);
    width = std::max(0, w);
    if (ctx->adaptive.image == 0) {
      // Narrowed to its line less the gaps on either side of it: the cell
      // holds those too.
      const DeLayoutInfo* li = deLayoutInfo(ctx);
      int64_t gap = li ? std::max(0, li->itemGapX) : 0;
      if (link || ctx->imagesFocusable == 1) gap += std::max(0, deLayoutDefault(ctx, kDeDefImageFocusGap));
      width = deSatAdd(width, 2 * gap);
      if (ctx->view.width > 0) width = std::min(width, ctx->view.width);
    }
  }
  zdi_CUtilsMemFree(ctx->memory, uri);
  return width;
}
}  // namespace

int32_t deWidthImage(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  XMLNode* el = *node;
  const DeStyle* style = TopStyle(ctx);
  int64_t e = 0;
  const int64_t hspace = deTableAttrNumber(el, "hspace");
  if (hspace > 0) e += 2 * int64_t(ScaledValue(ctx, hspace));
  if (m->link) e += 2 * int64_t(ScaledValue(ctx, kDeMeasureImageBorder));
  if (style && style->width > 0) {
    deWidthFixed(m, deSat(int64_t(style->width) + e));
  } else {
    const int64_t w = deTableAttrNumber(el, "width");
    int64_t measured = w > 0 ? int64_t(ScaledValue(ctx, w)) + e : 0;
    // An image already received measures its own size, as its layout will
    // give it: a cell measured without it is narrower than the image, which
    // is then squeezed into it.
    if (w <= 0 && style) {
      const int32_t own = ReceivedImageWidth(ctx, el, style, m->link != nullptr);
      if (own > 0) measured = int64_t(own) + e;
    }
    deWidthUpdate(m, deSat(measured), true, true);
  }
  Next(node);
  return 0;
}
int32_t deWidthInput(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  XMLNode* el = *node;
  const DeStyle* style = TopStyle(ctx);
  const int32_t e = 2 * ScaledValue(ctx, kDeMeasureControlBorder);
  if (style && style->width > 0) {
    deWidthFixed(m, deSatAdd(style->width, e));
    Next(node);
    return 0;
  }
  const char16_t* type = deGetAttributeValue(el, "type");
  auto typeIs = [&](const char* name) {
    if (!type) return false;
    size_t i = 0;
    for (; name[i] && type[i]; ++i) {
      char16_t c = type[i];
      if (c >= 'A' && c <= 'Z') c = char16_t(c - 'A' + 'a');
      if (c != char16_t(name[i])) return false;
    }
    return !name[i] && !type[i];
  };
  if (typeIs("image")) return deWidthImage(ctx, node, m);
  int64_t w = 0;
  if (typeIs("hidden")) {
    w = 0;
  } else if (typeIs("checkbox") || typeIs("radio")) {
    w = kDeMeasureCheckWidth + e;
  } else if (typeIs("submit") || typeIs("reset") || typeIs("button")) {
    const char16_t* label = deGetAttributeValue(el, "value");
    if (!label) label = type;
    int32_t bw = 0, bh = 0;
    if (style && deGetButtonSize(ctx, style, label, 0, &bw, &bh) == 0) w = int64_t(bw) + e;
  } else {
    const int64_t size = deTableAttrNumber(el, "size");
    const int64_t chars = size > 0 ? std::min<int64_t>(size, 2048) : kDeMeasureInputChars;
    char16_t em[2] = {u'M', 0};
    w = chars * (style ? Measure(ctx, style, em, 1) : EmWidth(ctx)) + e;
  }
  deWidthUpdate(m, deSat(w), false, false);
  Next(node);
  return 0;
}
void JoinText(const DeTableMeasure* m, XMLNode* el, char16_t* out, int32_t cap, int32_t* n) {
  XMLNode* after = deSkipsAfter(m->skips, el);
  for (XMLNode* c = el->next; Inside(c, el, after) && *n < cap; c = c->next)
    if (c->kind == kXmlNodeText && c->text)
      for (const char16_t* t = c->text; *t && *n < cap; ++t) out[(*n)++] = *t;
}
int32_t deWidthButton(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  const DeStyle* style = TopStyle(ctx);
  const int32_t e = 2 * ScaledValue(ctx, kDeMeasureControlBorder);
  if (style && style->width > 0) {
    deWidthFixed(m, deSatAdd(style->width, e));
  } else {
    char16_t label[256];
    int32_t n = 0;
    JoinText(m, *node, label, 255, &n);
    label[n] = 0;
    int32_t bw = 0, bh = 0;
    if (style && deGetButtonSize(ctx, style, label, 0, &bw, &bh) == 0) deWidthUpdate(m, deSatAdd(bw, e), false, false);
  }
  Skip(node, m);
  return 0;
}
int32_t deWidthSelect(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  XMLNode* el = *node;
  const DeStyle* style = TopStyle(ctx);
  const int32_t e = 2 * ScaledValue(ctx, kDeMeasureControlBorder);
  if (style && style->width > 0) {
    deWidthFixed(m, deSatAdd(style->width, e));
    Skip(node, m);
    return 0;
  }
  // The choice with the most characters sizes the list.
  char16_t best[256];
  int32_t bestLength = -1;
  XMLNode* after = deSkipsAfter(m->skips, el);
  for (XMLNode* c = el->next; Inside(c, el, after); c = c->next) {
    const bool option = Is(c, "option") || Is(c, "wml:option");
    const bool group = Is(c, "optgroup") || Is(c, "wml:optgroup");
    if (!option && !group) continue;
    char16_t text[256];
    int32_t n = 0;
    const char16_t* label = deGetAttributeValue(c, "label");
    if (label && *label) {
      for (; label[n] && n < 255; ++n) text[n] = label[n];
    } else if (option) {
      JoinText(m, c, text, 255, &n);
    }
    if (n > bestLength) {
      bestLength = n;
      std::memcpy(best, text, sizeof(char16_t) * size_t(n));
      best[n] = 0;
    }
  }
  int32_t w = 0;
  if (bestLength >= 0 && style) {
    int32_t cw = 0, ch = 0;
    if (deGetControlSize(ctx, style, bestLength ? best : nullptr, kDeItemComboBox, 0, &cw, &ch) == 0) w = deSatAdd(cw, e);
  }
  deWidthUpdate(m, w, true, false);
  Skip(node, m);
  return 0;
}
int32_t deWidthTextarea(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  const DeStyle* style = TopStyle(ctx);
  const int32_t e = 2 * ScaledValue(ctx, kDeMeasureControlBorder);
  if (style && style->width > 0) {
    deWidthFixed(m, deSatAdd(style->width, e));
    Skip(node, m);
    return 0;
  }
  int64_t c = deTableAttrNumber(*node, "cols");
  if (c < 1) c = kDeMeasureTextareaCols;
  c = std::min<int64_t>(c, 2048);
  const int64_t em = EmWidth(ctx);
  const int32_t w = deSat(e + c * em);
  DeContentWidth& cw = m->cw;
  cw.maxWidth = std::max(cw.maxWidth, deSatAdd(cw.extras, w));
  m->running = deSatAdd(m->running, w);
  const int32_t candidate = c > kDeMeasureTextareaMinCols ? deSat(kDeMeasureTextareaScroll + kDeMeasureTextareaMinCols * em) : w;
  cw.minWidth = std::max(cw.minWidth, deSatAdd(cw.extras, candidate));
  cw.widestWord = std::max(cw.widestWord, candidate);
  cw.state = 3;
  cw.lineStart = 0;
  Skip(node, m);
  return 0;
}
int32_t deWidthNestedTable(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  XMLNode* el = *node;
  DeTable* inner = nullptr;
  // A nested table that cannot be a grid (kDeTableNotAGrid) makes the
  // tables around it fall back too: the rest of them is not measured.
  const int32_t rc = deMeasureTable(ctx, el, TopStyle(ctx), 0, m, &inner);
  if (rc != 0) return rc;
  DeContentWidth& cw = m->cw;
  const int64_t tmin = int64_t(inner->minTotal) + inner->extras, tmax = int64_t(inner->preferredTotal) + inner->extras;
  int64_t max = tmax;
  if (inner->width > 0) max = std::max<int64_t>(inner->width, tmin);
  cw.minWidth = std::max(cw.minWidth, deSat(cw.extras + tmin));
  cw.maxWidth = std::max(cw.maxWidth, deSat(cw.extras + max));
  m->running = deSatAdd(m->running, max);
  cw.state = 3;
  // Kept in its cell: the outer table's width pass gives it its widths, and
  // layout finds it there instead of measuring it again.
  if (m->row >= 0 && m->row < m->table->rows && m->column >= 0 && m->column < m->table->columns) {
    DeTableCell* cell = deTableCellAt(m->table, m->row, m->column);
    (m->lastNested ? m->lastNested->nextNested : cell->nested) = inner;
    m->lastNested = inner;
  } else {
    deFreeTable(ctx, inner);
  }
  deWidthLineBreak(m);
  Skip(node, m);
  return 0;
}
int32_t deWidthNoframes(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  if (ctx->framesOff == 1)
    Next(node);
  else
    Skip(node, m);
  return 0;
}
int32_t deWidthIframe(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  const DeStyle* style = TopStyle(ctx);
  if (ctx->inlineFrameMode == 2) {
    Next(node);
    return 0;
  }
  if (ctx->inlineFrameMode != 0) {
    if (style && style->width > 0)
      deWidthFixed(m, style->width);
    else
      deWidthUpdate(m, kDeMeasureMediaWidth, true, false);
  }
  Skip(node, m);
  return 0;
}
const char16_t* NonEmptyAttr(const XMLNode* el, const char* name) {
  const char16_t* v = deGetAttributeValue(el, name);
  return v && *v ? v : nullptr;
}
bool HasText(const char16_t* s, const char* what) {
  if (!s) return false;
  const size_t n = std::strlen(what);
  for (; *s; ++s) {
    size_t i = 0;
    while (i < n && s[i] && s[i] == char16_t(static_cast<unsigned char>(what[i]))) ++i;
    if (i == n) return true;
  }
  return false;
}
bool StartsWith(const char16_t* s, const char* what) {
  if (!s) return false;
  for (; *what; ++what, ++s)
    if (*s != char16_t(static_cast<unsigned char>(*what))) return false;
  return true;
}

int32_t deWidthMediaObject(DeContext* ctx, XMLNode* el, DeTableMeasure* m) {
  const DeStyle* style = TopStyle(ctx);
  const int32_t e = m->link ? 2 * ScaledValue(ctx, kDeMeasureImageBorder) : 0;
  if (style && style->width > 0) {
    deWidthFixed(m, style->width);
    return 0;
  }
  // The content's own size is not known while measuring; the width
  // attribute stands for it, else the default media width.
  const int64_t w = deTableAttrNumber(el, "width");
  deWidthUpdate(m, w > 0 ? deSatAdd(ScaledValue(ctx, w), e) : kDeMeasureMediaWidth, true, false);
  return 0;
}

// The embedded-object step: the element or the first of its descendants
// whose type or address is recognised is measured. *recognised says
// whether one was; the current node is not moved.
int32_t deWidthEmbeddedObject(DeContext* ctx, XMLNode* element, DeTableMeasure* m, bool* recognised) {
  *recognised = false;
  const bool images = ctx->imageSuppression == 0;
  const bool media = ctx->objectSetting != 0 && images;
  // Objects nest in their fallback content: each one met looks at a bounded
  // number of its descendants, or deep nests would be walked over and over.
  int32_t looked = 0;
  for (XMLNode* c = element; c && (c == element || deSkipsWithin(m->skips, c, element)) && looked < kMaxObjectCandidates;
       c = c->next) {
    if (c->kind != kXmlNodeElement) continue;
    ++looked;
    enum { kNone, kImage, kText, kMedia } what = kNone;
    const char16_t* type = NonEmptyAttr(c, "type");
    if (type) {
      if (HasText(type, "image/")) {
        if (images && deTypeInList(type, zdd_CfgGetImageTypes())) what = kImage;
      } else if (HasText(type, "text/plain")) {
        what = kText;
      } else if (media && deTypeInList(type, zdd_CfgGetMediaTypes())) {
        what = kMedia;
      }
    }
    if (what == kNone) {
      const char16_t* address = NonEmptyAttr(c, "data");
      if (!address) address = NonEmptyAttr(c, "src");
      if (address) {
        if (images && (deUrlHasExtension(address, zdd_CfgGetImageExtensions()) || StartsWith(address, "pict")))
          what = kImage;
        else if (deUrlHasExtension(address, zdd_CfgGetTextExtensions()))
          what = kText;
        else if (media && deUrlHasExtension(address, zdd_CfgGetMediaExtensions()))
          what = kMedia;
      }
    }
    if (what == kNone) continue;
    *recognised = true;
    if (what == kImage) {
      XMLNode* at = c;
      return deWidthImage(ctx, &at, m);
    }
    if (what == kMedia) return deWidthMediaObject(ctx, c, m);
    return 0;
  }
  m->cw.lineStart = 1;
  return 0;
}

int32_t deWidthEmbed(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  const DeStyle* style = TopStyle(ctx);
  int32_t rc = 0;
  if (style && style->width > 0) {
    deWidthFixed(m, style->width);
  } else {
    bool recognised = false;
    rc = deWidthEmbeddedObject(ctx, *node, m, &recognised);
    if (rc == 0 && !recognised) {
      const int64_t w = deTableAttrNumber(*node, "width");
      if (w > 0) deWidthUpdate(m, ScaledValue(ctx, w), true, false);
    }
  }
  Skip(node, m);
  return rc;
}
int32_t deWidthObject(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  const DeStyle* style = TopStyle(ctx);
  if (style && style->width > 0) return deWidthEmbed(ctx, node, m);
  bool recognised = false;
  const int32_t rc = deWidthEmbeddedObject(ctx, *node, m, &recognised);
  if (rc != 0) return rc;
  if (recognised) {
    Skip(node, m);
    return 0;
  }
  const int64_t w = deTableAttrNumber(*node, "width");
  if (w > 0) return deWidthEmbed(ctx, node, m);
  // Without a size of its own the fallback content is measured.
  Next(node);
  return 0;
}

struct WidthRow {
  const char* tag;
  WidthHandler handler;
};
constexpr WidthRow kWidthHandlers[] = {
    {"a", deWidthLink},          {"anchor", deWidthLink},      {"br", deWidthBreak},
    {"button", deWidthButton},   {"do", deWidthSkip},          {"embed", deWidthEmbed},
    {"iframe", deWidthIframe},   {"img", deWidthImage},        {"image", deWidthImage},
    {"input", deWidthInput},     {"map", deWidthSkip},         {"noframes", deWidthNoframes},
    {"object", deWidthObject},   {"script", deWidthSkip},      {"select", deWidthSelect},
    {"style", deWidthSkip},      {"table", deWidthNestedTable}, {"textarea", deWidthTextarea},
    {"wml:anchor", deWidthLink}, {"wml:do", deWidthSkip},      {nullptr, nullptr},
};

WidthHandler deFindWidthHandler(const char* tag) {
  if (!tag) return nullptr;
  for (const WidthRow* r = kWidthHandlers; r->tag; ++r)
    if (r->tag[0] == tag[0] && std::strcmp(r->tag, tag) == 0) return r->handler;
  return nullptr;
}

}  // namespace

int32_t deWidthDispatch(DeContext* ctx, XMLNode** node, DeTableMeasure* m) {
  XMLNode* el = *node;
  if (WidthHandler h = deFindWidthHandler(el->name)) return h(ctx, node, m);
  const DeStyle* style = TopStyle(ctx);
  if (style && style->width > 0) {
    deWidthFixed(m, style->width);
    if (deStyleDisplay(style) != kDeDisplayInline) {
      deWidthLineBreak(m);
      Next(node);
    } else {
      Skip(node, m);
    }
    return 0;
  }
  if (style && ListContainer(el, style)) {
    ++m->listLevel;
    const int32_t indent = ListIndent(ctx, m->listLevel);
    m->cw.extras = deSatAdd(m->cw.extras, indent);
    m->running = deSatAdd(m->running, indent);
    m->open[m->openCount - 1].listIndent = 1;
  }
  Next(node);
  return 0;
}

int32_t deMeasureCellContent(DeContext* ctx, DeTableMeasure* m, XMLNode* cell) {
  XMLNode* node = cell->next;
  while (deSkipsWithin(m->skips, node, cell)) {
    deWidthElementEnd(ctx, node, m, 1);
    if (node->kind == kXmlNodeText) {
      const int32_t rc = deWidthText(node, ctx, m);
      if (rc != 0) return rc;
      node = node->next;
      continue;
    }
    if (node->kind != kXmlNodeElement) {
      node = node->next;
      continue;
    }
    int32_t rc = deWidthElementStart(ctx, node, m, 1);
    if (rc == kDeNotDisplayed) {
      node = deSkipsAfter(m->skips, node);
      continue;
    }
    if (rc != 0) return rc;
    rc = deWidthDispatch(ctx, &node, m);
    if (rc != 0) return rc;
  }
  deWidthElementEnd(ctx, nullptr, m, 1);
  return 0;
}
