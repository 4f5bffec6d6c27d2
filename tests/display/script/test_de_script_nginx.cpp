// Scripts, meta refresh and the HTTP Refresh header against nginx started
// on 127.0.0.1 by the test: every request the display engine raises
// (DeAppEvent 0) is fetched from nginx with a plain HTTP/1.0 GET and the
// response handed back as the engine services would, and nginx's access log
// shows what went out. The units are the ones kannel's wmlsc compiled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_str.h"
#include "de_display.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_script.h"
#include "de_script_doubles.h"
#include "httpc_peers.h"
#include "wmls_status.h"

namespace {

using detest::PageHarness;
using detest::ScriptPlay;
using detest::scriptDoubles;

// A default Reply has status 0, which is what Get hands back when the connection fails or the
// response head never ends.
struct Reply {
  uint32_t status = 0;
  std::string type;
  std::string refresh;
  std::string body;
};

// One GET over a fresh connection; the fragment stays with the client.
Reply Get(uint16_t port, std::string path) {
  Reply r;
  // Without a '#', find gives npos and substr keeps the whole path; "/calls.wmlsc#outer()" becomes
  // "/calls.wmlsc", the form the access log is checked for.
  path = path.substr(0, path.find('#'));
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return r;
  }
  // HTTP/1.0 without keep-alive makes nginx close the connection after the response. The read loop
  // below relies on that close to end, since it never looks at Content-Length.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::write(s, request.data(), request.size());
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  ::close(s);
  size_t end = all.find("\r\n\r\n");
  // Bytes without a blank line after the headers count as no response, so the status stays 0.
  if (end == std::string::npos) return r;
  std::string head = all.substr(0, end);
  r.body = all.substr(end + 4);
  // For "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9 and stops at the next
  // space, giving 200.
  r.status = static_cast<uint32_t>(std::atoi(head.c_str() + head.find(' ') + 1));
  for (const std::string& line : httpc::lines(head)) {
    std::string lower;
    for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lower-case copy only serves to match header names; the value comes from the original
    // line because URLs are case-sensitive. The status line has no colon, so npos + 1 wraps to 0
    // and the whole line is taken, but it matches neither name below.
    std::string value = line.substr(line.find(':') + 1);
    while (!value.empty() && (value[0] == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r')) value.pop_back();
    if (lower.rfind("content-type:", 0) == 0) r.type = value;
    if (lower.rfind("refresh:", 0) == 0) r.refresh = value;
  }
  return r;
}

class ScriptsOnNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    detest::resetScriptDoubles();
    scriptDoubles().forwardTasks = true;
    port = httpc::freePort();
    const std::string d = dir.path().string();
    dir.mkdir("www");
    // The log format given here is the text Count compares whole lines with, for example "GET
    // /deck.wml 200". Changing it means changing the expected lines in the tests.
    const std::string conf =
        httpc::nginxConfHead(dir, "$request_method $request_uri $status", 16) +
        "  types { text/vnd.wap.wml wml; application/vnd.wap.wmlscriptc wmlsc; text/plain txt;\n"
        "          application/xhtml+xml xhtml; }\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n"
        "    location = /header.xhtml { add_header Refresh \"1; url=/after-header.xhtml\"; }\n  }\n}\n";
    if (!httpc::startNginxConf(nginx, dir, port, conf)) FAIL() << nginx.error;
    const std::string xhtmlHead =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
        "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
        "<title>P</title>";
    // The delay of 3 and the 1 in the Refresh header above differ so that PageTimer can tell the
    // two pages' timers apart by period. This address is relative and quoted, the header's is
    // absolute and bare.
    httpc::writeText(dir / "www/meta.xhtml",
                     xhtmlHead + "<meta http-equiv=\"refresh\" content=\"3; url='after-meta.xhtml'\"/></head>"
                                 "<body><p>Meta</p></body></html>");
    httpc::writeText(dir / "www/header.xhtml", xhtmlHead + "</head><body><p>Header</p></body></html>");
    httpc::writeText(dir / "www/after-meta.xhtml", xhtmlHead + "</head><body><p>After</p></body></html>");
    httpc::writeText(dir / "www/after-header.xhtml", xhtmlHead + "</head><body><p>After</p></body></html>");
    httpc::writeText(dir / "www/deck.wml",
                     "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                     "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                     "<wml><card id=\"start\" ontimer=\"#done\"><timer name=\"t\" value=\"25\"/><p>Deck</p></card>"
                     "<card id=\"done\"><p>Done</p></card></wml>");
    httpc::writeText(dir / "www/text.txt", "Hello from nginx");
    for (const char* unit : {"calls.wmlsc", "inner.wmlsc"}) {
      httpc::writeText(dir / "www" / unit, detest::readFixture(std::string("scripts/") + unit));
    }
  }
  // nginx is stopped while its directory still exists, as the members are destroyed only after
  // TearDown.
  void TearDown() override {
    nginx.stop();
    detest::resetScriptDoubles();
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Serves every request the display engine raised and has not had served.
  void Serve() {
    // Answering one request can raise another, as a unit calling a second unit does, so the list
    // is read again on each pass. The guard ends a chain of requests that never settles.
    for (int guard = 0; guard < 50; ++guard) {
      auto requests = h.of(kDeAppEventRequest);
      if (served >= requests.size()) return;
      // The index moves on before the response is handed over, and it lives in the fixture, so a
      // later Serve call starts after the requests already answered.
      std::string url = requests[served++].url;
      std::string path = url.substr(url.find('/', std::string("http://").size()));
      Reply r = Get(port, path);
      if (!r.refresh.empty()) {
        // Refresh is the one header passed on to the engine, as a list of a single node whose
        // strings are copies made in the engine's own memory context.
        auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(CUtilsNVList)));
        node->name = zdi_CUtilsStrDup(h->memory, "Refresh");
        node->type = kNVTypeStr;
        node->value.str = zdi_CUtilsStrDup(h->memory, r.refresh.c_str());
        h.nextHeaders = node;
      }
      // Parameters are cut from the type: "text/plain; charset=utf-8" would be passed as
      // "text/plain".
      h.respond(r.type.substr(0, r.type.find(';')), r.body, {}, r.status);
      // Lay it out.
      for (int i = 0; i < 200; ++i) {
        void* layout = nullptr;
        // The last layout timer started is the current one. Each firing may start another, and the
        // loop ends once the latest is no longer running. Timers of kind 1 belong to the page and
        // are left for the test to fire.
        for (const detest::PageEvent& e : h.of(kDeAppEventTimer))
          if (e.kind == 0 && e.code == 0) layout = e.timer;
        auto running = h.runningTimers();
        if (layout == nullptr || std::find(running.begin(), running.end(), layout) == running.end()) break;
        h.fire(layout);
      }
    }
  }

  void* PageTimer(uint32_t periodMs) {
    auto running = h.runningTimers();
    for (const detest::PageEvent& e : h.of(kDeAppEventTimer)) {
      // A start event carries the period in milliseconds in its status field. Events stay listed
      // after a timer has stopped, hence the second check against the running timers.
      if (e.kind == 1 && e.code == 0 && e.status == periodMs &&
          std::find(running.begin(), running.end(), e.timer) != running.end()) {
        return e.timer;
      }
    }
    return nullptr;
  }

  std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (const std::string& line : httpc::lines(httpc::readText(dir / "access.log"))) out.push_back(line);
    return out;
  }

  size_t Count(const std::string& line) {
    size_t n = 0;
    for (const std::string& l : Log()) n += l == line;
    return n;
  }

  httpc::PeerDir dir{"descripts"};
  httpc::Peer nginx;
  uint16_t port = 0;
  PageHarness h;
  // Counts the requests already answered, as an index into the harness's list of request events.
  size_t served = 0;
};

