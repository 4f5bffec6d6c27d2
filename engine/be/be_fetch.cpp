// Fetch control: a display-engine request goes to a local file, the cache or
// the network, and every answer comes back through the communicator's
// callback or the continuation events 1130, 1131 and 1132.
//
// Each outstanding fetch is a BeRequest in the instance's list, found by id.
// A network request carries the communicator's id; a body served from the
// cache gets an id of its own range and is read one piece per posted 1130,
// so the message loop turns between pieces. A stale cached page with a
// validator waits in a revalidation record until the conditional request is
// answered: 304 serves and renews it, any other status replaces it.
#include <cstring>

#include "be_internal.h"
#include "mime_msg.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr uint32_t kStatusOk = 200;
// Credential texts are copied up to this many units or bytes.
constexpr uint32_t kCredentialTextMax = 255;

// ---- Credentials

void WipeAndFree(BeInstance* be, CredentialBlock* block) {
  if (!block) return;
  // The writes go through a volatile pointer so that the compiler may not drop them as dead stores
  // ahead of the free.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(block);
  for (size_t i = 0; i < sizeof *block; ++i) p[i] = 0;
  zdi_CUtilsMemFree(be->mem, block);
}

// Success with a null result means there were no credentials. Otherwise the caller owns the block
// and gives it back through WipeAndFree, which clears the copied password before freeing it.
int32_t ConvertCredentials(BeInstance* be, const AuthCredentialRecord* record, CredentialBlock** out) {
  *out = nullptr;
  if (!record) return kBeOk;
  auto* block = static_cast<CredentialBlock*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(CredentialBlock)));
  if (!block) return kBeOutOfMemory;
  // The loop writes no terminator, so the text ends where the block already holds a zero. A text
  // of 300 units is cut to its first 255.
  for (uint32_t i = 0; i < kCredentialTextMax && record->user[i]; ++i) block->user[i] = record->user[i];
  for (uint32_t i = 0; i < kCredentialTextMax && record->password[i]; ++i) block->password[i] = record->password[i];
  if (record->scheme != 1) {
    // The order of these fields must match the order of record->challenge, since both are walked
    // with the same index.
    char* fields[6] = {block->domain, block->realm, block->nonce, block->qop, block->algorithm, block->opaque};
    for (int f = 0; f < 6; ++f)
      for (uint32_t i = 0; i < kCredentialTextMax && record->challenge[f][i]; ++i) fields[f][i] = record->challenge[f][i];
    block->scheme = kTrAuthDigest;
  } else {
    block->scheme = kTrAuthBasic;
  }
  *out = block;
  return kBeOk;
}

// ---- Header lists built for one call

CUtilsNVList* NewTextNode(BeInstance* be, const char* name, const char* value) {
  // The node owns copies of both texts, so the caller may free its own right after the call.
  auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(CUtilsNVList)));
  if (!node) return nullptr;
  node->name = zdi_CUtilsStrDup(be->mem, name);
  node->value.str = zdi_CUtilsStrDup(be->mem, value);
  node->type = kNVTypeStr;
  // One test covers both copies: if either failed, the node goes back with whatever it already
  // holds.
  if (!node->name || !node->value.str) {
    zdi_CUtilsNVListFree(be->mem, node);
    return nullptr;
  }
  return node;
}

// Appends `tail` to `*head` and returns the link that now holds it, so it can
// be cut off again.
CUtilsNVList** Append(CUtilsNVList** head, CUtilsNVList* tail) {
  // With an empty list the returned link is the head itself, so cutting there leaves the head null
  // again.
  CUtilsNVList** link = head;
  while (*link) link = &(*link)->next;
  *link = tail;
  return link;
}

void CutAndFree(BeInstance* be, CUtilsNVList** link) {
  // A null link means nothing was appended. Otherwise everything from the link onward is freed, so
  // nothing that belongs to someone else may be linked behind it.
  if (!link || !*link) return;
  zdi_CUtilsNVListFree(be->mem, *link);
  *link = nullptr;
}

bool WStartsWithNoCase(const char16_t* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char16_t c = *text;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    char p = *prefix;
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c == 0 || c != static_cast<unsigned char>(p)) return false;
  }
  return true;
}

bool SchemeFetched(const char16_t* url) {
  const char* const* schemes = zdd_CfgGetUrlSchemes();
  // Without a scheme list nothing counts as fetched. The list itself ends with a null pointer.
  if (!schemes) return false;
  for (; *schemes; ++schemes)
    if (WStartsWithNoCase(url, *schemes)) return true;
  return false;
}

bool IsFileUrl(const char16_t* url) { return WStartsWithNoCase(url, "file://") != 0; }

DePostData CommPostData(BeInstance* be, uint32_t requestId, bool* has) {
  DePostData post{};
  *has = false;
  const CommRequest* c = zdi_CommunicationGetRequest(be->session, requestId);
  if (c && c->body && c->bodyLength > 0) {
    // The data pointer refers to the communicator's own buffer, so the result may be used just
    // while that request exists.
    post.length = c->bodyLength;
    post.kind = c->bodyKind;
    post.data = c->body;
    *has = true;
  }
  return post;
}

// The receivers answer synchronously and may end or delete the request while
// they hold the call (a stop, the display engine done with it, an engine
// destroyed): after each delivery the request is looked for again.
bool Held(BeInstance* be, const BeRequest* r) {
  // Compares addresses and never reads through r, which may already be freed.
  for (const BeRequest* q = be->requests; q; q = q->next)
    if (q == r) return true;
  return false;
}

// Gives up a read before its last piece. With the retrieval cleared and the request finished, a
// continuation event still in the queue passes it by.
void FinishCacheRead(BeInstance* be, BeRequest* r) {
  if (r->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, r->retrieval);
  r->retrieval = nullptr;
  r->finished = 1;
}

int32_t ShellEnd(BeInstance* be, BeRequest* r, int32_t code) {
  // Does not mark the request finished; that is left to the caller or to beEndRequest.
  BeAppContent end = beAppPart(r->requestId, kBeAppPartEnd, code);
  return beRaise(be, r->ownerWindow, kBeAppContentForShell, &end);
}

