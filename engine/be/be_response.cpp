// Responses: what the headers of an answer make of it (a 304 for a cached
// copy, content the display engine shows, content for the shell, an error),
// the content decoder, the response date, the caching decision, cookies, and
// the meta http-equiv directives that concern the cache and cookies.
//
// HTTP dates are read by choosing the layout from the text (RFC 850 when it
// has "GMT" and a '-', RFC 1123 with "GMT" and a ',', the zone-before-year
// form otherwise with "GMT" or "BST", else asctime), splitting it into
// fields at runs of one separator, and turning the fields into seconds.
// Cache-Control values are comma-separated directives, each read wherever it
// stands in the value.
#include <cstring>

#include "be_internal.h"
#include "mime_msg.h"
#include "mime_wsp.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusNotModified = 304;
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

namespace {

// A header's value as a number: byte, integer, or the digits of a text.
bool NumberOf(const CUtilsNVList* h, uint32_t* out) {
  switch (h->type) {
    case kNVTypeByte: *out = h->value.byteValue; return true;
    case kNVTypeInt: *out = h->value.intValue < 0 ? 0 : static_cast<uint32_t>(h->value.intValue); return true;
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

}  // namespace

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
  if (units > 0) {
    int32_t count = static_cast<int32_t>(capacity - 1);
    if (zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out) != 0 || count < 0 ||
        static_cast<uint64_t>(count) >= capacity) {
      zdi_CUtilsMemFree(mem, out);
      return nullptr;
    }
    out[count] = '\0';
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

// ---- Header blocks

int32_t beParseResponseHeaders(BeInstance* be, BeRequest* r, const uint8_t* block, uint32_t length, uint8_t wsp) {
  beFreeParser(be, r);
  // A head larger than the HTTP reader allows is not read at all.
  if (!block || length == 0 || length > kMimeHeadMax) return kBeBadArgument;
  int32_t status;
  if (wsp) {
    WspHeaderBlock* b = nullptr;
    status = mimeCreateWspHeaders(block, length, 0, be->mem, &b);
    if (status != kBeOk) return status;
    r->parser.wsp = b;
    status = mimeDecodeWspHeaders(b, kMimeWspModeText, &r->headers);
  } else {
    HttpHeaderBlock* b = nullptr;
    status = mimeCreateHttpHeaders(reinterpret_cast<const char*>(block), length, 0, be->mem, &b);
    if (status != kBeOk) return status;
    r->parser.http = b;
    status = mimeParseHttpHeaders(b, 0, &r->headers);
  }
  if (status != kBeOk) {
    beFreeParser(be, r);
    return status == kBeOutOfMemory ? status : kBeBadArgument;
  }
  return kBeOk;
}

void beFreeParser(BeInstance*, BeRequest* r) {
  if (r->parser.http) mimeFreeHttpHeaders(r->parser.http);
  if (r->parser.wsp) mimeFreeWspHeaders(r->parser.wsp);
  r->parser = BeHeaderParser{};
  r->headers = nullptr;
}

// ---- Cookies

int32_t beGetCookieHeaders(BeInstance* be, const char16_t* url, CUtilsNVList** outList) {
  *outList = nullptr;
  if (!be->cookies) return kBeOk;
  char* narrow = nullptr;
  if (zdi_CUtilsWStrToStrAlloc(be->mem, url, &narrow) != kBeOk || !narrow) return kBeOutOfMemory;
  CookieHeaderNode* cookies = nullptr;
  int32_t status = cookieGetForUrl(be->cookies, narrow, &cookies);
  zdi_CUtilsMemFree(be->mem, narrow);
  if (status != kBeOk) {
    cookieFreeHeaderList(be->cookies, cookies);
    return status == kBeOutOfMemory ? status : kBeOk;
  }
  CUtilsNVList* head = nullptr;
  CUtilsNVList** tail = &head;
  for (CookieHeaderNode* c = cookies; c; c = c->next) {
    auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(CUtilsNVList)));
    if (node) {
      node->name = zdi_CUtilsStrDup(be->mem, "cookie");
      node->type = kNVTypeStr;
      node->value.str = zdi_CUtilsStrDup(be->mem, c->text ? c->text : "");
    }
    if (!node || !node->name || !node->value.str) {
      zdi_CUtilsNVListFree(be->mem, node);
      zdi_CUtilsNVListFree(be->mem, head);
      cookieFreeHeaderList(be->cookies, cookies);
      return kBeOutOfMemory;
    }
    *tail = node;
    tail = &node->next;
  }
  cookieFreeHeaderList(be->cookies, cookies);
  *outList = head;
  return kBeOk;
}

