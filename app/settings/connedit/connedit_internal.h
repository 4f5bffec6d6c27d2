// What the editor's two pages share: texts, messages, the row layout, soft keys, key
// swallowing, and the calls into the platform's connection entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app_dlgtpl.h"
#include "app_profile.h"
#include "plat/window.h"

// A text of the resource library into `out` (`units` with the terminator); empty when missing.
void ConnUi_LoadText(std::uint32_t id, char16_t* out, std::int32_t units);
// A message box with the exclamation icon over `owner`.
void ConnUi_Warn(plat::HWND owner, std::uint32_t textId, std::uint32_t captionId);
// A field's text, cut to `units` - 1 characters.
void ConnUi_GetText(plat::HWND dialog, std::int32_t id, char16_t* out, std::int32_t units);
// The caret to the end of an edit's text.
void ConnUi_CaretToEnd(plat::HWND edit);
// The control keeps `vk` (VK_UP or VK_DOWN) from moving the focus and drops it.
void ConnUi_SwallowKey(plat::HWND control, std::uint32_t vk);

// One row of a page, top to bottom: a label, an edit, a check box, or a spinner with its
// up-down control at its right. `shorter` is taken off the row's height.
struct ConnUiRow {
    std::int32_t id;
    std::int32_t spin;  // the up-down of a spinner row, else 0
    std::int32_t shorter;
};
// Places the rows (21 high, 3 apart, 4 from the edges, all scaled by the density); a spinner
// leaves 25 at its right for its up-down control.
void ConnUi_Layout(plat::HWND dialog, const ConnUiRow* rows, std::size_t count);
// Labels get the bold font.
void ConnUi_SetFont(plat::HWND dialog, const std::int32_t* ids, std::size_t count, plat::HFONT font);

// The menu bar with the page's two soft keys, taking the back key; null when it cannot be made.
plat::HWND ConnUi_CreateBar(plat::HWND dialog, std::uint32_t leftId, std::uint32_t leftText, std::uint32_t rightId,
                            std::uint32_t rightText);

// Template items without a place: the pages lay their rows out as they start.
void ConnUi_AddLabel(DlgTpl* tpl, std::int32_t id, std::uint32_t textId);
void ConnUi_AddLabelText(DlgTpl* tpl, std::int32_t id, const char16_t* text);
void ConnUi_AddCheckBox(DlgTpl* tpl, std::int32_t id, std::uint32_t textId);
void ConnUi_AddEdit(DlgTpl* tpl, std::int32_t id, std::uint32_t style);
void ConnUi_AddSpinner(DlgTpl* tpl, std::int32_t id, std::int32_t spin);
// A page's template: its title and a vertical scroll bar; null when it cannot be made.
DlgTpl* ConnUi_CreateTemplate(std::uint32_t titleId);

// Texts equal without regard to ASCII case.
bool ConnUi_SameNoCase(const char16_t* a, const char16_t* b);
// A UTF-16 name as UTF-8 of at most `bytes` - 1 bytes, cut at a character boundary; false for a
// name holding an unpaired surrogate.
bool ConnUi_NameToUtf8(const char16_t* name, char* out, std::size_t bytes);

// ---- the platform's connection entries, with the wait cursor shown

// The entry the platform prefers for the Internet network, into `out` (`units`); empty when
// none is known.
void ConnUi_QueryPreferred(char16_t* out, std::int32_t units);
// Fill the block from the platform's entry of that name; blocks stay as they are when the
// platform knows no such entry.
void ConnUi_QueryGprs(const char16_t* entryName, ConnGprsEntry* block);
void ConnUi_QueryCsd(const char16_t* entryName, ConnCsdEntry* block);
// Provisions the profile's entry of its bearer, and the other one too when it is set up (a
// phone number, an access point name). Failures are not reported.
void ConnUi_ProvisionEntries(const ConnProfile* profile);
