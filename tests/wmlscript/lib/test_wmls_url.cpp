// The URL library: the parser and its character check over a table of
// URLs, every function through the library dispatch (rows that settle a fine
// point say why), escaping round trips, and loadString's answers against the
// display-engine double, refusals and local files included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wmls_display_double.h"
#include "wmls_test_lib.h"
#include "wmls_test_units.h"
#include "wmls_url.h"

namespace {

using wmlstest::LibContext;

// scheme|user|password|host|port|path|parameters|query|fragment, or the
// parse's status.
std::string Parts(const char* url) {
  // Zeroed first, so that the parse does not start from stray pointers.
  WmlsParsedUrl u{};
  int32_t status = wmlsParseUrl(url, &u);
  if (status != 0) return "status " + std::to_string(status);
  // The parts are joined as C strings, so a successful parse must set each of them: a part the URL
  // lacks is an empty string, not null. A missing port shows as 0.
  std::string out = std::string(u.scheme) + "|" + u.user + "|" + u.password + "|" + u.host + "|" +
                    std::to_string(u.port) + "|" + u.path + "|" + u.parameters + "|" + u.query + "|" +
                    u.fragment;
  // The parts belong to the struct until here; out holds copies, so it can be returned afterwards.
  wmlsFreeParsedUrl(&u);
  return out;
}

TEST(WmlsUrlParse, Table) {
  struct Row {
    const char* url;
    const char* parts;
    const char* why = "";
  };
  // The order of the checks shows in the statuses. "host:-5" and "host:/" fail in the character
  // check because of what follows the ':', "host:x" passes it and fails as a port, and "host:0" is
  // a number but refused, which leaves port 0 free to mean that none was given. A fragment also
  // changes the path: "/a;p1" keeps its parameter there, and the parameters part repeats it.
  const std::vector<Row> rows = {
      {"http://srv.test:8080/a/b;p1?x=1", "http|||srv.test|8080|/a/b|p1|x=1|"},
      {"http://srv.test/a;p1?x=1#f", "http|||srv.test|0|/a;p1|p1|x=1|f", "a fragment keeps the parameters in the path"},
      {"http://srv.test/a;p=1", "status -133379", "'=' before the query"},
      {"http://user:pw@host/p", "http|user|pw|host|0|/p|||"},
      {"http://u@h:81/", "http|u||h|81|/|||"},
      {"page.wml", "||||0|page.wml|||"},
      {"x;y", "||||0|x|y||"},
      {";y", "||||0|;y|||", "a ';' at offset 0 is no parameter"},
      {"http://my-host/", "http|||my-host|0|/|||", "'-' is admitted"},
      {"http://h~u/%41_b", "http|||h~u|0|/%41_b|||", "'~', '%' and '_' are admitted"},
      {"http://host:0/", "status -133410"},
      {"http://host:00/", "status -133410"},
      {"http://host:-5/", "status -133379", "':' before a '-'"},
      {"http://host:x/", "status -133384"},
      {"http://host:/", "status -133379", "':' before a '/'"},
      {"http://h:8080abc/", "http|||h|8080|/|||", "the port reads as atoi does"},
      {"", "status -658438"},
      {"http:/x", "status -133379", "':' needs '//' or a letter or digit"},
      {"a:b", "||||0|a:b|||"},
      {"http://h/p?q=a b", "http|||h|0|/p||q=a b|", "no check behind the '?'"},
      {"http://h/p#f?x", "http|||h|0|/p||x|f"},
      {"http://h/p?", "http|||h|0|/p|||", "a '?' as the last byte has no query"},
      {"http://h?x=1", "http|||h|0|||x=1|", "without a path the host ends at the query"},
      {"http://h#top", "http|||h|0||||top"},
      {"#top", "||||0||||top", "a fragment alone has no path"},
      {"page.wml#top", "||||0|page.wml|||top"},
      {"http://h", "http|||h|0||||"},
      {"http://", "http||||0||||"},
      {"http://h/a:b/c", "http|||h|0|/a:b/c|||"},
  };
  for (const Row& r : rows) EXPECT_EQ(Parts(r.url), r.parts) << r.url << " " << r.why;
  // Null is refused in either place, with the same status.
  EXPECT_EQ(wmlsParseUrl(nullptr, nullptr), kWmlsBadArgument);
  WmlsParsedUrl u{};
  EXPECT_EQ(wmlsParseUrl(nullptr, &u), kWmlsBadArgument);
}

TEST(WmlsUrlParse, CharacterCheck) {
  // Puts each byte between two letters, so a ':' is followed by a letter and counts as allowed. 0
  // is left out because it would end the text, and strchr would find it at the end of its list.
  for (int ch = 1; ch < 256; ++ch) {
    std::string url = std::string("a") + static_cast<char>(ch) + "b";
    // The second condition keeps bytes from 0x80 up refused even if the locale calls them letters.
    bool allowed = std::isalnum(ch) != 0 && ch < 0x80;
    allowed = allowed || std::strchr("./@!;:-_~%", ch) != nullptr;
    if (ch == '?' || ch == '#') allowed = true;  // nothing behind them is looked at
    EXPECT_EQ(wmlsCheckUrlChars(url.c_str()) == 0, allowed) << ch;
  }
  // A ':' must be followed by "//" or by a letter or digit. The end of the text, a single '/' and
  // a '?' do not satisfy that.
  EXPECT_EQ(wmlsCheckUrlChars("a:"), kWmlsBadCallText);
  EXPECT_EQ(wmlsCheckUrlChars("a:/"), kWmlsBadCallText);
  EXPECT_EQ(wmlsCheckUrlChars("a://"), 0);
  EXPECT_EQ(wmlsCheckUrlChars("a:?x"), kWmlsBadCallText);
  EXPECT_EQ(wmlsCheckUrlChars(""), 0);
  EXPECT_EQ(wmlsCheckUrlChars(nullptr), kWmlsBadCallText);
}

TEST(WmlsUrlLibrary, Table) {
  struct Row {
    const char* function;
    std::vector<std::string> args;
    const char* result;
    const char* why = "";
  };
  // Relative URLs are read on their own by most functions, so getHost of "page.wml" is empty, but
  // getPort resolves them first and finds 8080 in the unit's own URL. Escaping writes lower-case
  // hex (%2f), while unescaping reads both cases. The loadString rows are refused for their
  // arguments: a list of types, a type that isn't text, a trailing blank or a value that is no
  // string.
  const std::vector<Row> rows = {
      {"isValid", {"s:abc"}, "b:false"},
      {"isValid", {"s:a/b"}, "b:true"},
      {"isValid", {"s:http://a_b/"}, "b:true", "no character check"},
      {"isValid", {"i:5"}, "I"},
      {"getScheme", {"s:http://srv.test:8080/a/b;p1?x=1"}, "s:http"},
      {"getScheme", {"s:page.wml"}, "s:"},
      {"getScheme", {"i:1"}, "I"},
      {"getHost", {"s:http://srv.test:8080/a/b;p1?x=1"}, "s:srv.test:8080"},
      {"getHost", {"s:http://my-host/"}, "s:my-host", "'-' is admitted"},
      {"getHost", {"s:http://user:pw@host/p"}, "s:host"},
      {"getHost", {"s:page.wml"}, "s:"},
      {"getHost", {"s:http://host:0/"}, "I"},
      {"getPort", {"s:http://srv.test:8080/a/b;p1?x=1"}, "i:8080"},
      {"getPort", {"s:x.wml"}, "i:8080", "resolved against the unit's URL"},
      {"getPort", {"s:http://h/"}, "s:"},
      {"getPort", {"s:http://h:0/"}, "I"},
      {"getPort", {"s:"}, "I"},
      {"getPort", {"f:1.5"}, "I"},
      {"getPath", {"s:http://srv.test:8080/a/b;p1?x=1"}, "s:/a/b"},
      {"getPath", {"s:http://srv.test/a;p1?x=1#f"}, "s:/a;p1"},
      {"getPath", {"s:http://srv.test/a;p=1"}, "I"},
      {"getPath", {"s:page.wml"}, "s:page.wml"},
      {"getParameters", {"s:http://srv.test:8080/a/b;p1?x=1"}, "s:p1"},
      {"getParameters", {"s:http://srv.test/a;p1?x=1#f"}, "s:p1"},
      {"getQuery", {"s:http://srv.test:8080/a/b;p1?x=1"}, "s:x=1"},
      {"getQuery", {"s:http://srv.test/a;p1?x=1#f"}, "s:x=1"},
      {"getFragment", {"s:http://srv.test:8080/a/b;p1?x=1"}, "s:"},
      {"getFragment", {"s:http://srv.test/a;p1?x=1#f"}, "s:f"},
      {"getFragment", {"b:true"}, "I"},
      {"getBase", {}, "s:http://srv.test:8080/c/unit.wmlsc"},
      {"getReferer", {}, "s:deck.wml?a=1#c1", "everything after the last '/'"},
      {"resolve", {"s:http://h/a/b", "s:c"}, "s:http://h/a/c"},
      {"resolve", {"s:http://h/a/b", "s:http://o/x"}, "s:http://o/x"},
      {"resolve", {"s:http://h/a b", "s:c"}, "I"},
      {"resolve", {"s:http://h/a", "s:c d"}, "I"},
      {"resolve", {"i:1", "s:c"}, "I"},
      {"escapeString", {"s:a b/c"}, "s:a+b%2fc", "a space is '+'"},
      {"escapeString", {"s:!~()'\t_-.*"}, "s:%21%7e%28%29%27%09_-.*"},
      {"escapeString", {"s:\xC3\xA9"}, "I"},
      {"escapeString", {"i:5"}, "I"},
      {"unescapeString", {"s:a+b%2Fc"}, "s:a b/c"},
      {"unescapeString", {"s:%7e%41"}, "s:~A"},
      {"unescapeString", {"s:100%"}, "s:100%", "a short '%' stays"},
      {"unescapeString", {"s:%4"}, "s:%4", "a short '%' stays"},
      {"unescapeString", {"s:a%00b"}, "s:a%00b", "%00 stays"},
      {"unescapeString", {"s:%@0"}, "s:%@0", "reads as 0 like %00"},
      {"unescapeString", {"s:\xC3\xA9"}, "I"},
      {"unescapeString", {"s:"}, "s:"},
      {"loadString", {"s:x.txt", "s:text/plain, text/html"}, "I"},
      {"loadString", {"s:x.txt", "s:image/gif"}, "I"},
      {"loadString", {"s:x.txt", "s:text/plain "}, "I"},
      {"loadString", {"s:x.txt", "i:1"}, "I"},
      {"loadString", {"i:1", "s:text/plain"}, "I"},
  };
  // One context serves all the rows, so its own and referring URLs, which getBase and getReferer
  // show, are the same throughout.
  LibContext ctx;
  for (const Row& r : rows) {
    EXPECT_EQ(ctx.Call(kWmlsLibUrl, r.function, r.args), wmlstest::Normal(r.result)) << r.function << " " << r.why;
  }
}

TEST(WmlsUrlLibrary, OwnAndReferringUrls) {
  LibContext ctx;
  struct Row {
    const char* referrer;
    const char* result;
  };
  for (const Row& r : std::vector<Row>{{"http://h/dir/deck.wml?a=1#c1", "s:deck.wml?a=1#c1"},
                                       {"http://h/d.wml#c/x", "s:d.wml#c/x"},
                                       {"deck.wml", "s:"},
                                       {"", "s:"}}) {
    ctx.Urls("http://srv.test/u.wmlsc#f()", r.referrer);
    EXPECT_EQ(ctx.Call(kWmlsLibUrl, "getReferer", {}), r.result) << r.referrer;
  }
  // Without a URL of its own the unit has no base, yet an absolute URL can still be asked for its
  // port.
  ctx.Urls("", "http://h/d.wml");
  EXPECT_EQ(ctx.Call(kWmlsLibUrl, "getBase", {}), "I");
  EXPECT_EQ(ctx.Call(kWmlsLibUrl, "getPort", {"s:http://h:81/"}), "i:81");
  ctx.Urls("http://srv.test/u.wmlsc#f()", "http://h/d.wml");
  // The relative URL now resolves to one without a port, which answers empty text and not a
  // number.
  EXPECT_EQ(ctx.Call(kWmlsLibUrl, "getPort", {"s:x.wml"}), "s:");
  EXPECT_EQ(ctx.Call(kWmlsLibUrl, "getPort", {"s:http://h:8081/x"}), "i:8081");
}

TEST(WmlsUrlLibrary, EscapeThenUnescapeGivesEveryAsciiByteBack) {
  std::string all;
  // Starts at 1, since a 0 byte would end the C string. The text includes '+' and '%', which must
  // be escaped themselves to come back as they were.
  for (int ch = 1; ch < 0x80; ++ch) all += static_cast<char>(ch);
  // Tells the two reasons for a null result apart: it is set when memory ran out and stays false
  // when the text was refused.
  bool oom = false;
  char* escaped = wmlsEscapeText(all.c_str(), &oom);
  ASSERT_NE(escaped, nullptr);
  for (const char* p = escaped; *p != '\0'; ++p) {
    // '%' and '+' are what escaping puts in; the other four marks are bytes it leaves alone.
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || std::strchr("%+_-.*", *p) != nullptr) << *p;
  }
  char* back = wmlsUnescapeText(escaped, &oom);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back), all);
  // Both functions return heap text that the caller owns.
  free(escaped);
  free(back);
  // Bytes outside ASCII are refused in both directions, and as a refusal, not as a lack of memory.
  for (int ch = 0x80; ch < 0x100; ++ch) {
    std::string text = std::string("a") + static_cast<char>(ch);
    EXPECT_EQ(wmlsEscapeText(text.c_str(), &oom), nullptr) << ch;
    EXPECT_FALSE(oom);
    EXPECT_EQ(wmlsUnescapeText(text.c_str(), &oom), nullptr) << ch;
  }
}

