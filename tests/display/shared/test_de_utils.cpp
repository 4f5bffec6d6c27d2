// Display-engine utilities: content types, the WML access check on real
// decks, media lists, @import numbering and the CSS entry, escaping, image
// scaling, the box walkers on a tree the test builds, URL resolution with
// WML variables, anchors, the time slice and the text-control direction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_request.h"
#include "de_status.h"
#include "de_test_context.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "plat/clock.h"
#include "xml_parser.h"
#include "zdd_timerapi.h"

namespace {

// Takes over a string allocated from the context's memory and frees it after copying. A null comes
// back as "<null>", so a comparison fails with a readable message instead of reading through a
// null pointer.
std::u16string take(DeContext* context, char16_t* text) {
  std::u16string s = text != nullptr ? std::u16string(text) : u"<null>";
  zdi_CUtilsMemFree(context->memory, text);
  return s;
}

// The counterpart for calls made with a null memory handle; the string has to be freed with the
// same handle it was allocated with.
std::u16string takeHeap(char16_t* text) {
  std::u16string s = text != nullptr ? std::u16string(text) : u"<null>";
  zdi_CUtilsMemFree(nullptr, text);
  return s;
}

// Cuts each unit down to one char. That does for plain ASCII in failure messages, not for
// comparing text.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A parsed document; freed with the fixture.
class Deck {
 public:
  // Callers pass temporaries, so the text may be gone when the constructor returns and the tree
  // must not refer to it. The parser's status is not kept; a test that needs the tree checks
  // root().
  Deck(const std::string& text, const char* type) {
    XMLParseInput input{};
    input.data = reinterpret_cast<const uint8_t*>(text.data());
    input.length = static_cast<uint32_t>(text.size());
    input.contentType = type;
    zdi_XMLParse(&input, nullptr, &result_);
  }
  // Frees the whole tree, so nodes from root() must not be used after the Deck is gone. The null
  // handle matches the one given to the parser.
  ~Deck() { zdi_XMLFreeResult(nullptr, &result_); }
  XMLNode* root() { return result_.root; }
  XMLParseResult* result() { return &result_; }

