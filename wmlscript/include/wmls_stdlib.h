// The bodies of the Lang, Float and String library functions, as the
// library table calls them: arguments in call order, one result pushed.
#pragma once

#include <cstdint>

#include "wmls_context.h"

// The character set the interpreter reports: IANA MIBenum 4, ISO-8859-1.
inline constexpr int32_t kWmlsCharacterSet = 4;

// arguments[0] is the first argument of the call. invokeWith has already popped the values and
// frees their texts once the body returns, so a body must neither free nor keep them.
#define WMLS_LIB_BODY(name) int32_t name(WmlsContext* context, WmlsValue* const* arguments)

WMLS_LIB_BODY(wmlsLibLangAbs);
WMLS_LIB_BODY(wmlsLibLangMin);
WMLS_LIB_BODY(wmlsLibLangMax);
WMLS_LIB_BODY(wmlsLibLangParseInt);
WMLS_LIB_BODY(wmlsLibLangParseFloat);
WMLS_LIB_BODY(wmlsLibLangIsInt);
WMLS_LIB_BODY(wmlsLibLangIsFloat);
WMLS_LIB_BODY(wmlsLibLangMaxInt);
WMLS_LIB_BODY(wmlsLibLangMinInt);
WMLS_LIB_BODY(wmlsLibLangFloat);
// The rows of exit and abort set leavesArgument, so their argument is still the live top stack
// entry, and a push may move it.
WMLS_LIB_BODY(wmlsLibLangExit);
WMLS_LIB_BODY(wmlsLibLangAbort);
WMLS_LIB_BODY(wmlsLibLangRandom);
WMLS_LIB_BODY(wmlsLibLangSeed);
WMLS_LIB_BODY(wmlsLibLangCharacterSet);

WMLS_LIB_BODY(wmlsLibFloatInt);
WMLS_LIB_BODY(wmlsLibFloatFloor);
WMLS_LIB_BODY(wmlsLibFloatCeil);
WMLS_LIB_BODY(wmlsLibFloatPow);
WMLS_LIB_BODY(wmlsLibFloatRound);
WMLS_LIB_BODY(wmlsLibFloatSqrt);
WMLS_LIB_BODY(wmlsLibFloatMaxFloat);
WMLS_LIB_BODY(wmlsLibFloatMinFloat);

WMLS_LIB_BODY(wmlsLibStringLength);
WMLS_LIB_BODY(wmlsLibStringIsEmpty);
WMLS_LIB_BODY(wmlsLibStringCharAt);
WMLS_LIB_BODY(wmlsLibStringSubString);
WMLS_LIB_BODY(wmlsLibStringFind);
WMLS_LIB_BODY(wmlsLibStringReplace);
WMLS_LIB_BODY(wmlsLibStringElements);
WMLS_LIB_BODY(wmlsLibStringElementAt);
WMLS_LIB_BODY(wmlsLibStringRemoveAt);
WMLS_LIB_BODY(wmlsLibStringReplaceAt);
WMLS_LIB_BODY(wmlsLibStringInsertAt);
WMLS_LIB_BODY(wmlsLibStringSqueeze);
WMLS_LIB_BODY(wmlsLibStringTrim);
WMLS_LIB_BODY(wmlsLibStringCompare);
WMLS_LIB_BODY(wmlsLibStringToString);
WMLS_LIB_BODY(wmlsLibStringFormat);

#undef WMLS_LIB_BODY

// wmlsCallLibrary tries these first, with the arguments still on the stack. True ends the call
// with 0; false goes on to the ordinary body, which needs the arguments still in place. With two
// values for subString's three, the quick form is skipped and both are dropped with
// kWmlsStackEmpty.
bool wmlsQuickFloatSqrt(WmlsContext* context);
bool wmlsQuickStringLength(WmlsContext* context);
bool wmlsQuickStringSubString(WmlsContext* context);
bool wmlsQuickStringFormat(WmlsContext* context);
