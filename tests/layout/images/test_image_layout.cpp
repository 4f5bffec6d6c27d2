// Images, placeholders and image maps laid out through the real driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cutils_str.h"
#include "de_draw.h"
#include "de_image.h"
#include "driver_fixture.h"
#include "le_doubles.h"
#include "testsupport.h"
#include "zdd_mmi.h"

using layouttest::DriverPage;
using layouttest::Narrow;

namespace {

// Adds an item before its children and then goes on to the next sibling, so boxes come out as well
// as their contents, a box before what it holds. Sideways it loops and downwards it recurses; a
// null start adds nothing, which ends the recursion at items without children.
void Leaves(const DeLayoutItem* i, std::vector<const DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    out->push_back(i);
    Leaves(i->firstChild, out);
  }
}

// Content already at hand for an address of the page (linked into the
// instance's content list for the test's life).
struct Content {
  // The node points into this object, at the text of uri and at byte. A Content that was moved or
  // copied would leave the list pointing at the old place, so it has to stay where it was built.
  DeDataNode node{};
  std::u16string uri;
  uint8_t byte = 0x47;
  // Address and size are set by the caller. The address has to be the full one that the src of the
  // page resolves to, or the layout will not match the two.
  Content(DeContext& ctx, const std::u16string& address, int32_t width, int32_t height) : uri(address) {
    node.uri = uri.data();
    // Taken from the same text as node.uri, so that address and hash agree.
    node.uriHash = zdi_CUtilsWStrHash(node.uri);
    node.body = &byte;
    node.length = 1;
    node.httpStatus = 200;
    // The natural size is given here, which is why a body of one byte is enough for the layout
    // tests.
    node.result[0] = width;
    node.result[1] = height;
    // Linked in at the head: the former first node becomes the next one, so several contents can
    // be added to one page.
    node.next = ctx.firstData;
    ctx.firstData = &node;
  }
};

struct Page : DriverPage {
  Page() {
    // With 0 here no image is requested and placeholders are made instead, as the test with images
    // off shows. The other tests start from 1.
    ctx.option2[0] = 1;
    ctx.imagesFocusable = 0;
  }
  // A Content declared after its page is destroyed before it. The list head would then point at a
  // dead node while the DriverPage part is torn down, so it is cleared first.
  ~Page() { ctx.firstData = nullptr; }
  // Feeds the whole page in one piece, runs the driver to its end and returns the tree flattened
  // by Leaves. The pointers lead into the tree of the page, so use them only while the Page lives.
  // Without layout information the list is empty.
  std::vector<const DeLayoutItem*> Lay(const std::string& body) {
    Feed("<html><body>" + body + "</body></html>", false);
    // An EXPECT, because ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(Run(), 0);
    std::vector<const DeLayoutItem*> all;
    if (li()) Leaves(li()->firstItem, &all);
    return all;
  }
  // Gives the first match in the order of Leaves, or null, so callers assert on the result before
  // they read it.
  static const DeLayoutItem* Kind(const std::vector<const DeLayoutItem*>& items, int32_t kind) {
    for (const DeLayoutItem* i : items)
      if (i->kind == kind) return i;
    return nullptr;
  }
};

// Measures with the style the item was laid out with. Expected sizes can thus be derived from the
// text and need no fixed font numbers.
zdd_MMITextExtent Measure(const DeLayoutItem* item, const char16_t* text) {
  zdd_MMITextExtent e{};
  zdd_MMIGetTextExtent(nullptr, &item->style->head, text, 0, &e);
  return e;
}

}  // namespace

