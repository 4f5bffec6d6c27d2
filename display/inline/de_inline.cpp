// Inline bodies of the page on screen: the class check per request type,
// keeping the body, delivery to every user of the request (sliced by work
// units and continued from the inline-content timer), objects whose size
// comes later, style sheets into the page's sheet, and the end of a request.
#include "de_inline.h"

#include <cstring>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_draw.h"
#include "de_le.h"
#include "de_process.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdd_mmi.h"
#include "zdd_timerapi.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_inline";

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGE(...) zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

unsigned mag(int32_t code) { return unsigned(code < 0 ? -int64_t(code) : code); }

bool startsWith(const char* text, const char* prefix) { return zdi_CUtilsStrStartsWith(text, prefix) != 0; }

// The UTF-16 compare of two texts (the null text first).
int32_t wideCompare(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

bool isSheet(int32_t type) { return type >= kDeReqLinkedSheet && type <= kDeReqImportedSheet; }
bool isPicture(int32_t type) { return type >= kDeReqImage && type <= kDeReqObject; }

bool expectsMore(const DeDataNode* node) { return (node->flags & kDeDataMoreData) != 0; }

// A user of the body whose box is not laid out yet: a cache answers the
// request at once, inside the layout slice that made it, before the
// element's placeholder exists.
bool awaitsItsBox(const DeRequestNode* request) {
  for (const DeRequestHandle* h = request->handles; h != nullptr; h = h->next) {
    if (h->type != kDeReqImage && h->type != kDeReqObject) continue;
    const auto* element = static_cast<const XMLNode*>(h->userData);
    if (element != nullptr && element->reserved == nullptr) return true;
  }
  return false;
}

// Every user of the body is an image whose box is not on the screen yet and that takes
// its size from the body: the arrival draws nothing now, the layout draws the box with
// the image when it reaches it (laid out again at the image's size).
bool noUserIsDrawn(const DeRequestNode* request) {
  if (request->handles == nullptr) return false;
  for (const DeRequestHandle* h = request->handles; h != nullptr; h = h->next) {
    if (h->type != kDeReqImage) return false;
    const auto* element = static_cast<const XMLNode*>(h->userData);
    const auto* item = element != nullptr ? static_cast<const DeLayoutItem*>(element->reserved) : nullptr;
    if (item == nullptr) continue;
    if (item->controlOwner != nullptr && item->control != nullptr) return false;
    const bool sized = item->style != nullptr && item->style->width > 0 && item->style->height > 0;
    if (sized) return false;
  }
  return true;
}

// What the arrival of an image body changes on the screen: for every user of the body whose
// placeholder is drawn, the placeholder's box and the image's own rectangle, in one
// rectangle. False when a user is of another kind (a sheet, a background, an object): those
// repaint the whole screen. An empty rectangle when nothing drawn changes.
bool arrivalArea(DeContext* context, const DeRequestNode* request, const DeDataNode* node, zdd_MMIRect* area) {
  DePageContext* saved = context->currentPage;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool any = false, fits = true;
  for (const DeRequestHandle* h = request->handles; h != nullptr && fits; h = h->next) {
    if (h->type != kDeReqImage) {
      fits = false;
      break;
    }
    const auto* element = static_cast<const XMLNode*>(h->userData);
    const auto* item = element != nullptr ? static_cast<const DeLayoutItem*>(element->reserved) : nullptr;
    if (item == nullptr || item->controlOwner == nullptr || item->control == nullptr) continue;
    context->currentPage = h->page;
    zdd_MMIRect box{}, image{};
    deGetBoxRect(context, item, &box);
    image = box;
    deGetZoomedImageSize(kDeImageFitMode, context, item, node, &image);
    for (const zdd_MMIRect& r : {box, image}) {
      if (r.width <= 0 || r.height <= 0) continue;
      if (!any || r.x < left) left = r.x;
      if (!any || r.y < top) top = r.y;
      if (!any || r.x + r.width > right) right = r.x + r.width;
      if (!any || r.y + r.height > bottom) bottom = r.y + r.height;
      any = true;
    }
  }
  context->currentPage = saved;
  *area = any ? zdd_MMIRect{left, top, right - left, bottom - top} : zdd_MMIRect{0, 0, 0, 0};
  return fits;
}

// A body that can be shown: a complete 200 answer with bytes.
bool goodBody(const DeDataNode* node) {
  return node->httpStatus == kDeHttpOk && node->errorCode == 0 && node->body != nullptr && node->length > 0;
}

void logRefused(int32_t type, const char* contentType) {
  const char* shown = contentType != nullptr ? contentType : "";
  if (type == kDeReqFrame) {
    LOGE("deProcessInlineContent: Received '%s' for embed page type", shown);
  } else if (isSheet(type)) {
    LOGE("deProcessInlineContent: Received '%s' for css type", shown);
  } else if (type >= kDeReqImage && type <= kDeReqListImage) {
    LOGE("deProcessInlineContent: Received '%s' for image type", shown);
  } else {
    LOGE("deProcessInlineContent: Received '%s' for object type", shown);
  }
}

DeRequestNode* findRequest(DeContext* context, const char16_t* url) {
  if (url == nullptr) return nullptr;
  char16_t* probe = zdi_CUtilsWStrDup(context->memory, url);
  if (probe == nullptr) return nullptr;
  char16_t* fragment = nullptr;
  zdi_DESplitUrlFragment(context, probe, &fragment);
  DeRequestNode* node = deFindRequestNode(context, probe, nullptr);
  zdi_CUtilsMemFree(context->memory, probe);
  return node;
}

bool listed(const DeContext* context, const DeRequestNode* node) {
  for (const DeRequestNode* n = context->firstRequest; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

// The body of an arrived request: the node the list keeps for its URI.
DeDataNode* bodyOf(DeContext* context, const DeRequestNode* request) {
  DeDataNode* found = nullptr;
  for (DeDataNode* d = context->firstData; d != nullptr; d = d->next) {
    if (d->uri == nullptr || (d->flags & kDeDataPlaceholder) != 0) continue;
    char16_t* probe = zdi_CUtilsWStrDup(context->memory, d->uri);
    if (probe == nullptr) continue;
    char16_t* fragment = nullptr;
    zdi_DESplitUrlFragment(context, probe, &fragment);
    const bool same = wideCompare(probe, request->uri) == 0;
    zdi_CUtilsMemFree(context->memory, probe);
    if (same) found = (d->flags & kDeDataDrm) != 0 && d->drmLink != nullptr ? d->drmLink : d;
  }
  return found;
}

void dropSizeWait(DeContext* context, const DeRequestNode* request) {
  DeObjectSizeWait** at = &context->objectSizeWaits;
  while (*at != nullptr) {
    if ((*at)->request == request) {
      DeObjectSizeWait* gone = *at;
      *at = gone->next;
      zdi_CUtilsMemFree(context->memory, gone);
    } else {
      at = &(*at)->next;
    }
  }
}

// The inline-content work still to do for a request that goes.
void dropInlineWork(DeContext* context, const DeRequestNode* request) {
  DeInlineTimerRecord* record = context->inlineTimer;
  if (record == nullptr) return;
  DeInlineTimerItem** at = &record->items;
  while (*at != nullptr) {
    if ((*at)->node == request) {
      DeInlineTimerItem* gone = *at;
      *at = gone->next;
      zdi_CUtilsMemFree(context->memory, gone);
    } else {
      at = &(*at)->next;
    }
  }
}

// A content node holds this very address block (an inline answer hands back its request's).
bool holdsBlock(const DeContext* context, const char16_t* uri) {
  if (uri == nullptr) return false;
  for (const DeDataNode* d = context->firstData; d != nullptr; d = d->next) {
    if (d->uri == uri) return true;
  }
  return context->pageDataNode != nullptr && context->pageDataNode->uri == uri;
}

// Shared by the response and the decoded-content entries.
int32_t processInline(uint32_t contentClass, DeRequestNode* request, DeResponse* response, DeContext* context,
                      const DeDrmResponse* drm, DeDataNode* drmNode) {
  const char* type = response != nullptr ? response->contentType : drm != nullptr ? drm->contentType : nullptr;
  if (deInlineClassFits(request->type, contentClass, type) == 0) {
    logRefused(request->type, type);
    if (response != nullptr) {
      response->code = kDeTypeNotShown;
      return deSetInlineErrorContent(request, response, context);
    }
    if (drmNode != nullptr) {
      drmNode->errorCode = kDeTypeNotShown;
      if (!expectsMore(drmNode)) {
        DeDrmIdRecord id{deDRMGetId(context, drmNode)};
        deRaise(context, kDeAppEventDrmUnusable, &id);
      }
    }
    return deProcessDeleteRequest(kDeTypeNotShown, 1, request, context);
  }
  DeDataNode* data = nullptr;
  if (response != nullptr) {
    if (holdsBlock(context, response->url)) {
      // A second answer while the first still arrives: the request stays the first's, and
      // no second node may take over the request's URI block (both would free it).
      LOGE("deProcessInlineContent: A content node already holds this request's address");
      deSendContentDone(response->requestId, response->headers, context);
      response->headers = nullptr;
      return 0;
    }
    const int32_t status = deAddDataToList(request->fragmentSplit, response, context, &data);
    if (status != 0) {
      LOGE("deProcessInlineContent: Error Adding to data list - %x", mag(status));
      deSendContentDone(response->requestId, response->headers, context);
      response->headers = nullptr;
      return deProcessDeleteRequest(status, 1, request, context);
    }
    // The node took the address and the headers over.
    response->url = nullptr;
    response->headers = nullptr;
  } else {
    if (drmNode == nullptr) return kDeBadArgument;
    const int32_t status = deDRMCopyData(drm, context, drmNode);
    if (status != 0) return deProcessDeleteRequest(status, 1, request, context);
    data = drmNode->drmLink;
    if (data == nullptr) return deProcessDeleteRequest(kDeBadArgument, 1, request, context);
  }
  if (request->type == kDeReqFrame) return deHandleEmbedContent(response, data, request, context);
  if (expectsMore(data)) return 0;  // the last piece delivers it
  return deCheckOtherContent(request, data, context);
}

}  // namespace

int32_t deInlineClassFits(int32_t requestType, uint32_t contentClass, const char* contentType) {
  const bool plain = startsWith(contentType, "text/plain");
  if (isSheet(requestType)) return contentClass == kDeClassSheet || plain;
  if (requestType >= kDeReqImage && requestType <= kDeReqListImage) return contentClass == kDeClassImage || plain;
  if (requestType == kDeReqObject || requestType == kDeReqSound) return contentClass == kDeClassMedia || plain;
  if (requestType == kDeReqObjectText || requestType == kDeReqFrame) return contentClass == kDeClassPage || plain;
  return contentClass == kDeClassPage;
}

int32_t deProcessInlineContent(uint32_t contentClass, DeResponse* response, DeContext* context) {
  if (context == nullptr || response == nullptr) return kDeBadArgument;
  DeRequestNode* request = findRequest(context, response->url);
  if (request == nullptr) return response->url != nullptr ? 0 : kDeBadArgument;
  return processInline(contentClass, request, response, context, nullptr, nullptr);
}

int32_t deProcessInlineContent(uint32_t contentClass, DeRequestNode* request, DeResponse* response,
                               DeContext* context, const DeDrmResponse* drm, DeDataNode* drmNode) {
  if (context == nullptr) return kDeBadArgument;
  if (request == nullptr && response != nullptr) request = findRequest(context, response->url);
  if (request == nullptr && drmNode != nullptr) request = findRequest(context, drmNode->uri);
  if (request == nullptr) return kDeNotFound;
  // The decoded-content answer and a later piece both arrive here: the
  // decoded node is made once and only a complete body is delivered.
  if (response == nullptr && drmNode != nullptr && drmNode->drmLink != nullptr && drm == nullptr) {
    DeDataNode* data = drmNode->drmLink;
    if (deInlineClassFits(request->type, contentClass, data->contentType) == 0) {
      logRefused(request->type, data->contentType);
      drmNode->errorCode = kDeTypeNotShown;
      return deProcessDeleteRequest(kDeTypeNotShown, 1, request, context);
    }
    if (request->type == kDeReqFrame) return deHandleEmbedContent(nullptr, data, request, context);
    if (expectsMore(data)) return 0;
    return deCheckOtherContent(request, data, context);
  }
  return processInline(contentClass, request, response, context, drm, drmNode);
}

int32_t deCheckOtherContent(DeRequestNode* request, DeDataNode* node, DeContext* context) {
  if (context == nullptr || request == nullptr || node == nullptr) return kDeBadArgument;
  if (context->resultCode != 0 || !goodBody(node)) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deHandleOtherContent: Error Inline Content - ",
                node->uri);
    return deProcessDeleteRequest(node->errorCode, 1, request, context);
  }
  context->sliceStartTick = zdd_GetTickCount();
  context->layoutWork = 0;
  int32_t status = 0;
  if (isPicture(request->type)) {
    LOGT("deHandleOtherContent: Image/Object Content");
    if (node->result[0] <= 0 || node->result[1] <= 0) {
      status = deGetObjectSize(0, request, node, context);
      if (status == kDeDecodesLater) {
        auto* wait = static_cast<DeObjectSizeWait*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeObjectSizeWait)));
        if (wait == nullptr) return deProcessDeleteRequest(kDeOutOfMemory, 1, request, context);
        *wait = DeObjectSizeWait{request, node, 0, context->objectSizeWaits};
        context->objectSizeWaits = wait;
        return 0;
      }
      if (status != 0) {
        // An image that cannot be read keeps its placeholder (its
        // alternative text): nothing is delivered.
        node->errorCode = status;
        return deProcessDeleteRequest(status, 1, request, context);
      }
    }
  }
  if (context->displayState != kDeDisplayIdle && awaitsItsBox(request)) {
    // Delivered from the inline-content timer once the slice is over: now
    // it would find no placeholder to replace and the box would keep its
    // alternative text, the image never shown.
    const int32_t queued = deAddInlineContentInfo(request, request->handles, 0, context);
    return queued == 0 ? 0 : deProcessDeleteRequest(queued, 1, request, context);
  }
  const DeDrawPort* port = deDrawPort();
  // An image repaints only its own part of the screen (when the porting layer's own calls
  // draw): repainting every control for every image made a page of many images cost the
  // square of their number. One whose box is not drawn yet repaints nothing (an empty area
  // would be the whole screen, at a cost that grew with the page).
  const bool repaints = !noUserIsDrawn(request);
  zdd_MMIRect area{};
  if (!repaints) {
  } else if (port->beginPaint == zdd_MMIBeginPaint && arrivalArea(context, request, node, &area)) {
    zdd_MMIBeginPaintArea(context->ownerWindow, &area);
  } else {
    port->beginPaint(context->ownerWindow);
  }
  DeRequestHandle* handle = request->handles;
  uint8_t paint = 0;
  status = deHandleOtherContent(0, request, node, context, &handle, &paint);
  if (repaints) port->endPaint(context->ownerWindow, 1);
  if (status == kDeSliceUsed || status == kDeDecodesLater) return 0;
  return deProcessDeleteRequest(status, 1, request, context);
}

