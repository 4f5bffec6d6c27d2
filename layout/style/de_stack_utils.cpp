// Style records and their sub-records, and the style, offset and parent
// stacks of a page's rendering state.
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "zdd_log.h"

namespace {
constexpr const char* kSource = "de_stack_utils";

void FreeEdges(MemContext* m, DeStyleEdges*& e) {
  zdi_CUtilsMemFree(m, e);
  e = nullptr;
}

// Copies the record bytewise in effect: pointers inside it still belong to the source until the
// caller replaces them. A null source is success with a null copy, so optional records need no
// test at the call.
template <typename T>
int32_t CopyRecord(MemContext* m, T* from, T** to) {
  *to = nullptr;
  if (!from) return 0;
  *to = static_cast<T*>(zdi_CUtilsMemAlloc(m, 1, sizeof(T)));
  if (!*to) return kDeStyleOutOfMemory;
  **to = *from;
  return 0;
}

}  // namespace

// Creates the pool on first use and succeeds at once afterwards, which lets deNewStyle and
// deCopyStyle call it before each allocation.
int32_t deStylePoolInit(DeContext* ctx) {
  if (!ctx) return kDeStyleBadArgument;
  if (ctx->stylePool) return 0;
  // One pool block holds one style record on this machine (its pointers grew).
  return zdi_CMemCreate(kDeStylePoolBlocks, sizeof(DeStyle), &ctx->stylePool) == 0 && ctx->stylePool
             ? 0
             : kDeStyleOutOfMemory;
}

// Expects a style without a background record, since the pointer is overwritten without freeing
// what it held.
int32_t deAllocStyleBox(MemContext* memory, DeStyle* style) {
  auto* bg = static_cast<DeStyleBackground*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleBackground)));
  if (!bg) return kDeStyleOutOfMemory;
  bg->repeat = 3;
  style->backgroundRecord = bg;
  return 0;
}

// The four sides start out alike; a caller that wants them to differ changes them afterwards. As
// with the background, style->border must not hold a record yet.
int32_t deAllocStyleBorder(MemContext* memory, uint32_t colour, int32_t width, int32_t borderStyle,
                           DeStyle* style) {
  auto* b = static_cast<DeStyleBorder*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleBorder)));
  if (!b) return kDeStyleOutOfMemory;
  for (DeStyleBorderSide* s : {&b->left, &b->right, &b->top, &b->bottom}) *s = {width, colour, borderStyle};
  style->border = b;
  return 0;
}

// slot is the address of the style's margins or paddings pointer. An existing record is kept with
// its values and counts as success.
int32_t deAllocStyleEdges(MemContext* memory, DeStyleEdges** slot) {
  if (*slot) return 0;
  *slot = static_cast<DeStyleEdges*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleEdges)));
  return *slot ? 0 : kDeStyleOutOfMemory;
}

int32_t deAllocStyleList(DeContext* ctx, DeStyle* style) {
  if (style->listRecord) return 0;
  auto* list = static_cast<DeStyleList*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleList)));
  if (!list) return kDeStyleOutOfMemory;
  RenderingInfo* ri = deRendering(ctx);
  // A list opened inside another begins with the outer list's type and position; without an
  // enclosing list the record stays as allocated.
  if (ri && ri->listStack) {
    list->type = ri->listStack->type;
    list->position = ri->listStack->position;
  }
  style->listRecord = list;
  return 0;
}

int32_t deAllocStyleTable(MemContext* memory, DeStyle* style) {
  auto* t = static_cast<DeStyleTable*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleTable)));
  if (!t) return kDeStyleOutOfMemory;
  // -1 can be told apart from a spacing of 0 that was really asked for.
  t->hSpacing = -1;
  t->vSpacing = -1;
  style->tableRecord = t;
  return 0;
}

int32_t deAllocStyleOutline(MemContext* memory, DeStyle* style) {
  if (style->outline) return 0;
  style->outline = static_cast<DeStyleOutline*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleOutline)));
  return style->outline ? 0 : kDeStyleOutOfMemory;
}

// Pushes a style and, when it belongs to a box, links the entry from the parent entry on top at
// that moment. A box's parent entry must therefore be pushed before its style for the link to land
// on the right one.
int32_t deStyleStackPush(int32_t rootFlag, void* box, DeStyle* style, DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  if (!ri) return kDeStyleBadArgument;
  DeStyleStackEntry* e = nullptr;
  // The entry comes from the pool if there is one and from general memory otherwise, so whoever
  // releases a popped entry must make the same choice.
  if (ri->styleStackPool)
    e = static_cast<DeStyleStackEntry*>(zdi_CMemAlloc(ri->styleStackPool));
  else
    e = static_cast<DeStyleStackEntry*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleStackEntry)));
  if (!e) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deStyleStackPush: CMem Error for style stack, Size - %d",
            int(sizeof(DeStyleStackEntry)));
    return kDeStyleOutOfMemory;
  }
  *e = {rootFlag, box, style, ri->styleStack};
  ri->styleStack = e;
  if (box && ri->parentStack) ri->parentStack->styleEntry = e;
  return 0;
}