 private:
  XMLParseResult result_{};
};

TEST(DeUtilsContentType, MatchesWholeEntriesWithParametersAndCase) {
  struct Case {
    const char* type;
    const char* entry;
    int32_t expected;
  };
  // A match must end where the type ends or at a ';' or ',', so "text/htmlx" is refused although
  // it begins with the entry, and "text/htm" because it stops short of it.
  const Case cases[] = {
      {"text/html", "text/html", 1},
      {"text/html; charset=utf-8", "text/html", 1},
      {"text/html;charset=utf-8", "text/html", 1},
      {"TEXT/HTML", "text/html", 1},
      {"text/html,text/plain", "text/html", 1},
      {"text/htmlx", "text/html", 0},
      {"text/htm", "text/html", 0},
      {"", "text/html", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(deMatchContentType(c.type, c.entry), c.expected) << c.type;

  const char* list[] = {"image/gif", "text/html", nullptr};
  const char* empty[] = {nullptr};
  // The answer is 0 for a listed type of allowed length. The third argument is the largest length
  // and the fourth the actual one: 100 of 100 passes, 101 is too large, and a maximum of 0 or
  // below sets no limit.
  EXPECT_EQ(deFindContentType("text/HTML; q=1", list, 0, 999999), 0);
  EXPECT_EQ(deFindContentType("text/html", list, 100, 100), 0);
  EXPECT_EQ(deFindContentType("text/html", list, 100, 101), kDeContentTooLarge);
  EXPECT_EQ(deFindContentType("text/html", list, -1, 101), 0);
  EXPECT_EQ(deFindContentType("text/plain", list, 0, 1), kDeTypeNotShown);
  EXPECT_EQ(deFindContentType("text/html", empty, 0, 1), kDeTypeNotShown);
}

TEST(DeUtilsContentType, FamilyPrefixes) {
  struct Case {
    const char* type;
    int32_t markup, image, multipart;
  };
  constexpr int32_t no = kDeTypeNotShown;
  // Mind the two conventions: the markup and image tests answer 0 for yes and kDeTypeNotShown for
  // no, while the multipart test answers 1 and 0. The script type begins with the whole name of
  // the deck type and must still not count as markup.
  const Case cases[] = {
      {"text/vnd.wap.wml", 0, no, 0},
      {"text/vnd.wap.wmlscript", no, no, 0},
      {"application/xhtml+xml; charset=utf-8", 0, no, 0},
      {"Text/html", no, no, 0},  // the family tests are case-sensitive
      {"image/png", no, 0, 0},
      {"image/jpg", no, 0, 0},
      {"image/svg+xml", no, no, 0},
      {"multipart/mixed; boundary=x", no, no, 1},
      {"application/vnd.wap.multipart.related", no, no, 1},
      {"multipart/alternative", no, no, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deIsMarkupType(c.type), c.markup) << c.type;
    EXPECT_EQ(deIsImageType(c.type), c.image) << c.type;
    EXPECT_EQ(deIsMultipartType(c.type), c.multipart) << c.type;
  }
}

TEST(DeUtilsAccess, DomainAndPathOfAnAddress) {
  struct Case {
    const char16_t* url;
    const char16_t* domain;
    const char16_t* path;
  };
  // The domain keeps its port. The path ends at the last slash before the query, so
  // "/a/b/c.wml?x=/y/" gives "/a/b/", and the slashes of the query do not count. An address
  // without a path gives "/".
  const Case cases[] = {
      {u"http://example.com/a/b.wml", u"example.com", u"/a/"},
      {u"http://example.com:8080/a/b/c.wml?x=/y/", u"example.com:8080", u"/a/b/"},
      {u"http://example.com/", u"example.com", u"/"},
      {u"http://example.com", u"example.com", u"/"},
      {u"http://example.com?q=a/b", u"example.com", u"/"},
      // A query or a fragment never lengthens the host.
      {u"http://evil.test?.example.com", u"evil.test", u"/"},
      {u"http://evil.test#.example.com/x/", u"evil.test", u"/"},
      {u"example.com/dir/x", u"example.com", u"/dir/"},
      {u"", u"", u"/"},
  };
  for (const Case& c : cases) {
    char16_t* domain = nullptr;
    char16_t* path = nullptr;
    ASSERT_EQ(deGetDomainPath(nullptr, c.url, &domain, &path), 0);
    EXPECT_EQ(takeHeap(domain), c.domain) << narrow(c.url);
    EXPECT_EQ(takeHeap(path), c.path) << narrow(c.url);
  }
  char16_t* domain = nullptr;
  // The path may be left out by passing null.
  ASSERT_EQ(deGetDomainPath(nullptr, u"http://h.test/p/q", &domain, nullptr), 0);
  EXPECT_EQ(takeHeap(domain), u"h.test");
}

TEST(DeUtilsAccess, DeckAccessElementDecides) {
  struct Case {
    const char* access;  // attributes of the access element, or null for none
    const char16_t* referrer;
    int32_t expected;
  };
  constexpr int32_t denied = kDeAccessDenied;
  // A domain matches from the right in whole labels and without case: "x.D.test" fits "D.test",
  // "evilD.test" does not, as no dot stands before the match. A path matches from the left in
  // whole segments: "/a" covers "/a/b/" but not "/ab/". With both attributes, both must fit.
  const Case cases[] = {
      {nullptr, u"http://anything.test/", 0},
      {"", u"http://anything.test/", 0},
      {"domain=\"D.test\"", u"http://D.test/x", 0},
      {"domain=\"D.test\"", u"http://x.D.test/x", 0},
      {"domain=\"D.test\"", u"http://y.x.d.TEST/x", 0},
      {"domain=\"D.test\"", u"http://evilD.test/x", denied},
      {"domain=\"D.test\"", u"http://D.test.evil/x", denied},
      {"domain=\"D.test\"", u"http://evil.test?.D.test", denied},
      {"domain=\"D.test\"", u"http://evil.test/#.D.test", denied},
      {"path=\"/a\"", u"http://h.test/a/x.wml", 0},
      {"path=\"/a\"", u"http://h.test/a/b/x.wml", 0},
      {"path=\"/a\"", u"http://h.test/ab/x.wml", denied},
      {"path=\"/a\"", u"http://h.test/x.wml", denied},
      {"path=\"/a/b\"", u"http://h.test/a/b/x.wml", 0},
      {"path=\"/a/b\"", u"http://h.test/a/x.wml", denied},
      {"path=\"/a/\"", u"http://h.test/a/b/x.wml", 0},
      {"path=\"/\"", u"http://h.test/a/x.wml", 0},
      {"domain=\"D.test\" path=\"/a\"", u"http://x.D.test/a/y", 0},
      {"domain=\"D.test\" path=\"/a\"", u"http://x.D.test/b/y", denied},
      {"domain=\"D.test\" path=\"/a\"", u"http://other.test/a/y", denied},
  };
  for (const Case& c : cases) {
    std::string deck = "<?xml version=\"1.0\"?><wml><head>";
    if (c.access != nullptr) deck += std::string("<access ") + c.access + "/>";
    // The second access element, inside the card, is a decoy. No referrer in the table fits its
    // domain, so every case that expects 0 would be denied if it were read.
    deck += "</head><card id=\"c\"><access domain=\"never.test\"/><p>x</p></card></wml>";
    Deck d(deck, "text/vnd.wap.wml");
    ASSERT_NE(d.root(), nullptr);
    EXPECT_EQ(deCheckAccess(nullptr, d.root(), c.referrer), c.expected)
        << (c.access ? c.access : "(none)") << " from " << narrow(c.referrer);
  }
}

TEST(DeUtilsAccess, PageAccessUsesTheReferringPage) {
  detest::TestContext t;
  Deck d("<wml><head><access domain=\"D.test\"/></head><card/></wml>", "text/vnd.wap.wml");
  // Without a referring page every deck may be entered.
  EXPECT_EQ(deCheckPageAccess(d.root(), t.get()), 0);
  // A stand-alone node on the stack with only its URL set. As the first node of the list it takes
  // the role of the referring page.
  DeDataNode head{};
  char16_t uri[] = u"http://evil.test/";
  head.uri = uri;
  t->firstData = &head;
  EXPECT_EQ(deCheckPageAccess(d.root(), t.get()), kDeAccessDenied);
  char16_t good[] = u"http://www.D.test/";
  head.uri = good;
  EXPECT_EQ(deCheckPageAccess(d.root(), t.get()), 0);
  // The node is not from the context's memory, so it has to leave the list before the context is
  // torn down.
  t->firstData = nullptr;
}

TEST(DeUtilsMedia, ItemsArePrefixesOfConfiguredNames) {
  detest::TestContext t;
  // No media attribute at all applies everywhere, while a named medium needs a configured name to
  // match.
  EXPECT_EQ(deMatchMediaList(nullptr, t.get()), 1);
  EXPECT_EQ(deMatchMediaList("screen", t.get()), 0);  // no media configured
  const char* media[] = {"handheld", "screen", nullptr};
  t->media.mediaList = media;
  struct Case {
    const char* list;
    int32_t expected;
  };
  // The direction matters: the item in the list may be a prefix of a configured name, not the
  // other way round. "hand" fits "handheld", but "screens" does not fit "screen". One fitting item
  // is enough, blanks after a comma are skipped, and "all" has no special meaning.
  const Case cases[] = {{"screen", 1},       {"hand", 1},   {"print, screen", 1},
                        {"print,  hand", 1}, {"print", 0},  {"print, tv", 0},
                        {"screens", 0},      {"Screen", 1}, {"all", 0}};
  for (const Case& c : cases) EXPECT_EQ(deMatchMediaList(c.list, t.get()), c.expected) << c.list;
}

TEST(DeUtilsCss, ImportOrderNumbers) {
  struct Case {
    uint32_t order;
    std::vector<uint32_t> expected;  // of imports 0, 1, 2 ... in turn
  };
  // The importing sheet's number is lowered by one unit of its size and each import then adds a
  // tenth or, for the largest unit, a hundredth of it. For 3000 the unit is 1000, so the imports
  // get 2000 + 100, 2000 + 200 and so on; for 50 it is 10, giving 41, 42, 43. At 7 nothing is left
  // to divide and all imports share the number.
  const Case cases[] = {
      {100000, {1000, 2000, 3000}},
      {200000, {101000, 102000}},
      {3000, {2100, 2200, 2300}},
      {200, {110, 120, 130}},
      {50, {41, 42, 43}},
      {7, {7, 7, 7}},
      {0, {0, 0}},
  };
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(deImportOrderNumber(c.order, i), c.expected[i]) << c.order << " #" << i;
    }
  }
  // Numbers stop one step below the importing sheet.
  EXPECT_EQ(deImportOrderNumber(100000, 89), 90000u);
  // Uncapped, import 200 would get 201 * 1000 = 201000 and outrank the sheet that imports it.
  EXPECT_EQ(deImportOrderNumber(100000, 200), 90000u);
  EXPECT_EQ(deImportOrderNumber(3000, 8), 2900u);
  // Import 8 gets 2000 + 900 = 2900. Import 9 would reach 3000, the sheet's own number, and is
  // held at 2900.
  EXPECT_EQ(deImportOrderNumber(3000, 9), 2900u);
  EXPECT_EQ(deImportOrderNumber(200, 20), 190u);
  EXPECT_EQ(deImportOrderNumber(50, 8), 49u);
  EXPECT_EQ(deImportOrderNumber(50, 100), 49u);
}

// The weight of the first declaration of the rule whose selector is `name`.
int64_t weightOf(const CSSStyleSheet& sheet, const char* name) {
  for (const CSSRule* r = sheet.rules; r != nullptr; r = r->next) {
    // Only the first selector of a rule is compared, so the test sheets use one selector per rule.
    if (r->selectors != nullptr && std::strcmp(r->selectors->text, name) == 0 &&
        r->declarations != nullptr) {
      return r->declarations->weight;
    }
  }
  // Order numbers are unsigned, so -1 cannot be mistaken for the weight of a real rule.
  return -1;
}

// Puts style sheets into the data list as if they had been received, then parses a page's style
// text that imports them. All rules end up in one holder on the page, commonSheet, and weightOf()
// reads the order number of a rule back from there.
class DeUtilsCssTest : public ::testing::Test {
 protected:
  // A received style sheet: a content node in a body file.
  void addSheet(const char16_t* url, const std::string& text) {
    DeResponse r{};
    // Counting up from 1 gives each sheet its own id and keeps clear of 0, which stands for
    // content made inside the engine.
    r.requestId = ++lastId_;
    r.url = zdi_CUtilsWStrDup(t_->memory, url);
    r.contentType = const_cast<char*>("text/css");
    r.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
    r.length = static_cast<uint32_t>(text.size());
    r.httpStatus = 200;
    DeDataNode* node = nullptr;
    ASSERT_EQ(deAddDataToList(0, &r, t_.get(), &node), 0);
    // Kept in the order of adding, so nodes_[0] is the first sheet. The list owns the nodes and
    // these pointers only observe them.
    nodes_.push_back(node);
  }
  // Takes the text by value because the parser is given a writable buffer. Imports are resolved
  // against a page in the folder "/dir/", the one the sheets above are filed under.
  int32_t parse(std::string text, uint32_t order) {
    return deParseCSSContent(text.data(), static_cast<uint32_t>(text.size()), order, 0,
                             u"http://h.test/dir/page.html", nullptr, t_.get());
  }
  void TearDown() override {
    // The holder is released by hand, the sheet first, since it lies inside the holder's own
    // block.
    if (DeCssSheetHolder* holder = t_.page()->commonSheet) {
      zdi_CSSFreeStyleSheet(&holder->sheet);
      zdi_CUtilsMemFree(t_->memory, holder);
    }
    deFreeDataList(t_.get());
  }

