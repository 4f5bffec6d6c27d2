// An engine instance for unit tests: queues 0 and 10 live on the test's
// thread, the session is marked ready so fetches go out at once (to a queue
// nobody reads), the display engine is the double, and the shell callback
// records every BeAppEvent. Answers of the transport are made up by the test
// and handed to beCommunicatorCallback.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "be_de_interface.h"
#include "be_instance.h"
#include "de_double.h"
#include "plat/message.h"
#include "testsupport.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"

namespace betest {

struct ShellEvent {
  int32_t event = 0;
  zdd_MMIHandle window = nullptr;
  int32_t code = 0;
  uint32_t detail = 0;
  uint32_t requestId = 0;
  uint32_t part = 0;
  std::string data;
};

class Engine {
 public:
  Engine() {
    zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
    zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 128);
    zdd_TimerInitialize();
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    EXPECT_EQ(beCreate(this, &Engine::Shell, own, tr, &be), 0);
    be->session->state = kCommSessionReady;
    EXPECT_EQ(beCreateDisplayEngine(be, window), 0);
  }
  ~Engine() {
    if (be) beDestroy(be);
    Drain(false);
    zdd_QueueDestroy(ZDD_QUEUE_TRQ);
    zdd_QueueDestroy(ZDD_QUEUE_BRW);
  }

  static int32_t Shell(void* context, zdd_MMIHandle window, int32_t event, void* data) {
    auto* self = static_cast<Engine*>(context);
    ShellEvent e;
    e.event = event;
    e.window = window;
    if (event == kBeAppError && data) {
      e.code = static_cast<BeErrorReport*>(data)->code;
      e.detail = static_cast<BeErrorReport*>(data)->detail;
    } else if ((event == kBeAppContentForShell || event == kBeAppAppRequestContent) && data) {
      auto* c = static_cast<BeAppContent*>(data);
      e.requestId = c->requestId;
      e.part = c->part;
      e.code = c->code;
      if (c->part == kBeAppPartBody && c->data) e.data.assign(reinterpret_cast<const char*>(c->data), c->dataLength);
      if (c->part == kBeAppPartHeaders && c->contentType) e.data = c->contentType;
    } else if (event == kBeAppDataConnProgress && data) {
      e.detail = static_cast<BeDataConnProgress*>(data)->stage;
    } else if (event == kBeAppSecurity && data) {
      auto* q = static_cast<BeSecurityQuestion*>(data);
      e.code = static_cast<int32_t>(q->kind);
      if (q->kind == kBeSecurityCrossing && q->detail) e.detail = *static_cast<const uint32_t*>(q->detail);
    }
    self->shell.push_back(e);
    if (self->during) {
      auto hook = self->during;
      hook(e);
    }
    int32_t answer = 0;
    if (event == kBeAppSecurity) {
      // Security questions have answers of their own (yes by default).
      if (!self->securityAnswers.empty()) {
        answer = self->securityAnswers.front();
        self->securityAnswers.erase(self->securityAnswers.begin());
      }
    } else if (!self->shellAnswers.empty()) {
      answer = self->shellAnswers.front();
      self->shellAnswers.erase(self->shellAnswers.begin());
    }
    return answer;
  }

  // Handles the continuation records posted to queue 0, at most `limit`;
  // records for the transport are dropped. Returns how many were handled.
  int Drain(bool handle = true, int limit = 1000) {
    int handled = 0;
    plat::Msg m;
    while (handled < limit && plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      if (m.message != zdd_EventMessage) continue;
      zdd_Event ev{};
      if (zdd_QueueTakeRecord(m.lParam, &ev) != 0) continue;
      if (handle && ev.destQueueId == ZDD_QUEUE_BRW && be) {
        beHandleEvent(be, ev.eventId, nullptr);
        ++handled;
      } else {
        zdd_QueueFreePayload(&ev);
      }
    }
    return handled;
  }

  // Sends a display-engine request for url; returns the callback's result.
  int32_t Request(const std::u16string& url, uint32_t kind = kDeRequestKindPage, DePostData* post = nullptr) {
    urls.push_back(url);
    DeRequestInfo info{};
    info.uri = urls.back().data();
    info.kind = kind;
    info.postData = post;
    return beDisplayEngineCallback(be, window, 0, &info);
  }

  uint32_t LastRequestId() const {
    uint32_t id = 0;
    for (BeRequest* r = be->requests; r; r = r->next) id = r->requestId;
    return id;
  }

  int32_t Headers(uint32_t id, uint32_t status, const char* type, const std::string& head,
                  uint32_t total = 0) {
    CommHeaderInfo h{};
    h.requestId = id;
    h.headerLength = static_cast<uint32_t>(head.size());
    h.contentLength = total;
    h.httpStatus = status;
    h.contentType = type;
    h.headers = reinterpret_cast<const uint8_t*>(head.data());
    return beCommunicatorCallback(be, kCommCbHeader, &h);
  }
  int32_t Body(uint32_t id, const std::string& part, bool more) {
    CommBodyInfo b{};
    b.requestId = id;
    b.dataLength = static_cast<uint32_t>(part.size());
    b.moreParts = more ? 1 : 0;
    b.data = reinterpret_cast<const uint8_t*>(part.data());
    return beCommunicatorCallback(be, kCommCbBody, &b);
  }

  std::vector<ShellEvent> Of(int32_t event) const {
    std::vector<ShellEvent> out;
    for (const ShellEvent& e : shell)
      if (e.event == event) out.push_back(e);
    return out;
  }

  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x51);
  std::vector<ShellEvent> shell;
  std::vector<int32_t> shellAnswers;
  std::vector<int32_t> securityAnswers;  // for BeAppEvent 30; code holds the kind
  // Runs inside the shell's callback (a shell that calls the engine back).
  std::function<void(const ShellEvent&)> during;
  // URI blocks stay alive as the display engine's would.
  std::deque<std::u16string> urls{};
};

}  // namespace betest
