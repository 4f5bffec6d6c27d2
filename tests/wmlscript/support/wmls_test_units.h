// Helpers of the WMLScript tests: fixture units, a loader that keeps its
// context for inspection, and a builder for units the compiler never
// writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "wmls_loader.h"

namespace wmlstest {

using Bytes = std::vector<uint8_t>;

inline std::string FixturePath(const std::string& name) {
  return std::string(KIVO_FIXTURES) + "/wmlscript/" + name;
}

inline Bytes ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ContextDeleter {
  void operator()(WmlsContext* c) const { wmlsFreeContext(c); }
};
using ContextPtr = std::unique_ptr<WmlsContext, ContextDeleter>;

// The referring and script URLs every fixture's access pragmas admit.
inline constexpr char kReferrer[] = "http://srv.test/c/deck.wml#start";
inline constexpr char kScriptUrl[] = "http://srv.test/c/unit.wmlsc#main()";

struct Loaded {
  int32_t status;
  ContextPtr context;
};

inline Loaded Load(const Bytes& unit, const char* referrer = kReferrer,
                   const char* scriptUrl = kScriptUrl) {
  static const uint8_t kNoBytes = 0;
  WmlsScriptCall call{};
  WmlsContext* c = nullptr;
  int32_t status = wmlsLoadUnit(static_cast<int32_t>(unit.size()),
                                unit.empty() ? &kNoBytes : unit.data(), referrer, scriptUrl,
                                &call, &c);
  if (c != nullptr) c->scriptCall = nullptr;  // the record above goes out of scope
  return {status, ContextPtr(c)};
}

// Appends the multi-byte form of a value.
inline void PutMb(Bytes& out, uint32_t value) {
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

// A unit of the given sections: header, constants (raw entries), pragmas
// (raw entries), function names and functions (raw), with counts in front.
struct UnitBuilder {
  Bytes constants, pragmas, names, functions;
  uint32_t constantCount = 0, pragmaCount = 0, nameCount = 0, functionCount = 0;

  void stringConstant(const std::string& s) {
    constants.push_back(4);
    PutMb(constants, static_cast<uint32_t>(s.size()));
    constants.insert(constants.end(), s.begin(), s.end());
    ++constantCount;
  }
  void intConstant(int8_t v) {
    constants.push_back(0);
    constants.push_back(static_cast<uint8_t>(v));
    ++constantCount;
  }
  void pragma(uint8_t kind, uint32_t index) {
    pragmas.push_back(kind);
    PutMb(pragmas, index);
    ++pragmaCount;
  }
  void function(uint8_t args, uint8_t locals, const Bytes& code) {
    functions.push_back(args);
    functions.push_back(locals);
    PutMb(functions, static_cast<uint32_t>(code.size()));
    functions.insert(functions.end(), code.begin(), code.end());
    ++functionCount;
  }
  void name(uint8_t index, const std::string& n) {
    names.push_back(index);
    names.push_back(static_cast<uint8_t>(n.size()));
    names.insert(names.end(), n.begin(), n.end());
    ++nameCount;
  }
  Bytes build() const {
    Bytes u{1};
    PutMb(u, 1);
    PutMb(u, constantCount);
    PutMb(u, 106);
    u.insert(u.end(), constants.begin(), constants.end());
    PutMb(u, pragmaCount);
    u.insert(u.end(), pragmas.begin(), pragmas.end());
    u.push_back(static_cast<uint8_t>(functionCount));
    u.push_back(static_cast<uint8_t>(nameCount));
    u.insert(u.end(), names.begin(), names.end());
    u.insert(u.end(), functions.begin(), functions.end());
    return u;
  }
};

}  // namespace wmlstest
