// Page lists, access keys and the size rules of controls and sized objects.
#include "de_pagelist.h"

#include <algorithm>
#include <cstring>

#include "cutils_str.h"
#include "cutils_url.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_config.h"
#include "zdd_log.h"

namespace {

// Log records carry this name as their source, not the name of the file.
constexpr const char* kSource = "de_le_utils";

void LogMemory(int level, const char* format, int32_t length, int32_t size) {
  zdd_Log(level, kDeLogModule, kSource, __LINE__, format, int(length), int(size));
}
void LogCode(const char* format, int32_t code) {
  // Codes are logged by magnitude, so -5 is written as 5. Widening before the negation keeps
  // INT32_MIN from overflowing.
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, format, unsigned(code < 0 ? -int64_t(code) : code));
}

// Scales a size by a percentage; a zoom of 0 means no scaling. Rounding goes upwards for both
// signs: 5 at 150 percent is 7.5 and gives 8, while -5 gives -7.
int64_t ZoomUp(int64_t value, uint32_t zoom) {
  if (zoom == 0) return value;
  const int64_t p = value * zoom;
  // value x zoom / 100, rounded towards positive infinity.
  return p >= 0 ? (p + 99) / 100 : -((-p) / 100);
}

// A null string equals nothing, not even another null, so a missing attribute never counts as a
// match.
bool Equal(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Maps a key character to its slot in the access key tables: digits to slots 0 to 9, the hash and
// star to their own. Other characters, letters included, have no slot and give -1.
int32_t KeyIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '#') return kDeAccessKeyHash;
  if (c == '*') return kDeAccessKeyStar;
  return -1;
}

// Access-key text in 8 bits: units above U+00FF become "_", never a key.
char* NarrowKeyText(MemContext* memory, const char16_t* text) {
  // One output character is written per UTF-16 unit, so the unit count gives the size. The caller
  // owns the result; null means out of memory.
  size_t n = 0;
  while (text[n]) ++n;
  auto* out = static_cast<char*>(zdi_CUtilsMemAlloc(memory, uint32_t(n + 1), 1));
  if (!out) return nullptr;
  for (size_t i = 0; i < n; ++i) out[i] = text[i] > 0xFF ? '_' : char(text[i]);
  out[n] = 0;
  return out;
}

int32_t Measure(DeContext* ctx, const DeStyle* style, const char16_t* text, zdd_MMITextExtent* out) {
  const zdd_MMIStyleHead head = deStyleHead(style);
  *out = {};
  return zdd_MMIGetTextExtent(ctx->ownerWindow, &head, text, 0, out);
}

int32_t ViewHeight(const DeContext* ctx) {
  const DeLayoutInfo* li = deLayoutInfo(ctx);
  // Controls are limited to the part of the view below the top margin. Without a layout in
  // progress the whole view height counts.
  return deSatSub(ctx->view.height, li ? li->marginTop : 0);
}

int32_t Gap(const DeContext* ctx) {
  const DeLayoutInfo* li = deLayoutInfo(ctx);
  return li ? li->itemGapX : 0;
}

}  // namespace

// An index outside the table gives 0 instead of reading past it. Sizes are zoomed with rounding
// up, so 3 at 110 percent becomes 4.
int32_t deLayoutDefault(const DeContext* ctx, int32_t word) {
  if (word < 0 || word >= kDeLayoutDefaults) return 0;
  return deSat(ZoomUp(ctx->layoutDefaults[word], ctx->zoomPercent));
}

// ---- In-page targets

