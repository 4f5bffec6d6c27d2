// Character-set decoders and encoders. The tables are checked cell by cell
// against glibc's iconv converters (a data set independent of the ones the
// tables were generated from); where the decoders depart from the published
// code pages, the departures are written out here and nowhere else may the
// two differ.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cutils_charset.h"

namespace {

// Decodes bytes (a terminator is added) and returns the units, or the status.
struct Decoded {
  int32_t status;
  int32_t count;
  std::u16string text;
};

Decoded decode(CUtilsCharsetDecoder decoder, const std::string& bytes,
               CUtilsEntityCallback callback = nullptr) {
  std::string source = bytes;
  source.push_back('\0');
  source.push_back('\0');  // the UTF-16 forms end at a zero unit
  std::vector<char16_t> out(bytes.size() + 2, u'\xCCCC');
  int32_t count = static_cast<int32_t>(out.size());
  const int32_t status = decoder(source.data(), callback, &count, out.data());
  Decoded d{status, count, {}};
  if (status == 0 || status == kCUtilsCharsetRightToLeft) d.text.assign(out.data(), count - 1);
  return d;
}

std::u16string units(const Decoded& d) { return d.text; }

// One glibc converter to UTF-32LE.
class Iconv {
 public:
  explicit Iconv(const char* charset) : cd_(iconv_open("UTF-32LE", charset)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The code points of bytes, or none when the converter rejects them.
  std::optional<std::vector<uint32_t>> operator()(const std::string& bytes) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in = bytes;
    char out[64];
    char* ip = in.data();
    size_t il = in.size();
    char* op = out;
    size_t ol = sizeof out;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    // Converters that combine characters hold the last one back until flushed.
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
    std::vector<uint32_t> cps;
    for (char* p = out; p < op; p += 4) {
      uint32_t cp;
      std::memcpy(&cp, p, 4);
      cps.push_back(cp);
    }
    return cps;
  }

