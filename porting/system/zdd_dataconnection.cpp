// The data connection over the platform's connection manager.
//
// The transport asks for a connection and gets "pending" at once; the manager's notifications
// arrive on the UI thread as message 1324 to the main window, which hands them to
// ConnMgrStatusUpdate, and they reach the transport as event 947 (E_TR_DC_EVENT) on its queue.
//
// Handles: the transport's data-connection handle travels in 32-bit payload words, so it is an id
// of this module's table rather than an address; the table entry holds the manager's connection
// handle. The table is the only state shared between the transport task (requests, releases)
// and the UI thread (notifications, proxy reads), and one lock guards it.
//
// The proxy update is read on the transport task but touches engine data, so it travels to the
// UI thread as a private message of the porting layer's own window with a heap copy of the
// proxy record; the engine is called from there.
#include "zdd_dataconnection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "app_context.h"
#include "app_profile.h"
#include "app_services.h"
#include "plat/codepage.h"
#include "plat/connmgr.h"
#include "plat/window.h"
#include "zdd_log.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"

// The engine's proxy setter (defined by the engine services).
std::int32_t beSetProxy(BeInstance* engine, const ProxyRecord* proxy);

namespace {

const char kSource[] = "zdd_dataconnection";
constexpr char16_t kProfilesKey[] = u"Software\\Kivo\\User\\Profiles";
// The private message of the timer window that carries a proxy record to the UI thread.
constexpr std::uint32_t kProxyMessage = ZDD_DC_STATUS_MESSAGE + 1;
// How long a request waits on the manager before it answers "pending".
constexpr std::uint32_t kEstablishWaitMs = 400;
// The first and second words of the 947 payload.
constexpr std::uint32_t kStatusTag = 10;

struct Block {
    zdd_DataConnHandle id;
    plat::ConnMgrHandle connection;
};

std::mutex g_lock;
std::vector<Block> g_blocks;
zdd_DataConnHandle g_nextId = 1;
std::atomic<plat::ConnMgrHandle> g_current{nullptr};
std::atomic<std::int32_t> g_fIsInternetConfigured{0};

Block* FindLocked(zdd_DataConnHandle id) {
    if (id == 0) return nullptr;
    for (auto& b : g_blocks) {
        if (b.id == id) return &b;
    }
    return nullptr;
}

bool Known(zdd_DataConnHandle id) {
    std::lock_guard<std::mutex> lock(g_lock);
    return FindLocked(id) != nullptr;
}

plat::ConnMgrHandle ConnectionOf(zdd_DataConnHandle id) {
    std::lock_guard<std::mutex> lock(g_lock);
    Block* b = FindLocked(id);
    return b != nullptr ? b->connection : nullptr;
}

void Release(zdd_DataConnHandle id) {
    plat::ConnMgrHandle connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Block* b = FindLocked(id)) {
            connection = b->connection;
            b->connection = nullptr;
        }
    }
    if (connection == nullptr) return;
    plat::ConnMgrReleaseConnection(connection, 0);
    // A released connection is no longer held.
    g_current.compare_exchange_strong(connection, nullptr);
}

// The manager's status as state and error of the 947 payload.
struct StatusRow {
    std::uint32_t status;
    std::uint32_t state;
    std::int32_t error;
};
constexpr StatusRow kStatusMap[] = {
    {plat::CONNMGR_STATUS_CONNECTED, ZDD_DC_STATE_CONNECTED, 0},
    {plat::CONNMGR_STATUS_DISCONNECTED, ZDD_DC_STATE_FAILED, ZDD_DC_NO_HANDLE},
    {plat::CONNMGR_STATUS_WAITINGCONNECTION, ZDD_DC_STATE_WAITING, ZDD_DC_PENDING},
    {plat::CONNMGR_STATUS_WAITINGFORRESOURCE, ZDD_DC_STATE_WAITING, ZDD_DC_PENDING},
    {plat::CONNMGR_STATUS_WAITINGFORNETWORK, ZDD_DC_STATE_WAITING, ZDD_DC_PENDING},
};

