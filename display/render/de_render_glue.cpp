// The render glue's control steps: text runs and images made or moved by
// their visibility, existing controls moved with the page, and the few
// rendering helpers the draw objects call.
#include <cstring>

#include "cutils_mem.h"
#include "de_draw.h"
#include "de_le.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "zdd_log.h"

namespace {

// An item without a style counts as shown; with one, a single set bit inside kDeVisibilityMask is
// enough to hide it.
bool Hidden(const DeLayoutItem* item) {
  return item->style != nullptr && (item->style->layoutBits & kDeVisibilityMask) != 0;
}
zdd_MMIControl* ControlOf(const DeLayoutItem* item) { return static_cast<zdd_MMIControl*>(item->control); }

// A text run's value points into the page's text, its extra data holding the
// run's length: the control gets a terminated copy.
int32_t CreateTextRun(DeContext* context, DeLayoutItem* item) {
  const auto* run = static_cast<const char16_t*>(item->value);
  if (run == nullptr) return 0;
  // The length is the pointer value itself, not something extra points to, so it is range-checked
  // before it serves as a size. One more unit is allocated for the terminator: a run of 5 takes 6
  // units, 12 bytes.
  const intptr_t length = reinterpret_cast<intptr_t>(item->extra);
  if (length < 0 || length > 0x100000) return kDeBadArgument;
  auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(char16_t) * (size_t(length) + 1)));
  if (text == nullptr) return kDeOutOfMemory;
  std::memcpy(text, run, sizeof(char16_t) * size_t(length));
  text[length] = 0;
  zdd_MMIControlDesc desc;
  std::memset(&desc, 0, sizeof(desc));
  if (item->style != nullptr) desc.style = item->style->head;
  desc.text = text;
  desc.words.text.kind = (item->kind == kDeItemBlinkText || item->kind == kDeItemBlinkLinkText) ? kZddTextKindBlink : 0;
  zdd_MMIRect rect{};
  deGetBoxRect(context, item, &rect);
  int32_t rc = deDrawPort()->createControl(item->controlOwner, ZDD_MMI_TEXT, &desc, &rect,
                                           reinterpret_cast<zdd_MMIControl**>(&item->control));
  // Freed before rc is looked at, so success and failure both release the copy; nothing below may
  // read desc.text.
  zdi_CUtilsMemFree(context->memory, text);
  if (rc != 0) {
    // A null control makes the next update create the run again instead of moving something that
    // was never made.
    item->control = nullptr;
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, "de_re_process", __LINE__, "deUpdateTextImageControl: Error creating - %x",
            unsigned(-int64_t(rc)));
    return rc;
  }
  return deShowNewControl(&rect, item);
}

// Fills the description from the media's data node and creates the control from it. Out of memory
// goes back to the caller, while another failure hands the item to deCreateDrawImage.
int32_t CreateImage(DeContext* context, DeLayoutItem* item) {
  const auto* media = static_cast<const DeMediaInfo*>(item->extra);
  if (media == nullptr || media->node == nullptr) return 0;  // the body has not come yet
  zdd_MMIControlDesc desc;
  std::memset(&desc, 0, sizeof(desc));
  if (item->style != nullptr) desc.style = item->style->head;
  const DeDataNode* node = media->node;
  deFillImageSource(node, &desc.words.image.source);
  // Written after deFillImageSource, so the media class stands whatever that call left in the
  // field.
  desc.words.image.source.reserved = static_cast<uint32_t>(media->mediaClass);
  zdd_MMIRect rect{};
  deGetBoxRect(context, item, &rect);
  const int32_t rc = deDrawPort()->createControl(item->controlOwner, ZDD_MMI_IMAGE, &desc, &rect,
                                                 reinterpret_cast<zdd_MMIControl**>(&item->control));
  if (rc == 0) return deShowNewControl(&rect, item);
  item->control = nullptr;
  if (rc == kDeOutOfMemory) return rc;
  // An image the toolkit cannot show is shown by its alternative text.
  return deCreateDrawImage(1, context, item);
}

// Unlike CreateTextRun this hands item->value over as it stands, with neither length nor copy, so
// the text must already be terminated. Without text no control is made, and that counts as
// success.
int32_t CreateAltForm(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  std::memset(&desc, 0, sizeof(desc));
  if (item->style != nullptr) desc.style = item->style->head;
  desc.text = static_cast<const char16_t*>(item->value);
  if (desc.text == nullptr) return 0;
  const int32_t type = (item->kind == kDeItemObjectAlt || item->kind == kDeItemLinkObjectAlt) ? ZDD_MMI_BITMAPTEXT_ITEM
                                                                                              : ZDD_MMI_BITMAPTEXT;
  zdd_MMIRect rect{};
  deGetBoxRect(context, item, &rect);
  const int32_t rc = deDrawPort()->createControl(item->controlOwner, type, &desc, &rect,
                                                 reinterpret_cast<zdd_MMIControl**>(&item->control));
  if (rc != 0) {
    item->control = nullptr;
    return rc;
  }
  return deShowNewControl(&rect, item);
}

}  // namespace