// Returns the entry detached but not freed; releasing it falls to the caller. The style it points
// to is not touched. An empty stack gives null.
DeStyleStackEntry* deStyleStackPop(RenderingInfo* ri) {
  if (!ri || !ri->styleStack) return nullptr;
  DeStyleStackEntry* e = ri->styleStack;
  ri->styleStack = e->below;
  // Drops the parent's link before the entry can be released, or it would dangle. Just the top
  // parent is checked, so pop a style while the parent it was linked to is still on top.
  if (ri->parentStack && ri->parentStack->styleEntry == e) ri->parentStack->styleEntry = nullptr;
  e->below = nullptr;
  return e;
}

// Saves the horizontal area and then narrows it: 0 to 200 with indents of 10 and 20 becomes 10 to
// 180. On failure the area is unchanged, so deOffsetStackRemove must not be called for that
// attempt.
int32_t deOffsetStackAdd(MemContext* memory, int32_t leftIndent, int32_t rightIndent, RenderingInfo* ri) {
  if (!ri) return kDeStyleBadArgument;
  auto* e = static_cast<DeOffsetStackEntry*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeOffsetStackEntry)));
  if (!e) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deOffsetStackAdd: Memory Error for offset stack, Len - %d, Size - %d", 1, int(sizeof(DeOffsetStackEntry)));
    return kDeStyleOutOfMemory;
  }
  *e = {ri->areaLeft, ri->areaRight, ri->parentStack ? ri->parentStack->boxLayout[0] : 0,
        ri->parentStack ? ri->parentStack->box : nullptr, ri->offsetStack};
  ri->offsetStack = e;
  ri->areaLeft = int32_t(int64_t(ri->areaLeft) + leftIndent);
  ri->areaRight = int32_t(int64_t(ri->areaRight) - rightIndent);
  return 0;
}

void deOffsetStackRemove(MemContext* memory, RenderingInfo* ri) {
  if (!ri || !ri->offsetStack) return;
  DeOffsetStackEntry* e = ri->offsetStack;
  // Puts back the saved edges instead of subtracting the indents. deParentStackPop writes the same
  // fields, so offsets added inside a parent must be removed before that parent is popped.
  ri->areaLeft = e->areaLeft;
  ri->areaRight = e->areaRight;
  ri->offsetStack = e->below;
  zdi_CUtilsMemFree(memory, e);
}

// Opens a box: the current area and line state are saved in the new entry, the line state restarts
// at 0, and the area carries over so that the child lays out within its parent's. The entry stores
// box without taking it over.
int32_t deParentStackPush(MemContext* memory, void* box, int32_t boxKind, DeStyle* style, RenderingInfo* ri) {
  (void)style;
  if (!ri) return kDeStyleBadArgument;
  auto* e = static_cast<DeParentStackEntry*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeParentStackEntry)));
  if (!e) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deStyleStackPush: Memory Error for parent stack, Len - %d, Size - %d", 1, int(sizeof(DeParentStackEntry)));
    return kDeStyleOutOfMemory;
  }
  e->areaLeft = ri->areaLeft;
  e->areaTop = ri->areaTop;
  e->areaRight = ri->areaRight;
  e->areaBottom = ri->areaBottom;
  e->maxLineRight = ri->maxLineRight;
  e->currentLineHeight = ri->currentLineHeight;
  e->blockValue = ri->blockValue;
  e->box = box;
  e->boxKind = boxKind;
  e->below = ri->parentStack;
  ri->parentStack = e;
  ri->maxLineRight = 0;
  ri->currentLineHeight = 0;
  ri->blockValue = 0;
  return 0;
}

// Closes the box and brings back the state saved at its push. The line and block values reached
// inside are overwritten here, so read them before popping.
void deParentStackPop(MemContext* memory, RenderingInfo* ri) {
  if (!ri || !ri->parentStack) return;
  DeParentStackEntry* e = ri->parentStack;
  ri->areaLeft = e->areaLeft;
  ri->areaTop = e->areaTop;
  ri->areaRight = e->areaRight;
  ri->areaBottom = e->areaBottom;
  ri->maxLineRight = e->maxLineRight;
  ri->currentLineHeight = e->currentLineHeight;
  ri->blockValue = e->blockValue;
  ri->parentStack = e->below;
  zdi_CUtilsMemFree(memory, e);
}

