// The cache's file layer: the info file that names a cache's data files,
// building, opening, checking and clearing the data files, the operator
// domain file, and the page operations the interface calls (look a page up,
// store its header with room for its content, write its content).
//
// Storing a page is a small state machine over its chain of chunks. The
// header step reserves chunks in the list (the file still shows them free),
// writes the first chunk's header as reserved and the page header and items
// behind it. Each content piece then fills the chain; a chunk's header is
// written in use, with its next link, as soon as it holds bytes, and again
// only when that link changes. The page is committed last: once every other
// chunk of the chain holds its own header, the first chunk's final header
// (in use, URL hash, content length, times) is written. Until then a
// restart finds the first chunk reserved and blanks the page's chunks; no
// other page is touched.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cache_store.h"
#include "cutils_str.h"
#include "zdd_config.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "cache";

#define CACHE_LOG(level, ...) zdd_Log(level, kCacheLogModule, kSource, __LINE__, __VA_ARGS__)

// A data-file number has at most this many decimal digits.
constexpr uint32_t kMaxNumberDigits = 10;

uint32_t WideLength(const char16_t* s) {
  uint32_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Every access to a data file is one positioned run of bytes, already as
// large as it can be: a stream buffer would only add a copy and, for a run
// longer than itself, a second read.
void Unbuffered(std::FILE* stream) {
  if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
}

struct Layout {
  uint32_t fileSize;
  uint32_t chunkSize;
};

Layout ConfiguredLayout(int32_t cacheType, uint32_t number) {
  int32_t fileSize = 0, chunkSize = 0;
  zdd_CfgGetCacheFileLayout(cacheType, static_cast<int32_t>(number), &fileSize, &chunkSize);
  Layout l{fileSize > 0 ? static_cast<uint32_t>(fileSize) : 0, chunkSize > 0 ? static_cast<uint32_t>(chunkSize) : 0};
  if (l.chunkSize == 0) l.chunkSize = kCacheDefaultChunkSize;
  return l;
}

// The info file's record: the path's units, the file size and the chunk size.
int32_t WriteRecord(std::FILE* info, const char16_t* path, Layout layout) {
  uint32_t units = WideLength(path);
  std::vector<uint8_t> raw(units * 2 + 8);
  for (uint32_t i = 0; i < units; ++i) {
    raw[2 * i] = static_cast<uint8_t>(path[i]);
    raw[2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
  }
  Put32(raw.data() + units * 2, layout.fileSize);
  Put32(raw.data() + units * 2 + 4, layout.chunkSize);
  if (zdd_FileWrite(raw.data(), 1, static_cast<uint32_t>(raw.size()), info) != static_cast<int32_t>(raw.size()))
    return kCacheWriteFailed;
  return kCacheOk;
}

// Fills a CacheFile for its layout and opens its data file.
int32_t SetUpFile(CacheInfo* info, CacheFile* file, char16_t* path, Layout layout, zdd_FileSystem fs) {
  file->fileSize = layout.fileSize;
  file->chunkSize = layout.chunkSize;
  // Positions in a data file are signed 32-bit seeks; a layout past that
  // leaves the file unused.
  bool usable = file->chunkSize >= kCacheMinChunkSize && file->fileSize <= kCacheMaxFileSize;
  file->chunkCount = usable ? file->fileSize / file->chunkSize : 0;
  file->path = path;
  if (file->chunkCount == 0) return kCacheOk;  // a file of no chunks is not used
  uint32_t perPoolChunk = std::min<uint32_t>(file->chunkCount, 100);
  if (zdi_CMemCreate(perPoolChunk, sizeof(CacheChunkEntry), &file->entryPool) != 0 || !file->entryPool)
    return kCacheOutOfMemory;
  return cacheOpen(path, info->mem, fs, file);
}

CacheFile* AppendFile(CacheInfo* info, CacheFile** tail) {
  auto* file = static_cast<CacheFile*>(zdi_CUtilsMemAlloc(info->mem, 1, sizeof(CacheFile)));
  if (!file) return nullptr;
  if (*tail) (*tail)->next = file;
  else info->firstFile = file;
  *tail = file;
  return file;
}

}  // namespace

char16_t* cacheDataFilePath(MemContext* mem, const char16_t* infoPath, uint32_t number) {
  uint32_t base = WideLength(infoPath);
  char digits[kMaxNumberDigits + 1];
  int n = std::snprintf(digits, sizeof digits, "%u", number);
  auto* path = static_cast<char16_t*>(zdi_CUtilsMemAlloc(mem, base + 1 + static_cast<uint32_t>(n) + 1, sizeof(char16_t)));
  if (!path) return nullptr;
  std::memcpy(path, infoPath, base * sizeof(char16_t));
  path[base] = u'_';
  for (int i = 0; i < n; ++i) path[base + 1 + i] = static_cast<char16_t>(digits[i]);
  return path;
}

// ---- Building a cache

int32_t cacheInitWrite(int32_t cacheType, const char16_t* infoPath, zdd_FileSystem fs, CacheInfo* info) {
  std::FILE* stream = zdd_FileOpen(fs, infoPath, ZDD_FILE_READ_WRITE);
  int32_t status;
  if (stream) {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheInitWrite: Reads the Cache File already exists and update chunk header list.");
    status = cacheUpdateInfoFile(cacheType, infoPath, fs, stream, info);
    if (status != kCacheInfoShort) return status;
    cacheDeinit(info->mem, info);
  }
  CACHE_LOG(ZDD_LOG_TRACE, "cacheInitWrite: Create the New Cache File and Write Blank Content.");
  status = cacheWriteInfoFile(cacheType, infoPath, fs, info);
  CACHE_LOG(ZDD_LOG_TRACE, "cacheInitWrite: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t cacheWriteInfoFile(int32_t cacheType, const char16_t* infoPath, zdd_FileSystem fs, CacheInfo* info) {
  std::FILE* stream = zdd_FileOpen(fs, infoPath, ZDD_FILE_CREATE_READ);
  if (!stream) {
    CACHE_LOG(ZDD_LOG_ERROR, "cacheWriteInfoFile: Error In opening the file.");
    return kCacheOpenFailed;
  }
  int32_t status = kCacheOk;
  CacheFile* tail = nullptr;
  for (uint32_t i = 1; i <= info->fileCount && status == kCacheOk; ++i) {
    char16_t* path = cacheDataFilePath(info->mem, infoPath, i);
    CacheFile* file = path ? AppendFile(info, &tail) : nullptr;
    if (!file) {
      zdi_CUtilsMemFree(info->mem, path);
      status = kCacheOutOfMemory;
      break;
    }
    Layout layout = ConfiguredLayout(cacheType, i);
    status = WriteRecord(stream, path, layout);
    if (status == kCacheOk) status = SetUpFile(info, file, path, layout, fs);
    else file->path = path;
  }
  if (status == kCacheOk) info->enabled = 1;
  zdd_FileClose(stream);
  CACHE_LOG(ZDD_LOG_TRACE, "cacheWriteInfoFile: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t cacheUpdateInfoFile(int32_t cacheType, const char16_t* infoPath, zdd_FileSystem fs, std::FILE* infoStream,
                            CacheInfo* info) {
  int32_t status = kCacheOk;
  CacheFile* tail = nullptr;
  uint32_t at = 0;
  for (uint32_t i = 1; i <= info->fileCount && status == kCacheOk; ++i) {
    char16_t* path = cacheDataFilePath(info->mem, infoPath, i);
    CacheFile* file = path ? AppendFile(info, &tail) : nullptr;
    if (!file) {
      zdi_CUtilsMemFree(info->mem, path);
      status = kCacheOutOfMemory;
      break;
    }
    uint32_t units = WideLength(path);
    uint32_t recordSize = units * 2 + 8;
    std::vector<uint8_t> raw(recordSize);
    if (zdd_FileSeek(infoStream, static_cast<int32_t>(at), 0) != 0 ||
        zdd_FileRead(raw.data(), 1, recordSize, infoStream) != static_cast<int32_t>(recordSize)) {
      file->path = path;
      status = kCacheInfoShort;
      break;
    }
    Layout stored{Get32(raw.data() + units * 2), Get32(raw.data() + units * 2 + 4)};
    if (stored.chunkSize == 0) stored.chunkSize = kCacheDefaultChunkSize;
    Layout layout = ConfiguredLayout(cacheType, i);
    // The data file is always the one this cache's own naming gives: a path
    // read from the info file is only compared, never opened or deleted.
    bool samePath = true;
    for (uint32_t u = 0; u < units; ++u) {
      char16_t c = static_cast<char16_t>(raw[2 * u] | (raw[2 * u + 1] << 8));
      if (c != path[u]) samePath = false;
    }
    if (stored.fileSize != layout.fileSize || stored.chunkSize != layout.chunkSize || !samePath) {
      if (stored.fileSize != layout.fileSize || stored.chunkSize != layout.chunkSize) zdd_FileDelete(fs, path);
      if (zdd_FileSeek(infoStream, static_cast<int32_t>(at), 0) != 0) status = kCacheWriteFailed;
      else status = WriteRecord(infoStream, path, layout);
      if (status != kCacheOk) {
        file->path = path;
        break;
      }
    }
    at += recordSize;
    status = SetUpFile(info, file, path, layout, fs);
  }
  if (status == kCacheOk) info->enabled = 1;
  zdd_FileClose(infoStream);
  CACHE_LOG(ZDD_LOG_TRACE, "cacheUpdateInfoFile: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t cacheOpen(const char16_t* path, MemContext* mem, zdd_FileSystem fs, CacheFile* file) {
  std::FILE* stream = zdd_FileOpen(fs, path, ZDD_FILE_READ_WRITE);
  Unbuffered(stream);
  int32_t status = kCacheOk;
  if (!stream) {
    status = cacheInit(path, mem, file->chunkCount, fs, file->chunkSize - kCacheChunkHeaderSize, &stream);
    if (status == kCacheOk && zdd_FileRewind(stream) != 0) status = kCacheReadFailed;
    if (status != kCacheOk) {
      if (stream) zdd_FileClose(stream);
      CACHE_LOG(ZDD_LOG_TRACE, "cacheOpen: Return value is [%d]", static_cast<int>(status));
      return status;
    }
  }
  file->stream = stream;
  // The whole file in one read; the headers are taken from it.
  uint32_t size = file->chunkCount * file->chunkSize;
  std::vector<uint8_t> whole(size);
  uint32_t have = 0;
  if (zdd_FileRewind(stream) == 0) {
    int32_t got = zdd_FileRead(whole.data(), 1, size, stream);
    have = got > 0 ? static_cast<uint32_t>(got) : 0;
  }
  CacheChunkEntry* tail = nullptr;
  for (uint32_t n = 1; n <= file->chunkCount; ++n) {
    auto* e = static_cast<CacheChunkEntry*>(zdi_CMemAlloc(file->entryPool));
    if (!e) {
      status = kCacheOutOfMemory;
      break;
    }
    e->next = nullptr;
    e->incarnation = 0;
    // A file cut short reads as blank chunks here; the start-up check finds
    // its size wrong and rebuilds the cache's files.
    uint32_t at = (n - 1) * file->chunkSize;
    if (at + kCacheChunkHeaderSize <= have) cacheUnpackChunkHeader(whole.data() + at, &e->header);
    else e->header = cacheBlankHeader(n);
    if (tail) tail->next = e;
    else file->firstEntry = e;
    tail = e;
  }
  file->freeCount = 0;
  file->lockedCount = 0;
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next)
    if (e->header.state == kCacheChunkFree) ++file->freeCount;
  CACHE_LOG(ZDD_LOG_TRACE, "cacheOpen: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t cacheInit(const char16_t* path, MemContext* mem, uint32_t chunkCount, zdd_FileSystem fs, uint32_t payloadSize,
                  std::FILE** outStream) {
  *outStream = nullptr;
  std::FILE* stream = zdd_FileOpen(fs, path, ZDD_FILE_CREATE_READ);
  Unbuffered(stream);
  if (!stream) {
    CACHE_LOG(ZDD_LOG_ERROR, "cacheInit: Error In opening the file.");
    return kCacheOpenFailed;
  }
  uint32_t chunkSize = payloadSize + kCacheChunkHeaderSize;
  auto* chunk = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(mem, chunkSize, 1));
  if (!chunk) {
    zdd_FileClose(stream);
    return kCacheOutOfMemory;
  }
  int32_t status = kCacheOk;
  for (uint32_t n = 1; n <= chunkCount; ++n) {
    cachePackChunkHeader(cacheBlankHeader(n), chunk);
    if (zdd_FileWrite(chunk, 1, chunkSize, stream) != static_cast<int32_t>(chunkSize)) {
      CACHE_LOG(ZDD_LOG_ERROR, "cacheInit: Error In Writting blank chunk header into the file.");
      status = kCacheWriteFailed;
      break;
    }
  }
  zdi_CUtilsMemFree(mem, chunk);
  if (status == kCacheOk && zdd_FileFlush(stream) != 0) status = kCacheWriteFailed;
  if (status != kCacheOk) {
    zdd_FileClose(stream);
    return status;
  }
  *outStream = stream;
  return kCacheOk;
}

// ---- Checking, clearing, closing

int32_t cacheValidity(CacheContext* context, const char16_t* generalInfoPath, const char16_t* operatorInfoPath) {
  CACHE_LOG(ZDD_LOG_TRACE, "cacheValidity: Checking the validity of cache file.");
  struct Which {
    CacheInfo* info;
    const char16_t* path;
    int32_t type;
  } caches[] = {{context->general, generalInfoPath, kCacheKindGeneral},
                {context->op, operatorInfoPath, kCacheKindOperator}};
  int32_t status = kCacheOk;
  for (const Which& c : caches) {
    if (!c.info || !c.path) continue;
    status = cacheInfoValidity(context, c.info);
    if (status == kCacheFileMismatch) {
      cacheDeinit(context->mem, c.info);
      status = cacheInitWrite(c.type, c.path, context->fs, c.info);
    }
    if (status != kCacheOk) break;
  }
  CACHE_LOG(ZDD_LOG_TRACE, "cacheValidity: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t cacheClearInit(uint32_t chunkCount, uint32_t payloadSize, std::FILE* stream) {
  // The headers are blanked in one write of the whole file, payloads as they
  // were, so an interruption leaves a file cleared or not at all.
  uint32_t chunkSize = payloadSize + kCacheChunkHeaderSize;
  uint32_t size = chunkCount * chunkSize;
  std::vector<uint8_t> whole(size);
  if (zdd_FileRewind(stream) != 0) return kCacheWriteFailed;
  if (size == 0) return kCacheOk;
  if (zdd_FileRead(whole.data(), 1, size, stream) != static_cast<int32_t>(size)) std::fill(whole.begin(), whole.end(), 0);
  for (uint32_t n = 1; n <= chunkCount; ++n) cachePackChunkHeader(cacheBlankHeader(n), whole.data() + (n - 1) * chunkSize);
  if (zdd_FileRewind(stream) != 0) return kCacheWriteFailed;
  if (zdd_FileWrite(whole.data(), 1, size, stream) != static_cast<int32_t>(size)) return kCacheWriteFailed;
  return kCacheOk;
}

int32_t cacheClearContent(const char16_t* path, zdd_FileSystem fs, CacheFile* file) {
  if (file->chunkCount == 0) return kCacheOk;
  if (!file->stream) {
    file->stream = zdd_FileOpen(fs, path, ZDD_FILE_READ_WRITE);
    Unbuffered(file->stream);
    if (!file->stream) return kCacheOpenFailed;
  }
  int32_t status = cacheClearInit(file->chunkCount, file->chunkSize - kCacheChunkHeaderSize, file->stream);
  zdd_FileRewind(file->stream);
  if (status != kCacheOk) return status;
  uint32_t n = 0;
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) cacheBlankEntry(e, ++n);
  file->freeCount = file->chunkCount;
  file->lockedCount = 0;
  return kCacheOk;
}

int32_t cacheClear(zdd_FileSystem fs, CacheInfo* info) {
  int32_t status = kCacheOk;
  for (CacheFile* f = info->firstFile; f && status == kCacheOk; f = f->next)
    status = cacheClearContent(f->path, fs, f);
  return status;
}

void cacheDeinit(MemContext* mem, CacheInfo* info) {
  info->enabled = 0;
  CacheFile* f = info->firstFile;
  while (f) {
    CacheFile* next = f->next;
    if (f->entryPool) zdi_CMemDestroy(f->entryPool);
    if (f->stream) zdd_FileClose(f->stream);
    zdi_CUtilsMemFree(mem, f->path);
    zdi_CUtilsMemFree(mem, f);
    f = next;
  }
  info->firstFile = nullptr;
}

// ---- Operator domains

int32_t cacheReadOpDomainInfo(CacheContext* context) {
  std::FILE* f = context->domainPath ? zdd_FileOpen(context->fs, context->domainPath, ZDD_FILE_READ) : nullptr;
  if (!f) {
    CACHE_LOG(ZDD_LOG_WARNING, "cacheReadOpDomainInfo: Error In opening the file.");
    return kCacheOk;
  }
  int32_t status = kCacheOk;
  CacheDomainEntry* tail = context->domains;
  while (tail && tail->next) tail = tail->next;
  for (;;) {
    uint8_t raw[4];
    if (zdd_FileRead(raw, 1, 4, f) != 4) break;
    uint32_t length = Get32(raw);
    if (length < 1) continue;
    if (length > kCacheDomainMaxLength) {
      status = kCacheReadFailed;
      break;
    }
    auto* d = static_cast<CacheDomainEntry*>(zdi_CUtilsMemAlloc(context->mem, 1, sizeof(CacheDomainEntry)));
    char* text = d ? static_cast<char*>(zdi_CUtilsMemAlloc(context->mem, length + 1, 1)) : nullptr;
    if (!text) {
      zdi_CUtilsMemFree(context->mem, d);
      status = kCacheOutOfMemory;
      break;
    }
    if (zdd_FileRead(text, 1, length, f) != static_cast<int32_t>(length)) {
      zdi_CUtilsMemFree(context->mem, text);
      zdi_CUtilsMemFree(context->mem, d);
      status = kCacheReadFailed;
      break;
    }
    d->text = text;
    d->hash = static_cast<uint16_t>(zdi_CUtilsStrHash(text));
    d->isNew = 0;
    if (tail) tail->next = d;
    else context->domains = d;
    tail = d;
  }
  zdd_FileClose(f);
  CACHE_LOG(ZDD_LOG_TRACE, "cacheReadOpDomainInfo: Return value is [%d]", static_cast<int>(status));
  return status;
}

// ---- Looking a page up

int32_t cacheRetrieveHeader(const char* url, const uint8_t* postData, uint32_t postLength, MemContext* mem,
                            CacheFile* firstFile, CachePageInfo* outPage, CacheRetrieval** outRetrieval) {
  *outRetrieval = nullptr;
  uint16_t hash = cacheUrlHash(url);
  CacheFile* file = firstFile;
  CachePageHeader ph;
  CacheChunkHeader start;
  CacheSearchPosition pos;
  uint8_t* ahead = nullptr;
  uint32_t aheadChunks = 0;
  int32_t status =
      cacheSearch(url, postData, postLength, hash, mem, &file, &ph, &start, outPage, &pos, &ahead, &aheadChunks);
  if (status != kCacheOk) {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheRetrieveHeader: Return value is [%d]", static_cast<int>(status));
    return status;
  }
  auto* r = static_cast<CacheRetrieval*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(CacheRetrieval)));
  if (!r) {
    zdi_CUtilsMemFree(mem, ahead);
    cacheFreePageCopies(mem, outPage);
    return kCacheOutOfMemory;
  }
  r->ahead = ahead;
  r->aheadChunks = aheadChunks;
  CacheChunkEntry* first = cacheFindEntry(file, pos.firstChunk);
  r->file = file;
  r->header = start;
  r->contentLength = first->header.contentLength;
  r->chunk = pos.contentChunk;
  r->offset = pos.contentOffset;
  r->delivered = 0;
  r->firstChunk = pos.firstChunk;
  r->incarnation = first->incarnation;
  *outRetrieval = r;
  uint32_t now = cacheNow();
  int64_t age = static_cast<int64_t>(now) - first->header.timeStored;
  if (age < 0) age = 0;
  if (static_cast<int64_t>(ph.maxAge) < age) {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheRetrieveHeader: Retrieved Page is Expired - MaxAge[%d] and CurrTime[%d].",
              static_cast<int>(ph.maxAge), static_cast<int>(age));
    status = kCacheStale;
  } else if (r->contentLength == 0) {
    status = kCacheStale;
  }
  CACHE_LOG(ZDD_LOG_TRACE, "cacheRetrieveHeader: Return value is [%d]", static_cast<int>(status));
  return status;
}