int32_t deAddInterpageInfo(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !ctx->currentPage) return kDeBadArgument;
  auto* rec = static_cast<DeInterpageInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeInterpageInfo)));
  if (!rec) {
    LogMemory(ZDD_LOG_TRACE, "deAddInterpageInfo: Memory Error for interpage info Len - %d, Size - %d", 1,
              int32_t(sizeof(DeInterpageInfo)));
    return kDeOutOfMemory;
  }
  // Pen and line top are relative to the innermost box, so the offsets of all enclosing boxes are
  // added to get a place on the page: pen 10 in a box at 5 inside one at 20 gives 35. The depth
  // check bounds the walk up the stack.
  int64_t x = li->penX, y = li->lineTop;
  int32_t depth = 0;
  for (const DeParentStackEntry* e = li->parentStack; e && depth <= kDeStyleMaxDepth; e = e->below, ++depth) {
    if (const auto* box = static_cast<const DeLayoutItem*>(e->box)) {
      x += box->x;
      y += box->y;
    }
  }
  *rec = DeInterpageInfo{deSat(x), deSat(y), element, nullptr};
  // interpageWork is the tail of the page's list. Records are appended in layout order, and
  // without a tail the new one becomes the head.
  if (li->interpageWork) li->interpageWork->next = rec;
  else ctx->currentPage->firstAnchor = rec;
  li->interpageWork = rec;
  return 0;
}

// ---- WML do elements

int32_t deAddToDoList(XMLNode* element, DeContext* ctx) {
  auto* entry = static_cast<DePageDo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DePageDo)));
  if (!entry) {
    LogMemory(ZDD_LOG_ERROR, "deAddToDoList: Memory Error for page do, Len - %d, Size - %d", 1,
              int32_t(sizeof(DePageDo)));
    return kDeOutOfMemory;
  }
  *entry = DePageDo{};
  if (const char16_t* label = deGetAttributeValue(element, "label")) {
    // Variables in the label are replaced by their values. The entry owns the resulting string,
    // and deFreeDoList releases it.
    const int32_t st = zdi_WMLVarSubstitute(ctx->wmlVars, label, kDeWmlConvNone, &entry->label);
    if (st != 0) {
      LogCode("deAddToDoList: Error in zdi_WMLVarSubstitute - %x", st);
      zdi_CUtilsMemFree(ctx->memory, entry->label);
      zdi_CUtilsMemFree(ctx->memory, entry);
      return st;
    }
  }
  // Type and element are borrowed from the document: deFreeDoList frees neither, so the document
  // has to outlive the list.
  entry->type = deGetAttributeValue(element, "type");
  entry->element = element;
  // New entries go in front, so the list runs from the last added to the first.
  entry->next = ctx->doList;
  ctx->doList = entry;
  return 0;
}

// Compares by name if the element has one, else by type, and looks at that same attribute in the
// entries. An element named "a" is therefore unique beside an entry that has just a type, even if
// their types agree.
int32_t deIsDoUnique(XMLNode* element, const DePageDo* doList) {
  if (!doList) return 1;
  const char* attribute = deGetAttributeValue(element, "name") ? "name"
                          : deGetAttributeValue(element, "type") ? "type"
                                                                 : nullptr;
  // With neither a name nor a type there is nothing to clash with.
  if (!attribute) return 1;
  const char16_t* mine = deGetAttributeValue(element, attribute);
  for (const DePageDo* d = doList; d; d = d->next) {
    const char16_t* theirs = d->element ? deGetAttributeValue(d->element, attribute) : nullptr;
    if (theirs && Equal(mine, theirs)) return 0;
  }
  return 1;
}

void deFreeDoList(DeContext* ctx) {
  for (DePageDo* d = ctx->doList; d;) {
    DePageDo* next = d->next;
    zdi_CUtilsMemFree(ctx->memory, d->label);
    zdi_CUtilsMemFree(ctx->memory, d);
    d = next;
  }
  // Cleared so that a second call finds nothing to free and new entries start a fresh list.
  ctx->doList = nullptr;
}

// ---- Anchors

