// What the parser benchmarks share: a small generator of our own, so that every run makes
// the same bytes, and the best time of several runs after a warm-up one.
#pragma once

#include <algorithm>
#include <cstdint>

namespace benchsupport {

struct Rng {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// Best seconds of `reps` timed runs after an untimed one; 0 as soon as a run fails.
// `once` runs one and gives back the seconds it timed (what it leaves out, such as
// freeing, is not counted), or a negative number on a failure.
template <class F>
double BestSeconds(int reps, F&& once) {
  double best = 1e30;
  for (int i = 0; i <= reps; ++i) {
    const double s = once();
    if (s < 0) return 0;
    if (i > 0) best = std::min(best, s);
  }
  return best;
}

}  // namespace benchsupport
