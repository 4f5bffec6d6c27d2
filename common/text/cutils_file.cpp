// File helpers: whole-file reading, extensions, download names and unique
// names. File access goes through the porting layer only, so every path
// stays inside the device image.
#include "cutils_file.h"

#include <cstring>
#include <string>
#include <string_view>

#include "cutils_str.h"
#include "zdd_config.h"
#include "zdd_file.h"
#include "zdd_log.h"

namespace {

// Extension text after its separator, when the configuration has none.
constexpr size_t kMaxDerivedExtension = 6;
// A configured extension is cut to this many characters, dot included.
constexpr size_t kMaxConfiguredExtension = 7;

// A name chosen by a server reduced to a plain base name: what follows its
// last "/" or "\", without control characters, with every run of dots made
// one dot and no dot at the start.
std::string reduceServerName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == '.' && (out.empty() || out.back() == '.')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The file name given by a Content-Disposition value, or empty.
std::string headerFileName(const char* header) {
  if (header == nullptr) return {};
  const std::string_view v(header);
  const int32_t found = zdi_CUtilsStrFindStrNoCase(header, "filename", 1, static_cast<int32_t>(v.size()));
  if (found < 0) return {};
  const auto at = static_cast<size_t>(found);
  size_t i = at + 8;
  while (i < v.size() && (v[i] == '=' || v[i] == '"' || v[i] == ' ')) ++i;
  const bool quoted = i > 0 && v.find('"', at + 8) < i;
  size_t end = v.find('"', i);
  // An unquoted name ends at the next parameter.
  if (!quoted) end = std::min(end, v.find(';', i));
  // Whether the name counts is read from the name as the server gave it:
  // "../../x" is a name, which its reduction leaves as "x".
  const std::string_view given = v.substr(i, end == std::string_view::npos ? end : end - i);
  if (given.find('.') == std::string_view::npos) return {};
  return reduceServerName(given);
}

// The base name at the URL's tail: between the last "/" or "\" and the first
// "?" or the URL's last "." (whichever comes first), narrowed and reduced.
std::string urlBaseName(const char16_t* url) {
  if (url == nullptr) return {};
  const std::u16string_view v(url);
  const size_t lastDot = v.rfind(u'.');
  if (lastDot == std::u16string_view::npos || lastDot == 0) return {};
  const size_t stop = std::min(lastDot, v.find(u'?'));
  const size_t slash = v.substr(0, stop).find_last_of(u"/\\");
  const size_t from = slash == std::u16string_view::npos ? 0 : slash + 1;
  std::string narrowed;
  for (char16_t u : v.substr(from, stop - from)) narrowed += u <= 0xFF ? static_cast<char>(u) : '_';
  return reduceServerName(narrowed);
}

char* dupToPool(CMemPool* pool, const std::string& s) {
  auto* out = static_cast<char*>(zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(s.size() + 1), 1));
  if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool fileExists(const std::u16string& path) { return zdd_FileExists(0, path.c_str()) == 1; }

}  // namespace

int32_t zdi_CUtilsFileRead(CMemPool* pool, const char16_t* path, uint8_t** outData,
                           uint32_t* outSize) {
  if (path == nullptr || outData == nullptr) return kCUtilsBadArgument;
  *outData = nullptr;
  if (outSize != nullptr) *outSize = 0;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != ZDD_OK) return kCUtilsFileSystemFailed;
  int32_t rc = 0;
  std::FILE* file = nullptr;
  uint32_t size = 0;
  uint8_t* data = nullptr;
  if (zdd_FileExists(fs, path) != 1) {
    rc = kCUtilsFileNotFound;
  } else if ((file = zdd_FileOpen(fs, path, ZDD_FILE_READ)) == nullptr) {
    rc = kCUtilsFileOpenFailed;
  } else if ((rc = zdd_FileGetSize(file, &size)) == 0 && size > 0) {
    if (size == UINT32_MAX ||
        (data = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, size + 1, 1))) == nullptr) {
      rc = kCUtilsOutOfMemory;
    } else {
      const int32_t got = zdd_FileRead(data, 1, size, file);
      if (got <= 0) {
        zdi_CUtilsMemFree(pool, data);
        data = nullptr;
        rc = kCUtilsFileReadFailed;
      } else {
        size = static_cast<uint32_t>(got);  // a shorter read is what there is
      }
    }
  }
  if (file != nullptr) zdd_FileClose(file);
  zdd_FileSystemRelease(fs);
  if (rc != 0) return rc;
  *outData = data;
  if (outSize != nullptr) *outSize = data != nullptr ? size : 0;
  return 0;
}

