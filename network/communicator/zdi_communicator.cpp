// The communicator.
//
// How it works. A session walks 1 (900 sent) -> 2 (open) -> 3 (profile
// sent) -> 0 (ready), and from 0 to 4 or 5 while a certificate is out. Every
// operation or reply that may let something go out ends in the pump, which
// looks only at the session state: in 2 it sends the profile and the pending
// session headers, in 0 a pending certificate or else every queued request.
// Fetches made before the session is ready therefore simply wait in the
// request list in request state 0.
//
// A request goes out as one 910; when it carries credentials or headers the
// 910 says "more parts follow" and the transport holds it. Each later part
// (server credentials, proxy credentials, then one header per event) is sent
// only after the reply to the previous one, driven by the 911/913/915
// handlers. Request state records the last step: 0 queued, 1 URL sent, 3
// accepted, 2 a part sent, 5 finished or stopped.
//
// Everything runs on the UI thread; the transport task knows only the
// session id and the request ids, so nothing here is shared or locked.
#include "zdi_communicator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "cutils_str.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "zdi_communicator.cpp";

// The 919 reply may carry at most what is left of the body after the
// offset; for a request we do not know it carries nothing.
uint32_t remainingBody(const CommRequest* r, uint32_t offset) {
  // Testing first keeps the unsigned subtraction from wrapping. With a body of 1000 bytes, offset
  // 900 leaves 100, while offset 1000 or anything beyond it leaves 0.
  return offset >= r->bodyLength ? 0 : r->bodyLength - offset;
}

// Uses explicit_bzero because a plain memset just before a free may be dropped by the optimiser as
// a dead store. Null is accepted, so callers can wipe a field that was never filled.
void wipe(void* p, size_t n) {
  if (p != nullptr) explicit_bzero(p, n);
}

// Takes the address of the owner's pointer so that it can be set to null after the free; a second
// call on the same field then does nothing.
void freeCredentials(CMemPool* pool, CredentialBlock** block) {
  if (*block == nullptr) return;
  wipe(*block, sizeof(CredentialBlock));
  zdi_CUtilsMemFree(pool, *block);
  *block = nullptr;
}

// Counts UTF-16 units, not characters: a surrogate pair counts as two.
size_t wideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Null counts as having no line break, so optional fields such as the content type can be passed
// without a test of their own.
bool hasLineBreak(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

bool hasLineBreak(const char16_t* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    if (*text == u'\r' || *text == u'\n') return true;
  }
  return false;
}

// ---- Posting

// Fills an event from the session to the transport, allocates its payload,
// lets `fill` write it and posts it. On any failure the payload is freed
// again (wiped first when it holds secrets) and the status returned.
template <typename Fill>
int32_t commPost(CommSession* s, uint32_t eventId, uint32_t length, Fill&& fill,
                 bool secret = false) {
  // The payload pointer starts out null and is set by the allocation on the next line; nothing
  // needs freeing if that allocation fails, and `fill` is then not run.
  zdd_Event ev{s->ownQueueId, s->ownSubId, s->trQueueId, s->trSubId, eventId, length, nullptr};
  int32_t r = zdd_QueueAllocPayload(&ev);
  if (r != 0) return r;
  auto* out = static_cast<uint8_t*>(ev.payload);
  r = fill(out, length);
  // Once the send succeeds the payload belongs to the receiver, so it must not be touched or freed
  // here. On failure it is still ours and is released below.
  if (r == 0) r = zdd_QueueSend(&ev);
  if (r != 0) {
    if (secret) wipe(out, length);
    zdd_QueueFreePayload(&ev);
  }
  return r;
}

// The callback's return value matters beyond the log: for a header or body indication the handlers
// send it back to the transport as the answer, and a nonzero value ends that request there.
int32_t callClient(CommSession* s, int32_t code, void* record) {
  return s->callback(s->clientHandle, code, record);
}

// The record lives on this stack frame, so the client must copy what it wants to keep.
// Session-wide operations pass 0 as the request id.
int32_t reportResult(CommSession* s, uint32_t operation, uint32_t requestId, int32_t status) {
  CommResultInfo info{operation, requestId, status};
  return callClient(s, kCommCbResult, &info);
}

// UTF-8 length of a UTF-16 text with the session's encoder, or its unit
// count when there is none (the text is then narrowed unit by unit).
int32_t measureText(const CommSession* s, const char16_t* text, uint32_t* outLength) {
  if (s->encoder == nullptr) {
    const size_t n = wideLength(text);
    // Besides guarding the cast, refusing UINT32_MAX keeps the `capacity + 1` in convertText from
    // wrapping to 0.
    if (n >= UINT32_MAX) return kCommErrBadArgument;
    *outLength = static_cast<uint32_t>(n);
    return 0;
  }
  int32_t count = 0;
  // With no output buffer and a count of 0 the encoder is asked only for the size it needs, so
  // "output too small" is the expected answer and not an error. The count is taken to include the
  // terminator, hence the subtraction below: "a/é" needs 4 bytes in UTF-8, the encoder reports 5,
  // and the length becomes 4. Without an encoder the same text would measure 3.
  const int32_t r = s->encoder(text, nullptr, &count, nullptr);
  if (r != 0 && r != kCUtilsCharsetOutputTooSmall) return r;
  *outLength = count > 0 ? static_cast<uint32_t>(count - 1) : 0;
  return 0;
}

// Writes at most `capacity` bytes of the text (whole characters) into out;
// the byte after them must already be zero.
void convertText(const CommSession* s, const char16_t* text, uint32_t capacity, char* out) {
  // A zero capacity must not reach the encoder, because a count of 0 is what measureText passes to
  // ask for a size. Returning early leaves the field as the zero byte that is already there.
  if (capacity == 0 || *text == 0) return;
  if (s->encoder == nullptr) {
    zdi_CUtilsWStrToStrBuf(text, capacity + 1, out);
    return;
  }
  // The count goes in as the room available. The encoder's status is not looked at: URLs and
  // header values were measured beforehand, and a credential that does not fit its fixed field is
  // simply cut.
  int32_t count = static_cast<int32_t>(capacity);
  s->encoder(text, nullptr, &count, out);
}

// ---- Builders

int32_t commSendInitializeReq(CommSession* s) {
  return commPost(s, E_TR_INITIALIZE_REQ_EVENT, kTrLenInitializeReq, [&](uint8_t* p, uint32_t n) {
    TrInitializeReq m{s->ownQueueId, s->ownSubId};
    return trPackInitializeReq(&m, p, n);
  });
}

int32_t commSendDeInitializeReq(CommSession* s) {
  return commPost(s, E_TR_DEINITIALIZE_REQ_EVENT, kTrLenDeInitializeReq,
                  [&](uint8_t* p, uint32_t n) {
                    TrDeInitializeReq m{s->ownQueueId, s->ownSubId, s->sessionId, 0};
                    return trPackDeInitializeReq(&m, p, n);
                  });
}

// Sends the profile kept in the session, not a caller's record, so the same request can be
// repeated later. The pump uses it for a new profile and commHandleFetchUrlInd uses it to reopen a
// dropped WSP session.
int32_t commSendProfileReq(CommSession* s) {
  return commPost(s, E_TR_PROFILE_REQ_EVENT, kTrLenProfileReq, [&](uint8_t* p, uint32_t n) {
    // The caller may have filled the address array to its last byte. Copying kTrTextMax bytes into
    // a zeroed buffer that is one byte longer guarantees a terminator.
    char address[kTrTextField] = {};
    std::memcpy(address, s->profile.address, kTrTextMax);
    TrProfileReq m{s->ownQueueId,     s->ownSubId, s->sessionId, s->profile.port,
                   s->profile.mode,   address,     s->dcSettings};
    return trPackProfileReq(&m, p, n);
  });
}

int32_t commSendSessionHeaderReq(CommSession* s, const CommSessionHeaderItem* item) {
  // A length of 0 is how the length functions refuse a size. It is turned into an error before
  // anything is allocated; the two certificate builders below do the same.
  const uint32_t length = trLengthSessionHeaderReq(item->valueLength);
  if (length == 0) return kCommErrBadArgument;
  return commPost(s, E_TR_SESSION_HEADER_REQ_EVENT, length, [&](uint8_t* p, uint32_t n) {
    TrSessionHeaderReq m{s->ownQueueId, s->ownSubId, s->sessionId,     item->flag,
                         item->firstText, item->name, item->value, item->valueLength};
    return trPackSessionHeaderReq(&m, p, n);
  });
}