// The proxy of a connection as the provider tells it. False when it cannot be asked.
bool AskProxy(plat::ConnMgrHandle connection, plat::ProxyConfig* out) {
    if (connection == nullptr) return false;
    std::memset(out, 0, sizeof *out);
    if (plat::ConnMgrProviderMessage(connection, &plat::IID_ConnPrv_Proxy, reinterpret_cast<std::uint8_t*>(out),
                                     sizeof *out) < 0)
        return false;
    out->server[plat::kProxyServerUnits - 1] = 0;
    return true;
}

// Splits "host:port"; false when there is no ':'. The port is the decimal number after it
// (digits up to the first other character; one that is not a port number gives 0).
bool SplitServer(const char16_t* server, std::size_t* hostUnits, std::uint32_t* port) {
    std::size_t colon = 0;
    while (server[colon] != 0 && server[colon] != u':') ++colon;
    if (server[colon] != u':') return false;
    *hostUnits = colon;
    std::uint32_t value = 0;
    for (const char16_t* p = server + colon + 1; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + static_cast<std::uint32_t>(*p - u'0');
        if (value > 0xFFFF) {
            value = 0;
            break;
        }
    }
    *port = value;
    return true;
}

// On the UI thread: hands the proxy record to the engine and frees the copy.
void DeliverProxy(std::uintptr_t, std::intptr_t lParam) {
    auto* record = reinterpret_cast<ProxyRecord*>(lParam);
    if (record == nullptr) return;
    plat::HWND main = App_GetMainWindow();
    auto* app = main != nullptr ? reinterpret_cast<AppContext*>(plat::GetWindowLongPtr(main, plat::GWL_USERDATA))
                                : nullptr;
    if (app != nullptr) beSetProxy(app->engine, record);
    std::free(record);
}

}  // namespace

void zdd_DataConnStatusPack(const zdd_DataConnStatus& status, std::uint8_t out[ZDD_DC_STATUS_BYTES]) {
    const std::uint32_t words[5] = {status.first, status.second, status.connection, status.state,
                                    static_cast<std::uint32_t>(status.error)};
    for (int w = 0; w < 5; ++w) {
        for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
}

bool zdd_DataConnStatusUnpack(const std::uint8_t* payload, std::size_t length, zdd_DataConnStatus* out) {
    if (payload == nullptr || out == nullptr || length != ZDD_DC_STATUS_BYTES) return false;
    std::uint32_t words[5];
    for (int w = 0; w < 5; ++w) {
        words[w] = 0;
        for (int b = 0; b < 4; ++b) words[w] |= static_cast<std::uint32_t>(payload[4 * w + b]) << (8 * b);
    }
    *out = zdd_DataConnStatus{words[0], words[1], words[2], words[3], static_cast<std::int32_t>(words[4])};
    return true;
}

std::int32_t zdd_DataConnInitialize(zdd_DataConnHandle* outHandle, std::int32_t) {
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__, "zdd_DataConnInitialize : Entering...\n");
    if (outHandle == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    plat::ConnMgrReadyEvent* ready = plat::ConnMgrApiReadyEvent();
    if (ready == nullptr) {
        zdd_Log(ZDD_LOG_ERROR, ZDD_DC_LOG_MODULE, kSource, __LINE__, "zdd_DataConnInitialize : Error: hConnMgr NULL...\n");
        return ZDD_DC_NO_HANDLE;
    }
    plat::ConnMgrCloseReadyEvent(ready);
    zdd_TimerWindowSetHandler(kProxyMessage, DeliverProxy);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        zdd_DataConnHandle id = g_nextId;
        while (id == 0 || FindLocked(id) != nullptr) ++id;
        g_nextId = id + 1;
        g_blocks.push_back(Block{id, nullptr});
        *outHandle = id;
    }
    ConnProfile* profile = nullptr;
    if (Profile_GetDefault(&profile, plat::HKEY_LOCAL_MACHINE, kProfilesKey) == PROFILE_OK && profile != nullptr) {
        if (std::u16string_view(profile->name) == kConnFromInternet) g_fIsInternetConfigured.store(1);
    }
    Profile_Free(profile, profile != nullptr ? 1 : 0);
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__, "zdd_DataConnInitialize : Exiting...\n");
    return 0;
}

