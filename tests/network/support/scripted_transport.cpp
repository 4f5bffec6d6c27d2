// The scripted transport task and the UI side's queue loop (see the header).
#include "scripted_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "plat/message.h"
#include "tr_events.h"

namespace kivotest {

namespace {

ScriptedTransport* gRunning = nullptr;  // the one task's object (the task proc takes no argument)

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

uint32_t SeenEvent::word(uint32_t offset) const {
  const uint8_t* p = &payload.at(offset + 3) - 3;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string SeenEvent::text(uint32_t offset) const {
  const char* p = reinterpret_cast<const char*>(payload.data()) + offset;
  return std::string(p, strnlen(p, payload.size() - offset));
}

ScriptedTransport::ScriptedTransport() {
  gRunning = this;
  zdd_TaskCreate(&task_, "Transport", 0, 0, 0, TaskProc);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ready_; });
}

ScriptedTransport::~ScriptedTransport() {
  zdd_Event stop{0, 0, kTrQueueId, kTrSubId, E_TR_SHUTDOWN_REQ_EVENT, 0, nullptr};
  zdd_QueueSend(&stop);
  zdd_TaskJoin(task_, 10000);
  gRunning = nullptr;
}

void ScriptedTransport::TaskProc() { gRunning->run(); }

void ScriptedTransport::run() {
  zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 64);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();
  const zdd_QueueId id = ZDD_QUEUE_TRQ;
  for (;;) {
    zdd_Event ev{};
    const int32_t r = zdd_QueueReceive(&id, &ev);
    if (r == ZDD_ERR_QUEUE_QUIT) continue;
    if (r != ZDD_OK) break;
    const bool last = ev.eventId == E_TR_SHUTDOWN_REQ_EVENT;
    if (!last) handle(ev);
    zdd_QueueFreePayload(&ev);
    if (last) break;
  }
  zdd_QueueDestroy(ZDD_QUEUE_TRQ);
}

void ScriptedTransport::addResponse(const std::string& url, const ScriptedResponse& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[url].push_back(response);
}

void ScriptedTransport::setProfileStatus(int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  profileStatus_ = status;
}

ScriptedResponse ScriptedTransport::takeResponse(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(url);
  if (it == responses_.end() || it->second.empty()) return {};
  ScriptedResponse r = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return r;
}

std::vector<SeenEvent> ScriptedTransport::seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

std::vector<uint32_t> ScriptedTransport::seenIds() const {
  std::vector<uint32_t> ids;
  for (const SeenEvent& e : seen()) ids.push_back(e.eventId);
  return ids;
}

std::vector<SeenEvent> ScriptedTransport::seenOf(uint32_t eventId) const {
  std::vector<SeenEvent> out;
  for (const SeenEvent& e : seen()) {
    if (e.eventId == eventId) out.push_back(e);
  }
  return out;
}

std::string ScriptedTransport::uploaded(uint32_t requestId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = uploads_.find(requestId);
  return it == uploads_.end() ? std::string() : it->second;
}

bool ScriptedTransport::waitFor(uint32_t eventId, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const SeenEvent& e : seen_) n += e.eventId == eventId ? 1 : 0;
    return n >= count;
  });
}

void ScriptedTransport::post(uint32_t queueId, uint32_t subId, uint32_t eventId,
                             std::vector<uint8_t> payload) {
  zdd_Event ev{kTrQueueId, kTrSubId, queueId, subId, eventId,
               static_cast<uint32_t>(payload.size()), nullptr};
  if (zdd_QueueAllocPayload(&ev) != ZDD_OK) return;
  std::memcpy(ev.payload, payload.data(), payload.size());
  if (zdd_QueueSend(&ev) != ZDD_OK) zdd_QueueFreePayload(&ev);
}

