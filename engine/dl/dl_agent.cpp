// The download agent's state machine.
//
// Each descriptor records what it waits for (step) and, once a response
// header has come, what the end of that response's body will do
// (endAction). Steps run straight on while the application answers its
// callbacks at once; an answer of kDlStopped parks the download at that
// step until the application sends the matching event. Every callback may
// in principle end the download under the agent's feet, so after each one
// the agent checks that the descriptor is still in its list before it
// touches it again, and the request for a fetch (code 0) is always the last
// thing a step does.
#include "dl_agent.h"

#include <cstdio>
#include <cstring>

#include "cutils_charset.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "dl_internal.h"
#include "mime_wsp.h"
#include "zdd_config.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "dl_agent";
// A 401 raises the attempt counter; the question is asked while it stays
// below this.
constexpr uint32_t kDlAttemptLimit = 4;

// A status code and the words that go with it in the install-notify report. SendReport prints both
// as "code text", so a status without a row in the table below cannot be reported.
struct StatusText {
  uint32_t code;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {kDlStatusSuccess, "Success"},
    {kDlStatusNoMemory, "Insufficient memory"},
    {kDlStatusUserCancelled, "User Cancelled"},
    {kDlStatusLossOfService, "Loss of Service"},
    {kDlStatusMismatch, "Attribute mismatch"},
    {kDlStatusInvalidDescriptor, "Invalid descriptor"},
    {kDlStatusInvalidVersion, "Invalid DDVersion"},
    {kDlStatusDeviceAborted, "Device Aborted"},
    {kDlStatusNotAcceptable, "Non-Acceptable Content"},
    {kDlStatusLoaderError, "Loader Error"},
};

// ---- Small helpers

bool Held(const DlAgent* agent, const DlDescriptor* d) {
  // The pointer is compared and never followed, so the question may be asked about a descriptor
  // that is already freed. That is the point of it: during a callback the application can send an
  // event that runs the download to its end and frees d.
  for (const DlDescriptor* p = agent->first; p; p = p->next)
    if (p == d) return true;
  return false;
}

// The answer comes back unjudged, because its meaning depends on the code. Some records are filled
// in by the application and read by the step afterwards, such as the credentials and the
// confirmation. The caller must ask Held before it touches d again.
int32_t Call(DlAgent* agent, DlDescriptor* d, int32_t code, void* data) {
  zdd_Log(ZDD_LOG_TRACE, kDlLogModule, kSource, __LINE__, "Call: callback code %d", code);
  return agent->callback(agent->callbackContext, d, code, data);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A text shorter than the prefix is no danger: its terminator differs from the prefix's next
// character, so the loop returns false there and reads no further.
bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (LowerAscii(*text) != LowerAscii(*prefix)) return false;
  return true;
}

// The media type of a content type, parameters left out, compared without
// case (media types are case-insensitive).
bool SameMediaType(const char* contentType, const char* type) {
  if (!contentType || !type) return false;
  // Gives the length of the bare type: up to ";" or the end, less the blanks before it. For
  // "image/gif ; q=1" the scan stops at 10 and the trimming leaves 9, the length of "image/gif".
  auto end = [](const char* t) {
    size_t n = 0;
    while (t[n] && t[n] != ';') ++n;
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t')) --n;
    return n;
  };
  while (*contentType == ' ' || *contentType == '\t') ++contentType;
  while (*type == ' ' || *type == '\t') ++type;
  const size_t a = end(contentType);
  const size_t b = end(type);
  if (a != b) return false;
  for (size_t i = 0; i < a; ++i)
    if (LowerAscii(contentType[i]) != LowerAscii(type[i])) return false;
  return true;
}

bool HttpScheme(const char16_t* url) {
  return zdi_CUtilsWStrFindStrNoCase(url, "http://") == url || zdi_CUtilsWStrFindStrNoCase(url, "https://") == url;
}

// Null when the index is at or past the end of the list, which OfferTypes takes as "no type left"
// and TakePart as "no type accepted".
DlTypeNode* TypeAt(DlDescriptor* d, uint32_t index) {
  DlTypeNode* t = d->attributes.types;
  for (uint32_t i = 0; t && i < index; ++i) t = t->next;
  return t;
}

// The whole record is reset as well as freed, so no stale pointer, length or complete flag
// survives. The paths below can therefore drop the side response more than once.
void FreeSide(MemContext* mem, DlSideResponse* side) {
  zdi_CUtilsMemFree(mem, side->contentType);
  zdi_CUtilsMemFree(mem, side->body);
  *side = DlSideResponse{};
}

// Does not unlink d. The caller has taken it off the agent's list first, as Remove and
// dlDestroyAgent do, or has not linked it yet, as in the early failures of dlStartDownload.
void FreeDescriptor(MemContext* mem, DlDescriptor* d) {
  zdi_CUtilsMemFree(mem, d->descriptorUrl);
  zdi_CUtilsMemFree(mem, d->requestUrl);
  zdi_CUtilsMemFree(mem, d->ownedText[0]);
  zdi_CUtilsMemFree(mem, d->ownedText[1]);
  zdi_CUtilsMemFree(mem, d->requestBody);
  zdi_CUtilsMemFree(mem, d->multipartBody);
  zdi_CUtilsMemFree(mem, d->location);
  dlFreeAttributes(mem, &d->attributes);
  // The two multipart decoders build their lists differently enough to have a free function each;
  // partsKind remembers which one made this list.
  if (d->partsKind == kDlPartsWsp) mimeFreeWspPartList(mem, d->parts);
  else mimeFreePartList(mem, d->parts);
  FreeSide(mem, &d->side);
  zdi_CUtilsMemFree(mem, d);
}

// Walks the links rather than the nodes, so the head of the list needs no case of its own.
// Afterwards every pointer to d is dead, and Held answers false for it.
void Remove(DlAgent* agent, DlDescriptor* d) {
  for (DlDescriptor** link = &agent->first; *link; link = &(*link)->next) {
    if (*link == d) {
      *link = d->next;
      FreeDescriptor(agent->mem, d);
      return;
    }
  }
}