// Stops one BeRequest by its source.
int32_t StopRequest(BeInstance* be, BeRequest* r, bool touchNetwork) {
  // Cached and local bodies have no communicator that would answer a stop, so they are ended here
  // and now. A network request ends later, when the stop callback arrives.
  if (r->source == kBeSourceCache || r->source == kBeSourceFile) {
    if (r->source == kBeSourceFile) beCloseLocalFile(r);
    if (r->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, r->retrieval);
    r->retrieval = nullptr;
    // The display engine may delete the request inside this call, so r is not used after it.
    if (!r->finished) return beEndRequest(be, r->requestId, kBeStopped);
    return kBeOk;
  }
  // The stale copy is let go at once, since a stopped conditional request will not serve it.
  beReleaseRevalidation(be, r);
  // touchNetwork is false when the caller stops the whole session with one call afterwards.
  if (touchNetwork) return zdi_CommunicationStopRequest(be->session, r->requestId);
  return kBeOk;
}

// Serves the next piece of a cached body to its receiver.
int32_t ServeCachedPiece(BeInstance* be, BeRequest* r) {
  uint32_t length = 0;
  uint8_t more = 0;
  // A cache that has gone away in the meantime is treated like a failed read.
  int32_t status = be->cache ? zdi_CacheRetrieveContent(be->cache, r->retrieval, r->pieceData,
                                                        static_cast<int32_t>(r->pieceLength), &length, &more)
                             : kBeBadArgument;
  if (status != kBeOk) {
    if (r->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, r->retrieval);
    r->retrieval = nullptr;
    if (r->forShell) {
      r->finished = 1;
      ShellEnd(be, r, status);
      beReportAppContent(r->requestId, r, be);
      return status;
    }
    // The display engine gets the failure as a final empty piece or, if nothing was delivered yet,
    // as an empty response with the code.
    return beEndRequest(be, r->requestId, status);
  }
  if (!more) {
    // The cache let the retrieval go with its last piece.
    r->retrieval = nullptr;
    // Marked before the delivery, so a stop the receiver issues during the last piece finds
    // nothing left to end.
    r->finished = 1;
  }
  r->size += length;
  int32_t delivered;
  if (r->forShell) {
    BeAppContent piece = beAppPart(r->requestId, kBeAppPartBody, kBeOk);
    piece.dataLength = length;
    piece.moreData = more;
    piece.data = r->pieceData;
    delivered = beRaise(be, r->ownerWindow, kBeAppContentForShell, &piece);
    if (!Held(be, r)) return delivered;
    // The last piece and a refused one both end the shell's part; the display engine then learns
    // that the content went elsewhere.
    if (!more || delivered != kBeOk) {
      if (r->retrieval) FinishCacheRead(be, r);
      r->finished = 1;
      beReportAppContent(r->requestId, r, be);
      return delivered;
    }
  } else if (!r->firstPartDelivered) {
    // The first piece carries address, type and headers. Later pieces carry just the id, by which
    // the display engine matches them to this response.
    DeResponse response{};
    response.requestId = r->requestId;
    response.url = r->url;
    response.contentType = r->contentType;
    response.headers = r->headers;
    response.data = r->pieceData;
    response.length = length;
    response.moreData = more;
    response.httpStatus = kStatusOk;
    response.fromCache = 1;
    // Set before the call: if the request is ended from inside it, beEndRequest must send a
    // further piece, not a second response.
    r->firstPartDelivered = 1;
    delivered = beSetContent(be, r->ownerWindow, &response);
  } else {
    DeContentMore piece{r->requestId, r->pieceData, length, more, kBeOk};
    delivered = beSetContentMore(be, r->ownerWindow, &piece);
  }
  if (!Held(be, r)) return delivered;
  if (more && delivered == kBeOk && !r->finished && r->retrieval) {
    // The buffer is cleared and reused for the next piece, so a receiver can rely on its contents
    // only during the delivery.
    std::memset(r->pieceData, 0, r->pieceLength);
    // One event reads one piece. A body of 2500 bytes with a read piece of 1000 takes three reads
    // if each fills the buffer: 1000, 1000 and 500.
    bePostEvent(be, kBeEventCachedContent);
  } else if (more && r->retrieval) {
    // The receiver refused the body: nothing more is read.
    FinishCacheRead(be, r);
  }
  return delivered;
}

// The shell gets the headers on their own first, and no body piece is read until it has accepted
// them.
int32_t ServeCachedHeaders(BeInstance* be, BeRequest* r) {
  BeAppContent head = beAppPart(r->requestId, kBeAppPartHeaders, kBeOk);
  head.headerLength = r->rawHeaderLength;
  head.contentLength = r->contentLength;
  head.httpStatus = kStatusOk;
  head.wspHeaders = r->wspHeaders;
  head.contentType = r->contentType;
  head.headers = r->rawHeaders;
  head.url = r->url;
  const int32_t status = beRaise(be, r->ownerWindow, kBeAppContentForShell, &head);
  if (!Held(be, r)) return status;
  if (status == kBeContinuesLater) {
    // Nothing would ever resume the body: it ends as a stop does.
    if (r->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, r->retrieval);
    r->retrieval = nullptr;
    r->finished = 1;
    beReportAppContent(r->requestId, r, be);
    return kBeContinuesLater;
  }
  if (status != kBeOk) {
    if (r->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, r->retrieval);
    r->retrieval = nullptr;
    r->finished = 1;
    beReportAppContent(r->requestId, r, be);
    return status;
  }
  // For a shell request this flag means that the headers are out; beSendCachedContent skips the
  // request until it is set.
  r->firstPartDelivered = 1;
  bePostEvent(be, kBeEventCachedContent);
  return kBeOk;
}

