// The page cache: fetched pages (URL, post data, response headers, body)
// kept in a fixed set of pre-allocated data files, so that a later request
// for the same URL and post data is answered piece by piece without the
// network, and a stale page can be revalidated with its stored headers.
//
// Two caches share the machinery: the general cache and the operator cache
// (pages of the operator's portal, chosen by a portal flag or by the host's
// domain). Each cache has an info file naming its data files; each data file
// is a row of fixed-size chunks, every chunk starting with a 32-byte header;
// a page is a chain of chunks whose first chunk holds a 28-byte page header
// and the items (URL, post data, header block, content type), then the
// content. The in-memory chunk list of every data file mirrors the headers,
// so searches and choices never read the files.
//
// A page becomes visible as stored only when its first chunk's final header
// is written, after every other chunk of its chain holds its own; a page cut
// short by the end of the process is found unfinished at the next start and
// its chunks are blanked, leaving every other page as it was.
//
// UI thread only, no locks. Every call returns a status (0 success).
#pragma once

#include <cstdint>
#include <cstdio>

#include "cutils_mem.h"
#include "zdd_file.h"

// ---- Status codes, family 0x201, and the porting layer's codes that pass
// through.
inline constexpr int32_t kCacheOk = 0;
// No least recently used page found to make room.
inline constexpr int32_t kCacheNoLruPage = -0x20101;
// The cache addressed is disabled or, for the operator cache, absent.
inline constexpr int32_t kCacheDisabled = -0x20102;
// A stored item differs (URL or post data), or a chain's chunk is missing.
inline constexpr int32_t kCacheItemMismatch = -0x20103;
// The stored post-data length differs.
inline constexpr int32_t kCachePostLengthMismatch = -0x20104;
// A chunk the content needs is missing from the chunk list.
inline constexpr int32_t kCacheContentChunkMissing = -0x20105;
// The first reserved chunk of a page is missing from the chunk list.
inline constexpr int32_t kCacheFirstChunkMissing = -0x20106;
// A chunk for a header item is missing from the chunk list.
inline constexpr int32_t kCacheItemChunkMissing = -0x20107;
// Cache full: no room could be made for the page.
inline constexpr int32_t kCacheFull = -0x20108;
// Deleting an expired page failed.
inline constexpr int32_t kCacheExpiredDeleteFailed = -0x20109;
// Page not found.
inline constexpr int32_t kCacheNotFound = -0x2010A;
// Expired pages were deleted to make room; the page being stored is not.
inline constexpr int32_t kCacheExpiredDeleted = -0x2010B;
// The page found is expired, or has no stored content (it is still given).
inline constexpr int32_t kCacheStale = -0x2010C;
// The operator domain file can neither be opened nor created.
inline constexpr int32_t kCacheDomainFile = -0x2010E;
// A data file is missing or has the wrong size (the files are rebuilt).
inline constexpr int32_t kCacheFileMismatch = -0x20110;
// The info file is shorter than its records (it is rewritten).
inline constexpr int32_t kCacheInfoShort = -0x20111;
// The porting layer's file codes.
inline constexpr int32_t kCacheWriteFailed = -0xA0505;
inline constexpr int32_t kCacheOpenFailed = -0xA0507;
inline constexpr int32_t kCacheReadFailed = -0xA050C;
inline constexpr int32_t kCacheOutOfMemory = -0xA0C08;
inline constexpr int32_t kCacheBadArgument = -0xA0C06;

// Module id of the cache's log lines.
inline constexpr uint32_t kCacheLogModule = 0x20100;

// Cache kinds of zdi_CacheClear, zdi_CacheSetSize and zdi_CacheSetEnabled,
// and cache types of the configuration's file layout.
inline constexpr int32_t kCacheKindGeneral = 1;
inline constexpr int32_t kCacheKindOperator = 0;

// Chunk states.
inline constexpr uint8_t kCacheChunkFree = 0;
inline constexpr uint8_t kCacheChunkInUse = 1;
inline constexpr uint8_t kCacheChunkReserved = 2;

// ---- Records

// The 32-byte header at the start of every chunk, unpacked (the reserved
// bytes are not kept).
struct CacheChunkHeader {
  uint8_t state;
  uint8_t first;          // 1 in the first chunk of a page
  uint32_t number;        // 1-based position in the file
  uint16_t urlHash;       // first chunk only
  uint32_t next;          // next chunk of the chain, 0 in the last
  uint32_t contentLength; // first chunk only: content bytes stored
  uint32_t timeStored;    // first chunk only, seconds since 1970
  uint32_t maxAge;        // first chunk only, seconds
  uint32_t lastUse;       // first chunk only: the time stored
};

struct CacheChunkEntry {
  CacheChunkHeader header;
  CacheChunkEntry* next;
  // Raised whenever the chunk is blanked or taken again, so a handle that
  // names a page by its first chunk can tell it is still that page.
  uint32_t incarnation;
};