// Ends the download with a status and error at the next finishing.
void SetOutcome(DlDescriptor* d, uint32_t status, int32_t error) {
  // Nothing ends here; the two values wait in the descriptor. Finish reads the status for the
  // report and for the choice between the success and failure callbacks, and passes the error on
  // to the application.
  d->notifyStatus = status;
  d->error = error;
}

// ---- Steps (each may end the download)

void Finish(DlAgent* agent, DlDescriptor* d);
void OfferTypes(DlAgent* agent, DlDescriptor* d);
void Confirm(DlAgent* agent, DlDescriptor* d);
void FetchFailed(DlAgent* agent, DlDescriptor* d, int32_t error);

// Asks the application to fetch the request URL. A fetch it cannot start
// fails at once: nothing would ever answer it.
void Fetch(DlAgent* agent, DlDescriptor* d, const DlCredentials* credentials) {
  // The step is set before the callback because the application may deliver the header event from
  // inside it, and dlHandleEvent accepts that event at this step alone. The end action starts as
  // "deliver" so that a fetch failing before its header is not mistaken for one already judged:
  // FetchFailed looks for kDlEndFinish.
  d->step = kDlStepHeader;
  d->endAction = kDlEndDeliver;
  d->fetchEnded = 0;
  zdi_CUtilsMemFree(agent->mem, d->location);
  d->location = nullptr;
  // The request lives on the stack, and so do the credentials TakeCredentials passes in: the
  // application must copy what it needs before the callback returns. The URL and the body belong
  // to the descriptor.
  DlFetchRequest request{d->requestUrl, d->requestBody, d->requestBodyLength, 0, credentials};
  const int32_t answer = Call(agent, d, kDlCbFetch, &request);
  // If events sent from inside the callback have already moved the download on, the step has
  // changed and the answer no longer concerns it. Without the step test one fetch could be failed
  // twice.
  if (answer != 0 && Held(agent, d) && d->step == kDlStepHeader) {
    zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "Fetch: the fetch was not started - %x",
            static_cast<unsigned>(-answer));
    FetchFailed(agent, d, answer);
  }
}

// Resolves reference against the descriptor's URL into the request URL and
// fetches it in the given state.
void StartFetch(DlAgent* agent, DlDescriptor* d, uint32_t state, const char16_t* reference) {
  char16_t* url = nullptr;
  // On failure the state is still that of the step before, since it is changed further down;
  // Finish can then send its report as usual.
  const int32_t status = zdi_CUtilsUrlResolve(d->descriptorUrl, reference, agent->mem, &url);
  if (status != 0 || !url) {
    SetOutcome(d, status == kCUtilsOutOfMemory ? kDlStatusNoMemory : kDlStatusDeviceAborted,
               status == kCUtilsOutOfMemory ? kDlOutOfMemory : kDlBadDescriptor);
    Finish(agent, d);
    return;
  }
  zdi_CUtilsMemFree(agent->mem, d->requestUrl);
  d->requestUrl = url;
  d->state = state;
  // Each new resource starts with fresh counts of credential rounds and redirects. Retries and
  // followed redirects call Fetch directly and so keep counting.
  d->attempts = 0;
  d->redirects = 0;
  Fetch(agent, d, nullptr);
}

// After the info page comes the icon, after the icon the confirmation.
void AfterSide(DlAgent* agent, DlDescriptor* d) {
  // By now the page's text is part of the description and the raw bytes are no longer needed. An
  // icon's response is left alone, since Confirm still has to show it.
  if (d->state == kDlStateInfo) FreeSide(agent->mem, &d->side);
  if (d->state == kDlStateInfo && d->attributes.iconUri) {
    StartFetch(agent, d, kDlStateIcon, d->attributes.iconUri);
    return;
  }
  Confirm(agent, d);
}

// The type index stays where it is from here on: it names the accepted type, by which TakePart
// later picks the part of a multipart download.
void TypeAccepted(DlAgent* agent, DlDescriptor* d) {
  d->step = kDlStepNone;
  if (d->attributes.infoUrl) StartFetch(agent, d, kDlStateInfo, d->attributes.infoUrl);
  else if (d->attributes.iconUri) StartFetch(agent, d, kDlStateIcon, d->attributes.iconUri);
  else Confirm(agent, d);
}

// Offers the declared types from the current index on until one is
// accepted, the application holds the check, or none is left.
void OfferTypes(DlAgent* agent, DlDescriptor* d) {
  // The index moves along with the list so that a parked check can resume. With types A, B and C,
  // a refusal of A makes it 1; if the application stops at B and later refuses it, dlHandleEvent
  // makes it 2 and the loop starts again at C. An empty list ends as refused.
  for (DlTypeNode* t = TypeAt(d, d->typeIndex); t; t = t->next) {
    d->step = kDlStepType;
    DlTypeCheck check{t->type};
    const int32_t answer = Call(agent, d, kDlCbTypeCheck, &check);
    if (!Held(agent, d) || answer == kDlStopped) return;
    if (answer == 0) {
      TypeAccepted(agent, d);
      return;
    }
    ++d->typeIndex;
  }
  SetOutcome(d, kDlStatusNotAcceptable, kDlTypeRefused);
  Finish(agent, d);
}

// Serves both an immediate answer from dlStartDownload and a later event. Any answer but 0 means
// the object has no room, and the download ends with the "Insufficient memory" status.
void SizeAnswer(DlAgent* agent, DlDescriptor* d, int32_t answer) {
  d->step = kDlStepNone;
  if (answer != 0) {
    SetOutcome(d, kDlStatusNoMemory, kDlNoRoom);
    Finish(agent, d);
    return;
  }
  d->typeIndex = 0;
  OfferTypes(agent, d);
}

// Turns the application's verdict on the stored object into a report status; a result that is not
// singled out counts as "Device Aborted". The raw result is kept as the error. Finish announces
// success only when objectStored is set here and the status is still success.
void ObjectResult(DlAgent* agent, DlDescriptor* d, int32_t result) {
  d->step = kDlStepNone;
  uint32_t status = kDlStatusDeviceAborted;
  if (result == 0) {
    status = kDlStatusSuccess;
    d->objectStored = 1;
  } else if (result == kDlUserStopped) {
    status = kDlStatusUserCancelled;
  } else if (result == kDlOutOfMemory) {
    status = kDlStatusNoMemory;
  }
  SetOutcome(d, status, result);
  Finish(agent, d);
}

