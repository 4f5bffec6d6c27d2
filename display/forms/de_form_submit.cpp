// HTML form submission and the activation of form controls.
//
// A submit walks the nodes after the form element up to the next form,
// takes each named input, select and textarea through its layout box, and
// adds a pair or a part per included field, then the activated button's own
// pair. A file field uploads only what the user chose: its text box's
// control text or stored value, which only the browse answer and typing
// fill; the "value" attribute and WML variables never name a file.
#include <cstdlib>
#include <cstring>

#include "cutils_str.h"
#include "de_display.h"
#include "de_form.h"
#include "de_forms.h"
#include "de_keynav.h"
#include "de_process.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_form_submit";

// Accepts null, so tree walks can pass the pointer that ended them. Names are compared with case,
// and text nodes never match.
bool is(const XMLNode* n, const char* a) {
  return n != nullptr && n->kind == kXmlNodeElement && n->name != nullptr && std::strcmp(n->name, a) == 0;
}

// A missing attribute arrives here as null and counts as no match, so callers need no check of
// their own.
bool equalsNoCase(const char16_t* value, const char* word) {
  return value != nullptr && zdi_CUtilsWStrCmpStrNoCase(value, word) == 0;
}

bool required(const DeLayoutItem* box) {
  return box->style != nullptr && (box->style->layoutBits & kDeInputRequiredMask) == 0x80000u;
}

// Decided from the element's type attribute and not from a layout box, so the answer is the same
// for an input that has no box.
bool isFileInput(const XMLNode* element) {
  return is(element, "input") && equalsNoCase(deGetAttributeValue(element, "type"), "file");
}

// Two null texts are not equal: radios without a name must not fall into one group in
// deSelectRadio. The loop ends at the first difference or at the end of a, so "ab" against "abc"
// compares 0 with 'c' and fails.
bool sameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

// Walks the leaf boxes from the start of the page at each call and returns the first match.
// Callers must handle null, which means no page is laid out or the element made no box.
DeLayoutItem* deFindBoxOfElement(DeContext* context, XMLNode* element) {
  if (context->laidOutPage == nullptr || element == nullptr) return nullptr;
  for (DeLayoutItem* box = context->laidOutPage; box != nullptr; box = deNextLeafBox(box)) {
    // A file input makes a text box and then its button: the text box counts.
    if (box->element == element) return box;
  }
  return nullptr;
}

// Tries the element itself, then its ancestors, then the chain of previous nodes. The last step
// finds the form of a control that is not nested in it but merely follows it, which agrees with
// deBuildFormBody walking on from the form through the next links.
XMLNode* deFindForm(XMLNode* element) {
  if (element == nullptr) return nullptr;
  if (is(element, "form")) return element;
  for (XMLNode* p = element->parent; p != nullptr; p = p->parent) {
    if (is(p, "form")) return p;
  }
  for (XMLNode* p = element->previous; p != nullptr; p = p->previous) {
    if (is(p, "form")) return p;
  }
  return nullptr;
}

