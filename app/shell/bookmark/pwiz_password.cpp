// The kept-forms folder's password: kept as "PWizPswd", a binary value sealed by the data
// protection that holds a version byte, a random salt, the work factor and the slow digest of
// the password's UTF-16LE units. A typed password is derived with the stored salt and work
// factor and compared in constant time. A string value (as earlier versions stored it) is
// compared as text and, on a match, replaced by the sealed form. Typed texts and digests are
// wiped after use and never logged or shown.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_bookmark.h"
#include "app_context.h"
#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "bookmark_internal.h"
#include "plat/controls.h"
#include "plat/dataprotect.h"
#include "plat/registry.h"
#include "settings_util.h"

using namespace plat;

namespace {

// Stores, checks and asks for one password held in a single registry value. Both dialogs go
// through the same path: the typed text is copied into a self-wiping holder, PasswordSet tells
// whether a value exists, PWizPswd_Matches compares, and PWizPswd_Store writes or removes. Nothing
// is cached between calls, so each check reads the registry again and wipes its copy afterwards.
// The one piece of shared state is the bold font, which is freed and remade when a dialog opens.
constexpr char16_t kProfilesKey[] = u"\\Software\\Kivo\\User\\Profiles";
constexpr char16_t kValueName[] = u"PWizPswd";
constexpr std::uint8_t kRecordVersion = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kDigestBytes = 32;
// 1 + 16 + 4 + 32 = 53 bytes: the version at offset 0, the salt at 1, the work factor at 17 and
// the digest at 21. PWizPswd_Store and MatchesSealed both walk these offsets, so a change of
// layout needs a new version number and a change in both.
constexpr std::size_t kRecordBytes = 1 + kSaltBytes + 4 + kDigestBytes;
// A set password has at least this many characters.
constexpr std::size_t kMinChars = 2;
// The largest value the folder password can hold (a sealed record or an earlier text).
constexpr std::uint32_t kMaxValueBytes = 1024;

constexpr std::int32_t kEditPassword = 1191;
constexpr std::int32_t kEditNewPassword = 1234;
constexpr std::int32_t kLabelEnter = 1228, kLabelEnterNote = 1229;
constexpr std::int32_t kLabelOld = 1232, kLabelNew = 1233;
constexpr std::uint32_t IDS_NO_PASSWORD = 149;
constexpr std::uint32_t IDS_WRONG_PASSWORD = 150;

struct Stored {
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};

bool ReadValue(Stored* out) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProfilesKey, 0, KEY_READ, &key) != 0) return false;
    // Goes in as the room in the buffer and comes back as the bytes really stored, which is why
    // the vector is cut to it further down.
    std::uint32_t size = kMaxValueBytes;
    out->bytes.assign(kMaxValueBytes, 0);
    const bool read = RegQueryValueEx(key, kValueName, nullptr, &out->type, out->bytes.data(), &size) == 0;
    RegCloseKey(key);
    if (!read) {
        out->bytes.clear();
        return false;
    }
    out->bytes.resize(size);
    return true;
}

// The text of a string value, without its terminator.
std::u16string TextOf(const Stored& s) {
    std::u16string text(s.bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), s.bytes.data(), text.size() * 2);
    const std::size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
}

// A text counts as a password from two characters up, so a stored "a" is the same as none. For
// other types the content is not examined here, only that there is some.
bool IsSet(const Stored& s) {
    if (s.type == REG_SZ) {
        std::u16string text = TextOf(s);
        const bool set = text.size() >= kMinChars;
        SecureWipe(text.data(), text.size() * 2);
        return set;
    }
    return !s.bytes.empty();
}

void Wipe(Stored* s) { SecureWipe(s->bytes.data(), s->bytes.size()); }

std::size_t Units(const char16_t* s) {
    // A null pointer gives 0, which lets PWizPswd_Store treat null like an empty password.
    std::size_t n = 0;
    while (s && s[n]) ++n;
    return n;
}

// The password's units as little-endian bytes.
std::vector<std::uint8_t> Bytes(const char16_t* text, std::size_t units) {
    std::vector<std::uint8_t> out(units * 2);
    for (std::size_t i = 0; i < units; ++i) {
        // Low byte first whatever the processor's own order, so U+20AC gives AC 20. The digest
        // depends on this order; changing it would make every sealed password stop matching.
        out[2 * i] = std::uint8_t(text[i] & 0xFF);
        out[2 * i + 1] = std::uint8_t(text[i] >> 8);
    }
    return out;
}

