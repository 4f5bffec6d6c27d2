// The whole fetch path for end-to-end tests and the benchmark: the real transport task on its
// own thread, the communicator on the calling thread (standing in for the UI thread, with a main
// window that passes the connection manager's notifications on as the shell does), and a client
// that records every callback. Include it once per executable; a program that does not link
// the engine includes be_proxy_stand_in.h beside it. The device root (a temporary one in
// tests) must be set before the harness is made.
#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app_context.h"
#include "app_services.h"
#include "cutils_mem.h"
#include "plat/message.h"
#include "plat/window.h"
#include "tr_events.h"
#include "zdd_dataconnection.h"
#include "zdd_netapi.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"
#include "zdi_communicator.h"
#include "zdi_transport.h"


namespace trtest {

struct Call {
  int32_t code = 0;
  uint32_t requestId = 0;
  int32_t status = 0;
  uint32_t operation = 0;
  uint32_t httpStatus = 0;
  uint8_t more = 0;
  uint32_t dcState = 0;
  uint32_t phase = 0;
  std::string data;
};

class Client {
 public:
  static int32_t Callback(void* handle, int32_t code, void* record) {
    auto* self = static_cast<Client*>(handle);
    Call c;
    c.code = code;
    switch (code) {
      case kCommCbProgress: {
        auto* r = static_cast<CommProgressInfo*>(record);
        c.requestId = r->requestId;
        c.dcState = r->dcState;
        c.phase = r->phase;
        break;
      }
      case kCommCbStop:
      case kCommCbStopAll: {
        auto* r = static_cast<CommStopInfo*>(record);
        c.requestId = code == kCommCbStop ? r->requestId : 0;
        c.status = r->status;
        break;
      }
      case kCommCbUserData: {
        auto* r = static_cast<CommUserDataInfo*>(record);
        c.requestId = r->requestId;
        const std::string piece = self->upload.substr(r->offset, r->wanted);
        std::memcpy(r->buffer, piece.data(), piece.size());
        r->delivered = static_cast<uint32_t>(piece.size());
        c.data = std::to_string(r->wanted);
        break;
      }
      case kCommCbHeader: {
        auto* r = static_cast<CommHeaderInfo*>(record);
        c.requestId = r->requestId;
        c.httpStatus = r->httpStatus;
        c.data.assign(reinterpret_cast<const char*>(r->headers), r->headerLength);
        break;
      }
      case kCommCbBody: {
        auto* r = static_cast<CommBodyInfo*>(record);
        c.requestId = r->requestId;
        c.more = r->moreParts;
        if (r->dataLength) c.data.assign(reinterpret_cast<const char*>(r->data), r->dataLength);
        self->bodies[r->requestId] += c.data;
        break;
      }
      case kCommCbResult: {
        auto* r = static_cast<CommResultInfo*>(record);
        c.operation = r->operation;
        c.requestId = r->requestId;
        c.status = r->status;
        break;
      }
      default: break;
    }
    if (self->record) self->calls.push_back(c);
    return 0;
  }

  std::vector<Call> of(int32_t code, uint32_t requestId = 0) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.code == code && (requestId == 0 || c.requestId == requestId)) out.push_back(c);
    return out;
  }
  // The fetch ended: its last body part, or its result with an error.
  bool finished(uint32_t id) const {
    for (const Call& c : calls)
      if (c.requestId == id && ((c.code == kCommCbBody && c.more == 0) ||
                                (c.code == kCommCbResult && c.operation == kCommOpFetch)))
        return true;
    return false;
  }

  // The calls in order, one line each, for failure messages.
  std::string dump() const {
    std::string out;
    for (const Call& c : calls)
      out += "code " + std::to_string(c.code) + " request " + std::to_string(c.requestId) + " status " +
             std::to_string(c.status) + " op " + std::to_string(c.operation) + " http " + std::to_string(c.httpStatus) +
             " more " + std::to_string(c.more) + " dc " + std::to_string(c.dcState) + " phase " +
             std::to_string(c.phase) + " bytes " + std::to_string(c.data.size()) + "\n";
    return out;
  }

  std::vector<Call> calls;
  std::map<uint32_t, std::string> bodies;
  std::string upload;
  bool record = true;
};

inline CommProfile Profile(uint32_t mode, const char* address, uint32_t port) {
  CommProfile p{};
  p.mode = mode;
  std::strncpy(p.address, address, sizeof p.address - 1);
  p.port = port;
  return p;
}