// loadString through a unit run against the display-engine double.
struct WmlsUrlLoadString : ::testing::Test {
  wmlstest::DisplayDouble display;
  wmlstest::Bytes unit = wmlstest::ReadFixture("browser.wmlsc");
  void SetUp() override { display.wantResults = true; }
  // Calls the fixture's loadIt through the fragment of the unit's URL. The arguments go in single
  // quotes as they are, so neither may contain one. kWmlsSuspended means the fetch is under way, 0
  // that the run has already ended.
  int32_t Load(const std::string& url, const std::string& type,
               const std::string& base = "http://srv.test/c/browser.wmlsc") {
    return display.Call(unit, base + "#loadIt('" + url + "','" + type + "')");
  }
};

TEST_F(WmlsUrlLoadString, AnswersOfTheFetch) {
  struct Answer {
    int32_t status;
    const char* type;
    const char* body;
    const char* result;
  };
  // The received type is compared without its parameters, so "; charset=utf-8" still matches,
  // while text/html for a text/plain request gives the status instead of the body. A negative
  // status reads as 408. The body "true" comes back under another number than "hello", so it isn't
  // kept as plain text.
  const std::vector<Answer> cases = {
      {200, "text/plain", "hello", "2:hello"},
      {200, "text/plain; charset=utf-8", "h\xC3\xA9", "2:h\xC3\xA9"},
      {200, "text/html", "<p/>", "0:200"},
      {404, nullptr, nullptr, "2:404"},
      {500, nullptr, nullptr, "2:500"},
      {-5, nullptr, nullptr, "2:408"},
      {200, "text/plain", "true", "3:true"},
  };
  for (const Answer& a : cases) {
    // Emptied for each row, so that entry 0 below is this row's run.
    display.ended.clear();
    // The run stops inside loadString and keeps its request pending; delivering the answer resumes
    // it and lets it end.
    ASSERT_EQ(Load("http://srv.test/t.txt", "text/plain"), kWmlsSuspended);
    ASSERT_EQ(display.Pending(), 1u);
    EXPECT_EQ(display.de.pendingScripts->kind, kWmlsRequestLoadString);
    EXPECT_EQ(display.fetched.back(), "http://srv.test/t.txt");
    EXPECT_EQ(display.DeliverString(a.status, a.type, a.body), 0);
    ASSERT_EQ(display.ended.size(), 1u);
    EXPECT_EQ(display.ended[0].result, a.result) << a.status;
    EXPECT_EQ(display.Pending(), 0u);
  }
}

