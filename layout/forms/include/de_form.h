// Form control layout: the element handlers of "input" (every type),
// "button", "select" with its option groups and options, "textarea",
// "isindex", the WML "do" element (a button or a soft-key entry) and
// "wml:getvar".
//
// Each handler decides the control's kind, measures it with the control-size
// rules of the page lists (de_pagelist.h), places one layout item on the
// current line and fills it: kind, value (label or initial text), extra data
// (the records below) and its focusable and disabled flags. In WML decks the
// handlers also read and initialise the controls' variables and the input
// format masks. The native controls are made later by the draw objects.
//
// The records below are the controls' extra data as every later reader sees
// them (draw objects, key navigation, form submission, freeing): their
// fields and order are kept stable.
#pragma once

#include <cstdint>

#include "de_le.h"
#include "de_pagelist.h"
#include "xml_tree.h"

// ---- Extra data of form-control items (from the instance's memory context,
// owned by the item and freed with it).

// Text input, isindex, textarea (kind 6), password (7), hidden (12) and the
// file input's text field (15).
inline constexpr int32_t kDeEditSingleLine = 0;
inline constexpr int32_t kDeEditPassword = 1;
inline constexpr int32_t kDeEditMultiLine = 2;
struct DeInputInfo {
  int32_t editKind;   // kDeEdit...
  int32_t rows;       // textarea "rows", 0 when absent or not positive
  int32_t columns;    // textarea "cols", 0 when absent or not positive
  int32_t maxLength;  // input "maxlength", 0 when absent
  uint8_t readOnly;   // 1 when "readonly" is "true" (any case)
};

// Radio button (kind 8) and check box (kind 9).
struct DeCheckInfo {
  void* group;           // radio group handle, made at first rendering; 0 for check boxes
  const char16_t* name;  // "wml:name" / "name" of the element, not copied
  uint32_t checked;      // 1 checked
};

// One entry of a select: an option or an option group, in document order.
struct DeOptionInfo {
  char16_t* text;         // the option's label or collected text (owned); a group's "label" (not copied)
  uint32_t optionNumber;  // ordinal among the options only, from 0; 0 for a group
  uint8_t group;          // 1 for an option group
  uint8_t enabled;        // 0 when disabled, else the enclosing group's, 1 outside groups
  uint8_t textOwned;      // 1 when text was made for the entry
  DeOptionInfo* enclosing;  // the group entry around an option, or null
};

// List box (kind 17) and combo box (kind 18). The first seven fields are
// what the draw objects read; the rest complete the record.
struct DeSelectInfo {
  int32_t optionCount;
  int32_t groupCount;
  int32_t selectedCount;  // entries in the selection
  int32_t* selected;      // entry indexes, ended by -1 (room for options + 1, or 2)
  DeOptionInfo* options;  // the entries, optionCount + groupCount of them
  int32_t visibleRows;    // "size", 0 when absent or negative
  uint8_t multiple;       // 1 for a multiple-selection select
  int32_t entryCount;             // options plus option groups
  int32_t initialSelectedCount;   // 0 until the control state is first saved
  int32_t* initialSelected;       // null until then
};

// ---- Values the user entered, kept across a re-layout (redraw state 2).
// Key navigation saves them (deSaveFormValues) before the page is laid out
// again; the handlers here take their starting state from them.
struct DeSavedFormValue {
  XMLNode* element;
  char16_t* text;    // text kinds 6, 7, 15: the control's text (owned), or null
  uint32_t state;    // radio and check box: 1 checked
  int32_t* indexes;  // selects: the selection ended by -1 (owned), or null
  int32_t count;     // entries in indexes before the -1
  DeSavedFormValue* next;
};
// The saved value of the element, or null (none saved, or no redraw).
const DeSavedFormValue* deFindSavedFormValue(DeContext* ctx, const XMLNode* element);

// Writes a select's selection into its WML variables (key navigation's):
// indexes ended by -1, count entries.
int32_t deSetSelectVariables(DeContext* ctx, DeLayoutItem* box, const int32_t* indexes, int32_t count);

// ---- Settings
// Layout defaults words used here (the instance's 39-word block).
inline constexpr int32_t kDeDefRadioWidth = 1, kDeDefRadioHeight = 2;
inline constexpr int32_t kDeDefCheckWidth = 3, kDeDefCheckHeight = 4;
inline constexpr int32_t kDeDefGroupIndent = 12;
inline constexpr int32_t kDeDefTextAreaExtraWidth = 17;
inline constexpr int32_t kDeDefTextAreaExtraHeight = 18;
inline constexpr int32_t kDeDefTextAreaLineSpace = 19;
inline constexpr int32_t kDeDefTextAreaRows = 20;
inline constexpr int32_t kDeDefTextAreaMaxRows = 21;
inline constexpr int32_t kDeDefTextAreaCols = 22;
inline constexpr int32_t kDeDefTextAreaMaxCols = 23;
inline constexpr int32_t kDeDefListMaxRows = 25;
inline constexpr int32_t kDeDefControlGap = 31;
inline constexpr int32_t kDeDefControlLeading = 34;
// Slots of the per-kind layout cost table.
inline constexpr int32_t kDeCostSlotText = 1, kDeCostSlotButton = 2, kDeCostSlotCheckBox = 3,
                         kDeCostSlotRadio = 4, kDeCostSlotListBox = 5, kDeCostSlotComboBox = 6;
