// The download agent against real servers on 127.0.0.1: nginx serves the
// descriptor, its info page, its icon and the object (plain, behind Basic
// authentication and behind a chain of redirects), and apache2 runs a CGI
// install-notify endpoint that records every report it gets and answers 200,
// 204 or 500. The test plays the shell: its download callback carries out
// every fetch through the engine's beFetchAppRequest, and the engine's
// BeAppEvent 33 parts go back to the agent as events 5, 6 and 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "../engine/support/dl_shell.h"
#include "../support/be_pump.h"
#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "be_instance.h"
#include "dl_agent.h"
#include "plat/clock.h"
#include "testsupport.h"

namespace {

using dltest::DlShell;
using dltest::W;

// Each fetch the agent asks for becomes an engine application request in Fetch, and its headers,
// body and failure return through EngineCallback to dlHandleEvent. The owners map leads from
// request id to descriptor. A request without an owner is the test's own: Download gets the
// descriptor that way, and Start then hands it to the agent. WaitDone pumps until the agent holds
// no descriptor, after which the tests read the shell's recorded calls, the reports and nginx's
// access log. The servers must run and the session be ready before the agent is created.
constexpr const char* kUser = "dluser";
constexpr const char* kPassword = "dl secret";
// The content type of the encoder-made body in tests/fixtures/dl (related.type).
constexpr const char* kRelatedType =
    "multipart/related; type=\"application/vnd.oma.dd+xml\"; boundary=\"kivo-dl-related-boundary\"";

// The fixed seed gives the same bytes on every run. They can take any value, zero included, so a
// stage that treated the object as text would spoil it.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  std::mt19937 gen(44);
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class DlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    StartNginx();
    // A failed assertion inside StartNginx leaves only that function, so SetUp has to look for it
    // before it goes on.
    if (HasFatalFailure()) return;
    StartApache();
    if (HasFatalFailure()) return;
    object = Noise(100 * 1024);
    icon = Noise(700);
    httpc::writeText(dir / "www/obj/object.bin", object);
    httpc::writeText(dir / "www/secret/object.bin", object);
    httpc::writeText(dir / "www/dd/icon.png", icon);
    // The two bytes C3 A9 are one character in UTF-8. The first test expects them back as the
    // single unit U+00E9.
    httpc::writeText(dir / "www/dd/info.txt", "Caf\xC3\xA9 game");

    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    // The fixture itself is the context, which is how the static EngineCallback gets back to
    // owners and agent.
    ASSERT_EQ(beCreate(this, &DlPeer::EngineCallback, own, tr, &be), 0);
    ProxyRecord proxy{};
    proxy.mode = PROXY_MODE_NONE;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
    ASSERT_EQ(dlCreateAgent(DlShell::Callback, &shell, nullptr, &agent), 0);
    shell.fetch = [this](DlDescriptor* d, const DlFetchRequest& r) { return Fetch(d, r); };
  }
  // The agent goes before the engine, because its fetches run through be. Either may be null when
  // SetUp stopped early.
  void TearDown() override {
    if (agent) dlDestroyAgent(agent);
    if (be) beDestroy(be);
    be = nullptr;
    harness.discard(50);
    if (HasFailure()) {
      std::cerr << "nginx error log:\n" << httpc::readText(dir / "error.log") << "\n";
      std::cerr << "apache2 error log:\n" << httpc::readText(dir / "apache-error.log") << "\n";
    }
  }

  void StartNginx() {
    const std::string d = dir.path().string();
    for (const char* sub : {"www", "www/dd", "www/obj", "www/secret", "www/mp", "tmp"}) dir.mkdir(sub);
    ASSERT_TRUE(httpc::runTool({"/usr/bin/htpasswd", "-c", "-b", d + "/users", kUser, kPassword}))
        << "htpasswd failed (apache2-utils)";
    ::chmod((dir / "users").c_str(), 0644);
    port = httpc::freePort();
    // The log format gives lines such as "GET /secret/object.bin 401", which tests compare whole.
    // charset_types limits the charset suffix to plain text, so the descriptor's type arrives bare
    // as Download expects it. Under /mp/ the emptied type map makes the default type apply to the
    // fixture.
    std::string conf =
        httpc::nginxConfHead(dir, "$request_method $request_uri $status") +
        "  types { application/vnd.oma.dd+xml dd; text/plain txt; image/png png; application/x-kivo-game bin; }\n"
        "  default_type application/octet-stream;\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n"
        "    charset utf-8;\n    charset_types text/plain;\n"
        "    location /mp/ { types { } default_type '" + kRelatedType + "'; }\n"
        "    location /secret/ { auth_basic \"kivo downloads\"; auth_basic_user_file " + d + "/users; }\n";
    // /r/1 ... /r/9 each redirect to the next, the last to the object.
    for (int i = 1; i <= 9; ++i)
      conf += "    location = /r/" + std::to_string(i) + " { return 302 " +
              (i < 9 ? "/r/" + std::to_string(i + 1) : std::string("/obj/object.bin")) + "; }\n";
    conf += "  }\n}\n";
    ASSERT_TRUE(httpc::startNginxConf(nginx, dir, port, conf)) << nginx.error;
  }

  // A CGI per answer; each appends the report it got (one line) to reports.log.
  void StartApache() {
    const std::string root = dir.path().string();
    dir.mkdir("cgi-bin");
    dir.mkdir("htdocs");
    // Writable for everyone, since the scripts run as nobody when the test is started by root.
    httpc::writeText(dir / "reports.log", "", 0666);
    for (const auto& [name, status] : std::map<std::string, std::string>{
             {"notify200", "200 OK"}, {"notify204", "204 No Content"}, {"notify500", "500 Failed"}}) {
      // head takes exactly the posted length, and echo ends the line, so each report makes one
      // line of the file even though its body has no newline.
      std::string script =
          "#!/bin/sh\n"
          "{ head -c \"${CONTENT_LENGTH:-0}\"; echo; } >> " + root + "/reports.log\n"
          "printf 'Status: " + status + "\\r\\nContent-Type: text/plain\\r\\n\\r\\n'\n";
      // A 204 answer must have no body. "204" has '2' first and '4' third and gets none; "200"
      // fails the second comparison and "500" the first, so both get the text.
      if (status[0] != '2' || status[2] != '4') script += "printf 'recorded'\n";
      httpc::writeText(dir / ("cgi-bin/" + name), script, 0755);
    }
    apachePort = httpc::freePort();
    std::string conf;
    conf += "ServerRoot \"" + root + "\"\nListen 127.0.0.1:" + std::to_string(apachePort) + "\n";
    conf += "ServerName 127.0.0.1\nPidFile \"" + root + "/httpd.pid\"\nDefaultRuntimeDir \"" + root + "\"\n";
    conf += "ErrorLog \"" + root + "/apache-error.log\"\nLogLevel warn\n";
    for (const char* mod : {"mpm_prefork", "authz_core", "alias", "cgi"})
      conf += "LoadModule " + std::string(mod) + "_module /usr/lib/apache2/modules/mod_" + mod + ".so\n";
    if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "DocumentRoot \"" + root + "/htdocs\"\n";
    conf += "ScriptAlias /cgi-bin/ \"" + root + "/cgi-bin/\"\n";
    conf += "<Directory \"" + root + "/cgi-bin\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n";
    httpc::writeText(dir / "httpd.conf", conf);
    ASSERT_TRUE(apache.start({"/usr/sbin/apache2", "-X", "-f", root + "/httpd.conf"}, apachePort, dir / "apache.out"))
        << apache.error;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string NotifyUrl(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(apachePort) + "/cgi-bin/" + name;
  }
  // The file is not emptied between downloads, so a test with several of them expects the reports
  // of all, in order.
  std::vector<std::string> Reports() { return httpc::lines(httpc::readText(dir / "reports.log")); }

  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) { return bepump::pumpEngine(be, done, timeoutMs); }

  // The shell's code 0: one application fetch, its parts going to the descriptor.
  int32_t Fetch(DlDescriptor* d, const DlFetchRequest& r) {
    // The URL, the post record and the credentials are locals of this call, so the pointers in
    // info hold just until it returns.
    std::u16string url = r.url;
    BeFetchInfo info{};
    info.url = url.data();
    DePostData post{r.bodyLength, 0, const_cast<uint8_t*>(r.body)};
    // Without a body postData stays null and the request is a plain GET; install reports come with
    // one.
    if (r.body && r.bodyLength) info.postData = &post;
    AuthCredentialRecord credentials{};
    if (r.credentials) {
      credentials.scheme = 1;
      std::copy(std::begin(r.credentials->user), std::end(r.credentials->user), credentials.user);
      std::copy(std::begin(r.credentials->password), std::end(r.credentials->password), credentials.password);
      info.credentials = &credentials;
    }
    uint32_t id = 0;
    const int32_t status = beFetchAppRequest(be, &info, &id);
    // Only an accepted request gets an owner. A refused one gives its status back to the agent and
    // leaves no entry that WaitDone would find.
    if (status == 0) owners[id] = d;
    return status;
  }

  // Routes each part by its request id. Headers leave the owner entry in place; the last body
  // piece or a failure removes it.
  static int32_t EngineCallback(void* context, zdd_MMIHandle, int32_t event, void* data) {
    auto* self = static_cast<DlPeer*>(context);
    if (event != kBeAppAppRequestContent || !data) return 0;
    const auto* c = static_cast<const BeAppContent*>(data);
    auto it = self->owners.find(c->requestId);
    if (it == self->owners.end()) return self->OwnFetch(c);
    DlDescriptor* d = it->second;
    if (c->part == kBeAppPartHeaders) {
      // Filled by position, so the order here has to follow the declaration of CommHeaderInfo.
      CommHeaderInfo head{c->requestId, c->headerLength, c->contentLength, c->httpStatus,
                          c->wspHeaders,  c->contentType,  c->headers,       c->url};
      dlHandleEvent(self->agent, kDlEvHeader, d, &head);
    } else if (c->part == kBeAppPartBody) {
      // Removed before the agent is called, because the agent may start its next fetch inside that
      // call and Fetch then adds to the map. The descriptor was copied out above, as erase makes
      // the iterator invalid.
      if (!c->moreData) self->owners.erase(it);
      CommBodyInfo body{c->requestId, c->dataLength, c->moreData, c->data};
      dlHandleEvent(self->agent, kDlEvBody, d, &body);
    } else {
      self->owners.erase(it);
      DlFetchFailure failure{c->requestId, nullptr, c->code};
      dlHandleEvent(self->agent, kDlEvFetchFailed, d, &failure);
    }
    return 0;
  }

  // The descriptor itself comes through a fetch of the test's own.
  int32_t OwnFetch(const BeAppContent* c) {
    // Parts that belong neither to a descriptor nor to the test's latest own request are dropped.
    if (c->requestId != ownId) return 0;
    if (c->part == kBeAppPartHeaders) {
      // A missing content type becomes an empty string, since a std::string cannot be made from a
      // null pointer.
      ownType = c->contentType ? c->contentType : "";
      ownStatus = c->httpStatus;
    } else if (c->part == kBeAppPartBody) {
      if (c->data) ownBody.append(reinterpret_cast<const char*>(c->data), c->dataLength);
      // The body may come in several pieces; the wait in Download ends with the one that says no
      // more follow.
      ownDone = !c->moreData;
    } else {
      // A failed fetch ends the wait too, so the checks after it report the problem without
      // running into the timeout.
      ownDone = true;
    }
    return 0;
  }

  // Serves the descriptor text at /dd/<name>.dd, fetches it and starts the download.
  void Download(const std::string& name, const std::string& inner) {
    httpc::writeText(dir / ("www/dd/" + name + ".dd"),
                     "<?xml version=\"1.0\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n" +
                         inner + "</media>\n");
    ddUrl = W(Url("/dd/" + name + ".dd"));
    BeFetchInfo info{};
    info.url = ddUrl.data();
    // Cleared before the request, because OwnFetch appends to the body and the wait looks at the
    // flag.
    ownBody.clear();
    ownDone = false;
    ASSERT_EQ(beFetchAppRequest(be, &info, &ownId), 0);
    ASSERT_TRUE(Pump([&] { return ownDone; }));
    ASSERT_EQ(ownStatus, 200u);
    ASSERT_EQ(ownType, kDlDescriptorType);
    Start();
  }
  void Start() {
    // The content points into members of the fixture, which stay unchanged until the next
    // descriptor is fetched.
    DlContent content{ddUrl.data(), reinterpret_cast<const uint8_t*>(ownBody.data()),
                      static_cast<uint32_t>(ownBody.size()), ownType.c_str()};
    DlDescriptor* d = nullptr;
    ASSERT_EQ(dlStartDownload(agent, &content, &d), 0);
  }
  void WaitDone() {
    // An empty list means the agent has let go of its last descriptor. The check of owners then
    // shows that no request was left without its final part.
    ASSERT_TRUE(Pump([&] { return agent->first == nullptr; })) << "the download did not finish";
    ASSERT_TRUE(owners.empty());
  }

  // The declared size is that of the object actually served, 102400 bytes, so the download agrees
  // with its descriptor.
  std::string Inner(const std::string& objectUri, const std::string& notify, const std::string& extra = "") {
    return "<type>application/x-kivo-game</type>\n<size>" + std::to_string(object.size()) + "</size>\n<objectURI>" +
           objectUri + "</objectURI>\n<installNotifyURI>" + notify + "</installNotifyURI>\n" + extra;
  }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir dir{"dlpeer"};
  httpc::Peer nginx;
  httpc::Peer apache;
  uint16_t port = 0;
  uint16_t apachePort = 0;
  std::string object, icon;
  BeInstance* be = nullptr;
  DlAgent* agent = nullptr;
  DlShell shell;
  std::map<uint32_t, DlDescriptor*> owners;
  std::u16string ddUrl;
  uint32_t ownId = 0;
  std::string ownBody, ownType;
  uint32_t ownStatus = 0;
  bool ownDone = false;
};

