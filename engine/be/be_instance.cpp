// The engine instance: creation and destruction, the stores, the proxy, the
// options, the wrappers over the current display engine, and the event
// router. The router is a table walk: a code that names a display-engine
// event goes to zdi_DESetEvent of the current engine with the caller's data
// unchanged; the rest are the engine's own handlers.
#include <cstring>

#include "be_internal.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"

namespace {

// Every engine record comes from this pool (product configuration: 320
// blocks of 28 bytes; larger requests fall back to the heap).
constexpr uint32_t kBePoolCountDefault = 320;
constexpr uint32_t kBePoolSizeDefault = 28;

// The longest path the configuration may report; a longer one is refused
// rather than allocated.
constexpr uint32_t kBePathUnitsMax = 4096;

using PathQuery = int32_t (*)(char16_t*, uint32_t*);

// The configuration's required-length protocol: ask with no buffer, take the
// reported length, ask again.
int32_t FetchPath(BeInstance* be, PathQuery query, char16_t** out) {
  *out = nullptr;
  uint32_t length = 0;
  int32_t status = query(nullptr, &length);
  if (status != kBeBufferTooShort) return status;
  if (length == 0 || length > kBePathUnitsMax) return kBeBadArgument;
  auto* path = static_cast<char16_t*>(zdi_CUtilsMemAlloc(be->mem, length, sizeof(char16_t)));
  if (!path) return kBeOutOfMemory;
  status = query(path, &length);
  if (status != kBeOk) {
    zdi_CUtilsMemFree(be->mem, path);
    return status;
  }
  *out = path;
  return kBeOk;
}

int32_t beInitCache(BeInstance* be) {
  const auto size = static_cast<uint32_t>(zdd_CfgConst102400());
  if (size == 0) return kBeOk;
  char16_t* general = nullptr;
  int32_t status = FetchPath(be, zdd_CfgGetCacheFilePath, &general);
  if (status != kBeOk) return status;
  // The operator cache is absent in this product (size 0).
  const uint32_t operatorSize = 0;
  char16_t* op = nullptr;
  char16_t* domains = nullptr;
  if (operatorSize != 0) {
    status = FetchPath(be, zdd_CfgGetOpCacheFilePath, &op);
    if (status == kBeOk) status = FetchPath(be, zdd_CfgGetDomainInfoFilePath, &domains);
  }
  if (status == kBeOk) {
    CacheContext* cache = nullptr;
    status = zdi_CacheInitialize(general, size, op, operatorSize, domains, be->mem, &cache);
    if (status == kBeOk) be->cache = cache;
  }
  zdi_CUtilsMemFree(be->mem, general);
  zdi_CUtilsMemFree(be->mem, op);
  zdi_CUtilsMemFree(be->mem, domains);
  return status;
}

int32_t beInitCookies(BeInstance* be) {
  const auto perDomain = static_cast<uint32_t>(zdd_CfgGetMaxCookiesPerDomain());
  const auto secondLimit = static_cast<uint32_t>(zdd_CfgConst0());
  char16_t* path = nullptr;
  int32_t status = FetchPath(be, zdd_CfgGetCookieFilePath, &path);
  if (status != kBeOk) return status;
  CookieStore* store = nullptr;
  status = cookieInit(perDomain, secondLimit, path, be->mem, &store);
  if (status != kBeOk) {
    zdi_CUtilsMemFree(be->mem, path);
    return status;
  }
  be->cookiePath = path;
  be->cookies = store;
  return kBeOk;
}

int32_t beInitHistory(BeInstance* be) {
  int32_t groups = 0;
  int32_t entries = 0;
  zdd_CfgGetHistoryLimits(&groups, &entries);
  char16_t* path = nullptr;
  int32_t status = FetchPath(be, zdd_CfgGetHistoryFilePath, &path);
  if (status != kBeOk) return status;
  HistoryStore* store = nullptr;
  status = histOpen(static_cast<uint32_t>(groups), static_cast<uint32_t>(entries), path, be->mem,
                    &store);
  if (!store) {
    zdi_CUtilsMemFree(be->mem, path);
    return status;
  }
  // A damaged file gives an empty store all the same.
  be->historyPath = path;
  be->history = store;
  return status;
}

void FreeWindowStates(BeInstance* be) {
  while (BeWindowState* w = be->windowStates) {
    be->windowStates = w->next;
    zdi_CUtilsMemFree(be->mem, w);
  }
}

void FreeAppRequests(BeInstance* be) {
  while (BeAppRequestNode* n = be->appRequests) {
    be->appRequests = n->next;
    zdi_CUtilsMemFree(be->mem, n);
  }
}

DeContext* Current(BeInstance* be) { return be->currentEngine ? be->currentEngine->context : nullptr; }

int32_t ClearCaches(BeInstance* be, const uint8_t* flags) {
  if (!be->cache || !flags) return kBeOk;
  int32_t status = kBeOk;
  if (flags[0] == 1) status = zdi_CacheClear(be->cache, kCacheKindGeneral);
  if (flags[1] == 1) status = zdi_CacheClear(be->cache, kCacheKindOperator);
  return status;
}

}  // namespace