// A multipart download: the part of the accepted type goes to the
// application as header and one last piece. The first part is the
// descriptor itself.
void TakePart(DlAgent* agent, DlDescriptor* d) {
  d->state = kDlStateObject;
  d->step = kDlStepNone;
  const DlTypeNode* type = TypeAt(d, d->typeIndex);
  // The search starts at the second part. Without an accepted type the condition holds for every
  // part, so the loop runs off the end and the download finishes as an invalid descriptor.
  MimePart* part = d->parts ? d->parts->next : nullptr;
  while (part && !(type && SameMediaType(part->contentType, type->type))) part = part->next;
  if (!part) {
    zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "TakePart: no part of the accepted type");
    SetOutcome(d, kDlStatusInvalidDescriptor, kDlBadDescriptor);
    Finish(agent, d);
    return;
  }
  // No HTTP fetch took place for this object, so the header and the descriptor are given the
  // status a successful one would have had.
  d->httpStatus = 200;
  CommHeaderInfo head{0, 0, part->dataLength, 200, 0, part->contentType, nullptr, d->descriptorUrl};
  int32_t answer = Call(agent, d, kDlCbObjectHeader, &head);
  if (!Held(agent, d)) return;
  if (answer == 0) {
    CommBodyInfo body{0, part->dataLength, 0, part->data};
    answer = Call(agent, d, kDlCbObjectPiece, &body);
    if (!Held(agent, d)) return;
  }
  if (answer == kDlStopped) {
    d->step = kDlStepObjectResult;
    return;
  }
  ObjectResult(agent, d, answer);
}

void ConfirmAnswer(DlAgent* agent, DlDescriptor* d, int32_t answer) {
  d->step = kDlStepNone;
  // The icon must last until the answer: when the application parks the confirmation, it may still
  // be showing the bytes it was pointed to. With the answer in, they can go on either branch.
  FreeSide(agent->mem, &d->side);
  if (answer != 0) {
    SetOutcome(d, kDlStatusUserCancelled, kDlUserStopped);
    Finish(agent, d);
    return;
  }
  if (d->kind == kDlKindMultipart) TakePart(agent, d);
  else StartFetch(agent, d, kDlStateObject, d->attributes.objectUri);
}

void Confirm(DlAgent* agent, DlDescriptor* d) {
  const DlSideResponse& icon = d->side;
  // An icon counts only when its last piece arrived. After a failed or skipped icon fetch the
  // confirmation goes out with a null icon and length 0.
  const bool haveIcon = d->state == kDlStateIcon && icon.complete;
  DlConfirmation confirmation{&d->attributes, haveIcon ? icon.body : nullptr, haveIcon ? icon.received : 0,
                              haveIcon ? icon.contentType : nullptr, 0};
  d->step = kDlStepConfirm;
  const int32_t answer = Call(agent, d, kDlCbConfirm, &confirmation);
  if (!Held(agent, d) || answer == kDlStopped) return;
  // The decision is read from the record, not from the callback's return value, which here tells
  // only whether the question is parked. A parked question gets its decision through
  // kDlEvConfirmAnswer.
  ConfirmAnswer(agent, d, confirmation.answer);
}

// The object fetch failed for good: code 9, then finishing.
void ObjectFetchEnds(DlAgent* agent, DlDescriptor* d, uint32_t status, int32_t error) {
  // Finishing is left to the caller. OnHeader sets kDlEndFinish and lets the rest of the body pass
  // first; TakeCredentials and FetchFailed finish at once, after asking Held, because the callback
  // here may have ended the download.
  SetOutcome(d, status, error);
  d->fetchEnded = 1;
  DlObjectFailure failure{error, d->requestUrl};
  Call(agent, d, kDlCbObjectFailed, &failure);
}

// A credential record: a retry with a user name, a cancel, or one more
// round without credentials. False when the question is due again.
bool TakeCredentials(DlAgent* agent, DlDescriptor* d, const DlCredentials* given) {
  d->step = kDlStepNone;
  const bool object = d->state == kDlStateObject;
  // Cancelling the question ends the download only for the object itself. An icon or info page is
  // a mere extra, so the download goes on without it.
  if (given->error != 0) {
    if (object) {
      SetOutcome(d, kDlStatusUserCancelled, kDlUserStopped);
      Finish(agent, d);
    } else {
      AfterSide(agent, d);
    }
    return true;
  }
  if (given->user[0] != 0) {
    // The shell's dialog keeps at most 255 units; a record without its
    // terminator is cut there.
    DlCredentials copy{};
    // The copy starts zeroed and the loops stop one unit short of the array, so both texts are
    // terminated whatever the application left in its record.
    for (uint32_t i = 0; i + 1 < kDlCredentialUnits && given->user[i]; ++i) copy.user[i] = given->user[i];
    for (uint32_t i = 0; i + 1 < kDlCredentialUnits && given->password[i]; ++i) copy.password[i] = given->password[i];
    Fetch(agent, d, &copy);
    return true;
  }
  // An empty user name costs one round. The first 401 makes the count 1 and brings the first
  // question; two empty answers make it 2 and 3 and bring the second and third; the next makes it
  // 4, which is no longer below the limit, and the resource is given up. A 401 after a retry
  // counts the same way in OnHeader.
  if (++d->attempts < kDlAttemptLimit) return false;
  if (object) {
    ObjectFetchEnds(agent, d, kDlStatusDeviceAborted, kDlAuthFailed);
    if (Held(agent, d)) Finish(agent, d);
  } else {
    AfterSide(agent, d);
  }
  return true;
}

void AskCredentials(DlAgent* agent, DlDescriptor* d) {
  // An application that answers at once with an empty record is asked again by this loop rather
  // than by recursion. Each round starts from a zeroed record, so nothing from the last answer is
  // taken for a new one, and TakeCredentials ends the loop when the attempts run out.
  for (;;) {
    DlCredentials record{};
    d->step = kDlStepCredentials;
    const int32_t answer = Call(agent, d, kDlCbCredentials, &record);
    if (!Held(agent, d) || answer == kDlStopped) return;
    if (TakeCredentials(agent, d, &record)) return;
  }
}