void ScriptedTransport::replyStatus(const SeenEvent& req, uint32_t eventId, uint32_t requestId,
                                    int32_t status) {
  std::vector<uint8_t> p(kTrLenRequestStatus);
  TrRequestStatus m{kTrQueueId, kTrSubId, kSessionId, requestId, status};
  trPackRequestStatus(&m, p.data(), kTrLenRequestStatus);
  post(req.word(0), req.word(4), eventId, std::move(p));
}

void ScriptedTransport::handle(zdd_Event& ev) {
  SeenEvent seen{ev.eventId, ev.sourceQueueId, ev.sourceSubId, ev.destQueueId, ev.destSubId, {}};
  if (ev.payload != nullptr) {
    const auto* p = static_cast<const uint8_t*>(ev.payload);
    seen.payload.assign(p, p + ev.payloadLength);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(seen);
  }
  changed_.notify_all();
  auto* p = static_cast<uint8_t*>(ev.payload);
  const uint32_t n = ev.payloadLength;
  auto sessionReply = [&](uint32_t replyId, int32_t status) {
    std::vector<uint8_t> out(kTrLenSessionStatus);
    TrSessionStatus m{kTrQueueId, kTrSubId, kSessionId, status};
    trPackSessionStatus(&m, out.data(), kTrLenSessionStatus);
    post(seen.word(0), seen.word(4), replyId, std::move(out));
  };
  switch (ev.eventId) {
    case E_TR_INITIALIZE_REQ_EVENT: {
      TrInitializeReq m;
      if (trUnpackInitializeReq(p, n, &m) != 0) return;
      std::vector<uint8_t> out(kTrLenInitializeResp);
      TrInitializeResp r{kTrQueueId, kTrSubId, m.queueId, m.subId, kSessionId, 0};
      trPackInitializeResp(&r, out.data(), kTrLenInitializeResp);
      post(m.queueId, m.subId, E_TR_INITIALIZE_RESP_EVENT, std::move(out));
      return;
    }
    case E_TR_DEINITIALIZE_REQ_EVENT: {
      TrDeInitializeReq m;
      if (trUnpackDeInitializeReq(p, n, &m) == 0 && m.report == 1) {
        sessionReply(E_TR_DEINITIALIZE_RESP_EVENT, 0);
      }
      fetches_.clear();
      return;
    }
    case E_TR_PROFILE_REQ_EVENT: {
      int32_t status;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        status = profileStatus_;
      }
      sessionReply(E_TR_PROFILE_RESP_EVENT, status);
      return;
    }
    case E_TR_SESSION_HEADER_REQ_EVENT:
      sessionReply(E_TR_SESSION_HEADER_RESP_EVENT, 0);
      return;
    case E_TR_ADD_ROOT_CERTIFICATE:
      sessionReply(E_TR_ADD_ROOT_CERTIFICATE_IND, 0);
      return;
    case E_TR_ADD_USER_CERTIFICATE:
      sessionReply(E_TR_ADD_USER_CERTIFICATE_IND, 0);
      return;
    case E_TR_FETCH_URL_REQ_EVENT: {
      TrFetchUrlRequest m;
      if (trUnpackFetchUrlRequest(p, n, &m) != 0) return;
      Fetch f;
      f.url.assign(m.url, m.urlLength);
      f.bodyLength = m.bodyLength;
      f.queueId = m.queueId;
      f.subId = m.subId;
      f.response = takeResponse(f.url);
      fetches_[m.requestId] = f;
      replyStatus(seen, E_TR_FETCH_URL_RESP_EVENT, m.requestId, f.response.urlStatus);
      if (f.response.urlStatus != 0) {
        fetches_.erase(m.requestId);
      } else if (m.moreParts == 0) {
        start(m.requestId);
      }
      return;
    }
    case E_TR_FETCH_AUTH_HEADER_REQ_EVENT:
    case E_TR_FETCH_HEADER_REQ_EVENT: {
      const bool auth = ev.eventId == E_TR_FETCH_AUTH_HEADER_REQ_EVENT;
      const uint32_t requestId = seen.word(12);
      const uint8_t more = seen.byte(16);
      replyStatus(seen, auth ? E_TR_FETCH_AUTH_HEADER_RESP_EVENT : E_TR_FETCH_HEADER_RESP_EVENT,
                  requestId, fetches_.count(requestId) != 0 ? 0 : -0x90103);
      if (more == 0) start(requestId);
      return;
    }
    case E_TR_USER_DATA_RESP_EVENT: {
      TrUserDataResp m;
      if (trUnpackUserDataResp(p, n, &m) != 0) return;
      auto it = fetches_.find(m.requestId);
      if (it == fetches_.end()) return;
      if (m.status != 0) {
        fetches_.erase(it);  // the requester refused: the request is dropped
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_[m.requestId].append(reinterpret_cast<const char*>(m.data), m.delivered);
      }
      it->second.uploadOffset += m.delivered;
      const Fetch& f = it->second;
      const bool more = f.response.uploadPieces == 0 || f.piecesAsked < f.response.uploadPieces;
      if (m.delivered != 0 && f.uploadOffset < f.bodyLength) {
        if (more) askUpload(m.requestId);
      } else if (f.response.respond) {
        sendHeaders(m.requestId);
      }
      return;
    }
    case E_TR_FETCH_HEADER_IND_RESP_EVENT:
    case E_TR_FETCH_URL_IND_RESP_EVENT: {
      const uint32_t requestId = seen.word(12);
      const int32_t status = static_cast<int32_t>(seen.word(16));
      if (fetches_.count(requestId) == 0) return;
      if (status != 0) {
        fetches_.erase(requestId);
        return;
      }
      sendNextBody(requestId);
      return;
    }
    case E_TR_FETCH_STOP_REQ_EVENT: {
      const uint32_t requestId = seen.word(12);
      const bool known = fetches_.erase(requestId) != 0;
      replyStatus(seen, E_TR_FETCH_STOP_RESP_EVENT, requestId, known ? 0 : -0x90103);
      return;
    }
    case E_TR_FETCH_STOP_ALL_REQ_EVENT:
      fetches_.clear();
      sessionReply(E_TR_FETCH_STOP_ALL_RESP_EVENT, 0);
      return;
    case E_TR_SUSPEND_FETCH_REQ_EVENT:
      replyStatus(seen, E_TR_SUSPEND_FETCH_RESP_EVENT, seen.word(12), 0);
      return;
    default:
      return;
  }
}

