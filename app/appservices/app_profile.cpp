// The connection profile store and the settings switches in the registry.
//
// A profile is one subkey of the profiles key. Reading walks the subkeys in the registry's order;
// in named mode every subkey is read in turn until one carries the requested name, and when none
// does the record keeps the last readable one's fields under the requested name (the platform's
// own connection "FromInternet" is recognised by that name alone). A subkey that lacks a
// required value is passed over: it is what a write cut off half-way leaves, and one such subkey
// must not make the others unreadable.
//
// Writing keeps a profile whole. The registry has no transactions, so "Home Page", a required
// value, is written last and serves as the profile's seal: a rewrite in place first removes it,
// so that a write cut off anywhere leaves a subkey every reader passes over, never a profile
// mixing old and new values. A write that fails puts back what was there (the old subkey's
// values, byte for byte) or removes the subkey it made; a rename to another name writes the new
// subkey whole before deleting the old one.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app_profile.h"
#include "app_settings_context.h"
#include "plat/dataprotect.h"

namespace {

// Registry calls answer signed codes; success is ERROR_SUCCESS.
constexpr std::int32_t kRegOk = static_cast<std::int32_t>(plat::ERROR_SUCCESS);

constexpr char16_t kSealValue[] = u"Home Page";

// Stored texts are written by this store at most 256 units long; an odd larger value (a device
// image edited by hand) is still read whole and cut to its field, up to what the registry allows.
constexpr std::uint32_t kMaxValueBytes = plat::kRegMaxValueData;

// Value names of a profile subkey are the store's own and short; anything longer is not ours and
// is not carried over when a failed write puts the old values back.
constexpr std::uint32_t kMaxSnapshotName = 64;

std::uint32_t ReadLe32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Units of `text` before its terminator, looking at most `units` far.
std::uint32_t BoundedLength(const char16_t* text, std::uint32_t units) {
    std::uint32_t n = 0;
    while (n < units && text[n] != 0) ++n;
    return n;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The registry compares names folding ASCII letters only; so does the duplicate check.
bool EqualNoCase(const char16_t* a, const char16_t* b) {
    while (*a != 0 && FoldAscii(*a) == FoldAscii(*b)) {
        ++a;
        ++b;
    }
    return FoldAscii(*a) == FoldAscii(*b);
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

// A name a profile subkey can have: anything else, given as a key path, could reach the
// profiles key itself ("" or "\\") or some key below another profile.
bool IsProfileName(const char16_t* name) {
    const std::uint32_t n = BoundedLength(name, kConnNameUnits);
    if (n == 0 || n >= kConnNameUnits) return false;
    for (std::uint32_t i = 0; i < n; ++i)
        if (name[i] == u'\\') return false;
    return true;
}

// ---- reading values

// Copies little-endian UTF-16 bytes into a field of `units`, cut to fit and terminated.
void BytesToField(const std::uint8_t* bytes, std::size_t size, char16_t* field, std::uint32_t units) {
    std::uint32_t n = 0;
    for (; n + 1 < units && 2 * n + 1 < size; ++n) {
        field[n] = static_cast<char16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8));
        if (field[n] == 0) break;
    }
    field[n] = 0;
}

// The value's bytes and type; false when it is missing or cannot be read.
bool ReadRaw(plat::HKEY key, const char16_t* name, std::uint32_t* type, std::vector<std::uint8_t>* bytes) {
    std::uint32_t size = 0;
    if (plat::RegQueryValueEx(key, name, nullptr, type, nullptr, &size) != kRegOk || size > kMaxValueBytes)
        return false;
    bytes->assign(size, 0);
    std::uint32_t got = size;
    if (plat::RegQueryValueEx(key, name, nullptr, type, bytes->data(), &got) != kRegOk) return false;
    bytes->resize(got);
    return true;
}

// A string value into a field; false when it is missing or not text.
bool ReadText(plat::HKEY key, const char16_t* name, char16_t* field, std::uint32_t units) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (!ReadRaw(key, name, &type, &bytes) || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) return false;
    BytesToField(bytes.data(), bytes.size(), field, units);
    return true;
}

