// The history file: its bytes, loading it back, headers it ignores, damaged
// files, and saves cut off by a crash or a failing write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cutils_str.h"
#include "history.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "testsupport.h"

namespace {

// Ten seconds apart, so each expected visit time in the bytes belongs to one known visit.
constexpr uint32_t kT1 = 1700000000, kT2 = kT1 + 10, kT3 = kT1 + 20, kT4 = kT1 + 30;
constexpr const char16_t* kPath = u"\\zHistory.dat";
constexpr const char16_t* kFormUrl = u"http://www.example.test/form";
constexpr const char16_t* kIpUrl = u"http://10.0.0.1/p";

// Shifting and casting takes the low byte first whatever the host's byte order: 25 becomes 19 00
// 00 00 in hex.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// UTF-16LE with its terminator.
std::string Wide(const std::string& ascii) {
  // Each character gets a zero high byte, which holds for ASCII only. "Form" becomes 8 bytes plus
  // a 2-byte terminator.
  std::string s;
  for (char c : ascii) s += std::string{c, '\0'};
  return s + std::string(2, '\0');
}

// Drops the high byte of each unit, so it suits ASCII text only; null gives an empty string.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

// The group "example.test" with one entry that has post data and a title.
std::string FormGroup(uint32_t hash) {
  // Group header: name length, entry count, last visit. Entry header: lengths of URL, post data
  // and title, then last visit, hash and visit count. Lengths leave out the terminators that the
  // data carries: the 28-character URL takes 58 bytes, and 3 bytes of post data take 4. The visit
  // times come last.
  return Le32(12) + Le32(1) + Le32(kT1) + Wide("example.test") +
         Le32(28) + Le32(3) + Le32(4) + Le32(kT1) + Le32(hash) + Le32(1) +
         Wide("http://www.example.test/form") + std::string("a=1\0", 4) + Wide("Form") + Le32(kT1);
}
// The group "10.0.0.1" with one entry of three visits.
std::string IpGroup(uint32_t hash) {
  // With post data and title lengths of 0 nothing is stored for either, not even a terminator, so
  // the visit times follow the URL directly.
  return Le32(8) + Le32(1) + Le32(kT4) + Wide("10.0.0.1") +
         Le32(17) + Le32(0) + Le32(0) + Le32(kT4) + Le32(hash) + Le32(3) +
         Wide("http://10.0.0.1/p") + Le32(kT2) + Le32(kT3) + Le32(kT4);
}
// Twelve bytes: the maximum of groups, the maximum of entries in a group, and the number of groups
// that follow.
std::string Header(uint32_t groups) { return Le32(10) + Le32(25) + Le32(groups); }

class HistoryFileTest : public ::testing::Test {
protected:
  void SetUp() override { plat::VirtualClockStart(1000, kT1); }
  void TearDown() override {
    // Also disarms a fault when an assertion left the test early, so that it cannot hit the next
    // test's files.
    plat::SetFileFault(plat::FileFault::Off, 0);
    plat::VirtualClockStop();
  }

  std::string file() const { return kivotest::ReadFile(dev.host("zHistory.dat")); }
  bool exists() const { return kivotest::PathExists(dev.host("zHistory.dat")); }
  bool tempLeft() const { return kivotest::PathExists(dev.host("zHistory.dat.tmp")); }
  void put(const std::string& bytes) { kivotest::WriteFile(dev.host("zHistory.dat"), bytes); }

  static void AddForm(HistoryStore* s) {
    // The visit is stamped from the virtual clock, so the clock must be set before histAdd for the
    // bytes to match.
    plat::VirtualClockSetTime(kT1);
    // The length 3 leaves out the zero after "a=1"; the file stores that zero all the same.
    HistoryVisitInfo form{kFormUrl, reinterpret_cast<const uint8_t*>("a=1"), 3, u"Form"};
    ASSERT_EQ(histAdd(s, &form), 0);
  }
  static void AddIp(HistoryStore* s) {
    // The same URL three times makes one entry with three visits, not three entries.
    for (uint32_t t : {kT2, kT3, kT4}) {
      plat::VirtualClockSetTime(t);
      HistoryVisitInfo ip{kIpUrl, nullptr, 0, nullptr};
      ASSERT_EQ(histAdd(s, &ip), 0);
    }
  }
  // "group: url(visits) ..." of what a fresh open of the file gives.
  std::string load(int32_t* rc = nullptr, uint32_t groups = 10, uint32_t entries = 25) {
    HistoryStore* s = nullptr;
    int32_t code = histOpen(groups, entries, kPath, nullptr, &s);
    if (rc) *rc = code;
    // A damaged file still has to yield a store, an empty one: the tests expect "" together with
    // kHistFileDamaged, never "(no store)".
    if (!s) return "(no store)";
    std::string out;
    for (const HistoryGroup* g = s->firstGroup; g; g = g->next) {
      if (!out.empty()) out += " | ";
      out += Narrow(g->name) + ":";
      for (const HistoryEntry* e = g->firstEntry; e; e = e->next)
        out += " " + Narrow(e->url) + "(" + std::to_string(e->visitCount) + ")";
    }
    histClose(s, nullptr);
    return out;
  }

