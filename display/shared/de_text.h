// Private helpers of the display engine's text work: a growing UTF-16
// buffer from a memory context, and the escaping pair shared by the URL
// utilities and the WML variable conversions.
#pragma once
#include <cstdint>
#include <cstring>

#include "cutils_mem.h"

namespace de {

// The longest text a builder makes. A deck can reference one large variable
// many times; beyond this the build fails as if memory had run out, instead
// of growing with the square of the deck.
inline constexpr uint32_t kMaxBuiltUnits = 1u << 22;

// A UTF-16 text under construction; on any failure `failed` is set and the
// text is freed, and later appends do nothing.
class WideBuilder {
 public:
  WideBuilder(MemContext* memory, uint32_t initialUnits) : memory_(memory) {
    reserve(initialUnits);
  }
  ~WideBuilder() { zdi_CUtilsMemFree(memory_, text_); }
  WideBuilder(const WideBuilder&) = delete;
  WideBuilder& operator=(const WideBuilder&) = delete;

  void add(char16_t unit) { addSpan(&unit, 1); }
  void addSpan(const char16_t* units, uint32_t count) {
    if (failed_ || count == 0) return;
    if (count > kMaxBuiltUnits - length_) {
      fail();
      return;
    }
    if (!reserve(length_ + count)) return;
    std::memcpy(text_ + length_, units, count * sizeof(char16_t));
    length_ += count;
  }
  void addAscii(const char* bytes) {
    while (*bytes != 0) add(static_cast<char16_t>(static_cast<uint8_t>(*bytes++)));
  }
  void markFailed() { fail(); }
  bool failed() const { return failed_; }
  uint32_t length() const { return length_; }
  // The terminated text, handed to the caller; null after a failure.
  char16_t* release() {
    if (failed_ || !reserve(length_)) return nullptr;
    text_[length_] = 0;
    char16_t* out = text_;
    text_ = nullptr;
    return out;
  }

 private:
  // Room for `units` units and a terminator.
  bool reserve(uint32_t units) {
    if (failed_) return false;
    if (units < capacity_) return true;
    uint64_t wanted = uint64_t{capacity_} * 2;
    if (wanted < uint64_t{units} + 1) wanted = uint64_t{units} + 1;
    if (wanted > kMaxBuiltUnits + 1) wanted = kMaxBuiltUnits + 1;
    if (wanted < uint64_t{units} + 1) return fail();
    auto* grown = static_cast<char16_t*>(
        zdi_CUtilsMemAlloc(memory_, static_cast<uint32_t>(wanted), sizeof(char16_t)));
    if (grown == nullptr) return fail();
    if (text_ != nullptr) {
      std::memcpy(grown, text_, length_ * sizeof(char16_t));
      zdi_CUtilsMemFree(memory_, text_);
    }
    text_ = grown;
    capacity_ = static_cast<uint32_t>(wanted);
    return true;
  }
  bool fail() {
    failed_ = true;
    zdi_CUtilsMemFree(memory_, text_);
    text_ = nullptr;
    return false;
  }

  MemContext* memory_;
  char16_t* text_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  bool failed_ = false;
};

// A starting size for a builder, computed without wrapping: a size past the
// bound makes the builder fail at once, as the bound says.
inline uint32_t builderSize(uint64_t units) {
  return units > kMaxBuiltUnits + uint64_t{1} ? kMaxBuiltUnits + 1 : static_cast<uint32_t>(units);
}

inline uint32_t wideLength(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Escaping: each character as its UTF-8 bytes; letters, digits and "_-.*"
// kept, every other byte "%" and two hexadecimal digits.
struct EscapeStyle {
  bool upperCase;  // "%2F" rather than "%2f"
  bool spacePlus;  // a space becomes "+" rather than "%20"
};
// A new text, or null when memory runs out.
char16_t* escapeText(MemContext* memory, const char16_t* text, EscapeStyle style);
// "%" and two hexadecimal digits give a byte ("%00" stays as written); runs
// of such bytes that are valid UTF-8 give their characters, other bytes the
// unit of their value; "+" gives a space.
char16_t* unescapeText(MemContext* memory, const char16_t* text);

}  // namespace de