TEST_F(DlPeer, DescriptorInfoIconObjectReportAndNextUrl) {
  // The addresses take three forms. Against /dd/game.dd, "../obj/object.bin" becomes
  // /obj/object.bin and "info.txt" becomes /dd/info.txt, while "/dd/icon.png" starts from the
  // root.
  Download("game", Inner("../obj/object.bin", NotifyUrl("notify200"),
                         "<name>Game</name>\n<description>About: </description>\n<infoURL>info.txt</infoURL>\n"
                         "<iconURI>/dd/icon.png</iconURI>\n<nextURL>/thanks.html</nextURL>\n"));
  WaitDone();
  const dltest::DlCall* confirm = shell.Last(kDlCbConfirm);
  ASSERT_NE(confirm, nullptr);
  // The info page's text follows the descriptor's own, whose trailing blank is dropped: "About: "
  // and "Café game" give "About:Café game".
  EXPECT_EQ(confirm->description, u"About:Caf\u00e9 game");
  EXPECT_TRUE(confirm->icon == icon);
  EXPECT_EQ(confirm->type, "image/png");
  const dltest::DlCall* head = shell.Last(kDlCbObjectHeader);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->type, "application/x-kivo-game");
  ASSERT_EQ(shell.object.size(), object.size());
  EXPECT_TRUE(shell.object == object) << "the stored object differs from the file";
  EXPECT_EQ(Reports(), std::vector<std::string>{"900 Success"});
  const dltest::DlCall* done = shell.Last(kDlCbSucceeded);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->error, 0);
  ASSERT_NE(shell.Last(kDlCbNextUrl), nullptr);
  // The shell is given the absolute form of the descriptor's /thanks.html.
  EXPECT_EQ(shell.Last(kDlCbNextUrl)->url, W(Url("/thanks.html")));
  EXPECT_EQ(shell.Count(kDlCbFailed), 0u);
}

