// Content processing and display control driven through the display-engine
// interface: bodies in pieces split at every offset, WML decks whose card
// comes later, WBXML decoded once complete, multipart bodies made by real
// encoders, time slices on the virtual clock and the layout timer, in-page
// jumps, plain text in its character set, and the freeing that a new page
// brings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_page_harness.h"
#include "de_pagelist.h"
#include "de_process.h"
#include "de_status.h"
#include "de_style.h"
#include "plat/clock.h"
#include "le_doubles.h"
#include "wbxml_decoder.h"
#include "zdi_de.h"

using detest::PageEvent;
using detest::PageHarness;
using detest::readFixture;

namespace {

constexpr const char* kHtml = "text/html";
constexpr const char* kWml = "text/vnd.wap.wml";
constexpr const char* kWmlc = "application/vnd.wap.wmlc";

struct Shown {
  std::string tree;
  std::string layout;
  std::vector<PageEvent> ends;
};

Shown load(const std::string& url, const std::string& type, const std::string& body,
           const std::vector<uint32_t>& pieces) {
  PageHarness h;
  h.fetch(url);
  h.respond(type, body, pieces);
  h.fireUntilIdle();
  return {h.tree(), h.layout(), h.of(kDeAppEventEndOfPage)};
}

std::string fixtureType(const std::string& name) {
  std::istringstream in(readFixture("content/types.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

// The texts of the text items of a layout tree, in tree order.
void collectTexts(const DeLayoutItem* i, std::vector<std::string>* out) {
  for (; i != nullptr; i = i->next) {
    if (i->kind <= kDeItemBlinkLinkText && i->value != nullptr) {
      const auto* t = static_cast<const char16_t*>(i->value);
      const intptr_t n = reinterpret_cast<intptr_t>(i->extra);
      std::string s;
      for (intptr_t k = 0; k < n && t[k] != 0; ++k) s += t[k] < 0x80 ? static_cast<char>(t[k]) : '?';
      out->push_back(s);
    }
    collectTexts(i->firstChild, out);
  }
}

std::string shownText(DeContext* de) {
  std::vector<std::string> words;
  collectTexts(de->laidOutPage, &words);
  std::string out;
  for (const std::string& w : words) out += w;
  return out;
}

// The test's clock: every text item takes this long.
void tick(void* ms) { plat::VirtualClockAdvance(*static_cast<uint32_t*>(ms)); }
uint32_t gTextItemMs = 100;

const DeDataNode* findNode(DeContext* de, const std::string& url) {
  for (const DeDataNode* d = de->firstData; d != nullptr; d = d->next) {
    if (detest::narrow(d->uri) == url) return d;
  }
  return nullptr;
}

}  // namespace

// ---- Pieces

TEST(DeContentPieces, MarkupAndDecksSplitAtEveryOffsetShowAsOnePiece) {
  struct Case {
    const char* fixture;
    const char* type;
    const char* url;
  } cases[] = {
      {"content/page.html", kHtml, "http://a.test/page.html"},
      {"content/deck.wml", kWml, "http://a.test/deck.wml"},
  };
  for (const Case& c : cases) {
    std::string body = readFixture(c.fixture);
    ASSERT_GT(body.size(), 1200u) << c.fixture;
    Shown whole = load(c.url, c.type, body, {static_cast<uint32_t>(body.size())});
    ASSERT_FALSE(whole.tree.empty());
    ASSERT_FALSE(whole.layout.empty());
    ASSERT_EQ(whole.ends.size(), 1u);
    EXPECT_EQ(whole.ends[0].code, 0);
    for (uint32_t k = 0; k <= body.size(); ++k) {
      Shown split = load(c.url, c.type, body, {k});
      ASSERT_EQ(split.tree, whole.tree) << c.fixture << " split at " << k;
      ASSERT_EQ(split.layout, whole.layout) << c.fixture << " split at " << k;
      ASSERT_EQ(split.ends.size(), 1u) << k;
      ASSERT_EQ(split.ends[0].code, 0) << k;
    }
  }
}

TEST(DeContentPieces, AFirstPieceWithoutDataStartsNoParse) {
  PageHarness h;
  h.fetch("http://a.test/page.html");
  EXPECT_EQ(h.first(kHtml, "", true), 0);
  EXPECT_EQ(h->topPage->document, nullptr);
  ASSERT_NE(h->pageDataNode, nullptr);
  // Laid out as far as it goes: the rest waits for more data.
  EXPECT_EQ(h.more("<html><body><p>late</p>", true), kDeWait);
  ASSERT_NE(h->topPage->document, nullptr);
  EXPECT_NE(h->topPage->parser, nullptr);  // the parse goes on with the next piece
  h.more("</body></html>", false);
  EXPECT_EQ(h->topPage->parser, nullptr);
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_NE(h.tree().find("\"late\""), std::string::npos);
}

TEST(DeContentPieces, ADeckWhoseCardArrivesLaterWaitsThenShowsIt) {
  std::string body = readFixture("content/deck.wml");
  size_t cut = body.find("<card id=\"c5\"");
  ASSERT_NE(cut, std::string::npos);
  PageHarness h;
  h.fetch("http://a.test/deck.wml#c5");
  EXPECT_EQ(h.first(kWml, body.substr(0, cut), true), kDeWait);
  EXPECT_EQ(h->laidOutPage, nullptr);
  EXPECT_TRUE(h.of(kDeAppEventEndOfPage).empty());
  EXPECT_EQ(h.more(body.substr(cut), false), 0);
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0);
  std::string shown = shownText(h.get());
  EXPECT_NE(shown.find("Card 5 line 0"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Card 0 line 0"), std::string::npos) << shown;
}

// ---- WBXML

TEST(DeContentWbxml, ADeckIsDecodedOnceAfterItsLastPiece) {
  std::string wmlc = readFixture("content/deck.wmlc");
  ASSERT_GT(wmlc.size(), 1000u);
  Shown whole = load("http://a.test/deck.wmlc", kWmlc, wmlc, {static_cast<uint32_t>(wmlc.size())});
  ASSERT_EQ(whole.ends.size(), 1u);
  EXPECT_EQ(whole.ends[0].code, 0);
  EXPECT_NE(whole.tree.find("\"Card 3 line 2: some words to lay out.\""), std::string::npos);
  for (uint32_t k : {0u, 1u, 7u, 100u, 1001u, static_cast<uint32_t>(wmlc.size() - 1)}) {
    PageHarness h;
    h.fetch("http://a.test/deck.wmlc");
    h.first(kWmlc, wmlc.substr(0, k), true);
    EXPECT_EQ(h->topPage->document, nullptr) << "decoded before the last piece, k " << k;
    h.more(wmlc.substr(k), false);
    h.fireUntilIdle();
    EXPECT_EQ(h.tree(), whole.tree) << k;
    EXPECT_EQ(h.layout(), whole.layout) << k;
  }
}

TEST(DeContentWbxml, ATruncatedDeckEndsThePageWithTheDecodersError) {
  std::string wmlc = readFixture("content/deck.wmlc");
  int errors = 0;
  // Every cut in the header and the first tokens, then every 11th.
  for (size_t keep = 1; keep < wmlc.size(); keep += keep < 96 ? 1 : 11) {
    // What the decoder itself says of the cut document.
    XMLParseResult reference{};
    WBXMLParseInput input{reinterpret_cast<const uint8_t*>(wmlc.data()), static_cast<uint32_t>(keep), kWmlc, 0, 0,
                          nullptr};
    int32_t decoded = zdi_WBXMLDecode(&input, nullptr, &reference);
    zdi_XMLFreeResult(nullptr, &reference);
    PageHarness h;
    h.fetch("http://a.test/deck.wmlc");
    h.respond(kWmlc, wmlc.substr(0, keep), {static_cast<uint32_t>(keep / 2)});
    h.fireUntilIdle();
    auto ends = h.of(kDeAppEventEndOfPage);
    ASSERT_EQ(ends.size(), 1u) << keep;
    ASSERT_EQ(ends[0].code, decoded) << keep;
    if (decoded != 0) {
      ++errors;
      ASSERT_EQ(h->topPage->document, nullptr) << keep;
      ASSERT_EQ(h->pageDataNode, nullptr) << keep;
    }
  }
  EXPECT_GT(errors, 0);
}

// ---- Multipart

TEST(DeContentMultipart, RootDocumentAndPartsReachedByTheirLocation) {
  struct Case {
    const char* fixture;
    const char* rootText;
  } cases[] = {
      {"related.mime", "\"Root deck\""},
      {"nested.mime", "\"Root deck\""},
      {"wsp_related.bin", "\"WSP root\""},
  };
  std::string gif = readFixture("content/related.mime");
  for (const Case& c : cases) {
    std::string body = readFixture(std::string("content/") + c.fixture);
    std::string type = fixtureType(c.fixture);
    ASSERT_FALSE(type.empty()) << c.fixture;
    for (uint32_t first : {static_cast<uint32_t>(body.size()), 0u, 10u}) {
      PageHarness h;
      h.fetch("http://a.test/dir/page.mp");
      h.respond(type, body, {first});
      h.fireUntilIdle();
      ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u) << c.fixture;
      EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0) << c.fixture;
      EXPECT_NE(h.tree().find(c.rootText), std::string::npos) << c.fixture << "\n" << h.tree();
      // The root's URL is its Content-Location against the multipart URL.
      ASSERT_NE(h->firstData, nullptr);
      EXPECT_EQ(detest::narrow(h->firstData->uri), "http://a.test/dir/deck.wml") << c.fixture;
      const DeDataNode* logo = findNode(h.get(), "http://a.test/dir/logo.gif");
      ASSERT_NE(logo, nullptr) << c.fixture;
      EXPECT_STREQ(logo->contentType, "image/gif");
      EXPECT_EQ(logo->length, 43u);
      EXPECT_EQ(std::memcmp(logo->body, "GIF89a", 6), 0);
      // A part without Content-Location stays unreachable.
      for (const DeDataNode* d = h->firstData; d != nullptr; d = d->next) {
        EXPECT_NE(std::string(d->contentType != nullptr ? d->contentType : ""), "text/plain") << c.fixture;
      }
    }
  }
}

TEST(DeContentMultipart, BrokenBodiesEndThePage) {
  struct Case {
    const char* type;
    std::string body;
  } cases[] = {
      {"multipart/related; boundary=\"b\"", "no parts at all"},
      {"multipart/related; boundary=\"b\"", "--b\r\nContent-Type: image/x-none\r\n\r\nzz\r\n--b--\r\n"},
      {"application/vnd.wap.multipart.related", std::string("\x05\x80", 2)},
      {"application/vnd.wap.multipart.related", ""},
  };
  for (const Case& c : cases) {
    PageHarness h;
    h.fetch("http://a.test/broken.mp");
    h.respond(c.type, c.body, {});
    auto ends = h.of(kDeAppEventEndOfPage);
    ASSERT_EQ(ends.size(), 1u) << c.type;
    EXPECT_NE(ends[0].code, 0) << c.type;
    EXPECT_EQ(h->pageDataNode, nullptr);
  }
}

// ---- Time slices and the layout timer

TEST(DeDisplayTimers, ALongPageIsLaidOutInSlicesThroughTheLayoutTimer) {
  std::string body = readFixture("content/page.html");
  plat::VirtualClockStart(1000, 1700000000);
  ledouble::Reset();
  ledouble::Get().onText = tick;
  ledouble::Get().onTextData = &gTextItemMs;
  std::string reference;
  {
    PageHarness h;
    h->timeSliceMs = 0;  // a budget of 0: the slice never ends
    h.fetch("http://a.test/page.html");
    EXPECT_EQ(h.respond(kHtml, body, {})[0], 0);
    EXPECT_TRUE(h.of(kDeAppEventTimer).empty());
    reference = h.layout();
  }
  PageHarness h;
  h->layoutBudget = 3;  // the clock is read every three work units
  h.fetch("http://a.test/page.html");
  EXPECT_EQ(h.respond(kHtml, body, {})[0], kDeSliceUsed);
  auto timers = h.of(kDeAppEventTimer);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].status, 10u);
  EXPECT_EQ(timers[0].kind, kDeTimerKindLayout);
  EXPECT_EQ(timers[0].code, 0);
  EXPECT_EQ(h->displayState, kDeDisplayContinuing);
  // A timer id that matches nothing changes nothing.
  size_t before = h.events().size();
  int stranger = 0;
  EXPECT_EQ(h.fire(&stranger), 0);
  EXPECT_EQ(h.events().size(), before);
  EXPECT_EQ(h->displayState, kDeDisplayContinuing);
  EXPECT_EQ(h.runningTimers().size(), 1u);
  int fired = h.fireUntilIdle();
  EXPECT_GT(fired, 1);
  EXPECT_TRUE(h.runningTimers().empty());
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0);
  EXPECT_EQ(h.layout(), reference);
  // Each start was stopped before the layout went on.
  EXPECT_EQ(h.of(kDeAppEventTimer).size(), 2u * static_cast<size_t>(fired));
  ledouble::Reset();
  plat::VirtualClockStop();
}

