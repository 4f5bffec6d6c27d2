// Loading resource libraries and writing them.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "plat/device.h"
#include "plat/resource.h"

namespace plat {

// Reads and writes resource libraries and hands out their bitmaps. LoadLibrary reads a whole file
// into a ModuleObject, Parse checks it and fills its entry table, and the pointer then serves as
// the handle. The set of live modules, guarded by one mutex, decides whether a handle is still
// valid for LoadBitmap and FreeLibrary. ResBitmapPayload and ResLibraryWrite produce the same
// layout that Parse and ValidBitmap accept, so the two sides must change together.
struct ModuleObject {
  std::vector<uint8_t> bytes;
  struct Entry {
    uint16_t type, id;
    // The offset counts from the start of the file, header included.
    uint32_t offset, length;
  };
  std::vector<Entry> entries;
};

namespace {

constexpr char kMagic[4] = {'K', 'V', 'R', 'L'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeader = 8, kEntry = 12;

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Modules handed out and not yet freed. Access it only with Lock() held; looking up a pointer here
// does not dereference it, so a stale handle can be tested.
std::unordered_set<const ModuleObject*>& Live() {
  static std::unordered_set<const ModuleObject*> s;
  return s;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before the shift, because as an int it could run into the sign bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put16(std::vector<uint8_t>* v, uint16_t x) { v->push_back(uint8_t(x)); v->push_back(uint8_t(x >> 8)); }
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8_t(x >> (8 * i)));
}

// The length must match the size exactly: a 16 x 16 bitmap takes 4 + 16 * 16 * 3 = 772 bytes.
bool ValidBitmap(const uint8_t* p, uint32_t len) {
  if (len < 4) return false;
  uint32_t w = Le16(p), h = Le16(p + 2);
  if (w == 0 || h == 0 || w > uint32_t(kMaxResBitmapEdge) || h > uint32_t(kMaxResBitmapEdge)) return false;
  return len == 4 + w * h * 3;
}

bool Parse(ModuleObject* m) {
  const std::vector<uint8_t>& b = m->bytes;
  if (b.size() < kHeader || std::memcmp(b.data(), kMagic, 4) != 0 || Le16(&b[4]) != kVersion) return false;
  uint32_t count = Le16(&b[6]);
  // Dividing the space after the header avoids a product: with 20 bytes left, 20 / 12 = 1, so a
  // count of 2 is refused.
  if (count > kMaxResEntries || (b.size() - kHeader) / kEntry < count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[kHeader + i * kEntry];
    ModuleObject::Entry en{Le16(e), Le16(e + 2), Le32(e + 4), Le32(e + 8)};
    // With the offset checked first, the subtraction cannot wrap, whereas offset + length could in
    // 32 bits.
    if (en.offset > b.size() || b.size() - en.offset < en.length) return false;
    if (en.type == RT_BITMAP && !ValidBitmap(&b[en.offset], en.length)) return false;
    m->entries.push_back(en);
  }
  return true;
}

// Accepts a bare file name only, so the name cannot lead to another folder: separators, control
// characters, "." and ".." are refused.
bool PlainName(const char16_t* name) {
  if (!name || !*name) return false;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'\\' || *p == u'/' || *p < 0x20) return false;
  return !(name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0)));
}

bool ReadFile(const std::string& host, std::vector<uint8_t>* out) {
  FILE* fp = std::fopen(host.c_str(), "rb");
  if (!fp) return false;
  bool ok = std::fseek(fp, 0, SEEK_END) == 0;
  long len = ok ? std::ftell(fp) : -1;
  // An empty file fails here, as does a failed ftell, which gives -1.
  ok = len > 0 && len <= kMaxResFile && std::fseek(fp, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(size_t(len));
    ok = std::fread(out->data(), 1, out->size(), fp) == out->size();
  }
  std::fclose(fp);
  return ok;
}

}  // namespace

HMODULE LoadLibrary(const char16_t* name) {
  if (!PlainName(name)) return nullptr;
  std::u16string inWindows = u"\\Windows\\" + std::u16string(name);
  auto* m = new (std::nothrow) ModuleObject;
  if (!m) return nullptr;
  std::string host;
  // The Windows folder goes first. The bare name is tried only when that file cannot be mapped or
  // read, not when it is read but fails Parse.
  bool read = (MapDevicePath(NarrowDevicePath(inWindows.c_str()), &host) && ReadFile(host, &m->bytes)) ||
              (MapDevicePath(NarrowDevicePath(name), &host) && ReadFile(host, &m->bytes));
  if (!read || !Parse(m)) {
    delete m;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(Lock());
  Live().insert(m);
  return m;
}

bool FreeLibrary(HMODULE module) {
  {
    std::lock_guard<std::mutex> g(Lock());
    // Erasing under the lock lets just one caller go on to delete; a second free of the same
    // handle returns false.
    if (!Live().erase(module)) return false;
  }
  delete module;
  return true;
}

HBITMAP LoadBitmap(HMODULE module, int id) {
  // Held until the bitmap is made, so FreeLibrary on another thread cannot delete the module while
  // its bytes are read.
  std::lock_guard<std::mutex> g(Lock());
  if (!Live().count(module)) return nullptr;
  for (const ModuleObject::Entry& e : module->entries) {
    // When ids repeat, the first entry in the table wins.
    if (e.type != RT_BITMAP || e.id != id) continue;
    const uint8_t* p = module->bytes.data() + e.offset;
    int32_t w = Le16(p), h = Le16(p + 2);
    std::vector<uint32_t> px(size_t(w) * h);
    // Pixel i starts at byte 4 + 3 * i, after the two 16-bit edges that ValidBitmap has already
    // checked.
    for (size_t i = 0; i < px.size(); ++i) px[i] = RGB(p[4 + i * 3], p[5 + i * 3], p[6 + i * 3]);
    return CreateBitmap32(w, h, px.data());
  }
  return nullptr;
}

std::vector<uint8_t> ResBitmapPayload(int32_t width, int32_t height, const uint32_t* px) {
  std::vector<uint8_t> out;
  Put16(&out, uint16_t(width));
  Put16(&out, uint16_t(height));
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    out.push_back(GetRValue(px[i]));
    out.push_back(GetGValue(px[i]));
    out.push_back(GetBValue(px[i]));
  }
  return out;
}

int32_t ResLibraryWrite(const std::string& hostPath, const std::vector<ResEntry>& entries) {
  if (entries.size() > kMaxResEntries) return kResErrWrite;
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put16(&out, kVersion);
  Put16(&out, uint16_t(entries.size()));
  // Payloads follow the table without gaps. With two tiles of 772 bytes the first starts at 8 + 2
  // * 12 = 32 and the second at 804.
  uint32_t offset = uint32_t(kHeader + kEntry * entries.size());
  for (const ResEntry& e : entries) {
    Put16(&out, e.type);
    Put16(&out, e.id);
    Put32(&out, offset);
    Put32(&out, uint32_t(e.payload.size()));
    offset += uint32_t(e.payload.size());
  }
  for (const ResEntry& e : entries) out.insert(out.end(), e.payload.begin(), e.payload.end());
  FILE* fp = std::fopen(hostPath.c_str(), "wb");
  if (!fp) return kResErrWrite;
  bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
  // fclose comes first in the expression so that it runs even after a short write; buffered data
  // may only fail to reach the disk at this point.
  ok = std::fclose(fp) == 0 && ok;
  return ok ? 0 : kResErrWrite;
}

}  // namespace plat
