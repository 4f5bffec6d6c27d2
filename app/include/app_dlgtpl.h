// Dialog templates built at run time: a record of {buffer, write position} over a zero-filled
// buffer holding the platform's in-memory template layout (plat/dialog.h), built strictly in
// order. The buffer starts at 1,024 bytes and doubles when an item does not fit, up to 64 KiB;
// an item that cannot be added marks the template failed and DlgTpl_Run then runs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/dialog.h"

constexpr std::size_t kDlgTplInitialBytes = 1024;
constexpr std::size_t kDlgTplMaxBytes = 64 * 1024;  // the largest dialog of the shell needs a few KiB
constexpr std::int32_t kDlgTplRunFailed = -1;

// Styles added to every template and item.
constexpr std::uint32_t kDlgTplDialogStyle = 0x80C80000u;  // pop-up, caption, system menu
constexpr std::uint32_t kDlgTplItemStyle = 0x50000000u;    // child, visible

struct DlgTpl {
  std::uint8_t* buffer;
  std::size_t position;
  std::size_t capacity;
  bool failed;
};

struct DlgTplRect {
  std::int32_t x, y, width, height;
};

DlgTpl* DlgTpl_Create(const char16_t* title, std::uint32_t style);
DlgTpl* DlgTpl_AddItem(DlgTpl* tpl, std::uint16_t id, const char16_t* text, std::uint32_t style,
                       const char16_t* className, std::uint16_t classAtom, const DlgTplRect* rect);
DlgTpl* DlgTpl_AddButton(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddRadioButton(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddCheckBox(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddEdit(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddStatic(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddListBox(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddUpDown(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddListView(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddProgress(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddTreeView(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r);
DlgTpl* DlgTpl_AddDateTimePicker(DlgTpl* tpl, std::uint16_t id, std::uint32_t style, const char16_t* text,
                                 const DlgTplRect* r);
std::intptr_t DlgTpl_Run(void* module, DlgTpl* tpl, plat::HWND owner, plat::DLGPROC proc, void* param);
std::int32_t DlgTpl_Free(DlgTpl* tpl);
std::size_t DlgTpl_AlignWord(std::size_t position);
std::size_t DlgTpl_AlignDword(std::size_t position);