TEST(DeDisplayTimers, APageReplacedWhileItsLayoutTimerRunsStopsTheTimerFirst) {
  std::string body = readFixture("content/page.html");
  plat::VirtualClockStart(1000, 1700000000);
  ledouble::Reset();
  ledouble::Get().onText = tick;
  ledouble::Get().onTextData = &gTextItemMs;
  PageHarness h;
  h.fetch("http://a.test/page.html");
  EXPECT_EQ(h.respond(kHtml, body, {})[0], kDeSliceUsed);
  ASSERT_EQ(h.runningTimers().size(), 1u);
  void* timer = h.runningTimers()[0];
  h.events().clear();
  h.fetch("http://a.test/next.html");
  h.respond(kHtml, "<html><body><p>next</p></body></html>", {});
  size_t stop = h.events().size();
  size_t firstFree = h.events().size();
  for (size_t i = 0; i < h.events().size(); ++i) {
    const PageEvent& e = h.events()[i];
    if (e.id == kDeAppEventTimer && e.code == 1 && e.timer == timer && stop == h.events().size()) stop = i;
    if (e.id == kDeAppEventContentDone && firstFree == h.events().size()) firstFree = i;
  }
  ASSERT_LT(stop, h.events().size());
  EXPECT_LT(stop, firstFree);
  EXPECT_TRUE(h.runningTimers().empty());
  // The stale expiry resumes nothing.
  EXPECT_EQ(h.fire(timer), 0);
  EXPECT_NE(h.tree().find("\"next\""), std::string::npos);
  ledouble::Reset();
  plat::VirtualClockStop();
}

