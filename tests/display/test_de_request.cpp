// The display-engine interface driven as the engine services drive it, with
// a recording application callback: fetch decisions, the request list and
// what each response status leads to.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_str.h"
#include "de_datautils.h"
#include "de_frames.h"
#include "de_layout_item.h"
#include "de_navlist.h"
#include "de_process.h"
#include "de_request.h"
#include "de_status.h"
#include "zdi_de.h"

namespace {

// Keeps the low byte of each unit, which is enough for the ASCII addresses used here. Null becomes
// "(null)", so a missing text cannot pass for an empty one.
std::string narrow(const char16_t* text) {
  std::string out;
  if (text == nullptr) return "(null)";
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// One flat record for every event, so fields are shared: for a timer event status holds the period
// in milliseconds, kind the timer's kind and code the stop flag.
struct Event {
  int32_t id;
  std::string url;       // of events 0, 24, 26, 4
  std::string referer;   // of event 0
  uint32_t kind = 0;     // of event 0
  bool post = false;     // event 0 carries post data
  int32_t code = 0;      // of events 25 and 27
  uint32_t status = 0;   // of events 25 and 4
};

// An instance with a recording callback; answers can be scripted per event.
class Engine {
 public:
  // Passes itself as the application data, which is how the static callback finds its way back to
  // this object.
  Engine() {
    zdi_CUtilsMemCreate(64, 64, &memory_);
    EXPECT_EQ(zdi_DEInitialize(nullptr, &Engine::record, this, memory_, &de_), 0);
  }
  // The instance must go before the blocks and the memory context it uses. Slots emptied by
  // takeUri are null and pass through the same loop.
  ~Engine() {
    zdi_DEDeinitialize(de_);
    for (char16_t* uri : handed_) zdi_CUtilsMemFree(memory_, uri);
    zdi_CUtilsMemDestroy(memory_);
  }
  DeContext* get() { return de_; }
  DeContext* operator->() { return de_; }
  std::vector<Event>& events() { return events_; }
  // Queues one answer for the next event with this number. Several calls queue up in order, and
  // once the queue is empty the callback answers 0 again.
  void answer(int32_t event, int32_t code) { answers_[event].push_back(code); }
  std::vector<Event> of(int32_t id) const {
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }
  // The URI block of the n-th request the application was given.
  char16_t* requestUri(size_t n) { return n < handed_.size() ? handed_[n] : nullptr; }
  // Hands a request's URI block back as a response does.
  char16_t* takeUri(size_t n) {
    // at() throws when there was no such request, instead of reading past the end.
    char16_t* uri = handed_.at(n);
    // The slot is emptied, not erased: the destructor then frees nothing twice, and the numbers of
    // the later requests stay as they were.
    handed_[n] = nullptr;
    return uri;
  }
  int32_t fetch(const char* url, DePostData* post = nullptr) {
    // This text is gone when fetch returns, so the engine has to make its own copy of the address.
    std::u16string wide(url, url + std::strlen(url));
    DeFetchRequest request{wide.data(), post, nullptr, nullptr, nullptr, 0};
    return zdi_DEFetchRequest(de_, &request);
  }
  // Allocates from the instance's own memory context, so the block can be handed to the engine for
  // keeps.
  char16_t* dup(const char* text) {
    char16_t* out = nullptr;
    zdi_CUtilsStrToWStrAlloc(memory_, text, &out);
    return out;
  }
  MemContext* memory() { return memory_; }
  void* timerToken() { return &timerToken_; }

 private:
  static int32_t record(void* appData, zdd_MMIHandle, int32_t id, void* data) {
    auto* self = static_cast<Engine*>(appData);
    Event e{id, {}, {}};
    switch (id) {
      case kDeAppEventRequest: {
        auto* info = static_cast<DeRequestInfo*>(data);
        e.url = narrow(info->uri);
        // A missing referer is recorded as an empty string and not as "(null)", so the tables can
        // write "" for no referer.
        e.referer = info->referer != nullptr ? narrow(info->referer) : "";
        e.kind = info->kind;
        e.post = info->postData != nullptr;
        break;
      }
      case kDeAppEventLoadStart:
      case kDeAppEventLoadingUrl:
        e.url = narrow(static_cast<DeUrlRecord*>(data)->url);
        break;
      case kDeAppEventHistory:
        e.url = narrow(static_cast<DeHistoryRecord*>(data)->url);
        e.status = static_cast<DeHistoryRecord*>(data)->httpStatus;
        break;
      case kDeAppEventEndOfPage:
        e.code = static_cast<DeEndOfPage*>(data)->code;
        e.status = static_cast<DeEndOfPage*>(data)->httpStatus;
        break;
      case kDeAppEventResponseInfo:
        e.code = static_cast<DeResponseInfo*>(data)->code;
        break;
      case kDeAppEventTimer: {
        auto* timer = static_cast<DeTimerRequest*>(data);
        e.status = timer->periodMs;
        e.kind = timer->kind;
        e.code = timer->stop;
        // Gives a started timer a handle, the address of a member, which tests compare with
        // timerToken(). A stop request gets none.
        if (timer->stop == 0) timer->timer = &self->timerToken_;
        break;
      }
      case kDeAppEventContentDone:
        // The application owns the header list it gets with this event, so tests whose response
        // ends in it must not free the headers again.
        zdi_CUtilsNVListFree(self->memory_, static_cast<DeContentDone*>(data)->headers);
        break;
      default:
        break;
    }
    // Recorded before the answer is looked up, so a refused or postponed request appears in
    // events() too.
    self->events_.push_back(e);
    int32_t code = 0;
    auto it = self->answers_.find(id);
    if (it != self->answers_.end() && !it->second.empty()) {
      code = it->second.front();
      it->second.pop_front();
    }
    // A page request that went out holds its URI block until the response;
    // an inline or frame request's block stays its list node's.
    if (id == kDeAppEventRequest && code == 0) {
      // Looks for the very same block, by address, among the listed requests. de_ is still null
      // while zdi_DEInitialize runs, hence the test for it.
      auto* info = static_cast<DeRequestInfo*>(data);
      bool listed = false;
      for (DeRequestNode* n = self->de_ != nullptr ? self->de_->firstRequest : nullptr; n != nullptr;
           n = n->next) {
        listed = listed || n->uri == info->uri;
      }
      // Only accepted requests with a block of their own get here, so the n of takeUri and
      // requestUri counts those and not the request events. Keeping a listed block would free it
      // twice.
      if (!listed) self->handed_.push_back(info->uri);
    }
    return code;
  }

  MemContext* memory_ = nullptr;
  DeContext* de_ = nullptr;
  std::vector<Event> events_;
  std::map<int32_t, std::deque<int32_t>> answers_;
  std::vector<char16_t*> handed_;
  int timerToken_ = 0;  // the timer the application hands out
};

// Returns the new node as the head of the list, with next behind it, so nested calls give the
// headers in the order they are written.
CUtilsNVList* header(MemContext* memory, const char* name, const char* value,
                     CUtilsNVList* next = nullptr) {
  auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CUtilsNVList)));
  node->name = zdi_CUtilsStrDup(memory, name);
  node->type = kNVTypeStr;
  node->value.str = zdi_CUtilsStrDup(memory, value);
  node->next = next;
  return node;
}

// A response to the n-th page request handed out.
DeResponse response(Engine& e, size_t n, uint32_t status, CUtilsNVList* headers = nullptr) {
  DeResponse r{};
  // Page requests are numbered from 1 and handed_ from 0: the answer to request 0 carries the id
  // 1, and later pieces of that body must carry it too.
  r.requestId = static_cast<uint32_t>(n + 1);
  // Moves the block out of handed_; a test that uses this helper leaves its release to the engine
  // or frees r.url itself.
  r.url = e.takeUri(n);
  r.httpStatus = status;
  r.headers = headers;
  return r;
}

// ---- Fetch decisions

