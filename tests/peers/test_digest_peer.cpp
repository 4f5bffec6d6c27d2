// Digest answers checked by a real server: apache2 with mod_auth_digest,
// started here on 127.0.0.1 with its own configuration in a temporary
// folder, and a password file written by htdigest (so H(A1) on the server
// side is not ours either). The server must accept our response for a
// request-URI with a query and qop "auth", and refuse an answer made with
// the wrong password. (The server no longer takes answers without qop.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "cutils_md5.h"

namespace fs = std::filesystem;

namespace {

// Answers a server's Digest challenge with the hashes of cutils_md5 over plain sockets. SetUp
// writes the page, the password file and the configuration, forks the server and waits until it
// takes connections. In the test, challenge asks without credentials, authorization turns the
// nonce and opaque of the answer into a header line, and roundTrip sends the request again with
// it. Each request has a connection of its own, which the server closes. TearDown stops the server
// before it removes the folder.
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kHtdigest = "/usr/bin/htdigest";
constexpr const char* kModules = "/usr/lib/apache2/modules";
// The realm is hashed together with user and password, so the password file, AuthName and the
// client's H(A1) must all use this same text.
constexpr const char* kRealm = "kivo digest test";
constexpr const char* kUser = "Mufasa";
constexpr const char* kPassword = "Circle Of Life";

// Port 0 lets the kernel choose a free port, getsockname reads the choice back, and closing the
// socket leaves it for the server to bind.
uint16_t freeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Returns a connected socket that the caller must close, or -1 when nothing listens, which is what
// SetUp's waiting loop tests for.
int connectLoopback(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// mode is set. The explicit mode makes the file readable for nobody whatever the umask is.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  chmod(p.c_str(), 0644);
}

// Runs htdigest detached from any terminal, so it reads the password twice
// from its standard input.
bool makePasswordFile(const fs::path& file) {
  int in[2];
  if (pipe(in) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in[0], 0);
    close(in[0]);
    // The child must not keep the write end, or its own input would never reach end of file.
    close(in[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(kHtdigest, kHtdigest, "-c", file.c_str(), kRealm, kUser, nullptr);
    // Reached when exec fails. _exit leaves without flushing stream buffers copied from the
    // parent, and the parent reads 127 as a failure.
    _exit(127);
  }
  close(in[0]);
  std::string answer = std::string(kPassword) + "\n" + kPassword + "\n";
  ssize_t w = write(in[1], answer.data(), answer.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(file.c_str(), 0644);
  return w == static_cast<ssize_t>(answer.size()) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Status 0 means that no complete HTTP answer came back.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// Reads until the server closes the connection, so the request has to carry "Connection: close";
// otherwise the loop would wait out the server's keep-alive time.
Reply roundTrip(uint16_t port, const std::string& request) {
  Reply r;
  int s = connectLoopback(port);
  if (s < 0) return r;
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that would end the test program.
  send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  close(s);
  size_t split = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || split == std::string::npos) return r;
  // The code starts at offset 9: in "HTTP/1.1 401" the version takes 8 characters and the space
  // one.
  r.status = std::atoi(all.c_str() + 9);
  r.head = all.substr(0, split);
  r.body = all.substr(split + 4);
  return r;
}

// The value of a name="value" or name=value parameter of the challenge.
std::string param(const std::string& challenge, const std::string& name) {
  // The search takes in the equals sign, and the position then moves past it. For nonce="abc" it
  // lands on the opening quote and abc is returned; algorithm=MD5 has no quote and is read up to
  // the comma or line end.
  size_t at = challenge.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  if (challenge[at] == '"') {
    size_t end = challenge.find('"', at + 1);
    return challenge.substr(at + 1, end - at - 1);
  }
  size_t end = challenge.find_first_of(",\r\n", at);
  return challenge.substr(at, end - at);
}

class DigestApachePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server drops to nobody when started as root, so its folder sits
    // where every user can reach it, not below the build tree.
    char tmpl[] = "/tmp/kivo-digest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "htdocs" / "auth");
    // mkdtemp creates the folder with mode 0700, which would keep the server's nobody account out.
    chmod(dir_.c_str(), 0755);
    chmod((dir_ / "htdocs").c_str(), 0755);
    chmod((dir_ / "htdocs" / "auth").c_str(), 0755);
    writeFile(dir_ / "htdocs" / "auth" / "index.html", "secret page\n");
    ASSERT_TRUE(fs::exists(kApache)) << "apache2 is not installed (.ci/packages.d/h-cbase.txt)";
    ASSERT_TRUE(makePasswordFile(dir_ / "digest.pw")) << "htdigest failed";

    port_ = freeLoopbackPort();
    std::string d = dir_.string();
    std::string m = kModules;
    std::string conf;
    conf += "ServerRoot \"" + d + "\"\n";
    conf += "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
    conf += "ServerName 127.0.0.1\n";
    conf += "PidFile \"" + d + "/httpd.pid\"\n";
    conf += "DefaultRuntimeDir \"" + d + "\"\n";
    conf += "ErrorLog \"" + d + "/error.log\"\n";
    // At debug level mod_auth_digest logs its checks, and TearDown prints that log when a test
    // fails.
    conf += "LogLevel warn auth_digest:debug\n";
    for (const char* mod : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user",
                            "auth_digest"}) {
      conf += "LoadModule " + std::string(mod) + "_module " + m + "/mod_" + mod + ".so\n";
    }
    if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "DocumentRoot \"" + d + "/htdocs\"\n";
    conf += "<Directory \"" + d + "/htdocs/auth\">\n";
    conf += "  AuthType Digest\n  AuthName \"" + std::string(kRealm) + "\"\n";
    conf += "  AuthDigestProvider file\n  AuthUserFile \"" + d + "/digest.pw\"\n";
    conf += "  Require valid-user\n</Directory>\n";
    writeFile(dir_ / "httpd.conf", conf);

    pid_ = fork();
    if (pid_ == 0) {
      execl(kApache, kApache, "-X", "-f", (dir_ / "httpd.conf").c_str(), nullptr);
      _exit(127);
    }
    // A failed fork leaves -1 here. TearDown signals positive ids alone, since kill with -1 would
    // go to every process the user may signal.
    ASSERT_GT(pid_, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Tries a connection every 50 ms for up to 15 s. A connection means the server is up and
    // returns at once; leaving the loop in another way is a failure.
    while (std::chrono::steady_clock::now() < deadline) {
      int s = connectLoopback(port_);
      if (s >= 0) {
        close(s);
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has already collected the child, so its id must be forgotten: TearDown would
        // otherwise signal and wait for a process that is no longer ours.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(dir_ / "error.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    FAIL() << "apache2 did not start on 127.0.0.1:" << port_ << "\n" << text;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (HasFailure()) {
      std::ifstream log(dir_ / "error.log");
      std::cerr << "apache2 error log:\n" << log.rdbuf() << "\n";
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // extra is empty or whole header lines that each end in CRLF; the final CRLF then makes the
  // blank line that closes the head.
  std::string request(const std::string& uri, const std::string& extra = "") {
    return "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nConnection: close\r\n" + extra + "\r\n";
  }

  // Asks without credentials and returns the server's Digest challenge.
  std::string challenge(const std::string& uri) {
    Reply r = roundTrip(port_, request(uri));
    EXPECT_EQ(r.status, 401) << r.head;
    size_t at = r.head.find("WWW-Authenticate: Digest ");
    EXPECT_NE(at, std::string::npos) << r.head;
    if (at == std::string::npos) return "";
    return r.head.substr(at, r.head.find("\r\n", at) - at);
  }

  // uri must be the same text as in the request line, query included, because the server compares
  // and hashes it. A fresh cnonce is made for each answer.
  std::string authorization(const std::string& ch, const std::string& uri, const char* password) {
    std::string nonce = param(ch, "nonce");
    std::string opaque = param(ch, "opaque");
    char cnonce[kCUtilsDigestCnonceSize];
    EXPECT_EQ(zdi_CUtilsDigestNewCnonce(cnonce), 0);
    char ha1[kCUtilsMd5HexSize], response[kCUtilsMd5HexSize];
    zdi_CUtilsDigestCalcHA1("MD5", kUser, kRealm, password, nonce.c_str(), cnonce, ha1);
    // The count of uses of this nonce, as eight hex digits. It can stay 1 because the test asks
    // for a new challenge before each answer.
    const char* nc = "00000001";
    zdi_CUtilsDigestCalcResponse(ha1, nonce.c_str(), nc, cnonce, "auth",
                                 "GET", uri.c_str(), nullptr, response);
    std::string h = "Authorization: Digest username=\"" + std::string(kUser) + "\", realm=\"" +
                    kRealm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
                    "\", algorithm=MD5, response=\"" + response + "\"";
    // The server's opaque value goes back unchanged, and is left out if it sent none.
    if (!opaque.empty()) h += ", opaque=\"" + opaque + "\"";
    h += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
    return h + "\r\n";
  }

  fs::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(DigestApachePeer, AcceptsOurDigestWithQopAuth) {
  const std::string uri = "/auth/index.html?q=1&r=two";
  std::string ch = challenge(uri);
  // authorization always answers with qop "auth", so the server has to offer it.
  ASSERT_NE(ch.find("qop=\"auth\""), std::string::npos) << ch;
  Reply ok = roundTrip(port_, request(uri, authorization(ch, uri, kPassword)));
  EXPECT_EQ(ok.status, 200) << ok.head;
  EXPECT_EQ(ok.body, "secret page\n");

  // The password differs in letter case alone. The challenge is a new one, so the refusal comes
  // from the wrong hash and not from a nonce count used twice.
  Reply bad = roundTrip(port_, request(uri, authorization(challenge(uri), uri, "circle of life")));
  EXPECT_EQ(bad.status, 401) << bad.head;
}

}  // namespace
