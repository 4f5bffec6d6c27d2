// Form-control values: reading what a control holds, moving the values of a
// WML deck's controls into its variables before a task runs, the select
// variables, and the saved values that carry what the user entered across
// a re-layout.
#include <cstdio>
#include <cstring>

#include "cutils_str.h"
#include "de_keynav.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

// Reads what laid-out form controls hold, asking the native control first and falling back to the
// data on the layout box. Two walks over the leaves of laidOutPage use these readers:
// deControlsToVariables turns the values into WML variables, and deSaveFormValues collects them in
// the list at context->savedFormValues, which deFindSavedFormValue searches while a redraw runs.
// Texts and index lists that the readers hand out are copies from context->memory, and the
// receiver frees them. Both walks stop at the first error, log it and return its status.
constexpr const char* kSource = "de_formvalues";
// The joined select texts grow in steps of this many units.
constexpr uint32_t kJoinStep = 1024;

// Counts UTF-16 units without the terminator. A null pointer counts as an empty text, so callers
// can pass optional values straight in.
uint32_t wideLength(const char16_t* t) {
  uint32_t n = 0;
  while (t != nullptr && t[n] != 0) ++n;
  return n;
}

// Null comes back both for a null input and for a failed allocation, so a caller that reports
// kDeOutOfMemory on null has to rule out the null input first.
char16_t* copyWide(DeContext* c, const char16_t* t) {
  return t == nullptr ? nullptr : zdi_CUtilsWStrDup(c->memory, t);
}

// A growing UTF-16 text, for the ";"-joined select values.
struct Joined {
  // Owned by whoever declares the Joined: there is no destructor, so each path out of the
  // declaring function has to free the text or hand it on.
  char16_t* text = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
};

// Appends one piece, with a ";" in front once the text is not empty. The text is terminated again
// after each call, and on an error the old text stays in place for the caller to free.
int32_t join(DeContext* c, Joined* j, const char16_t* piece) {
  // The extra unit is the separator. A first piece of 5 units needs 5, a second one of 5 needs 6.
  uint32_t n = wideLength(piece) + (j->length > 0 ? 1 : 0);
  // Both limits keep the 32-bit sums and the allocation size below from wrapping around.
  if (n > (1u << 26) || j->length > (1u << 26)) return kDeOutOfMemory;
  if (j->length + n + 1 > j->capacity) {
    // Rounds the missing room up to whole steps. With length 1020, capacity 1024 and n = 6, 1027
    // units are needed; 3 are missing, 3 / 1024 + 1 gives one step, and the new capacity is 2048.
    uint32_t capacity = j->capacity + kJoinStep * ((j->length + n + 1 - j->capacity) / kJoinStep + 1);
    auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(c->memory, capacity, sizeof(char16_t)));
    if (text == nullptr) return kDeOutOfMemory;
    // The terminator is not copied along, because the end of this function writes a new one.
    if (j->length > 0) std::memcpy(text, j->text, j->length * sizeof(char16_t));
    zdi_CUtilsMemFree(c->memory, j->text);
    j->text = text;
    j->capacity = capacity;
  }
  if (j->length > 0) j->text[j->length++] = u';';
  uint32_t m = wideLength(piece);
  if (m > 0) std::memcpy(j->text + j->length, piece, m * sizeof(char16_t));
  j->length += m;
  j->text[j->length] = 0;
  return 0;
}

// The comparison is exact, prefix included, so callers that accept both "option" and "wml:option"
// test for both names.
bool isName(const XMLNode* n, const char* a) {
  return n->kind == kXmlNodeElement && n->name != nullptr && std::strcmp(n->name, a) == 0;
}

