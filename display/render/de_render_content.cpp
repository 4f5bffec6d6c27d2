// Render glue for content that changes under a drawn page: the natural size
// of an image body, a frame box whose page is thrown away, and protected
// content whose rights went.
#include <cstring>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_drm.h"
#include "de_le.h"
#include "de_request.h"
#include "de_status.h"
#include "de_style.h"
#include "de_utils.h"
#include "zdd_log.h"

namespace {

// The request type of an object's body.
constexpr int32_t kDeRequestObject = 8;
// A frame whose page went keeps this much of its height.
constexpr int32_t kDeEmptyFrameHeight = 20;

bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

uint32_t ObjectClass(const char* type) {
  if (StartsWith(type, "audio")) return 1;
  if (StartsWith(type, "video")) return 2;
  return 3;
}

// The wallpaper and background colour a box was given, taken back.
void ClearBackground(DeLayoutItem* item, bool dropImageRecord, DeContext* context) {
  DeLayoutStyle* style = item->style;
  if (style == nullptr) return;
  const DeDrawPort* port = deDrawPort();
  if (style->backgroundRecord != nullptr) {
    if (item->control != nullptr) port->clearWallpaper(item->control);
    if (dropImageRecord) {
      zdi_CUtilsMemFree(context->memory, style->backgroundRecord->imageUrl);
      zdi_CUtilsMemFree(context->memory, style->backgroundRecord);
      style->backgroundRecord = nullptr;
    }
  }
}

}  // namespace

int32_t deGetObjectSize(uint32_t mediaClass, DeRequestNode* request, DeDataNode* node, DeContext* context) {
  if (context == nullptr || node == nullptr) return kDeBadArgument;
  zdd_MMIImageSource source{};
  deFillImageSource(node, &source);
  uint32_t media = mediaClass;
  if (request != nullptr) media = request->type == kDeRequestObject ? ObjectClass(node->contentType) : 0;
  source.reserved = media;
  int32_t width = node->result[0], height = node->result[1];
  const DeDrawPort* port = deDrawPort();
  const int32_t rc = port->getObjectSize != nullptr
                         ? port->getObjectSize(context->ownerWindow, &source, 0, &width, &height)
                         : zdd_MMIGetObjectSize(context->ownerWindow, &source, 0, &width, &height);
  if (rc == 0) {
    node->result[0] = width;
    node->result[1] = height;
  }
  // -0xA0C12 (the size comes later with the object-size event) is the
  // caller's to wait for; every other failure is the caller's too.
  return rc;
}

int32_t deResetFrameBox(DeContext* context, DePageContext* page) {
  if (context == nullptr || page == nullptr) return kDeBadArgument;
  DeLayoutItem* root = page->frameBox;
  if (root == nullptr) return 0;
  const DeDrawPort* port = deDrawPort();
  port->beginPaint(context->ownerWindow);
  int32_t rc = 0;
  if (root->control != nullptr && root->style != nullptr) {
    ClearBackground(root, false, context);
    if (root->style->head.backgroundColour != kZddColourUnset) {
      port->setColours(root->control, 0xFFFFFFFFu, root->style->head.textColour);
      root->style->head.backgroundColour = kZddColourUnset;
    }
  }
  if (root->height > uint32_t(kDeEmptyFrameHeight)) {
    const int32_t delta = deSat(int64_t(kDeEmptyFrameHeight) - int64_t(root->height));
    root->height = kDeEmptyFrameHeight;
    root->contentHeight = kDeEmptyFrameHeight;
    rc = deAdjustPageHeight(delta, root, context);
  }
  if (rc == 0) {
    const int32_t moved = deMoveDisplayTo(context, context->scroll.x, context->scroll.y, 0, 0);
    rc = moved;
  }
  port->endPaint(context->ownerWindow, 1);
  return rc;
}

int32_t deRefreshDrmBoxes(DeContext* context, DeDrmWaitingBox* list) {
  if (context == nullptr) return kDeBadArgument;
  int32_t rc = 0;
  while (list != nullptr) {
    DeDrmWaitingBox* node = list;
    list = node->next;
    DeLayoutItem* item = node->box;
    zdi_CUtilsMemFree(context->memory, node);
    if (rc != 0 || item == nullptr) continue;
    const bool had = item->control != nullptr;
    switch (item->kind) {
      case kDeItemImage:
      case kDeItemLinkImage:
      case kDeItemObject:
      case kDeItemLinkObject:
        if (had) {
          deDrawPort()->destroyControl(item->controlOwner, static_cast<zdd_MMIControl*>(item->control));
          item->control = nullptr;
        }
        // Without rights the picture is shown by its alternative text.
        rc = (item->kind == kDeItemImage || item->kind == kDeItemLinkImage)
                 ? deCreateDrawImage(had ? 1 : 0, context, item)
                 : deCreateDrawObjectImage(had ? 1 : 0, context, item);
        break;
      case kDeItemBox:
      case kDeItemRootBox:
      case kDeItemEmbedBox:
        ClearBackground(item, true, context);
        break;
      default:
        break;
    }
  }
  return rc;
}