TEST(DeRequestFetch, PageRequestAnnouncesItsLoading) {
  Engine e;
  ASSERT_EQ(e.fetch("http://a.test/p"), 0);
  std::vector<int32_t> ids;
  for (const Event& ev : e.events()) ids.push_back(ev.id);
  // The order matters: the request is offered to the application first, and the loading is
  // announced once it has been accepted.
  EXPECT_EQ(ids, (std::vector<int32_t>{kDeAppEventRequest, kDeAppEventLoadStart, kDeAppEventLoadingUrl}));
  EXPECT_EQ(e.events()[0].url, "http://a.test/p");
  EXPECT_EQ(e.events()[0].kind, kDeRequestKindPage);
  EXPECT_EQ(e->loading, 1);
}

TEST(DeRequestFetch, FetchWhileLoadingStopsAndGoesAfterTheEndOfPage) {
  Engine e;
  ASSERT_EQ(e.fetch("http://a.test/one"), 0);
  e.events().clear();
  ASSERT_EQ(e.fetch("http://a.test/two"), 0);
  // The stop is the only event, so the second request is neither sent nor announced while the
  // first page is still loading.
  ASSERT_EQ(e.events().size(), 1u);
  EXPECT_EQ(e.events()[0].id, kDeAppEventStopAll);
  // The application's stop report ends the page, and the waiting request goes.
  e.events().clear();
  // Plays the application's part after the stop: the report ends the first page and, within the
  // same call, sends the waiting request. That is why loading is 1 again below.
  EXPECT_EQ(zdi_DEStopPendingRequests(e.get(), kDeStopped), 0);
  ASSERT_GE(e.events().size(), 2u);
  EXPECT_EQ(e.events()[0].id, kDeAppEventEndOfPage);
  EXPECT_EQ(e.events()[0].code, kDeStopped);
  EXPECT_EQ(e.of(kDeAppEventRequest).at(0).url, "http://a.test/two");
  EXPECT_EQ(e->loading, 1);
}

TEST(DeRequestFetch, FetchWhileAPageResponseArrivesWaitsForItsEnd) {
  Engine e;
  ASSERT_EQ(e.fetch("http://a.test/one"), 0);
  // A redirect whose body is still arriving is the page response in work.
  DeResponse r = response(e, 0, 302, header(e.memory(), "Location", "/two"));
  uint8_t piece[] = "moved";
  r.data = piece;
  // Five bytes: the array's closing zero is not part of the body.
  r.length = 5;
  r.moreData = 1;
  ASSERT_EQ(zdi_DESetContent(e.get(), &r), 0);
  e.events().clear();
  ASSERT_EQ(e.fetch("http://a.test/three"), 0);
  // One stop and no request: neither the new fetch nor the redirect to /two goes out while the old
  // body is still arriving.
  EXPECT_EQ(e.of(kDeAppEventStopAll).size(), 1u);
  EXPECT_TRUE(e.of(kDeAppEventRequest).empty());
  EXPECT_EQ(zdi_DEStopPendingRequests(e.get(), kDeStopped), 0);
  auto requests = e.of(kDeAppEventRequest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "http://a.test/three");
  // With the stopped response's node gone, the piece below has nowhere to go, and the engine has
  // to accept it quietly with 0 and no new request.
  EXPECT_EQ(e->pageDataNode, nullptr);
  // A late piece of the stopped response finds nothing to add to.
  DeContentMore late{1, piece, 5, 0, 0};
  EXPECT_EQ(zdi_DESetContentMore(e.get(), &late), 0);
  EXPECT_EQ(e.of(kDeAppEventRequest).size(), 1u);
}

TEST(DeRequestFetch, HistoryNavigationAndScriptFetches) {
  Engine e;
  DeNavRequest first{const_cast<char16_t*>(u"http://a.test/1"), nullptr, 0};
  DeNavRequest second{const_cast<char16_t*>(u"http://a.test/2"), nullptr, 0};
  ASSERT_EQ(deNavListPush(e->navList, &first), 0);
  ASSERT_EQ(deNavListPush(e->navList, &second), 0);
  EXPECT_EQ(zdi_DEHandleNavigation(e.get(), 7), kDeBadArgument);
  // The second push made its entry the current one, so there is nothing to go forward to; back
  // leads to the first entry.
  EXPECT_EQ(zdi_DEHandleNavigation(e.get(), kDeNavigateForward), kDeNavNoNext);
  ASSERT_EQ(zdi_DEHandleNavigation(e.get(), kDeNavigateBack), 0);
  ASSERT_EQ(e.of(kDeAppEventRequest).size(), 1u);
  EXPECT_EQ(e.of(kDeAppEventRequest)[0].url, "http://a.test/1");
  EXPECT_EQ(e->navDirection, kDeNavBack);

  // A script's own fetch is announced as loading but starts no page.
  Engine s;
  // The address block is handed over with the call. Once the request is accepted it lands in
  // handed_ and is freed with the Engine.
  ASSERT_EQ(deSendToTransport(s.get(), kDeTransportFetch, 0, kDeNavNew, s.dup("http://a.test/u.wmlsc"),
                              nullptr, nullptr, nullptr),
            0);
  std::vector<int32_t> ids;
  for (const Event& ev : s.events()) ids.push_back(ev.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{kDeAppEventRequest, kDeAppEventLoadingUrl}));
  EXPECT_EQ(s->loading, 0);
}

TEST(DeRequestFetch, FrameStatesAreKeptWithTheHistoryAndRestored) {
  Engine e;
  e->adaptive.frame = 1;
  e->topPage->pageUrl = e.dup("http://a.test/top");
  // A frame on the stack, linked into the page list by hand. It has to be unlinked before the
  // Engine goes, or the instance would clean up memory it does not own.
  DePageContext frame{};
  frame.created = 1;
  frame.parent = e->topPage;
  frame.frameId = 3;
  frame.pageUrl = e.dup("http://a.test/f1");
  e->topPage->next = &frame;
  DeNavRequest top{const_cast<char16_t*>(u"http://a.test/top"), nullptr, 0};
  ASSERT_EQ(deNavListPush(e->navList, &top), 0);
  // Ending the page stores the frames' addresses with the current history entry, so the push has
  // to come first.
  deSendEndOfPage(0, 200, e.get());
  ASSERT_NE(e->navList->current->pageState, nullptr);
  // The frame moves on; the same page enters the history again with it.
  zdi_CUtilsMemFree(e.memory(), frame.pageUrl);
  frame.pageUrl = e.dup("http://a.test/f2");
  // The same top address a second time, now with the frame at f2: the two entries differ only in
  // their stored frame state.
  ASSERT_EQ(deNavListPush(e->navList, &top), 0);
  deSendEndOfPage(0, 200, e.get());
  // Back: only the frame is fetched again, with its earlier page.
  e.events().clear();
  // Goes from the entry with f2 to the one with f1. The top page is the same in both, so it is not
  // requested and the one request is for the frame.
  ASSERT_EQ(zdi_DEHandleNavigation(e.get(), kDeNavigateBack), 0);
  auto requests = e.of(kDeAppEventRequest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "http://a.test/f1");
  EXPECT_EQ(requests[0].kind, kDeRequestKindFrame);
  // A frame request's address belongs to its list node, so emptying the list is what releases it.
  deDeleteRequestList(0, e.get());
  e->topPage->next = nullptr;
  zdi_CUtilsMemFree(e.memory(), frame.pageUrl);
}

// The frame history list as text: sequence:address, children in brackets.
std::string HistoryText(const DeFrameHistory* e) {
  // Calls itself for the children. A frame 7 showing f2, which in turn holds frame 3 showing g1,
  // comes out as 7:f2(3:g1).
  std::string out;
  for (; e != nullptr; e = e->next) {
    if (!out.empty()) out += ",";
    out += std::to_string(e->sequence) + ":" + narrow(e->url);
    if (e->firstChild != nullptr) out += "(" + HistoryText(e->firstChild) + ")";
  }
  return out;
}

