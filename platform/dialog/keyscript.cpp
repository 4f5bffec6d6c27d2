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
#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/screen.h"
#include "plat/sdlview.h"
#include "plat/thread.h"

namespace plat {
namespace {

// The kinds of step a line can ask for. Up, Down and Press post key messages, Type posts
// characters, and Png and Dump do their work without ending the idle moment, so the step after
// them can run in the same KeyScriptIdle call.
enum class Kind { Press, Down, Up, Type, Wait, Sleep, Clock, Png, Dump };

// One parsed line. Which fields count depends on kind: vk for the three key kinds, repeat for
// Press alone, waitMs for Wait, Sleep and Clock, path for Png and Dump. The initial values are
// what a line gets when it leaves an optional number out.
struct Step {
  Kind kind;
  std::uint32_t vk = 0;
  std::uint32_t repeat = 1;
  std::int32_t waitMs = kKeyScriptDefaultWaitMs;
  std::string path;
  std::u16string text;  // type: the units, in order
};

// A loaded script and how far it has run. waiting, waitUntil and typed belong to the step at next
// and are shared by all steps, so a step has to reset what it used before next moves on; otherwise
// a later wait would start with an old deadline or a later text in its middle. A status other than
// kKeyScriptOk stops the script for good.
struct Script {
  std::vector<Step> steps;
  std::size_t next = 0;
  std::int32_t status = kKeyScriptOk;
  std::vector<std::string> dumps;
  bool waiting = false;
  std::chrono::steady_clock::time_point waitUntil;
  std::size_t typed = 0;  // units of the current type step already sent
};

// Each thread has its own script, so loading, running and asking for the status must happen on the
// same thread. The idle probe below is shared by all threads.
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
  // Digits are tested before strtoul so that a single digit names the key of that character: "5"
  // gives 0x35, not code 5. A low code has to be written in another form, such as 0x8.
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    *vk = std::uint32_t(name[0]);
    return true;
  }
  char* end = nullptr;
  // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0, so "13", "0xD" and "015" all
  // give 13. The end pointer then refuses trailing letters, and the range check keeps codes within
  // 1 to 0xFE.
  unsigned long v = std::strtoul(name.c_str(), &end, 0);
  if (name.empty() || *end || v == 0 || v > 0xFE) return false;
  *vk = std::uint32_t(v);
  return true;
}

// One UTF-8 sequence at text[*at] as a code point; false for a malformed, overlong or surrogate
// sequence.
bool NextCodePoint(const std::string& text, std::size_t* at, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(text[*at]);
  // The lead byte gives the number of continuation bytes: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives
  // 3. A stray continuation byte such as 0x80 gives -1 and is refused. The length check that
  // follows keeps the loop from reading past the end of the text.
  int extra = b0 < 0x80 ? 0 : (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || *at + std::size_t(extra) >= text.size() + (extra == 0 ? 1 : 0)) return false;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
  // three continuation bytes. For 0xC3 0xA9 this starts with 3, and the loop makes (3 << 6) | 0x29
  // = 0xE9.
  char32_t cp = extra == 0 ? b0 : char32_t(b0 & (0x3F >> extra));
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(text[*at + std::size_t(i)]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The least code point each length may carry, indexed by the count of continuation bytes. 0xC0
  // 0x80 decodes to 0, which is below 0x80, and is refused as overlong.
  static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *at += std::size_t(extra) + 1;
  *out = cp;
  return true;
}

// Appends the code point as one UTF-16 unit, or as a surrogate pair from 0x10000 up: 0x1F600 less
// 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void PutCodePoint(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(char16_t(cp));
  } else {
    cp -= 0x10000;
    out->push_back(char16_t(0xD800 + (cp >> 10)));
    out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

// The text of a type step: one word without blanks, or a double-quoted text in which \\, \",
// \t, \r, \n and \uXXXX (one UTF-16 unit) stand for themselves. Nothing may follow it.
bool ParseText(const std::string& rest, std::u16string* out) {
  std::size_t at = rest.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  // Without an opening quote the word is taken as it stands: backslashes are ordinary characters
  // and a second word makes the line fail.
  if (rest[at] != '"') {
    const std::size_t end = rest.find_first_of(" \t", at);
    if (end != std::string::npos && rest.find_first_not_of(" \t", end) != std::string::npos) return false;
    const std::string word = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (std::size_t i = 0; i < word.size();) {
      char32_t cp;
      if (!NextCodePoint(word, &i, &cp)) return false;
      PutCodePoint(cp, out);
    }
    return out->size() <= kKeyScriptMaxText;
  }
  // Each pass leaves at on the next unread character, and the break leaves it on the closing
  // quote, which the final check relies on when it looks from at + 1. An empty pair of quotes is
  // accepted and gives a step that types nothing.
  for (++at;;) {
    if (at >= rest.size()) return false;  // no closing quote
    const char c = rest[at];
    if (c == '"') break;
    if (c == '\\') {
      if (++at >= rest.size()) return false;
      const char e = rest[at++];
      switch (e) {
        case '\\': out->push_back(u'\\'); break;
        case '"': out->push_back(u'"'); break;
        case 't': out->push_back(u'\t'); break;
        case 'r': out->push_back(u'\r'); break;
        case 'n': out->push_back(u'\n'); break;
        case 'u': {
          if (at + 4 > rest.size()) return false;
          char16_t unit = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = rest[at++];
            const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (v < 0) return false;
            unit = char16_t(unit << 4 | v);
          }
          out->push_back(unit);
          break;
        }
        default:
          return false;
      }
    } else {
      char32_t cp;
      if (!NextCodePoint(rest, &at, &cp)) return false;
      PutCodePoint(cp, out);
    }
    if (out->size() > kKeyScriptMaxText) return false;
  }
  return rest.find_first_not_of(" \t", at + 1) == std::string::npos;
}