int32_t commSendRootCertificate(CommSession* s, const CommRootCertItem* item) {
  const uint32_t length = trLengthRootCertReq(item->certLength);
  if (length == 0) return kCommErrBadArgument;
  return commPost(s, E_TR_ADD_ROOT_CERTIFICATE, length, [&](uint8_t* p, uint32_t n) {
    TrRootCertReq m{s->ownQueueId, s->ownSubId, s->sessionId, item->name, item->cert,
                    item->certLength};
    return trPackRootCertReq(&m, p, n);
  });
}

int32_t commSendUserCertificate(CommSession* s, const CommUserCertItem* item) {
  const uint32_t length = trLengthUserCertReq(item->certLength, item->keyLength);
  if (length == 0) return kCommErrBadArgument;
  // Posted as secret, because the payload contains a copy of the private key that must be wiped if
  // the send fails.
  return commPost(
      s, E_TR_ADD_USER_CERTIFICATE, length,
      [&](uint8_t* p, uint32_t n) {
        TrUserCertReq m{s->ownQueueId, s->ownSubId,       s->sessionId,
                        item->firstName, item->secondName, item->cert,
                        item->certLength, item->key,       item->keyLength};
        return trPackUserCertReq(&m, p, n);
      },
      true);
}

// Compares whole values instead of testing bits, so a flag of 3 goes out as GET and not as some
// mixture of POST and HEAD.
uint32_t wireMethod(uint32_t methodFlag) {
  if (methodFlag == kCommMethodPost) return kTrMethodPost;
  if (methodFlag == kCommMethodHead) return kTrMethodHead;
  return kTrMethodGet;
}

// Measures the URL first to size the event, then converts it straight into the payload, so no
// temporary copy is needed. Both steps must use the same encoder setting, or the text would not
// match the announced length.
int32_t commSendFetchUrlReq(CommSession* s, CommRequest* req) {
  uint32_t urlLength = 0;
  int32_t r = measureText(s, req->url, &urlLength);
  if (r != 0) return r;
  const uint32_t length = trLengthFetchUrlReq(urlLength);
  if (length == 0) return kCommErrBadArgument;
  r = commPost(s, E_TR_FETCH_URL_REQ_EVENT, length, [&](uint8_t* p, uint32_t n) {
    TrFetchUrlRequest m{};
    m.queueId = s->ownQueueId;
    m.subId = s->ownSubId;
    m.sessionId = s->sessionId;
    m.requestId = req->requestId;
    m.bodyLength = req->bodyLength;
    m.method = wireMethod(req->methodFlag);
    // Kind 1 (style sheets) goes out as 0, as the transport has always read it.
    m.acceptKind = req->acceptKind == 1 ? 0 : req->acceptKind;
    // This must agree with what commHandlePartResp finds to send afterwards. If nothing is
    // attached, the transport starts at once and the later reply finds no part to send; if
    // something is, the transport waits for parts until one says that none follows.
    const bool held = req->headers != nullptr || req->serverCredentials != nullptr ||
                      req->proxyCredentials != nullptr;
    m.moreParts = held ? 1 : 0;
    m.headerIndWanted = 1;
    m.byte30 = 1;
    m.acceptListUsed = req->acceptKind == kCommAcceptNone ? 0 : 1;
    m.contentType = req->contentType;
    m.url = nullptr;  // converted in place below
    m.urlLength = urlLength;
    const int32_t packed = trPackFetchUrlRequest(&m, p, n);
    if (packed == 0) {
      // Done after packing, because the packer was given a length but no text. The converted URL
      // fills exactly urlLength bytes at the offset reserved for it.
      convertText(s, req->url, urlLength, reinterpret_cast<char*>(p + kTrFetchUrlReqUrlOffset));
    }
    return packed;
  });
  // Changed only after a successful post. A request whose post failed stays queued and is tried
  // again when the pump next runs.
  if (r == 0) req->state = kCommRequestUrlSent;
  return r;
}

// Up to 255 units of a credential text, converted into a text[256] field.
void putCredentialText(const CommSession* s, const char16_t (&text)[256], uint8_t* field) {
  // The caller's array may have no terminator in its 256 units, so 255 are copied and a zero is
  // added. The limit counts again in bytes after conversion: 200 letters "é" would need 400 bytes
  // in UTF-8, so only 127 of them (254 bytes) fit.
  char16_t bounded[kTrTextField];
  std::memcpy(bounded, text, kTrTextMax * sizeof(char16_t));
  bounded[kTrTextMax] = 0;
  convertText(s, bounded, kTrTextMax, reinterpret_cast<char*>(field));
  // This stack copy may hold a password, so it is cleared before the function returns.
  wipe(bounded, sizeof bounded);
}

// A challenge field of the caller's block, bounded to its 256 bytes.
const char* boundedField(const char (&field)[256], char (&copy)[kTrTextField]) {
  // Returns the caller's buffer, which must therefore outlive every use of the result. The extra
  // zero byte covers a field that was filled to the end.
  std::memcpy(copy, field, kTrTextMax);
  copy[kTrTextMax] = 0;
  return copy;
}

// Sends one credential block per call, the server's before the proxy's. Emptying the slot is what
// moves the sequence on: when the reply comes back, commHandlePartResp sees a null server slot and
// picks the proxy block next.
int32_t commSendFetchAuthHeaderReq(CommSession* s, CommRequest* req) {
  const bool server = req->serverCredentials != nullptr;
  CredentialBlock** slot = server ? &req->serverCredentials : &req->proxyCredentials;
  CredentialBlock* block = *slot;
  // Neither slot is filled, so there is nothing to send and the request state stays as it is.
  if (block == nullptr) return 0;
  *slot = nullptr;  // cleared from the request whatever the post does
  const int32_t r = commPost(
      s, E_TR_FETCH_AUTH_HEADER_REQ_EVENT, kTrLenFetchAuthHeaderReq,
      [&](uint8_t* p, uint32_t n) {
        TrFetchAuthHeaderReq m{};
        m.queueId = s->ownQueueId;
        m.subId = s->ownSubId;
        m.sessionId = s->sessionId;
        m.requestId = req->requestId;
        // The proxy credentials after the server's are a part too: the transport starts the
        // fetch on the first part that says none follows, and a part after that would start it
        // again.
        m.moreParts = req->headers != nullptr || (server && req->proxyCredentials != nullptr) ? 1 : 0;
        m.target = server ? kTrAuthServer : kTrAuthProxy;
        // Declared outside the branch because `m` keeps pointers into these buffers until the
        // packer has run.
        char fields[6][kTrTextField];
        // Only digest needs the challenge fields. For any other scheme they stay null and the
        // scheme stays zero, while user and password are still written below.
        if (block->scheme == kTrAuthDigest) {
          m.scheme = kTrAuthDigest;
          m.domain = boundedField(block->domain, fields[0]);
          m.realm = boundedField(block->realm, fields[1]);
          m.nonce = boundedField(block->nonce, fields[2]);
          m.opaque = boundedField(block->opaque, fields[3]);
          m.qop = boundedField(block->qop, fields[4]);
          m.algorithm = boundedField(block->algorithm, fields[5]);
        }
        const int32_t packed = trPackFetchAuthHeaderReq(&m, p, n);
        if (packed == 0) {
          // User and password are UTF-16 and go into fixed fields of the payload after packing;
          // the packer is not given them.
          putCredentialText(s, block->user, p + kTrAuthUserOffset);
          putCredentialText(s, block->password, p + kTrAuthPasswordOffset);
        }
        return packed;
      },
      true);
  if (r == 0) req->state = kCommRequestPartSent;
  // The payload now has its own copy, or was wiped after a failed post, so the block can be wiped
  // and freed in both cases. These credentials cannot be sent a second time from this request.
  freeCredentials(s->pool, &block);
  return r;
}

