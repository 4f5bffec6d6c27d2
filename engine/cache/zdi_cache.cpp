// The cache's interface: opening and closing the caches, choosing between
// the general and the operator cache, and the lookups, piecewise reads,
// stores, revalidations and clears the engine services call.
//
// Handles outlive single calls: a retrieval reads a stored page piece by
// piece, an add handle writes one. Both remember the incarnation of the
// page's first chunk, so a read after the page was replaced, evicted or
// cleared fails instead of delivering another page's bytes, and a write after
// a clear touches nothing. Pages still being stored when the cache closes are
// abandoned, so their chunks go back before the files are closed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cache_store.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdi_cache.h"

namespace {

constexpr const char* kSource = "zdi_cache";

// A macro rather than a function, because __LINE__ has to expand at the place that logs; inside a
// function each message would carry the same line number.
#define CACHE_LOG(level, ...) zdd_Log(level, kCacheLogModule, kSource, __LINE__, __VA_ARGS__)

// Copies n characters into room for n + 1 and does not write the last one, so the terminator
// depends on the allocator returning zeroed memory. Gives null when the allocation fails; the
// caller owns the copy.
char16_t* WideCopy(MemContext* mem, const char16_t* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  auto* copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(mem, n + 1, sizeof(char16_t)));
  if (copy) std::memcpy(copy, s, n * sizeof(char16_t));
  return copy;
}

// Reads the next pointer before an entry is freed. The list head ends as null, so a second call
// does nothing; the failure path of zdi_CacheInitialize relies on that when reading the domains
// runs out of memory.
void FreeDomains(CacheContext* c) {
  for (CacheDomainEntry* d = c->domains; d;) {
    CacheDomainEntry* next = d->next;
    zdi_CUtilsMemFree(c->mem, d->text);
    zdi_CUtilsMemFree(c->mem, d);
    d = next;
  }
  c->domains = nullptr;
}

// cacheDeinit takes down what hangs off the info, then the info record itself is freed. The null
// check lets the failure path of zdi_CacheInitialize call this for a cache it never got to create,
// and clearing the caller's pointer keeps a repeated call harmless.
void FreeInfo(CacheContext* c, CacheInfo** info) {
  if (!*info) return;
  cacheDeinit(c->mem, *info);
  zdi_CUtilsMemFree(c->mem, *info);
  *info = nullptr;
}

// The cache a URL's page belongs to, for lookups and revalidations.
CacheInfo* CacheForUrl(CacheContext* c, const char* url) {
  // The operator cache is chosen only when it exists, has at least one domain and the URL matches;
  // any other match result leads to the general cache. Whether the chosen cache is enabled plays
  // no part here.
  if (c->op && c->domains && cacheMatchOpDomain(c, url) == 1) {
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveHeader: Page Belongs to Operator Specific Cache");
    return c->op;
  }
  return c->general;
}

// Every kind other than kCacheKindGeneral selects the operator cache, which is null when no
// operator info path was given, so callers check the result.
CacheInfo* CacheOfKind(CacheContext* c, int32_t kind) { return kind == kCacheKindGeneral ? c->general : c->op; }

// Walks the links rather than the handles, so removing the head needs no special case. A handle
// that is not in the list leaves the list as it was. The handle itself is not freed.
void Unlink(CacheContext* c, CacheAddHandle* h) {
  for (CacheAddHandle** p = &c->openHandles; *p; p = &(*p)->nextOpen) {
    if (*p == h) {
      *p = h->nextOpen;
      return;
    }
  }
}

// True while the handle's page is still the one it reserved.
bool HandleHoldsPage(const CacheAddHandle* h) {
  // A committed page belongs to the cache and no longer to its handle. Answering false here is
  // what keeps Abandon from deleting a page that was stored successfully.
  if (h->committed) return false;
  CacheChunkEntry* e = cacheFindEntry(h->file, h->firstHeader.number);
  // The chunk number alone proves nothing, since a cleared chunk can be reserved again for another
  // page. The incarnation tells the two apart, and the state must still be reserved because this
  // page has not been committed.
  return e && e->incarnation == h->incarnation && e->header.state == kCacheChunkReserved && e->header.first == 1;
}

// Ends a store in whatever condition it is. Chunks are given back only while the handle still
// holds its page; after a clear, or once the page is committed, only the handle goes. The handle
// is freed in every case, even when the delete fails, so the caller must not touch it afterwards.
int32_t Abandon(CacheContext* c, CacheAddHandle* h) {
  int32_t status = kCacheOk;
  if (HandleHoldsPage(h)) status = cacheDeleteEntry(h->file, h->firstHeader.number, 1);
  Unlink(c, h);
  zdi_CUtilsMemFree(c->mem, h);
  return status;
}

