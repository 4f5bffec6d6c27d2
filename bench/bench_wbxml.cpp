// WBXML decoder speed beside libwbxml2 (the library behind wbxml2xml, loaded
// at run time) on the same bytes: the committed fixtures made by real encoders
// (tests/fixtures/wbxml/encoded). Each side decodes every fixture in turn for
// a fixed time; the program prints MB/s of each and the ratios. Like for like
// is libwbxml2's tree builder (bytes to a document tree, as ours makes one);
// its converter, which wbxml2xml runs, also writes the tree out as XML text,
// so the ratio against it is a ceiling, not a floor.
//
// Then the cost per MB as a deck grows: a WML deck made here from our own
// words (cards of paragraphs, links, entities, variables, options and
// "do" elements, every string inline: no string table), of 65 KB, 650 KB and
// 6.5 MB, and of 1 MB for the speed the largest is set against. Each size
// is decoded once untimed (the warm-up), then timed several times, in five
// rounds; the best time counts, freeing the tree is not timed, and freed
// memory stays in the heap for the next decode. "bench_wbxml profile N"
// decodes a deck of N KB over and over (for a profiler).
//
// Build it optimised (Release) for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_wbxml && build/release/bench/bench_wbxml
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bench_timing.h"
#include "wbxml_decoder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSecondsPerSide = 2.0;

std::vector<std::string> fixtures() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(KIVO_FIXTURES) / "wbxml" / "encoded")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> docs;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    docs.push_back(s.str());
  }
  return docs;
}

// The converter interface of libwbxml2 as its documentation gives it.
struct Peer {
  void* handle = nullptr;
  int (*create)(void** conv) = nullptr;
  void (*setGenType)(void* conv, int type) = nullptr;
  int (*run)(void* conv, unsigned char* wbxml, unsigned int length, unsigned char** xml, unsigned int* xmlLength) = nullptr;
  void (*destroy)(void* conv) = nullptr;
  void (*release)(void* p) = nullptr;
  // The tree builder: language and character set 0 (unknown: taken from the document).
  int (*treeFrom)(unsigned char* wbxml, unsigned int length, int lang, int charset, void** tree) = nullptr;
  void (*treeDestroy)(void* tree) = nullptr;

  bool load() {
    handle = dlopen("libwbxml2.so.1", RTLD_NOW);
    if (!handle) return false;
    create = reinterpret_cast<decltype(create)>(dlsym(handle, "wbxml_conv_wbxml2xml_create"));
    setGenType = reinterpret_cast<decltype(setGenType)>(dlsym(handle, "wbxml_conv_wbxml2xml_set_gen_type"));
    run = reinterpret_cast<decltype(run)>(dlsym(handle, "wbxml_conv_wbxml2xml_run"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle, "wbxml_conv_wbxml2xml_destroy"));
    release = reinterpret_cast<decltype(release)>(dlsym(handle, "wbxml_free"));
    treeFrom = reinterpret_cast<decltype(treeFrom)>(dlsym(handle, "wbxml_tree_from_wbxml"));
    treeDestroy = reinterpret_cast<decltype(treeDestroy)>(dlsym(handle, "wbxml_tree_destroy"));
    return create && setGenType && run && destroy && release && treeFrom && treeDestroy;
  }

  // The document's tree, made and freed; false when refused.
  bool tree(std::string& doc) {
    void* t = nullptr;
    int st = treeFrom(reinterpret_cast<unsigned char*>(doc.data()), static_cast<unsigned int>(doc.size()), 0, 0, &t);
    if (t) treeDestroy(t);
    return st == 0;
  }

  // One conversion as wbxml2xml makes it (compact output); false when refused.
  bool convert(std::string& doc) {
    void* conv = nullptr;
    if (create(&conv) != 0) return false;
    setGenType(conv, 0);
    unsigned char* xml = nullptr;
    unsigned int xmlLength = 0;
    int st = run(conv, reinterpret_cast<unsigned char*>(doc.data()), static_cast<unsigned int>(doc.size()), &xml, &xmlLength);
    destroy(conv);
    if (xml) release(xml);
    return st == 0;
  }
};

bool ours(const std::string& doc) {
  WBXMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  XMLParseResult r{};
  int32_t st = zdi_WBXMLDecode(&in, nullptr, &r);
  zdi_XMLFreeResult(nullptr, &r);
  return st == 0;
}

template <class F>
double megabytesPerSecond(const std::vector<std::string>& docs, F&& decodeOne) {
  size_t bytes = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (const auto& d : docs) {
      decodeOne(d);
      bytes += d.size();
    }
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kSecondsPerSide);
  return static_cast<double>(bytes) / elapsed / 1e6;
}

// ---- Growth with the deck's size

using benchsupport::Rng;

