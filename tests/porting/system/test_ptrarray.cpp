#include <gtest/gtest.h>

#include "zdd_ptrarray.h"

namespace {

TEST(PtrArray, KeepsInsertionOrderThroughRemovalsAndGrowth) {
  zdd_PtrArray a;
  ASSERT_EQ(zdd_PtrArrayInit(&a), 1);
  EXPECT_EQ(a.capacity, kZddPtrArrayStep);
  int items[2500];
  for (int& i : items) ASSERT_EQ(zdd_PtrArrayAdd(&a, &i), 1);
  EXPECT_EQ(zdd_PtrArrayGetCount(&a), 2500);
  EXPECT_EQ(a.capacity, 3000);  // grown in steps of 1000
  EXPECT_EQ(zdd_PtrArrayRemove(&a, &items[1]), 1);  // the middle one of the first three
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, 0), &items[0]);
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, 1), &items[2]);
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, 2498), &items[2499]);
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, 2499), nullptr);  // at count
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, -1), nullptr);
  EXPECT_EQ(zdd_PtrArrayRemove(&a, &items[1]), 0);  // absent now
  EXPECT_EQ(zdd_PtrArrayContains(&a, &items[1]), 0);
  EXPECT_EQ(zdd_PtrArrayContains(&a, &items[2]), 1);

  // Removing removes the first of equal entries only.
  zdd_PtrArrayClear(&a);
  EXPECT_EQ(a.capacity, 3000);  // the block is kept
  zdd_PtrArrayAdd(&a, &items[0]);
  zdd_PtrArrayAdd(&a, &items[1]);
  zdd_PtrArrayAdd(&a, &items[0]);
  zdd_PtrArrayRemove(&a, &items[0]);
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, 0), &items[1]);
  EXPECT_EQ(zdd_PtrArrayGetAt(&a, 1), &items[0]);
  zdd_PtrArrayFree(&a);
  EXPECT_EQ(zdd_PtrArrayGetCount(&a), 0);
}

TEST(PtrArray, GrowByZeroAddsTheDefaultStepAndRefusesOverflow) {
  zdd_PtrArray a{0, 0, nullptr};
  ASSERT_EQ(zdd_PtrArrayGrow(&a, 0), 1);
  EXPECT_EQ(a.capacity, 1000);
  ASSERT_EQ(zdd_PtrArrayGrow(&a, 5), 1);
  EXPECT_EQ(a.capacity, 1005);
  EXPECT_EQ(zdd_PtrArrayGrow(&a, INT32_MAX), 0);  // unchanged
  EXPECT_EQ(a.capacity, 1005);
  EXPECT_EQ(zdd_PtrArrayAdd(nullptr, &a), 0);
  zdd_PtrArrayFree(&a);
}

}  // namespace
