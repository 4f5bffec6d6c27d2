// A text form of registry keys and values, for seeding a device image and
// for dumping it in tests and tools.
//
//   ; comment
//   [HKEY_LOCAL_MACHINE\Software\Kivo\Velanto]     creates the key
//   "BrwLogs"=dword:00000003                        REG_DWORD
//   "ExePath"="\\Windows\\Kivo.exe"                 REG_SZ (UTF-8 here, UTF-16 stored)
//   @="text"                                        the key's default value
//   "Blob"=hex:01,02,ff                             REG_BINARY
//   "Other"=hex(7):41,00,00,00                      any type, exact bytes
//   "Old"=-                                         deletes the value
//   [-HKEY_CURRENT_USER\Software\Old]               deletes the key and all below
//
// Roots may also be written HKLM, HKCU and HKCR. In quoted names and
// strings "\\" stands for "\" and "\"" for a quote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Applies the text to the registry. Returns 0, or the number of the first
// line that could not be read or applied (nothing after it is applied).
std::int32_t RegApplyText(std::string_view text, std::string* error);
// The key (given as "HKLM\Software\Kivo" or a bare root) with all its values
// and subkeys in the text form, subkeys in name order. Empty when missing.
std::string RegDumpText(std::string_view key);

}  // namespace plat