// What a page of tables and form controls builds goes with it: the table
// records, the select entries and the radio groups (LeakSanitizer reports
// what stays behind), on a new page and on a re-layout of the same one.
TEST(DeFreeing, TablesSelectsAndRadioGroupsGoWithTheirPage) {
  const std::string body =
      "<html><body><table border=\"1\"><tr><td>a</td><td><table><tr><td>inner</td></tr></table></td></tr>"
      "<tr><td colspan=\"2\">wide</td></tr></table>"
      "<form><select name=\"s\"><option>one</option><optgroup label=\"g\"><option>two</option></optgroup>"
      "</select><select name=\"m\" multiple=\"multiple\" size=\"3\"><option selected=\"selected\">x</option>"
      "<option>y</option></select>"
      "<input type=\"radio\" name=\"r\" value=\"1\"><input type=\"radio\" name=\"r\" value=\"2\" "
      "checked=\"checked\"><input type=\"radio\" name=\"t\" value=\"3\"></form></body></html>";
  PageHarness h;
  h.fetch("http://a.test/forms.html");
  h.respond(kHtml, body, {});
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0);
  ASSERT_NE(h->laidOutPage, nullptr);
  int groups = 0;
  for (const DeRadioGroup* g = h->topPage->radioGroups; g != nullptr; g = g->next) ++groups;
  EXPECT_EQ(groups, 2) << "one per name";
  deResetDisplay(h.get());
  EXPECT_EQ(h->laidOutPage, nullptr);
  EXPECT_EQ(h->topPage->radioGroups, nullptr);
  EXPECT_EQ(h->topPage->renderingInfo, nullptr);
  ASSERT_EQ(deRedrawPage(h.get()), 0);
  h.fireUntilIdle();
  ASSERT_NE(h->laidOutPage, nullptr);
  h.fetch("http://a.test/next.html");
  h.respond(kHtml, "<html><body><p>next</p></body></html>", {});
  h.fireUntilIdle();
  EXPECT_EQ(h->topPage->radioGroups, nullptr);
  EXPECT_NE(h.tree().find("\"next\""), std::string::npos);
}

