// The interpreter, the handlers of its own instructions, and function
// calls: the entry call, calls inside a unit and calls into other units.
#pragma once

#include <cstdint>

#include "wmls_context.h"
#include "wmls_status.h"

// Runs the frame's function from its saved pc: 0 when it ends (RETURN, or
// the pc at or past the code size), kWmlsSuspended (the saved pc then
// points after the suspending instruction), or the code that ends the run.
int32_t wmlsInterpret(WmlsFrame* frame, WmlsContext* context);

// Reads the code once for the interpreter: out holds size + 1 records, one
// per code byte and the function's end. Only the code bytes decide; the
// values met at run time decide whether a sequence of instructions decoded
// as one runs as one.
void wmlsDecodeCode(const uint8_t* code, uint32_t size, WmlsInstruction* out);

// Handlers of the interpreter's own instructions.
int32_t wmlsOpStoreVar(WmlsContext* context, uint32_t index);
int32_t wmlsOpLoadConst(WmlsContext* context, uint32_t index);
int32_t wmlsOpIncrVar(WmlsContext* context, uint32_t index);
int32_t wmlsOpDecrVar(WmlsContext* context, uint32_t index);
int32_t wmlsOpAddAsg(WmlsContext* context, uint32_t index);
int32_t wmlsOpSubAsg(WmlsContext* context, uint32_t index);
int32_t wmlsOpIncr(WmlsContext* context);
int32_t wmlsOpDecr(WmlsContext* context);
int32_t wmlsOpUminus(WmlsContext* context);
int32_t wmlsOpNot(WmlsContext* context);
int32_t wmlsOpTobool(WmlsContext* context);
int32_t wmlsOpScand(WmlsContext* context);
int32_t wmlsOpScor(WmlsContext* context);
int32_t wmlsOpTypeof(WmlsContext* context);
int32_t wmlsOpIsvalid(WmlsContext* context);

// Calls.
int32_t wmlsCallEntry(WmlsContext* context);
int32_t wmlsOpCall(uint32_t functionIndex, WmlsContext* context);
int32_t wmlsOpCallUrl(uint32_t urlIndex, uint32_t nameIndex, uint32_t argumentCount,
                      WmlsContext* context);
// The resume handler of a call into another unit; kWmlsCallUrlDone always.
int32_t wmlsCallUrlDone(WmlsContext* context);

namespace wmlsdetail {
// The interpreter runs a call whose arguments are all numbers and whose
// callee has no locals in its own loop instead of nesting: the callee's
// frame pushed on the frame stack, its variables in place and the depth
// counted, with the same records and charges as wmlsOpCall makes; none
// when the call must go through wmlsOpCall.
WmlsFrame* enterNumberCall(WmlsContext* context, uint32_t functionIndex);
// Ends such a call (or any call frame on top) as wmlsOpCall ends it: the
// frame off and freed, the depth back, the caller's variables restored;
// the restore's status.
int32_t leaveCall(WmlsContext* context, WmlsFrame* frame);
}  // namespace wmlsdetail

int32_t wmlsPushFrame(WmlsFrame* frame, WmlsContext* context);
WmlsFrame* wmlsPopFrame(WmlsContext* context);
int32_t wmlsRestoreVariables(WmlsContext* context, WmlsVariable* saved);
void wmlsFreeUnitLoadBlock(WmlsUnitLoadBlock* block);

// A new variable of the value's type (an integer or float by value, its
// text made when read; any other value a copy of its text), counted
// against the run's memory; none when out of memory. wmlsFreeRunVariables gives the bytes of a list back.
WmlsVariable* wmlsNewVariable(WmlsContext* context, const WmlsValue* value);
void wmlsFreeRunVariables(WmlsContext* context, WmlsVariable* list);
// Gives a number variable its "%d" or "%g" text (number variables of a run
// keep none until it is read).
int32_t wmlsMaterializeText(WmlsContext* context, WmlsVariable* variable);