inline plat::LRESULT MainWindowProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam,
                                    plat::LPARAM lParam) {
  if (message == ZDD_DC_STATUS_MESSAGE) {
    ConnMgrStatusUpdate(static_cast<zdd_DataConnHandle>(lParam), static_cast<std::uint32_t>(wParam));
    return 0;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

class Harness {
 public:
  Harness() {
    plat::WindowClass wc;
    wc.proc = MainWindowProc;
    wc.className = u"KIVOBrowser";
    plat::RegisterClass(wc);
    window_ = plat::CreateWindowEx(0, u"KIVOBrowser", u"", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
    App_SetMainWindow(window_);
    zdd_TimerInitialize();
    // The shell opens the socket layer at start-up.
    zdd_NetInitialize();
    zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
    zdi_CUtilsMemCreate(64, 64, &pool);
    zdd_TaskCreate(&task_, "Transport", 0, 0, 0, zdi_TransportTask);
    // Queue 10 exists once a poll tick (which finds no session and does nothing) can be posted.
    for (int i = 0; i < 1000; ++i) {
      zdd_Event tick{kTrQueueId, kTrSubId, kTrQueueId, kTrSubId, E_TR_POLL_EVENT, 0, nullptr};
      if (zdd_QueueSend(&tick) == 0) break;
      zdd_Sleep(2);
    }
  }

  ~Harness() {
    if (session) {
      zdi_CommunicationDeInitialize(session);
      session = nullptr;
    }
    shutdown();
    held.clear();
    discard(50);
    zdd_QueueDestroy(ZDD_QUEUE_BRW);
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    zdi_CUtilsMemDestroy(pool);
    App_SetMainWindow(nullptr);
    plat::DestroyWindow(window_);
  }

  // Posts 959 and waits for the task to end; true when it did.
  bool shutdown() {
    if (!task_) return true;
    zdd_Event ev{ZDD_QUEUE_BRW, 0, kTrQueueId, kTrSubId, E_TR_SHUTDOWN_REQ_EVENT, 0, nullptr};
    zdd_QueueSend(&ev);
    const bool ended = zdd_TaskJoin(task_, 10000) == 0;
    if (ended) task_ = nullptr;
    return ended;
  }

  // Initialise a communicator session with this profile and wait until it is ready.
  bool bringUp(const CommProfile& profile) {
    if (zdi_CommunicationInitialize({ZDD_QUEUE_BRW, 0}, {kTrQueueId, kTrSubId}, &client, Client::Callback, pool,
                                    &session) != 0)
      return false;
    if (zdi_CommunicationSetProfile(session, &profile) != 0) return false;
    return pump([&] { return session->state == kCommSessionReady; });
  }

  uint32_t fetch(const std::u16string& url, uint32_t methodFlag = 0, const std::string* body = nullptr) {
    CommFetchInfo f{};
    f.url = url.c_str();
    f.methodFlag = methodFlag;
    f.acceptKind = kCommAcceptNone;
    if (body) {
      f.bodyLength = static_cast<uint32_t>(body->size());
      f.contentType = "application/octet-stream";
    }
    uint32_t id = 0;
    return zdi_CommunicationFetchRequest(session, &f, &id) == 0 ? id : 0;
  }

  // Hands every record that arrives to the communicator until done() or the time-out.
  bool pump(const std::function<bool()>& done, int timeoutMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (!held.empty()) {
        zdd_Event ev = held.front();
        held.pop_front();
        zdi_CommunicationEventHandler(session, &ev);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      zdd_Event ev{};
      if (!take(&ev, 20)) continue;
      zdi_CommunicationEventHandler(session, &ev);
    }
    return true;
  }

  // Takes the records that arrive for a while without handling them (an unresponsive UI
  // thread); pump() handles them later in order. Returns their ids.
  std::vector<uint32_t> hold(int forMs) { return collect(forMs, true); }
  // The same for records nobody will handle: their payloads are freed.
  std::vector<uint32_t> discard(int forMs) { return collect(forMs, false); }

  CMemPool* pool = nullptr;
  Client client;
  CommSession* session = nullptr;
  std::deque<zdd_Event> held;

 private:
  std::vector<uint32_t> collect(int forMs, bool keep) {
    std::vector<uint32_t> ids;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
    while (std::chrono::steady_clock::now() < deadline) {
      zdd_Event ev{};
      if (!take(&ev, 10)) continue;
      ids.push_back(ev.eventId);
      if (keep) held.push_back(ev);
      else zdd_QueueFreePayload(&ev);
    }
    return ids;
  }

  // One record of queue 0, dispatching the other messages (timers, notifications) met first.
  bool take(zdd_Event* out, int waitMs) {
    plat::Msg m;
    if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      plat::WaitMessage(waitMs);
      return false;
    }
    if (m.message != zdd_EventMessage) {
      plat::TranslateMessage(&m);
      plat::DispatchMessage(&m);
      return false;
    }
    return zdd_QueueTakeRecord(m.lParam, out) == 0;
  }

  plat::HWND window_ = nullptr;
  zdd_TaskHandle task_ = nullptr;
};

}  // namespace trtest
