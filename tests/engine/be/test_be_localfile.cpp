// Local files through the engine: pieces one per turn of the message loop,
// the type from the extension, stops and failures, content for the shell,
// and who may open a local file at all (the user and local pages only).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../../../engine/be/be_internal.h"
#include "be_test_engine.h"
#include "de_status.h"
#include "zdd_file.h"

namespace {

using betest::Engine;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 13) % 26);
  return s;
}

// Every delivery of a request's body, empty ones included, in order.
struct Delivery {
  std::string fn;
  size_t length;
  uint8_t more;
  int32_t code;
};
std::vector<Delivery> Deliveries(uint32_t id) {
  std::vector<Delivery> out;
  for (const dedouble::Call& c : dedouble::Get().calls)
    if ((c.fn == "SetContent" || c.fn == "SetContentMore") && c.requestId == id)
      out.push_back({c.fn, c.data.size(), c.more, c.code});
  return out;
}

bool Touched(const std::string& bytes) {
  for (const dedouble::Call& c : dedouble::Get().calls)
    if (!c.data.empty() && c.data.find(bytes) != std::string::npos) return true;
  return false;
}

class BeLocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_unique<kivotest::TempDevice>();
    engine = std::make_unique<Engine>();
  }
  void TearDown() override {
    engine.reset();
    device.reset();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(device->host(name), std::ios::binary) << bytes;
  }
  // A page request the shell made itself (its typed address).
  int32_t Typed(const std::u16string& url) {
    std::u16string copy = url;
    BeFetchInfo info{};
    info.url = copy.data();
    EXPECT_EQ(beFetchUrl(engine->be, &info), 0);
    return engine->Request(url);
  }
  std::unique_ptr<kivotest::TempDevice> device;
  std::unique_ptr<Engine> engine;
};

TEST_F(BeLocalFile, PiecesComeOnePerTurnOfTheLoop) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{12000, {5192, 5192, 1616}}, {100, {100}}, {5192, {5192}}, {5193, {5192, 1}}, {0, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    dedouble::Reset();
    engine->shell.clear();
    const std::string bytes = Pattern(c.size);
    Write("page.html", bytes);
    ASSERT_EQ(Typed(u"file:///page.html"), 0);
    const uint32_t id = engine->LastRequestId();
    EXPECT_GE(id, kBeFileIdFirst);
    EXPECT_LE(id, kBeFileIdLast);
    EXPECT_TRUE(Deliveries(id).empty());  // nothing before the loop turns
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      ASSERT_EQ(engine->Drain(true, 1), 1);
      ASSERT_EQ(Deliveries(id).size(), i + 1);
    }
    EXPECT_EQ(engine->Drain(), 0);  // no event after the last piece
    auto got = Deliveries(id);
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].length, c.pieces[i]);
      EXPECT_EQ(got[i].fn, i == 0 ? "SetContent" : "SetContentMore");
      EXPECT_EQ(got[i].more, i + 1 < got.size() ? 1 : 0);
      EXPECT_EQ(got[i].code, 0);
    }
    EXPECT_EQ(dedouble::Body(id), bytes);
    auto first = dedouble::Of("SetContent");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].httpStatus, 200u);
    EXPECT_EQ(first[0].contentType, "text/html");
    EXPECT_EQ(first[0].fromCache, 0);
    BeRequest* r = beFindRequest(engine->be, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->file, nullptr);  // closed with the last piece
    // The display engine is done with it.
    DeRequestIdRecord done{id};
    beDisplayEngineCallback(engine->be, engine->window, kDeAppEventContentDone, &done);
    EXPECT_EQ(beFindRequest(engine->be, id), nullptr);
  }
}

TEST_F(BeLocalFile, TypeComesFromTheExtensionOrNotAtAll) {
  Write("a.zzq", "odd");
  ASSERT_EQ(Typed(u"file:///a.zzq"), 0);
  auto check = dedouble::Of("CheckContentType");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].contentType, "");
  engine->Drain();
  auto first = dedouble::Of("SetContent");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].contentType, "");
  EXPECT_EQ(first[0].data, "odd");
}

