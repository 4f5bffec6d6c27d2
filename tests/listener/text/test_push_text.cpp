// Text decoding of the push listener: the seven decoders, the reference
// reader, the entity table, the UTF-16 to UTF-8 conversion, and the bounds
// every decoder keeps.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "push_text.h"

namespace {

std::u16string decode(const std::string& bytes, const char* charset, int32_t* status = nullptr) {
  std::vector<char16_t> out(bytes.size() + 1, u'#');
  size_t written = 0;
  int32_t s = zdi_PushDecodeText(out.data(), out.size(), bytes.data(), bytes.size(), charset, &written);
  if (status != nullptr) *status = s;
  EXPECT_EQ(out[written], 0);
  return std::u16string(out.data(), written);
}

struct DecodeCase {
  const char* charset;
  std::string bytes;
  std::u16string expected;
  int32_t status;
};

TEST(ListenerPushTextDecode, DecodersByName) {
  const DecodeCase cases[] = {
      // Latin-1: no name, an unknown name, an empty one.
      {nullptr, "a\xE9\xFF", u"a\u00E9\u00FF", kPushOk},
      {"", "\xE9", u"\u00E9", kPushOk},
      {"koi8-r", "\xE9", u"\u00E9", kPushOk},
      // UTF-8, the name found as a substring without regard to case.
      {"UTF-8", "\xC3\xA9", u"\u00E9", kPushOk},
      {"x-utf-8-y", "\xA9", u"\u00A9", kPushOk},
      {"utf-8", "\xE2\x82\xAC!", u"\u20AC!", kPushOk},
      {"utf-8", "\xF0\x9F\x98\x80", u"\U0001F600", kPushOk},
      {"utf-8", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", kPushOk},
      // Four-byte forms that are no character stay bytes of their own value.
      {"utf-8", "\xF0\x80\x80\x80", u"\u00F0\u0080\u0080\u0080", kPushOk},
      {"utf-8", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080", kPushOk},
      {"utf-8", "\xF0\x9F\x98", u"\u00F0\u009F\u0098", kPushOk},
      {"utf-8", "\xFF\xC0", u"\u00FF", kPushOk},  // C0 cut short by the end
      {"utf-8", "a\xE2\x82", u"a", kPushOk},
      // Continuation bytes are taken as they come.
      {"utf-8", "\xC3\x29", u"\u00E9", kPushOk},
      // UCS-2 and UTF-16, high byte first.
      {"ucs-2", std::string("\x00\x41\x00\xE9\x4E", 5), u"A\u00E9", kPushOk},
      {"UTF-16", std::string("\xD8\x3D\xDE\x00", 4), u"\U0001F600", kPushOk},
      {"utf-16", std::string("\xDC\x00", 2), u"", kPushBadCharacter},
      {"utf-16", std::string("\xD8\x3D\x00\x41", 4), u"", kPushBadCharacter},
      {"utf-16", std::string("\x00\x41\xD8\x3D", 4), u"A", kPushOk},
      // ISO-8859-7 by its rule, which differs from glibc's table at A4, A5,
      // AA, AE, D2 and FF.
      {"ISO-8859-7", "\xC1\xA1\xA2\xAF\xB4\xB7\xBB\xBC\xBD\xD1\xD2\xD3\xFE",
       u"\u0391\u2018\u2019\u2015\u0384\u00B7\u00BB\u038C\u00BD\u03A1\u00D2\u03A3\u03CE", kPushOk},
      {"iso-8859-7", "\xA4\xA5\xAA\xAE\xFF\x41", u"\u00A4\u00A5\u00AA\u00AE\u00FFA", kPushOk},
      // The double-byte decoder under both names.
      {"GB2312", "\xB0\xA1", u"\u554A", kPushOk},
      {"gb-2312", "\xB0\xA1", u"\u554A", kPushOk},
      {"GB2312", "\x81\x20" "A", u"\uFFFFA", kPushOk},
      {"GB2312", "\x80\xFF\x41", u"\u0080\u00FFA", kPushOk},
      {"GB2312", "A\xB0", u"A", kPushOk},
      {"GB2312", "\xB0&", u"\uFFFF", kPushOk},  // '&' as a trail byte is taken with its lead
  };
  for (const DecodeCase& c : cases) {
    int32_t status = 0;
    std::u16string got = decode(c.bytes, c.charset, &status);
    SCOPED_TRACE(std::string(c.charset ? c.charset : "(none)") + " " + c.bytes);
    EXPECT_EQ(status, c.status);
    if (c.status == kPushOk) {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ListenerPushTextDecode, References) {
  const struct {
    std::string text;
    std::u16string expected;
  } cases[] = {
      {"&#x41;&#65;", u"AA"},
      {"&#X41;", u"&#X41;"},  // a capital X is no reference
      {"&#x4a;&#x4A;", u"JJ"},
      {"&amp;&lt;&gt;", u"&<>"},
      {"&eacute;&Eacute;&EACUTE;", u"\u00E9\u00C9&EACUTE;"},
      {"a&shy;b&#173;c\xAD", u"abc\u00AD"},  // only a reference to the soft hyphen writes nothing
      {"&nbsp;&yuml;&quot;&apos;&trade;", u"\u00A0\u00FF\"'\u2122"},
      {"&#0;&#x0;&#00;", u"&#0;&#x0;&#00;"},
      {"&#;&#x;&;&foo;", u"&#;&#x;&;&foo;"},
      {"&#xZ1;&#1a;", u"&#xZ1;&#1a;"},
      // ';' within 14 bytes after '&': eleven hexadecimal digits reach it.
      {"&#x00000000041;", u"A"},
      {"&#x000000000041;", u"&#x000000000041;"},
      {"&#000000000065;", u"A"},
      {"&a234567890123;", u"&a234567890123;"},
      {"& x;", u"& x;"},
      {"&", u"&"},
      {"&#65", u"&#65"},
      // Above U+FFFF: a pair; surrogate values and beyond U+10FFFF: U+FFFD.
      {"&#x1F600;&#128512;", u"\U0001F600\U0001F600"},
      {"&#x10FFFF;", u"\U0010FFFF"},
      {"&#xD800;&#57343;&#x110000;&#99999999999;&#xFFFFFFFFFFF;", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode(c.text, nullptr), c.expected);
    EXPECT_EQ(decode(c.text, "utf-8"), c.expected);
  }
}

TEST(ListenerPushTextDecode, ReaderConsumesAndLookupRefuses) {
  char16_t out[2];
  uint32_t units = 0;
  const std::string ref = "&#x1F600;rest";
  EXPECT_EQ(zdi_PushReadReference(out, &units, ref.data(), ref.size()), 9u);
  EXPECT_EQ(units, 2u);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  const std::string literal = "&amp";
  EXPECT_EQ(zdi_PushReadReference(out, &units, literal.data(), literal.size()), 1u);
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(out[0], u'&');

  uint32_t code = 0;
  EXPECT_EQ(zdi_PushLookupEntity("&eacute;", 8, &code), kPushOk);
  EXPECT_EQ(code, 233u);
  EXPECT_EQ(zdi_PushLookupEntity("&eacute", 7, &code), kPushNameNotFound);
  EXPECT_EQ(zdi_PushLookupEntity("&Quot;", 6, &code), kPushNameNotFound);
  EXPECT_EQ(zdi_PushLookupEntity("&;", 2, &code), kPushNameNotFound);
}

TEST(ListenerPushTextDecode, RefusesShortBuffersAndMissingText) {
  char16_t out[4];
  EXPECT_EQ(zdi_PushDecodeText(out, 3, "abc", 3, nullptr, nullptr), kPushBadArgument);
  EXPECT_EQ(zdi_PushDecodeText(nullptr, 4, "abc", 3, nullptr, nullptr), kPushBadArgument);
  EXPECT_EQ(zdi_PushDecodeText(out, 4, nullptr, 3, nullptr, nullptr), kPushBadArgument);
  EXPECT_EQ(zdi_PushDecodeText(out, 1, "", 0, nullptr, nullptr), kPushOk);
  EXPECT_EQ(out[0], 0);
}

std::string toUtf8(const std::string& doc, int32_t* status) {
  std::vector<char> out(doc.size() + doc.size() / 2 + 1, '#');
  size_t written = 0;
  *status = zdi_PushUtf16ToUtf8(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), out.data(), out.size(),
                                &written);
  return *status == kPushOk ? std::string(out.data(), written) : std::string();
}

TEST(ListenerPushTextUtf16, ConvertsInTheMarksOrder) {
  const struct {
    std::string doc;
    std::string expected;
    int32_t status;
  } cases[] = {
      {std::string("\xFF\xFE\x41\x00\xE9\x00\xAC\x20", 8), "A\xC3\xA9\xE2\x82\xAC", kPushOk},
      {std::string("\xFE\xFF\x00\x41\x00\xE9\x20\xAC", 8), "A\xC3\xA9\xE2\x82\xAC", kPushOk},
      // Surrogates one by one; the UTF-8 decoder makes the pair again.
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xED\xA0\xBD\xED\xB8\x80", kPushOk},
      {std::string("\xFF\xFE\x41\x00\x42", 5), "A", kPushOk},  // an odd last byte is no unit
      {std::string("\xFF\xFE\x00", 3), "", kPushOk},
      {"\xFF\xFE", "", kPushBadArgument},
      {"abc", "", kPushBadArgument},
  };
  for (const auto& c : cases) {
    int32_t status = 0;
    std::string got = toUtf8(c.doc, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(got, c.expected);
  }
  int32_t status = 0;
  std::string cesu = toUtf8(std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), &status);
  EXPECT_EQ(decode(cesu, "utf-8"), u"\U0001F600");
  char small[4];
  EXPECT_EQ(zdi_PushUtf16ToUtf8(reinterpret_cast<const uint8_t*>("\xFF\xFE\x41\x00"), 4, small, 4, nullptr),
            kPushBadArgument);
}

// glibc's own GBK converter, one double-byte sequence at a time.
char16_t iconvGbk(iconv_t cd, uint8_t lead, uint8_t trail) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 2, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || op - out != 2) return 0xFFFF;
  return static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8));
}