// ---- Storing a page

namespace {

uint32_t HeaderSize(const CachePageInfo* page) {
  uint64_t h = std::strlen(page->url) + (page->postData ? page->postLength : 0) +
               (page->headers ? page->headersLength : 0) + (page->contentType ? std::strlen(page->contentType) : 0) +
               kCachePageHeaderSize;
  return h > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(h);
}

uint32_t Available(const CacheFile* f) { return f->freeCount > f->lockedCount ? f->freeCount - f->lockedCount : 0; }

// Gives the chunks reserved so far back when the header could not be stored.
void Release(CacheFile* file, uint32_t firstChunk) {
  if (firstChunk != 0) cacheDeleteEntry(file, firstChunk, 1);
}

}  // namespace

int32_t cacheAddHeader(MemContext* mem, CacheFile* firstFile, const CachePageInfo* page, CacheFile** outFile,
                       CacheWriteCursor* outCursor, CacheChunkHeader* outFirstHeader, uint8_t* outLengthKnown) {
  (void)mem;
  *outFile = nullptr;
  uint32_t headerSize = HeaderSize(page);
  CacheFile* file = firstFile;
  uint32_t count = 0;
  if (page->contentLength > 0) {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheAddHeader: Add the Header If Content Length is KNOWN.");
    *outLengthKnown = 1;
    int32_t status = cacheExactMatchFile(&file, page, &count, 1);
    if (status != kCacheOk) return status;
  } else {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheAddHeader: Add the Header If Content Length is UNKNOWN.");
    *outLengthKnown = 0;
    cacheFindFileWithMaxFreeSpace(&file);
    if (!file || file->chunkCount == 0) return kCacheFull;
    uint32_t payload = file->chunkSize - kCacheChunkHeaderSize;
    count = std::max<uint32_t>(1, headerSize / payload + (headerSize % payload ? 1 : 0));
    // A header no empty file could hold with room for content is refused
    // before anything is evicted for it.
    if (count >= file->chunkCount) {
      CACHE_LOG(ZDD_LOG_WARNING, "cacheAddHeader: Error Cache Full.");
      return kCacheFull;
    }
    if (count >= Available(file)) {
      int32_t status = cacheDeleteExpiredPageBigFile(file);
      if (status == kCacheExpiredDeleted) {
        CACHE_LOG(ZDD_LOG_WARNING, "cacheAddHeader: Error Cache Full.");
        return kCacheFull;
      }
      if (status != kCacheOk) return status;
      while (count >= Available(file)) {
        uint32_t lru = 0;
        if (cacheLRUAddContentChunkFind(file, &lru) != kCacheOk) {
          CACHE_LOG(ZDD_LOG_WARNING, "cacheAddHeader: Error Cache Full.");
          return kCacheFull;
        }
        if (cacheDeleteEntry(file, lru, 1) != kCacheOk) return kCacheExpiredDeleteFailed;
      }
    }
  }
  uint32_t first = 0;
  cacheLockChunk(file, count, &first);
  CACHE_LOG(ZDD_LOG_TRACE, "cacheAddHeader: Start Chunk Add for locking - [%d].", static_cast<int>(first));
  if (first == 0) return kCacheFull;
  uint32_t contentOffset = 0;
  int32_t status = cacheWritePageHeader(file, page, first, outCursor, outFirstHeader, &contentOffset);
  if (status != kCacheOk) {
    Release(file, first);
    return status;
  }
  outCursor->reserved = 0;
  for (uint32_t n = first; n != 0;) {
    CacheChunkEntry* e = cacheFindEntry(file, n);
    if (!e) break;
    if (e->header.state == kCacheChunkReserved) ++outCursor->reserved;
    n = e->header.next;
  }
  *outFile = file;
  return kCacheOk;
}