// Where a comment starts: the first "#" outside a double-quoted text.
std::size_t CommentStart(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash inside quotes hides the next character, so an escaped quote does not end the
    // text and a "#" after it still belongs to the text.
    if (quoted && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return i;
    }
  }
  return std::string::npos;
}

// Turns one line, already free of its comment, into a step; false refuses the line. When nothing
// follows an optional number's place, the extraction fails before it writes, so the defaults of
// Step stay: "key up" presses once.
bool ParseLine(const std::string& line, Step* out) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::string arg;
  if (word == "key" || word == "down" || word == "up") {
    out->kind = word == "key" ? Kind::Press : word == "down" ? Kind::Down : Kind::Up;
    if (!(in >> arg) || !KeyName(arg, &out->vk)) return false;
    if (word == "key" && in >> out->repeat && (out->repeat < 1 || out->repeat > 100)) return false;
  } else if (word == "type") {
    out->kind = Kind::Type;
    // The text is read as the raw rest of the line, not word by word, because blanks inside quotes
    // count. ParseText does its own check for trailing words, so this branch returns directly.
    std::string rest;
    std::getline(in, rest);
    return ParseText(rest, &out->text);
  } else if (word == "wait") {
    out->kind = Kind::Wait;
    if (in >> out->waitMs && (out->waitMs < 0 || out->waitMs > 600000)) return false;
  } else if (word == "sleep") {
    out->kind = Kind::Sleep;
    if (!(in >> out->waitMs) || out->waitMs < 0 || out->waitMs > 600000) return false;
  } else if (word == "clock") {
    out->kind = Kind::Clock;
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

// True when the calling thread has no message waiting. The peek leaves a found message in the
// queue for the normal loop.
bool QueueIdle() {
  Msg m;
  return !PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
}

// Runs once in the whole process, so the script lands on the thread that first calls
// KeyScriptIdle. An unset or empty variable loads nothing; a file that cannot be opened gives the
// same status as a bad line.
void LoadFromEnvironment() {
  const char* path = std::getenv("KIVO_KEYS");
  if (!path || !*path) return;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!in || KeyScriptLoad(text.str(), &error) != kKeyScriptOk) tScript.status = kKeyScriptErrLine;
}

// The window that decides whether input is posted at all: the focus, else the active window, else
// the foreground window if this thread owns it. With none of these, KeyInject and CharInject drop
// the input.
HWND KeyTarget() {
  HWND focus = GetFocus();
  if (!focus) focus = GetActiveWindow();
  if (!focus) {
    HWND fg = GetForegroundWindow();
    if (fg && GetWindowThreadId(fg) == GetCurrentThreadId()) focus = fg;
  }
  return focus;
}

}  // namespace

// Keys and characters go in order to whichever window has the focus when each is taken, as
// typed keys do: a key that moves the focus sends the ones after it to the new focus.
void KeyInject(std::uint32_t vk, bool down, std::uint32_t repeat, bool previouslyDown) {
  if (!KeyTarget()) return;
  // The low word holds the repeat count, bit 30 says the key was down before, and bit 31 marks a
  // release. With a count of 1, a first press gives 0x00000001, a repeated press 0x40000001 and a
  // release 0xC0000001.
  LPARAM lp = LPARAM(repeat & 0xFFFF);
  if (previouslyDown || !down) lp |= LPARAM(1) << 30;
  if (!down) lp |= LPARAM(std::uint32_t(1) << 31);
  PostInputMessage(down ? WM_KEYDOWN : WM_KEYUP, vk, lp);
}