void ScriptedTransport::start(uint32_t requestId) {
  auto it = fetches_.find(requestId);
  if (it == fetches_.end()) return;
  const Fetch& f = it->second;
  if (f.response.uploadPiece != 0 && f.bodyLength != 0 && f.response.error == 0) {
    askUpload(requestId);
    return;
  }
  if (f.response.respond) sendHeaders(requestId);
}

void ScriptedTransport::askUpload(uint32_t requestId) {
  Fetch& f = fetches_.at(requestId);
  ++f.piecesAsked;
  const uint32_t left = f.bodyLength - f.uploadOffset;
  std::vector<uint8_t> out(kTrLenUserDataReq);
  TrUserDataReq m{kTrQueueId, kTrSubId, kSessionId, requestId, f.uploadOffset,
                  std::min(left, f.response.uploadPiece)};
  trPackUserDataReq(&m, out.data(), kTrLenUserDataReq);
  post(f.queueId, f.subId, E_TR_USER_DATA_REQ_EVENT, std::move(out));
}

void ScriptedTransport::sendHeaders(uint32_t requestId) {
  Fetch& f = fetches_.at(requestId);
  TrFetchIndication m{};
  m.queueId = kTrQueueId;
  m.subId = kTrSubId;
  m.sessionId = kSessionId;
  m.requestId = requestId;
  if (f.response.error != 0) {
    m.kind = TrIndKind::Error;
    m.status = f.response.error;
    std::vector<uint8_t> out(kTrLenFetchErrorInd);
    trPackFetchIndication(&m, out.data(), kTrLenFetchErrorInd);
    const uint32_t queueId = f.queueId, subId = f.subId;
    fetches_.erase(requestId);  // an error ends the fetch
    post(queueId, subId, E_TR_FETCH_URL_IND_EVENT, std::move(out));
    return;
  }
  const std::vector<uint8_t> headers = bytesOf(f.response.headers);
  m.kind = TrIndKind::Header;
  m.contentLength = 0;
  for (const std::string& part : f.response.bodyParts) {
    m.contentLength += static_cast<uint32_t>(part.size());
  }
  m.httpStatus = f.response.httpStatus;
  m.contentType = f.response.contentType.c_str();
  m.data = headers.data();
  m.dataLength = static_cast<uint32_t>(headers.size());
  std::vector<uint8_t> out(trLengthFetchInd(m.dataLength));
  trPackFetchIndication(&m, out.data(), static_cast<uint32_t>(out.size()));
  post(f.queueId, f.subId, E_TR_FETCH_HEADER_IND_EVENT, std::move(out));
}

