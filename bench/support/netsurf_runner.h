// NetSurf's framebuffer build beside our first paint: run headless (SDL's dummy video
// driver) in a 240 x 320 window, one process per run, each with a fresh home folder.
#pragma once

#include <string>

namespace benchsupport {

// Laid out as the portal page is, with nothing in it: its first paint is the start-up alone.
inline constexpr const char* kEmptyPage =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title></title></head><body></body></html>\n";

struct NetSurfTiming {
  double seconds = -1;  // the page's first render less the empty page's; negative when not timed
  double startup = -1;  // the empty page's: start-up, subtracted
  std::string why;      // when not timed, in one line
};

// From NetSurf's start to the end of the first render of the page in the file `page`,
// less the same for an empty page; the best of `rounds` runs each.
NetSurfTiming NetSurfFirstRender(const std::string& page, int rounds);

}  // namespace benchsupport
