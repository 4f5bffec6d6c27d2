/*
 * Puts the items of a laid-out line into visual order when the document holds right-to-left
 * content. Elements push embedding marks onto a list in DeLayoutInfo while styles are computed;
 * once a line ends, deBidiCompleteLine finds its first item and deBidiReorderRange joins the items
 * into one logical text with the marks as embedding characters, gets a level per unit, cuts items
 * where the level changes and relinks the fragments. Counting, building and splitting must walk
 * the item tree in the same order under the same depth limit, because they share counters and
 * start positions. Marks outlive a line, and their emitted state tells the next line which
 * embeddings it continues. Reordered items carry kDeItemBidiDone, which keeps a later pass from
 * reversing them again.
 */
#include "de_bidi_layout.h"

#include <algorithm>
#include <cstring>

#include "bidi.h"
#include "de_style_services.h"
#include "de_text.h"
#include "de_utils.h"

namespace {

XMLParseResult* Document(const DeContext* ctx) {
  return ctx && ctx->currentPage ? ctx->currentPage->document : nullptr;
}
// The document-wide switch: it is raised by the first right-to-left element, and flushing, block
// ends and single-item reordering do nothing to a line while it is off.
bool RtlDocument(const DeContext* ctx) {
  const XMLParseResult* d = Document(ctx);
  return d && d->rightToLeft;
}
bool IsName(const XMLNode* e, const char* name) { return e && e->name && std::strcmp(e->name, name) == 0; }
bool IsText(const DeLayoutItem* i) { return i->kind >= kDeItemText && i->kind <= kDeItemLinkMarquee; }
bool InlineDisplay(uint32_t d) { return d == kDeDisplayInline || d == kDeDisplayInlineReplaced; }
bool InlineBox(const DeLayoutItem* i) {
  return i->kind == kDeItemBox && InlineDisplay(deLayoutDisplay(i->style));
}
// A box whose content was put in order already (its own update completed
// its line) moves as one fragment: its texts are visual by now.
bool InlineBoxWithChildren(const DeLayoutItem* i) {
  // The first child's flag stands for its siblings, since deBidiReorderItems flags the items of a
  // range together.
  return InlineBox(i) && i->firstChild && !(i->firstChild->flags & kDeItemBidiDone);
}
// The element itself or one of its ancestors.
bool Covers(const XMLNode* markElement, const XMLNode* element) {
  // A null on either side covers nothing, so an item without an element closes whatever embeddings
  // are open when deBidiBuildLineText reaches it.
  return markElement && element && (markElement == element || zdi_XMLIsAncestor(element, markElement));
}
// kDeDirectionRtl or 0 for an element's dir="rtl" or "ltr" (any case), else kDeDirectionOpen.
uint32_t AttributeDirection(const XMLNode* element) {
  if (!element || element->kind != kXmlNodeElement) return kDeDirectionOpen;
  const char16_t* v = deGetAttributeValue(element, "dir");
  if (!v) return kDeDirectionOpen;
  // Four slots for a three-letter word: the last one stays 0 and terminates the string for strcmp.
  char w[4] = {};
  for (int k = 0; k < 4; ++k) {
    if (!v[k]) break;
    // A fourth unit means the value is longer than "rtl" or "ltr", and a unit above 0x7F would be
    // cut by the cast to char; both count as no direction.
    if (k == 3 || v[k] > 0x7F) return kDeDirectionOpen;
    // Setting bit 0x20 lowers ASCII capitals: 'R' is 0x52 and becomes 0x72, 'r'.
    w[k] = char(v[k] | 0x20);
  }
  if (std::strcmp(w, "rtl") == 0) return kDeDirectionRtl;
  // 0 is a real answer here, left-to-right, and must be kept apart from kDeDirectionOpen.
  if (std::strcmp(w, "ltr") == 0) return 0;
  return kDeDirectionOpen;
}
const char16_t* ItemText(const DeLayoutItem* i) { return static_cast<const char16_t*>(i->value); }

void DestroyControl(DeContext* ctx, DeLayoutItem* item) {
  if (item->control) deDestroyBoxControls(ctx, item);
}

// Where a mark has no neighbour on one side it is the head or tail, so the list's own pointer is
// moved instead of the neighbour's.
void Unlink(DeLayoutInfo* li, DeBidiMark* m) {
  (m->previous ? m->previous->next : li->bidiMarks) = m->next;
  (m->next ? m->next->previous : li->bidiMarksTail) = m->previous;
  --li->bidiMarkCount;
}

void FreeMark(DeContext* ctx, DeLayoutInfo* li, DeBidiMark* m) {
  Unlink(li, m);
  zdi_CUtilsMemFree(ctx->memory, m);
}

// Replaces a text item's value by a text of the DE memory context.
void TakeText(DeContext* ctx, DeLayoutItem* item, char16_t* text) {
  // The old value is freed only if the item owned it; other values may point into a buffer shared
  // with neighbours. Pointers got from ItemText before this call may be dead after it, so copy
  // what is still needed first.
  if ((item->flags & kDeItemValueOwnerMask) == kDeItemOwnerMemory) zdi_CUtilsMemFree(ctx->memory, item->value);
  item->value = text;
  item->flags = uint8_t((item->flags & ~kDeItemValueOwnerMask) | kDeItemOwnerMemory);
}

char16_t* CopyUnits(DeContext* ctx, const char16_t* text, int32_t length) {
  // One unit more than the text, as room for a terminator.
  auto* c = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(length) + 1, sizeof(char16_t)));
  if (c && length > 0) std::memcpy(c, text, size_t(length) * sizeof(char16_t));
  return c;
}

// A layout style of its own for a copied item: the records a style owns are
// copied too, so each item frees only what is its own.
int32_t CopyLayoutStyle(DeContext* ctx, const DeLayoutStyle* source, DeLayoutStyle** out) {
  *out = nullptr;
  if (!source) return 0;
  auto* ls = ctx->layoutStylePool ? static_cast<DeLayoutStyle*>(zdi_CMemAlloc(ctx->layoutStylePool)) : nullptr;
  if (!ls) return kDeOutOfMemory;
  *ls = *source;
  ls->shares = 0;             // the copy's only holder is the copied item
  // These three pointers still hold the source's records after the plain copy. They are cleared
  // before anything can fail, so that freeing a half-made copy does not free what the source owns.
  ls->inputFormat = nullptr;  // belongs to the first item alone
  ls->backgroundRecord = nullptr;
  ls->border = nullptr;
  int32_t st = 0;
  if (source->backgroundRecord) st = deGetBgImageCopy(ctx->memory, source->backgroundRecord, &ls->backgroundRecord);
  if (st == 0 && source->border) st = deGetBorderCopy(ctx->memory, source->border, &ls->border);
  if (st != 0) {
    deFreeLayoutStyle(ctx, ls);
    return kDeOutOfMemory;
  }
  *out = ls;
  return 0;
}

