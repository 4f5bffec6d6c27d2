// Draw objects: one creator per item kind fills the control description,
// makes the control at the item's view rectangle and shows it.
#include "de_draw.h"

#include <cstring>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_driver.h"
#include "de_frames.h"
#include "de_le.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "zdd_config.h"
#include "zdd_log.h"

// Frees an item's value by its ownership bits (the freeing of boxes).
void deFreeBoxValue(DeContext* context, DeLayoutItem* box);

namespace {

constexpr const char* kSource = "de_re_process";

// The entries are matched to DeDrawPort's members by position, so this order must follow the
// struct's. Two neighbours with the same signature could be swapped without a compile error, and
// each call would then reach the wrong function.
const DeDrawPort kPortingLayer = {
    zdd_MMICreateControl, zdd_MMIShowControl, zdd_MMIMoveControl, zdd_MMICreateSubWindow,
    zdd_MMIShowWindow,    zdd_MMIMoveWindow,  zdd_MMISetColours,  zdd_MMISetWallpaper,
    zdd_MMIListSetSelection, zdd_MMISpinSetSelection, zdd_MMIDestroyControl, zdd_MMIBeginPaint, zdd_MMIEndPaint,
    zdd_MMIGetText, zdd_MMIGetButtonCheck, zdd_MMIGetButtonState, zdd_MMISetButtonCheck, zdd_MMIListGetSelection,
    zdd_MMIFreeSelection, zdd_MMISpinGetCurSel, zdd_MMIListInsertItem, zdd_MMIListInsertItemCopy,
    zdd_MMISpinInsertItem, zdd_MMISpinInsertItemCopy, zdd_MMICreateRadioGroup, zdd_MMIDestroyRadioGroup,
    zdd_MMIClearWallpaper,
    zdd_MMIDestroySubWindow,
    zdd_MMIGetObjectSize,
};
// Never null: it starts at the built-in table and deSetDrawPort turns a null argument back into
// that table. That is why the creators call through it without a check.
const DeDrawPort* gPort = &kPortingLayer;

// The value is widened to 64 bits before the sign is turned, because negating the lowest 32-bit
// value would overflow. So -5 gives 5 and -2147483648 gives 2147483648, which still fits the
// unsigned result.
unsigned Magnitude(int32_t code) { return unsigned(code < 0 ? -int64_t(code) : code); }

// The line number logged is the one in this helper, the same for all its callers, so the message
// text has to name the creator that failed. The format must take exactly one unsigned value.
void LogFailure(int32_t level, const char* format, int32_t code) {
  zdd_Log(level, kDeLogModule, kSource, __LINE__, format, Magnitude(code));
}

// Any bit set in the visibility field hides the item, and an item without a style counts as
// visible.
bool Hidden(const DeLayoutItem* item) {
  return item->style != nullptr && (item->style->layoutBits & kDeVisibilityMask) != 0;
}

// Gives createControl the address of the item's own field, so the new handle lands in the item
// without a separate store. Whoever sees a failure and goes on using the item resets that field to
// null.
zdd_MMIControl** ControlSlot(DeLayoutItem* item) { return reinterpret_cast<zdd_MMIControl**>(&item->control); }
zdd_MMIControl* ControlOf(const DeLayoutItem* item) { return static_cast<zdd_MMIControl*>(item->control); }

// The direction field's patterns in order: inherited, right-to-left, open; the
// fourth has no meaning for a control and leaves 0.
int32_t DirectionWord(const DeLayoutItem* item) {
  if (item->style == nullptr) return 0;
  switch (item->style->layoutBits & kDeDirectionMask) {
    case kDeDirectionRtl: return 1;
    case kDeDirectionOpen: return 2;
    default: return 0;
  }
}

// Step 1 of every creator: zeroed, with the style's font block.
void StartDesc(const DeLayoutItem* item, zdd_MMIControlDesc* desc) {
  // The description is cleared before the style is copied in; the other way round would wipe the
  // fonts and colours. A field that a creator leaves alone therefore reaches the porting layer as
  // 0.
  std::memset(desc, 0, sizeof(*desc));
  if (item->style != nullptr) desc->style = item->style->head;
}

// The rectangle is handed back as well as used, because deShowNewControl may have to correct it
// and move the control again.
int32_t Create(DeContext* context, DeLayoutItem* item, int32_t type, const zdd_MMIControlDesc* desc,
               zdd_MMIRect* rect) {
  deGetBoxRect(context, item, rect);
  return gPort->createControl(item->controlOwner, type, desc, rect, ControlSlot(item));
}

// Makes and shows a control; a failure is logged with the creator's message.
int32_t CreateAndShow(DeContext* context, DeLayoutItem* item, int32_t type, const zdd_MMIControlDesc* desc,
                      const char* failure) {
  zdd_MMIRect rect{};
  const int32_t rc = Create(context, item, type, desc, &rect);
  if (rc != 0) {
    LogFailure(ZDD_LOG_ERROR, failure, rc);
    return rc;
  }
  return deShowNewControl(&rect, item);
}

const char16_t* ValueText(const DeLayoutItem* item) { return static_cast<const char16_t*>(item->value); }

// Shared by the image and object forms shown by their alternative texts.
int32_t CreateAltText(uint8_t create, DeContext* context, DeLayoutItem* item, bool object) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  char16_t* text = nullptr;
  uint8_t owned = 0;
  // When the text can't be fetched the item is left exactly as it was and 0 is returned. An item
  // without an element goes on with a null text that nobody owns.
  if (item->element != nullptr && deGetAltText(context, item->element, &text, &owned) != 0) return 0;
  // The size is cut to the configured limit before the rectangle is worked out. It is the item
  // itself that changes, so the smaller size stays even when no control is made.
  const uint32_t limit = static_cast<uint32_t>(zdd_CfgConst2048());
  if (item->width > limit) item->width = limit;
  if (item->height > limit) item->height = limit;
  zdd_MMIRect rect{};
  // With create at 0 no control is made or shown, but the item's value, kind and ownership bits
  // are still changed below.
  if (create) {
    desc.text = text;
    desc.direction = DirectionWord(item);
    if (Create(context, item, object ? ZDD_MMI_BITMAPTEXT_ITEM : ZDD_MMI_BITMAPTEXT, &desc, &rect) != 0) {
      // The item has not taken the text over yet, so an owned text must be released here or it
      // would be lost. The item keeps its old value and kind, and the 0 returned lets the caller
      // carry on without this control.
      if (owned && text != nullptr) zdi_CUtilsMemFree(context->memory, text);
      item->control = nullptr;
      return 0;
    }
  }
  // The text the layout gave the item (the same alternative text) goes first.
  deFreeBoxValue(context, item);
  item->value = text;
  // The owner bits are cleared before the new one is set, since a leftover bit would have
  // deFreeBoxValue release the text in the wrong way.
  if (owned) item->flags = static_cast<uint8_t>((item->flags & ~kDeItemValueOwnerMask) | kDeItemOwnerMemory);
  if (!object) {
    if (item->kind == kDeItemLinkImage) {
      item->kind = kDeItemLinkImageAlt;
    } else {
      item->kind = kDeItemImageAlt;
      // A plain image shown by its text stops taking the focus, so the count of focusable items
      // goes down with the flag. Testing the flag first keeps a second call from counting the same
      // item twice. The link form above keeps its flag.
      if (item->flags & kDeItemFocusable) {
        item->flags = static_cast<uint8_t>(item->flags & ~kDeItemFocusable);
        if (context->focusableCount > 0) --context->focusableCount;
      }
    }
  } else {
    // A media object shown by its text becomes a placeholder: its record
    // changes with its kind, which is how items' records are freed.
    if (item->kind == kDeItemObject || item->kind == kDeItemLinkObject) deEmbedMediaToPlaceholder(context, item);
    // The kind changes only after the record has been converted. The test above looks at the old
    // kind, so setting the new one first would skip the conversion and leave a media record under
    // a placeholder's kind.
    item->kind = item->kind == kDeItemLinkObject ? kDeItemLinkObjectAlt : kDeItemObjectAlt;
  }
  if (create) deShowNewControl(&rect, item);
  return 0;
}

}  // namespace

