// The system room holds configuration, data connection, files, fonts, log, sockets, queues, timers and pointer arrays.
//
// The product configuration: every constant an engine part needs (data-file paths, limits,
// periods, type lists, request header values, the user agent, built-in style sheets), read
// through accessor functions.
//
// Buffer accessors follow one required-length protocol: the caller passes a buffer and a length
// word holding its capacity; -0xA0C03 means too short, with the length word now holding the
// length to retry with (what that length counts differs per accessor, see each one); -0xA0C04
// means no entry; -0xA0C06 a null buffer or length word where one is required.
#pragma once

#include <cstdint>

#include "zdd_file.h"
#include "zdd_status.h"

constexpr std::int32_t ZDD_CFG_BUFFER_TOO_SHORT = -0xA0C03;
constexpr std::int32_t ZDD_CFG_NO_ENTRY = -0xA0C04;

// Constants shared by every setting of that value.
std::int32_t zdd_CfgConst0();
std::int32_t zdd_CfgConst1();
std::int32_t zdd_CfgConst2();
std::int32_t zdd_CfgConst4();
std::int32_t zdd_CfgConst5();
std::int32_t zdd_CfgConst10();
// Also the top offset in pixels of the page area in the back buffer and the main window.
std::int32_t zdd_CfgConst30();
std::int32_t zdd_CfgConst40();
std::int32_t zdd_CfgConst50();
std::int32_t zdd_CfgConst2048();
std::int32_t zdd_CfgConst5192();
std::int32_t zdd_CfgConst102400();
std::int32_t zdd_CfgConstMinusOne();

// Named constants.
std::int32_t zdd_CfgGetMaxSockets();
std::int32_t zdd_CfgGetHttpBufferSize();
std::int32_t zdd_CfgGetWapPduSize();
std::int32_t zdd_CfgGetDefaultMaxAge();
std::int32_t zdd_CfgGetMaxCookiesPerDomain();
std::int32_t zdd_CfgGetFileReadChunkSize();
std::int32_t zdd_CfgGetMaxRequests();
// The most bytes of one response's decoded body that are kept (16 MiB).
std::int32_t zdd_CfgGetMaxBodySize();
std::int32_t zdd_CfgGetLayoutTimeSlice();
std::int32_t zdd_CfgGetScreenDpi();
std::int32_t zdd_CfgGetNavHistorySize();
std::int32_t zdd_CfgGetMarqueeInterval();
std::int32_t zdd_CfgGetMaxInterPageLoads();
std::int32_t zdd_CfgGetScrollStepMedium();
std::int32_t zdd_CfgGetScrollStepLarge();
std::int32_t zdd_CfgGetBorderThick();
std::int32_t zdd_CfgGetPasswordChar();
// Bit patterns of single-precision floats: the largest, and the smallest normal one.
std::uint32_t zdd_CfgGetMaxFloat();
std::uint32_t zdd_CfgGetMinFloat();

// Out-record accessors (null out pointers are skipped).
void zdd_CfgGetCacheFileLayout(std::int32_t cacheType, std::int32_t fileNumber, std::int32_t* outFileSize,
                               std::int32_t* outChunkSize);
void zdd_CfgGetHistoryLimits(std::int32_t* outGroups, std::int32_t* outEntries);
void zdd_CfgGetBePoolSize(std::int32_t* outCount, std::int32_t* outSize);
constexpr std::int32_t ZDD_CFG_LAYOUT_ITEM_KINDS = 15;
void zdd_CfgGetLayoutItemCosts(std::int32_t count, std::int32_t* outCosts);
constexpr std::int32_t ZDD_CFG_LAYOUT_DEFAULT_WORDS = 39;
void zdd_CfgGetLayoutDefaults(std::int32_t* outBlock);
// "/" and its terminator.
void zdd_CfgGetPathSeparator(char* outTwoBytes);

