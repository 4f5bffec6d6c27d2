// URL resolution, tests, splitting, parsing and equality: tables of the
// documented rules, and resolution compared with Python's urljoin (RFC 3986)
// over generated relative references, leaving out only the kinds of
// reference where these rules knowingly differ from the RFC.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cutils_url.h"

namespace {

// Widens char by char, which is right for ASCII; a byte above 0x7F would be sign-extended where
// char is signed.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Null and empty text both come out as an empty string, so a test that must tell them apart has to
// look at the pointer itself.
std::string narrow(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += static_cast<char>(*s);
  return out;
}

// Resolves through a pool, so pool and heap frees are both exercised.
class Url : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zdi_CUtilsMemCreate(64, 64, &pool_), 0); }
  void TearDown() override { zdi_CUtilsMemDestroy(pool_); }

  // A null base is passed on as null and not as an empty string, since the table has cases without
  // a base. The status uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; after a failure narrow still copes with a null result.
  std::string resolve(const char* base, const std::string& reference) {
    const std::u16string b = base != nullptr ? widen(base) : u"";
    const std::u16string r = widen(reference);
    char16_t* out = nullptr;
    EXPECT_EQ(zdi_CUtilsUrlResolve(base != nullptr ? b.c_str() : nullptr, r.c_str(), pool_, &out), 0);
    const std::string s = narrow(out);
    zdi_CUtilsMemFree(pool_, out);
    return s;
  }

  CMemPool* pool_ = nullptr;
};

// Has both a query and a fragment, so the cases show when each is dropped, replaced or kept.
constexpr const char* kBase = "http://host/b/c/d.html?q=1#f";

TEST_F(Url, ResolvesByTheDocumentedRules) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {kBase, "g", "http://host/b/c/g"},
      {kBase, "./g", "http://host/b/c/g"},
      {kBase, "../g", "http://host/b/g"},
      {kBase, "../../../g", "http://host/g"},
      {kBase, "g/./h", "http://host/b/c/g/h"},
      {kBase, "g/..", "http://host/b/c/"},
      {kBase, ".", "http://host/b/c/"},
      {kBase, "..", "http://host/b/"},
      {kBase, "/g", "http://host/g"},
      {kBase, "/g/../h", "http://host/g/../h"},
      {kBase, "//other/g", "http://other/g"},
      {"https://host/b/c", "//other/g", "https://other/g"},
      {kBase, "?y", "http://host/b/c/d.html?y"},
      {kBase, "#s", "http://host/b/c/d.html?q=1#f#s"},
      {kBase, "g?y/./x", "http://host/b/c/g?y/./x"},
      {kBase, "http://other/a/../b", "http://other/b"},
      {kBase, "", kBase},
      {kBase, "   ", kBase},
      {kBase, "g h", "http://host/b/c/g%20h"},
      {kBase, "g\\h", "http://host/b/c/g/h"},
      {kBase, "g h?x y", "http://host/b/c/g%20h?x y"},
      {kBase, "tel:123", "tel:123"},
      {kBase, "wtai://wp/mc;123", "wtai://wp/mc;123"},
      {kBase, "mailto:a b", "mailto:a b"},
      // Any scheme makes a reference absolute; a scheme begins with a letter.
      {kBase, "file:/etc/passwd", "file:/etc/passwd"},
      {kBase, "ftp:/x", "ftp:/x"},
      {kBase, "a+b.c-d:/x", "a+b.c-d:/x"},
      {kBase, "1a:/x", "http://host/b/c/1a:/x"},
      {"http://host", "g", "http://host/g"},
      {"http://host?x", "g", "http://host/g"},
      {"http://host#x", "g", "http://host/g"},
      {"host/a/b", "/g", "http://host/g"},
      {"host/a/b", "//other", "http://other"},
      {"http://host/a", "/g?x#y", "http://host/g?x#y"},
      // A "." or ".." is a segment only when it stands alone between slashes.
      {kBase, "g./x", "http://host/b/c/g./x"},
      {kBase, "g../x", "http://host/b/c/g../x"},
      {kBase, "..g/.g/g..", "http://host/b/c/..g/.g/g.."},
      {"http://a.example./b/c", "g", "http://a.example./b/g"},
      {nullptr, "host/page", "http://host/page"},
      {nullptr, "host:8080/a", "host:8080/a"},
      {nullptr, "http://x/a b?c d", "http://x/a%20b?c d"},
      {nullptr, "a b/../c", "http://a%20b/../c"},
      {"file://\\Windows\\x.htm", "y.htm", "file://\\Windows\\y.htm"},
      {"file:///Windows/x.htm", "y.htm", "file:///Windows/y.htm"},
      {"file:///My Documents/x.htm", "a b.htm", "file:///My Documents/a b.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.base, c.reference), c.expected)
        << (c.base ? c.base : "(no base)") << " + " << c.reference;
  }
  // A non-null start value makes sure that the refused call itself clears the result.
  char16_t* out = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(zdi_CUtilsUrlResolve(u"http://x/", nullptr, pool_, &out), kCUtilsBadArgument);
  EXPECT_EQ(out, nullptr);
}

