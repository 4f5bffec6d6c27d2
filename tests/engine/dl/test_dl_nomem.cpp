// Every allocation of a whole download failing in turn: a descriptor with
// info page, icon, a 401 round, a redirect, the object and the report, and
// the two multipart forms. Each run must end (the download finished or
// waiting for nothing the test would not send), crash nothing, and leave
// nothing behind once the agent is destroyed; a failure that ends a download
// reports it as out of memory.
#include <gtest/gtest.h>

#include <string>

#include "../support/dl_shell.h"
#include "dl_agent.h"
#include "failing_calloc.h"

namespace {

using dltest::DlShell;

const std::string kDescriptor =
    "<media><type>application/x-game</type><size>10</size><objectURI>obj</objectURI>"
    "<infoURL>info</infoURL><iconURI>icon</iconURI><installNotifyURI>notify</installNotifyURI>"
    "<nextURL>http://next.example.test/</nextURL><description>d</description></media>";

std::string Uintvar(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

// Answers whatever the descriptor waits for, as a server and a patient user would.
void Serve(DlAgent* agent, DlShell& shell) {
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /moved\r\n\r\n";
  for (int guard = 0; guard < 100 && agent->first; ++guard) {
    DlDescriptor* d = agent->first;
    if (d->step == 5) {  // a header is awaited
      uint32_t status = 200;
      const char* type = "text/plain; charset=utf-8";
      const std::string* head = nullptr;
      if (d->state == kDlStateIcon) type = "image/png";
      if (d->state == kDlStateObject && d->attempts == 0 && d->redirects == 0) status = 401;
      else if (d->state == kDlStateObject && d->redirects == 0) status = 302, head = &redirect;
      CommHeaderInfo h{1, head ? static_cast<uint32_t>(head->size()) : 0, 4, status, 0, type,
                       head ? reinterpret_cast<const uint8_t*>(head->data()) : nullptr, nullptr};
      if (dlHandleEvent(agent, kDlEvHeader, d, &h) != 0) return;
    } else if (d->step == 6) {  // body pieces
      CommBodyInfo first{1, 2, 1, reinterpret_cast<const uint8_t*>("ab")};
      CommBodyInfo last{1, 2, 0, reinterpret_cast<const uint8_t*>("\xC3\xA9")};
      if (dlHandleEvent(agent, kDlEvBody, d, &first) != 0) return;
      if (dlHandleEvent(agent, kDlEvBody, d, &last) != 0) return;
    } else {
      return;
    }
  }
}

void RunAll(int failAt, bool* allRan) {
  kivo_test::FailCall fail(failAt);
  DlShell shell;
  shell.logins.push_back({u"user", u"password"});
  DlAgent* agent = nullptr;
  if (dlCreateAgent(DlShell::Callback, &shell, nullptr, &agent) != 0) {
    *allRan = false;
    return;
  }
  const std::string text = "--b\r\nContent-Type: application/vnd.oma.dd+xml\r\n\r\n" + kDescriptor +
                           "\r\n--b\r\nContent-Type: application/x-game\r\n\r\n0123456789\r\n--b--\r\n";
  const std::string wsp = Uintvar(2) + Uintvar(1) + Uintvar(static_cast<uint32_t>(kDescriptor.size())) + "\xC7" +
                          kDescriptor + Uintvar(19) + Uintvar(3) + std::string("application/x-game\0", 19) + "obj";
  struct Input {
    const std::string* body;
    const char* type;
  };
  for (const Input& in : {Input{&kDescriptor, kDlDescriptorType}, Input{&text, "multipart/related; boundary=b"},
                          Input{&wsp, kDlWspMultipartType}}) {
    DlContent content{u"http://dl.example.test/x.dd", reinterpret_cast<const uint8_t*>(in.body->data()),
                      static_cast<uint32_t>(in.body->size()), in.type};
    DlDescriptor* d = nullptr;
    const int32_t status = dlStartDownload(agent, &content, &d);
    if (status == 0) Serve(agent, shell);
    else EXPECT_EQ(status, kDlOutOfMemory) << "failing allocation " << failAt;
  }
  // Whatever ended without success says why; a finished download left nothing.
  for (const dltest::DlCall& c : shell.calls) {
    if (c.code == kDlCbFailed) {
      EXPECT_NE(c.error, 0) << "failing allocation " << failAt;
    }
  }
  EXPECT_EQ(agent->first, nullptr) << "failing allocation " << failAt;
  *allRan = kivo_test::gCallocCalls <= failAt;
  if (*allRan) {
    EXPECT_EQ(shell.Count(kDlCbSucceeded), 3u);
    EXPECT_EQ(shell.Count(kDlCbNextUrl), 3u);
  }
  EXPECT_EQ(dlDestroyAgent(agent), 0);
}

TEST(DlNoMemory, EveryAllocationFailingInTurn) {
  bool allRan = false;
  int k = 0;
  for (; !allRan && k < 20000; ++k) RunAll(k, &allRan);
  EXPECT_TRUE(allRan) << "still failing after " << k << " allocations";
  EXPECT_GT(k, 50);
}

}  // namespace
