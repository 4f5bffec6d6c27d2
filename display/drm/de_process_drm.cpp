// DRM content: the pending list of protected inline bodies.
//
// A record is made when the application accepts a protected body (event 7)
// and lives until its node is freed or the page goes; every id the display
// engine lets go of is reported once (event 10). The decoded content becomes
// a second content node linked both ways with the protected one; it is shown
// only once rights arrive that are usable, and the boxes that wait for it are
// handed to the render glue then. A rights update that comes before the
// decoded content has nothing to apply to and is ignored.
#include "de_drm.h"

#include <cstring>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_datautils.h"
#include "de_process.h"
#include "de_request.h"
#include "de_status.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "de_process_drm";

// Log lines print codes with %x, so a code of -16 appears as 10 instead of fffffff0.
uint32_t magnitude(int32_t code) { return static_cast<uint32_t>(code < 0 ? -code : code); }

// A context that has accepted no protected body has no state at all; that counts as an empty list,
// so lookups need no check of their own.
DeDrmRecord* firstRecord(DeContext* context) {
  return context->drm != nullptr ? context->drm->first : nullptr;
}

// The first match wins: if the application gave one id to two bodies, the record accepted earlier
// is the one found.
DeDrmRecord* findById(DeContext* context, uint32_t id) {
  for (DeDrmRecord* r = firstRecord(context); r != nullptr; r = r->next) {
    if (r->drmId == id) return r;
  }
  return nullptr;
}

DeDrmRecord* findByNode(DeContext* context, const DeDataNode* node) {
  for (DeDrmRecord* r = firstRecord(context); r != nullptr; r = r->next) {
    if (r->node == node) return r;
  }
  return nullptr;
}

// Second word 0 with the third set: not usable yet; anything else is.
bool usable(const DeDrmRights* rights) {
  // Words 1 and 2 of 0 and 5 mean not usable; 0 and 0, or 1 and 5, mean usable. Absent rights are
  // never usable.
  return rights != nullptr && !(rights->words[1] == 0 && rights->words[2] != 0);
}

// Reuses the record's block once it exists, so only the first call can run out of memory. Null
// rights succeed and leave what is kept unchanged.
int32_t keepRights(DeContext* context, DeDrmRecord* record, const DeDrmRights* rights) {
  if (rights == nullptr) return 0;
  if (record->rights == nullptr) {
    record->rights = static_cast<DeDrmRights*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDrmRights)));
    if (record->rights == nullptr) return kDeOutOfMemory;
  }
  *record->rights = *rights;
  // The kept copy carries no id and no last word. Matching a record must therefore go through
  // record->drmId; usable() reads only words 1 and 2 and is not affected.
  record->rights->words[0] = 0;
  record->rights->words[kDeDrmRightsWords - 1] = 0;
  return 0;
}

// Frees the list entries only; the layout items they point to belong to others.
void freeWaiting(DeContext* context, DeDrmRecord* record) {
  DeDrmWaitingBox* w = record->boxes;
  while (w != nullptr) {
    DeDrmWaitingBox* next = w->next;
    zdi_CUtilsMemFree(context->memory, w);
    w = next;
  }
  record->boxes = nullptr;
}

// The caller must have unlinked the record already, since it is freed here. The application gets
// the id in a local copy that is valid only during the event.
void releaseRecord(DeContext* context, DeDrmRecord* record) {
  freeWaiting(context, record);
  DeDrmIdRecord id{record->drmId};
  deRaise(context, kDeAppEventDrmRelease, &id);
  zdi_CUtilsMemFree(context->memory, record->rights);
  zdi_CUtilsMemFree(context->memory, record);
}

void raiseUnusable(DeContext* context, uint32_t id) {
  DeDrmIdRecord record{id};
  deRaise(context, kDeAppEventDrmUnusable, &record);
}

// Takes a decoded node as deDRMCopyData builds it, including one left half filled by a failure.
// The link from the protected node is not cleared here, so the caller has to do that.
void freeDecoded(DeContext* context, DeDataNode* decoded) {
  if (decoded == nullptr) return;
  zdi_CUtilsMemFree(context->memory, decoded->contentType);
  // A body taken as it was stays the application's; a copied file name or
  // buffer is ours (the file itself is never deleted here).
  if ((decoded->flags & kDeDataNotOwned) == 0) zdi_CUtilsMemFree(context->memory, decoded->body);
  zdi_CUtilsMemFree(context->memory, decoded->uri);
  zdi_CUtilsMemFree(context->memory, decoded);
}

