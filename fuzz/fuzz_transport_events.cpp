// The transport task driven by sequences of events over a data connection that comes up, with
// the replies of a gateway or a web server: no crash, no read outside a payload or a reply, no
// leak, and no socket left open once the transport is released.
//
// The fuzzer plays the requester (queue 0) and the network (fuzz_transport_events_loop.h).
// The input: a set-up byte (bits 0-1 the profile's mode, bits 2-4 how connects and reads go
// (the loop's set-up), bit 5 answers every indication and body request at once, bit 6 a gateway
// or proxy given by name, bit 7 one whose name resolves later), then records of one op byte, a
// 2-byte length and the op's bytes:
//   network ops (op % 32 below 8): see the loop;
//    8 fetch: flags (bits 0-2 method, 3 header indication wanted, 4 parts follow, 5 accept
//      list used, 6-7 accept kind), 2 bytes body length, the URL's tail after the profile's host;
//    9 a header of a held fetch: which fetch, more follow, then "name\0value";
//   10 credentials of a held fetch: which fetch, bits (0 digest, 1 proxy, 2 more follow), then
//      user, password, realm, nonce, qop, algorithm, opaque, domain, each ending in a zero byte;
//   11 answers the oldest unanswered indication or body request: byte 0 bit 0 a failure status,
//      byte 1 how many body bytes (0: all that were asked), bits of byte 2 more room than asked;
//   12 stop a fetch; 13 stop all; 14 suspend (byte 1 even) or resume a fetch;
//   15 a new profile: mode, 2 bytes port; 16 options: three 32-bit words;
//   17 a session header: flag, then "name\0value";
//   18 disconnect; 19 the security answers: which, the answer;
//   20 any request event: byte 0 picks the id (900 + byte % 61), the rest is its payload.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_transport_events_loop.h"
#include "tr_events.h"

namespace {

struct Pending {
  std::uint32_t eventId;
  std::uint32_t requestId;
  std::uint32_t wanted;
};

class Requester {
 public:
  explicit Requester(trfuzz::Loop* loop) : loop_(loop) {
    loop_->toRequester = [this](zdd_Event* ev) { take(ev); };
  }

  void initialize() {
    std::vector<std::uint8_t> b(kTrLenInitializeReq);
    TrInitializeReq in{0, 0};
    trPackInitializeReq(&in, b.data(), static_cast<std::uint32_t>(b.size()));
    loop_->send(E_TR_INITIALIZE_REQ_EVENT, b);
  }

  void profile(std::uint32_t mode, std::uint32_t port) {
    std::vector<std::uint8_t> b(kTrLenProfileReq);
    TrProfileReq in{0, 0, session_, port, mode, host_.c_str(), nullptr};
    trPackProfileReq(&in, b.data(), static_cast<std::uint32_t>(b.size()));
    loop_->send(E_TR_PROFILE_REQ_EVENT, b);
  }

  void fetch(trfuzz::Reader in) {
    const std::uint8_t flags = in.byte();
    const std::uint32_t bodyLength = in.u16() % 6000;
    std::string url = "http://" + (mode_ == kTrModeHttpProxy || trIsWspMode(mode_) ? std::string("127.0.0.1") : host_) +
                      "/" + in.text();
    const std::uint32_t id = ++lastId_;
    TrFetchUrlRequest f{};
    f.queueId = 0;
    f.subId = 0;
    f.sessionId = session_;
    f.requestId = id;
    f.bodyLength = (flags & 7) % 5 == kTrMethodPost || (flags & 7) % 5 == kTrMethodPut ? bodyLength : 0;
    f.method = (flags & 7) % 5;
    f.acceptKind = flags >> 6;
    f.moreParts = flags >> 4 & 1;
    f.headerIndWanted = flags >> 3 & 1;
    f.byte30 = 1;
    f.acceptListUsed = flags >> 5 & 1;
    f.contentType = f.bodyLength ? "application/x-www-form-urlencoded" : nullptr;
    f.url = url.c_str();
    f.urlLength = static_cast<std::uint32_t>(url.size());
    std::vector<std::uint8_t> b(trLengthFetchUrlReq(f.urlLength));
    if (b.empty() || trPackFetchUrlRequest(&f, b.data(), static_cast<std::uint32_t>(b.size())) != 0) return;
    loop_->send(E_TR_FETCH_URL_REQ_EVENT, b);
  }

  void header(trfuzz::Reader in) {
    const std::uint32_t id = pick(in.byte());
    const std::uint8_t more = in.byte() & 1;
    const std::string name = in.word();
    const std::string value = in.text();
    TrFetchHeaderReq h{0, 0, session_, id, more, name.c_str(), value.c_str(), static_cast<std::uint32_t>(value.size())};
    std::vector<std::uint8_t> b(trLengthFetchHeaderReq(h.valueLength));
    if (b.empty() || trPackFetchHeaderReq(&h, b.data(), static_cast<std::uint32_t>(b.size())) != 0) return;
    loop_->send(E_TR_FETCH_HEADER_REQ_EVENT, b);
  }

