// The bidirectional algorithm: the paragraph directions, numbers, mirroring,
// explicit characters and overrides, the maps, the options, and one case for
// each place where this run-based algorithm answers otherwise than the
// Unicode algorithm would.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "bidi.h"
#include "bidi_test_util.h"

namespace {

using biditest::fromClasses;
using biditest::run;

constexpr int32_t kAuto = 0;

class BidiReorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bidiCreate(nullptr, &ctx), 0); }
    void TearDown() override { bidiDestroy(ctx); }
    BidiContext* ctx = nullptr;
};

const char16_t kAlef = 0x05D0, kBet = 0x05D1, kGimel = 0x05D2;

}  // namespace

TEST_F(BidiReorderTest, CreatedWithMirroringAndFullMode) {
    EXPECT_EQ(ctx->baseDirection, 0);
    EXPECT_EQ(ctx->override, 0);
    EXPECT_EQ(ctx->mirroring, 1);
    EXPECT_EQ(ctx->mode, kBidiModeFull);
    EXPECT_EQ(ctx->memory, nullptr);
}

TEST_F(BidiReorderTest, ParagraphDirections) {
    const std::u16string text = {u'a', u'b', u'c', u' ', kAlef, kBet, kGimel};
    struct Case {
        int32_t base;
        std::u16string visual;
        std::vector<int32_t> levels;
        uint8_t rtl;
    } cases[] = {
        {kBidiBaseLtr, {u'a', u'b', u'c', u' ', kGimel, kBet, kAlef}, {0, 0, 0, 0, 1, 1, 1}, 0},
        {kBidiBaseRtl, {kGimel, kBet, kAlef, u' ', u'a', u'b', u'c'}, {2, 2, 2, 1, 1, 1, 1}, 1},
        {kAuto, {u'a', u'b', u'c', u' ', kGimel, kBet, kAlef}, {0, 0, 0, 0, 1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        biditest::Reordered r = run(ctx, text, c.base);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.visual, c.visual);
        EXPECT_EQ(r.levels, c.levels);
        EXPECT_EQ(r.rtl, c.rtl);
        EXPECT_EQ(r.count, text.size());
    }
    // Automatic: the first strong character decides.
    biditest::Reordered r = run(ctx, {u'1', u' ', kAlef, u'a'}, kAuto);
    EXPECT_EQ(r.rtl, 1);
    EXPECT_EQ(r.levels, (std::vector<int32_t>{2, 1, 1, 2}));
}

TEST_F(BidiReorderTest, EmptyLine) {
    BidiLine line{nullptr, 0, 1, 1};
    BidiResult result{};
    uint8_t rtl = 9;
    ASSERT_EQ(bidiReorderLine(ctx, &line, &rtl, &result), 0);
    EXPECT_EQ(result.count, 0u);
    ASSERT_NE(result.visual, nullptr);
    EXPECT_EQ(result.visual[0], 0);
    EXPECT_EQ(rtl, 0);
    EXPECT_EQ(result.logicalToVisual, nullptr);
    zdi_CUtilsMemFree(nullptr, result.visual);
}

TEST_F(BidiReorderTest, NumbersMirroringExplicitCharactersAndOverride) {
    // Digits in a right-to-left paragraph are reversed twice.
    biditest::Reordered digits = run(ctx, u"123", kBidiBaseRtl);
    EXPECT_EQ(digits.visual, u"123");
    EXPECT_EQ(digits.levels, (std::vector<int32_t>{2, 2, 2}));

    EXPECT_EQ(run(ctx, u"(", kBidiBaseRtl).visual, u")");
    uint8_t off = 0;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_MIRRORING, &off), 0);
    EXPECT_EQ(run(ctx, u"(", kBidiBaseRtl).visual, u"(");
    uint8_t on = 1;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_MIRRORING, &on), 0);
    EXPECT_EQ(run(ctx, u"a<b", kBidiBaseLtr).visual, u"a<b");  // even levels keep them

    // Every explicit character is shown as a left-to-right mark where it stands.
    biditest::Reordered e = run(ctx, {u'a', 0x202B, u'b', u'c', 0x202C, u'd'}, kBidiBaseLtr);
    EXPECT_EQ(e.visual, (std::u16string{u'a', kBidiLeftToRightMark, u'b', u'c', kBidiLeftToRightMark, u'd'}));
    const std::u16string explicitLine = {u'a', 0x202B, u'b', 0x202C, 0x202A, 0x202D, 0x202E, u'd', 0x202C};
    biditest::Reordered all = run(ctx, explicitLine, kBidiBaseLtr);
    EXPECT_EQ(all.count, explicitLine.size());
    ASSERT_EQ(all.visual.size(), explicitLine.size());
    EXPECT_EQ(std::count(all.visual.begin(), all.visual.end(), kBidiLeftToRightMark), 6);

    int32_t rtlOverride = 1;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_OVERRIDE, &rtlOverride), 0);
    EXPECT_EQ(run(ctx, u"abc", kBidiBaseLtr).visual, u"cba");
    int32_t ltrOverride = 7;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_OVERRIDE, &ltrOverride), 0);
    EXPECT_EQ(run(ctx, {kAlef, kBet}, kBidiBaseRtl).visual, (std::u16string{kAlef, kBet}));

    // Numbers as Arabic or as European.
    int32_t none = 0;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_OVERRIDE, &none), 0);
    uint8_t one = 1;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_NUMBERS_ARABIC, &one), 0);
    EXPECT_EQ(run(ctx, u"a 12", kBidiBaseLtr).levels, (std::vector<int32_t>{0, 0, 2, 2}));
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_NUMBERS_ARABIC, &off), 0);
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_NUMBERS_EUROPEAN, &one), 0);
    EXPECT_EQ(run(ctx, {u'a', u' ', 0x0661}, kBidiBaseLtr).levels, (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(BidiReorderTest, MapsAreInversePermutations) {
    const std::u16string text = fromClasses("L WS R R EN CS EN WS AL NSM ON L R LRE L PDF AN");
    for (int32_t base : {kBidiBaseLtr, kBidiBaseRtl, kAuto}) {
        biditest::Reordered r = run(ctx, text, base);
        ASSERT_EQ(r.logicalToVisual.size(), text.size());
        std::vector<int32_t> sorted = r.visualToLogical;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> identity(text.size());
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(sorted, identity);
        for (size_t v = 0; v < text.size(); ++v) {
            EXPECT_EQ(r.logicalToVisual[static_cast<size_t>(r.visualToLogical[v])], static_cast<int32_t>(v));
            auto logical = static_cast<size_t>(r.visualToLogical[v]);
            char16_t unit = text[logical];
            if (unit < 0x202A || unit > 0x202E) {
                EXPECT_EQ(r.visual[v], r.levels[logical] % 2 != 0 ? bidiGetMirror(unit) : unit);
            }
        }
    }
    // One map alone, and none.
    BidiLine line{text.data(), static_cast<uint32_t>(text.size()), 1, 0};
    BidiResult result{};
    uint8_t rtl = 0;
    ASSERT_EQ(bidiReorderLine(ctx, &line, &rtl, &result), 0);
    EXPECT_NE(result.logicalToVisual, nullptr);
    EXPECT_EQ(result.visualToLogical, nullptr);
    zdi_CUtilsMemFree(nullptr, result.visual);
    zdi_CUtilsMemFree(nullptr, result.logicalToVisual);
}

TEST_F(BidiReorderTest, ReorderWithGivenLevels) {
    const std::u16string text = u"ab(cd";
    const int32_t levels[] = {0, 1, 1, 2, 2};
    BidiLine line{text.data(), 5, 0, 1};
    BidiResult result{};
    ASSERT_EQ(bidiReorderWithLevels(ctx, &line, levels, &result), 0);
    EXPECT_EQ(std::u16string(result.visual), u"acd)b");
    EXPECT_EQ(std::vector<int32_t>(result.visualToLogical, result.visualToLogical + 5),
              (std::vector<int32_t>{0, 3, 4, 2, 1}));
    zdi_CUtilsMemFree(nullptr, result.visual);
    zdi_CUtilsMemFree(nullptr, result.visualToLogical);
    // Wild levels reorder as the highest real one and never run long.
    const int32_t wild[] = {-5, 2000000000, 2000000000, 0, 70};
    ASSERT_EQ(bidiReorderWithLevels(ctx, &line, wild, &result), 0);
    EXPECT_EQ(result.count, 5u);
    zdi_CUtilsMemFree(nullptr, result.visual);
    zdi_CUtilsMemFree(nullptr, result.visualToLogical);
}

TEST_F(BidiReorderTest, OptionsAndDirections) {
    int32_t word = 0;
    uint8_t byte = 0;
    EXPECT_EQ(bidiGetOption(ctx, BIDI_OPT_MIRRORING, &byte), 0);
    EXPECT_EQ(byte, 1);
    int32_t rtl = kBidiBaseRtl;
    ASSERT_EQ(bidiSetOption(ctx, BIDI_OPT_BASE_DIRECTION, &rtl), 0);
    EXPECT_EQ(bidiGetOption(ctx, BIDI_OPT_BASE_DIRECTION, &word), 0);
    EXPECT_EQ(word, kBidiBaseRtl);
    for (int32_t bad : {-1, 5, 100}) {
        EXPECT_EQ(bidiSetOption(ctx, bad, &rtl), kBidiBadOption);
        EXPECT_EQ(bidiGetOption(ctx, bad, &word), kBidiBadOption);
    }
    EXPECT_EQ(ctx->baseDirection, kBidiBaseRtl);
    EXPECT_EQ(ctx->override, 0);

    struct Dir {
        char16_t unit;
        int32_t direction;
        int32_t rtl;
    } dirs[] = {
        {0x05D0, kBidiDirRtl, 1}, {0x0627, kBidiDirRtl, 1}, {0x0661, kBidiDirRtl, 1}, {0x202B, kBidiDirRtl, 1},
        {0x202E, kBidiDirRtl, 1}, {u'a', kBidiDirLtr, 0},   {0x202A, kBidiDirLtr, 0}, {0x202D, kBidiDirLtr, 0},
        {u'1', kBidiDirNumber, 0}, {u' ', kBidiDirNone, 0}, {0x0300, kBidiDirNone, 0}, {0x202C, kBidiDirNone, 0},
    };
    for (const Dir& d : dirs) {
        EXPECT_EQ(bidiGetCharDirection(d.unit), d.direction) << std::hex << int{d.unit};
        EXPECT_EQ(bidiIsRtlChar(d.unit), d.rtl) << std::hex << int{d.unit};
    }
    EXPECT_EQ(bidiGetMirror(u'('), u')');
    EXPECT_EQ(bidiGetMirror(0x301B), 0x301A);
    EXPECT_EQ(bidiGetMirror(0x00BB), 0x00AB);
    EXPECT_EQ(bidiGetMirror(u'a'), u'a');
    EXPECT_EQ(bidiGetMirror(0x2215), 0x2215);
}

// Where this algorithm departs from the Unicode one, the answer it gives.
TEST_F(BidiReorderTest, DeparturesFromTheUnicodeAlgorithm) {
    std::u16string deepRle(70, 0x202B);
    std::u16string deepLre(70, 0x202A);
    struct Case {
        const char* what;
        std::u16string text;
        int32_t base;
        std::vector<int32_t> levels;  // checked on the last units when shorter than the line
    } cases[] = {
        // Without a strong character the numbers are read as after L ("1 2" stays "1 2").
        {"no strong character", u"1 2", kAuto, {0, 0, 0}},
        // A separator run of two counts as one separator between numbers.
        {"separator run", u"1,,2", kBidiBaseRtl, {2, 2, 2, 2}},
        // Explicit characters stay, strong at their own level (PDF at the level it closes).
        {"explicit kept", {u'a', 0x202B, u'b', 0x202C, u'c'}, kBidiBaseLtr, {0, 1, 2, 1, 0}},
        // B and S are no neutrals: white space after a segment separator
        // resolves by it, not by the strong characters around.
        {"segment separator", {kAlef, u'\t', u' ', kBet}, kBidiBaseLtr, {1, 0, 0, 1}},
        // No line-end rule: trailing white space keeps its embedding level.
        {"trailing white space", {0x202B, u'a', u' '}, kBidiBaseLtr, {1, 2, 1}},
        // BN is a neutral run of its own, not removed.
        {"boundary neutral", {u'a', 0x200B, kAlef}, kBidiBaseLtr, {0, 0, 1}},
        // An NSM after an ET sees the ON the ET became.
        {"mark after terminator", {u'#', 0x0300, u'1'}, kBidiBaseRtl, {1, 1, 2}},
        // A separator after an ET that became EN joins the number.
        {"separator after terminator", u"1#,2", kBidiBaseRtl, {2, 2, 2, 2}},
        // No paired brackets: the closing bracket at the line end stays neutral.
        {"brackets", u"a(b)", kBidiBaseRtl, {2, 2, 2, 1}},
        // No isolates: an isolate control opens nothing.
        {"isolate control", {u'a', 0x2067, kAlef}, kBidiBaseLtr, {0, 0, 1}},
        // The older class table: "+" is a European terminator, so it joins the number.
        {"plus is a terminator", u"+1", kBidiBaseRtl, {2, 2}},
        // Embeddings stop at 61 (right-to-left) and 62 (left-to-right).
        {"right-to-left depth", deepRle + kAlef, kBidiBaseLtr, {61}},
        {"left-to-right depth", deepLre + u'a', kBidiBaseLtr, {62}},
        {"mixed depth", deepRle + deepLre + u'a', kBidiBaseLtr, {62}},
    };
    // The remaining departure, an EN right after an L run not raised at an
    // even level, cannot be reached: the weak rules turn every EN after an
    // L (the last strong type then being L) into L first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        biditest::Reordered r = run(ctx, c.text, c.base);
        ASSERT_GE(r.levels.size(), c.levels.size());
        std::vector<int32_t> tail(r.levels.end() - static_cast<long>(c.levels.size()), r.levels.end());
        EXPECT_EQ(tail, c.levels);
        EXPECT_EQ(r.count, c.text.size());
    }
}
