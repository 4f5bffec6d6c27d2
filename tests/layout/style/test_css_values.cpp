// Colour and length values: the colour forms and name tables, units, zoom
// and the length bounds.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "de_style.h"
#include "style_harness.h"
#include "zdd_mmi.h"

namespace {

using styletest::Rgb;

struct ColourCase {
  const char* text;
  bool strict;
  uint32_t expected;
};

TEST(StyleValuesColour, FormsNamesAndModes) {
  const uint32_t kDefault = 0x12345;
  const ColourCase cases[] = {
      {"#abc", true, Rgb(0xaa, 0xbb, 0xcc)},
      {"#AbC", true, Rgb(0xaa, 0xbb, 0xcc)},
      {"#102030", true, Rgb(0x10, 0x20, 0x30)},
      {"#1234", true, kDefault},  // neither 3 nor 6 digits
      {"abc", true, kDefault},    // bare hex only in quirks mode
      {"abc", false, Rgb(0xaa, 0xbb, 0xcc)},
      {"102030", false, Rgb(0x10, 0x20, 0x30)},
      {"10203g", false, kDefault},
      {"rgb(100%,50%,0%)", true, Rgb(255, 127, 0)},
      {"rgb(300,-5,12)", true, Rgb(255, 0, 12)},
      {"RGB( 1 , 2 , 3 )", true, Rgb(1, 2, 3)},
      {"rgb(1,2,3,4,5)", true, Rgb(1, 2, 3)},
      {"rgb(", true, Rgb(0, 0, 0)},            // unclosed: nothing past the text is read
      {"rgb(12", true, Rgb(12, 0, 0)},
      {"rgb(0a,0,0)", true, Rgb(10, 0, 0)},    // a zero reading is retried as hexadecimal
      {"rgb(123456789,1,1)", true, Rgb(255, 1, 1)},  // five characters are read: 12345
      {"transparent", true, kZddColourUnset},
      {"not Transparent at all", true, kZddColourUnset},
      {"deepskyblue", true, Rgb(0x00, 0xbf, 0xff)},
      {"skyblue", true, Rgb(135, 206, 235)},
      {"lightgray", true, Rgb(128, 128, 128)},  // not in the tables: found as gray
      {"LightGrey", true, Rgb(211, 211, 211)},
      {"red", true, Rgb(255, 0, 0)},
      {"navy", true, Rgb(0, 0, 128)},
      {"feldspar", true, Rgb(0xd1, 0x92, 0x75)},
      {"violetred", true, Rgb(0xd0, 0x20, 0x90)},
      {"bluish", true, kDefault},  // a base name without any of its variants: not found
      {"nocolour", true, kDefault},
  };
  for (const auto& c : cases) {
    styletest::Page page(kXmlKindXhtml, c.strict);
    EXPECT_EQ(deParseColor(&page.ctx, kDefault, c.text), c.expected) << c.text << (c.strict ? " strict" : " quirks");
  }
  EXPECT_EQ(deParseColor(nullptr, kDefault, nullptr), 0xFFFFFFu);
  EXPECT_EQ(deCssGetNamedColor(nullptr), kZddColourUnset);
  EXPECT_EQ(deCssGetNamedColor("bluish"), kZddColourUnset);
  EXPECT_EQ(deCssGetNamedColor("tan"), Rgb(210, 180, 140));
}

struct LengthCase {
  const char* text;
  int32_t mode;
  bool strict;
  uint16_t zoom;
  int32_t fontSize;
  int32_t expected;
};

TEST(StyleValuesLength, UnitsModesAndZoom) {
  const LengthCase cases[] = {
      {"12pt", 0, true, 0, 10, 16},
      {"1in", 1, true, 0, 10, 96},
      {"2em", 0, true, 0, 10, 20},
      {"1.5em", 1, true, 0, 10, 15},
      {"1pc", 1, true, 0, 10, 16},
      {"3cm", 1, true, 0, 10, 113},
      {"10mm", 1, true, 0, 10, 37},
      {"20", 1, false, 0, 10, 20},  // quirks: unitless pixels
      {"20", 1, true, 0, 10, 0},    // strict: nothing
      {"20", 0, true, 0, 10, 0},
      {"2", 2, true, 0, 10, 20},    // line heights: times the font size
      {"50%", 0, true, 0, 10, 5},   // font-relative percent
      {"10px", 1, true, 150, 10, 15},
      {"10px", 0, true, 150, 10, 10},  // mode 0 is never zoomed
      {"10px", 2, true, 150, 10, 15},
      {"-5px", 1, true, 0, 10, -5},
      {"2147483648px", 1, true, 0, 10, 2048},
      {"-99999999999999999999in", 1, true, 0, 10, -2048},
      {"3000px", 1, true, 150, 10, 3072},
      {"1e400em", 0, true, 0, 10, 10},  // the exponent is not read
      {"auto", 1, true, 0, 10, 0},
      {"px", 1, true, 0, 10, 0},
  };
  for (const auto& c : cases) {
    styletest::Page page(kXmlKindXhtml, c.strict);
    page.ctx.zoomPercent = c.zoom;
    DeStyle style{};
    style.fontSize = c.fontSize;
    style.zoom = 100;
    int32_t px = 12345;
    EXPECT_EQ(deParseLength(c.text, c.mode, &style, &page.ctx, &px), 0) << c.text;
    EXPECT_EQ(px, c.expected) << c.text << " mode " << c.mode << " zoom " << c.zoom;
  }
}

TEST(StyleValuesLength, PercentOfTheAreaAndTheOutermostFloat) {
  styletest::Page page;
  DeStyle style{};
  style.fontSize = 10;
  page.ri.areaLeft = 20;
  page.ri.areaRight = 220;
  int32_t px = 0;
  deParseLength("50%", 1, &style, &page.ctx, &px);
  EXPECT_EQ(px, 100);
  // Inside a run of float boxes the reference is the outermost one's saved width.
  DeParentStackEntry inner{}, outer{};
  outer.areaLeft = 0;
  outer.areaRight = 120;
  outer.boxKind = kDeFloatBoxKind;
  inner.areaLeft = 0;
  inner.areaRight = 60;
  inner.boxKind = kDeFloatBoxKind;
  inner.below = &outer;
  page.ri.parentStack = &inner;
  deParseLength("50%", 1, &style, &page.ctx, &px);
  EXPECT_EQ(px, 60);
  page.ri.parentStack = nullptr;
  // Percentages of 100 or more count as 0 when the rendering state says so.
  page.ri.tableFlags[0] = 1;
  deParseLength("100%", 1, &style, &page.ctx, &px);
  EXPECT_EQ(px, 0);
  deParseLength("99%", 1, &style, &page.ctx, &px);
  EXPECT_EQ(px, 198);
  page.ri.tableFlags[0] = 0;
  // The percent-height switch zeroes percentages outside WML.
  page.ctx.percentageSwitch = 1;
  deParseLength("50%", 1, &style, &page.ctx, &px);
  EXPECT_EQ(px, 0);
  page.ri.areaRight = 10;  // a negative width counts as 0
  page.ri.areaLeft = 20;
  page.ctx.percentageSwitch = 0;
  deParseLength("50%", 1, &style, &page.ctx, &px);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(dePercentOf("25", 400, nullptr), 100);
}

TEST(StyleValuesLength, ExIsTheWidthOfXInTheStylesFont) {
  styletest::Page page;
  DeStyle style{};
  style.fontSize = 12;
  style.zoom = 100;
  style.fontWeight = 400;
  style.fontFace = -1;
  zdd_MMIStyleHead head = deStyleHead(&style);
  zdd_MMITextExtent extent{};
  zdd_MMIGetTextExtent(nullptr, &head, u"x", 0, &extent);
  int32_t px = 0;
  EXPECT_EQ(deParseLength("3ex", 0, &style, &page.ctx, &px), 0);
  EXPECT_EQ(px, int32_t(float(extent.width * 3) * 96.0f / 72.0f));
}

}  // namespace
