// Steps the frame and object handlers share: waiting for the rest of an
// element, the document-order test of "inside", and laying out an element's
// content in one step.
#pragma once

#include <cstdint>

#include "de_driver.h"
#include "de_le.h"
#include "de_style.h"

namespace deframes {

inline bool Arriving(const DePageContext* page) {
  return page && page->contentNode && (page->contentNode->flags & kDeDataMoreData) != 0;
}

inline bool IsNamed(const XMLNode* n, const char* name) {
  if (!n || n->kind != kXmlNodeElement || !n->name || !name) return false;
  const char* a = n->name;
  while (*a && *a == *name) {
    ++a;
    ++name;
  }
  return *a == *name;
}

// The node after the element's subtree; true when the handler must wait for
// it: it is then parked in the resume slot with the cursor on the element.
inline bool WaitForSubtree(XMLNode* element, DeElementHandler self, DeContext* ctx, XMLNode** after) {
  *after = deGetNodeAfterSubtree(element);
  if (*after || !Arriving(ctx->currentPage)) return false;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  li->resumeHandler = self;
  li->cursor = element;
  return true;
}

// Whether the node lies inside the element whose subtree ends before
// `after` (null: at the end of the document), by document order.
inline bool Inside(const XMLNode* node, const XMLNode* element, const XMLNode* after) {
  return node && node->sequence > element->sequence && (!after || node->sequence < after->sequence);
}

// Whether the innermost open block box is the element's own.
inline DeLayoutItem* OwnBlockBox(const XMLNode* element, const DeLayoutInfo* li) {
  const DeParentStackEntry* top = li->parentStack;
  auto* box = top ? static_cast<DeLayoutItem*>(top->box) : nullptr;
  return box && box->element == element ? box : nullptr;
}

// Lays out the element's content node by node in this one step (no time
// slice ends inside it, and frame pages met meanwhile are queued), until the
// node `after` or a failure.
int32_t LayOutContent(XMLNode* element, XMLNode* after, DeContext* ctx);

}  // namespace deframes
