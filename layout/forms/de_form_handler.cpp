// Form control layout: one layout item per control, measured with the page
// lists' control-size rules, with its kind, value and extra data.
//
// Every control handler follows the same steps: the line state's gap and
// half-leading are opened for the control and put back afterwards, the
// remaining line width is taken (ending the line first when the control's
// own box has no room), the control is measured, placed and filled, and its
// access keys are claimed and bound. Handlers that need their element's
// content (select, textarea, button, do) wait in the resume slot until the
// node after the content has arrived. In WML decks the controls read their
// starting state from the WML variables and write it back; during a redraw
// they take it from the values the user entered before.
#include "de_form.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_handlers.h"
#include "de_image.h"
#include "de_style.h"
#include "de_text.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "driver/de_text_calls.h"
#include "fmt_wmlformat.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_form_handler";
// The visibility code of a hidden input's item style.
constexpr uint32_t kVisibilityHidden = 0x1000;
// The input-required codes of the layout bits: allowed to stay empty, or required.
constexpr uint32_t kInputMayBeEmpty = 0x80000;
constexpr uint32_t kInputRequiredCode = 0x40000;
// Counts a page gives for sizes (size, cols, rows) saturate here, like lengths.
constexpr int64_t kMaxCount = kDeStyleMaxLength;

// Status codes here are negative, so the sign is dropped before a %x format prints them: kDeWait,
// -0x20201, is logged as 20201 instead of a long two's complement number.
void LogCode(const char* format, int32_t code) {
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, format, code < 0 ? -code : code);
}
void LogText(const char* text) { zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "%s", text); }

// The match is exact and case-sensitive, and a prefix is part of the name, so a caller that
// accepts both spellings tests both, as deFlushDoList does with "do" and "wml:do". Null and
// non-element nodes answer false, which lets the walks pass any node.
bool Is(const XMLNode* n, const char* name) {
  return n && n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0;
}
// Park needs this to tell two cases apart: a missing node after an element can mean the end of the
// document or content that has yet to come, and the more-data flag is what decides.
bool Arriving(const DePageContext* page) {
  return page && page->contentNode && (page->contentNode->flags & kDeDataMoreData) != 0;
}
int32_t DocKind(const DeContext* ctx) { return deDocKind(ctx->currentPage); }
bool IsWml(const DeContext* ctx) {
  const int32_t k = DocKind(ctx);
  return k == kXmlKindWml1 || k == kXmlKindWml2;
}
// Either sign makes the handlers look for a value the user entered earlier (deFindSavedFormValue)
// before they fall back on the page's attributes and the WML variables.
bool Redrawing(const DeContext* ctx) { return ctx->redrawRunning != 0 || ctx->relayoutState == 2; }
bool Visible(const DeStyle* style) { return style && (style->layoutBits & kDeVisibilityMask) == 0; }
bool EqualNoCase(const char16_t* v, const char* word) { return v && zdi_CUtilsWStrCmpStrNoCase(v, word) == 0; }
bool Equal(const char16_t* v, const char* word) { return v && zdi_CUtilsWStrCmpStr(v, word) == 0; }
// The terminator is compared too, so "ab" does not equal "abc". Two missing texts are not the
// same: in UniqueAgainst, two do elements with neither name nor type therefore both count as
// unique.
bool SameText(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  return std::char_traits<char16_t>::compare(a, b, std::char_traits<char16_t>::length(a) + 1) == 0;
}
int32_t Length(const char16_t* t) { return t ? int32_t(std::char_traits<char16_t>::length(t)) : 0; }

const char16_t* Attr(const XMLNode* e, const char* name) { return deGetAttributeValue(e, name); }
// "wml:name" in WML decks (when given), else "name".
const char16_t* ControlName(const DeContext* ctx, const XMLNode* e) {
  const char16_t* n = IsWml(ctx) ? Attr(e, "wml:name") : nullptr;
  return n ? n : Attr(e, "name");
}

