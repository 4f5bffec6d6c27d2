// HTTP date reading. The form is told by the comma and the length: RFC 1123
// ("Sun, 06 Nov 1994 08:49:37 GMT") has its comma at index 3 and 25
// characters before the zone; RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") a
// comma after the full weekday and 20 characters after it; asctime ("Sun
// Nov  6 08:49:37 1994") no comma and 24 characters. Anything after a "GMT"
// that starts at index 26 or later is ignored. Fields sit at fixed offsets
// (the time relative to the end of the year, whose width varies in RFC 850)
// and are read as decimal numbers; out-of-range values are not refused but
// go into the arithmetic as they are.
#include "cutils_date.h"

#include <cstdlib>
#include <cstring>

#include "cutils_text.h"

namespace {

constexpr uint32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint32_t kSecondsPerDay = 86400;

constexpr size_t kRfc1123CommaIndex = 3;
constexpr size_t kRfc1123Length = 25;
constexpr size_t kRfc850MinCommaIndex = 6;   // "Monday" is the shortest weekday
constexpr size_t kRfc850LengthAfterComma = 20;
constexpr size_t kAsctimeLength = 24;
constexpr size_t kZoneSearchFrom = 26;

// A field that does not fit 32 bits names no date a 32-bit count can hold;
// clamping it keeps the arithmetic below defined.
int64_t readNumber(const char* text, size_t at, const char** end) {
  long v = strtol(text + at, const_cast<char**>(end), 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return v;
}

// Leap years from year 1 up to and including y (proleptic Gregorian).
int64_t leapsThrough(int64_t y) {
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  return floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400);
}

uint32_t toSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                   int64_t second) {
  bool leap = year >= 0 && zdi_CUtilsDateIsLeapYear(static_cast<uint32_t>(year)) != 0;
  uint32_t m = (month >= 1 && month <= 12) ? static_cast<uint32_t>(month) : 0;
  int64_t days = 365 * (year - 1970) + (leapsThrough(year - 1) - leapsThrough(1969)) +
                 zdi_CUtilsDateDaysBeforeMonth(m, 0, leap ? 1 : 0) + (day - 1);
  int64_t total = ((days * 24 + hour) * 60 + minute) * 60 + second;
  return static_cast<uint32_t>(total);  // modulo 2^32, as the unsigned count wraps
}

size_t effectiveLength(const char* text) {
  size_t len = strlen(text);
  if (len <= kZoneSearchFrom) return len;
  const char* zone = strstr(text + kZoneSearchFrom, "GMT");
  if (zone == nullptr) return len;
  for (const char* p = zone; p > text; --p) {
    if (cutils::isDigit(cutils::byteOf(p[-1]))) return static_cast<size_t>(p - text);
  }
  return 0;
}

}  // namespace

int32_t zdi_CUtilsDateIsLeapYear(uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

uint32_t zdi_CUtilsDateDaysBeforeMonth(uint32_t month, uint32_t day, int32_t leap) {
  if (month < 1 || month > 12) return 0;
  uint32_t days = 0;
  for (uint32_t m = 1; m < month; ++m) days += kDaysInMonth[m - 1];
  if (leap != 0 && month > 2) ++days;
  return days;
}

int32_t zdi_CUtilsDateMonthFromName(const char* text) {
  static constexpr char kNames[12][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  if (text == nullptr) return 0;
  for (int32_t i = 0; i < 12; ++i) {
    bool same = true;
    for (int k = 0; k < 3 && same; ++k) {
      same = cutils::lowerAscii(cutils::byteOf(text[k])) == static_cast<uint32_t>(kNames[i][k]);
      if (text[k] == 0) same = false;
    }
    if (same) return i + 1;
  }
  return 0;
}

uint32_t zdi_CUtilsDateParseHttp(const char* text) {
  if (text == nullptr) return 0;
  size_t len = strlen(text);
  size_t eff = effectiveLength(text);
  const char* comma = strchr(text, ',');
  const char* end = nullptr;
  if (comma == nullptr) {
    if (eff != kAsctimeLength) return 0;
    int64_t month = zdi_CUtilsDateMonthFromName(text + 4);
    int64_t day = readNumber(text, 8, &end);
    int64_t hour = readNumber(text, 11, &end);
    int64_t minute = readNumber(text, 14, &end);
    int64_t second = readNumber(text, 17, &end);
    int64_t year = readNumber(text, 20, &end);
    return toSeconds(year, month, day, hour, minute, second);
  }
  size_t c = static_cast<size_t>(comma - text);
  bool rfc1123 = c == kRfc1123CommaIndex && eff == kRfc1123Length;
  bool rfc850 = c >= kRfc850MinCommaIndex && eff == c + kRfc850LengthAfterComma;
  if (!rfc1123 && !rfc850) return 0;
  int64_t day = readNumber(text, c + 2, &end);
  int64_t month = zdi_CUtilsDateMonthFromName(text + c + 5);
  int64_t year = readNumber(text, c + 9, &end);
  // The time follows the year's last digit and one separator.
  size_t t = static_cast<size_t>(end - text) + 1;
  if (t + 7 > len) return 0;
  int64_t hour = readNumber(text, t, &end);
  int64_t minute = readNumber(text, t + 3, &end);
  int64_t second = readNumber(text, t + 6, &end);
  if (year < 70) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  return toSeconds(year, month, day, hour, minute, second);
}

void zdi_CUtilsDateFromSeconds(uint32_t seconds, CUtilsDate* out) {
  if (out == nullptr) return;
  memset(out, 0, sizeof *out);
  uint32_t rest = seconds;
  uint32_t year = 1970;
  while (true) {
    uint32_t span = (zdi_CUtilsDateIsLeapYear(year) ? 366 : 365) * kSecondsPerDay;
    if (rest < span) break;
    rest -= span;
    ++year;
  }
  bool leap = zdi_CUtilsDateIsLeapYear(year) != 0;
  uint32_t month = 1;
  while (true) {
    uint32_t days = kDaysInMonth[month - 1] + (leap && month == 2 ? 1 : 0);
    if (rest < days * kSecondsPerDay) break;
    rest -= days * kSecondsPerDay;
    ++month;
  }
  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(rest / kSecondsPerDay + 1);
  rest %= kSecondsPerDay;
  out->hour = static_cast<uint8_t>(rest / 3600);
  rest %= 3600;
  out->minute = static_cast<uint8_t>(rest / 60);
  out->second = static_cast<uint8_t>(rest % 60);
}