int32_t deAddAnchor(DeLayoutItem* item, RenderingInfo* ri, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  // While a link is open, all its items share one record: the first item creates it and the later
  // ones just point to it.
  if (li->currentAnchor) {
    item->anchor = li->currentAnchor;
    return 0;
  }
  // A missing pool is reported like a failed allocation.
  auto* rec = ctx->anchorPool ? static_cast<DeAnchorInfo*>(zdi_CMemAlloc(ctx->anchorPool)) : nullptr;
  if (!rec) return kDeOutOfMemory;
  *rec = DeAnchorInfo{};
  rec->kind = li->anchorKind;
  rec->element = li->cursor;
  rec->firstItem = item;
  // The link's active and focus styles: of the innermost style that has them.
  const DeStyle* link = nullptr;
  int32_t depth = 0;
  for (const DeStyleStackEntry* e = li->styleStack; e && depth <= kDeStyleMaxDepth; e = e->below, ++depth) {
    // The search stops at the first style that has either of the two. A style with an active style
    // alone therefore gets no focus style from further out.
    if (e->style && (e->style->childStyles[kDeChildActive] || e->style->childStyles[kDeChildFocus])) {
      link = e->style;
      break;
    }
  }
  const int32_t slots[kDeAnchorStyles] = {kDeChildActive, kDeChildFocus};
  for (int32_t k = 0; link && k < kDeAnchorStyles; ++k) {
    const DeStyle* s = link->childStyles[slots[k]];
    if (!s) continue;
    // The record holds its own copies, so it doesn't depend on how long the style stack lives.
    const int32_t st = deCopyStyle(ctx, s, &rec->styles[k]);
    if (st != 0) {
      // Undoes the copies made so far. Neither the item nor the chain points to the record yet, so
      // it can simply go back to the pool.
      for (DeStyle*& copy : rec->styles) {
        if (copy) deFreeStyle(ctx, copy);
        copy = nullptr;
      }
      zdi_CMemFree(ctx->anchorPool, rec);
      return st;
    }
  }
  // Linked in only after every step that can fail, so the chain never holds a half-built record.
  item->anchor = rec;
  rec->previous = li->lastAnchor;
  if (li->lastAnchor) li->lastAnchor->next = rec;
  else ctx->firstAnchor = rec;
  li->lastAnchor = rec;
  li->currentAnchor = rec;
  ++li->anchorCount;
  return 0;
}

// ---- Access keys

int32_t deAssignAccessKeys(DeContext* ctx, XMLNode* element, uint8_t flags[kDeAccessKeySlots], int32_t* count) {
  // Cleared first, so each early return below reports no keys.
  std::memset(flags, 0, kDeAccessKeySlots);
  *count = 0;
  DeStyle* style = deParentStyle(ctx);
  DePageContext* page = ctx->currentPage;
  if (!style || !page) return 0;
  // A key already in the style wins over the attribute. An element without its own accesskey takes
  // that of a label directly around it. The narrowed text is kept in the style.
  if (!style->accessKey && element) {
    const char16_t* value = deGetAttributeValue(element, "accesskey");
    if (!value && element->parent && element->parent->name && std::strcmp(element->parent->name, "label") == 0)
      value = deGetAttributeValue(element->parent, "accesskey");
    if (value && *value) {
      style->accessKey = NarrowKeyText(ctx->memory, value);
      if (!style->accessKey) return kDeOutOfMemory;
    }
  }
  const char* text = style->accessKey;
  if (!text) return 0;
  DeAccessKeyTable* table = nullptr;
  // The word "counter" selects the page's current table. Any other text uses the first table
  // without a name, which is created if the page has no tables at all.
  if (std::strcmp(text, "counter") != 0) {
    for (DeAccessKeyTable* t = page->firstAccessKeyCounter; t && !table; t = t->next)
      if (!t->name) table = t;
    if (!table) {
      if (page->firstAccessKeyCounter) return 0;  // every table is a counter's
      table = static_cast<DeAccessKeyTable*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeAccessKeyTable)));
      if (!table) return kDeOutOfMemory;
      *table = DeAccessKeyTable{};
      page->firstAccessKeyCounter = table;
    }
  } else {
    table = page->currentAccessKeyCounter;
    if (!table) return 0;
  }
  // Items are separated by commas; within one, only a character standing
  // alone (followed by a space or the item's end) names a key.
  const char* p = text;
  // The first comma item that yields a key ends the search, but it may claim several: "1 2,3"
  // claims 1 and 2 if both are free, and 3 is tried only if neither is.
  while (*p && *count == 0) {
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* q = p;
    while (q < end) {
      while (q < end && *q == ' ') ++q;
      const char* word = q;
      while (q < end && *q != ' ') ++q;
      // Longer words such as "12" name no key and are passed over.
      if (q - word != 1) continue;
      const int32_t index = KeyIndex(*word);
      if (index < 0 || table->slots[index] != kDeAccessKeyFree) continue;
      table->slots[index] = kDeAccessKeyClaimed;
      flags[index] = 1;
      ++*count;
    }
    p = *end ? end + 1 : end;
  }
  // When none of the wanted keys was free, the lowest free slot is taken instead.
  if (*count == 0 && kDeAutoAccessKeys == 0) {
    for (int32_t i = 0; i < kDeAccessKeySlots; ++i) {
      if (table->slots[i] == kDeAccessKeyFree && !flags[i]) {
        table->slots[i] = kDeAccessKeyClaimed;
        flags[i] = 1;
        *count = 1;
        break;
      }
    }
  }
  // deBindAccessKeys looks up this table, and a later "counter" text continues with it, so it is
  // set even if no key was claimed.
  page->currentAccessKeyCounter = table;
  return 0;
}

