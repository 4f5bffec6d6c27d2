// Transport payloads of any shape fed to the channel's unpackers and to the
// communicator's event handler: no read outside the payload, no crash, and
// every length an unpacker hands out lies inside the payload.
//
// The first byte picks the event id (900 + byte % 61); the rest is the
// payload. The session has no transport queue, so every post it tries fails
// and is handled as a failed post.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tr_events.h"
#include "zdi_communicator.h"

namespace {

int32_t Client(void*, int32_t code, void* record) {
  if (code == kCommCbUserData) {
    auto* info = static_cast<CommUserDataInfo*>(record);
    std::memset(info->buffer, 'u', info->wanted);  // the buffer must hold what it says
    info->delivered = info->wanted;
  }
  return 0;
}

void Check(bool inside) {
  if (!inside) abort();
}

void Unpack(uint32_t id, uint8_t* p, uint32_t n) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + n;
  auto within = [&](const void* at, uint64_t length) {
    return reinterpret_cast<uintptr_t>(at) + length <= end;
  };
  TrFetchIndication ind;
  if (trUnpackFetchIndication(id, p, n, &ind) == 0 && ind.data != nullptr) {
    Check(within(ind.data, ind.dataLength));
  }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint32_t id = E_TR_INITIALIZE_REQ_EVENT + data[0] % 61;
  const uint32_t n = static_cast<uint32_t>(size - 1);

  zdd_Event ev{kTrQueueId, kTrSubId, ZDD_QUEUE_BRW, 0, id, n, nullptr};
  if (n != 0) {
    if (zdd_QueueAllocPayload(&ev) != ZDD_OK) return 0;
    std::memcpy(ev.payload, data + 1, n);
    Unpack(id, static_cast<uint8_t*>(ev.payload), n);
  }

  // A ready session with requests 1 (body in memory) and 2 (body asked of
  // the client), made as the engine would, then put straight into the
  // ready state (nothing answers its 900 here).
  auto* s = static_cast<CommSession*>(zdi_CUtilsMemAlloc(nullptr, 1, sizeof(CommSession)));
  s->callback = Client;
  s->trQueueId = kTrQueueId;
  s->trSubId = kTrSubId;
  s->state = kCommSessionRootCertSent;  // the pump sends nothing while requests are added
  uint32_t requestId = 0;
  CommFetchInfo memory{};
  memory.url = u"http://127.0.0.1/a";
  memory.body = "0123456789";
  memory.bodyLength = 10;
  zdi_CommunicationFetchRequest(s, &memory, &requestId);
  CommFetchInfo asked{};
  asked.url = u"http://127.0.0.1/b";
  asked.bodyLength = 64;
  zdi_CommunicationFetchRequest(s, &asked, &requestId);
  s->state = kCommSessionReady;

  zdi_CommunicationEventHandler(s, &ev);
  zdi_CommunicationDeInitialize(s);
  return 0;
}
