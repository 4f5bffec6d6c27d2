// The cache store's inner routines: the file layer (info file, data files,
// domain file, page operations) and the chunk layer (chunk and page headers,
// searches over the chunk lists, reservation, eviction, the start-up check).
// The engine calls only zdi_cache.h; these are open for the cache's own
// tests and tools.
//
// Chunk accounting: a file's free count counts the chunks that are free or
// reserved, its locked count the reserved ones, so (free - locked) chunks can
// still be had. Every change of a chunk's state goes through
// cacheSetEntryState, which moves both counts by exactly that change.
#pragma once

#include <cstdint>

#include "zdi_cache.h"

// ---- Byte layout of a data file
inline constexpr uint32_t kCacheChunkHeaderSize = 32;
inline constexpr uint32_t kCachePageHeaderSize = 28;
// Where the items begin in a page's first chunk.
inline constexpr uint32_t kCacheItemsStart = kCacheChunkHeaderSize + kCachePageHeaderSize;
// An info-file record's chunk size of 0 stands for this.
inline constexpr uint32_t kCacheDefaultChunkSize = 512;
// The largest data file: every position in it is a signed 32-bit seek.
inline constexpr uint32_t kCacheMaxFileSize = 0x7FFFFFFFu;
// A chunk must hold its header, the page header and at least one byte.
inline constexpr uint32_t kCacheMinChunkSize = kCacheItemsStart + 1;
// A chain longer than this many chunks is never searched for a file: the
// starting bound of the file choice.
inline constexpr uint32_t kCacheChunkBound = 2048;
// An operator domain is a host name: DNS caps one at 253 bytes, so a longer
// record in the domain file is damage, not a domain.
inline constexpr uint32_t kCacheDomainMaxLength = 255;

// The 28 bytes behind the first chunk's header.
struct CachePageHeader {
  uint8_t revalidate;
  uint8_t method;
  uint8_t requestFlag;
  uint32_t urlLength;
  uint32_t postLength;
  uint32_t headersLength;
  uint32_t contentTypeLength;
  uint32_t maxAge;
  uint32_t announcedLength;
};

void cachePackChunkHeader(const CacheChunkHeader& header, uint8_t out[kCacheChunkHeaderSize]);
void cacheUnpackChunkHeader(const uint8_t in[kCacheChunkHeaderSize], CacheChunkHeader* out);
void cachePackPageHeader(const CachePageHeader& header, uint8_t out[kCachePageHeaderSize]);
void cacheUnpackPageHeader(const uint8_t in[kCachePageHeaderSize], CachePageHeader* out);
// A header that is all zero but for its chunk number.
CacheChunkHeader cacheBlankHeader(uint32_t number);

// ---- Chunk list
CacheChunkEntry* cacheFindEntry(CacheFile* file, uint32_t number);
void cacheSetEntryState(CacheFile* file, CacheChunkEntry* entry, uint8_t state);
// Makes the entry a blank header of its number, a new incarnation of it (the
// counts are the caller's).
void cacheBlankEntry(CacheChunkEntry* entry, uint32_t number);
// Sets the counts from the list: free or reserved, and reserved.
void cacheRecount(CacheFile* file);
int32_t cacheReadChunkHeader(CacheFile* file, uint32_t number, CacheChunkHeader* out);
int32_t cacheWriteChunkHeader(CacheFile* file, const CacheChunkHeader& header);
// Reads or writes bytes at an offset of a chunk.
int32_t cacheReadAt(CacheFile* file, uint32_t chunk, uint32_t offset, void* buffer, uint32_t length);
// Reads bytes from (chunk, offset) on across chunk boundaries, headers
// included, within the file.
int32_t cacheReadSpan(CacheFile* file, uint32_t chunk, uint32_t offset, void* buffer, uint32_t length);
int32_t cacheWriteSpan(CacheFile* file, uint32_t chunk, uint32_t offset, const void* buffer, uint32_t length);
int32_t cacheWriteAt(CacheFile* file, uint32_t chunk, uint32_t offset, const void* buffer,
                     uint32_t length);
// Chunks of the chain from first (at most the file's chunk count, stopping
// at a missing chunk); 0 when the chain loops or leaves the list.
uint32_t cacheChainLength(CacheFile* file, uint32_t first);
uint16_t cacheUrlHash(const char* url);
uint32_t cacheNow();

// ---- Searching and reading items
struct CacheSearchPosition {
  uint32_t firstChunk;
  uint32_t contentChunk;
  uint32_t contentOffset;
};
// A candidate's chunks that follow each other in the file from its first
// chunk on are read at once, at most this many bytes: a lookup then costs one
// read, and the content it found comes from memory.
inline constexpr uint32_t kCacheReadAheadBytes = 64 * 1024;
// When outAhead is given it receives the bytes read ahead for the page found
// (allocated from mem, chunks from the first chunk on, outAheadChunks of
// them); otherwise they are freed.
int32_t cacheSearch(const char* url, const uint8_t* postData, uint32_t postLength, uint16_t urlHash,
                    MemContext* mem, CacheFile** inOutFile, CachePageHeader* outPageHeader,
                    CacheChunkHeader* outChunkHeader, CachePageInfo* outPage,
                    CacheSearchPosition* outPosition, uint8_t** outAhead = nullptr,
                    uint32_t* outAheadChunks = nullptr);