void FollowRedirect(DlAgent* agent, DlDescriptor* d) {
  ++d->redirects;
  zdi_CUtilsMemFree(agent->mem, d->requestUrl);
  d->requestUrl = d->location;
  // The address has changed owner and is now the request URL. Without this line Fetch, which frees
  // the location first, would free the very URL it is about to request.
  d->location = nullptr;
  Fetch(agent, d, nullptr);
}

// The Location of a redirect, resolved against the request URL: 0 with
// d->location set; kDlOutOfMemory; kDlFetchFailed when there is none, it
// is not an http or https address, or the redirects in a row are used up.
int32_t TakeLocation(DlAgent* agent, DlDescriptor* d, const CommHeaderInfo* h) {
  const int32_t limit = zdd_CfgGetMaxInterPageLoads();
  // The count is of redirects already followed. With a limit of 5 the counts 0 to 4 pass and the
  // sixth redirect in a row is refused; a limit of 0 or less follows none.
  if (limit < 0 || d->redirects >= static_cast<uint32_t>(limit)) {
    zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "TakeLocation: Max Redirection reached");
    return kDlFetchFailed;
  }
  if (!h->headers || h->headerLength == 0) return kDlFetchFailed;
  MemContext* mem = agent->mem;
  HttpHeaderBlock* http = nullptr;
  WspHeaderBlock* wsp = nullptr;
  CUtilsNVList* list = nullptr;
  int32_t status;
  // The same headers can arrive in binary WSP form or as HTTP text. Either decoder yields a name
  // and value list, so the search below is shared.
  if (h->wspEncoded) {
    status = mimeCreateWspHeaders(h->headers, h->headerLength, 1, mem, &wsp);
    if (status == 0) status = mimeDecodeWspHeaders(wsp, kMimeWspModeText, &list);
  } else {
    status = mimeCreateHttpHeaders(reinterpret_cast<const char*>(h->headers), h->headerLength, 1, mem, &http);
    if (status == 0) status = mimeParseHttpHeaders(http, 0, &list);
  }
  const char* value = nullptr;
  for (const CUtilsNVList* n = status == 0 ? list : nullptr; n; n = n->next) {
    // The length test turns the prefix match into an exact one: "Location" in any case passes,
    // "Location-Hint" does not. The first match wins.
    if (n->name && n->type == kNVTypeStr && n->value.str && std::strlen(n->name) == 8 &&
        StartsNoCase(n->name, "location")) {
      value = n->value.str;
      break;
    }
  }
  char16_t* wide = nullptr;
  char16_t* resolved = nullptr;
  if (value) {
    while (*value == ' ' || *value == '\t') ++value;
    if (*value) {
      // A failed conversion is reported as lack of memory whatever its code. The two kinds of
      // failure are kept apart because OnHeader ends the download for want of memory but treats a
      // bad address as a failed fetch.
      status = zdi_CUtilsStrToWStrAlloc(mem, value, &wide);
      if (status == 0 && wide) zdi_CUtilsWStrTrim(wide);
      if (status == 0 && wide) status = zdi_CUtilsUrlResolve(d->requestUrl, wide, mem, &resolved);
      else status = kCUtilsOutOfMemory;
    } else {
      status = kDlFetchFailed;
    }
  } else if (status != kCUtilsOutOfMemory) {
    status = kDlFetchFailed;
  }
  // The value points into the decoded list, so the header blocks are released only now, when it
  // has been copied and resolved.
  if (http) mimeFreeHttpHeaders(http);
  if (wsp) mimeFreeWspHeaders(wsp);
  zdi_CUtilsMemFree(mem, wide);
  if (status == kCUtilsOutOfMemory) {
    zdi_CUtilsMemFree(mem, resolved);
    return kDlOutOfMemory;
  }
  if (status != 0 || !resolved || !HttpScheme(resolved)) {
    zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "TakeLocation: no address to follow");
    zdi_CUtilsMemFree(mem, resolved);
    return kDlFetchFailed;
  }
  zdi_CUtilsMemFree(mem, d->location);
  d->location = resolved;
  return 0;
}

// The charset parameter of a content type, copied into out; false when none.
bool CharsetOf(const char* contentType, char* out, size_t capacity) {
  const char* at = contentType ? zdi_CUtilsStrFindNoCase(contentType, "charset=") : nullptr;
  if (!at) return false;
  at += 8;
  while (*at == ' ' || *at == '"' || *at == '\'') ++at;
  size_t n = 0;
  // Room for the terminator is kept, so a name too long for the buffer is cut. From text/html;
  // charset="utf-8" the quotes are dropped on both sides and "utf-8" remains.
  while (at[n] && at[n] != ';' && at[n] != ' ' && at[n] != '"' && at[n] != '\'' && n + 1 < capacity) {
    out[n] = at[n];
    ++n;
  }
  out[n] = 0;
  return n > 0;
}

// The info page's text: through the decoder its charset names when there is
// one, else each byte one unit.
int32_t DecodeInfo(MemContext* mem, const DlSideResponse& side, char16_t** out) {
  *out = nullptr;
  const char* bytes = side.body ? reinterpret_cast<const char*>(side.body) : "";
  char name[64];
  CUtilsCharsetDecoder decoder = nullptr;
  // A charset the library has no decoder for is no error: the text then takes the byte-by-byte way
  // below, as if none were named.
  if (CharsetOf(side.contentType, name, sizeof name) && zdi_CUtilsCharsetGetDecoder(name, &decoder) != 0)
    decoder = nullptr;
  if (decoder) {
    int32_t count = 0;
    // The first pass has no output and only measures; the second writes into a buffer of that
    // size. No byte count is passed, so the decoder relies on the closing zero that CollectSide
    // keeps after the data.
    decoder(bytes, nullptr, &count, nullptr);
    if (count <= 0) return kDlOutOfMemory;
    auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(mem, static_cast<uint32_t>(count), sizeof(char16_t)));
    if (!text) return kDlOutOfMemory;
    const int32_t status = decoder(bytes, nullptr, &count, text);
    // A right-to-left result is a success with a remark, and its text is kept like any other.
    if (status != 0 && status != kCUtilsCharsetRightToLeft) {
      zdi_CUtilsMemFree(mem, text);
      return kDlOutOfMemory;
    }
    *out = text;
    return 0;
  }
  // One unit more than the bytes, and it is not written below: the text is terminated because the
  // allocator is counted on to return zeroed memory. AppendDescription relies on the same for its
  // joined text.
  auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(mem, side.received + 1, sizeof(char16_t)));
  if (!text) return kDlOutOfMemory;
  for (uint32_t i = 0; i < side.received; ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  *out = text;
  return 0;
}

