// Rendering helpers: option rows of list boxes and spin lists, the state a
// form control leaves in its item before it goes, radio groups, sub-windows
// moved with their wallpaper and the walks over their children, the aspect
// fit of an image box and the global-history report of a page.
#include <cmath>
#include <cstring>
#include <string>

#include "bidi.h"
#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_le.h"
#include "de_process.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "xml_tree.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "de_re_utils";

unsigned Magnitude(int32_t code) { return unsigned(code < 0 ? -int64_t(code) : code); }

zdd_MMIControl* ControlOf(const DeLayoutItem* item) { return static_cast<zdd_MMIControl*>(item->control); }

// The root box is not counted here. DestroyWindowTree handles its starting item as a window
// whatever its kind, so this test matters for children only.
bool IsSubWindow(int32_t kind) { return kind == kDeItemBox || kind == kDeItemFloatBox || kind == kDeItemEmbedBox; }

// The item's own page comes first, then the current page, then the top page. The result is null
// when none of them is set, so callers have to check it.
DePageContext* PageOf(DeContext* context, const DeLayoutItem* item) {
  if (item->page != nullptr) return item->page;
  return context->currentPage != nullptr ? context->currentPage : context->topPage;
}

bool PageIsRightToLeft(const DeContext* context) {
  const DePageContext* page = context->currentPage;
  return page != nullptr && page->document != nullptr && page->document->rightToLeft != 0;
}

// The visual form of a row's text, or null when the logical text stays (no
// bidi object, nothing reordered, or no memory for it).
char16_t* VisualText(DeContext* context, const char16_t* text) {
  if (context->bidi == nullptr || text == nullptr || *text == 0) return nullptr;
  // The length is counted by hand with an upper bound of 0x100000 units, so a text without its end
  // mark can't keep the loop going for ever.
  uint32_t n = 0;
  while (text[n] != 0 && n < 0x100000) ++n;
  BidiLine line{text, n, 0, 0};
  BidiResult r{};
  uint8_t rtl = 0;
  const int32_t st = bidiReorderLine(context->bidi, &line, &rtl, &r);
  // Only the reordered text is wanted, so both index maps are freed at once, whether or not the
  // call succeeded.
  zdi_CUtilsMemFree(context->bidi->memory, r.logicalToVisual);
  zdi_CUtilsMemFree(context->bidi->memory, r.visualToLogical);
  // A result with fewer units than the input would show a cut-off row, so it is treated like a
  // failure and the caller keeps the logical text.
  if (st != 0 || r.count < n || r.visual == nullptr) {
    zdi_CUtilsMemFree(context->bidi->memory, r.visual);
    return nullptr;
  }
  return r.visual;
}

// The test for null has to come first: VisualText returns null when there is no bidi object, and
// then there is no memory owner to read. The text came from the bidi object's memory, so it must
// go back there and not to the context's.
void FreeVisual(DeContext* context, char16_t* visual) {
  if (visual != nullptr) zdi_CUtilsMemFree(context->bidi->memory, visual);
}

