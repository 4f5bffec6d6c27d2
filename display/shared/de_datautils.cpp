// Content data: the content nodes of an instance, their list, the page
// references that share them, the body files and the redirect placeholders.
//
// A node is made from the first piece of a response and grows with each
// later piece. Where its body lives is decided when it is made and again
// when it grows: a body that arrives from the network (a non-zero request
// id) goes to a file of its own under the temporary folder when the
// in-memory maximum is 0 or the body outgrows a positive maximum; a
// negative maximum, a body made inside the engine and a handed-over buffer
// stay in memory, and so does a body whose file cannot be written (other
// than for lack of memory). A memory body always keeps a zero byte after
// its data and room for at least the larger of the announced and the
// received length, so a server that announces too little overruns nothing.
#include "de_datautils.h"

#include <cstring>

#include "cutils_file.h"
#include "cutils_str.h"
#include "de_drm.h"
#include "de_request.h"
#include "de_status.h"
#include "de_text.h"
#include "zdd_config.h"
#include "zdd_file.h"
#include "zdd_log.h"

namespace {

// Keeps fetched content as nodes that the context and its pages share. A response becomes a node
// in deFillContentToData and then either waits as the context's page data until deCommitPageData
// makes it the start of the list, or is appended to the list at once; later pieces find it again
// by request id. Lookups by URI follow redirect placeholders to the real node, and frame pages
// hold counted references to what they use. The node flags decide how its body is read, as a
// buffer or as a file name, owned or borrowed, so body and flags have to change together. A node
// goes when its last page reference is released or when the whole list is freed.
constexpr const char* kSource = "de_datautils";

// An announced length is only the server's word: memory is set aside for it
// up to this much (and up to a positive in-memory maximum, past which the
// body moves to a file anyway); beyond that the buffer grows as the bytes
// arrive.
constexpr uint32_t kMaxAnnouncedPrealloc = 1u << 20;

// A missing string equals nothing, not even another missing one. The loop stops at the first
// difference or at the end of a, so the last comparison is true only when both ended together.
bool wideEqual(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Makes a negative status readable in hexadecimal logs: -658438 is printed as a0c06. Widening to
// 64 bits first keeps the negation of the smallest int32_t from overflowing.
unsigned magnitude(int32_t code) { return static_cast<unsigned>(-static_cast<int64_t>(code)); }

// Whether a body of this length from this request goes to a file.
bool bodyGoesToFile(const DeContext* context, uint32_t requestId, uint32_t length) {
  if (requestId == 0) return false;  // made inside the engine
  int32_t maximum = context->inMemoryMaximum;
  if (maximum == 0) return true;
  // The limit itself still fits in memory: with a maximum of 1000, a body of 1000 bytes stays and
  // one of 1001 goes to a file. The sign is tested first, so a negative maximum never reaches the
  // cast.
  return maximum > 0 && static_cast<uint32_t>(maximum) < length;
}

// Puts the "#" of a split fragment back: the split wrote a zero in its place
// and the fragment still follows it in the same block.
void restoreFragment(char16_t* url) {
  // Only valid for a URL that really was split. On any other string this would overwrite the only
  // terminator and the text would run on past its end.
  if (url != nullptr) url[de::wideLength(url)] = u'#';
}

// The head and tail are changed only if they point at this node, so a node that was never linked
// leaves the list as it is. Nothing is freed here.
void unlinkNode(DeContext* context, DeDataNode* node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else if (context->firstData == node) {
    context->firstData = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else if (context->lastData == node) {
    context->lastData = node->previous;
  }
  node->previous = nullptr;
  node->next = nullptr;
}

// New nodes go to the tail, which keeps the node placed by deCommitPageData first;
// deAddMoreDataToList relies on that position.
void appendNode(DeContext* context, DeDataNode* node) {
  node->next = nullptr;
  node->previous = context->lastData;
  if (context->lastData != nullptr) {
    context->lastData->next = node;
  } else {
    context->firstData = node;
  }
  context->lastData = node;
}

// The decoded content of a DRM node and its pending record go with it.
void freeDrmRecord(DeContext* context, DeDataNode* node) { deDRMFreeRecord(node, context); }

// Releases the body according to its flags and leaves the node ready to take a new one. For a file
// body the pointer is the file's name: the name is always freed, but the file is deleted only if
// the node owns it. A borrowed memory buffer is just let go. The error code is left alone.
void dropBody(DeContext* context, DeDataNode* node) {
  if (node->body != nullptr) {
    if ((node->flags & kDeDataInFile) != 0) {
      if ((node->flags & kDeDataNotOwned) == 0) {
        deDeleteContentFile(static_cast<const char16_t*>(node->body));
      }
      zdi_CUtilsMemFree(context->memory, node->body);
    } else if ((node->flags & kDeDataNotOwned) == 0) {
      zdi_CUtilsMemFree(context->memory, node->body);
    }
  }
  node->body = nullptr;
  node->flags &= static_cast<uint8_t>(~(kDeDataInFile | kDeDataNotOwned));
  node->length = 0;
  node->size = 0;
}

// Writes the data as a new body file of the node; on success the node's
// body is the file's name.
int32_t startBodyFile(DeContext* context, DeDataNode* node, const uint8_t* data, uint32_t length,
                      const char* where) {
  char16_t* fileName = nullptr;
  // The name depends on the node's URI, content type and headers, so these have to be set before a
  // body file is started.
  int32_t status = deGetContentFileName(context, node, &fileName);
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "%s: Error getting file name - %x",
            where, magnitude(status));
    return status;
  }
  status = deWriteBufferToFile(fileName, data, length);
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "%s: Error writting to file - %x",
            where, magnitude(status));
    // A failed write may leave a partial file behind. It is removed while body and flags are still
    // untouched, so the caller can fall back to memory.
    deDeleteContentFile(fileName);
    zdi_CUtilsMemFree(context->memory, fileName);
    return status;
  }
  // The node now owns the name string. Length and size are left to the caller, which knows how
  // much of the body is to follow.
  node->body = fileName;
  node->flags |= kDeDataInFile;
  return 0;
}

