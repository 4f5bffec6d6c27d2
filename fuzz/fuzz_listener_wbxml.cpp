// Fuzzes the push listener's WBXML decoder and both document interpreters.
// The bytes are decoded as they stand (a decoded tree must be numbered and
// parented soundly), then handed whole to the SI and the SL interpreter
// through their compiled content types, and once more through the textual
// ones, so the markup parser feeds the interpreters too.
#include <cstdint>
#include <cstdlib>

#include "push_wbxml.h"
#include "service_message.h"

namespace {

void interpret(const uint8_t* data, size_t size, const char* type, int32_t kind) {
  PushRecord* record = nullptr;
  int32_t status = zdi_ServiceParseMessage(data, size, type, &record, kind);
  if (status != kPushOk && record != nullptr) std::abort();
  if (status == kPushOk && record != nullptr) {
    if (record->href == nullptr || record->received == nullptr || record->isSL != kind) std::abort();
    if (kind == kServiceKindSL && !zdi_ServiceIsLaunchable(record->href)) std::abort();
  }
  zdi_ServiceFreeMessage(&record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PushXMLResult r{};
  if (zdi_PushWBXMLDecode(data, size, &r) == kPushOk) {
    if (r.root == nullptr || r.root->parent != nullptr) std::abort();
    for (const PushXMLNode* n = r.root->next; n != nullptr; n = n->next)
      if (n->parent == nullptr || n->name == nullptr) std::abort();
    zdi_PushXMLFree(&r);
  } else if (r.root != nullptr || r.pools != nullptr) {
    std::abort();
  }
  interpret(data, size, "application/vnd.wap.sic", kServiceKindSI);
  interpret(data, size, "application/vnd.wap.slc", kServiceKindSL);
  interpret(data, size, "text/vnd.wap.si", kServiceKindSI);
  interpret(data, size, "text/vnd.wap.sl", kServiceKindSL);
  return 0;
}