// The value of a header node: 8-bit text in *outText (the decimal form of a
// number, written into `digits`, 12 bytes), or UTF-16 text in *outWide.
void headerValue(const CUtilsNVList* node, char* digits, const char** outText,
                 const char16_t** outWide) {
  *outText = nullptr;
  *outWide = nullptr;
  // Exactly one of the two outputs ends up non-null. A null string becomes an empty value, so the
  // header is still sent. The 12-byte buffer just fits the longest number: "-2147483648" has 11
  // characters plus the terminator.
  switch (node->type) {
    case kNVTypeStr:
      *outText = node->value.str != nullptr ? node->value.str : "";
      return;
    case kNVTypeWStr:
      *outWide = node->value.wstr != nullptr ? node->value.wstr : u"";
      return;
    case kNVTypeByte:
      std::snprintf(digits, 12, "%u", unsigned{node->value.byteValue});
      break;
    case kNVTypeInt:
      std::snprintf(digits, 12, "%d", node->value.intValue);
      break;
    default:
      std::snprintf(digits, 12, "%u", static_cast<unsigned>(node->value.word));
      break;
  }
  *outText = digits;
}

// Sends the header at headerPartIndex and announces whether another follows. With three headers
// the calls send index 0, 1 and 2, the last one marked as final. The reply to it arrives with the
// index at 3, finds no node and sends nothing.
int32_t commSendFetchHeaderReq(CommSession* s, CommRequest* req) {
  const CUtilsNVList* node = req->headers;
  for (uint32_t i = 0; node != nullptr && i < req->headerPartIndex; ++i) node = node->next;
  // The end of the list is the normal end of the sequence, not an error: the request remains in
  // the accepted state. A request without headers takes this path too.
  if (node == nullptr) return 0;
  char digits[12] = {};
  const char* text = nullptr;
  const char16_t* wide = nullptr;
  headerValue(node, digits, &text, &wide);
  uint32_t valueLength = 0;
  int32_t r = 0;
  if (wide != nullptr) {
    r = measureText(s, wide, &valueLength);
    if (r != 0) return r;
  } else {
    valueLength = static_cast<uint32_t>(std::strlen(text));
  }
  const uint32_t length = trLengthFetchHeaderReq(valueLength);
  if (length == 0) return kCommErrBadArgument;
  r = commPost(s, E_TR_FETCH_HEADER_REQ_EVENT, length, [&](uint8_t* p, uint32_t n) {
    // For a UTF-16 value `text` is null here and only the length is given; the characters are
    // converted into the payload once packing has succeeded.
    TrFetchHeaderReq m{s->ownQueueId, s->ownSubId, s->sessionId, req->requestId,
                       static_cast<uint8_t>(node->next != nullptr ? 1 : 0),
                       node->name,  text,        valueLength};
    const int32_t packed = trPackFetchHeaderReq(&m, p, n);
    if (packed == 0 && wide != nullptr) {
      convertText(s, wide, valueLength, reinterpret_cast<char*>(p) + kTrFetchHeaderReqValueOffset);
    }
    return packed;
  });
  // The index moves on only when the post succeeded, so it always names the first header that has
  // not been sent.
  if (r == 0) {
    req->state = kCommRequestPartSent;
    ++req->headerPartIndex;
  }
  return r;
}

// Answers an indication from the transport. Status 0 lets the fetch go on; any other status makes
// the transport drop the request, which is why callers then go through droppedByTransport.
int32_t commSendAck(CommSession* s, uint32_t eventId, uint32_t requestId, int32_t status) {
  return commPost(s, eventId, kTrLenRequestStatus, [&](uint8_t* p, uint32_t n) {
    TrRequestStatus m{s->ownQueueId, s->ownSubId, s->sessionId, requestId, status};
    return trPackRequestStatus(&m, p, n);
  });
}

int32_t commSendFetchHeaderIndResp(CommSession* s, uint32_t requestId, int32_t status) {
  return commSendAck(s, E_TR_FETCH_HEADER_IND_RESP_EVENT, requestId, status);
}

int32_t commSendFetchUrlIndResp(CommSession* s, uint32_t requestId, int32_t status) {
  return commSendAck(s, E_TR_FETCH_URL_IND_RESP_EVENT, requestId, status);
}

// Shared by the stop and the suspend request, which carry the same fields and differ only in the
// event id.
int32_t commSendRequestReq(CommSession* s, uint32_t eventId, uint32_t requestId) {
  return commPost(s, eventId, kTrLenRequestReq, [&](uint8_t* p, uint32_t n) {
    TrRequestReq m{s->ownQueueId, s->ownSubId, s->sessionId, requestId};
    return trPackRequestReq(&m, p, n);
  });
}

int32_t commSendFetchStopAllReq(CommSession* s) {
  return commPost(s, E_TR_FETCH_STOP_ALL_REQ_EVENT, kTrLenSessionReq, [&](uint8_t* p, uint32_t n) {
    TrSessionReq m{s->ownQueueId, s->ownSubId, s->sessionId};
    return trPackSessionReq(&m, p, n);
  });
}

int32_t commSendAnswer(CommSession* s, uint32_t eventId, uint8_t answer) {
  return commPost(s, eventId, kTrLenAnswerReq, [&](uint8_t* p, uint32_t n) {
    TrAnswerReq m{s->ownQueueId, s->ownSubId, s->sessionId, answer};
    return trPackAnswerReq(&m, p, n);
  });
}

// ---- Records

CommRequest* commFindRequest(CommSession* s, uint32_t requestId) {
  // Null is an ordinary result: the client may delete a request while events for its id are still
  // on their way from the transport.
  for (CommRequest* r = s->firstRequest; r != nullptr; r = r->next) {
    if (r->requestId == requestId) return r;
  }
  return nullptr;
}

// The file is closed before the file system it was opened from is released. Each part is guarded
// by its own field, so repeated calls are harmless and a later read can open everything again.
void commCloseUploadFile(CommRequest* req) {
  if (req->file != nullptr) {
    zdd_FileClose(req->file);
    req->file = nullptr;
  }
  if (req->fileSystemOpen != 0) {
    zdd_FileSystemRelease(req->fileSystem);
    req->fileSystemOpen = 0;
  }
}

// Also used for a request whose copying stopped half-way, so any of these fields may still be
// null. The caller must have taken the request out of the session's list, or be discarding the
// whole list.
void commFreeRequest(CMemPool* pool, CommRequest* req) {
  zdi_CUtilsMemFree(pool, req->url);
  zdi_CUtilsMemFree(pool, req->contentType);
  zdi_CUtilsNVListFree(pool, req->headers);
  commCloseUploadFile(req);
  zdi_CUtilsMemFree(pool, req->body);
  freeCredentials(pool, &req->serverCredentials);
  freeCredentials(pool, &req->proxyCredentials);
  zdi_CUtilsMemFree(pool, req);
}

// Only names and the two text types are examined, because a numeric value is formatted as digits
// by headerValue and cannot contain a line break.
bool headersHaveLineBreak(const CUtilsNVList* list) {
  for (; list != nullptr; list = list->next) {
    if (hasLineBreak(list->name)) return true;
    if (list->type == kNVTypeStr && hasLineBreak(list->value.str)) return true;
    if (list->type == kNVTypeWStr && hasLineBreak(list->value.wstr)) return true;
  }
  return false;
}

int32_t copyCredentials(CMemPool* pool, const CredentialBlock* from, CredentialBlock** to) {
  if (from == nullptr) return 0;
  auto* copy = static_cast<CredentialBlock*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(CredentialBlock)));
  if (copy == nullptr) return kCommErrOutOfMemory;
  std::memcpy(copy, from, sizeof *copy);
  *to = copy;
  return 0;
}