// Closes the request that belongs to the node's URI and returns what the deletion returns. Without
// a URI or an open request the code goes back unchanged.
int32_t finishRequest(DeContext* context, DeDataNode* node, int32_t code) {
  DeRequestNode* request = node->uri != nullptr ? deFindRequestNode(context, node->uri, nullptr) : nullptr;
  if (request == nullptr) return code;
  return deProcessDeleteRequest(code, 1, request, context);
}

}  // namespace

// Offers the body to the application and, if it answers 0, appends a record and leaves the request
// open for events 30 to 32. A refusal or a failed allocation is stored in the node and closes the
// request instead.
int32_t deDRMStartContent(DeDataNode* node, DeContext* context) {
  if (node == nullptr || context == nullptr) return kDeBadArgument;
  // Zeroed first, so drmId is 0 if the application accepts without writing one. The pointers are
  // borrowed from the node and nothing is copied.
  DeDrmContent content{};
  content.uri = node->uri;
  content.contentType = node->contentType;
  content.inFile = (node->flags & kDeDataInFile) != 0 ? 1 : 0;
  content.body = node->body;
  content.bufferSize = node->size;
  content.dataLength = node->length;
  content.headers = node->headers;
  content.moreData = (node->flags & kDeDataMoreData) != 0 ? 1 : 0;
  int32_t status = deRaise(context, kDeAppEventDrmContent, &content);
  if (status == 0) {
    if (context->drm == nullptr) {
      context->drm = static_cast<DeDrmState*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDrmState)));
    }
    // The state and the record must come zeroed from the allocator: first, next, rights and boxes
    // are read later without being set here.
    auto* record = context->drm != nullptr
                       ? static_cast<DeDrmRecord*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDrmRecord)))
                       : nullptr;
    if (record == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deDRMStartContent: Memory Error for DRM record -> Len - 1, Size - %d",
              static_cast<int>(sizeof(DeDrmRecord)));
      // The application holds an id it will never hear of again otherwise.
      DeDrmIdRecord id{content.drmId};
      deRaise(context, kDeAppEventDrmRelease, &id);
      status = kDeOutOfMemory;
    } else {
      record->drmId = content.drmId;
      record->node = node;
      DeDrmRecord** tail = &context->drm->first;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = record;
      return 0;
    }
  }
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deDRMStartContent: Error - %x",
          magnitude(status));
  node->errorCode = status;
  return finishRequest(context, node, status);
}

// Builds the decoded node on the side and links it only when everything has succeeded. After a
// failure the partial node is freed and the protected node is as it was, so no caller sees half a
// body.
int32_t deDRMCopyData(const DeDrmResponse* response, DeContext* context, DeDataNode* node) {
  if (response == nullptr || context == nullptr || node == nullptr) return kDeBadArgument;
  // Made once: the response handler makes it before inline processing,
  // which asks for it again.
  if (node->drmLink != nullptr) return 0;
  const DeDrmBody* body = response->body;
  auto* decoded = static_cast<DeDataNode*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDataNode)));
  if (decoded == nullptr) return kDeOutOfMemory;
  decoded->httpStatus = kDeHttpOk;
  decoded->uri = node->uri != nullptr ? zdi_CUtilsWStrDup(context->memory, node->uri) : nullptr;
  decoded->uriHash = node->uriHash;
  // A node without a URI is fine; only a copy that was wanted and not obtained counts as failure.
  bool failed = node->uri != nullptr && decoded->uri == nullptr;
  if (!failed && body != nullptr) {
    decoded->length = body->length;
    if (body->more != 0) decoded->flags |= kDeDataMoreData;
    if (body->notOwned != 0) {
      // The flag set below keeps freeDecoded from freeing this pointer and deDRMAddMoreContent
      // from growing it.
      decoded->body = body->body;
      decoded->size = body->length;
      decoded->flags |= kDeDataNotOwned;
      if (body->inFile != 0) decoded->flags |= kDeDataInFile;
    } else if (body->inFile != 0) {
      decoded->body = body->body != nullptr
                          ? zdi_CUtilsWStrDup(context->memory, static_cast<const char16_t*>(body->body))
                          : nullptr;
      // A missing file name ends here too, and is reported as out of memory like a failed copy.
      if (decoded->body == nullptr) {
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deDRMCopyData: Memory Error for File Name -> Len - %d, Size - %d", 1, 2);
        failed = true;
      }
      decoded->flags |= kDeDataInFile;
    } else {
      // At this length the + 1 below would wrap to 0 and the buffer would be far too small for the
      // copy.
      if (body->length == UINT32_MAX) {
        failed = true;
      } else {
        // One byte more than the data: a length of 10 gives a size of 11. deDRMAddMoreContent
        // keeps the same spare byte when it grows the buffer.
        decoded->body = zdi_CUtilsMemAlloc(context->memory, body->length + 1, 1);
        if (decoded->body == nullptr) {
          zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                  "deDRMCopyData: Memory Error for Buffer -> Len - %d, Size - %d",
                  static_cast<int>(body->length + 1), 1);
          failed = true;
        } else {
          if (body->length > 0 && body->body != nullptr) std::memcpy(decoded->body, body->body, body->length);
          decoded->size = body->length + 1;
        }
      }
    }
  }
  if (!failed && response->contentType != nullptr) {
    decoded->contentType = zdi_CUtilsStrDup(context->memory, response->contentType);
    if (decoded->contentType == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deDRMCopyData: Memory Error for Content Type -> Len - %d, Size - %d",
              static_cast<int>(std::strlen(response->contentType) + 1), 1);
      failed = true;
    }
  }
  if (failed) {
    freeDecoded(context, decoded);
    return kDeOutOfMemory;
  }
  decoded->drmLink = node;
  node->drmLink = decoded;
  return 0;
}