bool ReadDword(plat::HKEY key, const char16_t* name, std::uint32_t* out) {
    std::uint32_t type = 0;
    std::uint8_t bytes[4] = {};
    std::uint32_t size = sizeof bytes;
    if (plat::RegQueryValueEx(key, name, nullptr, &type, bytes, &size) != kRegOk || type != plat::REG_DWORD ||
        size != sizeof bytes)
        return false;
    *out = ReadLe32(bytes);
    return true;
}

// A password: a sealed binary value, or plain text as earlier stores kept it. A sealed value that
// does not open (another device's key, changed bytes) reads as an empty password: the profile
// stays usable and the user can type the password again.
bool ReadSecret(plat::HKEY key, const char16_t* name, char16_t* field, std::uint32_t units) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (!ReadRaw(key, name, &type, &bytes)) return false;
    field[0] = 0;
    if (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ) {
        BytesToField(bytes.data(), bytes.size(), field, units);
    } else if (type == plat::REG_BINARY) {
        std::vector<std::uint8_t> plain;
        if (plat::UnprotectData(bytes.data(), bytes.size(), &plain)) BytesToField(plain.data(), plain.size(), field, units);
        plat::SecureWipe(plain.data(), plain.size());
    } else {
        return false;
    }
    plat::SecureWipe(bytes.data(), bytes.size());
    return true;
}

enum class Need { Required, Optional };

// Reads one subkey into `p` (the name already set). PROFILE_VALUE_MISSING when a required value
// is missing.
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
    if (p->proxyType == CONN_PROXY_WAP_GATEWAY && Profile_GetGatewayChoice() == 0) p->proxyType = CONN_PROXY_HTTP;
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
    p->csd.dataCallType = Equal(callType, u"ISDN") ? CONN_CALL_ISDN : CONN_CALL_ANALOG;
    return PROFILE_OK;
}

void Wipe(ConnProfile* p) {
    plat::SecureWipe(p->gprs.password, sizeof p->gprs.password);
    plat::SecureWipe(p->csd.password, sizeof p->csd.password);
}

// ---- writing values