int32_t cacheAddHeaderUtils(MemContext* mem, CacheFile* firstFile, const CachePageInfo* page,
                            CacheAddHandle** outHandle) {
  *outHandle = nullptr;
  uint16_t hash = cacheUrlHash(page->url);
  CACHE_LOG(ZDD_LOG_TRACE, "cacheAddHeaderUtils: HashKey for the URL:[%s] - [%d]", page->url, static_cast<int>(hash));
  CacheFile* found = firstFile;
  CachePageHeader ph;
  CacheChunkHeader start;
  CachePageInfo copies{};
  CacheSearchPosition pos;
  uint32_t postLength = page->postData ? page->postLength : 0;
  int32_t status = cacheSearch(page->url, page->postData, postLength, hash, mem, &found, &ph, &start, &copies, &pos);
  cacheFreePageCopies(mem, &copies);
  if (status == kCacheOk) {
    CacheChunkEntry* e = cacheFindEntry(found, pos.firstChunk);
    // A page still being stored belongs to its own handle; only a stored
    // page is replaced.
    if (e && e->header.state == kCacheChunkInUse) {
      CACHE_LOG(ZDD_LOG_TRACE, "cacheAddHeaderUtils: Page Already Exist and Start Chunk For deletion is [%d].",
                static_cast<int>(pos.firstChunk));
      status = cacheDeleteEntry(found, pos.firstChunk, 1);
      if (status != kCacheOk) return status;
    }
  } else if (status != kCacheNotFound) {
    return status;
  }
  CacheFile* file = nullptr;
  CacheWriteCursor cursor{};
  CacheChunkHeader firstHeader{};
  uint8_t lengthKnown = 0;
  status = cacheAddHeader(mem, firstFile, page, &file, &cursor, &firstHeader, &lengthKnown);
  if (status != kCacheOk) return status;
  auto* h = static_cast<CacheAddHandle*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(CacheAddHandle)));
  if (!h) {
    CACHE_LOG(ZDD_LOG_ERROR, "cacheAddHeaderUtils: Error in Memory allocation");
    Release(file, cursor.firstChunk);
    return kCacheOutOfMemory;
  }
  CacheChunkEntry* first = cacheFindEntry(file, cursor.firstChunk);
  h->file = file;
  h->firstHeader = firstHeader;
  h->firstHeader.urlHash = hash;
  h->nextChunk = first ? first->header.next : 0;
  h->currentChunk = cursor.chunk;
  h->offset = cursor.offset;
  h->secondChunk = h->nextChunk;
  h->reservedCount = cursor.reserved;
  h->expectedLength = page->contentLength;
  h->spans = cursor.chunk != cursor.firstChunk ? 1 : 0;
  CACHE_LOG(ZDD_LOG_TRACE, h->spans ? "cacheAddHeaderUtils: Header is Written in More than one chunk"
                                    : "cacheAddHeaderUtils: Header is Written in Only one chunk");
  h->lengthKnown = lengthKnown;
  h->incarnation = first ? first->incarnation : 0;
  *outHandle = h;
  return kCacheOk;
}

