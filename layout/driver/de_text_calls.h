// The steps of text layout and of the page lists that the driver and the
// handlers call: text runs, interpage records, access keys.
#pragma once

#include <cstdint>

#include "de_le.h"
#include "xml_tree.h"

// Lays out the run in the rendering state (pendingText, pendingTextLength,
// pendingTextOwned) with the element as the run's node.
int32_t deLayoutText(XMLNode* element, DeContext* ctx);
// The line loop over the run; the entry that resumes a half-done run.
int32_t deLayoutTextLines(XMLNode* element, DeContext* ctx);
// Frees an owned run text and clears the run fields.
void deFreeTextRun(MemContext* memory, RenderingInfo* run);
// A fragment target at the current position.
int32_t deAddInterpageInfo(XMLNode* element, DeContext* ctx);
// The element's access keys: flags for 0-9, "#", "*" and their count.
int32_t deAssignAccessKeys(DeContext* ctx, XMLNode* element, uint8_t flags[12], int32_t* count);
// Binds the shown keys to the target (kind 0 an anchor record, 1 a control item).
void deBindAccessKeys(int32_t kind, void* target, const uint8_t flags[12], DeContext* ctx);
// The element's "codebase" before the URI (a new text, owned set to 1).
int32_t deGetCodeBaseURI(DeContext* ctx, XMLNode* element, char16_t** uri, uint8_t* owned);
// Application events of the display engine (its request module; that header
// cannot be included beside styling's).
int32_t deRaise(DeContext* context, int32_t event, void* data);
int32_t deRaiseUrl(DeContext* context, int32_t event, const char16_t* url);
