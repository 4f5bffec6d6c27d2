// Security of a window's page and the questions the shell is asked about it.
//
// Each window keeps a state: whether its page is secure, whether it came
// from a local file, and what the user said about the current page's mixed
// items. With a proxy mode that lets the engine see the schemes (2 and 3),
// every page request that crosses between "https" and "http", every item of
// the other kind on a page and every insecure form post is put to the shell
// (BeAppEvent 30) before it goes out, and each top-level response moves the
// state. In the other modes only the transport's indications count, and only
// the first prompt after a mode change is shown.
//
// The shell answers 0 (yes) or anything else (no). Nothing in the engine can
// resume a request later, so "answer later" counts as no, except for the
// transport's security indication: that one waits for beSecurityResponse,
// and is answered to the transport exactly once.
#include "be_internal.h"
#include "zdi_communicator.h"

namespace {

constexpr uint32_t kModeWatchFirst = 2;  // modes that see the schemes
constexpr uint32_t kModeWatchLast = 3;

bool Watching(const BeInstance* be) { return be->proxyMode >= kModeWatchFirst && be->proxyMode <= kModeWatchLast; }

bool WStarts(const char16_t* text, const char* prefix) {
  if (!text) return false;
  for (; *prefix; ++text, ++prefix) {
    char16_t c = *text;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c == 0 || c != static_cast<unsigned char>(*prefix)) return false;
  }
  return true;
}
bool IsHttps(const char16_t* url) { return WStarts(url, "https"); }
bool IsPlainHttp(const char16_t* url) { return WStarts(url, "http") && !IsHttps(url); }

// Asks the shell; an answer that would come later is no (nothing resumes).
int32_t Ask(BeInstance* be, zdd_MMIHandle ownerWindow, BeSecurityQuestion question) {
  const int32_t answer = beRaise(be, ownerWindow, kBeAppSecurity, &question);
  return answer == kBeAnswerLater ? kDeAccessDenied : answer;
}

bool HasPost(const DeRequestInfo* info) { return info->postData && info->postData->length > 0; }

int32_t beCheckInlineSecurity(BeInstance* be, BeWindowState* w, const DeRequestInfo* info) {
  uint32_t kind;
  if (w->secure && IsPlainHttp(info->uri)) kind = kBeSecurityInsecureItem;
  else if (!w->secure && IsHttps(info->uri)) kind = kBeSecuritySecureItem;
  else return kBeOk;
  w->pendingKind = kind;
  const int32_t answer = Ask(be, w->ownerWindow, BeSecurityQuestion{kind, nullptr});
  w->pendingKind = 0;
  return answer;
}

BeRequest* KnownRequest(BeInstance* be, uint32_t id) { return beFindRequest(be, id); }

}  // namespace

BeWindowState* beWindowState(BeInstance* be, zdd_MMIHandle ownerWindow, bool make) {
  for (BeWindowState* w = be->windowStates; w; w = w->next)
    if (w->ownerWindow == ownerWindow) return w;
  if (!make) return nullptr;
  auto* w = static_cast<BeWindowState*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeWindowState)));
  if (!w) return nullptr;
  w->ownerWindow = ownerWindow;
  w->next = be->windowStates;
  be->windowStates = w;
  return w;
}

int32_t beCheckSecureTransition(BeInstance* be, zdd_MMIHandle ownerWindow, DeRequestInfo* info, BeRequest*) {
  BeWindowState* w = beWindowState(be, ownerWindow, true);
  if (!w) return kBeOutOfMemory;
  if (!Watching(be)) return kBeOk;
  if (info->kind != kDeRequestKindPage) {
    if (w->prompted) return w->accepted ? kBeOk : kDeAccessDenied;
    const int32_t answer = beCheckInlineSecurity(be, w, info);
    // Items that asked nothing leave the page's question open.
    if (answer == kBeOk && !(w->secure ? IsPlainHttp(info->uri) : IsHttps(info->uri))) return kBeOk;
    w->prompted = 1;
    w->accepted = answer == kBeOk;
    return answer;
  }
  w->prompted = 0;
  w->accepted = 0;
  static uint32_t leaving = 1;
  static uint32_t entering = 0;
  if (w->secure && IsPlainHttp(info->uri)) {
    const int32_t answer = Ask(be, ownerWindow, BeSecurityQuestion{kBeSecurityCrossing, &leaving});
    if (answer != kBeOk) return answer;
    return HasPost(info) ? Ask(be, ownerWindow, BeSecurityQuestion{kBeSecurityInsecureForm, nullptr}) : kBeOk;
  }
  if (!w->secure && IsHttps(info->uri)) return Ask(be, ownerWindow, BeSecurityQuestion{kBeSecurityCrossing, &entering});
  if (!w->secure && HasPost(info)) return Ask(be, ownerWindow, BeSecurityQuestion{kBeSecurityInsecureForm, nullptr});
  return kBeOk;
}

