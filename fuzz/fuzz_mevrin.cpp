// The setup library's end of installation over arbitrary home-screen layout files: every
// "*.home.xml" of the home folder is patched with the three shortcut plug-ins before its first
// "</home>", once, through a file written beside it and put in its place.
//
// The first byte gives each file its read-only attribute (bits 0-2) and says whether a packaged
// bookmark file waits (bit 3); the rest is split at its zero bytes into up to three layout files.
// A file is either left byte for byte or becomes the text before its first "</home>", the
// insertion and the rest; a second run changes nothing; no temporary file stays; the read-only
// attribute a file had is kept.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mevrin.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/process.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kInsertion =
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut1\"> \n\r</plugin> \n\r"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut2\"> \n\r</plugin> \n\r"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut3\"> \n\r</plugin> \n\r";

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

std::u16string DevicePath(const std::string& name) {
  const std::string path = "\\Application Data\\Home\\" + name;
  return std::u16string(path.begin(), path.end());
}

bool ReadOnly(const std::string& name) {
  const std::uint32_t a = plat::GetFileAttributes(DevicePath(name).c_str());
  return a != plat::INVALID_FILE_ATTRIBUTES && (a & plat::FILE_ATTRIBUTE_READONLY);
}

// What the patch makes of a text: the text itself when it is left alone.
std::string Expected(const std::string& text) {
  if (text.find(kMevrinPluginClsid) != std::string::npos) return text;
  const std::size_t end = text.find("</home>");
  if (end == std::string::npos) return text;
  return text.substr(0, end) + kInsertion + text.substr(end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path home = [] {
    const fs::path root = plat::DeviceRoot();
    fs::create_directories(root / "Application Data" / "Home");
    fs::create_directories(root / "windows" / "start menu" / "kivo");
    return root / "Application Data" / "Home";
  }();
  if (size < 1 || size > 1 << 16) return 0;
  const std::uint8_t flags = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::error_code ec;
  // The attributes live in the stand-in's own table: cleared before the files go.
  for (int i = 0; i < 3; ++i)
    plat::SetFileAttributes(DevicePath("l" + std::to_string(i) + ".home.xml").c_str(), plat::FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(home, ec);
  fs::create_directories(home);
  std::vector<std::string> names, texts;
  for (std::size_t at = 0; names.size() < 3;) {
    const std::size_t zero = input.find('\0', at);
    names.push_back("l" + std::to_string(names.size()) + ".home.xml");
    texts.push_back(input.substr(at, zero == std::string::npos ? std::string::npos : zero - at));
    Write(home / names.back(), texts.back());
    if (flags & (1u << (names.size() - 1)))
      plat::SetFileAttributes(DevicePath(names.back()).c_str(), plat::FILE_ATTRIBUTE_READONLY);
    if (zero == std::string::npos) break;
    at = zero + 1;
  }
  const fs::path packaged = fs::path(plat::DeviceRoot()) / "windows" / "start menu" / "kivo" / "bookmark.dat";
  if (flags & 8) Write(packaged, "bookmarks");
  else fs::remove(packaged, ec);

  for (int run = 0; run < 2; ++run) {
    Check(Install_Exit(nullptr, u"", 0, 0, 0, 0, 0) == 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
      Check(Read(home / names[i]) == Expected(texts[i]));
      Check(ReadOnly(names[i]) == bool(flags & (1u << i)));
      Check(!fs::exists(home / (names[i] + ".tmp")));
    }
  }
  Check(plat::ReadProcessJournal().size() == 2);
  fs::remove(plat::ProcessJournalPath(), ec);
  return 0;
}
