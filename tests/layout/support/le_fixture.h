// A page to lay out in tests: the styling instance of the style harness with
// the layout pools, a RenderingInfo as the page's rendering state and an open
// root box, and short calls that place labelled items, end lines and open and
// close element boxes the way the element handlers do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "de_le.h"
#include "style_harness.h"

namespace layouttest {

// The three adaptation sets of the shell, with their default values.
enum class ArrSet { kNormal, kFitScreen, kBestFit };

class Layout {
 public:
  explicit Layout(int32_t viewWidth = 176, int32_t viewHeight = 220, ArrSet set = ArrSet::kNormal);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  void Apply(ArrSet set);
  // A style from CSS declarations ("margin-left:40px;display:block"); owned by the fixture.
  DeStyle* Style(const std::string& css);
  // An element node of that name (owned by the fixture).
  XMLNode* Element(const std::string& name);
  // Gives the element an attribute (kept by the fixture).
  void Attr(XMLNode* element, const std::string& name, const std::u16string& value);
  // Places an item of that size with a label and advances the pen; returns the status.
  int32_t Item(const char* label, int32_t width, int32_t height, DeStyle* style = nullptr);
  DeLayoutItem* last() const { return li.lastItem; }
  int32_t Break();
  // A text node (owned by the fixture).
  XMLNode* TextNode(const std::u16string& text);
  // Lays the text out as a text node with the style on top of the style
  // stack (the root style when none), as the driver's text step does.
  int32_t Text(const std::u16string& text, DeStyle* style = nullptr);
  // Opens and closes an element's box as style computation does.
  int32_t Open(XMLNode* element, DeStyle* style, DeLayoutItem** box = nullptr);
  int32_t Close(XMLNode* element, DeStyle* style, DeLayoutItem* box, int32_t closeMode = 0);
  // Ends the last line and closes the root box.
  int32_t Finish();
  std::string Dump() const;

  styletest::Page sp;
  DeContext& ctx;
  RenderingInfo li{};
  DePageHeap heap{};  // the page's layout buffer serves the text lines
  DeLayoutItem* root = nullptr;
  DeStyle* rootStyle = nullptr;

 private:
  std::vector<DeStyle*> styles_;
  std::vector<XMLNode*> elements_;
  std::vector<std::string*> names_;
  std::vector<std::u16string*> values_;
  std::vector<XMLAttr*> attrs_;
  bool finished_ = false;
};

}  // namespace layouttest