// ---- Writing content

namespace {

// Points an in-use chunk's link at next, on the file as in the list.
int32_t Link(CacheFile* file, CacheChunkEntry* e, uint32_t next, uint32_t firstChunk) {
  if (e->header.next == next) return kCacheOk;
  e->header.next = next;
  if (e->header.number == firstChunk || e->header.state != kCacheChunkInUse) return kCacheOk;
  return cacheWriteChunkHeader(file, e->header);
}

}  // namespace

int32_t cacheWriteContent(CacheAddHandle* handle, CacheFile* file, const uint8_t* data, uint32_t length,
                          uint32_t* outWritten) {
  *outWritten = 0;
  CacheChunkEntry* e = cacheFindEntry(file, handle->currentChunk);
  if (!e) return kCacheContentChunkMissing;
  uint32_t take = std::min(length, file->chunkSize - handle->offset);
  // A chunk other than the first claims its place in the chain with its own
  // header once it holds bytes; the first chunk waits for the commit.
  bool claims = handle->currentChunk != handle->firstHeader.number && e->header.state != kCacheChunkInUse;
  if (claims && e->header.next != 0 && !cacheFindEntry(file, e->header.next)) return kCacheContentChunkMissing;
  CacheChunkHeader inUse = e->header;
  inUse.state = kCacheChunkInUse;
  if (claims && handle->offset == kCacheChunkHeaderSize) {
    // Header and bytes in one write: the chunk never claims bytes it lacks.
    std::vector<uint8_t> run(kCacheChunkHeaderSize + take);
    cachePackChunkHeader(inUse, run.data());
    std::memcpy(run.data() + kCacheChunkHeaderSize, data, take);
    if (cacheWriteAt(file, handle->currentChunk, 0, run.data(), static_cast<uint32_t>(run.size())) != kCacheOk)
      return kCacheWriteFailed;
  } else {
    if (cacheWriteAt(file, handle->currentChunk, handle->offset, data, take) != kCacheOk) return kCacheWriteFailed;
    if (claims && cacheWriteChunkHeader(file, inUse) != kCacheOk) return kCacheWriteFailed;
  }
  if (claims) {
    cacheSetEntryState(file, e, kCacheChunkInUse);
    if (handle->reservedCount > 0) --handle->reservedCount;
  }
  handle->offset += take;
  handle->written += take;
  *outWritten = take;
  return kCacheOk;
}