namespace {

int32_t beStoreCookies(BeInstance* be, BeRequest* r) {
  if (!be->cookies) return kBeOk;
  char* url = nullptr;
  for (const CUtilsNVList* h = r->headers; h; h = h->next) {
    if (!h->name || (h->name[0] != 's' && h->name[0] != 'S')) continue;
    if (!beEqualsNoCase(h->name, "set-cookie") && !beEqualsNoCase(h->name, "set-cookie2")) continue;
    if (h->type != kNVTypeStr || !h->value.str) continue;
    if (!url && (zdi_CUtilsWStrToStrAlloc(be->mem, r->url, &url) != kBeOk || !url)) return kBeOutOfMemory;
    const int32_t status = cookieAccept(be->cookies, url, r->responseDate, h->value.str);
    if (status != kBeOk) {
      zdi_CUtilsMemFree(be->mem, url);
      return status == kBeOutOfMemory ? status : kBeOk;
    }
  }
  zdi_CUtilsMemFree(be->mem, url);
  return kBeOk;
}

void beGetResponseDate(BeRequest* r) {
  r->responseDate = zdd_GetTimeSeconds();
  for (const CUtilsNVList* h = r->headers; h; h = h->next) {
    if (!h->name || !beStartsWithNoCase(h->name, "Date")) continue;
    if (h->type == kNVTypeInt) {
      if (h->value.intValue >= 0) r->responseDate = static_cast<uint32_t>(h->value.intValue);
    } else if (h->type == kNVTypeStr && h->value.str) {
      uint32_t seconds = 0;
      beParseHttpDate(h->value.str, &seconds);
      // An unreadable date counts as none.
      if (seconds > 0) r->responseDate = seconds;
    }
    return;
  }
}

bool CachedStatus(uint32_t status) {
  return status == 200 || status == 203 || status == 206 || status == 300 || status == 301 || status == 410;
}

void beCacheResponse(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  if (!be->cache || !CachedStatus(r->httpStatus)) return;
  uint32_t contentLength = 0;
  if (const CUtilsNVList* h = beFindHeader(r->headers, "Content-Length")) NumberOf(h, &contentLength);
  if (r->inflater) contentLength = 0;
  BeExpiry expiry{};
  beGetCacheExpiry(r->headers, r->responseDate, &expiry);
  if (!expiry.cacheable || expiry.lifetime == 0) return;
  char* url = beToUtf8(be->mem, r->url);
  if (!url) return;
  CachePageInfo page{};
  page.url = url;
  page.headers = const_cast<char*>(reinterpret_cast<const char*>(info->headers));
  page.headersLength = info->headerLength;
  page.requestFlag = info->wspEncoded;
  page.contentLength = contentLength;
  page.contentType = r->contentType;
  page.maxAge = expiry.lifetime;
  page.revalidate = expiry.revalidate;
  page.method = r->kind == kDeRequestKindPage || r->kind == kDeRequestKindFrameHeld || r->kind == kDeRequestKindFrame;
  CacheAddHandle* handle = nullptr;
  if (zdi_CacheAddHeader(be->cache, &page, expiry.portal, &handle) == kBeOk && handle) {
    r->addHandle = handle;
    r->cacheable = 1;
  }
  zdi_CUtilsMemFree(be->mem, url);
}

// Content the display engine does not show.
int32_t NotShown(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  if (!r->topLevelPage) return kDeTypeNotShown;
  r->forShell = 1;
  r->source = kBeSourceNetwork;
  r->httpStatus = info->httpStatus;
  r->contentLength = info->contentLength;
  r->wspHeaders = info->wspEncoded;
  if (info->headers && info->headerLength > 0 && info->headerLength <= kMimeHeadMax) {
    zdi_CUtilsMemFree(be->mem, r->rawHeaders);
    r->rawHeaders = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(be->mem, info->headerLength, 1));
    if (!r->rawHeaders) return kBeOutOfMemory;
    std::memcpy(r->rawHeaders, info->headers, info->headerLength);
    r->rawHeaderLength = info->headerLength;
  }
  BeAppContent head = beAppPart(r->requestId, kBeAppPartHeaders, kBeOk);
  head.headerLength = r->rawHeaderLength;
  head.contentLength = info->contentLength;
  head.httpStatus = info->httpStatus;
  head.wspHeaders = info->wspEncoded;
  head.contentType = info->contentType;
  head.headers = r->rawHeaders;
  head.url = r->url;
  const int32_t status = beRaise(be, r->ownerWindow, kBeAppContentForShell, &head);
  if (status == kBeContinuesLater) {
    // Nothing resumes a suspended fetch: it ends here as a stop does, and the
    // display engine learns that the content went to the shell.
    zdi_CommunicationStopRequest(be->session, r->requestId);
    r->finished = 1;
    beReportAppContent(r->requestId, r, be);
    return kBeContinuesLater;
  }
  return status;
}