int32_t deHandleOtherContent(uint8_t fromTimer, DeRequestNode* request, DeDataNode* node, DeContext* context,
                             DeRequestHandle** handle, uint8_t* outPaint) {
  if (context == nullptr || request == nullptr || node == nullptr || handle == nullptr) return kDeBadArgument;
  DePageContext* saved = context->currentPage;
  int32_t status = 0;
  uint8_t paint = 0;
  for (DeRequestHandle* h = *handle; h != nullptr; h = h->next) {
    DePageContext* page = h->page;
    context->currentPage = page;
    if (page == context->topPage) {
      ++node->refCount;
    } else if (page != nullptr && (page->lastDataRef == nullptr || page->lastDataRef->node != node)) {
      status = deAddPageReference(node, context, page);
      if (status != 0) break;
    }
    uint8_t repaint = 0;
    switch (h->type) {
      case 0: case 1: case 2: case 3: case 4:
        LOGT("deHandleOtherContent: CSS Content");
        status = deProcessCSSContent(h, node, context);
        break;
      case kDeReqImage:
        LOGT("deHandleOtherContent: Image Content");
        status = deShowArrivedImage(h, node, context, &repaint);
        break;
      case kDeReqBackgroundImage:
        LOGT("deHandleOtherContent: Image Content");
        status = deShowArrivedBackground(h, node, context, &repaint);
        break;
      case kDeReqListImage:
        LOGT("deHandleOtherContent: List Image Content");
        context->redrawWanted = 1;
        break;
      case kDeReqObject:
        LOGT("deHandleOtherContent: Object Content");
        status = deShowArrivedObject(h, node, context, &repaint);
        break;
      case kDeReqObjectText:
        LOGT("deHandleOtherContent: Object Text Content");
        context->redrawWanted = 1;
        break;
      case kDeReqSound: {
        LOGT("deHandleOtherContent: BG Sound Content");
        DeMediaInfo media{node->uri, node, 1};
        status = deRaise(context, kDeAppEventBackgroundSound, &media);
        break;
      }
      default:
        break;
    }
    paint = static_cast<uint8_t>(paint | repaint);
    if (status == kDeOutOfMemory) break;
    // One user's failure does not keep the others from the body.
    status = 0;
    if (h->next != nullptr && context->layoutBudget != 0 && deIsTimeSliceOver(context) != 0) {
      status = fromTimer != 0 ? (context->inlineTimer != nullptr && context->inlineTimer->running != 0
                                     ? 0
                                     : deSetInlineContentTimer(context))
                              : deAddInlineContentInfo(request, h->next, 0, context);
      *handle = h->next;
      if (status == 0) status = kDeSliceUsed;
      break;
    }
    *handle = nullptr;
  }
  context->currentPage = saved;
  if (outPaint != nullptr) *outPaint = paint;
  return status;
}

