// Freeing the layout-box tree. A box owns its native control, its layout
// style, its value (by the ownership bits of its flags), its own record and,
// for a sub-window, its children; the boxes come from the layout-item pool.
// Kept apart from the page freeing so that layout can free its own boxes
// without the rest of the display engine.
#include <cstdlib>

#include "de_display.h"
#include "de_draw.h"
#include "de_drm.h"
#include "de_find.h"
#include "de_form.h"
#include "de_frames.h"
#include "de_image.h"
#include "de_le.h"
#include "zdd_mmi.h"

namespace {

// Kinds whose record (the item's extra) is the box's own: the boxes'
// frame and background records. The records of form controls, images,
// objects and pictograms are made by their layout modules, which free them
// with their kinds (an image's media record only borrows its content node,
// which is the content data list's).
bool ownsRecord(int32_t kind) { return kind >= kDeItemBox; }

bool isSubWindowKind(int32_t kind) { return kind >= kDeItemBox && kind <= kDeItemEmbedBox; }

void freeItemRecord(DeContext* context, DeLayoutItem* box, uint8_t poolFlag) {
  // An image page's one image (no element) owns its image record.
  bool imagePage = box->kind == kDeItemImage && box->element == nullptr;
  if (deFreeEmbedRecord(context, box)) {
    // a media object's or placeholder's record, freed by its kind
  } else if (ownsRecord(box->kind) || imagePage) {
    zdi_CUtilsMemFree(context->memory, box->extra);
  } else if (box->extra != nullptr) {
    // Form controls, images and pictograms: the records their layout made.
    deFreeFormControlInfo(context, box->kind, box->extra);
    deFreeImageInfo(context, box->kind, box->extra);
  }
  box->extra = nullptr;
  deFreeLayoutStyle(context, box->style);
  box->style = nullptr;
  deFreeBoxValue(context, box);
  if (poolFlag == 1) {
    if ((box->flags & kDeItemFocusable) != 0 && context->focusedBoxCount > 0) {
      // the focusable count belongs to focus handling; nothing counts it yet
    }
    if (context->itemPool == nullptr || !zdi_CMemFree(context->itemPool, box)) {
      zdi_CUtilsMemFree(context->memory, box);
    }
  }
}

}  // namespace

// ---- Radio groups

void deReleaseRadioBox(DeContext* context, DeLayoutItem* box) {
  if (box == nullptr || box->kind != kDeItemRadio) return;
  // The group is found by its first member's name, so a member freed and
  // left in the list would be read after it is gone.
  for (DePageContext* page = context->topPage; page != nullptr; page = page->next) {
    for (DeRadioGroup** link = &page->radioGroups; *link != nullptr; link = &(*link)->next) {
      DeRadioGroup* group = *link;
      DeRadioMember** member = &group->members;
      while (*member != nullptr && (*member)->item != box) member = &(*member)->next;
      if (*member == nullptr) continue;
      DeRadioMember* gone = *member;
      *member = gone->next;
      zdi_CUtilsMemFree(context->memory, gone);
      if (auto* info = static_cast<DeCheckInfo*>(box->extra)) info->group = nullptr;
      if (group->members == nullptr) {
        // The last button takes the native group with it.
        *link = group->next;
        if (group->handle != nullptr) {
          zdd_MMIHandle owner =
              box->controlOwner != nullptr ? static_cast<zdd_MMIHandle>(box->controlOwner) : context->ownerWindow;
          deDrawPort()->destroyRadioGroup(owner, group->handle);
        }
        zdi_CUtilsMemFree(context->memory, group);
      }
      return;
    }
  }
}

// ---- Boxes

void deFreeBoxValue(DeContext* context, DeLayoutItem* box) {
  if (box->value == nullptr) return;
  switch (box->flags & kDeItemValueOwnerMask) {
    case kDeItemOwnerMemory:
      zdi_CUtilsMemFree(context->memory, box->value);
      break;
    case kDeItemOwnerControl:
      zdd_MemFree(box->value);
      break;
    case kDeItemOwnerHeap:
      std::free(box->value);
      break;
    default:
      break;  // borrowed
  }
  box->value = nullptr;
  box->flags = static_cast<uint8_t>(box->flags & ~kDeItemValueOwnerMask);
}

void deDestroyBoxControls(DeContext* context, DeLayoutItem* box) {
  if (box == nullptr) return;
  if (isSubWindowKind(box->kind)) {
    // Children first: their controls live in the sub-window.
    for (DeLayoutItem* child = box->firstChild; child != nullptr; child = child->next) {
      deDestroyBoxControls(context, child);
    }
    if (box->control != nullptr) zdd_MMIDestroySubWindow(static_cast<zdd_MMIHandle>(box->control));
  } else if (box->control != nullptr) {
    zdd_MMIDestroyControl(context->ownerWindow, static_cast<zdd_MMIControl*>(box->control));
  }
  box->control = nullptr;
}

void deFreeBoxTree(uint8_t poolFlag, DeContext* context, DeLayoutItem* first) {
  // Boxes nest at most as deep as layout keeps elements open, so the
  // recursion into sub-windows stays bounded.
  DeLayoutItem* box = first;
  while (box != nullptr) {
    DeLayoutItem* next = box->next;
    if (isSubWindowKind(box->kind)) {
      deFreeBoxTree(poolFlag, context, box->firstChild);
      box->firstChild = nullptr;
      box->lastChild = nullptr;
      if (box->control != nullptr) zdd_MMIDestroySubWindow(static_cast<zdd_MMIHandle>(box->control));
      box->control = nullptr;
    } else {
      deDestroyBoxControls(context, box);
    }
    if (context->focusedBox == box) context->focusedBox = nullptr;
    if (context->firstVisible == box) context->firstVisible = nullptr;
    if (context->lastVisible == box) context->lastVisible = nullptr;
    // Nothing may draw on or refresh a box after it goes.
    deFindBoxGone(context->pageOps.findState, box);
    deDRMRemoveWaitingBox(nullptr, box, context);
    deReleaseRadioBox(context, box);
    freeItemRecord(context, box, poolFlag);
    box = next;
  }
}

void deFreeLayoutItem(DeContext* context, DeLayoutItem* item) {
  if (item == nullptr) return;
  DeLayoutItem* next = item->next;
  item->next = nullptr;
  deFreeBoxTree(1, context, item);
  (void)next;
}

void deFreeBoxes(DeContext* context) {
  DeLayoutItem* root = context->laidOutPage;
  context->laidOutPage = nullptr;
  context->focusedBox = nullptr;
  context->focusedBoxCount = 0;
  context->firstVisible = nullptr;
  context->lastVisible = nullptr;
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) p->frameBox = nullptr;
  if (root == nullptr) return;
  if (context->ownerWindow != nullptr) zdd_MMIBeginPaint(context->ownerWindow);
  deFreeBoxTree(1, context, root);
  if (context->ownerWindow != nullptr) zdd_MMIEndPaint(context->ownerWindow, 0);
}