 private:
  iconv_t cd_;
};

// A single byte as the reference gives it: its code point, or the byte's own
// value where the code page leaves it undefined.
uint32_t referenceByte(Iconv& conv, uint8_t b) {
  auto cps = conv(std::string(1, static_cast<char>(b)));
  return cps && cps->size() == 1 ? (*cps)[0] : b;
}

TEST(CharsetLookup, FindsTheLongestNameInsideTheGivenOne) {
  struct Case {
    const char* name;
    CUtilsCharsetDecoder expected;
  } cases[] = {
      {"utf-8", zdi_CUtilsCharsetDecodeUtf8},
      {"UTF-8", zdi_CUtilsCharsetDecodeUtf8},
      {"x-utf-8", zdi_CUtilsCharsetDecodeUtf8},
      {"text/html; charset=Utf-8", zdi_CUtilsCharsetDecodeUtf8},
      {"WiNdOwS-1252", zdi_CUtilsCharsetDecodeCp1252},
      {"cp1252", zdi_CUtilsCharsetDecodeCp1252},
      {"iso-8859-15", zdi_CUtilsCharsetDecodeIso8859_15},
      {"ISO-8859-1", zdi_CUtilsCharsetDecodeIso8859_1},
      {"iso-8859-10", zdi_CUtilsCharsetDecodeIso8859_10},
      {"iso-8859-16", zdi_CUtilsCharsetDecodeIso8859_16},
      {"utf-16", zdi_CUtilsCharsetDecodeUtf16},
      {"utf-16be", zdi_CUtilsCharsetDecodeUtf16},
      {"UTF-16LE", zdi_CUtilsCharsetDecodeUtf16Le},
      {"ucs-2", zdi_CUtilsCharsetDecodeUcs2},
      {"gb2312", zdi_CUtilsCharsetDecodeGbk},
      {"GB-2312", zdi_CUtilsCharsetDecodeGbk},
      {"gbk", zdi_CUtilsCharsetDecodeGbk},
      {"Big5", zdi_CUtilsCharsetDecodeBig5},
      {"Shift_JIS", zdi_CUtilsCharsetDecodeShiftJis},
      {"EUC-JP", zdi_CUtilsCharsetDecodeEucJp},
      {"windows-874", zdi_CUtilsCharsetDecodeTis620},
      {"TIS-620", zdi_CUtilsCharsetDecodeTis620},
      {"windows-1258", zdi_CUtilsCharsetDecodeCp1258},
  };
  for (const Case& c : cases) {
    CUtilsCharsetDecoder d = nullptr;
    EXPECT_EQ(zdi_CUtilsCharsetGetDecoder(c.name, &d), 0) << c.name;
    EXPECT_EQ(d, c.expected) << c.name;
  }
  for (const char* unknown : {"latin1", "", "utf8", "koi8-r", "shift-jis"}) {
    CUtilsCharsetDecoder d = zdi_CUtilsCharsetDecodeUtf8;
    EXPECT_EQ(zdi_CUtilsCharsetGetDecoder(unknown, &d), kCUtilsCharsetUnknown) << unknown;
    EXPECT_EQ(d, nullptr) << unknown;
  }
  CUtilsCharsetEncoder e = nullptr;
  EXPECT_EQ(zdi_CUtilsCharsetGetEncoder("charset=UTF-8", &e), 0);
  EXPECT_EQ(e, zdi_CUtilsCharsetEncodeUtf8);
  EXPECT_EQ(zdi_CUtilsCharsetGetEncoder("gbk", &e), kCUtilsCharsetUnknown);
  EXPECT_EQ(e, nullptr);
}

int32_t ampCallback(const char* text, char16_t* unit, int32_t* consumed) {
  if (std::strncmp(text, "&amp;", 5) == 0) {
    *unit = u'&';
    *consumed = 5;
    return 0;
  }
  if (std::strncmp(text, "&#x5D0;", 7) == 0) {
    *unit = 0x05D0;
    *consumed = 7;
    return 0;
  }
  return -1;
}

TEST(CharsetLoop, CountsEverythingAndStoresWhatFits) {
  const char* text = "abcdef";
  char16_t out[8] = {};
  int32_t count = 4;
  EXPECT_EQ(zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, out), kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(std::u16string(out, 4), std::u16string(u"abc\0", 4));  // no terminator written

  count = 6;  // one short of the terminator
  EXPECT_EQ(zdi_CUtilsCharsetDecodeGbk(text, nullptr, &count, out), kCUtilsCharsetOutputTooSmall);
  count = 7;
  EXPECT_EQ(zdi_CUtilsCharsetDecodeGbk(text, nullptr, &count, out), 0);
  EXPECT_EQ(std::u16string(out), u"abcdef");

  count = 0;  // size query
  EXPECT_EQ(zdi_CUtilsCharsetDecodeShiftJis("\x82\xA0x", nullptr, &count, nullptr),
            kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 3);

  count = 4;
  EXPECT_EQ(zdi_CUtilsCharsetDecodeUtf8(nullptr, nullptr, &count, out), kCUtilsBadArgument);
  EXPECT_EQ(zdi_CUtilsCharsetDecodeUtf8(text, nullptr, nullptr, out), kCUtilsBadArgument);
  EXPECT_EQ(zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, nullptr), kCUtilsBadArgument);
}

TEST(CharsetLoop, ReferencesGoThroughTheCallbackInEveryByteDecoder) {
  for (auto decoder : {zdi_CUtilsCharsetDecodeUtf8, zdi_CUtilsCharsetDecodeCp1252,
                       zdi_CUtilsCharsetDecodeIso8859_1, zdi_CUtilsCharsetDecodeGbk,
                       zdi_CUtilsCharsetDecodeEucJp}) {
    EXPECT_EQ(units(decode(decoder, "a&amp;b", ampCallback)), u"a&b");
    EXPECT_EQ(units(decode(decoder, "a&amp;b")), u"a&amp;b");
    EXPECT_EQ(units(decode(decoder, "&bogus;&", ampCallback)), u"&bogus;&");
  }
  // A reference to a right-to-left character sets the status like any other.
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeUtf8, "x&#x5D0;", ampCallback).status,
            kCUtilsCharsetRightToLeft);
  // A trail byte is never taken for a reference: 0x81 0x26 is one (undefined) sequence.
  EXPECT_EQ(units(decode(zdi_CUtilsCharsetDecodeGbk, "\x81&amp;", ampCallback)), u"\xFFFF" u"amp;");
}

