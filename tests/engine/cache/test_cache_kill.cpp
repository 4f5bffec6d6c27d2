// The cache across an interruption: a child process runs a sequence of
// stores, replacements, abandons, revalidations and a clear, and the file
// layer's fault switch ends it at its n-th write, for every n. Each reopen
// must serve every page byte-equal to a version stored or miss it, serve
// every page the interrupted call did not touch, and account for every
// chunk.
#include "cache_harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include "plat/file.h"

namespace {

struct Op {
  enum Kind { kStore, kAbandon, kUpdate, kClear } kind;
  std::string url;
  size_t size = 0;
  bool known = true;
  std::vector<size_t> splits = {};
  uint32_t seed = 0;
};

const std::vector<std::string> kUrls = {"http://k.test/base0", "http://k.test/base1", "http://k.test/base2",
                                        "http://k.test/u1",    "http://k.test/u2",    "http://k.test/u3",
                                        "http://127.0.0.1/p52.html", "http://k.test/u4"};

const std::vector<Op> kBase = {
    {Op::kStore, "http://k.test/base0", 900, true, {}, 100},
    {Op::kStore, "http://k.test/base1", 1700, false, {600}, 101},
    {Op::kStore, "http://k.test/base2", 300, true, {}, 102},
};

const std::vector<Op> kSteps = {
    {Op::kStore, "http://k.test/u1", 900, true, {1, 500}, 1},
    {Op::kStore, "http://k.test/u2", 1000, false, {400, 401}, 2},
    {Op::kStore, "http://k.test/base0", 800, true, {}, 3},
    {Op::kStore, "http://k.test/u1", 1300, false, {1000}, 4},
    {Op::kAbandon, "http://k.test/u3", 1000, true, {}, 5},
    {Op::kUpdate, "http://k.test/u2"},
    {Op::kStore, "http://127.0.0.1/p52.html", 600, true, {}, 6},
    {Op::kStore, "http://k.test/base1", 0, false, {}, 7},
    {Op::kClear, ""},
    {Op::kStore, "http://k.test/u4", 700, false, {}, 8},
};

int32_t RunOp(CacheHarness& h, const Op& op) {
  switch (op.kind) {
    case Op::kStore:
      return h.Store(Page{.url = op.url, .body = Pattern(op.size, op.seed), .known = op.known, .splits = op.splits});
    case Op::kAbandon: {
      Page p{.url = op.url, .body = Pattern(op.size, op.seed), .known = op.known};
      CachePageInfo info = CacheHarness::Info(p);
      CacheAddHandle* handle = nullptr;
      int32_t s = zdi_CacheAddHeader(h.ctx, &info, 0, &handle);
      if (s != kCacheOk) return s;
      s = zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(p.body.data()), 700, 1);
      int32_t abandoned = zdi_CacheAddError(h.ctx, handle);
      return s != kCacheOk ? s : abandoned;
    }
    case Op::kUpdate: {
      CacheUpdateInfo u{op.url.c_str(), nullptr, 0, 1, 7200, 1};
      return zdi_CacheUpdateHeader(h.ctx, &u);
    }
    case Op::kClear:
      return zdi_CacheClear(h.ctx, kCacheKindGeneral);
  }
  return kCacheOk;
}

using Model = std::map<std::string, std::string>;

void Apply(Model& m, const Op& op) {
  switch (op.kind) {
    case Op::kStore:
      if (op.size == 0) m.erase(op.url);
      else m[op.url] = Pattern(op.size, op.seed);
      break;
    case Op::kAbandon:
      m.erase(op.url);
      break;
    case Op::kUpdate:
      break;
    case Op::kClear:
      m.clear();
      break;
  }
}

// Chunks the complete pages hold, following the lists.
uint32_t ChunksInPages(const CacheHarness& h) {
  uint32_t used = 0;
  for (CacheFile* f = h.ctx->general->firstFile; f; f = f->next)
    for (CacheChunkEntry* e = f->firstEntry; e; e = e->next)
      if (e->header.first == 1 && e->header.state == kCacheChunkInUse) used += cacheChainLength(f, e->header.number);
  return used;
}