void deBindAccessKeys(int32_t targetKind, void* target, const uint8_t flags[kDeAccessKeySlots], DeContext* ctx) {
  DeAccessKeyTable* table = ctx->currentPage ? ctx->currentPage->currentAccessKeyCounter : nullptr;
  if (!table) return;
  for (int32_t i = 0; i < kDeAccessKeySlots; ++i) {
    // A slot that is merely claimed is not bound: its state must have changed to labelled between
    // deAssignAccessKeys and this call.
    if (!flags[i] || table->slots[i] != kDeAccessKeyLabelled) continue;
    table->targets[i] = target;
    table->targetKinds[i] = targetKind;
  }
}

// ---- Addresses and element lists

int32_t deGetCodeBaseURI(DeContext* ctx, XMLNode* element, char16_t** uri, uint8_t* owned) {
  const char16_t* codebase = deGetAttributeValue(element, "codebase");
  // Without a codebase both the address and the owned flag stay untouched, so the caller has to
  // set the flag beforehand.
  if (!codebase || !uri || !*uri) return 0;
  // The address is taken relative to the codebase; an absolute one stays itself.
  char16_t* out = nullptr;
  const int32_t st = zdi_CUtilsUrlResolve(codebase, *uri, ctx->memory, &out);
  // On failure the caller's address is left as it was. The two lengths are counted just for the
  // log message.
  if (st != 0 || !out) {
    int32_t length = 0;
    for (const char16_t* c = codebase; *c; ++c) ++length;
    for (const char16_t* c = *uri; *c; ++c) ++length;
    LogMemory(ZDD_LOG_ERROR, "deGetCodeBaseURI: Memory Error, Len - %d, Size - %d", length + 1, 2);
    return kDeOutOfMemory;
  }
  *uri = out;
  *owned = 1;
  return 0;
}

int32_t deAddToElementList(DeContext* ctx, XMLNode* element, int32_t withStyle, DeElementList** first,
                           DeElementList** last) {
  auto* entry = static_cast<DeElementList*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeElementList)));
  if (!entry) {
    LogMemory(ZDD_LOG_ERROR, "deAddToElementList: Memory Error for element list, Len - %d, Size - %d", 1,
              int32_t(sizeof(DeElementList)));
    return kDeOutOfMemory;
  }
  *entry = DeElementList{element, nullptr, nullptr};
  // A style is created only for the exact value 1, not for any nonzero one.
  if (withStyle == 1) {
    const int32_t st = deNewStyle(ctx, &entry->style);
    if (st != 0) {
      LogCode("deAddToElementList: Error getting style copy - %x", st);
      zdi_CUtilsMemFree(ctx->memory, entry);
      return st;
    }
    if (DeStyle* current = deParentStyle(ctx)) {
      // The border is moved, not copied. Clearing the old pointer leaves a single owner, so
      // freeing both styles can't free the border twice.
      entry->style->border = current->border;
      current->border = nullptr;
    }
  }
  // Appends through the caller's two pointers; a null last pointer means an empty list and also
  // sets the first.
  if (*last) (*last)->next = entry;
  else *first = entry;
  *last = entry;
  return 0;
}