// Walks a select's "option" and "optgroup" elements by entry index. Indexes
// usually come in ascending order: the walk then goes on from where it
// stopped, so a long selection costs one pass over the select.
struct EntryWalk {
  // The walk state is the pair below: node is the entry with index at, or the select itself while
  // at is -1.
  XMLNode* select;
  XMLNode* node = nullptr;
  int32_t at = -1;
  XMLNode* find(int32_t index) {
    if (index < 0) return nullptr;
    // A lower index than the last one cannot be reached by going forward, so the walk starts over
    // at the select.
    if (node == nullptr || index < at) {
      node = select;
      at = -1;
    }
    for (XMLNode* n = node == select ? select->next : node->next; at < index; n = n->next) {
      // Leaving the select's subtree ends the search. node and at keep the last entry found, so a
      // later, higher index resumes there and fails in the same way.
      if (n == nullptr || !zdi_XMLIsAncestor(n, select)) return nullptr;
      // Groups take up an index like options do. In a select with a group that holds two options,
      // the group is entry 0 and the options are entries 1 and 2.
      if (!isName(n, "option") && !isName(n, "optgroup") && !isName(n, "wml:option") && !isName(n, "wml:optgroup")) {
        continue;
      }
      node = n;
      ++at;
    }
    return at == index ? node : nullptr;
  }
};

// The text nodes inside an element, joined.
int32_t elementText(DeContext* c, XMLNode* element, char16_t** out) {
  *out = nullptr;
  // The first pass adds up the lengths in 64 bits so that one allocation fits the whole text; the
  // second pass copies. Both passes must pick the same nodes, or the copy would outgrow the
  // buffer.
  uint64_t total = 0;
  // next runs in document order and also enters nested elements, so the first node that is not
  // inside the element marks its end.
  for (XMLNode* n = element->next; n != nullptr && zdi_XMLIsAncestor(n, element); n = n->next) {
    if (n->kind == kXmlNodeText) total += wideLength(n->text);
  }
  if (total > (1u << 26)) return kDeOutOfMemory;
  auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(c->memory, static_cast<uint32_t>(total) + 1, sizeof(char16_t)));
  if (text == nullptr) return kDeOutOfMemory;
  uint32_t at = 0;
  for (XMLNode* n = element->next; n != nullptr && zdi_XMLIsAncestor(n, element); n = n->next) {
    if (n->kind != kXmlNodeText) continue;
    uint32_t m = wideLength(n->text);
    if (m > 0) std::memcpy(text + at, n->text, m * sizeof(char16_t));
    at += m;
  }
  text[at] = 0;
  *out = text;
  return 0;
}

// Without a variable store this does nothing and reports success. A null value is stored as an
// empty text, which is how an empty selection clears its variable.
int32_t setVariable(DeContext* c, const char16_t* name, const char16_t* value, uint32_t mode) {
  if (c->wmlVars == nullptr) return 0;
  return zdi_WMLVarSet(c->wmlVars, name, value != nullptr ? value : u"", mode);
}

// The name with its variables substituted (the caller frees it).
int32_t substituted(DeContext* c, const char16_t* text, char16_t** out) {
  *out = nullptr;
  // A null text is no error: it yields a null result with status 0, which is why callers test the
  // pointer as well as the status.
  if (text == nullptr) return 0;
  if (c->wmlVars == nullptr) {
    *out = copyWide(c, text);
    return *out == nullptr ? kDeOutOfMemory : 0;
  }
  return zdi_WMLVarSubstitute(c->wmlVars, text, kDeWmlConvNone, out);
}