// The size must be at least the length; callers ask for more to leave room for the closing zero
// and later pieces. Returns null when memory runs out.
uint8_t* copyBytes(MemContext* memory, const uint8_t* data, uint32_t length, uint32_t size) {
  auto* buffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(memory, size, 1));
  if (buffer != nullptr && length > 0) std::memcpy(buffer, data, length);
  return buffer;
}

}  // namespace

// Makes a node from the first piece of a response. On success the node takes over the response's
// URL and headers, and a handed-over buffer too; on failure they are all still the caller's. The
// content type is always copied.
int32_t deFillContentToData(uint8_t fragmentSplit, DeContext* context, DeResponse* response,
                            DeDataNode** outNode) {
  if (outNode != nullptr) *outNode = nullptr;
  if (context == nullptr || response == nullptr || outNode == nullptr) return kDeBadArgument;
  // The flags are only OR-ed in and several fields are never set below, so this counts on the
  // allocator returning zeroed memory.
  auto* node = static_cast<DeDataNode*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDataNode)));
  if (node == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deFillContentToData: Memory Error for pstData -> Len - %d, Size - %d", 1,
            static_cast<int>(sizeof(DeDataNode)));
    return kDeOutOfMemory;
  }
  node->httpStatus = response->httpStatus;
  node->length = response->length;
  node->errorCode = response->code;
  if (response->moreData != 0) node->flags |= kDeDataMoreData;
  if (response->fromCache != 0) node->flags |= kDeDataFromCache;
  // The request id and the headers are the node's before its body is named:
  // only network bodies go to files, and a file takes the name the
  // Content-Disposition header gives.
  node->requestId = response->requestId;
  node->headers = response->headers;

  // The split position has to be measured before the "#" is put back. For "p.wml" followed by
  // "top", cut is 5 and the restored URL is "p.wml#top", whose length no longer shows where the
  // split was.
  uint32_t cut = response->url != nullptr ? de::wideLength(response->url) : 0;
  if (fragmentSplit != 0) restoreFragment(response->url);
  node->uri = response->url;
  // deFindDataByURI compares this hash before the text, so it must be taken from the URL with its
  // fragment restored and renewed if the URI ever changes.
  node->uriHash = zdi_CUtilsWStrHash(node->uri);

  int32_t status = 0;
  if (response->contentType != nullptr) {
    node->contentType = zdi_CUtilsStrDup(context->memory, response->contentType);
    if (node->contentType == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deFillContentToData: Memory Error for Content Type -> Len - %d, Size - %d", 1,
              static_cast<int>(std::strlen(response->contentType) + 1));
      status = kDeOutOfMemory;
    }
  }

  bool hasData = response->data != nullptr && response->length > 0;
  // An error response keeps its code and headers but gets no body, even if it came with data.
  if (status == 0 && response->code == 0 && hasData) {
    if (response->bufferHandedOver == 1) {
      node->body = response->data;
      // The buffer has no spare room as far as the node knows, so the next piece makes
      // deAddMoreContentToData move the body to a larger buffer instead of writing past this one.
      node->size = response->length;
      // A buffer made inside the engine is only borrowed; the flag keeps dropBody from freeing it.
      if (response->requestId == 0) node->flags |= kDeDataNotOwned;
    } else {
      uint32_t announced = response->totalLength;
      if (announced > kMaxAnnouncedPrealloc) announced = kMaxAnnouncedPrealloc;
      if (context->inMemoryMaximum > 0 &&
          announced > static_cast<uint32_t>(context->inMemoryMaximum)) {
        announced = static_cast<uint32_t>(context->inMemoryMaximum);
      }
      // With 5000000 bytes announced, a maximum of 65536 and 4096 received, the announced length
      // is cut to 1048576 and then to 65536, so the size becomes 65537. With only 10 announced,
      // the 4096 received bytes win and the size is 4097.
      uint32_t larger = announced > response->length ? announced : response->length;
      // One more byte is added for the closing zero, which would wrap the size to 0 here.
      if (larger == UINT32_MAX) {
        status = kDeOutOfMemory;
      } else {
        node->size = larger + 1;
        bool inMemory = true;
        // The choice uses the bytes received, not the announced length; a body that grows later is
        // judged again in deAddMoreContentToData.
        if (bodyGoesToFile(context, response->requestId, response->length)) {
          status =
              startBodyFile(context, node, response->data, response->length, "deFillContentToData");
          // A file that cannot be written is no reason to lose the content, so the body goes to
          // memory instead. Lack of memory is passed on, since a buffer would need still more.
          inMemory = status != 0 && status != kDeOutOfMemory;
          if (inMemory) status = 0;
        }
        if (inMemory && status == 0) {
          node->body = copyBytes(context->memory, response->data, response->length, node->size);
          if (node->body == nullptr) {
            zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                    "deFillContentToData: Memory Error for Buffer -> Len - %d, Size - %d", 1,
                    static_cast<int>(node->size));
            status = kDeOutOfMemory;
          }
        }
      }
    }
  }
  // Undoes the node without touching what the caller lent. The two pointers are cleared and the
  // URL is split again at cut, so the caller can free or reuse the response as it came.
  if (status != 0) {
    // The URI and the headers stay the caller's.
    node->uri = nullptr;
    node->headers = nullptr;
    if (fragmentSplit != 0 && response->url != nullptr) response->url[cut] = 0;
    dropBody(context, node);
    zdi_CUtilsMemFree(context->memory, node->contentType);
    zdi_CUtilsMemFree(context->memory, node);
    return status;
  }
  node->next = nullptr;
  *outNode = node;
  return 0;
}

