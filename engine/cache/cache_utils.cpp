// The cache's chunk layer: chunk and page headers, the chunk list of each
// data file, searching a page, reserving and chaining chunks, writing the
// page header, deleting pages, finding expired and least recently used
// pages, choosing a file, the start-up check and the operator domains.
//
// Every decision is taken on the in-memory chunk list. The files are read
// only for a candidate page, whose first chunk and the chunks that follow it
// in the file come in one read (its page header, its items and, for the
// lookup that finds it, its content); writes go out one header or one run of
// adjacent chunks at a time. Headers are packed and unpacked field by field
// through a reader that knows its end, never by copying a structure.
//
// The start-up check is what makes the store survive an interruption: a page
// counts only when its first chunk is in use and carries a content length,
// and its chain stays inside the file, in use, without loops or shared
// chunks, long enough for the lengths its page header states. A page that
// fails is blanked alone; chunks that no complete page reaches are blanked;
// only a chain that loops, leaves its file or joins another page clears the
// whole cache, since then no page of it can be trusted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cache_store.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr const char* kSource = "cache_utils";

// Every message carries the module, the source name and the line of the call, so a log entry can
// be traced to its place here.
#define CACHE_LOG(level, ...) zdd_Log(level, kCacheLogModule, kSource, __LINE__, __VA_ARGS__)

// A cursor over a fixed byte block; a read past the end gives 0 and marks
// the reader failed.
struct CacheReader {
  // The block is borrowed, not copied, so it must outlive the reader. pos is the next byte to read
  // and end is one past the last; no read moves pos beyond end.
  const uint8_t* data;
  uint32_t pos;
  uint32_t end;
  bool ok = true;

  // The bound is checked before data is touched. The wider reads below work the same way and
  // consume either their full width or, on failure, everything that is left.
  uint8_t u8() {
    if (pos + 1 > end) return fail();
    return data[pos++];
  }
  uint16_t u16() {
    if (pos + 2 > end) return fail();
    // Values are stored low byte first, whatever the byte order of the machine: the bytes 34 12
    // give 0x1234. Put16 and Put32 write the same order.
    uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t u32() {
    if (pos + 4 > end) return fail();
    // The bytes are widened to uint32_t before shifting, because a plain uint8_t is promoted to a
    // signed int and a shift by 24 could run into its sign bit.
    uint32_t v = static_cast<uint32_t>(data[pos]) | (static_cast<uint32_t>(data[pos + 1]) << 8) |
                 (static_cast<uint32_t>(data[pos + 2]) << 16) |
                 (static_cast<uint32_t>(data[pos + 3]) << 24);
    pos += 4;
    return v;
  }
  // Moving pos to the end makes the failure stick: every later read of any width fails too, so a
  // short block cannot give values taken from shifted positions. The 0 returned widens to whatever
  // type the caller returns.
  uint8_t fail() {
    ok = false;
    pos = end;
    return 0;
  }
};

// The caller provides the room: two bytes here, four in Put32. Neither function checks a bound.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Compares field by field, since a comparison of raw memory would also see padding bytes.
// CheckChunks uses it to skip writing headers that are already blank; a field added to the header
// has to be added here as well.
bool SameHeader(const CacheChunkHeader& a, const CacheChunkHeader& b) {
  return a.state == b.state && a.first == b.first && a.number == b.number && a.urlHash == b.urlHash &&
         a.next == b.next && a.contentLength == b.contentLength && a.timeStored == b.timeStored &&
         a.maxAge == b.maxAge && a.lastUse == b.lastUse;
}

// The bytes of a chunk that can hold page data. Calculations about how many chunks a page needs
// use this figure, not chunkSize.
uint32_t Payload(const CacheFile* file) { return file->chunkSize - kCacheChunkHeaderSize; }

// Reserved chunks are still part of freeCount, so they are taken off here. With freeCount 10 and
// lockedCount 4, 6 chunks can still be promised. The comparison keeps the unsigned subtraction
// from wrapping.
uint32_t Available(const CacheFile* file) {
  return file->freeCount > file->lockedCount ? file->freeCount - file->lockedCount : 0;
}

// A page still being written has its first chunk in the reserved state and fails this test, which
// is why neither expiry nor eviction picks it.
bool IsCompleteFirst(const CacheChunkEntry* e) {
  return e->header.state == kCacheChunkInUse && e->header.first == 1;
}

// Bytes a page takes in its chain: page header, items and content.
uint64_t PageBytes(const CachePageHeader& ph, uint32_t contentLength) {
  // The sum is done in 64 bits because the lengths are 32-bit values read from a file: a few large
  // ones could wrap to a small total and pass the comparison with the chain's capacity.
  return static_cast<uint64_t>(kCachePageHeaderSize) + ph.urlLength + ph.postLength + ph.headersLength +
         ph.contentTypeLength + contentLength;
}

}  // namespace

// ---- Headers

void cachePackChunkHeader(const CacheChunkHeader& h, uint8_t out[kCacheChunkHeaderSize]) {
  // Clearing first gives the gaps in the layout, bytes 2 to 3 and 10 to 11, a fixed value of 0.
  // The offsets here and the read order in cacheUnpackChunkHeader describe one format and must
  // change together.
  std::memset(out, 0, kCacheChunkHeaderSize);
  out[0] = h.state;
  out[1] = h.first;
  Put32(out + 4, h.number);
  Put16(out + 8, h.urlHash);
  Put32(out + 12, h.next);
  Put32(out + 16, h.contentLength);
  Put32(out + 20, h.timeStored);
  Put32(out + 24, h.maxAge);
  Put32(out + 28, h.lastUse);
}

void cacheUnpackChunkHeader(const uint8_t in[kCacheChunkHeaderSize], CacheChunkHeader* out) {
  CacheReader r{in, 0, kCacheChunkHeaderSize};
  out->state = r.u8();
  out->first = r.u8();
  // Skips the gap at bytes 2 and 3 so the next read starts at offset 4, where the number was
  // packed. The second discarded read below does the same for bytes 10 and 11.
  r.u16();
  out->number = r.u32();
  out->urlHash = r.u16();
  r.u16();
  out->next = r.u32();
  out->contentLength = r.u32();
  out->timeStored = r.u32();
  out->maxAge = r.u32();
  out->lastUse = r.u32();
}

void cachePackPageHeader(const CachePageHeader& h, uint8_t out[kCachePageHeaderSize]) {
  // Byte 3 is a gap and stays 0; the lengths start at offset 4. Existing files are read with this
  // layout, so moving a field makes their pages unreadable.
  std::memset(out, 0, kCachePageHeaderSize);
  out[0] = h.revalidate;
  out[1] = h.method;
  out[2] = h.requestFlag;
  Put32(out + 4, h.urlLength);
  Put32(out + 8, h.postLength);
  Put32(out + 12, h.headersLength);
  Put32(out + 16, h.contentTypeLength);
  Put32(out + 20, h.maxAge);
  Put32(out + 24, h.announcedLength);
}

void cacheUnpackPageHeader(const uint8_t in[kCachePageHeaderSize], CachePageHeader* out) {
  CacheReader r{in, 0, kCachePageHeaderSize};
  out->revalidate = r.u8();
  out->method = r.u8();
  out->requestFlag = r.u8();
  // Passes over the unused byte 3, so that urlLength is read from offset 4.
  r.u8();
  out->urlLength = r.u32();
  out->postLength = r.u32();
  out->headersLength = r.u32();
  out->contentTypeLength = r.u32();
  out->maxAge = r.u32();
  out->announcedLength = r.u32();
}

// A blank header keeps its own number, and the other fields are 0: no page start, no link, no
// content. It is the form in which a deleted chunk is left both on the file and in the list.
CacheChunkHeader cacheBlankHeader(uint32_t number) {
  CacheChunkHeader h{};
  h.number = number;
  return h;
}