TEST(DeRequestFetch, FrameStatesBecomeTheFrameHistoryOfTheRevisitedPage) {
  // Groups by the address of the page that holds the frames, as a page with
  // frames leaves them; each row: parent address, then {frame, address}.
  struct Row {
    // The page that holds the frames of this row. A row hangs below the frame whose address equals
    // this text, and the row for "top" forms the first level.
    const char* parent;
    std::vector<std::pair<uint32_t, const char*>> frames;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string want;
  };
  // In the second case the group of g1 comes before the groups above it, so the result must not
  // depend on their order: f2 is found under top, g1 under f2 and h1 under g1. In the loop case
  // the text stops at 3:a, though a has a group of its own that would lead round again.
  const Case cases[] = {
      {"flat", {{"top", {{5, "f1"}, {7, "f2"}}}}, "5:f1,7:f2"},
      {"a frame page's frames go below the frame that showed it",
       {{"g1", {{4, "h1"}}}, {"top", {{5, "f1"}, {7, "f2"}}}, {"f2", {{3, "g1"}}}},
       "5:f1,7:f2(3:g1(4:h1))"},
      {"frames of a page not found stay on the first level",
       {{"top", {{5, "f1"}}}, {"elsewhere", {{9, "x"}}}}, "5:f1,9:x"},
      {"addresses naming each other make no loop",
       {{"top", {{1, "a"}}}, {"a", {{2, "b"}}}, {"b", {{3, "a"}}}}, "1:a(2:b(3:a))"},
      {"a frame without an address is left out", {{"top", {{5, nullptr}, {6, "f"}}}}, "6:f"},
      {"no frames", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    auto* states = static_cast<DeFrameStates*>(zdi_CUtilsMemAlloc(e.memory(), 1, sizeof(DeFrameStates)));
    ASSERT_NE(states, nullptr);
    // Points at the link to be filled next, so the first group needs no special case and the
    // groups keep the order of the rows. The tail of the frames below works the same way.
    DeFrameStateGroup** groupTail = &states->first;
    for (const Row& row : c.rows) {
      auto* g = static_cast<DeFrameStateGroup*>(zdi_CUtilsMemAlloc(e.memory(), 1, sizeof(DeFrameStateGroup)));
      g->parentUrl = e.dup(row.parent);
      DeFrameState** tail = &g->first;
      for (const auto& [id, url] : row.frames) {
        auto* st = static_cast<DeFrameState*>(zdi_CUtilsMemAlloc(e.memory(), 1, sizeof(DeFrameState)));
        st->frameId = id;
        st->url = url != nullptr ? e.dup(url) : nullptr;
        *tail = st;
        tail = &st->next;
      }
      *groupTail = g;
      groupTail = &g->next;
    }
    DeFrameHistory* list = nullptr;
    ASSERT_EQ(deFrameHistoryFromStates(e.get(), states, u"top", &list), 0);
    EXPECT_EQ(HistoryText(list), c.want);
    // The history and the states are freed one after the other, so the history must hold copies of
    // the addresses and not the blocks of the states.
    deFreeFrameHistory(e.get(), list);
    deFreeFrameStates(e.get(), states);
  }
}

TEST(DeRequestFetch, FinishedPagesEnterTheHistoryByTheirMode) {
  // Both pushes leave entry 2 current. A new page adds a third entry, replacing keeps two, going
  // back only moves to entry 1, and a refusal by the application leaves list and position alone.
  struct Case {
    uint32_t historyMode;
    uint32_t direction;
    int32_t answer;        // of event 4
    uint32_t count;        // entries afterwards (two before)
    const char* current;   // the current entry afterwards
  } cases[] = {
      {kDePageHistoryNew, kDeNavNew, 0, 3, "http://a.test/new"},
      {kDePageHistoryReplace, kDeNavNew, 0, 2, "http://a.test/new"},
      {kDePageHistoryNew, kDeNavBack, 0, 2, "http://a.test/1"},
      {kDePageHistoryNew, kDeNavNew, kDeHistoryFailed, 2, "http://a.test/2"},
  };
  for (const Case& c : cases) {
    Engine e;
    DeNavRequest one{const_cast<char16_t*>(u"http://a.test/1"), nullptr, 0};
    DeNavRequest two{const_cast<char16_t*>(u"http://a.test/2"), nullptr, 0};
    deNavListPush(e->navList, &one);
    deNavListPush(e->navList, &two);
    e->topPage->pageUrl = e.dup("http://a.test/new");
    e->topPage->historyMode = c.historyMode;
    e->historyDirection = c.direction;
    e.answer(kDeAppEventHistory, c.answer);
    // The application's answer is passed on unchanged, so a refusal reaches the caller as
    // kDeHistoryFailed.
    EXPECT_EQ(deAddNavigationHistory(e.get()), c.answer);
    ASSERT_EQ(e.of(kDeAppEventHistory).size(), 1u);
    EXPECT_EQ(e.of(kDeAppEventHistory)[0].url, "http://a.test/new");
    // This flag decides the second call below: cleared after success, it keeps the page from being
    // offered again; still set after a refusal, it lets the page be offered once more.
    EXPECT_EQ(e->addToHistory, c.answer == 0 ? 0 : 1);
    EXPECT_EQ(e->navList->count, c.count);
    EXPECT_EQ(narrow(e->navList->current->url), c.current);
    // Once added, a page is not added again; a refused one is offered again.
    EXPECT_EQ(deAddNavigationHistory(e.get()), 0);
    EXPECT_EQ(e.of(kDeAppEventHistory).size(), c.answer == 0 ? 1u : 2u);
  }
}

TEST(DeRequestFetch, EndOfPageStartsTheCardTimerAndInlineItemsTheirTimer) {
  Engine e;
  e.fetch("http://a.test/deck");
  e->topPage->cardTimerValue = 25;  // tenths of a second
  e.events().clear();
  EXPECT_EQ(deSendEndOfPage(0, 200, e.get()), 0);
  auto timers = e.of(kDeAppEventTimer);
  ASSERT_EQ(timers.size(), 1u);
  // 25 tenths of a second times 100 gives 2500 ms.
  EXPECT_EQ(timers[0].status, 2500u);
  EXPECT_EQ(timers[0].kind, kDeTimerKindCard);
  // The handle comes from the callback, which writes it into the timer request; the page keeps it
  // so that the timer can be stopped later.
  EXPECT_EQ(e->topPage->cardTimer, e.timerToken());
  ASSERT_EQ(e.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].status, 200u);
  // A new fetch stops it.
  e.events().clear();
  e.fetch("http://a.test/next");
  ASSERT_FALSE(e.of(kDeAppEventTimer).empty());
  EXPECT_EQ(e.of(kDeAppEventTimer)[0].code, 1);  // stop

  // Inline-content items share one timer of 10 ms.
  e.events().clear();
  ASSERT_EQ(deAddInlineContentInfo(nullptr, nullptr, 1, e.get()), 0);
  ASSERT_EQ(deAddInlineContentInfo(nullptr, nullptr, 2, e.get()), 0);
  timers = e.of(kDeAppEventTimer);
  // Two items and one timer event: the second item finds the timer running and does not ask for
  // another.
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].status, 10u);
  EXPECT_EQ(timers[0].kind, kDeTimerKindInline);
  // A refused timer drops the record.
  deFreeInlineContentInfo(e.get());
  // The records were freed just before, so this item has to ask for the timer afresh and meets the
  // refusal.
  e.answer(kDeAppEventTimer, kDeBadArgument);
  EXPECT_EQ(deAddInlineContentInfo(nullptr, nullptr, 3, e.get()), kDeBadArgument);
  EXPECT_EQ(e->inlineTimer, nullptr);
}