bool sameText(const char16_t* a, const char16_t* b) {
  // Null equals nothing, not even another null. deControlsToVariables relies on this for its first
  // box, when no name is remembered yet.
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

// The page being worked on takes precedence over the top page. The result is 1 for either WML kind
// and 0 otherwise, including when there is no page or document.
int32_t deIsWmlPage(const DeContext* context) {
  const DePageContext* page = context->currentPage != nullptr ? context->currentPage : context->topPage;
  if (page == nullptr || page->document == nullptr) return 0;
  return (page->document->kind == kXmlKindWml1 || page->document->kind == kXmlKindWml2) ? 1 : 0;
}

bool deIsHiddenByStyle(const DeLayoutItem* box) {
  return box->style != nullptr && (box->style->layoutBits & kDeVisibilityMask) != 0;
}

// The "wml:name" attribute wins over "name". The returned text belongs to the element and must not
// be freed.
const char16_t* deControlName(const XMLNode* element) {
  if (element == nullptr) return nullptr;
  const char16_t* name = deGetAttributeValue(element, "wml:name");
  return name != nullptr ? name : deGetAttributeValue(element, "name");
}

// A null text with status 0 means that the control has no value to give, as for a box hidden by
// style. A kDeItemHidden box is exempt from that test, so its value is still read.
int32_t deControlText(DeContext* context, DeLayoutItem* box, char16_t** outText) {
  *outText = nullptr;
  if (box->kind != kDeItemHidden && deIsHiddenByStyle(box)) return 0;
  if (box->control != nullptr && context->ownerWindow != nullptr) {
    char16_t* text = nullptr;
    auto* control = static_cast<zdd_MMIControl*>(box->control);
    int32_t status = zdd_MMIGetText(context->ownerWindow, control, &text);
    if (status == 0) {
      *outText = copyWide(context, text != nullptr ? text : u"");
      zdd_MMIFreeText(context->ownerWindow, control, text);
      return *outText == nullptr ? kDeOutOfMemory : 0;
    }
  }
  // Reached when there is no native control or window, or when reading the control failed.
  if (box->value != nullptr) {
    *outText = copyWide(context, static_cast<const char16_t*>(box->value));
    if (*outText == nullptr) return kDeOutOfMemory;
  }
  return 0;
}

int32_t deControlChecked(DeContext* context, DeLayoutItem* box, uint32_t* outChecked) {
  *outChecked = 0;
  // A box hidden by style counts as unchecked, whatever its control or its DeCheckInfo says.
  if (deIsHiddenByStyle(box)) return 0;
  if (box->control != nullptr && context->ownerWindow != nullptr) {
    int32_t check = 0;
    // A check box's native control answers only for its state, a radio
    // button only for its check: asking the other one reads "unchecked".
    auto* control = static_cast<zdd_MMIControl*>(box->control);
    const int32_t read = box->kind == kDeItemCheckBox ? zdd_MMIGetButtonState(context->ownerWindow, control, &check)
                                                      : zdd_MMIGetButtonCheck(context->ownerWindow, control, &check);
    if (read == 0) {
      *outChecked = check != 0 ? 1 : 0;
      return 0;
    }
  }
  const auto* info = static_cast<const DeCheckInfo*>(box->extra);
  if (info != nullptr) *outChecked = info->checked != 0 ? 1 : 0;
  return 0;
}

// Hands out the selected entry indexes, ended by -1, with their count. A null list with status 0
// means that nothing is selected.
int32_t deControlSelection(DeContext* context, DeLayoutItem* box, int32_t** outIndexes, int32_t* outCount) {
  *outIndexes = nullptr;
  *outCount = 0;
  const auto* info = static_cast<const DeSelectInfo*>(box->extra);
  const int32_t* from = nullptr;
  int32_t count = 0;
  int32_t* fromControl = nullptr;
  int32_t single = -1;
  if (box->control != nullptr && context->ownerWindow != nullptr) {
    auto* control = static_cast<zdd_MMIControl*>(box->control);
    if (box->kind == kDeItemListBox) {
      if (zdd_MMIListGetSelection(context->ownerWindow, control, &fromControl, &count) == 0) from = fromControl;
    } else if (zdd_MMISpinGetCurSel(context->ownerWindow, control, &single) == 0) {
      if (single >= 0) {
        from = &single;
        count = 1;
      } else {
        count = 0;
        // from is set although count is 0, so that the control's answer "nothing selected" stands
        // and the selection in the layout record is not used in its place.
        from = &single;
      }
    }
  }
  if (from == nullptr && info != nullptr) {
    from = info->selected;
    count = info->selectedCount;
  }
  if (from != nullptr && count > 0) {
    // One extra element holds the closing -1, so a count of 3 allocates 4.
    auto* copy = static_cast<int32_t*>(zdi_CUtilsMemAlloc(context->memory, static_cast<uint32_t>(count) + 1, sizeof(int32_t)));
    if (copy == nullptr) {
      if (fromControl != nullptr) zdd_MMIFreeSelection(context->ownerWindow, static_cast<zdd_MMIControl*>(box->control), fromControl);
      return kDeOutOfMemory;
    }
    int32_t n = 0;
    // A negative index ends the list early: { 2, 5, -1, 7 } with count 4 is copied as 2 and 5.
    for (int32_t i = 0; i < count && from[i] >= 0; ++i) copy[n++] = from[i];
    copy[n] = -1;
    *outIndexes = copy;
    *outCount = n;
  }
  if (fromControl != nullptr) zdd_MMIFreeSelection(context->ownerWindow, static_cast<zdd_MMIControl*>(box->control), fromControl);
  return 0;
}

// Joins the values of the selected options with ";", in the order of the indexes. An index without
// an entry is skipped. The caller frees the text.
int32_t deSelectValueList(DeContext* context, DeLayoutItem* box, const int32_t* indexes, int32_t count,
                          char16_t** outText) {
  *outText = nullptr;
  XMLNode* select = box->element;
  if (select == nullptr || indexes == nullptr) return 0;
  const bool wmlNamed = deGetAttributeValue(select, "wml:name") != nullptr;
  const bool wml1 = context->currentPage != nullptr && context->currentPage->document != nullptr &&
                    context->currentPage->document->kind == kXmlKindWml1;
  const bool wml = deIsWmlPage(context) == 1;
  Joined j;
  bool any = false;
  EntryWalk walk{select};
  for (int32_t i = 0; i < count && indexes[i] >= 0; ++i) {
    XMLNode* option = walk.find(indexes[i]);
    if (option == nullptr) continue;
    const char16_t* value = deGetAttributeValue(option, "value");
    char16_t* own = nullptr;
    int32_t status = 0;
    // An option without a value attribute stands for its own text, except in a WML 1 document or a
    // select named by "wml:name", where it contributes an empty value.
    if (value == nullptr && !wmlNamed && !wml1) {
      status = elementText(context, option, &own);
      value = own;
    }
    char16_t* sub = nullptr;
    if (status == 0 && wml && value != nullptr) {
      status = substituted(context, value, &sub);
      if (status == 0) value = sub;
    }
    // join allocates even for an empty value, so a null result means that no index led to an
    // option. own and sub are freed after this call because value may point into either of them.
    if (status == 0) status = join(context, &j, value != nullptr ? value : u"");
    zdi_CUtilsMemFree(context->memory, own);
    zdi_CUtilsMemFree(context->memory, sub);
    if (status != 0) {
      zdi_CUtilsMemFree(context->memory, j.text);
      return status;
    }
    any = true;
  }
  if (any && j.text == nullptr) {
    j.text = copyWide(context, u"");
    if (j.text == nullptr) return kDeOutOfMemory;
  }
  *outText = j.text;
  return 0;
}

// Sets up to two variables: the one named by "iname" gets the positions of the selected entries,
// counted from 1, and the one named by "name" gets their values. Indexes { 0, 2 } without option
// records give "1;3" for the first.
int32_t deSetSelectVariables(DeContext* context, DeLayoutItem* box, const int32_t* indexes, int32_t count) {
  if (context == nullptr || box == nullptr || box->element == nullptr || indexes == nullptr) return 0;
  XMLNode* select = box->element;
  const auto* info = static_cast<const DeSelectInfo*>(box->extra);
  const char16_t* iname = deGetAttributeValue(select, "wml:iname");
  if (iname == nullptr) iname = deGetAttributeValue(select, "iname");
  if (iname != nullptr) {
    Joined j;
    int32_t status = 0;
    for (int32_t i = 0; i < count && indexes[i] >= 0 && status == 0; ++i) {
      uint32_t number = static_cast<uint32_t>(indexes[i]);
      // The options array covers options and groups alike, hence the sum as its bound. The
      // record's optionNumber replaces the entry index there, since groups take up entry indexes
      // too.
      if (info != nullptr && info->options != nullptr && indexes[i] < info->optionCount + info->groupCount) {
        number = info->options[indexes[i]].optionNumber;
      }
      char16_t digits[16];
      char narrow[16];
      std::snprintf(narrow, sizeof narrow, "%u", number + 1);
      // Widens the digits one by one, terminator included. A 32-bit number has at most 10 digits,
      // so 16 units are enough.
      for (int k = 0;; ++k) {
        digits[k] = static_cast<char16_t>(narrow[k]);
        if (narrow[k] == 0) break;
      }
      status = join(context, &j, digits);
    }
    char16_t* name = nullptr;
    if (status == 0) status = substituted(context, iname, &name);
    if (status == 0 && name != nullptr) status = setVariable(context, name, j.text, kDeWmlVarReplace);
    zdi_CUtilsMemFree(context->memory, name);
    zdi_CUtilsMemFree(context->memory, j.text);
    if (status != 0) return status;
  }
  const char16_t* vname = deControlName(select);
  if (vname == nullptr) return 0;
  char16_t* text = nullptr;
  int32_t status = deSelectValueList(context, box, indexes, count, &text);
  char16_t* name = nullptr;
  if (status == 0) status = substituted(context, vname, &name);
  if (status == 0 && name != nullptr) status = setVariable(context, name, text, kDeWmlVarReplace);
  zdi_CUtilsMemFree(context->memory, name);
  zdi_CUtilsMemFree(context->memory, text);
  return status;
}

// Must run before the variables are used, as it overwrites them with what the controls hold now.
// Variables set before an error keep their new values.
int32_t deControlsToVariables(DeContext* context) {
  if (context == nullptr || context->laidOutPage == nullptr) return 0;
  const bool wml = deIsWmlPage(context) == 1;
  const char16_t* remembered = nullptr;
  for (DeLayoutItem* box = context->laidOutPage; box != nullptr; box = deNextLeafBox(box)) {
    XMLNode* element = box->element;
    int32_t status = 0;
    switch (box->kind) {
      case kDeItemTextInput:
      case kDeItemPassword:
      case kDeItemHidden: {
        const char16_t* name = deControlName(element);
        if (name == nullptr) break;
        char16_t* text = nullptr;
        status = deControlText(context, box, &text);
        if (status == 0) status = setVariable(context, name, text, kDeWmlVarReplace);
        zdi_CUtilsMemFree(context->memory, text);
        break;
      }
      case kDeItemRadio:
      case kDeItemCheckBox: {
        uint32_t checked = 0;
        status = deControlChecked(context, box, &checked);
        const char16_t* rawName = deControlName(element);
        if (status != 0 || rawName == nullptr) break;
        char16_t* name = nullptr;
        status = substituted(context, rawName, &name);
        if (status != 0) break;
        // An unchecked radio button sets nothing, since another button of its name may have
        // supplied the value. An unchecked check box empties its variable, unless a checked box of
        // the same name came just before it.
        if (checked) {
          const char16_t* rawValue = deGetAttributeValue(element, "wml:value");
          if (rawValue == nullptr) rawValue = deGetAttributeValue(element, "value");
          char16_t* value = nullptr;
          if (rawValue != nullptr) status = substituted(context, rawValue, &value);
          // A checked box without a value counts as "on" in HTML and as an empty text in WML.
          const char16_t* v = value != nullptr ? value : (wml ? u"" : u"on");
          if (status == 0) {
            // Boxes of one name in a row make a multiple choice: the later
            // value goes in front.
            const bool same = sameText(name, remembered);
            status = setVariable(context, name, v, same ? kDeWmlVarPrepend : kDeWmlVarReplace);
            // The attribute's text is kept, not the substituted copy, because that copy is freed
            // at the end of this case.
            remembered = rawName;
          }
          zdi_CUtilsMemFree(context->memory, value);
        } else if (box->kind == kDeItemCheckBox && !sameText(name, remembered)) {
          status = setVariable(context, name, u"", kDeWmlVarReplace);
        }
        zdi_CUtilsMemFree(context->memory, name);
        break;
      }
      case kDeItemListBox:
      case kDeItemComboBox: {
        int32_t* indexes = nullptr;
        int32_t count = 0;
        status = deControlSelection(context, box, &indexes, &count);
        // Without a selection there is no list, and the select's variables are left as they are.
        if (status == 0 && indexes != nullptr) status = deSetSelectVariables(context, box, indexes, count);
        zdi_CUtilsMemFree(context->memory, indexes);
        break;
      }
      default:
        break;
    }
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deControlsToVariables: Error - %x",
              static_cast<unsigned>(-status));
      return status;
    }
  }
  return 0;
}