TEST(CharsetLoop, RightToLeftStatusIsStickyAndOnlyForStoredCharacters) {
  Decoded d = decode(zdi_CUtilsCharsetDecodeCp1255, "a\xE0z");
  EXPECT_EQ(d.status, kCUtilsCharsetRightToLeft);
  EXPECT_EQ(d.text, u"a\x05D0z");
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeCp1255, "\xAA").text, u"\x00D7");
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeCp1255, "\xAA").status, 0);
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeCp1256, "\xC7").status, kCUtilsCharsetRightToLeft);
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeUtf8, "\xD8\xA7 abc").status, kCUtilsCharsetRightToLeft);
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeUtf8, "abc \xD9\xA0").status, kCUtilsCharsetRightToLeft);
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeUtf8, "abc 123").status, 0);
}

TEST(CharsetUtf8, DecodesUpToThreeBytesAndKeepsBadBytesAsThemselves) {
  struct Case {
    const char* bytes;
    std::u16string expected;
  } cases[] = {
      {"\xC3\xA9", u"\x00E9"},
      {"\xC3\x41", u"\x00C3" u"A"},
      {"\xE2\x82", u"\x00E2\x0082"},
      {"\xE2\x82\xAC", u"\x20AC"},
      {"\xEF\xBF\xBF", u"\xFFFF"},
      {"\x80\xBF", u"\x0080\x00BF"},
      {"\xE2\x82\x41", u"\x00E2\x0082" u"A"},
      {"\xC3", u"\x00C3"},
      {"a\xDF\xBFz", u"a\x07FFz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(units(decode(zdi_CUtilsCharsetDecodeUtf8, c.bytes)), c.expected) << c.bytes;
  }
}

// Characters beyond the first plane come out as a surrogate pair; only the
// well-formed four-byte form does.
TEST(CharsetUtf8, FourByteFormsGiveSurrogatePairs) {
  struct Case {
    const char* bytes;
    std::u16string expected;
  } cases[] = {
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xF0\x90\x80\x80", u"\xD800\xDC00"},       // the first
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},       // the last
      {"a\xF0\x9D\x94\xB8z", u"a\xD835\xDD38z"},
      {"\xF0\x8F\xBF\xBF", u"\x00F0\x008F\x00BF\x00BF"},  // over-long
      {"\xF4\x90\x80\x80", u"\x00F4\x0090\x0080\x0080"},  // past U+10FFFF
      {"\xF7\xBF\xBF\xBF", u"\x00F7\x00BF\x00BF\x00BF"},
      {"\xED\xA0\x80", u"\xD800"},                    // an encoded surrogate keeps the three-byte rule
      {"\xF0\x9F\x98", u"\x00F0\x009F\x0098"},       // cut by the terminator
      {"\xF0\x9F\x98" "A", u"\x00F0\x009F\x0098" u"A"},
      {"\xF0\x9F" "A\x80", u"\x00F0\x009F" u"A\x0080"},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(zdi_CUtilsCharsetDecodeUtf8, c.bytes);
    EXPECT_EQ(d.status, 0) << c.bytes;
    EXPECT_EQ(units(d), c.expected) << c.bytes;
  }

  // A pair counts two units and is never stored by halves.
  const char* text = "a\xF0\x9F\x98\x80";
  char16_t out[4] = {u'-', u'-', u'-', u'-'};
  int32_t count = 3;
  EXPECT_EQ(zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, out), kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::u16string(out, 3), u"a--");
  count = 0;
  EXPECT_EQ(zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, nullptr), kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 4);
  count = 4;
  ASSERT_EQ(zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, out), 0);
  EXPECT_EQ(std::u16string(out, 4), std::u16string(u"a\xD83D\xDE00\0", 4));
}

