// The image requests of the request list: images pass the same-host filter
// when it is on, and one background image can be let go by its box.
#include "cutils_str.h"
#include "de_navlist.h"
#include "de_request.h"
#include "de_status.h"

namespace {

void freeHandle(DeContext* context, DeRequestHandle* handle) {
  // Only a frame handle owns its userData; for other types, such as a background image's box, the
  // pointer is left alone.
  if (handle->type == kDeReqFrame) zdi_CUtilsMemFree(context->memory, handle->userData);
  zdi_CUtilsMemFree(context->memory, handle);
}

// Relies on the image request types being numbered without a gap from kDeReqImage to
// kDeReqListImage.
bool isImageType(int32_t type) { return type >= kDeReqImage && type <= kDeReqListImage; }

}  // namespace

// Past the argument check, uri belongs to this function: each early return frees it, so the caller
// must not use it again.
int32_t deAddImageRequest(int32_t type, char16_t* uri, void* userData, int32_t sendFlag,
                          DeContext* context) {
  if (context == nullptr || uri == nullptr) return kDeBadArgument;
  if (context->option2[1] == 1) {
    DeUrlPair pair{uri, nullptr};
    int32_t status = deFilterInlineUrl(kDeFilterSameHost, context, &pair);
    // A filtered-out image is dropped quietly, and the caller gets 0 as if it had been queued.
    if (status == kDeUnknownOperation || (status == 0 && pair.accepted == nullptr)) {
      zdi_CUtilsMemFree(context->memory, uri);
      return 0;
    }
    if (status != 0) {
      zdi_CUtilsMemFree(context->memory, uri);
      return status;
    }
    // The copy is made before uri is freed, so accepted may even point into the old string.
    if (pair.accepted != uri) {
      char16_t* replacement = zdi_CUtilsWStrDup(context->memory, pair.accepted);
      zdi_CUtilsMemFree(context->memory, uri);
      if (replacement == nullptr) return kDeOutOfMemory;
      uri = replacement;
    }
  }
  return deAddToRequestList(type, uri, userData, static_cast<uint8_t>(sendFlag), 0, context);
}

// Unlinks the first match only; 0 also comes back when none is found.
int32_t deDeleteRequestHandleByUser(void* box, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  for (DeRequestNode* n = context->firstRequest; n != nullptr; n = n->next) {
    if (!isImageType(n->type)) continue;
    // Walking the links themselves lets the first handle be removed like any other.
    for (DeRequestHandle** link = &n->handles; *link != nullptr; link = &(*link)->next) {
      if ((*link)->type == kDeReqBackgroundImage && (*link)->userData == box) {
        DeRequestHandle* h = *link;
        *link = h->next;
        freeHandle(context, h);
        return 0;
      }
    }
  }
  return 0;
}
