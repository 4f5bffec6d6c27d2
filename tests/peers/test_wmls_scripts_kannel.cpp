// A deck and its WMLScript source served by nginx (with the WML and
// WMLScript types) through kannel's wapbox, which compiles both, over the
// engine's WSP road, inside a network namespace of this process with only
// loopback. The unit the gateway compiled runs on the interpreter with the
// real libraries and the display engine's WML variable store: it reads a
// variable, calls String and URL functions, stores a text beyond ASCII and
// asks for the deck's second card. A unit whose access path excludes the
// deck is refused and nothing of it runs.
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
#include "de_wmlvar.h"
#include "testsupport.h"
#include "wap_peer.h"
#include "wmls_host.h"
#include "wmls_loader.h"
#include "wmls_value.h"
#include "zdd_file.h"

namespace {

// The first card's link is a relative URL with no entity or variable in it, so its text can be
// looked up as plain bytes in the compiled deck. The id of the second card is the target the
// script's navigation must name.
constexpr char kDeck[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"start\" title=\"One\"><p><a href=\"page.wmls#run()\">Go</a></p></card>"
    "<card id=\"second\" title=\"Two\"><p>$(greeting)</p></card></wml>";

// Reads raw bytes with no charset or newline conversion, so the Latin-1 sources reach nginx
// unchanged. A file that can't be opened gives an empty string, not an error.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_FIXTURES) + "/wmlscript/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Started once and shared by the suite's tests. `ready` turns true only after every start step
// succeeded; otherwise `why` holds the reason. Members are destroyed in reverse order, so nginx
// goes before the directory it serves from.
struct Peers {
  bool ready = false;
  std::string why;
  httpc::PeerDir dir{"wmlskannel"};
  httpc::Peer nginx;
  uint16_t port = 0;
  kivotest::Kannel kannel;
};
Peers* g_peers = nullptr;

class WmlsScriptsKannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_peers = new Peers;
    Peers& p = *g_peers;
    // This comes before any server or engine socket is opened, because a socket stays in the
    // network namespace it was created in. A failure here or below only leaves `ready` false, and
    // SetUp then skips each test.
    if (!kivotest::EnterPrivateNetwork(&p.why)) return;
    const std::string d = p.dir.path().string();
    p.dir.mkdir("www");
    httpc::writeText(p.dir / "www/deck.wml", kDeck);
    // The sources are Latin-1, as the gateway's compiler reads them.
    httpc::writeText(p.dir / "www/page.wmls", Fixture("page.wmls"));
    httpc::writeText(p.dir / "www/pagelocked.wmls", Fixture("pagelocked.wmls"));
    p.port = httpc::freePort();
    // The types decide what the gateway does with a reply: it picks a compiler by content type, so
    // a .wmls file sent as application/octet-stream would not be compiled. The last brace closes a
    // block that the shared head leaves open.
    std::string conf = httpc::nginxConfHead(p.dir, "$request_method $request_uri $status") +
                       "  types { text/vnd.wap.wml wml; text/vnd.wap.wmlscript wmls; }\n"
                       "  default_type application/octet-stream;\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(p.port) + ";\n    root " + d +
                       "/www;\n  }\n}\n";
    if (!httpc::startNginxConf(p.nginx, p.dir, p.port, conf)) {
      p.why = p.nginx.error;
      return;
    }
    p.ready = p.kannel.start(&p.why);
  }
  static void TearDownTestSuite() {
    // Runs after an early return from the suite's setup too; `g_peers` is assigned first there, so
    // it is not null.
    g_peers->kannel.stop();
    delete g_peers;
    g_peers = nullptr;
  }

