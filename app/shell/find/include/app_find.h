// Find in page: the dialog that asks for the search text, its kind, direction and options, and
// the one search record the dialog, the main window's find commands and the engine share.
#pragma once

#include <cstdint>

#include "plat/dialog.h"

// The search record, laid out as the engine's find request (it is handed to beFindText as it
// stands): mode 0 searches, 7 ends the search; kind 0 from the focus on, 1 from the top, 2 marks
// every match; the options are match case, whole words and backwards.
struct FindState {
    std::uint32_t mode;
    std::uint32_t kind;
    char16_t* text;  // new[]: the last search text, kept for the next dialog
    std::uint8_t options[4];
};
constexpr std::uint32_t kFindModeSearch = 0;
constexpr std::uint32_t kFindModeEnd = 7;
constexpr std::uint32_t kFindKindMarkAll = 2;

// Resources of the dialog and of find mode.
constexpr std::int32_t kFindDialog = 196;
constexpr std::uint32_t kFindBar = 197;
constexpr std::uint32_t kCmdFindNext = 50270;
constexpr std::uint32_t kCmdFindEnd = 50272;
constexpr std::uint32_t kCmdFindSearch = 50268;
constexpr std::uint32_t kCmdFindCancel = 50266;
constexpr std::int32_t kFindText = 1191;
constexpr std::int32_t kFindMatchCase = 1211;
constexpr std::int32_t kFindWholeWord = 1212;
constexpr std::int32_t kFindDirection = 1226;
constexpr std::int32_t kFindKind = 1214;
constexpr std::uint32_t IDS_FIND_CAPTION = 113;
constexpr std::uint32_t IDS_FIND_NOT_FOUND = 115;
constexpr std::uint32_t IDS_FIND_EMPTY = 123;
constexpr std::uint32_t IDS_FIND_NO_MORE = 124;

// The process-wide record.
FindState* App_GetFindState();
// Empties the record (the start of the program), freeing a kept text.
void Find_ClearState();

// Dialog 196 with the main record as its parameter: 1 after a search that found something, 0
// otherwise.
std::intptr_t Find_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// The text field's and the kind list's procedures: Up stays in the first, Down in the last.
plat::LRESULT Find_EditKeyProc(plat::HWND edit, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT Find_ListKeyProc(plat::HWND list, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// 1 found, 0 not searched or nothing found (the user was told).
std::int32_t Find_Search(plat::HWND dialog);