// Has three outcomes besides running out of memory. A miss returns with hit false and no request.
// A hit sets hit and returns the final status, even a refusal. A stale page returns
// kBeServedFromCache with a request that is in no list and has no id yet.
int32_t beFetchFromCache(BeInstance* be, DeRequestInfo* info, bool* hit, zdd_MMIHandle ownerWindow,
                         BeRequest** outRequest) {
  *hit = false;
  *outRequest = nullptr;
  char* key = beToUtf8(be->mem, info->uri);
  if (!key) return kBeOutOfMemory;
  CachePageInfo page{};
  CacheRetrieval* retrieval = nullptr;
  int32_t status = zdi_CacheRetrieveHeader(be->cache, key, nullptr, 0, &page, &retrieval);
  // No retrieval means there is nothing to serve. An error other than lack of memory counts as a
  // miss, and the page is fetched from the network.
  if (!retrieval) {
    zdi_CUtilsMemFree(be->mem, key);
    zdi_CacheFreePageInfo(be->cache, &page);
    return status == kBeOutOfMemory ? status : kBeOk;
  }
  const bool stale = status == kCacheStale;
  if (stale) {
    // A stale page with content and a validator is revalidated; any other
    // is fetched in full.
    bool validator = false;
    if (page.revalidate && retrieval->contentLength > 0 && page.headers && page.headersLength > 0) {
      // A request on the stack just to hold the parsed headers. It goes back through beFreeParser
      // alone, because beFreeRequest would free the record itself.
      BeRequest probe{};
      if (beParseResponseHeaders(be, &probe, reinterpret_cast<const uint8_t*>(page.headers), page.headersLength,
                                 page.requestFlag) == kBeOk)
        validator = beFindHeader(probe.headers, "ETag") || beFindHeader(probe.headers, "Last-Modified");
      beFreeParser(be, &probe);
    }
    if (!validator) {
      zdi_CacheRetrieveError(be->cache, retrieval);
      zdi_CacheFreePageInfo(be->cache, &page);
      zdi_CUtilsMemFree(be->mem, key);
      return kBeOk;
    }
  } else if (status != kBeOk) {
    // Even an unusable page came with an open retrieval, which has to be released before reporting
    // a miss.
    zdi_CacheRetrieveError(be->cache, retrieval);
    zdi_CacheFreePageInfo(be->cache, &page);
    zdi_CUtilsMemFree(be->mem, key);
    return kBeOk;
  }
  BeRequest* r = beNewRequest(be);
  if (!r) {
    zdi_CacheRetrieveError(be->cache, retrieval);
    zdi_CacheFreePageInfo(be->cache, &page);
    zdi_CUtilsMemFree(be->mem, key);
    return kBeOutOfMemory;
  }
  // The address is not copied; the record points at the text of the request.
  r->url = info->uri;
  r->ownerWindow = ownerWindow;
  r->kind = info->kind;
  r->topLevelPage = info->kind == kDeRequestKindPage;
  DeContext* de = be->currentEngine ? be->currentEngine->context : nullptr;
  uint32_t contentClass = 0;
  status = de ? zdi_DECheckContentType(de, page.contentType ? page.contentType : "", page.contentLength, info->kind,
                                      &contentClass)
              : kBeBadArgument;
  // The display engine refuses the type, or there is no current engine. This counts as a hit so
  // that beSendRequest returns the refusal instead of asking the network for the same content.
  if (status != kBeOk && status != kDeTypeNotShown) {
    zdi_CacheRetrieveError(be->cache, retrieval);
    zdi_CacheFreePageInfo(be->cache, &page);
    zdi_CUtilsMemFree(be->mem, key);
    beFreeRequest(be, r);
    *hit = true;
    return status;
  }
  // The display engine cannot show this type, so headers and body go to the shell instead.
  const bool forShell = status == kDeTypeNotShown;
  if (forShell) r->forShell = 1;
  int32_t result = kBeOk;
  if (page.headers && page.headersLength > 0) {
    result = beParseResponseHeaders(be, r, reinterpret_cast<const uint8_t*>(page.headers), page.headersLength,
                                    page.requestFlag);
    // Just a lack of memory is fatal here. Stored headers that do not parse do not keep the body
    // from being served.
    if (result != kBeOutOfMemory) result = kBeOk;
  }
  if (result == kBeOk && forShell && page.headersLength > 0) {
    // The page record is freed before the shell gets its headers in a later event, so the raw
    // bytes need a copy of their own.
    r->rawHeaders = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(be->mem, page.headersLength, 1));
    if (!r->rawHeaders) result = kBeOutOfMemory;
    else {
      std::memcpy(r->rawHeaders, page.headers, page.headersLength);
      r->rawHeaderLength = page.headersLength;
    }
  }
  if (result == kBeOk && page.contentType) {
    r->contentType = zdi_CUtilsStrDup(be->mem, page.contentType);
    if (!r->contentType) result = kBeOutOfMemory;
  }
  if (result == kBeOk && stale) {
    auto* rv = static_cast<BeRevalidation*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeRevalidation)));
    if (!rv) result = kBeOutOfMemory;
    else {
      // The retrieval, the content type and the key move into this record. Each source pointer is
      // cleared after the move, so the clean-up below does not release them a second time.
      rv->retrieval = retrieval;
      rv->wspHeaders = page.requestFlag;
      rv->contentType = r->contentType;
      r->contentType = nullptr;
      rv->contentLength = page.contentLength;
      // Reserved now and used after a 304. Until then the request is known by the communicator's
      // id.
      rv->cacheId = beTakeId(be, &be->nextCacheId, kBeCacheIdFirst, kBeCacheIdLast);
      rv->url = key;
      key = nullptr;
      r->revalidation = rv;
      // The request counts as a network one while the server's answer is awaited;
      // beHandleNotModified turns it into a cached one.
      r->source = kBeSourceNetwork;
      r->wspHeaders = page.requestFlag;
      retrieval = nullptr;
    }
  }
  if (result != kBeOk) {
    if (retrieval) zdi_CacheRetrieveError(be->cache, retrieval);
    zdi_CacheFreePageInfo(be->cache, &page);
    zdi_CUtilsMemFree(be->mem, key);
    beFreeRequest(be, r);
    return result;
  }
  zdi_CacheFreePageInfo(be->cache, &page);
  zdi_CUtilsMemFree(be->mem, key);
  // The caller now owns the request and must either send and list it or free it, which also
  // releases the cached copy.
  if (stale) {
    *outRequest = r;
    return kBeServedFromCache;
  }
  // The source is set before the buffer is allocated, because beFreeRequest releases the retrieval
  // of a cached request only when it can see that it is one.
  r->source = kBeSourceCache;
  r->httpStatus = kStatusOk;
  r->retrieval = retrieval;
  r->contentLength = page.contentLength;
  r->wspHeaders = page.requestFlag;
  if (beAllocReadBuffer(be, r, page.contentLength) != kBeOk) {
    beFreeRequest(be, r);
    return kBeOutOfMemory;
  }
  r->requestId = beTakeId(be, &be->nextCacheId, kBeCacheIdFirst, kBeCacheIdLast);
  beAppendRequest(be, r);
  *hit = true;
  // The handlers find their request by walking the list, so it has to be listed before the event
  // is posted.
  bePostEvent(be, forShell ? kBeEventCachedAppContent : kBeEventCachedContent);
  return kBeOk;
}