  // Members are initialized in the order they are declared, so the hashes must stay above the two
  // strings built from them. They come from the engine's own function, so these tests do not pin
  // down the hash values themselves.
  const uint32_t formHash = zdi_CUtilsWStrHash(kFormUrl);
  const uint32_t ipHash = zdi_CUtilsWStrHash(kIpUrl);
  const std::string before = Header(1) + FormGroup(formHash);
  // The group visited last comes first, though its entry was added second.
  const std::string after = Header(2) + IpGroup(ipHash) + FormGroup(formHash);
  kivotest::TempDevice dev;
};

// Runs body in a forked copy of the process and returns its exit code, or -1 if a signal ended it.
// Leaving through _exit skips destructors and exit handlers, so the child does not clean up the
// fixture it shares with the parent.
template <typename F>
int InChild(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(HistoryFileTest, SavedBytesAndLoadingThemBack) {
  HistoryStore* s = nullptr;
  ASSERT_EQ(histOpen(10, 25, kPath, nullptr, &s), 0);
  AddForm(s);
  AddIp(s);
  EXPECT_EQ(histClose(s, kPath), 0);
  ASSERT_EQ(file(), after);
  EXPECT_FALSE(tempLeft());

  ASSERT_EQ(histOpen(10, 25, kPath, nullptr, &s), 0);
  // Loading must not count as a change, or the close at the end of this test would overwrite the
  // file.
  EXPECT_EQ(s->changed, 0);
  EXPECT_EQ(s->groupCount, 2);
  const HistoryGroup* ip = s->firstGroup;
  const HistoryEntry* e = ip->next->firstEntry;
  EXPECT_EQ(Narrow(e->title), "Form");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->postData), e->postDataLength), "a=1");
  EXPECT_EQ(ip->lastVisit, kT4);
  ASSERT_EQ(ip->firstEntry->visitCount, 3u);
  // The middle one of three visits.
  EXPECT_EQ(ip->firstEntry->visits->next->time, kT3);
  HistoryVisitInfo form{kFormUrl, reinterpret_cast<const uint8_t*>("a=1"), 3, nullptr};
  EXPECT_EQ(histIsVisited(s, &form, nullptr), 1);
  // Unchanged, nothing is written; saved, the same bytes come back.
  put("unchanged");
  // An explicit histSave writes even though nothing changed since the open; only histClose below
  // leaves the file alone.
  EXPECT_EQ(histSave(s, kPath), 0);
  EXPECT_EQ(file(), after);
  put("unchanged");
  EXPECT_EQ(histClose(s, kPath), 0);
  EXPECT_EQ(file(), "unchanged");
}

TEST_F(HistoryFileTest, StoredHashIsReadNotRecomputed) {
  put(Header(1) + FormGroup(0x1234));
  HistoryStore* s = nullptr;
  ASSERT_EQ(histOpen(10, 25, kPath, nullptr, &s), 0);
  EXPECT_EQ(s->firstGroup->firstEntry->urlHash, 0x1234u);
  HistoryVisitInfo form{kFormUrl, reinterpret_cast<const uint8_t*>("a=1"), 3, nullptr};
  EXPECT_EQ(histIsVisited(s, &form, nullptr), 0);  // searched by the stored hash
  // Saving must write back the hash that was loaded, not one computed from the URL.
  EXPECT_EQ(histSave(s, kPath), 0);
  EXPECT_EQ(file(), Header(1) + FormGroup(0x1234));
  histClose(s, nullptr);
}

