// Sending the address of the page, of the focused link or of the focused object as a text
// message, an e-mail or a multimedia message through the platform's composer; "mailto:"
// addresses open the composer too, and "tel:" numbers the voice call.
#pragma once

#include <cstdint>

#include "app_context.h"
#include "app_dialogs.h"
#include "plat/dialog.h"

constexpr std::int32_t kSendLinkDialog = 200;
constexpr std::uint32_t kSendLinkBar = 201;
constexpr std::int32_t kSendLinkList = 1226;
constexpr std::uint32_t kSendLinkCmdSend = 50276;
constexpr std::uint32_t kSendLinkCmdCancel = 50277;
constexpr std::uint32_t IDS_SEND_LINK_TITLE = 137;
constexpr std::uint32_t IDS_COMPOSE_FAILED = 40152;

constexpr std::uint32_t kSendLinkPage = 1;
constexpr std::uint32_t kSendLinkLink = 2;
constexpr std::uint32_t kSendLinkObject = 4;

// What can be sent, on the caller's stack. The link is a malloc'ed copy the caller frees after
// the dialog (SendLink_FreeRecord); the page address and the object's file name stay the
// engine's.
struct SendLinkRecord {
  const char16_t* pageUrl;
  char16_t* linkUrl;
  const char16_t* object;
  std::uint32_t flags;
};

std::int32_t SendLink_Collect(AppContext* app, SendLinkRecord* record);
void SendLink_FreeRecord(SendLinkRecord* record);
// Runs dialog 200 modally over the owner (the bookmark manager's entry too).
std::intptr_t SendLink_Show(plat::HWND owner, SendLinkRecord* record);
// Command 50279: the dialog for the page shown.
void SendLink_OnCommand(AppContext* app, plat::HWND owner);
std::intptr_t SendLink_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::int32_t SendLink_OnInitDialog(plat::HWND dialog, plat::WPARAM first, SendLinkRecord* record);
void SendLink_FillList(plat::HWND dialog);
std::int32_t SendLink_Perform(plat::HWND dialog);
std::int32_t SendLink_ComposePage(const char16_t* text, std::int32_t email);
std::int32_t SendLink_ComposeLink(const char16_t* text, std::int32_t email);
std::int32_t SendLink_ComposeObject(const char16_t* object, std::int32_t multimedia);
std::int32_t Mail_ComposeTo(const char16_t* address);
void Phone_MakeCall(const char16_t* number);