void CharInject(char16_t unit) {
  if (KeyTarget()) PostInputMessage(WM_CHAR, unit, 1);
}

void KeyScriptAttachSdlView() {
  SdlViewSetKeySink([](int key, bool down, bool repeat) {
    if (key > 0 && key < 0x100) KeyInject(std::uint32_t(key), down, 1, repeat);
  });
  SdlViewSetCharSink([](char16_t unit) { CharInject(unit); });
}

// Parses into a local script and replaces the thread's script only when every line is good, so a
// failed load leaves the old one running. A good load also clears the old position, status and
// dumps. The error names the line by its number, blank and comment lines counted.
std::int32_t KeyScriptLoad(const std::string& text, std::string* error) {
  Script s;
  std::istringstream in(text);
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t hash = CommentStart(line);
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

// Runs steps until one has posted something. True means a message was posted and the caller's loop
// should go round again; false means that messages are still waiting, or that the script is
// finished or stopped by an error.
bool KeyScriptIdle() {
  std::call_once(gEnvOnce, LoadFromEnvironment);
  Script& s = tScript;
  while (s.status == kKeyScriptOk && s.next < s.steps.size()) {
    if (!QueueIdle()) return false;
    Step& step = s.steps[s.next];
    switch (step.kind) {
      case Kind::Press:
        // From the second press on, the key counts as already held, and one release ends them all:
        // "key down 3" posts three WM_KEYDOWN, the last two with bit 30 set, and one WM_KEYUP.
        for (std::uint32_t i = 0; i < step.repeat; ++i) KeyInject(step.vk, true, 1, i > 0);
        KeyInject(step.vk, false);
        ++s.next;
        return true;
      case Kind::Type: {
        // One character per idle moment, so each is handled (and may move the focus) before
        // the next; a surrogate pair goes as its two units together.
        if (s.typed >= step.text.size()) {
          s.typed = 0;
          ++s.next;
          continue;
        }
        const char16_t unit = step.text[s.typed++];
        CharInject(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF && s.typed < step.text.size() && step.text[s.typed] >= 0xDC00 &&
            step.text[s.typed] <= 0xDFFF)
          CharInject(step.text[s.typed++]);
        return true;
      }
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
        // The probe is asked before the deadline is looked at, so "wait 0" still passes when the
        // probe is content at once. Without a probe the step passes immediately.
        if (!gProbe || gProbe(gProbeContext)) {
          s.waiting = false;
          ++s.next;
          continue;
        }
        if (now >= s.waitUntil) {
          // A timeout leaves next where it is and ends the script through its status; the
          // remaining steps never run.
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
        // The deadline is on the steady clock, so advancing the virtual clock does not shorten a
        // sleep. The short pause keeps this polling from using a whole processor, and the WM_NULL
        // brings the loop back here.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        PostMessage(nullptr, WM_NULL, 0, 0);
        return true;
      }
      case Kind::Clock:
        // The due timers run before the next step.
        if (VirtualClockActive()) VirtualClockAdvance(std::uint64_t(step.waitMs));
        // When no virtual clock is active the step changes no time, but it still ends this idle
        // moment.
        ++s.next;
        PostMessage(nullptr, WM_NULL, 0, 0);
        return true;
      case Kind::Png:
        // The loop condition sees the changed status, so a failed write stops the script before
        // its next step.
        if (ScreenWritePng(step.path) != 0) s.status = kKeyScriptErrWrite;
        ++s.next;
        continue;
      case Kind::Dump: {
        std::string tree = DumpWindowTree();
        // A dump without a path is kept in memory for KeyScriptDumps, in the order taken.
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

// False after an error too, even with steps left, so a caller waiting for the end must read
// KeyScriptStatus to tell success from failure.
bool KeyScriptPending() { return tScript.status == kKeyScriptOk && tScript.next < tScript.steps.size(); }
std::int32_t KeyScriptStatus() { return tScript.status; }
std::vector<std::string> KeyScriptDumps() { return tScript.dumps; }

void KeyScriptSetIdleProbe(IdleProbe probe, void* context) {
  gProbe = probe;
  gProbeContext = context;
}

}  // namespace plat