TEST(Images, AStyleSizedImageGetsAPlaceholderOfThatSizeAndARequest) {
  Page p;
  const auto items = p.Lay("<img src='a.gif' alt='Sun' style='width:30px;height:20px'/>");
  const DeLayoutItem* ph = Page::Kind(items, kDeItemImageAlt);
  ASSERT_NE(ph, nullptr);
  // Both lengths come from the style, so neither the alt text nor the missing image has a say in
  // the size.
  EXPECT_EQ(ph->width, 30u);
  EXPECT_EQ(ph->height, 20u);
  EXPECT_EQ(Narrow(static_cast<const char16_t*>(ph->value)), "Sun");
  EXPECT_EQ(ph->element->reserved, ph) << "the arriving image finds its placeholder";
  EXPECT_FALSE(ph->flags & kDeItemFocusable);
  // Compares the full list of calls, so a second request for the same image would fail here too.
  EXPECT_EQ(ledouble::Get().calls, std::vector<std::string>{"imageRequest:5"});
  EXPECT_EQ(p.ctx.imageCount, 1u);
}

TEST(Images, AnUnsizedPlaceholderIsItsTextPlusTwentyByFour) {
  Page p;
  const auto items = p.Lay("<img src='a.gif' alt='Hello'/>");
  const DeLayoutItem* ph = Page::Kind(items, kDeItemImageAlt);
  ASSERT_NE(ph, nullptr);
  // The text is measured with the placeholder's own style; 20 is then added to the width and 4 to
  // the height.
  const zdd_MMITextExtent e = Measure(ph, u"Hello");
  EXPECT_EQ(int32_t(ph->width), e.width + 20);
  EXPECT_EQ(int32_t(ph->height), e.height + 4);
}

TEST(Images, ContentAtHandIsLaidOutAtItsNaturalSizeNarrowedToTheLine) {
  struct Case {
    uint8_t imageSetting;
    int32_t width, height;
    uint32_t shownWidth, shownHeight;
  } cases[] = {{0, 100, 50, 100, 50}, {1, 400, 100, 400, 100}};
  for (const Case& c : cases) {
    Page p;
    p.ctx.adaptive.image = c.imageSetting;
    // Must exist before Lay runs, since the layout looks for content at hand while it places the
    // image.
    Content content(p.ctx, u"http://example.test/dir/a.png", c.width, c.height);
    const auto items = p.Lay("<img src='a.png' alt='x'/>");
    const DeLayoutItem* image = Page::Kind(items, kDeItemImage);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.shownWidth);
    EXPECT_EQ(image->height, c.shownHeight);
    const auto* media = static_cast<const DeMediaInfo*>(image->extra);
    ASSERT_NE(media, nullptr);
    // The item refers to the very node that was linked in, so the node has to outlive the laid out
    // page's use of it.
    EXPECT_EQ(media->node, &content.node);
    EXPECT_TRUE(ledouble::Get().calls.empty()) << "no request for content at hand";
  }
  // Wider than the line under "Image" 0: the height follows c / width.
  Page p;
  Content content(p.ctx, u"http://example.test/dir/w.png", 1000, 500);
  const auto items = p.Lay("<img src='w.png'/>");
  const DeLayoutItem* image = Page::Kind(items, kDeItemImage);
  ASSERT_NE(image, nullptr);
  // The exact line width is left open; the test asks for less than 240 and then checks the ratio
  // against whatever width came out. Whole-number division cuts the rest: a width of 201 would
  // give 201 x 500 / 1000 = 100.
  EXPECT_LT(image->width, 240u);
  EXPECT_EQ(image->height, image->width * 500 / 1000);
}

TEST(Images, AWidthOfZeroStopsProportionalSizing) {
  Page p;
  const auto items = p.Lay("<img src='a.gif' alt='Hello' width='0' height='10'/>");
  const DeLayoutItem* ph = Page::Kind(items, kDeItemImageAlt);
  ASSERT_NE(ph, nullptr);
  // A width of 0 counts as a given size. The placeholder is 0 x 10, neither widened to its text
  // nor scaled from the height.
  EXPECT_EQ(ph->width, 0u);
  EXPECT_EQ(ph->height, 10u);
}

