// The communicator over the real transport task, driven by sequences of the engine's calls and
// of the network's events over a data connection that comes up, with the replies of a gateway
// or a web server: no crash, no read outside a payload, no leak, and every length an unpacker
// hands out lies inside its payload.
//
// The communicator's session lives on the fuzzer's thread beside the transport; their records
// travel through queues 0 and 10 as in the browser, and the network is the one in memory of
// fuzz_transport_events_loop.h. The input: a set-up byte (bits 0-1 the profile's mode, bits
// 2-4 the loop's set-up, bits 5-6 which header or body call the client refuses (0: none), bit 7
// the client deletes each fetch once it ended, as the engine does), then records of one op
// byte, a 2-byte length and the op's bytes:
//   network ops (op % 32 below 8): see the loop;
//    8 fetch: flags (bits 0-1 method, 2-3 body: none, in memory, asked of the client, from a
//      file that is not there; bit 4 a request header, 5 server credentials, 6 proxy
//      credentials, 7 no Accept list), 2 bytes body length, then the URL's path, the header's
//      value, user, password, realm and nonce, each ending in a zero byte;
//    9 stop a fetch; 10 stop all; 11 delete a fetch; 12 suspend a fetch;
//   13 the security answers: which, the answer; 14 a session header: flag, "name\0value";
//   15 a root certificate: its bytes; 16 a user certificate: "name\0" then certificate and key
//      halves; 17 a new profile: mode, 2 bytes port;
//   18 a record from the transport that the transport did not make: byte 0 picks the id
//      (900 + byte % 61), the rest is its payload, handed straight to the communicator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_transport_events_loop.h"
#include "tr_events.h"
#include "zdi_communicator.h"

namespace {

void Check(bool inside) {
  if (!inside) std::abort();
}

void Unpack(uint32_t id, uint8_t* p, uint32_t n) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + n;
  auto within = [&](const void* at, uint64_t length) { return reinterpret_cast<uintptr_t>(at) + length <= end; };
  TrFetchIndication ind;
  if (trUnpackFetchIndication(id, p, n, &ind) == 0 && ind.data != nullptr) Check(within(ind.data, ind.dataLength));
  TrUserDataResp ud;
  if (trUnpackUserDataResp(p, n, &ud) == 0) Check(within(ud.data, ud.delivered));
  TrUserCertReq uc;
  if (trUnpackUserCertReq(p, n, &uc) == 0) Check(within(uc.key, uc.keyLength));
  TrRootCertReq rc;
  if (trUnpackRootCertReq(p, n, &rc) == 0) Check(within(rc.cert, rc.certLength));
  TrSecurityInd si;
  if (trUnpackSecurityInd(p, n, &si) == 0) Check(within(si.data, si.dataLength));
  TrCertMoreResp cm;
  if (trUnpackCertMoreResp(p, n, &cm) == 0) Check(within(cm.data, cm.dataLength));
  TrFetchUrlRequest fu;
  if (trUnpackFetchUrlRequest(p, n, &fu) == 0) Check(within(fu.url, fu.urlLength));
  TrFetchHeaderReq fh;
  if (trUnpackFetchHeaderReq(p, n, &fh) == 0) Check(within(fh.value, fh.valueLength + 1));
  TrSessionHeaderReq sh;
  if (trUnpackSessionHeaderReq(p, n, &sh) == 0) Check(within(sh.value, sh.valueLength));
  TrFetchAuthHeaderReq ah;
  if (trUnpackFetchAuthHeaderReq(p, n, &ah) == 0) Check(std::strlen(ah.password) < kTrTextField);
  TrSocketEvent se;
  if (trUnpackSocketEvent(p, n, &se) == 0) Check(within(se.data, se.dataLength));
  TrDnsEvent dns;
  if (trUnpackDnsEvent(p, n, &dns) == 0) Check(std::strlen(dns.host) < kTrTextField);
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Put(char16_t (&field)[256], const std::string& s) {
  for (std::size_t i = 0; i < s.size() && i < 255; ++i) field[i] = static_cast<unsigned char>(s[i]);
}

void Put(char (&field)[256], const std::string& s) { std::strncpy(field, s.c_str(), 255); }

struct Client {
  static int32_t Callback(void* handle, int32_t code, void* record) {
    auto* self = static_cast<Client*>(handle);
    switch (code) {
      case kCommCbUserData: {
        auto* info = static_cast<CommUserDataInfo*>(record);
        std::memset(info->buffer, 'u', info->wanted);  // the buffer must hold what it says
        info->delivered = info->wanted;
        return 0;
      }
      case kCommCbHeader:
      case kCommCbBody: {
        if (code == kCommCbBody) {
          auto* body = static_cast<CommBodyInfo*>(record);
          if (body->dataLength) Check(body->data != nullptr);
          if (body->moreParts == 0) self->ended.push_back(body->requestId);
        }
        return ++self->calls == self->refuse ? -1 : 0;
      }
      case kCommCbResult: {
        auto* result = static_cast<CommResultInfo*>(record);
        if (result->operation == kCommOpFetch) self->ended.push_back(result->requestId);
        return 0;
      }
      default: return 0;
    }
  }

