// Key navigation, links and WML tasks.
//
// The key events 0-9 move the focus box by box over the layout tree: each
// arrow key steps the view by the scroll step and scans the leaves in its
// direction for the next focusable box that the row and column tests allow,
// scrolling when nothing fits or the chosen box sticks out. The step, block
// and field keys are coarser walks over the same tree. Activating a link
// follows its element; WML tasks (go, prev, refresh, noop) run from "do",
// "anchor" and card entry events, with their setvar and postfield children.
// Before a task runs in a WML deck the values of the form controls go into
// WML variables; before a re-layout every control's value is saved, so the
// new items start with what the user entered.
#pragma once
#include <cstdint>

#include "cutils_nvlist.h"
#include "de_context.h"
#include "de_form.h"
#include "de_layout_item.h"
#include "xml_tree.h"

// Key events of zdi_DESetEvent.
inline constexpr int32_t kDeEventKeyUp = 0;
inline constexpr int32_t kDeEventKeyDown = 1;
inline constexpr int32_t kDeEventKeyLeft = 2;
inline constexpr int32_t kDeEventKeyRight = 3;
inline constexpr int32_t kDeEventKeyStepDown = 4;
inline constexpr int32_t kDeEventKeyStepUp = 5;
inline constexpr int32_t kDeEventKeyPrevBlock = 6;
inline constexpr int32_t kDeEventKeyNextBlock = 7;
inline constexpr int32_t kDeEventKeyNextField = 8;
inline constexpr int32_t kDeEventKeyPrevField = 9;

// A go task with a multipart enctype and method get.
inline constexpr int32_t kDeMultipartGet = -0xA0C0C;  // -658444
// An entry task while another task runs, or an entry element of another kind;
// also a form without "action".
inline constexpr int32_t kDeTaskRefused = -0x2020B;  // -131595

// Request kinds of deSendTaskRequest.
inline constexpr uint32_t kDeTaskRequestLink = 0;
inline constexpr uint32_t kDeTaskRequestRefresh = 2;

// The key of event 0-9; other events are not this module's.
int32_t deHandleKeyEvent(DeContext* context, int32_t event);

int32_t deKeyUp(DeContext* context);
int32_t deKeyDown(DeContext* context);
int32_t deKeyLeft(DeContext* context);
int32_t deKeyRight(DeContext* context);
int32_t deKeyStepDown(DeContext* context);
int32_t deKeyStepUp(DeContext* context);
int32_t deKeyPrevBlock(DeContext* context);
int32_t deKeyNextBlock(DeContext* context);
int32_t deKeyNextField(DeContext* context);
int32_t deKeyPrevField(DeContext* context);

// Walks of the key handlers.
DeLayoutItem* deLastBoxOfLink(DeLayoutItem* box);
DeLayoutItem* deNextAfterFocus(DeContext* context);
int32_t deStepForward(int32_t scroll, int32_t step, int32_t page, int32_t view);
// Layout mode 1's sideways choice; the candidate may be replaced. 1 accept.
int32_t deSideStepDown(DeContext* context, DeLayoutItem** inOutCandidate);
int32_t deSideStepUp(DeContext* context, DeLayoutItem** inOutCandidate);

// Links and tasks.
int32_t deFollowLinkElement(XMLNode* element, DeContext* context);
int32_t deRunGoTask(XMLNode* element, DeContext* context);
int32_t deRunPrevTask(XMLNode* element, DeContext* context);
int32_t deRunRefreshTask(XMLNode* element, DeContext* context);
int32_t deRunEntryTask(DeContext* context);
int32_t deRunCardEntryEvent(XMLNode* card, DeContext* context);
int32_t deProcessSetVars(XMLNode* element, DeContext* context);
int32_t deSetVarFromElement(XMLNode* setvar, DeContext* context);
// 1 when the narrow name is a valid WML variable name.
int32_t deIsValidVarName(const char* name);
// Takes the URL (freed on every path).
int32_t deSendTaskRequest(uint32_t kind, char16_t* url, XMLNode* element, DeContext* context);
// post: a body (length, in-file flag, bytes or spool path) or null; headers
// and post stay the caller's.
int32_t deSendGoRequest(uint8_t get, const char16_t* href, DePostData* post, XMLNode* element,
                        CUtilsNVList* headers, DeContext* context);

// Form controls and variables.
int32_t deControlsToVariables(DeContext* context);
int32_t deSaveFormValues(DeContext* context);
void deFreeFormValues(DeContext* context);
// The ";"-joined values of the selected options of a select box (the value
// list of a form field); *outText is the caller's, null when nothing is selected.
int32_t deSelectValueList(DeContext* context, DeLayoutItem* box, const int32_t* indexes,
                          int32_t count, char16_t** outText);

// 1 in a WML document (kind 0 or 1) of the current page.
int32_t deIsWmlPage(const DeContext* context);

// What a form control holds now: the native control's state when it has one,
// else the item's stored state. A box hidden by its style counts as empty
// and unchecked (the hidden input excepted).
bool deIsHiddenByStyle(const DeLayoutItem* box);
// *outText is a copy the caller frees, or null.
int32_t deControlText(DeContext* context, DeLayoutItem* box, char16_t** outText);
int32_t deControlChecked(DeContext* context, DeLayoutItem* box, uint32_t* outChecked);
// A copy of the selection ended by -1 (the caller frees it) and its count.
int32_t deControlSelection(DeContext* context, DeLayoutItem* box, int32_t** outIndexes, int32_t* outCount);
// The name of a control: "wml:name", else "name".
const char16_t* deControlName(const XMLNode* element);