int32_t AppendDescription(MemContext* mem, DlAttributes* a, const char16_t* more) {
  size_t had = 0;
  size_t add = 0;
  while (a->description && a->description[had]) ++had;
  while (more[add]) ++add;
  // The count is handed over in 32 bits, so a total whose size in bytes would not fit is refused
  // before it can be cut short. On this and the next failure the old description stays as it was.
  if (had + add + 1 > UINT32_MAX / sizeof(char16_t)) return kDlOutOfMemory;
  auto* joined = static_cast<char16_t*>(zdi_CUtilsMemAlloc(mem, static_cast<uint32_t>(had + add + 1), sizeof(char16_t)));
  if (!joined) return kDlOutOfMemory;
  if (had) std::memcpy(joined, a->description, had * sizeof(char16_t));
  if (add) std::memcpy(joined + had, more, add * sizeof(char16_t));
  zdi_CUtilsMemFree(mem, a->description);
  a->description = joined;
  return 0;
}

// The last piece of an icon or info page has come.
void SideDone(DlAgent* agent, DlDescriptor* d) {
  d->step = kDlStepNone;
  if (d->state == kDlStateIcon) {
    d->side.complete = 1;
    Confirm(agent, d);
    return;
  }
  char16_t* text = nullptr;
  int32_t status = DecodeInfo(agent->mem, d->side, &text);
  if (status == 0) status = AppendDescription(agent->mem, &d->attributes, text);
  zdi_CUtilsMemFree(agent->mem, text);
  if (status != 0) {
    SetOutcome(d, kDlStatusNoMemory, kDlOutOfMemory);
    Finish(agent, d);
    return;
  }
  AfterSide(agent, d);
}

// Appends a piece to the side response; false when it does not fit the
// limit (or memory), with the response dropped.
int32_t CollectSide(MemContext* mem, DlSideResponse* side, const uint8_t* data, uint32_t length) {
  if (length == 0) return 0;
  // What has been received never exceeds the limit, because this test guards each addition; the
  // subtraction therefore cannot wrap, as a sum of the two lengths might. The caller, OnBody,
  // frees the response on failure.
  if (!data || length > kDlSideResponseMax - side->received) return kDlUnknownStatus;
  // One byte more than the data, for the closing zero. A first piece of 3000 bytes needs 3001, and
  // the capacity doubles from 1024 over 2048 to 4096, so later small pieces seldom copy the whole
  // again.
  const uint32_t needed = side->received + length + 1;
  if (needed > side->capacity) {
    uint32_t capacity = side->capacity ? side->capacity : 1024;
    while (capacity < needed) capacity = capacity > kDlSideResponseMax ? kDlSideResponseMax + 1 : capacity * 2;
    if (capacity < needed) capacity = needed;
    auto* grown = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(mem, capacity, 1));
    if (!grown) return kDlOutOfMemory;
    if (side->received) std::memcpy(grown, side->body, side->received);
    zdi_CUtilsMemFree(mem, side->body);
    side->body = grown;
    side->capacity = capacity;
  }
  std::memcpy(side->body + side->received, data, length);
  side->received += length;
  side->body[side->received] = 0;
  return 0;
}

// The response of the current fetch has ended: the action its header chose.
void EndOfResponse(DlAgent* agent, DlDescriptor* d) {
  d->step = kDlStepNone;
  // Delivering and collecting do not come this way when complete, since OnBody handles their last
  // piece itself; the default serves the responses whose header has already settled that the
  // download ends.
  switch (d->endAction) {
    case kDlEndCredentials: AskCredentials(agent, d); return;
    case kDlEndRedirect: FollowRedirect(agent, d); return;
    case kDlEndMoveOn: AfterSide(agent, d); return;
    default: Finish(agent, d); return;
  }
}

