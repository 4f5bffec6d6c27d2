// Reading connection profiles from the registry.
//
// A profile is one subkey of the profiles key. Reading walks the subkeys in the registry's order;
// in named mode every subkey is read into the same record until one carries the requested name,
// and when none does the record keeps the last one's fields under the requested name (the
// platform's own connection "FromInternet" is recognised by that name alone). A missing required
// value makes the whole read fail, as one bad profile would make any list of them unreliable.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_profile.h"
#include "plat/dataprotect.h"

namespace {

std::atomic<std::int32_t> g_gatewayChoice{0};

// Longest value text read; longer stored text is cut to the field anyway.
constexpr std::uint32_t kMaxValueBytes = 4096;

enum class Need { Required, Optional };

// Reads a string value into a field of `units` units, cut to fit and terminated.
// False when the value is missing or not text.
bool ReadText(plat::HKEY key, const char16_t* name, char16_t* field, std::uint32_t units) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (plat::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != 0) return false;
    if (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ) return false;
    if (size > kMaxValueBytes) size = kMaxValueBytes;
    std::vector<char16_t> text(size / 2 + 1, 0);
    std::uint32_t got = size;
    const std::int32_t rc =
        plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(text.data()), &got);
    if (rc != 0 && rc != static_cast<std::int32_t>(plat::ERROR_MORE_DATA)) return false;
    std::uint32_t n = 0;
    while (n + 1 < units && n < text.size() && text[n] != 0) {
        field[n] = text[n];
        ++n;
    }
    field[n] = 0;
    return true;
}

bool ReadDword(plat::HKEY key, const char16_t* name, std::uint32_t* out) {
    std::uint32_t type = 0;
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    if (plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) != 0 ||
        type != plat::REG_DWORD || size != sizeof value)
        return false;
    *out = value;
    return true;
}

// A password: a protected binary value, or plain text as earlier stores kept it.
bool ReadSecret(plat::HKEY key, const char16_t* name, char16_t* field, std::uint32_t units) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (plat::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != 0) return false;
    if (type != plat::REG_BINARY) return ReadText(key, name, field, units);
    if (size > kMaxValueBytes) return false;
    std::vector<std::uint8_t> sealed(size);
    if (plat::RegQueryValueEx(key, name, nullptr, &type, sealed.data(), &size) != 0) return false;
    std::vector<std::uint8_t> plain;
    if (!plat::UnprotectData(sealed.data(), size, &plain)) return false;
    std::uint32_t n = 0;
    for (; n + 1 < units && 2 * n + 1 < plain.size(); ++n) {
        field[n] = static_cast<char16_t>(plain[2 * n] | (plain[2 * n + 1] << 8));
        if (field[n] == 0) break;
    }
    field[n] = 0;
    plat::SecureWipe(plain.data(), plain.size());
    return true;
}

bool Equal(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

void CopyName(char16_t* field, const char16_t* name) {
    std::uint32_t n = 0;
    for (; n + 1 < kConnNameUnits && name[n] != 0; ++n) field[n] = name[n];
    field[n] = 0;
}

std::int32_t ReadProfileValues(plat::HKEY key, ConnProfile* p) {
    struct Text {
        const char16_t* name;
        char16_t* field;
        std::uint32_t units;
        Need need;
        bool secret;
    };
    char16_t bearer[8] = {};
    char16_t callType[8] = {};
    std::uint32_t proxy = 0;
    // The order of the reads is the store's own.
    const Text head[] = {
        {u"Home Page", p->homePage, kConnLongUnits, Need::Required, false},
        {u"DNS1", p->gprs.dns, kConnAddressUnits, Need::Optional, false},
        {u"DNS2", p->gprs.dns2, kConnAddressUnits, Need::Optional, false},
        {u"Bearer", bearer, 8, Need::Required, false},
    };
    for (const auto& t : head) {
        if (!ReadText(key, t.name, t.field, t.units) && t.need == Need::Required) return PROFILE_VALUE_MISSING;
    }
    p->bearer = Equal(bearer, u"GPRS") || Equal(bearer, u"gprs") ? CONN_BEARER_GPRS : CONN_BEARER_CSD;
    if (ReadDword(key, u"Proxy", &proxy)) p->proxyType = proxy;
    if (p->proxyType == CONN_PROXY_WAP_GATEWAY && g_gatewayChoice.load() == 0) p->proxyType = CONN_PROXY_HTTP;
    ReadText(key, u"IP Address", p->proxyAddress, kConnAddressUnits);
    ReadDword(key, u"Port", &p->port);
    const Text tail[] = {
        {u"APN", p->gprs.accessPoint, kConnLongUnits, Need::Required, false},
        {u"GPRS Login ID", p->gprs.userName, kConnNameUnits, Need::Required, false},
        {u"GPRS PassWord", p->gprs.password, kConnNameUnits, Need::Required, true},
        {u"Dial Number", p->csd.phoneNumber, kConnNameUnits, Need::Required, false},
        {u"GSM Login ID", p->csd.userName, kConnNameUnits, Need::Required, false},
        {u"GSM PassWord", p->csd.password, kConnNameUnits, Need::Required, true},
        {u"DataCallType", callType, 8, Need::Required, false},
        {u"GPRS Profile Name", p->gprsEntryName, kConnNameUnits, Need::Optional, false},
        {u"CSD Profile Name", p->csdEntryName, kConnNameUnits, Need::Optional, false},
    };
    for (const auto& t : tail) {
        const bool ok = t.secret ? ReadSecret(key, t.name, t.field, t.units) : ReadText(key, t.name, t.field, t.units);
        if (!ok && t.need == Need::Required) return PROFILE_VALUE_MISSING;
    }
    p->csd.dataCallType = Equal(callType, u"ISDN") ? 0 : 1;
    return PROFILE_OK;
}

void Wipe(ConnProfile* p) {
    plat::SecureWipe(p->gprs.password, sizeof p->gprs.password);
    plat::SecureWipe(p->csd.password, sizeof p->csd.password);
}

}  // namespace