// Opaque and absolute are not opposites: "file:/x" is neither, as it has a slash after the colon
// but no "://". A scheme may hold '+', '-' and '.' but not '_', and "host:8080/path" counts as
// opaque because its host looks like a scheme. A "://" after '?' or '#' does not count. Blank
// means empty or spaces, so a tab is not blank.
TEST(UrlTests, OpaqueAbsoluteAndBlank) {
  struct Case {
    const char16_t* url;
    int32_t opaque, absolute, blank;
  } cases[] = {
      {u"mailto:x", 1, 0, 0},      {u"tel:123", 1, 0, 0},        {u"wtai:", 1, 0, 0},
      {u"host:8080/path", 1, 0, 0}, {u"http://x", 0, 1, 0},      {u"file:/x", 0, 0, 0},
      {u"c:\\x", 0, 0, 0},          {u"a+b-c.d:x", 1, 0, 0},      {u"a_b:x", 0, 0, 0},
      {u"://x", 0, 0, 0},           {u"x?a=http://y", 0, 0, 0},   {u"x#http://y", 0, 0, 0},
      {u"a://b?c", 0, 1, 0},        {u"", 0, 0, 1},               {u"   ", 0, 0, 1},
      {u" x ", 0, 0, 0},            {u"\t", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zdi_CUtilsUrlIsOpaque(c.url), c.opaque) << narrow(c.url);
    EXPECT_EQ(zdi_CUtilsUrlIsAbsolute(c.url), c.absolute) << narrow(c.url);
    EXPECT_EQ(zdi_CUtilsUrlIsBlank(c.url), c.blank) << narrow(c.url);
  }
}

// Spans include their last index, hence the + 1, and a negative start marks a component that is
// absent.
std::string spanText(const std::u16string& url, int32_t start, int32_t end) {
  if (start < 0) return "(none)";
  return narrow(url.substr(start, end - start + 1).c_str());
}

