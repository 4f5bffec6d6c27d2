// The cookie file: records back to back, each a 44-byte little-endian
// header (the lengths of name, value, domain, path, comment and comment URL,
// the port count, expiry, version, secure, discard, reject, a zero byte and
// the mark), then the strings without terminators (comment and comment URL
// only when their lengths are not 0), then the ports as u32 each.
//
// The loader reads the whole file and walks it with one reader that knows
// how many bytes are left; every length is checked against them before
// anything is allocated. A record that is cut short or breaks the rules of
// a stored cookie makes the file damaged: the store starts empty and the
// next save rewrites it. The saver writes a temporary beside the file, one
// write per record, syncs it and renames it over the file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cookie_internal.h"
#include "cutils_file.h"
#include "cutils_str.h"
#include "zdd_file.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr char16_t kCookieTempSuffix[] = u".tmp";

struct CookieFileReader {
  const uint8_t* p;
  uint64_t left;

  bool take(uint64_t n, const uint8_t** out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  static uint32_t u32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const char* s) {
  if (s) out.insert(out.end(), s, s + std::strlen(s));
}

uint32_t Len(const char* s) { return s ? static_cast<uint32_t>(std::strlen(s)) : 0; }

// "<file>.tmp" in the store's memory context.
char16_t* TempPath(CookieStore* store, const char16_t* path) {
  size_t n = 0;
  while (path[n]) ++n;
  constexpr size_t kSuffix = sizeof kCookieTempSuffix / sizeof kCookieTempSuffix[0];
  auto* tmp = static_cast<char16_t*>(
      zdi_CUtilsMemAlloc(store->mem, static_cast<uint32_t>(n + kSuffix), sizeof(char16_t)));
  if (!tmp) return nullptr;
  std::memcpy(tmp, path, n * sizeof(char16_t));
  std::memcpy(tmp + n, kCookieTempSuffix, sizeof kCookieTempSuffix);
  return tmp;
}

// One record as the file keeps it.
void PackRecord(const Cookie* ck, std::vector<uint8_t>& out) {
  uint32_t ports = 0;
  for (const CookiePort* p = ck->ports; p; p = p->next) ++ports;
  Put32(out, Len(ck->name));
  Put32(out, Len(ck->value));
  Put32(out, Len(ck->domain));
  Put32(out, Len(ck->path));
  Put32(out, Len(ck->comment));
  Put32(out, Len(ck->commentUrl));
  Put32(out, ports);
  Put32(out, static_cast<uint32_t>(ck->expiry));
  Put32(out, static_cast<uint32_t>(ck->version));
  out.push_back(ck->secure);
  out.push_back(ck->discard);
  out.push_back(ck->reject);
  out.push_back(0);
  Put32(out, ck->mark);
  PutText(out, ck->name);
  PutText(out, ck->value);
  PutText(out, ck->domain);
  PutText(out, ck->path);
  PutText(out, ck->comment);
  PutText(out, ck->commentUrl);
  for (const CookiePort* p = ck->ports; p; p = p->next) Put32(out, p->port);
}

// Reads a string of the given length into a new zero-terminated buffer;
// kCUtilsFileReadFailed for a cut string or one a stored cookie may not hold.
int32_t ReadText(CookieStore* store, CookieFileReader& r, uint32_t length, bool required, char** out) {
  *out = nullptr;
  if (length == 0) return required ? kCUtilsFileReadFailed : 0;
  const uint8_t* bytes = nullptr;
  if (!r.take(length, &bytes)) return kCUtilsFileReadFailed;
  *out = static_cast<char*>(zdi_CUtilsMemAlloc(store->mem, length + 1, 1));
  if (!*out) return kCUtilsOutOfMemory;
  std::memcpy(*out, bytes, length);
  // A zero or a line break inside would cut the text short or end a
  // request header early.
  if (std::strlen(*out) != length || (required && cookieHasControl(*out) == 1)) return kCUtilsFileReadFailed;
  return 0;
}

int32_t LoadRecord(CookieStore* store, CookieFileReader& r) {
  const uint8_t* h = nullptr;
  if (!r.take(kCookieRecordHeaderSize, &h)) return kCUtilsFileReadFailed;
  uint32_t lengths[6];
  for (int i = 0; i < 6; ++i) lengths[i] = CookieFileReader::u32(h + 4 * i);
  uint32_t portCount = CookieFileReader::u32(h + 24);
  uint64_t need = static_cast<uint64_t>(portCount) * 4;
  for (uint32_t n : lengths) need += n;
  if (need > r.left) return kCUtilsFileReadFailed;
  Cookie* ck = cookieNew(store);
  if (!ck) return kCUtilsOutOfMemory;
  cookieAppend(store, ck);
  char** fields[6] = {&ck->name, &ck->value, &ck->domain, &ck->path, &ck->comment, &ck->commentUrl};
  for (int i = 0; i < 6; ++i) {
    int32_t rc = ReadText(store, r, lengths[i], i < 4, fields[i]);
    if (rc != 0) return rc;
  }
  CookiePort** tail = &ck->ports;
  for (uint32_t i = 0; i < portCount; ++i) {
    const uint8_t* b = nullptr;
    if (!r.take(4, &b)) return kCUtilsFileReadFailed;
    auto* node = static_cast<CookiePort*>(zdi_CUtilsMemAlloc(store->mem, 1, sizeof(CookiePort)));
    if (!node) return kCUtilsOutOfMemory;
    node->port = CookieFileReader::u32(b);
    *tail = node;
    tail = &node->next;
  }
  ck->expiry = static_cast<int32_t>(CookieFileReader::u32(h + 28));
  ck->version = static_cast<int32_t>(CookieFileReader::u32(h + 32));
  ck->secure = h[36];
  ck->discard = h[37];
  ck->reject = h[38];
  ck->mark = CookieFileReader::u32(h + 40);
  return cookieCountDomain(store, ck->domain);
}

}  // namespace