  detest::TestContext t_;
  std::vector<DeDataNode*> nodes_;
  uint32_t lastId_ = 0;
};

TEST_F(DeUtilsCssTest, ReceivedImportsAreNumberedBelowTheirSheet) {
  addSheet(u"http://h.test/dir/a.css", "@import 'c.css'; a { color: red }");
  addSheet(u"http://h.test/dir/b.css", "b { color: green }");
  addSheet(u"http://h.test/dir/c.css", "c { color: black }");
  ASSERT_EQ(parse("@import url(a.css); @import \"b.css\"; q { color: blue }", 100000), 0);
  const CSSStyleSheet& sheet = t_.page()->commonSheet->sheet;
  EXPECT_EQ(weightOf(sheet, "q"), 100000);
  // The numbers go down with each level: 100000 gives its imports 1000 and 2000, and 1000 gives
  // its own first import 100. An imported sheet thus ranks below the sheet that imports it, and a
  // later import above an earlier one.
  EXPECT_EQ(weightOf(sheet, "a"), 1000);  // first import of 100000
  EXPECT_EQ(weightOf(sheet, "b"), 2000);
  EXPECT_EQ(weightOf(sheet, "c"), 100);  // first import of 1000
  // Each sheet was parsed once; a later parse of the holder takes only new imports.
  for (DeDataNode* node : nodes_) EXPECT_EQ(node->result[0], 1);
  // The second text goes into the same holder. The unchanged result marks below show that the
  // sheets already taken are not parsed again.
  ASSERT_EQ(parse("r { color: red }", 200000), 0);
  for (DeDataNode* node : nodes_) EXPECT_EQ(node->result[0], 1);
}

TEST_F(DeUtilsCssTest, AHandedOverBodyWithoutATerminatorIsParsed) {
  // A buffer handed over as it is has no zero after its data.
  const std::string text = "h { color: red }";
  // Exactly the 16 bytes of the text, with no room for a closing zero.
  auto* bytes = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(nullptr, text.size(), 1));
  std::memcpy(bytes, text.data(), text.size());
  DeResponse r{};
  r.requestId = 40;
  r.url = zdi_CUtilsWStrDup(t_->memory, u"http://h.test/dir/h.css");
  r.data = bytes;
  r.length = static_cast<uint32_t>(text.size());
  r.httpStatus = 200;
  // Makes the node take over this very buffer instead of copying it, so the test must not free it.
  r.bufferHandedOver = 1;
  DeDataNode* node = nullptr;
  ASSERT_EQ(deAddDataToList(0, &r, t_.get(), &node), 0);
  // Guards the test itself: equal size and length show that the buffer was taken without a spare
  // byte, so the parse below really meets a body without a terminator.
  ASSERT_EQ(node->size, node->length);
  ASSERT_EQ(parse("@import 'h.css';", 100000), 0);
  EXPECT_EQ(weightOf(t_.page()->commonSheet->sheet, "h"), 1000);
}

