// The configuration runner's own steps over an arbitrary package document: reading
// "\Windows\push.xml", its conversion from UTF-8, the masked log of the document, the
// configuration manager's run and its masked result, and the removal of the start-up shortcut.
//
// The first byte says whether the document and the shortcut are there; the rest is the
// document, after one parameter of the runner's own whose name marks it a secret. Its value
// must reach neither the log nor the debugger output, whatever follows it. The log, the
// debugger output and the configuration manager's store are emptied after each input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelbrin.h"
#include "plat/debugout.h"
#include "plat/device.h"
#include "plat/file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "Qv7kelbrinSeal";
constexpr const char* kPlanted = "<parm name=\"PASSWORD\" value=\"Qv7kelbrinSeal\"/>";

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    const fs::path r = plat::DeviceRoot();
    fs::create_directories(r / "Windows");
    return r;
  }();
  if (size < 1 || size > 1 << 16) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (rest.find(kSecret) != std::string::npos) return 0;
  std::error_code ec;
  const fs::path document = root / "Windows" / "push.xml";
  if (data[0] & 1) Write(document, kPlanted + rest);
  else fs::remove(document, ec);
  char16_t startup[kRunnerShortcutUnits] = {};
  Check(plat::SHGetSpecialFolderPath(startup, kRunnerShortcutUnits, plat::CSIDL_STARTUP, true));
  const std::u16string shortcut = std::u16string(startup) + u"\\Kelbrin.lnk";
  if (data[0] & 2) {
    std::FILE* f = plat::FileOpenW(shortcut.c_str(), "wb");
    Check(f != nullptr);
    std::fclose(f);
  }
  Check(WinMain(nullptr, nullptr, nullptr, 0) == 0);
  // The shortcut goes once the document was handed over; without one it stays for the next start.
  const bool left = plat::GetFileAttributes(shortcut.c_str()) != plat::INVALID_FILE_ATTRIBUTES;
  Check(left == ((data[0] & 3) == 2));
  plat::DeleteFile(shortcut.c_str());
  const fs::path log = root / "kelbrin_setup.txt";
  Check(Read(log).find(kSecret) == std::string::npos);
  Check(Read(plat::DebugOutputPath()).find(kSecret) == std::string::npos);
  fs::remove(log, ec);
  fs::remove(plat::DebugOutputPath(), ec);
  for (const char* name : {"/configmgr.db", "/configmgr.db-journal", "/configmgr.db-wal", "/configmgr.db-shm"})
    fs::remove(plat::DeviceStoreDir() + name, ec);
  return 0;
}