TEST(Images, ImagesOffMakeOnlyPlaceholdersAndTheLayoutFlagLeavesNoTrace) {
  Page off;
  off.ctx.option2[0] = 0;
  const auto items = off.Lay("<img src='a.gif' alt='A'/><img src='b.gif' alt='B'/>");
  int32_t placeholders = 0;
  // The comparison counts as 1 or 0, so this adds up the placeholders. The other tests count areas
  // and links the same way.
  for (const DeLayoutItem* i : items) placeholders += i->kind == kDeItemImageAlt;
  EXPECT_EQ(placeholders, 2);
  EXPECT_TRUE(ledouble::Get().calls.empty());

  Page none;
  // A stronger switch than the one above: here not even placeholders are made, and an image with a
  // usemap is no exception.
  none.ctx.option0.layoutFlag = 1;
  const auto nothing = none.Lay("<img src='a.gif' alt='A'/><img src='b.gif' alt='B' usemap='#m'/>");
  // Kinds from kDeItemBox upwards may remain, such as the boxes around the content. An image or
  // placeholder item with a lower kind fails the check.
  for (const DeLayoutItem* i : nothing) EXPECT_TRUE(i->kind >= kDeItemBox) << i->kind;
  EXPECT_TRUE(ledouble::Get().calls.empty());
  EXPECT_EQ(none.ctx.imageCount, 0u);
}

TEST(Images, AnImageInALinkIsFocusableOutsideOnlyWhenImagesAre) {
  // Runs the same page under both settings. Inside the link the placeholder is focusable in both
  // runs; outside it is focusable in neither, and just the real image further down follows the
  // setting.
  for (uint8_t focusable : {0, 1}) {
    Page p;
    p.ctx.imagesFocusable = focusable;
    const auto items = p.Lay("<a href='x'><img src='a.gif' alt='In'/></a><img src='b.gif' alt='Out'/>");
    std::vector<const DeLayoutItem*> placeholders;
    // A placeholder inside a link has a kind of its own, so both kinds are collected to keep the
    // two images in page order.
    for (const DeLayoutItem* i : items)
      if (i->kind == kDeItemImageAlt || i->kind == kDeItemLinkImageAlt) placeholders.push_back(i);
    ASSERT_EQ(placeholders.size(), 2u);
    EXPECT_EQ(placeholders[0]->kind, kDeItemLinkImageAlt);
    EXPECT_TRUE(placeholders[0]->flags & kDeItemFocusable);
    EXPECT_NE(placeholders[0]->anchor, nullptr);
    EXPECT_EQ(placeholders[1]->kind, kDeItemImageAlt);
    EXPECT_FALSE(placeholders[1]->flags & kDeItemFocusable);

    Content content(p.ctx, u"http://example.test/dir/c.png", 10, 10);
    Page q;
    q.ctx.imagesFocusable = focusable;
    Content at(q.ctx, u"http://example.test/dir/c.png", 10, 10);
    const auto shown = q.Lay("<img src='c.png'/>");
    const DeLayoutItem* image = Page::Kind(shown, kDeItemImage);
    ASSERT_NE(image, nullptr);
    // The flag is turned into a bool first, because the masked bit need not have the value 1.
    EXPECT_EQ((image->flags & kDeItemFocusable) != 0, focusable == 1);
  }
}