TEST_F(WmlsUrlLoadString, WspStatusAndMissingRecord) {
  ASSERT_EQ(Load("http://srv.test/t.txt", "text/plain"), kWmlsSuspended);
  // Taken out of the pending list and filled in by hand, in place of DeliverString, to control the
  // record exactly.
  WmlsRequest* r = display.TakeNewest();
  r->body->loadString->httpStatus = 32;  // WSP's OK
  // Heap copies, because nothing here frees them: they go with the request once Resume has it.
  r->body->loadString->receivedType = strdup("text/plain");
  r->body->loadString->body = strdup("wsp");
  EXPECT_EQ(display.Resume(r), 0);
  EXPECT_EQ(display.ended.back().result, "2:wsp");

  ASSERT_EQ(Load("http://srv.test/t.txt", "text/plain"), kWmlsSuspended);
  r = display.TakeNewest();
  // The record is cut from the request and freed here with its two texts, since the request no
  // longer leads to it. No answer has arrived yet, so there is no type or body to free.
  WmlsLoadStringBlock* block = r->body->loadString;
  r->body->loadString = nullptr;
  free(block->url);
  free(block->requestedType);
  free(block);
  EXPECT_EQ(display.Resume(r), kWmlsNotFound);
}

TEST_F(WmlsUrlLoadString, RefusedAndLocalFetchesReadAsTimeouts) {
  // Makes the double refuse to send. The script is not told of an error: the run ends at once with
  // 408, without suspending.
  display.sendReply = -7;
  EXPECT_EQ(Load("http://srv.test/t.txt", "text/plain"), 0);
  EXPECT_EQ(display.ended.back().result, "2:408");
  EXPECT_EQ(display.Pending(), 0u);
  // Accepts sending again, so the next refusal has to come from the URL itself.
  display.sendReply = 0;

  // Emptied so that finding it empty after the call shows the fetch was stopped before the display
  // engine was asked.
  display.fetched.clear();
  EXPECT_EQ(Load("file:///etc/hostname", "text/plain"), 0);
  EXPECT_EQ(display.ended.back().result, "2:408");
  EXPECT_TRUE(display.fetched.empty());  // nothing was asked for
  EXPECT_EQ(display.Pending(), 0u);

  // A unit that is itself a local file may read one.
  EXPECT_EQ(Load("file:///t.txt", "text/plain", "file:///c/browser.wmlsc"), kWmlsSuspended);
  EXPECT_EQ(display.fetched.back(), "file:///t.txt");
  // This request is not answered, so it is dropped here and not left pending when the test ends.
  display.DropAll();
}

}  // namespace
