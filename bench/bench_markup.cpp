// Markup parser speed and memory, side by side with libxml2's HTML parser
// (`xmllint --html --noout`) on the same bytes.
//
// The document is the committed HTML, XHTML and WML corpus
// (tests/fixtures/markup) repeated to a few sizes, written to a temporary
// file so that xmllint reads exactly what the parser gets. Each measurement
// runs in a child process of its own, so the child's peak resident memory
// (beside that of a child that only holds the document) is the parse's peak.
// It prints, per size: MB/s of a whole-document parse and of a parse in
// 1,460-byte pieces, xmllint's MB/s, the ratios, and the peaks; then the
// cost of one text node of 1 and 4 MB arriving in small pieces, which must
// grow linearly. Build it optimised (Release) for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_markup && build/release/bench/bench_markup
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xml_parser.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPiece = 1460;  // one TCP segment's payload

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string corpusBody() {
  std::string body;
  const fs::path root = fs::path(KIVO_FIXTURES) / "markup";
  for (const char* sub : {"html", "chunks", "wml"}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root / sub)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::string d = readFile(f);
      // UTF-16 documents would read as noise inside a UTF-8 stream.
      if (d.size() >= 2 && (static_cast<uint8_t>(d[0]) == 0xFF || static_cast<uint8_t>(d[0]) == 0xFE)) continue;
      body += d;
    }
  }
  return body;
}

int32_t parseOnce(const std::string& doc, uint32_t piece) {
  XMLParseInput in{};
  in.contentType = "text/html";
  XMLParseResult res{};
  int32_t st;
  if (piece == 0) {
    in.data = reinterpret_cast<const uint8_t*>(doc.data());
    in.length = static_cast<uint32_t>(doc.size());
    st = zdi_XMLParse(&in, nullptr, &res);
  } else {
    XMLParser* parser = nullptr;
    st = kXmlNeedMoreData;
    for (size_t at = 0; at < doc.size() && st == kXmlNeedMoreData; at += piece) {
      in.data = reinterpret_cast<const uint8_t*>(doc.data() + at);
      in.length = static_cast<uint32_t>(std::min<size_t>(piece, doc.size() - at));
      in.more = 1;
      st = zdi_XMLParse(&in, &parser, &res);
    }
    if (st == kXmlNeedMoreData) st = zdi_XMLParseEnd(parser, &res);
  }
  zdi_XMLFreeResult(nullptr, &res);
  return st;
}

struct Run {
  double seconds = 0;  // of the work alone (best of the child's repetitions)
  long peakKiB = 0;    // the child's peak resident size
  bool ok = false;
};

// Runs `prepare`, then `work` in a child, which times the work itself (best
// of `reps`) and hands the seconds back through a pipe; the peak comes from
// the child's usage.
template <typename P, typename F>
Run inChild(P prepare, F work, int reps) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prepare();
    double bestS = 1e9;
    bool ok = true;
    for (int i = 0; i < reps && ok; ++i) {
      auto start = std::chrono::steady_clock::now();
      ok = work();
      bestS = std::min(bestS, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    ssize_t w = write(fds[1], &bestS, sizeof bestS);
    _exit(ok && w == sizeof bestS ? 0 : 1);
  }
  close(fds[1]);
  Run r;
  if (read(fds[0], &r.seconds, sizeof r.seconds) != sizeof r.seconds) r.seconds = 0;
  close(fds[0]);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  r.peakKiB = use.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The child loads the document itself, so that its peak holds nothing of
// the parent's.
Run ourParse(const fs::path& file, uint32_t piece, bool parse) {
  std::string doc;
  return inChild([&] { doc = readFile(file); }, [&] { return !parse || parseOnce(doc, piece) == 0; }, 5);
}

// xmllint reads the file and starts up inside its time; both are small
// beside a parse of megabytes. The best of three runs counts.
Run xmllint(const fs::path& file) {
  Run bestRun;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("xmllint", "xmllint", "--html", "--noout", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = use.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    if (i == 0 || r.seconds < bestRun.seconds) bestRun = r;
  }
  return bestRun;
}

}  // namespace

int main() {
  const std::string body = corpusBody();
  const fs::path dir = fs::temp_directory_path() / ("bench_markup." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("corpus: %zu bytes of HTML, XHTML and WML, repeated\n", body.size());
  std::printf("%8s | %9s %9s %9s | %6s %6s | %9s %9s %9s %9s\n", "size MB", "whole", "1460 B", "xmllint",
              "ratio", "ratio", "base KiB", "peak KiB", "1460 KiB", "xmllint");
  std::printf("%8s | %9s %9s %9s | %6s %6s | %9s %9s %9s %9s\n", "", "MB/s", "MB/s", "MB/s", "whole",
              "1460", "", "whole", "pieces", "peak");
  for (int mb : {1, 2, 4, 8}) {
    std::string doc;
    while (doc.size() < static_cast<size_t>(mb) << 20) doc += body;
    const fs::path file = dir / ("corpus" + std::to_string(mb) + ".html");
    std::ofstream(file, std::ios::binary) << doc;
    const double size = static_cast<double>(doc.size()) / 1e6;
    Run base = ourParse(file, 0, false);
    Run whole = ourParse(file, 0, true);
    Run pieces = ourParse(file, kPiece, true);
    Run lint = xmllint(file);
    double wholeS = std::max(whole.seconds, 1e-6);
    double piecesS = std::max(pieces.seconds, 1e-6);
    std::printf("%8.2f | %9.1f %9.1f %9.1f | %6.2f %6.2f | %9ld %9ld %9ld %9ld%s\n", size, size / wholeS,
                size / piecesS, lint.ok ? size / lint.seconds : 0.0, lint.ok ? lint.seconds / wholeS : 0.0,
                lint.ok ? lint.seconds / piecesS : 0.0, base.peakKiB, whole.peakKiB, pieces.peakKiB,
                lint.ok ? lint.peakKiB : 0L, (whole.ok && pieces.ok) ? "" : "  (parse failed)");
    if (!lint.ok) std::printf("         xmllint did not run (install libxml2-utils)\n");
  }

  std::printf("\none text node arriving in small pieces (must grow linearly):\n");
  for (uint32_t piece : {64u, kPiece}) {
    for (int mb : {1, 4}) {
      std::string doc = "<html><body><p>";
      doc.append(static_cast<size_t>(mb) << 20, 'x');
      doc += "</p></body></html>";
      const fs::path file = dir / ("text" + std::to_string(mb) + ".html");
      std::ofstream(file, std::ios::binary) << doc;
      Run base = ourParse(file, 0, false);
      Run r = ourParse(file, piece, true);
      std::printf("  %4u-byte pieces, %d MB: %8.3f s  peak %ld KiB (document loaded alone %ld KiB)%s\n", piece,
                  mb, r.seconds, r.peakKiB, base.peakKiB, r.ok ? "" : "  (parse failed)");
    }
  }
  fs::remove_all(dir);
  return 0;
}
