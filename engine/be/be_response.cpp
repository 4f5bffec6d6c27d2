// Responses: what the headers of an answer make of it (a 304 for a cached
// copy, content the display engine shows, content for the shell, an error),
// the content decoder, the response date, the caching decision, cookies, and
// the meta http-equiv directives that concern the cache and cookies.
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

// Decimal digits of a text; anything else ends the number.
uint32_t Number(const char* text) {
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // The test follows every digit, so the 64-bit value cannot wrap however long the text is:
    // "4294967296" gives 4294967295. Text that does not begin with a digit gives 0.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// ---- Header blocks

int32_t beParseResponseHeaders(BeInstance* be, BeRequest* r, const uint8_t* block, uint32_t length, uint8_t wsp) {
  // The earlier parse goes first, so each failure return below leaves the request with no parser
  // and null headers.
  beFreeParser(be, r);
  // A head larger than the HTTP reader allows is not read at all.
  if (!block || length == 0 || length > kMimeHeadMax) return kBeBadArgument;
  int32_t status;
  if (wsp) {
    WspHeaderBlock* b = nullptr;
    status = mimeCreateWspHeaders(block, length, 0, be->mem, &b);
    if (status != kBeOk) return status;
    // The request holds the block before it is decoded, so that beFreeParser can release it when
    // decoding fails.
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
    // A head that cannot be decoded becomes kBeBadArgument, while running out of memory keeps its
    // own code. ShownHeaders relies on the difference: it ends the load for the second and carries
    // on without headers for the first.
    return status == kBeOutOfMemory ? status : kBeBadArgument;
  }
  return kBeOk;
}

// The header list is cleared together with the parser that filled it, so nobody may keep a pointer
// into r->headers across this call. A second call finds both parsers null and does nothing.
void beFreeParser(BeInstance*, BeRequest* r) {
  if (r->parser.http) mimeFreeHttpHeaders(r->parser.http);
  if (r->parser.wsp) mimeFreeWspHeaders(r->parser.wsp);
  r->parser = BeHeaderParser{};
  r->headers = nullptr;
}

// ---- Cookies

int32_t beGetCookieHeaders(BeInstance* be, const char16_t* url, CUtilsNVList** outList) {
  *outList = nullptr;
  // Without a cookie store the answer is success with a null list, so callers must accept both
  // together.
  if (!be->cookies) return kBeOk;
  char* narrow = nullptr;
  if (zdi_CUtilsWStrToStrAlloc(be->mem, url, &narrow) != kBeOk || !narrow) return kBeOutOfMemory;
  CookieHeaderNode* cookies = nullptr;
  int32_t status = cookieGetForUrl(be->cookies, narrow, &cookies);
  zdi_CUtilsMemFree(be->mem, narrow);
  if (status != kBeOk) {
    cookieFreeHeaderList(be->cookies, cookies);
    // A failed lookup, other than for lack of memory, counts as having no cookies, so the request
    // can still go out.
    return status == kBeOutOfMemory ? status : kBeOk;
  }
  CUtilsNVList* head = nullptr;
  // tail is the link to fill next, which appends each node without a walk and keeps the store's
  // order.
  CUtilsNVList** tail = &head;
  for (CookieHeaderNode* c = cookies; c; c = c->next) {
    auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(CUtilsNVList)));
    if (node) {
      node->name = zdi_CUtilsStrDup(be->mem, "cookie");
      node->type = kNVTypeStr;
      node->value.str = zdi_CUtilsStrDup(be->mem, c->text ? c->text : "");
    }
    // The new node is not linked into the list yet, so it and the finished part are freed
    // separately.
    if (!node || !node->name || !node->value.str) {
      zdi_CUtilsNVListFree(be->mem, node);
      zdi_CUtilsNVListFree(be->mem, head);
      cookieFreeHeaderList(be->cookies, cookies);
      return kBeOutOfMemory;
    }
    *tail = node;
    tail = &node->next;
  }
  // The nodes carry duplicates of the text, so the store's list can be released before the caller
  // uses the result.
  cookieFreeHeaderList(be->cookies, cookies);
  *outList = head;
  return kBeOk;
}

