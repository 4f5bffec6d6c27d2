// A display-engine instance for the tests of the display engine's modules,
// made without the interface calls: its memory context, the temporary
// folder of the device, a WML variable store and a top page, and an
// application callback that records each event it is given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "de_context.h"

namespace detest {

struct RecordedEvent {
  int32_t event;
  uint32_t requestId;     // of events 32 and 33
  CUtilsNVList* headers;  // of event 33 (freed by the recorder)
};

class TestContext {
 public:
  explicit TestContext(int32_t inMemoryMaximum = 0);
  ~TestContext();
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  DeContext* get() { return &context_; }
  DeContext* operator->() { return &context_; }
  DePageContext* page() { return &page_; }
  const std::vector<RecordedEvent>& events() const { return events_; }
  // The host folder behind "TempFiles" and the names of the files in it.
  std::string tempHostFolder() const;
  std::vector<std::string> tempFiles() const;

 private:
  static int32_t record(void* appData, zdd_MMIHandle window, int32_t event, void* data);
  DeContext context_{};
  DePageContext page_{};
  std::vector<RecordedEvent> events_;
};

}  // namespace detest