int32_t deInlineContentStep(DeContext* context) { return deHandleInlineContentTimer(context); }

int32_t deHandleInlineContentTimer(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DeInlineTimerRecord* record = context->inlineTimer;
  if (record == nullptr) return 0;
  deStopInlContTimer(context);
  context->sliceStartTick = zdd_GetTickCount();
  context->layoutWork = 0;
  const DeDrawPort* port = deDrawPort();
  port->beginPaint(context->ownerWindow);
  int32_t result = 0;
  while (context->inlineTimer != nullptr && context->inlineTimer->items != nullptr) {
    DeInlineTimerItem* item = context->inlineTimer->items;
    DeRequestNode* request = item->node;
    DeDataNode* node = listed(context, request) ? bodyOf(context, request) : nullptr;
    int32_t status = 0;
    if (node != nullptr) {
      DeRequestHandle* resume = item->resume;
      uint8_t paint = 0;
      status = deHandleOtherContent(1, request, node, context, &resume, &paint);
      if (status == kDeSliceUsed) {
        item->resume = resume;
        break;
      }
    }
    context->inlineTimer->items = item->next;
    zdi_CUtilsMemFree(context->memory, item);
    if (node == nullptr) continue;  // its request went meanwhile
    const int32_t finished = deProcessDeleteRequest(status, 1, request, context);
    if (finished == kDeOutOfMemory) {
      result = finished;
      break;
    }
  }
  port->endPaint(context->ownerWindow, 1);
  if (context->inlineTimer != nullptr && context->inlineTimer->items == nullptr) deFreeInlineContentInfo(context);
  return result;
}

