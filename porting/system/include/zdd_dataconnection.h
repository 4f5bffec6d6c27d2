// The device's packet-data connection: requested and released by the transport task, its
// status notifications turned into transport events (947, E_TR_DC_EVENT) on queue 10.
//
// Data-connection handles are non-zero 32-bit ids (they travel in 32-bit fields of event
// payloads); the transport frees its handle with zdd_DataConnFreeHandle at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConnProfile;

using zdd_DataConnHandle = std::uint32_t;

constexpr std::int32_t ZDD_DC_FAILED = -0xA0801;
constexpr std::int32_t ZDD_DC_PENDING = -0xA0802;
constexpr std::int32_t ZDD_DC_NO_HANDLE = -0xA0809;
constexpr std::int32_t ZDD_DC_NULL_ARGUMENT = -0xA0C06;
constexpr std::int32_t ZDD_DC_NO_MEMORY = -0xA0C08;

constexpr std::uint32_t ZDD_DC_LOG_MODULE = 0xA0800;
// The window message that carries the manager's statuses to the main window.
constexpr std::uint32_t ZDD_DC_STATUS_MESSAGE = 1324;
// The transport event that carries a status (E_TR_DC_EVENT of the transport's event list).
constexpr std::uint32_t ZDD_DC_EVENT = 947;

// States of the 947 payload.
constexpr std::uint32_t ZDD_DC_STATE_WAITING = 0;
constexpr std::uint32_t ZDD_DC_STATE_CONNECTED = 4;
constexpr std::uint32_t ZDD_DC_STATE_FAILED = 10;

// The 947 payload: five little-endian 32-bit words.
struct zdd_DataConnStatus {
    std::uint32_t first;   // 10
    std::uint32_t second;  // 10
    std::uint32_t connection;
    std::uint32_t state;
    std::int32_t error;
};
constexpr std::size_t ZDD_DC_STATUS_BYTES = 20;
void zdd_DataConnStatusPack(const zdd_DataConnStatus& status, std::uint8_t out[ZDD_DC_STATUS_BYTES]);
// False for a payload of another length.
bool zdd_DataConnStatusUnpack(const std::uint8_t* payload, std::size_t length, zdd_DataConnStatus* out);

std::int32_t zdd_DataConnInitialize(zdd_DataConnHandle* outHandle, std::int32_t ignored);
// Always -0xA0802 for a handle: the outcome arrives as event 947.
std::int32_t zdd_DataConnMakeConnection(zdd_DataConnHandle handle, std::int32_t ignored,
                                        zdd_DataConnHandle* outConnection);
// Called by the main window for message 1324 (wParam the status, lParam the handle).
std::int32_t ConnMgrStatusUpdate(zdd_DataConnHandle handle, std::uint32_t status);
std::int32_t zdd_DataConnPostStatus(zdd_DataConnHandle handle, std::uint32_t status);
std::int32_t zdd_DataConnDisconnectConnection(zdd_DataConnHandle handle, std::int32_t ignored);
std::int32_t zdd_DataConnClose(zdd_DataConnHandle handle, std::int32_t ignored);
void zdd_DataConnSetInternetConfigured(std::int32_t flag);
std::int32_t zdd_DataConnIsInternetConfigured();
// Fills the profile's proxy fields from the platform; 0 when no connection is held, else 1.
std::int32_t zdd_DataConnGetProxyInfo(ConnProfile* profile);
// Reads the platform proxy of the connection and hands it to the engine on the UI thread.
std::int32_t SendProxyUpdateToCore(zdd_DataConnHandle connection);
// Frees the handle (releasing its connection when one is still held).
std::int32_t zdd_DataConnFreeHandle(zdd_DataConnHandle handle);