// The integer at the start of a text, saturated at the 32-bit bounds.
int64_t LeadingInteger(const char16_t* t) {
  while (t && (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')) ++t;
  // A missing attribute arrives here as null and counts as 0, so callers can pass the answer of
  // Attr unchecked.
  if (!t) return 0;
  bool negative = false;
  if (*t == '-' || *t == '+') negative = *t++ == '-';
  int64_t v = 0;
  // The cap is applied after each digit, so v * 10 stays far inside 64 bits however long the text
  // is. It lies one above INT32_MAX to let a negative reach -2147483648, while the return line
  // holds a positive to 2147483647. Reading stops at the first non-digit: "12px" gives 12.
  for (; *t >= '0' && *t <= '9'; ++t) v = std::min<int64_t>(v * 10 + (*t - '0'), int64_t(INT32_MAX) + 1);
  return negative ? -v : std::min<int64_t>(v, INT32_MAX);
}
// A count attribute (size, cols, rows): 0 when absent or not positive.
int32_t CountAttr(const XMLNode* e, const char* name) {
  return int32_t(std::clamp<int64_t>(LeadingInteger(Attr(e, name)), 0, kMaxCount));
}

bool Disabled(const XMLNode* e) {
  const char16_t* v = Attr(e, "disabled");
  return EqualNoCase(v, "true") || EqualNoCase(v, "disabled");
}

int32_t Default(const DeContext* ctx, int32_t word) { return deLayoutDefault(ctx, word); }
// Reads the settings table directly, where Default goes through deLayoutDefault. A word outside
// the table gives 0, which callers take as "no limit" for the maximum rows and columns.
int32_t RawDefault(const DeContext* ctx, int32_t word) {
  return word >= 0 && word < kDeLayoutDefaults ? ctx->layoutDefaults[word] : 0;
}
// The work counter is unsigned and grows with each placed control. A slot outside the table, or a
// cost of 0 or less, adds nothing, so the counter cannot be driven backwards.
void AddCost(DeContext* ctx, int32_t slot) {
  const int32_t c = slot >= 0 && slot < kDeLayoutCosts ? ctx->layoutCosts[slot] : 0;
  if (c > 0) ctx->layoutWork += uint32_t(c);
}

DeStyle* TopStyle(const DeContext* ctx) { return deParentStyle(ctx); }

// Step 1 of every control: the gap and half-leading of form controls, put
// back to 0 when the control is done (or failed).
class ControlSpacing {
 public:
  explicit ControlSpacing(DeLayoutInfo* li) : li_(li) {}
  // Closing in the destructor covers each early return, so a failed control does not leave its gap
  // to the text after it. Close writes 0 instead of the earlier values, so two of these must not
  // be open at once: deHandleInputFile makes its own after the one inside deHandleInputText has
  // gone.
  ~ControlSpacing() { Close(); }
  void Open(DeContext* ctx) {
    li_->itemGapX = Default(ctx, kDeDefControlGap);
    // The vertical padding is the control gap plus the leading: a gap of 2 and a leading of 3 give
    // 5. The sum saturates, so large settings do not wrap.
    li_->itemPadY = deSatAdd(li_->itemGapX, Default(ctx, kDeDefControlLeading));
  }
  void Close() {
    li_->itemGapX = 0;
    li_->itemPadY = 0;
  }
  ControlSpacing(const ControlSpacing&) = delete;
  ControlSpacing& operator=(const ControlSpacing&) = delete;

 private:
  DeLayoutInfo* li_;
};

// Focus of a placed control (step 6): a disabled control is marked and not
// counted; an enabled one is focusable when visible.
void SetFocus(DeContext* ctx, DeLayoutItem* item, const DeStyle* style, bool disabled) {
  if (disabled) {
    item->flags = uint8_t((item->flags | kDeItemDisabled) & ~kDeItemFocusable);
    return;
  }
  // An invisible control keeps its item but is neither focusable nor counted. The flag and
  // focusableCount change together here and in Disable, and have to stay in step.
  if (!Visible(style)) return;
  item->flags |= kDeItemFocusable;
  ++ctx->focusableCount;
}
// Takes back what SetFocus did, for handlers that place their item as enabled and learn of the
// disabled attribute afterwards. The count drops only if the item carries the focusable flag, so
// calling this twice on one item, or on an invisible one, does not count down too far.
void Disable(DeContext* ctx, DeLayoutItem* item) {
  if (!item) return;
  if ((item->flags & kDeItemFocusable) && ctx->focusableCount > 0) --ctx->focusableCount;
  item->flags = uint8_t((item->flags | kDeItemDisabled) & ~kDeItemFocusable);
}

// Hands the text to the item. With owned set, the item's flags make it the owner in context memory
// and the caller must not free it any more; without it the text is borrowed, as an attribute value
// is. The old owner bits are cleared first so that they cannot apply to the new text.
void SetValue(DeLayoutItem* item, char16_t* text, bool owned) {
  item->value = text;
  item->flags = uint8_t(item->flags & ~kDeItemValueOwnerMask);
  if (text && owned) item->flags |= kDeItemOwnerMemory;
}

// Parks the handler until the element's content has arrived.
bool Park(XMLNode* element, DeElementHandler self, DeContext* ctx, XMLNode** after) {
  *after = deGetNodeAfterSubtree(element);
  // With a node after the subtree the content is complete; without one it is complete only when no
  // more data is coming, as for a select that ends the document.
  if (*after || !Arriving(ctx->currentPage)) return false;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // The parked handler is later called again from its start. Callers therefore call Park before
  // they allocate, claim access keys or place anything; work done ahead of it would be done twice.
  li->resumeHandler = self;
  li->cursor = element;
  return true;
}

// The node after an element without content of its own (an input).
XMLNode* NextAfter(XMLNode* element) {
  XMLNode* after = deGetNodeAfterSubtree(element);
  return after ? after : element->next;
}

// Access keys of a control (step 8).
struct AccessKeys {
  // The members carry the result of Before over to After, so one object must serve both calls for
  // the same control. With the mode at ignored, or no key claimed, After does nothing.
  uint8_t flags[kDeAccessKeySlots] = {};
  int32_t count = 0;
  uint32_t mode = kDeAccessKeyIgnored;

  // Must run before the remaining line width is read, because a hint laid out in front of the
  // control uses up part of the line. In hint-after mode the keys are claimed here but the hint
  // waits for After.
  int32_t Before(DeContext* ctx, XMLNode* element) {
    mode = ctx->option0.formAccessKeyMode;
    if (mode == kDeAccessKeyIgnored) return 0;
    int32_t rc = deGetControlAccessKeys(ctx, element, flags, &count);
    if (rc != 0 || count <= 0) return rc;
    if (mode == kDeAccessKeyHintBefore) rc = deLayoutAccessKeyHint(flags, count, 0, element, ctx);
    else if (mode == kDeAccessKeyMarkOnly) rc = deLayoutAccessKeyHint(flags, count, 1, element, ctx);
    return rc;
  }
  int32_t After(DeContext* ctx, XMLNode* element, DeLayoutItem* item) {
    // The keys are bound even when laying out the hint failed; the hint's status is still
    // returned. Without a placed item there is nothing to bind to.
    if (mode == kDeAccessKeyIgnored || count <= 0 || !item) return 0;
    int32_t rc = 0;
    if (mode == kDeAccessKeyHintAfter) rc = deLayoutAccessKeyHint(flags, count, 0, element, ctx);
    deBindAccessKeys(kDeAccessTargetControl, item, flags, ctx);
    return rc;
  }
};

// Whether the element's own box is the innermost open one.
bool OwnBoxOpen(const DeLayoutInfo* li, const XMLNode* element) {
  const auto* box = li->parentStack ? static_cast<const DeLayoutItem*>(li->parentStack->box) : nullptr;
  return box && box->element == element;
}

// The texts of the text nodes inside an element (before `stop`), joined and
// with white space collapsed as in a text run, ends trimmed; null when empty.
int32_t CollectText(DeContext* ctx, XMLNode* element, XMLNode* stop, char16_t** out) {
  *out = nullptr;
  std::u16string joined;
  XMLNode* after = deGetNodeAfterSubtree(element);
  // Walks in document order, so text inside nested elements is found as well. The pieces are
  // joined before white space is collapsed, so that a space ending one node and a space starting
  // the next become one: "Send " and " now" give "Send now".
  for (XMLNode* n = element->next; n && n != after && n != stop; n = n->next) {
    if (!zdi_XMLIsAncestor(n, element)) break;
    if (n->kind == kXmlNodeText && n->text) joined += n->text;
  }
  if (joined.empty()) return 0;
  // Collapsing only shortens the text, so a buffer of the joined length is enough. It is cut to
  // the returned count afterwards, with a negative count taken as 0.
  std::u16string collapsed(joined.size(), u'\0');
  uint8_t soft = 0;
  const int32_t n = deCollapseWhiteSpace(joined.data(), int32_t(joined.size()), collapsed.data(), &soft);
  collapsed.resize(size_t(std::max(0, n)));
  size_t b = 0, e = collapsed.size();
  while (b < e && collapsed[b] == u' ') ++b;
  while (e > b && collapsed[e - 1] == u' ') --e;
  // White space alone counts as no text: the answer is 0 with a null result. Callers thus tell an
  // empty label from a failed copy, which answers kDeOutOfMemory.
  if (b == e) return 0;
  *out = zdi_CUtilsWStrDupN(ctx->memory, collapsed.c_str(), int32_t(b), int32_t(e - b));
  return *out ? 0 : kDeOutOfMemory;
}

// WML variable substitution of a text (mode 2, no conversion).
int32_t Substitute(DeContext* ctx, const char16_t* text, char16_t** out) {
  *out = nullptr;
  // A missing attribute stays null and is no error, so callers can pass attribute values straight
  // in and test the result once.
  if (!text) return 0;
  return zdi_WMLVarSubstitute(ctx->wmlVars, text, kDeWmlConvNone, out);
}

// Sets a variable through a name that may itself hold variables.
int32_t SetVariable(DeContext* ctx, const char16_t* name, const char16_t* value, uint32_t mode) {
  char16_t* n = nullptr;
  int32_t rc = Substitute(ctx, name, &n);
  // An empty name after substitution sets nothing and is not an error. A null value is stored as
  // an empty text, so a field that starts empty still resets its variable.
  if (rc == 0 && n && *n) rc = zdi_WMLVarSet(ctx->wmlVars, n, value ? value : u"", mode);
  zdi_CUtilsMemFree(ctx->memory, n);
  return rc;
}

// The item-style bits of "emptyok" when the element's style leaves them open.
void ApplyEmptyOk(const DeStyle* style, DeLayoutItem* item, const char16_t* emptyOk) {
  // The element's style wins: the attribute counts only while the style has no input-required
  // bits. The change is made in the item's own style, so the element's style stays as it was.
  // "true" in any case gives 0x80000, any other value 0x40000.
  if (!emptyOk || !item->style || (style->layoutBits & kDeInputRequiredMask) != 0) return;
  const uint32_t code = EqualNoCase(emptyOk, "true") ? kInputMayBeEmpty : kInputRequiredCode;
  item->style->layoutBits = (item->style->layoutBits & ~kDeInputRequiredMask) | code;
}

// Width limit of radio buttons and check boxes, and of an indented select.
int32_t CapToLine(int32_t width, int32_t limit, int32_t gap) {
  if (limit <= 0) return width;
  // One gap is kept free on each side. With a limit of 100 and a gap of 4, a width of 120 becomes
  // 92 and a width of 80 stays. If the gaps alone use up the limit, the width is left as it is,
  // since a control of no width would be useless.
  const int64_t c = int64_t(limit) - 2 * int64_t(gap);
  return c > 0 && width > c ? int32_t(c) : width;
}

}  // namespace

// ---- Shared operations

int32_t deGetControlNameValue(DeContext* ctx, XMLNode* element, int32_t readVariable, const char16_t* mask,
                              const char16_t** outName, char16_t** outValue, uint8_t* outOwned) {
  *outName = ControlName(ctx, element);
  *outValue = nullptr;
  *outOwned = 0;
  const char16_t* raw = Attr(element, "value");
  const int32_t kind = DocKind(ctx);
  // Outside WML and XHTML no variables apply, and the caller gets the attribute's own text, not a
  // copy. outOwned stays 0 to say so; the const_cast does not give leave to write to it.
  if (kind != kXmlKindWml1 && kind != kXmlKindWml2 && kind != kXmlKindXhtml) {
    *outValue = const_cast<char16_t*>(raw);
    return 0;
  }
  char16_t* value = nullptr;
  int32_t rc = Substitute(ctx, raw, &value);
  if (rc != 0) return rc;
  char16_t* variable = nullptr;
  // A set variable wins over the value attribute. Callers that pass 0, such as buttons and radio
  // buttons, want the page's own value, as it is their label or the value they stand for.
  if (*outName && readVariable == 1) {
    rc = deGetWMLVarValue(ctx->wmlVars, *outName, kDeWmlVarReadBack, &variable);
    if (rc != 0) {
      zdi_CUtilsMemFree(ctx->memory, value);
      return rc;
    }
  }
  char16_t* result = nullptr;
  if (mask) {
    rc = deGetMaskedInitialValue(ctx, *outName, value, variable, mask, &result);
  } else if (variable) {
    result = variable;
    variable = nullptr;
  } else {
    result = value;
    value = nullptr;
  }
  // Still set here only when a mask was applied, because the branch without a mask moved the
  // variable into the result. It came from the variable store, so it goes back to that store's
  // memory, while the substituted value belongs to the context's.
  if (variable) zdi_CUtilsMemFree(ctx->wmlVars ? ctx->wmlVars->memory : ctx->memory, variable);
  zdi_CUtilsMemFree(ctx->memory, value);
  if (rc != 0) {
    zdi_CUtilsMemFree(ctx->memory, result);
    return rc;
  }
  *outValue = result;
  *outOwned = result ? 1 : 0;
  return 0;
}

// The sources are tried in order: the variable, the value attribute, then what the mask alone
// yields. The first formatted text ends the search; a variable that gives no text and no error
// falls through to the value.
int32_t deGetMaskedInitialValue(DeContext* ctx, const char16_t* name, const char16_t* value,
                                const char16_t* variableValue, const char16_t* mask, char16_t** out) {
  *out = nullptr;
  int32_t rc = 0;
  if (variableValue) {
    rc = fmtGetInitialValue(ctx->memory, mask, variableValue, out);
    if (rc != 0 || *out) return rc;
  }
  if (value) return fmtGetInitialValue(ctx->memory, mask, value, out);
  rc = fmtGetInitialValue(ctx->memory, mask, nullptr, out);
  // Only the text that came from the mask alone is written back, since neither the variable nor
  // the value supplied it. An empty one is not stored.
  if (rc == 0 && name && *out && **out) rc = zdi_WMLVarSet(ctx->wmlVars, name, *out, kDeWmlVarReplace);
  return rc;
}

// Leaves either a valid mask or null in the style, so later code can use inputFormat without
// checking it again. A mask already in the style takes precedence over the attributes; when it is
// invalid it is freed and the control has no mask. An invalid attribute is ignored without an
// error.
int32_t deReadFormatMask(DeContext* ctx, XMLNode* element, DeStyle* style) {
  if (style->inputFormat) {
    if (!fmtIsValidMask(style->inputFormat)) {
      zdi_CUtilsMemFree(ctx->memory, style->inputFormat);
      style->inputFormat = nullptr;
    }
    return 0;
  }
  const char16_t* mask = Attr(element, "format");
  if (!mask) mask = Attr(element, "wml:format");
  if (!mask || !fmtIsValidMask(mask)) return 0;
  style->inputFormat = zdi_CUtilsWStrDup(ctx->memory, mask);
  return style->inputFormat ? 0 : kDeOutOfMemory;
}

int32_t deGetControlAccessKeys(DeContext* ctx, XMLNode* element, uint8_t flags[kDeAccessKeySlots], int32_t* count) {
  std::memset(flags, 0, kDeAccessKeySlots);
  *count = 0;
  if (ctx->option0.formAccessKeyMode == kDeAccessKeyIgnored) return 0;
  // The control's own keys come first. A label lends its keys only when the control has none, and
  // the label is then the element the keys are read from.
  int32_t rc = deAssignAccessKeys(ctx, element, flags, count);
  if (rc != 0 || *count > 0) return rc;
  const char16_t* id = Attr(element, "id");
  if (!id || !*id) return 0;
  auto lends = [&](XMLNode* n) { return Is(n, "label") && SameText(Attr(n, "for"), id); };
  XMLNode* label = nullptr;
  // The walk back through the document is made only while labelFlag is set, and a label found this
  // way clears it. Without a match behind the control, the search goes on forwards, over the nodes
  // parsed so far.
  if (ctx->labelFlag) {
    for (XMLNode* n = element->previous; n && !label; n = n->previous)
      if (lends(n)) label = n;
    if (label) ctx->labelFlag = 0;
  }
  for (XMLNode* n = element->next; n && !label; n = n->next)
    if (lends(n)) label = n;
  if (!label) return 0;
  return deAssignAccessKeys(ctx, label, flags, count);
}

int32_t deBreakBeforeControl(DeContext* ctx, XMLNode* element, int32_t* remaining, int32_t* rightEdge) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // Applies when the element has opened a box of its own and what is left of the line is below
  // minLineWidth. In other cases the line, remaining and rightEdge stay untouched.
  if (!OwnBoxOpen(li, element) || *remaining >= li->minLineWidth) return 0;
  auto* box = static_cast<DeLayoutItem*>(li->parentStack->box);
  DeLayoutStyle* ls = box->style;
  const uint32_t bits = ls ? ls->layoutBits & kDeDisplayMask : 0;
  // The box's display bits are taken out while the line ends, so that the move to the next line
  // does not act on them. They are put back before the status is checked, or a failed move would
  // leave the box without its display type.
  if (ls) ls->layoutBits &= ~kDeDisplayMask;
  const int32_t rc = deMoveToNextLine(ctx, li);
  if (ls) ls->layoutBits |= bits;
  if (rc != 0) return rc;
  *remaining = deGetRemainingLineWidth(ctx, rightEdge);
  return 0;
}