// The outputs are cleared first, so after an error there is nothing to free. A return of 0 with
// *outIncluded still 0 means the field is left out, as for an unchecked box. The caller frees
// *outValue only when *outOwned is set, because it may also point to a literal or to the element's
// attribute.
int32_t deFieldValue(XMLNode* element, DeContext* context, const char16_t** outValue, uint8_t* outOwned,
                     uint8_t* outCheckedNoValue, uint8_t* outIncluded) {
  *outValue = nullptr;
  *outOwned = 0;
  *outCheckedNoValue = 0;
  *outIncluded = 0;
  DeLayoutItem* box = deFindBoxOfElement(context, element);
  // An element without a box is still sent, with an empty text that is a literal and so not owned.
  if (box == nullptr) {
    *outIncluded = 1;
    *outValue = u"";
    return 0;
  }
  switch (box->kind) {
    case kDeItemHidden:
    case kDeItemTextInput:
    case kDeItemPassword:
    case kDeItemFileText: {
      char16_t* text = nullptr;
      int32_t status = deControlText(context, box, &text);
      if (status != 0) return status;
      // Hidden fields are exempt, since the user has no way to fill them. The text can be an
      // allocated empty string, so it is released before the error return, which hands nothing
      // out. The error ends the whole submit: deBuildFormBody passes it on and deSubmitForm then
      // sends nothing.
      if (box->kind != kDeItemHidden && (text == nullptr || text[0] == 0) && required(box)) {
        zdi_CUtilsMemFree(context->memory, text);
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deFieldValue: Required field empty");
        return kDeRequiredEmpty;
      }
      *outValue = text != nullptr ? text : u"";
      *outOwned = text != nullptr ? 1 : 0;
      *outIncluded = 1;
      return 0;
    }
    case kDeItemRadio:
    case kDeItemCheckBox: {
      uint32_t checked = 0;
      int32_t status = deControlChecked(context, box, &checked);
      // One return for two cases: a failure gives its status, an unchecked control gives 0 with
      // nothing included.
      if (status != 0 || checked == 0) return status;
      *outIncluded = 1;
      *outValue = deGetAttributeValue(element, "value");
      // A checked control without a value attribute is only flagged here, because what is sent for
      // it depends on the page type, which deBuildFormBody knows.
      if (*outValue == nullptr) *outCheckedNoValue = 1;
      return 0;
    }
    case kDeItemListBox:
    case kDeItemComboBox: {
      int32_t* indexes = nullptr;
      int32_t count = 0;
      int32_t status = deControlSelection(context, box, &indexes, &count);
      char16_t* text = nullptr;
      if (status == 0 && indexes != nullptr) status = deSelectValueList(context, box, indexes, count, &text);
      // Released before the status is looked at, so the failing path does not leak the index
      // array.
      zdi_CUtilsMemFree(context->memory, indexes);
      if (status != 0) return status;
      // No text means no selected value, and the field is then left out instead of being sent
      // empty.
      if (text != nullptr) {
        *outValue = text;
        *outOwned = 1;
        *outIncluded = 1;
      }
      return 0;
    }
    // Buttons end up here and are not included. The one that was activated adds its pair through
    // deAppendSubmitPair, so the other buttons of the form send nothing.
    default:
      return 0;
  }
}

// Appends the fields in document order and stops at the first error, leaving what was built so far
// in body and spool for the caller to free.
int32_t deBuildFormBody(XMLNode* form, DeContext* context, uint8_t get, const char* boundary, DeFormBody* body,
                        DeSpoolRecord* spool) {
  const bool wml = deIsWmlPage(context) == 1;
  for (XMLNode* n = form->next; n != nullptr && !is(n, "form"); n = n->next) {
    if (!is(n, "input") && !is(n, "select") && !is(n, "textarea")) continue;
    const char16_t* name = deControlName(n);
    if (name == nullptr) continue;
    const char16_t* value = nullptr;
    uint8_t owned = 0, checkedNoValue = 0, included = 0;
    int32_t status = 0;
    char16_t* variable = nullptr;
    const bool file = isFileInput(n);
    // A file field's path comes from the user only, never from a variable.
    if (wml && !file && context->wmlVars != nullptr &&
        zdi_WMLVarGet(context->wmlVars, name, kDeWmlVarReadBack, &variable) == 0 && variable != nullptr &&
        variable[0] != 0) {
      // A variable that is not empty replaces deFieldValue altogether, including its check for
      // required fields, which such a value would pass anyway. The text stays owned by variable,
      // so owned remains 0 and it is freed once, below.
      value = variable;
      included = 1;
    } else {
      // The lookup may have returned an allocated empty string. It is freed and the pointer
      // cleared so that the common release at the end of the loop body does not free it again.
      zdi_CUtilsMemFree(context->memory, variable);
      variable = nullptr;
      status = deFieldValue(n, context, &value, &owned, &checkedNoValue, &included);
    }
    if (status == 0 && included) {
      if (file) {
        // An upload needs all three: a chosen path, a multipart boundary and a post.
        if (value != nullptr && value[0] != 0 && boundary != nullptr && !get) {
          status = deAppendFilePart(context, boundary, name, value, spool, body);
        } else if (value == nullptr || value[0] == 0 || boundary == nullptr || get) {
          // Without a chosen file, or outside a multipart post, the field
          // goes as the text it holds (an empty one for no choice).
          status = deAppendField(context, boundary, name, value != nullptr ? value : u"", body);
        }
      } else if (checkedNoValue) {
        // A checked box without a value goes as "on" from an HTML page and is left out on a WML
        // page.
        if (!wml) status = deAppendField(context, boundary, name, u"on", body);
      } else {
        status = deAppendField(context, boundary, name, value != nullptr ? value : u"", body);
      }
    }
    // Both releases come before the status check, so a field that fails to append does not leak
    // its texts.
    if (owned) zdi_CUtilsMemFree(context->memory, const_cast<char16_t*>(value));
    zdi_CUtilsMemFree(context->memory, variable);
    if (status != 0) return status;
  }
  // Text fields that follow a file field are still in the buffer at this point. Writing them out
  // now keeps the parts in field order in the spool file.
  if (spool->inFile) return deSpoolBuffer(context, spool, body);
  return 0;
}