// The image words from the node that holds the body.
void deFillImageSource(const DeDataNode* node, zdd_MMIImageSource* source) {
  // The source borrows the node's body and content type pointers and copies no data, so the node
  // has to stay alive while the source is in use.
  source->fromFile = (node->flags & kDeDataInFile) ? 1 : 0;
  source->source = node->body;
  source->length = node->length;
  // One less than the node's size, held at 0 so that an empty node doesn't go below it: size 10
  // gives 9, and size 0 gives 0.
  source->word = node->size > 0 ? node->size - 1 : 0;
  source->flag = (node->flags & kDeDataMoreData) ? 1 : 0;
  source->mimeType = node->contentType;
}

const DeDrawPort* deDrawPort() { return gPort; }
// The table is kept by pointer, so it has to outlive its use here. Passing null goes back to the
// porting layer. The helpers in de_re_utils.cpp fetch the same table through deDrawPort, so one
// call switches both.
void deSetDrawPort(const DeDrawPort* port) { gPort = port != nullptr ? port : &kPortingLayer; }

int32_t deShowNewControl(zdd_MMIRect* rect, DeLayoutItem* item) {
  if (rect == nullptr || item == nullptr) return kDeBadArgument;
  // A hidden item still gets its control; it is passed 0 here instead of being skipped, so its
  // handle exists for later calls.
  const uint32_t shown = Hidden(item) ? 0 : 1;
  // When either side is zero, the rectangle takes the item's own sizes and the control is moved
  // before it is shown. An item of width 0 and height 20 ends as 0 by 20, at the position the
  // rectangle already had.
  if (item->width == 0 || item->height == 0) {
    rect->width = static_cast<int32_t>(item->width);
    rect->height = static_cast<int32_t>(item->height);
    const int32_t rc = gPort->moveControl(item->controlOwner, ControlOf(item), rect);
    if (rc != 0) return rc;
  }
  return gPort->showControl(item->controlOwner, ControlOf(item), shown);
}

