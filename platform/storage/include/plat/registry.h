// The registry: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT
// kept in one SQLite database of the device image, shared by every process
// that runs against the same device root.
//
// Key and value names compare without regard to ASCII case; leading,
// trailing and doubled "\" in key paths are ignored. Values keep their type
// and their exact bytes. Functions return 0 (ERROR_SUCCESS) or an error
// number of types.h.
#pragma once

#include <cstdint>
#include <string>

#include "plat/types.h"

namespace plat {

struct RegKey;
using HKEY = RegKey*;

extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;

constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// Key names are at most this long (units), value data at most this many
// bytes: what the phone's registry allowed, and a bound on what a stored
// value can make a reader allocate.
constexpr std::size_t kRegMaxKeyName = 255;
constexpr std::size_t kRegMaxValueName = 16383;
constexpr std::uint32_t kRegMaxValueData = 1u << 20;

// Access rights are accepted and not checked (one user).
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;

std::int32_t RegOpenKeyEx(HKEY root, const char16_t* subKey, std::uint32_t options,
                          std::uint32_t access, HKEY* out);
// Creates the key and every missing key above it.
std::int32_t RegCreateKeyEx(HKEY root, const char16_t* subKey, std::uint32_t reserved,
                            const char16_t* className, std::uint32_t options,
                            std::uint32_t access, void* security, HKEY* out,
                            std::uint32_t* disposition);
std::int32_t RegCloseKey(HKEY key);
// Copies the value: with data null only its size is reported; ERROR_MORE_DATA
// (size set to what is needed) when *size is too small. A null or empty name
// is the key's default value.
std::int32_t RegQueryValueEx(HKEY key, const char16_t* name, std::uint32_t* reserved,
                             std::uint32_t* type, std::uint8_t* data, std::uint32_t* size);
std::int32_t RegSetValueEx(HKEY key, const char16_t* name, std::uint32_t reserved,
                           std::uint32_t type, const std::uint8_t* data, std::uint32_t size);
std::int32_t RegDeleteValue(HKEY key, const char16_t* name);
// Deletes the key with everything below it.
std::int32_t RegDeleteKey(HKEY root, const char16_t* subKey);
// Subkeys and values in name order; ERROR_NO_MORE_ITEMS past the end.
// *nameLen is in units, terminator excluded on return.
std::int32_t RegEnumKeyEx(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameLen);
std::int32_t RegEnumValue(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameLen,
                          std::uint32_t* reserved, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* size);

// Conveniences for tools and tests.
std::int32_t RegSetDword(HKEY root, const char16_t* subKey, const char16_t* name,
                         std::uint32_t value);
std::int32_t RegSetString(HKEY root, const char16_t* subKey, const char16_t* name,
                          const char16_t* value);
// Fault switch for crash and failure tests of the stores kept here. Once
// armed it counts every RegSetValueEx; at the n-th (from 1) the process
// either ends at once before the value is written (Kill:
// _exit(kRegFaultExitCode), what was written before stays, as after a power
// cut) or that one write fails with ERROR_WRITE_FAULT and the switch turns
// off (Fail). Arm it with SetRegistryFault, or for a whole program with the
// environment variable KIVO_REG_FAULT="kill:N" or "fail:N", read at the
// first counted call. SetRegistryFault(Off, 0) disarms and resets the count.
enum class RegFault : std::uint8_t { Off, Kill, Fail };
constexpr int kRegFaultExitCode = 87;
void SetRegistryFault(RegFault fault, std::uint32_t nth);
// Value writes counted since the switch was last set.
std::uint32_t RegistryFaultCount();

// Closes the process's connection to the database (the next call opens the
// database of the current device root again).
void RegistryReset();

}  // namespace plat