namespace {

// Takes the current page, or the top page when there is no current one. A current page that merely
// lacks rendering state gives null; the top page is not tried in its place.
DeLayoutInfo* PageState(DeContext* context) {
  DePageContext* page = context->currentPage != nullptr ? context->currentPage : context->topPage;
  return page != nullptr && page->renderingInfo != nullptr ? deLayoutInfo(page->renderingInfo) : nullptr;
}

// An item that layout may still move: before the first render step of a page
// under layout, or one of the two layout markers.
bool LayoutBusy(DeContext* context, const DeLayoutItem* item, bool lineMarker) {
  const DeLayoutInfo* info = PageState(context);
  if (info == nullptr) return false;
  // While the walk has no cursor, nothing on a page under layout is settled, so whichever item is
  // asked about counts as busy.
  if (info->itemsInLayout != nullptr && info->renderCursor == nullptr) return true;
  if (item == info->itemsInLayout) return true;
  // deUpdateSubWindowControl passes lineMarker as false, so a box that is itself bidiLineItem is
  // still updated there, while deUpdateControl turns it away.
  return lineMarker && info->bidiLineItem != nullptr && item == info->bidiLineItem;
}

// The pointer is cleared even when destroyControl fails, so the same control is not moved or
// destroyed a second time.
int32_t DestroyPlain(DeLayoutItem* item) {
  if (item->control == nullptr) return 0;
  const int32_t rc = deDrawPort()->destroyControl(item->controlOwner, ControlOf(item));
  item->control = nullptr;
  return rc;
}

}  // namespace

int32_t deUpdateTextImageControl(DeContext* context, DeLayoutItem* item, uint8_t force) {
  if (context == nullptr || item == nullptr) return 0;
  // Being hidden beats force, which only skips the visibility test. An item that is out of view
  // loses its control here and gets a new one from a later call that finds it visible.
  if (Hidden(item) || (!force && deIsBoxVisible(context, item) != 1)) {
    DestroyPlain(item);
    return 0;
  }
  if (item->control != nullptr) {
    zdd_MMIRect rect{};
    deGetBoxRect(context, item, &rect);
    return deDrawPort()->moveControl(item->controlOwner, ControlOf(item), &rect);
  }
  switch (item->kind) {
    case kDeItemText:
    case kDeItemLinkText:
    case kDeItemBlinkText:
    case kDeItemBlinkLinkText:
      return CreateTextRun(context, item);
    case kDeItemImage:
    case kDeItemLinkImage:
      return CreateImage(context, item);
    case kDeItemImageAlt:
    case kDeItemLinkImageAlt:
    case kDeItemObjectAlt:
    case kDeItemLinkObjectAlt:
      return CreateAltForm(context, item);
    default:
      return 0;
  }
}

int32_t deUpdateControl(DeContext* context, DeLayoutItem* item, uint8_t move, uint8_t force) {
  if (context == nullptr || item == nullptr) return 0;
  // Tested before a control is touched: kDeLayoutBusy tells the caller that the item was left
  // exactly as it was.
  if (LayoutBusy(context, item, true)) return kDeLayoutBusy;
  if (!Hidden(item) && (force || deIsBoxVisible(context, item) == 1)) {
    if (item->control != nullptr) {
      // With move 0 an existing control keeps its place, so for a visible item the call only fills
      // in a missing control.
      if (!move) return 0;
      zdd_MMIRect rect{};
      deGetBoxRect(context, item, &rect);
      return deDrawPort()->moveControl(item->controlOwner, ControlOf(item), &rect);
    }
    // The group of a radio button was settled when it was first rendered.
    if (item->kind == kDeItemRadio) return deCreateDrawRadiobox(context, item);
    switch (item->kind) {
      case kDeItemText:
      case kDeItemLinkText:
      case kDeItemBlinkText:
      case kDeItemBlinkLinkText:
      case kDeItemImage:
      case kDeItemLinkImage:
      case kDeItemImageAlt:
      case kDeItemLinkImageAlt:
      case kDeItemObjectAlt:
      case kDeItemLinkObjectAlt:
        return deUpdateTextImageControl(context, item, force);
      default:
        break;
    }
    // A box without a window is left to deUpdateSubWindowControl, which also takes care of its
    // children. The range test relies on the box kinds being numbered in a row.
    if (item->kind >= kDeItemBox && item->kind <= kDeItemEmbedBox) return 0;
    return deCreateKindControl(context, item);
  }
  return deDestroyControl(context, item);
}

int32_t deUpdateSubWindowControl(DeContext* context, DeLayoutItem* item, uint8_t force) {
  if (context == nullptr || item == nullptr) return 0;
  if (LayoutBusy(context, item, false)) return kDeLayoutBusy;
  if (!Hidden(item) && (force || deIsBoxVisible(context, item) == 1)) {
    int32_t rc = 0;
    if (item->control != nullptr) {
      zdd_MMIRect rect{};
      deGetBoxRect(context, item, &rect);
      rc = deDrawPort()->moveWindow(item->control, &rect);
    } else {
      rc = deCreateDrawSubWindow(context, item);
    }
    // The window comes before its children, because the walk gives a child its parent's control as
    // owner.
    if (rc != 0 || item->firstChild == nullptr) return rc;
    // A child still under layout is drawn by the walk's next chunk.
    rc = deUpdateSubWindowChildren(context, item, force);
    return rc == kDeLayoutBusy ? 0 : rc;
  }
  // A box out of view is taken down through deDestroySubWindowControls, not through
  // deDestroyControl as in deUpdateControl.
  return item->control != nullptr ? deDestroySubWindowControls(context, item) : 0;
}