int32_t FetchWithCookies(BeInstance* be, CommFetchInfo* fetch, CUtilsNVList** headerHead, const char16_t* url,
                         uint32_t* outId) {
  CUtilsNVList* cookies = nullptr;
  int32_t status = beGetCookieHeaders(be, url, &cookies);
  if (status != kBeOk) return status;
  // The cookies are linked in just for the call and cut off again whatever its result, so the list
  // ends as it began.
  CUtilsNVList** link = cookies ? Append(headerHead, cookies) : nullptr;
  fetch->headers = *headerHead;
  status = zdi_CommunicationFetchRequest(be->session, fetch, outId);
  CutAndFree(be, link);
  return status;
}

int32_t beFetchFromNetwork(BeInstance* be, zdd_MMIHandle ownerWindow, DeRequestInfo* info) {
  CredentialBlock* server = nullptr;
  CredentialBlock* proxy = nullptr;
  int32_t status = ConvertCredentials(be, info->credentials, &server);
  if (status == kBeOk) status = ConvertCredentials(be, info->proxyCredentials, &proxy);
  // The record is allocated before the fetch, so a lack of memory cannot strand a request the
  // communicator has already accepted.
  BeRequest* r = status == kBeOk ? beNewRequest(be) : nullptr;
  if (status == kBeOk && !r) status = kBeOutOfMemory;
  if (status == kBeOk) {
    CommFetchInfo fetch{};
    fetch.url = info->uri;
    if (info->postData) {
      fetch.bodyLength = info->postData->length;
      fetch.bodyKind = info->postData->kind;
      fetch.body = info->postData->data;
      // An empty body leaves the method flag at zero: it takes at least one byte to make the
      // request a POST.
      if (info->postData->length > 0) fetch.methodFlag = kCommMethodPost;
    }
    fetch.serverCredentials = server;
    fetch.proxyCredentials = proxy;
    // Kinds 0 to 4 are passed as they are; a kind of 5, for instance, becomes 0.
    fetch.acceptKind = info->kind <= 4 ? info->kind : 0;
    CUtilsNVList* head = info->headers;
    uint32_t id = 0;
    status = FetchWithCookies(be, &fetch, &head, info->uri, &id);
    info->headers = head;
    if (status == kBeOk) {
      r->topLevelPage = info->kind == kDeRequestKindPage;
      // For a page the display engine asked for, the record owns the address text until the first
      // answer is delivered. beFreeRequest relies on this flag to decide whether to free it.
      r->urlHandedOver = r->topLevelPage && info->fromDisplayEngine;
      r->url = info->uri;
      r->requestId = id;
      r->ownerWindow = ownerWindow;
      r->source = kBeSourceNetwork;
      r->kind = info->kind;
      beAppendRequest(be, r);
      r = nullptr;
    }
  }
  // Non-null only if the fetch failed, since the list has taken over the record otherwise. The
  // credential copies are wiped on both paths.
  if (r) beFreeRequest(be, r);
  WipeAndFree(be, server);
  WipeAndFree(be, proxy);
  return status;
}

// Sends a conditional request built from the stored validators. The result kCacheStale means that
// no validator was a usable text and nothing was sent, so the caller has to fetch in full.
int32_t beSendRevalidation(BeInstance* be, DeRequestInfo* info, const CUtilsNVList* stored, BeRequest* r) {
  const CUtilsNVList* etag = beFindHeader(stored, "ETag");
  const CUtilsNVList* modified = beFindHeader(stored, "Last-Modified");
  CUtilsNVList* added = nullptr;
  if (etag && etag->type == kNVTypeStr && etag->value.str) {
    added = NewTextNode(be, "If-None-Match", etag->value.str);
    if (!added) return kBeOutOfMemory;
  }
  if (modified && modified->type == kNVTypeStr && modified->value.str) {
    CUtilsNVList* node = NewTextNode(be, "If-Modified-Since", modified->value.str);
    if (!node) {
      zdi_CUtilsNVListFree(be->mem, added);
      return kBeOutOfMemory;
    }
    // With both validators stored, both conditions go out, If-None-Match first.
    Append(&added, node);
  }
  if (!added) return kCacheStale;
  CommFetchInfo fetch{};
  fetch.url = info->uri;
  fetch.acceptKind = info->kind <= 4 ? info->kind : 0;
  // The conditional headers, then the request's own; the request's list is
  // not the engine's, so it is linked in for the call and cut off again.
  CUtilsNVList** own = info->headers ? Append(&added, info->headers) : nullptr;
  uint32_t id = 0;
  int32_t status = FetchWithCookies(be, &fetch, &added, info->uri, &id);
  // The cut must precede the free below, which would otherwise take the caller's headers along
  // with the added ones.
  if (own) *own = nullptr;
  zdi_CUtilsNVListFree(be->mem, added);
  // The record gets its id only once the request is out; the caller lists it after that.
  if (status == kBeOk) r->requestId = id;
  return status;
}

}  // namespace

// ---- Request records

BeRequest* beFindRequest(BeInstance* be, uint32_t requestId) {
  for (BeRequest* r = be->requests; r; r = r->next)
    if (r->requestId == requestId) return r;
  return nullptr;
}

BeAppRequestNode* beFindAppRequest(BeInstance* be, uint32_t requestId) {
  for (BeAppRequestNode* a = be->appRequests; a; a = a->next)
    if (a->requestId == requestId) return a;
  return nullptr;
}

void beRemoveAppRequest(BeInstance* be, uint32_t requestId) {
  // Drops the engine's node and the communicator's request together. An id that is not in the list
  // leaves both untouched, so a second call does no harm.
  for (BeAppRequestNode** link = &be->appRequests; *link; link = &(*link)->next) {
    if ((*link)->requestId == requestId) {
      BeAppRequestNode* gone = *link;
      *link = gone->next;
      zdi_CUtilsMemFree(be->mem, gone);
      zdi_CommunicationDeleteRequest(be->session, requestId);
      return;
    }
  }
}

// The new record is in no list. Until beAppendRequest takes it, beFreeRequest disposes of it;
// afterwards it must go through beDeleteRequest, or the list would keep a dangling pointer.
BeRequest* beNewRequest(BeInstance* be) {
  return static_cast<BeRequest*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeRequest)));
}

void beAppendRequest(BeInstance* be, BeRequest* request) {
  // New requests go to the end, so beSendCachedContent, which takes the first match, serves the
  // older one before the newer.
  BeRequest** link = &be->requests;
  while (*link) link = &(*link)->next;
  request->next = nullptr;
  *link = request;
}

