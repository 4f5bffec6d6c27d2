// Bringing up, sharing and releasing the packet-data connection of a task session.
//
// A session asks the porting layer for a connection once; the answer (-0xA0802, pending) leaves
// it connecting until E_TR_DC_EVENT tells how it went. A session whose settings equal those of a
// connection already up adopts it at once. The loss of a connection ends the protocol
// connection and the requests of every session on it, each waiting request with an error
// indication that names the cause.
#include <cstring>

#include "tr_context.h"
#include "zdd_dataconnection.h"
#include "zdd_log.h"
#include "zdi_wphttp.h"

// Decides for a task session whether to reuse, make or release a packet-data connection.
// trDCConnect looks for a connection record by the session's settings and goes on to trInitFetch
// when one is usable; otherwise trDCProcessConnect asks the porting layer for a new connection.
// Release goes through trDCCheckDisconnect, which lets go of a shared connection for one session
// alone and passes an unshared one to trDCDisconnect. Sessions on the same connection are tied
// together by an equal, non-zero connectionId, so that id must stay set until their protocol
// connections have been ended.
#define TR_SOURCE "tr_connect.cpp"

namespace {

enum class DcStep { Requested, MadeAtOnce, ReleaseStarted, Released };

// The connection state the progress record shows, by the settings' kind word.
uint32_t dcState(const TrTaskSession* session, DcStep step) {
  const uint8_t* s = trDCSettings(session);
  // The kind is the first settings word in little-endian order: bytes 01 00 00 00 give 1. The top
  // byte is widened to unsigned first, because shifting it as an int could reach the sign bit.
  const uint32_t kind = s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24;
  if (kind > 1) return 0;
  switch (step) {
    case DcStep::Requested: return kind == 0 ? 1 : 0;
    case DcStep::MadeAtOnce: return kind == 0 ? 5 : 4;
    case DcStep::ReleaseStarted: return kind == 0 ? 9 : 8;
    case DcStep::Released: return kind == 0 ? 11 : 10;
  }
  return 0;
}

// Overwrites the session's one progress record before sending it, so byte counts of an earlier
// fetch don't show up in a connection report. The phase is changed only for a release; otherwise
// it keeps its last value.
void postDcProgress(TrTaskSession* session, uint32_t requestId, uint32_t state, bool release) {
  uint32_t* p = session->progress;
  p[kTrPrRequest] = requestId;
  p[kTrPrReceived] = p[kTrPrSent] = p[kTrPrToSend] = p[kTrPrContentLength] = 0;
  p[kTrPrDcState] = state;
  if (release) p[kTrPrPhase] = 7;
  trSendProgress(session, requestId);
}

}  // namespace

int32_t trDCInitialize(TrContext* context) {
  return zdd_DataConnInitialize(&context->dcHandle, 0);
}

void trDCDeInitialize(TrContext* context) {
  if (context->dcHandle) zdd_DataConnFreeHandle(context->dcHandle);
  // Zeroing the handle makes a second call do nothing.
  context->dcHandle = 0;
}

// A return of 0 doesn't mean the connection is up: it also covers one still being made or being
// released, where nothing is started for the request here.
int32_t trDCConnect(TrContext* context, TrTaskSession* session, TrRequest* request) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDCConnect");
  int32_t rc = 0;
  bool started = false;
  if (session->connecting) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting trDCConnect.rCode = %d", 0);
    return 0;
  }
  if (session->connectionId != 0) {
    TrDCRecord* rec = trDCFindConnection(context, trDCSettings(session));
    if (rec && rec->releasing) {
      TR_LOG(ZDD_LOG_TRACE, "Exiting trDCConnect.rCode = %d", 0);
      return 0;
    }
    if (rec) {
      rc = trInitFetch(context, session, request);
      started = true;
    }
  } else {
    session->dcError = 0;
    if (trIsHttpMode(session->profile.mode) && session->http) zdi_WPHTTPSetNetworkDown(session->http, 0);
    TrDCRecord* rec = trDCFindConnection(context, trDCSettings(session));
    // A record being released is not adopted, since its connection is about to go; such a session
    // asks for a new one below.
    if (rec && rec->connectionId != 0 && !rec->releasing) {
      session->connectionId = rec->connectionId;
      rc = trInitFetch(context, session, request);
      started = true;
    }
  }
  // Also reached by a session that has an id but no record for its settings. Once trInitFetch was
  // tried, its error is returned and no second connection is requested.
  if (!started && rc == 0) rc = trDCProcessConnect(context, session, request);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDCConnect.rCode = %d", rc);
  return rc;
}