int32_t InsertRows(DeContext* context, DeLayoutItem* item, bool list) {
  auto* info = static_cast<DeSelectInfo*>(item->extra);
  if (info == nullptr || info->options == nullptr) return 0;
  // Options and group headings share one array, so both counts are added: 5 options under 2
  // headings make 7 rows. A heading takes a row index like any option.
  const int32_t count = info->optionCount + info->groupCount;
  if (count <= 0) return 0;
  const bool rtl = PageIsRightToLeft(context);
  const DeDrawPort* port = deDrawPort();
  int32_t rc = 0;
  // The first row that fails ends the loop, and its code is returned. Rows inserted before it stay
  // in the control.
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    const DeOptionInfo& entry = info->options[i];
    // Only a page that reads right to left has its rows reordered. When no visual form comes back,
    // the entry's own text is used.
    char16_t* visual = rtl ? VisualText(context, entry.text) : nullptr;
    const char16_t* text = visual != nullptr ? visual : entry.text;
    if (list) {
      zdd_MMIListItem row{i, text, {0, 0, 0}};
      rc = entry.group ? port->listInsertItemCopy(item->controlOwner, ControlOf(item), &row)
                       : port->listInsertItem(item->controlOwner, ControlOf(item), &row);
      if (rc != 0)
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                entry.group ? "deSetListItemOptGroup: Error creating optgroup %d - %x"
                            : "deSetListItemOptGroup: Error setting opton text %d - %x",
                int(i), Magnitude(rc));
    } else {
      zdd_MMISpinItem row{i, {0, 0}, text};
      rc = entry.group ? port->spinInsertItemCopy(item->controlOwner, ControlOf(item), &row)
                       : port->spinInsertItem(item->controlOwner, ControlOf(item), &row);
      if (rc != 0)
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                entry.group ? "deSetComboItemOptGroup: Error creating optgroup %d - %x"
                            : "deSetComboItemOptGroup: Error setting option text %d - %x",
                int(i), Magnitude(rc));
    }
    // Reached after a failed insert too, since the loop tests the code only once the body is done,
    // so the reordered text is not leaked.
    FreeVisual(context, visual);
  }
  return rc;
}

// A list box's selection as the toolkit reports it, copied into the engine's
// memory and ended by -1 like the layout's own array, so that one owner frees
// every array the record holds.
int32_t SaveListSelection(DeContext* context, DeLayoutItem* item, DeSelectInfo* info) {
  const DeDrawPort* port = deDrawPort();
  int32_t* indices = nullptr;
  int32_t count = 0;
  const int32_t rc = port->listGetSelection(item->controlOwner, ControlOf(item), &indices, &count);
  if (rc != 0) return rc;
  if (count < 0) count = 0;
  // One place more than the count is reserved for the closing -1. Rows 2 and 5 are stored as 2, 5,
  // -1 with a count of 2, and an empty selection still gets an array that holds just -1.
  auto* copy = static_cast<int32_t*>(zdi_CUtilsMemAlloc(context->memory, uint32_t(count) + 1, sizeof(int32_t)));
  if (copy != nullptr) {
    for (int32_t i = 0; i < count; ++i) copy[i] = indices[i];
    copy[count] = -1;
  }
  // The toolkit's array goes back to the toolkit before the copy is checked, so it is released
  // even when the copy could not be made. In that case the record keeps its old selection.
  if (indices != nullptr) port->freeSelection(item->controlOwner, ControlOf(item), indices);
  if (copy == nullptr) return kDeOutOfMemory;
  // The first save moves the layout's array to initialSelected instead of freeing it, which keeps
  // the page's original choice. Once that field is set, selected is a copy from an earlier save
  // and can be freed.
  if (info->initialSelected != nullptr) {
    zdi_CUtilsMemFree(context->memory, info->selected);
  } else {
    info->initialSelected = info->selected;
    info->initialSelectedCount = info->selectedCount;
  }
  info->selected = copy;
  info->selectedCount = count;
  return 0;
}

int32_t SaveSpinSelection(DeContext* context, DeLayoutItem* item, DeSelectInfo* info) {
  int32_t index = -1;
  const int32_t rc = deDrawPort()->spinGetCurSel(item->controlOwner, ControlOf(item), &index);
  // A negative index means no current row. The record is then left alone and 0 is returned, as it
  // is not an error.
  if (rc != 0 || index < 0) return rc;
  if (info->initialSelected == nullptr || info->selected == nullptr) {
    if (info->initialSelected == nullptr) {
      info->initialSelected = info->selected;
      info->initialSelectedCount = info->selectedCount;
    } else {
      zdi_CUtilsMemFree(context->memory, info->selected);
    }
    // The old array has just been freed or handed to initialSelected. Clearing the field before
    // the allocation means a failure leaves an empty selection and not a second pointer to that
    // array.
    info->selected = nullptr;
    info->selectedCount = 0;
    auto* pair = static_cast<int32_t*>(zdi_CUtilsMemAlloc(context->memory, 2, sizeof(int32_t)));
    if (pair == nullptr) return kDeOutOfMemory;
    pair[0] = index;
    pair[1] = -1;
    info->selected = pair;
    info->selectedCount = 1;
    return 0;
  }
  // By now selected is an array apart from the original, so it is overwritten in place. If the
  // layout chose 2 and the user picked 4 and then 1, the first save allocates 4, -1 and the second
  // only changes the 4 to 1.
  info->selected[0] = index;
  info->selectedCount = 1;
  return 0;
}