int32_t HeadersOfAppRequest(BeInstance* be, const CommHeaderInfo* info) {
  BeAppContent head = beAppPart(info->requestId, kBeAppPartHeaders, kBeOk);
  head.headerLength = info->headerLength;
  head.contentLength = info->contentLength;
  head.httpStatus = info->httpStatus;
  head.wspHeaders = info->wspEncoded;
  head.contentType = info->contentType;
  head.headers = info->headers;
  head.url = info->url;
  const int32_t status = beRaise(be, nullptr, kBeAppAppRequestContent, &head);
  return status == kBeOutOfMemory ? status : kBeOk;
}

int32_t ShownHeaders(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  if (!info->contentType || !info->contentType[0]) return NotShown(be, r, info);
  if (info->httpStatus == kStatusOk) {
    DeContext* de = be->currentEngine ? be->currentEngine->context : nullptr;
    uint32_t contentClass = 0;
    const int32_t check =
        de ? zdi_DECheckContentType(de, info->contentType, info->contentLength, r->kind, &contentClass) : kBeOk;
    if (check != kBeOk) return NotShown(be, r, info);
  }
  zdi_CUtilsMemFree(be->mem, r->contentType);
  r->contentType = zdi_CUtilsStrDup(be->mem, info->contentType);
  if (!r->contentType) return kBeOutOfMemory;
  r->httpStatus = info->httpStatus;
  r->wspHeaders = info->wspEncoded;
  r->source = kBeSourceNetwork;
  r->contentLength = info->contentLength;
  if (!info->headers || info->headerLength == 0) return kBeOk;
  int32_t status = beParseResponseHeaders(be, r, info->headers, info->headerLength, info->wspEncoded);
  if (status == kBeOutOfMemory) return status;
  if (status != kBeOk) return kBeOk;
  if (const CUtilsNVList* enc = beFindHeader(r->headers, "content-encoding")) {
    if (enc->type == kNVTypeStr && enc->value.str &&
        (beFindNoCase(enc->value.str, "deflate") || beFindNoCase(enc->value.str, "gzip"))) {
      const char* mode = beFindNoCase(enc->value.str, "gzip") ? "gzip" : "deflate";
      status = zdi_CUtilsInflateOpen(r->requestId, mode, kCUtilsInflateEngineOutputSize, &r->inflater);
      if (status != kBeOk) return status;
    }
  }
  beGetResponseDate(r);
  const CommRequest* sent = zdi_CommunicationGetRequest(be->session, r->requestId);
  if (sent && sent->bodyLength == 0 && sent->methodFlag != kCommMethodPost) beCacheResponse(be, r, info);
  status = beStoreCookies(be, r);
  return status == kBeOutOfMemory ? status : kBeOk;
}

}  // namespace

int32_t beHandleHeaderInd(BeInstance* be, const CommHeaderInfo* info) {
  if (beFindAppRequest(be, info->requestId)) return HeadersOfAppRequest(be, info);
  BeRequest* r = beFindRequest(be, info->requestId);
  if (!r || r->source != kBeSourceNetwork) return kBeOk;
  if (r->revalidation && info->httpStatus == kStatusNotModified) {
    // A failure of the serving step has ended the request already.
    return beHandleNotModified(be, r, info);
  }
  if (r->revalidation) {
    beReleaseRevalidation(be, r);
    beFreeParser(be, r);
    zdi_CUtilsMemFree(be->mem, r->rawHeaders);
    r->rawHeaders = nullptr;
    r->rawHeaderLength = 0;
    r->forShell = 0;
  }
  int32_t status = ShownHeaders(be, r, info);
  if (status != kBeOk && status != kBeContinuesLater) beEndRequest(be, r->requestId, status);
  return status == kBeContinuesLater ? kBeOk : status;
}