// The reading counterpart of HandleHoldsPage: a page being read must be in use, not reserved. The
// incarnation catches a first chunk that was freed and now starts a different page.
bool RetrievalHoldsPage(const CacheRetrieval* r) {
  CacheChunkEntry* e = cacheFindEntry(r->file, r->firstChunk);
  return e && e->incarnation == r->incarnation && e->header.state == kCacheChunkInUse && e->header.first == 1;
}

}  // namespace

int32_t zdi_CacheInitialize(const char16_t* generalInfoPath, uint32_t generalSize, const char16_t* operatorInfoPath,
                            uint32_t operatorSize, const char16_t* domainPath, MemContext* mem, CacheContext** out) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheInitialize: Intializing the Cache");
  if (!out) return kCacheBadArgument;
  *out = nullptr;
  // *out is already null here, so a caller that gets an error never sees a stale context.
  if (!generalInfoPath || !generalInfoPath[0]) return kCacheBadArgument;
  // The failure path below tests and frees fields that may not have been reached yet, so it
  // depends on a zeroed context.
  auto* c = static_cast<CacheContext*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(CacheContext)));
  if (!c) {
    CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheInitialize: Memory Allocation Fails for Cache Context.");
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheInitialize: Return value is [%d]", static_cast<int>(kCacheOutOfMemory));
    return kCacheOutOfMemory;
  }
  c->mem = mem;
  zdd_FileSystemInit(&c->fs);
  // A negative configured count becomes 0 before the cast; otherwise -1 would turn into 4294967295
  // files.
  const uint32_t fileCount = static_cast<uint32_t>(std::max<int32_t>(0, zdd_CfgConst10()));
  int32_t status = kCacheOk;
  c->general = static_cast<CacheInfo*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(CacheInfo)));
  if (!c->general) {
    CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheInitialize: Memory Allocation Fails for Cache Info.");
    status = kCacheOutOfMemory;
  } else {
    c->general->size = generalSize;
    c->general->fileCount = fileCount;
    c->general->mem = mem;
    status = cacheInitWrite(kCacheKindGeneral, generalInfoPath, c->fs, c->general);
  }
  // The operator cache is optional: a null or empty path leaves c->op null, and everything that
  // uses it has to allow for that.
  if (status == kCacheOk && operatorInfoPath && operatorInfoPath[0]) {
    if (domainPath) {
      c->domainPath = WideCopy(mem, domainPath);
      if (!c->domainPath) {
        CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheInitialize: Memory Allocation Fails for Domain Info File.");
        status = kCacheOutOfMemory;
      }
    }
    if (status == kCacheOk) {
      c->op = static_cast<CacheInfo*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(CacheInfo)));
      if (!c->op) {
        CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheInitialize: Memory Allocation Fails for Operator Cache Info.");
        status = kCacheOutOfMemory;
      } else {
        c->op->size = operatorSize;
        c->op->fileCount = fileCount;
        c->op->mem = mem;
        status = cacheInitWrite(kCacheKindOperator, operatorInfoPath, c->fs, c->op);
      }
    }
  }
  // Runs only after both infos are set up, because it is handed the whole context and checks both
  // caches in one call.
  if (status == kCacheOk) status = cacheValidity(c, generalInfoPath, operatorInfoPath);
  if (status == kCacheOk && operatorSize != 0) {
    // Only running out of memory stops the start. With any other failure the cache opens anyway,
    // and without domains CacheForUrl sends every URL to the general cache.
    int32_t read = cacheReadOpDomainInfo(c);
    if (read == kCacheOutOfMemory) {
      FreeDomains(c);
      status = read;
    }
  }
  // One exit for every failure. The infos go first because cacheDeinit works on their files, then
  // the file system, and the context last, since the earlier steps still read c->mem and c->fs.
  if (status != kCacheOk) {
    FreeInfo(c, &c->op);
    FreeInfo(c, &c->general);
    FreeDomains(c);
    zdi_CUtilsMemFree(mem, c->domainPath);
    zdd_FileSystemRelease(c->fs);
    zdi_CUtilsMemFree(mem, c);
    c = nullptr;
  }
  *out = c;
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheInitialize: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t zdi_CacheClear(CacheContext* context, int32_t kind) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheClear: Clearing the Cache");
  if (!context) return kCacheBadArgument;
  CacheInfo* info = CacheOfKind(context, kind);
  // Clearing an operator cache that does not exist counts as success, as there is nothing to
  // clear. Handles still open are left alone; they notice the change through the incarnation on
  // their next call.
  int32_t status = info ? cacheClear(context->fs, info) : kCacheOk;
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheClear: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t zdi_CacheRetrieveHeader(CacheContext* context, const char* url, const uint8_t* postData, uint32_t postLength,
                                CachePageInfo* outPage, CacheRetrieval** outRetrieval) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveHeader: Retrieving the HEADER from the cache file");
  if (!context || !url || !outPage || !outRetrieval) return kCacheBadArgument;
  *outPage = CachePageInfo{};
  *outRetrieval = nullptr;
  // A length without data counts as no post data, so the search is never asked to compare bytes
  // behind a null pointer.
  if (!postData) postLength = 0;
  int32_t status = kCacheNotFound;
  CacheInfo* info = CacheForUrl(context, url);
  bool tryGeneral = info == context->general;
  if (info == context->op) {
    if (!info->enabled) {
      CACHE_LOG(ZDD_LOG_WARNING, "zdi_CacheRetrieveHeader: Operator Cache is Disbaled");
      status = kCacheDisabled;
    } else {
      status = cacheRetrieveHeader(url, postData, postLength, context->mem, info->firstFile, outPage, outRetrieval);
    }
    // The general cache is a second chance only when the operator cache is disabled or lacks the
    // page. A stale page found there is already an answer and is kept, and a read error is
    // reported instead of being hidden by a second search. When the general cache is tried, its
    // status replaces this one.
    tryGeneral = (status == kCacheDisabled || status == kCacheNotFound) && !*outRetrieval;
  }
  if (tryGeneral) {
    if (!context->general->enabled) {
      CACHE_LOG(ZDD_LOG_WARNING, "zdi_CacheRetrieveHeader: General Cache is Disbaled");
      status = kCacheDisabled;
    } else {
      status = cacheRetrieveHeader(url, postData, postLength, context->mem, context->general->firstFile, outPage,
                                   outRetrieval);
    }
  }
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveHeader: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t zdi_CacheRetrieveContent(CacheContext* context, CacheRetrieval* retrieval, uint8_t* buffer, int32_t bufferSize,
                                 uint32_t* outLength, uint8_t* outMore) {
  if (!context || !retrieval || !outLength || !outMore) return kCacheBadArgument;
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: Reading from chunk [%d] at offset [%d]",
            static_cast<int>(retrieval->chunk), static_cast<int>(retrieval->offset));
  *outLength = 0;
  *outMore = 1;
  CacheRetrieval* r = retrieval;
  CacheFile* file = r->file;
  int32_t status = kCacheOk;
  // No check of the page is made once all content is delivered, so a page without content, or one
  // finished earlier, can still reach the end of the call and release its handle.
  if (bufferSize <= 0 || !buffer) {
    status = kCacheReadFailed;
  } else if (r->delivered < r->contentLength && !RetrievalHoldsPage(r)) {
    status = kCacheItemMismatch;
  }
  uint32_t got = 0;
  // The position is worked on in local copies and stored back only on success. A failed call
  // therefore leaves the retrieval where it was, with *outLength at 0 even if some bytes already
  // reached the buffer.
  uint32_t chunk = r->chunk, offset = r->offset;
  CacheChunkHeader header = r->header;
  if (status == kCacheOk) {
    // delivered never passes contentLength, because each call adds at most what is owed, so the
    // subtraction cannot wrap. With nothing left, owed is 0 and the loop is skipped.
    uint32_t owed = std::min(static_cast<uint32_t>(bufferSize), r->contentLength - r->delivered);
    std::vector<uint8_t> run;
    while (got < owed) {
      // A run may end exactly at a chunk's end. The step to the next chunk waits until another
      // byte is needed, so content that fills the last chunk does not fail on a next of 0.
      if (offset >= file->chunkSize) {
        CacheChunkEntry* e = cacheFindEntry(file, chunk);
        CacheChunkEntry* next = e ? cacheFindEntry(file, e->header.next) : nullptr;
        if (!next) {
          status = kCacheItemMismatch;
          break;
        }
        chunk = next->header.number;
        offset = kCacheChunkHeaderSize;
        header = next->header;
      }
      // Chunks that follow each other in the file are read in one go, their
      // headers skipped when the bytes are handed on.
      const uint32_t cs = file->chunkSize, payload = cs - kCacheChunkHeaderSize;
      const uint32_t left = owed - got;
      uint32_t last = chunk;
      uint32_t covered = std::min(cs - offset, left);
      // Extends the run while the chain's next chunk is also the next one in the file. Example
      // with 512-byte chunks (480 of content each), starting in chunk 5 at offset 100 with 1000
      // bytes left: chunk 5 gives 412, chunk 6 gives 480, chunk 7 the last 108, so last is 7 and
      // covered is 1000.
      while (covered < left) {
        CacheChunkEntry* e = cacheFindEntry(file, last);
        if (!e || e->header.next != last + 1 || !cacheFindEntry(file, last + 1)) break;
        ++last;
        covered += std::min(payload, left - covered);
      }
      // Chunk numbers start at 1, so chunk 1 begins at byte 0. In the example from is 4 * 512 +
      // 100 = 2148.
      const uint64_t from = static_cast<uint64_t>(chunk - 1) * cs + offset;
      uint32_t endOffset = offset + covered;  // in the last chunk
      // Takes off the first chunk's share and the full chunks in between; what remains lies in the
      // last chunk behind its header. In the example 1000 - 412 - 480 = 108, so endOffset is 32 +
      // 108 = 140 and to is 6 * 512 + 140 = 3212. The span of 1064 bytes is the 1000 content bytes
      // plus two headers.
      if (last != chunk) endOffset = kCacheChunkHeaderSize + (covered - (cs - offset) - (last - chunk - 1) * payload);
      const uint64_t to = static_cast<uint64_t>(last - 1) * cs + endOffset;
      const uint8_t* source = nullptr;
      const uint64_t aheadStart = static_cast<uint64_t>(r->firstChunk - 1) * cs;
      // The bytes read ahead start at the first chunk's header, so positions in them are relative
      // to that chunk. They serve a run only when they hold all of it; a run that reaches past
      // them is read whole from the file.
      if (r->ahead && from >= aheadStart && to <= aheadStart + static_cast<uint64_t>(r->aheadChunks) * cs) {
        source = r->ahead + (from - aheadStart);
        if (last == chunk) std::memcpy(buffer + got, source, covered);
      } else {
        uint8_t* into = buffer + got;
        // A run within one chunk holds no header and can be read straight into the caller's
        // buffer. A longer one needs the side buffer, because the headers between its chunks would
        // otherwise land in the content.
        if (last != chunk) {
          run.resize(static_cast<size_t>(to - from));
          into = run.data();
        }
        if (cacheReadSpan(file, chunk, offset, into, static_cast<uint32_t>(to - from)) != kCacheOk) {
          status = kCacheReadFailed;
          break;
        }
        source = run.data();
      }
      if (last != chunk) {
        uint32_t copied = 0;
        for (uint32_t c = chunk; c <= last; ++c) {
          // The first chunk's bytes start at from, those of each later chunk behind its header.
          // Subtracting from turns the file position into an index into source, and the smaller of
          // chunk share and remainder stops the copy inside the last chunk.
          uint64_t start = c == chunk ? from : static_cast<uint64_t>(c - 1) * cs + kCacheChunkHeaderSize;
          uint32_t take = std::min<uint32_t>(c == chunk ? cs - offset : payload, covered - copied);
          std::memcpy(buffer + got + copied, source + (start - from), take);
          copied += take;
        }
        header = cacheFindEntry(file, last)->header;
      }
      got += covered;
      chunk = last;
      offset = endOffset;
    }
  }
  // The retrieval is not freed on failure. It stays the caller's, to be released with
  // zdi_CacheRetrieveError.
  if (status != kCacheOk) {
    CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheRetrieveContent: Retrieving of the CONTENT fails while READING");
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: Return value is [%d]", static_cast<int>(status));
    return status;
  }
  r->delivered += got;
  *outLength = got;
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: Total Read Data from cache is - [%d]",
            static_cast<int>(r->delivered));
  if (r->delivered >= r->contentLength) {
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: Final Read Data from cache is - [%d]",
              static_cast<int>(r->delivered));
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: No More Data In Cache");
    *outMore = 0;
    // Delivering the last byte ends the retrieval: once *outMore is 0 the handle is gone and must
    // not be passed to any call, zdi_CacheRetrieveError included.
    zdi_CUtilsMemFree(context->mem, r->ahead);
    zdi_CUtilsMemFree(context->mem, r);
  } else {
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: Still More Data is there in cache file");
    r->chunk = chunk;
    r->offset = offset;
    r->header = header;
    // The header may have been copied from a later chunk of the chain, and only a first chunk's
    // header carries the content length, so it is put back.
    r->header.contentLength = r->contentLength;
  }
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheRetrieveContent: Return value is [%d]", static_cast<int>(status));
  return status;
}

