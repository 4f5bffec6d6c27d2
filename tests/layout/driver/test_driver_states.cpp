// The driver's states across chunks: the head waiting for the layout root,
// WML context actions, DTD sniffing, style elements still arriving, pages
// without a body, image pages and the one re-layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "de_handlers.h"
#include "de_wmlvar.h"
#include "driver_fixture.h"
#include "text_doubles.h"

namespace {

using layouttest::DriverPage;
using layouttest::Narrow;

// A WML 2 deck gets its layout root from its first card. Until one arrives each step answers
// kDeWait and stays in the head state, and the title already read is held in the page, since there
// is no rendering info yet to hold it.
TEST(DriverHead, DeckInChunksWaitsForItsCardKeepingTheTitle) {
  DriverPage p(kXmlKindWml2);
  p.Feed("<html><head><title>Deck title</title></head>", true);
  EXPECT_EQ(p.Step(), kDeWait);
  EXPECT_EQ(p.page.layoutState, kDeLayoutHead);
  EXPECT_EQ(Narrow(p.page.headTitle), "Deck title");
  EXPECT_EQ(p.page.renderingInfo, nullptr);
  // Still no card: the same wait, the title kept.
  p.Feed("<template/>", true);
  // A template is not a card, so the wait goes on; the repeated step must neither lose the title
  // nor read it anew.
  EXPECT_EQ(p.Step(), kDeWait);
  EXPECT_EQ(Narrow(p.page.headTitle), "Deck title");
  p.Feed("<card id='c1'><p>first card</p></card></html>", false);
  EXPECT_EQ(p.Run(), 0);
  ASSERT_NE(p.li(), nullptr);
  EXPECT_EQ(Narrow(p.li()->title), "Deck title");
  // The title has moved on to the rendering info, and the page no longer holds it.
  EXPECT_EQ(p.page.headTitle, nullptr);
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"first card"});
}

// A style element whose end has not arrived cannot be read as a sheet yet. The head walk stops
// there and remembers the element in headResume, so that the next step takes it up again instead
// of passing over it with half its rules.
TEST(DriverHead, StyleElementWaitsForItsText) {
  DriverPage p;
  p.Feed("<html><head><style>", true);
  EXPECT_EQ(p.Step(), kDeWait);
  EXPECT_EQ(p.page.layoutState, kDeLayoutHead);
  ASSERT_NE(p.page.headResume, nullptr);
  EXPECT_STREQ(p.page.headResume->name, "style");
  p.Feed("p { display: none }</style></head><body><p>hidden</p>shown</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  // The sheet was read when its text had come: the paragraph is not shown.
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"shown"});
}

// Without a body the layout starts at the first content after the head; the blanks between the two
// produce no text. The node remembered as the starting point must be cleared by the end.
TEST(DriverHead, PageWithoutBodyStartsAtItsFirstContent) {
  DriverPage p;
  p.Feed("<html><head><title>t</title><meta name='x' content='y'/></head>\n  <p>one</p><div>two</div></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(p.page.firstContentNode, nullptr);
}

// Text between head and body is kept by the HTML parser as content of its own, and it is laid out
// ahead of the body, in document order.
TEST(DriverHead, ContentBeforeTheBodyIsLaidOutFirst) {
  DriverPage p(kXmlKindHtml);
  p.Feed("<html><head><title>t</title></head>early<body>late</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"early", "late"}));
}

// A body element inside that early content (in an object's or a link's content, laid out
// by its own walk) is an ordinary element: it does not start the early content again, which
// went round without end.
TEST(DriverHead, ABodyInsideTheContentBeforeTheBodyDoesNotStartItAgain) {
  // Two ways to hide a body in the early content: within a link inside an object, and within a
  // noembed inside a link. The real body follows in both.
  const char* const pages[] = {
      "<html><head><title>t</title></head>early<object data='x.bin'><a href='/a'><body>inner</body></a>"
      "</object><body>late</body></html>",
      "<html><head><title>t</title></head>early<a href='/a'><noembed><body>inner</body></noembed></a>"
      "<body>late</body></html>",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    DriverPage p(kXmlKindHtml);
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    // Only the repetition matters here, so the test counts "early" and "late" and makes no claim
    // about the inner text.
    const std::vector<std::string> texts = p.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "early"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "late"), 1);
  }
}