namespace {

// Writes content over the current chunk and the reserved chunks that follow
// it in the file, each with its header in use, in one write; gives 0 bytes
// written when there is no such run and the caller goes chunk by chunk.
int32_t WriteRun(CacheAddHandle* h, CacheFile* file, const uint8_t* data, uint32_t length, uint32_t* outWritten) {
  *outWritten = 0;
  const uint32_t cs = file->chunkSize, payload = cs - kCacheChunkHeaderSize;
  CacheChunkEntry* cur = cacheFindEntry(file, h->currentChunk);
  if (!cur || h->offset >= cs) return kCacheOk;
  // The current chunk takes its bytes where they go; a reserved one that is
  // not the first gets its header too, so the run starts at its header.
  bool curClaims = h->currentChunk != h->firstHeader.number && cur->header.state == kCacheChunkReserved;
  if (curClaims && h->offset != kCacheChunkHeaderSize) return kCacheOk;
  uint32_t covered = std::min(cs - h->offset, length);
  uint32_t last = h->currentChunk;
  std::vector<CacheChunkEntry*> claimed;
  if (curClaims) claimed.push_back(cur);
  while (covered < length) {
    CacheChunkEntry* e = cacheFindEntry(file, last);
    CacheChunkEntry* next = e ? cacheFindEntry(file, last + 1) : nullptr;
    if (!next || e->header.next != last + 1 || next->header.state != kCacheChunkReserved || next->header.first) break;
    ++last;
    claimed.push_back(next);
    covered += std::min(payload, length - covered);
  }
  if (last == h->currentChunk) return kCacheOk;
  const uint32_t start = curClaims ? 0 : h->offset;
  const uint32_t endOffset =
      kCacheChunkHeaderSize + (covered - std::min(cs - h->offset, length) - (last - h->currentChunk - 1) * payload);
  const uint32_t bytes = (last - h->currentChunk) * cs + endOffset - start;
  std::vector<uint8_t> run(bytes);
  uint32_t copied = 0;
  for (uint32_t c = h->currentChunk; c <= last; ++c) {
    uint32_t base = (c - h->currentChunk) * cs;  // chunk c's start, from the current chunk's
    uint32_t from = c == h->currentChunk ? h->offset : kCacheChunkHeaderSize;
    CacheChunkEntry* e = cacheFindEntry(file, c);
    if (c != h->currentChunk || curClaims) {
      CacheChunkHeader inUse = e->header;
      inUse.state = kCacheChunkInUse;
      cachePackChunkHeader(inUse, run.data() + base - start);
    }
    uint32_t take = std::min(cs - from, covered - copied);
    std::memcpy(run.data() + base + from - start, data + copied, take);
    copied += take;
  }
  if (cacheWriteSpan(file, h->currentChunk, start, run.data(), bytes) != kCacheOk) return kCacheWriteFailed;
  for (CacheChunkEntry* e : claimed) {
    cacheSetEntryState(file, e, kCacheChunkInUse);
    if (h->reservedCount > 0) --h->reservedCount;
  }
  h->currentChunk = last;
  h->offset = endOffset;
  h->written += covered;
  *outWritten = covered;
  return kCacheOk;
}

// Moves the cursor of a known-length page to the next reserved chunk; false
// when the chain has run out.
bool NextReserved(CacheAddHandle* h, CacheFile* file) {
  CacheChunkEntry* e = cacheFindEntry(file, h->currentChunk);
  if (!e || e->header.next == 0 || !cacheFindEntry(file, e->header.next)) return false;
  h->currentChunk = e->header.next;
  h->offset = kCacheChunkHeaderSize;
  return true;
}

// Takes a further chunk for a page of unknown length and links it behind the
// current one.
int32_t NextTaken(CacheAddHandle* h, CacheFile* file) {
  if (Available(file) == 1) {
    int32_t status = cacheDeleteExpiredPageBigFile(file);
    if (status == kCacheExpiredDeleteFailed) return status;
    if (Available(file) == 1) {
      CACHE_LOG(ZDD_LOG_WARNING, "cacheAddContent: Error Cache Full.");
      return kCacheFull;
    }
  }
  uint32_t n = 0;
  int32_t status = cacheGetEmptyChunk(file, &n);
  if (status != kCacheOk) return status;
  CacheChunkEntry* cur = cacheFindEntry(file, h->currentChunk);
  if (!cur) return kCacheContentChunkMissing;
  ++h->reservedCount;
  status = Link(file, cur, n, h->firstHeader.number);
  if (status != kCacheOk) return status;
  if (h->secondChunk == 0) h->secondChunk = n;
  h->currentChunk = n;
  h->offset = kCacheChunkHeaderSize;
  return kCacheOk;
}

// Stores the page: ends the chain at the last chunk written, gives the rest
// of the reservation back and writes the first chunk's final header.
int32_t Commit(CacheAddHandle* h, CacheFile* file) {
  uint32_t firstChunk = h->firstHeader.number;
  CacheChunkEntry* first = cacheFindEntry(file, firstChunk);
  CacheChunkEntry* last = cacheFindEntry(file, h->currentChunk);
  if (!first || !last) return kCacheFirstChunkMissing;
  uint32_t spare = last->header.next;
  for (uint32_t steps = 0; spare != 0 && steps < file->chunkCount; ++steps) {
    CacheChunkEntry* e = cacheFindEntry(file, spare);
    if (!e || e->header.state != kCacheChunkReserved) break;
    spare = e->header.next;
    cacheSetEntryState(file, e, kCacheChunkFree);
    cacheBlankEntry(e, e->header.number);
    if (h->reservedCount > 0) --h->reservedCount;
  }
  int32_t status = Link(file, last, 0, firstChunk);
  if (status != kCacheOk) return status;
  CacheChunkHeader final = h->firstHeader;
  final.state = kCacheChunkInUse;
  final.first = 1;
  final.next = first->header.next;
  final.contentLength = h->written;
  if (cacheWriteChunkHeader(file, final) != kCacheOk) return kCacheWriteFailed;
  cacheSetEntryState(file, first, kCacheChunkInUse);
  first->header = final;
  if (h->reservedCount > 0) --h->reservedCount;
  h->committed = 1;
  return kCacheOk;
}

}  // namespace

