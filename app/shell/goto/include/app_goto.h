// The go-to-address dialog: an address edit with one-key completions, the history's addresses
// that hold what was typed (the matched characters marked) below it with the home page and the
// history dialog as fixed entries, and for an address that starts with "\" the file list in
// their place, from which folders are opened and files shown (pictures by the platform's
// viewer, anything else by the browser as a "file://" address).
//
// The dialog runs modally on the UI thread over the main window; its state is process-wide, so
// one is open at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app_context.h"
#include "app_dialogs.h"
#include "plat/dialog.h"

// Resources.
constexpr std::int32_t kGoToDialog = 102;
constexpr std::uint32_t kGoToBar = 107;
constexpr std::int32_t kGoToEdit = 1001;
constexpr std::int32_t kGoToList = 1157;
constexpr std::int32_t kGoToFileList = 102;
constexpr std::uint32_t kGoToCmdGo = 107;
constexpr std::uint32_t kGoToCmdCancel = 50023;
constexpr std::uint32_t kGoToCmdHttp = 50140;
constexpr std::uint32_t kGoToCmdHttps = 50141;
constexpr std::uint32_t kGoToCmdWww = 50142;
constexpr std::uint32_t kGoToCmdWap = 50143;
constexpr std::uint32_t kGoToCmdCom = 50144;
constexpr std::uint32_t kGoToCmdDocuments = 50216;
constexpr std::uint32_t kGoToCmdClear = 50145;
// What the file list sends on every activated entry.
constexpr std::uint32_t kGoToMsgFileChosen = 33769;
constexpr std::uint32_t IDS_GOTO_GO = 40008;
constexpr std::uint32_t IDS_GOTO_OPEN = 40047;
constexpr std::uint32_t IDS_GOTO_TITLE = 40025;
constexpr std::uint32_t IDS_GOTO_HOME_PAGE = 125;
constexpr std::uint32_t IDS_GOTO_HISTORY = 44;
// The files the file mode lists.
inline constexpr char16_t kGoToFileFilter[] =
    u"*.jpg; *.jpeg; *.gif; *.bmp; *.png; *.wbmp; *.txt; *.htm; *.html; *.mrt; *.wml";

std::intptr_t GoToUrl_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Runs the dialog over the owner; 0 when something was opened or it was cancelled, 1 when the
// back key left it.
std::intptr_t GoToUrl_Show(AppContext* app, plat::HWND owner);
// Past a leading "http://", "https://" or "file://" (no case), then past "www." or "wap.".
const char16_t* GoToUrl_SkipPrefix(const char16_t* text);
void GoToUrl_FillSuggestions(plat::HWND list, const char16_t* typed, AppContext* app);
// 0 when an address was loaded, 1 otherwise.
std::int32_t GoToUrl_Go(plat::HWND dialog, std::int32_t go);
// 0 when a file was opened, 1 when a folder was shown (or nothing could be opened).
std::int32_t GoToUrl_OpenLocal(plat::HWND dialog);
// The completion commands on the edit's text and caret: the new text (the caret goes to its end).
std::u16string GoToUrl_Complete(const std::u16string& text, std::size_t caret, std::uint32_t command);