std::vector<std::uint8_t> PackText(const char16_t* text, std::uint32_t units) {
    const std::uint32_t n = BoundedLength(text, units == 0 ? 0 : units - 1);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * (n + 1));
    for (std::uint32_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(text[i]));
        bytes.push_back(static_cast<std::uint8_t>(text[i] >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

bool SetValue(plat::HKEY key, const char16_t* name, std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    return plat::RegSetValueEx(key, name, 0, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == kRegOk;
}

bool WriteText(plat::HKEY key, const char16_t* name, const char16_t* text, std::uint32_t units) {
    return SetValue(key, name, plat::REG_SZ, PackText(text, units));
}

bool WriteDword(plat::HKEY key, const char16_t* name, std::uint32_t value) {
    const std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                             static_cast<std::uint8_t>(value >> 16),
                                             static_cast<std::uint8_t>(value >> 24)};
    return SetValue(key, name, plat::REG_DWORD, bytes);
}

// The password's UTF-16LE units with their terminator, sealed.
bool WriteSecret(plat::HKEY key, const char16_t* name, const char16_t* password, std::uint32_t units) {
    std::vector<std::uint8_t> plain = PackText(password, units);
    std::vector<std::uint8_t> sealed;
    const bool sealedOk = plat::ProtectData(plain.data(), plain.size(), &sealed);
    plat::SecureWipe(plain.data(), plain.size());
    return sealedOk && SetValue(key, name, plat::REG_BINARY, sealed);
}

// Every value of the record in the store's order, the seal last. Any failure stops the
// sequence: a profile written in part is not a profile.
bool WriteProfileValues(plat::HKEY key, const ConnProfile& r) {
    const char16_t* bearer = r.bearer == CONN_BEARER_GPRS ? u"GPRS" : u"GSM";
    const char16_t* callType = r.csd.dataCallType == CONN_CALL_ISDN ? u"ISDN" : u"ANALOG";
    return WriteDword(key, u"Proxy", r.proxyType) &&
           WriteText(key, u"IP Address", r.proxyAddress, kConnAddressUnits) &&
           WriteDword(key, u"Port", r.port) && WriteDword(key, u"DNS", r.gprs.dnsGiven) &&
           WriteText(key, u"DNS1", r.gprs.dns, kConnAddressUnits) &&
           WriteText(key, u"DNS2", r.gprs.dns2, kConnAddressUnits) && WriteText(key, u"Bearer", bearer, 8) &&
           WriteText(key, u"APN", r.gprs.accessPoint, kConnLongUnits) &&
           WriteText(key, u"GPRS Login ID", r.gprs.userName, kConnNameUnits) &&
           WriteSecret(key, u"GPRS PassWord", r.gprs.password, kConnNameUnits) &&
           WriteText(key, u"Dial Number", r.csd.phoneNumber, kConnNameUnits) &&
           WriteText(key, u"GSM Login ID", r.csd.userName, kConnNameUnits) &&
           WriteSecret(key, u"GSM PassWord", r.csd.password, kConnNameUnits) &&
           WriteText(key, u"DataCallType", callType, 8) &&
           WriteText(key, u"GPRS Profile Name", r.gprsEntryName, kConnNameUnits) &&
           WriteText(key, u"CSD Profile Name", r.csdEntryName, kConnNameUnits) &&
           WriteText(key, kSealValue, r.homePage, kConnLongUnits);
}

// The values of a subkey as they stand, to put back when a write fails.
struct StoredValue {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

struct Snapshot {
    std::vector<StoredValue> values;
    ~Snapshot() {
        for (auto& v : values) plat::SecureWipe(v.bytes.data(), v.bytes.size());
    }
};

void TakeSnapshot(plat::HKEY key, Snapshot* out) {
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[kMaxSnapshotName + 1];
        std::uint32_t len = kMaxSnapshotName + 1;
        const std::int32_t rc = plat::RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<std::int32_t>(plat::ERROR_NO_MORE_ITEMS)) break;
        if (rc != kRegOk) continue;
        StoredValue v;
        v.name.assign(name, len);
        if (ReadRaw(key, v.name.c_str(), &v.type, &v.bytes)) out->values.push_back(std::move(v));
    }
}

// Puts the values back, the seal last so that the profile reads again only when it is whole.
// Values the failed write added (an earlier store may have lacked optional ones) go first.
bool Restore(plat::HKEY key, const Snapshot& snap) {
    std::vector<std::u16string> added;
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[kMaxSnapshotName + 1];
        std::uint32_t len = kMaxSnapshotName + 1;
        const std::int32_t rc = plat::RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<std::int32_t>(plat::ERROR_NO_MORE_ITEMS)) break;
        if (rc != kRegOk) continue;
        bool kept = false;
        for (const auto& v : snap.values) kept = kept || EqualNoCase(v.name.c_str(), name);
        if (!kept) added.emplace_back(name, len);
    }
    for (const auto& name : added) plat::RegDeleteValue(key, name.c_str());
    bool ok = true;
    const StoredValue* seal = nullptr;
    for (const auto& v : snap.values) {
        if (EqualNoCase(v.name.c_str(), kSealValue)) seal = &v;
        else ok = SetValue(key, v.name.c_str(), v.type, v.bytes) && ok;
    }
    if (seal != nullptr) ok = ok && SetValue(key, seal->name.c_str(), seal->type, seal->bytes);
    return ok;
}

// Opens or creates `name` under the profiles key, emptied first when it was there already (a
// subkey that no read lists: what an interrupted write left).
std::int32_t CreateFresh(plat::HKEY profiles, const char16_t* name, plat::HKEY* out) {
    std::uint32_t disposition = 0;
    if (plat::RegCreateKeyEx(profiles, name, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, out, &disposition) != kRegOk)
        return PROFILE_KEY_NOT_CREATED;
    if (disposition == plat::REG_CREATED_NEW_KEY) return PROFILE_OK;
    plat::RegCloseKey(*out);
    *out = nullptr;
    if (plat::RegDeleteKey(profiles, name) != kRegOk) return PROFILE_KEY_NOT_CREATED;
    if (plat::RegCreateKeyEx(profiles, name, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, out, nullptr) != kRegOk)
        return PROFILE_KEY_NOT_CREATED;
    return PROFILE_OK;
}

// A new subkey for the record, written whole, or removed again.
std::int32_t WriteNewSubkey(plat::HKEY profiles, const ConnProfile& r) {
    plat::HKEY key = nullptr;
    if (const std::int32_t rc = CreateFresh(profiles, r.name, &key); rc != PROFILE_OK) return rc;
    const bool ok = WriteProfileValues(key, r);
    plat::RegCloseKey(key);
    if (ok) return PROFILE_OK;
    plat::RegDeleteKey(profiles, r.name);
    return PROFILE_WRITE_FAILED;
}