TEST(CharsetUtf16, ReadsUnitsInTheirByteOrder) {
  using D = CUtilsCharsetDecoder;
  struct Case {
    D decoder;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {zdi_CUtilsCharsetDecodeUtf16, std::string("\x00" "A\x05\xD0", 4), u"A\x05D0"},
      {zdi_CUtilsCharsetDecodeUtf16Le, std::string("A\x00\xD0\x05", 4), u"A\x05D0"},
      {zdi_CUtilsCharsetDecodeUcs2, std::string("\x00" "A\x00&", 4), u"A&"},
      // A pair is one character, held as U+FFFD; so is a surrogate on its own.
      {zdi_CUtilsCharsetDecodeUtf16, std::string("\xD8\x3D\xDE\x00\x00z", 6), u"\xFFFDz"},
      {zdi_CUtilsCharsetDecodeUtf16, std::string("\xD8\x3D\x00z", 4), u"\xFFFDz"},
      {zdi_CUtilsCharsetDecodeUtf16, std::string("\xDE\x00\x00z", 4), u"\xFFFDz"},
      {zdi_CUtilsCharsetDecodeUtf16Le, std::string("\x3D\xD8\x00\xDE", 4), u"\xFFFD"},
      {zdi_CUtilsCharsetDecodeUcs2, std::string("\xD8\x3D\xDE\x00", 4), u"\xD83D\xDE00"},
      {zdi_CUtilsCharsetDecodeUtf16, std::string("\x00" "a\x00\x00\x00" "b", 6), u"a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(units(decode(c.decoder, c.bytes, ampCallback)), c.expected);
  }
  EXPECT_EQ(decode(zdi_CUtilsCharsetDecodeUtf16, std::string("\x06\x27", 2)).status,
            kCUtilsCharsetRightToLeft);
}

// The single-byte decoders against iconv: every byte of the upper half.
TEST(CharsetSingleByte, EveryByteMatchesTheCodePageSaveTheDepartures) {
  struct Set {
    const char* iconvName;
    CUtilsCharsetDecoder decoder;
    std::map<uint8_t, uint32_t> departures;
  } sets[] = {
      {"ISO-8859-1", zdi_CUtilsCharsetDecodeIso8859_1, {}},
      {"ISO-8859-2", zdi_CUtilsCharsetDecodeIso8859_2, {}},
      {"ISO-8859-3", zdi_CUtilsCharsetDecodeIso8859_3, {}},
      {"ISO-8859-4", zdi_CUtilsCharsetDecodeIso8859_4, {}},
      {"ISO-8859-5", zdi_CUtilsCharsetDecodeIso8859_5, {}},
      {"ISO-8859-6", zdi_CUtilsCharsetDecodeIso8859_6, {{0xC0, 0x0620}}},
      {"ISO-8859-7", zdi_CUtilsCharsetDecodeIso8859_7, {{0xD2, 0x03A2}, {0xFF, 0x03CF}}},
      {"ISO-8859-8", zdi_CUtilsCharsetDecodeIso8859_8, {}},
      {"ISO-8859-9", zdi_CUtilsCharsetDecodeIso8859_9, {}},
      {"ISO-8859-10", zdi_CUtilsCharsetDecodeIso8859_10, {}},
      {"ISO-8859-11", zdi_CUtilsCharsetDecodeIso8859_11, {}},
      {"ISO-8859-13", zdi_CUtilsCharsetDecodeIso8859_13, {}},
      {"ISO-8859-14", zdi_CUtilsCharsetDecodeIso8859_14, {}},
      {"ISO-8859-15", zdi_CUtilsCharsetDecodeIso8859_15, {}},
      {"ISO-8859-16", zdi_CUtilsCharsetDecodeIso8859_16, {}},
      {"CP1250", zdi_CUtilsCharsetDecodeCp1250, {}},
      {"CP1251", zdi_CUtilsCharsetDecodeCp1251, {}},
      {"CP1252", zdi_CUtilsCharsetDecodeCp1252, {}},
      {"CP1255", zdi_CUtilsCharsetDecodeCp1255, {}},
      {"CP1256", zdi_CUtilsCharsetDecodeCp1256, {}},
      {"CP1258", zdi_CUtilsCharsetDecodeCp1258, {}},
      {"TIS-620", zdi_CUtilsCharsetDecodeTis620, {}},
  };
  for (Set& set : sets) {
    Iconv conv(set.iconvName);
    ASSERT_TRUE(conv.ok()) << set.iconvName;
    for (unsigned b = 1; b < 256; ++b) {
      auto it = set.departures.find(static_cast<uint8_t>(b));
      const uint32_t expected =
          it != set.departures.end() ? it->second : referenceByte(conv, static_cast<uint8_t>(b));
      const Decoded d = decode(set.decoder, std::string(1, static_cast<char>(b)));
      ASSERT_EQ(d.text.size(), 1u) << set.iconvName << " byte " << b;
      EXPECT_EQ(d.text[0], expected) << set.iconvName << " byte " << std::hex << b;
    }
    // A long text is converted another way (one lookup per byte through a
    // whole table): the same units, and the right-to-left status exactly when
    // a stored unit is right-to-left.
    std::string all;
    for (int round = 0; round < 4; ++round) {
      for (unsigned b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    }
    const Decoded whole = decode(set.decoder, all);
    ASSERT_EQ(whole.text.size(), all.size()) << set.iconvName;
    bool rtl = false;
    for (size_t i = 0; i < all.size(); ++i) {
      const Decoded one = decode(set.decoder, all.substr(i, 1));
      EXPECT_EQ(whole.text[i], one.text[0]) << set.iconvName << " at " << i;
      rtl |= one.status == kCUtilsCharsetRightToLeft;
    }
    EXPECT_EQ(whole.status == kCUtilsCharsetRightToLeft, rtl) << set.iconvName;
  }
  // windows-874 is read with the TIS-620 table: its additions stay themselves.
  CUtilsCharsetDecoder d = nullptr;
  ASSERT_EQ(zdi_CUtilsCharsetGetDecoder("windows-874", &d), 0);
  EXPECT_EQ(units(decode(d, "\x80\x96\xA1")), u"\x0080\x0096\x0E01");
  EXPECT_EQ(units(decode(zdi_CUtilsCharsetDecodeCp1252, "\x80\x81")), u"\x20AC\x0081");
}

// The double-byte sets: how a byte starts a character, by the documented
// rules, and the value of every cell against iconv.
struct DoubleByteSet {
  const char* iconvName;
  CUtilsCharsetDecoder decoder;
  bool (*isLead)(uint8_t);
  bool (*isTrail)(uint8_t lead, uint8_t trail);
  // Single bytes that depart from the reference: what the decoder gives.
  std::map<uint8_t, uint32_t> singleDepartures;
};

bool gbkLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool gbkTrail(uint8_t, uint8_t t) { return t >= 0x40 && t <= 0xFE; }
bool big5Lead(uint8_t b) { return b >= 0xA1 && b <= 0xF9; }
bool big5Trail(uint8_t, uint8_t t) { return (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE); }
bool sjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA); }
bool sjisTrail(uint8_t, uint8_t t) { return t >= 0x40 && t <= 0xFC; }
bool eucLead(uint8_t b) { return (b >= 0xA1 && b <= 0xF3) || b == 0x8E || b == 0x8F; }
bool eucTrail(uint8_t lead, uint8_t t) {
  if (lead == 0x8E) return t >= 0xA1 && t <= 0xDF;
  if (lead == 0x8F) return t >= 0xA2 && t <= 0xEC;
  return t >= 0xA1 && t <= 0xFE;
}

