// WMLScript kernels compiled by wmlsc (tests/fixtures/wmlscript/kernels):
// an integer loop of 10^7 steps, fib(30), 10^6 string steps (format and
// subString) and 10^6 Float.sqrt steps. Beside each, the same program in
// mujs, Duktape (duk) and Lua 5.4 when they are installed, each its own
// process timing its kernel inside (bench/kernels/); results are compared
// first. Prints ns per step and the ratios; the goal is at least 3x the
// faster of mujs and Duktape on each kernel, and the aim Lua's speed.
// Build it optimised for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_wmlscript && build/release/bench/bench_wmlscript
// A kernel's name as the argument runs that kernel alone and without the
// other interpreters (for instruction counts under callgrind).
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

bool have(const char* program) {
  std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(check.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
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
  for (const Kernel& k : kKernels) {
    if (only != nullptr && std::string(only) != k.name) continue;
    WmlsScriptCall call{};
    call.resultWanted = 1;
    std::string url = std::string("http://bench/k.wmlsc#") + k.call;
    auto t0 = Clock::now();
    int32_t code = wmlsExecute(static_cast<int32_t>(unit.size()), unit.data(), "http://bench/", url.c_str(), &call);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::string result = describe(call.result);
    wmlsFreeValue(&call.result);
    std::printf("%-8s wmlscript %9.1f ms %7.1f ns/step  result %s (code %d)\n", k.name, ms,
                ms * 1e6 / k.steps, result.c_str(), code);
    if (std::string(k.name) == "floats") printSqrtFloor(static_cast<int>(k.steps));
    if (only != nullptr) continue;
    double fastestScript = 0;
    struct Other {
      const char* program;
      const char* file;
      bool script;  // mujs and Duktape set the goal; Lua is the aim
    };
    for (const Other& o : {Other{"mujs", "kernels.js", true}, Other{"duk", "kernels.js", true},
                           Other{"lua5.4", "kernels.lua", false}}) {
      if (!have(o.program)) {
        std::printf("         %-9s not installed\n", o.program);
        continue;
      }
      std::string otherResult;
      double otherMs = 0;
      std::string command = std::string(o.program) + " " + kernels + o.file + " " + k.name + " " + k.other;
      if (o.script) {
        // Neither reads command-line arguments: the call is appended to a
        // copy of the kernels.
        std::ifstream js(kernels + o.file);
        std::string program((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
        program += std::string("\nrun('") + k.name + "', " + k.other + ");\n";
        std::ofstream(jsFile) << program;
        command = std::string(o.program) + " " + jsFile;
      }
      if (!runOther(command, &otherResult, &otherMs)) {
        std::printf("         %-9s failed to run\n", o.program);
        continue;
      }
      if (!sameResult(otherResult, result)) {
        std::printf("         %-9s result %s differs\n", o.program, otherResult.c_str());
        continue;
      }
      std::printf("         %-9s %9.1f ms  ratio %.2f\n", o.program, otherMs, otherMs / ms);
      if (o.script && (fastestScript == 0 || otherMs < fastestScript)) fastestScript = otherMs;
    }
    if (fastestScript > 0) {
      bool met = fastestScript / ms >= kGoalOverScripts;
      allMet = allMet && met;
      std::printf("         goal %.0fx the faster script interpreter: %s\n", kGoalOverScripts, met ? "met" : "MISSED");
    }
  }
  return allMet ? 0 : 2;
}