TEST_F(DeUtilsCssTest, ImportCyclesEndAndMissingImportsTakeTheRequestRoute) {
  addSheet(u"http://h.test/dir/self.css", "@import 'self.css'; s { color: red }");
  ASSERT_EQ(parse("@import 'self.css';", 3000), 0);
  // The sheet is taken once, as the first import of 3000: 2000 + 100. Its import of itself adds no
  // second round, and the parse comes to an end.
  EXPECT_EQ(weightOf(t_.page()->commonSheet->sheet, "s"), 2100);
  EXPECT_EQ(nodes_[0]->result[0], 1);
  // An import not received yet goes to the request list as a style import,
  // with its holder as user data and its order number as value.
  EXPECT_EQ(parse("@import 'missing.css'; m { color: red }", 4000), 0);
  // The import was resolved against the page's folder before it was queued, as the full address
  // checked below shows.
  DeRequestNode* request = t_->firstRequest;
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->type, kDeReqImportedSheet);
  EXPECT_EQ(zdi_CUtilsWStrCmpStr(request->uri, "http://h.test/dir/missing.css"), 0);
  ASSERT_NE(request->handles, nullptr);
  // The number has to travel with the request, because the sheet's rank is known now and not when
  // its text arrives.
  EXPECT_EQ(request->handles->value, deImportOrderNumber(4000, 0));
  // The request carries the style holder as user data, so it is removed before TearDown frees that
  // holder.
  deDeleteRequestList(0, t_.get());
}

