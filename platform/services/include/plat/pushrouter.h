// The push router: it receives WAP pushes, keeps them in a queue per content
// type and starts the program registered for that type, which then opens the
// router for its type and takes the pushes one by one.
//
// The queues are spool folders in the device image's store folder, one per
// content type (ASCII case ignored). The router program (tools/pushrouter)
// writes each push under a temporary name and links it into place, so a
// reader never sees half a push; a reader claims a push by renaming it to a
// name of its own, so one push reaches one reader once, whatever the number
// of readers. Pushes are taken in the order they arrived. A push leaves the
// spool only when its reader confirms it was handled: one taken and not
// confirmed waits again once its reader takes the next, closes the router
// or ends (a reader that lists the queue anew reads it then; one still
// working through its last listing reads it after that). A queue holds at most kPushRouterMaxWaiting pushes; the router
// drops and counts the rest.
//
// Pushes reach the router as files dropped into an incoming folder (a
// "Content-Type:" line, a blank line, the body) and as WSP unit-push
// datagrams on 127.0.0.1; both are parsed here, with every length checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/com.h"
#include "plat/sync.h"

namespace plat {

// Status codes of the router's calls.
constexpr HRESULT PUSHROUTER_E_NO_CLIENT = static_cast<HRESULT>(0x80070490u);  // no program registered
constexpr HRESULT PUSHROUTER_E_NO_MESSAGE = static_cast<HRESULT>(0x80040C01u);  // the queue is empty
constexpr HRESULT PUSHROUTER_E_QUEUE_FULL = static_cast<HRESULT>(0x80040C02u);  // dropped and counted
constexpr HRESULT PUSHROUTER_E_TOO_BIG = static_cast<HRESULT>(0x80040C03u);  // body over kPushRouterMaxBody
constexpr HRESULT PUSHROUTER_E_MALFORMED = static_cast<HRESULT>(0x80040C04u);  // not a push we can read
constexpr HRESULT PUSHROUTER_E_BAD_RECORD = static_cast<HRESULT>(0x80040C05u);  // size word not set

// A push body is one WSP datagram at most; larger files and datagrams are
// refused, never cut.
constexpr std::size_t kPushRouterMaxBody = 64 * 1024;
// A queue that nobody reads must not fill the device: past this many
// waiting pushes of one type, new ones are dropped and counted.
constexpr std::size_t kPushRouterMaxWaiting = 256;
// The whole spool, every type together: past these, the oldest push of the
// type with the most waiting is dropped (and counted) to make room.
constexpr std::size_t kPushRouterMaxSpoolPushes = 1024;
constexpr std::size_t kPushRouterMaxSpoolBytes = 16 * 1024 * 1024;
// Content types are short tokens; a longer one is not a push type.
constexpr std::size_t kPushRouterMaxContentType = 255;
// The head of a dropped file (its header lines) is small; past this the
// file is not a push file.
constexpr std::size_t kPushRouterMaxDropHead = 4096;
// The WSP header part of a datagram, at most the datagram itself.
constexpr std::size_t kPushRouterMaxHeaders = 64 * 1024;
// The size word a reader sets: the record's size on the phone, seven 32-bit
// words. The record grows here where its words hold pointers.
constexpr std::uint32_t kPushRouterMessageSize = 28;

// The record a get call fills. Word 1 holds the push's WSP headers and word
// 2 its body, each a block of the local heap that the reader frees with
// LocalFree; word 3 is the body's length, word 4 the headers' length.
struct PushRouterMessage {
    std::uint32_t size;  // word 0: set by the reader to kPushRouterMessageSize
    std::uint8_t* headers;  // word 1
    std::uint8_t* body;  // word 2
    std::uint32_t bodyLength;  // word 3
    std::uint32_t headersLength;  // word 4
    std::uint32_t reserved5;
    std::uint32_t reserved6;
};

struct PushRouter;
using HPUSHROUTER = PushRouter*;

// Registers the program (a device path) and its command-line parameter for
// one content type; a later registration of the type replaces it.
HRESULT PushRouterRegisterClient(const char16_t* contentType, const char16_t* applicationId,
                                 const char16_t* program, const char16_t* parameters);
HRESULT PushRouterUnregisterClient(const char16_t* contentType);
struct PushRouterClient {
    std::u16string program;
    std::u16string parameters;
};
// PUSHROUTER_E_NO_CLIENT when nothing is registered for the type.
HRESULT PushRouterLookupClient(const char16_t* contentType, PushRouterClient* out);

// Opens the type's queue. The notify event is signalled while the queue
// holds a push; it belongs to the router handle and dies with it.
HRESULT PushRouterOpen(const char16_t* contentType, const char16_t* applicationId, HPUSHROUTER* outRouter,
                       HANDLE* outEvent);
// Takes the oldest waiting push into the record. PUSHROUTER_E_BAD_RECORD
// when the size word is not kPushRouterMessageSize, PUSHROUTER_E_NO_MESSAGE
// when nothing waits; the record is untouched then. The push stays the
// handle's until it is confirmed; a push taken before and not confirmed
// waits again first, so it is the one taken.
HRESULT PushRouterGetMessage(HPUSHROUTER router, PushRouterMessage* record);
// Says the push last taken was handled (stored, or refused for good): it
// leaves the spool. PUSHROUTER_E_NO_MESSAGE when the handle holds none.
HRESULT PushRouterConfirmMessage(HPUSHROUTER router);
// A push taken and not confirmed waits again.
HRESULT PushRouterClose(HPUSHROUTER router);
// The arrival number of the oldest push waiting in the handle's queue, or
// kPushRouterNone. Numbers grow across all queues in the order the router
// took the pushes, so a reader of several queues can keep that order.
constexpr std::uint64_t kPushRouterNone = ~std::uint64_t{0};
std::uint64_t PushRouterOldest(HPUSHROUTER router);

// The router's side: puts one push into its type's queue.
// PUSHROUTER_E_QUEUE_FULL when kPushRouterMaxWaiting wait already. When the
// whole spool is full, older pushes are dropped first; *dropped (when given)
// says how many.
HRESULT PushRouterEnqueue(std::string_view contentType, std::string_view headers, std::string_view body,
                          std::size_t* dropped = nullptr);
// Pushes of the type waiting now.
std::size_t PushRouterWaiting(std::string_view contentType);
// The content types (ASCII lower case) whose queues hold a push now, the
// one with the oldest push first; *oldest (when given) gets the arrival
// number of each one's oldest push. Pushes whose reader ended without
// confirming them wait again from here on.
std::vector<std::string> PushRouterWaitingTypes(std::vector<std::uint64_t>* oldest = nullptr);
// True while some router handle of the type is open, in any process: a
// reader is there to take what comes.
bool PushRouterHasReader(std::string_view contentType);

// One push as a feed delivers it; the views point into the input.
struct PushUnit {
    std::uint8_t transactionId = 0;
    std::string contentType;  // as sent, ASCII lower-cased
    std::string_view headers;  // the WSP headers after the content type
    std::string_view body;
};
// A WSP unit push: transaction id, PDU type 0x06, the headers' length as a
// uintvar, the content type (a well-known value 0x2D-0x30, a text, or
// either in the general form with parameters), the other headers, the body.
HRESULT PushRouterParseUnitPush(const std::uint8_t* data, std::size_t length, PushUnit* out);
// A dropped file: header lines up to a blank line, "Content-Type:" among
// them (the name in any case), then the body. Lines end in LF or CR LF.
HRESULT PushRouterParseDrop(const std::uint8_t* data, std::size_t length, PushUnit* out);
// The largest dropped file: its head and the largest body.
constexpr std::size_t kPushRouterMaxDropFile = kPushRouterMaxDropHead + kPushRouterMaxBody;
// Reads a dropped file (a host path) whole. The name is opened once and the
// file read through that descriptor, so what is read is the file looked at:
// a link (even one swapped in after a look at the name) is refused, and so
// is anything not a regular file (a device, a FIFO). PUSHROUTER_E_TOO_BIG
// when it holds more than kPushRouterMaxDropFile bytes: no more than one byte
// past that is ever read. E_FAIL when it cannot be opened or read.
HRESULT PushRouterReadDrop(const std::string& hostPath, std::string* out);

}  // namespace plat