// ---- Chunk list

CacheChunkEntry* cacheFindEntry(CacheFile* file, uint32_t number) {
  // Chunk numbers start at 1, so 0 can mean "no chunk" in links and results, and a next of 0 gives
  // nullptr here.
  if (!file || number == 0 || number > file->chunkCount) return nullptr;
  CacheChunkEntry* e = file->firstEntry;
  // The entry is found by its position in the list, not by comparing header numbers, so the list
  // must stay in file order with one entry per chunk. The cost grows with the number.
  for (uint32_t i = 1; e && i < number; ++i) e = e->next;
  return e;
}

// Changes the state and keeps both counters of the file right, so state changes that should be
// counted go through here. Free to reserved raises lockedCount by one and leaves freeCount;
// reserved to in use lowers both; in use to free raises freeCount.
void cacheSetEntryState(CacheFile* file, CacheChunkEntry* entry, uint8_t state) {
  auto counted = [](uint8_t s) { return s == kCacheChunkFree || s == kCacheChunkReserved; };
  uint8_t old = entry->header.state;
  // Without this return, setting reserved twice would take lockedCount down and up again for
  // nothing; with it, repeating a state has no effect.
  if (old == state) return;
  if (old == kCacheChunkReserved && file->lockedCount > 0) --file->lockedCount;
  if (state == kCacheChunkReserved) ++file->lockedCount;
  // A reserved chunk still counts as free, so freeCount drops when the chunk is really taken into
  // use and not at the reservation.
  if (counted(old) && !counted(state) && file->freeCount > 0) --file->freeCount;
  if (!counted(old) && counted(state)) ++file->freeCount;
  entry->header.state = state;
}

// Overwrites the header, state included, without touching the file's counters. A caller that needs
// them right must first set the entry to free with cacheSetEntryState, or call cacheRecount
// afterwards.
void cacheBlankEntry(CacheChunkEntry* entry, uint32_t number) {
  entry->header = cacheBlankHeader(number);
  // The counter changes with each blanking, so a value remembered earlier no longer matches once
  // the chunk has been given up or reserved anew.
  ++entry->incarnation;
}

// Rebuilds both counters from the states in the list, for use after entries were changed without
// cacheSetEntryState, as in the start-up check.
void cacheRecount(CacheFile* file) {
  file->freeCount = 0;
  file->lockedCount = 0;
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
    if (e->header.state == kCacheChunkFree) ++file->freeCount;
    if (e->header.state == kCacheChunkReserved) {
      ++file->freeCount;
      ++file->lockedCount;
    }
  }
}

int32_t cacheReadAt(CacheFile* file, uint32_t chunk, uint32_t offset, void* buffer, uint32_t length) {
  // The access must stay inside one chunk. offset is tested before chunkSize - offset is formed,
  // so the subtraction cannot wrap and let a huge length through.
  if (!file->stream || chunk == 0 || chunk > file->chunkCount || offset > file->chunkSize ||
      length > file->chunkSize - offset)
    return kCacheReadFailed;
  if (length == 0) return kCacheOk;
  // Chunk 1 starts at byte 0. With a chunkSize of 4096, chunk 3 and offset 100 give 2 * 4096 + 100
  // = 8292.
  uint64_t at = static_cast<uint64_t>(chunk - 1) * file->chunkSize + offset;
  if (zdd_FileSeek(file->stream, static_cast<int32_t>(at), 0) != 0) return kCacheReadFailed;
  // Elements of one byte make the result a byte count, so a short read shows up as a failure and
  // is not taken for data.
  if (zdd_FileRead(buffer, 1, length, file->stream) != static_cast<int32_t>(length)) return kCacheReadFailed;
  return kCacheOk;
}

int32_t cacheWriteAt(CacheFile* file, uint32_t chunk, uint32_t offset, const void* buffer,
                     uint32_t length) {
  // The same limits as in cacheReadAt: a write can never spill into the header of the following
  // chunk.
  if (!file->stream || chunk == 0 || chunk > file->chunkCount || offset > file->chunkSize ||
      length > file->chunkSize - offset)
    return kCacheWriteFailed;
  if (length == 0) return kCacheOk;
  uint64_t at = static_cast<uint64_t>(chunk - 1) * file->chunkSize + offset;
  if (zdd_FileSeek(file->stream, static_cast<int32_t>(at), 0) != 0) return kCacheWriteFailed;
  if (zdd_FileWrite(buffer, 1, length, file->stream) != static_cast<int32_t>(length)) return kCacheWriteFailed;
  return kCacheOk;
}

// Unlike cacheReadAt, the range may run over several chunks and is limited by the end of the file.
// The result then contains the headers of the later chunks between the payloads.
int32_t cacheReadSpan(CacheFile* file, uint32_t chunk, uint32_t offset, void* buffer, uint32_t length) {
  uint64_t at = static_cast<uint64_t>(chunk - 1) * file->chunkSize + offset;
  if (!file->stream || chunk == 0 || chunk > file->chunkCount || at + length > static_cast<uint64_t>(file->chunkCount) * file->chunkSize)
    return kCacheReadFailed;
  if (length == 0) return kCacheOk;
  if (zdd_FileSeek(file->stream, static_cast<int32_t>(at), 0) != 0) return kCacheReadFailed;
  if (zdd_FileRead(buffer, 1, length, file->stream) != static_cast<int32_t>(length)) return kCacheReadFailed;
  return kCacheOk;
}

int32_t cacheWriteSpan(CacheFile* file, uint32_t chunk, uint32_t offset, const void* buffer, uint32_t length) {
  // The position is worked out in 64 bits before the checks, because the last check needs it;
  // nothing is read or written until they have passed.
  uint64_t at = static_cast<uint64_t>(chunk - 1) * file->chunkSize + offset;
  if (!file->stream || chunk == 0 || chunk > file->chunkCount ||
      at + length > static_cast<uint64_t>(file->chunkCount) * file->chunkSize)
    return kCacheWriteFailed;
  if (length == 0) return kCacheOk;
  if (zdd_FileSeek(file->stream, static_cast<int32_t>(at), 0) != 0) return kCacheWriteFailed;
  if (zdd_FileWrite(buffer, 1, length, file->stream) != static_cast<int32_t>(length)) return kCacheWriteFailed;
  return kCacheOk;
}

int32_t cacheReadChunkHeader(CacheFile* file, uint32_t number, CacheChunkHeader* out) {
  uint8_t raw[kCacheChunkHeaderSize];
  int32_t status = cacheReadAt(file, number, 0, raw, sizeof raw);
  // On a failed read the output is left as the caller had it, so the status has to be looked at
  // first.
  if (status == kCacheOk) cacheUnpackChunkHeader(raw, out);
  return status;
}

// The place in the file comes from header.number, so a header with a wrong number would overwrite
// another chunk's. The list entry is not changed; the callers do that after the write has
// succeeded.
int32_t cacheWriteChunkHeader(CacheFile* file, const CacheChunkHeader& header) {
  uint8_t raw[kCacheChunkHeaderSize];
  cachePackChunkHeader(header, raw);
  return cacheWriteAt(file, header.number, 0, raw, sizeof raw);
}

// Gives the number of chunks from first to the end of the chain, or 0 when first is 0, when a link
// points outside the list or when the chain loops. Callers treat 0 as a chain that cannot be used.
uint32_t cacheChainLength(CacheFile* file, uint32_t first) {
  uint32_t count = 0;
  for (uint32_t n = first; n != 0; ++count) {
    // A sound chain visits each chunk at most once, so taking more steps than the file has chunks
    // proves a loop without keeping a list of visited ones.
    if (count >= file->chunkCount) return 0;  // loops
    CacheChunkEntry* e = cacheFindEntry(file, n);
    if (!e) return 0;
    n = e->header.next;
  }
  return count;
}