// Makes the response the context's waiting page data, replacing any earlier one, and keeps a copy
// of the posted data beside it. Posted data that is a file is not copied. The old page data is
// freed only after the new node exists, so a failed fill leaves it in place.
int32_t deCopyContent(DeResponse* response, DeContext* context) {
  if (context == nullptr || response == nullptr) return kDeBadArgument;
  DeDataNode* node = nullptr;
  int32_t status = deFillContentToData(context->fragmentSplit, context, response, &node);
  // The split mark belongs to this one response, so it is cleared even when the fill failed.
  context->fragmentSplit = 0;
  if (status != 0) return status;
  if (context->pageDataNode != nullptr) deFreePageData(context);
  context->pageDataNode = node;
  const DePostData* post = response->postData;
  if (node->errorCode == 0 && post != nullptr && post->kind != kDePostDataFile &&
      post->data != nullptr && post->length > 0) {
    // The response's post data is not taken over; the copy is what deCommitPageData later moves to
    // the page.
    auto* copy = copyBytes(context->memory, static_cast<const uint8_t*>(post->data), post->length,
                           post->length);
    if (copy == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCopyContent: Memory Error for PagePostData -> Len - %d, Size - %d", 1,
              static_cast<int>(post->length));
      deFreeDataNode(context, node);
      context->pageDataNode = nullptr;
      return kDeOutOfMemory;
    }
    context->pagePostData = copy;
    context->pagePostDataLength = post->length;
  }
  return 0;
}

// The list owns the new node from here on. Its reference count starts at zero, so it stays until a
// page takes and releases a reference or the list is freed. On failure outNode is null and the
// list is unchanged.
int32_t deAddDataToList(uint8_t fragmentSplit, DeResponse* response, DeContext* context,
                        DeDataNode** outNode) {
  DeDataNode* node = nullptr;
  int32_t status = deFillContentToData(fragmentSplit, context, response, &node);
  if (outNode != nullptr) *outNode = node;
  if (status != 0) return status;
  appendNode(context, node);
  return 0;
}

// Records that one address leads to another, so that deResolveDataNode can follow it. On success
// with a node in outNode, the URL, redirect URI and headers belong to that node; success with a
// null outNode means the URL was already listed and nothing was taken.
int32_t deAddRedirectURIToDataList(uint8_t fragmentSplit, char16_t* redirectUri,
                                   DeResponse* response, DeContext* context, DeDataNode** outNode) {
  if (outNode != nullptr) *outNode = nullptr;
  if (context == nullptr || response == nullptr || response->url == nullptr) return kDeBadArgument;
  uint32_t cut = de::wideLength(response->url);
  if (fragmentSplit != 0) restoreFragment(response->url);
  if (deFindDataByURI(context, nullptr, response->url) != nullptr) {
    // The URL and the redirect URI stay the caller's, as they came.
    if (fragmentSplit != 0) response->url[cut] = 0;
    return 0;
  }
  auto* node = static_cast<DeDataNode*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDataNode)));
  if (node == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deAddRedirectURIToDataList: Memory Error for Data -> Len - %d, Size - %d", 1,
            static_cast<int>(sizeof(DeDataNode)));
    if (fragmentSplit != 0) response->url[cut] = 0;
    return kDeOutOfMemory;
  }
  node->flags = kDeDataPlaceholder;
  if (response->moreData != 0) node->flags |= kDeDataMoreData;
  node->uri = response->url;
  node->uriHash = zdi_CUtilsWStrHash(node->uri);
  node->redirectUri = redirectUri;
  node->requestId = response->requestId;
  node->headers = response->headers;
  node->httpStatus = response->httpStatus;
  // A non-zero error code also keeps deAddMoreDataToList from appending body bytes to a
  // placeholder; later successful pieces only update its more-data flag.
  node->errorCode = kDeRedirectPlaceholder;
  appendNode(context, node);
  if (outNode != nullptr) *outNode = node;
  return 0;
}