// Checks the answer, keeps the rights, makes the decoded node and then delivers it as inline
// content. An error at any step before delivery is stored in the node and closes its request.
int32_t deDRMHandleResponse(const DeDrmResponse* response, DeContext* context) {
  if (response == nullptr || context == nullptr) return kDeBadArgument;
  DeDrmRecord* record = findById(context, response->drmId);
  if (record == nullptr) return kDeNotFound;
  DeDataNode* node = record->node;
  if ((node->flags & kDeDataMoreData) == 0) record->final = 1;
  // A second answer for the same content would leave the first decoded node behind.
  if (node->drmLink != nullptr) return kDeBadArgument;
  int32_t error = response->errorCode;
  DeRequestNode* request = nullptr;
  uint32_t contentClass = kDeClassNone;
  if (error == 0) {
    // The request may be null from here on; it is passed to inline processing as it is.
    request = node->uri != nullptr ? deFindRequestNode(context, node->uri, nullptr) : nullptr;
    if (response->contentType == nullptr) {
      error = kDeBadArgument;
    } else {
      const uint32_t length = response->body != nullptr ? response->body->length : 0;
      error = deGetContentClass(context, response->contentType, length, 5, &contentClass);
      // Decoded content is never protected again.
      if (error == 0 && contentClass == kDeClassDrm) error = kDeTypeNotShown;
    }
  }
  // An error already standing in the context also stops delivery, even if this content was decoded
  // well.
  if (error == 0 && context->resultCode == 0) {
    int32_t status = keepRights(context, record, response->rights);
    if (status == 0) status = deDRMCopyData(response, context, node);
    if (status != 0) {
      node->errorCode = status;
      // The first error of the context is kept; a later one does not replace it.
      if (context->resultCode == 0) context->resultCode = status;
      return finishRequest(context, node, status);
    }
    return deProcessInlineContent(contentClass, request, nullptr, context, response, node);
  }
  const int32_t code = error != 0 ? error : context->resultCode;
  // If further pieces are announced, the application is not told yet. The error stored below sends
  // each later piece to the failure path of deDRMHandleResponseMore, which raises the event.
  if (response->body == nullptr || response->body->more == 0) {
    raiseUnusable(context, record->drmId);
    record->final = 1;
  }
  node->errorCode = code;
  return finishRequest(context, node, code);
}