TEST_F(BeLocalFile, TwoFilesAreServedInListOrder) {
  Write("a.html", Pattern(6000));
  Write("b.html", std::string(6000, 'b'));
  ASSERT_EQ(Typed(u"file:///a.html"), 0);
  const uint32_t a = engine->LastRequestId();
  // The second comes from the now local page.
  engine->Drain(true, 1);
  ASSERT_EQ(engine->Request(u"file:///b.html", kDeRequestKindImage), 0);
  const uint32_t b = engine->LastRequestId();
  EXPECT_NE(a, b);
  engine->Drain();
  std::vector<uint32_t> order;
  for (const dedouble::Call& c : dedouble::Get().calls)
    if (c.fn == "SetContent" || c.fn == "SetContentMore") order.push_back(c.requestId);
  EXPECT_EQ(order, (std::vector<uint32_t>{a, a, b, b}));
  EXPECT_EQ(dedouble::Body(b), std::string(6000, 'b'));
}

TEST_F(BeLocalFile, StopsAndFailures) {
  Write("big.html", Pattern(12000));
  ASSERT_EQ(Typed(u"file:///big.html"), 0);
  const uint32_t id = engine->LastRequestId();
  engine->Drain(true, 1);
  DeRequestIdRecord stop{id};
  beDisplayEngineCallback(engine->be, engine->window, kDeAppEventStopFetch, &stop);
  BeRequest* r = beFindRequest(engine->be, id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->file, nullptr);
  auto got = Deliveries(id);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].code, kBeStopped);
  engine->Drain();
  EXPECT_EQ(Deliveries(id).size(), 2u);  // nothing after the stop

  // A missing file, and paths that would leave the device root.
  for (const char16_t* url : {u"file:///none.html", u"file:///../big.html", u"file://"}) {
    dedouble::Reset();
    const uint32_t before = engine->LastRequestId();
    EXPECT_EQ(Typed(url), ZDD_ERR_FILE_OPEN);
    EXPECT_EQ(engine->LastRequestId(), before);
  }
  // A folder is no file: it fails, whether at the open or at the first read.
  std::filesystem::create_directory(device->host("folder"));
  for (const char16_t* url : {u"file:///folder", u"file:///"}) {
    dedouble::Reset();
    const int32_t opened = Typed(url);
    if (opened == 0) {
      const uint32_t folder = engine->LastRequestId();
      engine->Drain();
      auto ended = Deliveries(folder);
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0].code, kDeFileReadFailed);
      EXPECT_EQ(beFindRequest(engine->be, folder)->file, nullptr);
    } else {
      EXPECT_EQ(opened, ZDD_ERR_FILE_OPEN);
    }
  }
  // Stopping every request closes a local file too.
  ASSERT_EQ(Typed(u"file:///big.html"), 0);
  const uint32_t again = engine->LastRequestId();
  engine->Drain(true, 1);
  beDisplayEngineCallback(engine->be, engine->window, kDeAppEventStopAll, nullptr);
  EXPECT_EQ(beFindRequest(engine->be, again)->file, nullptr);
  EXPECT_EQ(Deliveries(again).back().code, kBeStopped);
}

TEST_F(BeLocalFile, ContentTheDisplayEngineRefusesGoesToTheShell) {
  Write("song.html", Pattern(6000));
  dedouble::Get().notShown = {"text/html"};
  ASSERT_EQ(Typed(u"file:///song.html"), 0);
  const uint32_t id = engine->LastRequestId();
  engine->Drain();
  auto parts = engine->Of(kBeAppContentForShell);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].part, kBeAppPartHeaders);
  EXPECT_EQ(parts[0].data, "text/html");
  EXPECT_EQ(parts[1].part, kBeAppPartBody);
  EXPECT_EQ(parts[1].data.size(), 5192u);
  EXPECT_EQ(parts[2].data.size(), 808u);
  EXPECT_EQ(parts[1].data + parts[2].data, Pattern(6000));
  auto told = dedouble::Of("SetContent");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].code, kDeTypeNotShown);
  EXPECT_EQ(told[0].requestId, id);

  // A shell that would take it later: the file closes at once.
  dedouble::Reset();
  dedouble::Get().notShown = {"text/html"};
  engine->shell.clear();
  engine->shellAnswers = {kBeContinuesLater};
  ASSERT_EQ(Typed(u"file:///song.html"), 0);
  const uint32_t later = engine->LastRequestId();
  EXPECT_EQ(beFindRequest(engine->be, later)->file, nullptr);
  EXPECT_EQ(engine->Drain(), 0);
  EXPECT_EQ(engine->Of(kBeAppContentForShell).size(), 1u);
  ASSERT_EQ(dedouble::Of("SetContent").size(), 1u);
  EXPECT_EQ(dedouble::Of("SetContent")[0].code, kDeTypeNotShown);
}

