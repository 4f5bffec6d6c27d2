// Status codes of the WMLScript engine (module 0x209), and the codes of
// common/ that the engine hands on unchanged. Callers compare against the
// names, never against the numbers.
#pragma once

#include <cstdint>

#include "cutils_status.h"

// The operand stack held fewer values than an instruction or a library
// function needed.
inline constexpr int32_t kWmlsStackEmpty = -0x20901;       // -133377
// A call text without "(" or ")".
inline constexpr int32_t kWmlsBadCallText = -0x20903;      // -133379
// An opcode byte that names no instruction, or operands past the code.
inline constexpr int32_t kWmlsBadOpcode = -0x20904;        // -133380
// STORE_VAR and ADD_ASG name a variable that does not exist.
inline constexpr int32_t kWmlsBadStoreIndex = -0x20906;    // -133382
inline constexpr int32_t kWmlsBadAddAsgIndex = -0x20907;   // -133383
// A unit byte was missing while loading, or a number text did not convert.
inline constexpr int32_t kWmlsReadFailed = -0x20908;       // -133384
// CALL_URL's constants missing; the answer of its resume handler.
inline constexpr int32_t kWmlsCallUrlDone = -0x20909;      // -133385
// Lang.exit and Lang.abort end the run with this code.
inline constexpr int32_t kWmlsRunAborted = -0x2090D;       // -133389
// SUB_ASG names a variable that does not exist.
inline constexpr int32_t kWmlsBadSubAsgIndex = -0x2090C;   // -133388
// A constant index past the pool.
inline constexpr int32_t kWmlsBadConstantIndex = -0x2090E; // -133390
// A jump before the start of the code.
inline constexpr int32_t kWmlsJumpBeforeStart = -0x20910;  // -133392
// Load steps: each names the step that failed.
inline constexpr int32_t kWmlsBadVersion = -0x20911;       // -133393
inline constexpr int32_t kWmlsBadConstants = -0x20912;     // -133394
inline constexpr int32_t kWmlsBadPragmas = -0x20913;       // -133395
inline constexpr int32_t kWmlsBadFunctionNames = -0x20914; // -133396
inline constexpr int32_t kWmlsBadFunctions = -0x20915;     // -133397
// The unit's access pragmas refuse the referring URL.
inline constexpr int32_t kWmlsAccessRefused = -0x20916;    // -133398
// The run is suspended; not an error.
inline constexpr int32_t kWmlsSuspended = -0x20917;        // -133399
// The entry call names a function the unit does not export.
inline constexpr int32_t kWmlsNoSuchFunction = -0x20918;   // -133400
// A host call started an asynchronous request (turned into kWmlsSuspended).
inline constexpr int32_t kWmlsWait = -0x20919;             // -133401
// The telephony blocks' failures.
inline constexpr int32_t kWmlsCallFailed = -0x2091B;       // -133403
inline constexpr int32_t kWmlsPhoneBookFailed = -0x2091F;  // -133407
// The codes of a failed call or phone-book entry a script sees as
// integers; any other failure reads as -1.
inline constexpr int32_t kWmlsMakeCallErrorFirst = -0x2091C;   // -133404
inline constexpr int32_t kWmlsMakeCallErrorLast = -0x2091A;    // -133402
inline constexpr int32_t kWmlsPhoneBookErrorFirst = -0x20920;  // -133408
inline constexpr int32_t kWmlsPhoneBookErrorLast = -0x2091D;   // -133405
// A WML variable name or value refused.
inline constexpr int32_t kWmlsBadVariable = -0x20921;      // -133409
// Not found: an unknown library or function, a missing request block, an
// access check that refuses.
inline constexpr int32_t kWmlsNotFound = -0x20923;         // -133411
// A start or resume ran out of steps.
inline constexpr int32_t kWmlsStepLimit = -0x20924;        // -133412
// Calls nested too deep.
inline constexpr int32_t kWmlsCallDepth = -0x20925;        // -133413

// Codes of common/ that the engine's interfaces answer.
inline constexpr int32_t kWmlsBadArgument = kCUtilsBadArgument;    // -0xA0C06
inline constexpr int32_t kWmlsNullArgument = kCUtilsNullArgument;  // -0xA0C07
inline constexpr int32_t kWmlsOutOfMemory = kCUtilsOutOfMemory;    // -0xA0C08
// LOAD_VAR_S names a variable that does not exist.
inline constexpr int32_t kWmlsLoadVarShortIndex = kCUtilsPoolExhausted;  // -0xA0C0B
// wmlsResume with an event code that has no resume handler.
inline constexpr int32_t kWmlsUnknownEvent = -0xA0C09;             // -658441
// The application's answers meaning "later" for events 18-20 and 21, 23.
inline constexpr int32_t kWmlsAppAnswerLater = -0xA0C11;           // -658449
inline constexpr int32_t kWmlsAppCallLater = -0xA0701;             // -657153