TEST_F(DlPeer, ReportAnswersAndADeclinedConfirmation) {
  Download("a", Inner("/obj/object.bin", NotifyUrl("notify204")));
  WaitDone();
  ASSERT_NE(shell.Last(kDlCbSucceeded), nullptr);
  EXPECT_EQ(shell.Last(kDlCbSucceeded)->error, 0);
  EXPECT_TRUE(shell.object == object);

  // Clears the recorded calls so that Last cannot find one of the previous download.
  shell.calls.clear();
  Download("b", Inner("/obj/object.bin", NotifyUrl("notify500")));
  WaitDone();
  ASSERT_NE(shell.Last(kDlCbSucceeded), nullptr);
  // The object was stored, so the download still counts as succeeded; the 500 answer to the report
  // shows up as its error code.
  EXPECT_EQ(shell.Last(kDlCbSucceeded)->error, kDlNotifyNotAnswered);

  shell.calls.clear();
  shell.confirmWord = 1;
  Download("c", Inner("/obj/object.bin", NotifyUrl("notify200")));
  WaitDone();
  EXPECT_EQ(shell.Count(kDlCbObjectHeader), 0u);
  ASSERT_NE(shell.Last(kDlCbFailed), nullptr);
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlUserStopped);
  // Three lines for three downloads: the notify500 script records its report before it answers,
  // and the declined one is reported as well.
  EXPECT_EQ(Reports(), (std::vector<std::string>{"900 Success", "900 Success", "902 User Cancelled"}));
}

