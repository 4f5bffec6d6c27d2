// Inflate through the content decoder against a plain zlib loop over the
// same gzip body and against `gzip -dc`, printing the ratios. The decoder is
// fed the way bodies arrive (network-sized pieces) with the engine's output
// size; the plain loop gets the whole input and the same output size.
//   bench_inflate [megabytes]
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cutils_inflate.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = 1400;  // one TCP segment's worth

// The fixed seed gives the same body on every run, so timings can be compared. Repeated words make
// it compressible, and a random byte after about one word in 16 breaks up the repetition.
std::vector<uint8_t> makeBody(size_t bytes) {
  std::mt19937 rng(5);
  const char* words[] = {"card ", "deck ", "<p>", "</p>\n", "href=\"/a/b\" ", "gateway ", "cache "};
  std::vector<uint8_t> body;
  body.reserve(bytes);
  while (body.size() < bytes) {
    const char* w = words[rng() % 7];
    body.insert(body.end(), w, w + std::char_traits<char>::length(w));
    if (rng() % 16 == 0) body.push_back(static_cast<uint8_t>(rng()));
  }
  // The last word can run past the requested size, so the excess is cut; main compares decoded
  // totals with this exact length.
  body.resize(bytes);
  return body;
}

std::vector<uint8_t> gzipOf(const std::vector<uint8_t>& body) {
  z_stream z{};
  // Window bits 31 is 15 for the largest window plus 16 for a gzip header and trailer.
  // deflateBound is asked after this call so that its limit covers them, which lets one deflate
  // call with Z_FINISH write the whole stream.
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, body.size()));
  z.next_in = const_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Best of a few runs.
template <typename F>
double best(F f) {
  // Starts above any plausible run time, so the first run replaces it. The minimum is kept because
  // other load on the machine can only add time.
  double t = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto a = Clock::now();
    f();
    t = std::min(t, seconds(a, Clock::now()));
  }
  return t;
}

size_t viaDecoder(const std::vector<uint8_t>& gz, uint32_t outputSize) {
  CUtilsInflater* d = nullptr;
  zdi_CUtilsInflateOpen(0, "gzip", outputSize, &d);
  size_t total = 0;
  for (size_t off = 0; off < gz.size(); off += kPiece) {
    const size_t n = std::min(kPiece, gz.size() - off);
    // The last field is 1 while more input follows and 0 on the final piece. With 3000 bytes, the
    // pieces at 0 and 1400 carry 1, and the one at 2800 has 200 bytes and carries 0.
    CUtilsInflateInput in{gz.data() + off, static_cast<uint32_t>(n), static_cast<uint8_t>(off + n < gz.size())};
    CUtilsInflateOutput out{};
    int32_t rc = zdi_CUtilsInflateFeed(d, &in, &out);
    total += out.length;
    // One piece can inflate to more than one output buffer, so it is drained before the next is
    // fed. Any other result ends the loop, and lost output shows up in main's size check.
    while (rc == kCUtilsInflateOutputFull) {
      rc = zdi_CUtilsInflateContinue(d, &out);
      total += out.length;
    }
  }
  zdi_CUtilsInflateClose(d);
  return total;
}

size_t viaZlib(const std::vector<uint8_t>& gz, uint32_t outputSize) {
  z_stream z{};
  // 47 is 15 for the largest window plus 32, which makes zlib detect a gzip or zlib header itself.
  inflateInit2(&z, 47);
  std::vector<uint8_t> out(outputSize);
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  size_t total = 0;
  int r;
  do {
    z.next_out = out.data();
    z.avail_out = outputSize;
    r = inflate(&z, Z_NO_FLUSH);
    // The buffer is reused on each pass, so only the count of bytes written survives.
    total += outputSize - z.avail_out;
  } while (r == Z_OK);
  inflateEnd(&z);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const std::vector<uint8_t> body = makeBody(megabytes << 20);
  const std::vector<uint8_t> gz = gzipOf(body);
  std::printf("body %zu bytes, gzip %zu bytes\n", body.size(), gz.size());
  for (uint32_t outputSize : {kCUtilsInflateEngineOutputSize, 65536u}) {
    size_t a = 0, b = 0;
    const double decoder = best([&] { a = viaDecoder(gz, outputSize); });
    const double plain = best([&] { b = viaZlib(gz, outputSize); });
    if (a != body.size() || b != body.size()) {
      std::printf("decoded sizes differ: %zu %zu\n", a, b);
      return 1;
    }
    std::printf("output %6u: decoder %.4f s, plain zlib loop %.4f s, ratio %.3f (goal <= 1.2)\n",
                outputSize, decoder, plain, decoder / plain);
  }
  // The process id keeps runs at the same time from sharing a file.
  const std::string file = "/tmp/bench_inflate_" + std::to_string(getpid()) + ".gz";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(gz.data(), 1, gz.size(), f);
    std::fclose(f);
    const std::string cmd = "gzip -dc '" + file + "' > /dev/null";
    const double gzip = best([&] {
      if (std::system(cmd.c_str()) != 0) std::printf("gzip -dc failed\n");
    });
    const double decoder = best([&] { viaDecoder(gz, kCUtilsInflateEngineOutputSize); });
    std::printf("gzip -dc %.4f s (process included), decoder/gzip ratio %.3f\n", gzip, decoder / gzip);
    std::remove(file.c_str());
  }
  return 0;
}
