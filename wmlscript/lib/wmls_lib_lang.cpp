// The Lang library: limits, number parsing and testing, abs, min and max,
// the run's end, the pseudo-random generator and the character set.
//
// min and max compare their arguments exactly (both widened to double,
// which holds every 32-bit integer and every float) and hand back the
// chosen argument as it came. random draws from the C library's generator
// without reseeding it; only seed seeds it.
#include <cstdlib>

#include "wmls_lib_push.h"
#include "wmls_stdlib.h"

namespace {

using namespace wmlslib;

double exact(const WmlsValue* v) {
  return v->type == kWmlsTypeInteger ? static_cast<double>(v->integer) : static_cast<double>(v->floatValue);
}

int32_t pushSame(WmlsContext* c, const WmlsValue* v) {
  return v->type == kWmlsTypeInteger ? Integer(c, v->integer) : Float(c, v->floatValue);
}

// min (selector 0) and max (selector 1); ties give value1.
int32_t wmlsLibLangMinMax(WmlsContext* c, WmlsValue* const* args, int selector) {
  int32_t t1, t2, i;
  float f;
  if (wmlsArgNumber(args[0], &t1, &i, &f) != 0 || wmlsArgNumber(args[1], &t2, &i, &f) != 0) return Invalid(c);
  double v1 = exact(args[0]), v2 = exact(args[1]);
  bool takeSecond = selector == 0 ? v2 < v1 : v2 > v1;
  return pushSame(c, takeSecond ? args[1] : args[0]);
}

// parseInt (selector 0) and parseFloat (selector 1).
int32_t wmlsLibLangParseNumber(WmlsContext* c, WmlsValue* const* args, int selector) {
  const char* text;
  if (wmlsArgString(args[0], &text) != 0) return Invalid(c);
  int32_t error = 0;
  if (selector == 0) {
    int32_t v = wmlsStrToInt(text, &error);
    return error != 0 ? Invalid(c) : Integer(c, v);
  }
  float v = wmlsStrToFloat(text, &error);
  return error != 0 ? Invalid(c) : Float(c, v);
}

// isInt (selector 0) and isFloat (selector 1).
int32_t wmlsLibLangIsNumber(WmlsContext* c, WmlsValue* const* args, int selector) {
  const WmlsValue* v = args[0];
  switch (v->type) {
    case kWmlsTypeInteger:
    case kWmlsTypeFloat: return Boolean(c, true);
    case kWmlsTypeString: {
      int32_t error = 0;
      if (selector == 0) {
        wmlsStrToInt(v->text, &error);
      } else {
        wmlsStrToFloat(v->text, &error);
      }
      return Boolean(c, error == 0);
    }
    case kWmlsTypeBoolean: return Boolean(c, false);
    default: return Invalid(c);
  }
}

// A number argument as an integer, floats truncated: false when it is not
// a number or does not fit 32 bits.
bool truncatedNumber(const WmlsValue* v, int32_t* out) {
  int32_t type;
  float f;
  if (wmlsArgNumber(v, &type, out, &f) != 0) return false;
  return type == kWmlsTypeInteger || wmlsFloatToInteger(f, out) == 0;
}

}  // namespace

int32_t wmlsLibLangAbs(WmlsContext* c, WmlsValue* const* args) {
  int32_t type, i;
  float f;
  if (wmlsArgNumber(args[0], &type, &i, &f) != 0) return Invalid(c);
  if (type == kWmlsTypeInteger) {
    // The larger of the value and its negation; -2^31 negates to itself.
    auto negated = static_cast<int32_t>(0u - static_cast<uint32_t>(i));
    return Integer(c, negated > i ? negated : i);
  }
  return Float(c, f < 0.0f ? f * -1.0f : f);
}

int32_t wmlsLibLangMin(WmlsContext* c, WmlsValue* const* args) { return wmlsLibLangMinMax(c, args, 0); }
int32_t wmlsLibLangMax(WmlsContext* c, WmlsValue* const* args) { return wmlsLibLangMinMax(c, args, 1); }
int32_t wmlsLibLangParseInt(WmlsContext* c, WmlsValue* const* args) { return wmlsLibLangParseNumber(c, args, 0); }
int32_t wmlsLibLangParseFloat(WmlsContext* c, WmlsValue* const* args) {
  return wmlsLibLangParseNumber(c, args, 1);
}
int32_t wmlsLibLangIsInt(WmlsContext* c, WmlsValue* const* args) { return wmlsLibLangIsNumber(c, args, 0); }
int32_t wmlsLibLangIsFloat(WmlsContext* c, WmlsValue* const* args) { return wmlsLibLangIsNumber(c, args, 1); }

int32_t wmlsLibLangMaxInt(WmlsContext* c, WmlsValue* const*) { return Integer(c, INT32_MAX); }

int32_t wmlsLibLangMinInt(WmlsContext* c, WmlsValue* const*) { return Integer(c, INT32_MIN); }

int32_t wmlsLibLangFloat(WmlsContext* c, WmlsValue* const*) { return Boolean(c, true); }

int32_t wmlsLibLangExit(WmlsContext* c, WmlsValue* const*) {
  if (c->scriptCall != nullptr) c->scriptCall->exitFlag = 1;
  return kWmlsRunAborted;
}

int32_t wmlsLibLangAbort(WmlsContext*, WmlsValue* const*) { return kWmlsRunAborted; }

int32_t wmlsLibLangRandom(WmlsContext* c, WmlsValue* const* args) {
  int32_t value;
  if (!truncatedNumber(args[0], &value) || value < 0) return Invalid(c);
  if (value == 0) return Integer(c, 0);
  return Integer(c, std::rand() % value);
}

int32_t wmlsLibLangSeed(WmlsContext* c, WmlsValue* const* args) {
  int32_t value;
  if (!truncatedNumber(args[0], &value)) return Invalid(c);
  if (value >= 0) std::srand(static_cast<unsigned>(value));
  return Text(c, "");
}

int32_t wmlsLibLangCharacterSet(WmlsContext* c, WmlsValue* const*) { return Integer(c, kWmlsCharacterSet); }
