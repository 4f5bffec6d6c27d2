// Tavrel, the push listener: a windowless program that the push router
// starts for a content type. It reads every push waiting for that type,
// stores each as an "IPM.PUSH" inbox message, plays the notification sound
// and, for Service Loading, starts the browser on the pushed address; it
// ends once no push has come for three seconds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/pushrouter.h"
#include "plat/sync.h"
#include "service_message.h"

// The buffer of the chosen content type, in units, terminator included.
inline constexpr std::size_t kTavrelContentTypeUnits = 260;
// How long the listener waits for the next push before it ends.
inline constexpr std::uint32_t kTavrelIdleMs = 3000;
// A log line in units, terminator included; longer lines are cut.
inline constexpr std::size_t kTavrelLogUnits = 512;
// The log file stays below 64 KiB: the oldest lines go to make room. They
// go until no more than the newest half is left, so the file is written
// anew once per 32 KiB of lines rather than for every line.
inline constexpr std::size_t kTavrelLogMaxBytes = 64 * 1024 - 1;
inline constexpr std::size_t kTavrelLogKeptBytes = 32 * 1024;
// The 8-bit content type handed to the decoder, terminator included.
inline constexpr std::size_t kTavrelContentType8Bytes = 100;
// The "ExePath" value is read into this many bytes (129 units and the
// terminator); a longer value does not read.
inline constexpr std::uint32_t kTavrelExePathBytes = 260;

inline constexpr const char16_t* kTavrelMutexName = u"NLUA";
inline constexpr const char16_t* kTavrelLogFile = u"\\push_handler.txt";
inline constexpr const char16_t* kTavrelSoundPattern = u"\\Windows\\*.WAV";
inline constexpr const char16_t* kTavrelBrowserKey = u"SOFTWARE\\Kivo\\Velanto\\";
inline constexpr const char16_t* kTavrelBrowserValue = u"ExePath";
inline constexpr const char16_t* kTavrelDefaultBrowser = u"Windows\\Start Menu\\KIVO.exe";
inline constexpr const char16_t* kTavrelLinkPrefix = u"-LINK ";
inline constexpr const char16_t* kTavrelRefusedLine = u"executeSLPush: address refused";

int32_t WinMain(void* instance, void* previousInstance, const char16_t* commandLine, int32_t show);
int32_t Orvane_Init();
int32_t Orvane_Deinit();
int32_t WAPPush_Listen();
int32_t WAPPush_ReadMessages(plat::HPUSHROUTER router, plat::HANDLE notifyEvent);
// 0 once the push is done with (stored, or refused by the decoder); -1 when
// it was not stored and must be read again.
int32_t Pelmora_HandleWDPPush(const uint8_t* body, uint32_t length, const char16_t* contentType);
// 1 when the push was decoded and stored, 0 when the document does not
// decode, -1 when it could not be stored now (the store failed, or decoding
// found no memory): then no sound plays and no browser starts. A push that
// the read loop took is confirmed to its router as soon as it is stored or
// refused, before the sound and the browser.
int32_t WAPPush_HandlePush(const uint8_t* body, uint32_t length, const char16_t* contentType);
// 1 when the inbox message was stored whole; 0 otherwise, and then a
// message begun is taken out of the inbox again as far as the store lets.
int32_t addmessage(PushRecord* record);
void executeSLPush(const char16_t* href);
// printf-style: %s takes a UTF-16 text, %d and %u 32-bit numbers, %x hex,
// %% a percent sign. The line is cut at kTavrelLogUnits - 1 units.
void Pelmora_Log(const char16_t* format, ...);

// The content type the command line chose (empty when none matched).
const char16_t* Tavrel_ContentType();

// One queue a run reads: its type and the router handle opened for it.
struct TavrelQueue {
    const char16_t* contentType;
    plat::HPUSHROUTER router = nullptr;
    plat::HANDLE event = nullptr;
};
// Handles every push waiting in the queues now, the oldest of all first, and
// confirms each to the router once it is done with. Answers how many were
// handled, or -1 when one could not be stored: the router keeps it, and the
// run ends so that a later one reads it again.
int32_t Tavrel_ReadWaiting(TavrelQueue* queues, size_t count);
