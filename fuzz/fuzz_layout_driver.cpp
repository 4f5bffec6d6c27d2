// Arbitrary bytes as a document (XHTML, HTML, WML 1 or WML 2 by the first
// byte), parsed in two pieces at a point the second byte picks, and laid out
// by the driver with the real style, colour and table modules and the built-in
// style sheets installed, in slices of two text items each. Every step must end, the
// walk must finish once the whole document has arrived, and everything the
// layout made must be freed with the page.
#include <cstdint>

#include "driver_fuzz_page.h"
#include "fuzz_sheets.h"
#include "plat/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static bool started = false;
  if (!started) {
    plat::VirtualClockStart(1000, 0);
    fuzzsheets::Install();
    started = true;
  }
  static const int32_t kKinds[4] = {kXmlKindXhtml, kXmlKindHtml, kXmlKindWml1, kXmlKindWml2};
  static const char* const kTypes[4] = {"application/xhtml+xml", "text/html", "text/vnd.wap.wml",
                                        "application/vnd.wap.xhtml+xml"};
  const int which = data[0] & 3;
  const size_t body = size - 2;
  const size_t cut = body ? (size_t(data[1]) * body) / 255 : 0;

  fuzzdriver::Page p(u"http://fuzz.test/a/b.html");
  DeContext& ctx = p.ctx;
  ctx.timeSliceMs = 2;
  ctx.layoutBudget = 1;
  ctx.emptyLinkMode = data[0] & 4 ? 1 : 0;
  ctx.accessKeyMode = (data[0] >> 3) & 3;
  ctx.relationLinkMode = (data[0] >> 5) & 3;
  // Frames and inline frames in their windows (requested, never fetched here) or as links.
  ctx.frameMode = ctx.inlineFrameMode = (data[0] >> 7) & 1;
  ctx.framesOff = data[1] & 1;
  ctx.objectSetting = 1;
  p.LayOutInTwoPieces(data + 2, body, cut, kTypes[which], kKinds[which]);
  return 0;
}