  void credentials(trfuzz::Reader in) {
    const std::uint32_t id = pick(in.byte());
    const std::uint8_t bits = in.byte();
    std::string t[8];
    for (std::string& s : t) s = in.word();
    TrFetchAuthHeaderReq a{0,   0,          session_,   id,         static_cast<std::uint8_t>(bits >> 2 & 1),
                           bits & 1u, bits >> 1 & 1u, t[0].c_str(), t[1].c_str(), t[7].c_str(),
                           t[2].c_str(), t[3].c_str(), t[6].c_str(), t[4].c_str(), t[5].c_str()};
    std::vector<std::uint8_t> b(kTrLenFetchAuthHeaderReq);
    if (trPackFetchAuthHeaderReq(&a, b.data(), kTrLenFetchAuthHeaderReq) != 0) return;
    loop_->send(E_TR_FETCH_AUTH_HEADER_REQ_EVENT, b);
  }

  void answerOldest(trfuzz::Reader in) {
    if (pending_.empty()) return;
    const Pending p = pending_.front();
    pending_.pop_front();
    const std::int32_t status = in.byte() & 1 ? -1 : 0;
    const std::uint32_t give = in.byte();
    const std::uint32_t room = in.byte() & 1 ? 64 : 0;
    answer(p, status, give, room);
  }

  void requestReq(std::uint32_t eventId, std::uint32_t id) {
    std::vector<std::uint8_t> b(kTrLenRequestReq);
    TrRequestReq r{0, 0, session_, id};
    trPackRequestReq(&r, b.data(), kTrLenRequestReq);
    loop_->send(eventId, b);
  }

  void sessionReq(std::uint32_t eventId) {
    std::vector<std::uint8_t> b(kTrLenSessionReq);
    TrSessionReq r{0, 0, session_};
    trPackSessionReq(&r, b.data(), kTrLenSessionReq);
    loop_->send(eventId, b);
  }

  void options(trfuzz::Reader in) {
    std::int32_t w[3];
    for (std::int32_t& v : w) {
      const std::uint32_t low = in.u16();
      v = static_cast<std::int32_t>(low | in.u16() << 16);
    }
    std::vector<std::uint8_t> b(kTrLenSetOptionReq);
    TrSetOptionReq o{0, 0, session_, w[0], w[1], w[2]};
    trPackSetOptionReq(&o, b.data(), kTrLenSetOptionReq);
    loop_->send(E_TR_SET_OPTION, b);
  }

  void sessionHeader(trfuzz::Reader in) {
    const std::uint8_t flag = in.byte();
    const std::string name = in.word();
    const std::string value = in.text();
    TrSessionHeaderReq h{0, 0, session_, flag, nullptr, name.c_str(),
                         reinterpret_cast<const std::uint8_t*>(value.data()), static_cast<std::uint32_t>(value.size())};
    std::vector<std::uint8_t> b(trLengthSessionHeaderReq(h.valueLength));
    if (b.empty() || trPackSessionHeaderReq(&h, b.data(), static_cast<std::uint32_t>(b.size())) != 0) return;
    loop_->send(E_TR_SESSION_HEADER_REQ_EVENT, b);
  }

  void securityAnswer(trfuzz::Reader in) {
    const std::uint32_t eventId = in.byte() & 1 ? E_TR_SECURITY_FAILURE_RESP_EVENT : E_TR_SECURITY_IND_RESP_EVENT;
    std::vector<std::uint8_t> b(kTrLenAnswerReq);
    TrAnswerReq a{0, 0, session_, in.byte()};
    trPackAnswerReq(&a, b.data(), kTrLenAnswerReq);
    loop_->send(eventId, b);
  }

  void raw(trfuzz::Reader in) {
    const std::uint32_t eventId = 900 + in.byte() % 61;
    loop_->send(eventId, std::vector<std::uint8_t>(in.p + in.at, in.p + in.n));
  }

  std::uint32_t pick(std::uint8_t n) const { return lastId_ == 0 ? 1 : 1 + n % lastId_; }

  bool autoAnswer = false;
  std::string host_ = "127.0.0.1";
  std::uint32_t mode_ = kTrModeHttpDirect;
  std::uint32_t session_ = 0;

