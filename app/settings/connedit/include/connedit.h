// The connection profile editor: a first page with the profile's name, home page, proxy and
// bearer, and a detail page for the chosen bearer (the GPRS entry or the dial-up entry). Next
// checks the first page and opens the detail page; the detail page's save stores the whole
// profile, provisions its connection entries with the platform and closes the editor; its back
// key returns to the first page, which is checked again.
//
// Both pages are full-screen dialogs built at run time with a vertical scroll bar, on menu bar
// 177. The connection list makes a ConnEditCtx, opens the editor with ConnEdit_Show and frees
// what the editor left in the context (the label font with DeleteObject, the profile with
// Profile_Free). Passwords are typed into hidden edits and never logged.
#pragma once

#include <cstdint>

#include "app_profile.h"
#include "plat/gdi.h"
#include "plat/window.h"

// The editor's parameter, made and freed by its caller.
struct ConnEditCtx {
    // The bold font of the labels, made by the editor.
    plat::HFONT labelFont;
    // The profile's stored name; empty for a new profile. After a save, the saved name.
    char16_t storedName[kConnNameUnits];
    // The profile being edited: read from the store, or a zeroed one for a new profile.
    ConnProfile* profile;
};

// Results of the editor and the pages.
constexpr std::int32_t kConnEditSaved = 1;
constexpr std::int32_t kConnEditCancelled = 0;
constexpr std::int32_t kConnEditNotMade = -99;
constexpr std::int32_t kConnEditNoContext = -100;

// The shared menu bar and the soft-key commands set on it.
constexpr std::uint32_t kConnEditMenuBar = 177;
constexpr std::uint32_t kCmdConnEditNext = 15001;
constexpr std::uint32_t kCmdConnEditCancel = 15002;
constexpr std::uint32_t kCmdConnAddrSave = 14000;
constexpr std::uint32_t kCmdConnAddrBack = 14001;

// The first page's controls.
constexpr std::int32_t kConnEditNameLabel = 11001;
constexpr std::int32_t kConnEditName = 11002;
constexpr std::int32_t kConnEditHomeLabel = 11003;
constexpr std::int32_t kConnEditHome = 11004;
constexpr std::int32_t kConnEditProxyCheck = 11006;  // the check-box form
constexpr std::int32_t kConnEditAddressLabel = 11007;
constexpr std::int32_t kConnEditAddress = 11008;
constexpr std::int32_t kConnEditPortLabel = 11009;
constexpr std::int32_t kConnEditPort = 11010;
constexpr std::int32_t kConnEditBearerLabel = 11011;
constexpr std::int32_t kConnEditGatewayLabel = 11012;  // the gateway-choice form
constexpr std::int32_t kConnEditBearer = 11013;
constexpr std::int32_t kConnEditGateway = 11014;
constexpr std::int32_t kConnEditBearerSpin = 11015;
constexpr std::int32_t kConnEditGatewaySpin = 11016;

// The GPRS page's controls.
constexpr std::int32_t kConnAddrApnLabel = 12001;
constexpr std::int32_t kConnAddrApn = 12002;
constexpr std::int32_t kConnAddrGprsUserLabel = 12003;
constexpr std::int32_t kConnAddrGprsUser = 12004;
constexpr std::int32_t kConnAddrGprsPasswordLabel = 12005;
constexpr std::int32_t kConnAddrGprsPassword = 12006;
constexpr std::int32_t kConnAddrDnsLabel = 12007;
constexpr std::int32_t kConnAddrDns = 12008;
constexpr std::int32_t kConnAddrDns2Label = 12009;
constexpr std::int32_t kConnAddrDns2 = 12010;
// The dial-up page's controls.
constexpr std::int32_t kConnAddrPhoneLabel = 12011;
constexpr std::int32_t kConnAddrPhone = 12012;
constexpr std::int32_t kConnAddrCsdUserLabel = 12013;
constexpr std::int32_t kConnAddrCsdUser = 12014;
constexpr std::int32_t kConnAddrCsdPasswordLabel = 12015;
constexpr std::int32_t kConnAddrCsdPassword = 12016;
constexpr std::int32_t kConnAddrCallTypeLabel = 12017;
constexpr std::int32_t kConnAddrCallType = 12018;
constexpr std::int32_t kConnAddrCallTypeSpin = 12019;

