// Allocation failures in the bidirectional algorithm: each allocation is made
// to fail in turn. A failure while the levels are worked out leaves the line
// "not reordered" (status 0, count 0, zero-filled buffers); a failure of the
// result's own buffers gives out of memory with nothing handed out. The leak
// checker shows that nothing half-made stays behind.
//
// This executable replaces calloc (the heap side of the allocator the bidi
// context's null memory context uses) with one that forwards to the next
// definition unless a failure is armed.
#include <gtest/gtest.h>

#include <string>

#include "bidi.h"
#include "failing_calloc.h"

namespace {

using kivo_test::FailCall;
int& calls = kivo_test::gCallocCalls;
int& failAt = kivo_test::gCallocFailAt;

}  // namespace

namespace {

// Twelve units mixing left-to-right and right-to-left letters, digits, a bracket and an embedding
// with its end mark. The table of given levels further down has one entry for each and must change
// with it.
const std::u16string kLine = {u'a', u'b', u' ', 0x05D0, 0x05D1, u' ', u'1', u'2', u'(', 0x202B, u'c', 0x202C};

bool allZero(const void* p, size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// The buffers of a result belong to the caller. They are released with the same null memory
// context that bidiCreate was given.
void freeResult(BidiResult* r) {
    zdi_CUtilsMemFree(nullptr, r->visual);
    zdi_CUtilsMemFree(nullptr, r->logicalToVisual);
    zdi_CUtilsMemFree(nullptr, r->visualToLogical);
}

}  // namespace

TEST(BidiNoMemory, CreateFails) {
    // Starts as a non-null dummy, so that the null found afterwards must have been written by
    // bidiCreate.
    BidiContext* ctx = reinterpret_cast<BidiContext*>(1);
    {
        FailCall f(0);
        EXPECT_EQ(bidiCreate(nullptr, &ctx), kBidiOutOfMemory);
    }
    EXPECT_EQ(ctx, nullptr);
}

TEST(BidiNoMemory, EveryAllocationOfAReordering) {
    BidiContext* ctx = nullptr;
    ASSERT_EQ(bidiCreate(nullptr, &ctx), 0);
    const size_t n = kLine.size();
    // The two low bits choose the maps: 1 asks for logical to visual, 2 for visual to logical, 3
    // for both. Each choice changes which allocations are made.
    for (uint8_t maps = 0; maps < 4; ++maps) {
        BidiLine line{kLine.data(), static_cast<uint32_t>(n), static_cast<uint8_t>(maps & 1),
                      static_cast<uint8_t>(maps >> 1)};
        bool notReordered = false;
        bool outOfMemory = false;
        // There is no upper limit because the number of allocations isn't fixed here. The loop
        // ends at the first k that is never reached, where the call must succeed in full. One
        // context serves all rounds, so a failure must leave it usable.
        for (int k = 0;; ++k) {
            SCOPED_TRACE(testing::Message() << "maps " << int{maps} << " failing call " << k);
            BidiResult r{};
            // Neither direction has the value 7, so a 0 afterwards shows that the call wrote it.
            uint8_t rtl = 7;
            int32_t status;
            bool failed;
            {
                FailCall f(k);
                status = bidiReorderLine(ctx, &line, &rtl, &r);
                // k counts from 0, so more than k calls means that call k took place and was
                // refused. The block ends here to disarm the failure before the checks allocate
                // anything themselves.
                failed = calls > k;
            }
            if (!failed) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(r.count, n);
                freeResult(&r);
                break;
            }
            if (status == 0) {
                notReordered = true;
                EXPECT_EQ(r.count, 0u);
                EXPECT_EQ(rtl, 0);
                ASSERT_NE(r.visual, nullptr);
                // One unit more than the line, 13 for 12, because the terminating zero is checked
                // too.
                EXPECT_TRUE(allZero(r.visual, (n + 1) * sizeof(char16_t)));
                EXPECT_EQ(r.logicalToVisual != nullptr, line.wantLogicalToVisual == 1);
                EXPECT_EQ(r.visualToLogical != nullptr, line.wantVisualToLogical == 1);
                EXPECT_TRUE(r.logicalToVisual == nullptr || allZero(r.logicalToVisual, n * sizeof(int32_t)));
                EXPECT_TRUE(r.visualToLogical == nullptr || allZero(r.visualToLogical, n * sizeof(int32_t)));
            } else {
                outOfMemory = true;
                EXPECT_EQ(status, kBidiOutOfMemory);
                EXPECT_EQ(r.visual, nullptr);
                EXPECT_EQ(r.logicalToVisual, nullptr);
                EXPECT_EQ(r.visualToLogical, nullptr);
            }
            freeResult(&r);
        }
        // Both outcomes must have been seen for each choice of maps; otherwise the branches above
        // could pass without one of them having run.
        EXPECT_TRUE(notReordered);
        EXPECT_TRUE(outOfMemory);
    }
    bidiDestroy(ctx);
}

TEST(BidiNoMemory, LevelsAndGivenLevels) {
    BidiContext* ctx = nullptr;
    ASSERT_EQ(bidiCreate(nullptr, &ctx), 0);
    BidiLine line{kLine.data(), static_cast<uint32_t>(kLine.size()), 1, 0};
    // Here the levels are the result themselves, so each failure is out of memory and the "not
    // reordered" outcome does not exist.
    for (int k = 0;; ++k) {
        // The dummy pointer must be replaced by null on failure, so that a caller who frees it is
        // not handed a stray address.
        int32_t* levels = reinterpret_cast<int32_t*>(1);
        uint8_t rtl = 0;
        int32_t status;
        bool failed;
        {
            FailCall f(k);
            status = bidiGetLevels(ctx, &line, &rtl, &levels);
            failed = calls > k;
        }
        if (!failed) {
            EXPECT_EQ(status, 0);
            zdi_CUtilsMemFree(nullptr, levels);
            break;
        }
        EXPECT_EQ(status, kBidiOutOfMemory) << k;
        EXPECT_EQ(levels, nullptr) << k;
    }
    // With the levels supplied, no failure can fall in working them out. Each refused allocation
    // therefore has to be reported, with no buffer handed out.
    const int32_t given[12] = {0, 0, 0, 1, 1, 0, 2, 2, 1, 1, 2, 1};
    for (int k = 0;; ++k) {
        BidiResult r{};
        int32_t status;
        bool failed;
        {
            FailCall f(k);
            status = bidiReorderWithLevels(ctx, &line, given, &r);
            failed = calls > k;
        }
        if (!failed) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(r.count, kLine.size());
            freeResult(&r);
            break;
        }
        EXPECT_EQ(status, kBidiOutOfMemory) << k;
        EXPECT_EQ(r.visual, nullptr) << k;
        EXPECT_EQ(r.logicalToVisual, nullptr) << k;
    }
    bidiDestroy(ctx);
}