void deFreeFormValues(DeContext* context) {
  if (context == nullptr) return;
  DeSavedFormValue* node = context->savedFormValues;
  while (node != nullptr) {
    // The link has to be read before the node that holds it is freed.
    DeSavedFormValue* next = node->next;
    zdi_CUtilsMemFree(context->memory, node->text);
    zdi_CUtilsMemFree(context->memory, node->indexes);
    zdi_CUtilsMemFree(context->memory, node);
    node = next;
  }
  // An empty head lets this function be called again, and lets deSaveFormValues start a fresh
  // list.
  context->savedFormValues = nullptr;
}

int32_t deSaveFormValues(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  deFreeFormValues(context);
  if (context->laidOutPage == nullptr) return 0;
  // tail points at the link to fill next, first the list head and then the last node's next, so
  // nodes keep the order of the boxes without a special case for the first.
  DeSavedFormValue** tail = &context->savedFormValues;
  for (DeLayoutItem* box = context->laidOutPage; box != nullptr; box = deNextLeafBox(box)) {
    const int32_t kind = box->kind;
    const bool text = kind == kDeItemTextInput || kind == kDeItemPassword || kind == kDeItemFileText;
    const bool check = kind == kDeItemRadio || kind == kDeItemCheckBox;
    const bool select = kind == kDeItemListBox || kind == kDeItemComboBox;
    if (!text && !check && !select) continue;
    DeSavedFormValue value{};
    value.element = box->element;
    int32_t status = 0;
    if (check) {
      status = deControlChecked(context, box, &value.state);
    } else if (text) {
      status = deControlText(context, box, &value.text);
    } else if (deIsHiddenByStyle(box) && kind == kDeItemComboBox) {
      value.indexes = static_cast<int32_t*>(zdi_CUtilsMemAlloc(context->memory, 2, sizeof(int32_t)));
      if (value.indexes == nullptr) status = kDeOutOfMemory;
      else {
        value.indexes[0] = 0;
        value.indexes[1] = -1;
        value.count = 1;
      }
    } else {
      status = deControlSelection(context, box, &value.indexes, &value.count);
      if (status == 0 && value.indexes == nullptr) continue;  // no selection: no node
      // A combo box keeps one entry at most. Element 1 exists because the list was allocated with
      // room for its closing -1.
      if (status == 0 && kind == kDeItemComboBox && value.count > 1) {
        value.indexes[1] = -1;
        value.count = 1;
      }
    }
    DeSavedFormValue* node = nullptr;
    if (status == 0) {
      node = static_cast<DeSavedFormValue*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeSavedFormValue)));
      if (node == nullptr) status = kDeOutOfMemory;
    }
    // The value has not been linked in yet, so its buffers are freed here. Nodes saved earlier
    // stay on the list until deFreeFormValues.
    if (status != 0) {
      zdi_CUtilsMemFree(context->memory, value.text);
      zdi_CUtilsMemFree(context->memory, value.indexes);
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSaveFormValues: Error - %x",
              static_cast<unsigned>(-status));
      return status;
    }
    *node = value;
    *tail = node;
    // The node now owns the text and indexes copied from value, which is why value is not freed on
    // this path.
    tail = &node->next;
  }
  return 0;
}

// Answers only while a redraw is running. Elements are matched by address, so the saved values fit
// the same XML tree and no other. The node stays owned by the list and is gone after the next save
// or free.
const DeSavedFormValue* deFindSavedFormValue(DeContext* context, const XMLNode* element) {
  if (context == nullptr || element == nullptr || context->redrawRunning == 0) return nullptr;
  for (const DeSavedFormValue* v = context->savedFormValues; v != nullptr; v = v->next) {
    if (v->element == element) return v;
  }
  return nullptr;
}
