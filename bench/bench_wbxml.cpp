// WBXML decoder speed beside libwbxml2's converter (the library behind
// wbxml2xml, loaded at run time) on the same bytes: the committed fixtures
// made by real encoders (tests/fixtures/wbxml/encoded). Each side decodes
// every fixture in turn for a fixed time; the program prints MB/s of both
// and the ratio. The peer writes XML text as well as decoding, so the ratio
// is a floor. Build it optimised (Release) for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release bench_wbxml && build/release/bench/bench_wbxml
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

  bool load() {
    handle = dlopen("libwbxml2.so.1", RTLD_NOW);
    if (!handle) return false;
    create = reinterpret_cast<decltype(create)>(dlsym(handle, "wbxml_conv_wbxml2xml_create"));
    setGenType = reinterpret_cast<decltype(setGenType)>(dlsym(handle, "wbxml_conv_wbxml2xml_set_gen_type"));
    run = reinterpret_cast<decltype(run)>(dlsym(handle, "wbxml_conv_wbxml2xml_run"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle, "wbxml_conv_wbxml2xml_destroy"));
    release = reinterpret_cast<decltype(release)>(dlsym(handle, "wbxml_free"));
    return create && setGenType && run && destroy && release;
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

}  // namespace

int main() {
  std::vector<std::string> docs = fixtures();
  size_t total = 0;
  for (const auto& d : docs) total += d.size();
  // Only documents that both sides decode are timed.
  Peer peer;
  const bool havePeer = peer.load();
  std::vector<std::string> shared;
  for (auto d : docs)
    if (ours(d) && (!havePeer || peer.convert(d))) shared.push_back(d);
  std::printf("fixtures: %zu documents, %zu bytes; timed: %zu documents\n", docs.size(), total, shared.size());
  const double mine = megabytesPerSecond(shared, [](const std::string& d) { ours(d); });
  std::printf("zdi_WBXMLDecode:          %8.2f MB/s\n", mine);
  if (!havePeer) {
    std::printf("libwbxml2.so.1 not loadable (package libwbxml2-1): no ratio\n");
    return 0;
  }
  const double theirs = megabytesPerSecond(shared, [&peer](const std::string& d) {
    std::string copy = d;
    peer.convert(copy);
  });
  std::printf("libwbxml2 wbxml2xml:      %8.2f MB/s\n", theirs);
  std::printf("ratio (ours / wbxml2xml): %8.2f\n", mine / theirs);
  return 0;
}
