// The whole browser below the shell against a hostile server: replies no real server sends come
// from a scripted server on 127.0.0.1 (tests/support/scripted_http.h), and after each of them a
// good page from nginx must load and end in the same browser instance.
// This test runs alone: it links the real display engine, not the double of the other peer tests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/e2e_shell.h"
#include "../support/httpc_peers.h"
#include "../support/scripted_http.h"
#include "zdd_config.h"

namespace {

namespace fs = std::filesystem;

// `size` zero bytes compressed as gzip (windowBits 31) or raw deflate (-15).
std::string Zeros(size_t size, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> in(1 << 20, 0), out(1 << 16);
  std::string packed;
  for (size_t left = size; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const size_t take = std::min(left, in.size());
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(take);
      left -= take;
    }
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0 && z.avail_in == 0) break;
  }
  deflateEnd(&z);
  return packed;
}

const char kXhtmlHead[] = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>";

class E2eHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.ok()) << shell.error();
    ASSERT_TRUE(server.ok());
    port = httpc::freePort();
    const fs::path www = dir.mkdir("www");
    httpc::writeText(www / "good.xhtml", std::string(kXhtmlHead) +
                                             "<title>Good</title></head><body><p>A good page</p></body></html>");
    const std::string conf = httpc::nginxConfHead(dir, "$request_uri $status", 16) +
                             "  types { application/xhtml+xml xhtml; }\n"
                             "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " +
                             dir.path().string() + "/www;\n  }\n}\n";
    if (!httpc::startNginxConf(nginx, dir, port, conf)) FAIL() << nginx.error;
  }

  // The good page loads at once and ends well.
  void GoodPageLoads(const std::string& after) {
    SCOPED_TRACE("after " + after);
    const size_t before = shell.ends();
    const int32_t asked = shell.request("http://127.0.0.1:" + std::to_string(port) + "/good.xhtml");
    EXPECT_TRUE(asked == 0 || asked == kDeWait) << asked;
    ASSERT_TRUE(shell.pump([&] { return shell.ends() > before; }, 15000)) << "the good page never ended";
    size_t n = 0;
    for (const e2e::ShellEvent& e : shell.events) {
      if (e.id != kBeAppEndOfPage || n++ != before) continue;
      EXPECT_EQ(e.end.code, 0);
      EXPECT_EQ(e.end.httpStatus, 200u);
    }
    EXPECT_TRUE(shell.settle()) << "requests left";
  }

  // Bytes in the display engine's temporary files now.
  uint64_t TempBytes() {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(shell.deviceRoot(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && it->path().parent_path().filename() == "TempFiles") total += it->file_size(ec);
    }
    return total;
  }

  // What the scripted server answers, by path; a test sets it before asking.
  std::function<std::string(const std::string& path, const std::string& head)> answer;

  e2e::Shell shell;
  scripted::Server server{[this](const std::string& head) {
    return answer ? answer(scripted::Path(head), head) : scripted::Reply("404 Not Found", "", "");
  }};
  httpc::PeerDir dir{"hostile"};
  httpc::Peer nginx;
  uint16_t port = 0;
};

// Addresses the engine hands to the shell are no page loads: whether asked for directly, by a
// meta refresh, a deck's onenterforward or a redirect, the next page loads at once; an image
// at such an address does not keep its page from ending.
TEST_F(E2eHostile, AnAddressHandedToTheShellLeavesNavigationFree) {
  for (const char* address : {"tel:123", "mailto:a@b.c", "http:x"}) {
    const int32_t asked = shell.request(address);
    EXPECT_TRUE(asked == 0 || asked == kDeWait || asked == kDeSchemeNotFetched) << address << ": " << asked;
    GoodPageLoads(address);
  }
  answer = [](const std::string& path, const std::string&) {
    if (path == "/refresh")
      return scripted::Reply("200 OK", "Content-Type: application/xhtml+xml\r\n",
                             std::string(kXhtmlHead) +
                                 "<meta http-equiv=\"refresh\" content=\"0;url=tel:123\"/><title>R</title></head>"
                                 "<body><p>Refresh</p></body></html>");
    if (path == "/deck")
      return scripted::Reply("200 OK", "Content-Type: text/vnd.wap.wml\r\n",
                             "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                             "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                             "<wml><card id=\"c\" onenterforward=\"mailto:a@b.c\"><p>Deck</p></card></wml>");
    if (path == "/image")
      return scripted::Reply("200 OK", "Content-Type: application/xhtml+xml\r\n",
                             std::string(kXhtmlHead) + "<title>I</title></head><body><p>Picture:</p>"
                                                       "<img src=\"tel:123\" alt=\"call\"/></body></html>");
    if (path == "/moved") return scripted::Reply("302 Found", "Location: http:\r\nContent-Type: text/html\r\n", "");
    return scripted::Reply("404 Not Found", "", "");
  };
  for (const char* path : {"/refresh", "/deck", "/moved", "/image"}) {
    shell.load(server.url(path));
    shell.settle();
    GoodPageLoads(path);
  }
}