void beReleaseRevalidation(BeInstance* be, BeRequest* r) {
  BeRevalidation* rv = r->revalidation;
  // May be called repeatedly. When a 304 has moved the retrieval or the content type into the
  // request, those fields are null here and the request keeps them.
  if (!rv) return;
  if (rv->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, rv->retrieval);
  zdi_CUtilsMemFree(be->mem, rv->contentType);
  zdi_CUtilsMemFree(be->mem, rv->url);
  zdi_CUtilsMemFree(be->mem, rv);
  r->revalidation = nullptr;
}

void beAbandonStore(BeInstance* be, BeRequest* r) {
  // Discards a page that is only partly stored. Code that completes a store clears the handle
  // first, which turns this call into a no-op.
  if (r->addHandle && be->cache) zdi_CacheAddError(be->cache, r->addHandle);
  r->addHandle = nullptr;
}

// Frees the record and what it owns, but neither unlinks it nor tells the communicator;
// beDeleteRequest does both first.
void beFreeRequest(BeInstance* be, BeRequest* r) {
  beReleaseRevalidation(be, r);
  // A page's address block came with its request and goes back with its answer; a record that
  // goes before any answer (a stop, the window or the engine closing) takes it along.
  if (r->urlHandedOver && !r->firstPartDelivered) zdi_CUtilsMemFree(be->mem, const_cast<char16_t*>(r->url));
  zdi_CUtilsMemFree(be->mem, r->contentType);
  beFreeParser(be, r);
  zdi_CUtilsMemFree(be->mem, r->rawHeaders);
  zdi_CUtilsInflateClose(r->inflater);
  if (r->source == kBeSourceFile) {
    beCloseLocalFile(r);
    zdi_CUtilsMemFree(be->mem, r->pieceData);
  }
  if (r->source == kBeSourceCache) {
    zdi_CUtilsMemFree(be->mem, r->pieceData);
    // A retrieval still open here means the body was not read to its end, since the last piece
    // clears the pointer.
    if (r->retrieval && be->cache) zdi_CacheRetrieveError(be->cache, r->retrieval);
  }
  // A page still being stored is not complete: it goes.
  beAbandonStore(be, r);
  zdi_CUtilsMemFree(be->mem, r);
}

void beDeleteRequest(BeInstance* be, BeRequest* request) {
  // Unlinked before anything is freed, so that Held reports the request as gone once control
  // returns to a delivery in progress.
  for (BeRequest** link = &be->requests; *link; link = &(*link)->next) {
    if (*link == request) {
      *link = request->next;
      break;
    }
  }
  // Cached and local requests have ids that the communicator did not issue, so it is asked to
  // delete network requests only.
  if (request->source == kBeSourceNetwork) zdi_CommunicationDeleteRequest(be->session, request->requestId);
  beFreeRequest(be, request);
}

int32_t beAllocReadBuffer(BeInstance* be, BeRequest* r, uint32_t contentLength) {
  // A body that fits gets its length plus one byte, any other a full piece. With a piece of 1024,
  // a length of 300 gives 301, 5000 gives 1024, and an unannounced length of 0 also gives 1024.
  const uint32_t size = contentLength > 0 && contentLength <= be->cacheReadPiece ? contentLength + 1 : be->cacheReadPiece;
  r->pieceData = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(be->mem, size, 1));
  if (!r->pieceData) return kBeOutOfMemory;
  r->pieceLength = size;
  return kBeOk;
}

// Ends a request towards the display engine at most once. An unknown id or a finished request is
// no error, which lets a stop, a failure and a late result all arrive for the same request.
int32_t beEndRequest(BeInstance* be, uint32_t requestId, int32_t code) {
  BeRequest* r = beFindRequest(be, requestId);
  if (!r || r->finished) return kBeOk;
  // Set before the delivery, because the display engine may call back into a stop while it handles
  // the end.
  r->finished = 1;
  // Once a first part is out, the end is an empty last piece with the code; before that it is an
  // empty response with the same code.
  if (r->firstPartDelivered) {
    DeContentMore more{requestId, nullptr, 0, 0, code};
    return beSetContentMore(be, r->ownerWindow, &more);
  }
  r->firstPartDelivered = 1;
  bool hasPost = false;
  DePostData post = CommPostData(be, requestId, &hasPost);
  DeResponse response{};
  response.requestId = requestId;
  response.url = r->url;
  response.code = code;
  response.postData = hasPost ? &post : nullptr;
  response.httpStatus = r->httpStatus;
  return beSetContent(be, r->ownerWindow, &response);
}

// ---- Sending

