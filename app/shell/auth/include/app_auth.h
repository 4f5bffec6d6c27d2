// The authentication dialog: a server's (or a proxy's) challenge read from the response's
// headers, the user name and password asked for in a full-screen dialog, and the request sent
// again with them. The engine works out the Authorization header from the credential record.
//
// Everything runs on the UI thread. While the engine is below on the stack (a transport record
// is being handled) the resend waits until that record has returned (Auth_SendPending), so the
// display engine has finished with the challenged page before the new request starts.
#pragma once

#include <cstdint>

#include "app_context.h"
#include "de_context.h"
#include "plat/dialog.h"

constexpr std::int32_t kAuthDialog = 193;
constexpr std::uint32_t kAuthBar = 154;
constexpr std::int32_t kAuthIntro = 1146;
constexpr std::int32_t kAuthUserLabel = 1143;
constexpr std::int32_t kAuthPasswordLabel = 1144;
constexpr std::int32_t kAuthUserField = 1170;
constexpr std::int32_t kAuthPasswordField = 1181;
constexpr std::uint32_t kAuthCmdOk = 50100;
constexpr std::uint32_t kAuthCmdCancel = 50099;

constexpr std::int32_t kAuthTextUnits = 260;
// What the fields take and the engine uses of each text.
constexpr std::int32_t kAuthMaxTyped = 255;
constexpr std::int32_t kAuthParamBytes = 256;  // a Digest value keeps at most 255 bytes
constexpr std::int32_t kAuthOutOfMemory = -0xA0C08;
constexpr std::uint8_t kAuthSchemeDigest = 0;
constexpr std::uint8_t kAuthSchemeBasic = 1;

// One challenge, zero-filled, made by Auth_OnChallenge and freed when the dialog has ended.
struct AuthChallenge {
  char16_t user[kAuthTextUnits];
  char16_t password[kAuthTextUnits];
  char domain[kAuthParamBytes];
  char realm[kAuthParamBytes];
  char nonce[kAuthParamBytes];
  char qop[kAuthParamBytes];
  char algorithm[kAuthParamBytes];
  char opaque[kAuthParamBytes];
  std::uint8_t scheme;     // kAuthSchemeBasic or kAuthSchemeDigest
  std::uint8_t confirmed;  // 1 once the user pressed Done
  // The request challenged: heap copies, freed with the challenge.
  char16_t* url;
  char16_t* text;
  char* postData;
  std::uint32_t postLength;
  std::uintptr_t extra;
  BeInstance* engine;
  void* font;
  // 1 for a proxy's challenge (Proxy-Authenticate): the credentials go to the proxy only and
  // are never kept for the Java installer.
  std::uint8_t proxy;
};

// Codes 18 (a server's challenge) and 19 (a proxy's) of the engine callback.
void Auth_OnChallenge(AppContext* app, const DeAuthChallengeRecord* data);
void Auth_OnProxyChallenge(AppContext* app, const DeAuthChallengeRecord* data);
std::int32_t Auth_ParseChallenge(AuthChallenge* challenge, const DeAuthChallengeRecord* data);
void Auth_ParseDigest(AuthChallenge* challenge, const char* text);
// Copies the value of the parameter whose name starts at *position into field (kAuthParamBytes,
// cleared first) and leaves *position at the ',' after the value or at the end; the name's
// length.
std::int32_t Auth_GetParam(const char* name, char* field, const char** position);
std::int32_t Auth_Show(AuthChallenge* challenge);
std::intptr_t Auth_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::int32_t Auth_Resend(AuthChallenge* challenge, const char16_t* url);
// Frees what the challenge holds (the credentials wiped first); the record stays.
void Auth_FreeCopies(AuthChallenge* challenge);

// Sends the confirmed request that waited, if any.
void Auth_SendPending();
// True from the user's confirmation until its request has been sent again: the end of the
// challenged page then shows no HTTP failure.
bool Auth_IsResendPending();
// Drops a request that still waits (at shutdown).
void Auth_DropPending();
