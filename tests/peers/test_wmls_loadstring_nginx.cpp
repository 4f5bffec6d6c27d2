// URL.loadString against nginx on 127.0.0.1 through the real communicator,
// transport task and HTTP client: a unit's request goes out as the display
// engine sends it, the fetched body (gzip-encoded by nginx) comes back to
// the display-engine double, and the run resumes with what the script sees.
// A missing file gives its status as a string, a content type other than
// the one asked for gives the status as an integer, and a remote unit's
// "file:" URL is never fetched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>

#include "../engine/support/de_double.h"
#include "../support/be_pump.h"
#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "be_instance.h"
#include "cutils_charset.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "testsupport.h"
#include "wmls_host.h"
#include "wmls_loader.h"
#include "wmls_value.h"
#include "zdd_file.h"

namespace {

std::string Narrow(const char16_t* text) {
  int32_t count = 0;
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, nullptr);
  std::string out(static_cast<size_t>(count), '\0');
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::vector<uint8_t> Unit() {
  std::ifstream in(std::string(KIVO_FIXTURES) + "/wmlscript/browser.wmlsc", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the display engine's script glue does for the test: the pending
// list and the URLs the engine was asked to fetch.
struct Glue {
  std::vector<std::string> sent;
  WmlsRequest* pending = nullptr;
};
Glue* gGlue = nullptr;

void AddPending(DeContext*, WmlsRequest* request) { gGlue->pending = request; }
int32_t Send(DeContext* de, int32_t, char16_t* url) {
  gGlue->sent.push_back(Narrow(url));
  zdi_CUtilsMemFree(de->memory, url);
  return 0;
}

struct Shell {
  static int32_t Callback(void*, zdd_MMIHandle, int32_t, void*) { return 0; }
};

class WmlsLoadStringNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    gGlue = &glue;
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    port = httpc::freePort();
    if (!httpc::startNginx(nginx, dir, port)) FAIL() << nginx.error;
    for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n";
    httpc::writeText(dir / "www/t.txt", text);
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(&shell, Shell::Callback, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    ProxyRecord proxy{};
    proxy.mode = PROXY_MODE_NONE;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    ASSERT_TRUE(bepump::pumpEngine(be, [&] { return be->session->state == kCommSessionReady; }, 15000));
    WmlsDisplayServices s{};
    s.deAddPendingScriptCall = AddPending;
    s.deSendToTransport = Send;
    wmlsSetDisplayServices(&s);
    call.displayEngine = &de;
    call.resultWanted = 1;
  }
  void TearDown() override {
    wmlsSetDisplayServices(nullptr);
    wmlsFreeValue(&call.result);
    if (be) beDestroy(be);
    be = nullptr;
    harness.discard(50);
    gGlue = nullptr;
  }

  std::string Base() { return "http://127.0.0.1:" + std::to_string(port); }

  // Runs loadIt(url, type); fetches what the unit asked for through the
  // engine, hands the answer back as the display engine does and resumes.
  // The script's result as "type:text".
  std::string LoadString(const std::string& url, const std::string& type, const std::string& unitUrl = "") {
    std::string scriptUrl = (unitUrl.empty() ? Base() + "/browser.wmlsc" : unitUrl) + "#loadIt('" + url + "','" + type + "')";
    std::vector<uint8_t> unit = Unit();
    wmlsFreeValue(&call.result);
    glue.pending = nullptr;
    int32_t code = wmlsExecute(static_cast<int32_t>(unit.size()), unit.data(), "http://127.0.0.1/deck.wml",
                               scriptUrl.c_str(), &call);
    if (code == kWmlsSuspended) {
      if (glue.pending == nullptr || glue.sent.empty()) return "no request";
      WmlsRequest* request = glue.pending;
      std::u16string wide(glue.sent.back().begin(), glue.sent.back().end());
      DeRequestInfo info{};
      info.uri = wide.data();
      const size_t from = dedouble::Get().calls.size();
      EXPECT_EQ(beDisplayEngineCallback(be, window, 0, &info), 0);
      uint32_t id = 0;
      EXPECT_TRUE(bepump::pumpEngine(be, [&] {
        const auto& calls = dedouble::Get().calls;
        for (size_t i = from; i < calls.size(); ++i)
          if ((calls[i].fn == "SetContent" || calls[i].fn == "SetContentMore") &&
              (calls[i].more == 0 || calls[i].code != 0)) {
            id = calls[i].requestId;
            return true;
          }
        return false;
      }, 15000));
      dedouble::Call head{};
      for (const dedouble::Call& c : dedouble::Of("SetContent"))
        if (c.requestId == id) head = c;
      // The display engine keeps the body and type only for a 200.
      WmlsLoadStringBlock* block = request->body->loadString;
      block->httpStatus = static_cast<int32_t>(head.httpStatus);
      if (head.httpStatus == 200) {
        block->receivedType = strdup(head.contentType.c_str());
        block->body = strdup(dedouble::Body(id).c_str());
      }
      WmlsScriptCall* ended = nullptr;
      code = wmlsResume(request, &ended);
    }
    if (code != 0) return "code " + std::to_string(code);
    const WmlsValue* v = call.result;
    if (v == nullptr) return "none";
    if (v->type == kWmlsTypeInteger) return "0:" + std::to_string(v->integer);
    return std::to_string(v->type) + ":" + (v->text != nullptr ? v->text : "");
  }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir dir{"wmlsload"};
  httpc::Peer nginx;
  uint16_t port = 0;
  std::string text;
  Shell shell;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x62);
  DeContext de{};
  WmlsScriptCall call{};
  Glue glue;
};

TEST_F(WmlsLoadStringNginx, ATextFileArrivesAsItsBody) {
  EXPECT_EQ(LoadString(Base() + "/t.txt", "text/plain"), "2:" + text);
  ASSERT_EQ(glue.sent.size(), 1u);
  EXPECT_EQ(glue.sent[0], Base() + "/t.txt");
  // The received type only has to begin with the one asked for.
  EXPECT_EQ(LoadString(Base() + "/t.txt", "text/"), "2:" + text);
}

TEST_F(WmlsLoadStringNginx, StatusesAndTypeMismatches) {
  EXPECT_EQ(LoadString(Base() + "/missing.txt", "text/plain"), "2:404");
  EXPECT_EQ(LoadString(Base() + "/t.txt", "text/html"), "0:200");
}

TEST_F(WmlsLoadStringNginx, ARemoteUnitReadsNoLocalFile) {
  const size_t calls = dedouble::Get().calls.size();
  EXPECT_EQ(LoadString("file:///secret.txt", "text/plain"), "2:408");
  EXPECT_TRUE(glue.sent.empty());
  EXPECT_EQ(dedouble::Get().calls.size(), calls);  // the engine was asked for nothing
}

}  // namespace
