// The storage room holds the device image, its files, the registry and the registry's text form.
//
// The device image: the folder that stands in for the phone's file system.
//
// The root is KIVO_DEVICE (default "./device"), created on first use. A
// device path ("\Windows\x.css", "Temp/a", "\") is mapped below it: "\" and
// "/" both separate, components match existing names without regard to
// ASCII case, "." is skipped, and a ".." or a component naming the
// stand-in's own folder is refused. Device paths are 8-bit (Latin-1) text;
// each byte is kept on Linux as the UTF-8 form of that Latin-1 character.
// Wide paths are narrowed first: units up to U+00FF keep their value, any
// other unit becomes "_" (never a separator or a dot).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The host folder of the device root (absolute, no trailing "/").
std::string DeviceRoot();
// Points every later call at another root (tests); resets the registry
// connection.
void SetDeviceRoot(const std::string& hostPath);
// The folder inside the root where the stand-in keeps its own stores (the
// registry, the attribute table); invisible to device paths.
std::string DeviceStoreDir();

// Maps a device path (8-bit) to a host path. Existing components are matched
// without case; the rest are kept as given. False for a refused path.
bool MapDevicePath(std::string_view devicePath, std::string* hostPath);
// Opens a host path below the root (as MapDevicePath gives it) with open(2)
// flags, following no symbolic link at any component below the root, the
// last one included: the kernel resolves it beneath the root where it can,
// else each folder is opened in turn. -1 with errno set when refused (ELOOP
// for a link, EXDEV for a path outside the root).
int OpenInDevice(const std::string& hostPath, int flags, unsigned mode = 0666);
// Makes OpenInDevice walk the folders itself even where the kernel could
// resolve the path (tests of the walk).
void SetDeviceOpenWalk(bool walk);
// How many folder entries the mapping has read to look names up without
// case since the program started (tests count them).
std::uint64_t DeviceNamesRead();
// Narrows UTF-16 to 8-bit device text as described above; a zero unit ends.
std::string NarrowDevicePath(const char16_t* wide);
// 8-bit (Latin-1) text to UTF-8 and back; bytes that do not decode become "_".
std::string Latin1ToUtf8(std::string_view latin1);
std::string Utf8ToLatin1(std::string_view utf8);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace plat