TEST_F(DlPeer, CredentialRoundsAgainstBasicAuthentication) {
  // No credentials from the shell: three questions, then 952.
  Download("s1", Inner("/secret/object.bin", NotifyUrl("notify200")));
  WaitDone();
  EXPECT_EQ(shell.Count(kDlCbCredentials), 3u);
  ASSERT_NE(shell.Last(kDlCbFailed), nullptr);
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlAuthFailed);
  EXPECT_EQ(shell.Last(kDlCbFailed)->status, 401u);

  // A wrong password first, then the right one.
  shell.calls.clear();
  // One login per question: the first is refused by nginx and leads to a second question.
  shell.logins = {{u"dluser", u"wrong"}, {u"dluser", u"dl secret"}};
  Download("s2", Inner("/secret/object.bin", NotifyUrl("notify200")));
  WaitDone();
  EXPECT_EQ(shell.Count(kDlCbCredentials), 2u);
  EXPECT_TRUE(shell.object == object);
  ASSERT_NE(shell.Last(kDlCbSucceeded), nullptr);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"952 Device Aborted", "900 Success"}));
  size_t unauthorized = 0;
  for (const std::string& line : httpc::lines(httpc::readText(dir / "access.log")))
    unauthorized += line == "GET /secret/object.bin 401";
  // The first download meets one 401 and, without a login, does not ask the server again. The
  // second meets one without credentials and one with the wrong password, then gets its 200.
  EXPECT_EQ(unauthorized, 1u + 2u) << "questions without an answer fetch nothing again";
}