// Brings back a subkey deleted by a rename in letter case only whose new subkey failed.
void RecreateFrom(plat::HKEY profiles, const char16_t* name, const Snapshot& snap) {
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(profiles, name, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr) != kRegOk)
        return;
    Restore(key, snap);
    plat::RegCloseKey(key);
}

std::int32_t WriteRecord(plat::HKEY profiles, const char16_t* oldName, const ConnProfile& r) {
    if (oldName == nullptr) return WriteNewSubkey(profiles, r);
    if (!IsProfileName(oldName)) return PROFILE_KEY_NOT_OPENED;

    plat::HKEY old = nullptr;
    if (plat::RegOpenKeyEx(profiles, oldName, 0, plat::KEY_ALL_ACCESS, &old) != kRegOk) return PROFILE_KEY_NOT_OPENED;
    Snapshot snap;
    TakeSnapshot(old, &snap);

    if (Equal(oldName, r.name)) {
        // In place: unsealed while it is written, so an interruption leaves nothing half-read.
        const std::int32_t rc = plat::RegDeleteValue(old, kSealValue);
        bool ok = rc == kRegOk || rc == static_cast<std::int32_t>(plat::ERROR_FILE_NOT_FOUND);
        ok = ok && WriteProfileValues(old, r);
        if (!ok) Restore(old, snap);
        plat::RegCloseKey(old);
        return ok ? PROFILE_OK : PROFILE_WRITE_FAILED;
    }
    plat::RegCloseKey(old);

    if (EqualNoCase(oldName, r.name)) {
        // The registry sees one key under both spellings: it can only be deleted and made again.
        if (plat::RegDeleteKey(profiles, oldName) != kRegOk) return PROFILE_KEY_NOT_DELETED;
        const std::int32_t rc = WriteNewSubkey(profiles, r);
        if (rc != PROFILE_OK) RecreateFrom(profiles, oldName, snap);
        return rc;
    }

    if (const std::int32_t rc = WriteNewSubkey(profiles, r); rc != PROFILE_OK) return rc;
    return plat::RegDeleteKey(profiles, oldName) == kRegOk ? PROFILE_OK : PROFILE_KEY_NOT_DELETED;
}

// ---- switches

std::int32_t SetSwitch(const char16_t* value, std::uint32_t flag, plat::HKEY root, const char16_t* path) {
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(root, path, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr) != kRegOk)
        return 0;
    const bool ok = WriteDword(key, value, flag);
    plat::RegCloseKey(key);
    return ok ? 1 : 0;
}

// Reads a switch; on a device without the key, creates it with `creates` switched on in order
// and answers whether the last of those writes succeeded.
std::uint32_t GetSwitch(const char16_t* value, std::initializer_list<const char16_t*> creates, plat::HKEY root,
                        const char16_t* path) {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &key) != kRegOk) {
        std::int32_t last = 0;
        for (const char16_t* name : creates) last = SetSwitch(name, 1, root, path);
        return last == 1 ? 1 : 0;
    }
    std::uint32_t flag = 0;
    ReadDword(key, value, &flag);
    plat::RegCloseKey(key);
    return flag;
}

}  // namespace

void Profile_SetGatewayChoice(std::int32_t flag) { Settings_Context().gatewayChoice = flag; }
std::int32_t Profile_GetGatewayChoice() { return Settings_Context().gatewayChoice; }

void Profile_Free(ConnProfile* records, std::uint32_t count) {
    if (records == nullptr) return;
    for (std::uint32_t i = 0; i < count; ++i) Wipe(&records[i]);
    std::free(records);
}