TEST(CacheKill, EveryWriteOfASequenceCanBeTheLast) {
  CacheHarness h;
  ASSERT_EQ(h.Open(), kCacheOk);
  for (const Op& op : kBase) ASSERT_EQ(RunOp(h, op), kCacheOk);
  h.Close();
  std::vector<std::string> paths = {h.dev.host("Application Data/Kivo/zCache.dat")};
  for (uint32_t i = 1; i <= kFiles; ++i) paths.push_back(h.HostData(i));
  std::vector<std::string> base;
  for (const std::string& p : paths) base.push_back(kivotest::ReadFile(p));

  // The states after each step.
  std::vector<Model> after;
  Model m;
  for (const Op& op : kBase) Apply(m, op);
  const Model initial = m;
  for (const Op& op : kSteps) {
    Apply(m, op);
    after.push_back(m);
  }

  bool finished = false;
  for (uint32_t n = 1; !finished && n < 2000; ++n) {
    for (size_t i = 0; i < paths.size(); ++i)
      if (kivotest::ReadFile(paths[i]) != base[i]) {
        ASSERT_TRUE(kivotest::WriteFile(paths[i], base[i]));
      }
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      if (h.Open() != kCacheOk) ::_exit(2);
      plat::SetFileFault(plat::FileFault::Kill, n);
      for (size_t k = 0; k < kSteps.size(); ++k) {
        uint8_t mark = static_cast<uint8_t>(k);
        if (::write(progress[1], &mark, 1) != 1) ::_exit(3);
        if (RunOp(h, kSteps[k]) != kCacheOk) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string marks;
    uint8_t buf[64];
    for (ssize_t got; (got = ::read(progress[0], buf, sizeof buf)) > 0;) marks.append(reinterpret_cast<char*>(buf), got);
    ::close(progress[0]);
    ASSERT_TRUE(WIFEXITED(status)) << n;
    int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == plat::kFileFaultExitCode) << "write " << n << " exit " << code;
    finished = code == 0;
    ASSERT_FALSE(marks.empty()) << n;
    size_t k = static_cast<uint8_t>(marks.back());
    const Model& before = k == 0 ? initial : after[k - 1];
    const Model& done = after[k];
    const Op& cut = kSteps[k];

    ASSERT_EQ(h.Open(), kCacheOk) << n;
    h.ExpectConsistent();
    EXPECT_EQ(h.FreeChunks() + ChunksInPages(h), kFiles * kChunks) << "write " << n;
    for (const std::string& url : kUrls) {
      Fetched f = h.Fetch(url);
      std::optional<std::string> got;
      if (f.status == kCacheOk || f.status == kCacheStale) got = f.body;
      else ASSERT_EQ(f.status, kCacheNotFound) << n << " " << url;
      auto version = [](const Model& mm, const std::string& u) {
        auto it = mm.find(u);
        return it == mm.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
      };
      bool touched = !finished && (cut.kind == Op::kClear || cut.url == url);
      if (finished) {
        EXPECT_TRUE(got == version(done, url)) << "write " << n << " " << url;
      } else if (!touched) {
        EXPECT_TRUE(got == version(before, url)) << "write " << n << " step " << k << " " << url;
      } else {
        EXPECT_TRUE(!got || got == version(before, url) || got == version(done, url))
            << "write " << n << " step " << k << " " << url;
      }
    }
    h.Close();
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(finished);
}

TEST(CacheKill, AFailingWriteLeavesTheListsEqualToTheFiles) {
  // Every body ever stored under each URL.
  std::map<std::string, std::vector<std::string>> versions;
  for (const std::vector<Op>* ops : {&kBase, &kSteps})
    for (const Op& op : *ops)
      if (op.kind == Op::kStore && op.size) versions[op.url].push_back(Pattern(op.size, op.seed));
  // Until the next start a chunk whose header could not be blanked stays in
  // use; the start-up check gives it back.
  auto check = [&](CacheHarness& h, uint32_t n, const char* when, bool reopened) {
    SCOPED_TRACE(std::string(when) + " write " + std::to_string(n));
    h.ExpectConsistent(false, reopened);
    uint32_t accounted = h.FreeChunks() + ChunksInPages(h);
    if (reopened) {
      EXPECT_EQ(accounted, kFiles * kChunks);
    } else {
      EXPECT_LE(accounted, kFiles * kChunks);
    }
    for (const std::string& url : kUrls) {
      Fetched f = h.Fetch(url);
      if (f.status == kCacheNotFound) continue;
      const auto& v = versions[url];
      EXPECT_TRUE(std::find(v.begin(), v.end(), f.body) != v.end()) << when << " write " << n << " " << url;
    }
  };
  CacheHarness h;
  ASSERT_EQ(h.Open(), kCacheOk);
  for (const Op& op : kBase) ASSERT_EQ(RunOp(h, op), kCacheOk);
  h.Close();
  std::vector<std::string> paths = {h.dev.host("Application Data/Kivo/zCache.dat")};
  for (uint32_t i = 1; i <= kFiles; ++i) paths.push_back(h.HostData(i));
  std::vector<std::string> base;
  for (const std::string& p : paths) base.push_back(kivotest::ReadFile(p));
  bool reached = true;
  for (uint32_t n = 1; reached && n < 2000; ++n) {
    for (size_t i = 0; i < paths.size(); ++i)
      if (kivotest::ReadFile(paths[i]) != base[i]) {
        ASSERT_TRUE(kivotest::WriteFile(paths[i], base[i]));
      }
    ASSERT_EQ(h.Open(), kCacheOk);
    plat::SetFileFault(plat::FileFault::Fail, n);
    reached = false;
    for (const Op& op : kSteps) {
      RunOp(h, op);
      if (!reached && plat::FileFaultCount() >= n) {
        reached = true;
        check(h, n, "after the failed step", false);
      }
    }
    plat::SetFileFault(plat::FileFault::Off, 0);
    check(h, n, "at the end", false);
    ASSERT_EQ(h.Reopen(), kCacheOk);
    check(h, n, "reopened", true);
    h.Close();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