TEST_F(DlPeer, RedirectChains) {
  // Eight redirects in a row are followed to the object.
  Download("r8", Inner("/r/2", NotifyUrl("notify200")));
  WaitDone();
  EXPECT_TRUE(shell.object == object);
  ASSERT_NE(shell.Last(kDlCbSucceeded), nullptr);

  // Nine are one too many.
  shell.calls.clear();
  Download("r9", Inner("/r/1", NotifyUrl("notify200")));
  WaitDone();
  ASSERT_NE(shell.Last(kDlCbObjectFailed), nullptr);
  // From /r/1 the ninth redirect is the answer of /r/9 itself. It is not followed, so that address
  // and its status 302 are what the shell is told.
  EXPECT_EQ(shell.Last(kDlCbObjectFailed)->url, W(Url("/r/9")));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"900 Success", "954 Loader Error"}));
  ASSERT_NE(shell.Last(kDlCbFailed), nullptr);
  EXPECT_EQ(shell.Last(kDlCbFailed)->status, 302u);
}

TEST_F(DlPeer, AMultipartBodyHandsTheObjectOverWithoutAFetch) {
  const std::string fixtures = std::string(KIVO_FIXTURES) + "/dl/";
  std::string type = httpc::readText(fixtures + "related.type");
  while (!type.empty() && type.back() == '\n') type.pop_back();
  // nginx sends the constant as the content type, so it has to agree with the fixture's own type:
  // a different boundary would leave the body's parts unfindable.
  ASSERT_EQ(type, kRelatedType);
  httpc::writeText(dir / "www/mp/related.mpr", httpc::readText(fixtures + "related.body"));
  // Goes through the steps of Download by hand, because the body is a ready fixture and its type
  // is not the plain descriptor's.
  ddUrl = W(Url("/mp/related.mpr"));
  BeFetchInfo info{};
  info.url = ddUrl.data();
  ownBody.clear();
  ownDone = false;
  ASSERT_EQ(beFetchAppRequest(be, &info, &ownId), 0);
  ASSERT_TRUE(Pump([&] { return ownDone; }));
  ASSERT_EQ(ownStatus, 200u);
  ASSERT_EQ(ownType, kRelatedType);
  // The type offered first is refused: the other declared type's part is taken.
  shell.answers[kDlCbTypeCheck] = {kDlTypeRefused, 0};
  Start();
  // Checked without pumping: the object came with the descriptor, so the whole download ends
  // inside dlStartDownload.
  ASSERT_EQ(agent->first, nullptr);
  EXPECT_EQ(shell.Count(kDlCbFetch), 0u);
  // The line break belongs to the part's content and must be kept.
  EXPECT_EQ(shell.object, "the second declared object\r\n");
  ASSERT_NE(shell.Last(kDlCbSucceeded), nullptr);
  // The access log confirms it from the server's side: the multipart body is the one thing nginx
  // was asked for.
  EXPECT_EQ(httpc::lines(httpc::readText(dir / "access.log")), std::vector<std::string>{"GET /mp/related.mpr 200"});
}

}  // namespace
