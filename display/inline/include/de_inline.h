// Inline content: the bodies a page asked for while it was laid out (style
// sheets, images, backgrounds, objects, sounds, frame pages) are checked
// against what was asked for, kept in the content data list and delivered
// to every user of the request, a slice at a time; frame bodies become pages
// of their own. The finished request lets the next one go out and may lay
// the page out again or end it.
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_drm.h"
#include "de_request.h"

// Work counted for each arrived picture (the product's costs).
inline constexpr uint32_t kDeArrivedImageCost = 10;
inline constexpr uint32_t kDeArrivedBackgroundCost = 5;
inline constexpr uint32_t kDeArrivedObjectCost = 10;

// The background sound handed to the application (a DeMediaInfo).
inline constexpr int32_t kDeAppEventBackgroundSound = 5;

// An object whose size the porting layer reports later.
struct DeObjectSizeWait {
  DeRequestNode* request;
  DeDataNode* node;
  uint8_t paint;
  DeObjectSizeWait* next;
};

// 1 when a body of the class (and content type) is what the request type asked for.
int32_t deInlineClassFits(int32_t requestType, uint32_t contentClass, const char* contentType);

int32_t deCheckOtherContent(DeRequestNode* request, DeDataNode* node, DeContext* context);
// Delivers to each handle from *handle; kDeSliceUsed when the rest waits
// for the inline-content timer (*handle is then the one to go on with).
int32_t deHandleOtherContent(uint8_t fromTimer, DeRequestNode* request, DeDataNode* node,
                             DeContext* context, DeRequestHandle** handle, uint8_t* outPaint);
int32_t deHandleInlineContentTimer(DeContext* context);
int32_t deHandleObjectSizeResult(DeAsyncResult* result, DeContext* context);
int32_t deProcessCSSContent(DeRequestHandle* handle, DeDataNode* node, DeContext* context);
void deFreeObjectSizeWaits(DeContext* context);

// The render glue's part: an arrived picture replaces its placeholder.
int32_t deShowArrivedImage(DeRequestHandle* handle, DeDataNode* node, DeContext* context,
                           uint8_t* outRepaint);
int32_t deShowArrivedBackground(DeRequestHandle* handle, DeDataNode* node, DeContext* context,
                                uint8_t* outRepaint);
int32_t deShowArrivedObject(DeRequestHandle* handle, DeDataNode* node, DeContext* context,
                            uint8_t* outRepaint);

// Frame pages.
inline constexpr uint32_t kDeFrameBodyMarkup = 0;
inline constexpr uint32_t kDeFrameBodyWbxml = 1;
int32_t deHandleEmbedContent(DeResponse* response, DeDataNode* node, DeRequestNode* request,
                             DeContext* context);
int32_t deProcessFramePages(uint32_t kind, DeResponse* response, DeDataNode* node,
                            DeRequestNode* request, DeContext* context, uint8_t* outFinish);
int32_t deGetPageContext(DeRequestNode* request, DeDataNode* node, DeRequestHandle* handle,
                         DeContext* context, DePageContext** outPage);
int32_t deFreeFramePage(DeContext* context, DePageContext* page);
int32_t deSetFrameSource(DeDataNode* node, DePageContext* page, DeContext* context);
int32_t deHandleFrameContentMore(const DeContentMore* piece, DeDataNode* node,
                                 DeRequestNode* request, DeContext* context);
