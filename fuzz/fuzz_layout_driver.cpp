// Arbitrary bytes as a document (XHTML, HTML, WML 1 or WML 2 by the first
// byte), parsed in two pieces at a point the second byte picks, and laid out
// by the driver in slices of two text items each. Every step must end, the
// walk must finish once the whole document has arrived, and everything the
// layout made must be freed with the page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "de_driver.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_wmlvar.h"
#include "driver_page_setup.h"
#include "le_doubles.h"
#include "plat/clock.h"
#include "xml_parser.h"
#include "zdd_config.h"

namespace {

// Steps of one page: far beyond what any input of the fuzzer's sizes needs.
constexpr int32_t kMaxSteps = 1 << 20;

void Tick(void*) { plat::VirtualClockAdvance(1); }

int32_t App(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

int32_t Run(DeContext* ctx) {
  int32_t rc = 0;
  int32_t steps = 0;
  do {
    rc = deHandleLayout(nullptr, ctx);
    if (++steps > kMaxSteps) std::abort();
  } while (rc == kDeSliceUsed);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static bool started = false;
  if (!started) {
    plat::VirtualClockStart(1000, 0);
    ledouble::Get().onText = Tick;
    started = true;
  }
  static const int32_t kKinds[4] = {kXmlKindXhtml, kXmlKindHtml, kXmlKindWml1, kXmlKindWml2};
  static const char* const kTypes[4] = {"application/xhtml+xml", "text/html", "text/vnd.wap.wml",
                                        "application/vnd.wap.xhtml+xml"};
  const int which = data[0] & 3;
  const size_t body = size - 2;
  const size_t cut = body ? (size_t(data[1]) * body) / 255 : 0;
  const uint8_t* text = data + 2;

  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url = u"http://fuzz.test/a/b.html";
  layouttest::SetUpDriverPage(ctx, page, doc, content, url.data(), App);
  ctx.timeSliceMs = 2;
  ctx.layoutBudget = 1;
  ctx.emptyLinkMode = data[0] & 4 ? 1 : 0;
  ctx.accessKeyMode = (data[0] >> 3) & 3;
  ctx.relationLinkMode = (data[0] >> 5) & 3;
  // Frames and inline frames in their windows (requested, never fetched here) or as links.
  ctx.frameMode = ctx.inlineFrameMode = (data[0] >> 7) & 1;
  ctx.framesOff = data[1] & 1;
  ctx.objectSetting = 1;

  XMLParser* parser = nullptr;
  XMLParseInput in{};
  in.contentType = kTypes[which];
  in.data = text;
  in.length = uint32_t(cut);
  in.more = 1;
  zdi_XMLParse(&in, &parser, &doc);
  doc.kind = kKinds[which];
  content.flags = kDeDataMoreData;
  int32_t rc = Run(&ctx);
  if (rc != 0 && rc != kDeWait && rc != kDeOutOfMemory && rc < -0xFFFFF) std::abort();
  in.data = text + cut;
  in.length = uint32_t(body - cut);
  in.more = 0;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  doc.kind = kKinds[which];
  content.flags = 0;
  rc = Run(&ctx);
  // With the whole document the walk never waits for more.
  if (rc == kDeWait && page.layoutState != kDeLayoutContextAction && page.renderingInfo) std::abort();

  layouttest::FreeDriverPage(ctx, page, doc);
  return 0;
}