std::int32_t zdd_DataConnMakeConnection(zdd_DataConnHandle handle, std::int32_t, zdd_DataConnHandle* outConnection) {
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__, "zdd_DataConnMakeConnection : Entering...\n");
    if (!Known(handle)) {
        zdd_Log(ZDD_LOG_ERROR, ZDD_DC_LOG_MODULE, kSource, __LINE__, "zdd_DataConnMakeConnection : Error: dHandle NULL...\n");
        return ZDD_DC_NO_HANDLE;
    }
    plat::ConnMgrConnectionInfo info{};
    info.size = sizeof info;
    info.params = plat::CONNMGR_PARAM_GUIDDESTNET;
    info.flags = plat::CONNMGR_FLAG_PROXY_HTTP | plat::CONNMGR_FLAG_PROXY_WAP;
    info.priority = plat::CONNMGR_PRIORITY_USERINTERACTIVE;
    info.destination = plat::IID_DestNetInternet;
    info.notifyWindow = App_GetMainWindow();
    info.notifyMessage = ZDD_DC_STATUS_MESSAGE;
    info.notifyParam = static_cast<plat::LPARAM>(handle);

    // A request made again on the same handle replaces the one it held.
    Release(handle);
    plat::ConnMgrHandle connection = nullptr;
    const plat::HRESULT hr = plat::ConnMgrEstablishConnection(&info, &connection);
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__,
            "zdd_DataConnMakeConnection : ConnMgrEstablishConnection hr [0x%x]\n", static_cast<unsigned>(hr));
    if (hr < 0) {
        zdd_Log(ZDD_LOG_ERROR, ZDD_DC_LOG_MODULE, kSource, __LINE__,
                "zdd_DataConnMakeConnection : ConnMgrEstablishConnection hr [0x%x]\n", static_cast<unsigned>(hr));
    }
    if (connection != nullptr) plat::ConnMgrWaitConnection(connection, kEstablishWaitMs);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Block* b = FindLocked(handle)) b->connection = connection;
    }
    g_current.store(connection);
    if (outConnection != nullptr) *outConnection = handle;
    const std::int32_t internet = g_fIsInternetConfigured.load();
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__,
            "zdd_DataConnMakeConnection : g_fIsInternetConfigured [%d]\n", internet);
    if (internet == 1) SendProxyUpdateToCore(handle);
    return ZDD_DC_PENDING;
}

std::int32_t ConnMgrStatusUpdate(zdd_DataConnHandle handle, std::uint32_t status) {
    if (handle == 0 && g_current.load() == nullptr) {
        zdd_Log(ZDD_LOG_WARNING, ZDD_DC_LOG_MODULE, kSource, __LINE__, "ConnMgrStatusUpdate : Handle NULL...\n");
        return ZDD_DC_NO_HANDLE;
    }
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__, "ConnMgrStatusUpdate : status[%d]",
            static_cast<int>(status));
    zdd_DataConnPostStatus(handle, status);
    return 1;
}

std::int32_t zdd_DataConnPostStatus(zdd_DataConnHandle handle, std::uint32_t status) {
    zdd_DataConnStatus payload{kStatusTag, kStatusTag, handle, ZDD_DC_STATE_FAILED, ZDD_DC_FAILED};
    for (const auto& row : kStatusMap) {
        if (row.status == status) {
            payload.state = row.state;
            payload.error = row.error;
            break;
        }
    }
    zdd_Event event{ZDD_QUEUE_TRQ, kStatusTag, ZDD_QUEUE_TRQ, kStatusTag, ZDD_DC_EVENT,
                    static_cast<std::uint32_t>(ZDD_DC_STATUS_BYTES), nullptr};
    if (zdd_QueueAllocPayload(&event) != 0) return 1;
    zdd_DataConnStatusPack(payload, static_cast<std::uint8_t*>(event.payload));
    if (zdd_QueueSend(&event) != 0) zdd_QueueFreePayload(&event);
    return 1;
}

