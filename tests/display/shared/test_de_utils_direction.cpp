// The direction of a text control on a right-to-left page: the control's
// mode word and the bidi object trade their settings, and a second call
// puts the engine's back.
#include <gtest/gtest.h>

#include "de_bidi.h"
#include "de_status.h"
#include "de_test_context.h"
#include "de_utils.h"
#include "xml_parser.h"

namespace {

// The instance's bidi object, with the two options the display engine trades.
class TestBidi {
 public:
  explicit TestBidi(MemContext* memory) { bidiCreate(memory, &bidi_); }
  ~TestBidi() { bidiDestroy(bidi_); }
  BidiContext* get() { return bidi_; }
  void set(uint32_t base, uint32_t override) {
    bidiSetOption(bidi_, kBidiOptionBaseDirection, &base);
    bidiSetOption(bidi_, kBidiOptionOverride, &override);
  }
  uint32_t base() const { return read(kBidiOptionBaseDirection); }
  uint32_t override() const { return read(kBidiOptionOverride); }

 private:
  uint32_t read(int32_t option) const {
    uint32_t value = 0;
    bidiGetOption(bidi_, option, &value);
    return value;
  }
  BidiContext* bidi_ = nullptr;
};

class Doc {
 public:
  explicit Doc(const char* text) {
    XMLParseInput input{};
    input.data = reinterpret_cast<const uint8_t*>(text);
    input.length = static_cast<uint32_t>(std::char_traits<char>::length(text));
    input.contentType = "text/html";
    zdi_XMLParse(&input, nullptr, &result_);
  }
  ~Doc() { zdi_XMLFreeResult(nullptr, &result_); }
  XMLParseResult* result() { return &result_; }

 private:
  XMLParseResult result_{};
};

TEST(DeUtilsDirection, ControlAndEngineTradeTheirDirection) {
  detest::TestContext t;
  TestBidi bidi(t->memory);
  bidi.set(2, 0);
  t->bidi = bidi.get();
  Doc doc("<html><body>x</body></html>");
  t.page()->document = doc.result();
  uint32_t mode = kDeDirRtl | kDeBidiEmbed | 0x7;
  deApplyTextDirection(t.get(), &mode);  // not a right-to-left page: nothing
  EXPECT_EQ(mode, kDeDirRtl | kDeBidiEmbed | 0x7);
  EXPECT_EQ(bidi.base(), 2u);

  doc.result()->rightToLeft = 1;
  struct State {
    uint32_t base, override;  // of the engine
    uint32_t word;            // the engine's direction as the word carries it
  };
  const State states[] = {{2, 0, kDeBidiEmbed},
                          {1, 0, kDeDirRtl | kDeBidiEmbed},
                          {2, 1, kDeDirRtl | kDeBidiOverride},
                          {2, 2, kDeBidiOverride}};
  struct Case {
    uint32_t mode;
    uint32_t base, override;  // of the object while the control is made
  };
  const Case cases[] = {
      {kDeDirRtl | kDeBidiEmbed, 1, 0},
      {kDeDirRtl, 1, 0},
      {0, 2, 0},
      {kDeDirRtl | kDeBidiOverride, 2, 1},
      {0x8000 | kDeBidiOverride, 2, 2},
  };
  for (const State& state : states) {
    for (const Case& c : cases) {
      bidi.set(state.base, state.override);
      uint32_t word = c.mode | 0x7;
      deApplyTextDirection(t.get(), &word);
      EXPECT_EQ(bidi.base(), c.base) << std::hex << c.mode;
      EXPECT_EQ(bidi.override(), c.override) << std::hex << c.mode;
      EXPECT_EQ(word, state.word | 0x7) << std::hex << c.mode;
      deApplyTextDirection(t.get(), &word);  // the pair puts the engine's back
      EXPECT_EQ(bidi.base(), state.base) << std::hex << c.mode;
      EXPECT_EQ(bidi.override(), state.override) << std::hex << c.mode;
      uint32_t control =
          ((c.mode & kDeDirField) == kDeDirRtl ? kDeDirRtl : 0) |
          ((c.mode & kDeBidiField) == kDeBidiOverride ? kDeBidiOverride : kDeBidiEmbed);
      EXPECT_EQ(word, control | 0x7) << std::hex << c.mode;
    }
  }
  // Both unicode-bidi bits: the object keeps its settings, the word takes them.
  bidi.set(1, 0);
  uint32_t word = kDeBidiField;
  deApplyTextDirection(t.get(), &word);
  EXPECT_EQ(bidi.base(), 1u);
  EXPECT_EQ(word, kDeDirRtl | kDeBidiEmbed);
  t.page()->document = nullptr;
}

}  // namespace