  void SetUp() override {
    if (!g_peers->ready) {
      // The skip ends SetUp but TearDown still runs, which is why it checks `be` and `de.wmlVars`
      // for null.
      kivotest::PeerUnavailable(g_peers->why);
      GTEST_SKIP();
    }
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(nullptr, nullptr, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    ProxyRecord proxy{};
    proxy.mode = PROXY_MODE_WAP_GATEWAY;
    std::strcpy(proxy.host, "127.0.0.1");
    proxy.port = 9201;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    ASSERT_TRUE(bepump::pumpEngine(be, [&] { return be->session->state == kCommSessionReady; }, 20000));

    ASSERT_EQ(zdi_WMLVarCreate(nullptr, &de.wmlVars), 0);
    // Only the variable functions are supplied; the remaining entries stay null from the value
    // initialization.
    WmlsDisplayServices s{};
    s.deCheckVarName = deCheckVarName;
    s.deGetWMLVarValue = deGetWMLVarValue;
    s.zdi_WMLVarSet = zdi_WMLVarSet;
    s.zdi_WMLVarClear = zdi_WMLVarClear;
    s.zdi_WMLVarSubstitute = zdi_WMLVarSubstitute;
    wmlsSetDisplayServices(&s);
  }
  void TearDown() override {
    // The interpreter lets go of the variable functions before the store they work on is
    // destroyed.
    wmlsSetDisplayServices(nullptr);
    if (de.wmlVars != nullptr) zdi_WMLVarDestroy(de.wmlVars);
    if (be) beDestroy(be);
    be = nullptr;
    h.discard(50);
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(g_peers->port) + path; }

  // What reached the display engine for the path: its type and body.
  std::pair<std::string, std::string> Load(const std::string& path) {
    const std::string u = Url(path);
    // `info.uri` points into this string, so it is kept for the whole test. A deque doesn't move
    // its elements on emplace_back, so pointers from earlier loads stay valid. Widening byte by
    // byte is enough for these ASCII URLs.
    urls.emplace_back(u.begin(), u.end());
    DeRequestInfo info{};
    info.uri = urls.back().data();
    // The search starts at the calls made from here on, so a second load can't take the first
    // one's answer for its own.
    const size_t from = dedouble::Get().calls.size();
    EXPECT_EQ(beDisplayEngineCallback(be, window, 0, &info), 0);
    uint32_t id = 0;
    // An answer is complete at a call with nothing more to follow or with an error code. Its
    // request id then picks out the type and body below.
    EXPECT_TRUE(bepump::pumpEngine(be, [&] {
      const auto& calls = dedouble::Get().calls;
      for (size_t i = from; i < calls.size(); ++i)
        if ((calls[i].fn == "SetContent" || calls[i].fn == "SetContentMore") && (calls[i].more == 0 || calls[i].code)) {
          id = calls[i].requestId;
          return true;
        }
      return false;
    }, 20000)) << path;
    std::string type;
    for (const dedouble::Call& c : dedouble::Of("SetContent"))
      if (c.requestId == id) type = c.contentType;
    return {type, dedouble::Body(id)};
  }

  void Set(const char16_t* name, const char16_t* value) {
    // A fatal failure leaves only this helper; the calling test carries on.
    ASSERT_EQ(zdi_WMLVarSet(de.wmlVars, name, value, kDeWmlVarReplace), 0);
  }
  std::string Var(const char16_t* name) {
    char16_t* value = nullptr;
    // An unset variable and one holding an empty text both come back as "".
    deGetWMLVarValue(de.wmlVars, name, kDeWmlVarReadBack, &value);
    if (value == nullptr) return "";
    int32_t count = 0;
    // The first call has no buffer and only yields the size; the second fills the string, which is
    // then cut at its terminator.
    zdi_CUtilsCharsetEncodeUtf8(value, nullptr, &count, nullptr);
    std::string out(static_cast<size_t>(count), '\0');
    zdi_CUtilsCharsetEncodeUtf8(value, nullptr, &count, out.data());
    out.resize(std::strlen(out.c_str()));
    zdi_CUtilsMemFree(de.wmlVars->memory, value);
    return out;
  }

  // Runs a call of a unit fetched from path, called from the deck's first
  // card, as the display engine starts it.
  int32_t Run(const std::string& unit, const std::string& path, const std::string& call, WmlsScriptCall* record) {
    record->displayEngine = &de;
    const std::string referrer = Url("/deck.wml#start");
    const std::string scriptUrl = Url(path) + "#" + call;
    return wmlsExecute(static_cast<int32_t>(unit.size()), reinterpret_cast<const uint8_t*>(unit.data()),
                       referrer.c_str(), scriptUrl.c_str(), record);
  }

  kivotest::TempDevice device;
  trtest::Harness h;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x64);
  std::deque<std::u16string> urls;
  // Each test gets a new fixture object, so variables set in one test are not seen by the next.
  DeContext de{};
};

TEST_F(WmlsScriptsKannel, TheGatewayCompilesDeckAndScriptAndTheScriptRuns) {
  auto [deckType, deck] = Load("/deck.wml");
  EXPECT_EQ(deckType, "application/vnd.wap.wmlc");
  EXPECT_NE(deck.find("page.wmls#run()"), std::string::npos);

  auto [unitType, unit] = Load("/page.wmls");
  // Fatal, since the bytes are executed next; on a mismatch the body is printed, which may be the
  // gateway's error page.
  ASSERT_EQ(unitType, "application/vnd.wap.wmlscriptc") << unit;
  Set(u"name", u"bob");
  WmlsScriptCall record{};
  EXPECT_EQ(Run(unit, "/page.wmls", "run()", &record), 0);
  // The UTF-8 form of "Grüße": Latin-1 bytes FC and DF become C3 BC and C3 9F. The literal is
  // split after \x9F because the following "e" would be read as another hex digit.
  EXPECT_EQ(Var(u"greeting"), "Gr\xC3\xBC\xC3\x9F" "e BoB srv.test:8080 14");
  EXPECT_EQ(record.goFlag, 1);
  EXPECT_EQ(record.prevFlag, 0);
  ASSERT_NE(record.goUrl, nullptr);
  EXPECT_STREQ(record.goUrl, "#second");
  // The URL is a malloc'd string owned by the caller once the run has ended.
  std::free(record.goUrl);
}

TEST_F(WmlsScriptsKannel, AUnitWhoseAccessPathExcludesTheDeckRunsNothing) {
  auto [unitType, unit] = Load("/pagelocked.wmls");
  ASSERT_EQ(unitType, "application/vnd.wap.wmlscriptc") << unit;
  WmlsScriptCall record{};
  // `record` starts zeroed, so the zero flag and null URL below show that the refused call left no
  // navigation behind.
  EXPECT_EQ(Run(unit, "/pagelocked.wmls", "run()", &record), kWmlsAccessRefused);
  EXPECT_EQ(Var(u"ran"), "");
  EXPECT_EQ(record.goFlag, 0);
  EXPECT_EQ(record.goUrl, nullptr);
}

}  // namespace