// Just the low 16 bits are kept, so different addresses can share a hash. It serves to narrow the
// candidates; cacheSearch still compares the full address.
uint16_t cacheUrlHash(const char* url) { return static_cast<uint16_t>(zdi_CUtilsStrHash(url)); }

uint32_t cacheNow() { return zdd_GetTimeSeconds(); }

// ---- Items

namespace {

// Reads an item from (chunk, offset) on, taking the bytes of the chunks
// cachedChunk.. (cachedCount of them, read at once into `cached`) from memory
// and the rest from the file.
int32_t ReadItem(CacheFile* file, const uint8_t* cached, uint32_t cachedChunk, uint32_t cachedCount, uint32_t length,
                 const uint8_t* expected, uint8_t** buffer, MemContext* mem, uint32_t* chunk, uint32_t* offset,
                 int32_t compare) {
  // With a buffer the item is copied out; without one it is merely compared. chunk and offset move
  // along with the data, so successive calls read the items back to back.
  uint8_t* copy = nullptr;
  if (buffer) {
    *buffer = nullptr;
    // One byte more than the item, which also makes an item of length 0 yield a real buffer. The
    // caller owns the copy on success; on failure it is freed here and *buffer stays null.
    copy = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(mem, length + 1, 1));
    if (!copy) return kCacheOutOfMemory;
  }
  uint8_t scratch[256];
  uint32_t done = 0;
  int32_t status = kCacheOk;
  while (done < length) {
    // The position may stand exactly at the end of a chunk, from the loop below or from the
    // caller, so the step to the next chunk is taken when more bytes are needed. A missing link
    // there means the item is cut short.
    if (*offset >= file->chunkSize) {
      CacheChunkEntry* e = cacheFindEntry(file, *chunk);
      CacheChunkEntry* next = e ? cacheFindEntry(file, e->header.next) : nullptr;
      if (!next) {
        status = kCacheItemMismatch;
        break;
      }
      *chunk = next->header.number;
      *offset = kCacheChunkHeaderSize;
    }
    // Takes no more than the current chunk still holds. An item of 500 bytes that starts 200 bytes
    // before the chunk's end is handled as 200 and then 300 bytes.
    uint32_t take = std::min(length - done, file->chunkSize - *offset);
    const uint8_t* from = nullptr;
    // The test for >= comes first because the subtraction is unsigned. The cached chunks are
    // adjacent in the file, so a chunk's place in memory is its distance from cachedChunk times
    // chunkSize.
    if (cached && *chunk >= cachedChunk && *chunk - cachedChunk < cachedCount) {
      from = cached + static_cast<size_t>(*chunk - cachedChunk) * file->chunkSize + *offset;
      if (copy) std::memcpy(copy + done, from, take);
    } else {
      uint8_t* into = copy ? copy + done : scratch;
      // When nothing is kept, the bytes pass through the small stack buffer in pieces of at most
      // 256, so a compare needs no allocation whatever the item's length.
      if (!copy) take = std::min<uint32_t>(take, sizeof scratch);
      if (cacheReadAt(file, *chunk, *offset, into, take) != kCacheOk) {
        CACHE_LOG(ZDD_LOG_ERROR, "cacheReadHeaderItem : Error in reading Header ITEM");
        status = kCacheReadFailed;
        break;
      }
      from = into;
    }
    // Compares piece by piece and stops at the first difference, so a candidate with a different
    // address is usually dropped early. The mismatch status lets cacheSearch go on to the next
    // candidate.
    if (compare == 1 && expected && std::memcmp(from, expected + done, take) != 0) {
      CACHE_LOG(ZDD_LOG_WARNING, "cacheReadHeaderItem : Header ITEM length Mismatch");
      status = kCacheItemMismatch;
      break;
    }
    done += take;
    *offset += take;
  }
  if (status == kCacheOk && length > 0 && *offset >= file->chunkSize) {
    // An item that ends with its chunk leaves the position at the next one.
    CacheChunkEntry* e = cacheFindEntry(file, *chunk);
    // The next item, or the content, begins behind the next chunk's header. When there is no next
    // chunk, the position stays at the end of this one.
    if (e && cacheFindEntry(file, e->header.next)) {
      CACHE_LOG(ZDD_LOG_TRACE, "cacheReadHeaderItem : Header Item is Completly Written in Chunk - [%d]",
                static_cast<int>(*chunk));
      *chunk = e->header.next;
      *offset = kCacheChunkHeaderSize;
    }
  }
  if (status != kCacheOk) {
    zdi_CUtilsMemFree(mem, copy);
    return status;
  }
  if (buffer) *buffer = copy;
  return kCacheOk;
}

}  // namespace

int32_t cacheReadHeaderItem(CacheFile* file, uint32_t length, const uint8_t* expected, uint8_t** buffer,
                            MemContext* mem, uint32_t* chunk, uint32_t* offset, int32_t compare) {
  // With no cached chunks, every byte comes from the file.
  return ReadItem(file, nullptr, 0, 0, length, expected, buffer, mem, chunk, offset, compare);
}

void cacheFillContentStartHeader(CacheFile* file, CacheChunkHeader* out, uint32_t chunk) {
  // The header comes from the list, not the file. For a number outside the list the caller gets a
  // blank header and no error.
  CacheChunkEntry* e = cacheFindEntry(file, chunk);
  *out = e ? e->header : cacheBlankHeader(chunk);
}

void cacheFreePageCopies(MemContext* mem, CachePageInfo* page) {
  // Frees the four buffers that ReadCandidate allocates and then empties the structure, so it
  // keeps no pointer to freed memory.
  if (!page) return;
  zdi_CUtilsMemFree(mem, page->url);
  zdi_CUtilsMemFree(mem, page->postData);
  zdi_CUtilsMemFree(mem, page->headers);
  zdi_CUtilsMemFree(mem, page->contentType);
  *page = CachePageInfo{};
}

// ---- Searching