// A redirect without a content type is followed.
TEST_F(E2eHostile, ARedirectWithoutAContentTypeIsFollowed) {
  const std::string good = "http://127.0.0.1:" + std::to_string(port) + "/good.xhtml";
  answer = [&](const std::string&, const std::string&) {
    return scripted::Reply("302 Found", "Location: " + good + "\r\n", "");
  };
  const DeEndOfPage end = shell.load(server.url("/old"));
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.httpStatus, 200u);
  EXPECT_EQ(server.count("/old"), 1u);
  const DePageContext* top = shell.de()->topPage;
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(shell.settle());
}

// A compressed body that unpacks past the ceiling ends the load with "content too large"; its
// temporary file never grows past the ceiling and is gone afterwards.
TEST_F(E2eHostile, ABodyPastTheCeilingEndsTheLoadAndLeavesNoFile) {
  const uint64_t ceiling = static_cast<uint64_t>(zdd_CfgGetMaxBodySize());
  struct Bomb {
    const char* encoding;
    std::string body;
  } bombs[] = {{"gzip", Zeros(ceiling * 4, 31)}, {"deflate", Zeros(ceiling * 4, -15)}};
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.encoding);
    answer = [&](const std::string&, const std::string&) {
      return scripted::Reply("200 OK",
                             "Content-Type: text/plain\r\nContent-Encoding: " + std::string(bomb.encoding) + "\r\n",
                             bomb.body);
    };
    uint64_t peak = 0;
    bool told = false;  // the shell hears of it, to say "The page is too large to be shown."
    shell.hook = [&](int32_t event, void* data) {
      peak = std::max(peak, TempBytes());
      if (event == kBeAppError && data) told = told || static_cast<BeErrorReport*>(data)->code == kBeContentTooLarge;
    };
    const size_t before = shell.ends();
    shell.request(server.url("/bomb"));
    ASSERT_TRUE(shell.pump(
        [&] {
          peak = std::max(peak, TempBytes());
          return shell.ends() > before;
        },
        60000));
    shell.hook = nullptr;
    size_t n = 0;
    for (const e2e::ShellEvent& e : shell.events)
      if (e.id == kBeAppEndOfPage && n++ == before) {
        EXPECT_EQ(e.end.code, kDeContentTooLarge);
      }
    EXPECT_TRUE(shell.settle());
    EXPECT_TRUE(told);
    EXPECT_LE(peak, ceiling + (1u << 20));
    EXPECT_EQ(TempBytes(), 0u);
    GoodPageLoads(bomb.encoding);
  }
}

// A flood of interim answers fails the response; sixteen of them are still taken.
TEST_F(E2eHostile, InterimAnswersAreBounded) {
  struct Case {
    size_t interim;
    bool shown;
  } cases[] = {{16, true}, {17, false}, {40000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interim);
    answer = [&](const std::string&, const std::string&) {
      std::string flood;
      for (size_t i = 0; i < c.interim; ++i) flood += "HTTP/1.1 100 Continue\r\n\r\n";
      return flood + scripted::Reply("200 OK", "Content-Type: application/xhtml+xml\r\n",
                                     std::string(kXhtmlHead) + "<title>I</title></head><body><p>I</p></body></html>");
    };
    const DeEndOfPage end = shell.load(server.url("/interim"));
    if (c.shown) {
      EXPECT_EQ(end.code, 0);
      EXPECT_EQ(end.httpStatus, 200u);
    } else {
      EXPECT_NE(end.code, 0);
    }
    shell.settle();
    GoodPageLoads("interim answers");
  }
}