// A version below 4.0, or no doctype, gives quirks. From 4.0 on a Transitional or Frameset doctype
// is strict only if it also names a system identifier, and "loose.dtd" is enough for that. A
// doctype with neither word, such as plain 4.01, is strict without one.
TEST(DriverHead, DoctypeDecidesQuirks) {
  struct Case {
    const char* doctype;
    int strict;
  } cases[] = {
      {"", 0},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", 0},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 0},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">", 1},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", 0},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" \"http://www.w3.org/TR/html4/frameset.dtd\">", 1},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" \"loose.dtd\">", 1},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", 1},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">", 0},  // version 1.0 is below 4.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doctype);
    DriverPage p(kXmlKindHtml);
    // A value that is neither 0 nor 1, so that a run which never sets the field fails in every
    // row.
    p.page.strict = 7;
    p.Feed(std::string(c.doctype) + "<html><body>x</body></html>", false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(int(p.page.strict), c.strict) << p.doc.dtdVersion << " " << (p.doc.dtdWord ? p.doc.dtdWord : "-");
  }
}

// The card's own attribute names the action, so the action element is the card itself. It is found
// in the first piece, but the step keeps answering kDeWait until the deck is complete, even once
// the target card b has arrived.
TEST(DriverContext, ForwardActionWaitsForTheWholeDeck) {
  DriverPage p(kXmlKindWml1);
  p.Feed("<wml><card id='a' onenterforward='#b'><p>never</p>", true);
  EXPECT_EQ(p.Step(), kDeWait);
  EXPECT_EQ(p.page.layoutState, kDeLayoutContextAction);
  ASSERT_NE(p.page.actionElement, nullptr);
  EXPECT_STREQ(p.page.actionElement->name, "card");
  p.Feed("</card><card id='b'><p>b</p></card>", true);
  EXPECT_EQ(p.Step(), kDeWait);
  p.Feed("</wml>", false);
  // The last piece ends the wait with success, although no layout was made.
  EXPECT_EQ(p.Step(), 0);
  EXPECT_EQ(p.page.renderingInfo, nullptr);  // nothing laid out: the caller runs the action
  EXPECT_TRUE(p.Texts().empty());
}

// An action counts only if it is unambiguous and leads elsewhere. Two onevent elements of the same
// type cancel each other, a template's action aimed at the very card being entered is dropped,
// noop means no action, and a backward event does not apply on this entry. With #z as its target
// the template's action stands.
TEST(DriverContext, OneventAndTemplateActions) {
  struct Case {
    const char* deck;
    const char* action;  // element name of the action, or "" for none
  } cases[] = {
      {"<wml><card id='a'><onevent type='onenterforward'><go href='#b'/></onevent><p>x</p></card></wml>", "go"},
      {"<wml><card id='a'><onevent type='onenterforward'><go href='#b'/></onevent>"
       "<onevent type='onenterforward'><go href='#c'/></onevent><p>x</p></card></wml>",
       ""},
      {"<wml><template onenterforward='#a'/><card id='a'><p>x</p></card></wml>", ""},
      {"<wml><template onenterforward='#z'/><card id='a'><p>x</p></card></wml>", "template"},
      {"<wml><card id='a'><onevent type='onenterforward'><noop/></onevent><p>x</p></card></wml>", ""},
      {"<wml><card id='a'><onevent type='onenterbackward'><go href='#b'/></onevent><p>x</p></card></wml>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    DriverPage p(kXmlKindWml1);
    p.Feed(c.deck, false);
    EXPECT_EQ(p.Run(), 0);
    // An action and a layout exclude each other: either the action element is set and no rendering
    // info exists, or the card is laid out as usual.
    if (*c.action) {
      ASSERT_NE(p.page.actionElement, nullptr);
      EXPECT_STREQ(p.page.actionElement->name, c.action);
      EXPECT_EQ(p.page.renderingInfo, nullptr);
    } else {
      EXPECT_EQ(p.page.actionElement, nullptr);
      EXPECT_EQ(p.Texts(), std::vector<std::string>{"x"});
    }
  }
}

// A refresh task leads to no other page, so it is carried out on the spot and the card is still
// laid out. The variable must be readable after the run, and no action element may remain for the
// caller.
TEST(DriverContext, RefreshTaskSetsItsVariablesAndGivesNoAction) {
  DriverPage p(kXmlKindWml1);
  p.Feed("<wml><card id='a'><onevent type='onenterforward'><refresh><setvar name='v' value='1'/></refresh></onevent>"
         "<p>x</p></card></wml>",
         false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.page.actionElement, nullptr);
  char16_t* value = nullptr;
  ASSERT_EQ(zdi_WMLVarGet(p.ctx.wmlVars, u"v", kDeWmlVarReadBack, &value), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), u"1");
  zdi_CUtilsMemFree(nullptr, value);
}