TEST(DeRequestFetch, SameDocumentTable) {
  struct Case {
    const char* uri;
    bool newPage;
  } cases[] = {
      {"#top", false},                   // fragment only: a jump
      {"http://a.test/p#x", false},      // same page, other fragment
      {"http://a.test/p#x?y=1", true},   // '#' followed later by '?'
      {"http://a.test/q#x", true},
  };
  for (const Case& c : cases) {
    Engine e;
    // Stands for a page already shown, against which the new address is compared.
    e->topPage->pageUrl = e.dup("http://a.test/p");
    e.fetch(c.uri);
    EXPECT_EQ(e.of(kDeAppEventRequest).size(), c.newPage ? 1u : 0u) << c.uri;
    zdi_CUtilsMemFree(e.memory(), e->topPage->pageUrl);
    // Cleared because the block was freed just above; otherwise the instance would still point at
    // it when it goes.
    e->topPage->pageUrl = nullptr;
  }
}

TEST(DeRequestFetch, SplitFragment) {
  struct Case {
    const char* url;
    const char* cut;
    const char* fragment;  // null: none
  } cases[] = {
      {"http://a/p#f", "http://a/p", "f"},
      {"#f", "#f", nullptr},
      {"#a#b", "#a#b", nullptr},  // the first '#' decides
      {"http://a/p#f?q", "http://a/p#f?q", nullptr},
      {"http://a/p?q#f", "http://a/p?q", "f"},
      {"http://a/p", "http://a/p", nullptr},
  };
  Engine e;
  for (const Case& c : cases) {
    char16_t* url = e.dup(c.url);
    // A value that is neither null nor a usable pointer, so a null afterwards shows that the
    // function really wrote it.
    char16_t* fragment = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(zdi_DESplitUrlFragment(e.get(), url, &fragment), 0);
    // The address is shortened in place, in the caller's own block.
    EXPECT_EQ(narrow(url), c.cut);
    if (c.fragment == nullptr) {
      EXPECT_EQ(fragment, nullptr) << c.url;
    } else {
      EXPECT_EQ(narrow(fragment), c.fragment);
    }
    // The one release covers both texts, so the fragment must lie inside the address's block and
    // not in one of its own.
    zdi_CUtilsMemFree(e.memory(), url);
  }
}

TEST(DeRequestFetch, FrameTargetsAndDuplicateFrameRequests) {
  Engine e;
  DePageContext frame{};
  frame.created = 1;
  frame.parent = e->topPage;
  frame.frameName = e.dup("main");
  e->topPage->next = &frame;
  e->topPage->pageUrl = e.dup("http://a.test/top");
  e->currentPage = &frame;
  // The frame's base target applies because the request is passed without a target of its own.
  // "_blank" takes it out of the frame, and it becomes a page request.
  frame.baseTarget = e.dup("_blank");
  DeFetchRequest blank{e.dup("http://a.test/b"), nullptr, nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(deHandleEmbedRequest(kDePageHistoryNew, kDeNavNew, e.get(), nullptr, &blank, nullptr), 0);
  ASSERT_EQ(e.of(kDeAppEventRequest).size(), 1u);
  EXPECT_EQ(e.of(kDeAppEventRequest)[0].kind, kDeRequestKindPage);  // a top-level request

  // Into the frame while loading: the second request for the same URI is dropped.
  zdi_CUtilsMemFree(e.memory(), frame.baseTarget);
  frame.baseTarget = e.dup("_self");
  e->currentPage = &frame;
  for (int i = 0; i < 2; ++i) {
    DeFetchRequest in{e.dup("http://a.test/f#x"), nullptr, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(deHandleEmbedRequest(kDePageHistoryNew, kDeNavNew, e.get(), nullptr, &in, nullptr), 0);
  }
  auto requests = e.of(kDeAppEventRequest);
  // Two in total: the page request from the first part and one frame request, although two were
  // made.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].kind, kDeRequestKindFrame);
  EXPECT_EQ(requests[1].url, "http://a.test/f");
  deDeleteRequestList(0, e.get());
  // Unlinks the stack frame before its strings are freed and before the Engine takes the page list
  // down.
  e->topPage->next = nullptr;
  zdi_CUtilsMemFree(e.memory(), frame.frameName);
  zdi_CUtilsMemFree(e.memory(), frame.baseTarget);
}

TEST(DeRequestFetch, LocalFilesOnlyForTheUserOrFromLocalPages) {
  struct Case {
    const char* page;
    bool sent;
  } cases[] = {{"http://a.test/p", false}, {"file:///sd/p.html", true}, {"FILE:///sd/p.html", true}};
  // The third row shows that the scheme is compared without regard to case.
  for (const Case& c : cases) {
    Engine e;
    e->topPage->pageUrl = e.dup(c.page);
    e->displayState = kDeDisplayShown;
    int32_t status = deSendToTransport(e.get(), kDeTransportFetch, 0, kDeNavNew,
                                       e.dup("file:///etc/passwd"), nullptr, nullptr, nullptr);
    // Whether a local file may be fetched depends on the page that is showing: a page from http
    // gets an access error, a page that is itself local is let through.
    EXPECT_EQ(status, c.sent ? 0 : kDeAccessDenied) << c.page;
    ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("file:///sd/i.png"), nullptr, kDeSendByList, 0,
                                 e.get()),
              0);  // the refused image finishes as an error node
    // Two when allowed, the fetch and the image; none when refused, so the application never hears
    // of the address.
    EXPECT_EQ(e.of(kDeAppEventRequest).size(), c.sent ? 2u : 0u) << c.page;
    if (!c.sent) {
      // A refused image does not fail the call. It ends as a content node with an error, which the
      // layout can treat like an image that was not found.
      ASSERT_NE(e->firstData, nullptr);
      EXPECT_EQ(e->firstData->errorCode, kDeAccessDenied);
      EXPECT_EQ(e->firstData->httpStatus, 404u);
    }
    deDeleteRequestList(0, e.get());
  }
  // The user's own request for a local file goes.
  Engine u;
  u->topPage->pageUrl = u.dup("http://a.test/p");
  // Goes through zdi_DEFetchRequest, the way the user's own addresses come in, so the http page on
  // display does not matter.
  EXPECT_EQ(u.fetch("file:///sd/start.html"), 0);
  EXPECT_EQ(u.of(kDeAppEventRequest).size(), 1u);
}

TEST(DeRequestFetch, FramesNeverNestWithoutEnd) {
  Engine e;
  e->topPage->pageUrl = e.dup("http://a.test/top");
  // Ten frames each inside the one before.
  DePageContext frames[10]{};
  // Builds the chain through the parent links only: frames[0] lies in the top page and frames[9]
  // is ten deep. The frames are not in the page list, so nothing has to be unlinked at the end.
  DePageContext* parent = e->topPage;
  for (DePageContext& f : frames) {
    f.created = 1;
    f.parent = parent;
    parent = &f;
  }
  // Index 7 is the eighth frame down and the last that may load, index 8 the ninth and refused. In
  // the first row the fragment is ignored, so the address equals that of the page around the
  // frame, which would load itself without end.
  struct Case {
    int frame;
    const char* uri;
    bool sent;
  } cases[] = {
      {0, "http://a.test/top#again", false},  // its own parent's page
      {7, "http://a.test/f8", true},          // eight deep
      {8, "http://a.test/f9", false},         // nine deep
  };
  for (const Case& c : cases) {
    size_t before = e.of(kDeAppEventRequest).size();
    DeFetchRequest request{e.dup(c.uri), nullptr, nullptr, nullptr, nullptr, 0};
    // A refused frame answers 0 like a sent one, so the number of requests before and after is
    // what tells them apart.
    EXPECT_EQ(deSendEmbedRequest(&request, nullptr, nullptr, kDeNavNew, &frames[c.frame], e.get()), 0);
    EXPECT_EQ(e.of(kDeAppEventRequest).size() - before, c.sent ? 1u : 0u) << c.uri;
  }
  deDeleteRequestList(0, e.get());
}

