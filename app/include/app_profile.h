// Connection profiles and the settings switches as the registry keeps them.
//
// Every function takes the registry root and the profiles key path (the shell passes
// HKEY_LOCAL_MACHINE and "Software\Kivo\User\Profiles"). Records are single heap blocks of
// zeroed memory owned by the caller; Profile_Free wipes the passwords before freeing.
//
// Passwords are always written sealed by the data-protection service; a password kept as text
// by an earlier store still reads (and is sealed at the profile's next write), one that does not
// open reads as empty. A profile subkey that lacks a required value is passed over by every
// read, so a write cut off half-way never makes the other profiles unreadable.
#pragma once

#include <cstdint>

#include "plat/registry.h"

// Fixed widths of the text fields, in UTF-16 units with the terminator.
constexpr std::uint32_t kConnNameUnits = 32;
constexpr std::uint32_t kConnLongUnits = 256;
constexpr std::uint32_t kConnAddressUnits = 16;
// "DefaultConnection" is read into a buffer as wide as a profile name, so that every name a
// profile may take can be the default.
constexpr std::uint32_t kConnDefaultNameUnits = kConnNameUnits;

// Profile proxy types.
constexpr std::uint32_t CONN_PROXY_NONE = 0;
constexpr std::uint32_t CONN_PROXY_WAP_GATEWAY = 1;
constexpr std::uint32_t CONN_PROXY_HTTP = 2;
// Bearers.
constexpr std::uint32_t CONN_BEARER_GPRS = 0;
constexpr std::uint32_t CONN_BEARER_CSD = 1;

struct ConnGprsEntry {
    char16_t destinationId[kConnLongUnits];
    char16_t accessPoint[kConnLongUnits];
    char16_t userName[kConnNameUnits];
    char16_t password[kConnNameUnits];
    std::uint32_t dnsGiven;
    char16_t dns[kConnAddressUnits];
    char16_t dns2[kConnAddressUnits];
};

struct ConnCsdEntry {
    char16_t destinationId[kConnLongUnits];
    char16_t phoneNumber[kConnNameUnits];
    char16_t userName[kConnNameUnits];
    char16_t password[kConnNameUnits];
    std::uint32_t dataCallType;  // 0 ISDN, 1 analog
};

struct ConnProfile {
    char16_t name[kConnNameUnits];
    char16_t homePage[kConnLongUnits];
    std::uint32_t bearer;
    char16_t gprsEntryName[kConnNameUnits];
    char16_t csdEntryName[kConnNameUnits];
    ConnGprsEntry gprs;
    ConnCsdEntry csd;
    std::uint32_t proxyType;
    char16_t proxyAddress[kConnAddressUnits];
    std::uint32_t port;
};

// Data-call types.
constexpr std::uint32_t CONN_CALL_ISDN = 0;
constexpr std::uint32_t CONN_CALL_ANALOG = 1;

// Statuses of the profile store.
constexpr std::int32_t PROFILE_OK = 1;
constexpr std::int32_t PROFILE_KEY_NOT_CREATED = -1;
constexpr std::int32_t PROFILE_WRITE_FAILED = -2;
constexpr std::int32_t PROFILE_NO_MEMORY = -3;
constexpr std::int32_t PROFILE_KEY_NOT_OPENED = -4;
constexpr std::int32_t PROFILE_VALUE_MISSING = -5;
constexpr std::int32_t PROFILE_NAME_NOT_READ = -6;
constexpr std::int32_t PROFILE_KEY_NOT_DELETED = -7;
constexpr std::int32_t PROFILE_BAD_ARGUMENT = -8;
constexpr std::int32_t PROFILE_DUPLICATE = -9;
constexpr std::int32_t PROFILE_NO_DEFAULT = -100;

// What the switches read as when the key exists and the value does not.
constexpr std::uint32_t kDefaultCacheValue = 1024;

