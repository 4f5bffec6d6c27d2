// Request events of any shape fed to the transport task's dispatcher, in sequences, after a
// session was made and given a profile: no crash, no read outside a payload, no leak.
//
// The input is a series of records: one byte picks the event id (900 + byte % 61), two bytes
// give the payload length, the payload follows. The data connection's status event (947) is
// never dispatched, so no request ever starts and nothing goes to the network; replies find no
// requester queue and are dropped as failed posts.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app_context.h"
#include "plat/connmgr.h"
#include "tr_context.h"
#include "zdi_transport.h"

std::int32_t beSetProxy(BeInstance*, const ProxyRecord*) { return 0; }

namespace {

void Dispatch(TrContext* context, uint32_t eventId, const uint8_t* data, uint32_t length) {
  zdd_Event ev{0, 0, kTrQueueId, kTrSubId, eventId, length, nullptr};
  if (length > 0) {
    if (zdd_QueueAllocPayload(&ev) != 0) return;
    std::memcpy(ev.payload, data, length);
  }
  zdi_TransportHandleRequestEvent(&ev, context);
}

std::vector<uint8_t> Profile(uint32_t mode) {
  std::vector<uint8_t> b(kTrLenProfileReq);
  TrProfileReq in{0, 0, 1, 0, mode, "127.0.0.1", nullptr};
  trPackProfileReq(&in, b.data(), static_cast<uint32_t>(b.size()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The connection manager refuses every request at once, so a fetch never waits for one.
  plat::connmgrtest::SetRefuse(true);
  TrContext* context = nullptr;
  if (zdi_TransportInitialize(&context) != 0) return 0;
  uint8_t init[kTrLenInitializeReq] = {};
  Dispatch(context, E_TR_INITIALIZE_REQ_EVENT, init, sizeof init);
  const std::vector<uint8_t> profile = Profile(size > 0 ? data[0] % 4 : 3);
  Dispatch(context, E_TR_PROFILE_REQ_EVENT, profile.data(), static_cast<uint32_t>(profile.size()));
  size_t at = size > 0 ? 1 : 0;
  while (at + 3 <= size) {
    const uint32_t eventId = 900 + data[at] % 61;
    uint32_t length = data[at + 1] | static_cast<uint32_t>(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    if (eventId != ZDD_DC_EVENT && eventId != E_TR_SHUTDOWN_REQ_EVENT) Dispatch(context, eventId, data + at, length);
    at += length;
  }
  zdi_TransportDeInitialize(context);
  return 0;
}