TEST(UrlSplit, ComponentsByIndex) {
  struct Case {
    const char* url;
    const char *scheme, *authority, *host, *path, *query, *fragment;
  } cases[] = {
      {"http://host:8080/p", "http", "host:8080", "host", "/p", "(none)", "(none)"},
      {"http://u:p@host:8080/p", "http", "u:p@host:8080", "host", "/p", "(none)", "(none)"},
      {"http://u@host/p", "http", "u@host", "u@host", "/p", "(none)", "(none)"},
      {"http://a:b:c@host:81/p", "http", "a:b:c@host:81", "host", "/p", "(none)", "(none)"},
      {"host/x", "(none)", "(none)", "(none)", "host/x", "(none)", "(none)"},
      {"http://h/a?b#c", "http", "h", "h", "/a", "b", "c"},
      {"http://h?b/c", "http", "h", "h", "(none)", "b/c", "(none)"},
      {"//h:1/a", "(none)", "h:1", "h", "/a", "(none)", "(none)"},
      {"/a/b#x?y", "(none)", "(none)", "(none)", "/a/b", "(none)", "x?y"},
      {"http://h/a?", "http", "h", "h", "/a", "?", "(none)"},
      {"http://h/a#", "http", "h", "h", "/a", "(none)", "#"},
      {"http://", "http", "(none)", "(none)", "(none)", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    const std::u16string u = widen(c.url);
    // Left uninitialised on purpose of the check: the split has to set all the spans read below,
    // absent ones included.
    CUtilsUrlSpans s;
    zdi_CUtilsUrlSplit(u.c_str(), &s);
    EXPECT_EQ(spanText(u, s.schemeStart, s.schemeEnd), c.scheme) << c.url;
    EXPECT_EQ(spanText(u, s.authorityStart, s.authorityEnd), c.authority) << c.url;
    EXPECT_EQ(spanText(u, s.hostStart, s.hostEnd), c.host) << c.url;
    EXPECT_EQ(spanText(u, s.pathStart, s.pathEnd), c.path) << c.url;
    EXPECT_EQ(spanText(u, s.queryStart, s.queryEnd), c.query) << c.url;
    EXPECT_EQ(spanText(u, s.fragmentStart, s.fragmentEnd), c.fragment) << c.url;
  }
}

TEST_F(Url, ParsesSchemeHostPortAndPath) {
  struct Case {
    const char* url;
    int32_t status;
    const char *scheme, *host, *path;
    int32_t port;
  } cases[] = {
      {"http://host:8080", 0, "http", "host", nullptr, 8080},
      {"http://host/", 0, "http", "host", nullptr, 80},
      {"host", 0, "http", "host", nullptr, 80},
      {"HTTPS://Host/a/b?x=1", 0, "HTTPS", "Host", "/a/b", 443},
      {"ftp://h/x", 0, "ftp", "h", "/x", 0},
      {"http://u:pw@h:81/p", 0, "http", "h", "/p", 81},
      {"http://u@h:82/p", 0, "http", "u@h", "/p", 82},
      {"http://a:b:c@h:83/p", 0, "http", "h", "/p", 83},
      {"http://h:0/p", 0, "http", "h", "/p", 80},
      {"http://h:-5/p", 0, "http", "h", "/p", 80},
      {"http://h:99999999999999999999/p", 0, "http", "h", "/p", 80},
      {"http://h:2147483648/p", 0, "http", "h", "/p", 80},
      {"http://h:2147483647/p", 0, "http", "h", "/p", 2147483647},
      {"http://h:8x/p", 0, "http", "h", "/p", 8},
      {"http://h/p:99", 0, "http", "h", "/p:99", 80},
      {"http://h?q=/x", 0, "http", "h", nullptr, 80},
      {"http://h#top", 0, "http", "h", nullptr, 80},
      {"http:///p", kCUtilsBadArgument, nullptr, nullptr, nullptr, 0},
      {"http://:80/p", kCUtilsBadArgument, nullptr, nullptr, nullptr, 0},
      {"", kCUtilsBadArgument, nullptr, nullptr, nullptr, 0},
  };
  // A port that is 0, negative or above 2147483647 falls back to the scheme's default: 80 for
  // http, 443 for https in any case, 0 for ftp. Digits before other text still count, so "8x"
  // gives 8. A missing scheme becomes http, a path of just "/" is reported as null, and the query
  // is not part of the path. A URL without a host is refused.
  for (const Case& c : cases) {
    CUtilsParsedUrl p{};
    // The byte and wide parsers run on the same row, so a change to one that is not made to the
    // other shows up here.
    ASSERT_EQ(zdi_CUtilsUrlParse(pool_, c.url, 1, &p, nullptr), c.status) << c.url;
    CUtilsParsedUrlW w{};
    const std::u16string wide = widen(c.url);
    ASSERT_EQ(zdi_CUtilsUrlParseW(pool_, wide.c_str(), 1, &w, nullptr), c.status) << c.url;
    // Nothing is released after a refused URL, so a failing parse must not hand the caller
    // anything to free.
    if (c.status != 0) continue;
    EXPECT_STREQ(p.scheme, c.scheme) << c.url;
    EXPECT_STREQ(p.host, c.host) << c.url;
    // EXPECT_STREQ takes two nulls as equal, which covers the rows without a path. The wide check
    // needs the pointer test below, because narrow would turn null into "".
    EXPECT_STREQ(p.path, c.path) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(narrow(w.scheme), c.scheme) << c.url;
    EXPECT_EQ(narrow(w.host), c.host) << c.url;
    EXPECT_EQ(w.path == nullptr, c.path == nullptr) << c.url;
    if (c.path != nullptr) {
      EXPECT_EQ(narrow(w.path), c.path) << c.url;
    }
    EXPECT_EQ(w.port, c.port) << c.url;
    zdi_CUtilsUrlFreeParsed(pool_, &p);
    zdi_CUtilsUrlFreeParsedW(pool_, &w);
    // Freeing also clears the pointers, so a parsed URL does not keep addresses that are no longer
    // valid.
    EXPECT_EQ(p.scheme, nullptr);
    EXPECT_EQ(w.host, nullptr);
  }
  // The path only when asked for; the spans either way.
  CUtilsParsedUrl p{};
  CUtilsUrlSpans s;
  ASSERT_EQ(zdi_CUtilsUrlParse(pool_, "http://h:1/a/b?c", 0, &p, &s), 0);
  EXPECT_EQ(p.path, nullptr);
  EXPECT_EQ(s.schemeStart, 0);
  EXPECT_EQ(s.schemeEnd, 3);
  EXPECT_EQ(s.hostStart, 7);
  EXPECT_EQ(s.hostEnd, 7);
  EXPECT_EQ(s.pathStart, 10);
  EXPECT_EQ(s.pathEnd, 13);
  // The URL does have a query, at 15, but the spans handed out by the parse do not report it;
  // zdi_CUtilsUrlSplit does.
  EXPECT_EQ(s.queryStart, -1);
  zdi_CUtilsUrlFreeParsed(pool_, &p);
  zdi_CUtilsUrlFreeParsed(pool_, nullptr);

  int32_t start = 0, end = 0;
  // The user information fills 7 to 9 and '@' is at 10, so the host starts at 11; its 12 units end
  // at 22, before the port.
  EXPECT_EQ(zdi_CUtilsUrlGetHostSpan(u"http://u:p@Host.example:80/", &start, &end), 0);
  EXPECT_EQ(start, 11);
  EXPECT_EQ(end, 22);
  EXPECT_EQ(zdi_CUtilsUrlGetHostSpan(u"http:///x", &start, &end), kCUtilsBadArgument);
}

TEST(UrlSame, SchemeAndHostWithoutCaseTheRestExactly) {
  struct Case {
    const char16_t *a, *b;
    int32_t same;
  } cases[] = {
      {u"http://Host/a", u"HTTP://host/a", 1},
      {u"http://host/A", u"http://host/a", 0},
      {u"http://host:80/a", u"http://host/a", 0},
      {u"http://host/a?x", u"http://host/a?X", 0},
      {u"http://host/a#f", u"http://host/a#f", 1},
      {u"http://host/a", u"https://host/a", 0},
      {u"http://hostx/a", u"http://host/xa", 0},
      {u"http://u:p@h/a", u"http://U:P@H/a", 1},
  };
  // User information belongs to the part compared without case. A default port is not filled in,
  // so ":80" makes two URLs differ. "hostx/a" and "host/xa" check that the host must end at the
  // same place in both.
  for (const Case& c : cases) {
    EXPECT_EQ(zdi_CUtilsUrlIsSame(c.a, c.b), c.same) << narrow(c.a) << " " << narrow(c.b);
  }
  EXPECT_EQ(zdi_CUtilsUrlIsSame(nullptr, u"x"), 0);
}

TEST(UrlHelpers, FirstIndexes) {
  int32_t a = 0, b = 0;
  // The two characters are looked up independently and the first place of each is given: '?' at 1,
  // not the later one at 5, and '#' at 3.
  zdi_CUtilsWStrFindFirstOfTwo(u"a?b#c?", u'?', u'#', &a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  zdi_CUtilsWStrFindFirstOfTwo(u"abc", u'?', u'#', &a, &b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  // Gives the smallest index that is not negative, so an absent mark, -1, does not win over a real
  // one.
  EXPECT_EQ(zdi_CUtilsUrlFirstIndex(5, -1, 3), 3);
  EXPECT_EQ(zdi_CUtilsUrlFirstIndex(-1, -1, 0), 0);
  // With no real index the result is negative but need not be -1, so callers should test for below
  // zero.
  EXPECT_EQ(zdi_CUtilsUrlFirstIndex(-1, -2, -1), -2);
}

// References built from path segments, with prefixes and suffixes, resolved
// against a few bases, compared with Python's urljoin. Left out, as the
// documented departures from RFC 3986: dot segments in absolute-path and
// network-path references (kept as they are here), dot segments followed
// directly by a query or fragment (only a slash or the end of the URL ends
// such a segment here), and fragment references against a base that has a
// fragment (appended to the whole base here). Spaces, backslashes, colons and
// empty queries or fragments are not generated.
std::vector<std::string> generatedReferences() {
  const char* segments[] = {"g", "..", ".", "h.x"};
  std::vector<std::string> paths;
  // The empty seed lets the first round yield bare segments without a leading slash. Four rounds
  // give 4 + 16 + 64 + 256 = 340 paths.
  std::vector<std::string> level = {""};
  for (int depth = 1; depth <= 4; ++depth) {
    std::vector<std::string> next;
    for (const std::string& p : level) {
      for (const char* s : segments) next.push_back(p.empty() ? s : p + "/" + s);
    }
    paths.insert(paths.end(), next.begin(), next.end());
    level = next;
  }
  // Forms that have no relative path, which the loops below cannot produce. With 340 paths, five
  // prefixes and five suffixes the list comes to 7 + 8500 = 8507.
  std::vector<std::string> refs = {"?y", "#s", "?y#s", "//o/p", "//o", "/", "/g"};
  for (const std::string& p : paths) {
    for (const char* prefix : {"", "/", "./", "../", "//o/"}) {
      for (const char* suffix : {"", "/", "?y", "#s", "?y#s"}) refs.push_back(prefix + p + suffix);
    }
  }
  return refs;
}

// Tells whether a "." or ".." segment stands directly before the first c. In "g/.?y" the mark is
// at 3, with '.' at 2 and '/' at 1, so it does; in "h.x?y" the character before the mark is 'x'.
// The at == 1 test covers a reference such as ".?y" and keeps at - 2 from going below zero.
bool hasDotSegmentBefore(const std::string& ref, char c) {
  const size_t at = ref.find(c);
  if (at == std::string::npos) return false;
  return (at >= 1 && ref[at - 1] == '.' && (at == 1 || ref[at - 2] == '/' || ref[at - 2] == '.'));
}

bool departsFromRfc(const std::string& base, const std::string& ref) {
  // Looks for a segment that begins with a dot, at the start or after a slash, so the dot inside
  // "h.x" does not count. rfind with position 0 is a test for a prefix.
  const bool dots = ref.find("/.") != std::string::npos || ref.rfind(".", 0) == 0;
  // The leading slash covers both absolute-path and network-path references. ref must not be
  // empty, which holds for the whole generated list.
  if (ref[0] == '/' && dots) return true;
  if (ref[0] == '#' && base.find('#') != std::string::npos) return true;
  return hasDotSegmentBefore(ref, '?') || hasDotSegmentBefore(ref, '#');
}

TEST_F(Url, AgreesWithPythonUrljoinOutsideTheDepartures) {
  // The bases differ in what a resolver may trip over: no path at all, a bare root, parameters
  // after ';', and user information with a port and a path ending in a slash.
  const char* bases[] = {kBase, "http://host", "http://host/", "http://h/a/b/c/d;p?q",
                         "https://u:p@h:8080/a/b/"};
  const std::vector<std::string> refs = generatedReferences();
  std::ostringstream script;
  // Python reads one tab-separated pair per line and prints one result per line. This works
  // because neither bases nor references contain a tab or a line break. One process handles all
  // pairs, which avoids starting Python for each.
  script << "import sys, urllib.parse\n"
            "for line in sys.stdin:\n"
            "    b, r = line.rstrip('\\n').split('\\t')\n"
            "    print(urllib.parse.urljoin(b, r))\n";
  const char* tmpdir = std::getenv("KIVO_TEST_TMP");
  const std::string dir = tmpdir != nullptr ? tmpdir : "/tmp";
  // The result is not looked at here; if the directory cannot be made, the files are missing and
  // the command fails at the pclose check.
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string input = dir + "/urljoin.in";
  const std::string scriptPath = dir + "/urljoin.py";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(scriptPath) << script.str();
  {
    // The inner scope closes this stream before popen; otherwise the last buffered lines could be
    // missing from what Python reads.
    std::ofstream in(input);
    for (const char* b : bases) {
      for (const std::string& r : refs) in << b << '\t' << r << '\n';
    }
  }
  FILE* p = popen(("python3 '" + scriptPath + "' < '" + input + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end by now. Waiting for the process first could hang, as it
  // would block once the pipe was full.
  ASSERT_EQ(pclose(p), 0) << "python3 must be installed";
  std::istringstream lines(out);
  size_t compared = 0;
  // These loops must run in the same order as those that wrote the input, because results are
  // matched to pairs by position alone.
  for (const char* b : bases) {
    for (const std::string& r : refs) {
      std::string expected;
      // The line is read before the departure check, so a pair that is left out still uses up its
      // result and the later ones stay in step.
      ASSERT_TRUE(std::getline(lines, expected));
      if (departsFromRfc(b, r)) continue;
      ++compared;
      EXPECT_EQ(resolve(b, r), expected) << b << " + " << r;
    }
  }
  // Guards against a departure test so wide that little is compared. Five bases make 42535 pairs,
  // and more than 8507 of them must have been checked.
  EXPECT_GT(compared, refs.size());  // most references take part
}

}  // namespace
