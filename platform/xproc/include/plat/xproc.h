// The xproc room holds messages between processes.
//
// Messages between processes: finding another program's top-level window, posting it scalar
// messages, sending it WM_COPYDATA, and asking whether it still lives.
//
// A process that offers its windows to others calls XprocListen once, on the thread that owns
// them: it then listens on one Unix-domain socket, "<pid>.sock" in the device image's socket
// folder, and accepts only processes of the same user (the peer's credentials are checked on
// both ends). The socket folder is "/tmp/kivo-<user id>/<digest>" (both folders mode 0700 and
// the user's own; the socket 0600), the digest being 32 hex digits of the SHA-256 of the device
// folder's real path: short whatever the device folder's length, and one per device folder.
// Listening makes the folders; asking makes none (no folder, no window to find), and the last
// listener of a device folder removes its folder.
// Where it cannot be made, the reason is logged once (standard error and the debug output) and
// the calls fail. Each connection carries one frame and its answer:
//
//   request (little-endian): "KXP1", op u32, window id u32, message u32, wParam u64, lParam u64,
//                            data type u32, data length u32 (at most 65,536), the data
//   answer:                  "KXPR", status u32 (0 done, 1 no such window), result u64
//
// Ops: 1 find (data: class then title in UTF-16; data type the class's unit count, or
// 0xFFFFFFFF for any class; wParam 1 when a title follows), 2 post (scalars only, never
// WM_COPYDATA), 3 send (WM_COPYDATA carries its data type and data; other messages scalars),
// 4 is-window, 5 foreground. A malformed or larger frame is dropped unanswered. Sends and
// foreground requests run on the owning thread through its message loop; a send waits for its
// answer at most 5 s and then gives 0.
//
// Another process's window is a handle value of our own making (never a pointer of this
// process): the owner's process id and a 32-bit id the owner hands out for the window.
// IsWindow reports it dead once the process has gone or the window was destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"

namespace plat {

struct COPYDATASTRUCT {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    void* lpData = nullptr;
};

// The largest WM_COPYDATA payload that crosses.
constexpr std::uint32_t kXprocMaxData = 65536;
// How long a sender waits for the answer to its send.
constexpr std::uint32_t kXprocSendTimeoutMs = 5000;
constexpr std::size_t kXprocHeaderBytes = 40;
constexpr std::size_t kXprocAnswerBytes = 16;

constexpr std::uint32_t kXprocOpFind = 1;
constexpr std::uint32_t kXprocOpPost = 2;
constexpr std::uint32_t kXprocOpSend = 3;
constexpr std::uint32_t kXprocOpIsWindow = 4;
constexpr std::uint32_t kXprocOpForeground = 5;
constexpr std::uint32_t kXprocAnyClass = 0xFFFFFFFFu;

constexpr std::int32_t kXprocOk = 0;
constexpr std::int32_t kXprocErrFrame = -0x0F0601;  // not a frame of ours, or one out of bounds
constexpr std::int32_t kXprocErrShort = -0x0F0602;  // the bytes end inside the frame
constexpr std::int32_t kXprocErrPlace = -0x0F0603;  // no private socket folder for the device folder
constexpr std::int32_t kXprocErrSocket = -0x0F0604; // the listening socket cannot be made

struct XprocFrame {
    std::uint32_t op = 0;
    std::uint32_t window = 0;
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
    std::uint32_t dataType = 0;
    std::vector<std::uint8_t> data;
};

// Reads one request frame from the front of the bytes; *used (optional) gets its length.
std::int32_t XprocReadFrame(const std::uint8_t* bytes, std::size_t size, XprocFrame* out, std::size_t* used);
std::vector<std::uint8_t> XprocWriteFrame(const XprocFrame& frame);

// Starts listening (once per process; later calls answer kXprocOk while it listens).
// kXprocErrPlace or kXprocErrSocket when the socket folder or the socket cannot be made; the
// process then offers no window to others (and the reason is logged).
std::int32_t XprocListen();
// Stops listening and removes the socket; waiting sends are answered 0.
void XprocStop();
// The device folder's socket folder (made if missing), or empty when it cannot be made.
std::string XprocRunFolder();

bool IsRemoteWindow(HWND window);
// The first window of another process that matches (null matches any), or null.
HWND XprocFindWindow(const char16_t* className, const char16_t* title);
bool XprocPostMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// WM_COPYDATA takes lParam as a COPYDATASTRUCT*.
LRESULT XprocSendMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
bool XprocIsWindow(HWND window);
bool XprocSetForegroundWindow(HWND window);

}  // namespace plat