int32_t deCreateDrawInput(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  desc.direction = DirectionWord(item);
  // The form record decides the kind of edit field when there is one. The password kind of the
  // item is looked at only when the record is absent.
  if (const auto* info = static_cast<const DeInputInfo*>(item->extra)) {
    desc.words.edit.inputKind = info->editKind;
    desc.words.edit.carried[0] = static_cast<uintptr_t>(info->rows);
    desc.words.edit.carried[1] = static_cast<uintptr_t>(info->columns);
    desc.words.edit.maxLength = info->maxLength;
    desc.words.edit.flags[0] = info->readOnly ? 1 : 0;
  } else if (item->kind == kDeItemPassword) {
    desc.words.edit.inputKind = 1;
  }
  if (item->style != nullptr) {
    desc.words.edit.mask = item->style->inputFormat;
    // The field under the mask is compared with the whole pattern and not tested for any bit, so
    // another pattern that shares a bit doesn't mark the input as required.
    if ((item->style->layoutBits & kDeInputRequiredMask) == kDeInputRequired) desc.words.edit.flags[1] = 1;
  }
  // This is the item's current value. deDestroyControl stores the typed text there, so an input
  // that is made again starts with what the user had entered.
  desc.words.edit.initialValue = ValueText(item);
  return CreateAndShow(context, item, ZDD_MMI_EDIT, &desc, "deCreateDrawInput: Error creating - %x");
}

int32_t deCreateDrawRadiobox(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  // The group handle is put in the record by deCreateRadioGrpHead, which therefore has to run
  // before this creator. Until then the group is null and the button is made with group word 0.
  if (const auto* info = static_cast<const DeCheckInfo*>(item->extra)) {
    // The porting layer keeps the group as a 32-bit word of the description.
    desc.words.radio.group = static_cast<int32_t>(reinterpret_cast<intptr_t>(info->group));
    desc.words.radio.checked = info->checked ? 1 : 0;
  }
  return CreateAndShow(context, item, ZDD_MMI_RADIOBUTTON, &desc, "deCreateDrawRadiobox: Error creating - %x");
}

int32_t deCreateDrawCheckbox(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  // deDestroyControl writes the box's last state to this record, so a box made again comes back as
  // the user left it. Without a record it starts unchecked.
  if (const auto* info = static_cast<const DeCheckInfo*>(item->extra)) desc.words.checkBox.checked = info->checked ? 1 : 0;
  return CreateAndShow(context, item, ZDD_MMI_CHECKBOX, &desc, "deCreateDrawCheckbox: Error creating - %x");
}

int32_t deCreateDrawButton(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  desc.text = ValueText(item);
  desc.direction = DirectionWord(item);
  return CreateAndShow(context, item, ZDD_MMI_PUSHBUTTON, &desc, "deCreateDrawButton: Error creating - %x");
}