// After the acknowledgement of the headers or of the previous part.
void ScriptedTransport::sendNextBody(uint32_t requestId) {
  Fetch& f = fetches_.at(requestId);
  const std::vector<std::string>& parts = f.response.bodyParts;
  if (f.nextPart >= parts.size() && !(parts.empty() && f.nextPart == 0)) {
    fetches_.erase(requestId);
    return;
  }
  const std::string part = parts.empty() ? std::string() : parts[f.nextPart];
  ++f.nextPart;
  TrFetchIndication m{};
  m.kind = TrIndKind::Body;
  m.queueId = kTrQueueId;
  m.subId = kTrSubId;
  m.sessionId = kSessionId;
  m.requestId = requestId;
  m.moreParts = f.nextPart < parts.size() ? 1 : 0;
  m.httpStatus = f.response.httpStatus;
  m.contentType = f.response.contentType.c_str();
  m.data = reinterpret_cast<const uint8_t*>(part.data());
  m.dataLength = static_cast<uint32_t>(part.size());
  std::vector<uint8_t> out(trLengthFetchInd(m.dataLength));
  trPackFetchIndication(&m, out.data(), static_cast<uint32_t>(out.size()));
  post(f.queueId, f.subId, E_TR_FETCH_URL_IND_EVENT, std::move(out));
}

UiQueue::UiQueue() { zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128); }

UiQueue::~UiQueue() {
  // Records still waiting are dropped with their payloads, then the quit
  // message that destroying the queue posts is taken.
  discard(0);
  zdd_QueueDestroy(ZDD_QUEUE_BRW);
  plat::Msg m;
  while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
  }
}

bool UiQueue::runUntil(CommSession* session, const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    plat::Msg m;
    if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      plat::WaitMessage(20);
      continue;
    }
    if (m.message != zdd_EventMessage) {
      plat::TranslateMessage(&m);
      plat::DispatchMessage(&m);
      continue;
    }
    zdd_Event ev;
    if (zdd_QueueTakeRecord(m.lParam, &ev) != ZDD_OK) continue;
    results.push_back(zdi_CommunicationEventHandler(session, &ev));
  }
  return true;
}

void UiQueue::drain(CommSession* session, int forMs) {
  runUntil(session, [] { return false; }, forMs);
}

std::vector<uint32_t> UiQueue::discard(int forMs) {
  std::vector<uint32_t> ids;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
  for (;;) {
    plat::Msg m;
    if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      plat::WaitMessage(20);
      continue;
    }
    zdd_Event ev;
    if (m.message != zdd_EventMessage || zdd_QueueTakeRecord(m.lParam, &ev) != ZDD_OK) continue;
    ids.push_back(ev.eventId);
    zdd_QueueFreePayload(&ev);
  }
  return ids;
}

}  // namespace kivotest
