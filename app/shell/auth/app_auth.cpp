// The authentication dialog (see app_auth.h).
#include "app_auth.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app_dialogs.h"
#include "app_shell.h"
#include "be_instance.h"
#include "plat/controls.h"
#include "plat/gdi.h"
#include "plat/softkey.h"
#include "plat/window.h"

namespace {

using namespace plat;

constexpr char kServerHeader[] = "WWW-Authenticate";
constexpr char kProxyHeader[] = "Proxy-Authenticate";
constexpr char kDigest[] = "Digest";
constexpr std::size_t kDigestLength = sizeof kDigest - 1;

// The confirmed challenge whose request waits for the main window's message.
AuthChallenge* gPending = nullptr;

// Only ASCII letters change, whatever the locale: 'D' is 68 and becomes 100, 'd'. Bytes outside A
// to Z pass through as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A text that ends before the prefix does is no match, and an empty prefix matches anything. What
// follows the prefix is not looked at.
bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || Lower(*text) != Lower(*prefix)) return false;
  return true;
}

// The order of the two tests matters: once the prefix has matched, a is known to hold at least
// strlen(b) characters, so reading the one after them stays inside the string.
bool EqualsNoCase(const char* a, const char* b) { return StartsNoCase(a, b) && a[std::strlen(b)] == 0; }

// The volatile writes keep the compiler from dropping the clearing as a dead store just before a
// free, which it may do with a plain memset.
void Wipe(void* block, std::size_t bytes) {
  volatile auto* p = static_cast<volatile unsigned char*>(block);
  for (std::size_t i = 0; i < bytes; ++i) p[i] = 0;
}

// Takes a non-null, zero-terminated text and copies the terminator too. The caller owns the result
// and releases it with std::free; null means that memory ran out.
char16_t* CopyWide(const char16_t* s) {
  const std::size_t n = std::char_traits<char16_t>::length(s) + 1;
  auto* out = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
  if (out) std::memcpy(out, s, n * sizeof(char16_t));
  return out;
}

// The copies go first, because releasing them needs the pointers and postLength that the wipe then
// clears along with the typed name and password.
void FreeChallenge(AuthChallenge* c) {
  if (!c) return;
  Auth_FreeCopies(c);
  Wipe(c, sizeof *c);
  std::free(c);
}

// The zero fill matters: Auth_ParseChallenge releases earlier copies before it makes new ones, so
// the pointers must start out null. The font is borrowed from the shell and must not be deleted
// through the challenge.
AuthChallenge* NewChallenge(AppContext* app, std::uint8_t proxy) {
  auto* c = static_cast<AuthChallenge*>(std::calloc(1, sizeof(AuthChallenge)));
  if (!c) return nullptr;
  c->engine = app->engine;
  c->font = app->shellFont;
  c->proxy = proxy;
  return c;
}

void Run(AppContext* app, const DeAuthChallengeRecord* data, std::uint8_t proxy) {
  if (!app || !data) return;
  AuthChallenge* c = NewChallenge(app, proxy);
  if (!c) return;
  // A copy that failed leaves the challenge as far as it got; the user is still asked.
  Auth_ParseChallenge(c, data);
  Auth_Show(c);
  // Auth_Show returns only when the dialog has ended. If Confirm parked the challenge in gPending,
  // ownership has passed on and Auth_SendPending or Auth_DropPending frees it; otherwise it ends
  // here.
  if (c != gPending) FreeChallenge(c);
}

void Layout(HWND dialog) {
  Rect client{};
  GetClientRect(dialog, &client);
  const std::int32_t width = client.right - client.left;
  const std::int32_t x = Ui_ScaleX(3);
  // Leaves a sixteenth of the width free on the right: with a client width of 240 and x at 3, w is
  // 240 - 3 - 15 = 222.
  const std::int32_t w = width - x - width / 16;
  struct Item {
    std::int32_t id, y, h;
  } items[] = {
      {kAuthUserLabel, 7, 18},
      {kAuthUserField, 32, 22},
      {kAuthPasswordLabel, 61, 18},
      {kAuthPasswordField, 86, 22},
  };
  for (const Item& i : items) MoveWindow(GetDlgItem(dialog, i.id), x, Ui_ScaleY(i.y), w, Ui_ScaleY(i.h), true);
}