// A copy of an item with its own style (and, for a box, its own extra
// record); unlinked, without children, value or control.
int32_t CopyItem(DeContext* ctx, const DeLayoutItem* item, DeLayoutItem** out) {
  *out = nullptr;
  // The plain copy keeps parent, position, size and the remaining flags; the fields that point to
  // something owned by the original are then cleared one by one. The caller sets value, length and
  // width and links the copy in.
  auto* copy = static_cast<DeLayoutItem*>(zdi_CMemAlloc(ctx->itemPool));
  if (!copy) return kDeOutOfMemory;
  *copy = *item;
  copy->control = nullptr;
  copy->controlOwner = nullptr;
  copy->firstChild = copy->lastChild = nullptr;
  copy->next = copy->previous = nullptr;
  copy->value = nullptr;
  copy->flags = uint8_t(copy->flags & ~kDeItemValueOwnerMask);
  copy->style = nullptr;
  // From kDeItemBox on, extra points to a record that is duplicated below. For a text item it is
  // the length stored as a number, so the plain copy does no harm.
  if (item->kind >= kDeItemBox) copy->extra = nullptr;
  int32_t st = CopyLayoutStyle(ctx, item->style, &copy->style);
  if (st == 0 && item->kind >= kDeItemBox && item->extra) {
    auto* ref = static_cast<DeBgImageRef*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeBgImageRef)));
    if (!ref) st = kDeOutOfMemory;
    else *ref = *static_cast<const DeBgImageRef*>(item->extra), copy->extra = ref;
  }
  if (st != 0) {
    deFreeLayoutStyle(ctx, copy->style);
    zdi_CUtilsMemFree(ctx->memory, copy->extra);
    zdi_CMemFree(ctx->itemPool, copy);
    return kDeOutOfMemory;
  }
  *out = copy;
  return 0;
}

// Expects n to have the same parent already, as a copy from CopyItem does. The layout's lastItem
// is not touched here; deBidiCompleteLine sets it after the whole range is done.
void InsertAfter(DeLayoutItem* item, DeLayoutItem* n) {
  n->previous = item;
  n->next = item->next;
  if (item->next) item->next->previous = n;
  item->next = n;
  if (item->parent && item->parent->lastChild == item) item->parent->lastChild = n;
}

bool Append(DeBidiLineText* lt, char16_t u) {
  // A unit beyond the capacity is dropped, never written. deBidiCountTextLength sizes the buffer
  // beforehand, so its count has to follow any change in what gets appended.
  if (lt->length >= lt->capacity) return false;
  lt->text[lt->length++] = u;
  return true;
}

// Forgets the line that waits for its end, but leaves bidiLeading alone: that character was just
// found in the finished line and is context for the next one.
void ClearPending(DeLayoutInfo* li) {
  li->bidiTrailing = 0;
  li->bidiLineOpen = 0;
  li->bidiLineItem = nullptr;
  li->bidiLineStart = nullptr;
}

// An item that ends a line the reordering may take.
bool Eligible(const DeLayoutItem* i) {
  // Floats and items already reordered are refused. A text item passes whatever its style's
  // display says, other kinds only when they are displayed inline.
  if (!i || (i->flags & kDeItemBidiDone) || deItemFloats(i)) return false;
  if (i->kind == kDeItemRootBox || i->kind == kDeItemFloatBox) return false;
  return InlineDisplay(deLayoutDisplay(i->style)) || i->kind == kDeItemText;
}

// Items of one line before alignment stand at the line's top, give or take a
// box's border and padding: their vertical extents overlap.
bool SameLine(const DeLayoutItem* a, const DeLayoutItem* b) {
  // A height of 0 counts as 1, so an empty item still overlaps its line: y 10 with height 0 spans
  // 10 to 11 and meets a box from 0 to 20. An item starting at 20 does not meet that box. The sums
  // are 64-bit so that large positions cannot overflow.
  const int64_t at = a->y, ab = at + std::max<int64_t>(1, a->height);
  const int64_t bt = b->y, bb = bt + std::max<int64_t>(1, b->height);
  return at < bb && bt < ab;
}

// Fills mode from the item's style and applies it. Callers keep mode and pass it to
// deApplyTextDirection a second time after the bidi call, before looking at the status, so a
// failure takes the same path.
void ApplyDirection(DeContext* ctx, const DeLayoutItem* item, uint32_t* mode) {
  *mode = item->style ? item->style->layoutBits & (kDeDirectionMask | kDeBidiMask) : 0;
  deApplyTextDirection(ctx, mode);
}

}  // namespace

// ---- Styles and marks

int32_t deBidiApplyElementDirection(DeContext* ctx, XMLNode* element, uint32_t parentBits, DeStyle* style) {
  // Answers 1 when the element has a direction of its own, from its style or its dir attribute, or
  // is a bdo, and 0 when the direction comes from the parent.
  if (!style) return 0;
  // The dir attribute gives an element its direction and an embedding of
  // its own, below what the page's style sheets say.
  if ((style->layoutBits & kDeDirectionMask) == kDeDirectionOpen) {
    const uint32_t dir = AttributeDirection(element);
    if (dir != kDeDirectionOpen) {
      style->layoutBits = (style->layoutBits & ~kDeDirectionMask) | dir;
      // Marks an embedding only where the style names no bidi kind yet; deBidiPushMark makes an
      // RLE or LRE of this value.
      if ((style->layoutBits & kDeBidiMask) == 0) style->layoutBits |= 0x10000;
    }
  }
  // Taken before the parent's direction is filled in, since afterwards an inherited direction
  // looks the same as an own one.
  const bool own = (style->layoutBits & kDeDirectionMask) != kDeDirectionOpen;
  if (!own) style->layoutBits = (style->layoutBits & ~kDeDirectionMask) | (parentBits & kDeDirectionRtl);
  const bool floats = (style->layoutBits & kDeFloatMask) != 0;
  // A block or a float ends the inline line before it, so the line is put in order now.
  if (!InlineDisplay(deStyleDisplay(style)) || floats) {
    if (RenderingInfo* ri = ctx ? deRendering(ctx) : nullptr) {
      DeLayoutInfo* li = deLayoutInfo(ri);
      deBidiFlushLine(ctx, ri);
      // Cleared here as well because deBidiFlushLine returns early in a document without
      // right-to-left content. Text before the block must not influence the levels of text inside
      // it.
      li->bidiLeading = li->bidiTrailing = 0;
    }
  }
  if ((style->layoutBits & kDeDirectionMask) == kDeDirectionRtl) {
    if ((style->layoutBits & kDeAlignMask) == kDeAlignJustify)
      style->layoutBits = (style->layoutBits & ~kDeAlignMask) | kDeAlignJustifyRtl;
    if ((style->textBits & kDeTextAlignMask) == kDeAlignJustify)
      style->textBits = (style->textBits & ~kDeTextAlignMask) | kDeAlignJustifyRtl;
  }
  if (IsName(element, "bdo")) {
    // Replaces whatever bidi kind was set by the override kind, which deBidiPushMark turns into
    // RLO or LRO according to the direction settled above.
    style->layoutBits = (style->layoutBits & ~kDeBidiMask) | 0x20000;
    return 1;
  }
  return own ? 1 : 0;
}

