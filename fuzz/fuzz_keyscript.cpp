// Key scripts from any bytes, as KIVO_KEYS hands them over: every script loads or names the line
// it stops at, and loading never runs a step (the steps that write files or let time pass run
// only from the UI loop, which this target leaves alone). A script that loads is pending until
// its steps ran, unless it has none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plat/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::int32_t rc = plat::KeyScriptLoad(text, &error);
  if (rc != plat::kKeyScriptOk && (rc != plat::kKeyScriptErrLine || error.empty())) std::abort();
  if (rc != plat::kKeyScriptOk && plat::KeyScriptPending()) std::abort();  // a refused script runs nothing
  plat::KeyScriptLoad(std::string(), &error);  // nothing left for the next input
  if (plat::KeyScriptPending()) std::abort();
  return 0;
}
