// A download kept in memory (an OMA descriptor, or a body no file name could be made for)
// as it grows piece by piece: the time to collect a 4 MiB body in pieces of 4,096, 512 and
// 64 bytes. Appending a piece costs the piece, not what came before, so the time per MiB
// should not grow with the number of pieces: the goal is within 3x from the largest pieces
// to the smallest (the smallest pay their per-call cost 64 times as often).
//
//   bench_download [rounds]    (the best of the rounds is taken; default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_download.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBody = kDlMemoryBodyMax;

// Seconds to collect the whole body in pieces of the given size.
double Collect(const std::vector<std::uint8_t>& body, std::uint32_t piece) {
  AppDownloadInfo info{};
  const auto start = Clock::now();
  for (std::uint32_t at = 0; at < body.size(); at += piece) {
    const std::uint32_t n = std::min<std::uint32_t>(piece, static_cast<std::uint32_t>(body.size()) - at);
    if (Dl_AppendToMemory(&info, body.data() + at, n) != 0) {
      std::fprintf(stderr, "bench_download: append failed at %u\n", at);
      std::exit(1);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (info.received != body.size() || std::memcmp(info.memoryBody, body.data(), body.size()) != 0) {
    std::fprintf(stderr, "bench_download: the body came out wrong\n");
    std::exit(1);
  }
  std::free(info.memoryBody);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::uint8_t> body(kBody);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>('a' + i * 7 % 26);
  const std::uint32_t pieces[] = {4096, 512, 64};
  double best[3] = {1e9, 1e9, 1e9};
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 3; ++i) best[i] = std::min(best[i], Collect(body, pieces[i]));
  const double mib = static_cast<double>(kBody) / (1024.0 * 1024.0);
  for (int i = 0; i < 3; ++i)
    std::printf("pieces of %5u bytes: %8u pieces, %8.3f ms per MiB\n", pieces[i], kBody / pieces[i],
                best[i] * 1000.0 / mib);
  const double ratio = best[2] / best[0];
  std::printf("smallest / largest pieces: %.2fx (goal: within 3x)\n", ratio);
  return 0;
}