int32_t deBidiPushMark(DeContext* ctx, XMLNode* element, DeStyle* style, RenderingInfo* ri) {
  XMLParseResult* doc = Document(ctx);
  if (!doc || !style || !ri) return 0;
  DeLayoutInfo* li = deLayoutInfo(ri);
  const bool rtl = (style->layoutBits & kDeDirectionMask) == kDeDirectionRtl;
  // The first right-to-left element switches the whole document over. Elements that came before it
  // pushed no marks, as the next line returns for them.
  if (!doc->rightToLeft && rtl) doc->rightToLeft = 1;
  if (!doc->rightToLeft) return 0;
  li->pageRtl = 1;
  const uint32_t bidi = style->layoutBits & kDeBidiMask;
  // An element without a bidi kind needs no embedding unless it is a block, whose direction
  // applies to the lines inside it.
  if (bidi == 0 && deStyleDisplay(style) != kDeDisplayBlock) return 0;
  // For example, kind 0x20000 with rtl gives RLO and with ltr LRO; kind 0x10000, or a block with
  // kind 0, gives RLE or LRE.
  const char16_t embedding = bidi == 0x20000 ? (rtl ? kDeBidiRlo : kDeBidiLro) : (rtl ? kDeBidiRle : kDeBidiLre);
  // An element's box and its own direction both ask for its embedding, and
  // a box cut at a line end or below a float is made again: one mark stands
  // for the element, or its text would be embedded twice.
  for (DeBidiMark* t = li->bidiMarksTail; t; t = t->previous) {
    if (t->element != element) continue;
    // Once a line has carried the embedding it is fixed, because the closing and reopening in
    // later lines must match it.
    if (!t->emitted) t->embedding = embedding;
    return 0;
  }
  if (li->bidiMarkCount >= kDeBidiMaxMarks) {
    // Marks of elements that are closed by now and whose embedding a line
    // already carried make room first; past that, the element goes without.
    for (DeBidiMark* m = li->bidiMarks; m;) {
      // The next mark is read first, since FreeMark releases m.
      DeBidiMark* n = m->next;
      if (m->emitted && !Covers(m->element, element)) FreeMark(ctx, li, m);
      m = n;
    }
    if (li->bidiMarkCount >= kDeBidiMaxMarks) return 0;
  }
  auto* m = static_cast<DeBidiMark*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeBidiMark)));
  if (!m) return kDeOutOfMemory;
  // next and emitted are not set here: the list walks rely on the allocation being zeroed, which
  // makes the mark the end of the list and not yet emitted.
  m->element = element;
  m->embedding = embedding;
  m->previous = li->bidiMarksTail;
  (li->bidiMarksTail ? li->bidiMarksTail->next : li->bidiMarks) = m;
  li->bidiMarksTail = m;
  ++li->bidiMarkCount;
  return 0;
}

void deBidiRemoveMark(DeContext* ctx, XMLNode* element, RenderingInfo* ri) {
  if (!ri) return;
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeBidiMark* m = li->bidiMarksTail;
  if (!m) return;
  // The tail is tried first because the element that closes is usually the one pushed last;
  // otherwise the list is searched from its head. An element that never got a mark leaves the list
  // unchanged.
  if (m->element != element)
    for (m = li->bidiMarks; m && m->element != element; m = m->next) {
    }
  if (m) FreeMark(ctx, li, m);
}

void deBidiFreeMarks(DeContext* ctx, RenderingInfo* ri) {
  if (!ri) return;
  // FreeMark moves the head on each time, and that is what ends the loop.
  DeLayoutInfo* li = deLayoutInfo(ri);
  while (li->bidiMarks) FreeMark(ctx, li, li->bidiMarks);
}

// The style computation's names for the two calls around an element.
int32_t deBidiStartRun(DeContext* ctx, XMLNode* element, DeStyle* style) {
  return deBidiPushMark(ctx, element, style, deRendering(ctx));
}
void deBidiEndBlock(DeContext* ctx, XMLNode* element) {
  RenderingInfo* ri = deRendering(ctx);
  if (!ri || !RtlDocument(ctx)) return;
  // The flush has to come before the removal: the block's last line still needs the mark to be
  // laid out inside its embedding.
  deBidiFlushLine(ctx, ri);
  deBidiRemoveMark(ctx, element, ri);
}

int32_t deSetupPageDirection(DeContext* ctx, XMLNode*, DeStyle* style) {
  RenderingInfo* ri = deRendering(ctx);
  XMLParseResult* doc = Document(ctx);
  if (!ri || !doc) return 0;
  // The flag is only ever raised here, so a left-to-right page style does not undo what an earlier
  // element found.
  if (style && (style->layoutBits & kDeDirectionMask) == kDeDirectionRtl) doc->rightToLeft = 1;
  if (doc->rightToLeft) deLayoutInfo(ri)->pageRtl = 1;
  return 0;
}

// ---- Text and line ends

int32_t deBidiOnText(DeContext* ctx, DeLayoutItem* item, RenderingInfo* ri) {
  if (!ri || !item) return 0;
  DeLayoutInfo* li = deLayoutInfo(ri);
  // Looks in the text after a waiting line for that line's right-hand context. Nothing is done if
  // no line waits or the context is known already.
  if (!li->bidiLineOpen || li->bidiTrailing) return 0;
  const char16_t* t = ItemText(item);
  const int32_t n = t ? deBidiItemTextLength(item) : 0;
  for (int32_t k = 0; k < n; ++k) {
    // The first unit with a direction decides, and numbers count too. For " (abc" the space and
    // the bracket are passed over and 'a' is stored. A text without such a unit leaves the line
    // open for the next one.
    if (bidiGetCharDirection(t[k]) != kBidiDirNone) {
      li->bidiTrailing = t[k];
      return deBidiCompleteLine(ctx, ri);
    }
  }
  return 0;
}