int32_t beSendRequest(BeInstance* be, zdd_MMIHandle ownerWindow, DeRequestInfo* info) {
  if (!info || !info->uri) return kBeBadArgument;
  const bool local = IsFileUrl(info->uri);
  // Any page request ends the wait for the shell's own.
  const bool allowed = local && beLocalFileAllowed(be, ownerWindow, info);
  if (info->kind == kDeRequestKindPage && be->shellUrl) {
    zdi_CUtilsMemFree(be->mem, be->shellUrl);
    be->shellUrl = nullptr;
  }
  if (allowed) return beFetchLocalFile(be, info, ownerWindow);
  // A local file asked for by anyone else is, to them, a scheme the engine
  // does not fetch: nothing of the file is opened.
  if (!SchemeFetched(info->uri) || local) {
    // Just pages and frames are offered to the shell. Other content with such an address is
    // refused without a notice.
    if (info->kind != kDeRequestKindPage && info->kind != kDeRequestKindFrame) return kDeSchemeNotFetched;
    BeUnfetchedScheme record{info->uri, info->target};
    const int32_t status = beRaise(be, ownerWindow, kBeAppUnfetchedScheme, &record);
    // The shell's kBeOk still means that the engine fetches nothing; any other answer goes back to
    // the display engine as it is.
    return status == kBeOk ? kDeSchemeNotFetched : status;
  }
  DeContext* de = be->currentEngine ? be->currentEngine->context : nullptr;
  if (de) zdi_DESplitUrlFragment(de, info->uri, &info->fragment);
  BeRequest* revalidate = nullptr;
  // The cache is consulted only for a request that depends on its address alone. A reload, own
  // headers, credentials or a body send it straight to the network.
  const bool plain = info->reload == 0 && !info->headers && !info->credentials && !info->proxyCredentials &&
                     !info->postData;
  bool stale = false;
  if (plain && be->cache) {
    bool hit = false;
    const int32_t status = beFetchFromCache(be, info, &hit, ownerWindow, &revalidate);
    if (status == kBeOutOfMemory) return status;
    // A refusal by the display engine is also a hit and ends here. Without a hit, other failures
    // fall through to the network.
    if (hit) return status == kBeContinuesLater ? kBeOk : status;
    stale = status == kBeServedFromCache && revalidate;
  }
  // The Referer goes only with a window that has a state, and never from a
  // secure page to one that is not.
  CUtilsNVList** referer = nullptr;
  if (info->referer) {
    const BeWindowState* w = beWindowState(be, ownerWindow, false);
    if (w && !(w->secure && !WStartsWithNoCase(info->uri, "https"))) {
      char* text = beToUtf8(be->mem, info->referer);
      CUtilsNVList* node = text ? NewTextNode(be, "Referer", text) : nullptr;
      zdi_CUtilsMemFree(be->mem, text);
      if (!node) {
        // The stale request is in no list yet, so an early return has to free it.
        if (revalidate) beFreeRequest(be, revalidate);
        return kBeOutOfMemory;
      }
      referer = Append(&info->headers, node);
    }
  }
  // Checked before either kind of request leaves; a result other than kBeOk skips both sends
  // below.
  int32_t status = beCheckSecureTransition(be, ownerWindow, info, revalidate);
  if (status == kBeOk && stale) {
    status = beSendRevalidation(be, info, revalidate->headers, revalidate);
    if (status == kBeOk) {
      beAppendRequest(be, revalidate);
      // The list owns the request now. Clearing the pointer keeps the clean-up below from freeing
      // it.
      revalidate = nullptr;
    } else if (status == kCacheStale) {
      // No validator after all: fetched in full.
      stale = false;
      status = kBeOk;
    }
  }
  // Reached with a request after a refused transition, a failed send or a missing validator.
  // Freeing it also releases the cached copy it held.
  if (revalidate) beFreeRequest(be, revalidate);
  if (status == kBeOk && !stale) status = beFetchFromNetwork(be, ownerWindow, info);
  // The node was added to the caller's own list, so it is taken out again before returning, also
  // after a failure.
  CutAndFree(be, referer);
  return status;
}

// Sends a request of the shell itself. It skips the cache and the cookie lookup and is tracked by
// a small node instead of a BeRequest, so its answers go to the shell and never to a display
// engine. outId stays 0 unless the communicator accepts the request.
int32_t beFetchAppRequest(BeInstance* be, const BeFetchInfo* info, uint32_t* outId) {
  if (!be || !info || !info->url || !outId) return kBeBadArgument;
  *outId = 0;
  CredentialBlock* server = nullptr;
  CredentialBlock* proxy = nullptr;
  int32_t status = ConvertCredentials(be, info->credentials, &server);
  if (status == kBeOk) status = ConvertCredentials(be, info->proxyCredentials, &proxy);
  // Allocated before the fetch, so that an accepted request is certain to have a node by which its
  // answers are recognised.
  auto* node = status == kBeOk ? static_cast<BeAppRequestNode*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeAppRequestNode)))
                               : nullptr;
  if (status == kBeOk && !node) status = kBeOutOfMemory;
  if (status == kBeOk) {
    CommFetchInfo fetch{};
    fetch.url = info->url;
    if (info->postData) {
      fetch.bodyLength = info->postData->length;
      fetch.bodyKind = info->postData->kind;
      fetch.body = info->postData->data;
      if (info->postData->length > 0) fetch.methodFlag = kCommMethodPost;
    }
    fetch.headers = info->headers;
    fetch.serverCredentials = server;
    fetch.proxyCredentials = proxy;
    uint32_t id = 0;
    status = zdi_CommunicationFetchRequest(be->session, &fetch, &id);
    if (status == kBeOk) {
      node->requestId = id;
      node->next = be->appRequests;
      be->appRequests = node;
      node = nullptr;
      *outId = id;
    }
  }
  zdi_CUtilsMemFree(be->mem, node);
  WipeAndFree(be, server);
  WipeAndFree(be, proxy);
  return status;
}

int32_t beStopAppRequest(BeInstance* be, uint32_t requestId) {
  // The node stays in the list until the stop callback arrives; OnStop then reports the end to the
  // shell and removes it.
  return be ? zdi_CommunicationStopRequest(be->session, requestId) : kBeBadArgument;
}

// ---- Delivery

int32_t beDeliverBody(BeInstance* be, BeRequest* r, uint8_t* piece, uint32_t length, uint8_t more) {
  // Pieces that arrive after a stop or a failure are dropped.
  if (r->finished) return kBeOk;
  // The sum is taken in 64 bits because it could wrap in 32: 4294967000 plus 1000 would become 704
  // and pass. A body of exactly the maximum size is accepted, and bodies for the shell have no
  // ceiling here.
  if (!r->forShell && static_cast<uint64_t>(r->size) + length > static_cast<uint64_t>(zdd_CfgGetMaxBodySize())) {
    // A body past the ceiling goes no further: the fetch stops, nothing of
    // it is stored, and the display engine ends the request as failed.
    const uint32_t id = r->requestId;
    const bool network = r->source == kBeSourceNetwork;
    const bool page = r->topLevelPage;
    const zdd_MMIHandle window = r->ownerWindow;
    beAbandonStore(be, r);
    r->cacheable = 0;
    const int32_t ended = beEndRequest(be, id, kDeContentTooLarge);
    // Follows the end of the request, so the stop callback it causes finds the request finished or
    // gone and does not end it again.
    if (network) zdi_CommunicationStopRequest(be->session, id);
    // The user hears of it as of any failed load (once: a display engine that
    // answers with the code has had it reported already).
    if (page && ended != kBeContentTooLarge) {
      BeErrorReport report{kBeContentTooLarge, 0};
      beRaise(be, window, kBeAppError, &report);
    }
    return kDeContentTooLarge;
  }
  if (r->forShell) {
    BeAppContent part = beAppPart(r->requestId, kBeAppPartBody, kBeOk);
    part.dataLength = length;
    part.moreData = more;
    part.data = piece;
    r->size += length;
    const int32_t status = beRaise(be, r->ownerWindow, kBeAppContentForShell, &part);
    if (!Held(be, r)) return status;
    if (status == kBeOk && more) return kBeOk;
    // Set before the stop below, so that OnStop does not send the shell a second end.
    r->finished = 1;
    if (status != kBeOk && more) zdi_CommunicationStopRequest(be->session, r->requestId);
    beReportAppContent(r->requestId, r, be);
    return status;
  }
  // An inflated body is exempt, because the announced length counts its compressed bytes. With
  // 1000 announced, 600 received and a last piece of 300, the store is abandoned, yet the piece is
  // still delivered.
  if (r->addHandle && !more && !r->inflater && r->contentLength > 0 &&
      static_cast<uint64_t>(r->size) + length != r->contentLength) {
    // A body that is not the length announced for it is not kept.
    beAbandonStore(be, r);
    r->cacheable = 0;
  }
  // Storing comes before delivery, since the display engine may delete the request while it takes
  // the piece.
  if (r->addHandle && be->cache) {
    const int32_t stored = zdi_CacheAddContent(be->cache, r->addHandle, piece, length, more);
    if (stored == kCacheFull) {
      zdi_CacheAddError(be->cache, r->addHandle);
      r->addHandle = nullptr;
      r->cacheable = 0;
    } else if (stored != kBeOk) {
      // A store that fails only stops storing.
      zdi_CacheAddError(be->cache, r->addHandle);
      r->addHandle = nullptr;
      r->cacheable = 0;
    }
    // The page is complete, so the handle is forgotten; otherwise beFreeRequest would discard the
    // page as unfinished.
    if (!more) r->addHandle = nullptr;
  }
  r->size += length;
  if (!more) r->finished = 1;
  if (!r->firstPartDelivered) {
    bool hasPost = false;
    DePostData post = CommPostData(be, r->requestId, &hasPost);
    DeResponse response{};
    response.requestId = r->requestId;
    response.url = r->url;
    response.postData = hasPost ? &post : nullptr;
    response.contentType = r->contentType;
    response.headers = r->headers;
    // For an inflated body the final length is not known in advance, so none is announced.
    response.totalLength = r->inflater ? 0 : r->contentLength;
    response.data = piece;
    response.length = length;
    response.moreData = more;
    response.httpStatus = r->httpStatus;
    r->firstPartDelivered = 1;
    return beSetContent(be, r->ownerWindow, &response);
  }
  DeContentMore part{r->requestId, piece, length, more, kBeOk};
  return beSetContentMore(be, r->ownerWindow, &part);
}