int32_t deHandleInlineAsync(DeAsyncResult* result, DeContext* context) {
  return deHandleObjectSizeResult(result, context);
}

int32_t deHandleObjectSizeResult(DeAsyncResult* result, DeContext* context) {
  if (context == nullptr || result == nullptr) return kDeBadArgument;
  DeObjectSizeWait** at = &context->objectSizeWaits;
  while (*at != nullptr && (*at)->request != result->request && (*at)->node != result->request) at = &(*at)->next;
  DeObjectSizeWait* wait = *at;
  if (wait == nullptr) return 0;
  *at = wait->next;
  DeRequestNode* request = wait->request;
  DeDataNode* node = wait->node;
  zdi_CUtilsMemFree(context->memory, wait);
  if (!listed(context, request)) return 0;
  const int32_t savedCode = context->resultCode;
  const bool stand = savedCode == 0;
  if (stand) context->resultCode = result->status;
  node->result[0] = result->words[0];
  node->result[1] = result->words[1];
  int32_t status;
  if (context->resultCode != 0) {
    // The object could not be read: its placeholder stays.
    node->errorCode = context->resultCode;
    const int32_t code = context->resultCode;
    if (stand) context->resultCode = 0;
    status = deProcessDeleteRequest(code, 1, request, context);
  } else {
    status = deCheckOtherContent(request, node, context);
  }
  if (stand && context->resultCode == result->status && result->status != kDeOutOfMemory) context->resultCode = 0;
  return status;
}