// Appends one piece to a node's body, wherever that body lives, and moves it from memory to a file
// when it outgrows the maximum. The error code and the more-data flag are updated first, so they
// hold even for a piece without bytes or one whose append fails. The length changes only once the
// bytes are stored.
int32_t deAddMoreContentToData(DeContext* context, const DeContentMore* piece, DeDataNode* node) {
  if (context == nullptr || piece == nullptr || node == nullptr) return kDeBadArgument;
  node->errorCode = piece->code;
  if (piece->moreData != 0) {
    node->flags |= kDeDataMoreData;
  } else {
    node->flags &= static_cast<uint8_t>(~kDeDataMoreData);
  }
  if (piece->data == nullptr || piece->length == 0) return 0;
  // Leaves room for the closing zero as well: with 10 bytes held, the largest piece accepted gives
  // a new length of UINT32_MAX - 1, so newLength + 1 still fits.
  if (piece->length > UINT32_MAX - 1 - node->length) return kDeOutOfMemory;
  uint32_t newLength = node->length + piece->length;

  if (node->body == nullptr) {
    // The first bytes of a body whose first piece had none.
    if (bodyGoesToFile(context, node->requestId, newLength)) {
      int32_t status =
          startBodyFile(context, node, piece->data, piece->length, "deAddMoreContentToData");
      // Any other failure to make the file falls through to the memory path below.
      if (status == kDeOutOfMemory) return status;
      if (status == 0) {
        node->length = newLength;
        node->size = newLength + 1;
        return 0;
      }
    }
    // No buffer exists, so a size left from an earlier step must not count towards the growth; the
    // first buffer is then exactly newLength + 1 bytes.
    node->size = 0;
  } else if ((node->flags & kDeDataInFile) != 0) {
    int32_t status =
        deAppendBufferToFile(static_cast<const char16_t*>(node->body), piece->data, piece->length);
    if (status != 0) return status;
    // The size is kept above the length for a file body too, although no buffer of that size
    // exists.
    if (newLength >= node->size) node->size = newLength + 1;
    node->length = newLength;
    return 0;
  } else if (context->inMemoryMaximum >= 1 && node->requestId != 0 &&
             newLength > static_cast<uint32_t>(context->inMemoryMaximum)) {
    // The body outgrew the maximum: it moves into a file.
    void* buffer = node->body;
    // Remembered before the move, because the old buffer may be freed only after both its bytes
    // and the new piece are in the file.
    uint8_t owned = (node->flags & kDeDataNotOwned) == 0;
    // The buffer is held in a local variable while body takes the file name; each way out below
    // either frees it or puts it back.
    node->body = nullptr;
    int32_t status = startBodyFile(context, node, static_cast<const uint8_t*>(buffer), node->length,
                                   "deAddMoreContentToData");
    if (status == 0) {
      status = deAppendBufferToFile(static_cast<const char16_t*>(node->body), piece->data,
                                    piece->length);
      if (status != 0) {
        // The file holds only part of the body: it goes, the buffer stays.
        deDeleteContentFile(static_cast<const char16_t*>(node->body));
        zdi_CUtilsMemFree(context->memory, node->body);
        // Body and flag go back together; with the flag left set, the buffer would be taken for a
        // file name. Unless memory ran out, the piece is then appended in memory.
        node->flags &= static_cast<uint8_t>(~kDeDataInFile);
        node->body = buffer;
        if (status == kDeOutOfMemory) return status;
      } else {
        if (owned) zdi_CUtilsMemFree(context->memory, buffer);
        // The new file belongs to the node even if the old buffer was borrowed. With the flag left
        // set, dropBody would free the name but leave the file on disk.
        node->flags &= static_cast<uint8_t>(~kDeDataNotOwned);
        node->length = newLength;
        node->size = newLength + 1;
        return 0;
      }
    } else {
      node->body = buffer;
      if (status == kDeOutOfMemory) return status;
    }
  }

  // A body in memory.
  if (node->body == nullptr || newLength >= node->size) {
    // Grown by half again at least, so a body of many small pieces is not
    // copied once per piece.
    uint64_t grown = uint64_t{newLength} + 1;
    uint64_t ahead = uint64_t{node->size} + node->size / 2;
    // With 1000 bytes held in a buffer of 1001 and a piece of 100, the need is 1101 and half again
    // is 1501, so 1501 is taken. The 64-bit sums cannot wrap, and a step beyond 32 bits falls back
    // to the exact need.
    if (ahead > grown && ahead <= UINT32_MAX) grown = ahead;
    auto* buffer =
        static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, static_cast<uint32_t>(grown), 1));
    if (buffer == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deAddMoreContentToData: Memory Error for buffer -> Len - %d, Size - %d", 1,
              static_cast<int>(grown));
      return kDeOutOfMemory;
    }
    if (node->body != nullptr) {
      std::memcpy(buffer, node->body, node->length);
      // A borrowed buffer stays with its owner; the node goes on with its own copy, which is why
      // the flag is cleared next.
      if ((node->flags & kDeDataNotOwned) == 0) zdi_CUtilsMemFree(context->memory, node->body);
    }
    node->flags &= static_cast<uint8_t>(~kDeDataNotOwned);
    node->body = buffer;
    node->size = static_cast<uint32_t>(grown);
  }
  auto* bytes = static_cast<uint8_t*>(node->body);
  std::memcpy(bytes + node->length, piece->data, piece->length);
  // There is always room for this byte, since the buffer was replaced above whenever newLength
  // reached its size.
  bytes[newLength] = 0;
  node->length = newLength;
  return 0;
}

