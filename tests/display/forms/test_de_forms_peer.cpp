// Form bodies against a real server: apache2, started here on 127.0.0.1,
// runs a CGI that echoes the method, the query, the content type and the
// body, and for a multipart body also what Python's MIME parser reads out of
// it (each part's name, file name and bytes). The requests the display
// engine raises are sent as they are, body from the spool file where the
// request names one; each echo is compared with bytes written out here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "de_display.h"
#include "de_form_doubles.h"
#include "de_forms.h"
#include "de_keynav.h"
#include "de_page_harness.h"
#include "httpc_peers.h"
#include "plat/clock.h"
#include "zdd_file.h"

using detest::FormBoxes;
using detest::PageHarness;

namespace {

// Turns request events of the display engine into HTTP bytes, sends them to a local server and
// checks the answer. SetUp writes this script and a configuration into the fixture's directory and
// starts apache on a free port. A test loads a page, activates a control or runs a task, and hands
// the one event 0 this raised to Send. Send gets a spooled body through ReadDevice and talks to
// the server through Exchange, so the spool file must still exist when it runs.
constexpr const char* kEchoCgi = R"(#!/usr/bin/python3
import os, sys
from email.parser import BytesParser
from email.policy import HTTP
length = int(os.environ.get("CONTENT_LENGTH") or 0)
body = sys.stdin.buffer.read(length)
out = sys.stdout.buffer
out.write(b"Content-Type: application/octet-stream\r\n\r\n")
for key in ("REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH"):
    out.write(("%s=%s\n" % (key, os.environ.get(key, ""))).encode())
out.write(b"body=" + body + b"\n")
kind = os.environ.get("CONTENT_TYPE", "")
if kind.startswith("multipart/form-data"):
    message = BytesParser(policy=HTTP).parsebytes(b"Content-Type: " + kind.encode() + b"\r\n\r\n" + body)
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        payload = part.get_payload(decode=True)
        out.write(("part name=%s filename=%s length=%d\n" % (name, filename, len(payload))).encode())
        out.write(payload + b"\n")
)";

