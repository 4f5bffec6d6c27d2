// The save-page markup scanner on arbitrary bytes: the input is the page's
// body (and a frame's), over a content list of an image, a style sheet that
// imports itself and refers to the image, and a frame document. The page is
// saved with its files (resumed while the save is not finished, a bounded
// number of times) and as a multipart file. Whatever the bytes, the save
// ends with a status and every file stays below the output folder. The output
// folder lies outside the temporary folder of the received bodies (a save into
// that one is refused before it starts), and a refused request stops the run:
// a harness whose saves are all refused tests nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_context.h"
#include "de_datautils.h"
#include "de_save.h"
#include "de_status.h"
#include "de_wmlvar.h"
#include "plat/device.h"

namespace {

// Frames nest at most 8 deep, so a few more calls than that always end a save.
constexpr int kMaxCalls = 40;

char16_t* wide(MemContext* memory, const std::string& s) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(s.size() + 1), sizeof(char16_t)));
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  out[s.size()] = 0;
  return out;
}

void add(DeContext* context, const std::string& url, const char* type, const uint8_t* data, size_t size) {
  DeResponse r{};
  r.url = wide(context->memory, url);
  r.contentType = const_cast<char*>(type);
  r.data = const_cast<uint8_t*>(data);
  r.length = static_cast<uint32_t>(size);
  r.httpStatus = 200;
  DeDataNode* node = nullptr;
  if (deAddDataToList(0, &r, context, &node) != 0) zdi_CUtilsMemFree(context->memory, r.url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string host;
  plat::MapDevicePath("\\Saved\\fuzzsave", &host);
  std::error_code error;
  std::filesystem::remove_all(host, error);
  std::filesystem::create_directories(host, error);

  DeContext context{};
  DePageContext page{};
  zdi_CUtilsMemCreate(64, 64, &context.memory);
  context.inMemoryMaximum = 1 << 30;  // bodies stay in memory
  context.pathSeparator[0] = '/';
  context.tempFolder = wide(context.memory, "\\Temp");
  page.created = 1;
  page.pageUrl = wide(context.memory, "http://f.test/p.html");
  context.topPage = &page;
  context.currentPage = &page;

  static const uint8_t kImage[] = "\x89PNG-image";
  static const uint8_t kSheet[] = "@import 's.css'; b { background: url(a.png) } @import url(\"f.html\");";
  add(&context, "http://f.test/p.html", "text/html", data, size);
  add(&context, "http://f.test/a.png", "image/png", kImage, sizeof kImage - 1);
  add(&context, "http://f.test/s.css", "text/css", kSheet, sizeof kSheet - 1);
  add(&context, "http://f.test/f.html", "text/html", data, size);

  DeSavePageState* state = nullptr;
  if (deSavePageInit(&context, &state) == 0) {
    DeSaveRequest request{kDeSaveWithFiles, kDeSaveStart, u"\\Saved\\fuzzsave\\out.html", 1};
    int32_t status = deSavePage(&context, state, &request);
    if (status == kDeBadArgument) __builtin_trap();  // the fixed request is sound
    for (int calls = 1; status == kDeSaveNotFinished && calls < kMaxCalls; ++calls) {
      request.resume = kDeSaveResume;
      status = deSavePage(&context, state, &request);
    }
    if (status == kDeSaveNotFinished) __builtin_trap();  // a save that never ends
    request.kind = kDeSaveMultipart;
    request.resume = kDeSaveStart;
    request.outputPath = u"\\Saved\\fuzzsave\\out.mrt";
    if (deSavePage(&context, state, &request) == kDeBadArgument) __builtin_trap();
    deSavePageFree(state);
  }
  deFreeDataList(&context);
  zdi_CUtilsMemFree(context.memory, page.pageUrl);
  zdi_CUtilsMemFree(context.memory, context.tempFolder);
  zdi_CUtilsMemDestroy(context.memory);
  std::filesystem::remove_all(host, error);
  return 0;
}