// Appends one piece to the decoded body. A body in a file or one that is not owned takes no bytes,
// so for those only the end of the data is noted.
int32_t deDRMAddMoreContent(DeContext* context, const DeDrmPiece* piece, DeDataNode* decoded) {
  if (context == nullptr || piece == nullptr || decoded == nullptr) return kDeBadArgument;
  // Done before the early returns, because the last piece may be empty and must still end the
  // content.
  if (piece->moreData == 0) decoded->flags &= static_cast<uint8_t>(~kDeDataMoreData);
  if ((decoded->flags & (kDeDataInFile | kDeDataNotOwned)) != 0) return 0;
  if (piece->length == 0 || piece->data == nullptr) return 0;
  // Computed in 64 bits so that the sum cannot wrap. With 10 bytes held in a buffer of 11, a piece
  // of 5 needs 16: the buffer grows to 16 and the length becomes 15.
  const uint64_t need = uint64_t(decoded->length) + piece->length + 1;
  if (need > UINT32_MAX) return kDeOutOfMemory;
  if (need > decoded->size) {
    auto* grown = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, static_cast<uint32_t>(need), 1));
    if (grown == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deDRMAddMoreContent: Memory Error for buffer -> Len - %d, Size - %d",
              static_cast<int>(need), 1);
      return kDeOutOfMemory;
    }
    // The old bytes must be copied before their buffer is freed. If the first answer had no body,
    // there is nothing to copy and this piece starts the buffer.
    if (decoded->body != nullptr && decoded->length > 0) std::memcpy(grown, decoded->body, decoded->length);
    zdi_CUtilsMemFree(context->memory, decoded->body);
    decoded->body = grown;
    decoded->size = static_cast<uint32_t>(need);
  }
  std::memcpy(static_cast<uint8_t*>(decoded->body) + decoded->length, piece->data, piece->length);
  decoded->length += piece->length;
  return 0;
}

// Adds the piece to the decoded node and delivers the content with the last one. This needs an
// earlier answer that produced a decoded node and left no error in the protected one.
int32_t deDRMHandleResponseMore(const DeDrmPiece* piece, DeContext* context) {
  if (piece == nullptr || context == nullptr) return kDeBadArgument;
  DeDrmRecord* record = findById(context, piece->drmId);
  if (record == nullptr) return kDeNotFound;
  if (piece->moreData == 0) record->final = 1;
  DeDataNode* node = record->node;
  int32_t status = 0;
  if (node->drmLink != nullptr && node->errorCode == 0) {
    status = deDRMAddMoreContent(context, piece, node->drmLink);
    if (status == 0) {
      DeRequestNode* request = node->uri != nullptr ? deFindRequestNode(context, node->uri, nullptr) : nullptr;
      if (request == nullptr) {
        zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                    "deDRMHandleResponseMore: Request not found - ", node->uri);
        return 0;
      }
      // The request stays open until the last piece has come.
      if (piece->moreData != 0) return 0;
      // The whole decoded body is there: deliver it as inline content.
      return deProcessInlineContent(deRequestKind(request->type), request, nullptr, context, nullptr,
                                    node);
    }
  }
  // Nothing could be delivered: the piece had nowhere to go, or failed.
  const int32_t code = status != 0 ? status : (node->errorCode != 0 ? node->errorCode : kDeNotFound);
  if (context->resultCode == 0 && status == kDeOutOfMemory) context->resultCode = status;
  deRaise(context, kDeAppEventDrmUnusable, nullptr);
  node->errorCode = code;
  return finishRequest(context, node, code);
}

// Applies only to a record that already keeps rights; otherwise the update is dropped and 0
// returned. Unusable rights are stored too, but the boxes go on waiting.
int32_t deDRMHandleRightsUpdate(const DeDrmRights* rights, DeContext* context) {
  if (rights == nullptr || context == nullptr) return kDeBadArgument;
  DeDrmRecord* record = findById(context, rights->words[0]);
  if (record == nullptr || record->rights == nullptr) return 0;
  int32_t status = keepRights(context, record, rights);
  if (status != 0) return status;
  if (!usable(record->rights)) return 0;
  if (record->node->drmLink != nullptr) record->node->drmLink->httpStatus = 0;
  // The list is detached before the call because the render glue frees each entry. Left in the
  // record, the entries would be freed again by freeWaiting.
  DeDrmWaitingBox* boxes = record->boxes;
  record->boxes = nullptr;
  if (boxes == nullptr) return 0;
  return deRefreshDrmBoxes(context, boxes);
}

// Accepts either node of the pair: the link leads from the decoded node to the protected one,
// which is what records hold. Without a record it returns 0 and queues nothing.
int32_t deDRMAddWaitingBox(DeDataNode* node, DeLayoutItem* box, DeContext* context) {
  if (node == nullptr || box == nullptr || context == nullptr) return kDeBadArgument;
  DeDrmRecord* record = findByNode(context, node->drmLink);
  if (record == nullptr) record = findByNode(context, node);
  if (record == nullptr) return 0;
  // A box is queued once per record, so it is not refreshed twice for one update.
  for (DeDrmWaitingBox* w = record->boxes; w != nullptr; w = w->next) {
    if (w->box == box) return 0;
  }
  auto* entry = static_cast<DeDrmWaitingBox*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeDrmWaitingBox)));
  if (entry == nullptr) return kDeOutOfMemory;
  entry->box = box;
  DeDrmWaitingBox** tail = &record->boxes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return 0;
}

