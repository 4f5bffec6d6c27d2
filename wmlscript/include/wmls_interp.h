// The interpreter, the handlers of its own instructions, and function
// calls: the entry call, calls inside a unit and calls into other units.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "wmls_context.h"
#include "wmls_status.h"

// Runs the frame's function from its saved pc: 0 when it ends (RETURN, or
// the pc at or past the code size), kWmlsSuspended (the saved pc then
// points after the suspending instruction), or the code that ends the run.
int32_t wmlsInterpret(WmlsFrame* frame, WmlsContext* context);

// Reads the code once for the interpreter: out holds size + 1 records, one
// per code byte and the function's end. The code bytes and the integer
// constants already in the context's pool decide (none: no pool); the
// values met at run time decide whether a sequence of instructions decoded
// as one runs as one.
void wmlsDecodeCode(const WmlsContext* context, const uint8_t* code, uint32_t size, WmlsInstruction* out);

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
// A recursive script makes and ends calls by the thousand: the records of
// ended calls are kept on the run's context for its next calls. take
// gives a zero-filled record (none when the heap refuses).
inline WmlsVariable* takeVariable(WmlsContext* c) {
  WmlsVariable* v = c->spareVariables;
  if (v == nullptr) return static_cast<WmlsVariable*>(calloc(1, sizeof(WmlsVariable)));
  c->spareVariables = v->next;
  *v = WmlsVariable{};
  return v;
}
inline void keepVariable(WmlsContext* c, WmlsVariable* v) {
  v->next = c->spareVariables;
  c->spareVariables = v;
}
inline WmlsFrame* takeFrame(WmlsContext* c) {
  WmlsFrame* f = c->spareFrames;
  if (f == nullptr) return static_cast<WmlsFrame*>(calloc(1, sizeof(WmlsFrame)));
  c->spareFrames = f->next;
  *f = WmlsFrame{};
  return f;
}
inline void keepFrame(WmlsContext* c, WmlsFrame* f) {
  f->next = c->spareFrames;
  c->spareFrames = f;
}
// Gives the kept records back to the heap.
void freeSpareRecords(WmlsContext* c);
}  // namespace wmlsdetail

int32_t wmlsPushFrame(WmlsFrame* frame, WmlsContext* context);
WmlsFrame* wmlsPopFrame(WmlsContext* context);
int32_t wmlsRestoreVariables(WmlsContext* context, WmlsVariable* saved);
void wmlsFreeUnitLoadBlock(WmlsUnitLoadBlock* block);

// A new variable of the value's type (an integer or float by value, its
// text made when read; any other value a copy of its text), counted
// against the run's memory; none when out of memory.
WmlsVariable* wmlsNewVariable(WmlsContext* context, const WmlsValue* value);
// Frees a list of the run's variables and gives their bytes back (each
// record counts as holding its text, or the empty one).
void wmlsFreeRunVariables(WmlsContext* context, WmlsVariable* list);
// Gives a number variable its "%d" or "%g" text (number variables of a run
// keep none until it is read).
int32_t wmlsMaterializeText(WmlsContext* context, WmlsVariable* variable);
