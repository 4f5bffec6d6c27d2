// The character-set decoders against glibc's iconv on the same 10 MB input
// (windows-1252 text with accented letters, and GBK text mixing ASCII and
// double-byte characters), printing the ratios (goal: iconv / decoder >= 1).
//   bench_charsets [megabytes]
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cutils_charset.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best(F f) {
  double t = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto a = Clock::now();
    f();
    t = std::min(t, std::chrono::duration<double>(Clock::now() - a).count());
  }
  return t;
}

std::string singleByteText(size_t bytes) {
  std::mt19937 rng(3);
  std::string s;
  s.reserve(bytes);
  while (s.size() < bytes) {
    const unsigned r = rng() % 10;
    s += r < 7 ? static_cast<char>('a' + rng() % 26) : r < 8 ? ' ' : static_cast<char>(0xC0 + rng() % 64);
  }
  return s;
}

// ASCII and double-byte characters from rows every one of the sets defines
// in full (level-1 hanzi of GB 2312, level-1 kanji of JIS X 0208).
std::string doubleByteText(size_t bytes) {
  std::mt19937 rng(4);
  std::string s;
  s.reserve(bytes + 1);
  while (s.size() < bytes) {
    if (rng() % 3 == 0) {
      s += static_cast<char>('a' + rng() % 26);
    } else {
      s += static_cast<char>(0xB0 + rng() % 0x1F);
      s += static_cast<char>(0xA1 + rng() % 0x58);
    }
  }
  return s;
}

void compare(const char* label, CUtilsCharsetDecoder decoder, const char* iconvName,
             const std::string& text) {
  std::vector<char16_t> out(text.size() + 1);
  int32_t units = 0;
  const double ours = best([&] {
    units = static_cast<int32_t>(out.size());
    decoder(text.c_str(), nullptr, &units, out.data());
  });
  iconv_t cd = iconv_open("UTF-16LE", iconvName);
  std::vector<char> iout(out.size() * 2);
  size_t produced = 0;
  const double theirs = best([&] {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = iout.data();
    size_t oLeft = iout.size();
    iconv(cd, &in, &inLeft, &o, &oLeft);
    produced = (iout.size() - oLeft) / 2;
  });
  iconv_close(cd);
  std::printf("%-12s %zu bytes: decoder %.4f s (%d units), iconv %.4f s (%zu units), "
              "iconv/decoder %.2f (goal >= 1)\n",
              label, text.size(), ours, units - 1, theirs, produced, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  compare("windows-1252", zdi_CUtilsCharsetDecodeCp1252, "CP1252", singleByteText(megabytes << 20));
  compare("iso-8859-2", zdi_CUtilsCharsetDecodeIso8859_2, "ISO-8859-2", singleByteText(megabytes << 20));
  compare("gbk", zdi_CUtilsCharsetDecodeGbk, "GBK", doubleByteText(megabytes << 20));
  compare("euc-jp", zdi_CUtilsCharsetDecodeEucJp, "EUC-JP", doubleByteText(megabytes << 20));
  return 0;
}