// The variable is set before the page is run, so that newcontext has something to clear; reading
// it back must then give null.
TEST(DriverContext, NewContextClearsTheVariables) {
  DriverPage p(kXmlKindWml1);
  zdi_WMLVarSet(p.ctx.wmlVars, u"old", u"1", kDeWmlVarReplace);
  p.Feed("<wml><card id='a' newcontext='true'><p>x</p></card></wml>", false);
  EXPECT_EQ(p.Run(), 0);
  char16_t* v = nullptr;
  deGetWMLVarValue(p.ctx.wmlVars, u"old", kDeWmlVarReadBack, &v);
  EXPECT_EQ(v, nullptr);
}

// The image is first brought to the line's width, keeping its proportions: 400 by 300 on a line of
// 200 becomes 200 by 150.
TEST(DriverPages, ImagePageIsScaledToTheLine) {
  DriverPage p(kXmlKindXhtml, 200, 320);
  p.page.pageType = kDeContentImage;
  p.page.document = nullptr;
  // The image's own width and height are read from the first two result slots of its data node.
  p.content.result[0] = 400;
  p.content.result[1] = 300;
  EXPECT_EQ(deHandleImageLayout(&p.ctx), 0);
  const DeLayoutItem* item = p.li()->lastItem;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->kind, kDeItemImage);
  EXPECT_EQ(item->width, 200u);
  EXPECT_EQ(item->height, 150u);
  // A tall image is then fitted to the area's height.
  DriverPage q(kXmlKindXhtml, 200, 100);
  q.page.pageType = kDeContentImage;
  q.page.document = nullptr;
  q.content.result[0] = 400;
  q.content.result[1] = 300;
  EXPECT_EQ(deHandleImageLayout(&q.ctx), 0);
  // At the line's width the image would be 150 high in an area of 100. Fitting the height gives
  // 100, and the width follows as 400 * 100 / 300 = 133, rounded down.
  EXPECT_EQ(q.li()->lastItem->width, 133u);
  EXPECT_EQ(q.li()->lastItem->height, 100u);
}

// The first pass uses the fixed width of 600 and finds that the content needs less. It then
// records 240 as the width to use and sets relayoutState to 1, which asks for another pass.
TEST(DriverPages, OneRelayoutAtTheContentWidth) {
  DriverPage p(kXmlKindXhtml, 240, 320);
  p.ctx.fixedLayoutWidth = 600;
  p.Feed("<html><body><p>narrow</p></body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.li()->areaRight, 600);
  EXPECT_EQ(p.ctx.relayoutState, 1u);
  EXPECT_EQ(p.ctx.relaidOut, 1);
  EXPECT_EQ(p.ctx.relayoutWidth, 240u);
  // The second pass takes the remembered width and asks for no third.
  deFreeRenderingInfo(&p.ctx, &p.page);
  // With the rendering info freed and the state set back to the start, the same parsed document
  // can be laid out afresh.
  p.page.layoutState = kDeLayoutStart;
  // 2 stands for the second pass. It has to be 2 still after the run, since a 1 would ask for yet
  // another pass.
  p.ctx.relayoutState = 2;
  p.ctx.fixedLayoutWidth = 0;
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.li()->areaRight, 240);
  EXPECT_EQ(p.ctx.relayoutState, 2u);
}