// On failure the parts copied so far stay in `req`, and the caller releases them with
// commFreeRequest. Each pointer is therefore stored in the request as soon as it exists.
int32_t commCopyFetchInfo(CMemPool* pool, const CommFetchInfo* info, CommRequest* req) {
  // For a file body this length is taken from the caller, not from the file. It decides how much
  // remainingBody allows and when commReadUploadData closes the file.
  req->bodyLength = info->bodyLength;
  req->bodyKind = info->bodyKind;
  req->methodFlag = info->methodFlag;
  req->acceptKind = info->acceptKind;
  req->url = zdi_CUtilsWStrDup(pool, info->url);
  if (req->url == nullptr) return kCommErrOutOfMemory;
  if (info->body != nullptr) {
    if (info->bodyKind == kCommBodyFromFile) {
      req->body = zdi_CUtilsWStrDup(pool, static_cast<const char16_t*>(info->body));
    } else {
      // One spare zero byte after the copy.
      if (info->bodyLength == UINT32_MAX) return kCommErrBadArgument;
      // The largest length was refused just above, because adding the spare byte would wrap the
      // size to 0 while the copy still ran over the full length.
      req->body = zdi_CUtilsMemAlloc(pool, 1, info->bodyLength + 1);
      if (req->body != nullptr) std::memcpy(req->body, info->body, info->bodyLength);
    }
    // Covers both branches, the duplicated path and the copied bytes.
    if (req->body == nullptr) return kCommErrOutOfMemory;
  }
  if (info->contentType != nullptr) {
    req->contentType = zdi_CUtilsStrDup(pool, info->contentType);
    if (req->contentType == nullptr) return kCommErrOutOfMemory;
  }
  if (info->headers != nullptr) {
    const int32_t r = zdi_CUtilsNVListCopy(pool, info->headers, &req->headers);
    if (r != 0) return r;
  }
  int32_t r = copyCredentials(pool, info->serverCredentials, &req->serverCredentials);
  if (r == 0) r = copyCredentials(pool, info->proxyCredentials, &req->proxyCredentials);
  return r;
}

// Keeps lastRequest valid: removing the tail moves it back to the previous entry, or to null when
// the list becomes empty. zdi_CommunicationFetchRequest appends through that pointer.
void unlinkRequest(CommSession* s, CommRequest* req) {
  CommRequest* prev = nullptr;
  for (CommRequest* r = s->firstRequest; r != nullptr; prev = r, r = r->next) {
    if (r != req) continue;
    (prev != nullptr ? prev->next : s->firstRequest) = r->next;
    if (s->lastRequest == r) s->lastRequest = prev;
    r->next = nullptr;
    return;
  }
}

void freeSessionHeader(CMemPool* pool, CommSessionHeaderItem* item) {
  zdi_CUtilsMemFree(pool, item->firstText);
  zdi_CUtilsMemFree(pool, item->name);
  zdi_CUtilsMemFree(pool, item->value);
  zdi_CUtilsMemFree(pool, item);
}

void freeRootCert(CMemPool* pool, CommRootCertItem* item) {
  zdi_CUtilsMemFree(pool, item->name);
  zdi_CUtilsMemFree(pool, item->cert);
  zdi_CUtilsMemFree(pool, item);
}

void freeUserCert(CMemPool* pool, CommUserCertItem* item) {
  zdi_CUtilsMemFree(pool, item->firstName);
  zdi_CUtilsMemFree(pool, item->secondName);
  zdi_CUtilsMemFree(pool, item->cert);
  // The length may be nonzero while the key is null, when copying the key ran out of memory; wipe
  // accepts that. The wipe has to come before the free.
  wipe(item->key, item->keyLength);
  zdi_CUtilsMemFree(pool, item->key);
  zdi_CUtilsMemFree(pool, item);
}

template <typename Item, typename Free>
void freeList(CMemPool* pool, Item*& head, Free&& freeItem) {
  // The next pointer is read before the item is freed. The head is passed by reference, so the
  // owner's list is null when the loop ends.
  while (head != nullptr) {
    Item* next = head->next;
    freeItem(pool, head);
    head = next;
  }
}

// Requests still open are freed without a call to the client. Pending user certificates and unsent
// credentials are wiped on the way by their own free functions.
void commFreeSession(CommSession* s) {
  CMemPool* pool = s->pool;
  freeList(pool, s->firstRequest, commFreeRequest);
  s->lastRequest = nullptr;
  freeList(pool, s->rootCerts, freeRootCert);
  freeList(pool, s->sessionHeaders, freeSessionHeader);
  freeList(pool, s->userCerts, freeUserCert);
  zdi_CUtilsMemFree(pool, s);
}

// Walks to the end so that items leave in the order they were added. The new item's next pointer
// must already be null.
template <typename Item>
void appendItem(Item*& head, Item* item) {
  Item** at = &head;
  while (*at != nullptr) at = &(*at)->next;
  *at = item;
}

// ---- The pump

