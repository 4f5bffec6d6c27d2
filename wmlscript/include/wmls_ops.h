// The arithmetic, bitwise and comparison instructions, one handler each.
// Each pops B, then A (B_NOT pops one value), frees both and pushes exactly
// one result through wmlsPush. Returns 0, kWmlsStackEmpty when an operand
// it needs is missing (nothing is pushed), or kWmlsOutOfMemory. When B
// alone decides the result, a missing A is not reported.
#pragma once

#include <cstdint>

#include "wmls_context.h"

int32_t wmlsOpAdd(WmlsContext* context);
int32_t wmlsOpSub(WmlsContext* context);
int32_t wmlsOpMul(WmlsContext* context);
int32_t wmlsOpDiv(WmlsContext* context);
int32_t wmlsOpIdiv(WmlsContext* context);
int32_t wmlsOpRem(WmlsContext* context);
int32_t wmlsOpBAnd(WmlsContext* context);
int32_t wmlsOpBOr(WmlsContext* context);
int32_t wmlsOpBXor(WmlsContext* context);
int32_t wmlsOpBNot(WmlsContext* context);
int32_t wmlsOpBLshift(WmlsContext* context);
int32_t wmlsOpBRsshift(WmlsContext* context);
int32_t wmlsOpBRszshift(WmlsContext* context);
int32_t wmlsOpEq(WmlsContext* context);
int32_t wmlsOpLe(WmlsContext* context);
int32_t wmlsOpLt(WmlsContext* context);
int32_t wmlsOpGe(WmlsContext* context);
int32_t wmlsOpGt(WmlsContext* context);
int32_t wmlsOpNe(WmlsContext* context);