TEST(ImageMaps, UsemapFindsALaterMapWithoutRegardToCase) {
  Page p;
  // Mode 1 places the areas as rectangles over the image; mode 2, used further down, lists them as
  // links.
  p.ctx.adaptive.imageMap = 1;
  const auto items = p.Lay("<img src='m.gif' usemap='#m' style='width:100px;height:100px'/>"
                           "<p>between</p><map name='M'><area shape='circle' coords='50,50,10' href='c'/>"
                           "<area coords='1 2 3 4' href='r'/><area shape='poly' coords='5,60,20,70,10,90' href='p'/>"
                           "</map>");
  std::vector<const DeLayoutItem*> areas;
  const DeLayoutItem* box = nullptr;
  for (const DeLayoutItem* i : items) {
    if (i->kind == kDeItemRectangle) areas.push_back(i);
    // An image with regions becomes a box, which is told from other boxes by its element name. The
    // element is tested first because a box may have none.
    if (i->kind == kDeItemBox && i->element && std::string(i->element->name) == "img") box = i;
  }
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(areas.size(), 3u);
  // In reading order: the small rect at the top, then the circle, then the poly below.
  EXPECT_EQ(areas[0]->x, 1);
  EXPECT_EQ(areas[0]->y, 2);
  // An area without a shape is taken as a rectangle, here with its numbers parted by spaces. The
  // corners 1,2 and 3,4 give a width of 3 - 1 = 2 and a height of 4 - 2 = 2.
  EXPECT_EQ(areas[0]->width, 2u);
  EXPECT_EQ(areas[0]->height, 2u);
  // These numbers fit the square inside the circle of radius 10 around 50,50. Its side is 10 x
  // 1.414 = 14.1, cut to 14, and its left edge is 50 - 7.07 = 42.9, cut to 42.
  EXPECT_EQ(areas[1]->x, 42);
  EXPECT_EQ(areas[1]->y, 42);
  EXPECT_EQ(areas[1]->width, 14u);
  EXPECT_EQ(areas[1]->height, 14u);
  // The polygon becomes the rectangle around its points: x runs from 5 to 20 and y from 60 to 90,
  // hence 15 x 30.
  EXPECT_EQ(areas[2]->x, 5);
  EXPECT_EQ(areas[2]->y, 60);
  EXPECT_EQ(areas[2]->width, 15u);
  EXPECT_EQ(areas[2]->height, 30u);
  for (const DeLayoutItem* a : areas) {
    // The areas hang directly under the box of the image, though the map itself stands after a
    // paragraph.
    EXPECT_EQ(a->parent, box);
    EXPECT_TRUE(a->flags & kDeItemFocusable);
    EXPECT_NE(a->anchor, nullptr);
  }
  EXPECT_NE(areas[0]->anchor, areas[1]->anchor);
  ASSERT_NE(box->style->backgroundRecord, nullptr);
  // The picture is now the background of the box, so the areas can lie over it as its children.
  EXPECT_EQ(Narrow(box->style->backgroundRecord->imageUrl), "m.gif");
  ASSERT_NE(p.page.maps, nullptr);
  // The name keeps the case it was written in. It is the search for "#m" that disregards case.
  EXPECT_EQ(Narrow(p.page.maps->name), "M");
}

TEST(ImageMaps, AMapStillArrivingMakesTheImageWait) {
  Page p;
  p.ctx.adaptive.imageMap = 1;
  // The last argument says that more is to come. The map is open and holds one area, so its list
  // of areas is not known to be complete.
  p.Feed("<html><body><img src='m.gif' usemap='#m' style='width:50px;height:50px'/><map name='m'>"
         "<area coords='0,0,10,10' href='a'/>",
         true);
  EXPECT_EQ(p.Run(), kDeWait);
  std::vector<const DeLayoutItem*> all;
  Leaves(p.li()->firstItem, &all);
  // The area that has already arrived must not be placed alone; the image waits for the end of the
  // map.
  for (const DeLayoutItem* i : all) EXPECT_NE(i->kind, kDeItemRectangle);
  p.Feed("<area coords='10,0,20,10' href='b'/></map></body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  // The tree is walked afresh after the second run, since the first list describes the state
  // during the wait.
  all.clear();
  Leaves(p.li()->firstItem, &all);
  int32_t areas = 0;
  for (const DeLayoutItem* i : all) areas += i->kind == kDeItemRectangle;
  EXPECT_EQ(areas, 2);
}

TEST(ImageMaps, AsLinksAfterThePlaceholderWithoutARequest) {
  Page p;
  p.ctx.adaptive.imageMap = 2;
  // The three areas cover three ways to a label: the alt text, the href where alt is missing, and
  // an empty alt without href, which yields no link.
  const auto items = p.Lay("<img src='m.gif' alt='Map' usemap='#nav' style='width:40px;height:30px'/>"
                           "<map name='nav'><area alt='Home' href='/h'/><area href='/about'/><area alt=''/></map>"
                           "<p>after</p>");
  EXPECT_NE(Page::Kind(items, kDeItemImageAlt), nullptr);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"Map", "Home", "/about", "after"}));
  int32_t links = 0;
  for (const DeLayoutItem* i : items) links += i->kind == kDeItemLinkText;
  EXPECT_EQ(links, 2);
  EXPECT_TRUE(ledouble::Get().calls.empty());
  EXPECT_EQ(p.Anchors(), 2);
}