int32_t deBidiFlushLine(DeContext* ctx, RenderingInfo* ri) {
  if (!ri || !RtlDocument(ctx)) return 0;
  DeLayoutInfo* li = deLayoutInfo(ri);
  // A flush means that no following text belongs to the line, so any right-hand context is dropped
  // before completing it.
  li->bidiTrailing = 0;
  int32_t st = deBidiCompleteLine(ctx, ri);
  // Read after the first completion, which may have put another item last.
  DeLayoutItem* last = li->lastItem;
  // Items added since the last line end have no open line yet. If the last one may end a line, it
  // is opened as such and completed at once.
  if (st == 0 && Eligible(last)) {
    li->bidiLineOpen = 1;
    li->bidiLineItem = last;
    li->bidiLineStart = last;
    st = deBidiCompleteLine(ctx, ri);
  }
  // The following line starts without left-hand context; deBidiReorderRange may just have stored
  // one.
  li->bidiLeading = 0;
  return st;
}

int32_t deBidiCompleteLine(DeContext* ctx, RenderingInfo* ri) {
  if (!ri) return 0;
  DeLayoutInfo* li = deLayoutInfo(ri);
  // Completing twice is harmless: the first call closes the line, and the second finds nothing
  // open.
  if (!li->bidiLineOpen) return 0;
  DeLayoutItem* e = li->bidiLineItem;
  // A text item's element is its text node: the cell test looks at the node's element.
  const XMLNode* owner = e && e->element && e->element->kind == kXmlNodeText ? e->element->parent : nullptr;
  // Table cells, and texts directly inside them, are let go without reordering or finishing the
  // line here.
  if (!e || e->kind == kDeItemRootBox || !e->element || IsName(e->element, "td") || IsName(e->element, "th") ||
      IsName(owner, "td") || IsName(owner, "th") || !Document(ctx)) {
    ClearPending(li);
    return 0;
  }
  int32_t st = 0;
  if (!(e->flags & kDeItemBidiDone)) {
    DeLayoutItem* f = e;
    bool cursorIn = li->renderCursor == e;
    // Walks back from the end item to the first item of the line. Overlap is tested against the
    // end item, not the neighbour, so a chain of slightly shifted items cannot drag in the line
    // above. Floats, container boxes and items already in order stop the walk.
    while (f->previous && SameLine(f->previous, e) && !(f->previous->flags & kDeItemBidiDone) &&
           f->previous->kind != kDeItemRootBox && f->previous->kind != kDeItemFloatBox && !deItemFloats(f->previous)) {
      f = f->previous;
      // Remembers whether the render cursor stands inside the range, as its item may be moved or
      // have fragments linked beside it.
      if (li->renderCursor == f) cursorIn = true;
    }
    DeLayoutItem* parent = e->parent;
    // The neighbours outside the range are saved now: they stay put while everything between them
    // is cut and relinked.
    DeLayoutItem* before = f->previous;
    DeLayoutItem* after = e->next;
    const bool wasLast = li->lastItem == e;
    DeLayoutItem* last = e;
    st = deBidiReorderRange(ctx, li, f, &last);
    if (st == 0) {
      // The range now runs from before->next (or the parent's first child) to last.
      DeLayoutItem* newFirst = before ? before->next : parent ? parent->firstChild : f;
      // Without a left neighbour or a parent nothing points to the new first item, so it is found
      // by walking back from the new last one.
      if (!before && !parent) {
        for (newFirst = last; newFirst->previous; newFirst = newFirst->previous) {
        }
      }
      // The cursor goes to the item before the range, which did not move, or to the parent;
      // renderClimb is 1 in the second case to tell the two apart.
      if (cursorIn) {
        li->renderCursor = before ? before : parent;
        li->renderClimb = before ? 0 : 1;
      }
      if (wasLast || li->lastItem == e) li->lastItem = last;
      if (li->firstItem == f) li->firstItem = newFirst;
      if (parent && !before) parent->firstChild = newFirst;
      if (before) before->next = newFirst;
      newFirst->previous = before;
      last->next = after;
      if (after) after->previous = last;
      if (parent && !after) parent->lastChild = last;
      li->bidiLineItem = last;
      e = last;
    }
  }
  if (st == 0) {
    const DeLayoutItem* p = e->parent;
    const bool inlineFloat = p && InlineDisplay(deLayoutDisplay(p->style)) && deItemFloats(p);
    // When the line sits in an inline box that itself floats, the line is not finished here.
    if (!inlineFloat) deFinishLine(ctx, ri);
  }
  // Done after a failure too, so the same line is not tried again from stale pointers.
  ClearPending(li);
  return st;
}

// ---- Counting

int32_t deBidiItemTextLength(const DeLayoutItem* item) {
  if (!IsText(item) || !item->value) return 0;
  // Text items carry their length: their texts point into the line buffer
  // and need not be terminated.
  const intptr_t n = reinterpret_cast<intptr_t>(item->extra);
  // A missing or negative length reads as 0. The cap of INT32_MAX / 4, or 536870911, lets callers
  // add a few framing units without leaving 32 bits.
  return n > 0 ? int32_t(std::min<intptr_t>(n, INT32_MAX / 4)) : 0;
}

int32_t deBidiCountItems(const DeLayoutItem* first, const DeLayoutItem* last, int32_t depth) {
  // The outermost call adds one spare slot. A text followed by an inline box with two texts gives
  // 1 + 1 + 2 = 4: a box that is entered counts through its children, not for itself.
  int32_t n = depth == 0 ? 1 : 0;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    if (InlineBoxWithChildren(i) && depth < int32_t(kDeBidiMaxMarks))
      n += deBidiCountItems(i->firstChild, i->lastChild, depth + 1);
    else
      ++n;
    if (i == last) break;
  }
  return n;
}

