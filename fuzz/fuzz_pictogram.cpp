// Pictogram names, as a page's "pict:" addresses give them: a name looked up in the table and its
// bitmap loaded from the pictogram library. The first byte picks the name: with bit 7 set it is
// the table's name at the index of the next two bytes, its letters' case flipped by the bits of
// the bytes after them; otherwise the rest of the input is the name. A name the table holds (in
// any case) is found, at its own index; a name found is the table's name at that index; a found
// name's bitmap loads and has a size.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/device.h"
#include "plat/resource.h"
#include "zdd_pictogram.h"

namespace {

bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    std::string windows;
    plat::MapDevicePath("\\windows", &windows);
    std::filesystem::create_directories(windows);
    std::string error;
    if (plat::ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows, &error) != 0) std::abort();
    return zdd_PictBuildTable() == kZddPictCount;
  }();
  if (!ready) std::abort();
  if (size < 1) return 0;
  std::string name;
  int32_t expected = -1;
  if ((data[0] & 0x80) && size >= 3) {
    expected = static_cast<int32_t>((data[1] | data[2] << 8) % kZddPictCount);
    name = zdd_PictNameAt(expected);
    for (size_t i = 0; i < name.size(); ++i) {
      const uint8_t flips = 3 + i / 8 < size ? data[3 + i / 8] : 0;
      char& c = name[i];
      if ((flips >> (i % 8)) & 1) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  } else {
    name.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  zdd_PictRecord record{};
  record.index = -1;
  name.copy(record.name, kZddPictNameBytes - 1);
  const std::string asked = record.name;  // as the field holds it: cut, and at its first zero
  const int32_t found = zdd_PictLookup(&record);
  if (expected >= 0 && found != expected) std::abort();
  if (found >= 0 && (found >= kZddPictCount || !SameIgnoringCase(asked, zdd_PictNameAt(found)))) std::abort();

  std::u16string address = u"pict:///";
  for (unsigned char c : name) address += static_cast<char16_t>(c);
  int32_t width = -1, height = -1;
  if (zdd_PictGetSize(nullptr, address.c_str(), &width, &height) != 0) std::abort();
  const bool lower = !asked.empty() && asked[0] >= 'a' && asked[0] <= 'z' && asked == name;
  if (found >= 0 && lower && (width <= 0 || height <= 0)) std::abort();
  return 0;
}