// Texts of the resource library the pages show.
constexpr std::uint32_t IDS_CONN_GPRS = 3;  // the GPRS bearer, and the GPRS page's title
constexpr std::uint32_t IDS_CONN_NAME = 62;
constexpr std::uint32_t IDS_CONN_HOME_PAGE = 63;
constexpr std::uint32_t IDS_CONN_USE_PROXY = 64;
constexpr std::uint32_t IDS_CONN_PROXY_ADDRESS = 65;
constexpr std::uint32_t IDS_CONN_PORT = 66;
constexpr std::uint32_t IDS_CONN_BEARER = 67;
constexpr std::uint32_t IDS_CONN_APN = 69;
constexpr std::uint32_t IDS_CONN_USER_NAME = 70;
constexpr std::uint32_t IDS_CONN_PASSWORD = 71;
constexpr std::uint32_t IDS_CONN_DNS = 72;
constexpr std::uint32_t IDS_CONN_DNS2 = 73;
constexpr std::uint32_t IDS_CONN_PHONE = 74;
constexpr std::uint32_t IDS_CONN_CALL_TYPE = 75;
constexpr std::uint32_t IDS_CONN_NEW_ROW = 76;  // the connection list's new-profile row
constexpr std::uint32_t IDS_CONN_CSD = 78;      // the dial-up bearer, and the dial-up page's title
constexpr std::uint32_t IDS_CONN_BAD_PROXY = 80;
constexpr std::uint32_t IDS_CONN_BAD_CHARACTER = 81;
constexpr std::uint32_t IDS_CONN_NO_NAME = 82;
constexpr std::uint32_t IDS_CONN_NEW_TITLE = 83;
constexpr std::uint32_t IDS_CONN_DUPLICATE = 84;
constexpr std::uint32_t IDS_CONN_BAD_PORT = 85;
constexpr std::uint32_t IDS_CONN_EMPTY_ADDRESS = 90;
constexpr std::uint32_t IDS_CONN_BAD_DNS = 91;
constexpr std::uint32_t IDS_CONN_BAD_DNS2 = 92;
constexpr std::uint32_t IDS_CONN_SAVE = 146;
constexpr std::uint32_t IDS_CONN_NEXT = 147;
constexpr std::uint32_t IDS_CONN_BACK = 151;
constexpr std::uint32_t IDS_CONN_GATEWAY_NONE = 160;
constexpr std::uint32_t IDS_CONN_GATEWAY_WAP = 161;
constexpr std::uint32_t IDS_CONN_GATEWAY_HTTP = 162;
constexpr std::uint32_t IDS_CONN_CANCEL = 40009;
constexpr std::uint32_t IDS_CONN_EDIT_TITLE = 40034;
constexpr std::uint32_t IDS_CONN_DNS_CAPTION = 40035;
constexpr std::uint32_t IDS_CONN_CHECK_CAPTION = 40130;
constexpr std::uint32_t IDS_CONN_ANALOG = 40165;
constexpr std::uint32_t IDS_CONN_ISDN = 40166;

// Entry names are the first kConnEntryNameChars characters of the profile name followed by
// " GPRS" or " CSD".
constexpr std::uint32_t kConnEntryNameChars = 15;
// The name field's limit.
constexpr std::int32_t kConnEditNameMaxChars = 26;

// ---- the editor

// 1 when the profile was saved, 0 when cancelled or the save failed, -99 when the dialog or its
// menu bar could not be made, -100 without a context.
std::int32_t ConnEdit_Show(plat::HWND owner, ConnEditCtx* ctx);
std::intptr_t ConnEdit_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Save flag 0: checks the first page, reports the first problem in a message box and puts the
// focus back on its field; 1 when all is well. Save flag 1: saves without checking and ends the
// editor with the save's result (the detail pages' save).
std::int32_t ConnEdit_Validate(plat::HWND editor, std::int32_t save);
// Reads the first page into the profile, provisions its entries and stores it: 1 saved, 0
// refused or failed.
std::int32_t ConnEdit_Save(plat::HWND editor);
// 0 (GPRS) when the spinner shows the GPRS text, else 1 (dial-up).
std::uint32_t ConnEdit_GetBearer(plat::HWND spinner);
// The entry name of a profile name: its first 15 characters and the suffix, into `out`
// (kConnNameUnits).
void ConnEdit_EntryName(const char16_t* profileName, const char16_t* suffix, char16_t* out);

// ---- the detail pages

// The page's result: 1 when left through its commands, -99 when it or its menu bar could not be
// made, -100 without a block or when its context could not be allocated, 0 when its template
// could not be built.
std::int32_t ConnAddrA_Show(plat::HWND editor, ConnGprsEntry* block);
std::int32_t ConnAddrB_Show(plat::HWND editor, ConnCsdEntry* block);
std::intptr_t ConnAddrA_DlgProc(plat::HWND page, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::intptr_t ConnAddrB_DlgProc(plat::HWND page, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Copies the GPRS page into its block: 1 saved (the page is ended with 1), 0 when a DNS address
// is invalid (the message is shown, the page stays, and the fields before it are kept).
std::int32_t ConnAddrA_Save(plat::HWND page);
// Copies the dial-up page into its block and ends the page with 1; 1, or 0 without a page.
std::int32_t ConnAddrB_Save(plat::HWND page);