void deFreeObjectSizeWaits(DeContext* context) {
  if (context == nullptr) return;
  while (context->objectSizeWaits != nullptr) {
    DeObjectSizeWait* next = context->objectSizeWaits->next;
    zdi_CUtilsMemFree(context->memory, context->objectSizeWaits);
    context->objectSizeWaits = next;
  }
}

int32_t deProcessCSSContent(DeRequestHandle* handle, DeDataNode* node, DeContext* context) {
  if (handle == nullptr || node == nullptr || context == nullptr) return kDeBadArgument;
  node->result[0] = 1;
  uint8_t* read = nullptr;
  char* text = static_cast<char*>(node->body);
  if ((node->flags & kDeDataInFile) != 0) {
    const int32_t status = deReadFileToBuffer(context->memory, static_cast<const char16_t*>(node->body),
                                              node->length, &read);
    if (status != 0) {
      LOGE("deProcessCSSContent: Error getting buffer from file - %x", mag(status));
      return status;
    }
    text = reinterpret_cast<char*>(read);
  }
  const uint32_t start = zdd_GetTickCount();
  LOGT("deProcessCSSContent: Parse CSS Start Time - %d (in ticks)", static_cast<int>(start));
  auto* importRecord = handle->type == kDeReqImportedSheet ? static_cast<DeCssSheetHolder*>(handle->userData) : nullptr;
  // Imports of an imported sheet sit one deeper than it.
  const uint32_t outerDepth = context->importDepth;
  context->importDepth = importRecord != nullptr ? handle->depth : 0;
  const int32_t status = deParseCSSContent(text, node->length, handle->value, 0, node->uri, importRecord, context);
  context->importDepth = outerDepth;
  const uint32_t end = zdd_GetTickCount();
  LOGT("deProcessCSSContent: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks), Length - %d",
       mag(status), static_cast<int>(end), static_cast<int>(end - start), static_cast<int>(node->length));
  if (DeTimerState* ts = deTimerState(context)) ts->cssTicks += end - start;
  zdi_CUtilsMemFree(context->memory, read);
  if (status != 0) {
    LOGE("deProcessCSSContent: Error parsing css content - %x", mag(status));
    return status;
  }
  context->redrawWanted = 1;
  return 0;
}