bool SameName(const char16_t* a, const char16_t* b) {
  // Two missing names count as equal, so radio buttons without a name share one group. A missing
  // name does not match an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  return std::char_traits<char16_t>::compare(a, b, std::char_traits<char16_t>::length(a) + 1) == 0;
}

const char16_t* RadioName(const DeLayoutItem* item) {
  const auto* info = static_cast<const DeCheckInfo*>(item->extra);
  return info != nullptr ? info->name : nullptr;
}

// The wallpaper as the sub-window was first given it.
int32_t SetWallpaper(DeLayoutItem* item) {
  const DeLayoutStyle* style = item->style;
  const auto* ref = static_cast<const DeBgImageRef*>(item->extra);
  if (style == nullptr || style->backgroundRecord == nullptr || ref == nullptr || ref->node == nullptr) return 0;
  const DeDrawPort* port = deDrawPort();
  // The old picture is cleared before the new one is set, and if clearing fails the new one is not
  // tried. Source and position are built just as in deCreateDrawSubWindow, so the picture comes
  // back the same.
  int32_t rc = port->clearWallpaper(item->control);
  if (rc != 0) return rc;
  zdd_MMIImageSource source{};
  deFillImageSource(ref->node, &source);
  const zdd_MMIRect position{ref->offsets[0], ref->offsets[1], ref->width, ref->height};
  return port->setWallpaper(item->control, source, style->backgroundRecord->repeat, &position);
}


// Boxes nest no deeper than layout keeps elements open; the bound keeps a
// damaged tree from running the stack out.
constexpr int32_t kDeMaxSubWindowDepth = 256;

int32_t DestroyWindowTree(DeContext* context, DeLayoutItem* item, int32_t depth) {
  int32_t rc = 0;
  // At the depth limit the children are no longer visited, but the box's own window is still
  // destroyed below.
  if (depth < kDeMaxSubWindowDepth) {
    // Children go before their parent's window, because their controls are destroyed through it.
    // Only lack of memory stops the walk; after any other error the next child is still handled.
    for (DeLayoutItem* child = item->firstChild; child != nullptr && rc != kDeOutOfMemory; child = child->next) {
      if (child->control == nullptr) continue;
      if (IsSubWindow(child->kind)) {
        // The owner is dropped because the parent window is about to go. deUpdateSubWindowChildren
        // sets it again from the parent's window.
        child->controlOwner = nullptr;
        rc = DestroyWindowTree(context, child, depth + 1);
      } else {
        rc = deDestroyControl(context, child);
      }
    }
  }
  if (item->control == nullptr) return rc;
  const DeDrawPort* port = deDrawPort();
  if (item->style != nullptr && item->style->backgroundRecord != nullptr) port->clearWallpaper(item->control);
  const int32_t gone = port->destroySubWindow(item->control);
  // Cleared even when the destroy call reported an error, so a later walk doesn't try the same
  // handle again. A child's error is returned ahead of this window's own.
  item->control = nullptr;
  return rc != 0 ? rc : gone;
}

}  // namespace

// ---- Option rows

int32_t deSetListItemOptGroup(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return kDeBadArgument;
  return InsertRows(context, item, true);
}

int32_t deSetComboItemOptGroup(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return kDeBadArgument;
  return InsertRows(context, item, false);
}

// ---- Saving a control's state

