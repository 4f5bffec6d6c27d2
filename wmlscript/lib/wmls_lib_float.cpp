// The Float library: truncation and rounding to integers, powers, square
// roots and the single-precision limits.
//
// floor, ceil and round are exact (computed on the float widened to
// double, where x + 0.5 cannot round); round takes halves toward +infinity.
// Results that do not fit a 32-bit integer, and float results that are not
// finite, are invalid.
#include <cmath>
#include <cstring>

#include "wmls_lib_push.h"
#include "wmls_stdlib.h"
#include "zdd_config.h"

namespace {

using namespace wmlslib;

// sqrt stops once two estimates differ by no more than this.
constexpr double kSqrtTolerance = 1e-6;
// Newton's step settles within a few dozen steps from any float; in single
// precision two estimates may then alternate one unit apart for ever, so
// the walk stops after this many steps with the last estimate.
constexpr int kSqrtMaxSteps = 300;

uint32_t toBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

float fromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Newton's walk towards the square root of value (at least 1e-6), from
// the estimate y, until two estimates differ by no more than the
// tolerance.
//
// Each step is (value / p + p) * 0.5 rounded to single precision. Halving
// is exact here (every operand is a normal float well above the smallest,
// as value is at least 1e-6), and rounding commutes with it, so the step
// is the same float as (value * 0.5) / p + p * 0.5: the halving of p then
// runs beside the division instead of after the sum.
inline float newtonFrom(float value, float y) {
  const float half = value * 0.5f;
  for (int step = 0; step < kSqrtMaxSteps; ++step) {
    float p = y;
    y = half / p + p * 0.5f;
    if (!(std::fabs(static_cast<double>(p) - static_cast<double>(y)) > kSqrtTolerance)) break;
  }
  return y;
}

// From value at or above this, the walk from value and the walk from one
// unit above the correctly rounded root end on the same float: a check of
// every float from here to the largest found no exception (the last one
// lies near 5.07), and the second walk takes about two steps instead of
// fifteen to seventy.
constexpr float kSqrtShortWalkFrom = 8.0f;

// The walk from the estimate y = value.
float sqrtWalk(float value) {
  if (value >= kSqrtShortWalkFrom) return newtonFrom(value, fromBits(toBits(std::sqrt(value)) + 1));
  return newtonFrom(value, value);
}

// sqrt's argument as a float: an integer converted, a float as it is; false
// for any other type.
bool sqrtArgument(const WmlsValue* v, float* value) {
  if (v->type == kWmlsTypeInteger) {
    *value = static_cast<float>(v->integer);
  } else if (v->type == kWmlsTypeFloat) {
    *value = v->floatValue;
  } else {
    return false;
  }
  return true;
}

// An integer argument as it is; a float through the rounding, then
// checked against the 32-bit range.
template <typename Round>
int32_t toInteger(WmlsContext* c, const WmlsValue* v, Round round) {
  int32_t type, i;
  float f;
  if (wmlsArgNumber(v, &type, &i, &f) != 0) return Invalid(c);
  if (type == kWmlsTypeInteger) return Integer(c, i);
  double r = round(static_cast<double>(f));
  if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) return Invalid(c);
  return Integer(c, static_cast<int32_t>(r));
}

}  // namespace

int32_t wmlsLibFloatInt(WmlsContext* c, WmlsValue* const* args) {
  return toInteger(c, args[0], [](double x) { return std::trunc(x); });
}

int32_t wmlsLibFloatFloor(WmlsContext* c, WmlsValue* const* args) {
  return toInteger(c, args[0], [](double x) { return std::floor(x); });
}

int32_t wmlsLibFloatCeil(WmlsContext* c, WmlsValue* const* args) {
  return toInteger(c, args[0], [](double x) { return std::ceil(x); });
}

int32_t wmlsLibFloatRound(WmlsContext* c, WmlsValue* const* args) {
  return toInteger(c, args[0], [](double x) { return std::floor(x + 0.5); });
}

int32_t wmlsLibFloatPow(WmlsContext* c, WmlsValue* const* args) {
  int32_t t1, t2, i1, i2;
  float f1, f2;
  if (wmlsArgNumber(args[0], &t1, &i1, &f1) != 0 || wmlsArgNumber(args[1], &t2, &i2, &f2) != 0) {
    return Invalid(c);
  }
  bool intBase = t1 == kWmlsTypeInteger, intExponent = t2 == kWmlsTypeInteger;
  if (intBase && intExponent && i1 == 0 && i2 < 0) return Invalid(c);
  if (!intBase && intExponent && f1 == 0.0f && i2 < 0) return Invalid(c);
  if (intBase && !intExponent && (i1 < 0 || (i1 == 0 && f2 < 0.0f))) return Invalid(c);
  if (!intBase && !intExponent && f1 == 0.0f && f2 < 0.0f) return Invalid(c);
  double base = intBase ? static_cast<double>(i1) : static_cast<double>(f1);
  double exponent = intExponent ? static_cast<double>(i2) : static_cast<double>(f2);
  return Float(c, static_cast<float>(zdd_MathPow(base, exponent)));
}

int32_t wmlsLibFloatSqrt(WmlsContext* c, WmlsValue* const* args) {
  float value;
  if (!sqrtArgument(args[0], &value)) return Invalid(c);
  if (value < 0.0f) return Invalid(c);
  if (static_cast<double>(value) < kSqrtTolerance) return Float(c, 0.0f);
  return Float(c, sqrtWalk(value));
}

int32_t wmlsLibFloatMaxFloat(WmlsContext* c, WmlsValue* const*) { return Float(c, fromBits(zdd_CfgGetMaxFloat())); }

int32_t wmlsLibFloatMinFloat(WmlsContext* c, WmlsValue* const*) { return Float(c, fromBits(zdd_CfgGetMinFloat())); }

bool wmlsQuickFloatSqrt(WmlsContext* c) {
  float value;
  if (!sqrtArgument(c->stack, &value) || !(value >= 0.0f)) return false;
  const float y = static_cast<double>(value) < kSqrtTolerance ? 0.0f : sqrtWalk(value);
  if (!std::isfinite(y)) return false;
  WmlsValue* slot = QuickResult(c, 1, sizeof(WmlsValue));
  if (slot == nullptr) return false;
  slot->type = kWmlsTypeFloat;
  slot->integer = 0;
  slot->floatValue = y;
  slot->text = nullptr;
  return true;
}