  uint32_t calls = 0;
  uint32_t refuse = 0;
  std::vector<uint32_t> ended;
};

class Engine {
 public:
  Engine(trfuzz::Loop* loop, uint8_t setup) : loop_(loop) {
    client_.refuse = setup >> 5 & 3;
    deleteEnded_ = setup >> 7 & 1;
    zdi_CUtilsMemCreate(64, 64, &pool_);
    loop_->toRequester = [this](zdd_Event* ev) {
      if (session_) zdi_CommunicationEventHandler(session_, ev);
    };
    if (zdi_CommunicationInitialize({ZDD_QUEUE_BRW, 0}, {kTrQueueId, kTrSubId}, &client_, Client::Callback, pool_,
                                    &session_) != 0)
      session_ = nullptr;
    loop_->pump();
  }

  ~Engine() {
    // Records still on their way find no session: the engine released it.
    CommSession* s = session_;
    session_ = nullptr;
    if (s) zdi_CommunicationDeInitialize(s);
    loop_->pump();
    loop_->toRequester = nullptr;
    zdi_CUtilsMemDestroy(pool_);
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool ready() const { return session_ != nullptr; }

  void profile(uint32_t mode, uint32_t port) {
    CommProfile p{};
    p.mode = mode;
    std::strcpy(p.address, "127.0.0.1");
    p.port = port;
    zdi_CommunicationSetProfile(session_, &p);
    loop_->pump();
  }

  void fetch(trfuzz::Reader in) {
    const uint8_t flags = in.byte();
    const uint32_t bodyLength = in.u16() % 6000;
    const std::u16string url = Wide("http://127.0.0.1/" + in.word());
    const std::string value = in.word();
    std::string t[4];
    for (std::string& s : t) s = in.word();
    static const uint8_t kZeros[6000] = {};
    static const char16_t kMissing[] = u"/missing/upload.bin";
    CommFetchInfo f{};
    f.url = url.c_str();
    f.methodFlag = flags & 3;
    const uint32_t body = flags >> 2 & 3;
    if (body != 0) {
      f.bodyLength = bodyLength;
      f.contentType = "application/octet-stream";
      if (body == 1) f.body = kZeros;
      if (body == 3) {
        f.bodyKind = kCommBodyFromFile;
        f.body = kMissing;
      }
    }
    CUtilsNVList header{};
    if (flags & 0x10) {
      header.name = const_cast<char*>("X-Fuzz");
      header.type = kNVTypeStr;
      header.value.str = const_cast<char*>(value.c_str());
      f.headers = &header;
    }
    CredentialBlock server{};
    CredentialBlock proxy{};
    for (CredentialBlock* c : {&server, &proxy}) {
      c->scheme = t[3].empty() ? kTrAuthBasic : kTrAuthDigest;
      Put(c->user, t[0]);
      Put(c->password, t[1]);
      Put(c->realm, t[2]);
      Put(c->nonce, t[3]);
    }
    if (flags & 0x20) f.serverCredentials = &server;
    if (flags & 0x40) f.proxyCredentials = &proxy;
    f.acceptKind = flags & 0x80 ? kCommAcceptNone : 0;
    uint32_t id = 0;
    if (zdi_CommunicationFetchRequest(session_, &f, &id) == 0) ids_.push_back(id);
    loop_->pump();
  }

  uint32_t pick(uint8_t n) const { return ids_.empty() ? 1 : ids_[n % ids_.size()]; }

  void op(uint8_t op, trfuzz::Reader in) {
    switch (op) {
      case 8: fetch(in); break;
      case 9: zdi_CommunicationStopRequest(session_, pick(in.byte())); break;
      case 10: zdi_CommunicationStopAllRequests(session_); break;
      case 11: zdi_CommunicationDeleteRequest(session_, pick(in.byte())); break;
      case 12: zdi_CommunicationSuspendFetch(session_, pick(in.byte())); break;
      case 13:
        if (in.byte() & 1) zdi_CommunicationSecurityFailureResponse(session_, in.byte());
        else zdi_CommunicationSecurityIndResponse(session_, in.byte());
        break;
      case 14: {
        const uint8_t flag = in.byte();
        const std::string name = in.word();
        const std::string value = in.text();
        zdi_CommunicationAddSessionHeader(session_, flag, nullptr, name.c_str(),
                                          reinterpret_cast<const uint8_t*>(value.data()),
                                          static_cast<uint32_t>(value.size()));
        break;
      }
      case 15:
        zdi_CommunicationAddRootCertificate(session_, "root", in.p + in.at, static_cast<uint32_t>(in.n - in.at));
        break;
      case 16: {
        const std::string name = in.word();
        const uint32_t rest = static_cast<uint32_t>(in.n - in.at);
        zdi_CommunicationAddUserCertificate(session_, name.c_str(), "second", in.p + in.at, rest / 2,
                                            in.p + in.at + rest / 2, rest - rest / 2);
        break;
      }
      case 17: {
        const uint32_t mode = in.byte() % 4;
        profile(mode, in.u16());
        break;
      }
      case 18: raw(in); break;
      default: break;
    }
    loop_->pump();
    if (deleteEnded_) {
      for (uint32_t id : client_.ended) zdi_CommunicationDeleteRequest(session_, id);
    }
    client_.ended.clear();
  }

 private:
  void raw(trfuzz::Reader in) {
    const uint32_t id = E_TR_INITIALIZE_REQ_EVENT + in.byte() % 61;
    const uint32_t n = static_cast<uint32_t>(in.n - in.at);
    zdd_Event ev{kTrQueueId, kTrSubId, ZDD_QUEUE_BRW, 0, id, n, nullptr};
    if (n != 0) {
      if (zdd_QueueAllocPayload(&ev) != ZDD_OK) return;
      std::memcpy(ev.payload, in.p + in.at, n);
      Unpack(id, static_cast<uint8_t*>(ev.payload), n);
    }
    zdi_CommunicationEventHandler(session_, &ev);
  }

  trfuzz::Loop* loop_;
  CMemPool* pool_ = nullptr;
  CommSession* session_ = nullptr;
  Client client_;
  bool deleteEnded_ = false;
  std::vector<uint32_t> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  trfuzz::Loop loop;
  if (!loop.context) return 0;
  const uint8_t setup = data[0];
  loop.setUp(setup >> 2);
  Engine engine(&loop, setup);
  if (!engine.ready()) return 0;
  const uint32_t mode = setup & 3;
  engine.profile(mode, trIsWspMode(mode) ? 9201 : mode == kTrModeHttpProxy ? 8080 : 0);
  trfuzz::Reader in{data, size, 1};
  uint8_t op = 0;
  trfuzz::Reader p{nullptr, 0};
  while (in.record(&op, &p)) {
    op %= 32;
    if (!loop.netOp(op, p)) engine.op(op, p);
  }
  return 0;
}