// GoogleTest builds a new fixture object for each test, so each one starts and stops a server of
// its own.
class FormsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/sbin/apache2", X_OK) != 0) {
      // Elsewhere a missing server skips the tests, but with CI set to "true" it fails them, so
      // that a CI run cannot pass without having run them.
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") FAIL() << "apache2 is missing";
      GTEST_SKIP() << "apache2 is not installed";
    }
    const std::string root = dir.path().string();
    dir.mkdir("cgi-bin");
    dir.mkdir("htdocs");
    // The server runs the script as a program, so it needs the execute bit, also for users other
    // than the owner, as the server may run as nobody.
    httpc::writeText(dir / "cgi-bin/echo", kEchoCgi, 0755);
    // Chosen before the configuration is written, because Listen, the start call and Exchange must
    // agree on it.
    port = httpc::freePort();
    std::string conf;
    conf += "ServerRoot \"" + root + "\"\nListen 127.0.0.1:" + std::to_string(port) + "\n";
    conf += "ServerName 127.0.0.1\nPidFile \"" + root + "/httpd.pid\"\nDefaultRuntimeDir \"" + root + "\"\n";
    conf += "ErrorLog \"" + root + "/apache-error.log\"\nLogLevel warn\n";
    // The directives below depend on these: authz_core brings Require, alias brings ScriptAlias,
    // and cgi runs the script.
    for (const char* mod : {"mpm_prefork", "authz_core", "alias", "cgi"})
      conf += "LoadModule " + std::string(mod) + "_module /usr/lib/apache2/modules/mod_" + mod + ".so\n";
    // Apache acts on User and Group only when it is started as root.
    if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "DocumentRoot \"" + root + "/htdocs\"\n";
    conf += "ScriptAlias /cgi-bin/ \"" + root + "/cgi-bin/\"\n";
    conf += "<Directory \"" + root + "/cgi-bin\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n";
    httpc::writeText(dir / "httpd.conf", conf);
    // -X keeps apache in the foreground as a single process instead of detaching.
    ASSERT_TRUE(apache.start({"/usr/sbin/apache2", "-X", "-f", root + "/httpd.conf"}, port, dir / "apache.out"))
        << apache.error;
  }
  // GoogleTest calls this even when SetUp skipped or failed, so stop also runs for a server that
  // was never started.
  void TearDown() override { apache.stop(); }

  // Sends what event 0 carried to the server and gives the CGI's echo.
  std::string Send(const detest::PageEvent& request) {
    std::string url = request.url;
    const std::string origin = "http://h";
    EXPECT_EQ(url.compare(0, origin.size(), origin), 0) << url;
    std::string target = url.substr(origin.size());
    if (size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    std::string body = request.body;
    if (request.postKind == kDePostDataFile) body = ReadDevice(request.body);
    // Decided by the event's body, not by the bytes read: for a spooled request that body is the
    // file's path, so even an empty file is posted.
    const bool post = !request.body.empty();
    // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, which is
    // how Exchange finds the end of the reply.
    std::string head = std::string(post ? "POST " : "GET ") + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    size_t at = 0;
    // Each header line ends in a bare newline and is sent with CR LF instead. For "A: 1\nB: 2\n"
    // at goes 0, 5, 10, and 10 is the end.
    while (at < request.headers.size()) {
      size_t end = request.headers.find('\n', at);
      head += request.headers.substr(at, end - at) + "\r\n";
      at = end + 1;
    }
    if (post) {
      // A multipart request names its own type, which carries the boundary the server side needs
      // to split the body, so the default is added only when none is given.
      if (request.headers.find("Content-Type:") == std::string::npos) {
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
      }
      // Counts the bytes really sent, not the spool path; the script reads exactly this many from
      // its input.
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    std::string reply = Exchange(head + body);
    // The first blank line ends the reply's headers, and the 4 below skips its two line ends.
    // Without one the whole reply is returned, so the failed comparison shows it.
    size_t split = reply.find("\r\n\r\n");
    EXPECT_NE(split, std::string::npos) << reply;
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply;
    return split == std::string::npos ? reply : reply.substr(split + 4);
  }

  // Gives an empty string when the connection fails, which then fails the checks in Send.
  std::string Exchange(const std::string& bytes) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      size_t sent = 0;
      while (sent < bytes.size()) {
        // send may take fewer bytes than offered, so the loop goes on from sent. MSG_NOSIGNAL
        // makes a connection closed by the server an error return instead of a SIGPIPE that would
        // end the test program.
        ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(s);
    return reply;
  }

  // A file that cannot be opened gives an empty string. The bytes are appended by count, so zero
  // bytes in an upload survive.
  static std::string ReadDevice(const std::string& path) {
    std::u16string wide = detest::wide(path);
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::FILE* f = zdd_FileOpen(fs, wide.c_str(), ZDD_FILE_READ);
    std::string out;
    if (f != nullptr) {
      char buffer[512];
      int32_t n;
      while ((n = zdd_FileRead(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, static_cast<size_t>(n));
      zdd_FileClose(f);
    }
    zdd_FileSystemRelease(fs);
    return out;
  }

  void Load(PageHarness& h, const std::string& url, const std::string& type, const std::string& fixture) {
    ASSERT_EQ(h.fetch(url), 0);
    h.respond(type, detest::readFixture(fixture), {});
    h.fireUntilIdle();
    // Drops the events of the load itself, so the tests can expect exactly one event 0 from the
    // action that follows.
    h.events().clear();
  }

  // Declared before apache and therefore destroyed after it: the directory outlives the server
  // that uses it.
  httpc::PeerDir dir{"forms"};
  httpc::Peer apache;
  uint16_t port = 0;
};

}  // namespace

TEST_F(FormsPeer, UrlencodedGetAndPost) {
  {
    PageHarness h;
    Load(h, "http://h/forms", "application/xhtml+xml", "submit/forms.xhtml");
    FormBoxes boxes(h.get());
    ASSERT_EQ(deActivateBox(h.get(), boxes.box(kDeItemSubmit, 1)), 0);
    ASSERT_EQ(h.of(0).size(), 1u);
    // "#top" is absent because Send cut it. A GET gets neither a type nor a length from Send, so
    // the script prints both as empty and reads no body.
    EXPECT_EQ(Send(h.of(0)[0]),
              "REQUEST_METHOD=GET\n"
              "QUERY_STRING=q=1&t=a+b&n%26%3D%22%C3%A9=v%26%3D%22%C3%A9&x=a&x=b&c=on&r=2&s=v1%3BThree&ta=Some+text"
              "&h=hv&go=Submit%20Query\n"
              "CONTENT_TYPE=\nCONTENT_LENGTH=\nbody=\n");
  }
  {
    PageHarness h;
    Load(h, "http://h/forms", "application/xhtml+xml", "submit/forms.xhtml");
    FormBoxes boxes(h.get());
    ASSERT_EQ(deActivateBox(h.get(), boxes.box(kDeItemSubmit, 2)), 0);
    ASSERT_EQ(h.of(0).size(), 1u);
    EXPECT_EQ(Send(h.of(0)[0]),
              "REQUEST_METHOD=POST\nQUERY_STRING=\nCONTENT_TYPE=application/x-www-form-urlencoded\n"
              "CONTENT_LENGTH=14\nbody=t=a+b&go=Go+on\n");
  }
}

TEST_F(FormsPeer, WmlPostfieldsWithVariables) {
  PageHarness h;
  Load(h, "http://h/cgi-bin/deck.wml", "text/vnd.wap.wml", "nav/deck.wml");
  XMLNode* anchor = nullptr;
  // The kind is tested first, so the name is read for elements only.
  for (XMLNode* n = h->currentPage->document->root; n != nullptr && anchor == nullptr; n = n->next) {
    if (n->kind == kXmlNodeElement && std::string(n->name) == "anchor") anchor = n;
  }
  ASSERT_NE(anchor, nullptr);
  ASSERT_EQ(deRunElementTask(h.get(), anchor), 0);
  ASSERT_EQ(h.of(0).size(), 1u);
  detest::PageEvent request = h.of(0)[0];
  // The deck's go names /go: the echo script answers under its own name.
  ASSERT_EQ(request.url, "http://h/go?u=b%c3%a9a");
  request.url = "http://h/cgi-bin/echo?u=b%c3%a9a";
  // The query keeps its lower-case escapes, while the body's are upper-case. The length counts the
  // escaped text: 17 for the first field, 1 for "&" and 7 for "x=1%3D2" make 25.
  EXPECT_EQ(Send(request),
            "REQUEST_METHOD=POST\nQUERY_STRING=u=b%c3%a9a\nCONTENT_TYPE=application/x-www-form-urlencoded\n"
            "CONTENT_LENGTH=25\nbody=n+a%26me=b%C3%A9a&x=1%3D2\n");
}

TEST_F(FormsPeer, MultipartUploadThroughTheSpoolFile) {
  detest::PrivateDevice device;
  plat::VirtualClockStart(0, 1700000000);
  {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::FILE* f = zdd_FileOpen(fs, u"TempFiles\\photo \"1\".txt", ZDD_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    // The content holds a line that starts like the boundary but goes on with text, which must not
    // end the part. 5 + 2 + 12 + 12 + 1 = 32 bytes.
    zdd_FileWrite("hello\r\n--1700000000 not the end\n", 1, 32, f);
    zdd_FileClose(f);
    zdd_FileSystemRelease(fs);
  }
  PageHarness h;
  Load(h, "http://h/forms", "application/xhtml+xml", "submit/forms.xhtml");
  FormBoxes boxes(h.get());
  h.hook = [](int32_t event, void* data) {
    if (event != kDeAppEventBrowse) return;
    const char16_t name[] = u"TempFiles\\photo \"1\".txt";
    auto* request = static_cast<DeBrowseRequest*>(data);
    // The local array ends with the hook, so the name is handed over as a copy. sizeof counts
    // bytes with the terminator: 24 units of 2 bytes, 48 in all.
    request->fileName = static_cast<char16_t*>(std::malloc(sizeof name));
    std::memcpy(request->fileName, name, sizeof name);
  };
  // The browse answer has to fill the file field before the submit button is activated, or the
  // upload would have no file.
  ASSERT_EQ(deActivateBox(h.get(), boxes.box(kDeItemFileBrowse)), 0);
  ASSERT_EQ(deActivateBox(h.get(), boxes.box(kDeItemSubmit, 3)), 0);
  ASSERT_EQ(h.of(0).size(), 1u);
  const std::string body =
      "--1700000000\r\nContent-Disposition: form-data; name=\"who\"\r\n\r\nK\"ivo\r\n"
      "--1700000000\r\nContent-Disposition: form-data; name=\"up\"; filename=\"photo %221%22.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nhello\r\n--1700000000 not the end\n\r\n"
      "--1700000000\r\nContent-Disposition: form-data; name=\"s\"\r\n\r\nSubmit Query\r\n--1700000000--";
  // The parser's view proves the framing: the line end in front of a boundary is not payload, so
  // the file comes back with its 32 bytes. Parts without a file name print None, and the quotes in
  // the name stay as %22.
  EXPECT_EQ(Send(h.of(0)[0]),
            "REQUEST_METHOD=POST\nQUERY_STRING=\nCONTENT_TYPE=multipart/form-data; boundary=1700000000\n"
            "CONTENT_LENGTH=" + std::to_string(body.size()) + "\nbody=" + body + "\n"
            "part name=who filename=None length=5\nK\"ivo\n"
            "part name=up filename=photo %221%22.txt length=32\nhello\r\n--1700000000 not the end\n\n"
            "part name=s filename=None length=12\nSubmit Query\n");
  plat::VirtualClockStop();
}
