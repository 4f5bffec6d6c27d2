// The bookmark screens and form keeping.
//
// Three dialogs work on the bookmark store (bm_store.h) and its file: the add/edit dialog (one
// bookmark's title, address and folder), the manager (folders and bookmarks, with open, add,
// rename, delete, shortcut and send link) and the add-to-kept-forms dialog. Form keeping offers
// to file a submitted form as a bookmark of the kept-forms folder, which a folder password
// guards; the password is kept as a sealed, salted slow digest, never as text.
//
// All of it runs modally on the UI thread; one instance of each dialog is open at a time.
#pragma once

#include <cstdint>

#include "plat/dialog.h"

struct AppContext;
struct BeInstance;
struct Bookmark;
struct BookmarkCategory;
struct BookmarkStore;
struct DeSubmitNotify;

// Dialog templates.
constexpr std::int32_t kDlgBookmarkMgr = 148;
constexpr std::int32_t kDlgBookmarkEdit = 156;
constexpr std::int32_t kDlgBookmarkFolderAdd = 184;
constexpr std::int32_t kDlgPWizPswdEnter = 202;
constexpr std::int32_t kDlgPWizPswdSet = 206;
constexpr std::int32_t kDlgPWizPrompt = 207;
// The kept-forms folder's name.
constexpr std::uint32_t IDS_PWIZ_FOLDER = 114;
constexpr std::uint32_t kPWizFolderUnits = 31;
// The password edits take this many characters.
constexpr std::int32_t kPWizPswdMaxChars = 4;
// The digest's work factor.
constexpr std::uint32_t kPWizPswdIterations = 100000;
// "PWizUrl" is read with this many bytes (129 characters and the terminator).
constexpr std::uint32_t kPWizUrlBytes = 260;

// ---- The add/edit dialog (template 156). With a store: the bookmark to edit or the folder to
// preselect (either or neither); without one the dialog opens the store itself and starts
// with the address and title given (a default title when that is empty). Ends with 0 after a
// save, -1 on cancel.
struct BookmarkEditParam {
    BookmarkStore* store;
    Bookmark* bookmark;
    BookmarkCategory* folder;
    const char16_t* url;
    const char16_t* title;
};
std::intptr_t BookmarkEdit_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);

// ---- The manager (template 148). Both words are null on entry; leaving by opening a bookmark
// gives a new[] address and, for a kept form, its new[] post data; the caller delete[]s both.
struct BookmarkMgrParam {
    char16_t* url;
    char* postData;
};
std::intptr_t BookmarkMgr_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Runs the manager over the owner; when a bookmark was opened its address is loaded.
void BookmarkMgr_Show(AppContext* app, plat::HWND owner);

// ---- The add-to-kept-forms dialog (template 184): files the submission under a typed name.
// 1 after saving, 0 on cancel, -1 when it cannot be made.
std::intptr_t BookmarkFolderAdd_Show(std::uintptr_t unused, const DeSubmitNotify* form);
std::intptr_t BookmarkFolderAdd_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam,
                                        plat::LPARAM lParam);

// ---- Form keeping's switch ("PWizEnabled", 1 when absent) and the engine's option 15.
void PWiz_LoadEnabled();
void PWiz_SaveEnabled();
std::int32_t PWiz_IsEnabled();
void PWiz_ApplyToEngine(BeInstance* engine);
void PWiz_Enable(BeInstance* engine);
void PWiz_Disable();
// Copies "PWizUrl" (kPWizUrlBytes) into `out` when it exists and is not empty; 1 then, else 0
// with `out` untouched.
std::int32_t PWiz_GetUrl(char16_t* out);
// The submission check and the prompt: 0 when no prompt was shown or it ended without asking
// for the information page, 1 for the information page, -1 when the prompt could not be made.
std::int32_t PWiz_OnFormSubmit(AppContext* app, const DeSubmitNotify* submission);
std::intptr_t PWiz_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);

// ---- The folder password ("PWizPswd"). Read gives a malloc'ed copy of the stored value (the
// sealed digest, or the text of an earlier store) and its size, or null when none is set.
std::uint8_t* PWizPswd_Read(std::uint32_t* size);
// 1 when the typed text is the password (an earlier store's text is then replaced by the
// sealed form), else 0; 0 also when none is set.
std::int32_t PWizPswd_Matches(const char16_t* typed);
// Stores the password sealed; fewer than 2 characters remove it. 1 when written or removed.
std::int32_t PWizPswd_Store(const char16_t* password);
std::intptr_t PWizPswd_EnterDlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::intptr_t PWizPswd_SetDlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// The set-password dialog over the main window: 1 stored, 0 cancelled, -1 not made.
std::intptr_t PWizPswd_Show(AppContext* app);

// ---- The import of a downloaded bookmark file (content type "velanto/bmark"): each part's
// "URL:" and "TITLE:" values become a bookmark, in the folder its "x-type-category" header names
// (made when missing; none for an empty name or the kept-forms folder's). Files over
// kBookmarkImportMaxBytes, without parts or unreadable change nothing; the store's refusals
// are silent. The caller deletes the file.
constexpr std::uint32_t kBookmarkImportMaxBytes = 1024 * 1024;
void Bookmark_ImportFile(const char16_t* path);