int32_t deProcessDeleteRequest(int32_t code, uint8_t freeUri, DeRequestNode* node, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  // An inline failure does not fail the page; running out of memory does.
  if (code == kDeOutOfMemory) context->resultCode = kDeOutOfMemory;
  int32_t result = 0;
  if (node != nullptr && listed(context, node)) {
    dropSizeWait(context, node);
    dropInlineWork(context, node);
    // The body kept for a response holds the request's own address block
    // (the response hands it back): that block stays with the body.
    uint8_t free = freeUri;
    for (const DeDataNode* d = context->firstData; d != nullptr && free == 1; d = d->next) {
      if (d->uri == node->uri) free = 0;
    }
    result = deDeleteReqestFromList(free, node, context);
  }
  const DeDataNode* head = context->pageContentNode != nullptr ? context->pageContentNode : context->firstData;
  const bool headDone = head == nullptr || !expectsMore(head);
  if (context->displayState != kDeDisplayLaidOut && context->displayState != kDeDisplayContinuing &&
      deRequestsOutstanding(context) == 0 && headDone) {
    if (context->resultCode == 0 && code != kDeOutOfMemory && context->redrawWanted == 1 &&
        context->topPage != nullptr) {
      // Laid out again at once: continuing a finished page from the
      // layout timer would lay its items out a second time.
      context->currentPage = context->topPage;
      const int32_t redrawn = deRedrawContent(nullptr, context);
      if (context->redrawRunning == 2) context->redrawRunning = 0;
      if (redrawn != 0 && redrawn != kDeWait && redrawn != kDeSliceUsed) result = redrawn;
    } else if (context->topPage != nullptr && context->displayState != kDeDisplayIdle) {
      deStopTimer(context);
      context->displayState = kDeDisplayIdle;
      const uint32_t status = head != nullptr ? head->httpStatus : 0;
      const int32_t ended = deSendEndOfPage(context->resultCode, status, context);
      if (ended != 0) result = ended;
    }
  } else if (context->resultCode == kDeOutOfMemory) {
    LOGE("deProcessDeleteRequest: Memory Error");
    deStopAllRequest(context);
  }
  return result;
}