void OnHeader(DlAgent* agent, DlDescriptor* d, const CommHeaderInfo* h) {
  const uint32_t status = h->httpStatus;
  // The report's own answer is told apart (kDlNotifyNotAnswered); the status
  // given with a failed download stays that of the download's last fetch.
  if (d->state < kDlStateReportSent) d->httpStatus = status;
  // Set before any callback, since the application may send body events from inside the header
  // callback. From here on a second header event is refused.
  d->step = kDlStepBody;
  bool redirectFailed = false;
  // Other redirect codes, 307 and 308 among them, are not followed and are judged below like any
  // other unexpected status. A good redirect is only noted here; the new fetch starts when this
  // response's body has ended.
  if (status == 301 || status == 302 || status == 303) {
    const int32_t taken = TakeLocation(agent, d, h);
    if (taken == 0) {
      d->endAction = kDlEndRedirect;
      return;
    }
    if (taken == kDlOutOfMemory) {
      d->fetchEnded = 1;
      d->endAction = kDlEndFinish;
      if (d->state >= kDlStateReportSent) {
        // The report is not sent again: it counts as not answered.
        if (d->notifyStatus == kDlStatusSuccess && d->error == 0) d->error = kDlNotifyNotAnswered;
        d->state = kDlStateFinished;
      } else {
        SetOutcome(d, kDlStatusNoMemory, kDlOutOfMemory);
      }
      return;
    }
    redirectFailed = true;
  }
  switch (d->state) {
    case kDlStateObject:
      if (status == 200 && !redirectFailed) {
        d->endAction = kDlEndDeliver;
        // Nothing touches d after this call, so Held need not be asked. The answer is not used:
        // the verdict on the object is taken from its last piece.
        Call(agent, d, kDlCbObjectHeader, const_cast<CommHeaderInfo*>(h));
        return;
      }
      // The failure is told to the application now, but the download finishes at the end of the
      // body. A 401 below the limit asks for credentials instead, likewise after the body.
      d->endAction = kDlEndFinish;
      if (status == 401 && !redirectFailed) {
        if (++d->attempts < kDlAttemptLimit) {
          d->endAction = kDlEndCredentials;
          return;
        }
        ObjectFetchEnds(agent, d, kDlStatusDeviceAborted, kDlAuthFailed);
      } else if (status == 408) {
        ObjectFetchEnds(agent, d, kDlStatusLossOfService, kDlFetchFailed);
      } else {
        ObjectFetchEnds(agent, d, kDlStatusLoaderError, kDlFetchFailed);
      }
      return;
    case kDlStateIcon:
    case kDlStateInfo:
      FreeSide(agent->mem, &d->side);
      // Moving on is the rule for an icon or info page, and each early return below keeps it. Only
      // a 200 whose announced length is within the limit gets as far as being collected.
      d->endAction = kDlEndMoveOn;
      d->fetchEnded = 1;
      if (redirectFailed) return;
      if (status == 401) {
        if (++d->attempts < kDlAttemptLimit) d->endAction = kDlEndCredentials;
        return;
      }
      if (status != 200 || h->contentLength > kDlSideResponseMax) return;
      d->side.status = status;
      d->side.expected = h->contentLength;
      if (h->contentType) {
        d->side.contentType = zdi_CUtilsStrDup(agent->mem, h->contentType);
        if (!d->side.contentType) {
          SetOutcome(d, kDlStatusNoMemory, kDlOutOfMemory);
          d->endAction = kDlEndFinish;
          return;
        }
      }
      d->fetchEnded = 0;
      d->endAction = kDlEndCollect;
      return;
    default:
      // The report's answer.
      if (d->notifyStatus == kDlStatusSuccess && d->error == 0)
        d->error = (status == 200 || status == 204) && !redirectFailed ? 0 : kDlNotifyNotAnswered;
      // Marks the report as done. Without it Finish, run at the end of this body, would send the
      // report again.
      d->state = kDlStateFinished;
      d->endAction = kDlEndFinish;
      return;
  }
}

void OnBody(DlAgent* agent, DlDescriptor* d, const CommBodyInfo* b) {
  // The answers to earlier object pieces are not used; the last piece's answer decides whether the
  // object was stored, or parks the download until the result event.
  const bool last = b->moreParts == 0;
  if (d->endAction == kDlEndDeliver) {
    const int32_t answer = Call(agent, d, kDlCbObjectPiece, const_cast<CommBodyInfo*>(b));
    if (!Held(agent, d) || !last) return;
    if (answer == kDlStopped) {
      d->step = kDlStepObjectResult;
      return;
    }
    ObjectResult(agent, d, answer);
    return;
  }
  if (d->endAction == kDlEndCollect) {
    const int32_t status = CollectSide(agent->mem, &d->side, b->data, b->dataLength);
    if (status == kDlOutOfMemory) {
      FreeSide(agent->mem, &d->side);
      SetOutcome(d, kDlStatusNoMemory, kDlOutOfMemory);
      // Once the end action is changed, further pieces are passed over and the last one runs the
      // new action. If this piece is the last, that happens in this same call. Lack of memory ends
      // the download; a response that is too large merely loses the icon or page.
      d->endAction = kDlEndFinish;
      d->fetchEnded = 1;
    } else if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "OnBody: side response too large");
      FreeSide(agent->mem, &d->side);
      d->endAction = kDlEndMoveOn;
      d->fetchEnded = 1;
    } else if (last) {
      SideDone(agent, d);
      return;
    }
  }
  if (last) EndOfResponse(agent, d);
}

void FetchFailed(DlAgent* agent, DlDescriptor* d, int32_t error) {
  d->step = kDlStepNone;
  d->fetchEnded = 1;
  if (error == 0) error = kDlFetchFailed;
  switch (d->state) {
    case kDlStateObject:
      // A header that ended the fetch has already told the application.
      if (d->endAction != kDlEndFinish) {
        ObjectFetchEnds(agent, d, error == kDlUserStopped ? kDlStatusUserCancelled : kDlStatusLossOfService, error);
        if (!Held(agent, d)) return;
      }
      Finish(agent, d);
      return;
    case kDlStateIcon:
    case kDlStateInfo:
      FreeSide(agent->mem, &d->side);
      // A header or piece that ran out of memory has already set kDlEndFinish and the outcome, and
      // that decision stands. Any other failure only skips the extra.
      if (d->endAction == kDlEndFinish) Finish(agent, d);
      else AfterSide(agent, d);
      return;
    default:
      // The report went unanswered: the download still ends, reported as such.
      if (d->notifyStatus == kDlStatusSuccess && d->error == 0) d->error = kDlNotifyNotAnswered;
      // Finish may be further up the call stack here, when the report could not even be started.
      // With this state the nested Finish goes on to the final callback instead of sending another
      // report.
      d->state = kDlStateFinished;
      Finish(agent, d);
      return;
  }
}

// Sends the install-notify report; false when it cannot be started.
bool SendReport(DlAgent* agent, DlDescriptor* d) {
  const char* text = nullptr;
  if (dlStatusText(d->notifyStatus, &text) != 0) return false;
  char report[64];
  const int n = std::snprintf(report, sizeof report, "%u %s", d->notifyStatus, text);
  // A report that did not fit was cut by snprintf, which returns the full length; such a text is
  // not sent.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof report) return false;
  char16_t* url = nullptr;
  if (zdi_CUtilsUrlResolve(d->descriptorUrl, d->attributes.installNotifyUri, agent->mem, &url) != 0 || !url)
    return false;
  if (!HttpScheme(url)) {
    zdi_CUtilsMemFree(agent->mem, url);
    return false;
  }
  auto* body = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(agent->mem, static_cast<uint32_t>(n) + 1, 1));
  if (!body) {
    zdi_CUtilsMemFree(agent->mem, url);
    return false;
  }
  // The URL and body are both ready before the descriptor changes, so a false return leaves it as
  // it was and Finish can carry on. The body stays with the descriptor, and a followed redirect
  // sends it again. Its length leaves out the spare byte.
  std::memcpy(body, report, static_cast<size_t>(n));
  zdi_CUtilsMemFree(agent->mem, d->requestBody);
  d->requestBody = body;
  d->requestBodyLength = static_cast<uint32_t>(n);
  zdi_CUtilsMemFree(agent->mem, d->requestUrl);
  d->requestUrl = url;
  d->state = kDlStateReportSent;
  d->attempts = 0;
  d->redirects = 0;
  Fetch(agent, d, nullptr);
  // True means that the report was handed to Fetch, not that it was answered. If the application
  // refused it at once, the download may be finished and d freed by now, so Finish returns without
  // looking at it.
  return true;
}