namespace {

// Reads and checks one candidate; 0 fills the outputs.
int32_t ReadCandidate(CacheFile* file, CacheChunkEntry* entry, const char* url, uint32_t urlLength,
                      const uint8_t* postData, uint32_t postLength, MemContext* mem,
                      CachePageHeader* outPageHeader, CacheChunkHeader* outChunkHeader,
                      CachePageInfo* outPage, CacheSearchPosition* outPosition, uint8_t** ahead,
                      uint32_t* aheadChunks) {
  // The first chunk and those that follow it in the file in one read.
  const uint32_t number = entry->header.number;
  // Counts how many chunks of the chain lie directly behind each other. For a chain 5, 6, 7, 12
  // the run is 3, and 12 is read separately if an item reaches it. The first chunk is taken
  // whatever its size; further ones must fit kCacheReadAheadBytes.
  uint32_t run = 1;
  for (CacheChunkEntry* e = entry; e->header.next == number + run && (run + 1) * file->chunkSize <= kCacheReadAheadBytes;) {
    CacheChunkEntry* next = cacheFindEntry(file, number + run);
    if (!next) break;
    ++run;
    e = next;
  }
  // The block is handed to the caller through ahead before the read, so cacheSearch can free it on
  // every failure that follows.
  auto* bytes = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(mem, run * file->chunkSize, 1));
  if (!bytes) return kCacheOutOfMemory;
  *ahead = bytes;
  *aheadChunks = run;
  if (cacheReadSpan(file, number, 0, bytes, run * file->chunkSize) != kCacheOk) return kCacheReadFailed;
  CachePageHeader ph;
  cacheUnpackPageHeader(bytes + kCacheChunkHeaderSize, &ph);
  // The cheap test on the length comes before the chain is walked. The status is one that lets
  // cacheSearch continue, since the same address may be stored with other post data.
  if (ph.postLength != postLength) {
    CACHE_LOG(ZDD_LOG_WARNING, "cacheSearch : Post Length Mistmatch.");
    return kCachePostLengthMismatch;
  }
  // The lengths the page header states must fit the chain they are read
  // from, so no read leaves the page.
  uint32_t chain = cacheChainLength(file, entry->header.number);
  if (chain == 0 || PageBytes(ph, entry->header.contentLength) > static_cast<uint64_t>(chain) * Payload(file))
    return kCacheItemMismatch;
  // A stored address that merely starts with the one looked for would pass a compare over
  // urlLength bytes, so the lengths must be equal first.
  if (ph.urlLength != urlLength) {
    CACHE_LOG(ZDD_LOG_WARNING, "cacheReadHeaderItem : Header ITEM length Mismatch");
    return kCacheItemMismatch;
  }
  // The items are read in the order cacheWritePageHeader stored them: address, post data, headers,
  // content type. Changing the order on one side breaks the other.
  uint32_t chunk = entry->header.number;
  uint32_t offset = kCacheItemsStart;
  const uint8_t* cached = bytes;
  int32_t status = ReadItem(file, cached, number, run, urlLength, reinterpret_cast<const uint8_t*>(url), nullptr, mem,
                            &chunk, &offset, 1);
  if (status != kCacheOk) return status;
  CachePageInfo info{};
  if (postLength != 0) {
    // Compares and copies in one pass. On a mismatch ReadItem has already freed its copy, so info
    // holds nothing yet and returning directly leaks nothing.
    status = ReadItem(file, cached, number, run, postLength, postData, &info.postData, mem, &chunk, &offset, 1);
    if (status != kCacheOk) return status;
  }
  uint8_t* headers = nullptr;
  // Read even when headersLength is 0. Besides filling the buffer, the call moves chunk and offset
  // along, and after the last item they mark where the content begins.
  status = ReadItem(file, cached, number, run, ph.headersLength, nullptr, &headers, mem, &chunk, &offset, 0);
  info.headers = reinterpret_cast<char*>(headers);
  if (status == kCacheOk && ph.contentTypeLength != 0) {
    uint8_t* type = nullptr;
    status = ReadItem(file, cached, number, run, ph.contentTypeLength, nullptr, &type, mem, &chunk, &offset, 0);
    info.contentType = reinterpret_cast<char*>(type);
  }
  if (status == kCacheOk) {
    // The address was found equal above, so it is copied from the argument and not read from the
    // chunks a second time.
    info.url = static_cast<char*>(zdi_CUtilsMemAlloc(mem, urlLength + 1, 1));
    if (!info.url) status = kCacheOutOfMemory;
    else std::memcpy(info.url, url, urlLength);
  }
  if (status != kCacheOk) {
    // Gives back whatever was copied before the step that failed; the output parameters have not
    // been touched yet, so they keep the empty values set by cacheSearch.
    cacheFreePageCopies(mem, &info);
    return status;
  }
  info.postLength = postLength;
  info.headersLength = ph.headersLength;
  info.requestFlag = ph.requestFlag;
  // The announced length goes to the page information, while the content length from the first
  // chunk's header goes to outChunkHeader below. The two are kept apart because they are separate
  // stored values.
  info.contentLength = ph.announcedLength;
  info.maxAge = ph.maxAge;
  info.revalidate = ph.revalidate;
  info.method = ph.method;
  *outPage = info;
  *outPageHeader = ph;
  outPosition->firstChunk = entry->header.number;
  outPosition->contentChunk = chunk;
  outPosition->contentOffset = offset;
  cacheFillContentStartHeader(file, outChunkHeader, chunk);
  // The content may start in a later chunk, so the length is taken from the page's first chunk and
  // put over whatever that chunk's own header carries.
  outChunkHeader->contentLength = entry->header.contentLength;
  return kCacheOk;
}

}  // namespace

int32_t cacheSearch(const char* url, const uint8_t* postData, uint32_t postLength, uint16_t urlHash,
                    MemContext* mem, CacheFile** inOutFile, CachePageHeader* outPageHeader,
                    CacheChunkHeader* outChunkHeader, CachePageInfo* outPage,
                    CacheSearchPosition* outPosition, uint8_t** outAhead, uint32_t* outAheadChunks) {
  // The outputs are emptied first, so after any failure the caller finds null pointers and zero
  // lengths instead of old values.
  if (outAhead) *outAhead = nullptr;
  if (outAheadChunks) *outAheadChunks = 0;
  *outPageHeader = CachePageHeader{};
  *outChunkHeader = CacheChunkHeader{};
  *outPage = CachePageInfo{};
  *outPosition = CacheSearchPosition{};
  if (!url) return kCacheNotFound;
  uint32_t urlLength = static_cast<uint32_t>(std::strlen(url));
  // The search starts at the file passed in and runs to the end of the list. On a match *inOutFile
  // becomes the file that holds the page; otherwise it is unchanged.
  for (CacheFile* file = *inOutFile; file; file = file->next) {
    for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
      // Both tests use the list in memory, so files are not read for chunks inside a chain or for
      // pages with another hash.
      if (e->header.first != 1 || e->header.urlHash != urlHash) continue;
      CACHE_LOG(ZDD_LOG_TRACE, "cacheSearch: Hash Key matches - [%d] and Start Chunk Val is [%d].",
                static_cast<int>(urlHash), static_cast<int>(e->header.number));
      uint8_t* ahead = nullptr;
      uint32_t aheadChunks = 0;
      int32_t status = ReadCandidate(file, e, url, urlLength, postData, postLength, mem, outPageHeader,
                                     outChunkHeader, outPage, outPosition, &ahead, &aheadChunks);
      // The chunks read in advance go to the caller, who then owns them, when it asked for them
      // and the page matched. In every other case they are freed here.
      if (status == kCacheOk && outAhead) {
        *outAhead = ahead;
        *outAheadChunks = aheadChunks;
      } else {
        zdi_CUtilsMemFree(mem, ahead);
      }
      if (status == kCacheOk) {
        *inOutFile = file;
        return kCacheOk;
      }
      // The two mismatch results mean "not this page" and the search goes on. A read failure or
      // lack of memory ends it, so that it is not reported as a page that does not exist.
      if (status != kCachePostLengthMismatch && status != kCacheItemMismatch) return status;
    }
  }
  return kCacheNotFound;
}

// ---- Writing the page header

int32_t cacheWriteHeaderItem(CacheFile* file, const uint8_t* bytes, uint32_t length, CacheWriteCursor* cursor,
                             uint32_t* room) {
  // Spreads the bytes over the chain, which must already be linked and reserved. room is the
  // payload left in the current chunk and must agree with cursor->offset. With 1000 bytes of
  // payload per chunk, no room left and 2300 bytes to write, two chunks are filled and the third
  // takes 300, leaving room at 700.
  while (length > 0) {
    if (*room == 0) {
      CacheChunkEntry* e = cacheFindEntry(file, cursor->chunk);
      CacheChunkEntry* next = e ? cacheFindEntry(file, e->header.next) : nullptr;
      if (!next) return kCacheItemChunkMissing;
      cursor->chunk = next->header.number;
      cursor->offset = kCacheChunkHeaderSize;
      *room = Payload(file);
    }
    uint32_t take = std::min(length, *room);
    // A chunk that is not filled stays reserved, and its header on the file is not written here,
    // because later data may still go into it.
    bool fills = take == *room;
    CacheChunkEntry* e = cacheFindEntry(file, cursor->chunk);
    if (!e) return kCacheItemChunkMissing;
    bool claims = fills && cursor->chunk != cursor->firstChunk;
    if (claims && cursor->offset == kCacheChunkHeaderSize) {
      // A chunk the item fills goes out whole, its header in use.
      std::vector<uint8_t> whole(file->chunkSize);
      // A copy of the entry's header is packed, so the link to the next chunk is kept, and the
      // entry itself stays reserved if the write fails.
      CacheChunkHeader inUse = e->header;
      inUse.state = kCacheChunkInUse;
      cachePackChunkHeader(inUse, whole.data());
      std::memcpy(whole.data() + kCacheChunkHeaderSize, bytes, take);
      if (cacheWriteAt(file, cursor->chunk, 0, whole.data(), file->chunkSize) != kCacheOk) {
        CACHE_LOG(ZDD_LOG_ERROR, "cacheWriteHeaderItem: Error While updating chunk header list");
        return kCacheWriteFailed;
      }
    } else {
      // This path serves the first chunk and chunks that are partly filled, or already held some
      // data. The payload goes out before the header, so a header in use never stands before data
      // that was not written.
      if (cacheWriteAt(file, cursor->chunk, cursor->offset, bytes, take) != kCacheOk) return kCacheWriteFailed;
      if (claims) {
        // A full chunk holds its own header from now on; the first chunk keeps
        // its reserved header until the page is committed.
        CacheChunkHeader inUse = e->header;
        inUse.state = kCacheChunkInUse;
        if (cacheWriteChunkHeader(file, inUse) != kCacheOk) {
          CACHE_LOG(ZDD_LOG_ERROR, "cacheWriteHeaderItem: Error While updating chunk header list");
          return kCacheWriteFailed;
        }
      }
    }
    // The list follows once the file has been written. One chunk fewer is then outstanding in
    // cursor->reserved, which the caller set before; it is not initialised in
    // cacheWritePageHeader.
    if (claims) {
      cacheSetEntryState(file, e, kCacheChunkInUse);
      if (cursor->reserved > 0) --cursor->reserved;
    }
    bytes += take;
    length -= take;
    cursor->offset += take;
    *room -= take;
  }
  return kCacheOk;
}

