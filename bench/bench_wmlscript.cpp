// WMLScript kernels compiled by wmlsc (tests/fixtures/wmlscript/kernels):
// an integer loop of 10^7 steps, fib(30), 10^6 string steps (format and
// subString) and 10^6 Float.sqrt steps. Beside each, the same program in
// mujs, Duktape (duk) and Lua 5.4 when they are installed, each its own
// process timing its kernel inside (bench/kernels/); results are compared
// first. Each kernel is run in turn on every side, round after round (five
// rounds, or the number given), so that a change of the machine's pace in
// the run falls on every side alike; the medians of the times and of the
// per-round ratios are printed. Ours is timed on the clock the other side
// uses: the wall clock beside mujs and Duktape (Date.now), the process's
// processor time beside Lua (os.clock). The goal is at least 3x the faster
// of mujs and Duktape on each kernel (median ratio), and the aim Lua's speed.
// Build it optimised for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_wmlscript && build/release/bench/bench_wmlscript
// A kernel's name as the argument runs that kernel alone, once and without
// the other interpreters (for instruction counts under callgrind); a number
// sets the rounds.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wmls_loader.h"
#include "wmls_value.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalOverScripts = 3.0;

struct Kernel {
  const char* name;
  const char* call;  // WMLScript entry call
  const char* other; // the argument the other interpreters get
  double steps;
};

constexpr Kernel kKernels[] = {
    {"loop", "loop(10000000)", "10000000", 1e7},
    {"fib", "fib(30)", "30", 1346269.0 * 2 - 1},
    {"strings", "strings(1000000)", "1000000", 1e6},
    {"floats", "floats(1000000)", "1000000", 1e6},
};

std::string describe(const WmlsValue* v) {
  if (v == nullptr) return "none";
  char buffer[64];
  if (v->type == kWmlsTypeInteger) {
    std::snprintf(buffer, sizeof buffer, "%d", v->integer);
  } else if (v->type == kWmlsTypeFloat) {
    std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(v->floatValue));
  } else {
    return v->text != nullptr ? v->text : "";
  }
  return buffer;
}

// Runs the other interpreter's kernel: it prints "result milliseconds".
bool runOther(const std::string& command, std::string* result, double* ms) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char line[256] = {};
  bool ok = std::fgets(line, sizeof line, p) != nullptr;
  int status = pclose(p);
  if (!ok || status != 0) return false;
  char value[128] = {};
  if (std::sscanf(line, "%127s %lf", value, ms) != 2) return false;
  *result = value;
  return true;
}

// Integers and texts must match; floats (single precision here, double
// there) to a part in a hundred.
bool sameResult(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* endA = nullptr;
  char* endB = nullptr;
  double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  if (*endA != '\0' || *endB != '\0' || a.find_first_of(".e") == std::string::npos) return false;
  return std::fabs(x - y) <= 1e-2 * std::fabs(y);
}

// The floor of the floats kernel: Float.sqrt's Newton walk alone for the
// kernel's inputs 0 to n - 1, summed as the kernel sums them, timed here
// without the interpreter. "from the value" is the walk as defined, from
// y = value; "from the root" starts one unit above the rounded root, as
// the library does from 8 up, where both end on the same float.
float newtonWalk(float value, float y) {
  for (int step = 0; step < 300; ++step) {
    float p = y;
    y = (value / p + p) * 0.5f;
    if (!(std::fabs(static_cast<double>(p) - static_cast<double>(y)) > 1e-6)) break;
  }
  return y;
}

template <typename Root>
double timeRoots(int n, Root root, float* sum) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s = s + root(static_cast<float>(i));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (run == 0 || ms < best) best = ms;
    *sum = s;
  }
  return best;
}

void printSqrtFloor(int n) {
  auto fromValue = [](float v) { return static_cast<double>(v) < 1e-6 ? 0.0f : newtonWalk(v, v); };
  auto fromRoot = [](float v) {
    if (static_cast<double>(v) < 1e-6) return 0.0f;
    if (v < 8.0f) return newtonWalk(v, v);
    uint32_t bits;
    float root = std::sqrt(v);
    std::memcpy(&bits, &root, sizeof bits);
    ++bits;
    std::memcpy(&root, &bits, sizeof root);
    return newtonWalk(v, root);
  };
  float a = 0, b = 0;
  const double valueMs = timeRoots(n, fromValue, &a);
  const double rootMs = timeRoots(n, fromRoot, &b);
  std::printf("         Newton walks alone (best of 5): from the value %.1f ms, from the root %.1f ms%s\n", valueMs,
              rootMs, a == b ? "" : " (sums DIFFER)");
}

double processMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool have(const char* program) {
  std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(check.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = nullptr;
  int rounds = 5;
  if (argc > 1 && std::atoi(argv[1]) > 0)
    rounds = std::atoi(argv[1]);
  else if (argc > 1)
    only = argv[1];
  if (only != nullptr) rounds = 1;
  std::ifstream in(std::string(KIVO_FIXTURES) + "/wmlscript/kernels.wmlsc", std::ios::binary);
  std::vector<uint8_t> unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (unit.empty()) {
    std::fprintf(stderr, "kernels.wmlsc not found\n");
    return 1;
  }
  WmlsRunLimits limits = wmlsRunLimits();
  limits.steps = UINT64_MAX / 2;
  wmlsSetRunLimitsForTesting(&limits);
  const std::string kernels = std::string(KIVO_SOURCE_DIR) + "/bench/kernels/";
  bool allMet = true;
  const std::string jsFile = "/tmp/kivo_bench_wmlscript.js";
  struct Other {
    const char* program;
    const char* file;
    bool script;  // mujs and Duktape set the goal (wall clock); Lua is the aim (processor time)
  };
  const Other others[] = {{"mujs", "kernels.js", true}, {"duk", "kernels.js", true}, {"lua5.4", "kernels.lua", false}};
  bool installed[3];
  for (int o = 0; o < 3; ++o) installed[o] = only == nullptr && have(others[o].program);
  std::printf("medians of %d rounds, each kernel in turn on every side\n", rounds);
  for (const Kernel& k : kKernels) {
    if (only != nullptr && std::string(only) != k.name) continue;
    std::string url = std::string("http://bench/k.wmlsc#") + k.call;
    std::vector<double> wall, cpu, otherMs[3], ratio[3];
    bool usable[3] = {installed[0], installed[1], installed[2]};
    std::string why[3];
    std::string result;
    int32_t code = 0;
    for (int round = 0; round < rounds; ++round) {
      WmlsScriptCall call{};
      call.resultWanted = 1;
      const double c0 = processMs();
      auto t0 = Clock::now();
      code = wmlsExecute(static_cast<int32_t>(unit.size()), unit.data(), "http://bench/", url.c_str(), &call);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(processMs() - c0);
      result = describe(call.result);
      wmlsFreeValue(&call.result);
      for (int o = 0; o < 3; ++o) {
        if (!usable[o]) continue;
        std::string otherResult;
        double ms = 0;
        std::string command = std::string(others[o].program) + " " + kernels + others[o].file + " " + k.name + " " + k.other;
        if (others[o].script) {
          // Neither reads command-line arguments: the call is appended to a
          // copy of the kernels.
          std::ifstream js(kernels + others[o].file);
          std::string program((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
          program += std::string("\nrun('") + k.name + "', " + k.other + ");\n";
          std::ofstream(jsFile) << program;
          command = std::string(others[o].program) + " " + jsFile;
        }
        if (!runOther(command, &otherResult, &ms)) {
          usable[o] = false;
          why[o] = "failed to run";
          continue;
        }
        if (!sameResult(otherResult, result)) {
          usable[o] = false;
          why[o] = "result " + otherResult + " differs";
          continue;
        }
        otherMs[o].push_back(ms);
        const double mine = others[o].script ? wall.back() : cpu.back();
        ratio[o].push_back(mine > 0 ? ms / mine : 0);
      }
    }
    const double ms = median(wall);
    std::printf("%-8s wmlscript %9.1f ms %7.1f ns/step (processor %.1f ms)  result %s (code %d)\n", k.name, ms,
                ms * 1e6 / k.steps, median(cpu), result.c_str(), code);
    if (std::string(k.name) == "floats") printSqrtFloor(static_cast<int>(k.steps));
    if (only != nullptr) continue;
    double fasterRatio = 0;
    for (int o = 0; o < 3; ++o) {
      if (!installed[o]) {
        std::printf("         %-9s not installed\n", others[o].program);
        continue;
      }
      if (!usable[o]) {
        std::printf("         %-9s %s\n", others[o].program, why[o].c_str());
        continue;
      }
      const double r = median(ratio[o]);
      std::printf("         %-9s %9.1f ms  ratio %.2f (%s)\n", others[o].program, median(otherMs[o]), r,
                  others[o].script ? "wall clock" : "processor time");
      if (others[o].script && (fasterRatio == 0 || r < fasterRatio)) fasterRatio = r;
    }
    if (fasterRatio > 0) {
      bool met = fasterRatio >= kGoalOverScripts;
      allMet = allMet && met;
      std::printf("         goal %.0fx the faster script interpreter: %s\n", kGoalOverScripts, met ? "met" : "MISSED");
    }
  }
  return allMet ? 0 : 2;
}