// With the do elements collected for the application (option 8), a deck's
// do list goes with the deck: the next deck without one is reported as such
// (application event 3) and compares nothing with the freed deck.
TEST(DeFreeing, TheDoListGoesWithItsDeck) {
  PageHarness h;
  h->option8 = 1;
  h.fetch("http://a.test/one.wml");
  h.respond(kWml,
            "<?xml version=\"1.0\"?><wml><card id=\"a\"><do type=\"accept\" label=\"Go\">"
            "<go href=\"two.wml\"/></do><p>one</p></card></wml>",
            {});
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  ASSERT_NE(h->doList, nullptr);
  EXPECT_TRUE(h.of(kDeAppEventNoDo).empty()) << "the deck has a do element";
  h.events().clear();
  h.fetch("http://a.test/two.wml");
  h.respond(kWml, "<?xml version=\"1.0\"?><wml><card id=\"b\"><p>two</p></card></wml>", {});
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(h->doList, nullptr);
  EXPECT_EQ(h.of(kDeAppEventNoDo).size(), 1u);
}

// Within one deck the do list is the shown card's: a card reached by a soft
// key offers only its own do elements, and a card laid out again by a refresh
// task offers each of its do elements once.
TEST(DeFreeing, TheDoListIsTheShownCardsOnly) {
  const char* kDeck =
      "<?xml version=\"1.0\"?><wml>"
      "<card id=\"a\"><do type=\"accept\" label=\"Next\"><go href=\"#b\"/></do>"
      "<do type=\"options\" label=\"Again\"><refresh/></do><p>one</p></card>"
      "<card id=\"b\"><do type=\"accept\" label=\"Send\"><go href=\"/send\"/></do><p>two</p></card></wml>";
  auto labels = [](PageHarness& h) {
    std::string out;
    for (const DePageDo* d = h->doList; d != nullptr; d = d->next) out += detest::narrow(d->label) + " ";
    return out;
  };
  struct Case {
    const char* press;  // the label of the soft key pressed
    const char* after;  // the do list then, newest first
  };
  const Case cases[] = {
      {"Next", "Send "},
      {"Again", "Again Next "},
  };
  for (const Case& c : cases) {
    PageHarness h;
    h->option8 = 1;
    h.fetch("http://a.test/deck.wml");
    h.respond(kWml, kDeck, {});
    h.fireUntilIdle();
    ASSERT_EQ(labels(h), "Again Next ") << c.press;
    XMLNode* element = nullptr;
    for (const DePageDo* d = h->doList; d != nullptr; d = d->next) {
      if (detest::narrow(d->label) == c.press) element = d->element;
    }
    ASSERT_NE(element, nullptr) << c.press;
    EXPECT_EQ(zdi_DESetEvent(h.get(), 25, element), 0) << c.press;
    h.fireUntilIdle();
    EXPECT_EQ(labels(h), c.after) << c.press;
  }
}