AuthChallenge* ChallengeOf(HWND dialog) { return reinterpret_cast<AuthChallenge*>(GetWindowLongPtr(dialog, DWL_USER)); }

// Deletes the font only if it is the dialog's own. When Dlg_CreateShellFont failed, c->font is
// still the shell's, the two compare equal and nothing is deleted.
void FreeDialogFont(AuthChallenge* c, void* appFont) {
  if (c && c->font && c->font != appFont) DeleteObject(static_cast<HFONT>(c->font));
  if (c) c->font = appFont;
}

// The dialog's own font goes with it; the challenge gets the shell's back.
struct DialogFonts {
  void* appFont = nullptr;
};
DialogFonts gFonts;

bool Init(HWND dialog, AuthChallenge* c) {
  if (!Dlg_InitFullScreen(dialog)) {
    EndDialog(dialog, -1);
    return false;
  }
  HWND bar = SoftKey_CreateBar(dialog, kAuthBar);
  if (!bar) {
    EndDialog(dialog, 0);
    return false;
  }
  App_SetTopDialog(dialog);
  // Must be saved before c->font is replaced below, since FreeDialogFont compares against it and
  // puts it back.
  gFonts.appFont = c ? c->font : nullptr;
  HFONT font = Dlg_CreateShellFont();
  if (c && font) c->font = font;
  // From here on ChallengeOf finds the challenge. If Init ended earlier it yields null, which the
  // handlers for commands and WM_DESTROY allow for.
  SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(c));
  SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
  if (font)
    for (std::int32_t id : {kAuthIntro, kAuthUserLabel, kAuthPasswordLabel})
      SendDlgItemMessage(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  // The engine uses at most 255 units of each; the password shows no typed character.
  SendDlgItemMessage(dialog, kAuthUserField, EM_LIMITTEXT, kAuthMaxTyped, 0);
  SendDlgItemMessage(dialog, kAuthPasswordField, EM_LIMITTEXT, kAuthMaxTyped, 0);
  Layout(dialog);
  SetFocus(GetDlgItem(dialog, kAuthUserField));
  return true;
}

void Confirm(HWND dialog, AuthChallenge* c) {
  // The size counts the terminator: 255 typed units plus one make 256, which fits the 260 units of
  // the field.
  GetDlgItemText(dialog, kAuthUserField, c->user, kAuthMaxTyped + 1);
  GetDlgItemText(dialog, kAuthPasswordField, c->password, kAuthMaxTyped + 1);
  // The Java installer may use what was typed for a server, never what went to a proxy.
  if (!c->proxy) Auth_SetLastCredentials(c->url, c->user, c->password);
  c->confirmed = 1;
  if (App_IsHandlingRecord()) {
    // The display engine is below us, about to end the challenged page: the request goes
    // again once the record being handled has returned.
    FreeChallenge(gPending);
    // The challenge now outlives Run. One that was still waiting has just been freed, so at most
    // one request waits at a time.
    gPending = c;
    return;
  }
  Auth_Resend(c, c->url);
}

}  // namespace

// Nulling the pointers makes a repeated call harmless. That is relied on: cancelling or a
// successful resend releases the copies, and FreeChallenge calls this again later.
void Auth_FreeCopies(AuthChallenge* c) {
  if (!c) return;
  std::free(c->url);
  std::free(c->text);
  if (c->postData) Wipe(c->postData, c->postLength);
  std::free(c->postData);
  c->url = nullptr;
  c->text = nullptr;
  c->postData = nullptr;
}

void Auth_OnChallenge(AppContext* app, const DeAuthChallengeRecord* data) { Run(app, data, 0); }
void Auth_OnProxyChallenge(AppContext* app, const DeAuthChallengeRecord* data) { Run(app, data, 1); }