int32_t deDestroyControl(DeContext* context, DeLayoutItem* item) {
  if (item == nullptr || item->control == nullptr) return 0;
  const DeDrawPort* port = deDrawPort();
  int32_t query = 0;
  bool queried = true;
  switch (item->kind) {
    case kDeItemTextInput:
    case kDeItemPassword:
    case kDeItemFileText: {
      char16_t* text = nullptr;
      query = port->getText(item->controlOwner, ControlOf(item), &text);
      if (query == 0 && context != nullptr) {
        // The old value is released while the item's flags still describe its owner; changing the
        // flags first would free it in the wrong way.
        deFreeBoxValue(context, item);
        item->value = text;
        // The new text came from the toolkit, so it is marked as the control's and not as engine
        // memory. A null text gets no owner bit.
        item->flags = uint8_t((item->flags & ~kDeItemValueOwnerMask) | (text != nullptr ? kDeItemOwnerControl : 0));
      }
      break;
    }
    case kDeItemRadio:
    case kDeItemCheckBox: {
      int32_t state = 0;
      query = item->kind == kDeItemRadio ? port->getButtonCheck(item->controlOwner, ControlOf(item), &state)
                                         : port->getButtonState(item->controlOwner, ControlOf(item), &state);
      auto* info = static_cast<DeCheckInfo*>(item->extra);
      // Any state other than 0 is stored as 1. The creators read this field when the button is
      // made again.
      if (query == 0 && info != nullptr) info->checked = state != 0 ? 1 : 0;
      break;
    }
    case kDeItemListBox:
    case kDeItemComboBox: {
      auto* info = static_cast<DeSelectInfo*>(item->extra);
      if (info != nullptr && context != nullptr)
        query = item->kind == kDeItemListBox ? SaveListSelection(context, item, info)
                                             : SaveSpinSelection(context, item, info);
      break;
    }
    default:
      // Kinds that keep no state return the result of destroying the control. For the form kinds
      // the result of reading the state is returned instead: if reading gives -5 and destroying
      // gives 0, the caller gets -5.
      queried = false;
      break;
  }
  // The control goes even when its state could not be read.
  const int32_t destroyed = port->destroyControl(item->controlOwner, ControlOf(item));
  item->control = nullptr;
  return queried ? query : destroyed;
}

// ---- Radio groups

int32_t deCreateRadioGrpHead(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return kDeBadArgument;
  auto* info = static_cast<DeCheckInfo*>(item->extra);
  // A button made again (scrolled back) is in its group already.
  if (info == nullptr || info->group != nullptr) return 0;
  DePageContext* page = PageOf(context, item);
  if (page == nullptr) return 0;
  // A group has no name of its own and is found by the name of its first member. A group without
  // members can't match.
  DeRadioGroup* group = page->radioGroups;
  while (group != nullptr && !(group->members != nullptr && SameName(RadioName(group->members->item), info->name)))
    group = group->next;
  if (group == nullptr) {
    // A new group is made only while a current page with rendering information exists. Otherwise
    // the button is left without a group and 0 is returned.
    if (context->currentPage == nullptr || context->currentPage->renderingInfo == nullptr) return 0;
    void* handle = nullptr;
    const int32_t rc = deDrawPort()->createRadioGroup(item->controlOwner, &handle);
    if (rc != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCreateRadioGrpHead: Error creating Radio Group Head - %x", Magnitude(rc));
      return rc;
    }
    // Neither record has its next pointer set below, so the ends of both lists depend on the
    // allocator handing out zeroed memory.
    auto* made = static_cast<DeRadioGroup*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeRadioGroup)));
    auto* member = made != nullptr
                       ? static_cast<DeRadioMember*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeRadioMember)))
                       : nullptr;
    // One test covers both allocations, since the member is not tried when the group failed. The
    // toolkit's group was made earlier and has to be undone here, or its handle would be lost.
    if (member == nullptr) {
      zdi_CUtilsMemFree(context->memory, made);
      deDrawPort()->destroyRadioGroup(item->controlOwner, handle);
      return kDeOutOfMemory;
    }
    member->item = item;
    made->handle = handle;
    made->members = member;
    DeRadioGroup** link = &page->radioGroups;
    while (*link != nullptr) link = &(*link)->next;
    *link = made;
    info->group = handle;
    return 0;
  }
  auto* member = static_cast<DeRadioMember*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeRadioMember)));
  if (member == nullptr) return kDeOutOfMemory;
  member->item = item;
  // The walk finds the end of the list and, if the new button is checked, unchecks every earlier
  // member on the way. With A checked, adding a checked B leaves only B checked; adding an
  // unchecked C afterwards changes nothing.
  DeRadioMember** link = &group->members;
  for (; *link != nullptr; link = &(*link)->next) {
    if (info->checked == 0) continue;
    DeLayoutItem* earlier = (*link)->item;
    auto* earlierInfo = static_cast<DeCheckInfo*>(earlier->extra);
    if (earlierInfo != nullptr) earlierInfo->checked = 0;
    // A member without a control needs no toolkit call: its record was cleared above, and
    // deCreateDrawRadiobox reads that when it makes the button.
    if (earlier->control != nullptr) deDrawPort()->setButtonCheck(earlier->controlOwner, ControlOf(earlier), 0);
  }
  *link = member;
  info->group = group->handle;
  return 0;
}

