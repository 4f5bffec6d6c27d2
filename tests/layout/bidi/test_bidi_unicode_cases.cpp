// The cases of Unicode's own conformance file on which this algorithm and
// the Unicode one agree by design: levels and visual order for each
// paragraph direction a case names. The cases come from the committed
// fixture, made by tests/fixtures/bidi/make_fixtures.sh.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bidi.h"
#include "bidi_test_util.h"

namespace {

const std::string kFixture = std::string(KIVO_FIXTURES) + "/bidi/bidi_cases.txt";

// Splits on white space and turns the word "x" into -1, so "x 0 2" gives {-1, 0, 2}. Any other
// word that does not start with a number makes std::stoi throw.
std::vector<int32_t> numbers(const std::string& text) {
    std::vector<int32_t> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word == "x" ? -1 : std::stoi(word));
    return out;
}

}  // namespace

TEST(BidiUnicodeCases, AgreeInLevelsAndOrder) {
    std::ifstream in(kFixture);
    ASSERT_TRUE(in) << kFixture << " is missing: tests/fixtures/bidi/make_fixtures.sh makes it";
    BidiContext* ctx = nullptr;
    ASSERT_EQ(bidiCreate(nullptr, &ctx), 0);
    // Both lists carry over from line to line: one "@Levels:" and "@Reorder:" pair holds for every
    // case below it until the next such line replaces it.
    std::vector<int32_t> levels;
    std::vector<int32_t> order;
    int checked = 0;
    int mismatches = 0;
    // Each case line ends in a bit set of directions; 5, for example, runs automatic and rtl but
    // skips ltr.
    const struct {
        int bit;
        int32_t base;
        const char* name;
    } kDirections[] = {{1, 0, "automatic"}, {2, kBidiBaseLtr, "ltr"}, {4, kBidiBaseRtl, "rtl"}};
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Searching backwards from position 0 can match only at the line's start, and 8 is the
        // length of the prefix.
        if (line.rfind("@Levels:", 0) == 0) {
            levels = numbers(line.substr(8));
            continue;
        }
        if (line.rfind("@Reorder:", 0) == 0) {
            order = numbers(line.substr(9));
            continue;
        }
        size_t semi = line.find(';');
        ASSERT_NE(semi, std::string::npos) << line;
        std::string classes = line.substr(0, semi);
        // std::stoi skips the blank after the semicolon, so "L R; 7" gives 7.
        int bits = std::stoi(line.substr(semi + 1));
        std::u16string text = biditest::fromClasses(classes);
        ASSERT_EQ(text.size(), levels.size()) << line;
        for (const auto& d : kDirections) {
            if (!(bits & d.bit)) continue;
            biditest::Reordered r = biditest::run(ctx, text, d.base);
            ++checked;
            if (r.levels != levels || r.visualToLogical != order) {
                // Every mismatch is counted, but only the first 20 are printed; the total is
                // checked after the loop.
                if (++mismatches <= 20) {
                    ADD_FAILURE() << d.name << ": " << classes << " gives levels " << testing::PrintToString(r.levels)
                                  << " order " << testing::PrintToString(r.visualToLogical);
                }
            }
        }
    }
    // Without this, a fixture holding no cases would pass with zero mismatches.
    EXPECT_GT(checked, 0) << "the fixture holds no case";
    EXPECT_EQ(mismatches, 0);
    bidiDestroy(ctx);
}
