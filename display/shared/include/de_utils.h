// Display-engine utilities shared by the rest of the display engine:
// content-type tests, the WML access check, attributes, anchors, URL
// resolution with WML variables, the CSS parser entry with its callbacks and
// @import numbering, box walkers and visibility, image scaling, stopping
// requests, URL escaping, text-control direction and the time-slice test.
#pragma once
#include <cstdint>

#include "css_sheet.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "xml_tree.h"

// ---- Content types
int32_t deMatchContentType(const char* type, const char* entry);
// maximum below 1: no size limit.
int32_t deFindContentType(const char* type, const char* const* list, int32_t maximum, int32_t size);
int32_t deIsMarkupType(const char* type);
int32_t deIsImageType(const char* type);
int32_t deIsMultipartType(const char* type);

// ---- Access control
int32_t deGetDomainPath(MemContext* memory, const char16_t* url, char16_t** outDomain,
                        char16_t** outPath);
int32_t deCheckAccess(MemContext* memory, XMLNode* root, const char16_t* url);
int32_t deCheckPageAccess(XMLNode* root, DeContext* context);

// ---- Attributes, anchors, URLs
const char16_t* deGetAttributeValue(const XMLNode* element, const char* name);
XMLAttr* deGetAttributeNode(const XMLNode* element, const char* name);
int32_t deGetInterpageInfo(DeContext* context, const char16_t* fragment, DeNamedAnchor** outAnchor);
int32_t deResolveURL(DeContext* context, const char16_t* url, char16_t** outUrl);

// ---- Style sheets
int32_t deCssResolveUrl(void* callbackContext, const char16_t* url, const char16_t* base,
                        char16_t** outUrl);
int32_t deMatchMediaList(const char* media, void* context);
int32_t deInvokeCssParser(char* text, uint32_t length, uint32_t order, uint8_t mode,
                          const char16_t* baseUrl, DeContext* context, CSSStyleSheet* sheet);
int32_t deParseCSSContent(char* text, uint32_t length, uint32_t order, uint8_t mode,
                          const char16_t* baseUrl, DeCssSheetHolder* importRecord,
                          DeContext* context);
int32_t deProcessImportURL(uint32_t order, DeCssSheetHolder* importRecord, DeContext* context,
                           CSSImport* entry, CSSStyleSheet* sheet);
// The order number of the index-th import (from 0) below a sheet numbered order.
uint32_t deImportOrderNumber(uint32_t order, uint32_t index);
// Request type of a style sheet reached through @import.
inline constexpr uint32_t kDeRequestStyleImport = 4;

// ---- Boxes
void deGetBoxPosition(const DeLayoutItem* box, int32_t* outX, int32_t* outY);
DeLayoutItem* dePrevLeafBox(DeLayoutItem* box);
DeLayoutItem* deNextLeafBox(DeLayoutItem* box);
int32_t deIsFocusVisible(DeContext* context);
int32_t deIsBoxVisible(DeContext* context, const DeLayoutItem* box);
void deGetBoxRect(DeContext* context, const DeLayoutItem* box, zdd_MMIRect* outRect);
struct DeFocusSnapshot {
  int32_t scrollX;
  int32_t scrollY;
  XMLNode* focused;
};
void deGetFocusSnapshot(DeContext* context, DeFocusSnapshot* outSnapshot);
DeLayoutItem* deFindElementBox(DeLayoutItem* box);
void deSetRect(int32_t x, int32_t y, int32_t width, int32_t height, zdd_MMIRect* outRect);
char16_t** deSplitWideList(MemContext* memory, char16_t* text, char16_t separator,
                           uint32_t* outCount);
int32_t deIsNotFitMode(DeContext* context);

// The width and height an image's attributes or style ask for; 0 where not given.
struct DeImageSizeRequest {
  uint32_t width;
  uint32_t height;
};
void deScaleImageSize(const DeImageSizeRequest* attributes, uint32_t* width, uint32_t* height);

// ---- Requests
void deStopAllRequest(DeContext* context);
int32_t deSendStopFetch(uint32_t requestId, DeContext* context);

// ---- Escaping
char16_t* deEscapeURL(const char16_t* text, DeContext* context);
char16_t* deUnescapeURL(const char16_t* text, DeContext* context);

// ---- Text-control direction and time slices
// Direction fields of a text control's mode word.
inline constexpr uint32_t kDeDirField = 0xC000;
inline constexpr uint32_t kDeDirRtl = 0x4000;
inline constexpr uint32_t kDeBidiField = 0x30000;
inline constexpr uint32_t kDeBidiEmbed = 0x10000;
inline constexpr uint32_t kDeBidiOverride = 0x20000;
void deApplyTextDirection(DeContext* context, uint32_t* mode);
int32_t deIsTimeSliceOver(DeContext* context);