// ---- Creation and destruction

int32_t beCreate(void* shellContext, BeUiCallback callback, const uint32_t ownQueue[2],
                 const uint32_t transportQueue[2], BeInstance** outInstance) {
  if (!outInstance || !ownQueue || !transportQueue) return kBeBadArgument;
  *outInstance = nullptr;
  auto* be = static_cast<BeInstance*>(zdi_CUtilsMemAlloc(nullptr, 1, sizeof(BeInstance)));
  if (!be) return kBeOutOfMemory;
  int32_t count = static_cast<int32_t>(kBePoolCountDefault);
  int32_t size = static_cast<int32_t>(kBePoolSizeDefault);
  zdd_CfgGetBePoolSize(&count, &size);
  // A pool that cannot be made is not an error: the heap serves.
  if (count > 0 && size > 0 &&
      zdi_CUtilsMemCreate(static_cast<uint32_t>(count), static_cast<uint32_t>(size), &be->mem) != 0)
    be->mem = nullptr;
  be->nextFileId = kBeFileIdFirst;
  be->nextCacheId = kBeCacheIdFirst;
  be->uiCallback = callback;
  be->uiContext = shellContext;
  be->fileReadPiece = static_cast<uint32_t>(zdd_CfgConst5192());
  be->cacheReadPiece = static_cast<uint32_t>(zdd_CfgGetFileReadChunkSize());
  int32_t status = zdi_CommunicationInitialize({ownQueue[0], ownQueue[1]},
                                               {transportQueue[0], transportQueue[1]}, be,
                                               beCommunicatorCallback, be->mem, &be->session);
  if (status != kBeOk) {
    zdi_CUtilsMemDestroy(be->mem);
    zdi_CUtilsMemFree(nullptr, be);
    return status;
  }
  status = zdd_FileSystemInit(&be->fileSystem);
  if (status != kBeOk) {
    zdi_CommunicationDeInitialize(be->session);
    zdi_CUtilsMemDestroy(be->mem);
    zdi_CUtilsMemFree(nullptr, be);
    return status;
  }
  *outInstance = be;
  return kBeOk;
}

int32_t beDestroy(BeInstance* be) {
  if (!be) return kBeBadArgument;
  // The display engines go first: they give back the responses they hold
  // (event 33) while the session and the requests are still there.
  while (BeDisplayEngineNode* n = be->engines) {
    be->engines = n->next;
    be->currentEngine = be->engines;
    beKillTimersOf(be, n->context);
    zdi_DEDeinitialize(n->context);
    zdi_CUtilsMemFree(be->mem, n);
  }
  be->currentEngine = nullptr;
  // Every fetch ends before the session and the stores close: a page still
  // being stored is abandoned while the cache is open.
  while (BeRequest* r = be->requests) {
    be->requests = r->next;
    if (r->source == kBeSourceNetwork) zdi_CommunicationDeleteRequest(be->session, r->requestId);
    beFreeRequest(be, r);
  }
  FreeAppRequests(be);
  if (be->session) {
    // Refused while the session still initialises; the session is then
    // dropped with the instance's pool all the same.
    zdi_CommunicationDeInitialize(be->session);
    be->session = nullptr;
  }
  if (be->fileSystem != 0) zdd_FileSystemRelease(be->fileSystem);
  beCloseStore(be, kBeStoreCache);
  beCloseStore(be, kBeStoreCookies);
  beCloseStore(be, kBeStoreHistory);
  FreeWindowStates(be);
  zdi_CUtilsMemFree(be->mem, be->shellUrl);
  zdi_CUtilsMemDestroy(be->mem);
  zdi_CUtilsMemFree(nullptr, be);
  return kBeOk;
}