// A button narrowed to what is left of a line would show only part of its
// label: where the button alone fits on a line of its own, that line is
// started first. It is narrowed only when it is wider than a whole line.
int32_t deBreakBeforeWideButton(DeContext* ctx, const DeStyle* style, const char16_t* label, int32_t* remaining,
                                int32_t* rightEdge) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // At the start of a line a new line would give no more room, so nothing is measured there.
  if (ctx->adaptive.button != 0 || *remaining < 1 || li->penX == li->areaLeft) return 0;
  int32_t w = 0, h = 0;
  int32_t rc = deGetButtonSize(ctx, style, label, 0, &w, &h);
  // The width measured without a line limit, plus a gap on each side, must fit. With a natural
  // width of 80 and a gap of 3 the button needs 86: it stays when 90 pixels remain and moves when
  // 70 do.
  if (rc != 0 || int64_t(w) + 2 * int64_t(li->itemGapX) <= *remaining) return rc;
  rc = deMoveToNextLine(ctx, li);
  if (rc != 0) return rc;
  *remaining = deGetRemainingLineWidth(ctx, rightEdge);
  return 0;
}

// ---- Input

int32_t deGetInputTypeHandler(XMLNode* element, DeContext*, int32_t* kind, DeInputTypeHandler* handler) {
  struct Row {
    const char* type;
    int32_t kind;
    DeInputTypeHandler handler;
  };
  static constexpr Row kRows[] = {
      {"text", kDeItemTextInput, deHandleInputText},      {"password", kDeItemPassword, deHandleInputText},
      {"checkbox", kDeItemCheckBox, deHandleInputRadioCheckBox},
      {"radio", kDeItemRadio, deHandleInputRadioCheckBox}, {"submit", kDeItemSubmit, deHandleInputButton},
      {"reset", kDeItemReset, deHandleInputButton},         {"hidden", kDeItemHidden, deHandleInputText},
      {"image", kDeItemImage, nullptr},                     {"button", kDeItemButton, deHandleInputButton},
      {"file", kDeItemFileText, deHandleInputFile},
  };
  *kind = kDeItemTextInput;
  *handler = deHandleInputText;
  // A missing type, or one not in the table such as "date", matches no row and keeps the text
  // field set as the default above. Case is ignored. The image row has no handler, and that null
  // is what makes deHandleInputElement lay the input out as an image.
  const char16_t* type = Attr(element, "type");
  for (const Row& r : kRows) {
    if (EqualNoCase(type, r.type)) {
      *kind = r.kind;
      *handler = r.handler;
      break;
    }
  }
  return 0;
}

int32_t deHandleInputElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  int32_t kind = 0;
  DeInputTypeHandler handler = nullptr;
  deGetInputTypeHandler(element, ctx, &kind, &handler);
  if (!handler) {
    // An image input is an image that submits: laid out as a link image.
    li->inLink = kDeRunLink;
    const int32_t rc = deHandleImageElement(element, ctx);
    // Reset whatever the image handler answered, so that the content after the input does not
    // count as part of a link.
    li->inLink = kDeRunPlain;
    li->currentAnchor = nullptr;
    return rc;
  }
  DeStyle* style = TopStyle(ctx);
  if (!style) return kDeBadArgument;
  AccessKeys keys;
  int32_t rc = keys.Before(ctx, element);
  if (rc != 0) return rc;
  int32_t right = 0;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  // Comparing the last item before and after the call shows whether the handler placed anything;
  // if it did not, there is nothing to disable or bind. A file input places two items, and this
  // sees the second, the browse button.
  DeLayoutItem* before = li->lastItem;
  rc = handler(kind, remaining, right, element, style, ctx);
  DeLayoutItem* item = li->lastItem != before ? li->lastItem : nullptr;
  if (rc == 0 && item && Disabled(element)) Disable(ctx, item);
  if (rc == 0) rc = keys.After(ctx, element, item);
  // The cursor moves on even when the handler failed, so the walk does not come back to the same
  // input.
  li->cursor = NextAfter(element);
  return rc;
}

// Lays out text, password, hidden and file-name fields alike. A hidden input gets an item too, so
// that it has a place for its value, but it is not measured, does not move the pen and takes no
// focus.
int32_t deHandleInputText(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element, DeStyle* style,
                          DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const bool hidden = kind == kDeItemHidden;
  auto* info = static_cast<DeInputInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeInputInfo)));
  if (!info) return kDeOutOfMemory;
  *info = DeInputInfo{};
  info->maxLength = int32_t(std::max<int64_t>(0, LeadingInteger(Attr(element, "maxlength"))));
  info->readOnly = EqualNoCase(Attr(element, "readonly"), "true") ? 1 : 0;
  info->editKind = kind == kDeItemPassword ? kDeEditPassword : kDeEditSingleLine;
  // Until the item takes them over, the record and an owned text belong to this function, so each
  // failure after the allocation leaves through here. A borrowed attribute text must not be freed,
  // hence the owned argument.
  auto fail = [&](int32_t rc, char16_t* text, bool owned) {
    zdi_CUtilsMemFree(ctx->memory, info);
    if (owned) zdi_CUtilsMemFree(ctx->memory, text);
    return rc;
  };
  const int32_t doc = DocKind(ctx);
  int32_t rc = 0;
  if (!hidden && (doc == kXmlKindWml1 || doc == kXmlKindWml2 || doc == kXmlKindXhtml)) {
    rc = deReadFormatMask(ctx, element, style);
    if (rc != 0) return fail(rc, nullptr, false);
  } else if (style->inputFormat) {
    // A hidden input's value must not be formatted, and other document kinds know no masks. The
    // mask is dropped from the style because deGetControlNameValue below is given whatever the
    // style holds.
    zdi_CUtilsMemFree(ctx->memory, style->inputFormat);
    style->inputFormat = nullptr;
  }
  // The starting text.
  char16_t* text = nullptr;
  bool owned = false;
  const DeSavedFormValue* saved = !hidden && Redrawing(ctx) ? deFindSavedFormValue(ctx, element) : nullptr;
  if (kind == kDeItemFileText) {
    // Only a file the user chose is ever sent: the field starts empty, and
    // its text comes from the browse answer or the user's typing.
    if (saved && saved->text) {
      text = zdi_CUtilsWStrDup(ctx->memory, saved->text);
      if (!text) return fail(kDeOutOfMemory, nullptr, false);
      owned = true;
    }
  } else if (saved) {
    // A saved record without text means the user emptied the field. It stays empty, and the value
    // attribute is not brought back.
    if (saved->text) {
      text = zdi_CUtilsWStrDup(ctx->memory, saved->text);
      if (!text) return fail(kDeOutOfMemory, nullptr, false);
      owned = true;
    }
  } else {
    const char16_t* name = nullptr;
    uint8_t o = 0;
    rc = deGetControlNameValue(ctx, element, 1, style->inputFormat, &name, &text, &o);
    if (rc != 0) return fail(rc, nullptr, false);
    owned = o != 0;
  }
  ControlSpacing spacing(li);
  int32_t w = 0, h = 0;
  if (!hidden) {
    spacing.Open(ctx);
    const int32_t size = CountAttr(element, "size");
    // The size attribute is lent to the measurement through the defaults table, in the slot for
    // the number of characters. The old word is put back before the status is checked; otherwise
    // the next input would be measured with this one's size.
    const int32_t savedChars = ctx->layoutDefaults[kDeDefInputChars];
    if (size > 0) ctx->layoutDefaults[kDeDefInputChars] = size;
    if (ctx->adaptive.form == 0) rc = deBreakBeforeControl(ctx, element, &remaining, &rightEdge);
    if (rc == 0) rc = deGetControlSize(ctx, style, nullptr, kind, remaining, &w, &h);
    ctx->layoutDefaults[kDeDefInputChars] = savedChars;
    if (rc != 0) return fail(rc, text, owned);
  }
  // Adding an item can end the line-start state. A hidden input shows nothing, so the state is put
  // back below and the text after it is still treated as the first on its line.
  const uint8_t atLineStart = li->atLineStart;
  rc = deAddLayoutItem(w, h, rightEdge, remaining, style, element, ctx);
  if (rc != 0) return fail(rc, text, owned);
  DeLayoutItem* item = li->lastItem;
  if (IsWml(ctx)) {
    if (const char16_t* name = ControlName(ctx, element)) {
      // Writes the starting text back to the variable, so that the variable and the field agree
      // from the start even when the text came from the value attribute or from an earlier entry.
      // A field without text sets an empty value.
      rc = SetVariable(ctx, name, text, kDeWmlVarReplace);
      if (rc != 0) return fail(rc, text, owned);
    }
  }
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->extra = info;
  item->kind = kind;
  SetValue(item, text, owned);
  if (!hidden) {
    SetFocus(ctx, item, style, false);
  } else {
    if (item->style) {
      item->style->layoutBits = (item->style->layoutBits & ~kDeVisibilityMask) | kVisibilityHidden;
      item->style->width = item->style->height = 0;
    }
    li->atLineStart = atLineStart;
  }
  const char16_t* emptyOk = Attr(element, "emptyok");
  if (!emptyOk) emptyOk = Attr(element, "wml:emptyok");
  ApplyEmptyOk(style, item, emptyOk);
  if (!hidden) {
    deAdvanceLinePosition(w, h, li);
    AddCost(ctx, kDeCostSlotText);
  }
  return 0;
}