int32_t commPumpQueue(CommSession* s) {
  switch (s->state) {
    case kCommSessionReady: {
      // Certificates go one at a time, root before user, and ahead of any fetch. Leaving the ready
      // state blocks the pump until handleCertificateInd sets it back, so queued requests wait for
      // each certificate reply.
      if (CommRootCertItem* item = s->rootCerts) {
        const int32_t r = commSendRootCertificate(s, item);
        if (r != 0) return r;  // stays pending for the next pass
        // The item is unlinked and freed only after the post, whose payload holds its own copy of
        // the data.
        s->rootCerts = item->next;
        freeRootCert(s->pool, item);
        s->state = kCommSessionRootCertSent;
        return 0;
      }
      if (CommUserCertItem* item = s->userCerts) {
        const int32_t r = commSendUserCertificate(s, item);
        if (r != 0) return r;
        s->userCerts = item->next;
        freeUserCert(s->pool, item);
        s->state = kCommSessionUserCertSent;
        return 0;
      }
      // Starts with the request whose last part is with the client: it is already marked finished,
      // or even deleted, but still takes up a place in the transport. With nine other requests
      // under way the count is 10 and nothing more is sent.
      uint32_t inTransport = s->lastPartUnanswered;
      for (const CommRequest* req = s->firstRequest; req != nullptr; req = req->next)
        inTransport += req->state != kCommRequestQueued && req->state != kCommRequestFinished;
      // Walks the list in the order of the requests, so older fetches go first. When one send
      // fails the pass ends, and that request and those behind it stay queued.
      for (CommRequest* req = s->firstRequest; req != nullptr && inTransport < kCommMaxInTransport;
           req = req->next) {
        if (req->state != kCommRequestQueued) continue;
        const int32_t r = commSendFetchUrlReq(s, req);
        if (r != 0) return r;
        ++inTransport;
      }
      return 0;
    }
    case kCommSessionOpen: {
      // Without a profile the session stays open but not ready, and fetches keep waiting in the
      // list.
      if (s->profileDue != 0) {
        const int32_t r = commSendProfileReq(s);
        if (r != 0) return r;
        s->profileDue = 0;
        s->state = kCommSessionProfileSent;
      }
      // Session headers leave from this state alone, following the profile in the same pass. One
      // added in another state waits until the session is open again, for instance after
      // zdi_CommunicationSetProfile on a ready session.
      while (CommSessionHeaderItem* item = s->sessionHeaders) {
        const int32_t r = commSendSessionHeaderReq(s, item);
        if (r != 0) return r;
        s->sessionHeaders = item->next;
        freeSessionHeader(s->pool, item);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// ---- Handlers of the transport's events. `p`/`n` are the payload.

int32_t commHandleInitializeResp(CommSession* s, uint8_t* p, uint32_t n) {
  TrInitializeResp m;
  if (trUnpackInitializeResp(p, n, &m) != 0) return kCommErrBadArgument;
  if (m.status != 0) return reportResult(s, kCommOpInitialize, 0, m.status);
  // The id has to be stored before the pump runs, because the profile request it may send carries
  // it.
  s->sessionId = m.sessionId;
  s->state = kCommSessionOpen;
  return commPumpQueue(s);
}

// Replies whose only content is a status and that the client hears of only
// when they fail.
int32_t reportSessionFailure(CommSession* s, uint8_t* p, uint32_t n, uint32_t operation) {
  TrSessionStatus m;
  if (trUnpackSessionStatus(p, n, &m) != 0) return kCommErrBadArgument;
  return m.status == 0 ? 0 : reportResult(s, operation, 0, m.status);
}

int32_t commHandleProfileResp(CommSession* s, uint8_t* p, uint32_t n) {
  TrSessionStatus m;
  if (trUnpackSessionStatus(p, n, &m) != 0) return kCommErrBadArgument;
  if (m.status != 0) return reportResult(s, kCommOpProfile, 0, m.status);
  // From here on fetches can go out, so this pump releases those that were made while the session
  // was still being set up, up to the transport's limit.
  s->state = kCommSessionReady;
  return commPumpQueue(s);
}

// 931 and 933: the session is ready again either way.
template <typename Item, typename Free>
int32_t handleCertificateInd(CommSession* s, uint8_t* p, uint32_t n, Item*& pending,
                             Free&& freeItem) {
  // One handler serves both kinds of certificate; the caller passes in the list that matches the
  // reply.
  TrSessionStatus m;
  if (trUnpackSessionStatus(p, n, &m) != 0) return kCommErrBadArgument;
  s->state = kCommSessionReady;
  if (m.status == 0) return commPumpQueue(s);
  // After a refusal the remaining certificates of this kind are discarded as well, and the client
  // gets one report for all of them. The list of the other kind is left alone.
  freeList(s->pool, pending, freeItem);
  return reportResult(s, kCommOpCertificate, 0, m.status);
}

// 911, 913, 915: the next part of a held fetch, or the failure to the client.
int32_t commHandlePartResp(CommSession* s, uint32_t eventId, uint8_t* p, uint32_t n) {
  TrRequestStatus m;
  if (trUnpackRequestStatus(p, n, &m) != 0) return kCommErrBadArgument;
  CommRequest* req = commFindRequest(s, m.requestId);
  if (req == nullptr) return kCommErrUnknownRequest;
  if (m.status != 0) {
    // The transport refused the part and holds the request no more: its
    // place goes to the next queued one.
    req->state = kCommRequestFinished;
    // The client may delete the request during this call, so `req` must not be used after it. The
    // state was set beforehand for the same reason.
    const int32_t r = reportResult(s, kCommOpFetch, m.requestId, m.status);
    // Its status is dropped on purpose: the caller is to see the outcome of the report, not of
    // some other request's send.
    commPumpQueue(s);
    return r;
  }
  // A stopped request is gone from the transport: send it nothing more.
  if (req->state == kCommRequestFinished) return 0;
  req->state = kCommRequestAccepted;
  const bool firstPart = eventId == E_TR_FETCH_URL_RESP_EVENT;
  // Decides between credentials and headers. For a fetch with both credential blocks and two
  // headers, the URL reply sends the server block, the first credentials reply the proxy block,
  // the second the first header, and the first header reply the second header. A header reply
  // never leads back to credentials.
  const bool credentialsNext =
      (firstPart && req->serverCredentials != nullptr) ||
      ((firstPart || eventId == E_TR_FETCH_AUTH_HEADER_RESP_EVENT) &&
       req->serverCredentials == nullptr && req->proxyCredentials != nullptr);
  if (credentialsNext) return commSendFetchAuthHeaderReq(s, req);
  return commSendFetchHeaderReq(s, req);
}

int32_t commReadUploadData(CommRequest* req, uint32_t offset, uint32_t wanted, uint8_t* out,
                           uint32_t* outRead) {
  *outRead = 0;
  // The file is opened when the transport first asks for data and stays open between pieces. A
  // failed open also releases the file system, so a later request starts afresh.
  if (req->file == nullptr) {
    if (req->fileSystemOpen == 0) {
      if (zdd_FileSystemInit(&req->fileSystem) != 0) return kCommErrFileOpen;
      req->fileSystemOpen = 1;
    }
    req->file = zdd_FileOpen(req->fileSystem, static_cast<const char16_t*>(req->body), ZDD_FILE_READ);
    if (req->file == nullptr) {
      commCloseUploadFile(req);
      return kCommErrFileOpen;
    }
  }
  // Every piece seeks to its own offset, so a piece may be asked for again. The seek takes a
  // signed 32-bit value, which is why offsets above INT32_MAX are refused.
  if (offset > INT32_MAX || zdd_FileSeek(req->file, static_cast<int32_t>(offset), 0) != 0) {
    commCloseUploadFile(req);
    return kCommErrFileRead;
  }
  if (wanted != 0) {
    // A short read is not an error: the number actually read is passed on as the delivered length.
    const int32_t got = zdd_FileRead(out, 1, wanted, req->file);
    if (got < 0) {
      commCloseUploadFile(req);
      return kCommErrFileRead;
    }
    *outRead = static_cast<uint32_t>(got);
  }
  // The sum is formed in 64 bits so that it cannot wrap. With a body of 1000 bytes, 100 bytes read
  // at offset 900 reach the end and close the file. If the end is never reached, commFreeRequest
  // closes it.
  if (uint64_t{offset} + *outRead >= req->bodyLength) commCloseUploadFile(req);
  return 0;
}

int32_t commHandleUserDataReq(CommSession* s, uint8_t* p, uint32_t n) {
  TrUserDataReq m;
  if (trUnpackUserDataReq(p, n, &m) != 0) return kCommErrBadArgument;
  CommRequest* req = commFindRequest(s, m.requestId);
  // The transport never asks past the body; a request for more is cut to
  // what is there, so nothing is read or copied beyond it.
  const uint32_t wanted = req == nullptr ? 0 : std::min(m.wanted, remainingBody(req, m.offset));
  // Sized for the clipped amount: if 512 bytes are asked for at offset 900 of a 1000-byte body,
  // the reply has room for 100.
  const uint32_t length = trLengthUserDataResp(wanted);
  if (length == 0) return kCommErrBadArgument;
  // The reply is allocated before the data is fetched, so file, memory or client can write
  // straight into the payload. Problems in getting the data do not stop the reply; they travel in
  // its status field.
  return commPost(s, E_TR_USER_DATA_RESP_EVENT, length, [&](uint8_t* out, uint32_t size) {
    uint8_t* data = out + kTrUserDataRespDataOffset;
    int32_t status = 0;
    uint32_t delivered = 0;
    // An unknown request is still answered, with an error status and no data.
    if (req == nullptr) {
      status = kCommErrUnknownRequest;
    } else if (req->bodyKind == kCommBodyFromFile && req->body != nullptr) {
      status = commReadUploadData(req, m.offset, wanted, data, &delivered);
    } else if (req->body != nullptr) {
      if (wanted != 0) std::memcpy(data, static_cast<const uint8_t*>(req->body) + m.offset, wanted);
      delivered = wanted;
    } else {
      // The delivered count starts at 0, so a callback that does not set it counts as having
      // supplied nothing.
      CommUserDataInfo info{m.requestId, m.offset, wanted, data, 0};
      status = callClient(s, kCommCbUserData, &info);
      // Limits the client's claim to the room it was given, so that the reply cannot announce
      // bytes that were not provided for.
      delivered = std::min(info.delivered, wanted);
    }
    // Depends on the offset asked for, not on the bytes delivered. For a 1000-byte body the piece
    // at offset 900 still says 1, although it carries the last 100 bytes; a request at offset 1000
    // gets 0.
    const uint8_t notAtEnd = status == 0 && req != nullptr && m.offset != req->bodyLength ? 1 : 0;
    TrUserDataResp r{s->ownQueueId, s->ownSubId, s->sessionId, m.requestId, status,
                     delivered,     notAtEnd,    nullptr,      wanted};
    // The packer receives no data pointer, as the bytes are already in place. It gets both the
    // delivered count and the reserved size, since a short read or a client may deliver less than
    // the payload has room for.
    return trPackUserDataResp(&r, out, size);
  });
}

// Request id of an indication whose payload could not be read, so that the
// transport can still be told to drop it; 0 when not even that is there.
uint32_t requestIdOf(const uint8_t* p, uint32_t n) {
  // Reads the start of the payload as a plain request record. This counts on the indications
  // having their request id at the same place.
  TrRequestReq m;
  return trUnpackRequestReq(p, n, &m) == 0 ? m.requestId : 0;
}

// An indication answered with a failure makes the transport drop the request
// (when the client has not deleted it in the callback, it is finished here):
// its place goes to the next queued one.
void droppedByTransport(CommSession* s, uint32_t requestId) {
  // Looks the request up again by id, because a pointer held from before the callback may be gone.
  // A deleted request is simply not found, and the pump runs all the same.
  if (CommRequest* req = commFindRequest(s, requestId)) req->state = kCommRequestFinished;
  commPumpQueue(s);
}

int32_t commHandleFetchHeaderInd(CommSession* s, uint8_t* p, uint32_t n) {
  TrFetchIndication m;
  if (trUnpackFetchIndication(E_TR_FETCH_HEADER_IND_EVENT, p, n, &m) != 0) {
    // Too short to name a request, so no answer can be addressed. A longer malformed payload is
    // answered with a failure instead.
    if (n < kTrLenRequestReq || p == nullptr) return kCommErrBadArgument;
    return commSendFetchHeaderIndResp(s, requestIdOf(p, n), kCommErrBadArgument);
  }
  CommRequest* req = commFindRequest(s, m.requestId);
  // The client has deleted the request. The failure answer lets the transport drop it too; a
  // failed post takes precedence over the unknown-request status as the result.
  if (req == nullptr) {
    const int32_t r = commSendFetchHeaderIndResp(s, m.requestId, kCommErrUnknownRequest);
    return r != 0 ? r : kCommErrUnknownRequest;
  }
  // The header data and content type point into the event payload, which
  // zdi_CommunicationEventHandler frees after dispatch. The URL belongs to the request and ends
  // when the client deletes it.
  CommHeaderInfo info{m.requestId, m.dataLength,  m.contentLength, m.httpStatus,
                      m.wspEncoded, m.contentType, m.data,          req->url};
  const int32_t status = callClient(s, kCommCbHeader, &info);
  const int32_t r = commSendFetchHeaderIndResp(s, m.requestId, status);
  // A place becomes free only if the refusal was really posted; otherwise the transport still
  // holds the request.
  if (status != 0 && r == 0) droppedByTransport(s, m.requestId);
  return r;
}

int32_t commHandleFetchUrlInd(CommSession* s, uint8_t* p, uint32_t n) {
  TrFetchIndication m;
  if (trUnpackFetchIndication(E_TR_FETCH_URL_IND_EVENT, p, n, &m) != 0) {
    if (n < kTrLenRequestReq || p == nullptr) return kCommErrBadArgument;
    return commSendFetchUrlIndResp(s, requestIdOf(p, n), kCommErrBadArgument);
  }
  CommRequest* req = commFindRequest(s, m.requestId);
  if (req == nullptr) {
    const int32_t r = commSendFetchUrlIndResp(s, m.requestId, kCommErrUnknownRequest);
    return r != 0 ? r : kCommErrUnknownRequest;
  }
  // Marked before the callback, since the client may delete the request inside it and `req` could
  // not be written afterwards.
  if (m.moreParts == 0) req->state = kCommRequestFinished;
  bool ended = m.moreParts == 0;
  // The client may start a new fetch from within the callback, which runs the pump. Of ten
  // requests in the transport this one no longer counts by its state, leaving nine; the flag
  // brings the count back to ten until the answer has been sent.
  s->lastPartUnanswered = ended ? 1 : 0;
  int32_t status;
  if (m.kind == TrIndKind::Error) {
    // `retried` is not reset, so a request gets one new attempt and a second disconnection is
    // reported to the client like any other error.
    if (m.status == kCommWspDisconnected && req->retried == 0) {
      // The gateway dropped the WSP session: open it again with the profile;
      // its 907 runs the pump, which sends this request again, same id.
      req->retried = 1;
      req->state = kCommRequestQueued;
      // The headers must be sent again from the first one, as the transport receives the fetch as
      // a new one.
      req->headerPartIndex = 0;
      // Keeps the pump at the end from running for a retry: with the session still marked ready,
      // it would send the request before the profile had been answered.
      ended = false;
      status = commSendProfileReq(s);
    } else {
      status = reportResult(s, kCommOpFetch, m.requestId, m.status);
    }
  } else {
    CommBodyInfo info{m.requestId, m.dataLength, m.moreParts, m.data};
    status = callClient(s, kCommCbBody, &info);
  }
  const int32_t r = commSendFetchUrlIndResp(s, m.requestId, status);
  // Cleared before the pump below, so that the place just given up can be used at once.
  s->lastPartUnanswered = 0;
  // The transport lets the request go with this answer: a queued one may follow.
  if (r == 0 && status != 0) droppedByTransport(s, m.requestId);
  else if (ended && r == 0) commPumpQueue(s);
  return r;
}

// The request is not looked up: its state was already changed when the stop was posted, and the
// client may have deleted it since. The client gets the id as the transport reports it.
int32_t commHandleFetchStopResp(CommSession* s, uint8_t* p, uint32_t n) {
  TrRequestStatus m;
  if (trUnpackRequestStatus(p, n, &m) != 0) return kCommErrBadArgument;
  CommStopInfo info{m.requestId, m.status};
  return callClient(s, kCommCbStop, &info);
}

// Covers the whole session, so the record carries 0 as its request id.
int32_t commHandleFetchStopAllResp(CommSession* s, uint8_t* p, uint32_t n) {
  TrSessionStatus m;
  if (trUnpackSessionStatus(p, n, &m) != 0) return kCommErrBadArgument;
  CommStopInfo info{0, m.status};
  return callClient(s, kCommCbStopAll, &info);
}

// Phases beyond the last one the client knows fold into 7.
constexpr uint32_t kCommLastPhase = 6;
constexpr uint32_t kCommOtherPhase = 7;

int32_t commHandleProgressInd(CommSession* s, uint8_t* p, uint32_t n) {
  TrProgressInd m;
  if (trUnpackProgressInd(p, n, &m) != 0) return kCommErrBadArgument;
  CommProgressInfo info{m.requestId, m.received, m.sent, m.contentLength, m.toSend, m.dcState,
                        m.phase <= kCommLastPhase ? m.phase : kCommOtherPhase};
  return callClient(s, kCommCbProgress, &info);
}

// Reported whatever the status is, unlike the replies that go through reportSessionFailure and
// reach the client only on failure.
int32_t commHandleLowMemoryInd(CommSession* s, uint8_t* p, uint32_t n) {
  TrSessionStatus m;
  if (trUnpackSessionStatus(p, n, &m) != 0) return kCommErrBadArgument;
  return reportResult(s, kCommOpLowMemory, 0, m.status);
}

// The transport is not answered here. The client replies by a separate call of
// zdi_CommunicationSecurityIndResponse, and must copy the data if it decides after the callback
// has returned.
int32_t commHandleSecurityIndReq(CommSession* s, uint8_t* p, uint32_t n) {
  TrSecurityInd m;
  if (trUnpackSecurityInd(p, n, &m) != 0) return kCommErrBadArgument;
  CommSecurityInfo info{m.requestId, m.firstFlag, m.secondFlag, m.securityClass, m.dataLength,
                        m.data};
  return callClient(s, kCommCbSecurity, &info);
}

int32_t commHandleSecurityFailureInd(CommSession* s, uint8_t* p, uint32_t n) {
  TrSecurityFailureInd m;
  if (trUnpackSecurityFailureInd(p, n, &m) != 0) return kCommErrBadArgument;
  // Any nonzero flag is reported as 1, so the client can compare it directly.
  CommSecurityFailureInfo info{m.requestId, m.code, m.flag != 0 ? 1u : 0u};
  return callClient(s, kCommCbSecurityFailure, &info);
}

int32_t commHandleCertificateMoreResp(CommSession* s, uint8_t* p, uint32_t n) {
  TrCertMoreResp m;
  if (trUnpackCertMoreResp(p, n, &m) != 0) return kCommErrBadArgument;
  CommCertificateInfo info{m.word24, m.requestId, m.index, m.dataLength, m.data};
  return callClient(s, kCommCbCertificate, &info);
}

// Must list the same events as commDispatch. An id added only there would be refused by
// zdi_CommunicationEventHandler before reaching its handler.
bool commHasCase(uint32_t eventId) {
  switch (eventId) {
    case E_TR_INITIALIZE_RESP_EVENT:
    case E_TR_DEINITIALIZE_RESP_EVENT:
    case E_TR_DISCONNECT_RESP_EVENT:
    case E_TR_PROFILE_RESP_EVENT:
    case E_TR_FETCH_URL_RESP_EVENT:
    case E_TR_FETCH_HEADER_RESP_EVENT:
    case E_TR_FETCH_AUTH_HEADER_RESP_EVENT:
    case E_TR_USER_DATA_REQ_EVENT:
    case E_TR_FETCH_HEADER_IND_EVENT:
    case E_TR_FETCH_URL_IND_EVENT:
    case E_TR_FETCH_STOP_RESP_EVENT:
    case E_TR_FETCH_STOP_ALL_RESP_EVENT:
    case E_TR_PROGRESS_IND_EVENT:
    case E_TR_LOW_MEMORY_IND_EVENT:
    case E_TR_ADD_ROOT_CERTIFICATE_IND:
    case E_TR_ADD_USER_CERTIFICATE_IND:
    case E_TR_CLEAR_ROOT_CERTIFICATE_IND:
    case E_TR_CLEAR_USER_CERTIFICATE_IND:
    case E_TR_SECURITY_IND_REQ_EVENT:
    case E_TR_CERTIFICATE_MORE_RESP_EVENT:
    case E_TR_SECURITY_FAILURE_IND_EVENT:
    case E_TR_SHUTDOWN_RESP_EVENT:
      return true;
    default:
      return false;
  }
}

int32_t commDispatch(CommSession* s, uint32_t eventId, uint8_t* p, uint32_t n) {
  switch (eventId) {
    case E_TR_INITIALIZE_RESP_EVENT:
      return commHandleInitializeResp(s, p, n);
    case E_TR_DEINITIALIZE_RESP_EVENT:
      // The communicator never asks for this reply: a successful one
      // changes nothing (the engine still holds the session).
      return reportSessionFailure(s, p, n, kCommOpDeInitialize);
    case E_TR_DISCONNECT_RESP_EVENT:
      return reportSessionFailure(s, p, n, kCommOpDisconnect);
    case E_TR_PROFILE_RESP_EVENT:
      return commHandleProfileResp(s, p, n);
    case E_TR_FETCH_URL_RESP_EVENT:
    case E_TR_FETCH_HEADER_RESP_EVENT:
    case E_TR_FETCH_AUTH_HEADER_RESP_EVENT:
      return commHandlePartResp(s, eventId, p, n);
    case E_TR_USER_DATA_REQ_EVENT:
      return commHandleUserDataReq(s, p, n);
    case E_TR_FETCH_HEADER_IND_EVENT:
      return commHandleFetchHeaderInd(s, p, n);
    case E_TR_FETCH_URL_IND_EVENT:
      return commHandleFetchUrlInd(s, p, n);
    case E_TR_FETCH_STOP_RESP_EVENT:
      return commHandleFetchStopResp(s, p, n);
    case E_TR_FETCH_STOP_ALL_RESP_EVENT:
      return commHandleFetchStopAllResp(s, p, n);
    case E_TR_PROGRESS_IND_EVENT:
      return commHandleProgressInd(s, p, n);
    case E_TR_LOW_MEMORY_IND_EVENT:
      return commHandleLowMemoryInd(s, p, n);
    case E_TR_ADD_ROOT_CERTIFICATE_IND:
      return handleCertificateInd(s, p, n, s->rootCerts, freeRootCert);
    case E_TR_ADD_USER_CERTIFICATE_IND:
      return handleCertificateInd(s, p, n, s->userCerts, freeUserCert);
    case E_TR_CLEAR_ROOT_CERTIFICATE_IND:
    case E_TR_CLEAR_USER_CERTIFICATE_IND:
      return reportSessionFailure(s, p, n, kCommOpCertificate);
    case E_TR_SECURITY_IND_REQ_EVENT:
      return commHandleSecurityIndReq(s, p, n);
    case E_TR_CERTIFICATE_MORE_RESP_EVENT:
      return commHandleCertificateMoreResp(s, p, n);
    case E_TR_SECURITY_FAILURE_IND_EVENT:
      return commHandleSecurityFailureInd(s, p, n);
    case E_TR_SHUTDOWN_RESP_EVENT:
      return kCommErrNotSupported;
    default:
      return kCommErrBadArgument;
  }
}

// Cuts the text to kTrTextMax bytes, the most a text field of the transport holds. strnlen also
// stops reading there, so a longer text is not scanned to its end. Null stays null.
char* dupBounded(CMemPool* pool, const char* text) {
  if (text == nullptr) return nullptr;
  return zdi_CUtilsStrDupN(pool, text, 0, static_cast<int32_t>(strnlen(text, kTrTextMax)));
}

// Null means either a length of 0 or a failed allocation. Callers tell the two apart by checking
// that the length is nonzero.
uint8_t* dupBytes(CMemPool* pool, const uint8_t* bytes, uint32_t length) {
  if (length == 0) return nullptr;
  auto* copy = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, 1, length));
  if (copy != nullptr) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

// ---- Operations

int32_t zdi_CommunicationInitialize(CommQueuePair own, CommQueuePair transport,
                                    void* clientHandle, CommCallback callback, CMemPool* pool,
                                    CommSession** outSession) {
  // The output is cleared right after this test, so every later failure leaves the caller with a
  // null session.
  if (outSession == nullptr) return kCommErrBadArgument;
  *outSession = nullptr;
  if (callback == nullptr) return kCommErrBadArgument;
  // Only fields with a starting value are set below. The lists, the request counter and the flags
  // count on the block being zeroed by the allocator.
  auto* s = static_cast<CommSession*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(CommSession)));
  if (s == nullptr) return kCommErrOutOfMemory;
  s->ownQueueId = own.queueId;
  s->ownSubId = own.subId;
  s->trQueueId = transport.queueId;
  s->trSubId = transport.subId;
  s->clientHandle = clientHandle;
  s->callback = callback;
  s->pool = pool;
  s->state = kCommSessionInitialising;
  const int32_t r = commSendInitializeReq(s);
  if (r != 0) {
    zdi_CUtilsMemFree(pool, s);
    return r;
  }
  // A missing encoder is not a failure: measureText and convertText then narrow texts unit by
  // unit.
  if (zdi_CUtilsCharsetGetEncoder("utf-8", &s->encoder) != 0) s->encoder = nullptr;
  *outSession = s;
  return 0;
}

int32_t zdi_CommunicationDeInitialize(CommSession* s) {
  if (s == nullptr || s->state == kCommSessionInitialising) return kCommErrBadArgument;
  // Posted before the session is freed, as the message is built from its ids. The session pointer
  // is invalid afterwards, even when an error is returned.
  const int32_t r = commSendDeInitializeReq(s);
  commFreeSession(s);
  return r;
}

int32_t zdi_CommunicationSetProfile(CommSession* s, const CommProfile* profile) {
  if (s == nullptr || profile == nullptr) return kCommErrBadArgument;
  std::memcpy(&s->profile, profile, sizeof s->profile);
  // Takes a ready session back to open so that the pump sends the new profile. Fetches made
  // meanwhile stay queued until the profile reply makes the session ready again.
  if (s->state == kCommSessionReady) s->state = kCommSessionOpen;
  s->profileDue = 1;
  // While the session is still initialising nothing is sent; the flag waits for
  // commHandleInitializeResp, which runs the pump.
  return s->state == kCommSessionOpen ? commPumpQueue(s) : 0;
}

int32_t zdi_CommunicationFetchRequest(CommSession* s, const CommFetchInfo* info,
                                      uint32_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = 0;
  if (s == nullptr || info == nullptr || info->url == nullptr || outRequestId == nullptr) {
    return kCommErrBadArgument;
  }
  // Nothing that could end a header line reaches the transport.
  if (hasLineBreak(info->url) || hasLineBreak(info->contentType) ||
      headersHaveLineBreak(info->headers)) {
    return kCommErrBadArgument;
  }
  auto* req = static_cast<CommRequest*>(zdi_CUtilsMemAlloc(s->pool, 1, sizeof(CommRequest)));
  if (req == nullptr) return kCommErrOutOfMemory;
  int32_t r = commCopyFetchInfo(s->pool, info, req);
  // The request is not in the list yet, so freeing it is all the cleanup needed, and no id has
  // been used up.
  if (r != 0) {
    commFreeRequest(s->pool, req);
    return r;
  }
  // Counting before use makes the first id 1, which leaves 0 to mean "no request".
  req->requestId = ++s->requestCounter;
  (s->lastRequest != nullptr ? s->lastRequest->next : s->firstRequest) = req;
  s->lastRequest = req;
  r = commPumpQueue(s);
  if (r != 0) return r;
  *outRequestId = req->requestId;
  return 0;
}

CommRequest* zdi_CommunicationGetRequest(CommSession* s, uint32_t requestId) {
  return s == nullptr ? nullptr : commFindRequest(s, requestId);
}

int32_t zdi_CommunicationDeleteRequest(CommSession* s, uint32_t requestId) {
  // The lookup also returns null for a null session, so `s` can be used without a further test
  // once a request was found.
  CommRequest* req = zdi_CommunicationGetRequest(s, requestId);
  if (req == nullptr) return kCommErrBadArgument;
  // Only the local copy goes; the transport is not told. Later indications for this id are
  // answered as unknown, which makes the transport drop the request.
  unlinkRequest(s, req);
  commFreeRequest(s->pool, req);
  return 0;
}

int32_t zdi_CommunicationStopRequest(CommSession* s, uint32_t requestId) {
  CommRequest* req = zdi_CommunicationGetRequest(s, requestId);
  if (req == nullptr) return kCommErrBadArgument;
  // In neither state does the transport have anything to stop, so no event is sent and no stop
  // callback follows.
  if (req->state == kCommRequestQueued || req->state == kCommRequestFinished) return 0;
  const int32_t r = commSendRequestReq(s, E_TR_FETCH_STOP_REQ_EVENT, requestId);
  if (r != 0) return r;
  // Set only once the stop is posted. It also makes commHandlePartResp ignore a part reply that
  // was already under way, so no further header or credentials follow the stop.
  req->state = kCommRequestFinished;
  // The stop reaches the transport before anything sent after it.
  commPumpQueue(s);
  return 0;
}

int32_t zdi_CommunicationStopAllRequests(CommSession* s) {
  if (s == nullptr) return kCommErrBadArgument;
  // With an empty list no event goes out, so the client gets no stop-all callback in this case.
  if (s->firstRequest == nullptr) return 0;
  const int32_t r = commSendFetchStopAllReq(s);
  if (r != 0) return r;
  // Requests still queued are marked as well, so the pump will not send them later. That leaves
  // nothing to pump here.
  for (CommRequest* req = s->firstRequest; req != nullptr; req = req->next) {
    req->state = kCommRequestFinished;
  }
  return 0;
}

// The id is passed on without a lookup and the request state does not change, so a suspended fetch
// still counts towards the transport's limit.
int32_t zdi_CommunicationSuspendFetch(CommSession* s, uint32_t requestId) {
  if (s == nullptr) return kCommErrBadArgument;
  return commSendRequestReq(s, E_TR_SUSPEND_FETCH_REQ_EVENT, requestId);
}

// The answer names the session but no request.
int32_t zdi_CommunicationSecurityIndResponse(CommSession* s, uint8_t answer) {
  if (s == nullptr) return kCommErrBadArgument;
  return commSendAnswer(s, E_TR_SECURITY_IND_RESP_EVENT, answer);
}

int32_t zdi_CommunicationSecurityFailureResponse(CommSession* s, uint8_t answer) {
  if (s == nullptr) return kCommErrBadArgument;
  return commSendAnswer(s, E_TR_SECURITY_FAILURE_RESP_EVENT, answer);
}

int32_t zdi_CommunicationEventHandler(CommSession* s, zdd_Event* event) {
  if (event == nullptr) return kCommErrBadArgument;
  // The payload is freed here too: once an event is passed in, its payload is this function's to
  // release on every path.
  if (s == nullptr) {
    zdd_QueueFreePayload(event);
    return kCommErrBadArgument;
  }
  const uint32_t id = event->eventId;
  auto* p = static_cast<uint8_t*>(event->payload);
  const uint32_t n = p != nullptr ? event->payloadLength : 0;
  int32_t r;
  if (commHasCase(id)) {
    zdd_Log(ZDD_LOG_TRACE, kCommLogModule, kSource, __LINE__, "zdi_CommunicationEventHandler: %s ->",
            trEventName(id));
    // Shutdown is the one event accepted without a payload, as its case in commDispatch does not
    // read any.
    r = p == nullptr && id != E_TR_SHUTDOWN_RESP_EVENT ? kCommErrBadArgument
                                                       : commDispatch(s, id, p, n);
    zdd_Log(ZDD_LOG_TRACE, kCommLogModule, kSource, __LINE__, "zdi_CommunicationEventHandler: %s <-",
            trEventName(id));
  } else {
    r = kCommErrBadArgument;
  }
  // Has to come after dispatch, because the records given to the client point into this payload.
  zdd_QueueFreePayload(event);
  return r;
}

int32_t zdi_CommunicationAddSessionHeader(CommSession* s, uint8_t flag, const char* firstText,
                                          const char* name, const uint8_t* value,
                                          uint32_t valueLength) {
  // The length is checked now because an item that cannot be packed would stay at the head of its
  // list and fail again on every later pass of the pump.
  if (s == nullptr || (value == nullptr && valueLength != 0) ||
      trLengthSessionHeaderReq(valueLength) == 0) {
    return kCommErrBadArgument;
  }
  auto* item = static_cast<CommSessionHeaderItem*>(
      zdi_CUtilsMemAlloc(s->pool, 1, sizeof(CommSessionHeaderItem)));
  if (item == nullptr) return kCommErrOutOfMemory;
  item->flag = flag;
  item->firstText = dupBounded(s->pool, firstText);
  item->name = dupBounded(s->pool, name);
  item->value = dupBytes(s->pool, value, valueLength);
  item->valueLength = valueLength;
  // A null copy is an error only if there was something to copy; absent texts and an empty value
  // are allowed.
  if ((firstText != nullptr && item->firstText == nullptr) ||
      (name != nullptr && item->name == nullptr) || (valueLength != 0 && item->value == nullptr)) {
    freeSessionHeader(s->pool, item);
    return kCommErrOutOfMemory;
  }
  appendItem(s->sessionHeaders, item);
  // From here on the list owns the item. An error from the pump does not take it back: if the send
  // failed, the item stays pending for a later pass.
  return commPumpQueue(s);
}

int32_t zdi_CommunicationAddRootCertificate(CommSession* s, const char* name, const uint8_t* cert,
                                            uint32_t certLength) {
  // Checked up front for a stronger reason than with session headers: the pump tries certificates
  // before requests, so one that could never be sent would hold up every fetch.
  if (s == nullptr || (cert == nullptr && certLength != 0) ||
      trLengthRootCertReq(certLength) == 0) {
    return kCommErrBadArgument;
  }
  auto* item =
      static_cast<CommRootCertItem*>(zdi_CUtilsMemAlloc(s->pool, 1, sizeof(CommRootCertItem)));
  if (item == nullptr) return kCommErrOutOfMemory;
  item->name = dupBounded(s->pool, name);
  item->cert = dupBytes(s->pool, cert, certLength);
  item->certLength = certLength;
  if ((name != nullptr && item->name == nullptr) || (certLength != 0 && item->cert == nullptr)) {
    freeRootCert(s->pool, item);
    return kCommErrOutOfMemory;
  }
  appendItem(s->rootCerts, item);
  return commPumpQueue(s);
}

int32_t zdi_CommunicationAddUserCertificate(CommSession* s, const char* firstName,
                                            const char* secondName, const uint8_t* cert,
                                            uint32_t certLength, const uint8_t* key,
                                            uint32_t keyLength) {
  if (s == nullptr || (cert == nullptr && certLength != 0) || (key == nullptr && keyLength != 0) ||
      trLengthUserCertReq(certLength, keyLength) == 0) {
    return kCommErrBadArgument;
  }
  auto* item =
      static_cast<CommUserCertItem*>(zdi_CUtilsMemAlloc(s->pool, 1, sizeof(CommUserCertItem)));
  if (item == nullptr) return kCommErrOutOfMemory;
  item->firstName = dupBounded(s->pool, firstName);
  item->secondName = dupBounded(s->pool, secondName);
  item->cert = dupBytes(s->pool, cert, certLength);
  item->certLength = certLength;
  // The session now has its own copy of the private key, and the caller remains responsible for
  // the original. freeUserCert wipes this copy after sending, on failure and when the session
  // ends.
  item->key = dupBytes(s->pool, key, keyLength);
  item->keyLength = keyLength;
  if ((firstName != nullptr && item->firstName == nullptr) ||
      (secondName != nullptr && item->secondName == nullptr) ||
      (certLength != 0 && item->cert == nullptr) || (keyLength != 0 && item->key == nullptr)) {
    freeUserCert(s->pool, item);
    return kCommErrOutOfMemory;
  }
  appendItem(s->userCerts, item);
  return commPumpQueue(s);
}
