// Images and client-side image maps in the layout: the handlers of "img",
// "image" (and input type "image") and "map", pictograms, images whose
// content is already at hand, placeholders shown while an image is fetched
// or when it cannot be shown, the inline image request, and image maps shown
// either as focusable regions over the image or as a list of text links.
//
// A placeholder's element keeps its item in the node's spare word (reserved)
// so that the arriving image finds the item; a map element's spare word holds
// the image element that uses it while its areas are laid out.
#pragma once

#include <cstdint>

#include "de_le.h"
#include "de_pagelist.h"
#include "xml_tree.h"

// A map of the page (the page's map list, newest first).
struct DeMapEntry {
  const char16_t* name;  // the map's "name", not copied
  XMLNode* element;
  DeLayoutItem* firstItem;  // the page's first item when the map was registered
  DeMapEntry* next;
};

// The extra data of a pictogram item: its "pict" address (owned).
struct DePictogramInfo {
  char16_t* address;
};

// Image map modes.
inline constexpr int32_t kDeMapRegions = 0;
inline constexpr int32_t kDeMapLinks = 1;
// Inline request type of an image.
inline constexpr int32_t kDeRequestImage = 5;
// Layout defaults words: the gap before a focusable image and the half-leading added to an image.
inline constexpr int32_t kDeDefImageFocusGap = 32;
inline constexpr int32_t kDeDefImageLeading = 35;
// Slots of the per-kind cost table.
inline constexpr int32_t kDeCostSlotImage = 7, kDeCostSlotPictogram = 8, kDeCostSlotPlaceholder = 9;
// The background repeat code of a map's box: the image stretched over the box.
inline constexpr int32_t kDeRepeatStretched = 2;
// Coordinates of one area at most: a poly of more points than this is read up to it.
inline constexpr uint32_t kDeMaxAreaCoords = 1024;

// ---- Element handlers
int32_t deHandleImageElement(XMLNode* element, DeContext* ctx);
int32_t deHandleMapElement(XMLNode* element, DeContext* ctx);

// ---- Images
int32_t deLayoutPictogram(const char16_t* address, XMLNode* element, DeStyle* style, DeContext* ctx);
int32_t deLayoutImage(DeDataNode* node, XMLNode* element, DeStyle* style, DeContext* ctx);
// The placeholder takes over an owned text (freed on failure).
int32_t deLayoutImagePlaceholder(char16_t* text, uint8_t owned, XMLNode* element, DeStyle* style, DeContext* ctx);
int32_t deLayoutImageAltText(XMLNode* element, DeStyle* style, DeContext* ctx);

// ---- Image maps
int32_t deHandleUsemap(int32_t mode, const char16_t* usemap, DeDataNode* node, XMLNode* image, DeContext* ctx,
                       uint8_t* used);
int32_t deFindMap(const char16_t* name, XMLNode* element, DeContext* ctx, XMLNode** outMap);
int32_t deRegisterMap(XMLNode* map, DeLayoutItem* item, DeContext* ctx);
int32_t deLayoutMapBox(int32_t mode, DeDataNode* node, XMLNode* image, XMLNode* map, DeStyle* style, DeContext* ctx);
int32_t deLayoutMapBoxNoData(int32_t mode, XMLNode* image, XMLNode* map, DeStyle* style, DeContext* ctx);
int32_t deAddMapAreas(int32_t width, int32_t height, XMLNode* map, DeStyle* style, DeContext* ctx);
int32_t deAddAreaItem(int32_t width, int32_t height, const char16_t* shape, XMLNode* map, XMLNode* area,
                      DeStyle* style, DeContext* ctx);
int32_t deGetInnerRect(const char16_t* shape, XMLNode* area, DeContext* ctx, zdd_MMIRect* rect);
int32_t deLayoutMapLinks(XMLNode* map, DeContext* ctx);
// Splits coordinates at "," when the text holds one, else at spaces; the
// pieces are copies in one block (*outPieces, freed with zdi_CUtilsMemFree).
int32_t deSplitCoords(DeContext* ctx, const char16_t* text, char16_t*** outPieces, uint32_t* outCount);
// Frees the page's map list.
void deFreeMapList(DeContext* ctx, DePageContext* page);
// Frees the extra data of an image, pictogram or placeholder item by kind.
void deFreeImageInfo(DeContext* ctx, int32_t kind, void* extra);
