// Route into the image handler as embedded content calls it (a route until
// the images module lands: weak, so that the real handler takes its place).
#include "de_driver.h"
#include "de_frames.h"

__attribute__((weak)) int32_t deHandleImgElement(XMLNode*, DeContext*) { return kDeHandlerDeclined; }
