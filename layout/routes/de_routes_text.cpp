// Routes into text layout and the page lists (routes until their modules land; a program whose own stand-ins
// define this group never loads this file).
#include "de_le.h"
#include "de_status.h"
#include "xml_tree.h"

int32_t deLayoutText(XMLNode*, DeContext*) { return kDeNotSupported; }
int32_t deLayoutTextLines(XMLNode*, DeContext*) { return kDeNotSupported; }
void deFreeTextRun(MemContext* memory, RenderingInfo* run) {
  DeLayoutInfo* li = deLayoutInfo(run);
  if (li->pendingTextOwned) zdi_CUtilsMemFree(memory, li->pendingText);
  li->pendingText = nullptr;
  li->pendingTextWork = nullptr;
  li->pendingTextLength = 0;
  li->pendingTextOwned = 0;
}
int32_t deAddInterpageInfo(XMLNode*, DeContext*) { return kDeNotSupported; }
int32_t deAssignAccessKeys(DeContext*, XMLNode*, uint8_t[12], int32_t* count) {
  if (count != nullptr) *count = 0;
  return 0;
}
void deBindAccessKeys(int32_t, void*, const uint8_t[12], DeContext*) {}
int32_t deGetCodeBaseURI(DeContext*, XMLNode*, char16_t** uri, uint8_t* owned) {
  if (uri != nullptr) *uri = nullptr;
  if (owned != nullptr) *owned = 0;
  return kDeNotSupported;
}
int32_t deProcessSetVars(XMLNode*, DeContext*) { return kDeNotSupported; }