// Finds the node a later piece belongs to and applies it. Pieces for an unknown request, or for a
// node that already had its last piece, are ignored with status 0 and a null outNode. Otherwise
// outNode is set even when appending failed, so the status must be checked as well.
int32_t deAddMoreDataToList(const DeContentMore* piece, DeContext* context, DeDataNode** outNode) {
  if (outNode != nullptr) *outNode = nullptr;
  if (context == nullptr || piece == nullptr) return kDeBadArgument;
  DeDataNode* node = deFindDataById(context, piece->requestId);
  if (node == nullptr) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "deAddMoreDataToList: Data not found in list - %d", static_cast<int>(piece->requestId));
    return 0;
  }
  if ((node->flags & kDeDataMoreData) == 0) return 0;
  int32_t status = 0;
  if (piece->code != 0) {
    // The first node of the list keeps what it has received so far when its transfer breaks off;
    // other nodes lose their partial body.
    if (node != context->firstData) dropBody(context, node);
    node->errorCode = piece->code;
    if (piece->moreData != 0) {
      node->flags |= kDeDataMoreData;
    } else {
      node->flags &= static_cast<uint8_t>(~kDeDataMoreData);
    }
  } else if (context->resultCode == 0 && node->errorCode == 0 && piece->data != nullptr &&
             piece->length > 0) {
    status = deAddMoreContentToData(context, piece, node);
  } else if (piece->moreData != 0) {
    node->flags |= kDeDataMoreData;
  } else {
    node->flags &= static_cast<uint8_t>(~kDeDataMoreData);
  }
  if (outNode != nullptr) *outNode = node;
  return status;
}

// Returns the first match in list order. Zero is not treated specially, so it finds the first node
// that has no network request.
DeDataNode* deFindDataById(DeContext* context, uint32_t requestId) {
  if (context == nullptr) return nullptr;
  for (DeDataNode* node = context->firstData; node != nullptr; node = node->next) {
    if (node->requestId == requestId) return node;
  }
  return nullptr;
}

// Searches in a circle beginning after start, so repeated calls can step through nodes with the
// same URI, and start itself is never returned. Without a start the list is read once from its
// head. The comparison is exact and includes any fragment.
DeDataNode* deFindDataByURI(DeContext* context, DeDataNode* start, const char16_t* uri) {
  if (context == nullptr || uri == nullptr) return nullptr;
  uint32_t hash = zdi_CUtilsWStrHash(uri);
  DeDataNode* node = start != nullptr ? start->next : context->firstData;
  bool wrapped = start == nullptr;
  while (true) {
    if (node == nullptr) {
      // The end of the list may be passed only once, which ends the search even if start is not in
      // the list.
      if (wrapped) return nullptr;
      wrapped = true;
      node = context->firstData;
      continue;
    }
    if (node == start) return nullptr;
    if (node->uriHash == hash && wideEqual(node->uri, uri)) return node;
    node = node->next;
  }
}

// Each hop searches onward from the placeholder, so one that names its own URI can still find a
// real node with that URI, but never itself.
DeDataNode* deResolveDataNode(DeContext* context, const char16_t* uri) {
  DeDataNode* node = deFindDataByURI(context, nullptr, uri);
  // A chain of placeholders is followed a bounded number of steps, so a loop
  // of redirections ends with no node.
  int32_t steps = zdd_CfgGetMaxInterPageLoads();
  while (node != nullptr && (node->flags & kDeDataPlaceholder) != 0) {
    // With a limit of 3, three placeholders in a row are followed and a fourth gives no node.
    if (steps-- <= 0) return nullptr;
    node = deFindDataByURI(context, node, node->redirectUri);
  }
  return node;
}

// Finds the content for an address used inside a page. A frame page gets a reference that keeps
// the node alive, made at most once per page here; the top page, or no page at all, gets the node
// without one. outNewReference is 1 only if this call added the reference.
int32_t deGetInlineDataNode(const char16_t* uri, DeContext* context, DeDataNode** outNode,
                            uint8_t* outNewReference) {
  if (outNode != nullptr) *outNode = nullptr;
  if (outNewReference != nullptr) *outNewReference = 0;
  if (context == nullptr || uri == nullptr || outNode == nullptr) return kDeBadArgument;
  DeDataNode* node = deResolveDataNode(context, uri);
  if (node == nullptr) return kDeNotFound;
  // Stands in the decoded content for a DRM node that has it. References are still counted on the
  // outer node, so the returned pointer may differ from the one to release.
  auto shown = [](DeDataNode* n) {
    return ((n->flags & kDeDataDrm) != 0 && n->drmLink != nullptr) ? n->drmLink : n;
  };
  DePageContext* page = context->currentPage;
  if (page == nullptr || page == context->topPage) {
    *outNode = shown(node);
    return 0;
  }
  // A frame page shows decoded DRM content once its rights allow it.
  auto released = [context, &shown](DeDataNode* n) {
    DeDataNode* out = shown(n);
    // Only the status of the linked content is reset, and only from HTTP OK when no rights are
    // pending; any other status is left as it is.
    if (out != n && out->httpStatus == kDeHttpOk && deDRMRightsPending(context, n) == 0) out->httpStatus = 0;
    return out;
  };
  for (DePageDataRef* ref = page->firstDataRef; ref != nullptr; ref = ref->next) {
    if (ref->node == node) {
      *outNode = released(node);
      return 0;
    }
  }
  int32_t status = deAddPageReference(node, context, page);
  if (status != 0) return status;
  if (outNewReference != nullptr) *outNewReference = 1;
  *outNode = released(node);
  return 0;
}