const DoubleByteSet kDoubleByteSets[] = {
    // GBK's 0x80 is the euro sign in code page 936; here every byte outside
    // the lead range is its own character.
    {"GBK", zdi_CUtilsCharsetDecodeGbk, gbkLead, gbkTrail, {{0x80, 0x0080}}},
    {"BIG5", zdi_CUtilsCharsetDecodeBig5, big5Lead, big5Trail, {}},
    // Shift_JIS keeps 0x5C as the backslash.
    {"SHIFT_JIS", zdi_CUtilsCharsetDecodeShiftJis, sjisLead, sjisTrail, {{0x5C, 0x005C}}},
    // EUC-JP's single bytes are JIS X 0201 Roman: yen sign and overline.
    {"EUC-JP", zdi_CUtilsCharsetDecodeEucJp, eucLead, eucTrail, {{0x5C, 0x00A5}, {0x7E, 0x203E}}},
};

// The reference of a whole sequence: iconv's single code point, or U+FFFF
// where the set defines none.
uint32_t referenceSequence(Iconv& conv, const std::string& bytes) {
  auto cps = conv(bytes);
  return cps && cps->size() == 1 && (*cps)[0] <= 0xFFFF ? (*cps)[0] : 0xFFFF;
}

TEST(CharsetDoubleByte, EveryPairMatchesTheReference) {
  for (const DoubleByteSet& set : kDoubleByteSets) {
    Iconv conv(set.iconvName);
    ASSERT_TRUE(conv.ok()) << set.iconvName;
    size_t defined = 0;
    for (unsigned lead = 0x80; lead < 256; ++lead) {
      if (!set.isLead(static_cast<uint8_t>(lead))) continue;
      for (unsigned trail = 1; trail < 256; ++trail) {
        std::string seq{static_cast<char>(lead), static_cast<char>(trail)};
        if (lead == 0x8F && set.isTrail(0x8F, static_cast<uint8_t>(trail))) continue;  // 3 bytes
        const Decoded d = decode(set.decoder, seq);
        ASSERT_EQ(d.text.size(), 1u) << set.iconvName << " " << std::hex << lead << " " << trail;
        uint32_t expected = 0xFFFF;
        if (set.isTrail(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail))) {
          expected = referenceSequence(conv, seq);
        }
        defined += expected != 0xFFFF ? 1 : 0;
        ASSERT_EQ(d.text[0], expected) << set.iconvName << " " << std::hex << lead << " " << trail;
      }
    }
    EXPECT_GT(defined, 6000u) << set.iconvName;  // the tables are really there
  }
}