namespace {

// The list and spin-list creators: the control is made with the item's own
// direction in the engine's bidi object, which is put back on every path.
int32_t CreateSelect(DeContext* context, DeLayoutItem* item, bool list) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  desc.direction = DirectionWord(item);
  const auto* info = static_cast<const DeSelectInfo*>(item->extra);
  if (info != nullptr) {
    // These counts go to the porting layer before any row exists. The number of visible rows and
    // multiple choice are passed for list boxes alone.
    desc.words.list.carried[0] = static_cast<uintptr_t>(info->optionCount);
    desc.words.list.carried[1] = static_cast<uintptr_t>(info->groupCount);
    if (list) {
      desc.words.list.carried[2] = static_cast<uintptr_t>(info->visibleRows);
      desc.words.list.multiple = info->multiple ? 1 : 0;
    }
  }
  uint32_t mode = item->style != nullptr ? item->style->layoutBits : 0;
  // The style's bits go in through mode, and the same variable is passed again later to put the
  // engine's direction back. Every way out below this line has to make that second call once, and
  // mode must not be changed in between.
  deApplyTextDirection(context, &mode);
  zdd_MMIRect rect{};
  int32_t rc = Create(context, item, list ? ZDD_MMI_LIST : ZDD_MMI_SPINLIST, &desc, &rect);
  if (rc != 0) {
    deApplyTextDirection(context, &mode);
    LogFailure(ZDD_LOG_ERROR, list ? "deCreateDrawListBox: Error creating - %x" : "deCreateDrawComboBox: Error creating - %x", rc);
    return rc;
  }
  // The rows are put in visual order in the select's own direction: in the
  // engine's (left to right) a right-to-left option of mixed words would
  // show its words in the wrong order.
  rc = list ? deSetListItemOptGroup(context, item) : deSetComboItemOptGroup(context, item);
  deApplyTextDirection(context, &mode);
  // The direction is put back before this test, so a failed row can't leave the engine in the
  // select's direction. The control is then left in the item, not shown.
  if (rc != 0) return rc;
  // The selection is set after the rows are in, because it names rows by index. A list box gets
  // the whole array with its count, while a spin list gets just the first entry.
  if (info != nullptr && info->selected != nullptr) {
    if (list && info->selectedCount > 0) {
      rc = gPort->listSetSelection(item->controlOwner, ControlOf(item), info->selected, info->selectedCount);
    } else if (!list && info->optionCount > 0 && info->selectedCount > 0) {
      rc = gPort->spinSetSelection(item->controlOwner, ControlOf(item), info->selected[0]);
    }
    if (rc != 0) {
      LogFailure(ZDD_LOG_ERROR, list ? "deCreateDrawListBox: Error setting item - %x" : "deCreateDrawComboBox: Error setting item - %x", rc);
      return rc;
    }
  }
  return deShowNewControl(&rect, item);
}

}  // namespace

int32_t deCreateDrawListBox(DeContext* context, DeLayoutItem* item) { return CreateSelect(context, item, true); }
int32_t deCreateDrawComboBox(DeContext* context, DeLayoutItem* item) { return CreateSelect(context, item, false); }

int32_t deCreateDrawMarquee(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  desc.text = ValueText(item);
  desc.words.text.kind = kZddTextKindMarquee;
  // The copy takes its size from the description's field, so the style's marquee block must have
  // the same layout and be at least as long.
  if (item->style != nullptr) std::memcpy(&desc.words.text.marquee, item->style->marquee, sizeof(desc.words.text.marquee));
  return CreateAndShow(context, item, ZDD_MMI_TEXT, &desc, "deCreateDrawMarquee: Error creating - %x");
}

int32_t deCreateDrawPictogram(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  // The extra pointer leads to a string pointer and not to the text itself, hence the second step
  // of indirection.
  if (item->extra != nullptr) desc.words.pictogram.address = *static_cast<const char16_t* const*>(item->extra);
  return CreateAndShow(context, item, ZDD_MMI_PICTOGRAM, &desc, "deCreateDrawPictogram: Error creating - %x");
}

int32_t deCreateDrawShape(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  // For a shape the extra field holds a small number and is never followed as a pointer. Codes 0,
  // 1 and 2 become kinds 1, 2 and 3, anything else becomes 0, and a null field reads as code 0 and
  // so gives kind 1.
  const intptr_t code = reinterpret_cast<intptr_t>(item->extra);
  desc.words.shape.kind = (code >= 0 && code <= 2) ? static_cast<int32_t>(code) + 1 : 0;
  zdd_MMIRect rect{};
  const int32_t rc = Create(context, item, ZDD_MMI_SYSTEMICON, &desc, &rect);
  if (rc != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deCreateDrawShape: Error creating shape - %d - %x",
            desc.words.shape.kind, Magnitude(rc));
    return rc;
  }
  return deShowNewControl(&rect, item);
}

int32_t deCreateDrawRect(DeContext* context, DeLayoutItem* item) {
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  return CreateAndShow(context, item, ZDD_MMI_AREA, &desc, "deCreateDrawRect: Error creating - %x");
}