int32_t beHandleBodyInd(BeInstance* be, BeRequest* r, const CommBodyInfo* info) {
  if (r->finished) return kBeOk;
  const uint32_t id = r->requestId;
  CUtilsInflateInput in{info->data, info->dataLength, info->moreParts};
  CUtilsInflateOutput out{};
  int32_t code = zdi_CUtilsInflateFeed(r->inflater, &in, &out);
  while (code == kCUtilsInflateOutputFull || code == kCUtilsInflateInputUsed) {
    if (code == kCUtilsInflateInputUsed && out.length == 0 && out.more == 1) {
      code = kBeOk;
      break;
    }
    r->pieceData = const_cast<uint8_t*>(out.data);
    r->pieceLength = out.length;
    const int32_t delivered = beDeliverBody(be, r, r->pieceData, out.length, out.more);
    // The display engine may have finished with the request meanwhile.
    if (beFindRequest(be, id) != r) return delivered;
    if (delivered != kBeOk) {
      code = delivered;
      break;
    }
    if (code == kCUtilsInflateInputUsed || !out.more) {
      code = kBeOk;
      break;
    }
    code = zdi_CUtilsInflateContinue(r->inflater, &out);
  }
  r->pieceData = nullptr;
  r->pieceLength = 0;
  if (code == kBeOk) return kBeOk;
  if (code == kCUtilsInflateNeedInput && info->moreParts) return kBeOk;
  beEndRequest(be, id, code);
  return code;
}

// ---- Meta http-equiv

int32_t beHandleHttpEquiv(BeInstance* be, const DeHttpEquivRecord* record) {
  if (!record || !record->name || !record->value) return kBeOk;
  char* name = nullptr;
  char* value = nullptr;
  if (zdi_CUtilsWStrToStrAlloc(be->mem, record->name, &name) != kBeOk || !name) return kBeOutOfMemory;
  if (zdi_CUtilsWStrToStrAlloc(be->mem, record->value, &value) != kBeOk || !value) {
    zdi_CUtilsMemFree(be->mem, name);
    return kBeOutOfMemory;
  }
  int32_t result = kBeOk;
  char* url = nullptr;
  const bool cacheControl = beEqualsNoCase(name, "Cache-Control") || beEqualsNoCase(name, "Pragma");
  const bool expires = beEqualsNoCase(name, "Expires");
  if ((cacheControl || expires) && be->cache) {
    url = beToUtf8(be->mem, record->pageUrl);
    if (!url) result = kBeOutOfMemory;
  }
  if (result == kBeOk && cacheControl) {
    BeCacheDirectives d{1, 0, 0, 0};
    beParseCacheControl(value, &d);
    if (url) {
      CacheUpdateInfo update{url, record->postData, record->postDataLength, 0, 0, 0};
      if (d.maxAgeGiven || !d.cacheable) {
        update.maxAgeGiven = 1;
        update.maxAge = d.cacheable ? d.maxAge : 0;
        result = zdi_CacheUpdateHeader(be->cache, &update);
      } else if (d.revalidate) {
        update.mustRevalidate = 1;
        result = zdi_CacheUpdateHeader(be->cache, &update);
      }
    }
    if (!d.cacheable) result = kDeTakenByApp;
  } else if (result == kBeOk && expires) {
    uint32_t reference = 0;
    if (BeRequest* r = beFindRequest(be, record->requestId)) reference = r->responseDate;
    if (reference < 1) reference = zdd_GetTimeSeconds();
    uint32_t when = 0;
    if (zdi_CUtilsStrIsDigits(value)) when = Number(value);
    else beParseHttpDate(value, &when);
    if (url) {
      CacheUpdateInfo update{url, record->postData, record->postDataLength, 1, when > reference ? when - reference : 0, 0};
      result = zdi_CacheUpdateHeader(be->cache, &update);
    }
  } else if (result == kBeOk && beEqualsNoCase(name, "set-cookie") && be->cookies) {
    char* page = nullptr;
    if (zdi_CUtilsWStrToStrAlloc(be->mem, record->pageUrl, &page) == kBeOk && page) {
      result = cookieAccept(be->cookies, page, zdd_GetTimeSeconds(), value);
      zdi_CUtilsMemFree(be->mem, page);
    } else {
      result = kBeOutOfMemory;
    }
  }
  zdi_CUtilsMemFree(be->mem, url);
  zdi_CUtilsMemFree(be->mem, name);
  zdi_CUtilsMemFree(be->mem, value);
  return result;
}