std::int32_t Auth_ParseChallenge(AuthChallenge* c, const DeAuthChallengeRecord* data) {
  if (!c || !data) return 0;
  c->postLength = data->postLength;
  c->extra = data->extra;
  Auth_FreeCopies(c);
  // Clears everything declared before url: the typed texts, the Digest values, scheme and
  // confirmed. The engine, font, proxy flag and postLength lie after it and survive, so the order
  // of the members in AuthChallenge matters here.
  Wipe(c, offsetof(AuthChallenge, url));
  if (data->url && !(c->url = CopyWide(data->url))) return kAuthOutOfMemory;
  if (data->postData) {
    c->postData = static_cast<char*>(std::malloc(std::size_t(c->postLength) + 1));
    if (!c->postData) return kAuthOutOfMemory;
    std::memcpy(c->postData, data->postData, c->postLength);
    c->postData[c->postLength] = 0;
  } else {
    // Auth_Resend decides by the length whether there is a body to send, so a missing body must
    // not keep a length.
    c->postLength = 0;
  }
  if (data->text && !(c->text = CopyWide(data->text))) return kAuthOutOfMemory;
  const char* wanted = c->proxy ? kProxyHeader : kServerHeader;
  const CUtilsNVList* node = data->headers;
  for (; node && node->name; node = node->next)
    if (EqualsNoCase(node->name, wanted)) break;
  // The type is checked before value.str is read, as the value is text only for kNVTypeStr.
  // Without a usable header the Digest fields stay empty and the result is still 0.
  if (!node || !node->name || node->type != kNVTypeStr || !node->value.str) return 0;
  // The scheme's name is matched without case: a server that writes "digest" must not be
  // answered with the password in the clear.
  const char* value = node->value.str;
  while (*value == ' ' || *value == '\t') ++value;
  if (!StartsNoCase(value, kDigest)) {
    c->scheme = kAuthSchemeBasic;
    return 0;
  }
  c->scheme = kAuthSchemeDigest;
  Auth_ParseDigest(c, value + kDigestLength);
  return 0;
}

// Tries each name at the current position and otherwise moves on by one character. With realm="a",
// nonce="b" the first match leaves the position at the comma; the steps over comma and space then
// bring it to nonce.
void Auth_ParseDigest(AuthChallenge* c, const char* text) {
  if (!c || !text) return;
  struct Param {
    const char* name;
    char* field;
  } params[] = {
      {"qop", c->qop},     {"algorithm", c->algorithm}, {"realm", c->realm},
      {"domain", c->domain}, {"nonce", c->nonce},       {"opaque", c->opaque},
  };
  const char* at = text;
  while (*at) {
    for (const Param& p : params)
      if (*at && StartsNoCase(at, p.name)) Auth_GetParam(p.name, p.field, &at);
    if (*at) ++at;
  }
}

// For realm="a,b", nonce=x the field receives a,b without its quotes, and *position ends at the
// comma before nonce.
std::int32_t Auth_GetParam(const char* name, char* field, const char** position) {
  const std::int32_t nameLength = static_cast<std::int32_t>(std::strlen(name));
  const char* at = *position;
  for (std::int32_t i = 0; i < nameLength && *at; ++i) ++at;
  while (*at && *at != '=') ++at;
  if (*at == '=') ++at;
  while (*at == ' ' || *at == '\t') ++at;
  bool quoted = false;
  if (*at == '"') {
    quoted = true;
    ++at;
  }
  // A later value of the same name replaces the earlier; whatever is longer than the field is
  // read past and dropped.
  std::memset(field, 0, kAuthParamBytes);
  std::int32_t n = 0;
  bool copied = false;
  for (; *at; ++at) {
    if (*at == '"' && quoted) {
      quoted = false;
      continue;
    }
    // A comma ends the value unless it stands inside quotes after at least one character, as in
    // "a,b".
    if (*at == ',' && !(quoted && copied)) break;
    // Storing stops at 255 bytes, so the last byte keeps the zero from the memset and the field is
    // always terminated.
    if (n < kAuthParamBytes - 1) field[n++] = *at;
    copied = true;
  }
  *position = at;
  return nameLength;
}

// Runs the dialog modally; the challenge travels as the lParam of WM_INITDIALOG. The dialog's own
// result is ignored, so the different EndDialog values in this file make no difference to the
// caller.
std::int32_t Auth_Show(AuthChallenge* c) {
  DialogBoxParam(App_GetResourceModule(), kAuthDialog, App_GetMainWindow(), Auth_DlgProc,
                 reinterpret_cast<LPARAM>(c));
  return 0;
}