// Gives up a read before its end. The stored page is untouched; only the handle and its read-ahead
// bytes are freed.
int32_t zdi_CacheRetrieveError(CacheContext* context, CacheRetrieval* retrieval) {
  if (context && retrieval) {
    zdi_CUtilsMemFree(context->mem, retrieval->ahead);
    zdi_CUtilsMemFree(context->mem, retrieval);
  }
  return kCacheOk;
}

int32_t zdi_CacheAddHeader(CacheContext* context, const CachePageInfo* page, uint32_t portal,
                           CacheAddHandle** outHandle) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddHeader: Adding the HEADER into the cache file");
  if (!context || !page || !page->url || !outHandle) return kCacheBadArgument;
  *outHandle = nullptr;
  // A portal page goes to the operator cache whatever its host. Unlike a lookup, a store does not
  // fall back: if the chosen cache is absent or disabled, the page is not stored.
  CacheInfo* info = portal != 0 ? context->op : CacheForUrl(context, page->url);
  int32_t status;
  if (!info || !info->enabled) {
    CACHE_LOG(ZDD_LOG_WARNING, info == context->general && info ? "zdi_CacheAddHeader: General Cache is Disbaled"
                                                                 : "zdi_CacheAddHeader: Operator Cache is Disbaled");
    status = kCacheDisabled;
  } else if (!info->firstFile) {
    status = kCacheFull;
  } else {
    status = cacheAddHeaderUtils(context->mem, info->firstFile, page, outHandle);
    if (status == kCacheOk) {
      (*outHandle)->nextOpen = context->openHandles;
      // Putting the handle in the open list is what lets zdi_CacheDeinitialize find and abandon an
      // unfinished store.
      context->openHandles = *outHandle;
    }
  }
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddHeader: Return value is [%d]", static_cast<int>(status));
  return status;
}