void deFreeElementList(DeContext* ctx, DeElementList* first) {
  for (DeElementList* e = first; e;) {
    // The link is read before its entry is freed. The caller's own pointers are not reset and must
    // not be used afterwards.
    DeElementList* next = e->next;
    if (e->style) deFreeStyle(ctx, e->style);
    zdi_CUtilsMemFree(ctx->memory, e);
    e = next;
  }
}

// ---- Sizes

int32_t deGetControlSize(DeContext* ctx, const DeStyle* style, const char16_t* text, int32_t kind,
                         int32_t maxWidth, int32_t* width, int32_t* height) {
  int64_t w = style->width, h = style->height;
  bool clamp = true;
  // A size of 0 means not set. The text is measured only if at least one dimension is missing, and
  // a dimension that is set is kept.
  if (w == 0 || h == 0) {
    char16_t sample[2] = {u'M', 0};
    // An empty password field is measured with the character it displays, whose width may differ
    // from that of M.
    if (kind == kDeItemPassword) sample[0] = char16_t(zdd_CfgGetPasswordChar());
    zdd_MMITextExtent e{};
    const int32_t st = Measure(ctx, style, text && *text ? text : sample, &e);
    if (st != 0) return st;
    auto def = [&](int32_t word) { return int64_t(deLayoutDefault(ctx, word)); };
    int64_t mw = style->width, mh = style->height;
    switch (kind) {
      case kDeItemMarquee:
      case kDeItemLinkMarquee:
        mw = e.width;
        mh = e.height;
        // Marquees and placeholder texts keep their size even when wider than the room; the limits
        // further down don't apply to them.
        clamp = false;
        break;
      case kDeItemTextInput:
      case kDeItemPassword:
      case kDeItemFileText:
        // Room for a number of characters plus a fixed extra: 20 characters of width 8 with an
        // extra of 4 give 164.
        mw = def(kDeDefInputChars) * e.width + def(kDeDefInputExtraWidth);
        mh = def(kDeDefInputExtraHeight) + e.height;
        break;
      case kDeItemListBox:
        mw = def(kDeDefListExtraWidth) + e.width;
        // Each row is the text height plus its extra: 3 rows of 16 + 2 and a list extra of 4 give
        // 58.
        mh = (def(kDeDefListRowExtra) + e.height) * def(kDeDefListRows) + def(kDeDefListExtraHeight);
        break;
      case kDeItemComboBox:
        mw = def(kDeDefComboExtraWidth) + e.width;
        mh = def(kDeDefComboExtraHeight) + e.height;
        break;
      case kDeItemImageAlt:
      case kDeItemLinkImageAlt:
      case kDeItemObjectAlt:
      case kDeItemLinkObjectAlt:
        mw = def(kDeDefPlaceholderExtraWidth) + e.width;
        mh = def(kDeDefPlaceholderExtraHeight) + e.height;
        clamp = false;
        break;
      // A kind without a rule keeps the style's values, so an unset dimension stays 0.
      default:
        break;
    }
    if (w == 0) w = mw;
    if (h == 0) h = mh;
  } else if (kind == kDeItemMarquee || kind == kDeItemLinkMarquee || (kind >= kDeItemImageAlt && kind <= kDeItemLinkObjectAlt)) {
    // Repeats the exemption for styles that set both sizes. The range test needs the placeholder
    // kinds to stay next to each other in the enumeration.
    clamp = false;
  }
  if (clamp) {
    const int64_t gap = Gap(ctx);
    const int64_t view = ctx->view.width;
    bool applied = false;
    if (ctx->adaptive.form == 0 && maxWidth >= 1) {
      applied = true;
      // The gap is kept free on both sides: a room of 200 with a gap of 4 leaves 192, so 250
      // shrinks to 192 while 100 stays. A gap that eats up the whole room leaves the width alone.
      const int64_t candidate = maxWidth - 2 * gap;
      if (candidate > 0 && candidate <= w) w = candidate;
    } else if (ctx->adaptive.form == 1) {
      applied = true;
      // In this form the given room counts only if narrower than the view; otherwise just a
      // control wider than the view is cut.
      if (maxWidth > 0 && maxWidth < view) {
        const int64_t candidate = maxWidth - 2 * gap;
        if (candidate > 0 && candidate <= w) w = candidate;
      } else if (w > view) {
        w = view - 2 * gap;
      }
    }
    // The height is limited only where a width rule was in force, even if that rule left the width
    // unchanged.
    if (applied) h = std::min<int64_t>(h, ViewHeight(ctx));
  }
  *width = deSat(w);
  *height = deSat(h);
  return 0;
}

