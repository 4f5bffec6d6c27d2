// The data connections the transport knows: one record per connection with the settings of the
// session that made it, so that a session with equal settings shares it instead of asking for
// another one.
#include <cstring>

#include "tr_context.h"
#include "zdd_dataconnection.h"
#include "zdd_log.h"

#define TR_SOURCE "tr_dcutils.cpp"

namespace {

// Fields of the 784-byte settings block that tell two connections apart.
constexpr uint32_t kKindOffset = 0;
constexpr uint32_t kNameOffset = 8;       // text up to 263
constexpr uint32_t kSecondOffset = 263;   // text up to 520
constexpr uint32_t kThirdOffset = 520;    // text up to 776 (kinds 0 and 1)
constexpr uint32_t kWordAOffset = 776;    // kind 0
constexpr uint32_t kWordBOffset = 780;    // kind 0

const uint8_t kNoSettings[kTrDcSettingsSize] = {};

uint32_t word(const uint8_t* p, uint32_t at) {
  return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 | static_cast<uint32_t>(p[at + 2]) << 16 |
         static_cast<uint32_t>(p[at + 3]) << 24;
}

bool sameText(const uint8_t* a, const uint8_t* b, uint32_t at, uint32_t end) {
  return std::strncmp(reinterpret_cast<const char*>(a + at), reinterpret_cast<const char*>(b + at), end - at) == 0;
}

}  // namespace

const uint8_t* trDCSettings(const TrTaskSession* session) {
  return session->profile.dcSettings ? session->profile.dcSettings : kNoSettings;
}

int32_t trDCCompareSettings(const uint8_t* a, const uint8_t* b) {
  const uint32_t kind = word(a, kKindOffset);
  if (kind != word(b, kKindOffset)) return 0;
  if ((kind == 0 || kind == 1) && !sameText(a, b, kThirdOffset, kWordAOffset)) return 0;
  if (kind == 0 && (word(a, kWordAOffset) != word(b, kWordAOffset) || word(a, kWordBOffset) != word(b, kWordBOffset)))
    return 0;
  return sameText(a, b, kNameOffset, kSecondOffset) && sameText(a, b, kSecondOffset, kThirdOffset) ? 1 : 0;
}

int32_t trDCAddConnection(const uint8_t* settings, uint32_t connectionId, TrContext* context) {
  auto* rec = static_cast<TrDCRecord*>(zdi_CUtilsMemAlloc(context->pool, 1, sizeof(TrDCRecord)));
  if (!rec) return kTrErrOutOfMemory;
  std::memcpy(rec->settings, settings, kTrDcSettingsSize);
  rec->connectionId = connectionId;
  rec->next = context->dcRecords;
  context->dcRecords = rec;
  return 0;
}

TrDCRecord* trDCFindConnection(TrContext* context, const uint8_t* settings) {
  for (TrDCRecord* r = context->dcRecords; r; r = r->next)
    if (trDCCompareSettings(r->settings, settings)) return r;
  return nullptr;
}

void trDCRemoveConnection(uint32_t connectionId, TrContext* context) {
  TrDCRecord** at = &context->dcRecords;
  while (*at) {
    if ((*at)->connectionId == connectionId) {
      TrDCRecord* r = *at;
      *at = r->next;
      zdi_CUtilsMemFree(context->pool, r);
    } else {
      at = &(*at)->next;
    }
  }
}

TrTaskSession* trDCFindSession(TrContext* context, uint32_t connectionId) {
  for (TrTaskSession* s = context->sessions; s; s = s->next)
    if (connectionId != 0 && s->connectionId == connectionId) return s;
  return nullptr;
}

int32_t trDCCheckAvailable(TrContext*, TrTaskSession*, TrRequest*) {
  // The product reports the connection as available; a product that could tell otherwise
  // would fail the request here with its code.
  return 0;
}

int32_t trDCDisconnectConnection(TrContext* context, TrTaskSession* session, TrDCRecord* record, uint8_t cancel) {
  const uint32_t id = session->connectionId;
  int32_t rc;
  if (cancel == 1) {
    TR_LOG(ZDD_LOG_TRACE, "trDCDisconnectConnection: Cancelling connection ID : %d", static_cast<int>(id));
    rc = zdd_DataConnClose(context->dcHandle, 0);
  } else {
    TR_LOG(ZDD_LOG_TRACE, "trDCDisconnectConnection: Disconnecting connection ID : %d", static_cast<int>(id));
    rc = zdd_DataConnDisconnectConnection(context->dcHandle, 0);
  }
  if (rc == kTrDcPending) {
    session->disconnectPending = 1;
    if (record) record->releasing = 1;
  } else if (rc == 0) {
    TR_LOG(ZDD_LOG_TRACE, "trDCDisconnectConnection: Disconnected/cancelled successfully");
    session->connecting = 0;
    trDCHandleDisconnectResponse(context, id);
  }
  return rc;
}