int32_t beInitStore(BeInstance* be, int32_t kind) {
  if (!be) return kBeBadArgument;
  switch (kind) {
    case kBeStoreCache: return be->cache ? kBeOk : beInitCache(be);
    case kBeStoreCookies: return be->cookies ? kBeOk : beInitCookies(be);
    case kBeStoreHistory: return be->history ? kBeOk : beInitHistory(be);
    default: return kBeOk;
  }
}

int32_t beCloseStore(BeInstance* be, int32_t kind) {
  if (!be) return kBeBadArgument;
  int32_t status = kBeOk;
  switch (kind) {
    case kBeStoreCache:
      if (be->cache) {
        // Pages still being stored go before the cache does.
        for (BeRequest* r = be->requests; r; r = r->next) {
          beAbandonStore(be, r);
          beReleaseRevalidation(be, r);
          if (r->source == kBeSourceCache && r->retrieval) {
            zdi_CacheRetrieveError(be->cache, r->retrieval);
            r->retrieval = nullptr;
          }
        }
        status = zdi_CacheDeinitialize(be->cache);
        be->cache = nullptr;
      }
      break;
    case kBeStoreCookies:
      if (be->cookies) {
        status = cookieClose(be->cookies, be->cookiePath);
        be->cookies = nullptr;
        zdi_CUtilsMemFree(be->mem, be->cookiePath);
        be->cookiePath = nullptr;
      }
      break;
    case kBeStoreHistory:
      if (be->history) {
        status = histClose(be->history, be->historyPath);
        be->history = nullptr;
        zdi_CUtilsMemFree(be->mem, be->historyPath);
        be->historyPath = nullptr;
      }
      break;
    default: break;
  }
  return status;
}

// ---- Display engines

BeDisplayEngineNode* beFindEngine(BeInstance* be, zdd_MMIHandle ownerWindow) {
  for (BeDisplayEngineNode* n = be->engines; n; n = n->next)
    if (n->ownerWindow == ownerWindow) return n;
  return nullptr;
}

int32_t beCreateDisplayEngine(BeInstance* be, zdd_MMIHandle ownerWindow) {
  if (!be) return kBeBadArgument;
  DeContext* context = nullptr;
  int32_t status = zdi_DEInitialize(ownerWindow, beDisplayEngineCallback, be, be->mem, &context);
  if (status != kBeOk) return status;
  auto* node = static_cast<BeDisplayEngineNode*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeDisplayEngineNode)));
  if (!node) {
    zdi_DEDeinitialize(context);
    return kBeOutOfMemory;
  }
  node->context = context;
  node->ownerWindow = ownerWindow;
  BeDisplayEngineNode** tail = &be->engines;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  if (!be->currentEngine) be->currentEngine = node;
  return kBeOk;
}

int32_t beDestroyDisplayEngine(BeInstance* be, zdd_MMIHandle ownerWindow) {
  if (!be) return kBeBadArgument;
  BeDisplayEngineNode** link = &be->engines;
  while (*link && (*link)->ownerWindow != ownerWindow) link = &(*link)->next;
  BeDisplayEngineNode* node = *link;
  if (!node) return kBeBadArgument;
  for (BeWindowState** w = &be->windowStates; *w;) {
    if ((*w)->ownerWindow == ownerWindow) {
      BeWindowState* gone = *w;
      *w = gone->next;
      zdi_CUtilsMemFree(be->mem, gone);
    } else {
      w = &(*w)->next;
    }
  }
  // A timer the display engine never stopped would fire into freed memory.
  beKillTimersOf(be, node->context);
  const int32_t status = zdi_DEDeinitialize(node->context);
  *link = node->next;
  if (be->currentEngine == node) be->currentEngine = node->next ? node->next : be->engines;
  zdi_CUtilsMemFree(be->mem, node);
  for (BeRequest* r = be->requests; r;) {
    BeRequest* next = r->next;
    if (r->ownerWindow == ownerWindow) beDeleteRequest(be, r);
    r = next;
  }
  return status;
}

// ---- Proxy and options