int32_t deHandleInputButton(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element, DeStyle* style,
                            DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const char16_t* name = nullptr;
  char16_t* label = nullptr;
  uint8_t owned = 0;
  int32_t rc = deGetControlNameValue(ctx, element, 0, nullptr, &name, &label, &owned);
  if (rc != 0) return rc;
  // Without a value the type itself is the label, so type="reset" shows "reset". That text belongs
  // to the document, so owned is cleared and neither the item nor the failure path frees it.
  if (!label) {
    label = const_cast<char16_t*>(Attr(element, "type"));
    owned = 0;
  }
  auto fail = [&](int32_t code) {
    if (owned) zdi_CUtilsMemFree(ctx->memory, label);
    return code;
  };
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  if (ctx->adaptive.button != 1) rc = deBreakBeforeControl(ctx, element, &remaining, &rightEdge);
  if (rc == 0) rc = deBreakBeforeWideButton(ctx, style, label, &remaining, &rightEdge);
  int32_t w = 0, h = 0;
  if (rc == 0) rc = deGetButtonSize(ctx, style, label, remaining, &w, &h);
  if (rc == 0) rc = deAddLayoutItem(w, h, rightEdge, remaining, style, element, ctx);
  if (rc != 0) return fail(rc);
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->kind = kind;
  SetValue(item, label, owned != 0);
  SetFocus(ctx, item, style, false);
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotButton);
  return 0;
}

int32_t deHandleInputFile(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element, DeStyle* style,
                          DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  char16_t* appLabel = nullptr;
  // The application may supply the browse button's label. It comes from the C heap and is freed
  // with std::free, unlike texts from context memory, so each path below has to keep the two
  // apart. A null label selects the built-in one.
  int32_t rc = deRaise(ctx, kDeAppEventBrowseLabel, &appLabel);
  if (rc != 0) {
    LogCode("deHandleInputFile : Error getting browse display name : %x", rc);
    return rc;
  }
  rc = deHandleInputText(kind, remaining, rightEdge, element, style, ctx);
  if (rc != 0) {
    std::free(appLabel);
    return rc;
  }
  // The caller disables just the last item, which will be the browse button, so the text field has
  // to be disabled here while it is still the last one.
  if (Disabled(element)) Disable(ctx, li->lastItem);
  char16_t* label = appLabel;
  // These bits go into the item's flags later and tell how the label is to be freed: from the heap
  // for the application's label, from context memory for the copy of the built-in one.
  uint8_t ownerBits = kDeItemOwnerHeap;
  if (!label) {
    label = zdi_CUtilsWStrDup(ctx->memory, kDeBrowseLabel);
    if (!label) return kDeOutOfMemory;
    ownerBits = kDeItemOwnerMemory;
  }
  auto drop = [&] {
    if (ownerBits == kDeItemOwnerHeap) std::free(label);
    else zdi_CUtilsMemFree(ctx->memory, label);
  };
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  // The text field has moved the pen, so the width passed in by the caller no longer holds and is
  // read again for the button.
  remaining = deGetRemainingLineWidth(ctx, &rightEdge);
  int32_t w = 0, h = 0;
  rc = deGetButtonSize(ctx, style, label, remaining, &w, &h);
  if (rc == 0) rc = deAddLayoutItem(w, h, rightEdge, remaining, style, element, ctx);
  if (rc != 0) {
    drop();
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->kind = kDeItemFileBrowse;
  item->value = label;
  item->flags = uint8_t((item->flags & ~kDeItemValueOwnerMask) | ownerBits);
  SetFocus(ctx, item, style, false);
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotButton);
  return 0;
}

int32_t deHandleInputRadioCheckBox(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element,
                                   DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const bool radio = kind == kDeItemRadio;
  const char16_t* name = ControlName(ctx, element);
  char16_t* value = nullptr;
  uint8_t valueOwned = 0;
  uint32_t checked = 0;
  // After a redraw the user's own choice decides. The value, the variable and the checked
  // attribute are then not read, and no variable is written.
  const DeSavedFormValue* saved = Redrawing(ctx) ? deFindSavedFormValue(ctx, element) : nullptr;
  int32_t rc = 0;
  if (saved) {
    checked = saved->state ? 1 : 0;
  } else {
    rc = deGetControlNameValue(ctx, element, 0, nullptr, &name, &value, &valueOwned);
    if (rc != 0) return rc;
  }
  auto release = [&] {
    if (valueOwned) zdi_CUtilsMemFree(ctx->memory, value);
    value = nullptr;
    valueOwned = 0;
  };
  // Radio grouping: a control without a name stays in the current group.
  bool startsGroup = false;
  // A group is a run of controls with the same name: for a, a, b the third starts a new group and
  // clears the checked mark. The name is kept as a pointer to the attribute's text, not as a copy.
  if (name && (!li->radioGroupName || !SameText(li->radioGroupName, name))) {
    li->radioGroupName = name;
    li->radioGroupChecked = 0;
    startsGroup = true;
  }
  bool variableFound = false;
  // Once a control in the group was checked by its attribute, the variable holds what this
  // function wrote there and says nothing about the user's choice. Later controls of the group
  // then skip it and go by their own attribute.
  if (!saved && IsWml(ctx) && (startsGroup || !li->radioGroupChecked) && value && name) {
    char16_t* variable = nullptr;
    rc = zdi_WMLVarGet(ctx->wmlVars, name, kDeWmlVarReadBack, &variable);
    if (rc == 0 && variable && *variable) {
      // A variable with text overrides the checked attribute, also for controls it does not list.
      // With the variable "a;c", the boxes with values a and c are checked and b is not, even if b
      // has checked="checked".
      variableFound = true;
      uint32_t count = 0;
      char16_t** parts = deSplitWideList(ctx->memory, variable, u';', &count);
      if (!parts) {
        LogText("deHandleInputRadioCheckBox: Memory Error for select value");
        zdi_CUtilsMemFree(ctx->wmlVars->memory, variable);
        release();
        return kDeOutOfMemory;
      }
      for (uint32_t i = 0; i < count && !checked; ++i) checked = SameText(parts[i], value) ? 1 : 0;
      zdi_CUtilsMemFree(ctx->memory, parts);
    }
    if (variable) zdi_CUtilsMemFree(ctx->wmlVars->memory, variable);
    // A failed lookup counts as no variable: the checked attribute decides, and the page goes on.
    rc = 0;
  }
  if (!variableFound && !saved) {
    const char16_t* c = Attr(element, "checked");
    checked = Equal(c, "true") || Equal(c, "checked") ? 1 : 0;
  }
  // Size.
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  int32_t w = style->width > 0 ? style->width : Default(ctx, radio ? kDeDefRadioWidth : kDeDefCheckWidth);
  const int32_t h = style->height > 0 ? style->height : Default(ctx, radio ? kDeDefRadioHeight : kDeDefCheckHeight);
  int32_t limit = remaining;
  // In this mode the width is held to the view when the line's remainder is unknown or larger than
  // the view. With a view of 240, a remainder of 0 or 300 gives a limit of 240, and a remainder of
  // 100 stays 100.
  if (ctx->adaptive.form == 1 && (remaining <= 0 || remaining >= ctx->view.width)) limit = ctx->view.width;
  if (ctx->adaptive.form != 2) w = CapToLine(w, limit, li->itemGapX);
  // Allocated before the item is added, so that running out of memory cannot leave an item in the
  // layout without its record.
  auto* info = static_cast<DeCheckInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeCheckInfo)));
  if (!info) {
    release();
    return kDeOutOfMemory;
  }
  rc = deAddLayoutItem(w, h, rightEdge, remaining, style, element, ctx);
  if (rc != 0) {
    zdi_CUtilsMemFree(ctx->memory, info);
    release();
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  SetFocus(ctx, item, style, false);
  *info = DeCheckInfo{nullptr, name, checked};
  item->extra = info;
  item->kind = kind;
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, radio ? kDeCostSlotRadio : kDeCostSlotCheckBox);
  // Reached only when the checked attribute made the choice. The first checked control of the
  // group replaces the variable's text; the following ones are put in front of it, so several
  // checked boxes end up in one list.
  if (IsWml(ctx) && checked && value && !variableFound && !saved && li->radioGroupName) {
    rc = SetVariable(ctx, li->radioGroupName, value, li->radioGroupChecked ? kDeWmlVarPrepend : kDeWmlVarReplace);
    li->radioGroupChecked = 1;
  }
  // The item's record keeps the name and the checked state but not the value, so the value text is
  // released here on success too.
  release();
  return rc;
}