TEST(DeDisplayTimers, TheNinthJumpInsideTheDocumentIsRefused) {
  PageHarness h;
  h.fetch("http://a.test/deck.wml");
  h.respond(kWml, readFixture("content/deck.wml"), {});
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  for (int i = 1; i <= 9; ++i) {
    int32_t status = h.fetch("http://a.test/deck.wml#c" + std::to_string(i));
    h.fireUntilIdle();
    if (i <= 8) {
      EXPECT_EQ(status, 0) << i;
      EXPECT_EQ(detest::narrow(h->topPage->pageUrl), "http://a.test/deck.wml#c" + std::to_string(i));
    } else {
      EXPECT_EQ(status, kDeTooManyJumps);
    }
  }
  // Each jump ended with an end-of-page report like a load.
  EXPECT_EQ(h.of(kDeAppEventEndOfPage).size(), 9u);
  // A new page counts from 0 again.
  h.fetch("http://a.test/other.wml");
  h.respond(kWml, readFixture("content/deck.wml"), {});
  h.fireUntilIdle();
  EXPECT_EQ(h.fetch("http://a.test/other.wml#c2"), 0);
}

// ---- Plain text

namespace {

std::u16string decodeInTwo(const char* type, const std::string& bytes, size_t cut) {
  PageHarness h;
  DeContentState* cs = deContentState(h.get());
  cs->textDecoder = deTextDecoderFor(type, &cs->textKind);
  std::u16string out;
  for (int part = 0; part < 2; ++part) {
    std::string piece = part == 0 ? bytes.substr(0, cut) : bytes.substr(cut);
    char16_t* text = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(deDecodePlainText(h.get(), cs, reinterpret_cast<const uint8_t*>(piece.data()),
                                static_cast<uint32_t>(piece.size()), part == 1, &text, &count),
              0);
    out.append(text, count);
    zdi_CUtilsMemFree(h->memory, text);
  }
  return out;
}

}  // namespace

