// An arrived image, background image or object replaces its placeholder:
// the new control goes in where the old one stood, and a size that differs
// from the placeholder's asks for the page to be laid out again.
#include <cstring>

#include "cutils_mem.h"
#include "de_draw.h"
#include "de_inline.h"
#include "de_frames.h"
#include "de_le.h"
#include "de_status.h"
#include "de_style.h"
#include "cutils_str.h"
#include "de_utils.h"
#include "zdd_mmi.h"

namespace {

// An item without a style counts as visible, so callers need no null check of their own before
// asking.
bool hidden(const DeLayoutItem* item) {
  return item->style != nullptr && (item->style->layoutBits & kDeVisibilityMask) != 0;
}

bool startsWith(const char* text, const char* prefix) { return zdi_CUtilsStrStartsWith(text, prefix) != 0; }

// Goes by the start of the content type alone: "image/png" gives kDeMediaImage, "audio/mpeg" gives
// 1, "video/mp4" gives 2, and a type such as "application/pdf" falls through to 3. The match for
// pictures includes the slash; the other two do not.
int32_t mediaClassOf(const char* type) {
  if (startsWith(type, "image/")) return kDeMediaImage;
  if (startsWith(type, "audio")) return 1;
  if (startsWith(type, "video")) return 2;
  return 3;
}

// The style gave no size of its own: the placeholder's was a guess.
bool sizeGuessed(const DeLayoutItem* item) {
  // One missing dimension is enough: a style with width 120 and height 0 still counts as guessed.
  return item->style == nullptr || item->style->width <= 0 || item->style->height <= 0;
}

// For images and objects the handle's user data is the markup element, and the layout item hangs
// from its reserved field. Null at either step means there is no item to change, which callers
// treat as success. Background handles carry the layout item directly and must not go through
// here.
DeLayoutItem* itemOf(const DeRequestHandle* handle) {
  auto* element = static_cast<XMLNode*>(handle->userData);
  return element != nullptr ? static_cast<DeLayoutItem*>(element->reserved) : nullptr;
}

// The whole descriptor is cleared first, so whatever is not filled in here reaches createControl
// as zero. Callers add their own fields only after this call.
void startDesc(const DeLayoutItem* item, const DeDataNode* node, zdd_MMIControlDesc* desc) {
  std::memset(desc, 0, sizeof(*desc));
  if (item->style != nullptr) desc->style = item->style->head;
  deFillImageSource(node, &desc->words.image.source);
}

// Negative sizes become 0 because the item's fields are unsigned. A new layout is asked for only
// on a real change: an item of 100 by 50 given a rect of 100 by 80 sets redrawWanted, while an
// equal rect leaves the flag as it was.
void takeSize(DeContext* context, DeLayoutItem* item, const zdd_MMIRect& rect) {
  const uint32_t w = rect.width > 0 ? uint32_t(rect.width) : 0, h = rect.height > 0 ? uint32_t(rect.height) : 0;
  if (w != item->width || h != item->height) context->redrawWanted = 1;
  item->width = w;
  item->height = h;
}

// The flag and the page's count change together, and only on a transition. Repeated calls with the
// same answer are therefore harmless, which deShowArrivedImage relies on when it calls this more
// than once for one item.
void setFocusable(DeContext* context, DeLayoutItem* item, bool focusable) {
  const bool was = (item->flags & kDeItemFocusable) != 0;
  if (focusable && !was) {
    item->flags |= kDeItemFocusable;
    ++context->focusableCount;
  } else if (!focusable && was) {
    item->flags = uint8_t(item->flags & ~kDeItemFocusable);
    if (context->focusableCount > 0) --context->focusableCount;
  }
}

// Puts the new control where the placeholder's stood.
int32_t install(DeContext* context, DeLayoutItem* item, zdd_MMIControl* made, zdd_MMIRect rect) {
  const DeDrawPort* port = deDrawPort();
  // The old control has to go before item->control is overwritten, since that field is where its
  // pointer is taken from. The new one already exists by now, so a failed creation never costs the
  // placeholder.
  port->destroyControl(item->controlOwner, static_cast<zdd_MMIControl*>(item->control));
  item->control = made;
  const int32_t rc = deShowNewControl(&rect, item);
  return rc == kDeOutOfMemory ? rc : 0;
}

// Reuses the item's record if there is one, so a second arrival allocates nothing. The cast holds
// only if extra is null or already a DeMediaInfo; callers must rule out or release any other kind
// of record first.
int32_t keepMedia(DeContext* context, DeLayoutItem* item, DeDataNode* node, int32_t mediaClass) {
  auto* media = static_cast<DeMediaInfo*>(item->extra);
  if (media == nullptr) {
    media = static_cast<DeMediaInfo*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeMediaInfo)));
    if (media == nullptr) return kDeOutOfMemory;
    item->extra = media;
  }
  *media = DeMediaInfo{node->uri, node, mediaClass};
  return 0;
}