// Adds the pair of the button that caused the submit. Nothing is added when the form itself was
// activated or when the button has no name.
int32_t deAppendSubmitPair(XMLNode* activated, DeContext* context, const char* boundary, DeSpoolRecord* spool,
                           DeFormBody* body) {
  (void)spool;
  if (activated == nullptr || is(activated, "form")) return 0;
  const char16_t* name = deControlName(activated);
  if (name == nullptr) return 0;
  const char16_t* value = deGetAttributeValue(activated, "value");
  // deAppendField does the escaping for a given value, and a multipart part takes the default text
  // unescaped, so both can go through it directly.
  if (value != nullptr || boundary != nullptr) {
    return deAppendField(context, boundary, name, value != nullptr ? value : u"Submit Query", body);
  }
  // The default value goes urlencoded as it stands, already escaped.
  int32_t status = deAppendField(context, nullptr, name, u"", body);
  // The call before wrote the name with an empty value, and these bytes complete it: a button
  // named "go" after a=1 gives "a=1&go=Submit%20Query". Passed through the encoder, the "%" would
  // be escaped a second time. The count of 14 leaves out the terminator.
  if (status == 0) status = deAppendBytes(context, body, "Submit%20Query", 14);
  return status;
}

// Each step runs only while status is 0, and the releases at the end run in either case. The one
// early return comes before anything is allocated, so a new step should set status rather than
// return.
int32_t deSubmitForm(XMLNode* activated, DeContext* context) {
  XMLNode* form = deFindForm(activated);
  if (form == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSubmitForm: No form");
    return kDeNoForm;
  }
  // Anything but "post", a missing method included, is a get.
  const uint8_t get = equalsNoCase(deGetAttributeValue(form, "method"), "post") ? 0 : 1;
  char* boundary = nullptr;
  const char16_t* enctype = deGetAttributeValue(form, "enctype");
  int32_t status = 0;
  // A multipart body cannot go in a query (its CR LF would reach the
  // request line): a get form sends its fields urlencoded.
  if (!get && enctype != nullptr && zdi_CUtilsWStrCmpStrNoCase(enctype, "multipart/form-data") == 0) {
    // From here on a boundary that is not null also serves as the sign that the body is multipart.
    boundary = deMakeBoundary(context);
    if (boundary == nullptr) status = kDeOutOfMemory;
  }
  // Zeroed so that the releases at the end find valid empty records even when the build is
  // skipped.
  DeFormBody body{};
  DeSpoolRecord spool{};
  CUtilsNVList* headers = nullptr;
  if (status == 0) status = deBuildFormBody(form, context, get, boundary, &body, &spool);
  if (status == 0) status = deAppendSubmitPair(activated, context, boundary, &spool, &body);
  const char16_t* action = deGetAttributeValue(form, "action");
  // Checked after the fields, so an empty required field is reported before a missing action. An
  // action that is present but empty passes.
  if (status == 0 && action == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSubmitForm: No action");
    status = kDeNoAction;
  }
  if (status == 0 && boundary != nullptr) {
    // The closing line has to follow the button's part. Both were added to the buffer after
    // deBuildFormBody last wrote it to the spool, hence the second write to the file.
    status = deAppendClosing(context, boundary, &body);
    if (status == 0 && spool.inFile) status = deSpoolBuffer(context, &spool, &body);
    if (status == 0) status = deAddMultipartHeader(context, boundary, &headers);
  }
  if (status == 0) {
    DePostData post{};
    DePostData* record = nullptr;
    // The record borrows the spool path or the body bytes, which are freed further down after the
    // call. Once spooling has begun the file holds the body, so it is preferred over the buffer. A
    // form that gave no bytes is sent with a null record.
    if (spool.inFile) {
      post = DePostData{spool.total, kDePostDataFile, spool.path};
      record = &post;
    } else if (body.length > 0) {
      post = DePostData{body.length, 0, body.bytes};
      record = &post;
    }
    status = deSendGoRequest(get, action, record, form, headers, context);
  }
  deFreeHeaders(context, headers);
  zdi_CUtilsMemFree(context->memory, boundary);
  deFreeFormBody(context, &body);
  deFreeSpool(context, &spool);
  return status;
}