TEST(CharsetDoubleByte, EveryJisX0212TripleMatchesTheReference) {
  Iconv conv("EUC-JP");
  ASSERT_TRUE(conv.ok());
  size_t defined = 0;
  for (unsigned second = 0xA2; second <= 0xEC; ++second) {
    for (unsigned third = 1; third < 256; ++third) {
      std::string seq{'\x8F', static_cast<char>(second), static_cast<char>(third)};
      const Decoded d = decode(zdi_CUtilsCharsetDecodeEucJp, seq);
      ASSERT_EQ(d.text.size(), 1u) << std::hex << second << " " << third;
      const uint32_t expected = third >= 0xA1 && third <= 0xFE ? referenceSequence(conv, seq) : 0xFFFF;
      defined += expected != 0xFFFF ? 1 : 0;
      ASSERT_EQ(d.text[0], expected) << std::hex << second << " " << third;
    }
  }
  EXPECT_GT(defined, 5000u);
}

TEST(CharsetDoubleByte, EverySingleByteIsItsOwnCharacterSaveTheDocumentedOnes) {
  for (const DoubleByteSet& set : kDoubleByteSets) {
    Iconv conv(set.iconvName);
    for (unsigned b = 1; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      const Decoded d = decode(set.decoder, std::string(1, static_cast<char>(b)));
      if (set.isLead(byte)) {
        // A lead byte right before the end ends the text.
        EXPECT_TRUE(d.text.empty()) << set.iconvName << " " << b;
        continue;
      }
      ASSERT_EQ(d.text.size(), 1u);
      auto cps = conv(std::string(1, static_cast<char>(b)));
      auto it = set.singleDepartures.find(byte);
      if (it != set.singleDepartures.end()) {
        EXPECT_EQ(d.text[0], it->second) << set.iconvName << " " << b;
      } else if (cps && cps->size() == 1) {
        EXPECT_EQ(d.text[0], (*cps)[0]) << set.iconvName << " " << std::hex << b;
      } else {
        EXPECT_EQ(d.text[0], b) << set.iconvName << " " << std::hex << b;
      }
    }
  }
}