int32_t waitForRights(DeContext* context, DeLayoutItem* item, DeDataNode* node) {
  if ((node->flags & kDeDataDrm) != 0 && deDRMRightsPending(context, node) != 0)
    return deDRMAddWaitingBox(node, item, context);
  return 0;
}

}  // namespace

int32_t deShowArrivedImage(DeRequestHandle* handle, DeDataNode* node, DeContext* context, uint8_t* outRepaint) {
  if (handle == nullptr || node == nullptr || context == nullptr) return kDeBadArgument;
  DeLayoutItem* item = itemOf(handle);
  if (item == nullptr) return 0;
  // Only a placeholder (or an image shown already) is replaced.
  if (item->kind != kDeItemImageAlt && item->kind != kDeItemLinkImageAlt && item->kind != kDeItemImage &&
      item->kind != kDeItemLinkImage)
    return 0;
  // Read before the kind is overwritten below, so that a link placeholder becomes a link image.
  const bool link = item->kind == kDeItemLinkImageAlt || item->kind == kDeItemLinkImage;
  // The alternative-text record of a placeholder is its value; an image's
  // extra is its media record (any other record is not ours to replace).
  if ((item->kind == kDeItemImageAlt || item->kind == kDeItemLinkImageAlt) && item->extra != nullptr) return 0;
  zdd_MMIRect rect{};
  deGetBoxRect(context, item, &rect);
  deGetZoomedImageSize(kDeImageFitMode, context, item, node, &rect);
  if (item->controlOwner != nullptr && item->control != nullptr) {
    // A picture inside a link can take the focus whatever the setting; a plain one only when
    // imagesFocusable is 1.
    const bool focusable = link || context->imagesFocusable == 1;
    zdd_MMIControlDesc desc;
    startDesc(item, node, &desc);
    if (outRepaint != nullptr) *outRepaint = 1;
    zdd_MMIControl* made = nullptr;
    const int32_t rc = deDrawPort()->createControl(item->controlOwner, ZDD_MMI_IMAGE, &desc, &rect, &made);
    if (rc != 0) return rc == kDeOutOfMemory ? rc : 0;  // the placeholder stays
    context->layoutWork += kDeArrivedImageCost;
    takeSize(context, item, rect);
    if (!hidden(item)) setFocusable(context, item, focusable);
    const int32_t shown = install(context, item, made, rect);
    if (shown != 0) return shown;
    deSetFocus(context, nullptr, 0);
  } else if (!hidden(item)) {
    takeSize(context, item, rect);
    if (context->imagesFocusable == 1) setFocusable(context, item, true);
  }
  // This applies even if takeSize saw no difference. In the two display states tested,
  // redrawAfterLayout is set as well.
  if (sizeGuessed(item)) {
    context->redrawWanted = 1;
    if (context->displayState == kDeDisplayLaidOut || context->displayState == kDeDisplayContinuing)
      context->redrawAfterLayout = 1;
  }
  item->kind = link ? kDeItemLinkImage : kDeItemImage;
  // Covers items that had no control, and takes the focus away from hidden ones. For an item
  // already marked above it changes nothing.
  if (context->imagesFocusable == 1) setFocusable(context, item, !hidden(item));
  const int32_t kept = keepMedia(context, item, node, kDeMediaImage);
  if (kept != 0) return kept;
  // A placeholder that drew nothing (no alternative text) had no control to
  // replace: the image's own is made now where the page already shows it,
  // not only when the view next moves over it. An image whose size was
  // given causes no new layout that would draw it otherwise.
  if (item->control == nullptr && item->controlOwner != nullptr && !hidden(item)) {
    const int32_t made = deUpdateControl(context, item, 0, 0);
    if (made == kDeOutOfMemory) return made;
    if (item->control != nullptr && outRepaint != nullptr) *outRepaint = 1;
  }
  return waitForRights(context, item, node);
}