// ---- Button

int32_t deHandleButtonElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  XMLNode* after = nullptr;
  if (Park(element, deHandleButtonElement, ctx, &after)) return kDeWait;
  DeStyle* style = TopStyle(ctx);
  if (!style) return kDeBadArgument;
  char16_t* label = nullptr;
  int32_t rc = CollectText(ctx, element, nullptr, &label);
  if (rc != 0) return rc;
  // Set before anything can fail, so that a failing access key does not make the walk meet the
  // button again.
  li->cursor = after;
  AccessKeys keys;
  rc = keys.Before(ctx, element);
  if (rc != 0) {
    zdi_CUtilsMemFree(ctx->memory, label);
    return rc;
  }
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  int32_t right = 0;
  int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  int32_t w = 0, h = 0;
  rc = deBreakBeforeWideButton(ctx, style, label, &remaining, &right);
  if (rc == 0) rc = deGetButtonSize(ctx, style, label, remaining, &w, &h);
  if (rc == 0) rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) {
    // A button that cannot be placed is left out; the page goes on.
    zdi_CUtilsMemFree(ctx->memory, label);
    li->cursor = after;
    return 0;
  }
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  SetValue(item, label, true);
  SetFocus(ctx, item, style, Disabled(element));
  const char16_t* type = Attr(element, "type");
  // No type means submit, as does "submit" itself. A type that is not known becomes a plain
  // button, which does not submit.
  item->kind = !type                        ? kDeItemSubmit
               : EqualNoCase(type, "reset")  ? kDeItemReset
               : EqualNoCase(type, "submit") ? kDeItemSubmit
                                             : kDeItemButton;
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotButton);
  // The gap is closed before the access-key hint, which is ordinary text and must not get the
  // control's spacing. The destructor closing it once more does no harm.
  spacing.Close();
  keys.After(ctx, element, item);
  li->cursor = after;
  return 0;
}

// ---- Select

void deFreeSelectInfo(DeContext* ctx, DeSelectInfo* info) {
  if (!info) return;
  // Option texts are copies owned by their entries, while group labels point into the document;
  // textOwned tells them apart. The longest text that deCollectOptions reports is one of these, so
  // it must not be used after this call.
  for (int32_t i = 0; info->options && i < info->entryCount; ++i)
    if (info->options[i].textOwned) zdi_CUtilsMemFree(ctx->memory, info->options[i].text);
  zdi_CUtilsMemFree(ctx->memory, info->options);
  zdi_CUtilsMemFree(ctx->memory, info->selected);
  zdi_CUtilsMemFree(ctx->memory, info->initialSelected);
  zdi_CUtilsMemFree(ctx->memory, info);
}

int32_t deGetWmlSelectValue(DeContext* ctx, XMLNode* select, const char* name, const char* altName,
                            const char* value, const char* altValue, char16_t** out) {
  *out = nullptr;
  const char16_t* n = Attr(select, name);
  if (!n) n = Attr(select, altName);
  if (n) {
    char16_t* substituted = nullptr;
    int32_t rc = Substitute(ctx, n, &substituted);
    if (rc != 0) return rc;
    char16_t* variable = nullptr;
    // The variable is read only while restartCardTimer[0] is 0. Otherwise, or when no variable is
    // set, the select's own default value is used, with its variables substituted.
    if (substituted && *substituted && ctx->restartCardTimer[0] == 0)
      rc = deGetWMLVarValue(ctx->wmlVars, substituted, kDeWmlVarReadBack, &variable);
    zdi_CUtilsMemFree(ctx->memory, substituted);
    if (rc != 0) return rc;
    if (variable) {
      *out = variable;
      return 0;
    }
  }
  const char16_t* v = Attr(select, value);
  if (!v) v = Attr(select, altValue);
  return Substitute(ctx, v, out);
}

int32_t deParseISelValue(DeContext* ctx, const char16_t* text, int32_t** outList, int32_t* outCount) {
  *outList = nullptr;
  *outCount = 0;
  if (!text) return 0;
  char16_t* copy = zdi_CUtilsWStrDup(ctx->memory, text);
  uint32_t count = 0;
  char16_t** parts = copy ? deSplitWideList(ctx->memory, copy, u';', &count) : nullptr;
  // One slot more than the number of pieces, for the closing -1: "1;3" gives {1, 3, -1} with a
  // count of 2. The single test below catches a failure of the copy, the split and this
  // allocation.
  auto* list = parts ? static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, count + 1, sizeof(int32_t))) : nullptr;
  if (!list) {
    LogText("deParseISelValue: Memory Error for ISelect Value");
    zdi_CUtilsMemFree(ctx->memory, parts);
    zdi_CUtilsMemFree(ctx->memory, copy);
    return kDeOutOfMemory;
  }
  // A piece that is no number becomes 0. Options are counted from 1 in these lists, so a 0 selects
  // nothing and needs no check of its own.
  for (uint32_t i = 0; i < count; ++i) list[i] = int32_t(LeadingInteger(parts[i]));
  list[count] = -1;
  zdi_CUtilsMemFree(ctx->memory, parts);
  zdi_CUtilsMemFree(ctx->memory, copy);
  *outList = list;
  *outCount = int32_t(count);
  return 0;
}

int32_t deCollectOptions(DeContext* ctx, XMLNode* select, DeSelectInfo* info, char16_t** values,
                         uint32_t valueCount, const int32_t* indexes, int32_t indexCount, const char16_t** longest,
                         uint8_t* indented) {
  *longest = nullptr;
  *indented = 0;
  // Starts below 0 so that the first text, even an empty one, becomes the longest.
  int64_t longestLength = -1;
  XMLNode* after = deGetNodeAfterSubtree(select);
  // Open option groups, innermost last: their elements and entries.
  constexpr int32_t kMaxGroupDepth = 64;
  XMLNode* groupElements[kMaxGroupDepth] = {};
  DeOptionInfo* groupEntries[kMaxGroupDepth] = {};
  int32_t depth = 0;
  int32_t entry = 0, optionNumber = 0, selected = 0;
  const bool wml = IsWml(ctx);
  const bool lists = values != nullptr || indexes != nullptr;
  const int32_t extraChars = RawDefault(ctx, kDeDefGroupIndent);
  // The bound on entry keeps the walk inside the options array, which deGetListBoxInfo sized by
  // counting the same nodes beforehand.
  for (XMLNode* n = select->next; n && n != after && entry < info->entryCount; n = n->next) {
    if (!Is(n, "option") && !Is(n, "optgroup")) continue;
    while (depth > 0 && !zdi_XMLIsAncestor(n, groupElements[depth - 1])) --depth;
    DeOptionInfo* enclosing = depth > 0 ? groupEntries[depth - 1] : nullptr;
    DeOptionInfo& e = info->options[entry];
    e = DeOptionInfo{};
    e.enclosing = enclosing;
    const char16_t* disabled = Attr(n, "disabled");
    // A disabled attribute on the option or group itself decides first; otherwise the state of the
    // enclosing group is inherited. Groups are entered before their options, so disabling an outer
    // group reaches all levels below it.
    e.enabled = (EqualNoCase(disabled, "true") || EqualNoCase(disabled, "disabled")) ? 0
                : enclosing                                                        ? enclosing->enabled
                                                                                   : 1;
    if (Is(n, "optgroup")) {
      // Group labels are borrowed from the document: textOwned stays 0 from the reset above.
      e.text = const_cast<char16_t*>(Attr(n, "label"));
      e.group = 1;
      if (depth < kMaxGroupDepth) {
        groupElements[depth] = n;
        // Keeping the address of an entry is possible because the array has its full size from the
        // start and does not move while it is filled. A group nested deeper than the stack holds
        // is not pushed, so its options count as part of the last group that is.
        groupEntries[depth] = &e;
        ++depth;
      }
      const int32_t len = Length(e.text);
      if (e.text && len > longestLength) {
        longestLength = len;
        *longest = e.text;
        *indented = 0;
      }
      ++entry;
      continue;
    }
    // An option: selected by the deck's value list, else its index list,
    // else (no lists) its own attribute.
    bool isSelected = false;
    if (wml && values) {
      const char16_t* v = Attr(n, "wml:value");
      if (!v) v = Attr(n, "value");
      char16_t* sv = nullptr;
      const int32_t rc = Substitute(ctx, v, &sv);
      if (rc != 0) return rc;
      for (uint32_t i = 0; sv && i < valueCount && !isSelected; ++i) isSelected = SameText(values[i], sv);
      zdi_CUtilsMemFree(ctx->memory, sv);
    } else if (indexes) {
      // optionNumber counts options alone, from 0, while the deck's indexes start at 1: index 2
      // selects the option whose number is 1. The sum is made in 64 bits so that it cannot
      // overflow.
      for (int32_t i = 0; i < indexCount && !isSelected; ++i) isSelected = int64_t(indexes[i]) == int64_t(optionNumber) + 1;
    } else if (!lists) {
      const char16_t* a = Attr(n, "selected");
      isSelected = Equal(a, "selected") || Equal(a, "true");
    }
    // The list holds entry positions, which include groups. For a group followed by options A and
    // B, selecting B stores 2 although its option number is 1. The bound keeps a slot free for the
    // closing -1.
    if (isSelected && selected < info->optionCount) info->selected[selected++] = entry;
    // Its text.
    char16_t* text = nullptr;
    const char16_t* label = Attr(n, "label");
    if (label && *label) {
      text = zdi_CUtilsWStrDup(ctx->memory, label);
      if (!text) return kDeOutOfMemory;
    } else {
      // Ends the text at the next option, so that an option whose end tag was left out, and which
      // therefore contains the following ones, does not take their texts as well.
      XMLNode* stop = nullptr;
      for (XMLNode* m = n->next; m && m != after && !stop; m = m->next)
        if (Is(m, "option")) stop = m;
      const int32_t rc = CollectText(ctx, n, stop, &text);
      if (rc != 0) return rc;
    }
    if (wml && text) {
      char16_t* sub = nullptr;
      const int32_t rc = Substitute(ctx, text, &sub);
      zdi_CUtilsMemFree(ctx->memory, text);
      if (rc != 0) return rc;
      text = sub;
    }
    e.text = text;
    e.textOwned = text ? 1 : 0;
    e.optionNumber = uint32_t(optionNumber++);
    // An option in a group is shown indented, so the indent counts as extra characters. With an
    // indent of 2, a grouped "Pear" counts 6 and beats an ungrouped "Apple" with 5; the caller is
    // told through indented to add the room.
    const int64_t len = int64_t(Length(text)) + (enclosing ? extraChars : 0);
    if (text && len > longestLength) {
      longestLength = len;
      *longest = text;
      *indented = enclosing ? 1 : 0;
    }
    ++entry;
  }
  info->selectedCount = selected;
  info->selected[selected] = -1;
  deLayoutInfo(ctx)->cursor = after;
  return 0;
}