int32_t cacheWritePageHeader(CacheFile* file, const CachePageInfo* page, uint32_t firstChunk,
                             CacheWriteCursor* cursor, CacheChunkHeader* outFirstHeader,
                             uint32_t* outContentOffset) {
  // The chain must come from a reservation such as cacheLockChunk makes: first chunk reserved and
  // marked as the start of a page. Anything else is refused before the file is touched.
  CacheChunkEntry* first = cacheFindEntry(file, firstChunk);
  if (!first || first->header.state != kCacheChunkReserved || first->header.first != 1)
    return kCacheFirstChunkMissing;
  // The first chunk goes to the file still reserved and without a content length, so if writing
  // stops here the start-up check does not count it as a page and blanks its chunks.
  CacheChunkHeader reserved{};
  reserved.state = kCacheChunkReserved;
  reserved.first = 1;
  reserved.number = firstChunk;
  reserved.next = first->header.next;
  CachePageHeader ph{};
  ph.revalidate = page->revalidate;
  ph.method = page->method;
  ph.requestFlag = page->requestFlag;
  ph.urlLength = static_cast<uint32_t>(std::strlen(page->url));
  // A length without its data is stored as 0, so that the lengths in the page header match exactly
  // the bytes appended below.
  ph.postLength = page->postData ? page->postLength : 0;
  ph.headersLength = page->headers ? page->headersLength : 0;
  ph.contentTypeLength = page->contentType ? static_cast<uint32_t>(std::strlen(page->contentType)) : 0;
  ph.maxAge = page->maxAge;
  ph.announcedLength = page->contentLength;
  // The items back to back, so the first chunk (both headers and the items'
  // first bytes) goes out in one write.
  std::vector<uint8_t> items;
  items.reserve(static_cast<size_t>(ph.urlLength) + ph.postLength + ph.headersLength + ph.contentTypeLength);
  // The test on n also covers the items whose pointer is null: their length was set to 0 above, so
  // no arithmetic is done on a null pointer.
  auto add = [&items](const void* p, uint32_t n) {
    if (n) items.insert(items.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  add(page->url, ph.urlLength);
  add(page->postData, ph.postLength);
  add(page->headers, ph.headersLength);
  add(page->contentType, ph.contentTypeLength);
  // The part of the items that fits behind both headers. If there is room for 300 bytes and the
  // items take 500, 300 go out with the first chunk and 200 are left to cacheWriteHeaderItem.
  uint32_t inFirst = static_cast<uint32_t>(std::min<size_t>(items.size(), file->chunkSize - kCacheItemsStart));
  std::vector<uint8_t> head(kCacheItemsStart + inFirst);
  cachePackChunkHeader(reserved, head.data());
  cachePackPageHeader(ph, head.data() + kCacheChunkHeaderSize);
  if (inFirst) std::memcpy(head.data() + kCacheItemsStart, items.data(), inFirst);
  if (cacheWriteAt(file, firstChunk, 0, head.data(), static_cast<uint32_t>(head.size())) != kCacheOk) {
    CACHE_LOG(ZDD_LOG_ERROR, "cacheWritePageHeader: Error While writting Chunk header value.");
    return kCacheWriteFailed;
  }
  cursor->firstChunk = firstChunk;
  cursor->chunk = firstChunk;
  cursor->offset = kCacheItemsStart + inFirst;
  // Becomes 0 when the items fill the first chunk, which makes cacheWriteHeaderItem step to the
  // next chunk before it writes anything.
  uint32_t room = file->chunkSize - kCacheItemsStart - inFirst;
  int32_t status = cacheWriteHeaderItem(file, items.data() + inFirst, static_cast<uint32_t>(items.size()) - inFirst,
                                        cursor, &room);
  if (status != kCacheOk) return status;
  uint32_t now = cacheNow();
  // This header is returned, not written. The link, the address hash and the content length are
  // still 0 in it, so they have to be filled in before it can stand for the finished page.
  CacheChunkHeader final{};
  final.state = kCacheChunkInUse;
  final.first = 1;
  final.number = firstChunk;
  final.timeStored = now;
  final.maxAge = page->maxAge;
  final.lastUse = now;
  *outFirstHeader = final;
  if (cursor->chunk == firstChunk) {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheWritePageHeader: Headers are written in only One chunk");
  } else {
    CACHE_LOG(ZDD_LOG_TRACE, "cacheWritePageHeader: Headers are written in More than One chunk");
    CACHE_LOG(ZDD_LOG_TRACE, "cacheWritePageHeader: Length to be skiped while writting content is - [%d]",
              static_cast<int>(cursor->offset));
  }
  *outContentOffset = cursor->offset;
  return kCacheOk;
}

// ---- Deleting

int32_t cacheDeleteEntry(CacheFile* file, uint32_t firstChunk, int32_t countFlag) {
  // Walks the chain and blanks each chunk on the file before its list entry, so the list does not
  // show a chunk as free whose header still says otherwise, apart from the failure case below.
  // With a countFlag other than 1 the counters are left as they were.
  CACHE_LOG(ZDD_LOG_TRACE, "cacheDeleteEntry: Page Start Chunk Num is [%d].", static_cast<int>(firstChunk));
  int32_t status = kCacheOk;
  uint32_t n = firstChunk;
  // The limit on steps ends the walk on a chain that loops.
  for (uint32_t steps = 0; n != 0 && steps < file->chunkCount; ++steps) {
    CacheChunkEntry* e = cacheFindEntry(file, n);
    if (!e) return status != kCacheOk ? status : kCacheItemMismatch;
    // A chain never runs into free chunks or into another page; stopping
    // there keeps a damaged link from deleting what is not this page's.
    if (steps > 0 && (e->header.state == kCacheChunkFree || e->header.first == 1)) break;
    // The link is saved now because blanking the entry clears it.
    uint32_t next = e->header.next;
    if (steps > 0) {
      // Chunks behind the first that follow each other in the file are
      // blanked in one read and one write, payloads as they were.
      uint32_t last = n;
      for (;;) {
        CacheChunkEntry* le = cacheFindEntry(file, last);
        // A run grows as long as the link leads to the directly following chunk, that chunk is
        // neither free nor the start of a page, and the step limit is kept. These are the same
        // stops as for single chunks above.
        CacheChunkEntry* after = cacheFindEntry(file, last + 1);
        if (!le || le->header.next != last + 1 || !after || after->header.state == kCacheChunkFree ||
            after->header.first == 1 || steps + (last - n) + 1 >= file->chunkCount)
          break;
        ++last;
      }
      if (last > n) {
        // The span ends behind the header of the last chunk, as its payload does not change. For
        // chunks 4 to 6 that is two whole chunks and one header.
        uint32_t bytes = (last - n) * file->chunkSize + kCacheChunkHeaderSize;
        std::vector<uint8_t> span(bytes);
        bool ok = cacheReadSpan(file, n, 0, span.data(), bytes) == kCacheOk;
        for (uint32_t c = n; ok && c <= last; ++c)
          cachePackChunkHeader(cacheBlankHeader(c), span.data() + (c - n) * file->chunkSize);
        if (ok && cacheWriteSpan(file, n, 0, span.data(), bytes) == kCacheOk) {
          // Read before the loop blanks the entries, since the last one holds the link to the rest
          // of the chain.
          uint32_t afterRun = cacheFindEntry(file, last)->header.next;
          for (uint32_t c = n; c <= last; ++c) {
            CacheChunkEntry* ce = cacheFindEntry(file, c);
            if (countFlag == 1) cacheSetEntryState(file, ce, kCacheChunkFree);
            cacheBlankEntry(ce, c);
          }
          // The loop's own increment counts one chunk, so the others of the run are added here:
          // for 4 to 6, two here and one there. If the span could not be read or written, control
          // falls through and the chunks are blanked singly.
          steps += last - n;
          n = afterRun;
          continue;
        }
      }
    }
    // A reserved chunk other than the first was never written: its header on
    // the file is still blank.
    bool onFile = steps == 0 || e->header.state != kCacheChunkReserved;
    if (onFile && cacheWriteChunkHeader(file, cacheBlankHeader(n)) != kCacheOk) {
      CACHE_LOG(ZDD_LOG_ERROR, "cacheDeleteEntry: Error in Writting.");
      // A stored page whose first chunk still stands is left whole. Once a
      // page is no longer stored its other chunks are freed all the same;
      // the one that could not be blanked keeps its header until the next
      // start gives it back.
      if (steps == 0 && e->header.state == kCacheChunkInUse) return kCacheWriteFailed;
      status = kCacheWriteFailed;
      n = next;
      continue;
    }
    // The state has to change before cacheBlankEntry, which overwrites it without counting. In the
    // other order the old state would be lost and freeCount would miss the chunk.
    if (countFlag == 1) {
      cacheSetEntryState(file, e, kCacheChunkFree);
      CACHE_LOG(ZDD_LOG_TRACE, "cacheDeleteEntry: Incrementing the number of free chunk - [%d].",
                static_cast<int>(file->freeCount));
    }
    cacheBlankEntry(e, n);
    n = next;
  }
  return status;
}

// ---- Free chunks and reservation

void cacheGetNextFreeChunk(CacheFile* file, uint32_t* outChunk) {
  *outChunk = 0;
  // Takes the free chunk with the lowest position; reserved ones are passed over although
  // freeCount includes them. The chunk is not claimed, so the caller must reserve it before asking
  // again.
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
    if (e->header.state == kCacheChunkFree) {
      *outChunk = e->header.number;
      return;
    }
  }
  CACHE_LOG(ZDD_LOG_WARNING, "cacheGetNextFreeChunk: No Free Chunk Left.");
}

// Provides a single reserved chunk for a page that needs more room than it had. It is not linked
// to anything: the caller joins it to its chain.
int32_t cacheGetEmptyChunk(CacheFile* file, uint32_t* outChunk) {
  *outChunk = 0;
  uint32_t n = 0;
  cacheGetNextFreeChunk(file, &n);
  if (n == 0) {
    // With no free chunk, the least recently used complete page of this same file is deleted,
    // because a chain cannot cross files. The page being written is reserved and so cannot be the
    // victim.
    uint32_t lru = 0;
    int32_t status = cacheLRUAddContentChunkFind(file, &lru);
    if (status != kCacheOk) return status;
    status = cacheDeleteEntry(file, lru, 1);
    if (status != kCacheOk) return status;
    cacheGetNextFreeChunk(file, &n);
    if (n == 0) return kCacheNoLruPage;
  }
  CacheChunkEntry* e = cacheFindEntry(file, n);
  cacheBlankEntry(e, n);
  cacheSetEntryState(file, e, kCacheChunkReserved);
  *outChunk = n;
  return kCacheOk;
}

// Reserves count chunks and links them in the list, writing nothing to the file. The result is the
// first chunk, or 0 when the file has too few; the check on Available comes before any change, so
// a refusal leaves the list as it was.
void cacheLockChunk(CacheFile* file, uint32_t count, uint32_t* outFirst) {
  *outFirst = 0;
  if (count == 0 || Available(file) < count) return;
  CacheChunkEntry* e = file->firstEntry;
  while (e && e->header.state != kCacheChunkFree) e = e->next;
  if (!e) return;
  *outFirst = e->header.number;
  // With chunks 2, 5 and 6 free and a count of 3, the chain becomes 2, 5, 6 and ends with a link
  // of 0. The link is set after blanking, which would otherwise clear it, and just the first chunk
  // is marked as a page start.
  for (uint32_t i = 0; i < count; ++i) {
    cacheBlankEntry(e, e->header.number);
    e->header.first = i == 0 ? 1 : 0;
    cacheSetEntryState(file, e, kCacheChunkReserved);
    if (i + 1 == count) break;
    CacheChunkEntry* next = e->next;
    while (next && next->header.state != kCacheChunkFree) next = next->next;
    e->header.next = next ? next->header.number : 0;
    if (!next) break;
    e = next;
  }
}

// ---- Choosing a file

void cacheFindFileWithMaxFreeSpace(CacheFile** inOutFile) {
  CacheFile* best = *inOutFile;
  // Room is compared in bytes, not chunks, since chunk sizes may differ: 10 chunks of 4096 lose to
  // 3 of 16384. On a tie the earlier file stays, and if none has room the file passed in is
  // returned.
  uint64_t bestRoom = 0;
  for (CacheFile* f = *inOutFile; f; f = f->next) {
    uint64_t room = static_cast<uint64_t>(Available(f)) * f->chunkSize;
    if (room > bestRoom) {
      bestRoom = room;
      best = f;
    }
  }
  *inOutFile = best;
}

namespace {

uint64_t ExactTotal(const CachePageInfo* page) {
  // The optional items are counted under the same conditions as in cacheWritePageHeader, so the
  // reserved chunks suffice for what is written later. The sum is done in 64 bits to avoid
  // wrapping.
  uint64_t t = static_cast<uint64_t>(page->contentLength) + (page->headers ? page->headersLength : 0) +
               (page->postData ? page->postLength : 0) + (page->contentType ? std::strlen(page->contentType) : 0) +
               std::strlen(page->url) + kCachePageHeaderSize;
  return t;
}

CacheFile* ChooseExact(CacheFile* from, const CachePageInfo* page, uint64_t total, uint32_t* outCount) {
  CacheFile* chosen = nullptr;
  // The bound is also the largest number of chunks a page may take, as a file needing more is
  // never chosen.
  uint64_t best = kCacheChunkBound;
  for (CacheFile* f = from; f; f = f->next) {
    if (f->chunkCount == 0 || f->fileSize < page->contentLength) continue;
    uint64_t payload = Payload(f);
    // The total must be strictly below the available room. With 1000 bytes of payload per chunk
    // and 3 chunks available, 2999 bytes are accepted and 3000 are not.
    if (total >= static_cast<uint64_t>(Available(f)) * payload) continue;
    // Rounds up to whole chunks: 2500 bytes with a payload of 1000 give 2 + 1 = 3. The file
    // needing the fewest chunks wins, and the later one on a tie.
    uint64_t need = total / payload + (total % payload ? 1 : 0);
    if (need <= best) {
      best = need;
      chosen = f;
    }
  }
  if (chosen) *outCount = static_cast<uint32_t>(best);
  return chosen;
}

}  // namespace

int32_t cacheExactMatchFile(CacheFile** inOutFile, const CachePageInfo* page, uint32_t* outCount,
                            int32_t firstPass) {
  *outCount = 0;
  CacheFile* first = *inOutFile;
  uint64_t total = ExactTotal(page);
  // A page no empty file could hold is refused before anything is evicted
  // for it.
  bool fitsSomewhere = false;
  for (CacheFile* f = first; f; f = f->next) {
    // Uses the same strict limit as ChooseExact, but with all chunks of the file in place of the
    // available ones, that is, the state after everything had been evicted.
    if (f->chunkCount != 0 && f->fileSize >= page->contentLength &&
        total < static_cast<uint64_t>(f->chunkCount) * Payload(f))
      fitsSomewhere = true;
  }
  if (!fitsSomewhere) return kCacheFull;
  CacheFile* from = first;
  CacheFile* lruFrom = first;
  // Tries to choose a file, then makes room and tries again. Each further round has deleted one
  // complete page, so the loop ends with a file, an error or no page left to evict.
  for (;;) {
    if (CacheFile* chosen = ChooseExact(from, page, total, outCount)) {
      *inOutFile = chosen;
      return kCacheOk;
    }
    if (firstPass == 1) {
      firstPass = 0;
      // Expired pages go first, as they cost nothing to lose. When some were deleted the function
      // returns that status without choosing a file, and the caller has to call again; with
      // firstPass other than 1 this step is skipped.
      int32_t status = cacheDeleteExpiredPage(first);
      if (status == kCacheExpiredDeleted || status == kCacheExpiredDeleteFailed) return status;
    }
    CacheFile* victimFile = lruFrom;
    uint32_t victim = 0;
    cacheLRUChunkFind(&victimFile, &victim);
    if (victim == 0) return kCacheFull;
    if (cacheDeleteEntry(victimFile, victim, 1) != kCacheOk) return kCacheExpiredDeleteFailed;
    // The next attempt starts at the file that has just gained room, and further victims are
    // looked for from there on.
    from = victimFile;
    lruFrom = victimFile;
  }
}

// ---- Expired and least recently used pages

bool cacheIsExpiredEntry(const CacheChunkEntry* e, uint32_t now) {
  // A maxAge of 0 means that the page does not expire by age.
  if (!IsCompleteFirst(e) || e->header.maxAge == 0) return false;
  // The difference is signed and 64 bits wide, so a time stored ahead of the present clock gives a
  // negative age and not a huge one. Stored at 1000 with a maxAge of 60, a page is still valid at
  // 1060 and expired at 1061.
  int64_t age = static_cast<int64_t>(now) - e->header.timeStored;
  return age > static_cast<int64_t>(e->header.maxAge);
}

void cacheFindExpiredPages(CacheFile* file, uint32_t* outFirst) {
  *outFirst = 0;
  // The clock is read once, so one scan judges every page by the same moment.
  uint32_t now = cacheNow();
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
    if (cacheIsExpiredEntry(e, now)) {
      *outFirst = e->header.number;
      return;
    }
  }
  CACHE_LOG(ZDD_LOG_TRACE, "cacheFindExpiredPages: No Expired page is left or Found.");
}

