// Bidirectional reordering of arbitrary UTF-16 lines with arbitrary options:
// the whole line comes back, the maps are inverse permutations, the visual
// text holds the logical units (mirrored at odd levels, explicit characters
// as left-to-right marks), and every level lies within what the rules reach.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bidi.h"

namespace {

// Lines longer than a few screens only repeat what shorter ones reach.
constexpr size_t kMaxUnits = 4096;
constexpr int32_t kMaxLevel = 64;  // 62 by embeddings, 2 more for a number

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    BidiContext* ctx = nullptr;
    check(bidiCreate(nullptr, &ctx) == 0);
    int32_t base = data[0] % 4;  // 0 and 3 automatic
    uint8_t arabic = data[1] & 1, european = (data[1] >> 1) & 1, mirroring = (data[1] >> 2) & 1;
    int32_t override = data[2] % 3;
    uint8_t maps = data[3] & 3;
    bidiSetOption(ctx, BIDI_OPT_BASE_DIRECTION, &base);
    bidiSetOption(ctx, BIDI_OPT_NUMBERS_ARABIC, &arabic);
    bidiSetOption(ctx, BIDI_OPT_NUMBERS_EUROPEAN, &european);
    bidiSetOption(ctx, BIDI_OPT_OVERRIDE, &override);
    bidiSetOption(ctx, BIDI_OPT_MIRRORING, &mirroring);
    size_t n = (size - 4) / 2;
    if (n > kMaxUnits) n = kMaxUnits;
    std::vector<char16_t> text(n);
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(data[4 + 2 * i] | (data[5 + 2 * i] << 8));

    BidiLine line{text.data(), static_cast<uint32_t>(n), 1, 1};
    int32_t* levels = nullptr;
    uint8_t rtl = 0;
    check(bidiGetLevels(ctx, &line, &rtl, &levels) == 0);
    for (size_t i = 0; i < n; ++i) check(levels[i] >= 0 && levels[i] <= kMaxLevel);

    line.wantLogicalToVisual = maps & 1;
    line.wantVisualToLogical = (maps >> 1) & 1;
    BidiResult r{};
    uint8_t rtl2 = 0;
    check(bidiReorderLine(ctx, &line, &rtl2, &r) == 0);
    check(rtl2 == rtl && r.count == n && r.visual != nullptr && r.visual[n] == 0);
    check((r.logicalToVisual != nullptr) == (line.wantLogicalToVisual && n > 0));
    check((r.visualToLogical != nullptr) == (line.wantVisualToLogical && n > 0));
    std::vector<uint8_t> seen(n, 0);
    for (size_t v = 0; v < n; ++v) {
        check(r.visual[v] < 0x202A || r.visual[v] > 0x202E);
        if (r.visualToLogical != nullptr) {
            int32_t l = r.visualToLogical[v];
            check(l >= 0 && static_cast<size_t>(l) < n && !seen[l]);
            seen[l] = 1;
            char16_t u = text[l];
            char16_t expected = (u >= 0x202A && u <= 0x202E) ? kBidiLeftToRightMark
                                : (mirroring && levels[l] % 2 != 0) ? bidiGetMirror(u) : u;
            check(r.visual[v] == expected);
            if (r.logicalToVisual != nullptr) check(r.logicalToVisual[l] == static_cast<int32_t>(v));
        }
    }
    // The same levels given back reorder the same way.
    BidiResult again{};
    check(bidiReorderWithLevels(ctx, &line, levels, &again) == 0);
    check(std::memcmp(again.visual, r.visual, (n + 1) * sizeof(char16_t)) == 0);
    for (BidiResult* x : {&r, &again}) {
        zdi_CUtilsMemFree(nullptr, x->visual);
        zdi_CUtilsMemFree(nullptr, x->logicalToVisual);
        zdi_CUtilsMemFree(nullptr, x->visualToLogical);
    }
    zdi_CUtilsMemFree(nullptr, levels);
    bidiDestroy(ctx);
    return 0;
}