int32_t deBidiCountTextLength(const DeLayoutInfo* li, const DeLayoutItem* first, const DeLayoutItem* last,
                              int32_t depth) {
  int64_t n = 0;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    if (InlineBoxWithChildren(i) && depth < int32_t(kDeBidiMaxMarks))
      n += deBidiCountTextLength(li, i->firstChild, i->lastChild, depth + 1);
    else if (IsText(i) && i->value)
      n += std::max(1, deBidiItemTextLength(i));
    else
      ++n;
    if (i == last) break;
  }
  // Each mark may add two units, its embedding character and the closing PDF, and the context
  // characters one each. Five units of text, one image, one mark and a left-hand context make 5 +
  // 1 + 2 + 1 = 9.
  if (depth == 0) n += 2 * int64_t(li->bidiMarkCount) + (li->bidiLeading ? 1 : 0) + (li->bidiTrailing ? 1 : 0);
  return int32_t(std::min<int64_t>(n, INT32_MAX / 4));
}

int32_t deBidiCountLevelRuns(const int32_t* levels, int32_t length) {
  // Levels 0 0 1 1 0 give 3 runs. An empty array also answers 1, which only makes the buffer sized
  // from it larger.
  int32_t runs = 1;
  for (int32_t k = 1; k < length; ++k)
    if (levels[k] != levels[k - 1]) ++runs;
  return runs;
}

void deBidiFindLastStrong(DeLayoutInfo* li, const char16_t* text, int32_t length) {
  li->bidiLeading = 0;
  for (int32_t k = length - 1; text && k >= 0; --k) {
    const int32_t d = bidiGetCharDirection(text[k]);
    // Numbers are passed over, unlike in deBidiOnText: "abc 12" leaves 'c' as the context for the
    // next line. If nothing is found, the context stays 0.
    if (d == kBidiDirLtr || d == kBidiDirRtl) {
      li->bidiLeading = text[k];
      return;
    }
  }
}

// ---- The logical text

int32_t deBidiBuildLineText(DeContext* ctx, DeLayoutInfo* li, DeBidiLineText* lt, DeLayoutItem* first,
                            DeLayoutItem* last, int32_t depth) {
  for (DeLayoutItem* i = first; i; i = i->next) {
    XMLNode* el = i->element;
    // Embeddings this item is not inside end here.
    while (lt->openCount > 0 && !Covers(lt->open[lt->openCount - 1]->element, el)) {
      DeBidiMark* m = lt->open[--lt->openCount];
      // FreeMark is about to release this mark, so the cursor must step off it first.
      if (lt->marksCursor == m) lt->marksCursor = m->next;
      Append(lt, kDeBidiPdf);
      FreeMark(ctx, li, m);
    }
    // Embeddings of the item's element and its ancestors begin; marks of
    // elements that ended before this item without a text of theirs go.
    while (DeBidiMark* m = lt->marksCursor) {
      if (Covers(m->element, el)) {
        // The previous line's last strong character belongs inside embeddings that were open there
        // but outside one that begins here. It is therefore written after the carried marks and
        // before the first new one.
        if (!m->emitted && li->bidiLeading) {
          Append(lt, li->bidiLeading);
          li->bidiLeading = 0;
        }
        Append(lt, m->embedding);
        if (!m->emitted) m->emitted = 1;  // 2: carried open from an earlier line
        lt->marksCursor = m->next;
        if (lt->openCount < lt->openCapacity) lt->open[lt->openCount++] = m;
      } else if (el && m->element && m->element->sequence < el->sequence) {
        lt->marksCursor = m->next;
        FreeMark(ctx, li, m);
      } else {
        break;
      }
    }
    // No new embedding began here, so the context character goes directly before the item's own
    // units.
    if (li->bidiLeading) {
      Append(lt, li->bidiLeading);
      li->bidiLeading = 0;
    }
    if (InlineBoxWithChildren(i) && depth < int32_t(kDeBidiMaxMarks)) {
      deBidiBuildLineText(ctx, li, lt, i->firstChild, i->lastChild, depth + 1);
      DestroyControl(ctx, i);
    } else {
      // Only leaves get a start position, in walk order. deBidiSplitItems sets the counter back
      // and reads them in the same order.
      if (lt->itemCounter < lt->itemCapacity) lt->itemStarts[lt->itemCounter++] = lt->length;
      if (IsText(i) && i->value && deBidiItemTextLength(i) > 0) {
        const int32_t n = deBidiItemTextLength(i);
        const char16_t* t = ItemText(i);
        for (int32_t k = 0; k < n; ++k) Append(lt, t[k]);
      } else {
        // An image, a control or an empty text is one object character, so that it too gets a
        // level and can be placed.
        Append(lt, kDeBidiObject);
      }
      if (IsText(i) || (i->kind != kDeItemBox && i->kind != kDeItemFloatBox)) DestroyControl(ctx, i);
    }
    if (i == last) break;
  }
  if (depth != 0) return lt->length;
  // At the end of the line every embedding still open is closed; the
  // character after the line goes inside the embeddings that go on past it.
  const int32_t body = lt->length;
  // Scans only up to body, before the trailing character is added, since that one belongs to the
  // following line.
  deBidiFindLastStrong(li, lt->text, body);
  int32_t innermostCarried = -1;  // the most recent open mark that a line before this one opened
  for (int32_t k = lt->openCount - 1; k >= 0; --k) {
    if (lt->open[k]->emitted == 2) {
      innermostCarried = k;
      break;
    }
  }
  for (int32_t k = lt->openCount - 1; k >= 0; --k) {
    // With A carried from an earlier line and B opened on this one, the loop writes the PDF of B,
    // then the trailing character, then the PDF of A: the character counts as inside A and outside
    // B. If none is carried it goes inside the innermost open embedding.
    const bool here = innermostCarried >= 0 ? k == innermostCarried : k == lt->openCount - 1;
    if (here && li->bidiTrailing) {
      Append(lt, li->bidiTrailing);
      li->bidiTrailing = 0;
    }
    Append(lt, kDeBidiPdf);
  }
  // Still unplaced, so no embedding was open and the character simply follows the text.
  if (li->bidiTrailing) {
    Append(lt, li->bidiTrailing);
    li->bidiTrailing = 0;
  }
  // What stays open is carried into the next line.
  for (int32_t k = 0; k < lt->openCount; ++k) lt->open[k]->emitted = 2;
  return lt->length;
}

// ---- Splitting