TEST_F(DeUtilsCssTest, MediaRulesFollowTheConfiguredMedia) {
  const char* media[] = {"screen", nullptr};
  t_->media.mediaList = media;
  ASSERT_EQ(
      parse("@media print { x { color: red } } @media screen, tv { y { color: red } }", 100000), 0);
  // -1 means that the rule for print never reached the sheet.
  EXPECT_EQ(weightOf(t_.page()->commonSheet->sheet, "x"), -1);
  // One fitting medium out of "screen, tv" is enough, and the rule keeps the number of its sheet.
  EXPECT_EQ(weightOf(t_.page()->commonSheet->sheet, "y"), 100000);
}

TEST(DeUtilsEscape, FormEncodingAndItsInverse) {
  detest::TestContext t;
  struct Case {
    const char16_t* text;
    const char16_t* escaped;
  };
  const Case cases[] = {
      {u"a b", u"a+b"},
      {u"\u00E9", u"%C3%A9"},
      {u"\u4E2D", u"%E4%B8%AD"},
      {u"\U0001F600", u"%F0%9F%98%80"},
      {u"\xDC00x", u"%EF%BF%BDx"},
      {u"az AZ 09 _-.*", u"az+AZ+09+_-.*"},
      {u"+%&=/?", u"%2B%25%26%3D%2F%3F"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(t.get(), deEscapeURL(c.text, t.get())), c.escaped) << narrow(c.escaped);
    // The lone surrogate is left out of the way back: it was replaced while escaping and cannot
    // return.
    if (c.text[0] != 0xDC00) {
      EXPECT_EQ(take(t.get(), deUnescapeURL(c.escaped, t.get())), c.text) << narrow(c.escaped);
    }
  }
  // Here the first field is the input and the second the expected result. Broken escapes stay as
  // they are, and so does %00, which would otherwise end the string. Bytes that are no UTF-8 are
  // taken one by one, so %e9 gives U+00E9, and after a valid pair a lone %C3 gives U+00C3.
  const Case unescapes[] = {
      {u"%zz", u"%zz"},
      {u"%00", u"%00"},
      {u"%", u"%"},
      {u"a%2", u"a%2"},
      {u"%41%62", u"Ab"},
      {u"%e9", u"\u00E9"},
      {u"%C3%A9%C3", u"\u00E9\u00C3"},
      {u"1+1", u"1 1"},
      {u"%2B", u"+"},
  };
  for (const Case& c : unescapes) {
    EXPECT_EQ(take(t.get(), deUnescapeURL(c.text, t.get())), c.escaped) << narrow(c.text);
  }
  EXPECT_EQ(deEscapeURL(nullptr, t.get()), nullptr);
}

TEST(DeUtilsImage, ScalesTheOtherSideWithoutDividingByZero) {
  struct Case {
    DeImageSizeRequest attributes;
    uint32_t width, height;
    uint32_t expectedWidth, expectedHeight;
  };
  // An attribute of 0 is one not given. Width 50 for a picture of 100 x 40 gives the height 40 *
  // 50 / 100 = 20; with both given the ratio is ignored. In the last case the product 4000000000 *
  // 4000000000 still fits 64 unsigned bits, and the result is held at the largest 32-bit value.
  const Case cases[] = {
      {{50, 0}, 100, 40, 50, 20},
      {{0, 20}, 100, 40, 50, 20},
      {{30, 30}, 100, 40, 30, 30},
      {{0, 0}, 100, 40, 100, 40},
      {{50, 0}, 0, 40, 50, 40},  // no width to divide by: the height stays
      {{0, 20}, 100, 0, 100, 20},
      {{4096, 0}, 1, 4096, 4096, 16777216},
      {{4000000000u, 0}, 1, 4000000000u, 4000000000u, 4294967295u},
  };
  for (const Case& c : cases) {
    // The sizes go in as the picture's own and come out as the ones to show, so each case works on
    // copies.
    uint32_t w = c.width, h = c.height;
    deScaleImageSize(&c.attributes, &w, &h);
    EXPECT_EQ(w, c.expectedWidth);
    EXPECT_EQ(h, c.expectedHeight);
  }
}