constexpr const char* kWords[] = {
    "lantern", "harbour", "meadow", "copper", "window", "river", "signal", "orchard", "pebble", "thunder",
    "velvet", "compass", "ladder", "marble", "winter", "garden", "silver", "anchor", "candle", "forest",
    "engine", "valley", "button", "kettle", "island", "mirror", "pocket", "saddle", "timber", "violet",
    "a", "the", "of", "and"};

// WML 1.1 tokens (code page 0) that the deck uses.
enum : uint8_t {
  kEndTok = 0x01, kEntityTok = 0x02, kStrITok = 0x03, kExtI0Tok = 0x40,
  kAttrs = 0x80, kContent = 0x40,
  kTagA = 0x1C, kTagP = 0x20, kTagB = 0x24, kTagBr = 0x26, kTagCard = 0x27, kTagDo = 0x28, kTagGo = 0x2B,
  kTagOption = 0x35, kTagSelect = 0x37, kTagWml = 0x3F,
  kAttrAlignCenter = 0x07, kAttrLabel = 0x18, kAttrName = 0x21, kAttrTitle = 0x36, kAttrTypeAccept = 0x38,
  kAttrHref = 0x4A, kAttrHrefHttp = 0x4B, kAttrValue = 0x4D, kAttrId = 0x55,
};

struct Deck {
  std::string b;
  Rng r{4242};
  void byte(uint8_t v) { b += static_cast<char>(v); }
  void integer(uint32_t v) {  // multi-byte unsigned integer
    uint8_t tmp[5];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) byte(tmp[--n] | 0x80);
    byte(tmp[0]);
  }
  void str(const std::string& s) {
    byte(kStrITok);
    b += s;
    byte(0);
  }
  // An inline string of a prefix and a number.
  void str(const char* prefix, uint32_t n) {
    byte(kStrITok);
    b += prefix;
    b += std::to_string(n);
    byte(0);
  }
  std::string words(uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[r.below(std::size(kWords))];
      if (r.below(8) == 0) s += std::to_string(r.below(10000));
    }
    return s;
  }
  void card(uint32_t k) {
    byte(kTagCard | kAttrs | kContent);
    byte(kAttrId);
    str("c", k);
    byte(kAttrTitle);
    str(words(2));
    byte(kEndTok);
    for (uint32_t p = 1 + r.below(3); p; --p) {
      if (r.below(2)) {
        byte(kTagP | kAttrs | kContent);
        byte(kAttrAlignCenter);
        byte(kEndTok);
      } else {
        byte(kTagP | kContent);
      }
      str(words(6 + r.below(20)) + " ");
      byte(kTagA | kAttrs | kContent);
      byte(kAttrHref);
      str("#c", k + 1);
      byte(kEndTok);
      str(words(1 + r.below(2)));
      byte(kEndTok);
      str(words(3 + r.below(8)).insert(0, 1, ' '));
      switch (r.below(4)) {
        case 0:
          byte(kTagB | kContent);
          str(words(2));
          byte(kEndTok);
          break;
        case 1:
          byte(kEntityTok);
          integer(0xA9);
          str(words(2).insert(0, 1, ' '));
          break;
        case 2:
          byte(kTagBr);
          str(words(3));
          break;
        default:
          byte(kExtI0Tok);
          b += "user";
          byte(0);
          break;
      }
      byte(kEndTok);  // p
    }
    if (r.below(3) == 0) {
      byte(kTagP | kContent);
      byte(kTagSelect | kAttrs | kContent);
      byte(kAttrName);
      str("s", k);
      byte(kEndTok);
      for (uint32_t i = 2 + r.below(3); i; --i) {
        byte(kTagOption | kAttrs | kContent);
        byte(kAttrValue);
        str(std::to_string(i));
        byte(kEndTok);
        str(words(1));
        byte(kEndTok);
      }
      byte(kEndTok);  // select
      byte(kEndTok);  // p
    }
    byte(kTagDo | kAttrs | kContent);
    byte(kAttrTypeAccept);
    byte(kAttrLabel);
    str("OK");
    byte(kEndTok);
    byte(kTagGo | kAttrs);
    byte(kAttrHrefHttp);
    str("example.org/deck/" + std::to_string(r.below(100000)) + ".wmlc");
    byte(kEndTok);
    byte(kEndTok);  // do
    byte(kEndTok);  // card
  }
};

// A WML 1.1 deck of at least `bytes` bytes, UTF-8, without a string table.
std::string deck(size_t bytes) {
  Deck d;
  d.b = std::string("\x03\x04\x6A\x00", 4);
  d.byte(kTagWml | kContent);
  for (uint32_t k = 0; d.b.size() + 1 < bytes; ++k) d.card(k);
  d.byte(kEndTok);
  return d.b;
}