int32_t deBidiSplitTextItem(DeContext* ctx, DeLayoutItem* item, int32_t firstLength, DeLayoutItem** outNew) {
  *outNew = nullptr;
  const int32_t n = deBidiItemTextLength(item);
  // A cut at either end would leave an empty fragment. The answer is then 0 with no new item,
  // which the caller must check for.
  if (firstLength <= 0 || firstLength >= n) return 0;
  const char16_t* t = ItemText(item);
  DeLayoutItem* copy = nullptr;
  int32_t st = CopyItem(ctx, item, &copy);
  if (st != 0) return st;
  char16_t* head = CopyUnits(ctx, t, firstLength);
  // Both halves are copied before the item is changed, because t may point into the value that
  // TakeText frees.
  char16_t* tail = CopyUnits(ctx, t + firstLength, n - firstLength);
  zdd_MMITextExtent e{};
  if (!head || !tail) st = kDeOutOfMemory;
  // Only the head is measured; the tail gets what is left. An item 100 wide whose head measures 37
  // becomes 37 and 63, so the line's width does not change through rounding. The clamp keeps the
  // tail from becoming negative.
  if (st == 0) st = deMeasureText(ctx, item->style, head, firstLength, 0, &e);
  if (st != 0) {
    zdi_CUtilsMemFree(ctx->memory, head);
    zdi_CUtilsMemFree(ctx->memory, tail);
    deFreeLayoutItem(ctx, copy);
    return st;
  }
  const int32_t whole = deItemWidth(item);
  const int32_t headWidth = std::clamp(e.width, 0, whole);
  TakeText(ctx, item, head);
  item->extra = reinterpret_cast<void*>(intptr_t(firstLength));
  item->width = uint32_t(headWidth);
  TakeText(ctx, copy, tail);
  copy->extra = reinterpret_cast<void*>(intptr_t(n - firstLength));
  copy->x = deSatAdd(item->x, headWidth);
  copy->width = uint32_t(whole - headWidth);
  InsertAfter(item, copy);
  *outNew = copy;
  return 0;
}

// Positions here count in the line's text, not in the item. With start 4 and levels 0 0 1 1 1 0,
// cuts fall at 6 and 9: the first fragment is 6 - 4 = 2 units long, the second 9 - 6 = 3, and the
// rest stays in the last one.
int32_t deBidiSplitByLevels(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem* item, int32_t start) {
  DeLayoutItem* current = item;
  int32_t fragmentStart = start;
  const int32_t end = std::min(start + deBidiItemTextLength(item), lt->length);
  for (int32_t k = start + 1; k < end; ++k) {
    if (lt->levels[k] == lt->levels[k - 1]) continue;
    DeLayoutItem* next = nullptr;
    const int32_t st = deBidiSplitTextItem(ctx, current, k - fragmentStart, &next);
    if (st != 0) return st;
    // Without a new item no segment is recorded, which keeps fragments and segments one to one.
    if (!next) continue;
    if (lt->segmentCounter < lt->segmentCapacity) lt->segmentStarts[lt->segmentCounter++] = k;
    current = next;
    fragmentStart = k;
  }
  return 0;
}

int32_t deBidiSplitSubWindow(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem* box, int32_t depth) {
  // The children are cut first; then the box itself is cut so that each fragment holds one child
  // and can move on its own.
  int32_t st = deBidiSplitItems(ctx, lt, box->firstChild, box->lastChild, depth + 1);
  if (st != 0) return st;
  if (!box->firstChild || !box->firstChild->next) return 0;
  // The box's own edges: what lies before its first child and after its
  // children. The first fragment keeps the left edge, the last the right one.
  const int32_t whole = deItemWidth(box);
  int64_t content = 0;
  for (const DeLayoutItem* c = box->firstChild; c; c = c->next) content += deItemWidth(c);
  // For a box 100 wide with children of 30 and 50, spare is 20. If the first child stands at 8,
  // lead is 8, the first fragment is 8 + 30 = 38 wide and the last 50 + 12 = 62, which makes 100
  // again.
  const int32_t spare = int32_t(std::clamp<int64_t>(whole - content, 0, whole));
  const int32_t lead = std::clamp(box->firstChild->x, 0, spare);
  DeLayoutItem* current = box;
  DeLayoutItem* keep = box->firstChild;
  keep->x = lead;
  current->width = uint32_t(lead + deItemWidth(keep));
  while (keep->next) {
    DeLayoutItem* rest = keep->next;
    DeLayoutItem* copy = nullptr;
    st = CopyItem(ctx, current, &copy);
    if (st != 0) return st;
    copy->x = deSatAdd(current->x, deItemWidth(current));
    copy->width = rest->width;
    copy->firstChild = rest;
    // Must be read before current->lastChild is cut back to keep a few lines below.
    copy->lastChild = current->lastChild;
    // The whole remaining chain gets the new parent; children further along are handed on again in
    // the next round.
    for (DeLayoutItem* c = rest; c; c = c->next) c->parent = copy;
    // A later fragment has no left edge, so its child starts at 0.
    rest->x = 0;
    keep->next = nullptr;
    rest->previous = nullptr;
    current->lastChild = keep;
    InsertAfter(current, copy);
    current = copy;
    keep = rest;
  }
  current->width = uint32_t(std::max<int64_t>(0, int64_t(current->width) + (spare - lead)));
  return 0;
}

int32_t deBidiSplitItems(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem* first, DeLayoutItem* last,
                         int32_t depth) {
  for (DeLayoutItem* i = first; i;) {
    // Read before splitting, since new fragments are linked right behind i and would otherwise be
    // visited as items of their own.
    DeLayoutItem* next = i == last ? nullptr : i->next;
    if (InlineBoxWithChildren(i) && depth < int32_t(kDeBidiMaxMarks)) {
      const int32_t st = deBidiSplitSubWindow(ctx, lt, i, depth);
      if (st != 0) return st;
    } else {
      const int32_t start = lt->itemCounter < lt->itemCapacity ? lt->itemStarts[lt->itemCounter++] : lt->length;
      if (lt->segmentCounter < lt->segmentCapacity) lt->segmentStarts[lt->segmentCounter++] = start;
      // Items shown as an object character have a single level and are never cut.
      if (IsText(i) && start < lt->length && lt->text[start] != kDeBidiObject) {
        const int32_t st = deBidiSplitByLevels(ctx, lt, i, start);
        if (st != 0) return st;
      }
    }
    i = next;
  }
  return 0;
}

// ---- Visual order

void deBidiSegmentLevels(const DeBidiLineText* lt, int32_t* out) {
  for (int32_t s = 0; s < lt->segmentCount; ++s) {
    const int32_t at = lt->segmentStarts[s];
    // The units of a text segment share one level, so the first speaks for all. A start beyond the
    // text gets level 0.
    out[s] = at < lt->length ? lt->levels[at] : 0;
  }
}

