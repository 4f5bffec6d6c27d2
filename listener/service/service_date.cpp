// Dates of SI documents and the received time of a push.
#include "plat/clock.h"
#include "service_message.h"

namespace {

// The SI date pattern, position by position: 'd' a decimal digit, else the
// literal character.
constexpr char kDatePattern[] = "dddd-dd-ddTdd:dd:ddZ";
constexpr size_t kDateLength = sizeof(kDatePattern) - 1;

// Digits a date field is read with at most: more could not be a field of
// the pattern, and the number stays far from overflow.
constexpr int kFieldDigits = 9;

bool isLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int32_t zdi_ServiceIsValidDate(const char16_t* text) {
  if (text == nullptr) return 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    if (i >= kDateLength) return 0;
    char16_t c = text[i];
    bool ok = kDatePattern[i] == 'd' ? (c >= u'0' && c <= u'9') : c == static_cast<char16_t>(kDatePattern[i]);
    if (!ok) return 0;
  }
  return 1;
}

int32_t zdi_ServiceParseDate(const char16_t* text, PushDate* out) {
  if (text == nullptr || out == nullptr) return kPushBadArgument;
  *out = PushDate{};
  static constexpr char16_t kEnds[] = {u'-', u'-', u'T', u':', u':', u'Z'};
  uint32_t fields[6] = {};
  const char16_t* p = text;
  for (int f = 0; f < 6 && *p != 0; ++f) {
    uint32_t value = 0;
    for (int k = 0; k < kFieldDigits && *p >= u'0' && *p <= u'9'; ++k, ++p) value = value * 10 + (*p - u'0');
    fields[f] = value;
    if (*p != kEnds[f]) break;
    ++p;
  }
  out->year = static_cast<uint16_t>(fields[0]);
  out->month = static_cast<uint8_t>(fields[1]);
  out->day = static_cast<uint8_t>(fields[2]);
  out->hour = static_cast<uint8_t>(fields[3]);
  out->minute = static_cast<uint8_t>(fields[4]);
  out->second = static_cast<uint8_t>(fields[5]);
  return kPushOk;
}

// The system time (UTC) as seconds since 1970, counted in whole days and
// seconds so that no rounding of a floating day count can move it; a clock
// before 1970 or past 2106 is held at the ends of the 32-bit range.
uint32_t zdi_ServiceNow() {
  plat::SystemTime now;
  plat::GetSystemTime(&now);
  int64_t seconds = plat::DaysFromCivil(now.year, now.month, now.day) * 86400 + now.hour * 3600 + now.minute * 60 +
                    now.second;
  if (seconds < 0) return 0;
  if (seconds > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(seconds);
}

void zdi_ServiceSecondsToDate(uint32_t seconds, PushDate* out) {
  if (out == nullptr) return;
  static constexpr uint8_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t days = seconds / 86400;
  uint32_t rest = seconds % 86400;
  uint32_t year = 1970;
  for (;;) {
    uint32_t length = isLeap(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  uint32_t month = 0;
  for (;; ++month) {
    uint32_t length = kMonthDays[month] + (month == 1 && isLeap(year) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  *out = PushDate{};
  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint8_t>(month + 1);
  out->day = static_cast<uint8_t>(days + 1);
  out->hour = static_cast<uint8_t>(rest / 3600);
  out->minute = static_cast<uint8_t>(rest % 3600 / 60);
  out->second = static_cast<uint8_t>(rest % 60);
}
