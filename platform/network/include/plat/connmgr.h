// The connection manager: packet-data connections of the device and their status
// notifications, and the proxy provider that tells the proxy of a connection.
//
// On Linux the network is always there, so by default every request connects at once (one
// "connected" notification). Tests script it: the statuses a request goes through and the delay
// before each, a refused request, the proxy answer, or no manager at all. Notifications are
// posted to the window and message the request names, with the status as the first message
// parameter and the request's own parameter as the second, from a thread of the manager's, as
// the platform delivers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/types.h"

namespace plat {

// The Internet destination network, and the proxy provider.
extern const Guid IID_DestNetInternet;
extern const Guid IID_ConnPrv_Proxy;

// Connection-request parameter bits, proxy flags and priorities.
constexpr std::uint32_t CONNMGR_PARAM_GUIDDESTNET = 0x1;
constexpr std::uint32_t CONNMGR_FLAG_PROXY_HTTP = 0x1;
constexpr std::uint32_t CONNMGR_FLAG_PROXY_WAP = 0x2;
constexpr std::uint32_t CONNMGR_PRIORITY_USERINTERACTIVE = 0x8000;

// Statuses.
constexpr std::uint32_t CONNMGR_STATUS_UNKNOWN = 0x00;
constexpr std::uint32_t CONNMGR_STATUS_CONNECTED = 0x10;
constexpr std::uint32_t CONNMGR_STATUS_DISCONNECTED = 0x20;
constexpr std::uint32_t CONNMGR_STATUS_CONNECTIONFAILED = 0x21;
constexpr std::uint32_t CONNMGR_STATUS_CONNECTIONCANCELED = 0x22;
constexpr std::uint32_t CONNMGR_STATUS_WAITINGCONNECTION = 0x40;
constexpr std::uint32_t CONNMGR_STATUS_WAITINGFORRESOURCE = 0x41;
constexpr std::uint32_t CONNMGR_STATUS_WAITINGFORNETWORK = 0x42;

struct ConnMgrConnectionInfo {
    std::uint32_t size;  // sizeof(ConnMgrConnectionInfo)
    std::uint32_t params;
    std::uint32_t flags;
    std::uint32_t priority;
    std::int32_t exclusive;
    std::int32_t disabled;
    Guid destination;
    HWND notifyWindow;
    std::uint32_t notifyMessage;
    LPARAM notifyParam;
    std::uint32_t maxCost;
    std::uint32_t minRcvBw;
    std::uint32_t maxConnLatency;
};

// A connection request of the manager; stays valid until it is released.
struct ConnMgrConnection;
using ConnMgrHandle = ConnMgrConnection*;
// The event that tells that the manager's interface is ready.
struct ConnMgrReadyEvent;

// Null when there is no connection manager.
ConnMgrReadyEvent* ConnMgrApiReadyEvent();
void ConnMgrCloseReadyEvent(ConnMgrReadyEvent* event);

// Starts a request; the handle is stored even when the manager refuses (its failure then comes as
// a notification).
HRESULT ConnMgrEstablishConnection(const ConnMgrConnectionInfo* info, ConnMgrHandle* outHandle);
// Waits on the request like on any platform handle: WAIT_OBJECT_0 once it has left the waiting
// statuses (connected, failed, disconnected), WAIT_TIMEOUT after timeoutMs, WAIT_FAILED for a
// handle that is not a live request.
std::uint32_t ConnMgrWaitConnection(ConnMgrHandle handle, std::uint32_t timeoutMs);
HRESULT ConnMgrConnectionStatus(ConnMgrHandle handle, std::uint32_t* outStatus);
// Releases the request (no notification follows). cache 0: at once.
HRESULT ConnMgrReleaseConnection(ConnMgrHandle handle, std::int32_t cache);

// The proxy provider's record: first word the kind, from byte 8 the server as wide text
// ("host:port").
constexpr std::uint32_t CONNMGR_PROXY_HTTP = 1;
constexpr std::uint32_t CONNMGR_PROXY_WAP = 2;
constexpr std::size_t kProxyServerUnits = 640;
struct ProxyConfig {
    std::uint32_t kind;
    std::uint32_t enable;
    char16_t server[kProxyServerUnits];
};
static_assert(sizeof(ProxyConfig) == 1288, "the provider's record is 1,288 bytes");
// Asks a provider about a connection; for the proxy provider the answer fills a ProxyConfig.
// E_NOTFOUND when the connection has no proxy, E_INVALIDARG for a short buffer or an unknown
// provider or handle.
HRESULT ConnMgrProviderMessage(ConnMgrHandle handle, const Guid* provider, std::uint8_t* data,
                               std::uint32_t size);

// Test control of the stand-in.
namespace connmgrtest {

struct Step {
    std::uint32_t status;
    std::uint32_t delayMs;  // before this status is posted
};

// Statuses that each later request goes through (default: connected at once).
void SetScript(const std::vector<Step>& steps);
// Later requests are refused (the script still plays: it usually ends in a failure).
void SetRefuse(bool refuse);
// No connection manager: no ready event, every request refused with nothing posted.
void SetAbsent(bool absent);
// The proxy provider's answer for every connection; a kind of 0 means it knows no proxy.
void SetProxy(std::uint32_t kind, const std::u16string& server);
// Back to the defaults, releasing whatever is still held.
void Reset();
// Requests established and not released.
std::uint32_t OpenConnections();
// Statuses posted so far (all requests, in order).
std::vector<std::uint32_t> PostedStatuses();
// Waits until the scripts of all live requests have been played (true) or timeoutMs passed.
bool WaitIdle(std::uint32_t timeoutMs);

}  // namespace connmgrtest
}  // namespace plat
