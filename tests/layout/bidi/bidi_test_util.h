// Helpers of the bidi tests: lines written as class names, and one call
// that gives levels, visual text and maps together.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bidi.h"

namespace biditest {

// One unit of each class the tests spell out.
inline char16_t unitOf(const std::string& cls) {
    static const struct {
        const char* name;
        char16_t unit;
    } kUnits[] = {
        {"L", u'a'},     {"R", 0x05D0},   {"AL", 0x0627}, {"EN", u'1'},    {"ES", u'/'},   {"ET", u'#'},
        {"AN", 0x0661},  {"CS", u','},    {"NSM", 0x0300}, {"WS", u' '},   {"ON", u'!'},   {"B", 0x2029},
        {"S", u'\t'},    {"BN", 0x200B},  {"LRE", 0x202A}, {"RLE", 0x202B}, {"PDF", 0x202C}, {"LRO", 0x202D},
        {"RLO", 0x202E},
    };
    for (const auto& u : kUnits) {
        if (cls == u.name) return u.unit;
    }
    ADD_FAILURE() << "no unit for class " << cls;
    return u'?';
}

inline std::u16string fromClasses(const std::string& classes) {
    std::istringstream in(classes);
    std::u16string out;
    for (std::string c; in >> c;) out += unitOf(c);
    return out;
}

struct Reordered {
    int32_t status = 0;
    uint8_t rtl = 0;
    std::vector<int32_t> levels;
    std::u16string visual;
    uint32_t count = 0;
    std::vector<int32_t> logicalToVisual;
    std::vector<int32_t> visualToLogical;
};

// Sets the options given (base direction always), then asks for the levels
// and the reordered line with both maps.
inline Reordered run(BidiContext* ctx, const std::u16string& text, int32_t base) {
    Reordered r;
    EXPECT_EQ(bidiSetOption(ctx, BIDI_OPT_BASE_DIRECTION, &base), 0);
    BidiLine line{text.data(), static_cast<uint32_t>(text.size()), 1, 1};
    int32_t* levels = nullptr;
    uint8_t rtl = 0;
    EXPECT_EQ(bidiGetLevels(ctx, &line, &rtl, &levels), 0);
    if (levels != nullptr) r.levels.assign(levels, levels + text.size());
    zdi_CUtilsMemFree(ctx->memory, levels);
    BidiResult result{};
    r.status = bidiReorderLine(ctx, &line, &r.rtl, &result);
    EXPECT_EQ(r.rtl, rtl);
    if (result.visual != nullptr) r.visual.assign(result.visual, result.count);
    r.count = result.count;
    if (result.logicalToVisual) r.logicalToVisual.assign(result.logicalToVisual, result.logicalToVisual + text.size());
    if (result.visualToLogical) r.visualToLogical.assign(result.visualToLogical, result.visualToLogical + text.size());
    zdi_CUtilsMemFree(ctx->memory, result.visual);
    zdi_CUtilsMemFree(ctx->memory, result.logicalToVisual);
    zdi_CUtilsMemFree(ctx->memory, result.visualToLogical);
    return r;
}

}  // namespace biditest