void Profile_SetGatewayChoice(std::int32_t flag) { g_gatewayChoice.store(flag); }
std::int32_t Profile_GetGatewayChoice() { return g_gatewayChoice.load(); }

void Profile_Free(ConnProfile* records, std::uint32_t count) {
    if (records == nullptr) return;
    for (std::uint32_t i = 0; i < count; ++i) Wipe(&records[i]);
    std::free(records);
}

std::int32_t Profile_Read(const char16_t* name, ConnProfile** out, plat::HKEY root, const char16_t* path) {
    if (out == nullptr) return PROFILE_BAD_ARGUMENT;
    *out = nullptr;
    plat::HKEY profiles = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &profiles) != 0) return PROFILE_KEY_NOT_OPENED;

    // The registry has no count query here: count the subkeys by walking them.
    std::uint32_t subkeys = 0;
    for (;; ++subkeys) {
        char16_t probe[plat::kRegMaxKeyName + 1];
        std::uint32_t len = plat::kRegMaxKeyName + 1;
        const std::int32_t rc = plat::RegEnumKeyEx(profiles, subkeys, probe, &len);
        if (rc == static_cast<std::int32_t>(plat::ERROR_NO_MORE_ITEMS)) break;
        if (rc != 0) {
            plat::RegCloseKey(profiles);
            return PROFILE_VALUE_MISSING;
        }
    }
    const std::uint32_t slots = name != nullptr ? 1 : (subkeys == 0 ? 1 : subkeys);
    auto* records = static_cast<ConnProfile*>(std::calloc(slots, sizeof(ConnProfile)));
    if (records == nullptr) {
        plat::RegCloseKey(profiles);
        return PROFILE_NO_MEMORY;
    }

    std::int32_t status = PROFILE_OK;
    bool matched = false;
    std::uint32_t index = 0;
    for (; index < subkeys && status == PROFILE_OK && !matched; ++index) {
        ConnProfile* p = name != nullptr ? records : &records[index];
        Wipe(p);
        std::memset(p, 0, sizeof *p);
        char16_t keyName[plat::kRegMaxKeyName + 1];
        std::uint32_t len = plat::kRegMaxKeyName + 1;
        if (plat::RegEnumKeyEx(profiles, index, keyName, &len) != 0 || len > plat::kRegMaxKeyName) {
            status = PROFILE_NAME_NOT_READ;
            break;
        }
        keyName[len] = 0;
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(profiles, keyName, 0, plat::KEY_READ, &key) != 0) {
            status = PROFILE_KEY_NOT_OPENED;
            break;
        }
        CopyName(p->name, keyName);
        status = ReadProfileValues(key, p);
        plat::RegCloseKey(key);
        if (status == PROFILE_OK && name != nullptr && name[0] != 0 && Equal(keyName, name)) matched = true;
    }
    plat::RegCloseKey(profiles);
    if (status != PROFILE_OK) {
        Profile_Free(records, slots);
        return status;
    }
    if (name == nullptr) {
        *out = records;
        return static_cast<std::int32_t>(subkeys);
    }
    if (!matched) CopyName(records->name, name);
    *out = records;
    return PROFILE_OK;
}

std::int32_t Profile_GetDefaultName(char16_t* out, plat::HKEY root, const char16_t* path) {
    if (out == nullptr) return PROFILE_BAD_ARGUMENT;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &key) != 0) return PROFILE_KEY_NOT_OPENED;
    char16_t name[kConnDefaultNameUnits] = {};
    std::uint32_t size = sizeof name;
    std::uint32_t type = 0;
    const std::int32_t rc =
        plat::RegQueryValueEx(key, u"DefaultConnection", nullptr, &type, reinterpret_cast<std::uint8_t*>(name), &size);
    plat::RegCloseKey(key);
    if (rc != 0 || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) return PROFILE_VALUE_MISSING;
    name[kConnDefaultNameUnits - 1] = 0;
    std::memcpy(out, name, sizeof name);
    return PROFILE_OK;
}

std::int32_t Profile_GetDefault(ConnProfile** out, plat::HKEY root, const char16_t* path) {
    if (out == nullptr) return PROFILE_NO_DEFAULT;
    char16_t name[kConnDefaultNameUnits];
    if (Profile_GetDefaultName(name, root, path) != PROFILE_OK) return PROFILE_NO_DEFAULT;
    return Profile_Read(name, out, root, path) == PROFILE_OK ? PROFILE_OK : PROFILE_NO_DEFAULT;
}