// The default profile's name, or "FromInternet" for the platform's own Internet connection.
constexpr char16_t kConnFromInternet[] = u"FromInternet";

// With a null name: every profile into one array, answering the count. With a name: one record
// and 1; when no profile has that name (compared exactly) the record carries the name and the
// fields of the last profile read (so "FromInternet", which names no stored profile, still
// reads). Negative on failure, with *out null.
std::int32_t Profile_Read(const char16_t* name, ConnProfile** out, plat::HKEY root, const char16_t* path);
// Record null: deletes the profile `oldName` (-4 without the key, -7). Otherwise creates the
// profile (oldName null) or rewrites it, renaming it when the record's name differs. -9 when
// another stored profile has the record's name without regard to case, -8 for an invalid
// record, -4 when the old profile is not there, -1 when a subkey cannot be made, -2 when a
// value cannot be written, -7 when the old subkey of a rename cannot be deleted. A failed or
// cut-off write leaves the profile as it was, or (a new profile, a rename in letter case only)
// absent; a rename to another name writes the new subkey whole before deleting the old one.
std::int32_t Profile_Write(const char16_t* oldName, const ConnProfile* record, plat::HKEY root, const char16_t* path);
// 1 valid, -8: null, a name empty, of 32 units or more or holding "\", a proxy type outside
// 0-2, or a proxy without an address that fits its 16 units.
std::int32_t Profile_Validate(const ConnProfile* record);
// 1 when a stored profile has the name without regard to case; 0 otherwise and for an empty
// name. Reads the store the settings context names.
std::int32_t Profile_NameExists(const char16_t* name);
// Writes "DefaultConnection", creating the key: 1, -1 when the key cannot be made, -2 when the
// write fails, -8 for a name that does not fit kConnDefaultNameUnits.
std::int32_t Profile_SetDefaultName(const char16_t* name, plat::HKEY root, const char16_t* path);

// "CacheValue": 0 when the key cannot be opened, kDefaultCacheValue without the value.
std::uint32_t Profile_GetCacheValue(plat::HKEY root, const char16_t* path);
// "CookieEnabled", "PWizEnabled", "KIVOSelected": 0 without the value. Without the key each
// creates it with its switch on ("CookieEnabled" also turns form keeping on first) and answers
// 1 when that last write succeeded, else 0.
std::uint32_t Profile_GetCookieEnabled(plat::HKEY root, const char16_t* path);
std::uint32_t Profile_GetPWizEnabled(plat::HKEY root, const char16_t* path);
std::uint32_t Profile_GetDefaultBrowser(plat::HKEY root, const char16_t* path);
// The setters create the key when needed: 1, or 0 on failure.
std::int32_t Profile_SetCacheValue(std::uint32_t value, plat::HKEY root, const char16_t* path);
std::int32_t Profile_SetCookieEnabled(std::uint32_t flag, plat::HKEY root, const char16_t* path);
std::int32_t Profile_SetPWizEnabled(std::uint32_t flag, plat::HKEY root, const char16_t* path);
std::int32_t Profile_SetDefaultBrowser(std::uint32_t flag, plat::HKEY root, const char16_t* path);

// "DefaultConnection" into `out` (kConnDefaultNameUnits units): 1, -4 without the key, -5
// without the value.
std::int32_t Profile_GetDefaultName(char16_t* out, plat::HKEY root, const char16_t* path);
// 1 with the default profile; -100 when the name cannot be read (*out untouched) or the
// profile cannot be read (*out null).
std::int32_t Profile_GetDefault(ConnProfile** out, plat::HKEY root, const char16_t* path);
// Wipes the passwords of `count` records and frees the block.
void Profile_Free(ConnProfile* records, std::uint32_t count);

// The settings context's gateway-choice flag: while it is 0 a stored proxy type 1 reads as 2.
void Profile_SetGatewayChoice(std::int32_t flag);
std::int32_t Profile_GetGatewayChoice();