// ---- Activation

int32_t deSelectRadio(DeLayoutItem* box, DeContext* context) {
  const auto* info = static_cast<const DeCheckInfo*>(box->extra);
  if (info == nullptr) return 0;
  XMLNode* form = deFindForm(box->element);
  // Keeps the first failure while the loop goes on, so one failing control does not leave the rest
  // of the group with old states.
  int32_t first = 0;
  for (DeLayoutItem* b = context->laidOutPage; b != nullptr; b = deNextLeafBox(b)) {
    if (b->kind != kDeItemRadio || b->extra == nullptr) continue;
    auto* other = static_cast<DeCheckInfo*>(b->extra);
    // The group the first rendering made, or before it the layout's rule:
    // same name in the same form.
    bool member = info->group != nullptr ? other->group == info->group
                                         : (sameText(other->name, info->name) && deFindForm(b->element) == form);
    // The activated box is handled even when the group test fails for it, as it does for a radio
    // with neither group nor name.
    if (!member && b != box) continue;
    // Activating the second of three radios in a group gives them 0, 1, 0.
    const uint32_t state = b == box ? 1 : 0;
    if (b->control != nullptr && context->ownerWindow != nullptr) {
      int32_t status = zdd_MMISetButtonCheck(context->ownerWindow, static_cast<zdd_MMIControl*>(b->control),
                                             static_cast<int32_t>(state));
      if (status != 0 && first == 0) first = status;
    }
    // Stored whether or not there is a live control, so the state is also right on a page that has
    // none.
    other->checked = state;
  }
  return first;
}

