/*
 * Stands in for the engine by defining its entry points as plain functions over one process-wide
 * recorder. A test resets the recorder, sets the answers it wants, runs shell code and then reads
 * back the noted calls in order. Entry points that take a record copy its fields into a BeCall
 * during the call, so a test can check them after the caller's memory is gone. Nothing here takes
 * a lock, so the calls and the test's reads must not overlap across threads.
 */
#include "be_recorder.h"

#include <cstdlib>
#include <cstring>

#include "app_shell.h"
#include "de_find.h"
#include "zdd_queue.h"
#include "zdi_de.h"

namespace {

BeRecorder gRecorder;
// Used only when a test supplies no store of its own. RecorderReset leaves it alone; beGetHistory
// refreshes just its firstGroup.
HistoryStore gHistory{};
// Only the address matters: it gives a non-null engine handle. An int lies behind it, so the
// handle must never be dereferenced as a BeInstance.
int gEngineTag;

// The braces follow BeCall's member order, with post left to its default. A member inserted in the
// middle of BeCall shifts the values here and in the other positional initialisers below.
void Note(const char* name, std::uint32_t code = 0) { gRecorder.calls.push_back({name, code, {}, {}, {}, {}, 0, {}, {}}); }

}  // namespace

BeRecorder& Recorder() { return gRecorder; }
// Assigns in place, so references from Recorder() stay valid, but noted calls and preset answers
// both go. Set answers after this, not before.
void RecorderReset() { gRecorder = BeRecorder{}; }
BeInstance* RecorderEngine() { return reinterpret_cast<BeInstance*>(&gEngineTag); }

std::vector<std::string> RecordedNames() {
  std::vector<std::string> out;
  for (const BeCall& c : gRecorder.calls) out.push_back(c.name);
  return out;
}

// A non-zero createResult is returned and also leaves the out handle null, so one field sets up a
// whole failed start.
int32_t beCreate(void*, BeUiCallback, const uint32_t*, const uint32_t*, BeInstance** out) {
  Note("beCreate");
  *out = gRecorder.createResult == 0 ? RecorderEngine() : nullptr;
  return gRecorder.createResult;
}
int32_t beDestroy(BeInstance*) { Note("beDestroy"); return 0; }
int32_t beInitStore(BeInstance*, int32_t kind) { Note("beInitStore", static_cast<uint32_t>(kind)); return 0; }
int32_t beCloseStore(BeInstance*, int32_t kind) { Note("beCloseStore", static_cast<uint32_t>(kind)); return 0; }
int32_t beCreateDisplayEngine(BeInstance*, zdd_MMIHandle) { Note("beCreateDisplayEngine"); return 0; }
int32_t beDestroyDisplayEngine(BeInstance*, zdd_MMIHandle) { Note("beDestroyDisplayEngine"); return 0; }
// A null proxy is noted with no words, which keeps it distinct from a record with mode 0 and port
// 0, noted as {0, 0}.
int32_t beSetProxy(BeInstance*, const ProxyRecord* proxy) {
  BeCall c{"beSetProxy", 0, {}, {}, {}, {}, 0, {}, {}};
  if (proxy) {
    c.words = {static_cast<uint32_t>(proxy->mode), static_cast<uint32_t>(proxy->port)};
    // Bounded by the array, since a host that fills it has no terminator.
    c.host.assign(proxy->host, strnlen(proxy->host, sizeof proxy->host));
  }
  gRecorder.calls.push_back(c);
  return 0;
}
// Options 12 (cache) and 13 (cookies) are noted with their record's fields.
int32_t beSetOption(BeInstance*, uint32_t option, void* value) {
  // An option without a branch below, or one with a null value, is still noted, with empty words.
  BeCall c{"beSetOption", option, {}, {}, {}, {}, 0, {}, {}};
  if (option == 12 && value) {
    const auto* s = static_cast<const BeCacheSettings*>(value);
    c.words = {s->generalOn, s->operatorOn, s->generalSize, s->operatorSize};
  } else if (option == 10 && value) {
    const auto* set = static_cast<const ArrSet*>(value);
    c.words.assign(set->values, set->values + kArrValues);
  } else if (option == 0 && value) {
    const auto* ui = static_cast<const DisplayUiOptions*>(value);
    c.words = {ui->viewMode, ui->maxWidth, ui->noImages, ui->directImage, ui->zero, ui->linkAccessKey, ui->formAccessKey};
  } else if (option == 4 && value) {
    c.words = {*static_cast<const uint8_t*>(value)};
  } else if (option == 2 && value) {
    const auto* b = static_cast<const uint8_t*>(value);
    c.words = {b[0], b[1], b[2]};
  } else if (option == 7 && value) {
    const auto* scroll = static_cast<const DisplayScrollOption*>(value);
    c.words = {scroll->scrollMode, scroll->customStep, scroll->layoutMode};
  } else if (option == 6 && value) {
    c.words = {*static_cast<const uint16_t*>(value)};
  } else if (option == 13 && value) {
    const auto* b = static_cast<const uint8_t*>(value);
    c.words = {b[0], b[1]};
  }
  gRecorder.calls.push_back(c);
  return option == 6 ? gRecorder.zoomResult : 0;
}
// Works per UTF-16 unit: u"Zoë" becomes "Zo?", and a surrogate pair becomes two question marks.
// The text must be non-null and terminated.
static std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

