// The driver's element handlers on whole documents: cards, timers, meta
// refresh and events, quotations, links (access-key hints, empty links, a
// link laid out in one step), page icons, marquees, line breaks, and the
// bounds on what a page may ask for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "de_handlers.h"
#include "de_request.h"
#include "de_wmlvar.h"
#include "driver_fixture.h"
#include "text_doubles.h"

namespace {

using layouttest::DriverPage;
using layouttest::Narrow;

// Only the first card is laid out. The second leaves no text behind and shows up just as
// moreCards, while the title is taken from the first card's attribute.
TEST(DriverCards, SecondCardEndsThePage) {
  DriverPage p(kXmlKindWml1);
  p.Feed("<wml><card id='a' title='First'><p>one</p></card><card id='b'><p>two</p></card></wml>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"one"});
  EXPECT_EQ(p.ctx.moreCards, 1);
  EXPECT_EQ(Narrow(p.li()->title), "First");
}

// A named timer prefers the value its variable already has and falls back to the value attribute;
// the text in use ends up in the variable. With 40 stored and value='25' the delay is 40 and the
// variable stays 40; with nothing stored both become 25. Clamping touches the delay only:
// 2147483648 is cut to kDeMaxTimerDelay, yet the variable keeps the text as written.
TEST(DriverCards, TimerTakesItsDelayAndVariable) {
  struct Case {
    const char* before;  // the variable's value before, or null
    const char* timer;
    uint32_t delay;      // 0: no timer record
    const char* after;   // the variable afterwards
  } cases[] = {
      {"0", "<timer name='t' value='25'/>", 25, "25"},  // "0" counts as no value
      {"40", "<timer name='t' value='25'/>", 40, "40"},
      {nullptr, "<timer name='t' value='25'/>", 25, "25"},
      {nullptr, "<timer value='7'/>", 7, nullptr},
      {nullptr, "<timer name='t' value='0'/>", 0, "0"},
      {nullptr, "<timer name='t' value='-5'/>", 0, "-5"},
      {nullptr, "<timer name='t' value='2147483648'/>", kDeMaxTimerDelay, "2147483648"},
      {nullptr, "<timer name='t' value='99999999999999999999'/>", kDeMaxTimerDelay, "99999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    DriverPage p(kXmlKindWml1);
    if (c.before) {
      // The variable store takes UTF-16, so the plain ASCII value is widened character by
      // character.
      std::u16string v(c.before, c.before + std::strlen(c.before));
      zdi_WMLVarSet(p.ctx.wmlVars, u"t", v.c_str(), kDeWmlVarReplace);
    }
    p.Feed(std::string("<wml><card id='a'>") + c.timer + "<p>x</p></card></wml>", false);
    EXPECT_EQ(p.Run(), 0);
    // Zero and negative values must leave no record at all, not a record whose delay is 0, so the
    // two outcomes are checked apart.
    if (c.delay) {
      ASSERT_NE(p.page.timerRecord, nullptr);
      EXPECT_EQ(p.page.timerRecord->delay, c.delay);
      EXPECT_STREQ(p.page.timerRecord->element->name, "timer");
    } else {
      EXPECT_EQ(p.page.timerRecord, nullptr);
    }
    // Stays null when the variable does not exist, as the unnamed timer's row expects; that is
    // then compared as "(none)".
    char16_t* v = nullptr;
    deGetWMLVarValue(p.ctx.wmlVars, u"t", kDeWmlVarReadBack, &v);
    EXPECT_EQ(v ? Narrow(v) : std::string("(none)"), c.after ? c.after : "(none)");
    zdi_CUtilsMemFree(nullptr, v);
  }
}

// The content's leading number is in seconds and the record's delay in tenths, so 5 gives 50 and
// 12 gives 120. Zero and negative numbers are raised to 1, so unlike a WML timer such a refresh
// still gets its record. The record's text is the number alone, without the part from the
// semicolon on.
TEST(DriverMeta, RefreshDelays) {
  struct Case {
    const char* content;
    uint32_t delay;
    const char* text;
  } cases[] = {
      {"5;url=http://example.test/next", 50, "5"},
      {"0", 1, "0"},
      {"-3", 1, "-3"},
      {"2147483648; url=x", kDeMaxTimerDelay, "2147483648"},
      {" 12 ", 120, "12"},  // the attribute value comes trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    DriverPage p;
    p.Feed(std::string("<html><head><meta http-equiv='Refresh' content='") + c.content + "'/></head><body>x</body></html>",
           false);
    EXPECT_EQ(p.Run(), 0);
    ASSERT_NE(p.page.timerRecord, nullptr);
    EXPECT_EQ(p.page.timerRecord->delay, c.delay);
    EXPECT_EQ(Narrow(p.page.timerRecord->text), c.text);
    EXPECT_STREQ(p.page.timerRecord->element->name, "meta");
  }
}

// The pair reaches the application as one event joining name and content. With kDeTakenByApp as
// the answer the page is marked metaHandled. The second meta has no content; the count matches the
// full string, so it covers the first one only.
TEST(DriverMeta, OtherHttpEquivGoesToTheApplication) {
  DriverPage p;
  p.metaAnswer = kDeTakenByApp;
  p.Feed("<html><head><meta http-equiv='Content-Language' content='fi'/><meta http-equiv='X-Empty'/></head>"
         "<body>x</body></html>",
         false);
  EXPECT_EQ(p.Run(), 0);
  int metas = 0;
  for (auto& e : p.events) metas += e == "35:Content-Language=fi";
  EXPECT_EQ(metas, 1);
  EXPECT_EQ(p.page.metaHandled, 1);
}

// The mark depends on the nesting depth: double quotes outside, single quotes for the quotation
// within, and the closing mark matches its opening one. Each mark is a text item of its own. The
// depth must be back at 0 at the end, or a later quotation would start with the wrong mark.
TEST(DriverQuotes, NestedMarksAlternate) {
  DriverPage p;
  p.Feed("<html><body><p>a <q>b <q>c</q> d</q> e</p></body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"a ", "\"", "b ", "'", "c", "'", " d", "\"", " e"}));
  EXPECT_EQ(p.li()->quoteDepth, 0);
}

// In mode 1 a link without content shows its title, or failing that its href as written, not
// resolved. A link with text keeps just that text, mode 0 adds nothing, and an anchor without an
// href is not treated as an empty link.
TEST(DriverLinks, EmptyLinksShowTitleOrHref) {
  struct Case {
    uint32_t mode;
    const char* link;
    std::vector<std::string> texts;
  } cases[] = {
      {1, "<a href='/next' title='Next page'></a>", {"Next page"}},
      {1, "<a href='/next'></a>", {"/next"}},
      {1, "<a href='/next'>shown</a>", {"shown"}},
      {0, "<a href='/next'></a>", {}},
      {1, "<a name='only-a-target'></a>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    DriverPage p;
    p.ctx.emptyLinkMode = c.mode;
    p.Feed(std::string("<html><body>") + c.link + "</body></html>", false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), c.texts);
    // The link state has to be closed even when the link produced no item; otherwise the content
    // after it would count as part of the link.
    EXPECT_EQ(p.li()->inLink, 0);
    EXPECT_EQ(p.li()->currentAnchor, nullptr);
  }
}

// One attribute may list several keys separated by blanks; the hint joins them with commas in
// brackets. The mode decides whether the hint follows the link text, precedes it or is left out.
// Marking without a hint still enters the keys in the page's table, while the ignoring mode leaves
// the table untouched.
TEST(DriverLinks, AccessKeyHintsByMode) {
  struct Case {
    uint32_t mode;
    std::vector<std::string> texts;
  } cases[] = {
      {kDeAccessKeyHintAfter, {"Home", "[1,#]"}},
      {kDeAccessKeyHintBefore, {"[1,#]", "Home"}},
      {kDeAccessKeyMarkOnly, {"Home"}},
      {kDeAccessKeyIgnored, {"Home"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DriverPage p;
    p.ctx.accessKeyMode = c.mode;
    p.Feed("<html><body><a href='/' accesskey='1 #'>Home</a></body></html>", false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), c.texts);
    const bool marked = c.mode != kDeAccessKeyIgnored;
    // Digit 1 uses slot 1 and the # sign slot 10. Slot 2 is checked as a key that the page does
    // not name.
    EXPECT_EQ(p.page.accessKeysUsed[1], marked ? kDeAccessKeyShown : 0);
    EXPECT_EQ(p.page.accessKeysUsed[10], marked ? kDeAccessKeyShown : 0);
    EXPECT_EQ(p.page.accessKeysUsed[2], 0);
  }
}

// Twelve keys, eleven commas and two brackets make a hint of 25 characters, which must come out
// whole and not cut short.
TEST(DriverLinks, AccessKeyHintTooLongForTheScratchBuffer) {
  DriverPage p;
  p.Feed("<html><body><a href='/' accesskey='0 1 2 3 4 5 6 7 8 9 # *'>All</a></body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"All", "[0,1,2,3,4,5,6,7,8,9,#,*]"}));
}

// Slicing must not split a link: the page is laid out once whole and once in slices of three, and
// both dumps have to agree. The paragraphs on either side give the slicing something to cut, so
// that the link is entered from a resumed step.
TEST(DriverLinks, LongLinkIsLaidOutInOneStep) {
  std::string words, paragraphs;
  for (int i = 0; i < 300; ++i) words += "w" + std::to_string(i) + " ";
  for (int i = 0; i < 30; ++i) paragraphs += "<p>paragraph " + std::to_string(i) + " of a few words</p>";
  const std::string page = "<html><body>" + paragraphs + "<a href='/x'>" + words + "</a>" + paragraphs + "</body></html>";
  DriverPage whole;
  whole.Feed(page, false);
  EXPECT_EQ(whole.Run(), 0);
  DriverPage p;
  p.SliceEvery(3);
  p.Feed(page, false);
  EXPECT_EQ(p.Run(), 0);
  // Without this a run that never sliced would pass, and the comparison of the dumps would prove
  // nothing.
  EXPECT_GT(p.steps, 10);
  EXPECT_EQ(p.Dump(), whole.Dump());
  EXPECT_EQ(p.Anchors(), 1);  // one record for the whole link
}

// The type attribute decides: image/x-icon beats image/png whichever comes first, and another
// image type is taken when it is the sole candidate. A link with a type that is no image, or with
// no type, is passed over, and the site's /favicon.ico is asked for instead. Addresses are
// resolved against the page's own.
TEST(DriverLinks, IconOrder) {
  struct Case {
    const char* links;
    const char* icon;
  } cases[] = {
      {"<link rel='icon' type='image/png' href='/a.png'/><link rel='icon' type='image/x-icon' href='/b.ico'/>",
       "http://example.test/b.ico"},
      {"<link rel='icon' type='image/x-icon' href='/b.ico'/><link rel='icon' type='image/png' href='/a.png'/>",
       "http://example.test/b.ico"},
      {"<link rel='shortcut icon' type='image/gif' href='/c.gif'/>", "http://example.test/c.gif"},
      {"<link rel='icon' type='text/plain' href='/d.txt'/>", "http://example.test/favicon.ico"},
      {"<link rel='icon' href='/e.png'/>", "http://example.test/favicon.ico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    DriverPage p;
    p.Feed(std::string("<html><head>") + c.links + "</head><body>x</body></html>", false);
    EXPECT_EQ(p.Run(), 0);
    std::string favicon;
    // Events are strings that begin with their number; the icon request is number 14, and cutting
    // three characters leaves its address. If there were several, the last would be compared.
    for (auto& e : p.events)
      if (e.rfind("14:", 0) == 0) favicon = e.substr(3);
    EXPECT_EQ(favicon, c.icon);
    EXPECT_EQ(p.page.icon, nullptr);  // consumed by the request
  }
}

// The sheet makes every div a scrolling marquee and the attributes then override it, in either
// letter case. Slide without a loop runs once, loop='4' is kept, infinite becomes -1, and
// 2147483648 is cut to kDeStyleMaxMarqueeLoop.
TEST(DriverMarquee, SlideLoopsOnceUnlessALoopIsGiven) {
  struct Case {
    const char* attributes;
    int32_t behaviour, loop, direction;
  } cases[] = {
      {"behavior='slide'", 1, 1, 0},
      {"behavior='SLIDE' loop='4'", 1, 4, 0},
      {"behavior='alternate' direction='right' loop='infinite'", 2, -1, 1},
      {"behavior='scroll' direction='up' loop='2147483648'", 3, kDeStyleMaxMarqueeLoop, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    DriverPage p;
    p.Feed(std::string("<html><head><style>div { -wap-marquee-style: scroll }</style></head><body>text<div ") +
               c.attributes + ">moving words</div></body></html>",
           false);
    EXPECT_EQ(p.Run(), 0);
    ASSERT_NE(p.page.marquees, nullptr) << p.Dump();
    const DeLayoutItem* box = p.page.marquees->box;
    ASSERT_NE(box, nullptr);
    // The three slots hold behaviour, loop count and direction, in the order of the case's
    // columns.
    EXPECT_EQ(box->style->marquee[0], c.behaviour);
    EXPECT_EQ(box->style->marquee[1], c.loop);
    EXPECT_EQ(box->style->marquee[2], c.direction);
    EXPECT_EQ(p.ctx.marqueePages, 1u);
  }
}

// The first break ends the line of "a" and the second stands on an empty line, which has no item
// to give it a height and so takes emHeight. The breaks are expected to leave no items of their
// own, hence b is read as the direct neighbour of a.
TEST(DriverBreaks, EmptyLineGetsTheEmHeight) {
  DriverPage p;
  p.Feed("<html><body>a<br/><br/>b</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  const DeLayoutItem* a = p.li()->firstItem->firstChild;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->next, nullptr);
  const DeLayoutItem* b = a->next;
  // One line of "a", one empty line of the em height, then "b".
  EXPECT_EQ(b->y - a->y, int32_t(a->height) + p.li()->emHeight);
}

// However many elements are open, the depth counter may not pass kDeStyleMaxDepth, and text below
// that depth is still laid out. The text after the closing tags shows that the walk finds its way
// back out of all the levels.
TEST(DriverBounds, DeepNestingLaysOutThroughTheDeepestElement) {
  std::string page = "<html><body>";
  for (int i = 0; i < 100000; ++i) page += "<div>";
  page += "deep";
  for (int i = 0; i < 100000; ++i) page += "</div>";
  page += "after</body></html>";
  DriverPage p;
  p.Feed(page, false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"deep", "after"}));
  EXPECT_LE(p.li()->elementDepth, kDeStyleMaxDepth);
}

}  // namespace

namespace {

// A slice limit of three items does not apply inside a link, so more than a megabyte of words is
// still one step and one anchor record. The text behind the link must remain a separate item.
TEST(DriverBounds, LinkAroundAMegabytePageIsOneStep) {
  std::string words;
  while (words.size() < (1u << 20)) words += "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  DriverPage p;
  p.SliceEvery(3);
  p.Feed("<html><body><a href='/all'>" + words + "</a>end</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_LE(p.steps, 3);  // the link, then at most the rest
  EXPECT_EQ(p.Anchors(), 1);
  EXPECT_EQ(p.Texts().back(), "end");
}

// Alternate sheets are skipped whether rel or the alternate attribute says so, and so is a sheet
// for print. A link without any rel counts as a style sheet.
TEST(DriverLinks, StyleSheetLinksAreRequestedOnce) {
  DriverPage p;
  p.Feed("<html><head><link rel='stylesheet' href='/a.css'/><link rel='alternate stylesheet' href='/b.css'/>"
         "<link rel='stylesheet' href='/c.css' alternate='yes'/><link rel='stylesheet' href='/d.css' media='print'/>"
         "<link href='/e.css'/></head><body>x</body></html>",
         false);
  EXPECT_EQ(p.Run(), 0);
  int requests = 0;
  for (DeRequestNode* r = p.ctx.firstRequest; r; r = r->next) ++requests;
  EXPECT_EQ(requests, 2);  // a.css and e.css
  EXPECT_EQ(p.page.sheetCounter, 2u);
}

// Mode 1 lays the links out as text ahead of the page's content; mode 2 keeps them out of the text
// and collects them in the page's list. Both rel and rev count, and a link without a title is
// shown by its relation word.
TEST(DriverLinks, RelationLinksByMode) {
  const char* page =
      "<html><head><link rel='next' href='/2' title='Page 2'/><link rev='help' href='/h'/></head>"
      "<body>x</body></html>";
  {
    DriverPage p;
    p.ctx.relationLinkMode = 1;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"Page 2", "help", "x"}));
  }
  {
    DriverPage p;
    p.ctx.relationLinkMode = 2;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    ASSERT_NE(p.page.relationLinks, nullptr);
    EXPECT_EQ(Narrow(p.page.relationLinks->title), "help");  // newest first, the word for a title
    ASSERT_NE(p.page.relationLinks->next, nullptr);
    EXPECT_EQ(Narrow(p.page.relationLinks->next->title), "Page 2");
    EXPECT_EQ(p.Texts(), std::vector<std::string>{"x"});
  }
}

// Plain text has no XML document, so the handler is called directly with a UTF-16 buffer. The
// length passed leaves out the terminating zero, for which one more unit is allocated.
TEST(DriverPages, PlainTextPage) {
  DriverPage p;
  p.page.pageType = kDeContentPlainText;
  p.page.document = nullptr;
  std::u16string text = u"plain text page";
  auto* copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, uint32_t(text.size() + 1), sizeof(char16_t)));
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = 0;
  EXPECT_EQ(deHandleInlineLayout(copy, uint32_t(text.size()), 1, &p.ctx), 0);
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"plain text page"});
  EXPECT_EQ(p.events.front(), "28");
}

}  // namespace