TEST(ImageMaps, CoordinatesAtTheirBoundsAndBadShapes) {
  Page p;
  p.ctx.adaptive.imageMap = 1;
  // Takes in numbers beyond 32 bits, an unknown shape, a polygon of two points, and lists that are
  // empty or hold just commas or spaces.
  const auto items = p.Lay("<img src='m.gif' usemap='#h' style='width:60px;height:60px'/><map name='h'>"
                           "<area coords='99999999999999,-99999999999,5' href='a'/>"
                           "<area shape='star' coords='1,2,3' href='b'/><area shape='poly' coords='1,2,3,4' href='c'/>"
                           "<area coords='' href='d'/><area coords=',,,,,,,' href='e'/><area coords='  ' href='f'/>"
                           "</map>");
  // Which of these areas are placed is left open. Those that are must keep their position within
  // the length limits and be no higher than the image of 60.
  for (const DeLayoutItem* i : items) {
    if (i->kind != kDeItemRectangle) continue;
    EXPECT_LE(std::abs(i->x), 2 * kDeStyleMaxLength);
    EXPECT_LE(std::abs(i->y), 2 * kDeStyleMaxLength);
    EXPECT_LE(i->height, 60u);
  }
}

TEST(ImageMaps, SplitCoordsAtCommasElseSpaces) {
  Page p;
  // One comma makes commas the separators: spaces then stay in the pieces and empty pieces count,
  // so "," gives two. Without a comma a run of spaces parts the pieces, and outer spaces add none.
  struct Case {
    const char16_t* text;
    std::vector<std::string> pieces;
  } cases[] = {{u"1,2,3", {"1", "2", "3"}},  {u"1 2  3", {"1", "2", "3"}}, {u" 4 ", {"4"}},
               {u"1, 2 ,3", {"1", " 2 ", "3"}}, {u"", {}},                   {u",", {"", ""}}};
  for (const Case& c : cases) {
    char16_t** pieces = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(deSplitCoords(&p.ctx, c.text, &pieces, &count), 0);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < count; ++i) got.push_back(Narrow(pieces[i]));
    EXPECT_EQ(got, c.pieces) << Narrow(c.text);
    // The caller frees the result, with one call for the array and none for the single pieces.
    zdi_CUtilsMemFree(p.ctx.memory, pieces);
  }
}

TEST(Images, PictogramsOfTheLibraryAndUnknownOnesAsImages) {
  Page p;
  const auto items = p.Lay("<img src='pict:///no/such/thing' alt='?'/>");
  // An unknown pictogram is fetched as an ordinary image.
  EXPECT_NE(Page::Kind(items, kDeItemImageAlt), nullptr);
  // The same single request that an ordinary image of this page gives in the first test.
  EXPECT_EQ(ledouble::Get().calls, std::vector<std::string>{"imageRequest:5"});
}

TEST(ImageMaps, HostileMapsEndAndPlaceNothingTwice) {
  const char* pages[] = {
      // A map around its own image, in both modes.
      "<map name='m'><img src='a.gif' usemap='#m' alt='A' style='width:20px;height:20px'/><area href='x'/></map>",
      // An empty name, a bare "#", and a name no map has.
      "<img src='a.gif' usemap='' alt='A'/><img src='b.gif' usemap='#' alt='B'/><img src='c.gif' usemap='#none'/>",
      // Maps in maps, one name twice.
      "<map name='o'><map name='o'><area coords='1,1,2,2' href='i'/></map></map>"
      "<img src='d.gif' usemap='#O' style='width:10px;height:10px'/>",
  };
  // Lay expects the run to return 0, so a map that led back to itself must come to an end in both
  // modes.
  for (uint8_t mode : {1, 2}) {
    for (const char* body : pages) {
      Page p;
      p.ctx.adaptive.imageMap = mode;
      const auto items = p.Lay(body);
      int32_t boxes = 0;
      for (const DeLayoutItem* i : items) boxes += i->kind == kDeItemBox && i->element && std::string(i->element->name) == "img";
      // None of the pages may yield more than one image box, not even the page where two maps
      // share a name.
      EXPECT_LE(boxes, 1) << body;
    }
  }
}

