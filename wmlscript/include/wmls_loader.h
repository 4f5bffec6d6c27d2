// Compiled WMLScript units: the run's start, the unit loader and verifier,
// and the access check of the unit's pragmas.
#pragma once

#include <cstdint>

#include "wmls_context.h"
#include "wmls_status.h"

// Loads, verifies and runs one unit: the bottom frame, then the entry call
// the script URL's fragment names. 0 or the run's code when it ended (the
// results are in the script call record); kWmlsSuspended when it waits on
// a pending request, the context then living on until wmlsResume; the load
// errors. The caller keeps the unit bytes (read only during the call) and
// the script call record.
int32_t wmlsExecute(int32_t unitSize, const uint8_t* unitBytes, const char* referringUrl,
                    const char* scriptUrl, WmlsScriptCall* scriptCall);
// wmlsExecute's load and check: on 0 the new context is the caller's (free
// it with wmlsFreeContext); on failure nothing survives and out is none.
int32_t wmlsLoadUnit(int32_t unitSize, const uint8_t* unitBytes, const char* referringUrl,
                     const char* scriptUrl, WmlsScriptCall* scriptCall, WmlsContext** out);

// The unit cursor: the context's unit bytes, size and read position.
// Next byte 0-255, or -1 at the end (the position then stays).
int32_t wmlsReadByte(WmlsContext* context);
// A multi-byte unsigned integer of any length (it wraps at 32 bits);
// 0xFFFFFFFF when a byte is missing.
uint32_t wmlsReadMbUint(WmlsContext* context);
// Four bytes, most significant first, as an IEEE single; kWmlsReadFailed
// when a byte is missing.
int32_t wmlsReadFloat32(WmlsContext* context, float* out);

// The pool loaders: each appends to its list, or on failure leaves it as it
// was. A count below 1 reads nothing. kWmlsReadFailed for a missing byte,
// kWmlsOutOfMemory.
int32_t wmlsLoadConstants(WmlsContext* context, int32_t count);
int32_t wmlsLoadPragmas(WmlsContext* context, int32_t count);
int32_t wmlsLoadFunctionNames(WmlsContext* context, int32_t count);
int32_t wmlsLoadFunctions(WmlsContext* context, int32_t count);

// Entries by index (counting from 0 along the lists), none past the end.
const WmlsConstant* wmlsGetConstant(const WmlsContext* context, uint32_t index);
const WmlsFunction* wmlsGetFunction(const WmlsContext* context, uint32_t index);
const WmlsFunctionName* wmlsGetFunctionName(const WmlsContext* context, uint32_t index);

// 0 allowed, kWmlsNotFound refused.
int32_t wmlsCheckAccess(WmlsContext* context);
// New texts of the URL's host and directory path (none when the URL has no
// directory part); kWmlsNullArgument for a missing URL, kWmlsOutOfMemory.
int32_t wmlsSplitHostPath(const char* url, char** host, char** path);
// A new text of the path with its dot segments resolved, or none.
char* wmlsNormalizePath(const char* path);

void wmlsFreeUnitData(WmlsContext* context);
void wmlsFreeContext(WmlsContext* context);
