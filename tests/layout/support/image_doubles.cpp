// Stand-in for the image handler that embedded content hands image objects
// to, until the images module lands (weak: the real handler takes its
// place). It shows a 16 x 16 image item and records "name:address".
#include "image_doubles.h"

#include "de_frames.h"
#include "de_le.h"
#include "de_utils.h"

namespace imagedouble {
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
}  // namespace imagedouble

__attribute__((weak)) int32_t deHandleImgElement(XMLNode* element, DeContext* ctx) {
  const char16_t* a = deGetAttributeValue(element, "data");
  if (!a || !*a) a = deGetAttributeValue(element, "src");
  std::string call = element && element->name ? element->name : "?";
  call += ":";
  for (; a && *a; ++a) call += *a < 0x80 ? char(*a) : '?';
  imagedouble::Calls().push_back(call);
  DeLayoutInfo* li = deLayoutInfo(ctx);
  int32_t rightLimit = li->areaRight;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &rightLimit);
  DeStyle* style = li->styleStack ? li->styleStack->style : nullptr;
  const int32_t rc = deAddLayoutItem(16, 16, rightLimit, remaining, style, element, ctx);
  if (rc != 0) return rc;
  li->lastItem->kind = kDeItemImage;
  deAdvanceLinePosition(16, 16, li);
  li->cursor = element->next;
  return 0;
}