int32_t deBidiSegmentOrder(DeContext* ctx, const int32_t* levels, int32_t count, int32_t** visualToLogical) {
  *visualToLogical = nullptr;
  auto* dummy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(count) + 1, sizeof(char16_t)));
  if (!dummy) return kDeOutOfMemory;
  for (int32_t k = 0; k < count; ++k) dummy[k] = u'a';
  BidiLine line{dummy, uint32_t(count), 0, 1};
  BidiResult r{};
  int32_t st = bidiReorderWithLevels(ctx->bidi, &line, levels, &r);
  zdi_CUtilsMemFree(ctx->memory, dummy);
  zdi_CUtilsMemFree(ctx->bidi->memory, r.visual);
  zdi_CUtilsMemFree(ctx->bidi->memory, r.logicalToVisual);
  // A short count means that nothing was reordered. There is no usable map then, so it is reported
  // as a failure instead of being read.
  if (st == 0 && (r.count != uint32_t(count) || !r.visualToLogical)) st = kDeOutOfMemory;
  if (st != 0) {
    zdi_CUtilsMemFree(ctx->bidi->memory, r.visualToLogical);
    return st;
  }
  *visualToLogical = r.visualToLogical;
  return 0;
}

int32_t deBidiReorderItemText(DeContext* ctx, const int32_t* level, DeLayoutItem* item) {
  while (InlineBoxWithChildren(item)) item = item->firstChild;
  // Splitting left one child in each box fragment, so following first children has reached the
  // single leaf of the segment.
  if (IsText(item)) {
    const int32_t n = deBidiItemTextLength(item);
    // At an even level the logical order is already the visual one. Without levels a text is left
    // alone as well.
    if (!level || n == 0 || (level[0] & 1) == 0) return 0;
    BidiLine line{ItemText(item), uint32_t(n), 0, 0};
    BidiResult r{};
    const int32_t st = bidiReorderWithLevels(ctx->bidi, &line, level, &r);
    // If nothing was reordered the item keeps its logical text, and only the unused buffer is
    // freed.
    if (st != 0 || r.count < uint32_t(n)) {
      zdi_CUtilsMemFree(ctx->bidi->memory, r.visual);
      return st;
    }
    DestroyControl(ctx, item);
    TakeText(ctx, item, r.visual);
    return 0;
  }
  // A control's label: only texts of the engine's own memory are UTF-16.
  if (!item->value || (item->flags & kDeItemValueOwnerMask) != kDeItemOwnerMemory) return 0;
  const char16_t* t = ItemText(item);
  uint32_t n = 0;
  while (t[n] && n < uint32_t(INT32_MAX / 4)) ++n;
  if (n == 0) return 0;
  uint32_t mode = 0;
  ApplyDirection(ctx, item, &mode);
  BidiLine line{t, n, 0, 0};
  BidiResult r{};
  uint8_t changed = 0;
  const int32_t st = bidiReorderLine(ctx->bidi, &line, &changed, &r);
  deApplyTextDirection(ctx, &mode);
  if (st != 0 || r.count < n) {  // nothing made: the logical label stays
    zdi_CUtilsMemFree(ctx->bidi->memory, r.visual);
    return st;
  }
  DestroyControl(ctx, item);
  TakeText(ctx, item, r.visual);
  return 0;
}

int32_t deBidiReorderItems(DeContext* ctx, DeBidiLineText* lt, DeLayoutItem** first, DeLayoutItem** last) {
  int32_t count = lt->segmentCount;
  if (count <= 0) return 0;
  auto* levels = static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(count), sizeof(int32_t)));
  auto* items = static_cast<DeLayoutItem**>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(count), sizeof(void*)));
  int32_t* order = nullptr;
  int32_t st = levels && items ? 0 : kDeOutOfMemory;
  int32_t n = 0;
  if (st == 0) {
    for (DeLayoutItem* i = *first; i && n < count; i = i->next) {
      // Collects the fragments in logical order, parallel to segmentStarts: items[s] is the
      // fragment that starts at segmentStarts[s].
      items[n++] = i;
      if (i == *last) break;
    }
    deBidiSegmentLevels(lt, levels);
    // The fragments and the segments disagree: the line stays as it is.
    if (n != count || items[n - 1] != *last) count = 0;
  }
  if (st == 0 && count > 0) st = deBidiSegmentOrder(ctx, levels, count, &order);
  if (st == 0 && count > 0) {
    DeLayoutItem* before = (*first)->previous;
    DeLayoutItem* after = (*last)->next;
    // The visual line begins where the logical one did. With x 5, widths 10, 20, 30 and order 0 2
    // 1, the items are placed at 5, 15 and 45 in visual order.
    int32_t x = (*first)->x;
    DeLayoutItem* prev = before;
    for (int32_t v = 0; v < count; ++v) {
      DeLayoutItem* i = items[std::clamp(order[v], 0, count - 1)];
      i->flags |= kDeItemBidiDone;
      i->previous = prev;
      if (prev) prev->next = i;
      i->x = x;
      x = deSatAdd(x, deItemWidth(i));
      prev = i;
    }
    prev->next = after;
    if (after) after->previous = prev;
    *first = items[std::clamp(order[0], 0, count - 1)];
    *last = prev;
    DeLayoutItem* parent = (*first)->parent;
    // The parent's end pointers change only if the range reached that end of the child list.
    if (parent && parent->firstChild == items[0]) parent->firstChild = *first;
    if (parent && parent->lastChild == items[count - 1]) parent->lastChild = *last;
    // Texts are turned after the items are placed, and by logical index, because the levels are
    // stored in logical order.
    for (int32_t s = 0; s < count && st == 0; ++s) {
      const int32_t at = lt->segmentStarts[s];
      if (at < lt->length) st = deBidiReorderItemText(ctx, lt->levels + at, items[s]);
    }
  }
  zdi_CUtilsMemFree(ctx->bidi->memory, order);
  zdi_CUtilsMemFree(ctx->memory, levels);
  zdi_CUtilsMemFree(ctx->memory, items);
  return st;
}

// ---- A range and a single item