TEST_F(ScriptsOnNginx, MetaRefreshAndRefreshHeaderEachMakeOneRequest) {
  struct Case {
    const char* page;
    uint32_t periodMs;
    const char* after;
  } cases[] = {{"/meta.xhtml", 3000, "GET /after-meta.xhtml 200"}, {"/header.xhtml", 1000, "GET /after-header.xhtml 200"}};
  // Both cases share one harness and one log, so each is told apart by its own paths and period.
  for (const Case& c : cases) {
    h.fetch(Url(c.page));
    Serve();
    void* timer = PageTimer(c.periodMs);
    ASSERT_NE(timer, nullptr) << c.page;
    // Serve lays the page out without firing its timer, so nothing may have been requested yet.
    EXPECT_EQ(Count(c.after), 0u);
    h.fire(timer);
    Serve();
    EXPECT_EQ(Count(c.after), 1u) << c.page;
    EXPECT_EQ(Count(std::string("GET ") + c.page + " 200"), 1u) << "the page itself only once";
  }
}

TEST_F(ScriptsOnNginx, CardTimerRunsItsTask) {
  h.fetch(Url("/deck.wml"));
  Serve();
  // WML counts timer values in tenths of a second, so 25 gives 2500 ms.
  void* timer = PageTimer(2500);
  ASSERT_NE(timer, nullptr);
  h.fire(timer);
  ASSERT_FALSE(scriptDoubles().tasks.empty());
  EXPECT_EQ(scriptDoubles().tasks.back().url, "#done");
  EXPECT_EQ(Count("GET /deck.wml 200"), 1u) << "a card of the deck: no new request";
}