TEST(CharsetDoubleByte, SequenceBoundaries) {
  using D = CUtilsCharsetDecoder;
  struct Case {
    D decoder;
    const char* bytes;
    std::u16string expected;
  } cases[] = {
      {zdi_CUtilsCharsetDecodeShiftJis, "\x82\xA0", u"\x3042"},
      {zdi_CUtilsCharsetDecodeShiftJis, "\xB1z", u"\xFF71z"},
      {zdi_CUtilsCharsetDecodeShiftJis, "~\\", u"\x203E\\"},
      {zdi_CUtilsCharsetDecodeShiftJis, "\x82<b", u"\xFFFF" u"b"},  // the trail byte goes with it
      {zdi_CUtilsCharsetDecodeShiftJis, "a\x82", u"a"},
      {zdi_CUtilsCharsetDecodeGbk, "\xB0\xA1", u"\x554A"},
      {zdi_CUtilsCharsetDecodeGbk, "\xD8\x40", u"\x8C38"},
      {zdi_CUtilsCharsetDecodeGbk, "\x81\x7Fz", u"\xFFFFz"},
      {zdi_CUtilsCharsetDecodeGbk, "\xB0\xA1\xB0", u"\x554A"},
      {zdi_CUtilsCharsetDecodeBig5, "\xA4\x40\xA4\x80z", u"\x4E00\xFFFFz"},
      {zdi_CUtilsCharsetDecodeEucJp, "\x8E\xB1\x8E\xE0z", u"\xFF71\xFFFFz"},
      {zdi_CUtilsCharsetDecodeEucJp, "\x8F\xA1" "ab", u"\xFFFF" u"ab"},  // second byte out of range: two
      {zdi_CUtilsCharsetDecodeEucJp, "\x8F\xB0\x21z", u"\xFFFFz"},         // third byte out of range: three
      {zdi_CUtilsCharsetDecodeEucJp, "a\x8F\xB0", u"a"},
      {zdi_CUtilsCharsetDecodeEucJp, "\xA4\xA2\xF4z", u"\x3042\x00F4z"},
      {zdi_CUtilsCharsetDecodeEucJp, "\\~", u"\x00A5\x203E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(units(decode(c.decoder, c.bytes)), c.expected) << c.bytes;
  }
}

TEST(CharsetEncoder, WritesWholeCharactersOnly) {
  struct Case {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"a", "a"},
      {u"\x00E9", "\xC3\xA9"},
      {u"\x20AC", "\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a pair is one four-byte sequence
      {u"\xD83Dx", "\xED\xA0\xBDx"},           // a lone surrogate, one unit at a time
      {u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
  };
  for (const Case& c : cases) {
    char out[16];
    int32_t count = sizeof out;
    ASSERT_EQ(zdi_CUtilsCharsetEncodeUtf8(c.text.c_str(), nullptr, &count, out), 0);
    EXPECT_EQ(count, static_cast<int32_t>(c.expected.size() + 1));
    EXPECT_EQ(std::string(out), c.expected);
  }
  // a, e-acute, euro: 1 + 2 + 3 bytes. A capacity of 4 takes a and e-acute only.
  char out[8];
  std::memset(out, 'X', sizeof out);
  int32_t count = 4;
  EXPECT_EQ(zdi_CUtilsCharsetEncodeUtf8(u"a\x00E9\x20AC", nullptr, &count, out),
            kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(std::string(out, 4), "a\xC3\xA9X");
  count = 0;
  EXPECT_EQ(zdi_CUtilsCharsetEncodeUtf8(u"a\x00E9", nullptr, &count, nullptr),
            kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 4);
  count = 6;
  EXPECT_EQ(zdi_CUtilsCharsetEncodeUtf8(u"a\x00E9\x20AC", nullptr, &count, out),
            kCUtilsCharsetOutputTooSmall);  // six bytes and no room for the terminator
  EXPECT_EQ(zdi_CUtilsCharsetEncodeUtf8(nullptr, nullptr, &count, out), kCUtilsBadArgument);
}

TEST(CharsetUtf16ToUtf8, ConvertsEitherByteOrderWithinTheCapacity) {
  const std::string le("A\x00\xE9\x00\xAC\x20\x3D\xD8\x00\xDE", 10);
  const std::string be("\x00" "A\x00\xE9\x20\xAC\xD8\x3D\xDE\x00", 10);
  const std::string expected = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (auto [bytes, order] : {std::pair{le, 1}, std::pair{be, 0}, std::pair{be, 2}}) {
    char out[32];
    int32_t count = sizeof out;
    ASSERT_EQ(zdi_CUtilsCharsetUtf16ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size(), order, &count, out), 0);
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(out), expected);
  }
  // An odd trailing byte is left for the next piece, not read.
  std::vector<uint8_t> odd = {'a', 0, 'b'};
  char out[8];
  int32_t count = sizeof out;
  ASSERT_EQ(zdi_CUtilsCharsetUtf16ToUtf8(odd.data(), odd.size(), 1, &count, out), 0);
  EXPECT_EQ(std::string(out), "a");
  // Too small an output is never overrun: what fits, and a terminator.
  std::memset(out, 'X', sizeof out);
  count = 5;
  EXPECT_EQ(zdi_CUtilsCharsetUtf16ToUtf8(reinterpret_cast<const uint8_t*>(le.data()), le.size(), 1,
                                         &count, out), kCUtilsCharsetOutputTooSmall);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(out), "A\xC3\xA9");
  EXPECT_EQ(out[5], 'X');
  count = 1;
  EXPECT_EQ(zdi_CUtilsCharsetUtf16ToUtf8(odd.data(), 0, 1, &count, out), kCUtilsBadArgument);
  count = 3;
  EXPECT_EQ(zdi_CUtilsCharsetUtf16ToUtf8(odd.data(), 0, 1, &count, out), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(zdi_CUtilsCharsetUtf16ToUtf8(nullptr, 2, 1, &count, out), kCUtilsBadArgument);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The committed tables are exactly what the generator makes from this
// machine's sources: nobody edited them by hand, and no source drifted.
TEST(CharsetTables, AreWhatTheGeneratorMakes) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/tables";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string tables = std::string(KIVO_SOURCE_DIR) + "/common/tables";
  ASSERT_EQ(std::system(("python3 '" + tables + "/gen_charset_tables.py' '" + dir + "'").c_str()), 0)
      << "the generator needs python3 and the glibc charmaps (package locales)";
  for (const char* file : {"cutils_charset_tables.h", "cutils_charset_tables.cpp"}) {
    const std::string made = slurp(dir + "/" + file);
    EXPECT_FALSE(made.empty()) << file;
    EXPECT_TRUE(made == slurp(tables + "/" + file)) << file << " differs from the generator's output";
  }
}

}  // namespace