// Renews a stored page after revalidation without rewriting its content: it finds the page,
// changes lifetime and flag in its two headers, and writes those back in place.
int32_t zdi_CacheUpdateHeader(CacheContext* context, const CacheUpdateInfo* update) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheUpdateHeader: Adding the HEADER into the cache file");
  if (!context || !update || !update->url) return kCacheBadArgument;
  CacheInfo* info = CacheForUrl(context, update->url);
  CacheFile* file = info->firstFile;
  CachePageHeader ph;
  CacheChunkHeader start;
  CachePageInfo copies{};
  CacheSearchPosition pos;
  uint32_t postLength = update->postData ? update->postLength : 0;
  int32_t status = cacheSearch(update->url, update->postData, postLength, cacheUrlHash(update->url), context->mem,
                               &file, &ph, &start, &copies, &pos);
  // The search copies the page's items, which are not needed here; they are freed whatever the
  // status.
  cacheFreePageCopies(context->mem, &copies);
  if (status == kCacheOk) {
    uint8_t raw[kCacheItemsStart];
    CacheChunkEntry* first = cacheFindEntry(file, pos.firstChunk);
    // The chunk list mirrors only chunk headers, so the page header has to come from the file.
    // Both are read and later written as one block of 32 + 28 = 60 bytes, which keeps their two
    // copies of maxAge equal.
    if (cacheReadAt(file, pos.firstChunk, 0, raw, sizeof raw) != kCacheOk) {
      CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheUpdateHeader: Error in reading the page header.");
      status = kCacheReadFailed;
    } else {
      CacheChunkHeader ch;
      cacheUnpackChunkHeader(raw, &ch);
      cacheUnpackPageHeader(raw + kCacheChunkHeaderSize, &ph);
      if (update->maxAgeGiven == 1) {
        // The stored time stays, so the new lifetime counts from now by
        // adding the age the page already has.
        int64_t age = static_cast<int64_t>(cacheNow()) - ch.timeStored;
        // A page stored at 1000 and renewed at 1600 for 300 seconds gets 600 + 300 = 900 and so
        // expires at 1900. If the clock was set back behind the stored time, the age counts as 0.
        uint64_t renewed = static_cast<uint64_t>(std::max<int64_t>(age, 0)) + update->maxAge;
        // Without the cap, an age of 600 plus the largest maxAge would wrap to 599, and the page
        // would count as expired at once.
        uint32_t maxAge = renewed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(renewed);
        ph.maxAge = maxAge;
        ch.maxAge = maxAge;
      }
      // The flag is only ever raised here; an update without it leaves the stored flag as it is.
      if (update->mustRevalidate == 1) ph.revalidate = 1;
      cachePackChunkHeader(ch, raw);
      cachePackPageHeader(ph, raw + kCacheChunkHeaderSize);
      // The list entry changes only after the write succeeded, so memory does not claim a lifetime
      // the file lacks.
      if (cacheWriteAt(file, pos.firstChunk, 0, raw, sizeof raw) != kCacheOk) status = kCacheWriteFailed;
      else first->header.maxAge = ch.maxAge;
    }
  }
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheUpdateHeader: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t zdi_CacheAddContent(CacheContext* context, CacheAddHandle* handle, const uint8_t* data, uint32_t length,
                            uint8_t more) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddContent: Adding the CONTENT into the cache file");
  if (!context || !handle) return kCacheBadArgument;
  int32_t status = kCacheOk;
  // A handle that is done or committed takes no more bytes: further data is ignored with success
  // until the call with more at 0 releases the handle.
  if (handle->done == 0 && !handle->committed) {
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddContent: More content Adding into the cache file");
    if (!HandleHoldsPage(handle)) status = kCacheFirstChunkMissing;
    else status = cacheAddContent(handle, handle->file, data, length, context->mem, more);
    // The handle is freed only when the last piece was stored successfully. After a failure it
    // stays open, and the caller ends it with zdi_CacheAddError.
    if (status == kCacheOk && more == 0) {
      Unlink(context, handle);
      zdi_CUtilsMemFree(context->mem, handle);
    }
  } else if (more == 0) {
    CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddContent: No More content Left for Adding");
    // A page whose commit failed is still reserved: it goes with its handle.
    Abandon(context, handle);
  }
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddContent: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t zdi_CacheAddError(CacheContext* context, CacheAddHandle* handle) {
  CACHE_LOG(ZDD_LOG_ERROR, "zdi_CacheAddError: Error while adding the CONTENT into the cache file");
  if (!context || !handle) return kCacheBadArgument;
  // Taken before Abandon frees the handle, because the log line below still reads the file's
  // counts.
  CacheFile* file = handle->file;
  int32_t status = Abandon(context, handle);
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddError: Free Chunk [%d] and Locked chunk [%d]",
            static_cast<int>(file->freeCount), static_cast<int>(file->lockedCount));
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheAddError: Return value is [%d]", static_cast<int>(status));
  return status;
}

