// OMA DRM content: inline bodies of content class 4 are handed to the
// application to decode (application event 7); the request stays open in a
// pending record until the decoded content (display-engine events 30, 31) and
// usable rights (event 32) arrive. Boxes that show protected content wait in
// the record and are refreshed once the rights allow it.
#pragma once
#include <cstdint>

#include "cutils_nvlist.h"
#include "de_context.h"

struct DeDataNode;
struct DeLayoutItem;
struct DeRequestNode;

// Application events of DRM content.
inline constexpr int32_t kDeAppEventDrmContent = 7;    // DeDrmContent; 0 accepts it
inline constexpr int32_t kDeAppEventDrmUnusable = 9;   // DeDrmIdRecord, or no data
inline constexpr int32_t kDeAppEventDrmRelease = 10;   // DeDrmIdRecord
// Display-engine events of DRM content.
inline constexpr int32_t kDeEventDrmDecoded = 30;  // DeDrmResponse
inline constexpr int32_t kDeEventDrmMore = 31;     // DeDrmPiece
inline constexpr int32_t kDeEventDrmRights = 32;   // DeDrmRights

inline constexpr int kDeDrmRightsWords = 6;
// Six words; the first is the DRM id, the second and third tell usability.
struct DeDrmRights {
  uint32_t words[kDeDrmRightsWords];
};

// The record of application event 7; the application writes drmId.
struct DeDrmContent {
  const char16_t* uri;
  const char* contentType;
  uint32_t inFile;
  void* body;  // bytes, or the UTF-16 file name
  uint32_t bufferSize;
  uint32_t dataLength;
  CUtilsNVList* headers;
  uint32_t moreData;
  uint32_t drmId;  // out
};

struct DeDrmBody {
  uint32_t inFile;
  void* body;  // bytes, or the UTF-16 file name
  uint32_t length;
  uint32_t more;      // 1: further pieces follow
  uint32_t notOwned;  // 1: the body is taken as it is, never copied nor freed
};

// The record of display-engine event 30.
struct DeDrmResponse {
  uint32_t drmId;
  int32_t errorCode;  // 0: decoded
  const char* contentType;
  const DeDrmRights* rights;
  const DeDrmBody* body;  // may be absent
};

// The record of display-engine event 31.
struct DeDrmPiece {
  uint32_t drmId;
  const uint8_t* data;
  uint32_t length;
  uint32_t moreData;
};

struct DeDrmIdRecord {
  uint32_t drmId;
};

struct DeDrmWaitingBox {
  DeLayoutItem* box;
  DeDrmWaitingBox* next;
};

struct DeDrmRecord {
  uint32_t drmId;
  uint32_t final;
  DeDataNode* node;  // the protected body
  DeDrmRights* rights;
  DeDrmWaitingBox* boxes;
  DeDrmRecord* next;
};

// The pending list of a DeContext, made with its first record.
struct DeDrmState {
  DeDrmRecord* first;
};

int32_t deDRMStartContent(DeDataNode* node, DeContext* context);
int32_t deDRMHandleResponse(const DeDrmResponse* response, DeContext* context);
int32_t deDRMHandleResponseMore(const DeDrmPiece* piece, DeContext* context);
int32_t deDRMHandleRightsUpdate(const DeDrmRights* rights, DeContext* context);
int32_t deDRMCopyData(const DeDrmResponse* response, DeContext* context, DeDataNode* node);
int32_t deDRMAddMoreContent(DeContext* context, const DeDrmPiece* piece, DeDataNode* decoded);
int32_t deDRMAddWaitingBox(DeDataNode* node, DeLayoutItem* box, DeContext* context);
void deDRMRemoveWaitingBox(DeDataNode* node, DeLayoutItem* box, DeContext* context);
int32_t deDRMRightsPending(DeContext* context, DeDataNode* node);
uint32_t deDRMGetId(DeContext* context, DeDataNode* node);
// The rights last given for the protected body behind a decoded node (its
// DRM link), as the pending record keeps them; none before the first rights
// or for content that is not protected.
const DeDrmRights* deDRMGetRights(DeContext* context, const DeDataNode* decoded);
void deDRMFreeRecord(DeDataNode* node, DeContext* context);
void deDRMFreeAll(DeContext* context);
// The events 30-32 of zdi_DESetEvent.
int32_t deDRMHandleEvent(DeContext* context, int32_t event, void* data);

// Neighbours this module hands over to. Decoded content is delivered as
// inline content with its DRM record and node; the render glue refreshes the
// waiting boxes and frees every list entry it is given.
int32_t deProcessInlineContent(uint32_t contentClass, DeRequestNode* node, DeResponse* response,
                               DeContext* context, const DeDrmResponse* drm, DeDataNode* drmNode);
int32_t deRefreshDrmBoxes(DeContext* context, DeDrmWaitingBox* boxes);
