/*
 * Turns a device path into a host path: DeviceHostPath cuts it into UTF-8 components, then walks
 * down from DeviceRoot while MatchEntry picks the spelling found on disk at each level.
 */
#include "gfx_devpath.h"

#include <dirent.h>
#include <strings.h>

#include <cstdlib>
#include <vector>

namespace plat::gfx {
namespace {

// Longest device path taken: the phone's MAX_PATH.
constexpr size_t kMaxDevicePath = 260;

void AppendLatin1(std::string* s, char16_t u) {
  if (u > 0xFF) {
    s->push_back('_');
  } else if (u < 0x80) {
    s->push_back(char(u));
  } else {
    // Two UTF-8 bytes: U+00E9 becomes C3 A9.
    s->push_back(char(0xC0 | (u >> 6)));
    s->push_back(char(0x80 | (u & 0x3F)));
  }
}

std::string MatchEntry(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return name;
  // Stays as given when nothing matches, so a path that does not exist still maps.
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      // An exact spelling ends the search; without one, the last entry differing only in case
      // wins.
      if (found == name) break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string DeviceRoot() {
  const char* root = std::getenv("KIVO_DEVICE");
  return root && *root ? root : "./device";
}

bool DeviceHostPath(const char16_t* path, std::string* host) {
  if (!path || !*path || !host) return false;
  std::vector<std::string> parts(1);
  size_t n = 0;
  for (const char16_t* p = path; *p; ++p) {
    if (++n > kMaxDevicePath) return false;
    if (*p == u'\\' || *p == u'/') {
      // Leading and doubled separators add no component.
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    if (*p < 0x20) return false;
    AppendLatin1(&parts.back(), *p);
  }
  if (parts.back().empty()) parts.pop_back();
  if (parts.empty()) return false;
  std::string out = DeviceRoot();
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return false;
    // The path built so far is the directory searched, so components must be resolved in order.
    out += "/" + MatchEntry(out, part);
  }
  *host = out;
  return true;
}

}  // namespace plat::gfx
