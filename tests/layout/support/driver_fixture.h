// A page to lay out with the real driver: an instance and its top page, a
// document parsed from markup (or decoded from WBXML) piece by piece with the
// page's content node saying whether more is expected, the built-in sheets
// installed in a device root of the test's own, and a dump of the items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "de_driver.h"
#include "testsupport.h"
#include "xml_parser.h"

namespace layouttest {

class DriverPage {
 public:
  // kind: kXmlKindXhtml, kXmlKindHtml, kXmlKindWml1 or kXmlKindWml2.
  explicit DriverPage(int32_t kind = kXmlKindXhtml, int32_t viewWidth = 240, int32_t viewHeight = 320);
  ~DriverPage();
  DriverPage(const DriverPage&) = delete;
  DriverPage& operator=(const DriverPage&) = delete;

  // Parses the next piece; more: further pieces follow.
  void Feed(const std::string& bytes, bool more);
  // Decodes a whole WBXML document as the page's tree.
  void FeedWbxml(const std::string& bytes);
  // One step of the driver.
  int32_t Step();
  // Steps while the slice ends (up to a bound); the last result.
  int32_t Run(int32_t maxSteps = 1000000);
  // Steps taken by the last Run.
  int32_t steps = 0;
  // The dump with each text item's text.
  std::string Dump() const;
  // The texts of the text items in tree order.
  std::vector<std::string> Texts() const;
  // Distinct anchor records of the items.
  int32_t Anchors() const;
  DeLayoutInfo* li() const { return deLayoutInfo(page.renderingInfo); }
  // Makes slices end after about `items` text items each (virtual clock).
  void SliceEvery(uint32_t items);

  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::vector<std::string> events;  // application events raised: "28", "14:<url>", "35:<equiv>"
  int32_t metaAnswer = 0;           // the application's answer to event 35
  std::u16string url = u"http://example.test/dir/page.html";

 private:
  XMLParser* parser_ = nullptr;
  int32_t kind_;
  bool virtualClock_ = false;
};

// The page-set fixtures (tests/fixtures/pages).
std::string PageFixture(const std::string& name);

// UTF-16 text as ASCII for comparing, '?' for anything past it; empty for none.
std::string Narrow(const char16_t* t);

}  // namespace layouttest
