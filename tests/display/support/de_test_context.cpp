/*
 * Builds a display-engine context by hand and gathers the events reported to it. The memory
 * context comes first, because the folder path and the variable store are made from it. Callbacks
 * then reach the static recorder, which finds its instance through appData.
 */
#include "de_test_context.h"

#include <algorithm>
#include <filesystem>

#include "cutils_nvlist.h"
#include "de_status.h"
#include "de_wmlvar.h"
#include "plat/device.h"
#include "zdd_config.h"

namespace detest {

// The engine's memory context is a fixed pool; blocks it cannot serve come
// from the heap, as on the device.
constexpr uint32_t kPoolBlocks = 64;
constexpr uint32_t kPoolBlockSize = 64;

TestContext::TestContext(int32_t inMemoryMaximum) {
  zdi_CUtilsMemCreate(kPoolBlocks, kPoolBlockSize, &context_.memory);
  context_.appCallback = &TestContext::record;
  context_.appData = this;
  context_.inMemoryMaximum = inMemoryMaximum;
  context_.pathSeparator[0] = '/';
  // Called twice: without a buffer for the length in char16_t units, then to fill the allocation.
  std::uint32_t length = 0;
  zdd_CfgGetTempFolder(nullptr, &length);
  context_.tempFolder =
      static_cast<char16_t*>(zdi_CUtilsMemAlloc(context_.memory, length, sizeof(char16_t)));
  zdd_CfgGetTempFolder(context_.tempFolder, &length);
  zdi_WMLVarCreate(context_.memory, &context_.wmlVars);
  context_.option0.mode = 1;
  page_.created = 1;
  context_.topPage = &page_;
  context_.currentPage = &page_;
}

TestContext::~TestContext() {
  // Header lists, variables and path go back before the memory context they belong to is
  // destroyed.
  for (const RecordedEvent& e : events_) zdi_CUtilsNVListFree(context_.memory, e.headers);
  zdi_WMLVarDestroy(context_.wmlVars);
  zdi_CUtilsMemFree(context_.memory, context_.tempFolder);
  zdi_CUtilsMemDestroy(context_.memory);
}

int32_t TestContext::record(void* appData, zdd_MMIHandle, int32_t event, void* data) {
  auto* self = static_cast<TestContext*>(appData);
  RecordedEvent e{event, 0, nullptr};
  // The type behind data depends on the event, so it is cast for these two only; other events keep
  // id 0 and null headers.
  if (event == kDeAppEventStopFetch) e.requestId = static_cast<DeRequestIdRecord*>(data)->requestId;
  if (event == kDeAppEventContentDone) {
    auto* done = static_cast<DeContentDone*>(data);
    e.requestId = done->requestId;
    // The pointer is kept, not copied, so the list stays readable until the destructor frees it.
    e.headers = done->headers;
  }
  self->events_.push_back(e);
  return 0;
}

std::string TestContext::tempHostFolder() const {
  std::string host;
  plat::MapDevicePath("TempFiles", &host);
  return host;
}

std::vector<std::string> TestContext::tempFiles() const {
  std::vector<std::string> names;
  // With the error code, a folder that cannot be opened yields an empty list instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tempHostFolder(), error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace detest
