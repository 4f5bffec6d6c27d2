// The key script: parsed once into steps, run one idle moment at a time on the thread that
// loaded it. A key step posts its messages and ends the idle moment, so the next step only runs
// once they and everything they caused have been handled.
#include "plat/keyscript.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "dialog_internal.h"
#include "plat/dialog.h"
#include "plat/screen.h"
#include "plat/sdlview.h"
#include "plat/thread.h"

namespace plat {
namespace {

enum class Kind { Press, Down, Up, Wait, Sleep, Png, Dump };

struct Step {
  Kind kind;
  std::uint32_t vk = 0;
  std::uint32_t repeat = 1;
  std::int32_t waitMs = kKeyScriptDefaultWaitMs;
  std::string path;
};

struct Script {
  std::vector<Step> steps;
  std::size_t next = 0;
  std::int32_t status = kKeyScriptOk;
  std::vector<std::string> dumps;
  bool waiting = false;
  std::chrono::steady_clock::time_point waitUntil;
};

thread_local Script tScript;
IdleProbe gProbe = nullptr;
void* gProbeContext = nullptr;
std::once_flag gEnvOnce;

bool KeyName(const std::string& name, std::uint32_t* vk) {
  static const struct {
    const char* name;
    std::uint32_t vk;
  } kNames[] = {{"up", VK_UP},       {"down", VK_DOWN},     {"left", VK_LEFT}, {"right", VK_RIGHT},
                {"return", VK_RETURN}, {"enter", VK_RETURN}, {"f1", VK_F1},     {"f2", VK_F2},
                {"back", 0x1B},      {"star", VK_TSTAR},    {"pound", VK_TPOUND}};
  for (const auto& k : kNames)
    if (name == k.name) {
      *vk = k.vk;
      return true;
    }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    *vk = std::uint32_t(name[0]);
    return true;
  }
  char* end = nullptr;
  unsigned long v = std::strtoul(name.c_str(), &end, 0);
  if (name.empty() || *end || v == 0 || v > 0xFE) return false;
  *vk = std::uint32_t(v);
  return true;
}

bool ParseLine(const std::string& line, Step* out) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::string arg;
  if (word == "key" || word == "down" || word == "up") {
    out->kind = word == "key" ? Kind::Press : word == "down" ? Kind::Down : Kind::Up;
    if (!(in >> arg) || !KeyName(arg, &out->vk)) return false;
    if (word == "key" && in >> out->repeat && (out->repeat < 1 || out->repeat > 100)) return false;
  } else if (word == "wait") {
    out->kind = Kind::Wait;
    if (in >> out->waitMs && (out->waitMs < 0 || out->waitMs > 600000)) return false;
  } else if (word == "sleep") {
    out->kind = Kind::Sleep;
    if (!(in >> out->waitMs) || out->waitMs < 0 || out->waitMs > 600000) return false;
  } else if (word == "png") {
    out->kind = Kind::Png;
    if (!(in >> out->path)) return false;
  } else if (word == "dump") {
    out->kind = Kind::Dump;
    in >> out->path;
  } else {
    return false;
  }
  std::string extra;
  return !(in >> extra);
}

bool QueueIdle() {
  Msg m;
  return !PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
}

void LoadFromEnvironment() {
  const char* path = std::getenv("KIVO_KEYS");
  if (!path || !*path) return;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!in || KeyScriptLoad(text.str(), &error) != kKeyScriptOk) tScript.status = kKeyScriptErrLine;
}

}  // namespace

void KeyInject(std::uint32_t vk, bool down, std::uint32_t repeat, bool previouslyDown) {
  HWND focus = GetFocus();
  if (!focus) focus = GetActiveWindow();
  if (!focus) {
    HWND fg = GetForegroundWindow();
    if (fg && GetWindowThreadId(fg) == GetCurrentThreadId()) focus = fg;
  }
  if (!focus) return;
  LPARAM lp = LPARAM(repeat & 0xFFFF);
  if (previouslyDown || !down) lp |= LPARAM(1) << 30;
  if (!down) lp |= LPARAM(std::uint32_t(1) << 31);
  PostMessage(focus, down ? WM_KEYDOWN : WM_KEYUP, vk, lp);
}

void KeyScriptAttachSdlView() {
  SdlViewSetKeySink([](int key, bool down) {
    if (key > 0 && key < 0x100) KeyInject(std::uint32_t(key), down);
  });
}

std::int32_t KeyScriptLoad(const std::string& text, std::string* error) {
  Script s;
  std::istringstream in(text);
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Step step{};
    if (!ParseLine(line, &step) || s.steps.size() >= kKeyScriptMaxSteps) {
      if (error) *error = "line " + std::to_string(no) + ": " + line;
      return kKeyScriptErrLine;
    }
    s.steps.push_back(step);
  }
  tScript = std::move(s);
  return kKeyScriptOk;
}

bool KeyScriptIdle() {
  std::call_once(gEnvOnce, LoadFromEnvironment);
  Script& s = tScript;
  while (s.status == kKeyScriptOk && s.next < s.steps.size()) {
    if (!QueueIdle()) return false;
    Step& step = s.steps[s.next];
    switch (step.kind) {
      case Kind::Press:
        for (std::uint32_t i = 0; i < step.repeat; ++i) KeyInject(step.vk, true, 1, i > 0);
        KeyInject(step.vk, false);
        ++s.next;
        return true;
      case Kind::Down:
      case Kind::Up:
        KeyInject(step.vk, step.kind == Kind::Down);
        ++s.next;
        return true;
      case Kind::Wait: {
        const auto now = std::chrono::steady_clock::now();
        if (!s.waiting) {
          s.waiting = true;
          s.waitUntil = now + std::chrono::milliseconds(step.waitMs);
        }
        if (!gProbe || gProbe(gProbeContext)) {
          s.waiting = false;
          ++s.next;
          continue;
        }
        if (now >= s.waitUntil) {
          s.status = kKeyScriptErrTimeout;
          return false;
        }
        PostMessage(nullptr, WM_NULL, 0, 0);  // come back soon: the probe is polled
        return true;
      }
      case Kind::Sleep: {
        // The program runs on meanwhile: its timers fire, pages arrive.
        const auto now = std::chrono::steady_clock::now();
        if (!s.waiting) {
          s.waiting = true;
          s.waitUntil = now + std::chrono::milliseconds(step.waitMs);
        }
        if (now >= s.waitUntil) {
          s.waiting = false;
          ++s.next;
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        PostMessage(nullptr, WM_NULL, 0, 0);
        return true;
      }
      case Kind::Png:
        if (ScreenWritePng(step.path) != 0) s.status = kKeyScriptErrWrite;
        ++s.next;
        continue;
      case Kind::Dump: {
        std::string tree = DumpWindowTree();
        if (step.path.empty()) {
          s.dumps.push_back(tree);
        } else {
          std::ofstream out(step.path, std::ios::binary);
          out << tree;
          if (!out) s.status = kKeyScriptErrWrite;
        }
        ++s.next;
        continue;
      }
    }
  }
  return false;
}

bool KeyScriptPending() { return tScript.status == kKeyScriptOk && tScript.next < tScript.steps.size(); }
std::int32_t KeyScriptStatus() { return tScript.status; }
std::vector<std::string> KeyScriptDumps() { return tScript.dumps; }

void KeyScriptSetIdleProbe(IdleProbe probe, void* context) {
  gProbe = probe;
  gProbeContext = context;
}

}  // namespace plat
