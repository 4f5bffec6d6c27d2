// List states and markers: numbering forms and their ranges, counters with
// "start" and "value", indents by depth, items outside lists, bullets on a
// narrow line, and hostile nesting and counters.
#include <gtest/gtest.h>

#include "de_draw.h"

#include <climits>
#include <string>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_draw.h"
#include "de_list.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::Layout;

// Checks list numbering, list state and markers by calling the list functions directly on a test
// Layout. MarkerText formats one number with a throwaway state, while StartList, Marker and
// EndList work on the Layout's shared style stack, list stack and depth, so each StartList needs
// its EndList, innermost first. The image tests also count requests and deliver the data between
// two layouts. Narrow keeps one byte of each character, which is enough for the ASCII markers
// here, and turns null into an empty string.
std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += char(*t);
  return s;
}

// The state carries only the counter. Forms without a number give no text, reported as "(none)",
// and the text is copied before it is freed.
std::string MarkerText(Layout& l, int32_t type, int32_t n) {
  DeListState st{};
  st.counter = n;
  char16_t* t = deListMarkerText(type, &st, &l.ctx);
  std::string s = t ? Narrow(t) : "(none)";
  zdi_CUtilsMemFree(l.ctx.memory, t);
  return s;
}

// Letters count without a zero digit: 26 is z, 27 is aa, 702 = 26 * 26 + 26 is zz and 703 is aaa.
// Roman numerals run from 1 to 4999. Outside its range, each form falls back to decimal, as 0 and
// -3 show for both.
TEST(ListNumbering, Forms) {
  Layout l;
  // The lowest int32_t has no positive counterpart, so its row catches a formatter that just flips
  // the sign. Leading zero pads the digits and not the sign: -5 gives -05.
  struct Row {
    int32_t type, number;
    const char* text;
  } rows[] = {
      {kDeListDecimal, 4, "4."},
      {kDeListDecimal, 0, "0."},
      {kDeListDecimal, -3, "-3."},
      {kDeListDecimal, INT32_MAX, "2147483647."},
      {kDeListDecimal, INT32_MIN, "-2147483648."},
      {kDeListDecimalLeadingZero, 5, "05."},
      {kDeListDecimalLeadingZero, -5, "-05."},
      {kDeListDecimalLeadingZero, 12, "12."},
      {kDeListDecimalLeadingZero, 0, "00."},
      {kDeListLowerAlpha, 1, "a."},
      {kDeListLowerAlpha, 26, "z."},
      {kDeListLowerAlpha, 27, "aa."},
      {kDeListLowerAlpha, 28, "ab."},
      {kDeListLowerAlpha, 52, "az."},
      {kDeListLowerAlpha, 702, "zz."},
      {kDeListLowerAlpha, 703, "aaa."},
      {kDeListUpperAlpha, 703, "AAA."},
      {kDeListUpperAlpha, INT32_MAX, "FXSHRXW."},
      {kDeListLowerAlpha, 0, "0."},
      {kDeListLowerAlpha, -3, "-3."},
      {kDeListUpperRoman, 9, "IX."},
      {kDeListLowerRoman, 4, "iv."},
      {kDeListLowerRoman, 1994, "mcmxciv."},
      {kDeListLowerRoman, 4000, "mmmm."},
      {kDeListUpperRoman, 4999, "MMMMCMXCIX."},
      {kDeListUpperRoman, 5000, "5000."},
      {kDeListLowerRoman, 0, "0."},
      {kDeListLowerRoman, -3, "-3."},
      {kDeListLowerRoman, INT32_MAX, "2147483647."},
      {kDeListDisc, 3, "(none)"},
      {kDeListNone, 3, "(none)"},
  };
  for (const Row& r : rows) EXPECT_EQ(MarkerText(l, r.type, r.number), r.text) << r.type << " " << r.number;
}

// Opens a list element with its style on the style stack.
DeListState* StartList(Layout& l, const char* name, const char* css, const char16_t* start = nullptr) {
  XMLNode* e = l.Element(name);
  if (start) l.Attr(e, "start", start);
  DeStyle* s = l.Style(css);
  // deStartList gets only the element and the context, so the style has to be on the stack before
  // the call.
  deStyleStackPush(0, nullptr, s, &l.ctx);
  EXPECT_EQ(deStartList(e, &l.ctx), 0);
  return deInnermostList(&l.li);
}

