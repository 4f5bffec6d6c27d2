// Loading resource libraries and writing them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/menu.h"
#include "plat/resource.h"

namespace plat {

// Loads binary resource libraries into memory, hands out their strings, icons, bitmaps and raw
// bytes, and builds such files. A library is an 8-byte header, a table of 12-byte entries, then
// payloads found by their offset from the file's start. LoadLibrary checks the whole file before
// its pointer joins the mutex-guarded live set, so the later lookups index the bytes without
// checking ranges again. They do test that set first, which makes loading a precondition of every
// lookup. The payload builders write the same layouts that the validators and the menu reader
// expect.
struct ModuleObject {
  std::vector<uint8_t> bytes;
  struct Entry {
    uint16_t type, id;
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
// Handles are looked up here by pointer value, so one that was freed or never issued is refused
// without being dereferenced. Hold Lock() around each use.
std::unordered_set<const ModuleObject*>& Live() {
  static std::unordered_set<const ModuleObject*> s;
  return s;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before its shift: as a plain int, a value of 0x80 or more would run into
// the sign bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put16(std::vector<uint8_t>* v, uint16_t x) { v->push_back(uint8_t(x)); v->push_back(uint8_t(x >> 8)); }
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8_t(x >> (8 * i)));
}

bool ValidBitmap(const uint8_t* p, uint32_t len) {
  if (len < 4) return false;
  uint32_t w = Le16(p), h = Le16(p + 2);
  if (w == 0 || h == 0 || w > uint32_t(kMaxResBitmapEdge) || h > uint32_t(kMaxResBitmapEdge)) return false;
  // Pixels are three bytes each with no row padding, so a 2 by 3 image must be exactly 4 + 18 = 22
  // bytes. The icon and bitmap loaders rely on this when they index pixels.
  return len == 4 + w * h * 3;
}

// Reads menu-bar payloads: one cursor that knows its end, failing for good at the first short read.
struct MenuReader {
  const uint8_t* p;
  size_t n, pos = 0;
  bool ok = true;
  // Failure is sticky and yields 0, so callers may read several fields and test ok once
  // afterwards. pos moves only after the check, which keeps n - pos from wrapping.
  uint16_t U16() {
    if (!ok || n - pos < 2) {
      ok = false;
      return 0;
    }
    uint16_t v = Le16(p + pos);
    pos += 2;
    return v;
  }
  std::u16string Text() {
    uint32_t len = U16();
    std::u16string t;
    // The claimed length is held against the bytes left before anything is appended, so a false
    // length fails at once.
    if (len > kMaxResTextUnits || (n - pos) / 2 < len) ok = false;
    for (uint32_t i = 0; ok && i < len; ++i) t.push_back(char16_t(U16()));
    return t;
  }
  bool Items(std::vector<ResMenuItem>* out, int level) {
    uint32_t count = U16();
    if (!ok || count > kMaxResMenuItems) return false;
    for (uint32_t i = 0; i < count; ++i) {
      ResMenuItem it;
      it.id = U16();
      it.flags = U16();
      it.text = Text();
      if (!ok || (it.flags & ~uint32_t(MF_POPUP | MF_SEPARATOR | MF_GRAYED))) return false;
      // A popup inside a button's list is read at level 1, where a further popup is refused. This
      // bounds the recursion whatever the file says.
      if ((it.flags & MF_POPUP) && (level > 0 || !Items(&it.items, level + 1))) return false;
      out->push_back(std::move(it));
    }
    return ok;
  }
};

bool ValidString(uint32_t len) { return len % 2 == 0 && len / 2 <= kMaxResTextUnits; }

bool ValidEntry(uint16_t type, const uint8_t* p, uint32_t len) {
  switch (type) {
    case RT_BITMAP:
    case RT_ICON: return ValidBitmap(p, len);
    case RT_STRING: return ValidString(len);
    case RT_DIALOG: return DlgTemplateWellFormed(p, len);
    case RT_MENUBAR: {
      std::vector<ResMenuItem> buttons;
      return ResParseMenuBar(p, len, &buttons);
    }
    // Other types are accepted unchecked, so whoever fetches them must validate the payload.
    default: return true;
  }
}

bool Parse(ModuleObject* m) {
  const std::vector<uint8_t>& b = m->bytes;
  if (b.size() < kHeader || std::memcmp(b.data(), kMagic, 4) != 0 || Le16(&b[4]) != kVersion) return false;
  uint32_t count = Le16(&b[6]);
  // Dividing the space left avoids a multiplication: a 31-byte file has 23 bytes after the header,
  // room for one entry, so a count of 2 fails.
  if (count > kMaxResEntries || (b.size() - kHeader) / kEntry < count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[kHeader + i * kEntry];
    ModuleObject::Entry en{Le16(e), Le16(e + 2), Le32(e + 4), Le32(e + 8)};
    // The offset is tested first so the subtraction cannot wrap; offset + length could overflow 32
    // bits.
    if (en.offset > b.size() || b.size() - en.offset < en.length) return false;
    if (!ValidEntry(en.type, b.data() + en.offset, en.length)) return false;
    m->entries.push_back(en);
  }
  return true;
}

// Accepts a single path component only: separators, control characters, "." and ".." are refused,
// so the name cannot climb out of the folder it is joined to.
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
  // Empty files fail here, and the size limit is applied before the buffer is allocated.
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
  // The Windows folder wins over the bare name. The second path is tried only when the first
  // cannot be mapped or read; a file that reads but fails Parse is not retried elsewhere.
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
    if (!Live().erase(module)) return false;
  }
  // Deleting outside the lock works because lookups hold it for as long as they touch the module,
  // and the erase above stops new ones.
  delete module;
  return true;
}