TEST(DeRequestFetch, RefererPolicies) {
  // For images policy 0 sends nothing, 1 the page's address and 2 the image's own address. For
  // frames policy 0 sends the page's address and 3 nothing. The unknown value 9 gives an image no
  // referer, just as 0 does.
  struct Case {
    uint32_t policy;
    int32_t type;
    const char* referer;
  } cases[] = {
      {0, kDeReqImage, ""},
      {0, kDeReqFrame, "http://a.test/page"},
      {1, kDeReqImage, "http://a.test/page"},
      {2, kDeReqImage, "http://a.test/i.png"},
      {3, kDeReqFrame, ""},
      {9, kDeReqImage, ""},
  };
  for (const Case& c : cases) {
    Engine e;
    e->topPage->pageUrl = e.dup("http://a.test/page");
    uint32_t policy = c.policy;
    ASSERT_EQ(zdi_DESetOption(e.get(), 5, &policy), 0);
    ASSERT_EQ(deAddToRequestList(c.type, e.dup("http://a.test/i.png"), nullptr, kDeSendByList, 0,
                                 e.get()),
              0);
    ASSERT_EQ(e.of(kDeAppEventRequest).size(), 1u);
    EXPECT_EQ(e.of(kDeAppEventRequest)[0].referer, c.referer) << c.policy << " " << c.type;
    deDeleteRequestList(0, e.get());
  }
}

// ---- The request list

TEST(DeRequestList, FifteenImagesSendFourteenAndTheLastAtTheFirstCompletion) {
  Engine e;
  e->displayState = kDeDisplayShown;
  for (int i = 0; i < 15; ++i) {
    std::string url = "http://a.test/" + std::to_string(i) + ".png";
    ASSERT_EQ(deAddImageRequest(kDeReqImage, e.dup(url.c_str()), nullptr, kDeSendByList, e.get()), 0);
  }
  EXPECT_EQ(e.of(kDeAppEventRequest).size(), 14u);
  // The 14 slots are used up, so the fifteenth image is listed but has not been offered to the
  // application.
  EXPECT_EQ(e->requestsAvailable, 0u);
  DeRequestNode* first = e->firstRequest;
  // Completing one request gives its slot back and sends the waiting image within the same call.
  EXPECT_EQ(deDeleteReqestFromList(1, first, e.get()), 0);
  auto sent = e.of(kDeAppEventRequest);
  ASSERT_EQ(sent.size(), 15u);
  EXPECT_EQ(sent.back().url, "http://a.test/14.png");
  EXPECT_EQ(sent.back().kind, kDeRequestKindImage);
  // Completing the rest gives every slot back.
  while (e->firstRequest != nullptr) deDeleteReqestFromList(1, e->firstRequest, e.get());
  // Every slot is returned exactly once: one lost on the way would give 13 or fewer, one returned
  // twice 15 or more.
  EXPECT_EQ(e->requestsAvailable, 14u);
}

TEST(DeRequestList, ASecondAnswerWhileTheFirstArrivesLeavesTheRequestToTheFirst) {
  // After a page error inline answers are only recorded; a second answer to the same
  // request must neither drop the request under the first nor lose the URI block.
  Engine e;
  e->displayState = kDeDisplayShown;
  ASSERT_EQ(deAddImageRequest(kDeReqImage, e.dup("http://a.test/p.png"), nullptr, kDeSendByList, e.get()), 0);
  DeRequestNode* node = e->firstRequest;
  ASSERT_NE(node, nullptr);
  // Set by hand to put the page into its error state without going through a failed response.
  e->resultCode = -0x20601;
  char type[] = "image/png";
  uint8_t piece[] = "abc";
  DeResponse first{};
  first.requestId = 7;
  // The request's own block and not a copy, because that is what an answer hands back for an
  // inline request.
  first.url = node->uri;
  first.httpStatus = 200;
  first.contentType = type;
  first.data = piece;
  first.length = 3;
  first.moreData = 1;
  zdi_DESetContent(e.get(), &first);
  ASSERT_EQ(e->firstRequest, node);
  DeResponse second = first;
  second.requestId = 8;
  // Set again from the node, since the first call may have taken the block and cleared the address
  // that the copy above started from.
  second.url = node->uri;
  second.moreData = 0;
  zdi_DESetContent(e.get(), &second);
  // The first answer still needs the node for its remaining body, so the second, though complete,
  // must not remove it.
  EXPECT_EQ(e->firstRequest, node);
  // Cut off mid-body: the instance frees the URI exactly once when it goes.
}

TEST(DeRequestList, AnAnswerOverAFirstStillArrivingAddsNoSecondContentNode) {
  // On a healthy page too: whatever the first answer's status, a second answer to the
  // same request while the first arrives adds no content node over the request's URI
  // block (two nodes freed the one block when the instance went).
  const uint32_t firstStatuses[] = {200, 204, 404};
  for (uint32_t status : firstStatuses) {
    Engine e;
    e->displayState = kDeDisplayShown;
    ASSERT_EQ(deAddImageRequest(kDeReqImage, e.dup("http://a.test/p.png"), nullptr, kDeSendByList, e.get()), 0);
    DeRequestNode* node = e->firstRequest;
    ASSERT_NE(node, nullptr);
    // Kept aside so that the content nodes can be compared with the block itself later on.
    char16_t* block = node->uri;
    char type[] = "image/png";
    uint8_t piece[] = "abc";
    DeResponse first{};
    first.requestId = 7;
    first.url = block;
    first.httpStatus = status;
    first.contentType = type;
    first.data = piece;
    first.length = 3;
    first.moreData = 1;
    zdi_DESetContent(e.get(), &first);
    ASSERT_EQ(e->firstRequest, node) << status;
    DeResponse second = first;
    second.requestId = 8;
    second.url = block;
    second.httpStatus = 200;
    second.moreData = 0;
    zdi_DESetContent(e.get(), &second);
    int holders = 0;
    // Compares addresses and not texts: a node with its own copy of the same address would do no
    // harm, two nodes sharing one block would free it twice.
    for (const DeDataNode* d = e->firstData; d != nullptr; d = d->next) holders += d->uri == block;
    EXPECT_EQ(holders, 1) << status;
    EXPECT_EQ(e->firstRequest, node) << status;
  }
}

TEST(DeRequestList, OneNodePerUriOneHandlePerUserAndSheetsOncePerPage) {
  Engine e;
  // Only the addresses of these are used, as three different users of one image.
  int boxes[3];
  for (int& box : boxes) {
    ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("http://a.test/i.png#f"), &box, kDeSendByList,
                                 0, e.get()),
              0);
  }
  ASSERT_NE(e->firstRequest, nullptr);
  // Three requests with the same address, less its fragment, are merged into one node; the three
  // users hang on it as handles, and one request goes out.
  EXPECT_EQ(e->firstRequest->next, nullptr);
  int handles = 0;
  for (DeRequestHandle* h = e->firstRequest->handles; h != nullptr; h = h->next) ++handles;
  EXPECT_EQ(handles, 3);
  EXPECT_EQ(e.of(kDeAppEventRequest).size(), 1u);

  // The same page links the sheet twice, which must leave one handle: for a sheet the page counts
  // as the user, not the place of the link.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(deAddToRequestList(kDeReqLinkedSheet, e.dup("http://a.test/s.css"), nullptr,
                                 kDeSendByList, 0, e.get()),
              0);
  }
  DePageContext frame{};
  e->currentPage = &frame;  // a second frame links it too
  ASSERT_EQ(deAddToRequestList(kDeReqLinkedSheet, e.dup("http://a.test/s.css"), nullptr,
                               kDeSendByList, 0, e.get()),
            0);
  e->currentPage = e->topPage;
  DeRequestNode* sheet = deFindRequestNode(e.get(), u"http://a.test/s.css", nullptr);
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(sheet->handles, nullptr);
  ASSERT_NE(sheet->handles->next, nullptr);
  // The second handle belongs to the frame, so the sheet is fetched once for both pages but
  // applied to each.
  EXPECT_EQ(sheet->handles->next->page, &frame);
  EXPECT_EQ(sheet->handles->next->next, nullptr);
  // Removes the frame's handle and leaves the sheet to the top page. It also has to happen before
  // the frame, a local variable, goes away.
  deDropPageRequests(e.get(), &frame);
  EXPECT_EQ(sheet->handles->next, nullptr);
}