// Unlike a submit, a reset without a form is not an error. Nothing may return between the begin
// and end of painting, so failures inside the loop go through status, which also ends the loop.
// Fields handled before a failure stay reset.
int32_t deResetForm(XMLNode* element, DeContext* context) {
  XMLNode* form = deFindForm(element);
  if (form == nullptr) return 0;
  if (context->ownerWindow != nullptr) zdd_MMIBeginPaint(context->ownerWindow);
  const bool wml = deIsWmlPage(context) == 1;
  bool changed = false;
  int32_t status = 0;
  for (XMLNode* n = form->next; n != nullptr && !is(n, "form") && status == 0; n = n->next) {
    if (!is(n, "input") && !is(n, "textarea") && !is(n, "select")) continue;
    DeLayoutItem* box = deFindBoxOfElement(context, n);
    if (box == nullptr) continue;
    // Null without a window, in which case just the stored state of the box is reset.
    zdd_MMIControl* control = context->ownerWindow != nullptr ? static_cast<zdd_MMIControl*>(box->control) : nullptr;
    switch (box->kind) {
      case kDeItemRadio:
      case kDeItemCheckBox: {
        const char16_t* checkedAttr = deGetAttributeValue(n, "checked");
        uint32_t state = (checkedAttr != nullptr && (zdi_CUtilsWStrCmpStr(checkedAttr, "true") == 0 ||
                                                     zdi_CUtilsWStrCmpStr(checkedAttr, "checked") == 0))
                             ? 1
                             : 0;
        const char16_t* name = deControlName(n);
        char16_t* variable = nullptr;
        // On a WML page an existing variable decides alone and the checked attribute no longer
        // counts. An empty variable therefore leaves the box unchecked.
        if (wml && name != nullptr && context->wmlVars != nullptr &&
            zdi_WMLVarGet(context->wmlVars, name, kDeWmlVarReadBack, &variable) == 0 && variable != nullptr) {
          const char16_t* value = deGetAttributeValue(n, "value");
          state = 0;
          // The variable is a list separated by ";". With "a;bc;d" and the value "bc", the items
          // have lengths 1, 2 and 1, and the second one matches and sets state to 1.
          for (const char16_t* p = variable; value != nullptr && *p != 0;) {
            const char16_t* end = p;
            while (*end != 0 && *end != u';') ++end;
            size_t len = static_cast<size_t>(end - p);
            size_t vlen = 0;
            while (value[vlen] != 0) ++vlen;
            // The lengths are compared first, which stops "ab" from matching "abc" and keeps
            // memcmp within both texts.
            if (len == vlen && std::memcmp(p, value, len * sizeof(char16_t)) == 0) state = 1;
            // Steps over a separator but never over the terminator, so the loop condition still
            // sees the end of the text.
            p = *end == 0 ? end : end + 1;
          }
        }
        zdi_CUtilsMemFree(context->memory, variable);
        if (control != nullptr) status = zdd_MMISetButtonCheck(context->ownerWindow, control, static_cast<int32_t>(state));
        if (auto* info = static_cast<DeCheckInfo*>(box->extra)) info->checked = state;
        changed = true;
        break;
      }
      case kDeItemTextInput:
      case kDeItemPassword:
      case kDeItemFileText: {
        const char16_t* initial = deGetAttributeValue(n, "value");
        // The initial text of a textarea is its first child. The next link runs in document order,
        // so the following node is a child only if its parent is this element.
        if (is(n, "textarea") && initial == nullptr && n->next != nullptr && n->next->kind == kXmlNodeText &&
            n->next->parent == n) {
          initial = n->next->text;
        }
        // A file field starts again empty: only the user names a file.
        if (box->kind == kDeItemFileText || isFileInput(n)) initial = nullptr;
        const char16_t* name = deControlName(n);
        // The variable has to be reset as well, because deBuildFormBody prefers a variable that is
        // not empty and would otherwise send the old text.
        if (wml && name != nullptr && context->wmlVars != nullptr) {
          status = zdi_WMLVarSet(context->wmlVars, name, initial != nullptr ? initial : u"", kDeWmlVarReplace);
        }
        if (status == 0 && control != nullptr) status = zdd_MMISetText(context->ownerWindow, control, initial != nullptr ? initial : u"");
        if (status == 0) {
          // Copied before the old value is freed, so running out of memory leaves the box with its
          // former value intact.
          char16_t* copy = initial != nullptr ? zdi_CUtilsWStrDup(context->memory, initial) : nullptr;
          if (initial != nullptr && copy == nullptr) {
            status = kDeOutOfMemory;
          } else {
            deFreeBoxValue(context, box);
            box->value = copy;
            // The ownership bits must describe the new value: a copy belongs to the context's
            // memory, and a null value has no owner.
            box->flags = static_cast<uint8_t>((box->flags & ~kDeItemValueOwnerMask) | (copy != nullptr ? kDeItemOwnerMemory : 0));
          }
        }
        changed = true;
        break;
      }
      case kDeItemListBox:
      case kDeItemComboBox: {
        auto* info = static_cast<DeSelectInfo*>(box->extra);
        if (info == nullptr || info->initialSelected == nullptr || info->selected == nullptr) break;
        int32_t count = info->initialSelectedCount;
        for (int32_t i = 0; i < count; ++i) info->selected[i] = info->initialSelected[i];
        // The list ends with -1 after the last index, so selected needs room for one entry more
        // than the initial count. Initial indexes 2 and 5 become 2, 5, -1 with a count of 2.
        info->selected[count] = -1;
        info->selectedCount = count;
        if (control != nullptr) {
          // A list control takes the whole index list, a combo control a single index: the first
          // initial one, or 0 when there is none.
          status = box->kind == kDeItemListBox
                       ? zdd_MMIListSetSelection(context->ownerWindow, control, info->selected, count)
                       : zdd_MMISpinSetSelection(context->ownerWindow, control, count > 0 ? info->selected[0] : 0);
        }
        changed = true;
        break;
      }
      default:
        break;
    }
  }
  if (context->ownerWindow != nullptr) zdd_MMIEndPaint(context->ownerWindow, changed ? 1 : 0);
  return status;
}

// Asks the application for a file through an event. A refusal or a missing name counts as a
// cancelled dialog: the field keeps its content and the result is 0.
int32_t deBrowseFile(DeLayoutItem* box, DeContext* context) {
  DeBrowseRequest request{box->element != nullptr ? deGetAttributeValue(box->element, "accept") : nullptr, nullptr,
                          box, 0};
  int32_t answer = deRaise(context, kDeAppEventBrowse, &request);
  if (answer != 0 || request.fileName == nullptr) {
    // The name comes from the application as a C heap string, so it is released with free and not
    // through the context's memory.
    std::free(request.fileName);
    return 0;
  }
  DeFileBrowseEvent chosen{0, request.fileName, box, 0};
  return deHandleFileBrowseResult(&chosen, context);
}