void deDRMRemoveWaitingBox(DeDataNode* node, DeLayoutItem* box, DeContext* context) {
  if (box == nullptr || context == nullptr) return;
  // Without a node every record is searched: a box that goes must not be
  // refreshed later, whatever content it waited for.
  for (DeDrmRecord* r = firstRecord(context); r != nullptr; r = r->next) {
    // The node may be the protected or the decoded one, as in deDRMAddWaitingBox.
    if (node != nullptr && r->node != node && r->node != node->drmLink) continue;
    // p points at the link that leads to the entry, so the head needs no special case. After a
    // removal p stays put, because that link already leads to the next entry.
    for (DeDrmWaitingBox** p = &r->boxes; *p != nullptr;) {
      if ((*p)->box == box) {
        DeDrmWaitingBox* gone = *p;
        *p = gone->next;
        zdi_CUtilsMemFree(context->memory, gone);
      } else {
        p = &(*p)->next;
      }
    }
  }
}

// Returns 0 only when usable rights are kept. Bad arguments, no record and no rights all count as
// pending, so content that was never protected also gives 1.
int32_t deDRMRightsPending(DeContext* context, DeDataNode* node) {
  if (context == nullptr || node == nullptr) return 1;
  DeDrmRecord* record = findByNode(context, node);
  if (record == nullptr && node->drmLink != nullptr) record = findByNode(context, node->drmLink);
  if (record == nullptr || record->rights == nullptr || !usable(record->rights)) return 1;
  return 0;
}

// Only the protected node matches here; a decoded node gives 0, the same value as for no record.
uint32_t deDRMGetId(DeContext* context, DeDataNode* node) {
  if (context == nullptr || node == nullptr) return 0;
  DeDrmRecord* record = findByNode(context, node);
  return record != nullptr ? record->drmId : 0;
}

// The result belongs to the record and ends with it. A later rights update overwrites it in place,
// so a caller that needs the old words must copy them.
const DeDrmRights* deDRMGetRights(DeContext* context, const DeDataNode* decoded) {
  if (context == nullptr || decoded == nullptr || decoded->drmLink == nullptr) return nullptr;
  // The protected node itself is not what a box shows.
  if ((decoded->flags & kDeDataDrm) != 0) return nullptr;
  const DeDrmRecord* record = findByNode(context, decoded->drmLink);
  return record != nullptr ? record->rights : nullptr;
}

// To be called before the protected node itself is freed, since the record points to it. The
// decoded node goes even if no record is left.
void deDRMFreeRecord(DeDataNode* node, DeContext* context) {
  if (node == nullptr || context == nullptr) return;
  freeDecoded(context, node->drmLink);
  node->drmLink = nullptr;
  if (context->drm == nullptr) return;
  for (DeDrmRecord** p = &context->drm->first; *p != nullptr; p = &(*p)->next) {
    if ((*p)->node == node) {
      DeDrmRecord* record = *p;
      *p = record->next;
      // Already out of the list when the release event is raised, so a lookup made during the
      // event no longer finds it.
      releaseRecord(context, record);
      return;
    }
  }
}

// Reports and frees each record, then the state. Decoded nodes are not freed here; deDRMFreeRecord
// does that for its node, even after the state is gone.
void deDRMFreeAll(DeContext* context) {
  if (context == nullptr || context->drm == nullptr) return;
  DeDrmRecord* r = context->drm->first;
  // Emptied before the first release event, so no lookup during the events can reach a record that
  // is being freed.
  context->drm->first = nullptr;
  while (r != nullptr) {
    DeDrmRecord* next = r->next;
    releaseRecord(context, r);
    r = next;
  }
  zdi_CUtilsMemFree(context->memory, context->drm);
  context->drm = nullptr;
}

// Null data is refused before the event is looked at, so even an unknown event then gives
// kDeBadArgument and not kDeEventNotHandled.
int32_t deDRMHandleEvent(DeContext* context, int32_t event, void* data) {
  if (context == nullptr || data == nullptr) return kDeBadArgument;
  switch (event) {
    case kDeEventDrmDecoded: return deDRMHandleResponse(static_cast<const DeDrmResponse*>(data), context);
    case kDeEventDrmMore: return deDRMHandleResponseMore(static_cast<const DeDrmPiece*>(data), context);
    case kDeEventDrmRights: return deDRMHandleRightsUpdate(static_cast<const DeDrmRights*>(data), context);
    default: return kDeEventNotHandled;
  }
}
