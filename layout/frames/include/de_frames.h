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
