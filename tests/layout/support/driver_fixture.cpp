/*
 * Drives the real layout driver over a page built in memory and turns the resulting item tree into
 * strings a test can compare. Markup goes through the parser into the document, each step calls
 * the driver on the instance, and the readers then walk the items from the first one. The text and
 * layout doubles, the virtual clock and the device root are shared by the whole process, so making
 * a page resets the doubles for any other page still alive.
 */
#include "driver_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "de_pagelist.h"
#include "de_request.h"
#include "de_wmlvar.h"
#include "driver_page_setup.h"
#include "layout_dump.h"
#include "plat/clock.h"
#include "le_doubles.h"
#include "text_doubles.h"
#include "wbxml_decoder.h"
#include "zdd_config.h"

namespace layouttest {

// Works on UTF-16 units, so a surrogate pair gives two question marks.
std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += *t < 0x80 ? char(*t) : '?';
  return s;
}

namespace {

// The data pointer is the page itself, stored as appData by the constructor. A meta event returns
// the answer the test chose; other events return 0.
int32_t App(void* data, zdd_MMIHandle, int32_t event, void* record) {
  auto* p = static_cast<DriverPage*>(data);
  std::string e = std::to_string(event);
  if (event == kDeAppEventFavicon && record) e += ":" + Narrow(*static_cast<const char16_t* const*>(record));
  if (event == kDeAppEventMeta && record) {
    const auto* m = static_cast<const DeMetaEvent*>(record);
    e += ":" + Narrow(m->httpEquiv) + "=" + Narrow(m->content);
    p->events.push_back(e);
    return p->metaAnswer;
  }
  p->events.push_back(e);
  return 0;
}

// One device root for every page of the run, with the built-in sheets
// installed once: pages are made by the thousand.
void InstallSheets() {
  static kivotest::TempDevice* device = nullptr;
  if (device) return;
  device = new kivotest::TempDevice();
  // Deleted at exit and not with a page, since later pages use the same root.
  std::atexit([] { delete device; });
  std::system(("mkdir -p '" + device->host("windows") + "'").c_str());
  for (const char* name : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) {
    const std::string text = kivotest::ReadFile(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name);
    kivotest::WriteFile(device->host(std::string("windows/") + name), text);
  }
}

// Called through the layout double's onText hook, so time moves by 1 for each text and slices end
// at repeatable places.
void Tick(void*) { plat::VirtualClockAdvance(1); }

// For text kinds the extra pointer carries the length as an integer, not an address. Reading stops
// at that length or at a zero unit, whichever comes first.
std::string ItemText(const DeLayoutItem* i) {
  if (i->kind > kDeItemBlinkLinkText || !i->value) return "";
  const auto* t = static_cast<const char16_t*>(i->value);
  const intptr_t n = reinterpret_cast<intptr_t>(i->extra);
  std::string s;
  for (intptr_t k = 0; k < n && t[k]; ++k) s += t[k] < 0x80 ? char(t[k]) : '?';
  return s;
}

// Visits an item, then its children, then its next sibling, which gives tree order. Anchors are
// told apart by address, so several items sharing one record count once.
void Collect(const DeLayoutItem* i, std::vector<std::string>* out, std::vector<const void*>* anchors) {
  for (; i; i = i->next) {
    if (i->kind <= kDeItemBlinkLinkText && i->value) out->push_back(ItemText(i));
    if (i->anchor) {
      bool seen = false;
      for (const void* a : *anchors) seen = seen || a == i->anchor;
      if (!seen) anchors->push_back(i->anchor);
    }
    Collect(i->firstChild, out, anchors);
  }
}

std::string Label(const DeLayoutItem* i) {
  const std::string t = ItemText(i);
  return t.empty() ? t : "\"" + t + "\"";
}

}  // namespace

std::string PageFixture(const std::string& name) {
  return kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/pages/" + name);
}