// As the element end does: the list state goes, and a list element's depth.
void EndList(Layout& l) {
  // The name is fetched first because the list state is gone after deEndList; the element it
  // belongs to remains.
  const DeListState* s = deInnermostList(&l.li);
  const char* name = s && s->element ? s->element->name : "";
  deEndList(&l.ctx, &l.li);
  // A div opens a list state without counting as a list level, so it takes no depth back. The
  // guard keeps the depth from falling below -1 when more lists close than were counted.
  if (std::string(name) != "div" && l.li.listDepth > -1) --l.li.listDepth;
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
}

// Lays out one item's marker and returns its text ("" for a shape).
std::string Marker(Layout& l, const char* css = "display:list-item", const char16_t* value = nullptr) {
  XMLNode* li = l.Element("li");
  if (value) l.Attr(li, "value", value);
  DeStyle* s = l.Style(css);
  DeLayoutItem* before = l.last();
  EXPECT_EQ(deLayoutListMarker(li, s, &l.ctx), 0);
  // An unchanged last item means that no marker was added.
  if (l.last() == before) return "(nothing)";
  // Whatever is not text comes back as "shape", an image included, so a test that cares must look
  // at the kind itself.
  return l.last()->kind == kDeItemText ? Narrow(static_cast<const char16_t*>(l.last()->value)) : "shape";
}

TEST(ListCounters, StartValueAndOutside) {
  Layout l;
  StartList(l, "ol", "display:block", u"5");
  EXPECT_EQ(Marker(l), "5.");
  EXPECT_EQ(Marker(l), "6.");
  EXPECT_EQ(Marker(l, "display:list-item", u"10"), "10.");
  EXPECT_EQ(Marker(l), "11.");
  // The count goes on whatever the form: after 11 comes 12, the twelfth letter.
  EXPECT_EQ(Marker(l, "display:list-item;list-style-type:lower-alpha"), "l.");
  EXPECT_EQ(Marker(l, "display:list-item;list-style-type:upper-roman", u"9"), "IX.");
  EndList(l);

  // A start that is not a positive number is ignored and the list begins at 1. The value attribute
  // is looser and takes negative numbers, as SaturateAtTheTop shows.
  for (const char16_t* ignored : {u"0", u"-4", u"x"}) {
    StartList(l, "ol", "display:block", ignored);
    EXPECT_EQ(Marker(l), "1.") << Narrow(ignored);
    EndList(l);
  }

  // Items outside any list count on their own and start again with every list.
  EXPECT_EQ(Marker(l, "display:list-item;list-style-type:decimal"), "1.");
  EXPECT_EQ(Marker(l, "display:list-item;list-style-type:decimal"), "2.");
  // A list with only a bullet in it is enough to restart the outside count, so the next item is 1
  // and not 3.
  StartList(l, "ul", "display:block");
  EXPECT_EQ(Marker(l), "shape");
  EndList(l);
  EXPECT_EQ(Marker(l, "display:list-item;list-style-type:decimal"), "1.");
  EXPECT_EQ(Marker(l, "display:list-item;list-style-type:none"), "(nothing)");
}

TEST(ListCounters, SaturateAtTheTop) {
  Layout l;
  StartList(l, "ol", "display:block", u"2147483647");
  EXPECT_EQ(Marker(l), "2147483647.");
  // The counter stays at the top instead of wrapping to a negative number. Values too large for 32
  // bits are likewise cut to the nearest end of the range.
  EXPECT_EQ(Marker(l), "2147483647.");
  EXPECT_EQ(Marker(l, "display:list-item", u"99999999999"), "2147483647.");
  EXPECT_EQ(Marker(l, "display:list-item", u"-99999999999"), "-2147483648.");
  EXPECT_EQ(Marker(l, "display:list-item", u""), "-1.");  // an empty value counts as -1
  EndList(l);
}

TEST(ListIndents, ByDepthInModeZero) {
  Layout l;
  l.ctx.listIndentMode = 0;
  const int32_t indents[kDeListIndentLevels] = {11, 22, 33, 44};
  std::copy(indents, indents + kDeListIndentLevels, l.ctx.listIndents);
  // The table has four levels; deeper lists get -1 and not the last entry.
  const int32_t expected[] = {11, 22, 33, 44, -1, -1};
  for (int32_t depth = 0; depth < 6; ++depth) {
    DeListState* s = StartList(l, depth % 2 ? "ul" : "ol", "display:block");
    EXPECT_EQ(l.li.listDepth, depth);
    EXPECT_EQ(s->indent, expected[depth]) << depth;
  }
  for (int32_t depth = 0; depth < 6; ++depth) EndList(l);
  EXPECT_EQ(l.li.listDepth, -1);
  // In mode 1 the outermost list still takes the first indent. The three lists below are nested,
  // so the one with a margin is a level deeper and gets 0 in place of 22.
  l.ctx.listIndentMode = 1;
  EXPECT_EQ(StartList(l, "ul", "display:block")->indent, 11);
  EXPECT_EQ(StartList(l, "ul", "display:block;margin-left:3px")->indent, 0);  // margins given: no indent
  EXPECT_EQ(StartList(l, "div", "display:block")->indent, -1);                // not a list element
  for (int i = 0; i < 3; ++i) EndList(l);
}

