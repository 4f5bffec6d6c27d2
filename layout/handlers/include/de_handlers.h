// Element handlers: the table that maps a tag name to the code that lays the
// element out, and the handlers that belong to the layout driver (cards,
// timers, titles, quotations, background sounds, line breaks, anchors,
// bodies, marquees, meta and link elements).
//
// A handler moves the page's layout cursor (normally to the element's next
// node, its first child when it has one) and answers 0, a failure, kDeWait,
// or kDeHandlerDeclined (the driver then steps to the next node itself). A
// handler that needs the rest of its element before it can finish parks
// itself in the resume slot with the cursor on the element and answers
// kDeWait; the driver calls it again first on the next step.
#pragma once

#include <cstdint>

#include "de_driver.h"
#include "de_le.h"

// One row of the table. A row whose handler is null has no layout of its
// own yet: the element is laid out through its children.
struct DeHandlerRow {
  const char* tag;
  DeElementHandler handler;
};
inline constexpr int32_t kDeHandlerRows = 37;
// The table, ended by an empty row.
extern const DeHandlerRow kDeElementHandlers[kDeHandlerRows + 1];
// The handler for the tag (the display code is not used), or null.
DeElementHandler deFindElementHandler(const char* tag, uint32_t displayCode);

// Access-key indexes: 0-9 the digits, then "#" and "*".
inline constexpr int32_t kDeAccessKeyCount = 12;
inline constexpr uint8_t kDeAccessKeyShown = 3;
// Access-key modes of the instance.
inline constexpr uint32_t kDeAccessKeyHintAfter = 0;
inline constexpr uint32_t kDeAccessKeyHintBefore = 1;
inline constexpr uint32_t kDeAccessKeyMarkOnly = 2;
inline constexpr uint32_t kDeAccessKeyIgnored = 3;
// Sub-window kind of a marquee's own box.
inline constexpr int32_t kDeMarqueeBoxKind = kDeItemBox;

int32_t deHandleAnchorElement(XMLNode* element, DeContext* ctx);
int32_t deHandleBgsoundElement(XMLNode* element, DeContext* ctx);
int32_t deHandleBodyElement(XMLNode* element, DeContext* ctx);
int32_t deHandleBrElement(XMLNode* element, DeContext* ctx);
int32_t deHandleCardElement(XMLNode* element, DeContext* ctx);
int32_t deHandleLinkElement(XMLNode* element, DeContext* ctx);
int32_t deHandleMetaElement(XMLNode* element, DeContext* ctx);
int32_t deHandleQuoteStart(XMLNode* element, DeContext* ctx);
int32_t deHandleTimerElement(XMLNode* element, DeContext* ctx);
int32_t deHandleTitleElement(XMLNode* element, DeContext* ctx);
int32_t deHandleMarqueeElement(XMLNode* element, DeContext* ctx);
// Called when a q element ends (element closing).
int32_t deHandleQuoteEnd(DeContext* ctx, XMLNode* element);

int32_t deSkipHeadElements(DeContext* ctx);
int32_t deSetRefreshInfo(char16_t* text, XMLNode* element, DeContext* ctx, DePageContext* page);
int32_t deLayoutAccessKeyHint(const uint8_t keys[kDeAccessKeyCount], int32_t count, int32_t markOnly,
                              XMLNode* node, DeContext* ctx);
int32_t deLayoutLinkText(const char16_t* text, XMLNode* element, DeContext* ctx);
int32_t deAddMarqueeRecord(DeLayoutItem* box, DeContext* ctx);

// Lays out a UTF-16 text as a text run with the node as the cursor's
// element (owned: the run frees the text).
int32_t deLayoutTextWith(const char16_t* text, int32_t length, uint8_t owned, XMLNode* node, DeContext* ctx);