// Best seconds of `reps` timed decodes after an untimed one; 0 on a failure.
double bestDecode(const std::string& doc, int reps) {
  return benchsupport::BestSeconds(reps, [&] {
    WBXMLParseInput in{};
    in.data = reinterpret_cast<const uint8_t*>(doc.data());
    in.length = static_cast<uint32_t>(doc.size());
    XMLParseResult r{};
    const auto start = Clock::now();
    int32_t st = zdi_WBXMLDecode(&in, nullptr, &r);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    zdi_XMLFreeResult(nullptr, &r);
    return st != 0 ? -1.0 : s;
  });
}

// The sizes are timed in five rounds, so that a busy spell of the machine
// during one size does not decide its figure; each size's best counts. A
// deck of 1 MB is timed beside them: the speed of the largest is set
// against it.
void growth() {
  std::printf("\nWML deck without string table; best of several decodes after a warm-up\n");
  std::printf("%10s | %10s | %8s\n", "size KB", "ms/MB", "growth");
  const size_t sizes[] = {65, 650, 1000, 6500};
  constexpr int kSizes = 4;
  std::vector<std::string> docs;
  for (size_t kb : sizes) docs.push_back(deck(kb * 1000));
  double best[kSizes] = {1e30, 1e30, 1e30, 1e30};
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < kSizes; ++i) {
      const double s = bestDecode(docs[i], sizes[i] >= 6500 ? 8 : sizes[i] >= 650 ? 60 : 400);
      best[i] = s > 0 ? std::min(best[i], s) : 0;
    }
  }
  double msPerMb[kSizes];
  for (int i = 0; i < kSizes; ++i) {
    msPerMb[i] = best[i] * 1e3 / (static_cast<double>(docs[i].size()) / (1 << 20));
    std::printf("%10.1f | %10.2f | ", docs[i].size() / 1e3, msPerMb[i]);
    if (best[i] <= 0) std::printf("(decode failed)\n");
    else if (i == 1) std::printf("%7.2fx\n", best[1] / best[0]);
    else if (i == 3) std::printf("%7.2fx (from 650 KB)\n", best[3] / best[1]);
    else std::printf("\n");
  }
  std::printf("growth goal: at most 12x per 10x size; speed at 6.5 MB against 1 MB: %.0f %% (goal: at least 80 %%)\n",
              msPerMb[3] > 0 ? 100.0 * msPerMb[2] / msPerMb[3] : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap, as a browser that has been running does.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_MAX, 0);  // large blocks too come from the heap, not fresh mappings
  if (argc == 3 && std::strcmp(argv[1], "profile") == 0) {
    const std::string doc = deck(static_cast<size_t>(std::atoi(argv[2])) * 1000);
    const double s = bestDecode(doc, 10);
    std::printf("%.1f KB: best %.2f ms\n", doc.size() / 1e3, s * 1e3);
    return s > 0 ? 0 : 1;
  }
  std::vector<std::string> docs = fixtures();
  size_t total = 0;
  for (const auto& d : docs) total += d.size();
  // Only documents that every side decodes are timed; the peer's calls take writable bytes,
  // so it is handed copies made before the clock starts.
  Peer peer;
  const bool havePeer = peer.load();
  std::vector<std::string> shared;
  for (auto d : docs)
    if (ours(d) && (!havePeer || (peer.convert(d) && peer.tree(d)))) shared.push_back(d);
  std::printf("fixtures: %zu documents, %zu bytes; timed: %zu documents\n", docs.size(), total, shared.size());
  const double mine = megabytesPerSecond(shared, [](const std::string& d) { ours(d); });
  std::printf("zdi_WBXMLDecode:                 %8.2f MB/s\n", mine);
  if (!havePeer) {
    std::printf("libwbxml2.so.1 not loadable (package libwbxml2-1): no ratio\n");
    growth();
    return 0;
  }
  std::vector<std::string> writable = shared;
  size_t next = 0;
  auto nextCopy = [&]() -> std::string& { return writable[next++ % writable.size()]; };
  const double trees = megabytesPerSecond(shared, [&](const std::string&) { peer.tree(nextCopy()); });
  next = 0;
  const double texts = megabytesPerSecond(shared, [&](const std::string&) { peer.convert(nextCopy()); });
  std::printf("libwbxml2 tree builder:          %8.2f MB/s\n", trees);
  std::printf("libwbxml2 converter (wbxml2xml): %8.2f MB/s (it also writes XML text)\n", texts);
  std::printf("ratio ours / tree builder:       %8.2f (like for like)\n", mine / trees);
  std::printf("ratio ours / converter:          %8.2f (a ceiling: the converter does more)\n", mine / texts);
  growth();
  return 0;
}