int32_t deCreateDrawObject(DeContext* context, DeLayoutItem* item) {
  const auto* media = static_cast<const DeMediaInfo*>(item->extra);
  // Without a media record there is nothing to draw, and that counts as success.
  if (media == nullptr) return 0;
  zdd_MMIControlDesc desc;
  StartDesc(item, &desc);
  if (media->node != nullptr) deFillImageSource(media->node, &desc.words.image.source);
  desc.words.image.source.reserved = static_cast<uint32_t>(media->mediaClass);
  zdd_MMIRect rect{};
  const int32_t rc = Create(context, item, ZDD_MMI_IMAGE, &desc, &rect);
  if (rc == 0) return deShowNewControl(&rect, item);
  // The slot is cleared first, so the fallback below starts without a handle from the failed
  // attempt.
  item->control = nullptr;
  // Running out of memory goes back to the caller. Other failures are only logged as warnings, and
  // the object is shown by its alternative text instead.
  if (rc == kDeOutOfMemory) {
    LogFailure(ZDD_LOG_ERROR, "deCreateDrawObject: Memory Error creating - %x", kDeOutOfMemory);
    return rc;
  }
  LogFailure(ZDD_LOG_WARNING, "deCreateDrawObject: Error creating - %x", rc);
  return deCreateDrawObjectImage(1, context, item);
}

int32_t deCreateDrawImage(uint8_t create, DeContext* context, DeLayoutItem* item) {
  return CreateAltText(create, context, item, false);
}
int32_t deCreateDrawObjectImage(uint8_t create, DeContext* context, DeLayoutItem* item) {
  return CreateAltText(create, context, item, true);
}

int32_t deCreateDrawSubWindow(DeContext* context, DeLayoutItem* item) {
  zdd_MMISubWindowDesc request;
  std::memset(&request, 0, sizeof(request));
  request.kind = kZddSubWindowKind;
  request.parent = item->controlOwner;
  const DeLayoutStyle* style = item->style;
  if (style != nullptr && style->border != nullptr) {
    // The borders are copied as raw memory, so the four sides of the style and the request's block
    // must be the same size. Without a style border they stay zero from the clearing above.
    static_assert(sizeof(zdd_MMIBorders) == 4 * sizeof(DeStyleBorderSide), "twelve border words");
    std::memcpy(&request.borders, style->border, sizeof(request.borders));
  }
  zdd_MMIRect rect{};
  deGetBoxRect(context, item, &rect);
  zdd_MMIHandle handle = nullptr;
  int32_t rc = gPort->createSubWindow(&request, &rect, &handle);
  if (rc != 0) {
    LogFailure(ZDD_LOG_ERROR, "deCreateDrawSubWindow: Error creating - %x", rc);
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deCreateDrawSubWindow: Type - %d, , X - %d, Y - %d, Width - %d, Height - %d", item->kind, item->x,
            item->y, static_cast<int32_t>(item->width), static_cast<int32_t>(item->height));
    if (item->element != nullptr)
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deCreateDrawSubWindow: RefID - %d, Name - %s",
              static_cast<int32_t>(item->element->sequence), item->element->name ? item->element->name : "");
    return rc;
  }
  // The handle is stored before the colours and wallpaper are tried. If one of those fails the
  // window still belongs to the item, and deDestroySubWindowControls can remove it.
  item->control = handle;
  gPort->showWindow(handle, Hidden(item) ? 0 : 1);
  const uint32_t background = style != nullptr ? style->head.backgroundColour : kZddColourUnset;
  const uint32_t text = style != nullptr ? style->head.textColour : kZddColourUnset;
  rc = gPort->setColours(handle, background, text);
  if (rc != 0) {
    LogFailure(ZDD_LOG_ERROR, "deCreateDrawSubWindow: Error setting color - %x", rc);
    return rc;
  }
  const auto* ref = static_cast<const DeBgImageRef*>(item->extra);
  // A wallpaper needs both the style's background record, which gives the repeat mode, and a node
  // with the picture. If either is absent the box is finished here.
  if (style == nullptr || style->backgroundRecord == nullptr || ref == nullptr || ref->node == nullptr) return 0;
  zdd_MMIImageSource source{};
  deFillImageSource(ref->node, &source);
  const zdd_MMIRect position{ref->offsets[0], ref->offsets[1], ref->width, ref->height};
  rc = gPort->setWallpaper(handle, source, style->backgroundRecord->repeat, &position);
  // Lack of memory is passed up so that the caller can stop; another wallpaper error ends in the
  // warning below and a result of 0.
  if (rc == kDeOutOfMemory) {
    LogFailure(ZDD_LOG_ERROR, "deCreateDrawSubWindow: Error setting wallpaper - %x", kDeOutOfMemory);
    return rc;
  }
  // Without its picture the box still stands, with its colours.
  if (rc != 0) LogFailure(ZDD_LOG_WARNING, "deCreateDrawSubWindow: Error setting wallpaper - %x", rc);
  return 0;
}
