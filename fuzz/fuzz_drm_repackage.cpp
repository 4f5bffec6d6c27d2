// A finished download repackaged as protected content: the file's bytes are the input's after
// its first byte, which picks the type it came under and its name in "\Temp\". The store's own
// files never outlive the call; the download's bytes are never lost: once repackaged, the file
// the path names is there and the old name is gone if it changed; otherwise the download is still
// there under its own name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app_drm.h"
#include "plat/device.h"
#include "zdd_file.h"

namespace {

const char16_t* const kTypes[] = {u"application/vnd.oma.drm.message", u"application/vnd.oma.drm.content",
                                  u"application/vnd.oma.drm.rights+xml", u"APPLICATION/VND.OMA.DRM.MESSAGE; x=1",
                                  u"image/gif", u"application/vnd.oma.drm"};
const char16_t* const kNames[] = {u"\\Temp\\tune.dm", u"\\Temp\\picture", u"\\Temp\\a.b.c.dcf", u"\\Temp\\modified.txt",
                                  u"\\Temp\\tempCD.txt", u"\\Temp\\tune.mid", u"\\Temp\\.dm", u"\\Temp\\space name.dm"};

bool Exists(const char16_t* device) {
  std::string narrow;
  for (const char16_t* p = device; *p; ++p) narrow += static_cast<char>(*p);
  std::string host;
  return plat::MapDevicePath(narrow, &host) && std::filesystem::exists(host);
}

char16_t* Copy(const char16_t* s) {
  const size_t n = std::char_traits<char16_t>::length(s) + 1;
  auto* out = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
  std::memcpy(out, s, n * sizeof(char16_t));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::filesystem::path temp = std::filesystem::path(plat::DeviceRoot()) / "Temp";
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  const char16_t* type = kTypes[data[0] % 6];
  const char16_t* name = kNames[(data[0] >> 3) % 8];
  zdd_FileSystem fs = 0;
  zdd_FileSystemInit(&fs);
  std::FILE* f = zdd_FileOpen(fs, name, ZDD_FILE_CREATE);
  zdd_FileSystemRelease(fs);
  if (!f) std::abort();
  if (size > 1) zdd_FileWrite(data + 1, 1, static_cast<uint32_t>(size - 1), f);
  zdd_FileClose(f);

  char16_t* path = Copy(name);
  const int32_t status = Drm_Repackage(&path, type);
  // A download under one of the store's own names is that file (and a type that is not one to
  // repackage leaves it alone).
  const bool storeFile = std::u16string(name) == kDrmInputPath || std::u16string(name) == kDrmOutputPath;
  if (!storeFile && (Exists(kDrmInputPath) || Exists(kDrmOutputPath))) std::abort();
  if (status == 0) {
    if (!Exists(path)) std::abort();
    if (std::u16string(path) != name && Exists(name)) std::abort();
  } else if (!storeFile && !Exists(name)) {
    std::abort();
  }
  std::free(path);
  return 0;
}