int32_t cacheAddContent(CacheAddHandle* handle, CacheFile* file, const uint8_t* data, uint32_t length, MemContext* mem,
                        uint8_t more) {
  (void)mem;
  int32_t status = kCacheOk;
  if (!data) length = 0;
  if (handle->lengthKnown) {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheAddContent: WITH LOCKING - Known Length.");
    while (length > 0 && !handle->done) {
      if (handle->written >= handle->expectedLength) {
        handle->done = 1;
        break;
      }
      if (handle->offset >= file->chunkSize && !NextReserved(handle, file)) {
        handle->done = 1;  // the reserved chain has run out: the rest is dropped
        break;
      }
      uint32_t put = 0;
      uint32_t want = std::min(length, handle->expectedLength - handle->written);
      status = WriteRun(handle, file, data, want, &put);
      if (status == kCacheOk && put == 0) status = cacheWriteContent(handle, file, data, want, &put);
      if (status != kCacheOk) return status;
      data += put;
      length -= put;
    }
    if (handle->written >= handle->expectedLength) handle->done = 1;
  } else {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheAddContent: NO LOCKING - UnKnown Length.");
    while (length > 0) {
      if (handle->offset >= file->chunkSize) {
        status = NextTaken(handle, file);
        if (status != kCacheOk) return status;
      }
      uint32_t put = 0;
      status = cacheWriteContent(handle, file, data, length, &put);
      if (status != kCacheOk) return status;
      data += put;
      length -= put;
    }
  }
  if (more == 0 || handle->done) {
    if (handle->written == 0) {
      // Nothing to serve: the page goes, it is not stored empty.
      status = cacheDeleteEntry(file, handle->firstHeader.number, 1);
      handle->committed = 1;
      return status;
    }
    status = Commit(handle, file);
  }
  return status;
}
