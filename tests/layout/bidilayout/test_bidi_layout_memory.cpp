// A long right-to-left line costs memory in proportion to its length: the
// arrays of one reordering grow with its items and level runs, never with
// their product. The bytes asked of the heap are counted through calloc,
// which this program replaces (it runs alone).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "bidi_page.h"

namespace {
bool gCounting = false;
uint64_t gBytes = 0;
int gFailAt = -1;  // the calloc (counted from 0 once armed) that fails
int gCalls = 0;
}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
  using CallocFn = void* (*)(size_t, size_t);
  static CallocFn next = nullptr;
  if (next == nullptr) {
    static bool resolving = false;
    if (resolving) return nullptr;  // dlsym's own request; it copes with null
    resolving = true;
    next = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    resolving = false;
  }
  if (gCounting) gBytes += uint64_t(n) * size;
  if (gFailAt >= 0 && gCalls++ == gFailAt) return nullptr;
  return next(n, size);
}

namespace {

// Lays out one nowrap line of alternating Hebrew and Latin inline elements,
// about units long; answers the bytes asked for on the way.
uint64_t LineBytes(size_t units, size_t* items) {
  bidipage::Page p(true, 176);
  XMLNode* para = p.Open(nullptr, "p", "display:block;direction:rtl;white-space:nowrap");
  gBytes = 0;
  gCounting = true;
  size_t laid = 0;
  for (size_t k = 0; laid < units; ++k) {
    XMLNode* span = p.Open(para, k % 3 == 2 ? "b" : "span", "");
    const std::u16string word = k % 2 ? u"\u05D0\u05D1\u05D2\u05D3 \u05D4\u05D5 " : u"word 12 ";
    EXPECT_EQ(p.Text(span, word), 0);
    p.Close(span);
    laid += word.size();
  }
  p.Close(para);
  EXPECT_EQ(p.l.Finish(), 0);
  gCounting = false;
  *items = 0;
  for (const DeLayoutItem* i = p.l.li.firstItem ? p.l.li.firstItem->firstChild : nullptr; i; i = i->next) {
    EXPECT_TRUE(i->flags & kDeItemBidiDone);
    ++*items;
  }
  return gBytes;
}

TEST(BidiLayoutMemory, AMegabyteLineGrowsLinearly) {
  size_t smallItems = 0, bigItems = 0;
  const uint64_t small = LineBytes(128 * 1024, &smallItems);
  const uint64_t big = LineBytes(512 * 1024, &bigItems);  // a megabyte of UTF-16
  ASSERT_GT(bigItems, 3 * smallItems);
  // Four times the line, about four times the memory: allow for the pools'
  // chunk rounding, never the square.
  EXPECT_LT(big, small * 5) << small << " bytes, then " << big;
  EXPECT_LT(big / (512 * 1024), 1024u) << "bytes per unit";
}

// Every allocation of the reordering failing in turn: the step answers the
// out-of-memory status or succeeds, the items stay linked, nothing leaks.
TEST(BidiLayoutMemory, EachFailedAllocationLeavesALinkedLine) {
  for (int k = 0;; ++k) {
    SCOPED_TRACE(k);
    bidipage::Page p(true, 176);
    XMLNode* para = p.Open(nullptr, "p", "display:block;direction:rtl");
    XMLNode* span = p.Open(para, "span", "border:1px solid red", true);
    ASSERT_EQ(p.Text(span, u"abc \u05D3\u05D4 ghi"), 0);
    p.Close(span);
    ASSERT_EQ(p.Text(para, u" xy\u05D0\u05D1 12"), 0);
    gCalls = 0;
    gFailAt = k;
    const int32_t st = deBidiFlushLine(&p.l.ctx, &p.l.li);
    const bool failed = gCalls > k;
    gFailAt = -1;
    EXPECT_TRUE(st == 0 || st == kDeOutOfMemory) << st;
    EXPECT_EQ(p.l.li.bidiLineOpen, 0);
    // The line is whole: forward and back links agree.
    size_t forward = 0;
    for (const DeLayoutItem* i = p.l.li.firstItem->firstChild; i; i = i->next) {
      if (i->next) {
        EXPECT_EQ(i->next->previous, i);
      }
      ++forward;
    }
    EXPECT_GE(forward, 2u);
    p.Close(para);
    EXPECT_EQ(p.l.Finish(), 0);
    if (!failed) {
      EXPECT_GT(k, 5) << "the reordering allocates";
      break;
    }
  }
}

}  // namespace