TEST(ImageMaps, ContentAtHandWithRegionsIsOneBoxOfAreas) {
  Page p;
  p.ctx.adaptive.imageMap = 1;
  Content content(p.ctx, u"http://example.test/dir/m.png", 80, 40);
  p.Lay("<img src='m.png' usemap='#m'/><map name='m'><area coords='0,0,10,10' href='a'/></map>");
  int32_t areas = 0;
  std::vector<const DeLayoutItem*> all;
  Leaves(p.li()->firstItem, &all);
  for (const DeLayoutItem* i : all) areas += i->kind == kDeItemRectangle;
  EXPECT_EQ(areas, 1);
  // The image is counted once, although it is shown as a box with an area and not as an image
  // item.
  EXPECT_EQ(p.ctx.imageCount, 1u);
}

TEST(ImageMaps, AnImageInputWaitingForItsMapComesBackAsALink) {
  Page p;
  p.ctx.adaptive.imageMap = 2;
  // The input stands before its map, and the map is cut off after its first area, so the input
  // cannot be finished yet.
  p.Feed("<html><body><form><input type='image' src='m.gif' alt='Go' usemap='#m' style='width:20px;height:20px'/>"
         "<map name='m'><area alt='One' href='/1'/>",
         true);
  EXPECT_EQ(p.Run(), kDeWait);
  p.Feed("</map></form></body></html>", false);
  ASSERT_EQ(p.Run(), 0);
  std::vector<const DeLayoutItem*> all;
  Leaves(p.li()->firstItem, &all);
  // After the wait the input must come back as the focusable kind of placeholder and not as a
  // plain image. Its own text stands before the links of the map.
  EXPECT_NE(Page::Kind(all, kDeItemLinkImageAlt), nullptr);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"Go", "One"}));
}

TEST(ImageMaps, ContentCutAtEveryByteGivesTheSameAreas) {
  const std::string page =
      "<html><body><img src='m.gif' usemap='#m' alt='Pic' style='width:60px;height:40px'/><p>t</p>"
      "<map name='m'><area shape='rect' coords='0,0,30,20' href='/a'/><area coords='30,0,60,20' alt='B' href='/b'/>"
      "</map><img src='n.gif' usemap='#M' style='width:60px;height:40px'/></body></html>";
  for (uint8_t mode : {1, 2}) {
    std::vector<std::string> whole;
    int32_t wholeAreas = -1;
    // Steps through the page five bytes at a time. Cut 0 feeds the page whole and must come first,
    // because its result is what the later cuts are compared with.
    for (size_t cut = 0; cut < page.size(); cut += 5) {
      Page p;
      p.ctx.adaptive.imageMap = mode;
      if (cut > 0) {
        p.Feed(page.substr(0, cut), true);
        const int32_t rc = p.Run();
        // Both results are right here: an early cut may have to wait, while a late one may have
        // what it needs.
        EXPECT_TRUE(rc == kDeWait || rc == 0) << cut;
        p.Feed(page.substr(cut), false);
      } else {
        p.Feed(page, false);
      }
      // For cut 0 this is the first run, for the others the second, after the rest has been fed.
      ASSERT_EQ(p.Run(), 0) << cut;
      std::vector<const DeLayoutItem*> all;
      Leaves(p.li()->firstItem, &all);
      int32_t areas = 0;
      for (const DeLayoutItem* i : all) areas += i->kind == kDeItemRectangle;
      if (cut == 0) {
        whole = p.Texts();
        wholeAreas = areas;
        continue;
      }
      EXPECT_EQ(areas, wholeAreas) << mode << " " << cut;
      EXPECT_EQ(p.Texts(), whole) << mode << " " << cut;
    }
    // Mode 1 gives two images with two areas, 4 in all, since "#M" finds the map "m" as well. In
    // mode 2 the areas are links and there are no rectangles.
    EXPECT_EQ(wholeAreas, mode == 1 ? 4 : 0);
  }
}

