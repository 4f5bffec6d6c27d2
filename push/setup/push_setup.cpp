// The push package's setup entry and its registrations.
#include "push_setup.h"

#include <cstring>
#include <string>

#include "plat/dialog.h"
#include "plat/gdi.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/resource.h"
#include "plat/window.h"

namespace {

// The resource library while the setup runs, and the library's messaging
// session slot.
plat::HMODULE gResources = nullptr;
plat::IMessagingSession* gSession = nullptr;

constexpr int kLowDensityDpi = 96;
constexpr std::uint32_t kGlyphSize = 32;

// One registry row: a REG_SZ text is written zero-padded to the row's size,
// a REG_DWORD as its four bytes, a REG_BINARY as its 32-bit words.
struct RegistryRow {
    plat::HKEY root;
    const char16_t* key;
    const char16_t* value;
    std::uint32_t type;
    const char16_t* text;
    std::uint32_t number;
    // In bytes, terminator included: "PUSH" is 4 units plus the terminator, so 10. WriteRow
    // refuses a row over 128.
    std::uint32_t size;
};

// GlyphInfo rows take their words from here (filled per display).
std::uint32_t gGlyphWords[8];

std::int32_t WriteRow(const RegistryRow& row) {
    std::uint8_t data[128] = {};
    if (row.size > sizeof data) return -1;
    if (row.type == plat::REG_SZ) {
        // A text too long for its row is cut at size, and a shorter one leaves zeros behind it,
        // which end the string. "PUSH" with size 10 fills bytes 0 to 7 and keeps 8 and 9 zero.
        for (std::size_t i = 0; row.text[i] && (i + 1) * 2 <= row.size; ++i) {
            data[i * 2] = static_cast<std::uint8_t>(row.text[i] & 0xFF);
            data[i * 2 + 1] = static_cast<std::uint8_t>(row.text[i] >> 8);
        }
    } else if (row.type == plat::REG_DWORD) {
        // Lowest byte first, so 1 becomes 01 00 00 00 whatever the processor's own byte order.
        for (std::size_t b = 0; b < 4; ++b) data[b] = static_cast<std::uint8_t>(row.number >> (8 * b));
    } else {
        // Binary rows share gGlyphWords, so SetGlyphWords has to run before the rows are written;
        // otherwise zeros or the words of an earlier registration go out.
        for (std::size_t w = 0; w < 8 && w * 4 < row.size; ++w)
            for (std::size_t b = 0; b < 4; ++b) data[w * 4 + b] = static_cast<std::uint8_t>(gGlyphWords[w] >> (8 * b));
    }
    // SetRegistryValue takes the value name before the key, the reverse of the fields in
    // RegistryRow. Both have the same type, so a swap would still compile.
    return SetRegistryValue(row.root, row.value, row.key, row.type, data, row.size);
}

// The rows in order; E_FAIL at the first that can't be written.
template <std::size_t N>
plat::HRESULT WriteRows(const RegistryRow (&rows)[N]) {
    for (const RegistryRow& row : rows)
        if (WriteRow(row) != 0) return plat::E_FAIL;
    return plat::S_OK;
}

// Replaces all eight words, so nothing of an earlier call is left. Their 32 bytes match the size
// of the GlyphInfo rows.
void SetGlyphWords(std::uint32_t first, std::uint32_t second) {
    const std::uint32_t words[8] = {kGlyphSize, first, second, 0, 0, 0, 0, 0};
    std::memcpy(gGlyphWords, words, sizeof words);
}

int DisplayDpi() {
    plat::HDC dc = plat::GetDC(nullptr);
    // Without a screen context the display counts as low density, so the caller gets 96 rather
    // than an error.
    const int dpi = dc ? plat::GetDeviceCaps(dc, plat::LOGPIXELSX) : kLowDensityDpi;
    if (dc) plat::ReleaseDC(nullptr, dc);
    return dpi;
}

const plat::HKEY kLM = plat::HKEY_LOCAL_MACHINE;
const plat::HKEY kCU = plat::HKEY_CURRENT_USER;
constexpr std::uint32_t kSz = plat::REG_SZ;
constexpr std::uint32_t kDword = plat::REG_DWORD;
constexpr std::uint32_t kBinary = plat::REG_BINARY;

constexpr const char16_t* kSvcPush = u"Software\\Microsoft\\Inbox\\Svc\\PUSH";
constexpr const char16_t* kPushMsgType = u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\PUSH";
constexpr const char16_t* kSvcSms = u"Software\\Microsoft\\Inbox\\Svc\\SMS";

const RegistryRow kPushTransportRows[] = {
    {kLM, kSvcPush, u"FriendlyName", kSz, u"PUSH", 0, 10},
    {kLM, kSvcPush, u"Name", kSz, u"PUSH", 0, 10},
    {kLM, kSvcPush, u"DLL", kSz, u"push.dll", 0, 18},
    {kLM, kSvcPush, u"Port", kDword, nullptr, 0, 4},
    {kLM, kSvcPush, u"DefMsgClass", kSz, u"IPM.PUSH", 0, 18},
    {kCU, kPushMsgType, u"GlyphInfo", kBinary, nullptr, 0, kGlyphSize},
    {kCU, kPushMsgType, u"DLL", kSz, u"push.dll", 0, 18},
    {kCU, kPushMsgType, u"Name", kSz, u"PUSH", 0, 10},
    {kLM, u"Software\\Microsoft\\Inbox\\Svc\\PUSH\\MsgClasses", u"IPM.PUSH", kSz, u"1", 0, 4},
    {kCU, u"Software\\Microsoft\\Inbox\\Settings", u"MMSAvailable", kDword, nullptr, 1, 4},
    {kLM, kSvcPush, u"UserCannotCreate", kDword, nullptr, 1, 4},
    {kLM, u"Software\\Microsoft\\Inbox\\Transports\\PUSH", u"Name", kSz, u"PUSH", 0, 10},
    {kLM, u"Software\\Microsoft\\Inbox\\Transports\\PUSH", u"DLL", kSz, u"push.dll", 0, 18},
};

// The labels take 128 bytes, the whole of WriteRow's buffer, so their stored values carry zeros
// after the text. A longer row would fail and end the table there.
const RegistryRow kSmsClassRows[] = {
    {kLM, kSvcSms, u"FriendlyName", kSz, u"Mobile Messages", 0, 128},
    {kLM, kSvcSms, u"NewMessage", kSz, u"New Mobile Message", 0, 128},
    {kLM, kSvcSms, u"SendMessage", kSz, u"Send Mobile Message", 0, 128},
    {kLM, kSvcSms, u"DeleteMessages", kSz, u"Clear Mobile Messages", 0, 128},
    {kLM, kSvcSms, u"ReceivedMessages", kSz, u"Mobile Messages", 0, 128},
    {kCU, kPushMsgType, u"GlyphInfo", kBinary, nullptr, 0, kGlyphSize},
    {kCU, kPushMsgType, u"DLL", kSz, u"push.dll", 0, 18},
    {kCU, kPushMsgType, u"Name", kSz, u"PUSH", 0, 64},
    {kCU, u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\SMSText", u"Name", kSz, u"SMS", 0, 64},
    {kLM, u"Software\\Microsoft\\Inbox\\Svc\\SMS\\MsgClasses", u"IPM.PUSH", kSz, u"1", 0, 4},
};

struct RouterRow {
    const char16_t* contentType;
    const char16_t* applicationId;
    const char16_t* program;
    const char16_t* parameter;
};
const RouterRow kRouterRows[] = {
    {u"application/vnd.wap.sic", u"", kTavrelProgram, u"WAPAPPSI"},
    {u"application/vnd.wap.slc", u"", kTavrelProgram, u"WAPAPPSL"},
    {u"text/vnd.wap.si", u"", kTavrelProgram, u"WAPTXTSI"},
    {u"text/vnd.wap.sl", u"", kTavrelProgram, u"WAPTXTSL"},
};

}  // namespace

// NewRegisterMMS loads its caption and closing text from gResources, so the library has to stay
// loaded until that call has returned. The second argument is ignored.
std::int32_t MMSSetup(std::int32_t quiet, std::uint32_t) {
    gResources = plat::LoadLibrary(kSetupResourceLibrary);
    if (!gResources) return 0;
    const std::int32_t result = NewRegisterMMS(quiet);
    plat::FreeLibrary(gResources);
    gResources = nullptr;
    return result;
}

std::int32_t NewRegisterMMS(std::int32_t quiet) {
    SetupParams params{};
    char16_t caption[kSetupTextUnits] = {};
    plat::LoadString(gResources, kSetupCaptionString, caption, kSetupTextUnits);

    // With 0 the document was unreadable and params still holds its zeros: the router registration
    // is skipped, StorageType 0 still leads to the own transport, and ExecuteKelbrin 0 then ends
    // the setup without a message.
    if (ReadSetupXML(&params) != 0) RegisterWithPushRouter();
    // Has to follow ReadSetupXML, which sets the root name used here. The result is dropped, so a
    // missing key doesn't stop the setup.
    SetStorageType(params.StorageType);

    // A StorageType that names neither road registers nothing, and fails
    // nothing either.
    bool storeReady = true;
    if (params.StorageType == 0) {
        // A failure here ends the setup with 0, before the runner starts. On the SMS road a
        // failure only changes the closing message, and the result stays 1.
        if (plat::Failed(CreateMMSMessageStore())) return 0;
    } else if (params.StorageType == 1) {
        storeReady = !plat::Failed(RegisterSMSMessageClass());
    }
    // No menu extensions are registered, whatever the document asks.

    if (params.ExecuteKelbrin == 0) return 1;
    ExecuteKelbrin();
    if (!quiet) {
        char16_t text[kSetupTextUnits] = {};
        plat::LoadString(gResources, storeReady ? kSetupDoneString : kSetupFailedString, text, kSetupTextUnits);
        plat::MessageBox(plat::GetForegroundWindow(), text, caption, plat::MB_OK);
    }
    return 1;
}

std::int32_t SetRegistryValue(plat::HKEY root, const char16_t* valueName, const char16_t* key, std::uint32_t type,
                              const std::uint8_t* data, std::uint32_t size) {
    if (!key) return plat::RegSetValueEx(root, valueName, 0, type, data, size);
    plat::HKEY opened = nullptr;
    // Opens the key when it exists and creates it otherwise, so callers needn't make the path
    // first.
    std::int32_t rc = plat::RegCreateKeyEx(root, key, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    if (rc != 0) return rc;
    rc = plat::RegSetValueEx(opened, valueName, 0, type, data, size);
    plat::RegCloseKey(opened);
    return rc;
}

void RegisterWithPushRouter() {
    // No result is looked at, so a row that can't be registered doesn't keep the following ones
    // from being tried.
    for (const RouterRow& row : kRouterRows)
        plat::PushRouterRegisterClient(row.contentType, row.applicationId, row.program, row.parameter);
}

plat::HRESULT CreateMMSMessageStore() {
    // Log-on needs messaging started on this thread; the setup's caller
    // (an installer) has no reason to have done that.
    plat::MessagingInitialize(nullptr);
    plat::HRESULT hr = plat::MessagingLogonEx(0, nullptr, nullptr, 0, &gSession);
    if (!plat::Failed(hr)) {
        hr = RegisterPushTransport();
        // The session served only to make the stores: logged off, so
        // nothing of it outlives the setup.
        gSession->Logoff(0, 0);
        gSession->Release();
        gSession = nullptr;
    }
    // Runs after a failed log-on too, to balance MessagingInitialize above.
    plat::MessagingUninitialize();
    return hr;
}

plat::HRESULT RegisterPushTransport() {
    // At 96 dpi both words are 100; at any other density the second is 101.
    if (DisplayDpi() == kLowDensityDpi) SetGlyphWords(100, 100);
    else SetGlyphWords(100, 101);
    return WriteRows(kPushTransportRows);
}

plat::HRESULT RegisterSMSMessageClass() {
    // The density plays no part here: both words are 100 on every display.
    SetGlyphWords(100, 100);
    return WriteRows(kSmsClassRows);
}

std::int32_t SetStorageType(std::uint32_t value) {
    const char16_t* rootName = Setup_GetRegistryRootName();
    if (!rootName[0]) return 0;
    const std::u16string path = std::u16string(u"Software\\") + rootName + u"\\PUSH";
    plat::HKEY key = nullptr;
    // Opens without creating: the key has to exist already, for example from the registry tree the
    // document has just written. Otherwise the value isn't stored.
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_ALL_ACCESS, &key) != 0) return 0;
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    plat::RegSetValueEx(key, u"StorageType", 0, plat::REG_DWORD, data, 4);
    plat::RegCloseKey(key);
    return 1;
}

void ExecuteKelbrin() {
    plat::ShellExecuteInfo info;
    info.file = kKelbrinProgram;
    info.parameters = u"";
    info.show = plat::SW_HIDE;
    // The outcome isn't looked at, so a runner that fails to start changes neither the closing
    // message nor the setup's result.
    plat::ShellExecuteEx(&info);
}