 private:
  void take(zdd_Event* ev) {
    auto* p = static_cast<std::uint8_t*>(ev->payload);
    const std::uint32_t n = ev->payloadLength;
    if (!p) return;
    Pending item{ev->eventId, 0, 0};
    switch (ev->eventId) {
      case E_TR_INITIALIZE_RESP_EVENT: {
        TrInitializeResp r{};
        if (trUnpackInitializeResp(p, n, &r) == 0 && r.status == 0) session_ = r.sessionId;
        return;
      }
      case E_TR_FETCH_HEADER_IND_EVENT:
      case E_TR_FETCH_URL_IND_EVENT: {
        TrFetchIndication ind{};
        if (trUnpackFetchIndication(ev->eventId, p, n, &ind) != 0) std::abort();  // the transport's own
        item.requestId = ind.requestId;
        break;
      }
      case E_TR_USER_DATA_REQ_EVENT: {
        TrUserDataReq r{};
        if (trUnpackUserDataReq(p, n, &r) != 0) std::abort();
        item.requestId = r.requestId;
        item.wanted = r.wanted;
        break;
      }
      default: return;
    }
    // Answers go out after the record that asked for them was handled, as from another thread.
    if (autoAnswer) answers_.push_back(item);
    else pending_.push_back(item);
  }

 public:
  // The answers the set-up asked to give at once, given.
  void flush() {
    for (int i = 0; i < 2000 && !answers_.empty(); ++i) {
      const Pending p = answers_.front();
      answers_.pop_front();
      answer(p, 0, 0, 0);
    }
    answers_.clear();
  }

 private:
  void answer(const Pending& p, std::int32_t status, std::uint32_t give, std::uint32_t room) {
    if (p.eventId == E_TR_USER_DATA_REQ_EVENT) {
      const std::uint32_t delivered = status != 0 ? 0 : give != 0 ? give : p.wanted;
      const std::uint32_t capacity = (delivered > p.wanted ? delivered : p.wanted) + room;
      std::vector<std::uint8_t> body(delivered, 'b');
      TrUserDataResp r{0, 0, session_, p.requestId, status, delivered, 0, body.data(), capacity};
      std::vector<std::uint8_t> b(trLengthUserDataResp(capacity));
      if (b.empty() || trPackUserDataResp(&r, b.data(), static_cast<std::uint32_t>(b.size())) != 0) return;
      loop_->send(E_TR_USER_DATA_RESP_EVENT, b);
      return;
    }
    std::vector<std::uint8_t> b(kTrLenRequestStatus);
    TrRequestStatus r{0, 0, session_, p.requestId, status};
    trPackRequestStatus(&r, b.data(), kTrLenRequestStatus);
    loop_->send(p.eventId == E_TR_FETCH_HEADER_IND_EVENT ? E_TR_FETCH_HEADER_IND_RESP_EVENT : E_TR_FETCH_URL_IND_RESP_EVENT,
                b);
  }

  trfuzz::Loop* loop_;
  std::uint32_t lastId_ = 0;
  std::deque<Pending> pending_;
  std::deque<Pending> answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  trfuzz::Loop loop;
  if (!loop.context) return 0;
  Requester req(&loop);
  const std::uint8_t setup = data[0];
  loop.setUp(setup >> 2);
  req.autoAnswer = setup >> 5 & 1;
  req.mode_ = setup & 3;
  const bool named = setup >> 6 & 1;
  const bool later = setup >> 7 & 1;
  if (named || later) req.host_ = later ? "wait.gateway" : "gateway.test";
  const std::uint32_t port = trIsWspMode(req.mode_) ? 9201 : req.mode_ == kTrModeHttpProxy ? 8080 : 0;
  req.initialize();
  req.profile(req.mode_, port);
  trfuzz::Reader in{data, size, 1};
  std::uint8_t op = 0;
  trfuzz::Reader p{nullptr, 0};
  while (in.record(&op, &p)) {
    op %= 32;
    if (!loop.netOp(op, p)) {
      switch (op) {
        case 8: req.fetch(p); break;
        case 9: req.header(p); break;
        case 10: req.credentials(p); break;
        case 11: req.answerOldest(p); break;
        case 12: req.requestReq(E_TR_FETCH_STOP_REQ_EVENT, req.pick(p.byte())); break;
        case 13: req.sessionReq(E_TR_FETCH_STOP_ALL_REQ_EVENT); break;
        case 14: {
          const std::uint32_t id = req.pick(p.byte());
          req.requestReq(p.byte() & 1 ? E_TR_RESUME_FETCH_REQ_EVENT : E_TR_SUSPEND_FETCH_REQ_EVENT, id);
          break;
        }
        case 15: {
          req.mode_ = p.byte() % 4;
          req.profile(req.mode_, p.u16());
          break;
        }
        case 16: req.options(p); break;
        case 17: req.sessionHeader(p); break;
        case 18: req.sessionReq(E_TR_DISCONNECT_REQ_EVENT); break;
        case 19: req.securityAnswer(p); break;
        case 20: req.raw(p); break;
        default: break;
      }
    }
    req.flush();
  }
  return 0;
}