TEST(ListenerPushTextGbk, EveryCellAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc's GBK converter is missing";
  int mismatches = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string got = decode(bytes, "GB2312");
      ASSERT_EQ(got.size(), 1u);
      char16_t want = iconvGbk(cd, static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
      if (got[0] != want && mismatches++ < 10)
        ADD_FAILURE() << std::hex << lead << ' ' << trail << ": " << unsigned(got[0]) << " != " << unsigned(want);
    }
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
}

// Every decoder, fed random bytes (with '&' and ';' mixed in) into a buffer of
// exactly one unit per byte plus the terminator, stays inside it; ASan sees
// the heap buffer's end.
TEST(ListenerPushTextDecode, RandomBytesStayInsideTheirBuffer) {
  const char* names[] = {nullptr, "utf-8", "ucs-2", "utf-16", "iso-8859-7", "GB2312"};
  std::mt19937 rng(56);
  for (const char* name : names) {
    for (int round = 0; round < 400; ++round) {
      size_t length = rng() % 64;
      std::string bytes(length, '\0');
      for (char& b : bytes) {
        uint32_t r = rng() % 10;
        b = r == 0 ? '&' : r == 1 ? ';' : r == 2 ? '#' : static_cast<char>(rng());
      }
      auto out = std::make_unique<char16_t[]>(length + 1);
      size_t written = 0;
      zdi_PushDecodeText(out.get(), length + 1, bytes.data(), length, name, &written);
      ASSERT_LE(written, length);
      EXPECT_EQ(out[written], 0);
      if (length >= 3) {
        bytes[0] = '\xFF';
        bytes[1] = '\xFE';
        auto utf8 = std::make_unique<char[]>(length + length / 2 + 1);
        EXPECT_EQ(zdi_PushUtf16ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), length, utf8.get(),
                                      length + length / 2 + 1, nullptr),
                  kPushOk);
      }
    }
  }
}

}  // namespace