int32_t cacheDeleteExpiredPageBigFile(CacheFile* file) {
  bool deleted = false;
  // Each round searches from the start again, because the deletion changes the list. A failure
  // must end the loop: a page that could not be deleted may still be in the list and would be
  // found again without end.
  for (;;) {
    uint32_t n = 0;
    cacheFindExpiredPages(file, &n);
    if (n == 0) break;
    if (cacheDeleteEntry(file, n, 1) != kCacheOk) return kCacheExpiredDeleteFailed;
    deleted = true;
  }
  return deleted ? kCacheExpiredDeleted : kCacheOk;
}

int32_t cacheDeleteExpiredPage(CacheFile* firstFile) {
  // Stops at the first file with an expired page and sweeps that one alone; files behind it are
  // left for a later call.
  for (CacheFile* f = firstFile; f; f = f->next) {
    uint32_t n = 0;
    cacheFindExpiredPages(f, &n);
    if (n != 0) return cacheDeleteExpiredPageBigFile(f);
  }
  return kCacheOk;
}

// Finds the complete page with the smallest lastUse in the given file and those behind it, and
// sets *inOutFile to the file holding it. When there is none, *outFirst is 0 and the file stays
// the same.
void cacheLRUChunkFind(CacheFile** inOutFile, uint32_t* outFirst) {
  *outFirst = 0;
  CacheFile* bestFile = *inOutFile;
  uint32_t bestUse = 0;
  for (CacheFile* f = *inOutFile; f; f = f->next) {
    for (CacheChunkEntry* e = f->firstEntry; e; e = e->next) {
      if (!IsCompleteFirst(e)) continue;
      // The 0 in *outFirst marks that nothing was found yet, which works because chunk numbers
      // start at 1. On equal times the page met first is kept.
      if (*outFirst == 0 || e->header.lastUse < bestUse) {
        *outFirst = e->header.number;
        bestUse = e->header.lastUse;
        bestFile = f;
      }
    }
  }
  *inOutFile = bestFile;
  CACHE_LOG(ZDD_LOG_TRACE, "cacheLRUChunkFind: LRU Chunk Num from all cache files is - [%d].",
            static_cast<int>(*outFirst));
}