TEST(DeContentPlainText, TextInItsCharacterSetSplitInsideACharacter) {
  struct Case {
    const char* type;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"text/plain; charset=utf-8", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E!", u"h\u00e9llo \u20ac \U0001D11E!"},
      {"text/plain; charset=\"UTF-8\"", "\xD0\x96\xD0\xB8\xD0\xB2", u"\u0416\u0438\u0432"},
      {"text/plain; charset=iso-8859-1", "caf\xE9 \xFC", u"caf\u00e9 \u00fc"},
      {"text/plain; charset=utf-16le", std::string("h\0\xe9\0", 4), u"h\u00e9"},
      // Without a known character set each byte is one unit.
      {"text/plain", "caf\xC3\xA9", u"caf\u00c3\u00a9"},
      {"text/plain; charset=x-unknown", "a\xE9", u"a\u00e9"},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(decodeInTwo(c.type, c.bytes, cut), c.text) << c.type << " cut at " << cut;
    }
  }
}

TEST(DeContentPlainText, APageIsLaidOutPieceByPieceInItsCharacterSet) {
  std::string body = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, sch\xC3\xB6n.";
  for (uint32_t cut = 0; cut <= body.size(); ++cut) {
    PageHarness h;
    h.fetch("http://a.test/note.txt");
    h.respond("text/plain; charset=utf-8", body, {cut});
    h.fireUntilIdle();
    ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u) << cut;
    EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0);
    // One mark per character beyond ASCII: "?" stands for each in the dump.
    // Spaces where the pieces meet are text layout's to keep or drop.
    std::string shown = shownText(h.get());
    shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
    EXPECT_EQ(shown, "Gr??eausK?ln,sch?n.") << cut;
  }
}

// ---- Content types and pages that end at once