// Adds one counted reference at the tail of the page's list. Duplicates are not checked: adding a
// node twice raises its count by two, and each reference then has to be removed.
int32_t deAddPageReference(DeDataNode* node, DeContext* context, DePageContext* page) {
  if (node == nullptr || context == nullptr || page == nullptr) return kDeBadArgument;
  auto* ref =
      static_cast<DePageDataRef*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DePageDataRef)));
  if (ref == nullptr) return kDeOutOfMemory;
  // The count rises only after the reference was allocated, so a failure leaves both page and node
  // unchanged.
  ref->node = node;
  ++node->refCount;
  if (page->lastDataRef != nullptr) {
    page->lastDataRef->next = ref;
  } else {
    page->firstDataRef = ref;
  }
  page->lastDataRef = ref;
  return 0;
}

// Gives back one reference and destroys the node with the last one. A node with a count of zero
// was never referenced and is left alone, which also keeps the count from passing below zero.
void deReleaseDataNode(DeContext* context, DeDataNode* node) {
  if (context == nullptr || node == nullptr || node->refCount == 0) return;
  if (--node->refCount > 0) return;
  // The node leaves the list before it is freed, so no neighbour is left pointing at it. The DRM
  // record goes before the node as well, because it is looked up through it.
  unlinkNode(context, node);
  if ((node->flags & kDeDataDrm) != 0) freeDrmRecord(context, node);
  deFreeDataNode(context, node);
}

// Removes a single reference, the oldest to this node, and may free the node with it; the caller
// must not use the node afterwards unless it holds another reference.
int32_t deRemovePageReference(DeDataNode* node, DeContext* context, DePageContext* page) {
  if (node == nullptr || context == nullptr || page == nullptr) return kDeBadArgument;
  DePageDataRef* before = nullptr;
  for (DePageDataRef* ref = page->firstDataRef; ref != nullptr; before = ref, ref = ref->next) {
    if (ref->node != node) continue;
    if (before != nullptr) {
      before->next = ref->next;
    } else {
      page->firstDataRef = ref->next;
    }
    // If the last reference goes, the tail moves back one, or to null when the list is now empty;
    // otherwise the next append would write through freed memory.
    if (page->lastDataRef == ref) page->lastDataRef = before;
    zdi_CUtilsMemFree(context->memory, ref);
    deReleaseDataNode(context, node);
    return 0;
  }
  return kDeNotFound;
}

// Frees all of a page's references. Mode 1 also releases the nodes, so it has to run while they
// still exist; any other mode never touches them and leaves their counts as they are.
void deFreePageReferences(uint32_t mode, DeContext* context, DePageContext* page) {
  if (context == nullptr || page == nullptr) return;
  DePageDataRef* ref = page->firstDataRef;
  page->firstDataRef = nullptr;
  page->lastDataRef = nullptr;
  while (ref != nullptr) {
    DePageDataRef* next = ref->next;
    if (mode == 1) deReleaseDataNode(context, ref->node);
    zdi_CUtilsMemFree(context->memory, ref);
    ref = next;
  }
}

// The node stays in the list with its URI, headers and flags for pending pieces; just the body and
// its length and size are reset.
void deDropDataBody(DeContext* context, DeDataNode* node) {
  if (context != nullptr && node != nullptr) dropBody(context, node);
}

// Frees the node and what it owns, but neither unlinks it nor frees its DRM record; callers do
// that first where it applies. A null node is accepted.
void deFreeDataNode(DeContext* context, DeDataNode* node) {
  if (context == nullptr || node == nullptr) return;
  zdi_CUtilsMemFree(context->memory, node->uri);
  zdi_CUtilsMemFree(context->memory, node->contentType);
  dropBody(context, node);
  zdi_CUtilsMemFree(context->memory, node->redirectUri);
  // For a network node the headers are not freed here but passed along with the content-done
  // event. Without a request or a callback there is nobody to tell, and they are freed directly.
  if (node->requestId != 0 && context->appCallback != nullptr) {
    deSendContentDone(node->requestId, node->headers, context);
  } else {
    zdi_CUtilsNVListFree(context->memory, node->headers);
  }
  zdi_CUtilsMemFree(context->memory, node);
}

void deFreePageData(DeContext* context) {
  if (context == nullptr) return;
  deFreeDataNode(context, context->pageDataNode);
  context->pageDataNode = nullptr;
  // Outside the node's own release, so posted data is freed even when no page node is waiting.
  zdi_CUtilsMemFree(context->memory, context->pagePostData);
  context->pagePostData = nullptr;
  context->pagePostDataLength = 0;
}

namespace {
// Compares pointers, not text: the question is whether a request shares this very block, and an
// equal copy elsewhere does not matter.
bool requestHoldsUri(const DeContext* context, const char16_t* uri) {
  if (uri == nullptr) return false;
  for (const DeRequestNode* r = context->firstRequest; r != nullptr; r = r->next)
    if (r->uri == uri) return true;
  return false;
}
}  // namespace

