// HTTP date forms, the day arithmetic and the way back to a broken-down date.
#include <gtest/gtest.h>

#include "cutils_date.h"

namespace {

// The dashed form's two-digit year needs a century: 05 reads as 2005 and 70 as 1970. An unknown
// month does not refuse the text. With Xyz read as January, 6 January 1994 is day 8771 since 1970,
// and 8771 * 86400 + 31777 gives 757846177.
TEST(CUtilsDate, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Wednesday, 06-Nov-94 08:49:37 GMT", 784111777},  // the weekday is not checked
      {"Tue, 15 Nov 1994 12:45:26 GMT", 784903526},
      {"Tuesday, 15-Nov-94 12:45:26 GMT", 784903526},
      {"Tue Nov 15 12:45:26 1994", 784903526},
      {"sun, 06 NOV 1994 08:49:37 GMT", 784111777},  // month name without case
      {"Sun, 06 Nov 1994 08:49:37 GMT (a comment)", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 GMT; x=y", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Wed, 01 Mar 2000 00:00:00 GMT", 951868800},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sunday, 02-Jan-05 03:04:05 GMT", 1104635045},  // 05 is 2005
      {"Friday, 02-Jan-70 03:04:05 GMT", 97445},       // 70 is 1970
      {"Sun, 06 Xyz 1994 08:49:37 GMT", 757846177},    // unknown month counts as January
      {"Sun, 07 Feb 2106 06:28:15 GMT", 4294967295u},
  };
  // The 1970 row expects 0, which is also the value for refused text, so a caller cannot tell the
  // two apart by the result.
  for (const auto& c : cases) EXPECT_EQ(zdi_CUtilsDateParseHttp(c.text), c.want) << c.text;
}

// Most of these texts differ from an accepted form in one detail, such as a numeric zone, a
// one-digit day without padding, or a four-digit year between dashes.
TEST(CUtilsDate, RefusesOtherTexts) {
  for (const char* t : {
           "Sun, 06 Nov 1994 08:49:37 +0000",
           "Sun, 06 Nov 1994 08:49",
           "Sun, 6 Nov 1994 08:49:37 GMT",
           "Sun,06 Nov 1994 08:49:37 GMT",
           "Sun Nov  6 08:49:37 1994 GMT",
           "Sun Nov 6 08:49:37 1994",
           "Sunday, 06-Nov-1994 08:49:37 GMT",
           "1994-11-06T08:49:37Z",
           "",
           ",",
           "Mon,",
           "Monday,",
       }) {
    EXPECT_EQ(zdi_CUtilsDateParseHttp(t), 0u) << t;
  }
  EXPECT_EQ(zdi_CUtilsDateParseHttp(nullptr), 0u);
  // Out-of-range fields are not refused but must not break the arithmetic.
  zdi_CUtilsDateParseHttp("Sun, 99 Nov 9999999999999 GMT");
  // Both results are dropped on purpose: these calls fail the test only by crashing or by tripping
  // a sanitizer.
  zdi_CUtilsDateParseHttp("Sun, -9 Nov -9999999999999999");
}

// The rows sit on edges: both ends of the leap day in 2000, the epoch, the first day change and
// the largest 32-bit count.
TEST(CUtilsDate, BackToBrokenDownDate) {
  struct Case {
    uint32_t seconds;
    CUtilsDate want;
  } cases[] = {
      {784111777, {1994, 11, 6, 8, 49, 37}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {951868799, {2000, 2, 29, 23, 59, 59}},
      {0, {1970, 1, 1, 0, 0, 0}},
      {86400, {1970, 1, 2, 0, 0, 0}},
      {1709251199, {2024, 2, 29, 23, 59, 59}},
      {4294967295u, {2106, 2, 7, 6, 28, 15}},
  };
  for (const auto& c : cases) {
    // No expected field is 9, so a field left unwritten shows up as a mismatch.
    CUtilsDate d{9, 9, 9, 9, 9, 9};
    zdi_CUtilsDateFromSeconds(c.seconds, &d);
    EXPECT_EQ(d.year, c.want.year) << c.seconds;
    EXPECT_EQ(d.month, c.want.month) << c.seconds;
    EXPECT_EQ(d.day, c.want.day) << c.seconds;
    EXPECT_EQ(d.hour, c.want.hour) << c.seconds;
    EXPECT_EQ(d.minute, c.want.minute) << c.seconds;
    EXPECT_EQ(d.second, c.want.second) << c.seconds;
  }
}

TEST(CUtilsDate, CalendarHelpers) {
  for (uint32_t y : {2000u, 2004u, 2024u, 1996u}) EXPECT_EQ(zdi_CUtilsDateIsLeapYear(y), 1) << y;
  // 1900 and 2100 divide by 100 but not by 400, so they are common years, while 2000 above is a
  // leap year.
  for (uint32_t y : {1900u, 2003u, 2100u, 1970u}) EXPECT_EQ(zdi_CUtilsDateIsLeapYear(y), 0) << y;
  EXPECT_EQ(zdi_CUtilsDateDaysBeforeMonth(1, 15, 0), 0u);
  EXPECT_EQ(zdi_CUtilsDateDaysBeforeMonth(2, 1, 1), 31u);
  EXPECT_EQ(zdi_CUtilsDateDaysBeforeMonth(3, 1, 0), 59u);
  // The last argument is the leap flag: 31 + 29 = 60 days come before March, against 31 + 28 = 59
  // without it.
  EXPECT_EQ(zdi_CUtilsDateDaysBeforeMonth(3, 1, 1), 60u);
  EXPECT_EQ(zdi_CUtilsDateDaysBeforeMonth(12, 1, 1), 335u);
  // Month 0, the value a failed name lookup gives, yields 0 days.
  EXPECT_EQ(zdi_CUtilsDateDaysBeforeMonth(0, 1, 1), 0u);
  struct Name {
    const char* text;
    int32_t month;
  } names[] = {{"Jan", 1}, {"feb", 2}, {"MAR", 3}, {"December", 12}, {"sep.", 9},
               {"ja", 0},  {"", 0},    {"xyz", 0}, {"Nov 1994", 11}};
  // Three letters decide in either case and what follows is ignored, while two are too few.
  for (const auto& n : names) EXPECT_EQ(zdi_CUtilsDateMonthFromName(n.text), n.month) << n.text;
  EXPECT_EQ(zdi_CUtilsDateMonthFromName(nullptr), 0);
}

}  // namespace