void deFreeRadioGroups(DeContext* context, DePageContext* page) {
  if (context == nullptr || page == nullptr) return;
  // Each group and member is unlinked before it is freed, so the next pointer is never read from
  // released memory. The items that the members point to are not freed here.
  while (DeRadioGroup* group = page->radioGroups) {
    page->radioGroups = group->next;
    while (DeRadioMember* member = group->members) {
      group->members = member->next;
      zdi_CUtilsMemFree(context->memory, member);
    }
    if (group->handle != nullptr) deDrawPort()->destroyRadioGroup(context->ownerWindow, group->handle);
    zdi_CUtilsMemFree(context->memory, group);
  }
}

// ---- Sub-windows

int32_t deSubWndMoveSetWallpaper(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr || item->control == nullptr) return 0;
  zdd_MMIRect rect{};
  // The root box is placed by its own coordinates, and the other boxes by the view rectangle that
  // deGetBoxRect works out.
  if (item->kind == kDeItemRootBox) {
    rect = {item->x, item->y, int32_t(item->width), int32_t(item->height)};
  } else {
    deGetBoxRect(context, item, &rect);
  }
  const DeDrawPort* port = deDrawPort();
  int32_t rc = port->moveWindow(item->control, &rect);
  if (rc != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSubWndMoveSetWallpaper: Error moving - %x",
            Magnitude(rc));
    // A failed move also skips the colours and wallpaper. Only lack of memory is reported upwards,
    // so one box that can't be moved doesn't stop the page.
    return rc == kDeOutOfMemory ? rc : 0;
  }
  const DeLayoutStyle* style = item->style;
  rc = port->setColours(item->control, style != nullptr ? style->head.backgroundColour : kZddColourUnset,
                        style != nullptr ? style->head.textColour : kZddColourUnset);
  // The wallpaper is set only after the colours have been accepted. Either failure ends in the
  // same messages below.
  if (rc == 0) rc = SetWallpaper(item);
  if (rc == 0) return 0;
  if (rc == kDeOutOfMemory) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSubWndMoveSetWallpaper: Memoru Error setting wallpaper - %x", Magnitude(kDeOutOfMemory));
    return rc;
  }
  zdd_Log(ZDD_LOG_WARNING, kDeLogModule, kSource, __LINE__, "deSubWndMoveSetWallpaper: Error setting wallpaper- %x",
          Magnitude(rc));
  return 0;
}

int32_t deUpdateSubWindowChildren(DeContext* context, DeLayoutItem* item, uint8_t force) {
  if (context == nullptr || item == nullptr) return kDeBadArgument;
  int32_t rc = 0;
  for (DeLayoutItem* child = item->firstChild; child != nullptr && rc != kDeOutOfMemory; child = child->next) {
    // The owner is refreshed before the child is updated, because a box that was destroyed and
    // made again has a new window. A child with the old owner would address one that is gone.
    child->controlOwner = item->control;
    switch (child->kind) {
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
        rc = deUpdateTextImageControl(context, child, force);
        break;
      // Hidden fields have no control to update. The code is reset to 0 so that an earlier child's
      // error is not returned for this one.
      case kDeItemHidden:
        rc = 0;
        break;
      case kDeItemBox:
      case kDeItemFloatBox:
      case kDeItemEmbedBox:
        rc = deUpdateSubWindowControl(context, child, force);
        break;
      default:
        rc = deUpdateControl(context, child, 1, force);
        break;
    }
  }
  return rc;
}

