// The access check of a unit's pragmas, on units made by the real compiler
// and on units built here, against tables of referring URLs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "wmls_test_units.h"

namespace {

using wmlstest::Bytes;
using wmlstest::Load;

struct ReferrerCase {
  const char* referrer;
  bool domainAndPath;  // use access domain "srv.test" path "/c"
  bool pathOnly;       // use access path "/c", the unit on srv.test
};

const ReferrerCase kReferrers[] = {
    {"http://srv.test/c/deck.wml#start", true, true},
    {"http://srv.test/c/", true, true},
    {"http://srv.test/c/x/deck.wml", true, true},
    {"http://srv.test/c/x/y/deck.wml?a=/b/", true, true},
    {"http://srv.test:8080/c/deck.wml", false, false},
    {"http://x.srv.test/c/deck.wml", false, false},
    {"http://user@srv.test/c/deck.wml", false, false},
    {"http://other.test/c/deck.wml", false, false},
    {"http://SRV.TEST/c/deck.wml", false, false},
    {"http://srv.test/cd/deck.wml", false, false},
    {"http://srv.test/deck.wml", false, false},  // a root deck's path is "/"
    {"http://srv.test#card", false, false},
    {"http://srv.test/c", false, false},  // "c" is the deck, not a directory
    {"http://srv.test/c/../d/deck.wml", false, false},
    {"http://srv.test/d/../c/deck.wml", true, true},
    {"http://srv.test/c/./x/deck.wml", true, true},
    // Encoded dot segments climb as plain ones do; an encoded separator or NUL refuses.
    {"http://srv.test/c/%2e%2e/evil/deck.wml", false, false},
    {"http://srv.test/c/%2E%2e/evil/deck.wml", false, false},
    {"http://srv.test/c/.%2E/evil/deck.wml", false, false},
    {"http://srv.test/%63/deck.wml", true, true},  // "%63" is "c"
    {"http://srv.test/evil/%2e%2e/c/deck.wml", true, true},
    {"http://srv.test/c/x%2f..%2f..%2fevil/deck.wml", false, false},
    {"http://srv.test/c/x%5C..%5Cevil/deck.wml", false, false},
    {"http://srv.test/c/x%00/deck.wml", false, false},
    {"http://srv.test/c/%7euser%20x/deck.wml", true, true},
    {"http://srv.test/c/%2/deck.wml", true, true},  // a lone "%" is a plain character
};

TEST(WmlsAccess, CompiledPragmasAgainstReferringUrls) {
  Bytes both = wmlstest::ReadFixture("access_domain_path.wmlsc");
  Bytes pathOnly = wmlstest::ReadFixture("access_path.wmlsc");
  for (const ReferrerCase& c : kReferrers) {
    EXPECT_EQ(Load(both, c.referrer).status, c.domainAndPath ? 0 : kWmlsAccessRefused) << c.referrer;
    EXPECT_EQ(Load(pathOnly, c.referrer).status, c.pathOnly ? 0 : kWmlsAccessRefused) << c.referrer;
  }
  // The path-only unit takes its own host as its domain.
  EXPECT_EQ(Load(pathOnly, "http://other.test/c/deck.wml", "http://other.test/u.wmlsc#main()").status, 0);
  EXPECT_EQ(Load(pathOnly, "http://srv.test/c/deck.wml", "http://other.test/u.wmlsc#main()").status,
            kWmlsAccessRefused);
  // Units without access pragmas are open to every caller.
  for (const char* fixture : {"constants.wmlsc", "meta.wmlsc"}) {
    EXPECT_EQ(Load(wmlstest::ReadFixture(fixture), "http://anyone.test/deck.wml").status, 0) << fixture;
  }
}

Bytes UnitWithPragmas(const std::vector<std::string>& texts, const std::vector<std::pair<uint8_t, uint32_t>>& pragmas) {
  wmlstest::UnitBuilder b;
  for (const std::string& t : texts) b.stringConstant(t);
  for (const auto& [kind, index] : pragmas) b.pragma(kind, index);
  b.name(0, "main");
  b.function(0, 0, {0x3A});
  return b.build();
}

struct BuiltCase {
  const char* name;
  std::vector<std::string> constants;
  std::vector<std::pair<uint8_t, uint32_t>> pragmas;
  const char* referrer;
  int32_t status;
};

TEST(WmlsAccess, BuiltPragmas) {
  const BuiltCase cases[] = {
      {"domain only admits a root deck", {"srv.test"}, {{0, 0}}, "http://srv.test/deck.wml", 0},
      {"path is normalised before the test", {"/c/../d/"}, {{1, 0}}, "http://srv.test/d/deck.wml", 0},
      {"normalised path refuses the old directory", {"/c/../d/"}, {{1, 0}}, "http://srv.test/c/deck.wml",
       kWmlsAccessRefused},
      {"path / admits everything", {"/"}, {{1, 0}}, "http://srv.test/deck.wml", 0},
      {"path with a trailing slash", {"/c/"}, {{1, 0}}, "http://srv.test/c/x/deck.wml", 0},
      {"pragma past the pool", {"srv.test"}, {{0, 1}}, "http://srv.test/deck.wml", kWmlsAccessRefused},
      {"pragma with an empty pool", {}, {{1, 0}}, "http://srv.test/deck.wml", kWmlsAccessRefused},
      {"every domain pragma must pass", {"srv.test", "other.test"}, {{0, 0}, {0, 1}}, "http://srv.test/deck.wml",
       kWmlsAccessRefused},
  };
  for (const BuiltCase& c : cases) {
    EXPECT_EQ(Load(UnitWithPragmas(c.constants, c.pragmas), c.referrer, "http://srv.test/u.wmlsc#main()").status,
              c.status)
        << c.name;
  }
  // A property pragma naming no constant at all is not an access pragma.
  wmlstest::UnitBuilder b;
  b.pragmas = {0x02, 0x05, 0x06};
  b.pragmaCount = 1;
  b.name(0, "main");
  b.function(0, 0, {0x3A});
  EXPECT_EQ(Load(b.build(), "http://other.test/x.wml").status, 0);
  // An integer constant has no text: refused.
  wmlstest::UnitBuilder n;
  n.intConstant(5);
  n.pragma(0, 0);
  n.name(0, "main");
  n.function(0, 0, {0x3A});
  EXPECT_EQ(Load(n.build(), "http://srv.test/x.wml").status, kWmlsAccessRefused);
}

struct SplitCase {
  const char* url;
  const char* host;
  const char* path;  // none: no directory part
};

TEST(WmlsAccess, SplitHostPath) {
  const SplitCase cases[] = {
      {"http://h/c/d/e.wmls?x", "h", "/c/d/"},
      {"http://h/x.wml", "h", nullptr},
      {"http://h", "h", nullptr},
      {"http://h:80/a/", "h:80", "/a/"},
      {"h/c/x", "h", "/c/"},
      {"http://h?a/b", "h", nullptr},
      {"http://h/a/b.wml#c/d", "h", "/a/"},
      {"", "", nullptr},
  };
  for (const SplitCase& c : cases) {
    char* host = nullptr;
    char* path = nullptr;
    ASSERT_EQ(wmlsSplitHostPath(c.url, &host, &path), 0) << c.url;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
    free(host);
    free(path);
  }
  char* host = nullptr;
  char* path = nullptr;
  EXPECT_EQ(wmlsSplitHostPath(nullptr, &host, &path), kWmlsNullArgument);
}

TEST(WmlsAccess, NormalizePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c/", "/a/c/"}, {"/a/./b/", "/a/b/"}, {"/a/b.c/", "/a/b.c/"}, {"/c/../d/", "/d/"},
      {"/../x/", "/x/"},       {"/a/b/../../c/", "/c/"}, {"", ""},          {"/c", "/c"},
  };
  for (const auto& [in, out] : cases) {
    char* n = wmlsNormalizePath(in);
    EXPECT_STREQ(n, out) << in;
    free(n);
  }
  EXPECT_EQ(wmlsNormalizePath(nullptr), nullptr);
}

}  // namespace