std::int32_t zdd_DataConnDisconnectConnection(zdd_DataConnHandle handle, std::int32_t) {
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__, "zdd_DataConnDisconnectConnection : called ...");
    return zdd_DataConnClose(handle, 0);
}

std::int32_t zdd_DataConnClose(zdd_DataConnHandle handle, std::int32_t) {
    if (handle != 0 && g_current.load() != nullptr) Release(handle);
    g_current.store(nullptr);
    return 0;
}

void zdd_DataConnSetInternetConfigured(std::int32_t flag) { g_fIsInternetConfigured.store(flag); }
std::int32_t zdd_DataConnIsInternetConfigured() { return g_fIsInternetConfigured.load(); }

std::int32_t zdd_DataConnGetProxyInfo(ConnProfile* profile) {
    plat::ConnMgrHandle connection = g_current.load();
    if (connection == nullptr || profile == nullptr) return 0;
    plat::ProxyConfig config;
    if (!AskProxy(connection, &config)) return 1;
    if (config.kind == plat::CONNMGR_PROXY_HTTP) {
        profile->proxyType = CONN_PROXY_HTTP;
    } else if (config.kind == plat::CONNMGR_PROXY_WAP) {
        profile->proxyType = CONN_PROXY_WAP_GATEWAY;
    } else if (profile->proxyType == CONN_PROXY_NONE) {
        return 1;
    }
    std::size_t hostUnits = 0;
    std::uint32_t port = 0;
    if (!SplitServer(config.server, &hostUnits, &port)) {
        profile->proxyType = CONN_PROXY_NONE;
        return 1;
    }
    if (hostUnits > kConnAddressUnits - 1) hostUnits = kConnAddressUnits - 1;
    std::memcpy(profile->proxyAddress, config.server, hostUnits * sizeof(char16_t));
    profile->proxyAddress[hostUnits] = 0;
    profile->port = port;
    return 1;
}

std::int32_t SendProxyUpdateToCore(zdd_DataConnHandle connection) {
    auto* record = static_cast<ProxyRecord*>(std::calloc(1, sizeof(ProxyRecord)));
    if (record == nullptr) return 1;
    record->mode = PROXY_MODE_NONE;
    plat::ProxyConfig config;
    if (AskProxy(ConnectionOf(connection), &config)) {
        if (config.kind == plat::CONNMGR_PROXY_HTTP) record->mode = PROXY_MODE_HTTP;
        if (config.kind == plat::CONNMGR_PROXY_WAP) record->mode = PROXY_MODE_WAP_GATEWAY;
        std::size_t hostUnits = 0;
        std::uint32_t port = 0;
        // A server text without a port names no usable proxy, as the profile reader also holds.
        if (record->mode != PROXY_MODE_NONE && (config.server[0] == 0 || !SplitServer(config.server, &hostUnits, &port)))
            record->mode = PROXY_MODE_NONE;
        if (record->mode != PROXY_MODE_NONE) {
            if (hostUnits > kProxyHostBytes - 1) hostUnits = kProxyHostBytes - 1;
            plat::WideCharToMultiByte(plat::CP_ACP, config.server, static_cast<std::int32_t>(hostUnits), record->host,
                                      static_cast<std::int32_t>(hostUnits));
            record->host[hostUnits] = '\0';
            record->port = static_cast<std::int32_t>(port);
        }
    }
    zdd_Log(ZDD_LOG_TRACE, ZDD_DC_LOG_MODULE, kSource, __LINE__, "SendProxyUpdateToCore.. Mode[%d], IP[%s], PORT[%d]",
            record->mode, record->host, record->port);
    if (zdd_TimerWindowPost(kProxyMessage, 0, reinterpret_cast<std::intptr_t>(record)) != 0) std::free(record);
    return 1;
}

std::int32_t zdd_DataConnFreeHandle(zdd_DataConnHandle handle) {
    Release(handle);
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto it = g_blocks.begin(); it != g_blocks.end(); ++it) {
        if (it->id == handle) {
            g_blocks.erase(it);
            return 0;
        }
    }
    return ZDD_ERR_BAD_ARGUMENT;
}