TEST(DeRequestList, AnswerLaterHoldsUntilTheSendHeldEvent) {
  Engine e;
  e.answer(kDeAppEventRequest, kDeAnswerLater);
  const char* urls[] = {"http://a.test/1", "http://a.test/2", "http://a.test/3"};
  for (const char* url : urls) {
    ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup(url), nullptr, kDeSendByList, 0, e.get()), 0);
  }
  // The first request was offered and answered with "later"; the second and third are listed
  // without being offered.
  EXPECT_EQ(e.of(kDeAppEventRequest).size(), 1u);
  EXPECT_EQ(e->requestsHeld, 1);
  EXPECT_EQ(zdi_DESetEvent(e.get(), kDeEventSendHeld, nullptr), 0);
  auto sent = e.of(kDeAppEventRequest);
  // Three in all, not four: the postponed request counts as taken by the application and is not
  // offered again when the hold ends.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].url, urls[1]);
  EXPECT_EQ(sent[2].url, urls[2]);
  EXPECT_EQ(e->requestsHeld, 0);

  // Emptying the list for a new page clears a hold.
  e.answer(kDeAppEventRequest, kDeAnswerLater);
  ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("http://a.test/4"), nullptr, kDeSendByList, 0, e.get()), 0);
  EXPECT_EQ(e->requestsHeld, 1);
  deDeleteRequestList(0, e.get());
  EXPECT_EQ(e->requestsHeld, 0);
  ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("http://a.test/5"), nullptr, kDeSendByList, 0, e.get()), 0);
  // The new request goes out at once, which it would not do if the hold had outlived the emptied
  // list.
  EXPECT_EQ(e.of(kDeAppEventRequest).back().url, "http://a.test/5");
  deDeleteRequestList(0, e.get());
}

TEST(DeRequestList, StopDropsTheUnsentAndKeepsTheSent) {
  Engine e;
  // Makes the first request a sent one, as it has been offered, and keeps the second unsent behind
  // the hold.
  e.answer(kDeAppEventRequest, kDeAnswerLater);
  ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("http://a.test/1"), nullptr, kDeSendByList, 0, e.get()), 0);
  ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("http://a.test/2"), nullptr, kDeSendByList, 0, e.get()), 0);
  zdi_DEStopRequest(e.get());
  ASSERT_NE(e->firstRequest, nullptr);
  EXPECT_EQ(narrow(e->firstRequest->uri), "http://a.test/1");
  // The unsent second request is dropped straight away. The first stays because the application
  // still owes a report on it.
  EXPECT_EQ(e->firstRequest->next, nullptr);
  EXPECT_EQ(e->requestsHeld, 0);  // a stop clears the hold
  EXPECT_EQ(e.of(kDeAppEventStopAll).size(), 1u);
  // The application's stop report reports the sent request as stopped.
  e.events().clear();
  zdi_DEStopPendingRequests(e.get(), kDeStopped);
  EXPECT_EQ(e->firstRequest, nullptr);
  ASSERT_FALSE(e.of(kDeAppEventResponseInfo).empty());
  EXPECT_EQ(e.of(kDeAppEventResponseInfo)[0].code, kDeStopped);
  // The stopped request has given its slot back, so a later page starts with the full number.
  EXPECT_EQ(e->requestsAvailable, e->maxRequestsOut);
}

TEST(DeRequestList, CopiedRequestInfoOwnsItsBlocks) {
  Engine e;
  uint8_t body[] = {'a', '=', '1'};
  DePostData post{3, 0, body};
  CUtilsNVList* headers = header(e.memory(), "x-a", "1", header(e.memory(), "x-b", "2"));
  AuthCredentialRecord credentials{};
  credentials.scheme = kDeAuthBasic;
  credentials.user[0] = u'u';
  DeFetchRequest request{e.dup("http://a.test/"), &post, &credentials, nullptr, headers, 1};
  ASSERT_EQ(deCopyRequestInfo(kDeNavBack, nullptr, nullptr, &request, e.get()), 0);
  // The source list is freed before the copy is looked at, so shared nodes or strings would show
  // up as reads of freed memory.
  zdi_CUtilsNVListFree(e.memory(), headers);
  DeRequestInfo* info = e->topPage->requestInfo;
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->postData, nullptr);
  EXPECT_EQ(std::memcmp(info->postData->data, "a=1", 3), 0);
  // The body must be a block of its own: body is a local array here, while the stored request may
  // have to wait.
  EXPECT_NE(info->postData->data, body);
  ASSERT_NE(info->credentials, nullptr);
  EXPECT_EQ(info->credentials->user[0], u'u');
  ASSERT_NE(info->headers, nullptr);
  // The second node's value shows that the whole list was copied, in its order, and not just the
  // head.
  EXPECT_STREQ(info->headers->next->value.str, "2");
  EXPECT_EQ(info->reload, 1);
  EXPECT_EQ(e->navDirection, kDeNavBack);
}

// ---- Responses

TEST(DeRequestStatus, RedirectsTable) {
  struct Case {
    uint32_t status;
    const char* location;  // null: none
    bool post;
    const char* next;      // the request that follows, or null
    bool postKept;
    int32_t endCode;       // of the end of page when nothing follows
  } cases[] = {
      {301, "/b", false, "http://a.test/b", false, 0},
      {302, "http://c.test/x", true, "http://c.test/x", false, 0},
      {303, "q?z=1", true, "http://a.test/dir/q?z=1", false, 0},
      {307, "/b", true, "http://a.test/b", true, 0},
      {302, "", false, nullptr, false, kDeBadArgument},
      {302, nullptr, false, nullptr, false, kDeBadArgument},
      {301, "file:///etc/passwd", false, nullptr, false, kDeAccessDenied},
      {302, "javascript:alert(1)", false, nullptr, false, kDeAccessDenied},
  };
  for (const Case& c : cases) {
    Engine e;
    uint8_t body[] = {'k', '=', 'v'};
    DePostData post{3, 0, body};
    e.fetch("http://a.test/dir/page", c.post ? &post : nullptr);
    e.events().clear();
    DeResponse r = response(e, 0, c.status,
                            c.location != nullptr ? header(e.memory(), "Location", c.location) : nullptr);
    // The response carries the request's body back, which is where a 307 finds the data to send
    // again.
    if (c.post) r.postData = &post;
    int32_t status = zdi_DESetContent(e.get(), &r);
    auto requests = e.of(kDeAppEventRequest);
    if (c.next != nullptr) {
      EXPECT_EQ(status, 0) << c.status;
      ASSERT_EQ(requests.size(), 1u) << c.status;
      EXPECT_EQ(requests[0].url, c.next);
      EXPECT_EQ(requests[0].post, c.postKept) << c.status;
      // A followed redirect must not end the page, since its loading goes on with the new request.
      EXPECT_TRUE(e.of(kDeAppEventEndOfPage).empty());
    } else {
      EXPECT_TRUE(requests.empty()) << c.status;
      ASSERT_EQ(e.of(kDeAppEventEndOfPage).size(), 1u);
      EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].code, c.endCode);
    }
    // Sent once whether or not the redirect is followed; the callback frees the Location header
    // there.
    EXPECT_EQ(e.of(kDeAppEventContentDone).size(), 1u);
  }
}