bool Derive(const char16_t* text, const std::uint8_t* salt, std::uint32_t iterations, std::uint8_t* digest) {
    // The byte copy is a second plain form of the password, so it is wiped whether or not the
    // derivation worked.
    std::vector<std::uint8_t> bytes = Bytes(text, Units(text));
    const bool ok = DeriveDigest(bytes.data(), bytes.size(), salt, kSaltBytes, iterations, digest, kDigestBytes);
    SecureWipe(bytes.data(), bytes.size());
    return ok;
}

bool MatchesSealed(const Stored& s, const char16_t* typed) {
    std::vector<std::uint8_t> record;
    if (!UnprotectData(s.bytes.data(), s.bytes.size(), &record)) return false;
    bool match = false;
    // The exact length is checked before any field is read, since the pointers below run to the
    // last byte of the record. Another version or size is simply no match.
    if (record.size() == kRecordBytes && record[0] == kRecordVersion) {
        const std::uint8_t* salt = record.data() + 1;
        const std::uint8_t* count = salt + kSaltBytes;
        // Put together low byte first, the reverse of the loop in PWizPswd_Store: bytes 10 27 00
        // 00 give 0x2710, or 10000 rounds.
        const std::uint32_t iterations = std::uint32_t(count[0]) | std::uint32_t(count[1]) << 8 |
                                         std::uint32_t(count[2]) << 16 | std::uint32_t(count[3]) << 24;
        std::uint8_t digest[kDigestBytes];
        // The order matters: a zero work factor is refused before deriving, and the digest is
        // compared only once Derive has filled it.
        match = iterations > 0 && Derive(typed, salt, iterations, digest) &&
                SecureEqual(digest, count + 4, kDigestBytes);
        SecureWipe(digest, sizeof digest);
    }
    SecureWipe(record.data(), record.size());
    return match;
}

bool MatchesText(const Stored& s, const char16_t* typed) {
    std::u16string text = TextOf(s);
    const std::size_t n = Units(typed);
    // The lengths must agree before the comparison, because SecureEqual is given n * 2 bytes to
    // read from both texts.
    const bool match = text.size() >= kMinChars && text.size() == n && SecureEqual(text.data(), typed, n * 2);
    SecureWipe(text.data(), text.size() * 2);
    return match;
}

// The typed text of an edit, and a wipe of both the copy and the edit.
struct Typed {
    // One unit more than the edit accepts, for the terminator. PrepareEdit sets the same limit on
    // the field, so the copy holds the whole entry.
    char16_t text[kPWizPswdMaxChars + 1] = {};
    Typed(HWND dialog, std::int32_t id) { GetDlgItemText(dialog, id, text, kPWizPswdMaxChars + 1); }
    // Runs on every way out of the block that declares it, including the early returns after a
    // wrong password, so those paths need no wipe of their own.
    ~Typed() { SecureWipe(text, sizeof text); }
    bool empty() const { return text[0] == 0; }
};

void ClearEdits(HWND dialog) {
    SetDlgItemText(dialog, kEditPassword, u"");
    SetDlgItemText(dialog, kEditNewPassword, u"");
}

bool PasswordSet() {
    Stored s;
    const bool set = ReadValue(&s) && IsSet(s);
    Wipe(&s);
    return set;
}

void PswdBox(HWND dialog, std::uint32_t textId) {
    MessageBox(dialog, App_LoadText(textId).c_str(), App_LoadText(bmui::IDS_PSWD_CAPTION).c_str(), MB_ICONHAND);
}

// The dialogs' fonts, deleted when each dialog goes.
HFONT gBoldFont = nullptr;

void FreeFonts() {
    // Clearing the handle after deletion makes a second call harmless; InitCommon and WM_DESTROY
    // both call this.
    if (gBoldFont) DeleteObject(gBoldFont);
    gBoldFont = nullptr;
}

void PrepareEdit(HWND dialog, std::int32_t id) {
    HWND edit = GetDlgItem(dialog, id);
    SendMessage(edit, EM_LIMITTEXT, kPWizPswdMaxChars, 0);
    // Holding the back key clears the field.
    SendMessage(edit, EM_SETEXTENDEDSTYLE, ES_EX_CLEARONBACKPRESSHOLD, ES_EX_CLEARONBACKPRESSHOLD);
}