TEST(DeContentTypes, PagesByTypeAndWhatEndsThem) {
  struct Case {
    const char* type;
    const char* url;
    std::string body;
    uint8_t directImage;
    int32_t endCode;
  } cases[] = {
      {"text/xml", "http://a.test/x.xml", "<a/>", 0, kDeTypeNotShown},
      {"application/octet-stream", "http://a.test/x.bin", "zz", 0, kDeTypeNotShown},
      {"image/gif", "http://a.test/x.gif", readFixture("content/related.mime").substr(0, 10), 0, kDeTypeNotShown},
      {"image/gif", "http://a.test/x.gif", "GIF89a", 1, 0},
      {"image/gif", "file:///a/x.gif", "GIF89a", 0, 0},
      {"text/html", "http://a.test/empty.html", "", 0, kDeEmptyContent},
  };
  for (const Case& c : cases) {
    PageHarness h;
    h->option0.directImage = c.directImage;
    h.fetch(c.url);
    h.respond(c.type, c.body, {});
    auto ends = h.of(kDeAppEventEndOfPage);
    ASSERT_EQ(ends.size(), 1u) << c.type << " " << c.url;
    EXPECT_EQ(ends[0].code, c.endCode) << c.type << " " << c.url;
  }
}

TEST(DeContentTypes, ScriptPagesAskTheApplicationFirst) {
  struct Case {
    int32_t answer;
    size_t ends;
    int32_t code;
  } cases[] = {
      {kDeAnswerLater, 0, 0},  // the user is asked; event 33 answers later
      {kDeOutOfMemory, 1, kDeOutOfMemory},
      {-1, 1, 0},
  };
  for (const Case& c : cases) {
    PageHarness h;
    h.fetch("http://a.test/s.wmlsc");
    h.answer(kDeAppEventScript, c.answer);
    h.respond("application/vnd.wap.wmlscriptc", "\x01\x02\x03", {1});
    ASSERT_EQ(h.of(kDeAppEventScript).size(), 1u);
    EXPECT_EQ(h.of(kDeAppEventScript)[0].url, "http://a.test/s.wmlsc");
    EXPECT_EQ(h.of(kDeAppEventEndOfPage).size(), c.ends) << c.answer;
    if (c.ends > 0) {
      EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, c.code);
    }
    if (c.answer == kDeAnswerLater) {
      // The user says no: the body goes and the page ends.
      uint8_t no = 0;
      EXPECT_EQ(zdi_DESetEvent(h.get(), 33, &no), 0);
      EXPECT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
      EXPECT_EQ(h->pageDataNode, nullptr);
    }
  }
}

namespace {

// Relative addresses of a page that names no base resolve against its own address: the sheets
// its style element imports, and the visited test's base, also while the next page the user
// asked for waits for this one to end.
TEST(DeContentBase, APageWithoutABaseResolvesAgainstItsOwnAddress) {
  const std::string body =
      "<html><head><title>A</title><style>@import \"s.css\"; p { color: red }</style></head><body>"
      "<p><a href=\"t.html\">T</a></p>" + std::string(3000, ' ') + "<p>end</p></body></html>";
  auto imports = [](const PageHarness& h) {
    std::vector<std::string> out;
    for (const PageEvent& e : h.of(kDeAppEventRequest))
      if (e.url.find("css") != std::string::npos) out.push_back(e.url);
    return out;
  };
  {
    PageHarness h;
    h.fetch("http://a.test/dir/page.html");
    h.respond(kHtml, body, {});
    h.fireUntilIdle();
    EXPECT_EQ(imports(h), std::vector<std::string>{"http://a.test/dir/s.css"});
  }
  PageHarness h;
  h.fetch("http://a.test/dir/page.html");
  h.first(kHtml, body.substr(0, 200), true);
  h.fireUntilIdle();
  ASSERT_EQ(h.fetch("http://b.test/other/next.html"), 0);
  h.more(body.substr(200), false);
  h.fireUntilIdle();
  EXPECT_EQ(imports(h), std::vector<std::string>{"http://a.test/dir/s.css"});
  EXPECT_EQ(detest::narrow(deGetPageBaseUrl(h.get())), "http://a.test/dir/page.html");
}

}  // namespace