// Fixed lists: null-terminated arrays of 8-bit strings.
const char* const* zdd_CfgGetUrlSchemes();
const char* const* zdd_CfgGetContentTypes();
const char* const* zdd_CfgGetDrmTypes();
const char* const* zdd_CfgGetLinkRelNames();
const char* const* zdd_CfgGetFaviconTypes();
const char* const* zdd_CfgGetImageTypes();
const char* const* zdd_CfgGetMediaTypes();
const char* const* zdd_CfgGetImageExtensions();
const char* const* zdd_CfgGetTextExtensions();
const char* const* zdd_CfgGetMediaExtensions();
const char* const* zdd_CfgGetMarkupExtensions();
// Characters besides digits allowed in a smart-link phone number.
const char* zdd_CfgGetPhoneNumberChars();

// Data-file paths and the temporary folder, in UTF-16. `length` is the capacity in units; on
// -0xA0C03 it holds the path's length plus one. A null buffer asks for the length.
std::int32_t zdd_CfgGetCacheFilePath(char16_t* buffer, std::uint32_t* length);
std::int32_t zdd_CfgGetOpCacheFilePath(char16_t* buffer, std::uint32_t* length);
std::int32_t zdd_CfgGetDomainInfoFilePath(char16_t* buffer, std::uint32_t* length);
std::int32_t zdd_CfgGetCookieFilePath(char16_t* buffer, std::uint32_t* length);
std::int32_t zdd_CfgGetHistoryFilePath(char16_t* buffer, std::uint32_t* length);
// "TempFiles" below the current folder; creates the folder when it is missing and answers the
// result of that.
std::int32_t zdd_CfgGetTempFolder(char16_t* buffer, std::uint32_t* length);

// Indexed list items (8-bit): item `index` of the list, copied with its terminator. On -0xA0C03
// `length` holds the item's length without the terminator.
std::int32_t zdd_CfgGetAcceptCharset(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
std::int32_t zdd_CfgGetAcceptEncoding(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
std::int32_t zdd_CfgGetAcceptAny(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
std::int32_t zdd_CfgGetAcceptStyle(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
std::int32_t zdd_CfgGetAcceptImage(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
std::int32_t zdd_CfgGetAcceptList3(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
std::int32_t zdd_CfgGetAcceptList4(void* context, char* buffer, std::uint32_t* length, std::uint32_t index);
// Static request headers: there are none.
std::int32_t zdd_CfgGetStaticHeader(void* context, char* nameBuffer, std::uint32_t nameSize, char* valueBuffer,
                                     std::uint32_t* valueLength);
// Certificate file paths for root certificates, widened byte by byte: there are none.
std::int32_t zdd_CfgGetWideListItem(void* context, std::uint32_t index, std::uint32_t* length, char16_t* buffer);

// User agent and profile: registry values under HKLM "\Software\Kivo\OEM\UserAgent".
// 0 when a non-empty "UserAgent" was converted into the buffer, -1 otherwise.
std::int32_t zdd_CfgReadUserAgent(char* buffer, std::uint32_t size);
// The registry text, else the built-in one. On -0xA0C03 `length` holds the built-in text's
// length plus one, or the registry text's length without its terminator.
std::int32_t zdd_CfgGetUserAgent(void* context, char* buffer, std::uint32_t* length);
// 0 when the key opened (the buffer is left empty without a value), -1 otherwise.
std::int32_t zdd_CfgReadUAProf(char* buffer, std::uint32_t size);
// 0 with the buffer untouched when there is no profile text; -0xA0C03 with the length plus one.
std::int32_t zdd_CfgGetUAProf(void* context, char* buffer, std::uint32_t* length);
// The built-in user agent.
extern const char kZddCfgBuiltInUserAgent[];

// MIME types by file extension (30-row table, first match wins, no case).
// The out word is left as it was when nothing matches.
void zdd_CfgGetMimeTypeForExtension(const char16_t* fileName, const char** outType);
void zdd_CfgGetExtensionForMimeType(const char* mimeType, const char** outExtension);

// Built-in style sheets 0-4. The text is a zero-terminated heap block owned by the caller (free
// with zdd_FreeBlock) when the owned flag is set; an empty file leaves text and flag untouched.
constexpr std::int32_t ZDD_CFG_STYLE_SHEETS = 5;
std::int32_t zdd_CfgLoadStyleSheet(std::int32_t kind, char** outText, std::uint32_t* outLength,
                                   std::int32_t* outOwned);

double zdd_MathFloor(double v);
double zdd_MathCeil(double v);
double zdd_MathPow(double base, double exponent);
