// Real servers for the HTTP client's peer tests and benchmark: nginx, apache2, squid and
// tinyproxy, each started on 127.0.0.1 at a free port with a configuration written into a
// temporary folder, and stopped by its process id. The folder sits below /tmp and is open to
// every user, since servers started as root drop to an unprivileged user.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace httpc {

namespace fs = std::filesystem;

inline uint16_t freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool portOpen(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void writeText(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Runs a program with its standard input fed from `input`; true when it exits with 0.
inline bool runTool(const std::vector<std::string>& argv, const std::string& input = "") {
  int in[2];
  if (::pipe(in) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A temporary folder below /tmp, removed with everything in it at the end.
class PeerDir {
 public:
  explicit PeerDir(const char* tag) {
    std::string t = std::string("/tmp/kivo-") + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (::mkdtemp(buf.data())) path_ = buf.data();
    ::chmod(path_.c_str(), 0777);
  }
  ~PeerDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  PeerDir(const PeerDir&) = delete;
  PeerDir& operator=(const PeerDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  fs::path mkdir(const std::string& name) const {
    fs::create_directories(path_ / name);
    ::chmod((path_ / name).c_str(), 0777);
    return path_ / name;
  }

 private:
  fs::path path_;
};

// One server process, stopped (by its pid) when the object goes.
class Peer {
 public:
  Peer() = default;
  ~Peer() { stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Starts argv (argv[0] a full path) with output into logPath and waits until the port
  // accepts connections. On failure `error` says why.
  bool start(const std::vector<std::string>& argv, uint16_t port, const fs::path& logPath, int waitMs = 20000) {
    if (::access(argv[0].c_str(), X_OK) != 0) {
      error = argv[0] + " is not installed";
      missing = true;
      return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (portOpen(port)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = argv[0] + " exited at start:\n" + readText(logPath);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error = argv[0] + " did not listen on 127.0.0.1:" + std::to_string(port) + "\n" + readText(logPath);
    stop();
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    // The server's own process group: its helpers (squid's authenticator) go with it.
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string error;
  bool missing = false;  // the start failed because the server is not installed

 private:
  pid_t pid_ = -1;
};

// The head of every nginx configuration here, up to the temp paths inside http { }: one
// process in the foreground keeping its pid, logs and temp files in `dir`, access log lines
// in `logFormat`. The caller adds its types and servers and closes the http block.
inline std::string nginxConfHead(const PeerDir& dir, const std::string& logFormat, int connections = 64) {
  const std::string d = dir.path().string();
  dir.mkdir("tmp");
  return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         "error_log " + d + "/error.log warn;\npid " + d + "/nginx.pid;\n"
         "events { worker_connections " + std::to_string(connections) + "; }\n"
         "http {\n"
         "  log_format peer '" + logFormat + "';\n"
         "  access_log " + d + "/access.log peer;\n"
         "  client_body_temp_path " + d + "/tmp/body;\n  proxy_temp_path " + d + "/tmp/proxy;\n"
         "  fastcgi_temp_path " + d + "/tmp/fcgi;\n  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
         "  scgi_temp_path " + d + "/tmp/scgi;\n";
}

// nginx serving dir/www on `port` for the browser's form submissions: every request to /submit
// goes through a proxy to the same server, so that its body is read and logged ("METHOD URI
// STATUS [BODY]"), and is answered by `doneLocation` (the location block of /done).
inline std::string nginxSubmitLogConf(const PeerDir& dir, uint16_t port, const std::string& doneLocation) {
  const std::string p = std::to_string(port);
  return nginxConfHead(dir, "$request_method $request_uri $status [$request_body]") +
         "  types { text/html html; }\n"
         "  server {\n    listen 127.0.0.1:" + p + ";\n    root " + dir.path().string() + "/www;\n" +
         "    location /submit { proxy_pass http://127.0.0.1:" + p + "/done; }\n    " + doneLocation +
         "\n  }\n}\n";
}

// Writes `conf` as dir/nginx.conf and starts nginx on it, waiting until `port` accepts.
inline bool startNginxConf(Peer& peer, const PeerDir& dir, uint16_t port, const std::string& conf) {
  const std::string d = dir.path().string();
  writeText(dir / "nginx.conf", conf);
  return peer.start({"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-p", d}, port, dir / "nginx.out");
}

// nginx serving dir/www on `port`, access log lines "$connection $connection_requests
// $request_method $request_uri $status", gzip for text/plain. A second server on
// `shortPort` (when not 0) keeps idle connections for one second only.
inline bool startNginx(Peer& peer, const PeerDir& dir, uint16_t port, uint16_t shortPort = 0) {
  const std::string d = dir.path().string();
  dir.mkdir("www");
  std::string conf =
      nginxConfHead(dir, "$connection $connection_requests $request_method $request_uri $status", 128) +
      "  types { text/plain txt; text/html html; application/octet-stream bin; }\n"
      "  default_type application/octet-stream;\n"
      "  keepalive_timeout 60s;\n  keepalive_requests 100000;\n"
      "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 0;\n"
      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n  }\n";
  if (shortPort)
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(shortPort) + ";\n    root " + d +
            "/www;\n    keepalive_timeout 1s;\n  }\n";
  conf += "}\n";
  return startNginxConf(peer, dir, port, conf);
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace httpc

// After a server failed to start: the test is skipped where the server is not installed (a
// machine without the test command's packages), and fails where it is installed and did not
// start, so a broken peer never passes as a skip.
#define KIVO_SKIP_OR_FAIL_WITHOUT(peer)                  \
  do {                                                   \
    if (!(peer).missing) FAIL() << (peer).error;         \
    GTEST_SKIP() << "not installed: " << (peer).error;   \
  } while (0)
