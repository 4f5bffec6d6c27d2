// Embedded content hands its image objects to the image handler through this
// one call, kept in a file of its own so that the layout tests of embedded
// content can put a recording double in its place.
#include "de_driver.h"
#include "de_frames.h"
#include "de_image.h"

__attribute__((weak)) int32_t deHandleImgElement(XMLNode* element, DeContext* ctx) {
  return deHandleImageElement(element, ctx);
}
