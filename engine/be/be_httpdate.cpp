// HTTP dates, caching directives and the lifetime they give a response,
// with the small text helpers the engine's files share. Nothing here keeps
// state or calls out of the engine, so the fuzz targets reach it alone.
//
// HTTP dates are read by choosing the layout from the text (RFC 850 when it
// has "GMT" and a '-', RFC 1123 with "GMT" and a ',', the zone-before-year
// form otherwise with "GMT" or "BST", else asctime), splitting it into
// fields at runs of one separator, and turning the fields into seconds.
// Cache-Control values are comma-separated directives, each read wherever it
// stands in the value.
#include <cstring>

#include "be_internal.h"
#include "cutils_charset.h"
#include "zdd_config.h"

namespace {

// The date parser keeps at most this many characters of a field.
constexpr uint32_t kDateFieldMax = 9;
constexpr uint32_t kDateFieldsMax = 6;
// A max-age saturates here: the stores keep it in 31 bits.
constexpr uint32_t kMaxAgeMax = 0x7FFFFFFF;
// Digits of a number read from a header; more than enough for 2^31.
constexpr uint32_t kNumberDigitsMax = 25;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- HTTP dates

struct DateFields {
  char text[kDateFieldsMax][kDateFieldMax + 1];
  uint32_t count;
};

void Split(const char* text, char separator, uint32_t wanted, DateFields* out) {
  *out = DateFields{};
  const char* p = text;
  while (out->count < wanted) {
    while (*p == separator) ++p;
    if (*p == '\0') break;
    uint32_t n = 0;
    while (*p != '\0' && *p != separator) {
      if (n < kDateFieldMax) out->text[out->count][n++] = *p;
      ++p;
    }
    out->text[out->count][n] = '\0';
    ++out->count;
  }
}

uint32_t MonthOf(const char* name) {
  static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  if (std::strlen(name) < 3) return 0;
  for (uint32_t m = 0; m < 12; ++m)
    if (Lower(name[0]) == kMonths[m][0] && Lower(name[1]) == kMonths[m][1] && Lower(name[2]) == kMonths[m][2])
      return m + 1;
  return 0;
}

// Decimal digits of a field; anything else ends the number.
uint32_t Number(const char* text) {
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

bool IsLeap(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

uint32_t beMakeTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
  if (year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0) return 0;
  // Two-digit years: 00-69 are this century, 70-99 the last.
  if (year < 100) year += year < 70 ? 2000 : 1900;
  if (year <= 1970 || month < 1 || month > 12) return 0;
  // The clock's scale ends in 2106.
  constexpr uint32_t kLastYear = 2106;
  if (year > kLastYear) return 0;
  static constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint64_t days = 0;
  for (uint32_t y = 1970; y < year; ++y) days += IsLeap(y) ? 366 : 365;
  for (uint32_t m = 1; m < month; ++m) days += kMonthDays[m - 1] + (m == 2 && IsLeap(year) ? 1 : 0);
  const int64_t total = static_cast<int64_t>(days + day) * 86400 - 86400 + int64_t{hour} * 3600 +
                        int64_t{minute} * 60 + second;
  if (total < 0 || total > UINT32_MAX) return 0;
  return static_cast<uint32_t>(total);
}

int32_t beParseHttpDate(const char* text, uint32_t* outSeconds) {
  if (!text || !outSeconds) return kBeBadArgument;
  *outSeconds = 0;
  const bool gmt = std::strstr(text, "GMT") != nullptr;
  uint32_t day = 0, month = 0, year = 0;
  const char* time = nullptr;
  DateFields f;
  DateFields timeFields{};
  if (gmt && std::strchr(text, '-')) {
    Split(text, ' ', 4, &f);
    if (f.count != 4) return kBeOk;
    DateFields date;
    Split(f.text[1], '-', 3, &date);
    if (date.count != 3) return kBeOk;
    day = Number(date.text[0]);
    month = MonthOf(date.text[1]);
    year = Number(date.text[2]);
    time = f.text[2];
  } else if (gmt && std::strchr(text, ',')) {
    Split(text, ' ', 6, &f);
    if (f.count != 6) return kBeOk;
    day = Number(f.text[1]);
    month = MonthOf(f.text[2]);
    year = Number(f.text[3]);
    time = f.text[4];
  } else if (gmt || std::strstr(text, "BST")) {
    Split(text, ' ', 6, &f);
    if (f.count != 6) return kBeOk;
    month = MonthOf(f.text[1]);
    day = Number(f.text[2]);
    time = f.text[3];
    year = Number(f.text[5]);
  } else {
    Split(text, ' ', 5, &f);
    if (f.count != 5) return kBeOk;
    month = MonthOf(f.text[1]);
    day = Number(f.text[2]);
    time = f.text[3];
    year = Number(f.text[4]);
  }
  if (month == 0) return kBeOk;
  Split(time, ':', 3, &timeFields);
  if (timeFields.count != 3) return kBeOk;
  *outSeconds = beMakeTime(year, month, day, Number(timeFields.text[0]), Number(timeFields.text[1]),
                           Number(timeFields.text[2]));
  return kBeOk;
}

// ---- Directives

void beParseCacheControl(const char* value, BeCacheDirectives* d) {
  if (!value || !d) return;
  const char* p = value;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p && *p != ',') ++p;
    // One directive: [start, p).
    const size_t n = static_cast<size_t>(p - start);
    auto is = [&](const char* word) {
      const size_t w = std::strlen(word);
      if (n < w) return false;
      for (size_t i = 0; i < w; ++i)
        if (Lower(start[i]) != word[i]) return false;
      // The word must end the directive's name.
      const char next = n > w ? start[w] : '\0';
      return next == '\0' || next == '=' || next == ' ' || next == '\t' || next == ';';
    };
    if (is("no-cache") || is("no-store")) {
      d->cacheable = 0;
    } else if (is("must-revalidate")) {
      d->revalidate = 1;
    } else if (is("max-age")) {
      const char* q = start + 7;
      while (q < p && (*q == ' ' || *q == '\t')) ++q;
      uint64_t age = 0;
      uint32_t digits = 0;
      if (q < p && *q == '=') {
        ++q;
        while (q < p && (*q == ' ' || *q == '\t')) ++q;
        while (q < p && *q >= '0' && *q <= '9') {
          if (digits < kNumberDigitsMax) age = age * 10 + static_cast<uint32_t>(*q - '0');
          if (age > kMaxAgeMax) age = kMaxAgeMax;
          ++digits;
          ++q;
        }
      }
      d->maxAgeGiven = 1;
      d->maxAge = static_cast<uint32_t>(age);
      if (age < 1) d->revalidate = 0;
    }
  }
}