TEST(ListBullets, ShrunkToANarrowLine) {
  // Both sides shrink together to the room left, 7x7 to 3x3 for 3, and a bullet that fits is never
  // enlarged.
  struct Row {
    int32_t remaining, w, h, outW, outH;
  } rows[] = {
      {3, 7, 7, 3, 3}, {7, 7, 7, 7, 7}, {100, 7, 7, 7, 7},
      {0, 7, 7, 7, 7},   // no room at all: left as it is
      {-5, 7, 7, 7, 7},
      {1, INT32_MAX, INT32_MAX, 1, 1},
  };
  for (const Row& r : rows) {
    int32_t w = r.w, h = r.h;
    deShrinkBulletToLine(r.remaining, &w, &h);
    EXPECT_EQ(w, r.outW) << r.remaining;
    EXPECT_EQ(h, r.outH) << r.remaining;
  }
}

TEST(ListMarkers, ImageRequestedThenShown) {
  Layout l;
  StartList(l, "ul", "display:block");
  // Not yet arrived: requested, and a disc stands in this pass.
  EXPECT_EQ(Marker(l, "display:list-item;list-style-image:url(m.png)"), "shape");
  // Both image tests expect exactly 1, so the count has to start from zero in each.
  EXPECT_EQ(ledouble::Get().imageRequests, 1);
  EndList(l);
}

TEST(ListHostile, DeepNestingAndManyItems) {
  Layout l;
  for (int i = 0; i < 300; ++i) StartList(l, "ol", "display:block");
  // The depth is capped although 300 lists are open, so the closing loop reaches -1 early and
  // relies on the guard in EndList. The stack must still be empty at the end.
  EXPECT_LE(l.li.listDepth, kDeListMaxDepth);
  for (int i = 0; i < 50; ++i) Marker(l);
  for (int i = 0; i < 300; ++i) EndList(l);
  EXPECT_EQ(l.li.listStack, nullptr);
  EXPECT_EQ(l.Finish(), 0);
}

}  // namespace

namespace {

TEST(ListMarkers, ImageArrivesForTheNextLayout) {
  Layout l;
  l.ctx.inMemoryMaximum = 1 << 16;
  // The relative m.png resolves against this base, and the result must match the URL of the
  // response below for the data to be found.
  l.sp.page.baseUrl = const_cast<char16_t*>(u"http://h.test/dir/page.html");
  const char* css = "display:list-item;list-style-image:url(m.png)";
  StartList(l, "ul", "display:block");
  EXPECT_EQ(Marker(l, css), "shape");  // not there yet: requested, a disc stands in
  EXPECT_EQ(ledouble::Get().imageRequests, 1);
  EndList(l);

  static const uint8_t kBytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  DeResponse r{};
  r.requestId = 7;
  r.url = zdi_CUtilsWStrDup(l.ctx.memory, u"http://h.test/dir/m.png");
  r.contentType = const_cast<char*>("image/gif");
  r.data = const_cast<uint8_t*>(kBytes);
  r.length = sizeof kBytes;
  r.httpStatus = 200;
  DeDataNode* node = nullptr;
  ASSERT_EQ(deAddDataToList(0, &r, &l.ctx, &node), 0);

  // The layout again, after the image arrived.
  StartList(l, "ul", "display:block");
  // Marker would report an image as "shape", so the marker is laid out by hand here and its kind
  // checked.
  DeLayoutItem* before = l.last();
  XMLNode* li = l.Element("li");
  ASSERT_EQ(deLayoutListMarker(li, l.Style(css), &l.ctx), 0);
  ASSERT_NE(l.last(), before);
  EXPECT_EQ(l.last()->kind, kDeItemImage);
  ASSERT_NE(l.last()->extra, nullptr);
  EXPECT_EQ(static_cast<const DeMediaInfo*>(l.last()->extra)->node, node);
  // Still 1: the second layout uses the delivered node and requests nothing.
  EXPECT_EQ(ledouble::Get().imageRequests, 1);
  EndList(l);
  // The image item points at the data node, so the layout and the page's references go before the
  // data list.
  l.Finish();
  deFreePageReferences(0, &l.ctx, &l.sp.page);
  deFreeDataList(&l.ctx);
}

}  // namespace