// ---- Style records

void deCopyInheritedStyle(const DeStyle* source, DeStyle* target) {
  target->fontSize = source->fontSize;
  target->colour = source->colour;
  // The background is not inherited. Other fields that do not pass on, such as the sub-records,
  // are left as the target has them, so the target must be initialised beforehand.
  target->backgroundColour = kZddColourUnset;
  target->fontFace = source->fontFace;
  target->fontWeight = source->fontWeight;
  target->zoom = source->zoom;
  target->fontStyle = source->fontStyle;
  target->textDecoration = source->textDecoration;
  const uint32_t align = source->layoutBits & kDeAlignMask;
  const uint32_t kept = kDeVisibilityMask | kDeDirectionMask | kDeInputRequiredMask;
  // Alignment passes on only for values 6 to 9: 7 is kept, while 2 becomes 0 in the child. Of the
  // other layout bits, visibility, direction and the input-required flag survive.
  target->layoutBits = (source->layoutBits & kept) | (align >= 6 && align <= 9 ? align : 0);
  target->textBits = source->textBits & ~kDePositionMask;
  target->lineHeight = source->lineHeight;
  target->wordSpacing = source->wordSpacing;
  target->letterSpacing = source->letterSpacing;
  target->textIndent = source->textIndent;
  target->markerOffset = source->markerOffset;
  target->orphans = source->orphans;
}

// *out is null unless the call succeeds. The record belongs to the caller, who gives it back with
// deFreeStyle.
int32_t deNewStyle(DeContext* ctx, DeStyle** out) {
  *out = nullptr;
  if (deStylePoolInit(ctx) != 0) return kDeStyleOutOfMemory;
  auto* s = static_cast<DeStyle*>(zdi_CMemAlloc(ctx->stylePool));
  if (!s) return kDeStyleOutOfMemory;
  *s = DeStyle{};
  s->colour = kZddColourUnset;
  s->backgroundColour = kZddColourUnset;
  s->fontFace = -1;
  s->fontWeight = 400;
  s->fontSize = 10;
  s->zoom = ctx->zoomPercent ? ctx->zoomPercent : 100;
  // Comes after the defaults because it overwrites them: size 10, weight 400 and the context's
  // zoom remain only where there is no parent style.
  if (DeStyle* parent = deParentStyle(ctx)) deCopyInheritedStyle(parent, s);
  *out = s;
  return 0;
}

// Makes a deep copy that can be freed independently of the original. Child styles are not copied.
int32_t deCopyStyle(DeContext* ctx, const DeStyle* style, DeStyle** out) {
  *out = nullptr;
  if (deStylePoolInit(ctx) != 0) return kDeStyleOutOfMemory;
  auto* s = static_cast<DeStyle*>(zdi_CMemAlloc(ctx->stylePool));
  if (!s) return kDeStyleOutOfMemory;
  *s = *style;
  // After the plain assignment these pointers still belong to the original. They are cleared
  // before the first allocation so that, on a failure halfway, deFreeStyle releases just what the
  // copy has obtained itself.
  s->inputFormat = nullptr;
  s->contentText = nullptr;
  s->accessKey = nullptr;
  s->listRecord = nullptr;
  s->tableRecord = nullptr;
  s->positionRecord = nullptr;
  s->clipRecord = nullptr;
  s->backgroundRecord = nullptr;
  s->margins = s->paddings = nullptr;
  s->border = nullptr;
  s->outline = nullptr;
  for (DeStyle*& c : s->childStyles) c = nullptr;
  MemContext* m = ctx->memory;
  int32_t rc = 0;
  auto dupText = [&](const char* from, char** to) {
    // rc keeps the first failure, and once it is set the remaining steps are skipped.
    if (from && rc == 0 && !(*to = zdi_CUtilsStrDup(m, from))) rc = kDeStyleOutOfMemory;
  };
  dupText(style->contentText, &s->contentText);
  dupText(style->accessKey, &s->accessKey);
  if (style->inputFormat && rc == 0 && !(s->inputFormat = zdi_CUtilsWStrDup(m, style->inputFormat)))
    rc = kDeStyleOutOfMemory;
  if (rc == 0) rc = CopyRecord(m, style->listRecord, &s->listRecord);
  if (rc == 0 && s->listRecord) {
    // CopyRecord brought over the original's pointer. It must go before the duplication is tried,
    // or a failure would free the original's text. The background image below follows the same
    // pattern.
    s->listRecord->imageUrl = nullptr;
    if (style->listRecord->imageUrl &&
        !(s->listRecord->imageUrl = zdi_CUtilsWStrDup(m, style->listRecord->imageUrl)))
      rc = kDeStyleOutOfMemory;
  }
  if (rc == 0) rc = CopyRecord(m, style->tableRecord, &s->tableRecord);
  if (rc == 0) rc = CopyRecord(m, style->positionRecord, &s->positionRecord);
  if (rc == 0) rc = CopyRecord(m, style->clipRecord, &s->clipRecord);
  if (rc == 0) rc = CopyRecord(m, style->backgroundRecord, &s->backgroundRecord);
  if (rc == 0 && s->backgroundRecord) {
    s->backgroundRecord->imageUrl = nullptr;
    if (style->backgroundRecord->imageUrl &&
        !(s->backgroundRecord->imageUrl = zdi_CUtilsWStrDup(m, style->backgroundRecord->imageUrl)))
      rc = kDeStyleOutOfMemory;
  }
  if (rc == 0) rc = CopyRecord(m, style->margins, &s->margins);
  if (rc == 0) rc = CopyRecord(m, style->paddings, &s->paddings);
  if (rc == 0) rc = CopyRecord(m, style->border, &s->border);
  if (rc == 0) rc = CopyRecord(m, style->outline, &s->outline);
  if (rc != 0) {
    deFreeStyle(ctx, s);
    return rc;
  }
  *out = s;
  return 0;
}