// Serves one piece of the first cached request that is ready and then returns; ServeCachedPiece
// posts the event for the next. A shell request is passed over until its headers are out.
int32_t beSendCachedContent(BeInstance* be) {
  for (BeRequest* r = be->requests; r; r = r->next)
    if (r->source == kBeSourceCache && r->retrieval && !r->finished && (!r->forShell || r->firstPartDelivered))
      return ServeCachedPiece(be, r);
  return kBeOk;
}

int32_t beSendCachedAppContent(BeInstance* be) {
  for (BeRequest* r = be->requests; r; r = r->next) {
    if (r->source == kBeSourceCache && r->retrieval && !r->finished) {
      if (!r->forShell || r->firstPartDelivered) return kBeOk;
      return ServeCachedHeaders(be, r);
    }
  }
  return kBeOk;
}

int32_t beHandleNotModified(BeInstance* be, BeRequest* r, const CommHeaderInfo* info) {
  // Must come first, while requestId is still the communicator's; below it is replaced by the id
  // reserved for the cached body.
  zdi_CommunicationDeleteRequest(be->session, r->requestId);
  BeRevalidation* rv = r->revalidation;
  // The copy is renewed with the 304's own lifetime.
  if (be->cache && rv->url) {
    BeRequest probe{};
    BeExpiry expiry{};
    // The default lifetime stands if the answer has no headers or they do not parse.
    expiry.lifetime = static_cast<uint32_t>(zdd_CfgGetDefaultMaxAge());
    expiry.cacheable = 1;
    if (info->headers && info->headerLength > 0 &&
        beParseResponseHeaders(be, &probe, info->headers, info->headerLength, info->wspEncoded) == kBeOk) {
      // The local clock stands in when the answer has no readable Date.
      uint32_t date = zdd_GetTimeSeconds();
      if (const CUtilsNVList* d = beFindHeader(probe.headers, "Date"); d && d->type == kNVTypeStr) {
        uint32_t parsed = 0;
        if (beParseHttpDate(d->value.str, &parsed) == kBeOk && parsed > 0) date = parsed;
      }
      beGetCacheExpiry(probe.headers, date, &expiry);
    }
    beFreeParser(be, &probe);
    // An answer that forbids caching renews the copy with a lifetime of 0.
    CacheUpdateInfo update{rv->url, nullptr, 0, 1, expiry.cacheable ? expiry.lifetime : 0, 0};
    zdi_CacheUpdateHeader(be->cache, &update);
  }
  // The display engine or the shell receives a whole page, so it sees 200 and not the 304.
  r->httpStatus = kStatusOk;
  zdi_CUtilsMemFree(be->mem, r->contentType);
  r->contentType = rv->contentType;
  rv->contentType = nullptr;
  // From here on the record is released as a cached one: the retrieval is closed with it, and the
  // communicator is not asked again to delete its request.
  r->source = kBeSourceCache;
  r->requestId = rv->cacheId;
  r->retrieval = rv->retrieval;
  r->contentLength = rv->contentLength;
  // Cleared so that releasing the revalidation record does not close the retrieval that is about
  // to be read.
  rv->retrieval = nullptr;
  beReleaseRevalidation(be, r);
  if (beAllocReadBuffer(be, r, r->contentLength) != kBeOk) {
    beDeleteRequest(be, r);
    return kBeOutOfMemory;
  }
  const int32_t status = r->forShell ? ServeCachedHeaders(be, r) : ServeCachedPiece(be, r);
  return status == kBeOk ? kBeServedFromCache : status;
}

// ---- Stops

int32_t beStopAllRequests(BeInstance* be, zdd_MMIHandle) {
  // While the shell has requests of its own, the session-wide stop is not used. The engine's
  // requests are stopped one by one, and the shell's are left alone.
  if (be->appRequests) {
    int32_t first = kBeOk;
    for (BeRequest* r = be->requests; r;) {
      BeRequest* next = r->next;
      if (!r->finished) {
        const int32_t status = StopRequest(be, r, true);
        // The first result that is not kBeOk is returned, but the remaining requests are still
        // stopped.
        if (first == kBeOk) first = status;
      }
      r = next;
    }
    return first;
  }
  if (!be->requests) return kDeNothingToStop;
  bool network = false;
  for (BeRequest* r = be->requests; r;) {
    BeRequest* next = r->next;
    if (!r->finished) {
      // Read before StopRequest, which may lead to the deletion of a cached or local request.
      if (r->source == kBeSourceNetwork) network = true;
      StopRequest(be, r, false);
    }
    r = next;
  }
  if (network) return zdi_CommunicationStopAllRequests(be->session);
  // Just cached and local requests were under way. They have already been ended, and no network
  // stop was started.
  return kDeNothingToStop;
}