// The same choice limited to one file, for cacheGetEmptyChunk, whose chunk must come from the file
// of the page it extends. Here the lack of a page is reported as a status.
int32_t cacheLRUAddContentChunkFind(CacheFile* file, uint32_t* outFirst) {
  *outFirst = 0;
  uint32_t bestUse = 0;
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
    if (!IsCompleteFirst(e)) continue;
    if (*outFirst == 0 || e->header.lastUse < bestUse) {
      *outFirst = e->header.number;
      bestUse = e->header.lastUse;
    }
  }
  if (*outFirst == 0) {
    CACHE_LOG(ZDD_LOG_WARNING, "cacheLRUAddContentChunkFind: No LRU page - Error in geting LRU Chunk.");
    return kCacheNoLruPage;
  }
  return kCacheOk;
}

// ---- Start-up check

namespace {

enum class FileVerdict { kSound, kClearAll };

// Follows every complete page's chain, blanks the pages that do not hold
// together and every chunk no complete page reaches.
int32_t CheckChunks(CacheFile* file, FileVerdict* verdict) {
  *verdict = FileVerdict::kSound;
  // Works in two passes: the first gives the chunks of sound pages an owner, the second blanks the
  // rest. Nothing is written before the first pass has finished, so a file that must be cleared is
  // not partly changed.
  const uint32_t count = file->chunkCount;
  // 0 unreached, else the first chunk of the page that reaches it.
  std::vector<uint32_t> owner(count + 1, 0);
  std::vector<uint32_t> chain;
  uint32_t number = 0;
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
    // Counts positions in the file, which are compared with the numbers stored in the headers.
    ++number;
    const CacheChunkHeader& h = e->header;
    if (!(h.first == 1 && h.state == kCacheChunkInUse && h.contentLength > 0)) continue;
    if (h.number != number) continue;  // a misplaced header: not a page
    chain.clear();
    bool broken = false;
    for (uint32_t n = number;;) {
      if (n > count) {
        *verdict = FileVerdict::kClearAll;  // leaves its file
        return kCacheOk;
      }
      // Meeting a chunk already owned by the page now being followed means the chain has come back
      // on itself; this also ends the walk.
      if (owner[n] == number) {
        *verdict = FileVerdict::kClearAll;  // loops
        return kCacheOk;
      }
      CacheChunkEntry* c = cacheFindEntry(file, n);
      // The owner shows pages already followed; the mark for a page start also catches one that
      // comes later in the file and has no owner yet.
      if (owner[n] != 0 || (n != number && c->header.first == 1)) {
        *verdict = FileVerdict::kClearAll;  // joins another page
        return kCacheOk;
      }
      owner[n] = number;
      chain.push_back(n);
      // A wrong state or number spoils just this page. The walk still goes on to its end, so that
      // loops and joins further along are found and all its chunks are recorded.
      if (c->header.state != kCacheChunkInUse || c->header.number != n) broken = true;
      if (c->header.next == 0) break;
      n = c->header.next;
    }
    if (!broken) {
      uint8_t raw[kCachePageHeaderSize];
      // A failed read ends the check with an error; it is not taken as proof that the page is
      // damaged.
      if (cacheReadAt(file, number, kCacheChunkHeaderSize, raw, sizeof raw) != kCacheOk) return kCacheReadFailed;
      CachePageHeader ph;
      cacheUnpackPageHeader(raw, &ph);
      if (PageBytes(ph, h.contentLength) > static_cast<uint64_t>(chain.size()) * Payload(file)) broken = true;
    }
    if (broken) {
      // Blanked below with the unreached chunks; its chunks stay claimed so
      // that another chain running into them still counts as a join.
      for (uint32_t n : chain) owner[n] = UINT32_MAX;
    }
  }
  number = 0;
  for (CacheChunkEntry* e = file->firstEntry; e; e = e->next) {
    ++number;
    // Chunks of sound pages stay untouched. What remains is unreached chunks, those of broken
    // pages and leftovers of pages whose writing was interrupted.
    if (owner[number] != 0 && owner[number] != UINT32_MAX) continue;
    CacheChunkHeader blank = cacheBlankHeader(number);
    // Skipping headers that are already blank keeps the start of a mostly empty cache from writing
    // to every chunk.
    if (SameHeader(e->header, blank)) continue;
    if (cacheWriteChunkHeader(file, blank) != kCacheOk) return kCacheWriteFailed;
    cacheBlankEntry(e, number);
  }
  // The blanking above changed states without counting, so the counters are set from the list at
  // the end.
  cacheRecount(file);
  return kCacheOk;
}

}  // namespace

