/*
 * Plays both the application and the transport for one display-engine instance. The static
 * callback turns each raised event into a PageEvent, and response pieces are fed back in under a
 * running request id. Request addresses the engine hands over wait in handed_ until a first piece
 * carries the latest one back; timer handles stay in running_ from their start event to their stop
 * event. A test fetches, responds, fires timers and then reads the recorded events or the tree and
 * layout dumps. Engine and harness share one memory context, made first and destroyed last.
 */
#include "de_page_harness.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_str.h"
#include "de_display.h"
#include "de_process.h"
#include "de_request.h"
#include "layout_dump.h"
#include "zdi_de.h"

namespace detest {

// Each code unit from 0x80 up becomes one '?', so a surrogate pair gives two. Null gives an empty
// string.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Widens byte by byte without decoding, so only ASCII text comes out as the same characters.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A file that cannot be opened gives an empty string, not an error.
std::string readFixture(const std::string& relative) {
  std::ifstream in(std::string(KIVO_FIXTURES) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The instance passes itself as the application data, which record casts back to reach its queues
// and lists.
PageHarness::PageHarness() {
  zdi_CUtilsMemCreate(64, 64, &memory_);
  zdi_DEInitialize(nullptr, &PageHarness::record, this, memory_, &de_);
  // Without an owner window the view has no size: take a phone screen's.
  if (de_ != nullptr) de_->view = {kDeViewMargin, kDeViewMargin, 240 - 2 * kDeViewMargin, 320 - 2 * kDeViewMargin};
}

// The engine goes down while the callback and the memory context it was given still exist.
// Addresses that no response carried back are freed next, before their context goes.
PageHarness::~PageHarness() {
  zdi_DEDeinitialize(de_);
  for (char16_t* uri : handed_) zdi_CUtilsMemFree(memory_, uri);
  zdi_CUtilsMemDestroy(memory_);
}

std::vector<PageEvent> PageHarness::of(int32_t id) const {
  std::vector<PageEvent> out;
  for (const PageEvent& e : events_) {
    if (e.id == id) out.push_back(e);
  }
  return out;
}

// The order matters: the fields are copied out first, then the hook runs, then the queued answer
// is looked up, and the event is stored last. A hook that looks at events() therefore does not
// find the current event there yet.
int32_t PageHarness::record(void* appData, zdd_MMIHandle, int32_t id, void* data) {
  auto* self = static_cast<PageHarness*>(appData);
  PageEvent e{id};
  switch (id) {
    case kDeAppEventRequest: {
      auto* info = static_cast<DeRequestInfo*>(data);
      e.url = narrow(info->uri);
      // For the file kind the data is a UTF-16 path ended by a zero; otherwise it is counted
      // bytes, which may contain zeros.
      if (info->postData != nullptr && info->postData->data != nullptr) {
        e.postKind = info->postData->kind;
        e.body = info->postData->kind == kDePostDataFile
                     ? narrow(static_cast<const char16_t*>(info->postData->data))
                     : std::string(static_cast<const char*>(info->postData->data), info->postData->length);
      }
      for (const CUtilsNVList* h = info->headers; h != nullptr; h = h->next) {
        e.headers += std::string(h->name != nullptr ? h->name : "") + ": " +
                     (h->type == kNVTypeStr && h->value.str != nullptr ? h->value.str : "") + "\n";
      }
      break;
    }
    case kDeAppEventLoadStart:
      e.url = narrow(static_cast<DeUrlRecord*>(data)->url);
      break;
    case kDeAppEventScript:
      e.url = narrow(static_cast<DeScriptNotice*>(data)->scriptUrl);
      break;
    case kDeAppEventEndOfPage:
      e.code = static_cast<DeEndOfPage*>(data)->code;
      e.status = static_cast<DeEndOfPage*>(data)->httpStatus;
      break;
    case kDeAppEventTimer: {
      auto* timer = static_cast<DeTimerRequest*>(data);
      e.code = timer->stop;
      e.status = timer->periodMs;
      e.kind = timer->kind;
      break;
    }
    case kDeAppEventContentDone:
      // The headers are freed before the hook runs, so a hook must not read them from this event.
      zdi_CUtilsNVListFree(self->memory_, static_cast<DeContentDone*>(data)->headers);
      break;
    default:
      break;
  }
  if (self->hook) self->hook(id, data);
  int32_t code = 0;
  // Takes the oldest queued answer for this event and uses it up. With {0,5}, {2,1}, {0,7} queued,
  // event 0 is answered 5, then 7, then 0.
  auto it = std::find_if(self->answers_.begin(), self->answers_.end(),
                         [id](const auto& a) { return a.first == id; });
  if (it != self->answers_.end()) {
    code = it->second;
    self->answers_.erase(it);
  }
  // A timer event answered with a nonzero code gets no handle and leaves running_ as it was.
  if (id == kDeAppEventTimer && code == 0) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    if (timer->stop == 0) {
      // Only the address of the slot serves as the handle. Handles repeat after 4096 starts.
      timer->timer = &self->tokens_[self->nextToken_++ % 4096];
      self->running_.push_back(timer->timer);
    } else {
      self->running_.erase(std::remove(self->running_.begin(), self->running_.end(), timer->timer),
                           self->running_.end());
    }
    e.timer = timer->timer;
  }
  // Decides who owns the address by comparing pointers, not text: if a request node of the engine
  // still holds this very string, it stays the engine's; otherwise the harness must hand it back
  // or free it.
  if (id == kDeAppEventRequest && code == 0) {
    auto* info = static_cast<DeRequestInfo*>(data);
    bool listed = false;
    for (DeRequestNode* n = self->de_->firstRequest; n != nullptr; n = n->next) listed = listed || n->uri == info->uri;
    if (!listed) self->handed_.push_back(info->uri);
  }
  self->events_.push_back(e);
  return code;
}

int32_t PageHarness::fetch(const std::string& url) {
  std::u16string w = wide(url);
  DeFetchRequest request{w.data(), nullptr, nullptr, nullptr, nullptr, 0};
  return zdi_DEFetchRequest(de_, &request);
}

// Each call opens a new request id, which later pieces reuse. The address handed over last goes
// out with the response; if none waits, the url stays null.
int32_t PageHarness::first(const std::string& type, const std::string& data, bool moreData, uint32_t status) {
  DeResponse r{};
  r.requestId = ++requestId_;
  if (!handed_.empty()) {
    r.url = handed_.back();
    handed_.pop_back();
  }
  r.httpStatus = status;
  // These copies give the response writable buffers that last only for this call; empty text is
  // passed as null.
  std::string typeCopy = type;
  r.contentType = typeCopy.empty() ? nullptr : typeCopy.data();
  std::string bytes = data;
  r.data = bytes.empty() ? nullptr : reinterpret_cast<uint8_t*>(bytes.data());
  r.length = static_cast<uint32_t>(bytes.size());
  r.moreData = moreData ? 1 : 0;
  r.headers = nextHeaders;
  nextHeaders = nullptr;
  // The frees below read the fields of r again after this call, so they depend on the engine
  // clearing what it keeps.
  int32_t result = zdi_DESetContent(de_, &r);
  // What the display engine did not take stays the application's.
  zdi_CUtilsMemFree(memory_, r.url);
  zdi_CUtilsNVListFree(memory_, r.headers);
  return result;
}

int32_t PageHarness::more(const std::string& data, bool moreData) {
  std::string bytes = data;
  DeContentMore piece{requestId_, bytes.empty() ? nullptr : reinterpret_cast<uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()), static_cast<uint8_t>(moreData ? 1 : 0), 0};
  return zdi_DESetContentMore(de_, &piece);
}

// Sizes adding up to more than the body just cut the piece at its end, but no piece may start
// beyond the end, or substr throws.
std::vector<int32_t> PageHarness::respond(const std::string& type, const std::string& body,
                                          const std::vector<uint32_t>& pieces, uint32_t status) {
  std::vector<uint32_t> sizes = pieces;
  uint32_t total = 0;
  for (uint32_t s : sizes) total += s;
  // With a body of 10 bytes and sizes {0, 4}, a piece of 6 is added, and only that last one says
  // no more data follows. An empty body without sizes still makes one empty piece.
  if (total < body.size() || sizes.empty()) sizes.push_back(static_cast<uint32_t>(body.size() - total));
  std::vector<int32_t> results;
  uint32_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string piece = body.substr(at, sizes[i]);
    at += sizes[i];
    bool moreData = i + 1 < sizes.size();
    results.push_back(i == 0 ? first(type, piece, moreData, status) : more(piece, moreData));
  }
  return results;
}

