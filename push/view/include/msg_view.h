// The read view of a push message: the object the read form drives, its
// dialog record, and the browser start on the message's link.
#pragma once

#include <cstdint>

#include "msg_form.h"
#include "msgstore.h"
#include "plat/gdi.h"
#include "plat/window.h"

// Resources of the shell's library that the view uses.
inline constexpr std::int32_t kViewDialogTemplate = 208;
inline constexpr std::uint32_t kViewTitleString = 167;
inline constexpr std::uint32_t kViewBodyFormatString = 168;
inline constexpr std::uint32_t kViewHeaderString = 185;
inline constexpr std::int32_t kViewMenuBar = 209;
// Controls of the dialog.
inline constexpr std::int32_t kViewBodyControl = 1241;
inline constexpr std::int32_t kViewLinkControl = 1242;
inline constexpr std::int32_t kViewHeaderControl = 1243;
// The view's own messages.
inline constexpr std::uint32_t kViewPlace = 0x8001;
inline constexpr std::uint32_t kViewRefill = 0x81C8;
inline constexpr std::uint32_t kViewEmpty = 0x81C9;
// The browser's commands in the view's menu.
inline constexpr std::uint32_t kViewCommandLaunch = 50296;
inline constexpr std::uint32_t kViewCommandClose = 50297;

// What the dialog keeps as its user data.
struct ViewRecord {
    std::uint32_t size;
    CMsgForm* form;
    plat::IMessage* message;
    std::uint32_t spare;
    PushMsgProps props;  // the indication is owned by the record
    plat::HFONT normalFont;
    plat::HFONT boldFont;
    plat::HWND menuBar;
    // Not in the phone's record: the link's font (freed with the others, so
    // it does not leak) and the body's top as the scroll limit.
    plat::HFONT linkFont;
    std::int32_t scrollLimit;
};

// The read view over a form; it keeps a reference to the provider.
IPushMessageView* View_Make(CMsgForm* form, plat::IUnknown* provider);
// The dialog of a message from template 208 of the resource module, or null.
plat::HWND View_Create(plat::HWND parent, plat::HMODULE resources, plat::IMessage* message, CMsgForm* form);
// Starts the browser on the record's href when the launch check passes,
// then ends the form; a refused href starts nothing and leaves it open.
void View_LaunchBrowser(plat::HWND dialog);
// The start itself: false (nothing started) when the href fails the launch
// check; the shell's result is not looked at.
bool View_StartBrowser(const char16_t* href);
// The dialog procedure of the view's window.
std::intptr_t View_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
