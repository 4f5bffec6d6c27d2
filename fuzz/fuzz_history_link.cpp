// The visited-link test over arbitrary addresses: the input is cut at its zero bytes into texts
// (widened byte by byte); the first byte says how many of them are visited first (1-4), then
// each later one is tested as a link of the page the one after it names, and as a link of no
// page. An address visited and still in the store is a visited link of itself, whatever its
// form (an opaque one aside, which is never looked up).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cutils_url.h"
#include "history.h"
#include "zdd_file.h"

namespace {

constexpr const char16_t* kPath = u"\\zHistoryLinkFuzz.dat";
// Texts per input at most, so one input cannot take long.
constexpr std::size_t kMaxTexts = 12;

std::vector<std::u16string> Texts(const uint8_t* data, size_t size) {
  std::vector<std::u16string> out(1);
  for (size_t i = 0; i < size && out.size() <= kMaxTexts; ++i) {
    if (data[i] == 0) out.emplace_back();
    else out.back() += static_cast<char16_t>(data[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  zdd_FileDelete(0, kPath);
  HistoryStore* store = nullptr;
  if (histOpen(4, 8, kPath, nullptr, &store) != 0 || !store) std::abort();
  const std::vector<std::u16string> texts = Texts(data + 1, size - 1);
  const size_t visited = std::min<size_t>(1 + data[0] % 4, texts.size());
  for (size_t i = 0; i < visited; ++i) {
    HistoryVisitInfo info{texts[i].c_str(), nullptr, 0, nullptr};
    histAdd(store, &info);
  }
  for (size_t i = 0; i < visited; ++i) {
    HistoryVisitInfo info{texts[i].c_str(), nullptr, 0, nullptr};
    if (histIsVisited(store, &info, nullptr) != 1 || zdi_CUtilsUrlCheckOpaque(texts[i].c_str()) == 1) continue;
    if (histIsLinkVisited(nullptr, texts[i].c_str(), nullptr, store) != 0) std::abort();
  }
  for (size_t i = visited; i < texts.size(); ++i) {
    const std::u16string* page = i + 1 < texts.size() ? &texts[i + 1] : nullptr;
    histIsLinkVisited(page ? page->c_str() : nullptr, texts[i].c_str(), nullptr, store);
    histIsLinkVisited(texts[0].c_str(), texts[i].c_str(), nullptr, store);
  }
  histClose(store, nullptr);
  return 0;
}
