// Connection profiles as the registry keeps them, and the readers the porting layer needs.
//
// Every function takes the registry root and the profiles key path (the shell passes
// HKEY_LOCAL_MACHINE and "Software\Kivo\User\Profiles"). Records are single heap blocks of
// zeroed memory owned by the caller; Profile_Free wipes the passwords before freeing.
#pragma once

#include <cstdint>

#include "plat/registry.h"

// Fixed widths of the text fields, in UTF-16 units with the terminator.
constexpr std::uint32_t kConnNameUnits = 32;
constexpr std::uint32_t kConnLongUnits = 256;
constexpr std::uint32_t kConnAddressUnits = 16;
// "DefaultConnection" is read into 31 units (62 bytes).
constexpr std::uint32_t kConnDefaultNameUnits = 31;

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

// The default profile's name, or "FromInternet" for the platform's own Internet connection.
constexpr char16_t kConnFromInternet[] = u"FromInternet";

// With a null name: every profile into one array, answering the count. With a name: one record
// and 1; when no profile has that name (compared exactly) the record carries the name and the
// fields of the last profile read (so "FromInternet", which names no stored profile, still
// reads). Negative on failure, with *out null.
std::int32_t Profile_Read(const char16_t* name, ConnProfile** out, plat::HKEY root, const char16_t* path);
// "DefaultConnection" into `out` (kConnDefaultNameUnits units): 1, -4 without the key, -5
// without the value.
std::int32_t Profile_GetDefaultName(char16_t* out, plat::HKEY root, const char16_t* path);
// 1 with the default profile; -100 when the name cannot be read (*out untouched) or the
// profile cannot be read (*out null).
std::int32_t Profile_GetDefault(ConnProfile** out, plat::HKEY root, const char16_t* path);
// Wipes the passwords of `count` records and frees the block.
void Profile_Free(ConnProfile* records, std::uint32_t count);

// The settings screens' gateway-choice flag: while it is 0 a stored proxy type 1 reads as 2.
void Profile_SetGatewayChoice(std::int32_t flag);
std::int32_t Profile_GetGatewayChoice();