// Imported sheets nest at most eight deep, and a page takes at most 32 of them.
TEST_F(E2eHostile, ImportedSheetsAreBoundedPerPage) {
  answer = [](const std::string& path, const std::string&) {
    const std::string css = "Content-Type: text/css\r\n";
    if (path.rfind("/chain.xhtml", 0) == 0 || path.rfind("/wide.xhtml", 0) == 0) {
      const std::string sheet = path.rfind("/chain", 0) == 0 ? "/s.css" : "/w.css";
      return scripted::Reply("200 OK", "Content-Type: application/xhtml+xml\r\n",
                             std::string(kXhtmlHead) + "<title>S</title><link rel=\"stylesheet\" href=\"" + sheet +
                                 "\" type=\"text/css\"/></head><body><p>Sheets</p></body></html>");
    }
    if (path.rfind("/s.css", 0) == 0) {
      // Each sheet imports one of a new address.
      const std::string next = path.find('?') == std::string::npos ? path + "?x" : path + "x";
      return scripted::Reply("200 OK", css, "@import url(" + next + ");\np { color: red }\n");
    }
    if (path == "/w.css") {
      std::string body;
      for (int i = 0; i < 100; ++i) body += "@import url(/i" + std::to_string(i) + ".css);\n";
      return scripted::Reply("200 OK", css, body);
    }
    return scripted::Reply("200 OK", css, "p { color: blue }\n");
  };
  DeEndOfPage end = shell.load(server.url("/chain.xhtml"));
  EXPECT_EQ(end.code, 0);
  shell.settle();
  size_t sheets = 0;
  for (const std::string& line : server.requests()) sheets += line.find(".css") != std::string::npos;
  EXPECT_LE(sheets, 9u);
  EXPECT_GE(sheets, 2u);

  end = shell.load(server.url("/wide.xhtml"));
  EXPECT_EQ(end.code, 0);
  shell.settle();
  size_t imported = 0;
  for (const std::string& line : server.requests()) imported += line.rfind("GET /i", 0) == 0;
  EXPECT_EQ(imported, 32u);
  GoodPageLoads("imports");
}

// The cache keeps what the transport delivered: a chunked reply that also announces a shorter
// Content-Length is stored whole, and served whole from the cache.
TEST_F(E2eHostile, TheCacheStoresTheLengthTheTransportFramed) {
  const std::string page = std::string(kXhtmlHead) + "<title>C</title></head><body><p>Chunked page, whole</p></body></html>";
  answer = [&](const std::string&, const std::string&) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", page.size());
    return "HTTP/1.1 200 OK\r\nContent-Type: application/xhtml+xml\r\nCache-Control: max-age=600\r\n"
           "Transfer-Encoding: chunked\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" +
           std::string(size) + "\r\n" + page + "\r\n0\r\n\r\n";
  };
  ASSERT_EQ(beInitStore(shell.be, kBeStoreCache), 0);
  EXPECT_EQ(shell.load(server.url("/chunked")).code, 0);
  shell.settle();
  CachePageInfo info{};
  CacheRetrieval* retrieval = nullptr;
  const std::string key = server.url("/chunked");
  zdi_CacheRetrieveHeader(shell.be->cache, key.c_str(), nullptr, 0, &info, &retrieval);
  ASSERT_NE(retrieval, nullptr) << "not stored";
  EXPECT_EQ(retrieval->contentLength, page.size());
  zdi_CacheRetrieveError(shell.be->cache, retrieval);
  zdi_CacheFreePageInfo(shell.be->cache, &info);
  GoodPageLoads("the chunked page");
}

// Stop ends every request of the page, also one whose first part was delivered; a page stopped
// before its head arrives leaves nothing behind either.
TEST_F(E2eHostile, StopEndsEveryRequestOfThePage) {
  answer = [](const std::string& path, const std::string&) {
    if (path == "/silent") return scripted::Hold("");  // never answers
    // The head and a first part, then nothing more.
    return scripted::Hold(
        std::string("HTTP/1.1 200 OK\r\nContent-Type: application/xhtml+xml\r\nContent-Length: 100000\r\n\r\n") +
        kXhtmlHead + "<title>P</title></head><body><p>Partial</p>");
  };
  for (const char* path : {"/partial", "/silent"}) {
    SCOPED_TRACE(path);
    const int32_t asked = shell.request(server.url(path));
    ASSERT_TRUE(asked == 0 || asked == kDeWait) << asked;
    if (std::string(path) == "/partial")
      ASSERT_TRUE(shell.pump([&] {
        for (const BeRequest* r = shell.be->requests; r; r = r->next)
          if (r->firstPartDelivered) return true;
        return false;
      }));
    else
      ASSERT_TRUE(shell.pump([&] { return server.count(path) > 0; }));
    beStopPage(shell.be);
    EXPECT_TRUE(shell.pump(
        [&] {
          for (const BeRequest* r = shell.be->requests; r; r = r->next)
            if (!r->finished) return false;
          return true;
        },
        5000))
        << "a request of the stopped page is still open";
    GoodPageLoads(path);
  }
}

}  // namespace