int32_t deGetListBoxInfo(DeContext* ctx, XMLNode* select, DeSelectInfo* info, const char16_t** longest,
                         uint8_t* indented) {
  *longest = nullptr;
  *indented = 0;
  char16_t* valueText = nullptr;
  char16_t** values = nullptr;
  uint32_t valueCount = 0;
  int32_t* indexes = nullptr;
  int32_t indexCount = 0;
  // The split values and the index list are needed until deCollectOptions has compared the options
  // with them, so they are freed together at the end or on a failure. The variable's text goes
  // back to the variable store's memory.
  auto cleanup = [&] {
    zdi_CUtilsMemFree(ctx->memory, values);
    if (valueText) zdi_CUtilsMemFree(ctx->wmlVars ? ctx->wmlVars->memory : ctx->memory, valueText);
    zdi_CUtilsMemFree(ctx->memory, indexes);
  };
  int32_t rc = 0;
  if (IsWml(ctx)) {
    rc = deGetWmlSelectValue(ctx, select, "wml:name", "name", "wml:value", "value", &valueText);
    if (rc != 0) return rc;
    if (valueText) {
      values = deSplitWideList(ctx->memory, valueText, u';', &valueCount);
      if (!values) {
        LogText("deGetListBoxInfo: Memory Error for select value");
        cleanup();
        return kDeOutOfMemory;
      }
    }
    char16_t* indexText = nullptr;
    rc = deGetWmlSelectValue(ctx, select, "wml:iname", "iname", "wml:ivalue", "ivalue", &indexText);
    if (rc == 0 && indexText) rc = deParseISelValue(ctx, indexText, &indexes, &indexCount);
    if (indexText) zdi_CUtilsMemFree(ctx->wmlVars ? ctx->wmlVars->memory : ctx->memory, indexText);
    if (rc != 0) {
      cleanup();
      return rc;
    }
  }
  XMLNode* after = deGetNodeAfterSubtree(select);
  int32_t options = 0, groups = 0;
  // A first pass that only counts, so both arrays can be allocated at their full size;
  // deCollectOptions then fills them in a second pass over the same nodes.
  for (XMLNode* n = select->next; n && n != after; n = n->next) {
    if (Is(n, "option")) options = options < INT32_MAX - 1 ? options + 1 : options;
    else if (Is(n, "optgroup")) groups = groups < INT32_MAX - 1 ? groups + 1 : groups;
  }
  deLayoutInfo(ctx)->cursor = after;
  info->optionCount = options;
  info->groupCount = groups;
  info->entryCount = int32_t(std::min<int64_t>(int64_t(options) + groups, INT32_MAX - 1));
  // One slot per option and one for the closing -1, but at least 2: restoring a saved choice in
  // the select handler may write one index and the -1 even when there are no options.
  info->selected = static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(options > 0 ? options + 1 : 2),
                                                            sizeof(int32_t)));
  if (!info->selected) {
    cleanup();
    return kDeOutOfMemory;
  }
  // Closes the list at once, so a select without entries, for which deCollectOptions is not
  // called, still has a valid empty selection.
  info->selected[0] = -1;
  if (info->entryCount > 0) {
    info->options = static_cast<DeOptionInfo*>(
        zdi_CUtilsMemAlloc(ctx->memory, uint32_t(info->entryCount), sizeof(DeOptionInfo)));
    if (!info->options) {
      cleanup();
      return kDeOutOfMemory;
    }
    rc = deCollectOptions(ctx, select, info, values, valueCount, indexes, indexCount, longest, indented);
  }
  cleanup();
  return rc;
}

int32_t deHandleSelectElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  XMLNode* after = nullptr;
  if (Park(element, deHandleSelectElement, ctx, &after)) return kDeWait;
  DeStyle* style = TopStyle(ctx);
  if (!style) return kDeBadArgument;
  auto* info = static_cast<DeSelectInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeSelectInfo)));
  if (!info) return kDeOutOfMemory;
  *info = DeSelectInfo{};
  const char16_t* longest = nullptr;
  uint8_t indented = 0;
  int32_t rc = deGetListBoxInfo(ctx, element, info, &longest, &indented);
  auto fail = [&](int32_t code) {
    deFreeSelectInfo(ctx, info);
    // Moves past the select even on failure, so the walk does not return to it. After the item has
    // taken over info, this path must not be used, as it would free the record under the item.
    li->cursor = after;
    return code;
  };
  if (rc != 0) return fail(rc);
  if (Redrawing(ctx)) {
    if (const DeSavedFormValue* saved = deFindSavedFormValue(ctx, element); saved && saved->indexes) {
      int32_t n = 0;
      // The same size rule as in the allocation. Saved indexes beyond the present entries are
      // skipped, because the options may have changed since the values were saved.
      const int32_t room = info->optionCount > 0 ? info->optionCount : 1;
      for (int32_t i = 0; i < saved->count && saved->indexes[i] >= 0 && n < room; ++i)
        if (saved->indexes[i] < info->entryCount) info->selected[n++] = saved->indexes[i];
      info->selected[n] = -1;
      info->selectedCount = n;
    }
  }
  const char16_t* multiple = Attr(element, "multiple");
  int32_t kind = kDeItemComboBox;
  if (Equal(multiple, "true") || Equal(multiple, "multiple")) {
    info->multiple = 1;
    kind = kDeItemListBox;
  } else if (info->selectedCount == 0) {
    for (int32_t i = 0; i < info->entryCount; ++i) {
      if (!info->options[i].group) {
        info->selected[0] = i;
        info->selected[1] = -1;
        info->selectedCount = 1;
        break;
      }
    }
  }
  info->visibleRows = CountAttr(element, "size");
  if (info->visibleRows > 1) kind = kDeItemListBox;
  AccessKeys keys;
  rc = keys.Before(ctx, element);
  if (rc != 0) return fail(rc);
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  int32_t right = 0;
  int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  const int32_t savedRows = ctx->layoutDefaults[kDeDefListRows];
  if (info->visibleRows >= 1) {
    const int32_t cap = RawDefault(ctx, kDeDefListMaxRows);
    // The number of rows is lent to the measurement through the defaults table and put back right
    // after it, before the status is checked. A cap of 0 means none; with a cap of 8, size="20"
    // gives 8 rows.
    ctx->layoutDefaults[kDeDefListRows] = cap != 0 ? std::min(info->visibleRows, cap) : info->visibleRows;
  } else if (savedRows == 0) {
    // With no size and a default of 0, the list is measured at the height of all its entries.
    ctx->layoutDefaults[kDeDefListRows] = info->entryCount;
  }
  if (ctx->adaptive.form == 0) rc = deBreakBeforeControl(ctx, element, &remaining, &right);
  int32_t w = 0, h = 0;
  if (rc == 0) rc = deGetControlSize(ctx, style, longest, kind, remaining, &w, &h);
  ctx->layoutDefaults[kDeDefListRows] = savedRows;
  if (rc != 0) return fail(rc);
  if (indented && style->width == 0) {
    int32_t space = 0;
    rc = deGetFontRelativeLength(nullptr, style, ctx, u' ', &space, nullptr);
    if (rc != 0) return fail(rc);
    // The measurement knew the longest text but not its indent, so that is added in spaces: a
    // width of 60, an indent of 2 and a space 4 wide give 68. A width set by the style is kept.
    w = deSat(int64_t(w) + int64_t(RawDefault(ctx, kDeDefGroupIndent)) * space);
    if (remaining > 0) w = CapToLine(w, remaining, li->itemGapX);
  }
  rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) return fail(rc);
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->extra = info;
  item->kind = kind;
  // A failure here does not stop the layout: the item is already placed and owns info, so the
  // remaining steps are finished and the status is returned at the end.
  if (IsWml(ctx)) rc = deSetSelectVariables(ctx, item, info->selected, info->selectedCount);
  SetFocus(ctx, item, style, Disabled(element));
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kind == kDeItemListBox ? kDeCostSlotListBox : kDeCostSlotComboBox);
  spacing.Close();
  const int32_t hinted = keys.After(ctx, element, item);
  if (rc == 0) rc = hinted;
  li->cursor = after;
  return rc;
}