int32_t beSetProxy(BeInstance* be, const ProxyRecord* proxy) {
  if (!be || !proxy) return kBeBadArgument;
  CommProfile profile{};
  if (proxy->mode >= 0 && proxy->mode <= 3) profile.mode = static_cast<uint32_t>(proxy->mode);
  // The host is copied up to 255 bytes whatever the record holds past them.
  size_t n = 0;
  while (n < sizeof profile.address - 1 && n < kProxyHostBytes && proxy->host[n] != '\0') ++n;
  std::memcpy(profile.address, proxy->host, n);
  profile.address[n] = '\0';
  profile.port = static_cast<uint32_t>(proxy->port);
  // The proxy the session already has is not handed over again: the transport takes every
  // profile as a new connection and ends the fetches under way, and the platform tells its
  // proxy as each data connection comes up, while the fetch that brought it up is running.
  if (be->proxySet && be->session && profile.mode == be->session->profile.mode &&
      profile.port == be->session->profile.port && std::strcmp(profile.address, be->session->profile.address) == 0)
    return kBeOk;
  if (be->securityPromptShown && profile.mode != be->proxyMode) be->securityPromptShown = 0;
  be->proxyMode = profile.mode;
  const int32_t r = zdi_CommunicationSetProfile(be->session, &profile);
  if (r == 0) be->proxySet = 1;
  return r;
}

int32_t beSetOption(BeInstance* be, uint32_t option, void* value) {
  if (!be) return kBeBadArgument;
  constexpr uint32_t kLastDeOption = 11;
  if (option <= kLastDeOption) {
    DeContext* de = Current(be);
    return de ? zdi_DESetOption(de, static_cast<int32_t>(option), value) : kBeBadArgument;
  }
  switch (option) {
    case 12: {
      const auto* s = static_cast<const BeCacheSettings*>(value);
      if (!s || !be->cache) return kBeOk;
      zdi_CacheSetEnabled(be->cache, kCacheKindGeneral, s->generalOn);
      zdi_CacheSetEnabled(be->cache, kCacheKindOperator, s->operatorOn);
      if (s->generalSize != 0) zdi_CacheSetSize(be->cache, kCacheKindGeneral, s->generalSize);
      if (s->operatorSize != 0) zdi_CacheSetSize(be->cache, kCacheKindOperator, s->operatorSize);
      return kBeOk;
    }
    case 13: {
      if (!be->cookies) return kBeOk;
      const auto* b = static_cast<const uint8_t*>(value);
      cookieSetPolicy(be->cookies, b && *b == 1 ? kCookiePolicyAccept : kCookiePolicyRefuse);
      return kBeOk;
    }
    case 14:
    case 15: {
      DeContext* de = Current(be);
      return de ? zdi_DESetOption(de, static_cast<int32_t>(option - 2), value) : kBeBadArgument;
    }
    default: return kBeOk;
  }
}

// ---- Wrappers over the current display engine

int32_t beFetchUrl(BeInstance* be, const BeFetchInfo* info) {
  if (!be || !info) return kBeBadArgument;
  DeContext* de = Current(be);
  if (!de) return kBeBadArgument;
  // The page request this leads to is the shell's own, which may name a
  // local file.
  zdi_CUtilsMemFree(be->mem, be->shellUrl);
  be->shellUrl = info->url ? zdi_CUtilsWStrDup(be->mem, info->url) : nullptr;
  DeFetchRequest request{info->url, info->postData, info->credentials, info->proxyCredentials,
                         info->headers, info->reload};
  return zdi_DEFetchRequest(de, &request);
}

namespace {
// Page requests raised while the call runs are the shell's own.
int32_t AsShell(BeInstance* be, int32_t (*call)(DeContext*, uint32_t), uint32_t argument) {
  DeContext* de = Current(be);
  if (!de) return kBeBadArgument;
  be->shellNavigating = 1;
  const int32_t status = call(de, argument);
  be->shellNavigating = 0;
  return status;
}
int32_t Reload(DeContext* de, uint32_t) { return zdi_DEReloadPage(de); }
}  // namespace

int32_t beStopPage(BeInstance* be) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DEStopRequest(de) : kBeBadArgument;
}
int32_t beReloadPage(BeInstance* be) { return be ? AsShell(be, Reload, 0) : kBeBadArgument; }
int32_t beRedrawPage(BeInstance* be) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DERedrawPage(de) : kBeBadArgument;
}
int32_t beNavigate(BeInstance* be, uint32_t direction) {
  if (direction > 1) return kBeOk;
  return be ? AsShell(be, zdi_DEHandleNavigation, direction) : kBeBadArgument;
}
int32_t beFindText(BeInstance* be, uint32_t operation, void* record) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DEPageOperation(de, operation, record) : kBeBadArgument;
}
int32_t beGetPageInfo(BeInstance* be, void* outInfo) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DEGetPageInfo(de, outInfo) : kBeBadArgument;
}
int32_t beGetFocusedControlMimeInfo(BeInstance* be, void* outInfo) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DEGetFocusedControlMimeInfo(de, outInfo) : kBeBadArgument;
}
int32_t beGetFocusedLinkInfo(BeInstance* be, char16_t** outUrl) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DEGetFocusedLinkInfo(de, outUrl) : kBeBadArgument;
}
int32_t beFreePageInfo(BeInstance* be, void* block) {
  DeContext* de = be ? Current(be) : nullptr;
  return de ? zdi_DEFreeMemory(de, block) : kBeBadArgument;
}

