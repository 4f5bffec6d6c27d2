// HTTP dates (the three forms of HTTP/1.1: RFC 1123, RFC 850 and asctime)
// and the unsigned 32-bit counts of seconds since 1970-01-01 00:00:00 GMT
// that the stores keep. Dates are always GMT; 0 also means "no date".
#pragma once

#include <cstdint>

struct CUtilsDate {
  uint16_t year;
  uint8_t month;   // 1-12
  uint8_t day;     // 1-31
  uint8_t hour;    // 0-23
  uint8_t minute;  // 0-59
  uint8_t second;  // 0-59
};

// Seconds since 1970 of a date in one of the three forms, or 0.
uint32_t zdi_CUtilsDateParseHttp(const char* text);
void zdi_CUtilsDateFromSeconds(uint32_t seconds, CUtilsDate* out);
int32_t zdi_CUtilsDateIsLeapYear(uint32_t year);
// Days of the year before the first of month (1-12; 0 and larger values
// count as January); day is not used.
uint32_t zdi_CUtilsDateDaysBeforeMonth(uint32_t month, uint32_t day, int32_t leap);
// 1-12 for the first three characters jan ... dec in any case, else 0.
int32_t zdi_CUtilsDateMonthFromName(const char* text);
