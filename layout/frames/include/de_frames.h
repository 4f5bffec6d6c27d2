// Frames and embedded content in the layout: the handlers of "frameset",
// "frame", "noframes" and "iframe" (frames shown as links, loaded into frame
// windows, or skipped, by the instance's frame settings), and of "object",
// "embed", "noembed" and "script" (objects classified by MIME type or by the
// extension of their address, then shown as an image, a media object, a
// plain-text object, a frame window holding a page of its own, or a
// placeholder; the fallback content of objects and noembed; scripts only
// counted).
//
// Every handler takes (element, instance) and answers like the driver's own
// handlers (de_handlers.h): 0, a failure, or kDeWait after parking itself in
// the resume slot while the rest of its element is still arriving. The next
// element is always set, so that the layout can go on after an error.
#pragma once

#include <cstdint>

#include "de_context.h"
#include "de_datautils.h"
#include "de_le.h"
#include "xml_tree.h"

// ---- Type and address tests (also used by content-width measuring)
// 1 when the UTF-16 type begins with one of the list's strings (a
// null-terminated list of 8-bit strings), else 0.
int32_t deTypeInList(const char16_t* type, const char* const* list);
// 1 when the address, cut at its first "?" for the test, ends with one of
// the list's strings without regard to ASCII case, else 0. The address is
// not changed.
int32_t deUrlHasExtension(const char16_t* url, const char* const* list);

// ---- Settings (the instance's frame and inline-frame modes)
inline constexpr uint32_t kDeFrameModeLinks = 0;    // frames shown as links
inline constexpr uint32_t kDeFrameModeWindows = 1;  // frames loaded into frame windows
inline constexpr uint32_t kDeInlineFrameLink = 0;      // an iframe shown as a link
inline constexpr uint32_t kDeInlineFrameEmbedded = 1;  // an iframe in a frame window
inline constexpr uint32_t kDeInlineFrameInPlace = 2;   // an iframe's content laid out in place

// ---- Records
// The frame history list: the addresses the frames of a page showed when
// the page was left, as a tree (a frame page's frames are the children of
// its own entry). sequence is the frame element's place in its document.
struct DeFrameHistory {
  uint32_t sequence;
  char16_t* url;
  DeFrameHistory* firstChild;
  DeFrameHistory* next;
};

// The record of an object shown as a placeholder (the item's extra, owned
// by the item): the object's address and a copy of its "type".
struct DeObjectPlaceholder {
  char16_t* address;
  char16_t* type;
};

// Media kinds of a media object (DeMediaInfo's class).
inline constexpr int32_t kDeMediaAudio = 1;
inline constexpr int32_t kDeMediaVideo = 2;
inline constexpr int32_t kDeMediaOther = 3;

// ---- Element handlers (the handler table's rows)
int32_t deHandleFrameset(XMLNode* element, DeContext* ctx);
int32_t deHandleNoframes(XMLNode* element, DeContext* ctx);
int32_t deHandleFrame(XMLNode* element, DeContext* ctx);
int32_t deHandleIframe(XMLNode* element, DeContext* ctx);
int32_t deHandleScript(XMLNode* element, DeContext* ctx);
int32_t deHandleObject(XMLNode* element, DeContext* ctx);
int32_t deHandleEmbed(XMLNode* element, DeContext* ctx);
int32_t deHandleNoembed(XMLNode* element, DeContext* ctx);

// ---- Steps
int32_t deLayoutFrameLink(XMLNode* element, DeContext* ctx, RenderingInfo* ri);
int32_t deEmbedInlineFrame(XMLNode* element, XMLNode* next, DeContext* ctx);
// Finds the first entry of the list, depth first, for the sequence number
// whose address differs from `src`; null when there is none.
const DeFrameHistory* deFindFrameHistory(const DeFrameHistory* list, uint32_t sequence, const char16_t* src);
void deFreeFrameHistory(DeContext* ctx, DeFrameHistory* list);

int32_t deClassifyObject(XMLNode* element, DeContext* ctx, int32_t* handled);
int32_t deLayoutObjectFallback(XMLNode* element, XMLNode* after, DeContext* ctx);
int32_t deLoadFrameDocument(const char16_t* address, XMLNode* element, DeContext* ctx, int32_t* handled);
int32_t deLoadMediaObject(const char16_t* address, XMLNode* element, DeContext* ctx);
int32_t deLayoutTextObject(const char16_t* address, XMLNode* element, DeContext* ctx, int32_t* handled);
int32_t deLayoutMediaObject(DeDataNode* node, XMLNode* element, DeStyle* style, DeContext* ctx);
// owned 1: the item takes the address over (freed on failure too); 0: it
// keeps a copy.
int32_t deLayoutObjectPlaceholder(int32_t owned, char16_t* address, XMLNode* element, DeStyle* style,
                                  DeContext* ctx);
int32_t deCreateFrameWindow(XMLNode* element, DeContext* ctx, RenderingInfo* ri, DeLayoutItem** out);
// Frame pages bound inside a nested layout (noembed, fallback, another frame
// page) are left for the slices after the one that bound them. True while
// one of them waits.
bool deHasQueuedFrames(DeContext* ctx);
// Lays out the next of them whole, in its window: kDeSliceUsed while more
// wait (the next slice takes the next one), 0 when none is left; 0 and
// nothing done inside a nested layout.
int32_t deLayoutQueuedFrames(DeContext* ctx);
// kDeSliceUsed when the frame page was queued for a later slice.
int32_t deBindFramePage(DeDataNode* node, DeContext* ctx, RenderingInfo* ri, DeLayoutItem* window,
                        int32_t* handled);
// Discards the innermost open block box (it belongs to an element that
// shows nothing) and the style stack's top entry loses its box.
void deDiscardBlockBox(DeContext* ctx, RenderingInfo* ri);
// The image handler of "img" and "image" (the images module's); embedded
// content hands image objects to it.
int32_t deHandleImgElement(XMLNode* element, DeContext* ctx);

// Gives a media object item (kind 22 or 23) a placeholder record for its
// media record, keeping its address (the caller changes the kind); out of
// memory leaves it without a record.
void deEmbedMediaToPlaceholder(DeContext* ctx, DeLayoutItem* item);
// Frees the record of a media object or placeholder item (kinds 22, 23, 28,
// 29); false for other kinds, whose records are not this module's.
bool deFreeEmbedRecord(DeContext* ctx, DeLayoutItem* item);
