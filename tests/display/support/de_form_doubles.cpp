/*
 * Gives tests the form-control boxes of a page and a temporary device directory to work in.
 * FormBoxes first gathers the control boxes already in the laid-out page; if there are none, it
 * builds them from the document's nodes and links them behind the page's last box. A non-null
 * host_ then tells the destructor to unlink and free them, so the object must go before the page
 * and context it points to. PrivateDevice works on its own: it switches the device root to a new
 * directory and puts the old one back when destroyed.
 */
#include "de_form_doubles.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_le.h"
#include "de_utils.h"
#include "plat/device.h"
#include "zdd_file.h"

#include <filesystem>
#include <unistd.h>

namespace detest {
namespace {

bool is(const XMLNode* n, const char* name) {
  return n->kind == kXmlNodeElement && n->name != nullptr && std::strcmp(n->name, name) == 0;
}

// The type is compared without regard to case. An element with no type matches nothing, so such an
// input ends up as a text input.
bool typeIs(const XMLNode* n, const char* type) {
  const char16_t* t = deGetAttributeValue(n, "type");
  return t != nullptr && zdi_CUtilsWStrCmpStrNoCase(t, type) == 0;
}

// Null stays null, so a missing value is not turned into an empty one. The zeroed extra unit is
// the terminator, and the result must be released with std::free.
char16_t* copy(const char16_t* t) {
  if (t == nullptr) return nullptr;
  size_t n = 0;
  while (t[n] != 0) ++n;
  auto* out = static_cast<char16_t*>(std::calloc(n + 1, sizeof(char16_t)));
  std::memcpy(out, t, n * sizeof(char16_t));
  return out;
}

// The attribute's presence is not enough here, unlike "multiple" and "selected" below: its value
// must be "checked" or "true".
bool checked(const XMLNode* n) {
  const char16_t* c = deGetAttributeValue(n, "checked");
  return c != nullptr && (zdi_CUtilsWStrCmpStr(c, "checked") == 0 || zdi_CUtilsWStrCmpStr(c, "true") == 0);
}

bool isControl(int32_t kind) {
  switch (kind) {
    case kDeItemTextInput: case kDeItemPassword: case kDeItemRadio: case kDeItemCheckBox:
    case kDeItemSubmit: case kDeItemReset: case kDeItemHidden: case kDeItemButton:
    case kDeItemFileText: case kDeItemFileBrowse: case kDeItemListBox: case kDeItemComboBox:
      return true;
    default:
      return false;
  }
}

// An item comes before its children and they before its next sibling; box() counts in this order.
void collect(DeLayoutItem* item, std::vector<DeLayoutItem*>* out) {
  for (; item != nullptr; item = item->next) {
    if (isControl(item->kind)) out->push_back(item);
    collect(item->firstChild, out);
  }
}

}  // namespace

FormBoxes::FormBoxes(DeContext* context) : context_(context) {
  host_ = context->laidOutPage;
  if (host_ == nullptr || context->currentPage == nullptr || context->currentPage->document == nullptr) return;
  collect(host_->firstChild, &items_);
  if (!items_.empty()) {
    host_ = nullptr;  // the layout's boxes: the engine lets them go
    return;
  }
  made_ = true;
  oldLast_ = host_->lastChild;
  // Made boxes are stacked from the page's bottom edge, 16 apart: a height of 200 gives 200, 216,
  // 232.
  int32_t y = static_cast<int32_t>(host_->height);
  auto add = [&](XMLNode* element, int32_t kind, void* value, void* extra) {
    auto* item = static_cast<DeLayoutItem*>(std::calloc(1, sizeof(DeLayoutItem)));
    item->element = element;
    item->kind = kind;
    item->value = value;
    item->extra = extra;
    item->flags = static_cast<uint8_t>(kDeItemFocusable | (value != nullptr ? kDeItemOwnerHeap : 0));
    item->x = 0;
    item->y = y;
    item->width = 40;
    item->height = 16;
    y += 16;
    item->parent = host_;
    item->previous = host_->lastChild;
    if (host_->lastChild != nullptr) host_->lastChild->next = item;
    else host_->firstChild = item;
    host_->lastChild = item;
    items_.push_back(item);
  };
  // The nodes form one list in which an element's contents follow it, so next also leads into
  // children.
  for (XMLNode* n = context->currentPage->document->root; n != nullptr; n = n->next) {
    if (is(n, "input")) {
      if (typeIs(n, "checkbox") || typeIs(n, "radio")) {
        auto* info = static_cast<DeCheckInfo*>(std::calloc(1, sizeof(DeCheckInfo)));
        // The name is borrowed from the node, so the destructor frees info but not this.
        info->name = deGetAttributeValue(n, "name");
        info->checked = checked(n) ? 1 : 0;
        add(n, typeIs(n, "radio") ? kDeItemRadio : kDeItemCheckBox, nullptr, info);
      } else if (typeIs(n, "submit")) {
        add(n, kDeItemSubmit, nullptr, nullptr);
      } else if (typeIs(n, "reset")) {
        add(n, kDeItemReset, nullptr, nullptr);
      } else if (typeIs(n, "file")) {
        // The text field starts empty: only the user names a file.
        add(n, kDeItemFileText, nullptr, std::calloc(1, sizeof(DeInputInfo)));
        add(n, kDeItemFileBrowse, nullptr, nullptr);
      } else {
        int32_t kind = typeIs(n, "hidden") ? kDeItemHidden : (typeIs(n, "password") ? kDeItemPassword : kDeItemTextInput);
        add(n, kind, copy(deGetAttributeValue(n, "value")), std::calloc(1, sizeof(DeInputInfo)));
      }
    } else if (is(n, "textarea")) {
      const char16_t* text = n->next != nullptr && n->next->kind == kXmlNodeText ? n->next->text : nullptr;
      add(n, kDeItemTextInput, copy(text), std::calloc(1, sizeof(DeInputInfo)));
    } else if (is(n, "select")) {
      auto* info = static_cast<DeSelectInfo*>(std::calloc(1, sizeof(DeSelectInfo)));
      info->multiple = deGetAttributeValue(n, "multiple") != nullptr ? 1 : 0;
      std::vector<XMLNode*> options;
      // Ends at the first node outside the select; options nested deeper inside it still count.
      for (XMLNode* o = n->next; o != nullptr && zdi_XMLIsAncestor(o, n); o = o->next) {
        if (is(o, "option")) options.push_back(o);
      }
      info->optionCount = static_cast<int32_t>(options.size());
      info->entryCount = info->optionCount;
      info->options = static_cast<DeOptionInfo*>(std::calloc(options.size() + 1, sizeof(DeOptionInfo)));
      // Holds every option's index plus the closing -1: with the second and third options selected
      // it reads 1, 2, -1.
      info->selected = static_cast<int32_t*>(std::calloc(options.size() + 2, sizeof(int32_t)));
      for (size_t i = 0; i < options.size(); ++i) {
        info->options[i].optionNumber = static_cast<uint32_t>(i);
        info->options[i].enabled = 1;
        if (deGetAttributeValue(options[i], "selected") != nullptr) info->selected[info->selectedCount++] = static_cast<int32_t>(i);
      }
      info->selected[info->selectedCount] = -1;
      add(n, info->multiple ? kDeItemListBox : kDeItemComboBox, nullptr, info);
    }
  }
}

FormBoxes::~FormBoxes() {
  if (host_ == nullptr) return;
  host_->lastChild = oldLast_;
  if (oldLast_ != nullptr) oldLast_->next = nullptr;
  else host_->firstChild = nullptr;
  // Focus on a box about to be freed is dropped first, or the context would keep a dangling
  // pointer.
  if (context_->focusedBox != nullptr) {
    for (DeLayoutItem* item : items_) {
      if (context_->focusedBox == item) context_->focusedBox = nullptr;
    }
  }
  for (DeLayoutItem* item : items_) {
    // The value may have been replaced since the box was made, so the owner bits choose the
    // matching release.
    const uint8_t owner = item->flags & kDeItemValueOwnerMask;
    if (owner == kDeItemOwnerMemory) zdi_CUtilsMemFree(context_->memory, item->value);
    else std::free(item->value);
    if (item->kind == kDeItemListBox || item->kind == kDeItemComboBox) {
      auto* info = static_cast<DeSelectInfo*>(item->extra);
      std::free(info->options);
      std::free(info->selected);
      std::free(info->initialSelected);
    }
    std::free(item->extra);
    std::free(item);
  }
}

PrivateDevice::PrivateDevice() {
  previous_ = plat::DeviceRoot();
  // mkdtemp writes the name into this array, so it can't be a string literal. On failure root_
  // stays empty and the destructor leaves the device root alone.
  char pattern[] = "/tmp/kivo-forms-device-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  root_ = pattern;
  plat::SetDeviceRoot(root_);
  zdd_FileSystem fs = 0;
  zdd_FileSystemInit(&fs);
  zdd_FileMakeDir(fs, u"TempFiles");
  zdd_FileSystemRelease(fs);
}

PrivateDevice::~PrivateDevice() {
  if (root_.empty()) return;
  plat::SetDeviceRoot(previous_);
  std::error_code ignored;
  // The overload with an error code reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(root_, ignored);
}

// The old value is freed before the new text is copied, so text must not point into it. Null
// leaves the box without a value or owner; the other flags are kept.
void FormBoxes::setValue(DeLayoutItem* item, const char16_t* text) const {
  const uint8_t owner = item->flags & kDeItemValueOwnerMask;
  if (owner == kDeItemOwnerMemory) zdi_CUtilsMemFree(context_->memory, item->value);
  else if (owner == kDeItemOwnerHeap) std::free(item->value);
  item->value = copy(text);
  item->flags = static_cast<uint8_t>((item->flags & ~kDeItemValueOwnerMask) | (text != nullptr ? kDeItemOwnerHeap : 0));
}

DeLayoutItem* FormBoxes::box(int32_t kind, int n) const {
  for (DeLayoutItem* item : items_) {
    // n counts from zero and drops only on a box of the right kind, so 1 finds the second such
    // box.
    if (item->kind == kind && n-- == 0) return item;
  }
  return nullptr;
}

}  // namespace detest
