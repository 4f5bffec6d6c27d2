// Arbitrary entry-call texts against a unit of three functions ("f" with
// two arguments, "g" with none, "h" with one), substituted from a WML
// variable store: a run must end with a status and leave nothing behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "de_context.h"
#include "de_wmlvar.h"
#include "wmls_host.h"
#include "wmls_loader.h"
#include "wmls_value.h"

namespace {

std::vector<uint8_t> unitBytes() {
  // Function names f, g, h; f returns a + b, g returns "", h returns its
  // argument's type.
  return {1, 1, 0, 106, 0, 3, 3,
          0, 1, 'f', 1, 1, 'g', 2, 1, 'h',
          2, 0, 4, 0xE0, 0xE1, 0x20, 0x3A,
          0, 0, 1, 0x3B,
          1, 1, 3, 0xE0, 0x38, 0x3A};
}

void addPending(DeContext*, WmlsRequest*) {}
int32_t send(DeContext*, int32_t, char16_t*) { return -1; }
int32_t redraw(int32_t, DeContext*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const std::vector<uint8_t> unit = unitBytes();
  static bool registered = false;
  if (!registered) {
    WmlsDisplayServices s{deCheckVarName, deGetWMLVarValue, zdi_WMLVarSet, zdi_WMLVarClear,
                          zdi_WMLVarSubstitute, addPending, send, redraw};
    wmlsSetDisplayServices(&s);
    registered = true;
  }
  DeContext de{};
  zdi_WMLVarCreate(nullptr, &de.wmlVars);
  zdi_WMLVarSet(de.wmlVars, u"x", u"1,'2'", 0);
  std::string url = "http://h/u.wmlsc#";
  for (size_t i = 0; i < size; ++i) url += data[i] != 0 ? static_cast<char>(data[i]) : ' ';
  WmlsScriptCall call{};
  call.displayEngine = &de;
  call.resultWanted = 1;
  wmlsExecute(static_cast<int32_t>(unit.size()), unit.data(), "http://h/d.wml", url.c_str(), &call);
  wmlsFreeValue(&call.result);
  zdi_WMLVarDestroy(de.wmlVars);
  return 0;
}