int32_t deBidiReorderSingleItem(DeContext* ctx, RenderingInfo* ri, DeLayoutItem* item) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeBidiMark* m = li->bidiMarks;
  while (m && m->emitted) m = m->next;
  // No embedding characters are written for a lone item, but its marks count as begun, so the next
  // line treats them as opened before it.
  for (; m && Covers(m->element, item->element); m = m->next) m->emitted = 1;
  int32_t st = 0;
  if (RtlDocument(ctx) && !(item->flags & kDeItemBidiDone)) {
    if (IsText(item) && deBidiItemTextLength(item) > 0) {
      const int32_t n = deBidiItemTextLength(item);
      const char16_t* t = ItemText(item);
      // Context on either side is put around the text to influence its levels. A missing side is
      // filled with an object character: five units with only a trailing context make a buffer of
      // 7 whose item starts at 1.
      const bool framed = li->bidiLeading || li->bidiTrailing;
      const int32_t total = n + (framed ? 2 : 0);
      auto* buf = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(total) + 1, sizeof(char16_t)));
      if (!buf) {
        // Flagged although nothing was done, so that the item keeps its logical text and is not
        // tried again.
        item->flags |= kDeItemBidiDone;
        return kDeOutOfMemory;
      }
      int32_t k = 0;
      if (framed) buf[k++] = li->bidiLeading ? li->bidiLeading : kDeBidiObject;
      std::memcpy(buf + k, t, size_t(n) * sizeof(char16_t));
      k += n;
      if (framed) buf[k++] = li->bidiTrailing ? li->bidiTrailing : kDeBidiObject;
      // Overwrites bidiLeading, so it must run after the old value went into the buffer, and
      // before TakeText may free t.
      deBidiFindLastStrong(li, t, n);
      uint32_t mode = 0;
      ApplyDirection(ctx, item, &mode);
      BidiLine line{buf, uint32_t(total), 0, 0};
      int32_t* levels = nullptr;
      uint8_t rtl = 0;
      st = bidiGetLevels(ctx->bidi, &line, &rtl, &levels);
      BidiResult r{};
      if (st == 0 && levels) {
        BidiLine own{t, uint32_t(n), 0, 0};
        // Reorders the item's own units only, with the levels shifted past the leading context:
        // the frame affects the result but never shows up in it.
        st = bidiReorderWithLevels(ctx->bidi, &own, levels + (framed ? 1 : 0), &r);
      }
      deApplyTextDirection(ctx, &mode);
      if (st == 0 && r.visual && r.count == uint32_t(n)) {
        DestroyControl(ctx, item);
        TakeText(ctx, item, r.visual);
      } else {
        zdi_CUtilsMemFree(ctx->bidi->memory, r.visual);
      }
      zdi_CUtilsMemFree(ctx->bidi->memory, levels);
      zdi_CUtilsMemFree(ctx->memory, buf);
    } else if (InlineBoxWithChildren(item)) {
      DeLayoutItem* last = item->lastChild;
      // A lone box stays where it is; its children are ordered as a range of their own.
      st = deBidiReorderRange(ctx, ri, item->firstChild, &last);
    } else {
      // Empty texts come back unchanged from this call; for other items it handles the label.
      st = deBidiReorderItemText(ctx, nullptr, item);
    }
  }
  item->flags |= kDeItemBidiDone;
  return st;
}

int32_t deBidiReorderRange(DeContext* ctx, RenderingInfo* ri, DeLayoutItem* first, DeLayoutItem** last) {
  if (!first || !last || !*last || !ctx->bidi) return 0;
  if (first == *last) return deBidiReorderSingleItem(ctx, ri, first);
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeBidiLineText lt{};
  lt.itemCapacity = deBidiCountItems(first, *last, 0);
  lt.itemStarts = static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(lt.itemCapacity), sizeof(int32_t)));
  if (!lt.itemStarts) return kDeOutOfMemory;
  // Embeddings of earlier lines that this line is no longer inside go.
  for (DeBidiMark* m = li->bidiMarks; m && m->emitted;) {
    DeBidiMark* n = m->next;
    if (!Covers(m->element, first->element)) FreeMark(ctx, li, m);
    m = n;
  }
  lt.capacity = deBidiCountTextLength(li, first, *last, 0) + 1;
  lt.text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(lt.capacity), sizeof(char16_t)));
  lt.openCapacity = int32_t(li->bidiMarkCount) + 1;
  lt.open = static_cast<DeBidiMark**>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(lt.openCapacity), sizeof(void*)));
  // The exits below pass through here. The levels came from the bidi context's memory and go back
  // there, the rest to the layout's.
  auto done = [&](int32_t st) {
    zdi_CUtilsMemFree(ctx->memory, lt.text);
    zdi_CUtilsMemFree(ctx->memory, lt.open);
    zdi_CUtilsMemFree(ctx->memory, lt.itemStarts);
    zdi_CUtilsMemFree(ctx->memory, lt.segmentStarts);
    if (lt.levels) zdi_CUtilsMemFree(ctx->bidi->memory, lt.levels);
    return st;
  };
  if (!lt.text || !lt.open) return done(0);  // the line stays in logical order
  // Marks carried from an earlier line are open already: reopen them first.
  lt.marksCursor = li->bidiMarks;
  deBidiBuildLineText(ctx, li, &lt, first, *last, 0);
  if (lt.length == 0) return done(0);
  BidiLine line{lt.text, uint32_t(lt.length), 0, 0};
  uint8_t rtl = 0;
  int32_t st = bidiGetLevels(ctx->bidi, &line, &rtl, &lt.levels);
  if (st != 0 || !lt.levels) return done(st != 0 ? st : kDeOutOfMemory);
  // Each cut at a level change adds one segment to one per item.
  const int64_t segments = int64_t(lt.itemCapacity) + deBidiCountLevelRuns(lt.levels, lt.length);
  // For example, 3 item slots and 4 level runs allow 7 segments.
  lt.segmentCapacity = int32_t(std::min<int64_t>(segments, INT32_MAX / 8));
  lt.segmentStarts =
      static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(lt.segmentCapacity), sizeof(int32_t)));
  if (!lt.segmentStarts) return done(kDeOutOfMemory);
  // The counter stands at the end after building the text; splitting reads the start positions
  // again from the first.
  lt.itemCounter = 0;
  // Saved before the cut, as it is the only way to tell new fragments of the last item from what
  // follows the line.
  DeLayoutItem* after = (*last)->next;
  st = deBidiSplitItems(ctx, &lt, first, *last, 0);
  // The fragments cut from the last item follow it.
  while ((*last)->next && (*last)->next != after) *last = (*last)->next;
  lt.segmentCount = lt.segmentCounter;
  // first is a local copy, so the caller learns only the new last item; deBidiCompleteLine finds
  // the new first one through the neighbours.
  if (st == 0) st = deBidiReorderItems(ctx, &lt, &first, last);
  return done(st);
}