// Who may open a local file.
TEST_F(BeLocalFile, OnlyTheUserAndLocalPagesOpenFiles) {
  const std::string secret = "SECRET-" + Pattern(40);
  Write("secret.html", secret);
  Write("pic.png", secret);
  Engine& e = *engine;

  // The typed address, then the page's own image.
  ASSERT_EQ(Typed(u"file:///secret.html"), 0);
  e.Drain();
  EXPECT_EQ(dedouble::Body(e.LastRequestId()), secret);
  ASSERT_EQ(e.Request(u"file:///pic.png", kDeRequestKindImage), 0);
  e.Drain();
  EXPECT_EQ(dedouble::Body(e.LastRequestId()), secret);

  // A remote page takes the window over.
  ASSERT_EQ(e.Request(u"http://remote.test/"), 0);
  const uint32_t remote = e.LastRequestId();
  ASSERT_EQ(e.Headers(remote, 200, "text/html", "Content-Type: text/html\r\n"), 0);
  ASSERT_EQ(e.Body(remote, "<p>hi</p>", false), 0);
  dedouble::Reset();
  e.shell.clear();
  struct Case {
    uint32_t kind;
    int32_t raised;  // 31 for page requests, else nothing
  };
  for (const Case& c : {Case{kDeRequestKindPage, 1}, Case{kDeRequestKindImage, 0}, Case{kDeRequestKindStyle, 0},
                        Case{kDeRequestKindFrame, 1}, Case{kDeRequestKindObject, 0}}) {
    SCOPED_TRACE(c.kind);
    e.shell.clear();
    EXPECT_EQ(e.Request(u"file:///secret.html", c.kind), kDeSchemeNotFetched);
    EXPECT_EQ(e.Of(kBeAppUnfetchedScheme).size(), static_cast<size_t>(c.raised));
  }
  e.Drain();
  EXPECT_FALSE(Touched("SECRET"));
  EXPECT_TRUE(dedouble::Of("CheckContentType").empty());

  // The shell's last address is its own only for the next page request.
  std::u16string typed = u"file:///secret.html";
  BeFetchInfo info{};
  info.url = typed.data();
  ASSERT_EQ(beFetchUrl(e.be, &info), 0);
  ASSERT_EQ(e.Request(u"http://remote.test/other"), 0);
  EXPECT_EQ(e.Request(u"file:///secret.html"), kDeSchemeNotFetched);
  // Nor does it count for an inline request of the remote page.
  ASSERT_EQ(beFetchUrl(e.be, &info), 0);
  EXPECT_EQ(e.Request(u"file:///secret.html", kDeRequestKindImage), kDeSchemeNotFetched);
  e.Drain();
  EXPECT_FALSE(Touched("SECRET"));

  // Back to a local page through the history is the user's own.
  dedouble::Get().during = [&](const dedouble::Call& c) {
    if (c.fn == "HandleNavigation") e.Request(u"file:///secret.html");
  };
  ASSERT_EQ(beNavigate(e.be, 0), 0);
  dedouble::Get().during = nullptr;
  e.Drain();
  EXPECT_TRUE(Touched("SECRET"));
  EXPECT_EQ(beWindowState(e.be, e.window, false)->localPage, 1);
  // Once outside the call, the display engine's own page requests are not.
  ASSERT_EQ(e.Request(u"http://remote.test/"), 0);
  const uint32_t back = e.LastRequestId();
  ASSERT_EQ(e.Headers(back, 200, "text/html", "Content-Type: text/html\r\n"), 0);
  ASSERT_EQ(e.Body(back, "<p>hi</p>", false), 0);
  EXPECT_EQ(beWindowState(e.be, e.window, false)->localPage, 0);
  EXPECT_EQ(e.Request(u"file:///secret.html"), kDeSchemeNotFetched);
}

}  // namespace