int32_t beStopOneRequest(BeInstance* be, uint32_t requestId) {
  BeRequest* r = beFindRequest(be, requestId);
  // A finished request may still be listed while the display engine works on its content, but
  // there is nothing left in it to stop.
  if (!r || r->finished) return kBeBadArgument;
  return StopRequest(be, r, true);
}

namespace {

int32_t AppRequestEnd(BeInstance* be, uint32_t id, int32_t code) {
  BeAppContent end = beAppPart(id, kBeAppPartEnd, code);
  // The shell hears of the end before the node and the communicator's request are removed.
  const int32_t status = beRaise(be, nullptr, kBeAppAppRequestContent, &end);
  beRemoveAppRequest(be, id);
  return status;
}

int32_t OnStop(BeInstance* be, const CommStopInfo* info) {
  // A zero status becomes kBeStopped, so the receiver sees a stop and not a plain zero.
  const int32_t code = info->status == 0 ? kBeStopped : info->status;
  if (beFindAppRequest(be, info->requestId)) return AppRequestEnd(be, info->requestId, code);
  BeRequest* r = beFindRequest(be, info->requestId);
  if (!r) return kBeOk;
  if (r->forShell && !r->finished) ShellEnd(be, r, code);
  beAbandonStore(be, r);
  return beEndRequest(be, info->requestId, code);
}

int32_t OnStopAll(BeInstance* be, const CommStopInfo* info) {
  int32_t code = info->status == 0 ? kBeStopped : info->status;
  if (code == kBeTrNothingToStop) code = kDeNothingToStop;
  if (!be->requests) return code;
  // Looked up before the loop, which may delete the first request and with it the window it names.
  BeDisplayEngineNode* owner = beFindEngine(be, be->requests->ownerWindow);
  if (code != kDeNothingToStop) {
    for (BeRequest* r = be->requests; r;) {
      BeRequest* next = r->next;
      if (r->forShell && !r->finished) ShellEnd(be, r, code);
      beAbandonStore(be, r);
      // Nothing of it has reached the display engine, so the record can go without an end of its
      // own.
      if (!r->finished && !r->firstPartDelivered) {
        beDeleteRequest(be, r);
      } else if (!r->finished && r->source == kBeSourceNetwork) {
        // Nothing more comes for it: the display engine learns of the stop
        // below and lets the record go when it is done with the body.
        beReleaseRevalidation(be, r);
        r->finished = 1;
      }
      r = next;
    }
  }
  // One call tells the display engine that its pending requests have stopped. Without an engine
  // for the window, the code itself is the answer.
  return owner ? zdi_DEStopPendingRequests(owner->context, code) : code;
}

int32_t OnResult(BeInstance* be, const CommResultInfo* info) {
  if (info->operation != kCommOpFetch) return kBeOk;
  if (beFindAppRequest(be, info->requestId)) return AppRequestEnd(be, info->requestId, info->status);
  BeRequest* r = beFindRequest(be, info->requestId);
  if (!r) return kBeOk;
  int32_t result = kBeOk;
  if (r->forShell && !r->finished) result = ShellEnd(be, r, info->status);
  else if (r->addHandle) beAbandonStore(be, r);
  else beReleaseRevalidation(be, r);
  // Goes by id and not through r, because the shell's handling of the end above may have removed
  // the request.
  beEndRequest(be, info->requestId, info->status);
  return result;
}

int32_t OnBody(BeInstance* be, const CommBodyInfo* info) {
  if (beFindAppRequest(be, info->requestId)) {
    BeAppContent part = beAppPart(info->requestId, kBeAppPartBody, kBeOk);
    part.dataLength = info->dataLength;
    part.moreData = info->moreParts;
    part.data = info->data;
    const int32_t status = beRaise(be, nullptr, kBeAppAppRequestContent, &part);
    // The last piece ends the request whatever the shell answers. Before that, the shell's answer
    // just goes back to the communicator.
    if (!info->moreParts) beRemoveAppRequest(be, info->requestId);
    return status;
  }
  BeRequest* r = beFindRequest(be, info->requestId);
  if (!r || r->source != kBeSourceNetwork) return kBeOk;
  // A compressed body goes to the inflating path; any other is delivered as it came.
  if (r->inflater) return beHandleBodyInd(be, r, info);
  return beDeliverBody(be, r, const_cast<uint8_t*>(info->data), info->dataLength, info->moreParts);
}

int32_t OnProgress(BeInstance* be, const CommProgressInfo* info) {
  constexpr uint32_t kLastStage = 6;
  // Phases up to 6 pass unchanged and anything above is reported as 7, so a phase of 9 reaches the
  // shell as 7.
  BeDataConnProgress progress{info->dcState, info->phase <= kLastStage ? info->phase : kLastStage + 1};
  return beRaise(be, nullptr, kBeAppDataConnProgress, &progress);
}

}  // namespace

int32_t beCommunicatorCallback(void* instance, int32_t code, void* record) {
  auto* be = static_cast<BeInstance*>(instance);
  // A call without a record has nothing to act on. User data gets the same refusal here as it does
  // with a record.
  if (!be || !record) return code == kCommCbUserData ? kBeNotSupported : kBeOk;
  switch (code) {
    case kCommCbProgress: return OnProgress(be, static_cast<const CommProgressInfo*>(record));
    case kCommCbStop: return OnStop(be, static_cast<const CommStopInfo*>(record));
    case kCommCbStopAll: return OnStopAll(be, static_cast<const CommStopInfo*>(record));
    case kCommCbUserData: return kBeNotSupported;
    case kCommCbHeader: return beHandleHeaderInd(be, static_cast<const CommHeaderInfo*>(record));
    case kCommCbBody: return OnBody(be, static_cast<const CommBodyInfo*>(record));
    case kCommCbResult: return OnResult(be, static_cast<const CommResultInfo*>(record));
    // The three security codes share one handler, which gets the code along with the record to
    // tell them apart.
    case kCommCbSecurity:
    case kCommCbSecurityFailure:
    case kCommCbCertificate: return beHandleSecurityRecord(be, code, record);
    default: return kBeOk;
  }
}
