// A page to style in tests: a real markup tree and real CSS sheets, the
// styling instance and the page's rendering state, and a walk that styles
// every element in document order the way the layout driver does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "css_sheet.h"
#include "de_le.h"
#include "de_style.h"
#include "xml_parser.h"
#include "xml_tree.h"

namespace styletest {

// A compact text of the style's fields, defaults left out.
std::string Dump(const DeStyle* style);
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b);

class Page {
 public:
  // kind: kXmlKindXhtml, kXmlKindWml1 or kXmlKindWml2 (the content type follows).
  explicit Page(int32_t kind = kXmlKindXhtml, bool strict = true);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // 0: common, 1: WML 1, 2: WML 2 built-in sheet; 3 the page's own sheet.
  void Sheet(int which, const std::string& css, uint32_t weight = 1);
  void Load(const std::string& markup, bool more = false);
  // The next piece of a document loaded with more = true.
  void More(const std::string& markup, bool more = false);
  // Styles every element; returns "tag: dump" per styled element ("tag: none" when not displayed).
  std::vector<std::string> Walk();
  // The dump of the first element of that name in the last walk.
  std::string Of(const std::string& tag, int nth = 0) const;
  XMLNode* Find(const std::string& tag, int nth = 0) const;
  void ResetForWalk();

  DeContext ctx{};
  DePageContext page{};
  DeCssSheetHolder pageSheet{};
  DeLayoutInfo ri{};  // the layout's rendering state, as the driver makes it
  CSSStyleSheet sheets[3]{};  // the built-in sheets
  XMLParseResult doc{};
  std::vector<std::pair<std::string, std::string>> dumps;
  std::vector<std::string> visited;  // URLs the history answers as visited
  int32_t lastStatus = 0;
  const char* media[3] = {"screen", "handheld", nullptr};
  int32_t kind_ = kXmlKindXhtml;

 private:
  // Frees the items the walk laid out (the layout pools are the page's own
  // unless a layout fixture made them).
  void FreeLayout();
  DeStyle* root_ = nullptr;
  bool ownHeap_ = false;
  XMLParser* parser_ = nullptr;
  std::vector<std::string> texts_;
};

}  // namespace styletest