int32_t zdi_CacheDeinitialize(CacheContext* context) {
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheDeinitialize: Deinitializing the cache.");
  if (!context) return kCacheBadArgument;
  while (context->openHandles) Abandon(context, context->openHandles);
  // Open stores were abandoned just before, while their files were still open; giving chunks back
  // after this point would use freed files.
  FreeInfo(context, &context->general);
  FreeInfo(context, &context->op);
  // Has to come before FreeDomains, since it writes the new entries of that list to the domain
  // file. Its result is the status of the whole call.
  int32_t status = cacheWriteDomain(context);
  FreeDomains(context);
  // Kept aside because the context that holds it is itself freed through it.
  MemContext* mem = context->mem;
  zdi_CUtilsMemFree(mem, context->domainPath);
  zdd_FileSystemRelease(context->fs);
  zdi_CUtilsMemFree(mem, context);
  CACHE_LOG(ZDD_LOG_TRACE, "zdi_CacheDeinitialize: Return value is [%d]", static_cast<int>(status));
  return status;
}

void zdi_CacheSetSize(CacheContext* context, int32_t kind, uint32_t size) {
  if (!context) return;
  if (CacheInfo* info = CacheOfKind(context, kind)) info->size = size;
}

// Affects lookups and new stores from the next call on. Reads and writes already under way do not
// look at the flag and can finish.
void zdi_CacheSetEnabled(CacheContext* context, int32_t kind, uint8_t flag) {
  if (!context) return;
  if (CacheInfo* info = CacheOfKind(context, kind)) info->enabled = flag;
}

void zdi_CacheFreePageInfo(CacheContext* context, CachePageInfo* page) {
  if (context) cacheFreePageCopies(context->mem, page);
}