// Rows down the screen: label, edit, label (and edit), 20 high, 5 from the left, scaled.
void Layout(HWND dialog, const std::int32_t* ids, std::size_t count) {
    // At a scale of 1 the rows start at y = 10, 34 and 58: each adds its height of 20 and a gap of
    // 4. The note takes 60 instead of 20.
    RECT client{};
    GetClientRect(dialog, &client);
    const std::int32_t x = Ui_ScaleX(5), gap = Ui_ScaleY(4), h = Ui_ScaleY(20);
    const std::int32_t width = client.right - 2 * x;
    std::int32_t y = Ui_ScaleY(10);
    for (std::size_t i = 0; i < count; ++i) {
        HWND item = GetDlgItem(dialog, ids[i]);
        // The note under the entry may take several lines.
        const std::int32_t rows = ids[i] == kLabelEnterNote ? 3 : 1;
        MoveWindow(item, x, y, width, h * rows, true);
        y += h * rows + gap;
    }
}

// False means the dialog is already ending with -1, and the caller must leave its remaining setup
// undone.
bool InitCommon(HWND dialog) {
    Dlg_InitFullScreen(dialog);
    if (!bmui::MakeBar(dialog, bmui::kBarDoneCancel)) {
        EndDialog(dialog, -1);
        return false;
    }
    bmui::PushTopDialog(dialog);
    // Both dialogs share the one handle, so a font still held is deleted before the handle is
    // overwritten.
    FreeFonts();
    gBoldFont = Dlg_CreateBoldFont(dialog);
    return true;
}

}  // namespace

// Hands out a malloc'd copy of the raw stored bytes, sealed or text, which the caller releases
// with free. Null comes back when no password is set or memory runs out, and the size is then 0.
std::uint8_t* PWizPswd_Read(std::uint32_t* size) {
    if (size) *size = 0;
    Stored s;
    if (!ReadValue(&s) || !IsSet(s)) {
        Wipe(&s);
        return nullptr;
    }
    // The size cannot be 0 here, because IsSet has already turned down an empty value.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(s.bytes.size()));
    if (copy) {
        std::memcpy(copy, s.bytes.data(), s.bytes.size());
        if (size) *size = std::uint32_t(s.bytes.size());
    }
    Wipe(&s);
    return copy;
}

// Returns 1 when done and 0 on failure. Null or fewer than two characters removes the password
// instead of storing one.
std::int32_t PWizPswd_Store(const char16_t* password) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProfilesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
        return 0;
    const std::size_t units = Units(password);
    std::int32_t done = 0;
    if (units < kMinChars) {
        RegDeleteValue(key, kValueName);
        done = 1;
    } else {
        std::uint8_t record[kRecordBytes] = {kRecordVersion};
        std::uint8_t* salt = record + 1;
        std::uint8_t* count = salt + kSaltBytes;
        // The work factor travels with the record, so raising the constant later leaves passwords
        // sealed with the old one still checkable.
        for (int i = 0; i < 4; ++i) count[i] = std::uint8_t(kPWizPswdIterations >> (8 * i));
        std::vector<std::uint8_t> sealed;
        // Each step needs the one before: the salt feeds the digest, and the full record is then
        // sealed. If one fails, nothing is written and the former value stays.
        if (RandomBytes(salt, kSaltBytes) && Derive(password, salt, kPWizPswdIterations, count + 4) &&
            ProtectData(record, sizeof record, &sealed)) {
            done = RegSetValueEx(key, kValueName, 0, REG_BINARY, sealed.data(), std::uint32_t(sealed.size())) == 0;
        }
        SecureWipe(record, sizeof record);
    }
    RegCloseKey(key);
    return done;
}

// Returns 1 only for a match. No stored password also gives 0, so callers ask PasswordSet first to
// tell "none" from "wrong".
std::int32_t PWizPswd_Matches(const char16_t* typed) {
    if (!typed) return 0;
    Stored s;
    if (!ReadValue(&s) || !IsSet(s)) {
        Wipe(&s);
        return 0;
    }
    bool match = false;
    if (s.type == REG_SZ) {
        match = MatchesText(s, typed);
        // Rewrites the value as sealed binary, so the next check takes the other branch. The match
        // stands even if this write fails; the text then remains and is converted at a later
        // match.
        if (match) PWizPswd_Store(typed);
    } else if (s.type == REG_BINARY) {
        match = MatchesSealed(s, typed);
    }
    Wipe(&s);
    return match ? 1 : 0;
}