// On failure, buttons may already hold the entries parsed before the bad one.
bool ResParseMenuBar(const uint8_t* bytes, size_t size, std::vector<ResMenuItem>* buttons) {
  if (!bytes) return false;
  MenuReader r{bytes, size};
  uint32_t count = r.U16();
  if (!r.ok || count < 1 || count > 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ResMenuItem b;
    b.id = r.U16();
    b.flags = r.U16();
    b.text = r.Text();
    if (!r.ok || (b.flags & ~uint32_t(MF_POPUP | MF_GRAYED))) return false;
    if ((b.flags & MF_POPUP) && !r.Items(&b.items, 0)) return false;
    buttons->push_back(std::move(b));
  }
  // Leftover bytes make the payload invalid.
  return r.ok && r.pos == size;
}

namespace {
void PutText(std::vector<uint8_t>* v, const std::u16string& t) {
  Put16(v, uint16_t(t.size()));
  for (char16_t c : t) Put16(v, uint16_t(c));
}
void PutItems(std::vector<uint8_t>* v, const std::vector<ResMenuItem>& items) {
  Put16(v, uint16_t(items.size()));
  for (const ResMenuItem& it : items) {
    Put16(v, it.id);
    Put16(v, it.flags);
    PutText(v, it.text);
    // The nested list is written only under this flag, matching when the reader expects one.
    if (it.flags & MF_POPUP) PutItems(v, it.items);
  }
}
}  // namespace

std::vector<uint8_t> ResMenuBarPayload(const std::vector<ResMenuItem>& buttons) {
  std::vector<uint8_t> out;
  Put16(&out, uint16_t(buttons.size()));
  for (const ResMenuItem& b : buttons) {
    Put16(&out, b.id);
    Put16(&out, b.flags);
    PutText(&out, b.text);
    if (b.flags & MF_POPUP) PutItems(&out, b.items);
  }
  return out;
}

// Copies the payload under the lock, so the result outlives FreeLibrary. The first matching entry
// wins, and out is untouched on a miss.
bool LoadResourceBytes(HMODULE module, uint16_t type, uint16_t id, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> g(Lock());
  if (!out || !Live().count(module)) return false;
  for (const ModuleObject::Entry& e : module->entries)
    if (e.type == type && e.id == id) {
      out->assign(module->bytes.begin() + e.offset, module->bytes.begin() + e.offset + e.length);
      return true;
    }
  return false;
}

int32_t LoadString(HMODULE module, uint32_t id, char16_t* buf, int32_t cap) {
  std::vector<uint8_t> bytes;
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  // The range test precedes the narrowing; otherwise 0x10001 would find string 1.
  if (id > 0xFFFF || !LoadResourceBytes(module, RT_STRING, uint16_t(id), &bytes)) return 0;
  // One unit is kept for the terminator: a 10-byte payload with cap 4 gives min(5, 3) = 3
  // characters.
  int32_t n = std::min<int32_t>(int32_t(bytes.size() / 2), cap - 1);
  for (int32_t i = 0; i < n; ++i) buf[i] = char16_t(Le16(&bytes[size_t(i) * 2]));
  buf[n] = 0;
  return n;
}

HBITMAP LoadIcon(HMODULE module, int id) {
  std::vector<uint8_t> p;
  if (id < 1 || id > 0xFFFF || !LoadResourceBytes(module, RT_ICON, uint16_t(id), &p)) return nullptr;
  int32_t w = Le16(p.data()), h = Le16(p.data() + 2);
  std::vector<uint32_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = RGB(p[4 + i * 3], p[5 + i * 3], p[6 + i * 3]);
  return CreateBitmap32(w, h, px.data());
}

HBITMAP LoadBitmap(HMODULE module, int id) {
  // Held throughout, since the pixels are read in place from the module, not from a copy as in
  // LoadIcon.
  std::lock_guard<std::mutex> g(Lock());
  if (!Live().count(module)) return nullptr;
  for (const ModuleObject::Entry& e : module->entries) {
    if (e.type != RT_BITMAP || e.id != id) continue;
    const uint8_t* p = module->bytes.data() + e.offset;
    int32_t w = Le16(p), h = Le16(p + 2);
    std::vector<uint32_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = RGB(p[4 + i * 3], p[5 + i * 3], p[6 + i * 3]);
    return CreateBitmap32(w, h, px.data());
  }
  return nullptr;
}

// px must hold width * height pixels; only their red, green and blue are stored, in that order.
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
  // Payloads start right after the table: with two entries the first is at 8 + 24 = 32, and if it
  // has 10 bytes the second is at 42.
  uint32_t offset = uint32_t(kHeader + kEntry * entries.size());
  for (const ResEntry& e : entries) {
    Put16(&out, e.type);
    Put16(&out, e.id);
    Put32(&out, offset);
    Put32(&out, uint32_t(e.payload.size()));
    offset += uint32_t(e.payload.size());
  }
  // Must follow the table's order, because the offsets were summed in it.
  for (const ResEntry& e : entries) out.insert(out.end(), e.payload.begin(), e.payload.end());
  FILE* fp = std::fopen(hostPath.c_str(), "wb");
  if (!fp) return kResErrWrite;
  bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
  // fclose comes first in the expression so the file is closed even after a short write; its
  // result also reports errors from flushing buffered data.
  ok = std::fclose(fp) == 0 && ok;
  return ok ? 0 : kResErrWrite;
}

}  // namespace plat