static std::string Credentials(const char* kind, const AuthCredentialRecord* r) {
  // A field filled to its last byte has no terminator, so the length is capped.
  auto field = [](const char* f) { return std::string(f, strnlen(f, kDeAuthTextUnits)); };
  // A test compares the whole string, for example "server scheme=1 user=bob realm=r nonce=n
  // qop=auth password=present". Changing a label or the order breaks such comparisons.
  return std::string(kind) + " scheme=" + std::to_string(r->scheme) + " user=" + Narrow(r->user) +
         " realm=" + field(r->challenge[1]) + " nonce=" + field(r->challenge[2]) + " qop=" + field(r->challenge[3]) +
         " password=" + (r->password[0] ? "present" : "none");
}

int32_t beFetchUrl(BeInstance*, const BeFetchInfo* info) {
  BeCall c{"beFetchUrl", 0, {}, info && info->url ? info->url : u"", {}, {}, 0, {}, {}};
  if (info && info->postData) {
    // The length is noted even without data, so an empty post gives {0} while a fetch without post
    // data gives no words.
    c.words = {info->postData->length};
    if (info->postData->data && info->postData->length)
      c.post.assign(static_cast<const char*>(info->postData->data), info->postData->length);
  }
  if (info && info->credentials) c.credentials = Credentials("server", info->credentials);
  // Replaces the server text when a fetch carries both kinds, so only the proxy credentials are
  // then seen.
  if (info && info->proxyCredentials) c.credentials = Credentials("proxy", info->proxyCredentials);
  gRecorder.calls.push_back(c);
  return gRecorder.fetchResult;
}
// Hands out the test's own string with const cast away: the caller may read it but must not write
// to it.
int32_t beGetFocusedLinkInfo(BeInstance*, char16_t** out) {
  Note("beGetFocusedLinkInfo");
  *out = const_cast<char16_t*>(gRecorder.focusedLink);
  return 0;
}
int32_t beGetFocusedControlMimeInfo(BeInstance*, void* out) {
  Note("beGetFocusedControlMimeInfo");
  auto* info = static_cast<DeControlMimeInfo*>(out);
  *info = DeControlMimeInfo{};
  // Filled whatever mimeResult says, so a test can pair an error code with a body.
  info->inFile = gRecorder.mimeInFile;
  info->body = gRecorder.mimeBody;
  return gRecorder.mimeResult;
}
int32_t beFreePageInfo(BeInstance*, void* block) {
  // Frees nothing, as the block belongs to the test. The code is 1 when the shell returns the very
  // pointer beGetFocusedLinkInfo gave it, else 0.
  Note("beFreePageInfo", block == gRecorder.focusedLink ? 1 : 0);
  return 0;
}
int32_t beStopPage(BeInstance*) { Note("beStopPage"); return 0; }
int32_t beReloadPage(BeInstance*) { Note("beReloadPage"); return 0; }
int32_t beRedrawPage(BeInstance*) { Note("beRedrawPage"); return 0; }
int32_t beNavigate(BeInstance*, uint32_t direction) { Note("beNavigate", direction); return 0; }
int32_t beGetPageInfo(BeInstance*, void* out) {
  Note("beGetPageInfo");
  auto* info = static_cast<DePageInfo*>(out);
  *info = DePageInfo{};
  info->url = gRecorder.pageUrl;
  info->title = gRecorder.pageTitle;
  // A null pageUrl makes the call fail, though the title has been filled in by then.
  return gRecorder.pageUrl ? 0 : -658438;
}
// Unlike beFetchUrl, this keeps the user and password themselves, and it does not note proxy
// credentials. The id handed out is not advanced, so two requests get the same one unless the test
// changes nextAppRequest in between.
int32_t beFetchAppRequest(BeInstance*, const BeFetchInfo* info, uint32_t* outId) {
  BeCall c{"beFetchAppRequest", 0, {}, info && info->url ? info->url : u"", {}, {}, 0, {}, {}};
  if (info && info->credentials) {
    c.scheme = info->credentials->scheme;
    c.user = info->credentials->user;
    c.password = info->credentials->password;
  }
  if (info && info->postData) {
    c.words = {info->postData->length};
    if (info->postData->data && info->postData->length)
      c.post.assign(static_cast<const char*>(info->postData->data), info->postData->length);
  }
  gRecorder.calls.push_back(c);
  *outId = gRecorder.nextAppRequest;
  return 0;
}
int32_t beStopAppRequest(BeInstance*, uint32_t id) { Note("beStopAppRequest", id); return 0; }
int32_t beSecurityResponse(BeInstance*, uint8_t answer) { Note("beSecurityResponse", answer); return 0; }
int32_t beSaveCookies(BeInstance*) { Note("beSaveCookies"); return 0; }
// Leaves no entry, and neither does beGetHistory, so RecordedNames shows neither.
int32_t beIsBusy(const BeInstance*) { return 0; }
int32_t beGetHistory(BeInstance*, HistoryStore** out) {
  gHistory.firstGroup = gRecorder.groups;
  *out = gRecorder.history ? gRecorder.history : &gHistory;
  return 0;
}
int32_t beFindText(BeInstance*, uint32_t operation, void* record) {
  BeCall c{"beFindText", operation, {}, {}, {}, {}, 0, {}};
  if (const auto* request = static_cast<const DeFindRequest*>(record)) {
    uint32_t options = 0;
    // Copied bytewise, which needs no alignment. On a little-endian machine the option bytes 1, 0,
    // 1, 0 become 0x00010001.
    std::memcpy(&options, request->options, sizeof options);
    c.words = {request->operation, request->mode, options};
    if (request->text) c.text = request->text;
  }
  gRecorder.calls.push_back(c);
  if (!gRecorder.findResults.empty()) {
    const int32_t answer = gRecorder.findResults.front();
    // Each answer is used up: with findResults {5, 6} and findResult 0, four calls return 5, 6, 0,
    // 0.
    gRecorder.findResults.erase(gRecorder.findResults.begin());
    return answer;
  }
  return gRecorder.findResult;
}
int32_t beHandleEvent(BeInstance*, uint32_t code, void* data) {
  BeCall c{"beHandleEvent", code, {}, {}, {}, {}, 0, {}, {}};
  if (code == 1121 && data) {
    const auto* w = static_cast<const uint32_t*>(data);
    // Reads five 32-bit words, so the record behind this code must be at least that long.
    c.words.assign(w, w + 5);
  }
  if (code == 1126 && data) {
    const auto* b = static_cast<const uint8_t*>(data);
    c.words = {b[0], b[1]};
  }
  if (code >= 1129 && code <= 1132 && data) {
    auto* ev = static_cast<zdd_Event*>(data);
    c.words = {ev->sourceQueueId, ev->eventId};
    // The ids are copied before this. Only 1129 gives up its payload here; for 1130 to 1132 it
    // stays with the event.
    if (code == 1129) zdd_QueueFreePayload(ev);
  }
  gRecorder.calls.push_back(c);
  return 0;
}