// Every address a descriptor names is fetched or reported to, so each one,
// resolved against the descriptor's own, must be http or https: the agent never
// reaches local files or hands other schemes on. kDlBadDescriptor otherwise.
// An object that comes in the descriptor's own multipart body is taken from
// there, never fetched: its objectURI (a "cid:" reference) is not looked at.
int32_t CheckAddresses(MemContext* mem, const DlDescriptor* d) {
  const DlAttributes& a = d->attributes;
  const char16_t* object = d->parts ? nullptr : a.objectUri;
  const char16_t* const addresses[] = {object, a.infoUrl, a.iconUri, a.installNotifyUri, a.nextUrl};
  for (const char16_t* address : addresses) {
    if (!address) continue;
    char16_t* url = nullptr;
    const int32_t status = zdi_CUtilsUrlResolve(d->descriptorUrl, address, mem, &url);
    const bool http = status == 0 && url && HttpScheme(url);
    zdi_CUtilsMemFree(mem, url);
    // Tested before the scheme, because both failures leave the URL unusable and they end in
    // different statuses.
    if (status == kCUtilsOutOfMemory) return kDlOutOfMemory;
    if (!http) return kDlBadDescriptor;
  }
  return 0;
}

// Runs twice for a descriptor with an install-notify address: the first time it sends the report
// and returns, and the answer or failure of that fetch brings it back with the state finished. The
// second run, or the first without an address, makes the final callback, offers the next URL and
// frees the descriptor. Callers must not use d afterwards without asking Held.
void Finish(DlAgent* agent, DlDescriptor* d) {
  d->step = kDlStepNone;
  if (d->attributes.installNotifyUri && d->state != kDlStateFinished) {
    if (SendReport(agent, d)) return;
    zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "Finish: the report could not be sent");
    // A download whose report could not be sent counts as failed even when the object was stored,
    // so the failure callback follows below.
    d->notifyStatus = kDlStatusNoMemory;
    if (d->error == 0) d->error = kDlOutOfMemory;
  }
  d->state = kDlStateFinished;
  if (d->notifyStatus == kDlStatusSuccess && d->objectStored) {
    DlSuccess success{d->error};
    Call(agent, d, kDlCbSucceeded, &success);
  } else {
    DlFailure failure{d->error, d->httpStatus, 1};
    Call(agent, d, kDlCbFailed, &failure);
  }
  if (!Held(agent, d)) return;
  if (d->attributes.nextUrl) {
    char16_t* url = nullptr;
    if (zdi_CUtilsUrlResolve(d->descriptorUrl, d->attributes.nextUrl, agent->mem, &url) == 0 && url) {
      // Only a web address is offered: a descriptor must not make the
      // browser open a local file or another scheme.
      if (HttpScheme(url)) {
        DlNextUrl next{url};
        Call(agent, d, kDlCbNextUrl, &next);
      } else {
        zdd_LogWide(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "Finish: next URL refused - ", url);
      }
      zdi_CUtilsMemFree(agent->mem, url);
    }
    if (!Held(agent, d)) return;
  }
  Remove(agent, d);
}

}  // namespace

// Returns 0 for a known status and kDlUnknownStatus otherwise, with the text set to null. A caller
// that wants only the check may pass null; the text is a constant and is not to be freed.
int32_t dlStatusText(uint32_t status, const char** outText) {
  if (outText) *outText = nullptr;
  for (const StatusText& s : kStatusTexts) {
    if (s.code == status) {
      if (outText) *outText = s.text;
      return 0;
    }
  }
  return kDlUnknownStatus;
}

int32_t dlCreateAgent(DlCallback callback, void* callbackContext, MemContext* mem, DlAgent** outAgent) {
  if (!outAgent) return kDlBadArgument;
  *outAgent = nullptr;
  if (!callback) return kDlBadArgument;
  // Only three fields are set below. The list head is expected to be null from the allocator's
  // zeroed memory.
  auto* agent = static_cast<DlAgent*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(DlAgent)));
  if (!agent) return kDlOutOfMemory;
  agent->callback = callback;
  agent->callbackContext = callbackContext;
  agent->mem = mem;
  *outAgent = agent;
  return 0;
}

// Drops the downloads silently: no callback is made and no report sent. It must not be called from
// inside a callback, because the steps go on to read the agent's list as soon as the callback
// returns.
int32_t dlDestroyAgent(DlAgent* agent) {
  if (!agent) return kDlBadArgument;
  while (DlDescriptor* d = agent->first) {
    agent->first = d->next;
    FreeDescriptor(agent->mem, d);
  }
  zdi_CUtilsMemFree(agent->mem, agent);
  return 0;
}