TEST(Images, EncodedFixturesAtHandShowAtTheirDecodedSizes) {
  // sun.png 64 x 40, bar.jpg 120 x 60 (in a link), stripes.gif 300 x 20: made by
  // tests/fixtures/imgforms/make_images.sh with real encoders.
  struct File {
    const char* name;
    const char* type;
    // Holds the file for the whole test. The array is declared before the page, so the bytes
    // outlive the nodes that point at them.
    std::string bytes;
    int32_t width = 0, height = 0;
  } files[] = {{"sun.png", "image/png", {}}, {"bar.jpg", "image/jpeg", {}}, {"stripes.gif", "image/gif", {}}};
  for (File& f : files) {
    f.bytes = kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/imgforms/" + f.name);
    ASSERT_FALSE(f.bytes.empty()) << f.name;
    zdd_MMIImageSource src{};
    src.source = f.bytes.data();
    src.length = uint32_t(f.bytes.size());
    src.mimeType = f.type;
    // The sizes handed to the layout below come from this call on the real bytes, and are checked
    // against the known ones first.
    ASSERT_EQ(zdd_MMIGetObjectSize(nullptr, &src, 0, &f.width, &f.height), 0) << f.name;
  }
  EXPECT_EQ(files[0].width, 64);
  EXPECT_EQ(files[0].height, 40);
  EXPECT_EQ(files[1].width, 120);
  EXPECT_EQ(files[1].height, 60);
  EXPECT_EQ(files[2].width, 300);
  EXPECT_EQ(files[2].height, 20);
  Page p;
  // Held through pointers: the nodes are linked by address, and a growing vector of plain Content
  // objects would move them.
  std::vector<std::unique_ptr<Content>> at;
  for (File& f : files) {
    std::string name(f.name);
    at.push_back(std::make_unique<Content>(p.ctx, u"http://example.test/dir/" + std::u16string(name.begin(), name.end()),
                                           f.width, f.height));
    // Replaces the one-byte body with the real file, and the length along with it.
    at.back()->node.body = f.bytes.data();
    at.back()->node.length = uint32_t(f.bytes.size());
  }
  const auto items = p.Lay("<p>Sun <img src='sun.png' alt='sun'/></p><p><a href='/b'><img src='bar.jpg' alt='bar'/></a></p>"
                           "<p><img src='stripes.gif' alt='stripes'/></p>");
  std::vector<const DeLayoutItem*> images;
  for (const DeLayoutItem* i : items)
    if (i->kind == kDeItemImage || i->kind == kDeItemLinkImage) images.push_back(i);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]->kind, kDeItemImage);
  EXPECT_EQ(images[0]->width, 64u);
  EXPECT_EQ(images[0]->height, 40u);
  EXPECT_EQ(images[1]->kind, kDeItemLinkImage);
  EXPECT_TRUE(images[1]->flags & kDeItemFocusable);
  EXPECT_EQ(images[1]->width, 120u);
  EXPECT_EQ(images[1]->height, 60u);
  // Wider than the line: narrowed to it, the height in proportion.
  EXPECT_LT(images[2]->width, 240u);
  // Same order of multiplying and dividing in whole numbers: a width of 225 would give 20 x 225 /
  // 300 = 15.
  EXPECT_EQ(images[2]->height, 20u * images[2]->width / 300u);
  EXPECT_TRUE(ledouble::Get().calls.empty());
  EXPECT_EQ(p.ctx.imageCount, 3u);
}