// ---- Textarea

int32_t deFitTextAreaLines(DeContext* ctx, int32_t lineHeight, int32_t available) {
  const int64_t ch = lineHeight > 0 ? lineHeight : 1;  // a font of no height still makes lines
  const int64_t e = Default(ctx, kDeDefTextAreaExtraHeight), s = Default(ctx, kDeDefTextAreaLineSpace);
  const int64_t room = std::max<int64_t>(0, int64_t(available) - e);
  // n is the number of lines without spacing, r the pixels left over. For a height of 110, lines
  // of 20, spacing 4 and an extra of 4, the room is 106, n is 5 and r is 6. The spacing g of 12 is
  // more than r, so one line is given up: 3 * 4 + 4 * 20 + 4 = 96.
  const int64_t n = room / ch, r = room % ch;
  if (n < 3) return deSat((n - 1) * s + n * ch + e);
  int64_t m = n - 1;
  const int64_t g = (n - 2) * s;
  if (r + ch <= g) m = n - 1 - (g - r - ch) / ch;
  else if (r + ch - g >= ch) m = n;
  return deSat((m - 1) * s + m * ch + e);
}

int32_t deGetTextAreaSize(DeContext* ctx, const DeStyle* style, const DeInputInfo* info, int32_t remaining,
                          int32_t* width, int32_t* height) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  int64_t w = style->width, h = style->height;
  // A style that sets both sizes needs no font measurement; only the limits to the line and the
  // view further down still apply.
  if (!(w > 0 && h > 0)) {
    const zdd_MMIStyleHead head = deStyleHead(style);
    zdd_MMITextExtent m{};
    const int32_t rc = zdd_MMIGetTextExtent(ctx->ownerWindow, &head, u"M", 0, &m);
    if (rc != 0) return rc;
    const int64_t cw = std::max(0, m.width), ch = std::max(0, m.height);
    if (w <= 0) {
      int64_t cols = info->columns > 0 ? info->columns : RawDefault(ctx, kDeDefTextAreaCols);
      const int32_t maxCols = RawDefault(ctx, kDeDefTextAreaMaxCols);
      if (maxCols != 0) cols = std::min<int64_t>(cols, maxCols);
      // The width of a capital M stands for one column: 20 columns of 8 pixels with an extra of 6
      // give 166. The extra covers what the control needs beside its text.
      w = cols * cw + Default(ctx, kDeDefTextAreaExtraWidth);
      // Only the style's height is given, so it is adjusted to whole lines here, where the line
      // height is known.
      if (h > 0) h = deFitTextAreaLines(ctx, int32_t(ch), deSat(h));
    }
    if (h <= 0) {
      int64_t n = info->rows > 0 ? info->rows : RawDefault(ctx, kDeDefTextAreaRows);
      const int32_t maxRows = RawDefault(ctx, kDeDefTextAreaMaxRows);
      if (maxRows != 0) n = std::min<int64_t>(n, maxRows);
      // There is spacing between lines but not after the last: 3 rows of 14 with a spacing of 2
      // and an extra of 4 give 2 * 2 + 42 + 4 = 50.
      h = (n - 1) * Default(ctx, kDeDefTextAreaLineSpace) + n * ch + Default(ctx, kDeDefTextAreaExtraHeight);
    }
  }
  const int64_t gap = li ? li->itemGapX : 0;
  const int64_t view = ctx->view.width;
  // Mode 1 holds the width to the line's remainder where that is smaller than the view, else to
  // the view. Mode 0 holds it to a known remainder. In other modes the control may be wider than
  // the screen.
  if (ctx->adaptive.form == 1) {
    if (remaining > 0 && remaining < view) {
      const int64_t c = remaining - 2 * gap;
      if (c > 0) w = std::min(w, c);
    } else if (w > view) {
      w = view - 2 * gap;
    }
  } else if (ctx->adaptive.form == 0 && remaining > 0) {
    const int64_t c = remaining - 2 * gap;
    if (c > 0) w = std::min(w, c);
  }
  if (ctx->adaptive.form == 1 || (ctx->adaptive.form == 0 && remaining > 0)) {
    // The height is limited to the view less the top margin, so that the whole control can be on
    // the screen at once. Should nothing be left, the final clamp turns a negative height into 0.
    const int64_t room = int64_t(ctx->view.height) - (li ? li->marginTop : 0);
    if (h > room) h = room;
  }
  *width = deSat(std::max<int64_t>(0, w));
  *height = deSat(std::max<int64_t>(0, h));
  return 0;
}

int32_t deHandleTextareaElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  XMLNode* after = nullptr;
  if (Park(element, deHandleTextareaElement, ctx, &after)) return kDeWait;
  DeStyle* style = TopStyle(ctx);
  if (!style) return kDeBadArgument;
  li->cursor = after;
  auto* info = static_cast<DeInputInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeInputInfo)));
  if (!info) return kDeOutOfMemory;
  *info = DeInputInfo{kDeEditMultiLine, CountAttr(element, "rows"), CountAttr(element, "cols"), 0,
                      uint8_t(EqualNoCase(Attr(element, "readonly"), "true") ? 1 : 0)};
  char16_t* text = nullptr;
  bool owned = false;
  auto fail = [&](int32_t rc) {
    zdi_CUtilsMemFree(ctx->memory, info);
    if (owned) zdi_CUtilsMemFree(ctx->memory, text);
    return rc;
  };
  // The first child counts only if it really lies inside the element: next is the following node
  // in document order, which for an empty textarea is already the content after it.
  XMLNode* first = element->next && element->next != after && element->next->parent == element ? element->next : nullptr;
  // Both sources are borrowed from the document, so owned stays false. Only the copies made below,
  // from saved text, a mask or a variable, are given to the item to free.
  if (const char16_t* v = Attr(element, "value")) text = const_cast<char16_t*>(v);
  else if (first && first->kind == kXmlNodeText) text = first->text;
  int32_t rc = 0;
  const DeSavedFormValue* saved = Redrawing(ctx) ? deFindSavedFormValue(ctx, element) : nullptr;
  if (saved) {
    text = saved->text ? zdi_CUtilsWStrDup(ctx->memory, saved->text) : nullptr;
    if (saved->text && !text) return fail(kDeOutOfMemory);
    owned = text != nullptr;
  } else if (DocKind(ctx) == kXmlKindWml2) {
    rc = deReadFormatMask(ctx, element, style);
    if (rc != 0) return fail(rc);
    const char16_t* name = ControlName(ctx, element);
    char16_t* variable = nullptr;
    if (name) {
      rc = deGetWMLVarValue(ctx->wmlVars, name, kDeWmlVarReadBack, &variable);
      if (rc != 0) return fail(rc);
    }
    if (style->inputFormat) {
      char16_t* masked = nullptr;
      rc = deGetMaskedInitialValue(ctx, name, text, variable, style->inputFormat, &masked);
      if (variable) zdi_CUtilsMemFree(ctx->wmlVars->memory, variable);
      if (rc != 0) return fail(rc);
      text = masked;
      owned = masked != nullptr;
    } else if (variable) {
      // Without a mask the variable's text itself becomes the content and passes to the item; with
      // a mask it was merely the input and is freed above.
      text = variable;
      owned = true;
    }
  }
  AccessKeys keys;
  rc = keys.Before(ctx, element);
  if (rc != 0) return fail(rc);
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  int32_t right = 0;
  int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  if (ctx->adaptive.form == 0) rc = deBreakBeforeControl(ctx, element, &remaining, &right);
  int32_t w = 0, h = 0;
  if (rc == 0) rc = deGetTextAreaSize(ctx, style, info, remaining, &w, &h);
  if (rc == 0) rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) return fail(rc);
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->extra = info;
  item->kind = kDeItemTextInput;
  SetValue(item, text, owned);
  if (IsWml(ctx)) ApplyEmptyOk(style, item, Attr(element, "wml:emptyok"));
  SetFocus(ctx, item, style, Disabled(element));
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotText);
  spacing.Close();
  rc = keys.After(ctx, element, item);
  li->cursor = after;
  return rc;
}

// ---- Isindex

int32_t deHandleIsindexElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  DeStyle* style = TopStyle(ctx);
  if (!style) return kDeBadArgument;
  XMLNode* after = NextAfter(element);
  int32_t rc = 0;
  if (const char16_t* prompt = Attr(element, "prompt")) {
    // The prompt is ordinary text and moves the pen, so the remaining width for the field is read
    // after it.
    rc = deLayoutTextWith(prompt, Length(prompt), 0, element, ctx);
    if (rc != 0) return rc;
  }
  auto* info = static_cast<DeInputInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeInputInfo)));
  if (!info) return kDeOutOfMemory;
  *info = DeInputInfo{};
  ControlSpacing spacing(li);
  spacing.Open(ctx);
  int32_t right = 0;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  int32_t w = 0, h = 0;
  rc = deGetControlSize(ctx, style, nullptr, kDeItemTextInput, remaining, &w, &h);
  if (rc == 0) rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) {
    zdi_CUtilsMemFree(ctx->memory, info);
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->extra = info;
  item->kind = kDeItemTextInput;
  SetFocus(ctx, item, style, false);
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotText);
  // Set last, so that the walk goes on behind the element whatever laying out the prompt left in
  // the cursor.
  li->cursor = after;
  return 0;
}