// The state selects what a step does, and 9 is none of the known ones; the step must answer with
// its own status and not carry on from some other state.
TEST(DriverPages, BadStateIsRefused) {
  DriverPage p;
  p.Feed("<html><body>x</body></html>", false);
  p.page.layoutState = 9;
  EXPECT_EQ(p.Step(), kDeBadLayoutState);
}

}  // namespace

namespace {

// A Refresh header follows the same rule as the meta element: seconds become tenths with a minimum
// of 1, so 5 gives 50. Text without a number counts as zero and also gives 1.
TEST(DriverPages, RefreshHeaderOfTheResponse) {
  struct Case {
    const char* value;
    uint32_t delay;
  } cases[] = {{"5; url=http://example.test/next", 50}, {"0", 1}, {"abc", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    DriverPage p;
    char name[] = "Refresh";
    std::string value = c.value;
    CUtilsNVList header{};
    header.name = name;
    header.type = kNVTypeStr;
    header.value.str = value.data();
    p.content.headers = &header;
    p.Feed("<html><body>x</body></html>", false);
    EXPECT_EQ(p.Run(), 0);
    ASSERT_NE(p.page.timerRecord, nullptr);
    EXPECT_EQ(p.page.timerRecord->delay, c.delay);
    // No element stands behind a header, which tells this record from one made by a meta or timer
    // element.
    EXPECT_EQ(p.page.timerRecord->element, nullptr);
    // The page was declared before the header, so it is destroyed after it. The pointer is cleared
    // here so that the fixture is not left holding a dead local.
    p.content.headers = nullptr;
  }
}

}  // namespace

namespace {

// The room and origin of a background image inside a box with the given
// border sides (width, style), then its position in that room.
struct BgCase {
  const char* name;
  int32_t border[4][2];  // left, right, top, bottom
  // In percent; with 0 the image keeps its own size.
  uint16_t zoom;
  DeStyleBackground position;
  // Width and height left inside the drawn borders.
  int32_t room[2];
  // The x and y of the image, then its width and height after zooming.
  int32_t offsets[4];
};

// Each case goes through two calls that share the offsets array: the first gives the room, its
// origin and the scaled image size, the second moves the origin by the position. With sides of 3,
// 5, 2 and 4 around a box of 100 by 60 the room is 92 by 54 and starts at 3, 2. A side whose style
// is 0 is not drawn and takes no room.
TEST(DriverBackgrounds, ImageRoomAndPositionInsideTheBorder) {
  DeStyleBackground none{};
  none.repeat = 3;
  DeStyleBackground centred{};
  // A percentage applies to the space the image leaves free: (100 - 40) * 50 / 100 = 30 across and
  // (60 - 20) * 50 / 100 = 20 down.
  centred.x = centred.y = 50;
  DeStyleBackground lengths{};
  // Lengths are added to the origin without scaling: 3 + 7 = 10 and 2 - 3 = -1, so an image may
  // start outside the room.
  lengths.x = 7;
  lengths.y = -3;
  lengths.xIsLength = lengths.yIsLength = 1;
  // An image repeated along an axis fills it anyway, so its position there is ignored and the
  // origin is kept; the other axis is still centred.
  DeStyleBackground repeatX = centred;
  repeatX.repeat = 5;
  DeStyleBackground repeatY = centred;
  repeatY.repeat = 4;
  DeStyleBackground far{};
  // With a zoom of 150 the image of 40 by 20 becomes 60 by 30, which leaves 40 and 30 free; 100
  // percent uses all of it.
  far.x = far.y = 100;
  const BgCase cases[] = {
      {"no border, no position", {}, 0, none, {100, 60}, {0, 0, 40, 20}},
      {"drawn sides narrow the room", {{3, 1}, {5, 1}, {2, 2}, {4, 1}}, 0, none, {92, 54}, {3, 2, 40, 20}},
      {"a side without a style takes nothing", {{3, 0}, {5, 1}, {2, 0}, {4, 1}}, 0, none, {95, 56}, {0, 0, 40, 20}},
      {"percentages of the room left", {}, 0, centred, {100, 60}, {30, 20, 40, 20}},
      {"lengths as they stand", {{3, 1}, {}, {2, 1}, {}}, 0, lengths, {97, 58}, {10, -1, 40, 20}},
      {"repeat-x keeps x", {}, 0, repeatX, {100, 60}, {0, 20, 40, 20}},
      {"repeat-y keeps y", {}, 0, repeatY, {100, 60}, {30, 0, 40, 20}},
      {"zoomed image rounded up", {}, 150, far, {100, 60}, {40, 30, 60, 30}},
  };
  for (const BgCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeContext ctx{};
    ctx.zoomPercent = c.zoom;
    DeStyleBorder border{};
    DeStyleBorderSide* sides[] = {&border.left, &border.right, &border.top, &border.bottom};
    // The pointers follow the order of the border rows: left, right, top, bottom. Width is the
    // first member of a side and style the third.
    for (int i = 0; i < 4; ++i) *sides[i] = {c.border[i][0], 0, c.border[i][1]};
    DeLayoutStyle style{};
    style.border = &border;
    DeLayoutItem box{};
    box.width = 100;
    box.height = 60;
    box.style = &style;
    DeDataNode image{};
    image.result[0] = 40;
    image.result[1] = 20;
    // Filled with a value that no case expects, so that a slot the call does not write is noticed.
    int32_t offsets[4] = {-9, -9, -9, -9};
    int32_t width = 0, height = 0;
    EXPECT_EQ(deGetScaledImageSize(&ctx, &box, &image, offsets, &width, &height), 0);
    EXPECT_EQ(width, c.room[0]);
    EXPECT_EQ(height, c.room[1]);
    // The cases without a position carry repeat 3 and skip the second call, so their offsets show
    // the first call's result alone.
    if (c.position.repeat != 3) {
      EXPECT_EQ(deComputeBgPosition(width, height, &ctx, &c.position, offsets), 0);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(offsets[i], c.offsets[i]) << "offset " << i;
  }
}

// Extreme rooms, positions and origins must be capped at the 32-bit limits and not wrap around.
TEST(DriverBackgrounds, HugeValuesSaturate) {
  DeContext ctx{};
  DeStyleBackground pos{};
  pos.x = INT32_MAX;
  pos.y = INT32_MIN;
  int32_t offsets[4] = {INT32_MAX, INT32_MIN, -INT32_MAX, 0};
  EXPECT_EQ(deComputeBgPosition(INT32_MAX, INT32_MIN, &ctx, &pos, offsets), 0);
  // Each step saturates on its own: the y step is a huge positive shift.
  EXPECT_EQ(offsets[0], INT32_MAX);
  // Two negative factors give a positive shift, capped at INT32_MAX; added to the origin INT32_MIN
  // that makes -1.
  EXPECT_EQ(offsets[1], -1);
}

}  // namespace

// One missing dimension is enough for the placeholder, and so is a failed result code even though
// the size of 40 by 30 is known.
TEST(DriverPages, ImagePageWithoutASizeGetsItsPlaceholder) {
  struct Case {
    const char* name;
    int32_t width, height, resultCode;
  };
  const Case cases[] = {{"no width", 0, 30, 0}, {"no height", 40, 0, 0}, {"failed fetch", 40, 30, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverPage p(kXmlKindXhtml, 200, 320);
    p.page.pageType = kDeContentImage;
    p.page.document = nullptr;
    p.content.result[0] = c.width;
    p.content.result[1] = c.height;
    p.ctx.resultCode = c.resultCode;
    EXPECT_EQ(deHandleImageLayout(&p.ctx), 0);
    const DeLayoutItem* item = p.li()->lastItem;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, kDeItemImageAlt);
    EXPECT_EQ(item->value, nullptr);
    // The placeholder does not count as an image of the page.
    EXPECT_EQ(p.ctx.imageCount, 0);
    // The control size of an empty text: the frame around nothing.
    EXPECT_GE(item->width, 20u);
    EXPECT_GE(item->height, 4u);
    // Sized as a small box of its own, not stretched to the line's 200.
    EXPECT_LT(item->width, 200u);
  }
}
