// Draw objects: laid-out items turned into the porting layer's native
// controls. Each item kind has one creator that fills a control description
// from the item, its extra data and its layout style, makes the control and
// shows it; sub-window items become sub-windows that own their children's
// controls. The render walk visits the settled part of the layout tree in
// order and keeps its place in the page's rendering state between chunks.
//
// Everything runs on the UI thread inside a paint bracket.
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_layout_item.h"
#include "zdd_mmi.h"

struct RenderingInfo;

// Extra data of form-control items: the form layout's records.
#include "de_form.h"

// Media of image, object and background-image items. The first two words
// are those of the layout's image record, whose third word (0) is read as
// the image media class.
struct DeMediaInfo {
  char16_t* uri;
  DeDataNode* node;
  int32_t mediaClass;  // 0 image, 1 audio, 2 video, 3 other
};
inline constexpr int32_t kDeMediaImage = 0;

// The input-required patterns of the layout style's text bits.
inline constexpr uint32_t kDeInputRequired = 0x40000;

// The porting-layer calls the draw objects make, in one table so that a test
// can stand in for the toolkit and log what is handed over.
struct DeDrawPort {
  int32_t (*createControl)(zdd_MMIHandle, int32_t, const zdd_MMIControlDesc*, const zdd_MMIRect*,
                           zdd_MMIControl**);
  int32_t (*showControl)(zdd_MMIHandle, zdd_MMIControl*, uint32_t);
  int32_t (*moveControl)(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMIRect*);
  int32_t (*createSubWindow)(const zdd_MMISubWindowDesc*, const zdd_MMIRect*, zdd_MMIHandle*);
  int32_t (*showWindow)(zdd_MMIHandle, uint32_t);
  int32_t (*moveWindow)(zdd_MMIHandle, const zdd_MMIRect*);
  int32_t (*setColours)(zdd_MMIHandle, uint32_t, uint32_t);
  int32_t (*setWallpaper)(zdd_MMIHandle, zdd_MMIImageSource, int32_t, const zdd_MMIRect*);
  int32_t (*listSetSelection)(zdd_MMIHandle, zdd_MMIControl*, const int32_t*, int32_t);
  int32_t (*spinSetSelection)(zdd_MMIHandle, zdd_MMIControl*, int32_t);
  int32_t (*destroyControl)(zdd_MMIHandle, zdd_MMIControl*);
  int32_t (*beginPaint)(zdd_MMIHandle);
  int32_t (*endPaint)(zdd_MMIHandle, uint32_t);
  // Control state read before a control goes, radio groups and option rows.
  int32_t (*getText)(zdd_MMIHandle, zdd_MMIControl*, char16_t**);
  int32_t (*getButtonCheck)(zdd_MMIHandle, zdd_MMIControl*, int32_t*);
  int32_t (*getButtonState)(zdd_MMIHandle, zdd_MMIControl*, int32_t*);
  int32_t (*setButtonCheck)(zdd_MMIHandle, zdd_MMIControl*, int32_t);
  int32_t (*listGetSelection)(zdd_MMIHandle, zdd_MMIControl*, int32_t**, int32_t*);
  int32_t (*freeSelection)(zdd_MMIHandle, zdd_MMIControl*, int32_t*);
  int32_t (*spinGetCurSel)(zdd_MMIHandle, zdd_MMIControl*, int32_t*);
  int32_t (*listInsertItem)(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMIListItem*);
  int32_t (*listInsertItemCopy)(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMIListItem*);
  int32_t (*spinInsertItem)(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMISpinItem*);
  int32_t (*spinInsertItemCopy)(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMISpinItem*);
  int32_t (*createRadioGroup)(zdd_MMIHandle, void**);
  int32_t (*destroyRadioGroup)(zdd_MMIHandle, void*);
  int32_t (*clearWallpaper)(zdd_MMIHandle);
  int32_t (*destroySubWindow)(zdd_MMIHandle);
  // The natural size of an image or object: 0 with the size, -0xA0C12 when
  // the size comes later with the object-size event, or the failure. Null
  // in a table a test made stands for the porting layer's own call.
  int32_t (*getObjectSize)(zdd_MMIHandle, const zdd_MMIImageSource*, uint32_t, int32_t*, int32_t*);
};
// The table in use (the porting layer's own calls unless replaced); setting
// null puts the porting layer's calls back.
const DeDrawPort* deDrawPort();
void deSetDrawPort(const DeDrawPort* port);

