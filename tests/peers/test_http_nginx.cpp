// The HTTP client against nginx on 127.0.0.1: kept connections seen in nginx's own access log
// (connection serial number and request count), gzip bodies that nginx sends chunked, a 1 MB
// body that must arrive byte for byte, and a kept connection that nginx closed meanwhile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>

#include "../support/httpc_driver.h"
#include "../support/httpc_peers.h"
#include "zdd_netapi.h"

namespace {

using httpc::lines;
using httpc::readText;

std::string gunzip(const std::string& in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int st;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    st = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (st == Z_OK);
  inflateEnd(&z);
  return st == Z_STREAM_END ? out : "";
}

struct LogLine {
  std::string connection;
  int requests = 0;
  std::string method, uri, status;
};

// nginx writes a request's line after sending its response, so the reader may be first.
std::vector<LogLine> accessLog(const httpc::PeerDir& dir, size_t atLeast) {
  for (int i = 0; i < 100 && lines(readText(dir / "access.log")).size() < atLeast; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<LogLine> out;
  for (const std::string& l : lines(readText(dir / "access.log"))) {
    std::istringstream in(l);
    LogLine e;
    in >> e.connection >> e.requests >> e.method >> e.uri >> e.status;
    out.push_back(e);
  }
  return out;
}

class NginxPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zdd_NetInitialize(), 0);
    ASSERT_TRUE(d.ok());
    ASSERT_FALSE(dir.path().empty());
    port = httpc::freePort();
    shortPort = httpc::freePort();
    dir.mkdir("www");
    small.assign(1024, 'k');
    for (size_t i = 0; i < small.size(); i += 64) small[i] = '\n';
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
    std::mt19937 rng(14);
    big.resize(1 << 20);
    for (char& c : big) c = static_cast<char>(rng());
    httpc::writeText(dir / "www/small.txt", small);
    httpc::writeText(dir / "www/text.txt", text);
    httpc::writeText(dir / "www/big.bin", big);
    ASSERT_TRUE(httpc::startNginx(nginx, dir, port, shortPort)) << nginx.error;
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "nginx error log:\n" << readText(dir / "error.log") << "\n";
  }
  std::string url(const std::string& path, uint16_t p = 0) {
    return "http://127.0.0.1:" + std::to_string(p ? p : port) + path;
  }

  httpc::PeerDir dir{"httpc-nginx"};
  httpc::Peer nginx;
  httpc::Driver d;
  uint16_t port = 0, shortPort = 0;
  std::string small, text, big;
};

TEST_F(NginxPeer, KeepsOneConnectionForSequentialRequests) {
  for (uint32_t id = 1; id <= 3; ++id) {
    httpc::Response r = d.fetch(url("/small.txt?n=" + std::to_string(id)), id);
    ASSERT_EQ(r.result, 0) << r.head;
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, small);
  }
  std::vector<LogLine> log = accessLog(dir, 3);
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].connection, log[0].connection) << "all on the first connection";
    EXPECT_EQ(log[i].requests, i + 1);
    EXPECT_EQ(log[i].uri, "/small.txt?n=" + std::to_string(i + 1));
  }
}

TEST_F(NginxPeer, ReadsGzipBodiesSentChunked) {
  CUtilsNVList enc{};
  enc.name = const_cast<char*>("Accept-Encoding");
  enc.type = kNVTypeStr;
  enc.value.str = const_cast<char*>("gzip");
  ASSERT_EQ(zdi_WPHTTPAddSessionHeaders(d.h, &enc, 0, 0), 0);
  httpc::Response r = d.fetch(url("/text.txt"), 1);
  ASSERT_EQ(r.result, 0);
  EXPECT_NE(r.head.find("Transfer-Encoding: chunked"), std::string::npos) << r.head;
  EXPECT_NE(r.head.find("Content-Encoding: gzip"), std::string::npos) << r.head;
  EXPECT_EQ(r.contentType, "text/plain");
  EXPECT_LT(r.body.size(), text.size());
  EXPECT_EQ(gunzip(r.body), text);
  // The connection survives the chunked body and carries the next request.
  httpc::Response again = d.fetch(url("/small.txt"), 2);
  EXPECT_EQ(again.result, 0);
  std::vector<LogLine> log = accessLog(dir, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].connection, log[0].connection);
}

TEST_F(NginxPeer, DeliversAMegabyteByteForByte) {
  httpc::Response r = d.fetch(url("/big.bin"), 1);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.contentLength, big.size());
  ASSERT_EQ(r.body.size(), big.size());
  EXPECT_TRUE(r.body == big);
  httpc::Response head = d.fetch(url("/big.bin"), 2, kWPHTTPHead);
  EXPECT_EQ(head.result, 0);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.status, 200u);
}

TEST_F(NginxPeer, ReplacesAKeptConnectionThatNginxClosed) {
  httpc::Response first = d.fetch(url("/small.txt?first", shortPort), 1);
  ASSERT_EQ(first.result, 0);
  // nginx keeps idle connections for 1 s on this server; the client keeps them for 30 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_NE(d.h->sockets, nullptr) << "the client still holds the connection";
  httpc::Response second = d.fetch(url("/small.txt?second", shortPort), 2);
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.body, small);
  std::vector<LogLine> log = accessLog(dir, 2);
  int seconds = 0;
  std::string firstConnection, secondConnection;
  for (const LogLine& l : log) {
    if (l.uri == "/small.txt?first") firstConnection = l.connection;
    if (l.uri == "/small.txt?second") {
      ++seconds;
      secondConnection = l.connection;
      EXPECT_EQ(l.requests, 1) << "the first request of a new connection";
    }
  }
  EXPECT_EQ(seconds, 1) << "no duplicate request\n" << readText(dir / "access.log");
  EXPECT_NE(secondConnection, firstConnection);
}

}  // namespace