// Tries the indexes in order, up to count or the first negative one, and returns the first node
// that carries a pick action: the option itself or an onevent inside it. Options are counted from
// 0 across nested groups, so an option in a group after one plain option has index 1.
XMLNode* deFindPickTarget(const int32_t* indexes, int32_t count, XMLNode* select) {
  if (indexes == nullptr || select == nullptr) return nullptr;
  for (int32_t i = 0; i < count && indexes[i] >= 0; ++i) {
    int32_t at = -1;
    XMLNode* option = nullptr;
    for (XMLNode* n = select->next; n != nullptr && zdi_XMLIsAncestor(n, select); n = n->next) {
      if (is(n, "option") || is(n, "wml:option")) {
        option = n;
        ++at;
      } else if (option != nullptr && !zdi_XMLIsAncestor(n, option)) {
        // Leaving the option's subtree clears it, so an onevent placed between options is not
        // credited to the option before it.
        option = nullptr;
      }
      if (option == nullptr || at != indexes[i]) continue;
      // An option comes before its children in the walk, so its own attribute wins over an onevent
      // within it.
      if (n == option && (deGetAttributeValue(n, "wml:onpick") != nullptr || deGetAttributeValue(n, "onpick") != nullptr)) {
        return n;
      }
      if ((is(n, "onevent") || is(n, "wml:onevent"))) {
        const char16_t* type = deGetAttributeValue(n, "type");
        if (type != nullptr && (zdi_CUtilsWStrCmpStr(type, "onpick") == 0 || zdi_CUtilsWStrCmpStr(type, "pick") == 0)) {
          return n;
        }
      }
    }
  }
  return nullptr;
}

// Takes the two kinds of node that deFindPickTarget returns: an onevent runs its own task, an
// option sends a link request for its resolved URL. The prefixed attribute goes before the plain
// one.
int32_t deRunPick(XMLNode* target, DeContext* context) {
  if (target == nullptr) return 0;
  if (is(target, "onevent") || is(target, "wml:onevent")) return deRunElementTask(context, target);
  const char16_t* pick = deGetAttributeValue(target, "wml:onpick");
  if (pick == nullptr) pick = deGetAttributeValue(target, "onpick");
  if (pick == nullptr) return 0;
  char16_t* url = nullptr;
  int32_t status = deResolveURL(context, pick, &url);
  if (status != 0) return status;
  return deSendTaskRequest(kDeTaskRequestLink, url, target, context);
}

namespace {
// Must run before a task or submit starts. On a WML page it copies the controls into the
// variables, which deBuildFormBody reads first. Callers give up the action when it fails.
int32_t beforeTask(DeContext* context) {
  deStopPageTimers(context);
  if (deIsWmlPage(context) == 1) return deControlsToVariables(context);
  return 0;
}
}  // namespace

// Entry point for activating a control. A box kind without an action gives 0, as do null
// arguments.
int32_t deActivateBox(DeContext* context, DeLayoutItem* box) {
  if (context == nullptr || box == nullptr) return 0;
  switch (box->kind) {
    case kDeItemRadio:
      return deSelectRadio(box, context);
    case kDeItemSubmit: {
      int32_t status = beforeTask(context);
      return status != 0 ? status : deSubmitForm(box->element, context);
    }
    case kDeItemReset:
      return deResetForm(box->element, context);
    case kDeItemFileBrowse:
      return deBrowseFile(box, context);
    case kDeItemListBox:
    case kDeItemComboBox: {
      int32_t index = -1;
      auto* info = static_cast<const DeSelectInfo*>(box->extra);
      // The live control knows the current choice, so it is asked first. The stored selection
      // serves when there is no control or no window.
      if (box->control != nullptr && context->ownerWindow != nullptr) {
        auto* control = static_cast<zdd_MMIControl*>(box->control);
        int32_t status = box->kind == kDeItemListBox ? zdd_MMIListGetCurSel(context->ownerWindow, control, &index)
                                                     : zdd_MMISpinGetCurSel(context->ownerWindow, control, &index);
        if (status != 0) return status;
      } else if (info != nullptr && info->selected != nullptr && info->selectedCount > 0) {
        index = info->selected[0];
      }
      if (index < 0) return 0;
      int32_t one[2] = {index, -1};
      // Looked up before beforeTask, so choosing an option without a pick action leaves the page
      // timers running.
      XMLNode* target = deFindPickTarget(one, 1, box->element);
      if (target == nullptr) return 0;
      int32_t status = beforeTask(context);
      return status != 0 ? status : deRunPick(target, context);
    }
    case kDeItemDoButton: {
      int32_t status = beforeTask(context);
      return status != 0 ? status : deRunElementTask(context, box->element);
    }
    default:
      return 0;
  }
}
