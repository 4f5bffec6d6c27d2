// The operand stack keeps its values in place in one growing array: what
// callers see of it (the top-first list, the records wmlsPop hands out)
// must not change when the array grows or a slot is used again.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "wmls_test_describe.h"
#include "wmls_value.h"

namespace {

using wmlstest::Describe;

struct Stack {
  WmlsContext context{};
  ~Stack() { wmlsFreeStack(&context); }
};

// The stack as its list reads, bottom first.
std::vector<std::string> ListOf(const WmlsContext& c) {
  std::vector<std::string> out;
  for (const WmlsValue* v = c.stack; v != nullptr; v = v->next) out.insert(out.begin(), Describe(v));
  return out;
}

void PushKind(WmlsContext* c, int i) {
  const std::string text = "t" + std::to_string(i);
  switch (i % 4) {
    case 0: ASSERT_EQ(wmlsPush(c, nullptr, i, 0, kWmlsTypeInteger), 0); break;
    case 1: ASSERT_EQ(wmlsPush(c, nullptr, 0, i + 0.5f, kWmlsTypeFloat), 0); break;
    case 2: ASSERT_EQ(wmlsPush(c, text.c_str(), 0, 0, kWmlsTypeString), 0); break;
    default: ASSERT_EQ(wmlsPush(c, i % 8 == 3 ? "true" : "invalid", 0, 0, kWmlsTypeString), 0); break;
  }
}

TEST(WmlsStackStorage, TheListStaysWholeAcrossEveryGrowth) {
  Stack s;
  std::vector<std::string> shadow;
  for (int i = 0; i < 100; ++i) {
    PushKind(&s.context, i);
    shadow.push_back(Describe(s.context.stack));
    // Every growth moves the values: the whole list must still read back.
    ASSERT_EQ(ListOf(s.context), shadow) << "after push " << i;
  }
  for (int i = 99; i >= 0; --i) {
    WmlsValue* v = wmlsPop(&s.context);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Describe(v), shadow[static_cast<size_t>(i)]);
    EXPECT_EQ(v->next, nullptr);
    wmlsFreeValue(&v);
  }
  EXPECT_EQ(s.context.stack, nullptr);
  EXPECT_EQ(s.context.bytesHeld, 0u);
}

TEST(WmlsStackStorage, APoppedValueKeepsItsTextWhenItsSlotIsUsedAgain) {
  Stack s;
  ASSERT_EQ(wmlsPush(&s.context, "below", 0, 0, kWmlsTypeString), 0);
  ASSERT_EQ(wmlsPush(&s.context, "kept", 0, 0, kWmlsTypeString), 0);
  WmlsValue* kept = wmlsPop(&s.context);
  // The slot the popped value came from is written again, and the array
  // grows past its first size while the record is held.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(wmlsPush(&s.context, "other", 0, 0, kWmlsTypeString), 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->text, "kept");
  EXPECT_EQ(kept->type, kWmlsTypeString);
  WmlsValue popped{};
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(wmlsPopInto(&s.context, &popped));
    EXPECT_STREQ(popped.text, "other");
    wmlsClearValue(&popped);
  }
  EXPECT_EQ(Describe(s.context.stack), "2:below");
  EXPECT_STREQ(kept->text, "kept");
  wmlsFreeValue(&kept);
}

TEST(WmlsStackStorage, AnEmptiedStackCountsNothingAndFillsAgain) {
  Stack s;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) PushKind(&s.context, i);
    wmlsFreeStack(&s.context);
    EXPECT_EQ(s.context.stack, nullptr);
    EXPECT_EQ(s.context.bytesHeld, 0u);
    EXPECT_EQ(wmlsPop(&s.context), nullptr);
  }
}

// Short texts reuse freed blocks: whatever block a text lands in, longer or
// shorter texts before it, it reads back as written and is charged its own
// length; blocks kept by a thread that ends go back to the heap (the leak
// check of the sanitized build sees any that do not).
TEST(WmlsStackStorage, TextsOfEveryLengthReadBackWhicheverBlockTheyReuse) {
  auto work = [] {
    Stack s;
    std::vector<WmlsValue*> kept;
    for (int round = 0; round < 3; ++round) {
      // Lengths across the size of the kept blocks, longest first in odd
      // rounds so that short texts take blocks of long ones and back.
      for (int k = 0; k <= 40; ++k) {
        const int length = round % 2 == 0 ? k : 40 - k;
        const std::string text(static_cast<size_t>(length), static_cast<char>('a' + (length + round) % 26));
        const std::string described = "2:" + text;
        const uint64_t before = s.context.bytesHeld;
        ASSERT_EQ(wmlsPush(&s.context, text.c_str(), 0, 0, kWmlsTypeString), 0);
        EXPECT_EQ(s.context.bytesHeld - before, sizeof(WmlsValue) + text.size() + 1);
        EXPECT_EQ(Describe(s.context.stack), described);
        // Every third is kept off the stack, the others dropped at once.
        if (k % 3 == 0) {
          kept.push_back(wmlsPop(&s.context));
          EXPECT_EQ(Describe(kept.back()), described);
        } else {
          WmlsValue v;
          ASSERT_TRUE(wmlsPopInto(&s.context, &v));
          EXPECT_EQ(Describe(&v), described);
          wmlsClearValue(&v);
        }
      }
      // Half the kept ones freed between rounds, newest first.
      for (size_t i = kept.size() / 2; i < kept.size(); ++i) wmlsFreeValue(&kept[i]);
      kept.resize(kept.size() / 2);
    }
    for (WmlsValue*& v : kept) wmlsFreeValue(&v);
    EXPECT_EQ(s.context.bytesHeld, 0u);
  };
  std::thread other(work);
  other.join();
  work();
}

}  // namespace