// A unit served by nginx calls another one: the call waits, the second unit
// is fetched and runs, and its result lets the first one exit.
TEST_F(ScriptsOnNginx, CallIntoAnotherUnit) {
  h.fetch(Url("/deck.wml"));
  Serve();
  // Cleared after the deck has loaded, so that the script state checked below can only come from
  // the unit's run.
  h->taskState = 0;
  h.fetch(Url("/calls.wmlsc#outer()"));
  Serve();
  EXPECT_EQ(h->pendingScripts, nullptr);
  EXPECT_EQ(h->taskState, kDeTaskStateScript);
  EXPECT_EQ(Count("GET /calls.wmlsc 200"), 1u);
  EXPECT_EQ(Count("GET /inner.wmlsc 200"), 1u);
}

// loadString of a text file: its body and status; a missing file its status.
TEST_F(ScriptsOnNginx, LoadStringGetsTheFile) {
  struct Case {
    const char* path;
    const char* seen;
  } cases[] = {{"/text.txt", "text/plain|Hello from nginx"}, {"/missing.txt", "404"}};
  h.fetch(Url("/deck.wml"));
  Serve();
  for (const Case& c : cases) {
    // Answers of the previous case would otherwise break the size check and be read as index 0.
    scriptDoubles().answers.clear();
    ScriptPlay play;
    play.suspendOn = kWmlsEvLoadString;
    play.loadUrl = Url(c.path);
    scriptDoubles().plays.push_back(play);
    DeDataNode unit{};
    // The unit only points to uri and bytes, so both are locals of the loop body and outlive the
    // suspended call and the Serve that answers it.
    std::u16string uri = detest::wide(Url("/s.wmlsc#f()"));
    std::string bytes = "unit";
    unit.uri = uri.data();
    unit.body = bytes.data();
    unit.length = 4;
    // The call returns suspended with its load request raised; Serve fetches the file, and the
    // result then shows up in answers.
    EXPECT_EQ(deCallWMLScript(nullptr, &unit, h.get()), kWmlsSuspended);
    Serve();
    ASSERT_EQ(scriptDoubles().answers.size(), 1u) << c.path;
    EXPECT_EQ(scriptDoubles().answers[0], c.seen);
  }
}

}  // namespace
