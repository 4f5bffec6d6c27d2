// The resource library loader on arbitrary files: a library either loads with every entry
// checked, or not at all; whatever loads can be read through every accessor.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "plat/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    const char* root = std::getenv("KIVO_DEVICE");
    std::filesystem::path d = std::filesystem::path(root ? root : "/tmp/kivo-fuzz-device") / "Windows";
    std::filesystem::create_directories(d);
    return d;
  }();
  const std::filesystem::path file = dir / "fuzz.dll";
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  plat::HMODULE m = plat::LoadLibrary(u"fuzz.dll");
  if (!m) return 0;
  char16_t text[64];
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t id : {0, 1, 2, 5, 100, 40129, 65535}) {
    plat::LoadString(m, id, text, 64);
    if (plat::HBITMAP b = plat::LoadBitmap(m, id)) plat::DeleteObject(b);
    if (plat::HBITMAP b = plat::LoadIcon(m, id)) plat::DeleteObject(b);
    if (plat::LoadResourceBytes(m, plat::RT_MENUBAR, id, &bytes)) {
      std::vector<plat::ResMenuItem> buttons;
      if (!plat::ResParseMenuBar(bytes.data(), bytes.size(), &buttons)) std::abort();  // checked at load
    }
  }
  plat::FreeLibrary(m);
  return 0;
}
