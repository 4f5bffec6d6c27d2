// The shell's side of the download agent for tests: records every callback
// with copies of what it was handed, answers each code from a queue (0 when
// the queue is empty), fills credential questions from a queue of logins,
// collects the object's pieces, and for code 0 runs a fetch hook when one is
// set (the peer tests start real fetches there).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dl_agent.h"

namespace dltest {

// One flat record serves every code: the numbers beside the fields name the callback codes that
// fill them, and the rest keep their defaults. Strings are copied, but descriptor is only the
// pointer the agent passed.
struct DlCall {
  int32_t code = -1;
  DlDescriptor* descriptor = nullptr;
  std::u16string url;   // 0 request URL, 3 next URL, 9 URL
  std::string body;     // 0 request body, 8 piece
  bool credentials = false;
  std::u16string user, password;
  int32_t error = 0;    // 2, 9, 10
  uint32_t status = 0;  // 2 HTTP status, 7 HTTP status
  std::string type;     // 6 type, 7 content type, 1 icon type
  int32_t size = 0;     // 5
  std::string icon;     // 1
  std::u16string description;  // 1
  uint32_t length = 0;  // 7 announced length
  bool more = false;    // 8
};

// Widens char by char, which is right for ASCII only; no UTF-8 is decoded.
inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Null and empty both give an empty string, so a recorded url cannot tell them apart.
inline std::u16string W(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Hand the agent Callback together with the address of this object as its context; the object has
// to stay at that address for as long as callbacks can come.
class DlShell {
 public:
  std::vector<DlCall> calls;
  std::map<int32_t, std::deque<int32_t>> answers;
  // Written into the confirmation's answer field for code 1. It is separate from the callback's
  // return value, which still comes from answers.
  int32_t confirmWord = 0;
  std::deque<std::pair<std::u16string, std::u16string>> logins;  // one per code 4; none: left empty
  std::string object;
  // When set, its result replaces the queued answer for code 0.
  std::function<int32_t(DlDescriptor*, const DlFetchRequest&)> fetch;

  static int32_t Callback(void* context, DlDescriptor* d, int32_t code, void* data) {
    return static_cast<DlShell*>(context)->Take(d, code, data);
  }

  std::vector<int32_t> Codes() const {
    std::vector<int32_t> out;
    for (const DlCall& c : calls) out.push_back(c.code);
    return out;
  }
  // Searches from the newest call back and gives null when the code never came. The pointer goes
  // into calls, so a later callback can invalidate it.
  const DlCall* Last(int32_t code) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->code == code) return &*it;
    return nullptr;
  }
  size_t Count(int32_t code) const {
    size_t n = 0;
    for (const DlCall& c : calls) n += c.code == code;
    return n;
  }

 private:
  int32_t Next(int32_t code) {
    // Indexing creates an empty queue for a code not seen before, which then answers 0.
    auto& q = answers[code];
    if (q.empty()) return 0;
    const int32_t a = q.front();
    q.pop_front();
    return a;
  }

  // The code alone decides which struct data is cast to. Apart from a fetch, which returns from
  // inside the switch, each call is recorded once its case has run.
  int32_t Take(DlDescriptor* d, int32_t code, void* data) {
    DlCall c;
    c.code = code;
    c.descriptor = d;
    switch (code) {
      case kDlCbFetch: {
        auto* r = static_cast<DlFetchRequest*>(data);
        c.url = W(r->url);
        if (r->body) c.body.assign(reinterpret_cast<const char*>(r->body), r->bodyLength);
        if (r->credentials) {
          c.credentials = true;
          c.user = r->credentials->user;
          c.password = r->credentials->password;
        }
        // Recorded before the hook runs, so callbacks that arrive during the hook are listed after
        // this one.
        calls.push_back(c);
        // Taken even when a hook is set, so the queue moves on by one per fetch either way.
        const int32_t answer = Next(code);
        if (fetch) return fetch(d, *r);
        return answer;
      }
      case kDlCbConfirm: {
        auto* r = static_cast<DlConfirmation*>(data);
        if (r->icon) c.icon.assign(reinterpret_cast<const char*>(r->icon), r->iconLength);
        if (r->iconType) c.type = r->iconType;
        c.description = W(r->attributes->description);
        r->answer = confirmWord;
        break;
      }
      case kDlCbFailed: {
        auto* r = static_cast<DlFailure*>(data);
        c.error = r->error;
        c.status = r->httpStatus;
        break;
      }
      case kDlCbNextUrl: c.url = W(static_cast<DlNextUrl*>(data)->url); break;
      case kDlCbCredentials: {
        auto* r = static_cast<DlCredentials*>(data);
        if (!logins.empty()) {
          std::u16string user = logins.front().first, password = logins.front().second;
          logins.pop_front();
          // copy() adds no terminator and the limit leaves the last unit untouched, so the text
          // ends correctly only in a buffer that arrived zeroed.
          user.copy(r->user, kDlCredentialUnits - 1);
          password.copy(r->password, kDlCredentialUnits - 1);
        }
        break;
      }
      case kDlCbSizeCheck: c.size = static_cast<DlSizeCheck*>(data)->size; break;
      case kDlCbTypeCheck: c.type = static_cast<DlTypeCheck*>(data)->type; break;
      case kDlCbObjectHeader: {
        auto* r = static_cast<CommHeaderInfo*>(data);
        c.status = r->httpStatus;
        if (r->contentType) c.type = r->contentType;
        c.length = r->contentLength;
        // A new header starts a new object: after a second download, object holds only the second
        // one's pieces.
        object.clear();
        break;
      }
      case kDlCbObjectPiece: {
        auto* r = static_cast<CommBodyInfo*>(data);
        // A piece with null data is still recorded, with an empty body, and adds nothing to
        // object.
        if (r->data) c.body.assign(reinterpret_cast<const char*>(r->data), r->dataLength);
        c.more = r->moreParts != 0;
        object += c.body;
        break;
      }
      case kDlCbObjectFailed: {
        auto* r = static_cast<DlObjectFailure*>(data);
        c.error = r->error;
        c.url = W(r->url);
        break;
      }
      case kDlCbSucceeded: c.error = static_cast<DlSuccess*>(data)->notifyError; break;
      // Other codes are recorded with code and descriptor only.
      default: break;
    }
    calls.push_back(c);
    return Next(code);
  }
};

}  // namespace dltest