// A box tree: root (a sub-window) holds A, S (a sub-window holding S1, S2), B.
class DeUtilsBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link(&root, nullptr, {&a, &s, &b});
    link(&s, &root, {&s1, &s2});
    // Positions are relative to the parent box, so the absolute place of a box is the sum up to
    // the root.
    place(&root, 10, 20, 200, 300, kDeItemSubWindow);
    place(&a, 1, 2, 10, 10, 0);
    place(&s, 5, 50, 100, 100, kDeItemSubWindow);
    place(&s1, 0, 0, 10, 10, 0);
    place(&s2, 3, 4, 10, 10, 0);
    place(&b, 0, 200, 10, 10, 0);
  }
  // Ties a row of boxes to their parent and to each other. The parent's own parent is overwritten
  // with grand, so an inner box must be given its real parent again. The row must not be empty, as
  // front() and back() need an element.
  static void link(DeLayoutItem* parent, DeLayoutItem* grand, std::vector<DeLayoutItem*> kids) {
    parent->parent = grand;
    parent->firstChild = kids.front();
    parent->lastChild = kids.back();
    for (size_t i = 0; i < kids.size(); ++i) {
      kids[i]->parent = parent;
      kids[i]->previous = i > 0 ? kids[i - 1] : nullptr;
      kids[i]->next = i + 1 < kids.size() ? kids[i + 1] : nullptr;
    }
  }
  static void place(DeLayoutItem* box, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t kind) {
    box->x = x;
    box->y = y;
    box->width = w;
    box->height = h;
    box->kind = kind;
  }
  DeLayoutItem root{}, a{}, s{}, s1{}, s2{}, b{};
};

TEST_F(DeUtilsBoxTest, LeafWalkersAndPositions) {
  // The leaves in order are A, S1, S2, B. S has children and is passed through, not returned.
  EXPECT_EQ(deNextLeafBox(&a), &s1);
  EXPECT_EQ(deNextLeafBox(&s1), &s2);
  EXPECT_EQ(deNextLeafBox(&s2), &b);
  EXPECT_EQ(deNextLeafBox(&b), nullptr);
  // From a box with children the walk goes down, so the root leads to the first leaf.
  EXPECT_EQ(deNextLeafBox(&root), &a);
  EXPECT_EQ(dePrevLeafBox(&b), &s2);
  EXPECT_EQ(dePrevLeafBox(&s1), &a);
  EXPECT_EQ(dePrevLeafBox(&a), nullptr);
  EXPECT_EQ(dePrevLeafBox(nullptr), nullptr);
  int32_t x = 0, y = 0;
  deGetBoxPosition(&s2, &x, &y);
  // The offsets of the root, S and S2 added up: 18 and 74.
  EXPECT_EQ(x, 10 + 5 + 3);
  EXPECT_EQ(y, 20 + 50 + 4);
}