// Reads an item of the given length from (chunk, offset) on: compares it
// with expected when compare is 1, and gives a new zero-terminated copy in
// *buffer when buffer is not null. The position ends behind the item.
int32_t cacheReadHeaderItem(CacheFile* file, uint32_t length, const uint8_t* expected,
                            uint8_t** buffer, MemContext* mem, uint32_t* chunk, uint32_t* offset,
                            int32_t compare);
void cacheFillContentStartHeader(CacheFile* file, CacheChunkHeader* out, uint32_t chunk);
void cacheFreePageCopies(MemContext* mem, CachePageInfo* page);

// ---- Writing a page header
struct CacheWriteCursor {
  uint32_t firstChunk;
  uint32_t chunk;
  uint32_t offset;
  uint32_t reserved;  // chunks of the page still reserved
};
int32_t cacheWritePageHeader(CacheFile* file, const CachePageInfo* page, uint32_t firstChunk,
                             CacheWriteCursor* cursor, CacheChunkHeader* outFirstHeader,
                             uint32_t* outContentOffset);
int32_t cacheWriteHeaderItem(CacheFile* file, const uint8_t* bytes, uint32_t length,
                             CacheWriteCursor* cursor, uint32_t* room);

// ---- Deleting, reserving, choosing
int32_t cacheDeleteEntry(CacheFile* file, uint32_t firstChunk, int32_t countFlag);
void cacheGetNextFreeChunk(CacheFile* file, uint32_t* outChunk);
int32_t cacheGetEmptyChunk(CacheFile* file, uint32_t* outChunk);
void cacheLockChunk(CacheFile* file, uint32_t count, uint32_t* outFirst);
void cacheFindFileWithMaxFreeSpace(CacheFile** inOutFile);
int32_t cacheExactMatchFile(CacheFile** inOutFile, const CachePageInfo* page, uint32_t* outCount,
                            int32_t firstPass);
bool cacheIsExpiredEntry(const CacheChunkEntry* entry, uint32_t now);
void cacheFindExpiredPages(CacheFile* file, uint32_t* outFirst);
int32_t cacheDeleteExpiredPage(CacheFile* firstFile);
int32_t cacheDeleteExpiredPageBigFile(CacheFile* file);
void cacheLRUChunkFind(CacheFile** inOutFile, uint32_t* outFirst);
int32_t cacheLRUAddContentChunkFind(CacheFile* file, uint32_t* outFirst);

// ---- Start-up check and operator domains
int32_t cacheInfoValidity(CacheContext* context, CacheInfo* info);
int32_t cacheWriteDomain(CacheContext* context);
int32_t cacheMatchOpDomain(CacheContext* context, const char* url);

// ---- File layer
int32_t cacheInitWrite(int32_t cacheType, const char16_t* infoPath, zdd_FileSystem fs, CacheInfo* info);
int32_t cacheWriteInfoFile(int32_t cacheType, const char16_t* infoPath, zdd_FileSystem fs,
                           CacheInfo* info);
int32_t cacheUpdateInfoFile(int32_t cacheType, const char16_t* infoPath, zdd_FileSystem fs,
                            std::FILE* infoStream, CacheInfo* info);
int32_t cacheOpen(const char16_t* path, MemContext* mem, zdd_FileSystem fs, CacheFile* file);
int32_t cacheInit(const char16_t* path, MemContext* mem, uint32_t chunkCount, zdd_FileSystem fs,
                  uint32_t payloadSize, std::FILE** outStream);
int32_t cacheValidity(CacheContext* context, const char16_t* generalInfoPath,
                      const char16_t* operatorInfoPath);
int32_t cacheClear(zdd_FileSystem fs, CacheInfo* info);
int32_t cacheClearContent(const char16_t* path, zdd_FileSystem fs, CacheFile* file);
int32_t cacheClearInit(uint32_t chunkCount, uint32_t payloadSize, std::FILE* stream);
void cacheDeinit(MemContext* mem, CacheInfo* info);
int32_t cacheReadOpDomainInfo(CacheContext* context);
int32_t cacheRetrieveHeader(const char* url, const uint8_t* postData, uint32_t postLength,
                            MemContext* mem, CacheFile* firstFile, CachePageInfo* outPage,
                            CacheRetrieval** outRetrieval);
int32_t cacheAddHeaderUtils(MemContext* mem, CacheFile* firstFile, const CachePageInfo* page,
                            CacheAddHandle** outHandle);
int32_t cacheAddHeader(MemContext* mem, CacheFile* firstFile, const CachePageInfo* page,
                       CacheFile** outFile, CacheWriteCursor* outCursor,
                       CacheChunkHeader* outFirstHeader, uint8_t* outLengthKnown);
int32_t cacheAddContent(CacheAddHandle* handle, CacheFile* file, const uint8_t* data, uint32_t length,
                        MemContext* mem, uint8_t more);
int32_t cacheWriteContent(CacheAddHandle* handle, CacheFile* file, const uint8_t* data,
                          uint32_t length, uint32_t* outWritten);
// A data file's path: the info path, "_" and the file number.
char16_t* cacheDataFilePath(MemContext* mem, const char16_t* infoPath, uint32_t number);
