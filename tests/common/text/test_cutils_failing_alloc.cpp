// Allocation failures in the URL functions, the download names and the
// content decoder: the heap is made to fail on each call in turn, and every
// failure must give the out-of-memory status with nothing handed out, while
// LeakSanitizer shows that nothing half-made stays behind.
//
// This executable replaces calloc (the heap side of the program-wide
// allocator, and zlib's allocation callback) with one that forwards to the
// next definition unless a failure is armed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cutils_file.h"
#include "cutils_inflate.h"
#include "cutils_url.h"

namespace {

using CallocFn = void* (*)(size_t, size_t);
CallocFn nextCalloc = nullptr;
int failAt = -1;  // the call (counted from 0) that fails; -1 none
int calls = 0;
bool paused = false;

struct FailCall {
  explicit FailCall(int k) {
    failAt = k;
    calls = 0;
  }
  ~FailCall() { failAt = -1; }
};

// Lets the set-up of an operation allocate without being counted.
struct Unarmed {
  Unarmed() { paused = true; }
  ~Unarmed() { paused = false; }
};

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
  if (nextCalloc == nullptr) {
    static bool resolving = false;
    if (resolving) return nullptr;  // dlsym's own request; it copes with null
    resolving = true;
    nextCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    resolving = false;
  }
  if (!paused && failAt >= 0 && calls++ == failAt) return nullptr;
  return nextCalloc(n, size);
}

namespace {

// Runs op with the k-th allocation failing, for k = 0, 1, ... until op gets
// through with no failure armed at a call it makes; checks each failure.
template <typename Op>
void everyFailure(const char* label, Op op) {
  int failures = 0;
  for (int k = 0;; ++k) {
    int32_t rc;
    {
      FailCall f(k);
      rc = op(true);
      if (calls <= k) break;  // no call failed: every path has been seen
      ++failures;
    }
    EXPECT_EQ(rc, kCUtilsOutOfMemory) << label << " failing call " << k;
  }
  EXPECT_GT(failures, 0) << label << ": no allocation was made to fail";
  EXPECT_EQ(op(false), 0) << label;
}

TEST(FailingAlloc, UrlResultsAreWholeOrAbsent) {
  struct Case {
    const char16_t* base;
    const char16_t* reference;
  } cases[] = {
      {u"http://host/b/c/d.html?q=1#f", u"../g h/./x"},
      {u"http://host/b", u"//other/p q"},
      {u"http://host/b", u"/a b"},
      {u"http://host/b", u"?x"},
      {u"http://host/b", u"#x"},
      {nullptr, u"host/a b"},
      {u"http://host/", u"tel:1"},
  };
  for (const Case& c : cases) {
    everyFailure("resolve", [&](bool) {
      char16_t* out = reinterpret_cast<char16_t*>(1);
      const int32_t rc = zdi_CUtilsUrlResolve(c.base, c.reference, nullptr, &out);
      EXPECT_EQ(rc == 0, out != nullptr);
      zdi_CUtilsMemFree(nullptr, out);
      return rc;
    });
  }
  everyFailure("parse", [](bool) {
    CUtilsParsedUrlW p{};
    const int32_t rc = zdi_CUtilsUrlParseW(nullptr, u"http://u:p@host:81/a/b?c", 1, &p, nullptr);
    if (rc != 0) {
      EXPECT_EQ(p.scheme, nullptr);
      EXPECT_EQ(p.host, nullptr);
      EXPECT_EQ(p.path, nullptr);
    }
    zdi_CUtilsUrlFreeParsedW(nullptr, &p);
    return rc;
  });
  everyFailure("parse bytes", [](bool) {
    CUtilsParsedUrl p{};
    const int32_t rc = zdi_CUtilsUrlParse(nullptr, "https://host/a", 1, &p, nullptr);
    if (rc != 0) {
      EXPECT_EQ(p.host, nullptr);
    }
    zdi_CUtilsUrlFreeParsed(nullptr, &p);
    return rc;
  });
}

TEST(FailingAlloc, DownloadNames) {
  everyFailure("name", [](bool) {
    char* name = reinterpret_cast<char*>(1);
    int32_t length = -1;
    const int32_t rc = zdi_CUtilsFileGetName(nullptr, u"http://h/a/page.php", "text/html", nullptr,
                                             nullptr, &name, &length);
    if (rc != 0) {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(length, 0);
    }
    zdi_CUtilsMemFree(nullptr, name);
    return rc;
  });
}

TEST(FailingAlloc, InflateOpenAndFeed) {
  everyFailure("open", [](bool) {
    CUtilsInflater* d = reinterpret_cast<CUtilsInflater*>(1);
    const int32_t rc = zdi_CUtilsInflateOpen(0, "gzip", 64, &d);
    EXPECT_EQ(rc == 0, d != nullptr);
    zdi_CUtilsInflateClose(d);
    return rc;
  });
  std::ifstream f(std::string(KIVO_FIXTURES) + "/inflate/plain.zlib", std::ios::binary);
  const std::vector<uint8_t> body(std::istreambuf_iterator<char>(f), {});
  ASSERT_GT(body.size(), 2u);
  // The first byte of a zlib header is kept, and joined to the next piece.
  everyFailure("feed", [&](bool) {
    CUtilsInflater* d = nullptr;
    {
      Unarmed setUp;
      EXPECT_EQ(zdi_CUtilsInflateOpen(0, "deflate", 64, &d), 0);
    }
    CUtilsInflateInput first{body.data(), 1, 1};
    CUtilsInflateInput rest{body.data() + 1, static_cast<uint32_t>(body.size() - 1), 0};
    CUtilsInflateOutput out{};
    int32_t rc = zdi_CUtilsInflateFeed(d, &first, &out);
    if (rc == kCUtilsInflateInputUsed) rc = zdi_CUtilsInflateFeed(d, &rest, &out);
    while (rc == kCUtilsInflateOutputFull) rc = zdi_CUtilsInflateContinue(d, &out);
    zdi_CUtilsInflateClose(d);
    return rc == kCUtilsInflateInputUsed ? 0 : rc;
  });
}

}  // namespace