// Ends with 1 when the password was accepted or newly set, 0 on cancel and -1 when the bar could
// not be made.
std::intptr_t PWizPswd_EnterDlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            if (!InitCommon(dialog)) return 0;
            PrepareEdit(dialog, kEditPassword);
            if (gBoldFont) SendDlgItemMessage(dialog, kLabelEnter, WM_SETFONT, reinterpret_cast<WPARAM>(gBoldFont), 1);
            const std::int32_t ids[] = {kLabelEnter, kEditPassword, kLabelEnterNote};
            Layout(dialog, ids, 3);
            // Returning 0 from WM_INITDIALOG keeps this focus; a nonzero result would let the
            // dialog manager pick the control.
            SetFocus(GetDlgItem(dialog, kEditPassword));
            return 0;
        }
        case WM_COMMAND: {
            const std::uint32_t id = std::uint32_t(wParam & 0xFFFF);
            if (id == bmui::kCmdDone) {
                Typed typed(dialog, kEditPassword);
                if (typed.empty()) {
                    PswdBox(dialog, IDS_NO_PASSWORD);
                } else if (!PasswordSet()) {
                    // The first password given here becomes the folder's password.
                    PWizPswd_Store(typed.text);
                    ClearEdits(dialog);
                    EndDialog(dialog, 1);
                } else if (PWizPswd_Matches(typed.text)) {
                    ClearEdits(dialog);
                    EndDialog(dialog, 1);
                } else {
                    PswdBox(dialog, IDS_WRONG_PASSWORD);
                }
                return 1;
            }
            if (id == bmui::kCmdCancel || id == IDCANCEL) {
                ClearEdits(dialog);
                EndDialog(dialog, 0);
                return 1;
            }
            return 0;
        }
        case WM_HOTKEY:
            bmui::OnBackKey(dialog, wParam, lParam, 0);
            return 1;
        case WM_DESTROY:
            FreeFonts();
            bmui::PopTopDialog(dialog);
            return 0;
        default: return 0;
    }
}

// Changes, sets or removes the password, with the same results as the entry dialog. Leaving the
// new field empty removes it.
std::intptr_t PWizPswd_SetDlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            if (!InitCommon(dialog)) return 0;
            PrepareEdit(dialog, kEditPassword);
            PrepareEdit(dialog, kEditNewPassword);
            for (std::int32_t label : {kLabelOld, kLabelNew})
                if (gBoldFont) SendDlgItemMessage(dialog, label, WM_SETFONT, reinterpret_cast<WPARAM>(gBoldFont), 1);
            const std::int32_t ids[] = {kLabelOld, kEditPassword, kLabelNew, kEditNewPassword};
            Layout(dialog, ids, 4);
            const bool set = PasswordSet();
            // With no password to confirm, the old field is locked and the focus goes to the new
            // one.
            if (!set) SendDlgItemMessage(dialog, kEditPassword, EM_SETREADONLY, 1, 0);
            SetFocus(GetDlgItem(dialog, set ? kEditPassword : kEditNewPassword));
            return 0;
        }
        case WM_COMMAND: {
            const std::uint32_t id = std::uint32_t(wParam & 0xFFFF);
            if (id == bmui::kCmdDone) {
                Typed old(dialog, kEditPassword);
                Typed fresh(dialog, kEditNewPassword);
                // The old password must match before anything is stored. Both refusals return with
                // the dialog still open, so the user can try again.
                if (PasswordSet()) {
                    if (old.empty()) {
                        PswdBox(dialog, IDS_NO_PASSWORD);
                        return 1;
                    }
                    if (!PWizPswd_Matches(old.text)) {
                        PswdBox(dialog, IDS_WRONG_PASSWORD);
                        return 1;
                    }
                }
                PWizPswd_Store(fresh.text);
                ClearEdits(dialog);
                EndDialog(dialog, 1);
                return 1;
            }
            if (id == bmui::kCmdCancel || id == IDCANCEL) {
                ClearEdits(dialog);
                EndDialog(dialog, 0);
                return 1;
            }
            return 0;
        }
        case WM_HOTKEY:
            bmui::OnBackKey(dialog, wParam, lParam, 0);
            return 1;
        case WM_DESTROY:
            FreeFonts();
            bmui::PopTopDialog(dialog);
            return 0;
        default: return 0;
    }
}

std::intptr_t PWizPswd_Show(AppContext* app) {
    HWND owner = app ? static_cast<HWND>(app->mainWindow) : App_GetMainWindow();
    // The result is the value given to EndDialog: 1, 0 or -1. A null app falls back to the shell's
    // main window as owner.
    return DialogBoxParam(App_GetResourceModule(), kDlgPWizPswdSet, owner, PWizPswd_SetDlgProc,
                          reinterpret_cast<LPARAM>(app));
}
