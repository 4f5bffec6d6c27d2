// A display-engine instance driven as the engine services drive it, for the
// tests of content processing and display control: page requests are
// answered with responses cut into pieces, the application's timers are
// handed out as distinct handles and fired on request, and every event the
// display engine raises is recorded.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "de_context.h"

namespace detest {

struct PageEvent {
  int32_t id;
  int32_t code = 0;       // event 25: the code; event 2: the stop flag
  uint32_t status = 0;    // event 25: the HTTP status; event 2: the period
  uint32_t kind = 0;      // event 2
  void* timer = nullptr;  // event 2
  std::string url{};      // events 0, 17 (the script), 24
  // Event 0: the post data (bytes, or the spool file's path for kind 1),
  // its kind and the request headers as "name: value\n" lines.
  std::string body{};
  uint8_t postKind = 0;
  std::string headers{};
};

class PageHarness {
 public:
  PageHarness();
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  DeContext* get() { return de_; }
  DeContext* operator->() { return de_; }
  std::vector<PageEvent>& events() { return events_; }
  std::vector<PageEvent> of(int32_t id) const;
  // The answer the application gives to the next raise of an event.
  void answer(int32_t event, int32_t code) { answers_.push_back({event, code}); }
  // Called with every raised event before it is answered (to fill out-fields).
  std::function<void(int32_t event, void* data)> hook;

  // Asks for the page; the request goes out as event 0.
  int32_t fetch(const std::string& url);
  // Answers the last page request with the body in pieces of the given
  // sizes (the first may be 0: a first piece without data); the rest of
  // the body, if any, goes as one more piece. Returns the result of each call.
  std::vector<int32_t> respond(const std::string& type, const std::string& body,
                               const std::vector<uint32_t>& pieces, uint32_t status = 200);
  // Headers the next first piece carries (made in the instance's memory
  // context; the harness frees what the display engine does not take).
  CUtilsNVList* nextHeaders = nullptr;
  // The first piece alone, and later pieces one at a time.
  int32_t first(const std::string& type, const std::string& data, bool more, uint32_t status = 200);
  int32_t more(const std::string& data, bool more);
  // Fires the application's timer with this handle (event 24).
  int32_t fire(void* timer);
  // The timers started and not stopped, in start order.
  std::vector<void*> runningTimers() const;
  // Fires running layout timers until none is left (at most limit times).
  int fireUntilIdle(int limit = 10000);

  // Dumps of the current page's document tree and of the layout tree.
  std::string tree() const;
  std::string layout() const;

 private:
  static int32_t record(void* appData, zdd_MMIHandle window, int32_t event, void* data);
  MemContext* memory_ = nullptr;
  DeContext* de_ = nullptr;
  std::vector<PageEvent> events_;
  std::vector<std::pair<int32_t, int32_t>> answers_;
  std::vector<char16_t*> handed_;
  std::vector<void*> running_;
  int tokens_[4096] = {};
  int nextToken_ = 0;
  uint32_t requestId_ = 0;
};

std::string narrow(const char16_t* text);
std::u16string wide(const std::string& text);
std::string readFixture(const std::string& relative);

}  // namespace detest
