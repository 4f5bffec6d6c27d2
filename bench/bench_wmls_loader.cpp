// WMLScript unit loading and access checking on generated units of 1 KB,
// 64 KB and 1 MB (constants of every common kind, pragmas, function names
// and functions), and on one unit of a million one-byte constants. Prints
// nanoseconds per unit byte for each; the goal is that 1 MB costs at most
// 1.5 times per byte what 1 KB costs (load time linear in the unit). Build
// it optimised for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_wmls_loader && build/release/bench/bench_wmls_loader
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "wmls_loader.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr double kSecondsPerUnit = 1.0;
constexpr double kLinearGoal = 1.5;

void putMb(Bytes& out, uint32_t value) {
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

void putString(Bytes& out, const std::string& s) {
  out.push_back(4);
  putMb(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// About `size` bytes: a quarter each of constants, pragmas and code, the
// rest names and headers; access pragmas that the referrer passes.
Bytes generate(size_t size) {
  Bytes constants, pragmas, names, functions;
  uint32_t constantCount = 2, pragmaCount = 2;
  putString(constants, "srv.test");
  putString(constants, "/c");
  for (uint32_t i = 0; constants.size() < size / 4; ++i, ++constantCount) {
    switch (i % 4) {
      case 0: putString(constants, std::string("text").append(std::to_string(i))); break;
      case 1: constants.insert(constants.end(), {0, static_cast<uint8_t>(i)}); break;
      case 2: constants.insert(constants.end(), {2, 0, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}); break;
      default: constants.insert(constants.end(), {3, 0x3F, 0xC0, 0, 0}); break;
    }
  }
  pragmas.insert(pragmas.end(), {0, 0, 1, 1});
  while (pragmas.size() < size / 4) {
    pragmas.push_back(2);
    putMb(pragmas, pragmaCount % constantCount);
    putMb(pragmas, (pragmaCount + 1) % constantCount);
    ++pragmaCount;
  }
  uint32_t functionCount = static_cast<uint32_t>(std::clamp<size_t>(size / 512, 1, 255));
  for (uint32_t i = 0; i < functionCount; ++i) {
    std::string n = std::to_string(i);
    n.insert(n.begin(), 'f');
    names.push_back(static_cast<uint8_t>(i));
    names.push_back(static_cast<uint8_t>(n.size()));
    names.insert(names.end(), n.begin(), n.end());
  }
  size_t codeEach = std::max<size_t>(1, size / 4 / functionCount);
  for (uint32_t i = 0; i < functionCount; ++i) {
    functions.insert(functions.end(), {1, 2});
    putMb(functions, static_cast<uint32_t>(codeEach));
    functions.insert(functions.end(), codeEach, 0x14);
  }
  Bytes unit{1};
  putMb(unit, 1);
  putMb(unit, constantCount);
  putMb(unit, 106);
  unit.insert(unit.end(), constants.begin(), constants.end());
  putMb(unit, pragmaCount);
  unit.insert(unit.end(), pragmas.begin(), pragmas.end());
  unit.push_back(static_cast<uint8_t>(functionCount));
  unit.push_back(static_cast<uint8_t>(functionCount));
  unit.insert(unit.end(), names.begin(), names.end());
  unit.insert(unit.end(), functions.begin(), functions.end());
  return unit;
}

Bytes oneByteConstants(uint32_t count) {
  Bytes unit{1};
  putMb(unit, 1);
  putMb(unit, count);
  putMb(unit, 106);
  unit.insert(unit.end(), count, 5);  // the empty string
  unit.insert(unit.end(), {0, 1, 1, 0, 1, 'f', 0, 0, 1, 0x3A});
  return unit;
}

double loadOnce(const Bytes& unit) {
  WmlsScriptCall call{};
  WmlsContext* c = nullptr;
  auto start = Clock::now();
  wmlsLoadUnit(static_cast<int32_t>(unit.size()), unit.data(), "http://srv.test/c/deck.wml",
               "http://srv.test/c/u.wmlsc#f0()", &call, &c);
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  wmlsFreeContext(c);
  return ns / static_cast<double>(unit.size());
}

double nsPerByte(const Bytes& unit) {
  WmlsScriptCall call{};
  size_t runs = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    WmlsContext* c = nullptr;
    if (wmlsLoadUnit(static_cast<int32_t>(unit.size()), unit.data(), "http://srv.test/c/deck.wml",
                     "http://srv.test/c/u.wmlsc#f0()", &call, &c) != 0) {
      std::fprintf(stderr, "generated unit did not load\n");
      return 0;
    }
    wmlsFreeContext(c);
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kSecondsPerUnit);
  return elapsed * 1e9 / (static_cast<double>(runs) * static_cast<double>(unit.size()));
}

}  // namespace

int main() {
  // A unit of one-byte constants needs about forty bytes of records per
  // unit byte. glibc maps blocks that large afresh on every load and gives
  // them back on free, so each load would pay the kernel's first touch of
  // every page (on a virtual machine several microseconds a page), which
  // is the machine's cost, not the loader's. Keeping freed memory in the
  // heap measures the loader in a steady state; the first, cold load of
  // each unit is printed as well.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  struct Row {
    const char* name;
    Bytes unit;
  } rows[] = {
      {"1 KB", generate(1024)},
      {"64 KB", generate(64 * 1024)},
      {"1 MB", generate(1024 * 1024)},
      {"1K one-byte constants", oneByteConstants(1000)},
      {"1M one-byte constants", oneByteConstants(1000000)},
  };
  double ns[5];
  for (int i = 0; i < 5; ++i) {
    double cold = loadOnce(rows[i].unit);
    ns[i] = nsPerByte(rows[i].unit);
    std::printf("%-24s %9zu bytes  %7.2f ns/byte (first load %.2f)\n", rows[i].name, rows[i].unit.size(), ns[i],
                cold);
  }
  for (auto [small, big] : {std::pair{0, 2}, std::pair{3, 4}}) {
    double ratio = ns[small] > 0 ? ns[big] / ns[small] : 0;
    std::printf("%s / %s per byte: %.2f (goal at most %.1f)%s\n", rows[big].name, rows[small].name, ratio,
                kLinearGoal, ratio <= kLinearGoal ? "" : "  MISSED");
  }
  return 0;
}