// Releases the style with everything it owns, child styles included, so a sub-record or child must
// not be shared between two styles.
void deFreeStyle(DeContext* ctx, DeStyle* s) {
  if (!s) return;
  MemContext* m = ctx->memory;
  zdi_CUtilsMemFree(m, s->inputFormat);
  zdi_CUtilsMemFree(m, s->contentText);
  zdi_CUtilsMemFree(m, s->accessKey);
  // The url is reached through its record and so has to be freed before it.
  if (s->listRecord) zdi_CUtilsMemFree(m, s->listRecord->imageUrl);
  zdi_CUtilsMemFree(m, s->listRecord);
  zdi_CUtilsMemFree(m, s->tableRecord);
  zdi_CUtilsMemFree(m, s->positionRecord);
  zdi_CUtilsMemFree(m, s->clipRecord);
  if (s->backgroundRecord) zdi_CUtilsMemFree(m, s->backgroundRecord->imageUrl);
  zdi_CUtilsMemFree(m, s->backgroundRecord);
  FreeEdges(m, s->margins);
  FreeEdges(m, s->paddings);
  zdi_CUtilsMemFree(m, s->border);
  zdi_CUtilsMemFree(m, s->outline);
  for (DeStyle* c : s->childStyles) deFreeStyle(ctx, c);
  // The record goes back to the pool, so this function is for styles from deNewStyle or
  // deCopyStyle and not for a DeStyle on the stack.
  zdi_CMemFree(ctx->stylePool, s);
}

void deMakeLayoutStyle(DeContext* ctx, const DeStyle* style, DeLayoutStyle* out) {
  (void)ctx;
  *out = DeLayoutStyle{};
  out->head = deStyleHead(style);
  out->layoutBits = style->layoutBits;
  out->textBits = style->textBits;
  out->width = style->width;
  out->height = style->height;
  // The pointer is shared, not duplicated: the style keeps ownership and must outlive this use of
  // the layout style.
  out->inputFormat = style->inputFormat;
}

// Builds a temporary style over a layout style. The sub-records are borrowed from ls, so the
// result must not be passed to deFreeStyle nor used after ls has lost them.
void deExpandLayoutStyle(const DeLayoutStyle* ls, DeStyle* out) {
  *out = DeStyle{};
  out->fontSize = ls->head.fontSize;
  out->colour = ls->head.textColour;
  out->backgroundColour = ls->head.backgroundColour;
  out->fontFace = ls->head.face;
  out->fontWeight = ls->head.weight;
  out->zoom = ls->head.zoom;
  out->fontStyle = ls->head.fontStyle;
  out->textDecoration = ls->head.decoration;
  out->lineHeight = ls->lineHeight;
  // The overflow bits are carried over only along with at least one box record; plain text gets
  // layoutBits of 0 from the reset above.
  if (ls->backgroundRecord || ls->margins || ls->paddings || ls->border || ls->outline) {
    out->layoutBits = ls->layoutBits & kDeOverflowMask;
    out->backgroundRecord = ls->backgroundRecord;
    out->margins = ls->margins;
    out->paddings = ls->paddings;
    out->border = ls->border;
    out->outline = ls->outline;
  }
}