// Frees every node whatever its reference count, so page references left over must afterwards be
// freed in a mode that does not touch the nodes.
void deFreeDataList(DeContext* context) {
  if (context == nullptr) return;
  DeDataNode* node = context->firstData;
  // The list is emptied before the loop because freeing a node can call the application; a lookup
  // made from there then finds nothing instead of a node half freed.
  context->firstData = nullptr;
  context->lastData = nullptr;
  while (node != nullptr) {
    DeDataNode* next = node->next;
    if ((node->flags & kDeDataDrm) != 0) freeDrmRecord(context, node);
    // A URI that a request of the list still holds is the request list's to free (a
    // request that freed its block cleared it here first).
    if (requestHoldsUri(context, node->uri)) node->uri = nullptr;
    deFreeDataNode(context, node);
    node = next;
  }
}

// Turns the waiting page data into the first node of the list and moves its posted data to the
// current page. Does nothing when no page data waits.
void deCommitPageData(DeContext* context) {
  if (context == nullptr || context->pageDataNode == nullptr) return;
  DeDataNode* node = context->pageDataNode;
  node->previous = nullptr;
  node->next = nullptr;
  // Head and tail are simply overwritten, so the list has to be emptied beforehand; nodes still in
  // it would no longer be reachable.
  context->firstData = node;
  context->lastData = node;
  if (DePageContext* page = context->currentPage) {
    zdi_CUtilsMemFree(context->memory, page->postData);
    page->postData = context->pagePostData;
    page->postDataLength = context->pagePostDataLength;
    page->pageType = context->pageType;
  } else {
    zdi_CUtilsMemFree(context->memory, context->pagePostData);
  }
  // Node and posted data have new owners or were freed, so the pointers are cleared to keep
  // deFreePageData from freeing them again.
  context->pageDataNode = nullptr;
  context->pagePostData = nullptr;
  context->pagePostDataLength = 0;
}

// Reads exactly length bytes into a new buffer with one spare byte after them, which is why a
// length of UINT32_MAX is refused. A longer file is read only up to length, a shorter one is an
// error. The caller owns the buffer; on failure it gets null.
int32_t deReadFileToBuffer(MemContext* memory, const char16_t* fileName, uint32_t length,
                           uint8_t** outBuffer) {
  if (outBuffer == nullptr) return kDeBadArgument;
  *outBuffer = nullptr;
  if (fileName == nullptr) return kDeBadArgument;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != 0) return kDeFileSystemFailed;
  int32_t status = 0;
  std::FILE* file = nullptr;
  uint8_t* buffer = nullptr;
  if (zdd_FileExists(fs, fileName) != 1) {
    status = kDeFileMissing;
  } else if ((file = zdd_FileOpen(fs, fileName, ZDD_FILE_READ)) == nullptr) {
    status = kDeFileOpenFailed;
  } else if (length == UINT32_MAX || (buffer = static_cast<uint8_t*>(
                                          zdi_CUtilsMemAlloc(memory, length + 1, 1))) == nullptr) {
    status = kDeOutOfMemory;
  } else {
    uint32_t got = 0;
    // A read may return fewer bytes than asked for, so reading goes on from where it stopped until
    // the length is reached.
    while (got < length) {
      int32_t n = zdd_FileRead(buffer + got, 1, length - got, file);
      if (n <= 0) {
        status = kDeFileReadFailed;  // a read error, or the file ended early
        break;
      }
      got += static_cast<uint32_t>(n);
    }
  }
  if (file != nullptr) zdd_FileClose(file);
  zdd_FileSystemRelease(fs);
  if (status != 0) {
    zdi_CUtilsMemFree(memory, buffer);
    return status;
  }
  *outBuffer = buffer;
  return 0;
}

// Shared by creating and appending; only the mode differs. Missing data is accepted when the
// length is 0, in which case the file is just opened and closed.
static int32_t writeFile(const char16_t* fileName, const uint8_t* data, uint32_t length,
                         int32_t mode) {
  if (fileName == nullptr || (data == nullptr && length > 0)) return kDeBadArgument;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != 0) return kDeFileSystemFailed;
  std::FILE* file = zdd_FileOpen(fs, fileName, mode);
  if (file == nullptr) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deWriteBufferToFile: Error opening the file - ", fileName);
    zdd_FileSystemRelease(fs);
    return kDeFileOpenFailed;
  }
  int32_t status = 0;
  if (length > 0 && zdd_FileWrite(data, 1, length, file) != static_cast<int32_t>(length)) {
    status = kDeFileWriteFailed;
  }
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed write,
  // unless an earlier error is already set.
  if (zdd_FileClose(file) != 0 && status == 0) status = kDeFileWriteFailed;
  zdd_FileSystemRelease(fs);
  return status;
}

int32_t deWriteBufferToFile(const char16_t* fileName, const uint8_t* data, uint32_t length) {
  return writeFile(fileName, data, length, ZDD_FILE_CREATE);
}

int32_t deAppendBufferToFile(const char16_t* fileName, const uint8_t* data, uint32_t length) {
  return writeFile(fileName, data, length, ZDD_FILE_APPEND);
}