int32_t cookieLoad(CookieStore* store, const char16_t* filePath) {
  if (!store || !filePath) return kCUtilsNullArgument;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int32_t rc = zdi_CUtilsFileRead(store->mem, filePath, &data, &size);
  if (rc == kCUtilsFileNotFound) return kCUtilsFileOpenFailed;
  if (rc != 0) return rc;
  CookieFileReader r{data, size};
  while (rc == 0 && r.left > 0) rc = LoadRecord(store, r);
  zdi_CUtilsMemFree(store->mem, data);
  if (rc != 0) {
    zdd_Log(ZDD_LOG_ERROR, kCookieLogModule, __FILE__, __LINE__,
            "cookieLoad: the cookie file is damaged or unreadable [%x]", static_cast<unsigned>(-rc));
    cookieFreeAll(store);
  }
  return rc;
}

int32_t cookieSave(CookieStore* store, const char16_t* filePath) {
  if (!store || !filePath) return 0;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != ZDD_OK) {
    zdd_Log(ZDD_LOG_ERROR, kCookieLogModule, __FILE__, __LINE__, "cookieSave: no file system");
    return 0;
  }
  char16_t* tmp = TempPath(store, filePath);
  std::FILE* file = tmp ? zdd_FileOpen(fs, tmp, ZDD_FILE_CREATE) : nullptr;
  int32_t rc = !tmp ? kCUtilsOutOfMemory : !file ? ZDD_ERR_FILE_OPEN : 0;
  uint32_t now = zdd_GetTimeSeconds();
  std::vector<uint8_t> record;
  for (const Cookie* ck = store->first; ck && rc == 0; ck = ck->next) {
    if (ck->expiry < 1 || static_cast<int64_t>(ck->expiry) < static_cast<int64_t>(now) || ck->discard) continue;
    record.clear();
    PackRecord(ck, record);
    if (zdd_FileWrite(record.data(), 1, static_cast<uint32_t>(record.size()), file) !=
        static_cast<int32_t>(record.size()))
      rc = ZDD_ERR_FILE_WRITE;
  }
  if (rc == 0 && zdd_FileSync(file) != ZDD_OK) rc = ZDD_ERR_FILE_WRITE;
  if (file && zdd_FileClose(file) != ZDD_OK && rc == 0) rc = ZDD_ERR_FILE_WRITE;
  if (rc == 0 && zdd_FileReplace(fs, tmp, filePath) != ZDD_OK) rc = ZDD_ERR_FILE_WRITE;
  if (rc != 0) {
    if (file) zdd_FileDelete(fs, tmp);
    zdd_Log(ZDD_LOG_ERROR, kCookieLogModule, __FILE__, __LINE__,
            "cookieSave: the cookie file is left as it was [%x]", static_cast<unsigned>(-rc));
  }
  zdi_CUtilsMemFree(store->mem, tmp);
  zdd_FileSystemRelease(fs);
  return 0;
}

// Deletes what an interrupted save left beside the file.
void cookieDeleteTemp(CookieStore* store, const char16_t* filePath) {
  char16_t* tmp = TempPath(store, filePath);
  if (!tmp) return;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) == ZDD_OK) {
    if (zdd_FileExists(fs, tmp) == 1) zdd_FileDelete(fs, tmp);
    zdd_FileSystemRelease(fs);
  }
  zdi_CUtilsMemFree(store->mem, tmp);
}