// The request may be null; progress then carries request id 0, and a failure is reported through
// the return value alone.
int32_t trDCProcessConnect(TrContext* context, TrTaskSession* session, TrRequest* request) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDCProcessConnect.");
  const uint32_t requestId = request ? request->fetch.requestId : 0;
  std::memset(session->progress, 0, sizeof session->progress);
  postDcProgress(session, requestId, dcState(session, DcStep::Requested), false);
  TR_LOG(ZDD_LOG_TRACE, "trDCProcessConnect: Requesting for ZDD connection");
  uint32_t id = 0;
  int32_t rc = zdd_DataConnMakeConnection(context->dcHandle, 0, &id);
  // The id is stored before the result is looked at, so a pending connection can already be
  // matched by id and released.
  session->connectionId = id;
  if (rc == kTrDcPending) {
    session->connecting = 1;
  } else if (rc == 0) {
    TR_LOG(ZDD_LOG_TRACE, "trDCProcessConnect: Connection established successfully");
    if (trDCAddConnection(trDCSettings(session), id, context) == 0) {
      postDcProgress(session, requestId, dcState(session, DcStep::MadeAtOnce), false);
      trInitFetch(context, session, request);
    }
  } else {
    TR_LOG(ZDD_LOG_WARNING, "Data Connection Failes for TaskSession ID: %d rCode %d", static_cast<int>(session->sessionId),
           rc);
    if (request) trSendFetchError(session, request, rc);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDCProcessConnect.rCode = %d", rc);
  return rc;
}

// Id 0 marks a session without a connection and must match none, or unconnected sessions would be
// torn down too. The ids are left set for trDCHandleDisconnectResponse to match on. The loop reads
// s->next after the call, so trDeInitConnection must not unlink s.
void trDCDisconnectRequestOf(TrContext* context, uint32_t connectionId) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDCDisconnectRequestOf.");
  for (TrTaskSession* s = context->sessions; s; s = s->next)
    if (connectionId != 0 && s->connectionId == connectionId) trDeInitConnection(context, s, 1, s->deinitialising);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDCDisconnectRequestOf.");
}

void trDCHandleDisconnectResponse(TrContext* context, uint32_t connectionId) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDCHandleDisconnectResponse.");
  for (TrTaskSession* s = context->sessions; s; s = s->next) {
    // A session being deinitialised gets neither the 905 nor the progress report, but its
    // connection id is still cleared below.
    if (!s->deinitialising && s->disconnectPending) {
      s->disconnectPending = 0;
      trSendSessionStatus(s, s->requesterQueueId, s->requesterSubId, E_TR_DISCONNECT_RESP_EVENT, s->sessionId, 0);
    }
    if (connectionId != 0 && s->connectionId == connectionId) {
      if (!s->deinitialising) postDcProgress(s, 0, dcState(s, DcStep::Released), true);
      s->connectionId = 0;
      s->connecting = 0;
    }
  }
  trDCRemoveConnection(connectionId, context);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDCHandleDisconnectResponse.");
}

// The order matters: the second call clears the connectionId by which the first finds its
// sessions.
void trDCProcessDisconnectResponse(TrContext* context, TrTaskSession* session) {
  const uint32_t id = session->connectionId;
  trDCDisconnectRequestOf(context, id);
  trDCHandleDisconnectResponse(context, id);
}

int32_t trDCDisconnect(TrContext* context, TrTaskSession* session) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDCDisconnect.");
  int32_t rc = 0;
  if (session->connectionId == 0 || session->disconnectPending) {
    rc = session->disconnectPending ? kTrDcPending : 0;
    TR_LOG(ZDD_LOG_TRACE, "Exiting trDCDisconnect.rCode = %d", rc);
    return rc;
  }
  if (!session->deinitialising) postDcProgress(session, 0, dcState(session, DcStep::ReleaseStarted), true);
  trDCDisconnectRequestOf(context, session->connectionId);
  TrDCRecord* rec = trDCFindConnection(context, trDCSettings(session));
  // The record may be null, as trDCProcessConnect adds none while the answer is pending. If a
  // release is already running, the session is only marked, and trDCHandleDisconnectResponse sends
  // its 905 later.
  if (!rec || !rec->releasing) rc = trDCDisconnectConnection(context, session, rec, session->connecting);
  else session->disconnectPending = 1;
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDCDisconnect.rCode = %d", rc);
  return rc;
}

// With two sessions on id 7, the first to leave only ends its own protocol connection and drops
// the id. The second then finds no other user and releases connection 7 itself.
int32_t trDCCheckDisconnect(TrContext* context, TrTaskSession* session) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDCCheckDisconnect.");
  int32_t rc = 0;
  bool shared = false;
  for (TrTaskSession* s = context->sessions; s; s = s->next)
    if (s != session && session->connectionId != 0 && s->connectionId == session->connectionId) shared = true;
  if (shared) {
    rc = trDeInitConnection(context, session, 1, session->deinitialising);
    // The connection stays with the others; this session no longer uses it.
    session->connectionId = 0;
    session->connecting = 0;
  } else {
    rc = trDCDisconnect(context, session);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDCCheckDisconnect. rCode = %d", rc);
  return rc;
}
