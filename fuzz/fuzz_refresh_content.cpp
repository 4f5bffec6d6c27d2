// Refresh content ("5; url='next.wml'", from a meta element or a Refresh
// header) over arbitrary UTF-16 units (the input read two bytes to a unit):
// what it names lies inside the text, and running it on a remote page asks
// for at most one address, never a local file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutils_mem.h"
#include "de_context.h"
#include "de_script.h"

namespace {

int gTasks = 0;
bool gLocal = false;

}  // namespace

// The page task the refresh ends in (the linker wraps the task module's entry point for this
// target): counted, and checked for a local file.
extern "C" int32_t __wrap__Z17deSendTaskRequestjPDsP7XMLNodeP9DeContext(uint32_t, char16_t* url, XMLNode*,
                                                                       DeContext* context) {
  ++gTasks;
  std::u16string u(url);
  if (u.size() >= 5 && (u[0] | 0x20) == 'f' && (u[1] | 0x20) == 'i' && (u[2] | 0x20) == 'l' &&
      (u[3] | 0x20) == 'e' && u[4] == ':') {
    gLocal = true;
  }
  zdi_CUtilsMemFree(context->memory, url);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t u = static_cast<char16_t>((data[i] << 8) | data[i + 1]);
    if (u == 0) break;
    text += u;
  }
  DeRefreshTarget target = deParseRefreshContent(text.c_str());
  if (target.kind > kDeRefreshAddress) abort();
  if (uint64_t(target.start) + target.length > text.size()) abort();

  static MemContext* memory = [] {
    MemContext* m = nullptr;
    zdi_CUtilsMemCreate(64, 64, &m);
    return m;
  }();
  DePageContext page{};
  std::u16string address = u"http://srv.test/a/b.html";
  page.pageUrl = address.data();
  DeContext context{};
  context.memory = memory;
  context.topPage = &page;
  context.currentPage = &page;
  gTasks = 0;
  gLocal = false;
  deRunRefresh(text.c_str(), nullptr, &context);
  if (gTasks > 1 || gLocal) abort();
  if (target.kind == kDeRefreshNothing && gTasks != 0) abort();
  return 0;
}
