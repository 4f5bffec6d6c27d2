// Internal operations of the WP-HTTP client, shared by its modules: the connection pool
// (http_socket_pool), request text and sending (http_send), response reception (http_recv) and
// the interface (zdi_http).
#pragma once

#include <cstdint>

#include "zdd_log.h"
#include "zdi_wphttp.h"

// Traces cost nothing when the log is off: the arguments are not even formatted.
#define HTTP_TRACE(source, ...)                                                  \
  do {                                                                           \
    if (zdd_LogEnabled(ZDD_LOG_TRACE))                                           \
      zdd_Log(ZDD_LOG_TRACE, kWPHTTPLogModule, source, __LINE__, __VA_ARGS__);   \
  } while (0)
#define HTTP_ERROR(source, ...) \
  zdd_Log(ZDD_LOG_ERROR, kWPHTTPLogModule, source, __LINE__, __VA_ARGS__)

// The "Proxy-Connection" / "Connection" value the client writes itself.
inline constexpr char kHttpKeepAlive[] = "Keep-Alive";

inline bool httpIsSendSide(uint32_t s) {
  return s == kWPHTTPStateNew || s == kWPHTTPStateResolving || s == kWPHTTPStateConnecting ||
         s == kWPHTTPStateReady || s == kWPHTTPStateConnectFailed || s == kWPHTTPStateReset ||
         s == kWPHTTPStateSendingBody;
}
inline bool httpIsPersistent(const WPHTTPSocket* s) { return s->persistent == 1 || s->keptAlive == 1; }
inline bool httpIsBodyMethod(uint32_t m) { return m == kWPHTTPPost || m == kWPHTTPPut; }

// ---- zdi_http
WPHTTPTransaction* httpFindMaster(WPHTTPHandle* h, uint32_t requestId);
// The socket whose queue holds the request id (and the transaction through *outT).
WPHTTPSocket* httpFindSocketOf(WPHTTPHandle* h, uint32_t requestId, WPHTTPTransaction** outT);
bool httpAnyOtherActive(WPHTTPHandle* h, const WPHTTPTransaction* except);
char* httpDup(WPHTTPHandle* h, const char* text, uint32_t length);
void httpFreeTransaction(WPHTTPHandle* h, WPHTTPTransaction* t);
void httpClearSendProgress(WPHTTPTransaction* t);

// ---- http_socket_pool
int32_t httpAssignSocket(WPHTTPHandle* h, const char* host, uint16_t port, WPHTTPTransaction* t);
int32_t httpHandleSocketPool(WPHTTPHandle* h, WPHTTPSocket* s, uint32_t state);
int32_t httpHandleSocketPoolWrite(WPHTTPHandle* h, WPHTTPSocket* s);
int32_t httpConnect(WPHTTPHandle* h, WPHTTPSocket* s);
int32_t httpConnectTcp(WPHTTPHandle* h, WPHTTPSocket* s, const char* host, uint16_t port);
int32_t httpIsConnectionAlive(WPHTTPHandle* h, WPHTTPSocket* s, uint32_t waitMs);
// Sets the state of the socket and its first unfinished transaction; state 10 resets it.
int32_t httpSetSocketState(WPHTTPHandle* h, WPHTTPSocket* s, uint32_t state);
// Puts every unfinished transaction back to the start and resets the connection; a request
// body that went out partly is never sent again: that transaction fails instead.
int32_t httpResetConnection(WPHTTPHandle* h, WPHTTPSocket* s);
// Closes the connection and sends the unfinished transactions back to state 0.
void httpRestartQueue(WPHTTPHandle* h, WPHTTPSocket* s);
void httpCloseSocket(WPHTTPSocket* s);
void httpFreeSocket(WPHTTPHandle* h, WPHTTPSocket* s);
void httpFreePendingData(WPHTTPHandle* h, WPHTTPSocket* s);
// The persistence decision from the first head of a response.
int32_t httpDecidePersistence(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t, const char* statusLine,
                              const char* headers, uint32_t headerLength);
bool httpKeepAliveExpired(const WPHTTPSocket* s, uint32_t now);

// ---- http_send
int32_t httpCopyHeaderList(WPHTTPHandle* h, const CUtilsNVList* list, bool fromMemory, CUtilsNVList** head,
                           CUtilsNVList** tail);
void httpFreeDynamicHeaders(WPHTTPHandle* h, WPHTTPTransaction* t);
uint32_t httpHeaderListSize(const CUtilsNVList* list);
int32_t httpFormatRequest(WPHTTPHandle* h, WPHTTPTransaction* t, uint8_t** outText, uint32_t* outLength);
int32_t httpSendTransactionData(WPHTTPHandle* h, WPHTTPTransaction* t, WPHTTPSocket* s);
// Sends [data, data + length) on the socket; *outSent counts what went out.
int32_t httpSendLoop(WPHTTPSocket* s, const uint8_t* data, uint32_t length, uint32_t* outSent);
// Starts timing a wait when it is not timed yet; -0xA0104 once the limit has passed since.
int32_t httpTimedWait(uint32_t* waitStart, uint32_t* limit, uint32_t timeout);
// Bookkeeping of a send that was refused by the socket (would block): the send time-out.
int32_t httpSendBlocked(WPHTTPHandle* h, WPHTTPTransaction* t);
// Keeps [data + sent, data + length) as the pending send buffer; takes over `owned` when given.
int32_t httpKeepPending(WPHTTPHandle* h, WPHTTPTransaction* t, uint8_t* owned, const uint8_t* data,
                        uint32_t sent, uint32_t length);
int32_t httpAddBasic(WPHTTPHandle* h, int32_t target, const char* user, const char* password,
                     WPHTTPTransaction* t);
bool httpHasLineBreak(const char* text);
// Clears memory that held credentials, in a way the compiler keeps.
void httpWipe(void* p, uint32_t length);
void httpWipeFree(WPHTTPHandle* h, char* text);

// ---- http_recv
int32_t httpDataPoll(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPResponsePart* part);