TEST_F(DeUtilsBoxTest, VisibilityIsAStrictOverlapWithTheView) {
  detest::TestContext t;
  t->view = {0, 0, 100, 100};
  struct Case {
    int32_t scrollX, scrollY;
    int32_t expectedA;  // A sits at 11..21 x 22..32
  };
  // Edges that only touch do not count. Scrolled by 21 the view begins where A ends, by 20 one
  // column is left. At -89 the view ends at 11, where A begins, and at -88 it takes in one column.
  const Case cases[] = {{0, 0, 1}, {21, 0, 0}, {20, 0, 1}, {0, 32, 0}, {-89, 0, 0}, {-88, 0, 1}};
  for (const Case& c : cases) {
    t->scroll = {c.scrollX, c.scrollY};
    EXPECT_EQ(deIsBoxVisible(t.get(), &a), c.expectedA) << c.scrollX << "," << c.scrollY;
  }
  // The focus is visible when any of the element's boxes is.
  t->scroll = {0, 0};
  t->focusedBox = &s2;  // at 18..28 x 74..84; B at 10..20 x 220..230
  // Two boxes belong to the focus: S2 and the leaf after it, B.
  t->focusedBoxCount = 2;
  EXPECT_EQ(deIsFocusVisible(t.get()), 1);
  // The view now covers 150 to 250 downwards: S2 lies above it and B, at 220 to 230, inside.
  t->scroll = {0, 150};
  EXPECT_EQ(deIsFocusVisible(t.get()), 1);  // through B
  // With one box only S2 counts, and it is out of view.
  t->focusedBoxCount = 1;
  EXPECT_EQ(deIsFocusVisible(t.get()), 0);
  XMLNode element{};
  s2.element = &element;
  DeFocusSnapshot snapshot{};
  deGetFocusSnapshot(t.get(), &snapshot);
  EXPECT_EQ(snapshot.scrollY, 150);
  // An element scrolled out of view is not recorded as focused, while the scroll position is kept
  // in any case.
  EXPECT_EQ(snapshot.focused, nullptr);
  t->scroll = {0, 0};
  deGetFocusSnapshot(t.get(), &snapshot);
  EXPECT_EQ(snapshot.focused, &element);

  zdd_MMIRect rect{};
  t->scroll = {5, 6};
  deGetBoxRect(t.get(), &s2, &rect);
  // The absolute place less the scroll offset: 13 and 68.
  EXPECT_EQ(rect.x, 18 - 5);
  EXPECT_EQ(rect.y, 74 - 6);
  deGetBoxRect(t.get(), &s, &rect);  // a sub-window gives its own place
  EXPECT_EQ(rect.x, 5);
  EXPECT_EQ(rect.y, 50);
  EXPECT_EQ(rect.width, 100);
  t->focusedBox = nullptr;
}

TEST_F(DeUtilsBoxTest, ElementBoxBeforeABox) {
  XMLNode element{}, other{};
  // Neither box has an element here. The preceding sibling S is returned itself, not its last
  // leaf.
  EXPECT_EQ(deFindElementBox(&b), &s);
  DeLayoutItem t1{}, t2{}, u{};
  // u is the first child of a box whose previous sibling holds t1, t2.
  DeLayoutItem holder{}, next{};
  link(&holder, nullptr, {&t1, &t2});
  holder.next = &next;
  next.previous = &holder;
  next.firstChild = next.lastChild = &u;
  u.parent = &next;
  t1.element = &other;
  t2.element = &element;
  u.element = &element;
  // u has no previous sibling, so the search goes over to the box before its parent and takes the
  // last child there, t2, whose element is the same. t1, with another element, is not reached.
  EXPECT_EQ(deFindElementBox(&u), &t2);
  u.element = nullptr;
  // Without an element u no longer fits t2, so nothing is found.
  EXPECT_EQ(deFindElementBox(&u), nullptr);
}

TEST(DeUtilsList, SplitsInPlace) {
  detest::TestContext t;
  // Must be a writable array: the separators are overwritten with zeros and the pieces point into
  // this text. Only the array of pointers is allocated, so one free at the end is enough.
  char16_t text[] = u"a,bb,,c";
  uint32_t count = 0;
  char16_t** pieces = deSplitWideList(t->memory, text, u',', &count);
  ASSERT_NE(pieces, nullptr);
  // Two separators in a row give an empty piece, which is counted.
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::u16string(pieces[0]), u"a");
  EXPECT_EQ(std::u16string(pieces[1]), u"bb");
  EXPECT_EQ(std::u16string(pieces[2]), u"");
  EXPECT_EQ(std::u16string(pieces[3]), u"c");
  zdi_CUtilsMemFree(t->memory, pieces);
}

TEST(DeUtilsUrl, ResolvesWithWmlVariablesAgainstTheBestBase) {
  detest::TestContext t;
  char16_t pageUrl[] = u"http://h.test/dir/deck.wml";
  t.page()->pageUrl = pageUrl;
  ASSERT_EQ(zdi_WMLVarSet(t->wmlVars, u"q", u"a b", kDeWmlVarReplace), 0);
  char16_t* out = nullptr;
  // Not a WML page: no substitution.
  ASSERT_EQ(deResolveURL(t.get(), u"x.wml?v=$q", &out), 0);
  EXPECT_EQ(take(t.get(), out), u"http://h.test/dir/x.wml?v=$q");
  Deck deck("<wml><card/></wml>", "text/vnd.wap.wml");
  // The parsed deck makes this a WML page, and only then are variables replaced.
  t.page()->document = deck.result();
  ASSERT_EQ(deResolveURL(t.get(), u"x.wml?v=$q", &out), 0);
  // The value "a b" is put in and its blank escaped as %20, since it lands in an address.
  EXPECT_EQ(take(t.get(), out), u"http://h.test/dir/x.wml?v=a%20b");
  ASSERT_EQ(deResolveURL(t.get(), u"#$(q:n)", &out), 0);
  // A reference that is only a fragment is not joined to the page's address, and the :n form puts
  // the value in unescaped.
  EXPECT_EQ(take(t.get(), out), u"#a b");
  char16_t base[] = u"http://base.test/b/";
  // A base set by the document goes before the page's own address.
  t.page()->baseUrl = base;
  ASSERT_EQ(deResolveURL(t.get(), u"x.wml", &out), 0);
  EXPECT_EQ(take(t.get(), out), u"http://base.test/b/x.wml");
  // The deck and both arrays were declared after the context and go away first, so the page lets
  // go of them here.
  t.page()->document = nullptr;
  t.page()->baseUrl = nullptr;
  t.page()->pageUrl = nullptr;
}