TEST(DeRequestStatus, NineRedirectsAreFollowedAndTheTenthFails) {
  Engine e;
  e.fetch("http://a.test/0");
  for (int i = 0; i < 10; ++i) {
    std::string next = "/" + std::to_string(i + 1);
    // The header name is in lower case here and capitalised in the other tests: both have to be
    // found.
    DeResponse r = response(e, static_cast<size_t>(i), 302, header(e.memory(), "location", next.c_str()));
    int32_t status = zdi_DESetContent(e.get(), &r);
    // i = 0 to 8 are the nine redirects that are followed; i = 9 is the tenth and ends the page.
    // With the first fetch that makes ten requests.
    if (i < 9) {
      ASSERT_EQ(status, 0) << i;
    } else {
      EXPECT_EQ(status, kDeTooManyRedirects);
    }
  }
  EXPECT_EQ(e.of(kDeAppEventRequest).size(), 10u);
  ASSERT_EQ(e.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].code, kDeTooManyRedirects);
  // The count starts again at zero, so the next page gets its full number of redirects.
  EXPECT_EQ(e->redirectCount, 0u);
}

TEST(DeRequestStatus, InlineRedirectsFollowEight) {
  Engine e;
  e->displayState = kDeDisplayShown;
  ASSERT_EQ(deAddToRequestList(kDeReqImage, e.dup("http://a.test/i0"), nullptr, kDeSendByList, 0, e.get()), 0);
  DeRequestNode* node = e->firstRequest;
  // An image gets one redirect fewer than a page: i = 0 to 7 are followed and i = 8 fails. With
  // the first request that makes nine.
  for (int i = 0; i < 9; ++i) {
    // The response hands back the request's own URI block.
    DeResponse r{};
    r.requestId = 7;
    // Read from the node in every round, because a followed redirect keeps the node and gives it
    // the new address.
    r.url = node->uri;
    r.httpStatus = 301;
    std::string next = "/i" + std::to_string(i + 1);
    r.headers = header(e.memory(), "Location", next.c_str());
    zdi_DESetContent(e.get(), &r);
    // The engine has taken the address over, for a followed redirect and for the failing one
    // alike, so the test must not free it.
    EXPECT_EQ(r.url, nullptr) << i;
    zdi_CUtilsNVListFree(e.memory(), r.headers);
  }
  // The first request and eight redirections went out; the ninth ended as an error node.
  EXPECT_EQ(e.of(kDeAppEventRequest).size(), 9u);
  bool errorNode = false;
  for (DeDataNode* d = e->firstData; d != nullptr; d = d->next) {
    errorNode = errorNode || d->errorCode == kDeTooManyRedirects;
  }
  EXPECT_TRUE(errorNode);
  deDeleteRequestList(0, e.get());
}

TEST(DeRequestStatus, AuthorizationChallenges) {
  // A challenge needs the header that belongs to its status. A 407 with WWW-Authenticate, or a 401
  // without a header, is treated as ordinary content.
  struct Case {
    uint32_t status;
    const char* header;
    int32_t event;  // -1: shown as content
  } cases[] = {
      {401, "WWW-Authenticate", 15},
      {401, nullptr, -1},
      {407, "Proxy-Authenticate", 16},
      {407, "WWW-Authenticate", -1},
  };
  for (const Case& c : cases) {
    Engine e;
    e.fetch("http://a.test/secret");
    e.events().clear();
    DeResponse r = response(e, 0, c.status,
                            c.header != nullptr ? header(e.memory(), c.header, "Basic realm=\"r\"") : nullptr);
    int32_t status = zdi_DESetContent(e.get(), &r);
    if (c.event >= 0) {
      EXPECT_EQ(e.of(c.event).size(), 1u) << c.status;
      ASSERT_EQ(e.of(kDeAppEventEndOfPage).size(), 1u);
      EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].code, kDeHttpError);
      EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].status, c.status);
      // The page ends with an error although the application was asked for credentials; a new
      // attempt is a new fetch.
      EXPECT_EQ(status, kDeHttpError);
    } else {
      // Shown like any page, through content processing, which refuses a
      // body without a content type.
      EXPECT_TRUE(e.of(15).empty());
      EXPECT_TRUE(e.of(16).empty());
      EXPECT_EQ(status, kDeBadArgument);
      // Content processing refused the response before taking anything over, so the address and
      // the headers are still the caller's.
      zdi_CUtilsMemFree(e.memory(), r.url);
      zdi_CUtilsNVListFree(e.memory(), r.headers);
    }
  }
}

TEST(DeRequestStatus, ErrorStatusesAndTransportErrors) {
  // What decides is whether a body came, not the status: a 404 or even a 204 with a body is shown
  // as a page, and without one it ends in an error. In the last row the transport error wins over
  // status 200 and is passed on unchanged.
  struct Case {
    uint32_t status;
    int32_t code;
    const char* body;  // null: none
    int32_t endCode;   // 0: handed to content processing
  } cases[] = {
      {204, 0, nullptr, kDeHttpError},
      {304, 0, nullptr, kDeHttpError},
      {404, 0, nullptr, kDeHttpError},
      {204, 0, "<html/>", 0},
      {404, 0, "<html>gone</html>", 0},
      {200, -0x20601, nullptr, -0x20601},
  };
  for (const Case& c : cases) {
    Engine e;
    e.fetch("http://a.test/x");
    e.events().clear();
    DeResponse r = response(e, 0, c.status);
    r.code = c.code;
    char type[] = "text/html";
    r.contentType = type;
    if (c.body != nullptr) {
      r.data = reinterpret_cast<uint8_t*>(const_cast<char*>(c.body));
      r.length = static_cast<uint32_t>(std::strlen(c.body));
    }
    int32_t status = zdi_DESetContent(e.get(), &r);
    if (c.endCode != 0) {
      EXPECT_EQ(status, c.endCode) << c.status;
      ASSERT_EQ(e.of(kDeAppEventEndOfPage).size(), 1u) << c.status;
      EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].code, c.endCode);
      // A page that failed is still offered to the history once.
      EXPECT_EQ(e.of(kDeAppEventHistory).size(), 1u);
    } else {
      // The body is shown as the page, and the page ends once it is laid out.
      EXPECT_EQ(status, 0) << c.status;
      ASSERT_EQ(e.of(kDeAppEventEndOfPage).size(), 1u) << c.status;
      EXPECT_EQ(e.of(kDeAppEventEndOfPage)[0].code, 0);
      EXPECT_EQ(r.url, nullptr);  // the page's content node took it
    }
  }
}

TEST(DeRequestStatus, APageAnswerCutOffByTheEndOfTheInstanceFreesItsAddress) {
  // The instance goes while an answer's body is still arriving: the answer's address
  // block is no request's any more and goes with its data node.
  for (uint32_t status : {200u, 304u, 404u}) {
    // With and without a content type, because the answer takes different ways through the engine
    // and the address must have one owner on both. Nothing is asserted: a block lost or freed
    // twice shows up in a memory checker.
    for (bool typed : {false, true}) {
      Engine e;
      e.fetch("http://a.test/long-page-address-of-some-length");
      DeResponse r = response(e, 0, status);
      char type[] = "text/html";
      if (typed) r.contentType = type;
      uint8_t piece[] = "<p>";
      r.data = piece;
      r.length = 3;
      r.moreData = 1;
      zdi_DESetContent(e.get(), &r);
      zdi_CUtilsMemFree(e.memory(), r.url);  // what the engine left is the caller's
    }
  }
}