// Deletes the file only; the name string remains the caller's to free.
int32_t deDeleteContentFile(const char16_t* fileName) {
  if (fileName == nullptr) return kDeBadArgument;
  zdd_FileSystem fs = 0;
  zdd_FileSystemInit(&fs);
  int32_t status = zdd_FileDelete(fs, fileName);
  zdd_FileSystemRelease(fs);
  return status;
}

// Swaps a file body for a buffer in place: the file name in body is replaced and the flags follow.
// A body already in memory is a success with nothing done, and a failed read leaves body, flags
// and file as they were.
int32_t deLoadFileBody(MemContext* memory, uint32_t length, uint8_t* flags, void** body) {
  if (flags == nullptr || body == nullptr || *body == nullptr) return kDeMissingArgument;
  if ((*flags & kDeDataInFile) == 0) return 0;
  auto* fileName = static_cast<char16_t*>(*body);
  uint8_t* buffer = nullptr;
  int32_t status = deReadFileToBuffer(memory, fileName, length, &buffer);
  if (status != 0) return status;
  *flags = static_cast<uint8_t>(*flags & ~kDeDataInFile);
  // A borrowed file stays on disk. The ownership flag is cleared only after this test, since the
  // new buffer always belongs to the caller's record.
  if ((*flags & kDeDataNotOwned) == 0) deDeleteContentFile(fileName);
  *flags = static_cast<uint8_t>(*flags & ~kDeDataNotOwned);
  zdi_CUtilsMemFree(memory, fileName);
  *body = buffer;
  return 0;
}

// Builds a new file name in the temporary folder from the node's URI, content type and
// Content-Disposition header, converts it to UTF-16 and has it made unique, so two bodies with the
// same name do not share a file. The caller frees the result.
int32_t deGetContentFileName(DeContext* context, DeDataNode* node, char16_t** outFileName) {
  if (outFileName == nullptr) return kDeBadArgument;
  *outFileName = nullptr;
  if (context == nullptr || node == nullptr || context->tempFolder == nullptr) {
    return kDeBadArgument;
  }
  const char* disposition = deGetHeaderValue(node->headers, "Content-Disposition");
  char* name = nullptr;
  int32_t nameLength = 0;
  // The name is reduced to a plain base name, so the file stays in the folder.
  int32_t status = zdi_CUtilsFileGetName(context->memory, node->uri, node->contentType, disposition,
                                         kDeDefaultContentName, &name, &nameLength);
  if (status != 0) return status;
  if (name == nullptr) {
    name = zdi_CUtilsStrDup(context->memory, kDeDefaultContentName);
    if (name == nullptr) return kDeOutOfMemory;
  }
  char16_t* wideName = nullptr;
  status = zdi_CUtilsStrToWStrAlloc(context->memory, name, &wideName);
  zdi_CUtilsMemFree(context->memory, name);
  // A conversion that reports success but gives no string is treated as lack of memory, so the
  // next call never sees a null name.
  if (status != 0 || wideName == nullptr) return status != 0 ? status : kDeOutOfMemory;
  char separator[2] = {context->pathSeparator[0] != 0 ? context->pathSeparator[0] : '/', 0};
  status = zdi_CUtilsFileGetUniqueName(context->memory, separator, context->tempFolder, wideName,
                                       outFileName);
  zdi_CUtilsMemFree(context->memory, wideName);
  return status;
}

// Returns the first string-typed header of that name, ignoring ASCII case. The pointer leads into
// the header list, so it is valid only as long as the list and must not be freed.
const char* deGetHeaderValue(const CUtilsNVList* headers, const char* name) {
  if (name == nullptr) return nullptr;
  for (const CUtilsNVList* h = headers; h != nullptr; h = h->next) {
    if (h->name == nullptr || h->type != kNVTypeStr) continue;
    const char* a = h->name;
    const char* b = name;
    while (*a != 0 && *b != 0 &&
           ((*a >= 'A' && *a <= 'Z') ? *a + 32 : *a) == ((*b >= 'A' && *b <= 'Z') ? *b + 32 : *b)) {
      ++a;
      ++b;
    }
    // Both names must end together; otherwise "Refresh" would match a header that merely begins
    // with it.
    if (*a == 0 && *b == 0) return h->value.str;
  }
  return nullptr;
}

// Unlike deGetHeaderValue this returns a new UTF-16 string that the caller frees. A missing header
// is reported as not found, with a null value.
int32_t deGetHeaderWideValue(MemContext* memory, const CUtilsNVList* headers, const char* name,
                             char16_t** outValue) {
  if (outValue == nullptr) return kDeBadArgument;
  *outValue = nullptr;
  const char* value = deGetHeaderValue(headers, name);
  if (value == nullptr) return kDeNotFound;
  return zdi_CUtilsStrToWStrAlloc(memory, value, outValue);
}

int32_t deSendContentDone(uint32_t requestId, CUtilsNVList* headers, DeContext* context) {
  if (context == nullptr || context->appCallback == nullptr) return kDeBadArgument;
  // The record lives on the stack, so it is valid only during the callback.
  DeContentDone record{requestId, headers};
  return context->appCallback(context->appData, context->ownerWindow, kDeAppEventContentDone,
                              &record);
}
