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

float fromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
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
  int32_t type, i;
  float value;
  if (wmlsArgNumber(args[0], &type, &i, &value) != 0) return Invalid(c);
  if (type == kWmlsTypeInteger) value = static_cast<float>(i);
  if (value < 0.0f) return Invalid(c);
  if (static_cast<double>(value) < kSqrtTolerance) return Float(c, 0.0f);
  // Each step is (value / p + p) * 0.5 rounded to single precision. Halving
  // is exact here (every operand is a normal float well above the smallest,
  // as value is at least 1e-6), and rounding commutes with it, so the step
  // is the same float as (value * 0.5) / p + p * 0.5: the halving of p then
  // runs beside the division instead of after the sum.
  const float half = value * 0.5f;
  float y = value;
  for (int step = 0; step < kSqrtMaxSteps; ++step) {
    float p = y;
    y = half / p + p * 0.5f;
    if (!(std::fabs(static_cast<double>(p) - static_cast<double>(y)) > kSqrtTolerance)) break;
  }
  return Float(c, y);
}

int32_t wmlsLibFloatMaxFloat(WmlsContext* c, WmlsValue* const*) { return Float(c, fromBits(zdd_CfgGetMaxFloat())); }

int32_t wmlsLibFloatMinFloat(WmlsContext* c, WmlsValue* const*) { return Float(c, fromBits(zdd_CfgGetMinFloat())); }