void zdi_CUtilsFileGetExtension(const char* mimeType, char* output, int32_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (output == nullptr) return;
  output[0] = 0;
  if (mimeType == nullptr) return;
  const char* configured = nullptr;
  zdd_CfgGetExtensionForMimeType(mimeType, &configured);
  std::string ext;
  if (configured != nullptr) {
    ext = std::string(configured).substr(0, kMaxConfiguredExtension);
  } else if (mimeType[0] != ';') {
    const std::string_view v(mimeType);
    const size_t end = std::min(v.find_first_of(";+"), v.size());
    const size_t sep = v.substr(0, end).find_last_of("/.");
    if (sep != std::string_view::npos && sep > 0 && sep + 1 < end) {
      ext.assign(1, '.');
      ext.append(v.substr(sep + 1, std::min(end - sep - 1, kMaxDerivedExtension)));
    }
  }
  std::memcpy(output, ext.c_str(), ext.size() + 1);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(ext.size());
}

int32_t zdi_CUtilsFileGetName(CMemPool* pool, const char16_t* url, const char* mimeType,
                              const char* headerValue, const char* defaultName, char** outName,
                              int32_t* outLength) {
  if (outName == nullptr) return kCUtilsBadArgument;
  *outName = nullptr;
  if (outLength != nullptr) *outLength = 0;
  std::string name = headerFileName(headerValue);
  if (name.empty()) {
    char ext[kCUtilsFileExtensionSize] = {};
    if (mimeType != nullptr) zdi_CUtilsFileGetExtension(mimeType, ext, nullptr);
    const std::string base = urlBaseName(url);
    if (!base.empty()) {
      name = base + ext;
    } else if (defaultName != nullptr) {
      name = std::string(defaultName) + ext;
    } else {
      return 0;
    }
  }
  char* out = dupToPool(pool, name);
  if (out == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kCUtilsLogModule, __FILE__, __LINE__,
            "zdi_CUtilsFileGetName: Memory Error -> Len - %d, Size - %d",
            static_cast<int>(name.size() + 1), 1);
    return kCUtilsOutOfMemory;
  }
  *outName = out;
  if (outLength != nullptr) *outLength = static_cast<int32_t>(name.size());
  return 0;
}

int32_t zdi_CUtilsFileGetUniqueName(CMemPool* pool, const char* subFolder, const char16_t* folder,
                                    const char16_t* name, char16_t** outPath) {
  if (outPath == nullptr) return kCUtilsBadArgument;
  *outPath = nullptr;
  if (folder == nullptr || name == nullptr) return kCUtilsBadArgument;
  std::u16string head(folder);
  for (const char* p = subFolder; p != nullptr && *p != 0; ++p) {
    head += static_cast<char16_t>(static_cast<unsigned char>(*p));
  }
  const std::u16string_view n(name);
  std::u16string path = head + std::u16string(n);
  if (fileExists(path)) {
    const size_t dot = n.rfind(u'.');
    const std::u16string base(n.substr(0, dot));
    const std::u16string ext = dot == std::u16string_view::npos ? u"" : std::u16string(n.substr(dot));
    bool found = false;
    for (int32_t counter = 1; counter <= kCUtilsFileMaxCounter && !found; ++counter) {
      const std::string digits = std::to_string(counter);
      path = head + base + std::u16string(digits.begin(), digits.end()) + ext;
      found = !fileExists(path);
    }
    if (!found) return kCUtilsPoolExhausted;
  }
  auto* out = static_cast<char16_t*>(
      zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(path.size() + 1), sizeof(char16_t)));
  if (out == nullptr) return kCUtilsOutOfMemory;
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  *outPath = out;
  return 0;
}