std::int32_t Profile_Read(const char16_t* name, ConnProfile** out, plat::HKEY root, const char16_t* path) {
    if (out == nullptr) return PROFILE_BAD_ARGUMENT;
    *out = nullptr;
    plat::HKEY profiles = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &profiles) != kRegOk) return PROFILE_KEY_NOT_OPENED;

    // The registry has no count query here: count the subkeys by walking them.
    std::uint32_t subkeys = 0;
    for (;; ++subkeys) {
        char16_t probe[plat::kRegMaxKeyName + 1];
        std::uint32_t len = plat::kRegMaxKeyName + 1;
        const std::int32_t rc = plat::RegEnumKeyEx(profiles, subkeys, probe, &len);
        if (rc == static_cast<std::int32_t>(plat::ERROR_NO_MORE_ITEMS)) break;
        if (rc != kRegOk) {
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
    std::uint32_t count = 0;  // records filled in list mode
    ConnProfile scratch;
    for (std::uint32_t index = 0; index < subkeys && !matched; ++index) {
        char16_t keyName[plat::kRegMaxKeyName + 1];
        std::uint32_t len = plat::kRegMaxKeyName + 1;
        if (plat::RegEnumKeyEx(profiles, index, keyName, &len) != kRegOk || len > plat::kRegMaxKeyName) {
            status = PROFILE_NAME_NOT_READ;
            break;
        }
        keyName[len] = 0;
        // A name no profile can take (the writer refuses 32 units and more) is not one of ours.
        if (len + 1 > kConnNameUnits) continue;
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(profiles, keyName, 0, plat::KEY_READ, &key) != kRegOk) {
            status = PROFILE_KEY_NOT_OPENED;
            break;
        }
        std::memset(&scratch, 0, sizeof scratch);
        CopyName(scratch.name, keyName);
        const std::int32_t rc = ReadProfileValues(key, &scratch);
        plat::RegCloseKey(key);
        if (rc != PROFILE_OK) {
            Wipe(&scratch);
            continue;  // unfinished or damaged: passed over
        }
        ConnProfile* p = name != nullptr ? records : &records[count++];
        Wipe(p);
        std::memcpy(p, &scratch, sizeof scratch);
        if (name != nullptr && name[0] != 0 && Equal(keyName, name)) matched = true;
    }
    Wipe(&scratch);
    plat::RegCloseKey(profiles);
    if (status != PROFILE_OK) {
        Profile_Free(records, slots);
        return status;
    }
    if (name == nullptr) {
        *out = records;
        return static_cast<std::int32_t>(count);
    }
    if (!matched) CopyName(records->name, name);
    *out = records;
    return PROFILE_OK;
}

std::int32_t Profile_Validate(const ConnProfile* record) {
    if (record == nullptr) return PROFILE_BAD_ARGUMENT;
    if (!IsProfileName(record->name)) return PROFILE_BAD_ARGUMENT;
    if (record->proxyType > CONN_PROXY_HTTP) return PROFILE_BAD_ARGUMENT;
    if (record->proxyType != CONN_PROXY_NONE) {
        const std::uint32_t addressLength = BoundedLength(record->proxyAddress, kConnAddressUnits);
        if (addressLength == 0 || addressLength >= kConnAddressUnits) return PROFILE_BAD_ARGUMENT;
    }
    return PROFILE_OK;
}

std::int32_t Profile_Write(const char16_t* oldName, const ConnProfile* record, plat::HKEY root, const char16_t* path) {
    if (record == nullptr) {
        if (oldName == nullptr) return PROFILE_BAD_ARGUMENT;
        plat::HKEY profiles = nullptr;
        if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_ALL_ACCESS, &profiles) != kRegOk) return PROFILE_KEY_NOT_OPENED;
        const bool deleted = IsProfileName(oldName) && plat::RegDeleteKey(profiles, oldName) == kRegOk;
        plat::RegCloseKey(profiles);
        return deleted ? PROFILE_OK : PROFILE_KEY_NOT_DELETED;
    }

    ConnProfile* list = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &list, root, path);
    if (count < 0 && count != PROFILE_KEY_NOT_OPENED) return count;
    std::int32_t status = PROFILE_OK;
    if (oldName == nullptr || !EqualNoCase(oldName, record->name)) {
        for (std::int32_t i = 0; i < count; ++i)
            if (EqualNoCase(list[i].name, record->name)) status = PROFILE_DUPLICATE;
    }
    Profile_Free(list, count > 0 ? static_cast<std::uint32_t>(count) : 0);
    if (status != PROFILE_OK) return status;
    if (Profile_Validate(record) != PROFILE_OK) return PROFILE_BAD_ARGUMENT;

    // A rewrite needs the key that holds the old profile; a new profile may be the first.
    plat::HKEY profiles = nullptr;
    if (oldName != nullptr) {
        if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_ALL_ACCESS, &profiles) != kRegOk) return PROFILE_KEY_NOT_OPENED;
    } else if (plat::RegCreateKeyEx(root, path, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &profiles, nullptr) !=
               kRegOk) {
        return PROFILE_KEY_NOT_CREATED;
    }
    status = WriteRecord(profiles, oldName, *record);
    plat::RegCloseKey(profiles);
    return status;
}

