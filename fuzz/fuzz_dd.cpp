// Arbitrary bytes as a download: the first byte picks the content type
// (descriptor, textual multipart, WSP multipart), the next two the length of
// the body given to dlStartDownload, and the rest is a script: each step picks
// a held descriptor and an event with data cut from the script, and the
// callback's answers come from the script too. Whatever happens, the agent
// must not crash or loop, must keep its list whole, and dlDestroyAgent must
// free every descriptor (the leak checker sees the rest).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dl_agent.h"

namespace {

struct Script {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  std::string Bytes(size_t n) {
    n = n < size - pos ? n : size - pos;
    std::string out(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return out;
  }
  bool Done() const { return pos >= size; }
};

constexpr const char* kTypes[] = {
    kDlDescriptorType,
    "multipart/related; boundary=b",
    kDlWspMultipartType,
    "application/vnd.oma.dd+xml; charset=utf-8",
};
constexpr uint32_t kStatuses[] = {200, 204, 301, 302, 303, 401, 408, 500};
constexpr int32_t kAnswers[] = {0, 0, 0, kDlStopped, kDlTypeRefused, -1, kDlUserStopped, kDlOutOfMemory};
// Steps of one input: enough to walk every state, bounded so an input cannot run long.
constexpr int kMaxSteps = 200;

int32_t Callback(void* context, DlDescriptor*, int32_t code, void* data) {
  auto* s = static_cast<Script*>(context);
  const int32_t answer = kAnswers[s->Byte() % 8];
  if (code == kDlCbConfirm) static_cast<DlConfirmation*>(data)->answer = s->Byte() & 1;
  if (code == kDlCbCredentials && (s->Byte() & 1)) {
    auto* r = static_cast<DlCredentials*>(data);
    r->user[0] = u'u';
    r->password[0] = u'p';
  }
  return answer;
}

void CheckList(const DlAgent* agent) {
  int n = 0;
  for (const DlDescriptor* d = agent->first; d; d = d->next)
    if (++n > 10000 || d->state > kDlStateFinished) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Script script{data, size};
  const char* type = kTypes[script.Byte() % 4];
  size_t length = script.Byte();
  length = length << 8 | script.Byte();
  const std::string body = script.Bytes(length);
  DlAgent* agent = nullptr;
  if (dlCreateAgent(Callback, &script, nullptr, &agent) != 0) return 0;
  // Two downloads of the same bytes: events for one must not disturb the other.
  for (int i = 0; i < 2; ++i) {
    DlContent content{u"http://dl.example.test/d/x.dd", reinterpret_cast<const uint8_t*>(body.data()),
                      static_cast<uint32_t>(body.size()), type};
    DlDescriptor* d = nullptr;
    dlStartDownload(agent, &content, &d);
    CheckList(agent);
  }
  for (int step = 0; step < kMaxSteps && !script.Done() && agent->first; ++step) {
    DlDescriptor* d = agent->first;
    for (uint8_t skip = script.Byte() & 3; skip && d->next; --skip) d = d->next;
    const uint8_t op = script.Byte();
    const uint32_t event = op % 9;  // 8: a descriptor the agent does not hold
    int32_t answer = kAnswers[(op >> 4) % 8];
    DlCredentials credentials{};
    if (op & 0x80) credentials.user[0] = u'a';
    const std::string head = (op & 0x40) ? script.Bytes(script.Byte() % 64) : std::string();
    const std::string piece = script.Bytes(script.Byte() % 64);
    CommHeaderInfo header{1, static_cast<uint32_t>(head.size()), static_cast<uint32_t>(piece.size()),
                          kStatuses[(op >> 3) % 8], static_cast<uint8_t>((op >> 2) & 1), "image/png",
                          reinterpret_cast<const uint8_t*>(head.data()), nullptr};
    CommBodyInfo bodyInfo{1, static_cast<uint32_t>(piece.size()), static_cast<uint8_t>(op & 1),
                          reinterpret_cast<const uint8_t*>(piece.data())};
    DlFetchFailure failure{1, nullptr, (op & 1) ? 0 : -0x90101};
    const void* eventData = &answer;
    if (event == kDlEvCredentials) eventData = &credentials;
    if (event == kDlEvHeader) eventData = &header;
    if (event == kDlEvBody) eventData = &bodyInfo;
    if (event == kDlEvFetchFailed) eventData = &failure;
    if (event == 8) {
      DlDescriptor stranger{};
      if (dlHandleEvent(agent, kDlEvHeader, &stranger, &header) != kDlBadArgument) abort();
      continue;
    }
    dlHandleEvent(agent, event, d, eventData);
    CheckList(agent);
  }
  if (dlDestroyAgent(agent) != 0) abort();
  return 0;
}