// The page and content node point into the url member's buffer, so changing that string after
// construction can leave them dangling.
DriverPage::DriverPage(int32_t kind, int32_t viewWidth, int32_t viewHeight) : kind_(kind) {
  textdouble::Reset();
  ledouble::Reset();
  InstallSheets();
  SetUpDriverPage(ctx, page, doc, content, url.data(), App, viewWidth, viewHeight);
  ctx.appData = this;
  static const char* const kMedia[] = {"screen", "handheld", nullptr};
  ctx.media.mediaList = kMedia;
  ctx.timeSliceMs = kDeLayoutSliceMs;
  ctx.layoutBudget = kDeLayoutWorkThreshold;
  ctx.option0.mode = 1;
  page.pageType = kDeContentMarkup;
  doc.kind = kind;
}

// A parser left open by a last piece that promised more is ended here. The hook is cleared before
// the clock stops so that no later text ticks a stopped clock.
DriverPage::~DriverPage() {
  FreeDriverPage(ctx, page, doc, parser_);
  if (virtualClock_) {
    ledouble::Get().onText = nullptr;
    plat::VirtualClockStop();
  }
}

// The parser is kept in parser_ between pieces. The final piece ends it and clears the pointer,
// which keeps the destructor from ending it twice.
void DriverPage::Feed(const std::string& bytes, bool more) {
  XMLParseInput in{};
  in.contentType = kind_ == kXmlKindWml1   ? "text/vnd.wap.wml"
                   : kind_ == kXmlKindWml2 ? "application/vnd.wap.xhtml+xml"
                   : kind_ == kXmlKindHtml ? "text/html"
                                           : "application/xhtml+xml";
  in.data = reinterpret_cast<const uint8_t*>(bytes.data());
  in.length = uint32_t(bytes.size());
  in.more = more ? 1 : 0;
  zdi_XMLParse(&in, &parser_, &doc);
  if (parser_ && !more) {
    zdi_XMLParseEnd(parser_, &doc);
    parser_ = nullptr;
  }
  // Set again after every piece so the page keeps the kind the test asked for, whatever parsing
  // stored there.
  doc.kind = kind_;
  if (more)
    content.flags |= kDeDataMoreData;
  else
    content.flags &= uint8_t(~kDeDataMoreData);
}

void DriverPage::FeedWbxml(const std::string& bytes) {
  WBXMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(bytes.data());
  in.length = uint32_t(bytes.size());
  zdi_WBXMLDecode(&in, nullptr, &doc);
  doc.kind = kind_;
  content.flags &= uint8_t(~kDeDataMoreData);
}

// With 3 items the slice length is 3, and three texts advance the clock that far. A second call
// changes the length without restarting the clock.
void DriverPage::SliceEvery(uint32_t items) {
  if (!virtualClock_) plat::VirtualClockStart(1000, 0);
  virtualClock_ = true;
  ctx.layoutBudget = 1;
  ctx.timeSliceMs = items;
  ledouble::Get().onText = Tick;
}

int32_t DriverPage::Step() { return deHandleLayout(nullptr, &ctx); }

// Takes at least one step, even for a bound of 0. A result of kDeSliceUsed means the bound was
// reached before the layout finished.
int32_t DriverPage::Run(int32_t maxSteps) {
  int32_t rc = 0;
  steps = 0;
  do {
    rc = Step();
    ++steps;
  } while (rc == kDeSliceUsed && steps < maxSteps);
  return rc;
}

std::string DriverPage::Dump() const {
  const DeLayoutInfo* l = li();
  // Qualified because the member Dump hides the free function of the same name.
  return l ? layouttest::Dump(l->firstItem, Label) : std::string();
}

std::vector<std::string> DriverPage::Texts() const {
  std::vector<std::string> out;
  std::vector<const void*> anchors;
  if (li()) Collect(li()->firstItem, &out, &anchors);
  return out;
}

int32_t DriverPage::Anchors() const {
  std::vector<std::string> out;
  std::vector<const void*> anchors;
  if (li()) Collect(li()->firstItem, &out, &anchors);
  return int32_t(anchors.size());
}

}  // namespace layouttest
