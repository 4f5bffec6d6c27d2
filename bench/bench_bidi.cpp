// bidiReorderLine over mixed Hebrew, Latin and digits cut into 60-unit lines,
// beside the system's fribidi (its log2vis on the same lines, loaded at run
// time when the library is there), printing the ratio (goal: fribidi /
// ours >= 1).
//   bench_bidi [megabytes]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bidi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLineUnits = 60;

// Runs f five times and keeps the shortest time in seconds, the run least disturbed by other work
// on the machine.
template <typename F>
double best(F f) {
    double t = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto a = Clock::now();
        f();
        t = std::min(t, std::chrono::duration<double>(Clock::now() - a).count());
    }
    return t;
}

// Words of Hebrew letters, Latin letters and digits between spaces and
// some punctuation, as an article mixing the scripts reads.
std::vector<char16_t> mixedText(size_t units) {
    // The fixed seed gives the same text on every run, so results can be compared.
    std::mt19937 rng(11);
    std::vector<char16_t> s;
    s.reserve(units);
    while (s.size() < units) {
        // Of ten kinds, 0 to 4 make a Hebrew word, 5 to 7 a Latin one and 8 or 9 a number. Lengths
        // run from 2 to 8 units, and the Hebrew letters from U+05D0 to U+05EA.
        unsigned kind = rng() % 10;
        unsigned length = 2 + rng() % 7;
        for (unsigned i = 0; i < length && s.size() < units; ++i) {
            if (kind < 5) s.push_back(static_cast<char16_t>(0x05D0 + rng() % 27));
            else if (kind < 8) s.push_back(static_cast<char16_t>(u'a' + rng() % 26));
            else s.push_back(static_cast<char16_t>(u'0' + rng() % 10));
        }
        s.push_back(rng() % 8 == 0 ? u',' : u' ');
    }
    // The separator is pushed without a size check, so the text can be one unit too long here.
    s.resize(units);
    return s;
}

// The fribidi call, declared as its library exports it.
using FribidiLog2Vis = signed char (*)(const uint32_t* str, int len, uint32_t* baseDir, uint32_t* visual,
                                       int* l2v, int* v2l, signed char* levels);
constexpr uint32_t kFribidiParLtr = 0x110;

}  // namespace

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
    // A unit is two bytes, so 1 megabyte is 524288 units: 8738 full lines and a last one of 8.
    size_t units = static_cast<size_t>(megabytes * 1024 * 1024 / 2);
    std::vector<char16_t> text = mixedText(units);
    BidiContext* ctx = nullptr;
    if (bidiCreate(nullptr, &ctx) != 0) return 1;
    // Both libraries are given a left-to-right base direction, so they do the same task.
    int32_t base = kBidiBaseLtr;
    bidiSetOption(ctx, BIDI_OPT_BASE_DIRECTION, &base);
    // Takes one unit from each reordered line and is printed at the end, so the compiler can't
    // drop the work as unused.
    uint64_t checksum = 0;
    double ours = best([&] {
        for (size_t at = 0; at < text.size(); at += kLineUnits) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(kLineUnits, text.size() - at));
            BidiLine line{text.data() + at, n, 0, 0};
            BidiResult r{};
            uint8_t rtl = 0;
            bidiReorderLine(ctx, &line, &rtl, &r);
            checksum += r.visual[0];
            // Each line's result is released inside the timed loop, so our figure includes that
            // cost.
            zdi_CUtilsMemFree(nullptr, r.visual);
        }
    });
    std::printf("bidiReorderLine: %.1f MB/s (%zu units in %u-unit lines)\n", megabytes / ours, units, kLineUnits);

    // The library is optional: without it, or without the symbol, only our speed is printed and
    // the exit code is still 0.
    void* lib = dlopen("libfribidi.so.0", RTLD_NOW);
    auto log2vis = lib ? reinterpret_cast<FribidiLog2Vis>(dlsym(lib, "fribidi_log2vis")) : nullptr;
    if (log2vis == nullptr) {
        std::printf("fribidi: not found, no ratio\n");
    } else {
        // fribidi takes 32-bit characters. The text has no surrogates, so each unit widens to one
        // character, and this happens outside the timing.
        std::vector<uint32_t> wide(text.begin(), text.end());
        std::vector<uint32_t> visual(kLineUnits + 1);
        double theirs = best([&] {
            for (size_t at = 0; at < wide.size(); at += kLineUnits) {
                int n = static_cast<int>(std::min<size_t>(kLineUnits, wide.size() - at));
                // Set anew for each line because the call takes it by pointer and can write the
                // resolved direction back.
                uint32_t dir = kFribidiParLtr;
                log2vis(wide.data() + at, n, &dir, visual.data(), nullptr, nullptr, nullptr);
                checksum += visual[0];
            }
        });
        // Both times cover the same text, so their quotient is the speed ratio: 0.020 s against
        // our 0.010 s prints 2.00, meaning ours is twice as fast.
        std::printf("fribidi_log2vis: %.1f MB/s\nratio fribidi / ours: %.2f (goal >= 1)\n", megabytes / theirs,
                    theirs / ours);
        dlclose(lib);
    }
    bidiDestroy(ctx);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    return 0;
}
