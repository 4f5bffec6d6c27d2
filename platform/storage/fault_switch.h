// The stand-in's test switches that end the process, or fail one call, at the n-th counted
// operation of a store (file writes, flushes and replaces; registry value writes), so tests
// can show that an interruption at any step loses nothing. Each store keeps one switch, set by
// its own call or by its environment variable "kill:N" / "fail:N" the first time it counts.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

class FaultSwitch {
 public:
  enum class Mode : std::uint8_t { Off, Kill, Fail };

  FaultSwitch(const char* environmentName, int exitCode) : env_(environmentName), exitCode_(exitCode) {}

  void Set(Mode mode, std::uint32_t nth) {
    std::lock_guard<std::mutex> lk(lock_);
    configured_ = true;
    mode_ = nth ? mode : Mode::Off;
    nth_ = nth;
    count_ = 0;
  }

  std::uint32_t Count() {
    std::lock_guard<std::mutex> lk(lock_);
    return count_;
  }

  // Counts one operation: false when the switch makes it fail (once, then the switch is off);
  // never returns when it kills.
  bool Pass() {
    std::lock_guard<std::mutex> lk(lock_);
    if (!configured_) ReadEnvironment();
    if (count_ < UINT32_MAX) ++count_;
    if (mode_ == Mode::Off || count_ != nth_) return true;
    if (mode_ == Mode::Kill) ::_exit(exitCode_);
    mode_ = Mode::Off;
    return false;
  }

 private:
  void ReadEnvironment() {
    configured_ = true;
    const char* env = std::getenv(env_);
    if (!env) return;
    Mode mode = Mode::Off;
    if (std::strncmp(env, "kill:", 5) == 0) mode = Mode::Kill;
    else if (std::strncmp(env, "fail:", 5) == 0) mode = Mode::Fail;
    else return;
    char* end = nullptr;
    unsigned long long n = std::strtoull(env + 5, &end, 10);
    if (end == env + 5 || *end || n == 0 || n > UINT32_MAX) return;
    mode_ = mode;
    nth_ = static_cast<std::uint32_t>(n);
  }

  const char* env_;
  int exitCode_;
  std::mutex lock_;
  bool configured_ = false;  // by the environment or by Set
  Mode mode_ = Mode::Off;
  std::uint32_t nth_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace plat