int32_t beIsBusy(const BeInstance* be) {
  if (!be) return 0;
  if (be->appRequests) return 1;
  // A page load under way, its requests perhaps held until the data connection is up.
  for (const BeDisplayEngineNode* n = be->engines; n; n = n->next)
    if (n->context && n->context->loading) return 1;
  // A finished request may stay listed until the display engine lets it go.
  for (const BeRequest* r = be->requests; r; r = r->next)
    if (!r->finished) return 1;
  return 0;
}

int32_t beSaveCookies(BeInstance* be) {
  if (!be) return kBeBadArgument;
  return be->cookies ? cookieSave(be->cookies, be->cookiePath) : kBeOk;
}

int32_t beGetHistory(BeInstance* be, HistoryStore** outStore) {
  if (!be || !outStore) return kBeBadArgument;
  *outStore = be->history;
  return kBeOk;
}

// ---- Continuations and ids

int32_t bePostEvent(BeInstance*, uint32_t code) {
  zdd_Event event{};
  event.eventId = code;
  event.destQueueId = ZDD_QUEUE_BRW;
  return zdd_QueueSend(&event);
}

namespace {
bool IdHeld(BeInstance* be, uint32_t id) {
  for (BeRequest* r = be->requests; r; r = r->next)
    if (r->requestId == id) return true;
  for (BeAppRequestNode* a = be->appRequests; a; a = a->next)
    if (a->requestId == id) return true;
  return zdi_CommunicationGetRequest(be->session, id) != nullptr;
}
}  // namespace

uint32_t beTakeId(BeInstance* be, uint32_t* counter, uint32_t first, uint32_t last) {
  const uint32_t span = last - first + 1;
  for (uint32_t tries = 0; tries < span; ++tries) {
    uint32_t id = *counter;
    if (id < first || id > last) id = first;
    *counter = id == last ? first : id + 1;
    if (!IdHeld(be, id)) return id;
  }
  return 0;  // every id of the range held: never with a bounded pool
}

// ---- The router

int32_t beHandleEvent(BeInstance* be, uint32_t code, void* data) {
  if (!be) return kBeBadArgument;
  DeContext* de = Current(be);
  int32_t deEvent = -1;
  if (code >= kBeEventKeyFirst && code <= kBeEventKeyLast) deEvent = static_cast<int32_t>(code - kBeEventKeyFirst);
  else if (code >= kBeEventPageFirst && code <= kBeEventPageLast)
    deEvent = static_cast<int32_t>(code - kBeEventPageFirst + 14);
  else if (code == kBeEventScriptConfirm) deEvent = 33;
  else if (code >= kBeEventDrmFirst && code <= kBeEventDrmLast) deEvent = static_cast<int32_t>(code - kBeEventDrmFirst + 30);
  else if (code >= kBeEventAnswerFirst && code <= kBeEventAnswerLast)
    deEvent = static_cast<int32_t>(code - kBeEventAnswerFirst + 34);
  if (deEvent >= 0) return de ? zdi_DESetEvent(de, deEvent, data) : kBeOk;
  switch (code) {
    case kBeEventClearCaches: return ClearCaches(be, static_cast<const uint8_t*>(data));
    case kBeEventClearCookies:
      if (be->cookies) cookieClearAll(be->cookies);
      return kBeOk;
    case kBeEventTransport:
      return data ? zdi_CommunicationEventHandler(be->session, static_cast<zdd_Event*>(data)) : kBeOk;
    case kBeEventCachedContent: return beSendCachedContent(be);
    case kBeEventCachedAppContent: return beSendCachedAppContent(be);
    case kBeEventFilePiece: return beSendFilePiece(be);
    default: return kBeOk;  // 1128 and unknown codes
  }
}