int32_t beSecureOnHeaders(BeInstance* be, BeRequest* r, const char16_t* url) {
  if (!r->topLevelPage) return kBeOk;
  if (Watching(be)) {
    BeWindowState* w = beWindowState(be, r->ownerWindow, false);
    if (!w) return kBeOk;
    if (w->secure && IsPlainHttp(url)) {
      w->secure = 0;
      return Ask(be, r->ownerWindow, BeSecurityQuestion{kBeSecurityLeftSecure, nullptr});
    }
    if (!w->secure && IsHttps(url)) w->secure = 1;
    return kBeOk;
  }
  if (be->proxyMode == 0 && !be->securityPromptShown) {
    be->securityPromptShown = 1;
    return Ask(be, r->ownerWindow, BeSecurityQuestion{kBeSecurityLeftSecure, nullptr});
  }
  return kBeOk;
}

namespace {

constexpr uint8_t kTrAccept = 1;
constexpr uint8_t kTrReject = 0;

int32_t OnIndication(BeInstance* be, const CommSecurityInfo* info) {
  BeRequest* r = KnownRequest(be, info->requestId);
  if (!r) return zdi_CommunicationSecurityIndResponse(be->session, kTrReject);
  bool ask;
  if (Watching(be)) {
    ask = r->topLevelPage != 0;
    if (ask) {
      if (BeWindowState* w = beWindowState(be, r->ownerWindow, false)) w->secure = 1;
    }
  } else {
    ask = !be->securityPromptShown;
    be->securityPromptShown = 1;
  }
  if (!ask) return zdi_CommunicationSecurityIndResponse(be->session, kTrAccept);
  BeSecurityInfo detail{info->requestId, info->firstFlag, info->secondFlag, info->securityClass, info->dataLength,
                        info->data};
  BeSecurityQuestion question{kBeSecurityIndication, &detail};
  // While the prompt is open, beSecurityResponse is the answer.
  be->indicationOpen = 1;
  be->indicationAnswered = 0;
  const int32_t answer = beRaise(be, r->ownerWindow, kBeAppSecurity, &question);
  if (be->indicationAnswered) {
    be->indicationOpen = 0;
    return kBeOk;
  }
  if (answer == kBeAnswerLater) return kBeAnswerLater;  // stays open for beSecurityResponse
  be->indicationOpen = 0;
  return zdi_CommunicationSecurityIndResponse(be->session, answer == kBeOk ? kTrAccept : kTrReject);
}

int32_t OnFailure(BeInstance* be, const CommSecurityFailureInfo* info) {
  if (!KnownRequest(be, info->requestId)) return zdi_CommunicationSecurityFailureResponse(be->session, kTrReject);
  BeRequest* r = KnownRequest(be, info->requestId);
  BeSecurityFailure detail{info->code, static_cast<uint8_t>(info->flag != 0)};
  BeSecurityQuestion question{kBeSecurityFailure, &detail};
  const int32_t answer = beRaise(be, r->ownerWindow, kBeAppSecurity, &question);
  // A later answer could never reach the transport: the transport hears
  // the refusal at once.
  return zdi_CommunicationSecurityFailureResponse(be->session, answer == kBeOk ? kTrAccept : kTrReject);
}

int32_t OnCertificate(BeInstance* be, const CommCertificateInfo* info) {
  BeRequest* r = KnownRequest(be, info->requestId);
  if (!r) return kBeOk;
  BeCertificateMore detail{info->word24, info->partIndex, info->length, reinterpret_cast<uintptr_t>(info->data)};
  BeSecurityQuestion question{kBeSecurityCertificate, &detail};
  return beRaise(be, r->ownerWindow, kBeAppSecurity, &question);
}

}  // namespace

int32_t beHandleSecurityRecord(BeInstance* be, int32_t code, void* record) {
  switch (code) {
    case kCommCbSecurity: return OnIndication(be, static_cast<const CommSecurityInfo*>(record));
    case kCommCbSecurityFailure: return OnFailure(be, static_cast<const CommSecurityFailureInfo*>(record));
    case kCommCbCertificate: return OnCertificate(be, static_cast<const CommCertificateInfo*>(record));
    default: return kBeOk;
  }
}

int32_t beSecurityResponse(BeInstance* be, uint8_t answer) {
  if (!be) return kBeBadArgument;
  // Only an indication that waits may be answered, and only once.
  if (!be->indicationOpen || be->indicationAnswered) return kBeBadArgument;
  be->indicationAnswered = 1;
  be->indicationOpen = 0;
  return zdi_CommunicationSecurityIndResponse(be->session, answer);
}
