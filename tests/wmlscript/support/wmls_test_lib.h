// Calling one library function by name on a context of the test's own, with
// the unit's and the referring URLs a test chooses and, when given, the
// display-engine double behind its script call record.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "wmls_lib.h"
#include "wmls_test_values.h"
#include "wmls_value.h"

namespace wmlstest {

struct LibContext {
  WmlsContext c{};
  WmlsScriptCall call{};
  std::string scriptUrl = "http://srv.test:8080/c/unit.wmlsc#main()";
  std::string referrer = "http://h/dir/deck.wml?a=1#c1";
  explicit LibContext(DeContext* de = nullptr) {
    call.displayEngine = de;
    c.scriptCall = &call;
    c.scriptUrl = scriptUrl.data();
    c.referringUrl = referrer.data();
  }
  ~LibContext() {
    wmlsFreeStack(&c);
    std::free(call.goUrl);
  }
  LibContext(const LibContext&) = delete;
  LibContext& operator=(const LibContext&) = delete;
  void Urls(const std::string& script, const std::string& referring) {
    scriptUrl = script;
    referrer = referring;
    c.scriptUrl = script.empty() ? nullptr : scriptUrl.data();
    c.referringUrl = referring.empty() ? nullptr : referrer.data();
  }

  // Calls a function above a sentinel; the result in notation, or the
  // status when it is not 0, or the depth when the operands were not
  // replaced by exactly one value. The result is popped again.
  std::string Call(uint16_t library, const char* name, const std::vector<std::string>& args) {
    uint8_t index = 0;
    const WmlsLibFunction* row = nullptr;
    for (; (row = wmlsLibFind(library, index)) != nullptr; ++index) {
      if (std::string(row->name) == name) break;
    }
    if (row == nullptr) return "no such function";
    wmlsFreeStack(&c);
    PushNotation(&c, "s:sentinel");
    for (const std::string& a : args) PushNotation(&c, a);
    int32_t status = wmlsCallLibrary(&c, index, library);
    if (status != 0) return "status " + std::to_string(status);
    if (StackDepth(&c) != 2) return "depth " + std::to_string(StackDepth(&c));
    std::string out = Notation(c.stack);
    wmlsFreeStack(&c);
    return out;
  }
};

}  // namespace wmlstest