TEST_F(HistoryFileTest, ClearingThenAddingSavesOneGroup) {
  put(after);
  HistoryStore* s = nullptr;
  ASSERT_EQ(histOpen(10, 25, kPath, nullptr, &s), 0);
  EXPECT_EQ(histClear(s, nullptr), 0);
  AddForm(s);
  EXPECT_EQ(histClose(s, kPath), 0);
  EXPECT_EQ(file(), before);
  // An emptied store writes a header of no groups.
  ASSERT_EQ(histOpen(10, 25, kPath, nullptr, &s), 0);
  // Clearing has to count as a change; otherwise the close would skip the write and leave the old
  // group in the file.
  EXPECT_EQ(histClear(s, nullptr), 0);
  EXPECT_EQ(histClose(s, kPath), 0);
  EXPECT_EQ(file(), Header(0));
  put(Le32(10) + Le32(25) + Le32(0xFFFFFFFFu));
  EXPECT_EQ(load(), "");
}

TEST_F(HistoryFileTest, HeadersThatAreIgnored) {
  // groups and entries are the limits given to histOpen; the header in the bytes says 10 and 25.
  // An ignored header differs from damage: the result is 0 and the file stays.
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t groups, entries;
  } cases[] = {
      {"more groups than configured", after, 5, 25},
      {"more entries than configured", after, 10, 24},
      {"a cut header", after.substr(0, 11), 10, 25},
      {"an empty file", "", 10, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.bytes);
    int32_t rc = -1;
    EXPECT_EQ(load(&rc, c.groups, c.entries), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(file(), c.bytes);  // kept until the next save overwrites it
  }
  ::unlink(dev.host("zHistory.dat").c_str());
  int32_t rc = -1;
  EXPECT_EQ(load(&rc), "");
  EXPECT_EQ(rc, 0);
  // Smaller limits in the file are fine.
  put(Le32(3) + Le32(2) + Le32(1) + FormGroup(formHash));
  EXPECT_EQ(load(&rc), "example.test: http://www.example.test/form(1)");
}

TEST_F(HistoryFileTest, CutAtEveryOffset) {
  // The whole file is 12 + 102 + 138 = 252 bytes. A cut at 114 leaves the first group complete,
  // yet the load must drop that group too rather than return half a history.
  for (size_t cut = 0; cut < after.size(); ++cut) {
    SCOPED_TRACE(cut);
    put(after.substr(0, cut));
    int32_t rc = -1;
    EXPECT_EQ(load(&rc), "");
    if (cut < 12) {
      EXPECT_EQ(rc, 0);
      // Checked after load, because opening is what deletes a damaged file.
      EXPECT_EQ(file(), after.substr(0, cut));
    } else {
      EXPECT_EQ(rc, kHistFileDamaged);
      EXPECT_FALSE(exists());
    }
  }
  put(after);
  EXPECT_EQ(load(), "10.0.0.1: http://10.0.0.1/p(3) | example.test: http://www.example.test/form(1)");
}

TEST_F(HistoryFileTest, DamagedFiles) {
  std::string group = FormGroup(formHash);
  // Overwrites bytes in a copy of the group without changing its size, so the other offsets stay
  // valid.
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string g = group;
    g.replace(offset, bytes.size(), bytes);
    return Header(1) + g;
  };
  // Offsets in the group: its header 0, name 12, entry header 38, URL 62,
  // post data 120.
  std::string many = Le32(10) + Le32(25) + Le32(11);
  for (int i = 0; i < 11; ++i) many += Le32(1) + Le32(0) + Le32(kT1) + Wide("g");
  // The large values also test 32-bit arithmetic: 0x40000000 visits of 4 bytes, 0x7FFFFFFF + 1
  // characters of 2 bytes, and 0xFFFFFFFF + 1 bytes of post data each wrap to 0. Offset 62 + 58 +
  // 3 = 123 is the zero after "a=1".
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"more groups than the header allows", many},
      {"more entries than the header allows", patched(4, Le32(26))},
      {"an empty group name", patched(0, Le32(0))},
      {"a name that starts with zero", patched(12, std::string(2, '\0'))},
      {"a name without its terminator", patched(0, Le32(11))},
      {"an empty URL", patched(38, Le32(0))},
      {"no visits", patched(58, Le32(0))},
      {"a URL length past the end", patched(38, Le32(0x7FFFFFFF))},
      {"a visit count past the end", patched(58, Le32(0x40000000))},
      {"a post-data length that wraps", patched(42, Le32(0xFFFFFFFF))},
      {"post data without its zero", patched(62 + 58 + 3, "x")},
      {"bytes after the last group", Header(1) + group + "x"},
      {"a group count beyond the groups", Header(2) + group},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.bytes);
    int32_t rc = -1;
    EXPECT_EQ(load(&rc), "");
    EXPECT_EQ(rc, kHistFileDamaged);
    EXPECT_FALSE(exists());
  }
  // Grouping off keeps its one group under a maximum of 0 groups.
  put(Le32(0) + Le32(25) + Le32(1) + Le32(6) + Le32(0) + Le32(kT1) + Wide("Others"));
  int32_t rc = -1;
  EXPECT_EQ(load(&rc, 0, 25), "Others:");
  EXPECT_EQ(rc, 0);
}