// Application event that asks for the file input's browse label.
inline constexpr int32_t kDeAppEventBrowseLabel = 36;
// The browse button's label when the application gives none.
inline constexpr const char16_t* kDeBrowseLabel = u" Browse... ";
// Flag bit of a disabled control.
inline constexpr uint8_t kDeItemDisabled = 0x02;

// ---- Element handlers (element, instance) -> status
int32_t deHandleInputElement(XMLNode* element, DeContext* ctx);
int32_t deHandleButtonElement(XMLNode* element, DeContext* ctx);
int32_t deHandleSelectElement(XMLNode* element, DeContext* ctx);
int32_t deHandleTextareaElement(XMLNode* element, DeContext* ctx);
int32_t deHandleIsindexElement(XMLNode* element, DeContext* ctx);
int32_t deHandleDoElement(XMLNode* element, DeContext* ctx);
int32_t deHandleGetvarElement(XMLNode* element, DeContext* ctx);

// ---- Input type handlers
using DeInputTypeHandler = int32_t (*)(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element,
                                       DeStyle* style, DeContext* ctx);
int32_t deGetInputTypeHandler(XMLNode* element, DeContext* ctx, int32_t* kind, DeInputTypeHandler* handler);
int32_t deHandleInputText(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element, DeStyle* style,
                          DeContext* ctx);
int32_t deHandleInputRadioCheckBox(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element,
                                   DeStyle* style, DeContext* ctx);
int32_t deHandleInputButton(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element, DeStyle* style,
                            DeContext* ctx);
int32_t deHandleInputFile(int32_t kind, int32_t remaining, int32_t rightEdge, XMLNode* element, DeStyle* style,
                          DeContext* ctx);

// ---- Shared operations
// Name and initial value of a control; *outValue is owned by the caller when
// *outOwned is 1.
int32_t deGetControlNameValue(DeContext* ctx, XMLNode* element, int32_t readVariable, const char16_t* mask,
                              const char16_t** outName, char16_t** outValue, uint8_t* outOwned);
int32_t deGetMaskedInitialValue(DeContext* ctx, const char16_t* name, const char16_t* value,
                                const char16_t* variableValue, const char16_t* mask, char16_t** out);
int32_t deReadFormatMask(DeContext* ctx, XMLNode* element, DeStyle* style);
int32_t deGetControlAccessKeys(DeContext* ctx, XMLNode* element, uint8_t flags[kDeAccessKeySlots], int32_t* count);
int32_t deGetListBoxInfo(DeContext* ctx, XMLNode* select, DeSelectInfo* info, const char16_t** longest,
                         uint8_t* indented);
int32_t deGetWmlSelectValue(DeContext* ctx, XMLNode* select, const char* name, const char* altName,
                            const char* value, const char* altValue, char16_t** out);
int32_t deParseISelValue(DeContext* ctx, const char16_t* text, int32_t** outList, int32_t* outCount);
int32_t deCollectOptions(DeContext* ctx, XMLNode* select, DeSelectInfo* info, char16_t** values,
                         uint32_t valueCount, const int32_t* indexes, int32_t indexCount, const char16_t** longest,
                         uint8_t* indented);
void deFreeSelectInfo(DeContext* ctx, DeSelectInfo* info);
int32_t deGetTextAreaSize(DeContext* ctx, const DeStyle* style, const DeInputInfo* info, int32_t remaining,
                          int32_t* width, int32_t* height);
int32_t deFitTextAreaLines(DeContext* ctx, int32_t lineHeight, int32_t available);
int32_t deBreakBeforeControl(DeContext* ctx, XMLNode* element, int32_t* remaining, int32_t* rightEdge);
int32_t deBreakBeforeWideButton(DeContext* ctx, const DeStyle* style, const char16_t* label, int32_t* remaining,
                                int32_t* rightEdge);
// Lays out the page's deferred do elements and the template's (root: the
// document's first node); called when a card's content is done.
int32_t deFlushDoList(DeContext* ctx, XMLNode* root);
int32_t deLayoutDoButton(DeContext* ctx, XMLNode* element, DeStyle* style);
// 1 for the elements the box code treats as inline-replaced; td and th
// clear *flag when the current table box asks for a fixed layout.
int32_t deIsReplacedFormElement(DeContext* ctx, RenderingInfo* ri, XMLNode* element, DeStyle* style, uint8_t* flag);
// Frees the extra data of a form-control item by its kind.
void deFreeFormControlInfo(DeContext* ctx, int32_t kind, void* extra);