struct CacheFile {
  uint32_t chunkSize;
  uint32_t fileSize;
  uint32_t chunkCount;
  // Chunks free or reserved; free - locked are the ones still to be had.
  uint32_t freeCount;
  // Chunks reserved for pages being written.
  uint32_t lockedCount;
  char16_t* path;
  std::FILE* stream;
  CMemPool* entryPool;
  CacheChunkEntry* firstEntry;
  CacheFile* next;
};

struct CacheInfo {
  uint32_t size;
  uint32_t fileCount;
  uint8_t enabled;
  MemContext* mem;
  CacheFile* firstFile;
};

struct CacheDomainEntry {
  char* text;
  uint16_t hash;
  uint8_t isNew;  // appended to the domain file at closing
  CacheDomainEntry* next;
};

struct CacheContext {
  CacheInfo* general;
  CacheInfo* op;  // none unless an operator info path was given
  CacheDomainEntry* domains;
  char16_t* domainPath;
  MemContext* mem;
  zdd_FileSystem fs;
  // Pages being stored, abandoned when the cache closes.
  struct CacheAddHandle* openHandles;
};

struct CachePageInfo {
  char* url;
  uint8_t* postData;
  uint32_t postLength;
  char* headers;
  uint32_t headersLength;
  uint8_t requestFlag;
  uint32_t contentLength;  // announced, 0 unknown
  char* contentType;
  uint32_t maxAge;
  uint8_t revalidate;
  uint8_t method;
};

struct CacheUpdateInfo {
  const char* url;
  const uint8_t* postData;
  uint32_t postLength;
  uint32_t maxAgeGiven;     // 1 when maxAge counts
  uint32_t maxAge;
  uint32_t mustRevalidate;  // 1 sets the page's revalidate flag
};

struct CacheRetrieval {
  CacheFile* file;
  CacheChunkHeader header;  // of the chunk where the next content byte lies
  uint32_t contentLength;
  uint32_t chunk;
  uint32_t offset;          // from the chunk's start, its header included
  uint32_t delivered;
  // The page being read, so a read after the page was replaced, evicted or
  // cleared fails instead of delivering another page's bytes.
  uint32_t firstChunk;
  uint32_t incarnation;
  // The page's chunks from its first on that follow each other in the file,
  // read with the lookup (owned, from the memory context).
  uint8_t* ahead;
  uint32_t aheadChunks;
};

struct CacheAddHandle {
  CacheFile* file;
  CacheChunkHeader firstHeader;  // the first chunk's header as it will be committed
  uint32_t nextChunk;
  uint32_t currentChunk;
  uint32_t offset;         // write offset in the current chunk
  uint32_t secondChunk;
  uint32_t reservedCount;
  uint32_t expectedLength;
  uint32_t written;
  uint8_t done;
  uint8_t spans;
  uint8_t lengthKnown;
  uint8_t committed;  // the page is stored; the handle waits for its last call
  uint32_t incarnation;  // of the first chunk when it was reserved
  CacheAddHandle* nextOpen;
};

// ---- Calls

int32_t zdi_CacheInitialize(const char16_t* generalInfoPath, uint32_t generalSize,
                            const char16_t* operatorInfoPath, uint32_t operatorSize,
                            const char16_t* domainPath, MemContext* mem, CacheContext** out);
int32_t zdi_CacheClear(CacheContext* context, int32_t kind);
int32_t zdi_CacheRetrieveHeader(CacheContext* context, const char* url, const uint8_t* postData,
                                uint32_t postLength, CachePageInfo* outPage,
                                CacheRetrieval** outRetrieval);
int32_t zdi_CacheRetrieveContent(CacheContext* context, CacheRetrieval* retrieval, uint8_t* buffer,
                                 int32_t bufferSize, uint32_t* outLength, uint8_t* outMore);
int32_t zdi_CacheRetrieveError(CacheContext* context, CacheRetrieval* retrieval);
int32_t zdi_CacheAddHeader(CacheContext* context, const CachePageInfo* page, uint32_t portal,
                           CacheAddHandle** outHandle);
int32_t zdi_CacheUpdateHeader(CacheContext* context, const CacheUpdateInfo* update);
int32_t zdi_CacheAddContent(CacheContext* context, CacheAddHandle* handle, const uint8_t* data,
                            uint32_t length, uint8_t more);
int32_t zdi_CacheAddError(CacheContext* context, CacheAddHandle* handle);
int32_t zdi_CacheDeinitialize(CacheContext* context);
void zdi_CacheSetSize(CacheContext* context, int32_t kind, uint32_t size);
void zdi_CacheSetEnabled(CacheContext* context, int32_t kind, uint8_t flag);

// Frees the copies a lookup made in a CachePageInfo and zeroes it.
void zdi_CacheFreePageInfo(CacheContext* context, CachePageInfo* page);