std::intptr_t Auth_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Init(dialog, reinterpret_cast<AuthChallenge*>(lParam));
      return 0;  // the focus is set
    case WM_PAINT:
      InvalidateRect(GetDlgItem(dialog, kAuthIntro), nullptr, true);
      return 0;
    case WM_SETTINGCHANGE:
      Layout(dialog);
      return 1;
    case WM_COMMAND: {
      AuthChallenge* c = ChallengeOf(dialog);
      // The low word holds the control or command id; the high word, a notification code, is
      // masked off.
      const std::uint32_t id = static_cast<std::uint32_t>(wParam & 0xFFFF);
      if (id == kAuthCmdOk) {
        if (c) Confirm(dialog, c);
        EndDialog(dialog, -1);
        return 1;
      }
      if (id == kAuthCmdCancel || id == IDCANCEL) {
        Auth_FreeCopies(c);
        EndDialog(dialog, -1);
        return 1;
      }
      return 0;
    }
    case WM_HOTKEY:
      // The back key belongs to the field with the focus: it deletes there.
      if (((lParam >> 16) & 0xFFFF) == VK_TBACK) {
        SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
        return 1;
      }
      return 0;
    case WM_DESTROY: {
      // Nothing typed outlives the dialog in its fields.
      for (std::int32_t id : {kAuthUserField, kAuthPasswordField}) SetDlgItemText(dialog, id, u"");
      AuthChallenge* c = ChallengeOf(dialog);
      // Reads the challenge while the window is being destroyed, which is why Run frees it only
      // after Auth_Show has returned.
      FreeDialogFont(c, gFonts.appFont);
      App_SetTopDialog(nullptr);
      return 0;
    }
    default:
      return 0;
  }
}

std::int32_t Auth_Resend(AuthChallenge* c, const char16_t* url) {
  if (!c || !c->engine) return kAuthOutOfMemory;
  // Borrows the body from the challenge rather than copying it, so the copies must stay until
  // beFetchUrl has returned.
  DePostData post{c->postLength, 0, c->postData};
  BeFetchInfo info{};
  info.url = const_cast<char16_t*>(url);
  info.postData = c->postLength != 0 ? &post : nullptr;
  auto* record = static_cast<AuthCredentialRecord*>(std::calloc(1, sizeof(AuthCredentialRecord)));
  if (!record) return kAuthOutOfMemory;
  for (std::int32_t i = 0; i < kDeAuthTextUnits - 1 && c->password[i]; ++i) record->password[i] = c->password[i];
  for (std::int32_t i = 0; i < kDeAuthTextUnits - 1 && c->user[i]; ++i) record->user[i] = c->user[i];
  // The order is fixed: each value's place here is its index in record->challenge.
  const char* fields[kDeAuthChallengeFields] = {c->domain, c->realm, c->nonce, c->qop, c->algorithm, c->opaque};
  for (std::int32_t f = 0; f < kDeAuthChallengeFields; ++f)
    std::memcpy(record->challenge[f], fields[f], kDeAuthTextUnits - 1);
  record->scheme = c->scheme;
  if (c->proxy)
    info.proxyCredentials = record;
  else
    info.credentials = record;
  const std::int32_t status = beFetchUrl(c->engine, &info);
  // Done before the status is looked at, so the credentials are cleared on failure as well as on
  // success.
  Wipe(record, sizeof *record);
  std::free(record);
  if (status != 0) return status;
  // Callers pass c->url as url, so it must not be used after this point. On failure the copies are
  // kept, and FreeChallenge releases them.
  Auth_FreeCopies(c);
  return 0;
}

void Auth_SendPending() {
  AuthChallenge* c = gPending;
  // Cleared before the resend: if a new challenge were confirmed during the fetch, Confirm would
  // otherwise free the one still in use here.
  gPending = nullptr;
  if (!c) return;
  Auth_Resend(c, c->url);
  FreeChallenge(c);
}

bool Auth_IsResendPending() { return gPending != nullptr; }

void Auth_DropPending() {
  FreeChallenge(gPending);
  gPending = nullptr;
}