int32_t deDestroySubWindowControls(DeContext* context, DeLayoutItem* item) {
  if (context == nullptr || item == nullptr) return kDeBadArgument;
  // The given box loses its own window as well as its children's, and its control is null
  // afterwards.
  return DestroyWindowTree(context, item, 0);
}

// ---- Image boxes

void deGetZoomedImageSize(int32_t fitMode, DeContext* context, const DeLayoutItem* item, const DeDataNode* node,
                          zdd_MMIRect* rect) {
  if (context == nullptr || item == nullptr || node == nullptr || rect == nullptr) return;
  // Mode 1 fits the picture only when the style leaves the width or the height open, and mode 2
  // always fits it. With any other mode the rectangle stays as it came.
  if (fitMode == 1) {
    if (item->style != nullptr && item->style->width > 0 && item->style->height > 0) return;
  } else if (fitMode != 2) {
    return;
  }
  // The sizes are held in 64 bits because the fit multiplies two of them before dividing, which
  // could overflow 32 bits.
  int64_t zw = node->result[0], zh = node->result[1];
  if (zw <= 0 || zh <= 0) return;
  // A zoom of 0 means that no zoom is applied. Rounding up keeps a small picture from vanishing: 3
  // pixels at 10 percent are 0.3 and become 1.
  if (context->zoomPercent != 0) {
    zw = int64_t(std::ceil(double(zw) * context->zoomPercent * 0.01));
    zh = int64_t(std::ceil(double(zh) * context->zoomPercent * 0.01));
  }
  const int64_t w = rect->width, h = rect->height;
  if (w <= 0 || h <= 0 || zw <= 0 || zh <= 0) return;
  // The heights agree, so only the width can be off. A 200 by 100 picture in a 100 by 100 box
  // gives q = 50, and the height drops to 50. In a 400 by 100 box q is 200, more than the height,
  // and the width becomes 100 * 400 / 200 = 200.
  if (h == zh) {
    if (w == zw) return;
    const int64_t q = zh * w / zw;
    if (q <= h) {
      rect->height = deSat(q);
    } else if (q > 0) {
      rect->width = deSat(h * w / q);
    }
  } else {
    // Here q is the width that suits the box's height. For a 200 by 100 picture, a 300 by 50 box
    // gives q = 100 and shrinks to 100 by 50. A 100 by 200 box gives q = 400, which is too wide,
    // so the height becomes 200 * 100 / 400 = 50. The box is never enlarged.
    const int64_t q = zw * h / zh;
    if (q > w) {
      rect->height = deSat(h * w / q);
    } else {
      rect->width = deSat(q);
    }
  }
}

// ---- Global history

int32_t deAddGlobalHistory(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DePageContext* page = context->currentPage;
  const char16_t* address = nullptr;
  // The first source that exists decides, even if its address is null; the later ones are not
  // tried then.
  if (context->pageContentNode != nullptr) {
    address = context->pageContentNode->uri;
  } else if (page != nullptr && page->pageUrl != nullptr) {
    address = page->pageUrl;
  } else if (page != nullptr && page->contentNode != nullptr) {
    address = page->contentNode->uri;
  } else if (context->pageDataNode != nullptr) {
    address = context->pageDataNode->uri;
  }
  DeHistoryRecord record{};
  record.operation = 1;
  // The record borrows the address and the title and lives on the stack, so the application has to
  // copy what it wants to keep before the callback returns.
  record.url = const_cast<char16_t*>(address);
  record.title = page != nullptr ? page->title : nullptr;
  // Without a callback there is nobody to report to, and that counts as success. Otherwise the
  // callback's own result is returned.
  if (context->appCallback == nullptr) return 0;
  return context->appCallback(context->appData, context->ownerWindow, kDeAppEventHistory, &record);
}