TEST(DeUtilsAnchors, FragmentFindsAnAnchorByNameOrId) {
  detest::TestContext t;
  Deck doc(
      "<html><body><a name=\"top\">t</a><p id=\"mid\">m</p><div name=\"low\">l</div>"
      "</body></html>",
      "text/html");
  std::vector<DeNamedAnchor> anchors;
  // Following next from the root also reaches the nested elements. Html and body have no
  // attributes and are left out, so three elements remain as anchors.
  for (XMLNode* n = doc.root(); n != nullptr; n = n->next) {
    if (n->kind == kXmlNodeElement && n->attributes != nullptr)
      anchors.push_back({0, 0, n, nullptr});
  }
  ASSERT_EQ(anchors.size(), 3u);
  // Linked only after the vector is complete, because push_back may move the elements and leave
  // the links pointing at old places.
  for (size_t i = 0; i + 1 < anchors.size(); ++i) anchors[i].next = &anchors[i + 1];
  t.page()->firstAnchor = &anchors[0];
  DeNamedAnchor* found = nullptr;
  EXPECT_EQ(deGetInterpageInfo(t.get(), u"top", &found), 0);
  EXPECT_EQ(found, &anchors[0]);
  EXPECT_EQ(deGetInterpageInfo(t.get(), u"mid", &found), 0);
  EXPECT_EQ(found, &anchors[1]);
  // Only an "a" element is found by its name.
  EXPECT_EQ(deGetInterpageInfo(t.get(), u"low", &found), kDeNotFound);
  // The pointer still held the anchor of the lookup before, so a failed lookup has to clear it.
  EXPECT_EQ(found, nullptr);
  t.page()->firstAnchor = nullptr;
}

TEST(DeUtilsSlice, ElapsedTimeWrapsWithTheTickCount) {
  detest::TestContext t;
  // Starts the tick count 100 ms before a 32-bit counter returns to 0.
  plat::VirtualClockStart((1ull << 32) - 100, 1700000000);
  t->timeSliceMs = 500;
  t->layoutBudget = 50;
  t->sliceStartTick = zdd_GetTickCount();
  // One below layoutBudget, the amount of work after which the clock is looked at.
  t->layoutWork = 49;
  plat::VirtualClockAdvance(600);            // the tick count wrapped past 0
  EXPECT_EQ(deIsTimeSliceOver(t.get()), 0);  // too little work to read the clock
  t->layoutWork = 50;
  // The tick count is now 500 and the start lies 100 before the wrap. The unsigned difference is
  // still 600, more than the slice of 500. When the slice ends, the work count and the start tick
  // go back to 0.
  EXPECT_EQ(deIsTimeSliceOver(t.get()), 1);
  EXPECT_EQ(t->layoutWork, 0u);
  EXPECT_EQ(t->sliceStartTick, 0u);
  // A new slice needs a new start tick, as the last one was cleared. There is work enough this
  // time, but 499 ms is one short of the slice.
  t->sliceStartTick = zdd_GetTickCount();
  t->layoutWork = 60;
  plat::VirtualClockAdvance(499);
  EXPECT_EQ(deIsTimeSliceOver(t.get()), 0);
  t->timeSliceMs = 0;  // no budget: the slice never ends
  plat::VirtualClockAdvance(100000);
  EXPECT_EQ(deIsTimeSliceOver(t.get()), 0);
  // The virtual clock is shared by the whole process, so it is stopped for the tests that follow.
  plat::VirtualClockStop();
}

TEST(DeUtilsRequests, StopEventsReachTheApplication) {
  detest::TestContext t;
  EXPECT_EQ(deSendStopFetch(77, t.get()), 0);
  ASSERT_EQ(t.events().size(), 1u);
  EXPECT_EQ(t.events()[0].event, kDeAppEventStopFetch);
  EXPECT_EQ(t.events()[0].requestId, 77u);
  // Sends a single event for all requests together and puts the display into the stopped state.
  deStopAllRequest(t.get());
  ASSERT_EQ(t.events().size(), 2u);
  EXPECT_EQ(t.events()[1].event, kDeAppEventStopAll);
  EXPECT_EQ(t->displayState, kDeDisplayStopped);
}

}  // namespace