int32_t cacheInfoValidity(CacheContext* context, CacheInfo* info) {
  (void)context;
  // First the existence and size of the files are checked, then their chunks, because the second
  // part relies on every chunk lying inside the file.
  const char* failure = nullptr;
  for (CacheFile* f = info->firstFile; f && !failure; f = f->next) {
    // A file with a configured size of 0 is not in use, so a missing stream is no failure for it.
    if (f->fileSize == 0) continue;
    uint32_t size = 0;
    if (!f->stream) failure = "cacheInfoValidity: Cache File Doesn't Exist.";
    else if (zdd_FileGetSize(f->stream, &size) != 0) failure = "cacheInfoValidity: Error in Getting Cache File Size.";
    else if (size != f->chunkCount * f->chunkSize) failure = "cacheInfoValidity: Cache File Size MisMatch.";
  }
  if (failure) {
    CACHE_LOG(ZDD_LOG_ERROR, "%s", failure);
    CACHE_LOG(ZDD_LOG_ERROR, "cacheInfoValidity: Closing and Deleting the Cache files If Mismatch in Size.");
    // One bad file is enough to close and delete all of them. Streams and paths are set to null as
    // they are released, so later code cannot use or free them twice.
    for (CacheFile* f = info->firstFile; f; f = f->next) {
      if (f->stream) zdd_FileClose(f->stream);
      f->stream = nullptr;
      if (f->path) {
        zdd_FileDelete(0, f->path);
        zdi_CUtilsMemFree(info->mem, f->path);
        f->path = nullptr;
      }
    }
    return kCacheFileMismatch;
  }
  for (CacheFile* f = info->firstFile; f; f = f->next) {
    if (!f->stream) continue;
    FileVerdict verdict;
    int32_t status = CheckChunks(f, &verdict);
    if (status != kCacheOk) return status;
    // Clearing covers every file, so the remaining ones need no check and its result is the final
    // one.
    if (verdict == FileVerdict::kClearAll) {
      CACHE_LOG(ZDD_LOG_ERROR, "cacheInfoValidity: Clearing the Cache file If files gets corrupted.");
      return cacheClear(0, info);
    }
  }
  return kCacheOk;
}

// ---- Operator domains

int32_t cacheWriteDomain(CacheContext* context) {
  // Without domains or a path there is nothing to store, which counts as success.
  if (!context->domains || !context->domainPath) return kCacheOk;
  std::FILE* f = nullptr;
  // An existing file is opened for appending, so records written earlier stay in place and new
  // ones follow them.
  if (zdd_FileExists(context->fs, context->domainPath)) {
    f = zdd_FileOpen(context->fs, context->domainPath, ZDD_FILE_APPEND_READ);
    if (!f) {
      CACHE_LOG(ZDD_LOG_ERROR, "cacheWriteDomain: Error in Opening the domain info file for appending.");
      return kCacheDomainFile;
    }
  } else {
    f = zdd_FileOpen(context->fs, context->domainPath, ZDD_FILE_CREATE);
    if (!f) {
      CACHE_LOG(ZDD_LOG_ERROR, "cacheWriteDomain: Error in Creating the domain info file for writting.");
      return kCacheDomainFile;
    }
  }
  int32_t status = kCacheOk;
  for (CacheDomainEntry* d = context->domains; d && status == kCacheOk; d = d->next) {
    // Just the entries marked new are written. The mark is not changed here, so a second call with
    // the same marks appends the same entries again.
    if (d->isNew != 1) continue;
    uint32_t length = static_cast<uint32_t>(std::strlen(d->text));
    uint8_t raw[4];
    // A record is the length in four bytes, low byte first, followed by the text without a
    // terminator. A text of 6 characters takes 10 bytes, and an empty one takes the 4 length bytes
    // alone.
    Put32(raw, length);
    int32_t a = zdd_FileWrite(raw, 1, 4, f);
    int32_t b = length ? zdd_FileWrite(d->text, 1, length, f) : 0;
    // A short write ends the loop, since records after an incomplete one could not be told apart.
    // The file is still closed below and the status is returned.
    if (a != 4 || (length && b != static_cast<int32_t>(length))) {
      CACHE_LOG(ZDD_LOG_ERROR, "cacheWriteDomain: Writting fails - Org_Value[%d] - Written_Value[%d].",
                static_cast<int>(length), static_cast<int>(b));
      status = kCacheWriteFailed;
    }
  }
  zdd_FileClose(f);
  return status;
}

// Returns 1 when the host of the address ends with one of the domains, and 0 otherwise, also when
// the address cannot be parsed.
int32_t cacheMatchOpDomain(CacheContext* context, const char* url) {
  if (!context->domains || !url) return 0;
  CUtilsParsedUrl parsed{};
  if (zdi_CUtilsUrlParse(context->mem, url, 0, &parsed, nullptr) != 0) return 0;
  int32_t match = 0;
  const char* host = parsed.host;
  size_t hostLength = host ? std::strlen(host) : 0;
  for (CacheDomainEntry* d = context->domains; d && !match && host; d = d->next) {
    size_t length = std::strlen(d->text);
    // An empty text would match every host, so it is skipped. A text longer than the host is
    // skipped too, as hostLength - length would wrap.
    if (length == 0 || length > hostLength) continue;
    if (std::memcmp(host + hostLength - length, d->text, length) == 0) match = 1;
  }
  // host points into the parsed address, so this is freed after the loop; the result is a plain
  // number and stays valid.
  zdi_CUtilsUrlFreeParsed(context->mem, &parsed);
  return match;
}