TEST_F(HistoryFileTest, KilledSaveLeavesTheOldOrTheNewFile) {
  bool sawOld = false;
  int code = 0;
  uint32_t nth = 1;
  // Each round kills the save one file operation later, until a save runs to its end and the child
  // returns 0.
  for (; nth < 50; ++nth) {
    put(before);
    code = InChild([&] {
      HistoryStore* s = nullptr;
      // The code 2 keeps a failed setup apart from a kill, so the assertion on the code catches
      // it.
      if (histOpen(10, 25, kPath, nullptr, &s) != 0) ::_exit(2);
      AddIp(s);
      // Armed only after the open, so the count covers the save alone.
      plat::SetFileFault(plat::FileFault::Kill, nth);
      histClose(s, kPath);
    });
    SCOPED_TRACE(nth);
    ASSERT_TRUE(code == plat::kFileFaultExitCode || code == 0) << code;
    std::string now = file();
    ASSERT_TRUE(now == before || now == after);
    sawOld = sawOld || now == before;
    int32_t rc = -1;
    EXPECT_EQ(load(&rc), now == before ? "example.test: http://www.example.test/form(1)"
                                       : "10.0.0.1: http://10.0.0.1/p(3) | example.test: http://www.example.test/form(1)");
    EXPECT_EQ(rc, 0);
    // Holds only after load, whose open removes the temporary a killed save left.
    EXPECT_FALSE(tempLeft());
    if (code == 0) break;
  }
  EXPECT_EQ(code, 0);
  // Without this the loop could pass with no kill ever having hit before the replace.
  EXPECT_TRUE(sawOld);
  EXPECT_EQ(file(), after);
  EXPECT_GE(nth, 7u);  // header, two groups, two entries, the sync and the replace
}

TEST_F(HistoryFileTest, FailedSaveKeepsTheOldFileAndReportsIt) {
  put(before);
  HistoryStore* s = nullptr;
  ASSERT_EQ(histOpen(10, 25, kPath, nullptr, &s), 0);
  AddIp(s);
  // The same store is saved again after each failure, so a failed save must leave it whole for the
  // last round to write everything.
  for (uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    plat::SetFileFault(plat::FileFault::Fail, nth);
    int32_t rc = histSave(s, kPath);
    // No open comes between here, so the failing save itself must remove its temporary.
    EXPECT_FALSE(tempLeft());
    // Fewer than nth operations were counted, so the fault was not reached and this save had to
    // succeed.
    if (plat::FileFaultCount() < nth) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(file(), after);
      break;
    }
    EXPECT_EQ(rc, -0xA0505);
    EXPECT_EQ(file(), before);
    ASSERT_LT(nth, 50u);
  }
  // A temporary that cannot be made: the open code, nothing written.
  put(before);
  // A directory under the temporary's name makes opening it for writing fail.
  ASSERT_EQ(::mkdir(dev.host("zHistory.dat.tmp").c_str(), 0777), 0);
  EXPECT_EQ(histClose(s, kPath), -0xA0507);
  EXPECT_EQ(file(), before);
  ::rmdir(dev.host("zHistory.dat.tmp").c_str());

  // What a crash left beside the file is deleted at open.
  kivotest::WriteFile(dev.host("zHistory.dat.tmp"), "junk");
  EXPECT_EQ(load(), "example.test: http://www.example.test/form(1)");
  EXPECT_FALSE(tempLeft());
}
