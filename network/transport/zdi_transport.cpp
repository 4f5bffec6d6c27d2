// The transport task: its thread procedure, the context's making and release, and the
// dispatcher that hands each record of queue 10 to its handler.
#include <cstring>

#include "tr_context.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdi_transport.h"

// Runs the transport work as one loop on one task. zdi_TransportTask creates the queue, gets a
// context from zdi_TransportInitialize and passes received records to
// zdi_TransportHandleRequestEvent, which runs the handler chosen by handlerOf and then frees the
// payload. The handlers share that one TrContext and run one after another. A shutdown record or a
// failed receive ends the loop; the queue is then destroyed and zdi_TransportDeInitialize releases
// the context.
#define TR_SOURCE "zdi_transport.cpp"

namespace {

// Queue 10: its name, record size and depth as the task creates it.
constexpr uint32_t kTrQueueRecordSize = 28;
constexpr uint32_t kTrQueueDepth = 64;

using Handler = void (*)(TrContext*, zdd_Event*);

// Poll and shutdown identifiers are missing here because the dispatcher and the task loop take
// them before the lookup. An unknown identifier gives nullptr: the dispatcher then runs no handler
// but still frees the payload.
Handler handlerOf(uint32_t eventId) {
  switch (eventId) {
    case E_TR_INITIALIZE_REQ_EVENT: return trHandleInitializeRequest;
    case E_TR_DEINITIALIZE_REQ_EVENT: return trHandleDeInitializeRequest;
    case E_TR_DISCONNECT_REQ_EVENT: return trHandleDisconnectRequest;
    case E_TR_PROFILE_REQ_EVENT: return trHandleProfileRequest;
    case E_TR_SESSION_HEADER_REQ_EVENT: return trHandleSessionHeaderRequest;
    case E_TR_FETCH_URL_REQ_EVENT: return trHandleFetchUrlRequest;
    case E_TR_FETCH_HEADER_REQ_EVENT: return trHandleFetchHeaderRequest;
    case E_TR_FETCH_AUTH_HEADER_REQ_EVENT: return trHandleFetchAuthHeaderRequest;
    case E_TR_CLEAR_AUTH_HEADER_EVENT: return trClearAuthHeaderRequest;
    case E_TR_USER_DATA_RESP_EVENT: return trHandleUserDataResponse;
    case E_TR_FETCH_HEADER_IND_RESP_EVENT: return trHandleFetchHeaderResponse;
    case E_TR_FETCH_URL_IND_RESP_EVENT: return trHandleFetchUrlResponse;
    case E_TR_FETCH_STOP_REQ_EVENT: return trHandleFetchStopRequest;
    case E_TR_FETCH_STOP_ALL_REQ_EVENT: return trHandleFetchStopAllRequest;
    case E_TR_ADD_ROOT_CERTIFICATE: return trHandleAddRootCertificate;
    case E_TR_ADD_USER_CERTIFICATE: return trHandleAddUserCertificate;
    case E_TR_CLEAR_ROOT_CERTIFICATE: return trHandleClearRootCertificate;
    case E_TR_CLEAR_USER_CERTIFICATE: return trHandleClearUserCertificate;
    case E_TR_SET_OPTION: return trHandleSetOptionValue;
    case E_TR_SECURITY_IND_RESP_EVENT: return trHandleSecurityIndicationResp;
    case E_TR_CERTIFICATE_MORE_REQ_EVENT: return trHandleCertificateMoreRequest;
    case E_TR_SECURITY_FAILURE_RESP_EVENT: return trHandleSecurityFailureResp;
    case E_TR_SOCKET_EVENT: return trHandleSocketRequest;
    case E_TR_DNS_EVENT: return trHandleDNSEvent;
    case ZDD_DC_EVENT: return trHandleDataConnection;
    case E_TR_SUSPEND_SESSION_REQ_EVENT: return trHandleSuspendSessionRequest;
    case E_TR_RESUME_SESSION_REQ_EVENT: return trHandleResumeSessionRequest;
    case E_TR_SUSPEND_FETCH_REQ_EVENT: return trHandleSuspendFetchRequest;
    case E_TR_RESUME_FETCH_REQ_EVENT: return trHandleResumeFetchRequest;
    default: return nullptr;
  }
}

}  // namespace