int32_t deShowArrivedBackground(DeRequestHandle* handle, DeDataNode* node, DeContext* context, uint8_t* outRepaint) {
  if (handle == nullptr || node == nullptr || context == nullptr) return kDeBadArgument;
  auto* item = static_cast<DeLayoutItem*>(handle->userData);
  if (item == nullptr || item->style == nullptr || item->style->backgroundRecord == nullptr) return 0;
  DeStyleBackground* record = item->style->backgroundRecord;
  auto* ref = static_cast<DeBgImageRef*>(item->extra);
  // Remembers who allocated the record: on a failed position only a new one may be freed, because
  // an older one is still attached to item->extra.
  const bool made = ref == nullptr;
  if (made) {
    ref = static_cast<DeBgImageRef*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeBgImageRef)));
    if (ref == nullptr) return kDeOutOfMemory;
  }
  ref->node = node;
  deGetScaledImageSize(context, item, node, ref->offsets, &ref->width, &ref->height);
  // With repeat 3 no position is computed, and the offsets stay as the scaling call left them.
  if (record->repeat != 3) {
    const int32_t rc = deComputeBgPosition(ref->width, ref->height, context, record, ref->offsets);
    if (rc != 0) {
      if (made) zdi_CUtilsMemFree(context->memory, ref);
      return rc == kDeOutOfMemory ? rc : 0;
    }
  }
  // Attached only once the position is known, so the failure path above never leaves the item
  // pointing at freed memory.
  item->extra = ref;
  if (item->controlOwner != nullptr && item->control != nullptr && !hidden(item)) {
    if (outRepaint != nullptr) *outRepaint = 1;
    zdd_MMIImageSource source{};
    deFillImageSource(node, &source);
    const zdd_MMIRect position{ref->offsets[0], ref->offsets[1], ref->width, ref->height};
    const int32_t rc = deDrawPort()->setWallpaper(item->control, source, record->repeat, &position);
    if (rc != 0) return rc == kDeOutOfMemory ? rc : 0;
    context->layoutWork += kDeArrivedBackgroundCost;
    if (item->firstChild != nullptr) context->redrawWanted = 1;
  }
  return waitForRights(context, item, node);
}

int32_t deShowArrivedObject(DeRequestHandle* handle, DeDataNode* node, DeContext* context, uint8_t* outRepaint) {
  if (handle == nullptr || node == nullptr || context == nullptr) return kDeBadArgument;
  DeLayoutItem* item = itemOf(handle);
  if (item == nullptr) return 0;
  if (item->kind != kDeItemObjectAlt && item->kind != kDeItemLinkObjectAlt && item->kind != kDeItemObject &&
      item->kind != kDeItemLinkObject)
    return 0;
  const bool link = item->kind == kDeItemLinkObjectAlt || item->kind == kDeItemLinkObject;
  zdd_MMIRect rect{};
  deGetBoxRect(context, item, &rect);
  deGetZoomedImageSize(kDeImageFitMode, context, item, node, &rect);
  const int32_t media = mediaClassOf(node->contentType);
  if (item->controlOwner != nullptr && item->control != nullptr) {
    // Leaves before size, kind or record change. This holds only where a control exists; without
    // one, a sound or film goes on below and gets its media record.
    if (media != kDeMediaImage) return 0;  // sounds and films keep their placeholder
    zdd_MMIControlDesc desc;
    startDesc(item, node, &desc);
    desc.words.image.source.reserved = uint32_t(media);
    if (outRepaint != nullptr) *outRepaint = 1;
    zdd_MMIControl* made = nullptr;
    // The control is created with an empty rect and moved to its real place only after install has
    // shown it.
    const zdd_MMIRect empty{0, 0, 0, 0};
    const int32_t rc = deDrawPort()->createControl(item->controlOwner, ZDD_MMI_IMAGE, &desc, &empty, &made);
    if (rc != 0) return rc == kDeOutOfMemory ? rc : 0;
    context->layoutWork += kDeArrivedObjectCost;
    takeSize(context, item, rect);
    const int32_t shown = install(context, item, made, rect);
    if (shown != 0) return shown;
    deDrawPort()->moveControl(item->controlOwner, made, &rect);
  } else {
    takeSize(context, item, rect);
  }
  // Unlike images, visible objects become focusable regardless of imagesFocusable.
  if (!hidden(item)) setFocusable(context, item, true);
  // A placeholder's record is the object's address: it gives way to the media record.
  if (item->kind == kDeItemObjectAlt || item->kind == kDeItemLinkObjectAlt) deFreeEmbedRecord(context, item);
  item->kind = link ? kDeItemLinkObject : kDeItemObject;
  const int32_t kept = keepMedia(context, item, node, media);
  if (kept != 0) return kept;
  if (sizeGuessed(item)) context->redrawWanted = 1;
  // Comes last, when the item already has its final kind and media record.
  return waitForRights(context, item, node);
}