// ---- WML do elements

int32_t deHandleDoElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  XMLNode* after = nullptr;
  if (Park(element, deHandleDoElement, ctx, &after)) return kDeWait;
  li->cursor = after;
  const bool prev = Equal(Attr(element, "type"), "prev");
  if (prev) {
    // Only the first "prev" do of the page is kept; later ones are dropped without an error. The
    // others go to the deferred list, and it is deFlushDoList that turns them into buttons or list
    // entries.
    if (li->prevDoTaken) return 0;
    li->prevDoTaken = 1;
  }
  return deAddToElementList(ctx, element, 1, &li->deferredDoFirst, &li->deferredDoLast);
}

namespace {

// No deferred do of the same name, or, without names, of the same type.
bool UniqueAgainst(const DeElementList* list, XMLNode* element) {
  const char16_t* name = Attr(element, "name");
  const char16_t* type = Attr(element, "type");
  for (const DeElementList* d = list; d; d = d->next) {
    if (d->element == element) return false;
    const char16_t* theirName = Attr(d->element, "name");
    // As soon as one of the two has a name, names decide. A named do and an unnamed one therefore
    // never clash, even when their types are the same.
    if (name || theirName) {
      if (SameText(name, theirName)) return false;
    } else if (SameText(type, Attr(d->element, "type"))) {
      return false;
    }
  }
  return true;
}

int32_t TakeDo(DeContext* ctx, XMLNode* element, DeStyle* style) {
  if (ctx->option8 == 1) return deAddToDoList(element, ctx);
  // The do elements found ahead of the card were not deferred and bring no style, so they use that
  // of the innermost open element.
  return deLayoutDoButton(ctx, element, style ? style : TopStyle(ctx));
}

}  // namespace

int32_t deFlushDoList(DeContext* ctx, XMLNode* root) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li) return kDeBadArgument;
  if (ctx->option8 != 0 && Redrawing(ctx)) return 0;
  DeElementList* first = li->deferredDoFirst;
  int32_t result = 0;
  for (DeElementList* d = first; d; d = d->next) {
    const int32_t rc = TakeDo(ctx, d->element, d->style);
    // The first failure is kept as the answer, but the remaining elements are still taken, so one
    // bad do does not cost the page its other buttons.
    if (result == 0) result = rc;
  }
  // After the card's own do elements come those that stand before the first card or body, which
  // hold for the whole deck. One is left out when the card has a do of the same name, or of the
  // same type where neither has a name, so the card's version replaces it.
  for (XMLNode* n = root; n; n = n->next) {
    if (Is(n, "card") || Is(n, "wml:card") || Is(n, "body")) break;
    if (!Is(n, "do") && !Is(n, "wml:do")) continue;
    if (!UniqueAgainst(first, n)) continue;
    const int32_t rc = TakeDo(ctx, n, nullptr);
    if (result == 0) result = rc;
  }
  // The list is taken out of the layout state before it is freed, so the state does not point at
  // freed entries and a later flush starts empty.
  li->deferredDoFirst = li->deferredDoLast = nullptr;
  deFreeElementList(ctx, first);
  return result;
}

int32_t deLayoutDoButton(DeContext* ctx, XMLNode* element, DeStyle* style) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element || !style) return kDeBadArgument;
  XMLNode* task = nullptr;
  // Looks for the task: the first node inside the do that is not text. White space between the
  // tags is skipped, and a first other node outside the element means there is no task.
  for (XMLNode* n = element->next; n; n = n->next) {
    if (n->kind == kXmlNodeText && zdi_XMLIsAncestor(n, element)) continue;
    if (zdi_XMLIsAncestor(n, element)) task = n;
    break;
  }
  // A do without a task, or with noop, gets no button and is no error. In a card this is how a do
  // of the whole deck is switched off: it counts in UniqueAgainst but shows nothing.
  if (!task || Is(task, "noop") || Is(task, "wml:noop")) return 0;
  const char16_t* label = Attr(element, "label");
  if (!label) label = Attr(element, "name");
  if (!label) label = Attr(element, "type");
  if (!label) return 0;
  char16_t* text = nullptr;
  int32_t rc = Substitute(ctx, label, &text);
  if (rc != 0) return rc;
  DeLayoutItem* box = nullptr;
  const bool bordered = deHasBorder(style->border) != 0;
  // The box is opened only for a style with a border, and it must be closed again below even when
  // the button fails; otherwise everything after it would be laid out inside the box.
  if (bordered) {
    rc = deCreateSubWindow(ctx, element, style, kDeItemBox, &box);
    if (rc != 0) {
      zdi_CUtilsMemFree(ctx->memory, text);
      return rc;
    }
  }
  {
    ControlSpacing spacing(li);
    spacing.Open(ctx);
    int32_t right = 0;
    const int32_t remaining = deGetRemainingLineWidth(ctx, &right);
    int32_t w = 0, h = 0;
    rc = deGetButtonSize(ctx, style, text, remaining, &w, &h);
    if (rc == 0) rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
    if (rc != 0) {
      zdi_CUtilsMemFree(ctx->memory, text);
    } else {
      DeLayoutItem* item = li->lastItem;
      deSetBoxAlign(ctx, li, li->styleStack, item->style);
      item->kind = kDeItemDoButton;
      SetFocus(ctx, item, style, false);
      SetValue(item, text, text != nullptr);
      deAdvanceLinePosition(w, h, li);
      AddCost(ctx, kDeCostSlotButton);
    }
  }
  // Must stand after the inner block, whose end sets the gap to 0; inside it the 2 pixels would be
  // wiped out. They separate this button from what follows.
  if (rc == 0) li->itemGapX = deSatAdd(li->itemGapX, 2);
  if (box) {
    const int32_t closed = deUpdateSubWindow(0, ctx, li);
    if (rc == 0) rc = closed;
  }
  return rc;
}

// ---- wml:getvar

int32_t deHandleGetvarElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  XMLNode* after = NextAfter(element);
  li->cursor = after;
  const char16_t* name = Attr(element, "name");
  if (!name || !*name) return 0;
  char16_t* value = nullptr;
  int32_t rc = deGetWMLVarValue(ctx->wmlVars, name, kDeWmlVarReadBack, &value);
  if (rc != 0 || !value) return rc;
  const char16_t* conversion = Attr(element, "conversion");
  char16_t* shown = value;
  if (EqualNoCase(conversion, "escape") || EqualNoCase(conversion, "unesc")) {
    // The deck's own conversions: a variable reference with its conversion
    // goes through the substitution that escapes and unescapes WML values.
    const bool escape = EqualNoCase(conversion, "escape");
    std::u16string ref = u"$(";
    ref += name;
    ref += escape ? u":e)" : u":u)";
    char* narrow = nullptr;
    // The name is put into a variable reference as text, so it is checked first: a name with
    // characters such as ")" could end the reference early. With an invalid name nothing is shown.
    const bool validName = zdi_CUtilsWStrToStrAlloc(ctx->memory, name, &narrow) == 0 && narrow &&
                           deCheckVarName(narrow) == 0;
    zdi_CUtilsMemFree(ctx->memory, narrow);
    shown = nullptr;
    if (validName) rc = zdi_WMLVarSubstitute(ctx->wmlVars, ref.c_str(), kDeWmlConvNone, &shown);
  }
  if (rc == 0 && shown && *shown) rc = deLayoutTextWith(shown, Length(shown), 0, element, ctx);
  // Without a conversion shown is the variable's value itself and must not be freed twice. A
  // converted text comes from context memory, the value from the variable store's.
  if (shown != value) zdi_CUtilsMemFree(ctx->memory, shown);
  zdi_CUtilsMemFree(ctx->wmlVars->memory, value);
  li->cursor = after;
  return rc;
}

// ---- Replaced elements and freeing

int32_t deIsReplacedFormElement(DeContext*, RenderingInfo* ri, XMLNode* element, DeStyle*, uint8_t* flag) {
  if (!element || !element->name) return 0;
  for (const char* n : {"input", "img", "image", "object", "select", "textarea"})
    if (Is(element, n)) return 1;
  if ((Is(element, "td") || Is(element, "th")) && ri && ri->currentTable) {
    const auto* box = ri->parentStack ? static_cast<const DeLayoutItem*>(ri->parentStack->box) : nullptr;
    (void)box;
    const DeStyleStackEntry* e = ri->styleStack;
    // Finds the nearest enclosing table on the style stack. If its layout is fixed, flag is
    // cleared for this cell; an outer table is not looked at, and the cell itself still answers 0.
    for (; e; e = e->below) {
      if (e->style && deStyleDisplay(e->style) == kDeDisplayTable) {
        if (e->style->tableRecord && e->style->tableRecord->fixedLayout == 1 && flag) *flag = 0;
        break;
      }
    }
  }
  return 0;
}

void deFreeFormControlInfo(DeContext* ctx, int32_t kind, void* extra) {
  if (!extra) return;
  // The kind tells which record extra points to, so an item's kind must not be changed to another
  // group once extra is set. These records are single blocks, while a select's also owns its lists
  // and option texts. The item's value text is not part of them and is not freed here.
  switch (kind) {
    case kDeItemTextInput:
    case kDeItemPassword:
    case kDeItemHidden:
    case kDeItemFileText:
    case kDeItemRadio:
    case kDeItemCheckBox:
      zdi_CUtilsMemFree(ctx->memory, extra);
      break;
    case kDeItemListBox:
    case kDeItemComboBox:
      deFreeSelectInfo(ctx, static_cast<DeSelectInfo*>(extra));
      break;
    default:
      break;
  }
}