std::int32_t Profile_NameExists(const char16_t* name) {
    if (name == nullptr || name[0] == 0) return 0;
    const SettingsContext& ctx = Settings_Context();
    ConnProfile* list = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &list, ctx.root, ctx.profilesPath);
    std::int32_t found = 0;
    for (std::int32_t i = 0; i < count && found == 0; ++i)
        if (EqualNoCase(list[i].name, name)) found = 1;
    Profile_Free(list, count > 0 ? static_cast<std::uint32_t>(count) : 0);
    return found;
}

std::int32_t Profile_GetDefaultName(char16_t* out, plat::HKEY root, const char16_t* path) {
    if (out == nullptr) return PROFILE_BAD_ARGUMENT;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &key) != kRegOk) return PROFILE_KEY_NOT_OPENED;
    std::uint8_t bytes[2 * kConnDefaultNameUnits] = {};
    std::uint32_t size = sizeof bytes;
    std::uint32_t type = 0;
    const std::int32_t rc = plat::RegQueryValueEx(key, u"DefaultConnection", nullptr, &type, bytes, &size);
    plat::RegCloseKey(key);
    if (rc != kRegOk || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) return PROFILE_VALUE_MISSING;
    BytesToField(bytes, size, out, kConnDefaultNameUnits);
    return PROFILE_OK;
}

std::int32_t Profile_SetDefaultName(const char16_t* name, plat::HKEY root, const char16_t* path) {
    if (name == nullptr || BoundedLength(name, kConnDefaultNameUnits) >= kConnDefaultNameUnits)
        return PROFILE_BAD_ARGUMENT;
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(root, path, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr) != kRegOk)
        return PROFILE_KEY_NOT_CREATED;
    const bool ok = WriteText(key, u"DefaultConnection", name, kConnDefaultNameUnits);
    plat::RegCloseKey(key);
    return ok ? PROFILE_OK : PROFILE_WRITE_FAILED;
}

std::int32_t Profile_GetDefault(ConnProfile** out, plat::HKEY root, const char16_t* path) {
    if (out == nullptr) return PROFILE_NO_DEFAULT;
    char16_t name[kConnDefaultNameUnits];
    if (Profile_GetDefaultName(name, root, path) != PROFILE_OK) return PROFILE_NO_DEFAULT;
    return Profile_Read(name, out, root, path) == PROFILE_OK ? PROFILE_OK : PROFILE_NO_DEFAULT;
}

std::uint32_t Profile_GetCacheValue(plat::HKEY root, const char16_t* path) {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &key) != kRegOk) return 0;
    std::uint32_t value = kDefaultCacheValue;
    ReadDword(key, u"CacheValue", &value);
    plat::RegCloseKey(key);
    return value;
}

std::int32_t Profile_SetCacheValue(std::uint32_t value, plat::HKEY root, const char16_t* path) {
    return SetSwitch(u"CacheValue", value, root, path);
}

std::uint32_t Profile_GetCookieEnabled(plat::HKEY root, const char16_t* path) {
    return GetSwitch(u"CookieEnabled", {u"PWizEnabled", u"CookieEnabled"}, root, path);
}

std::uint32_t Profile_GetPWizEnabled(plat::HKEY root, const char16_t* path) {
    return GetSwitch(u"PWizEnabled", {u"PWizEnabled"}, root, path);
}

std::uint32_t Profile_GetDefaultBrowser(plat::HKEY root, const char16_t* path) {
    return GetSwitch(u"KIVOSelected", {u"KIVOSelected"}, root, path);
}

std::int32_t Profile_SetCookieEnabled(std::uint32_t flag, plat::HKEY root, const char16_t* path) {
    return SetSwitch(u"CookieEnabled", flag, root, path);
}

std::int32_t Profile_SetPWizEnabled(std::uint32_t flag, plat::HKEY root, const char16_t* path) {
    return SetSwitch(u"PWizEnabled", flag, root, path);
}

std::int32_t Profile_SetDefaultBrowser(std::uint32_t flag, plat::HKEY root, const char16_t* path) {
    return SetSwitch(u"KIVOSelected", flag, root, path);
}