// A header's value as a number: byte, integer, or the digits of a text.
bool beHeaderNumber(const CUtilsNVList* h, uint32_t* out) {
  switch (h->type) {
    case kNVTypeByte: *out = h->value.byteValue; return true;
    case kNVTypeInt: *out = h->value.intValue < 0 ? 0 : static_cast<uint32_t>(h->value.intValue); return true;
    case kNVTypeWord: *out = h->value.word > UINT32_MAX ? 0 : static_cast<uint32_t>(h->value.word); return true;
    case kNVTypeStr:
      if (!h->value.str) return false;
      *out = Number(h->value.str);
      return true;
    case kNVTypeWStr: {
      if (!h->value.wstr) return false;
      uint64_t v = 0;
      for (const char16_t* p = h->value.wstr; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + static_cast<uint32_t>(*p - u'0');
        if (v > UINT32_MAX) v = UINT32_MAX;
      }
      *out = static_cast<uint32_t>(v);
      return true;
    }
    default: return false;
  }
}

void beGetCacheExpiry(const CUtilsNVList* headers, uint32_t responseDate, BeExpiry* out) {
  *out = BeExpiry{};
  out->lifetime = static_cast<uint32_t>(zdd_CfgGetDefaultMaxAge());
  BeCacheDirectives d{1, 0, 0, 0};
  bool validator = false;
  bool expiresGiven = false;
  uint32_t expires = 0;
  for (const CUtilsNVList* h = headers; h; h = h->next) {
    if (!h->name) continue;
    const bool text = h->type == kNVTypeStr && h->value.str;
    if (beEqualsNoCase(h->name, "Cache-Control") || beEqualsNoCase(h->name, "Pragma")) {
      if (text) beParseCacheControl(h->value.str, &d);
    } else if (beEqualsNoCase(h->name, "Last-Modified") || beEqualsNoCase(h->name, "ETag")) {
      d.revalidate = 1;
      validator = true;
    } else if (beEqualsNoCase(h->name, "Expires")) {
      uint32_t value = 0;
      if (h->type == kNVTypeInt) value = h->value.intValue < 0 ? 0 : static_cast<uint32_t>(h->value.intValue);
      else if (h->type == kNVTypeWord) value = h->value.word > UINT32_MAX ? 0 : static_cast<uint32_t>(h->value.word);
      else if (text) beParseHttpDate(h->value.str, &value);
      else continue;
      out->lifetime = value;
      if (value >= 1) {
        expiresGiven = true;
        expires = value;
      }
    } else if (beEqualsNoCase(h->name, "X-Keltrana-Content")) {
      if (text && beStartsWithNoCase(h->value.str, "Portal")) out->portal = 1;
    }
  }
  if (expiresGiven) out->lifetime = expires > responseDate ? expires - responseDate : 0;
  if (d.maxAgeGiven) out->lifetime = d.maxAge;
  if (d.revalidate && !validator) d.revalidate = 0;
  out->cacheable = d.cacheable;
  out->revalidate = d.revalidate;
}

// ---- Text helpers

uint32_t beWStrLen(const char16_t* text) {
  uint32_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

char* beToUtf8(MemContext* mem, const char16_t* text) {
  const uint32_t units = beWStrLen(text);
  // Three bytes per unit at most (a pair of units makes four).
  const uint64_t capacity = uint64_t{units} * 3 + 1;
  if (capacity > INT32_MAX) return nullptr;
  auto* out = static_cast<char*>(zdi_CUtilsMemAlloc(mem, static_cast<uint32_t>(capacity), 1));
  if (!out) return nullptr;
  int32_t count = static_cast<int32_t>(capacity);
  if (units > 0 && zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out) != 0) {
    zdi_CUtilsMemFree(mem, out);
    return nullptr;
  }
  return out;
}

bool beStartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text == '\0' || Lower(*text) != Lower(*prefix)) return false;
  return true;
}

bool beEqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

const char* beFindNoCase(const char* text, const char* word) {
  if (!text || !word) return nullptr;
  for (const char* p = text; *p; ++p)
    if (beStartsWithNoCase(p, word)) return p;
  return nullptr;
}

const CUtilsNVList* beFindHeader(const CUtilsNVList* list, const char* name) {
  for (const CUtilsNVList* h = list; h; h = h->next)
    if (h->name && beEqualsNoCase(h->name, name)) return h;
  return nullptr;
}