int32_t zdi_TransportInitialize(TrContext** outContext) {
  TR_LOG(ZDD_LOG_TRACE, "Entering zdi_TransportInitialize");
  int32_t rc = 0;
  if (!outContext) {
    rc = kTrErrBadArgument;
  } else {
    // Allocated with a null pool, because the context's own pool does not exist yet and is
    // destroyed before the context. Both frees of the context pass the same null.
    auto* c = static_cast<TrContext*>(zdi_CUtilsMemAlloc(nullptr, 1, sizeof(TrContext)));
    if (!c) {
      rc = kTrErrOutOfMemory;
    } else {
      c->tickBudgetSeconds = static_cast<uint32_t>(zdd_CfgConst0());
      c->pollPeriodMs = static_cast<uint32_t>(zdd_CfgConst50());
      c->pollWhileOutstanding = static_cast<uint8_t>(zdd_CfgConst1());
      c->httpChunk = static_cast<uint32_t>(zdd_CfgConst2048());
      rc = zdi_CUtilsMemCreate(kTrPoolBlocks, kTrPoolBlockSize, &c->pool);
      if (rc == 0) rc = trDCInitialize(c);
      if (rc != 0) {
        // A failed zdi_CUtilsMemCreate skips trDCInitialize through the rc check and may leave no
        // pool to destroy. *outContext stays untouched on this path.
        if (c->pool) zdi_CUtilsMemDestroy(c->pool);
        zdi_CUtilsMemFree(nullptr, c);
      } else {
        *outContext = c;
      }
    }
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting zdi_TransportInitialize. rCode = %d", rc);
  return rc;
}

int32_t zdi_TransportDeInitialize(TrContext* context) {
  TR_LOG(ZDD_LOG_TRACE, "Entering zdi_TransportDeInitialize");
  if (!context) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting zdi_TransportDeInitialize. rCode = %d", kTrErrBadArgument);
    return kTrErrBadArgument;
  }
  trDCDeInitialize(context);
  trDeleteAllSessions(context);
  if (context->pollTimer) {
    zdd_TimerDestroy(context->pollTimer);
    context->pollTimer = nullptr;
  }
  if (context->rootCerts) trClearCertificates(context->pool, &context->rootCerts);
  if (context->userCerts) trClearCertificates(context->pool, &context->userCerts);
  while (context->dcRecords) trDCRemoveConnection(context->dcRecords->connectionId, context);
  // Must follow the certificate lists, which are cleared with this pool. The context goes last
  // because the steps above read their pointers from it.
  zdi_CUtilsMemDestroy(context->pool);
  zdi_CUtilsMemFree(nullptr, context);
  TR_LOG(ZDD_LOG_TRACE, "Exiting zdi_TransportDeInitialize. rCode = %d", 0);
  return 0;
}

void zdi_TransportHandleRequestEvent(zdd_Event* event, TrContext* context) {
  if (!event || !context) return;
  if (event->eventId == E_TR_POLL_EVENT || event->eventId == E_TR_POLL_ALT_EVENT) {
    // Ticks come twenty times a second: they go without a trace.
    trProcessCallback(context, event);
    // Resumed once the tick's work is done. The check comes after the callback, so a timer cleared
    // by then is left alone.
    if (context->pollTimer) zdd_TimerResume(context->pollTimer);
  } else if (Handler h = handlerOf(event->eventId)) {
    const char* name = trEventName(event->eventId);
    TR_LOG(ZDD_LOG_TRACE, "zdi_TransportHandleRequestEvent: %s: BEGIN", name);
    h(context, event);
    TR_LOG(ZDD_LOG_TRACE, "zdi_TransportHandleRequestEvent: %s: END", name);
  }
  // Released as soon as the handler returns, so a handler must neither free the payload nor keep a
  // pointer into it.
  if (event->payload) zdd_QueueFreePayload(event);
}

void zdi_TransportTask() {
  TR_LOG(ZDD_LOG_TRACE, "Entering zdi_TransportTask");
  zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", kTrQueueRecordSize, kTrQueueDepth);
  TrContext* context = nullptr;
  if (zdi_TransportInitialize(&context) == 0) {
    const zdd_QueueId queue = ZDD_QUEUE_TRQ;
    for (;;) {
      zdd_Event ev{};
      const int32_t rc = zdd_QueueReceive(&queue, &ev);
      // ZDD_ERR_QUEUE_QUIT does not end the loop: the record still goes to the checks below. It
      // was zeroed beforehand, so an unfilled one carries no stale payload pointer.
      if (rc != 0 && rc != ZDD_ERR_QUEUE_QUIT) break;
      // Handled in the loop because the dispatcher cannot end it. The dispatcher never sees this
      // record, so its payload is freed here.
      if (ev.eventId == E_TR_SHUTDOWN_REQ_EVENT) {
        TR_LOG(ZDD_LOG_TRACE, "zdi_TransportHandleRequestEvent: E_TR_SHUTDOWN_REQ_EVENT");
        if (ev.payload) zdd_QueueFreePayload(&ev);
        break;
      }
      zdi_TransportHandleRequestEvent(&ev, context);
    }
  }
  // Also reached when initialization failed; context is then still nullptr and its release is
  // skipped.
  zdd_QueueDestroy(ZDD_QUEUE_TRQ);
  if (context) zdi_TransportDeInitialize(context);
  TR_LOG(ZDD_LOG_TRACE, "Exiting zdi_TransportTask.");
}