namespace {

// Hands the Set-Cookie headers of a parsed response to the cookie store. It needs r->headers and
// r->responseDate, so it runs after beParseResponseHeaders and beGetResponseDate.
int32_t beStoreCookies(BeInstance* be, BeRequest* r) {
  if (!be->cookies) return kBeOk;
  char* url = nullptr;
  for (const CUtilsNVList* h = r->headers; h; h = h->next) {
    // Comparing the first letter spares most headers the two full comparisons below.
    if (!h->name || (h->name[0] != 's' && h->name[0] != 'S')) continue;
    if (!beEqualsNoCase(h->name, "set-cookie") && !beEqualsNoCase(h->name, "set-cookie2")) continue;
    if (h->type != kNVTypeStr || !h->value.str) continue;
    // The address is converted at the first cookie header and reused for later ones; a response
    // without cookies never pays for it.
    if (!url && (zdi_CUtilsWStrToStrAlloc(be->mem, r->url, &url) != kBeOk || !url)) return kBeOutOfMemory;
    const int32_t status = cookieAccept(be->cookies, url, r->responseDate, h->value.str);
    if (status != kBeOk) {
      zdi_CUtilsMemFree(be->mem, url);
      // Only lack of memory is passed up, so a cookie the store turns down does not fail the page.
      return status == kBeOutOfMemory ? status : kBeOk;
    }
  }
  zdi_CUtilsMemFree(be->mem, url);
  return kBeOk;
}

void beGetResponseDate(BeRequest* r) {
  // The device clock is the fallback, kept when there is no date header or its value is negative,
  // too large or unreadable.
  r->responseDate = zdd_GetTimeSeconds();
  for (const CUtilsNVList* h = r->headers; h; h = h->next) {
    if (!h->name || !beStartsWithNoCase(h->name, "Date")) continue;
    if (h->type == kNVTypeInt) {
      if (h->value.intValue >= 0) r->responseDate = static_cast<uint32_t>(h->value.intValue);
    } else if (h->type == kNVTypeWord) {
      // The WSP decoder gives a date as its seconds.
      if (h->value.word <= UINT32_MAX) r->responseDate = static_cast<uint32_t>(h->value.word);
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

// Opens a cache entry for the response and leaves its handle in r->addHandle. Nothing is returned,
// because a failure here only means that the response is not cached while the load goes on.
void beCacheResponse(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  if (!be->cache || !CachedStatus(r->httpStatus)) return;
  // The length the transport framed the body with (0 for a chunked or
  // unframed body): a Content-Length header the framing overrode says nothing.
  uint32_t contentLength = info->contentLength;
  // The framed length counts encoded bytes, which is not the length of the decoded body, so it is
  // given as 0. This works only because ShownHeaders opens the decoder before it calls here.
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
  // Despite its name this field tells whether the load is a page or a frame, not which HTTP method
  // was used.
  page.method = r->kind == kDeRequestKindPage || r->kind == kDeRequestKindFrameHeld || r->kind == kDeRequestKindFrame;
  CacheAddHandle* handle = nullptr;
  if (zdi_CacheAddHeader(be->cache, &page, expiry.portal, &handle) == kBeOk && handle) {
    r->addHandle = handle;
    r->cacheable = 1;
  }
  zdi_CUtilsMemFree(be->mem, url);
}

// Redirects, challenges and answers without a body are the display engine's
// whatever their content type says (or fails to say).
bool AlwaysShown(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  const uint32_t s = info->httpStatus;
  if ((s >= 300 && s <= 399) || s == 401 || s == 407 || s == 204) return true;
  if (!info->headers || info->headerLength == 0) return false;
  // Starting at 1 makes an unreadable head or a missing Content-Length count as having a body; a
  // stated length of 0 is what makes the answer bodiless.
  uint32_t length = 1;
  if (beParseResponseHeaders(be, r, info->headers, info->headerLength, info->wspEncoded) == kBeOk)
    if (const CUtilsNVList* h = beFindHeader(r->headers, "Content-Length")) beHeaderNumber(h, &length);
  // This parse served only the one question. ShownHeaders parses the block again once it has
  // decided to go on.
  beFreeParser(be, r);
  return length == 0;
}

// Content the display engine does not show.
int32_t NotShown(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  // Only a top-level page is offered to the shell. For other kinds the code goes back to
  // beHandleHeaderInd, which ends the request with it.
  if (!r->topLevelPage) return kDeTypeNotShown;
  r->forShell = 1;
  r->source = kBeSourceNetwork;
  r->httpStatus = info->httpStatus;
  r->contentLength = info->contentLength;
  r->wspHeaders = info->wspEncoded;
  // The request keeps its own copy of the head, and the shell is given that copy. A head above
  // kMimeHeadMax is not copied.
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
  // The shell may end the request while it handles the event, so r may be gone. The lookup uses
  // the id saved in head and compares r only as a pointer, without reading through it.
  if (beFindRequest(be, head.requestId) != r) return status == kBeContinuesLater ? kBeOk : status;
  if (status == kBeContinuesLater) {
    // Nothing resumes a suspended fetch: it ends here as a stop does, and the
    // display engine learns that the content went to the shell.
    zdi_CommunicationStopRequest(be->session, r->requestId);
    r->finished = 1;
    beReportAppContent(r->requestId, r, be);
    // beHandleHeaderInd turns this code into kBeOk and does not end the request a second time.
    return kBeContinuesLater;
  }
  return status;
}

// These requests have no BeRequest here, so the event carries no owner window and the head is
// passed on straight from info. Answers other than out of memory are dropped.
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
  // A second head for one request replaces what the first one began.
  zdi_CUtilsInflateClose(r->inflater);
  r->inflater = nullptr;
  beAbandonStore(be, r);
  r->cacheable = 0;
  const bool typed = info->contentType && info->contentType[0];
  if (!typed && !AlwaysShown(be, r, info)) return NotShown(be, r, info);
  // Only a 200 has its type checked: a 404 with a type the display engine cannot show still goes
  // to it. Without a current engine the check passes.
  if (info->httpStatus == kStatusOk && typed) {
    DeContext* de = be->currentEngine ? be->currentEngine->context : nullptr;
    uint32_t contentClass = 0;
    const int32_t check =
        de ? zdi_DECheckContentType(de, info->contentType, info->contentLength, r->kind, &contentClass) : kBeOk;
    if (check != kBeOk) return NotShown(be, r, info);
  }
  zdi_CUtilsMemFree(be->mem, r->contentType);
  r->contentType = typed ? zdi_CUtilsStrDup(be->mem, info->contentType) : nullptr;
  if (typed && !r->contentType) return kBeOutOfMemory;
  r->httpStatus = info->httpStatus;
  r->wspHeaders = info->wspEncoded;
  r->source = kBeSourceNetwork;
  r->contentLength = info->contentLength;
  // A response without headers, or with unreadable ones as below, is still shown; it merely gets
  // no decoder, no cache entry and no cookies.
  if (!info->headers || info->headerLength == 0) return kBeOk;
  int32_t status = beParseResponseHeaders(be, r, info->headers, info->headerLength, info->wspEncoded);
  if (status == kBeOutOfMemory) return status;
  if (status != kBeOk) return kBeOk;
  if (const CUtilsNVList* enc = beFindHeader(r->headers, "content-encoding")) {
    if (enc->type == kNVTypeStr && enc->value.str &&
        (beFindNoCase(enc->value.str, "deflate") || beFindNoCase(enc->value.str, "gzip"))) {
      const char* mode = beFindNoCase(enc->value.str, "gzip") ? "gzip" : "deflate";
      // A decoder that cannot be opened fails the response, since the body could not be turned
      // into readable content.
      status = zdi_CUtilsInflateOpen(r->requestId, mode, kCUtilsInflateEngineOutputSize, &r->inflater);
      if (status != kBeOk) return status;
    }
  }
  // The date comes before the next two steps because both the cache lifetime and the cookies are
  // reckoned from it.
  beGetResponseDate(r);
  const CommRequest* sent = zdi_CommunicationGetRequest(be->session, r->requestId);
  // Only a request sent without a body and not by POST may be cached. If the communicator no
  // longer knows the request, its method is unknown and nothing is stored.
  if (sent && sent->bodyLength == 0 && sent->methodFlag != kCommMethodPost) beCacheResponse(be, r, info);
  status = beStoreCookies(be, r);
  return status == kBeOutOfMemory ? status : kBeOk;
}

}  // namespace

int32_t beHandleHeaderInd(BeInstance* be, const CommHeaderInfo* info) {
  if (beFindAppRequest(be, info->requestId)) return HeadersOfAppRequest(be, info);
  BeRequest* r = beFindRequest(be, info->requestId);
  // Heads for requests that have ended, or that are served from another source than the network,
  // are ignored without an error.
  if (!r || r->source != kBeSourceNetwork) return kBeOk;
  if (r->revalidation && info->httpStatus == kStatusNotModified) {
    // A failure of the serving step has ended the request already.
    return beHandleNotModified(be, r, info);
  }
  // Any status but 304 means that the new response replaces the cached copy. What was prepared for
  // that copy is dropped, and forShell is reset so that the new head decides who receives the
  // content.
  if (r->revalidation) {
    beReleaseRevalidation(be, r);
    beFreeParser(be, r);
    zdi_CUtilsMemFree(be->mem, r->rawHeaders);
    r->rawHeaders = nullptr;
    r->rawHeaderLength = 0;
    r->forShell = 0;
  }
  if (r->topLevelPage) {
    const int32_t answer = beSecureOnHeaders(be, r, info->url ? info->url : r->url);
    // A refusal ends an error page here; a page that came whole (200) is
    // judged by its content.
    if (answer != kBeOk && info->httpStatus != kStatusOk) {
      beEndRequest(be, info->requestId, answer);
      return answer;
    }
  }
  int32_t status = ShownHeaders(be, r, info);
  // By id: the shell's answer may have ended the request.
  if (status != kBeOk && status != kBeContinuesLater) beEndRequest(be, info->requestId, status);
  return status == kBeContinuesLater ? kBeOk : status;
}

int32_t beHandleBodyInd(BeInstance* be, BeRequest* r, const CommBodyInfo* info) {
  // Parts that still arrive after a stop or a hand-over to the shell are swallowed here.
  if (r->finished) return kBeOk;
  // The id is copied because delivery may free r, after which only the id can be used to look it
  // up.
  const uint32_t id = r->requestId;
  CUtilsInflateInput in{info->data, info->dataLength, info->moreParts};
  CUtilsInflateOutput out{};
  // r->inflater is null when no content encoding was opened; the body takes the same path either
  // way.
  int32_t code = zdi_CUtilsInflateFeed(r->inflater, &in, &out);
  while (code == kCUtilsInflateOutputFull || code == kCUtilsInflateInputUsed) {
    // A part may yield no output yet, and then no empty piece is delivered. An empty output with
    // more at 0 does go out, since it tells the receiver that the body has ended.
    if (code == kCUtilsInflateInputUsed && out.length == 0 && out.more == 1) {
      code = kBeOk;
      break;
    }
    // The piece is borrowed from the decoder's output rather than allocated. It is cleared after
    // the loop so that nothing later reads or frees it through the request.
    r->pieceData = const_cast<uint8_t*>(out.data);
    r->pieceLength = out.length;
    const int32_t delivered = beDeliverBody(be, r, r->pieceData, out.length, out.more);
    // The display engine may have finished with the request meanwhile.
    if (beFindRequest(be, id) != r) return delivered;
    if (delivered != kBeOk) {
      code = delivered;
      break;
    }
    // Used-up input or the last output ends the loop. A full output buffer with more to come goes
    // round again: one part that fills the buffer twice and leaves a rest is delivered as three
    // pieces.
    if (code == kCUtilsInflateInputUsed || !out.more) {
      code = kBeOk;
      break;
    }
    code = zdi_CUtilsInflateContinue(r->inflater, &out);
  }
  r->pieceData = nullptr;
  r->pieceLength = 0;
  if (code == kBeOk) return kBeOk;
  // The decoder stopped in the middle of its data, which is normal between parts. After the last
  // part it means the body was cut short, and the request ends with that code.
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
  // The address is made only when there is a cache, so a non-null url below also means that the
  // cache exists.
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
        // A page that must not be cached gets a lifetime of 0 even if it also names a max-age. The
        // revalidate mark is written only when neither directive applies.
        update.maxAge = d.cacheable ? d.maxAge : 0;
        result = zdi_CacheUpdateHeader(be->cache, &update);
      } else if (d.revalidate) {
        update.mustRevalidate = 1;
        result = zdi_CacheUpdateHeader(be->cache, &update);
      }
    }
    // This replaces the result of the update, and it also applies when there is no cache.
    if (!d.cacheable) result = kDeTakenByApp;
  } else if (result == kBeOk && expires) {
    uint32_t reference = 0;
    if (BeRequest* r = beFindRequest(be, record->requestId)) reference = r->responseDate;
    // The response's own date is preferred, so a server clock that differs from the device's does
    // not distort the lifetime. The device clock serves when the request is gone or has no date.
    if (reference < 1) reference = zdd_GetTimeSeconds();
    uint32_t when = 0;
    // A plain number is taken as seconds, so the common value "0" lies before any reference and
    // expires the page at once.
    if (zdi_CUtilsStrIsDigits(value)) when = Number(value);
    else beParseHttpDate(value, &when);
    if (url) {
      // With a reference of 1000, an expiry of 1600 gives a lifetime of 600. An expiry of 400
      // gives 0, where the unsigned subtraction would have wrapped to a huge lifetime.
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
  // A page the cache does not hold (not cacheable, or still arriving) has no stored entry to
  // change; the directive was never an error of the page.
  if (result == kCacheNotFound) result = kBeOk;
  zdi_CUtilsMemFree(be->mem, url);
  zdi_CUtilsMemFree(be->mem, name);
  zdi_CUtilsMemFree(be->mem, value);
  return result;
}