// ---- creators: (context, item) -> status; on success the item has its control, shown
int32_t deCreateDrawInput(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawRadiobox(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawCheckbox(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawButton(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawListBox(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawComboBox(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawMarquee(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawPictogram(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawShape(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawRect(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawObject(DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawSubWindow(DeContext* context, DeLayoutItem* item);
// Image and object items by their alternative texts; create 0 only turns the
// item into its alternative-text form. Always 0.
int32_t deCreateDrawImage(uint8_t create, DeContext* context, DeLayoutItem* item);
int32_t deCreateDrawObjectImage(uint8_t create, DeContext* context, DeLayoutItem* item);
int32_t deShowNewControl(zdd_MMIRect* rect, DeLayoutItem* item);
// The image words A-F of a control or wallpaper from the node holding the body.
void deFillImageSource(const DeDataNode* node, zdd_MMIImageSource* source);

// ---- the kind dispatcher and the render walk
int32_t deCreateBoxControl(DeContext* context, DeLayoutItem* item);
// The kind table alone: the creator of the item's kind, wherever the item lies.
int32_t deCreateKindControl(DeContext* context, DeLayoutItem* item);
int32_t deRenderBox(DeContext* context, DeLayoutItem* item);
int32_t deRenderSubWindow(DeContext* context, DeLayoutItem* item);
int32_t deRenderChildren(DeContext* context, DeLayoutItem* item);
int32_t deRenderBoxChain(DeContext* context, RenderingInfo* info, DeLayoutItem* parent, DeLayoutItem* first);
int32_t deRenderNextBox(DeContext* context, DeLayoutItem* limit, DeLayoutItem** item);
int32_t deRenderNextSibling(DeContext* context, DeLayoutItem* limit, DeLayoutItem** item);
int32_t deAdjustPageHeight(int32_t delta, DeLayoutItem* item, DeContext* context);

// ---- the render glue and rendering helpers the creators call
// An item layout may still move is not drawn yet: callers try again after the
// next layout step.
inline constexpr int32_t kDeLayoutBusy = -0x20249;  // -131657
// The top page's walk over the chunk layout just finished, in one paint bracket.
int32_t deRenderPageBoxes(DeContext* context);
// The page title: white space collapsed, kept by the page, and for the top
// page given to the application with event 13.
inline constexpr int32_t kDeAppEventTitle = 13;
int32_t deStorePageTitle(DeContext* context, const char16_t* text);
int32_t deDestroyControl(DeContext* context, DeLayoutItem* item);
int32_t deUpdateTextImageControl(DeContext* context, DeLayoutItem* item, uint8_t force);
int32_t deUpdateControl(DeContext* context, DeLayoutItem* item, uint8_t move, uint8_t force);
int32_t deUpdateSubWindowControl(DeContext* context, DeLayoutItem* item, uint8_t force);

// ---- Rendering helpers
// A page's radio groups: one per button name (nameless buttons share one),
// each with its toolkit handle and its members in page order.
struct DeRadioMember {
  DeLayoutItem* item;
  DeRadioMember* next;
};
struct DeRadioGroup {
  void* handle;
  DeRadioMember* members;  // the first member names the group
  DeRadioGroup* next;
};
// Finds or makes the item's group; a checked newcomer unchecks the earlier
// members (the last checked button wins).
int32_t deCreateRadioGrpHead(DeContext* context, DeLayoutItem* item);
// Drops the page's group records and their toolkit handles.
void deFreeRadioGroups(DeContext* context, DePageContext* page);
int32_t deSubWndMoveSetWallpaper(DeContext* context, DeLayoutItem* item);
// Every option and option-group row of the item's select, in order.
int32_t deSetListItemOptGroup(DeContext* context, DeLayoutItem* item);
int32_t deSetComboItemOptGroup(DeContext* context, DeLayoutItem* item);
// Creates, moves or removes the controls of a sub-window's children; force
// treats them all as in view.
int32_t deUpdateSubWindowChildren(DeContext* context, DeLayoutItem* item, uint8_t force);
// Saves and destroys the children's controls, then the sub-window itself.
int32_t deDestroySubWindowControls(DeContext* context, DeLayoutItem* item);
// Fits rect's width and height to the image's zoomed aspect ratio (fit mode
// 1: only when the style does not give both a width and a height; 2 always).
inline constexpr int32_t kDeImageFitMode = 1;
void deGetZoomedImageSize(int32_t fitMode, DeContext* context, const DeLayoutItem* item, const DeDataNode* node,
                          zdd_MMIRect* rect);
// A frame whose page is thrown away loses its background and shrinks to 20
// pixels, the rest of the page moving up by the difference.
int32_t deResetFrameBox(DeContext* context, DePageContext* page);
// Items that showed protected content whose rights changed: images and
// objects fall back to their alternative texts, boxes lose their wallpaper.
// The list is the caller's waiting list; every node is freed.
struct DeDrmWaitingBox;
int32_t deRefreshDrmBoxes(DeContext* context, DeDrmWaitingBox* list);
// Reports the page shown to the global history (application event 4).
int32_t deAddGlobalHistory(DeContext* context);