// Firing does not take the handle out of running_; only a stop event from the engine does.
int32_t PageHarness::fire(void* timer) {
  DeTimerEvent event{0, timer};
  return zdi_DESetEvent(de_, 24, &event);
}

std::vector<void*> PageHarness::runningTimers() const { return running_; }

// Fires the oldest timer each time, so one the engine does not stop is fired again until the limit
// is reached. A result equal to the limit can mean that timers are still running.
int PageHarness::fireUntilIdle(int limit) {
  int fired = 0;
  while (!running_.empty() && fired < limit) {
    fire(running_.front());
    ++fired;
  }
  return fired;
}

// The nodes are walked as one flat chain, so the depth comes from counting parents: a node with
// two ancestors is indented by two spaces. Without a page or document the dump is empty.
std::string PageHarness::tree() const {
  std::string out;
  const DePageContext* page = de_->topPage;
  if (page == nullptr || page->document == nullptr) return out;
  for (const XMLNode* n = page->document->root; n != nullptr; n = n->next) {
    int depth = 0;
    for (const XMLNode* p = n->parent; p != nullptr; p = p->parent) ++depth;
    out += std::string(static_cast<size_t>(depth), ' ');
    if (n->kind == kXmlNodeText) {
      out += "\"" + narrow(n->text) + "\"\n";
    } else {
      out += n->name != nullptr ? n->name : "?";
      for (const XMLAttr* a = n->kind == kXmlNodeElement ? n->attributes : nullptr; a != nullptr; a = a->next) {
        out += std::string(" ") + a->name + "=" + narrow(a->value);
      }
      out += "\n";
    }
  }
  return out;
}

std::string PageHarness::layout() const { return layouttest::Dump(de_->laidOutPage); }

}  // namespace detest