TEST(DeRequestStatus, RedirectBodyPiecesAreDropped) {
  for (uint32_t status : {302u, 307u}) {
    Engine e;
    uint8_t body[] = {'k', '=', 'v'};
    DePostData post{3, 0, body};
    e.fetch("http://a.test/form", &post);
    e.events().clear();
    DeResponse r = response(e, 0, status, header(e.memory(), "Location", "/done"));
    r.postData = &post;
    uint8_t piece[] = "moved";
    r.data = piece;
    r.length = 5;
    r.moreData = 1;
    ASSERT_EQ(zdi_DESetContent(e.get(), &r), 0);
    // The redirect is held back until its own body has ended, so neither the first piece nor a
    // middle one may send the request.
    EXPECT_TRUE(e.of(kDeAppEventRequest).empty());
    // The 1 is the id of the first page request, which ties the piece to the response above.
    DeContentMore more{1, piece, 5, 1, 0};
    ASSERT_EQ(zdi_DESetContentMore(e.get(), &more), 0);
    EXPECT_TRUE(e.of(kDeAppEventRequest).empty());
    more.moreData = 0;
    ASSERT_EQ(zdi_DESetContentMore(e.get(), &more), 0);
    auto requests = e.of(kDeAppEventRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://a.test/done");
    // Keeping the post data until the last piece matters for 307, which sends it again; 302 goes
    // on without it.
    EXPECT_EQ(requests[0].post, status == 307u);
    EXPECT_EQ(e->pageDataNode, nullptr);
  }
}

TEST(DeRequestStatus, InstanceStartsWithItsDocumentedValues) {
  Engine e;
  EXPECT_EQ(e->authorStyle, 1);
  EXPECT_EQ(e->scopedStyle, 0);
  EXPECT_EQ(e->addToHistory, 1);
  EXPECT_EQ(e->layoutMode, 1);
  EXPECT_EQ(e->maxRequestsOut, 14u);
  EXPECT_EQ(e->requestsAvailable, 14u);
  EXPECT_EQ(e->media.cssOn, 1);
  EXPECT_EQ(e->option0.mode, 1u);
  EXPECT_NE(e->bidi, nullptr);
  EXPECT_NE(e->navList, nullptr);
  // An option without a value is refused instead of being read through a null pointer.
  EXPECT_EQ(zdi_DESetOption(e.get(), 14, nullptr), kDeBadArgument);
  uint8_t modes[3] = {0, 1, 0};
  EXPECT_EQ(zdi_DESetOption(e.get(), 2, modes), 0);
  EXPECT_EQ(e->option2[1], 1);
  DePageInfo info{};
  // No page has been shown yet, so there is no content node to take the information from.
  EXPECT_EQ(zdi_DEGetPageInfo(e.get(), &info), kDeBadArgument);
  EXPECT_EQ(zdi_DEStopPendingRequests(e.get(), kDeNothingToStop), 0);
  // A marker that is not null, so the null below proves that the function cleared it.
  char16_t* link = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(zdi_DEGetFocusedLinkInfo(e.get(), &link), 0);
  EXPECT_EQ(link, nullptr);
}

TEST(DeRequestStatus, PageMovesStopAtTheEdges) {
  Engine e;
  DeLayoutItem item{};
  // Makes the stack item pass for a laid-out page. It is taken out again below, before the Engine
  // is destroyed.
  e->laidOutPage = &item;
  // Position 2, 2 and size 100 by 200. With the extent below, the furthest scroll is 302 - 2 - 100
  // = 200 across and 1002 - 2 - 200 = 800 down, and half of that, 100 and 400, is the centre.
  e->view = {2, 2, 100, 200};
  // The page's extent counts the 2-pixel leading margin: 200 x 800 to scroll.
  e->documentSize = {302, 1002};
  struct Case {
    DePoint at;
    int32_t event;
    bool moves;
  } cases[] = {
      {{0, 0}, kDeEventPageUp, false},     {{0, 800}, kDeEventPageDown, false},
      {{0, 400}, kDeEventPageDown, true},  {{0, 0}, kDeEventPageLeft, false},
      {{200, 0}, kDeEventPageRight, false}, {{0, 0}, kDeEventPageTopLeft, false},
      {{100, 400}, kDeEventPageTopLeft + 4, false},  // already at the centre
      {{0, 0}, kDeEventPageBottomRight, true},
  };
  for (const Case& c : cases) {
    e->scroll = c.at;
    // A move that cannot go further is no error: it answers 0 and leaves the position as it was.
    EXPECT_EQ(zdi_DESetEvent(e.get(), c.event, nullptr), 0) << c.event;
    EXPECT_EQ(e->scroll.x != c.at.x || e->scroll.y != c.at.y, c.moves) << c.event;
    // Stays set after a page move, even one that changed nothing; the send-held event below sets
    // it back to 0.
    EXPECT_EQ(e->inEvent, 1);
  }
  EXPECT_EQ(zdi_DESetEvent(e.get(), kDeEventSendHeld, nullptr), 0);
  EXPECT_EQ(e->inEvent, 0);
  e->laidOutPage = nullptr;
  // With no laid-out page, an event number that is not known is ignored and answered with 0.
  EXPECT_EQ(zdi_DESetEvent(e.get(), 99, nullptr), 0);
}

TEST(DeRequestStatus, PageInfoAndTheLastPieceReport) {
  Engine e;
  DeDataNode content{};
  content.uri = e.dup("http://a.test/shown");
  content.httpStatus = 200;
  // Borrows a local content node as the page's content. It is detached and its address freed by
  // hand below, so the instance never cleans it up.
  e->pageContentNode = &content;
  e->topPage->title = e.dup("Title");
  DePageInfo info{};
  ASSERT_EQ(zdi_DEGetPageInfo(e.get(), &info), 0);
  EXPECT_EQ(narrow(info.url), "http://a.test/shown");
  EXPECT_EQ(narrow(info.title), "Title");
  EXPECT_EQ(info.flag, 0);
  // Asking for the page information also leaves the top page as the current one.
  EXPECT_EQ(e->currentPage, e->topPage);
  e->pageContentNode = nullptr;
  zdi_CUtilsMemFree(e.memory(), content.uri);
  zdi_CUtilsMemFree(e.memory(), e->topPage->title);
  // The title was freed just above; the null keeps the instance from releasing it again.
  e->topPage->title = nullptr;

  // The last piece of a kept body is reported with the node's address.
  e.fetch("http://a.test/auth");
  DeResponse r = response(e, 0, 401, header(e.memory(), "WWW-Authenticate", "Basic"));
  uint8_t piece[] = "denied";
  r.data = piece;
  r.length = 6;
  r.moreData = 1;
  ASSERT_EQ(zdi_DESetContent(e.get(), &r), 0);
  // As long as the body is incomplete, no report goes out and the challenge waits as well.
  EXPECT_TRUE(e.of(kDeAppEventResponseInfo).empty());
  e.events().clear();
  DeContentMore last{1, piece, 6, 0, 0};
  // The last piece completes the 401, so its result is that of the whole response: an error, and
  // the question for credentials with event 15.
  EXPECT_EQ(zdi_DESetContentMore(e.get(), &last), kDeHttpError);
  ASSERT_EQ(e.of(kDeAppEventResponseInfo).size(), 1u);
  EXPECT_EQ(e.of(15).size(), 1u);
  // Both pieces count, 6 + 6 = 12 bytes, although the body is never shown.
  EXPECT_EQ(e->progress.bytesReceived, 12u);
  EXPECT_EQ(e->pageDataNode, nullptr);
}

TEST(DeRequestStatus, ContentClasses) {
  // The display state decides along with the type: image/gif is refused while nothing is shown and
  // accepted as an image once a page is. The parameter after the semicolon does not keep the
  // multipart type from being recognised as a page.
  struct Case {
    const char* type;
    uint32_t state;
    int32_t result;
    uint32_t contentClass;
  } cases[] = {
      {"text/vnd.wap.wml", kDeDisplayIdle, 0, kDeClassPage},
      {"application/vnd.wap.multipart.related; type=\"text/vnd.wap.wml\"", kDeDisplayIdle, 0,
       kDeClassPage},
      {"image/gif", kDeDisplayIdle, kDeTypeNotShown, kDeClassNone},
      {"image/gif", kDeDisplayShown, 0, kDeClassImage},
      {"text/css", kDeDisplayShown, 0, kDeClassSheet},
      {"application/x-unknown", kDeDisplayShown, kDeTypeNotShown, kDeClassNone},
  };
  for (const Case& c : cases) {
    Engine e;
    e->displayState = c.state;
    uint32_t contentClass = 0;
    EXPECT_EQ(deGetContentClass(e.get(), c.type, 10, 0, &contentClass), c.result) << c.type;
    // The class is checked for refused types too, which must report kDeClassNone.
    EXPECT_EQ(contentClass, c.contentClass) << c.type;
  }
}

}  // namespace