// Failures before the descriptor is linked are returned and make no callback. Once it is linked, a
// refused descriptor yields 0 and its outcome comes through the callbacks. The out pointer is null
// whenever the download has already ended on return.
int32_t dlStartDownload(DlAgent* agent, const DlContent* content, DlDescriptor** outDescriptor) {
  if (outDescriptor) *outDescriptor = nullptr;
  if (!agent || !outDescriptor) return kDlBadArgument;
  if (!content || !content->url || !content->data || content->length == 0 || !content->contentType)
    return kDlBadDescriptor;
  const char* type = content->contentType;
  uint32_t kind;
  if (SameMediaType(type, kDlDescriptorType)) kind = kDlKindDescriptor;
  else if (StartsNoCase(type, kDlWspMultipartType) || StartsNoCase(type, "multipart/")) kind = kDlKindMultipart;
  else return kDlWrongContentType;

  MemContext* mem = agent->mem;
  auto* d = static_cast<DlDescriptor*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(DlDescriptor)));
  if (!d) return kDlOutOfMemory;
  d->kind = kind;
  d->descriptorUrl = zdi_CUtilsWStrDup(mem, content->url);
  if (!d->descriptorUrl) {
    FreeDescriptor(mem, d);
    return kDlOutOfMemory;
  }
  const uint8_t* descriptor = content->data;
  uint32_t length = content->length;
  if (kind == kDlKindMultipart) {
    // The parts are kept until the confirmation; the caller's bytes are not.
    d->multipartBody = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(mem, length + 1, 1));
    // For a length of UINT32_MAX the size asked for above wraps to 0; that length is refused here,
    // before the copy could write to the block.
    if (!d->multipartBody || length == UINT32_MAX) {
      FreeDescriptor(mem, d);
      return kDlOutOfMemory;
    }
    if (length) std::memcpy(d->multipartBody, content->data, length);
    d->multipartLength = length;
    int32_t status;
    // The type has already matched one of the two multipart prefixes, so its first letter is
    // enough to tell the binary form from the "multipart/" text form.
    if (LowerAscii(type[0]) == 'a') {
      d->partsKind = kDlPartsWsp;
      status = mimeDecodeWspMultipart(mem, d->multipartBody, length, &d->parts);
    } else {
      d->partsKind = kDlPartsText;
      status = mimeParseMultipartBody(mem, reinterpret_cast<const char*>(d->multipartBody), length, type, &d->parts);
    }
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "dlStartDownload: multipart body not split - %x",
              static_cast<unsigned>(-status));
      FreeDescriptor(mem, d);
      return status;
    }
    descriptor = d->parts ? d->parts->data : nullptr;
    length = d->parts ? d->parts->dataLength : 0;
  }
  int32_t status = dlParseDescriptor(mem, descriptor, length, &d->attributes);
  if (status == 0) status = dlCheckAttributes(&d->attributes);
  if (status == 0) status = CheckAddresses(mem, d);
  // Linked before the status is looked at, since Finish works on a listed descriptor: after its
  // callback it asks Held, and for an unlisted one it would return without freeing it.
  d->next = agent->first;
  agent->first = d;
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDlLogModule, kSource, __LINE__, "dlStartDownload: descriptor refused - %x",
            static_cast<unsigned>(-status));
    SetOutcome(d,
               status == kDlOutOfMemory ? kDlStatusNoMemory
               : status == kDlBadVersion ? kDlStatusInvalidVersion
                                         : kDlStatusInvalidDescriptor,
               status);
    Finish(agent, d);
    *outDescriptor = Held(agent, d) ? d : nullptr;
    return 0;
  }
  *outDescriptor = d;
  d->step = kDlStepSize;
  DlSizeCheck check{d->attributes.size};
  const int32_t answer = Call(agent, d, kDlCbSizeCheck, &check);
  if (!Held(agent, d)) {
    *outDescriptor = nullptr;
    return 0;
  }
  if (answer == kDlStopped) return 0;
  SizeAnswer(agent, d, answer);
  if (!Held(agent, d)) *outDescriptor = nullptr;
  // A refusal of the size is returned as well, though the download has by then been ended through
  // the callbacks or is still sending its report.
  return answer;
}

int32_t dlHandleEvent(DlAgent* agent, uint32_t event, DlDescriptor* d, const void* data) {
  // Held comes before the first look into d, so a handle kept after its download ended is refused
  // rather than read. Data is required for each event.
  if (!agent || !d || !data || !Held(agent, d)) return kDlBadArgument;
  // Each event is taken only at the step that awaits it, so a late or repeated answer changes
  // nothing and gets kDlBadArgument. After a handler has run, d may be gone, which is why each
  // case returns at once.
  const uint32_t step = d->step;
  const auto answer = [data] { return *static_cast<const int32_t*>(data); };
  switch (event) {
    case kDlEvObjectResult:
      if (step != kDlStepObjectResult) break;
      ObjectResult(agent, d, answer());
      return 0;
    case kDlEvCredentials:
      if (step != kDlStepCredentials) break;
      if (!TakeCredentials(agent, d, static_cast<const DlCredentials*>(data))) AskCredentials(agent, d);
      return 0;
    case kDlEvSizeAnswer:
      if (step != kDlStepSize) break;
      SizeAnswer(agent, d, answer());
      return 0;
    case kDlEvTypeAnswer:
      if (step != kDlStepType) break;
      if (answer() == 0) {
        TypeAccepted(agent, d);
      } else {
        ++d->typeIndex;
        OfferTypes(agent, d);
      }
      return 0;
    case kDlEvConfirmAnswer:
      if (step != kDlStepConfirm) break;
      ConfirmAnswer(agent, d, answer());
      return 0;
    case kDlEvHeader:
      if (step != kDlStepHeader) break;
      OnHeader(agent, d, static_cast<const CommHeaderInfo*>(data));
      return 0;
    case kDlEvBody:
      if (step != kDlStepBody) break;
      OnBody(agent, d, static_cast<const CommBodyInfo*>(data));
      return 0;
    case kDlEvFetchFailed: {
      if (step != kDlStepHeader && step != kDlStepBody) break;
      const int32_t error = static_cast<const DlFetchFailure*>(data)->error;
      // The end of a response that a header already judged: its action runs.
      if (step == kDlStepBody && error == 0) {
        // The response ended without a last piece. For an object or side response still being
        // taken in, that means the data is incomplete and the fetch has failed; otherwise the body
        // did not matter and the action chosen by the header runs.
        if (d->endAction == kDlEndDeliver || d->endAction == kDlEndCollect) FetchFailed(agent, d, kDlFetchFailed);
        else EndOfResponse(agent, d);
        return 0;
      }
      FetchFailed(agent, d, error);
      return 0;
    }
    default:
      break;
  }
  zdd_Log(ZDD_LOG_WARNING, kDlLogModule, kSource, __LINE__, "dlHandleEvent: event %u not awaited", event);
  return kDlBadArgument;
}