int32_t deGetButtonSize(DeContext* ctx, const DeStyle* style, const char16_t* text, int32_t maxWidth,
                        int32_t* width, int32_t* height) {
  int64_t w = style->width, h = style->height;
  if (w == 0 || h == 0) {
    zdd_MMITextExtent e{};
    const int32_t st = Measure(ctx, style, text && *text ? text : u"M", &e);
    if (st != 0) return st;
    // Only the missing dimension is filled in: a text 40 wide with an extra of 12 gives 52. An
    // empty label is measured as "M".
    if (w == 0) w = int64_t(deLayoutDefault(ctx, kDeDefButtonExtraWidth)) + e.width;
    if (h == 0) h = int64_t(deLayoutDefault(ctx, kDeDefButtonExtraHeight)) + e.height;
  }
  if (ctx->adaptive.button == 0 && maxWidth >= 1) {
    const int64_t candidate = int64_t(maxWidth) - 2 * int64_t(Gap(ctx));
    // Only the width is limited; a button's height stays even if it exceeds the view.
    if (candidate > 0) w = std::min(w, candidate);
  }
  *width = deSat(w);
  *height = deSat(h);
  return 0;
}

void deGetObjectBoxSize(int32_t mode, DeContext* ctx, XMLNode* element, const DeStyle* style, int32_t* width,
                        int32_t* height, const DeIntrinsicSize* intrinsic) {
  const int64_t iw = intrinsic ? ZoomUp(intrinsic->width, ctx->zoomPercent) : 0;
  const int64_t ih = intrinsic ? ZoomUp(intrinsic->height, ctx->zoomPercent) : 0;
  int64_t w = style->width, h = style->height;
  bool scaling = true;
  // The style holds 0 both for an unset size and for an explicit zero, so the attribute's text
  // decides. Its first character is enough: "0" and "-5" both count.
  auto zeroOrNegative = [&](const char* name) {
    const char16_t* v = element ? deGetAttributeValue(element, name) : nullptr;
    return v && (v[0] == u'0' || v[0] == u'-');
  };
  if (!kDeObjectScaleAlways) {
    if (style->width == 0 && zeroOrNegative("width")) scaling = false;
    // In mode 2 an explicit zero width already settles the result, so the height isn't looked at.
    if (!(!scaling && mode == 2)) {
      if (style->height == 0 && zeroOrNegative("height")) {
        // An explicit zero height also drops the width, except in mode 0: a width of 80 stays
        // there and becomes 0 in the other modes.
        if (scaling && mode != 0) w = 0;
        scaling = false;
      }
    }
    // Mode 2 collapses the object altogether, to 0 x 0, if either dimension was explicitly zero.
    if (mode == 2 && !scaling) h = 0;
  }
  if (scaling) {
    // Negative sizes are treated as unset, which also keeps the unsigned products below valid.
    w = std::max<int64_t>(0, w);
    h = std::max<int64_t>(0, h);
    // An intrinsic size of no width or height gives no ratio to scale by.
    const bool ratio = iw > 0 && ih > 0;
    if (w == 0 && h == 0) {
      w = iw;
      h = ih;
    } else if (w == 0) {
      // The missing width follows the height: 50 high with an intrinsic size of 200 x 100 gives
      // 100. Without a usable ratio it stays 0.
      if (ratio) w = int64_t(uint64_t(h) * uint64_t(iw) / uint64_t(ih));
    } else if (h == 0 || mode == 2) {
      // Mode 2 derives the height from the width even if both are set: 100 x 30 with an intrinsic
      // size of 200 x 100 becomes 100 x 50.
      if (ratio) h = int64_t(uint64_t(w) * uint64_t(ih) / uint64_t(iw));
    }
  }
  *width = deSat(w);
  *height = deSat(h);
}
