// The download agent driven by a scripted shell: descriptors written here,
// responses fed in as the fetch layer's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../support/dl_shell.h"
#include "dl_agent.h"

namespace {

using dltest::DlShell;
using dltest::W;

const char16_t* kDdUrl = u"http://dl.example.test/store/game.dd";

std::string Dd(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n" + inner +
         "</media>\n";
}

// A valid descriptor without an installNotifyURI, so its download ends without a report.
const std::string kPlain = Dd(
    "  <type>application/x-game</type>\n  <size>1234</size>\n"
    "  <objectURI>../objects/game.bin</objectURI>\n  <name> Game </name>\n");

// Plays both sides of the agent. The scripted shell records each callback in `calls` and replies
// from `answers`, while the helpers feed in events as the fetch layer would. `d` is the download
// the last Start gave, or null when it ended within that call.
class DlAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dlCreateAgent(DlShell::Callback, &shell, nullptr, &agent), 0); }
  // Several tests leave downloads waiting or half fetched; destroying the agent must cope with
  // these and still return 0.
  void TearDown() override { EXPECT_EQ(dlDestroyAgent(agent), 0); }

  // `d` is reset first, so a null afterwards means this call left no download. The content only
  // points into `body`, often a temporary that is gone once the statement ends, so the agent
  // cannot rely on those bytes later.
  int32_t Start(const std::string& body, const char* type = kDlDescriptorType) {
    d = nullptr;
    DlContent content{kDdUrl, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()), type};
    return dlStartDownload(agent, &content, &d);
  }
  // A `length` of 0 means no length was announced. `wsp` set to 1 marks `head` as a binary WSP
  // block instead of HTTP text.
  int32_t Header(uint32_t status, const std::string& head = "", const char* type = "application/octet-stream",
                 uint32_t length = 0, uint8_t wsp = 0) {
    // The event points at the header bytes, so they are kept for the rest of the test and not just
    // for this call.
    heads.push_back(head);
    CommHeaderInfo h{1, static_cast<uint32_t>(heads.back().size()), length, status, wsp, type,
                     reinterpret_cast<const uint8_t*>(heads.back().data()), nullptr};
    return dlHandleEvent(agent, kDlEvHeader, d, &h);
  }
  int32_t Body(const std::string& bytes, bool last = true) {
    // The third field tells whether more is to come: 0 on the last piece, 1 before it.
    CommBodyInfo b{1, static_cast<uint32_t>(bytes.size()), static_cast<uint8_t>(last ? 0 : 1),
                   reinterpret_cast<const uint8_t*>(bytes.data())};
    return dlHandleEvent(agent, kDlEvBody, d, &b);
  }
  int32_t Fail(int32_t error) {
    DlFetchFailure f{1, nullptr, error};
    return dlHandleEvent(agent, kDlEvFetchFailed, d, &f);
  }
  // A whole response in two events, with its true length announced. A failed ASSERT in here leaves
  // only this helper; the test itself goes on.
  void Respond(uint32_t status, const std::string& body, const std::string& head = "",
               const char* type = "application/octet-stream") {
    ASSERT_EQ(Header(status, head, type, static_cast<uint32_t>(body.size())), 0);
    ASSERT_EQ(Body(body), 0);
  }
  // Serves the events whose data is a single int32_t: the answers to held questions and the
  // object's result.
  int32_t Answer(uint32_t event, int32_t value) { return dlHandleEvent(agent, event, d, &value); }
  // Compares addresses and never reads through `d`, so it may be called after the agent has
  // released the descriptor.
  bool InList() const {
    for (DlDescriptor* p = agent->first; p; p = p->next)
      if (p == d) return true;
    return false;
  }

  DlShell shell;
  DlAgent* agent = nullptr;
  DlDescriptor* d = nullptr;
  // A deque, because push_back leaves the strings already in it where they are; a growing vector
  // could move them under the pointers handed out by Header().
  std::deque<std::string> heads;
};

TEST_F(DlAgentTest, StartRefusesMissingInputAndOtherTypes) {
  // No URL, then no data, then no type: each one alone is enough for a refusal.
  DlContent none{nullptr, reinterpret_cast<const uint8_t*>("x"), 1, kDlDescriptorType};
  EXPECT_EQ(dlStartDownload(agent, &none, &d), kDlBadDescriptor);
  DlContent noData{kDdUrl, nullptr, 0, kDlDescriptorType};
  EXPECT_EQ(dlStartDownload(agent, &noData, &d), kDlBadDescriptor);
  DlContent noType{kDdUrl, reinterpret_cast<const uint8_t*>("x"), 1, nullptr};
  EXPECT_EQ(dlStartDownload(agent, &noType, &d), kDlBadDescriptor);
  EXPECT_EQ(Start(kPlain, "text/html"), kDlWrongContentType);
  // A body the multipart layer cannot split gives its code, and nothing is recorded.
  EXPECT_EQ(Start("--b\r\nContent-Type: a/b\r\n\r\nx\r\n--b--", "multipart/related"), kMimeNoBoundary);
  // The literal is split so that "ab" is not read as part of the hex escape. The bytes announce
  // two parts, the first with 5 bytes of headers and 1 of data, but only two bytes follow.
  EXPECT_EQ(Start("\x02\x05\x01" "ab", kDlWspMultipartType), kMimeWspMalformed);
  EXPECT_EQ(agent->first, nullptr);
  // These refusals come back as return values alone; the shell hears nothing of them.
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(dlDestroyAgent(nullptr), kDlBadArgument);
}

// Runs each descriptor with and without a report address. With one, the status goes out first and
// the failure callback waits for the report to end; without one, the download fails inside Start.
TEST_F(DlAgentTest, DescriptorsThatFailTheChecksEndWithTheirStatus) {
  struct Case {
    const char* what;
    std::string inner;
    int32_t error;     // 0: accepted, the size check is asked
    const char* report;
  };
  const std::string notify = "<installNotifyURI>/notify</installNotifyURI>\n";
  const std::vector<Case> cases = {
      {"no size", "<type>a/b</type><objectURI>o</objectURI>", kDlBadDescriptor, "905 Invalid descriptor"},
      {"size 0", "<type>a/b</type><size>0</size><objectURI>o</objectURI>", kDlBadDescriptor, "905 Invalid descriptor"},
      {"size beyond 32 bits", "<type>a/b</type><size>99999999999</size><objectURI>o</objectURI>", kDlBadDescriptor,
       "905 Invalid descriptor"},
      {"no objectURI", "<type>a/b</type><size>5</size>", kDlBadDescriptor, "905 Invalid descriptor"},
      {"blank objectURI", "<type>a/b</type><size>5</size><objectURI>  \n </objectURI>", kDlBadDescriptor,
       "905 Invalid descriptor"},
      {"no type", "<size>5</size><objectURI>o</objectURI>", kDlBadDescriptor, "905 Invalid descriptor"},
      {"DDVersion 2.0", "<type>a/b</type><size>5</size><objectURI>o</objectURI><DDVersion>2.0</DDVersion>",
       kDlBadVersion, "951 Invalid DDVersion"},
      {"DDVersion 1.0", "<type>a/b</type><size>5</size><objectURI>o</objectURI><DDVersion>1.0</DDVersion>", 0, ""},
      {"no DDVersion", "<type>a/b</type><size>5</size><objectURI>o</objectURI>", 0, ""},
      {"first size above 0 counts", "<type>a/b</type><size>x</size><size>7</size><size>9</size><objectURI>o</objectURI>",
       0, ""},
  };
  for (const Case& c : cases) {
    for (bool withNotify : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (withNotify ? " with report" : ""));
      shell.calls.clear();
      // 0 even for a bad descriptor: the failure reaches the shell through the kDlCbFailed
      // callback, not as the return value.
      ASSERT_EQ(Start(Dd(c.inner + (withNotify ? notify : ""))), 0);
      if (c.error == 0) {
        ASSERT_NE(d, nullptr);
        ASSERT_FALSE(shell.calls.empty());
        EXPECT_EQ(shell.calls[0].code, kDlCbSizeCheck);
        EXPECT_GT(shell.calls[0].size, 0);
        // An accepted descriptor has already moved on with the shell's default answers. Its
        // download stays in the agent until TearDown.
        continue;
      }
      if (withNotify) {
        ASSERT_NE(d, nullptr);
        // The report is the only call so far; the failure callback follows once the report has
        // been answered.
        ASSERT_EQ(shell.Codes(), std::vector<int32_t>{kDlCbFetch});
        EXPECT_EQ(shell.calls[0].body, c.report);
        EXPECT_EQ(shell.calls[0].url, u"http://dl.example.test/notify");
        EXPECT_EQ(d->state, kDlStateReportSent);
        Respond(200, "");
        EXPECT_FALSE(InList());
      } else {
        EXPECT_EQ(d, nullptr);
      }
      const dltest::DlCall* failed = shell.Last(kDlCbFailed);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->error, c.error);
    }
  }
  // The calls left over are those of the last table row: "x" is no number, 7 is the first size
  // above 0, and 9 comes too late.
  EXPECT_EQ(shell.calls[0].size, 7) << "the first size above 0";
  // Unparsable bytes are a bad descriptor too.
  shell.calls.clear();
  // No bytes at all are refused by the return value, while three blanks get as far as the parser
  // and fail through the callback.
  ASSERT_EQ(Start(""), kDlBadDescriptor) << "no data at all";
  ASSERT_EQ(Start("   "), 0);
  EXPECT_EQ(d, nullptr);
  ASSERT_NE(shell.Last(kDlCbFailed), nullptr);
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlBadDescriptor);
}

TEST_F(DlAgentTest, TypesAreOfferedNewestFirstAndRefusingAllEndsWith953) {
  const std::string dd = Dd(
      "<type>first/type</type><type>second/type</type><size>10</size><objectURI>o</objectURI>"
      "<installNotifyURI>http://n.example.test/r</installNotifyURI>");
  // One entry for each question, used in turn, so both types are refused.
  shell.answers[kDlCbTypeCheck] = {kDlTypeRefused, kDlTypeRefused};
  ASSERT_EQ(Start(dd), 0);
  ASSERT_EQ(shell.Codes(), (std::vector<int32_t>{kDlCbSizeCheck, kDlCbTypeCheck, kDlCbTypeCheck, kDlCbFetch}));
  // The type that stands last in the descriptor is offered first.
  EXPECT_EQ(shell.calls[1].type, "second/type");
  EXPECT_EQ(shell.calls[2].type, "first/type");
  EXPECT_EQ(shell.calls[3].body, "953 Non-Acceptable Content");
  Respond(204, "");
  ASSERT_NE(shell.Last(kDlCbFailed), nullptr);
  // Checked after the 204, because the callback does not go out before the report is done.
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlTypeRefused);

  // The second offered is accepted: the download goes on to the confirmation.
  shell.calls.clear();
  shell.answers[kDlCbTypeCheck] = {kDlTypeRefused, 0};
  // Holding the confirmation keeps the download alive, so `d` can still be read below.
  shell.answers[kDlCbConfirm] = {kDlStopped};
  ASSERT_EQ(Start(dd), 0);
  EXPECT_EQ(shell.Codes(), (std::vector<int32_t>{kDlCbSizeCheck, kDlCbTypeCheck, kDlCbTypeCheck, kDlCbConfirm}));
  // The index counts in the order of the offers: second/type is 0 and first/type is 1.
  EXPECT_EQ(d->typeIndex, 1u);
}

TEST_F(DlAgentTest, SizeCheckWithoutRoomEndsWith901AndReturnsTheAnswer) {
  shell.answers[kDlCbSizeCheck] = {-5};
  // The shell's own -5 comes back from Start, while the failure callback later carries kDlNoRoom.
  // The descriptor lives on until the report is answered.
  EXPECT_EQ(Start(Dd("<type>a/b</type><size>10</size><objectURI>o</objectURI><installNotifyURI>r</installNotifyURI>")),
            -5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(shell.Last(kDlCbFetch)->body, "901 Insufficient memory");
  Respond(200, "ok");
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlNoRoom);
  EXPECT_EQ(agent->first, nullptr);
}

TEST_F(DlAgentTest, AStopAtEachQuestionLeavesTheDownloadWaitingUntouched) {
  const std::string dd =
      Dd("<type>a/b</type><size>10</size><objectURI>http://o.example.test/obj</objectURI>");
  // Each question in turn is held; nothing moves until its answer comes as an
  // event, and events it does not wait for are refused without effect.
  struct Hold {
    int32_t code;
    uint32_t event;
  };
  for (const Hold h : {Hold{kDlCbSizeCheck, kDlEvSizeAnswer}, Hold{kDlCbTypeCheck, kDlEvTypeAnswer},
                       Hold{kDlCbConfirm, kDlEvConfirmAnswer}}) {
    SCOPED_TRACE(h.code);
    shell.calls.clear();
    shell.answers.clear();
    // Only this question is held; the others get the shell's default answer, so one late answer is
    // enough to reach the object fetch.
    shell.answers[h.code] = {kDlStopped};
    ASSERT_EQ(Start(dd), 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(shell.calls.back().code, h.code);
    const size_t before = shell.calls.size();
    // What a refused event must leave as it was.
    const uint32_t step = d->step, state = d->state, typeIndex = d->typeIndex, status = d->notifyStatus;
    for (uint32_t other = 0; other <= kDlEvFetchFailed; ++other) {
      if (other == h.event) continue;
      const int32_t zero = 0;
      CommHeaderInfo head{1, 0, 0, 200, 0, "a/b", nullptr, nullptr};
      CommBodyInfo body{1, 0, 0, nullptr};
      DlFetchFailure fail{1, nullptr, 0};
      DlCredentials creds{};
      // Each event gets a record of the type it expects, so a refusal is due to the event itself
      // and not to its data.
      const void* data = other == kDlEvHeader ? static_cast<const void*>(&head)
                         : other == kDlEvBody ? static_cast<const void*>(&body)
                         : other == kDlEvFetchFailed ? static_cast<const void*>(&fail)
                         : other == kDlEvCredentials ? static_cast<const void*>(&creds)
                                                     : &zero;
      EXPECT_EQ(dlHandleEvent(agent, other, d, data), kDlBadArgument) << other;
    }
    EXPECT_EQ(dlHandleEvent(agent, 99, d, &before), kDlBadArgument);
    EXPECT_EQ(shell.calls.size(), before);
    EXPECT_EQ(d->step, step);
    EXPECT_EQ(d->state, state);
    EXPECT_EQ(d->typeIndex, typeIndex);
    EXPECT_EQ(d->notifyStatus, status);
    // The late answer carries on to the object fetch.
    ASSERT_EQ(Answer(h.event, 0), 0);
    // Whichever question was held, the rest of the sequence runs within this one call. The
    // download is then left open, and the next round starts another beside it.
    ASSERT_NE(shell.Last(kDlCbFetch), nullptr);
    EXPECT_EQ(shell.Last(kDlCbFetch)->url, u"http://o.example.test/obj");
    EXPECT_EQ(d->state, kDlStateObject);
  }
  // A descriptor the agent does not hold is refused.
  DlDescriptor stranger{};
  const int32_t zero = 0;
  // Even a zeroed descriptor with a fitting event is refused, as it is not in the agent's list.
  EXPECT_EQ(dlHandleEvent(agent, kDlEvSizeAnswer, &stranger, &zero), kDlBadArgument);
}

TEST_F(DlAgentTest, AFullDownloadWithInfoPageIconAndReport) {
  const std::string dd = Dd(
      "<type>application/x-game</type><size>11</size><objectURI>../objects/game.bin</objectURI>"
      "<name>Game</name><description>About:</description><description>second</description>"
      "<infoURL>info.html</infoURL><iconURI>/icons/game.png</iconURI>"
      "<installNotifyURI>http://dl.example.test/notify?id=7&amp;x=1</installNotifyURI>"
      "<nextURL>thanks.html</nextURL>");
  ASSERT_EQ(Start(dd), 0);
  // The info page is fetched before the user is asked, because its text becomes part of the
  // confirmation.
  ASSERT_EQ(shell.Codes(), (std::vector<int32_t>{kDlCbSizeCheck, kDlCbTypeCheck, kDlCbFetch}));
  EXPECT_EQ(shell.calls[0].size, 11);
  EXPECT_EQ(shell.calls[2].url, u"http://dl.example.test/store/info.html");
  EXPECT_EQ(d->state, kDlStateInfo);
  // The info page's charset names its decoder: UTF-8 "é" becomes one unit.
  ASSERT_EQ(Header(200, "", "text/plain; charset=utf-8", 7), 0);
  ASSERT_EQ(Body("Caf", false), 0);
  ASSERT_EQ(Body("\xC3\xA9!", true), 0);
  // The end of the info page starts the icon fetch; the leading slash resolves against the root of
  // the host.
  EXPECT_EQ(shell.calls.back().url, u"http://dl.example.test/icons/game.png");
  EXPECT_EQ(d->state, kDlStateIcon);
  // The length 6 is given because the bytes contain a NUL, at which a plain literal would stop.
  Respond(200, std::string("\x89PNG\0\1", 6), "", "image/png");
  const dltest::DlCall* confirm = shell.Last(kDlCbConfirm);
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->icon, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(confirm->type, "image/png");
  // The first description with the text of the info page added; the second description element is
  // ignored.
  EXPECT_EQ(confirm->description, u"About:Caf\u00e9!");
  // Accepted: the object is fetched and handed over piece by piece.
  EXPECT_EQ(shell.calls.back().code, kDlCbFetch);
  EXPECT_EQ(shell.calls.back().url, u"http://dl.example.test/objects/game.bin");
  ASSERT_EQ(Header(200, "", "application/x-game", 11), 0);
  // The shell is told of the object's header before the first piece.
  EXPECT_EQ(shell.calls.back().code, kDlCbObjectHeader);
  ASSERT_EQ(Body("hello ", false), 0);
  ASSERT_EQ(Body("world", true), 0);
  EXPECT_EQ(shell.object, "hello world");
  // Then the report, and only its end brings code 10 and the next URL.
  const dltest::DlCall* report = &shell.calls.back();
  EXPECT_EQ(report->code, kDlCbFetch);
  EXPECT_EQ(report->body, "900 Success");
  // The &amp; of the XML has become a plain & in the address.
  EXPECT_EQ(report->url, u"http://dl.example.test/notify?id=7&x=1");
  EXPECT_EQ(d->state, kDlStateReportSent);
  ASSERT_EQ(Header(200), 0);
  // A good status on the report is not enough; the download succeeds when the report's body has
  // ended.
  EXPECT_EQ(shell.Count(kDlCbSucceeded), 0u);
  ASSERT_EQ(Body("", true), 0);
  const size_t n = shell.calls.size();
  ASSERT_GE(n, 2u);
  // The last two calls, in this order: the success first, then the next address.
  EXPECT_EQ(shell.calls[n - 2].code, kDlCbSucceeded);
  EXPECT_EQ(shell.calls[n - 2].error, 0);
  EXPECT_EQ(shell.calls[n - 1].code, kDlCbNextUrl);
  EXPECT_EQ(shell.calls[n - 1].url, u"http://dl.example.test/store/thanks.html");
  EXPECT_EQ(agent->first, nullptr);
}

TEST_F(DlAgentTest, InfoPageWithoutKnownCharsetIsWidenedAndLimitsHold) {
  const std::string dd = Dd(
      "<type>a/b</type><size>3</size><objectURI>o</objectURI><description>D</description>"
      "<infoURL>i</infoURL><iconURI>c</iconURI>");
  ASSERT_EQ(Start(dd), 0);
  // With a charset the agent does not know, each byte becomes one unit: 0xE9 turns into U+00E9.
  Respond(200, "\xE9t\xE9", "", "text/plain; charset=x-unknown");
  // Icon larger than the limit: announced, then a failed side fetch moves on.
  ASSERT_EQ(Header(200, "", "image/png", kDlSideResponseMax + 1), 0);
  // The announced length, one above the limit, is enough to drop the icon, although only a single
  // byte arrives.
  ASSERT_EQ(Body("x", true), 0);
  const dltest::DlCall* confirm = shell.Last(kDlCbConfirm);
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->description, u"D\u00e9t\u00e9");
  EXPECT_TRUE(confirm->icon.empty());

  // Received beyond the limit without an announced length: dropped too; a
  // failed info page goes to the icon, an error status too.
  shell.calls.clear();
  ASSERT_EQ(Start(dd), 0);
  ASSERT_EQ(Header(200, "", "text/plain", 0), 0);
  // Two pieces of half the limit plus one go beyond it only together, so the agent has to add up
  // what it receives.
  const std::string big(kDlSideResponseMax / 2 + 1, 'x');
  ASSERT_EQ(Body(big, false), 0);
  ASSERT_EQ(Body(big, true), 0);
  EXPECT_EQ(d->state, kDlStateIcon);
  Respond(404, "not found");
  confirm = shell.Last(kDlCbConfirm);
  ASSERT_NE(confirm, nullptr);
  // The page that grew too large is dropped whole, not cut, so the descriptor's own text stands
  // alone.
  EXPECT_EQ(confirm->description, u"D");
  EXPECT_TRUE(confirm->icon.empty());

  // A failed info fetch (event 7) goes to the icon; a failed icon to the confirmation.
  shell.calls.clear();
  shell.answers[kDlCbConfirm] = {kDlStopped};
  ASSERT_EQ(Start(dd), 0);
  // This failure comes before any header, the icon's after one; both just move the download on.
  ASSERT_EQ(Fail(-1), 0);
  EXPECT_EQ(d->state, kDlStateIcon);
  ASSERT_EQ(Header(200, "", "image/gif", 2), 0);
  ASSERT_EQ(Fail(-2), 0);
  EXPECT_EQ(shell.calls.back().code, kDlCbConfirm);
}

TEST_F(DlAgentTest, DecliningSendsUserCancelledAndCode2) {
  // Makes the shell decline when it is asked to confirm.
  shell.confirmWord = 1;
  ASSERT_EQ(Start(Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>")), 0);
  EXPECT_EQ(shell.calls.back().body, "902 User Cancelled");
  Respond(200, "");
  const dltest::DlCall* failed = shell.Last(kDlCbFailed);
  ASSERT_NE(failed, nullptr);
  // Declining counts as a failure with kDlUserStopped, reported to the server first.
  EXPECT_EQ(failed->error, kDlUserStopped);
  EXPECT_EQ(shell.Count(kDlCbSucceeded), 0u);
}

TEST_F(DlAgentTest, ReportAnswersAndFailures) {
  const std::string dd = Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>");
  struct Case {
    const char* what;
    uint32_t status;  // 0: the report's fetch fails (event 7)
    bool failAfterHeader;
    int32_t notifyError;
  };
  for (const Case& c : {Case{"200", 200, false, 0}, Case{"204", 204, false, 0},
                        Case{"500", 500, false, kDlNotifyNotAnswered}, Case{"404", 404, false, kDlNotifyNotAnswered},
                        Case{"fetch failed", 0, false, kDlNotifyNotAnswered},
                        Case{"failed after 200", 200, true, kDlNotifyNotAnswered}}) {
    SCOPED_TRACE(c.what);
    shell.calls.clear();
    ASSERT_EQ(Start(dd), 0);
    Respond(200, "abc");
    ASSERT_EQ(shell.calls.back().body, "900 Success");
    if (c.status == 0) {
      ASSERT_EQ(Fail(-0x90101), 0);
    } else if (c.failAfterHeader) {
      ASSERT_EQ(Header(c.status), 0);
      // The good header already sets the finished state, but the download stays open until the
      // body ends.
      EXPECT_EQ(d->state, kDlStateFinished);
      ASSERT_EQ(Fail(-0x90101), 0);
    } else {
      Respond(c.status, "body");
    }
    const dltest::DlCall* done = shell.Last(kDlCbSucceeded);
    ASSERT_NE(done, nullptr);
    // The object was stored, so the download succeeds in every row; a report that went wrong shows
    // only in the error of that callback.
    EXPECT_EQ(done->error, c.notifyError);
    EXPECT_EQ(agent->first, nullptr) << "the descriptor does not stay behind";
  }
}

TEST_F(DlAgentTest, ObjectFetchStatusesAndResults) {
  const std::string dd = Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>");
  struct Case {
    const char* what;
    uint32_t status;      // header status; 0: the fetch fails (event 7)
    int32_t failure;      // the event 7 error, or the object's result on the last piece
    const char* report;
    int32_t error;
    bool code9;
  };
  // What the store returns maps to 902 for a user stop, 901 for memory and 952 for other errors.
  // On the fetch side, 408 and a broken fetch give 903, a user stop 902, and other bad statuses
  // 954. kDlCbObjectFailed belongs to the fetch side alone.
  const std::vector<Case> cases = {
      {"stored", 200, 0, "900 Success", 0, false},
      {"store stopped", 200, kDlUserStopped, "902 User Cancelled", kDlUserStopped, false},
      {"store out of memory", 200, kDlOutOfMemory, "901 Insufficient memory", kDlOutOfMemory, false},
      {"store failed", 200, -77, "952 Device Aborted", -77, false},
      {"408", 408, 0, "903 Loss of Service", kDlFetchFailed, true},
      {"404", 404, 0, "954 Loader Error", kDlFetchFailed, true},
      {"302 without Location", 302, 0, "954 Loader Error", kDlFetchFailed, true},
      {"fetch failed", 0, -0x90101, "903 Loss of Service", -0x90101, true},
      {"fetch stopped", 0, kDlUserStopped, "902 User Cancelled", kDlUserStopped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.calls.clear();
    ASSERT_EQ(Start(dd), 0);
    if (c.status == 0) {
      ASSERT_EQ(Fail(c.failure), 0);
    } else {
      // The first piece is accepted with 0; the second answer, given on the last piece, is the
      // object's result.
      shell.answers[kDlCbObjectPiece] = {0, c.failure};
      ASSERT_EQ(Header(c.status, "HTTP/1.1 " + std::to_string(c.status) + " X\r\nServer: t\r\n\r\n"), 0);
      EXPECT_EQ(shell.Count(kDlCbObjectFailed), c.code9 ? 1u : 0u) << "code 9 goes out with the header";
      ASSERT_EQ(Body("ab", false), 0);
      ASSERT_EQ(Body("c", true), 0);
      shell.answers[kDlCbObjectPiece].clear();
      // The body of an error response still arrives, but none of it is passed to the shell as
      // object data.
      EXPECT_EQ(shell.Count(kDlCbObjectPiece), c.status == 200 ? 2u : 0u);
    }
    EXPECT_EQ(shell.Count(kDlCbObjectFailed), c.code9 ? 1u : 0u);
    if (c.code9) {
      EXPECT_EQ(shell.Last(kDlCbObjectFailed)->error, c.error);
    }
    ASSERT_EQ(shell.calls.back().code, kDlCbFetch);
    EXPECT_EQ(shell.calls.back().body, c.report);
    // Answers the report, after which the final callback can be checked.
    Respond(200, "");
    if (c.error == 0) {
      EXPECT_EQ(shell.Last(kDlCbSucceeded)->error, 0);
    } else {
      ASSERT_NE(shell.Last(kDlCbFailed), nullptr);
      EXPECT_EQ(shell.Last(kDlCbFailed)->error, c.error);
    }
    EXPECT_EQ(agent->first, nullptr);
  }
}

TEST_F(DlAgentTest, ObjectResultMayComeLater) {
  // The shell takes the first piece and holds its answer to the last one, as a shell does that is
  // still storing the object.
  shell.answers[kDlCbObjectPiece] = {0, kDlStopped};
  ASSERT_EQ(Start(kPlain), 0);
  ASSERT_EQ(Header(200), 0);
  ASSERT_EQ(Body("a", false), 0);
  ASSERT_EQ(Body("b", true), 0);
  EXPECT_EQ(d->step != 0, true);
  // The download waits for the object's result, so an answer to another question is refused.
  EXPECT_EQ(Answer(kDlEvConfirmAnswer, 0), kDlBadArgument);
  EXPECT_EQ(Answer(kDlEvObjectResult, 0), 0);
  // kPlain has no report address, so the result leads straight to success.
  EXPECT_EQ(shell.calls.back().code, kDlCbSucceeded);
  EXPECT_EQ(agent->first, nullptr);
}

TEST_F(DlAgentTest, CredentialRounds) {
  const std::string dd = Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>");
  // Without credentials: three questions, then 952 with the authentication code.
  ASSERT_EQ(Start(dd), 0);
  ASSERT_EQ(Header(401, "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"), 0);
  EXPECT_EQ(shell.Count(kDlCbCredentials), 0u) << "asked at the end of the 401 body";
  ASSERT_EQ(Body("denied", true), 0);
  // The shell has no logins to give, so all three questions are used up at the end of this single
  // 401.
  EXPECT_EQ(shell.Count(kDlCbCredentials), 3u);
  ASSERT_NE(shell.Last(kDlCbObjectFailed), nullptr);
  EXPECT_EQ(shell.Last(kDlCbObjectFailed)->error, kDlAuthFailed);
  EXPECT_EQ(shell.calls.back().body, "952 Device Aborted");
  Respond(200, "");
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlAuthFailed);

  // Wrong credentials three times: each 401 is one round; the fourth 401 ends it.
  shell.calls.clear();
  for (int i = 0; i < 3; ++i) shell.logins.push_back({u"user", u"bad"});
  ASSERT_EQ(Start(dd), 0);
  // Each of the first three 401s takes one login and starts one retry. The fourth finds no
  // question left and ends the download.
  for (int round = 0; round < 4; ++round) Respond(401, "no");
  EXPECT_EQ(shell.Count(kDlCbCredentials), 3u);
  EXPECT_EQ(shell.Count(kDlCbFetch), 5u) << "the first fetch, three retries and the report";
  EXPECT_EQ(shell.calls.back().body, "952 Device Aborted");
  Respond(200, "");

  // The right ones on the second round: the object is fetched with them.
  shell.calls.clear();
  // The first login is empty and starts no fetch; the agent asks again at once, so one 401 costs
  // two questions here.
  shell.logins = {{u"", u""}, {u"Aladdin", u"open sesame"}};
  ASSERT_EQ(Start(dd), 0);
  Respond(401, "");
  EXPECT_EQ(shell.Count(kDlCbCredentials), 2u);
  const dltest::DlCall* retry = shell.Last(kDlCbFetch);
  ASSERT_TRUE(retry->credentials);
  EXPECT_EQ(retry->user, u"Aladdin");
  EXPECT_EQ(retry->password, u"open sesame");
  // The retry goes to the same address as the first fetch.
  EXPECT_EQ(retry->url, u"http://dl.example.test/store/o");
  Respond(200, "obj");
  EXPECT_EQ(shell.object, "obj");
  Respond(200, "");
  EXPECT_EQ(shell.Last(kDlCbSucceeded)->error, 0);

  // A held question takes its record later; a cancelled one ends the download.
  shell.calls.clear();
  shell.answers[kDlCbCredentials] = {kDlStopped};
  ASSERT_EQ(Start(dd), 0);
  Respond(401, "");
  EXPECT_EQ(shell.calls.back().code, kDlCbCredentials);
  DlCredentials cancel{};
  // A nonzero error in the record means the user gave up, hence 902 and not the 952 of failed
  // logins.
  cancel.error = 1;
  ASSERT_EQ(dlHandleEvent(agent, kDlEvCredentials, d, &cancel), 0);
  EXPECT_EQ(shell.calls.back().body, "902 User Cancelled");
  Respond(200, "");

  // A record without its terminators is cut at 255 units.
  shell.calls.clear();
  shell.answers[kDlCbCredentials] = {kDlStopped};
  ASSERT_EQ(Start(dd), 0);
  Respond(401, "");
  DlCredentials full;
  // Overwrites the whole arrays, including the places where a terminator would stand.
  std::fill(std::begin(full.user), std::end(full.user), u'u');
  std::fill(std::begin(full.password), std::end(full.password), u'p');
  full.error = 0;
  ASSERT_EQ(dlHandleEvent(agent, kDlEvCredentials, d, &full), 0);
  EXPECT_EQ(shell.Last(kDlCbFetch)->user, std::u16string(255, u'u'));
  EXPECT_EQ(shell.Last(kDlCbFetch)->password, std::u16string(255, u'p'));
}

// An icon is optional: when the three questions are used up, the download goes on to the
// confirmation without it, where the object's fetch would have failed with 952.
TEST_F(DlAgentTest, SideFetchCredentialsMoveOnWhenUsedUp) {
  shell.answers[kDlCbConfirm] = {kDlStopped};
  ASSERT_EQ(Start(Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><iconURI>i.png</iconURI>")), 0);
  Respond(401, "");
  EXPECT_EQ(shell.Count(kDlCbCredentials), 3u);
  EXPECT_EQ(shell.calls.back().code, kDlCbConfirm);
  EXPECT_TRUE(shell.calls.back().icon.empty());
}

TEST_F(DlAgentTest, RedirectsAreFollowedUpToTheLimit) {
  const std::string dd = Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>");
  ASSERT_EQ(Start(dd), 0);
  // Relative Location, resolved against the request URL; HTTP and WSP header blocks.
  Respond(302, "moved", "HTTP/1.1 302 Found\r\nLocation: /a/b?c=1\r\n\r\n");
  // A leading slash replaces the whole path of the object's address, query included.
  EXPECT_EQ(shell.calls.back().url, u"http://dl.example.test/a/b?c=1");
  // WSP: the content type (text/html, 0x02) leads the block; Location is field 0x1C, a text string.
  std::string wspHead = "\x82\x9C";
  wspHead += "http://other.example.test/x";
  // Added on its own, as the end of a literal is not copied into the string; the NUL ends the text
  // field.
  wspHead += '\0';
  ASSERT_EQ(Header(301, wspHead, "text/html", 0, 1), 0);
  ASSERT_EQ(Body("", true), 0);
  EXPECT_EQ(shell.calls.back().url, u"http://other.example.test/x");
  // Two redirects came before, so these six bring the number to eight, the most that are followed.
  for (int i = 0; i < 6; ++i) Respond(303, "", "HTTP/1.1 303 See\r\nLocation: http://r.example.test/" + std::to_string(i) + "\r\n\r\n");
  EXPECT_EQ(shell.Count(kDlCbFetch), 9u) << "the object and eight redirects";
  Respond(200, "obj");
  EXPECT_EQ(shell.object, "obj");

  // Nine in a row fail with 954.
  shell.calls.clear();
  ASSERT_EQ(Start(dd), 0);
  // The count starts anew with each download: eight are followed and the ninth fails. These
  // Locations are relative, each resolved against the address before it.
  for (int i = 0; i < 9; ++i) Respond(302, "", "HTTP/1.1 302 Found\r\nLocation: next" + std::to_string(i) + "\r\n\r\n");
  EXPECT_EQ(shell.Count(kDlCbObjectFailed), 1u);
  EXPECT_EQ(shell.calls.back().body, "954 Loader Error");
  Respond(200, "");

  // A Location that is not a web address is not followed.
  shell.calls.clear();
  ASSERT_EQ(Start(dd), 0);
  Respond(302, "", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n");
  // The redirect is treated as a failed load, the same status as a 302 without a Location.
  EXPECT_EQ(shell.calls.back().body, "954 Loader Error");
  Respond(200, "");
}

// Every address of a descriptor is http or https: any other scheme makes it invalid, nothing
// of it is fetched, and the report goes only to a web address.
TEST_F(DlAgentTest, AddressesOtherThanWebOnesMakeTheDescriptorInvalid) {
  const std::string head = "<type>a/b</type><size>3</size>";
  struct Case {
    std::string inner;
    bool reported;  // the report goes out to the install-notify address
  };
  // Rows with a web notify address still send a report, even when another address is the bad one.
  // When the notify address itself is bad, the download fails without a report.
  const std::vector<Case> cases = {
      {head + "<objectURI>file:///secret</objectURI>", false},
      {head + "<objectURI>o</objectURI><infoURL>tel:123</infoURL>", false},
      {head + "<objectURI>o</objectURI><iconURI>javascript:alert(1)</iconURI>", false},
      {head + "<objectURI>mailto:a@b.c</objectURI><installNotifyURI>/notify</installNotifyURI>", true},
      {head + "<objectURI>o</objectURI><installNotifyURI>file:/notify</installNotifyURI>", false},
      {head + "<objectURI>o</objectURI><nextURL>tel:1</nextURL><installNotifyURI>/notify</installNotifyURI>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    shell.calls.clear();
    ASSERT_EQ(Start(Dd(c.inner)), 0);
    // The addresses are checked before the first question, so the shell is not even asked about
    // the size.
    EXPECT_EQ(shell.Last(kDlCbSizeCheck), nullptr);
    if (c.reported) {
      ASSERT_EQ(shell.Codes(), std::vector<int32_t>{kDlCbFetch});
      EXPECT_EQ(shell.calls[0].body, "905 Invalid descriptor");
      EXPECT_EQ(shell.calls[0].url, u"http://dl.example.test/notify");
      Respond(200, "");
    } else {
      EXPECT_EQ(shell.Last(kDlCbFetch), nullptr);
    }
    const dltest::DlCall* failed = shell.Last(kDlCbFailed);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, kDlBadDescriptor);
    EXPECT_FALSE(InList());
  }
}

TEST_F(DlAgentTest, NextUrlIsOfferedOnlyForWebAddresses) {
  struct Case {
    const char* next;
    const char16_t* offered;
  };
  for (const Case& c : {Case{"http://x.example.test/", u"http://x.example.test/"},
                        Case{"HTTPS://x.example.test/a", u"HTTPS://x.example.test/a"}, Case{"file:///secret", nullptr},
                        Case{"javascript:alert(1)", nullptr}, Case{"tel:123", nullptr}}) {
    SCOPED_TRACE(c.next);
    shell.calls.clear();
    // Declining ends the download within Start, since there is no report address. It also shows
    // that the next address is offered after a cancelled download too.
    shell.confirmWord = 1;
    ASSERT_EQ(Start(Dd(std::string("<type>a/b</type><size>3</size><objectURI>o</objectURI><nextURL>") + c.next +
                       "</nextURL>")),
              0);
    EXPECT_EQ(d, nullptr);
    const dltest::DlCall* next = shell.Last(kDlCbNextUrl);
    if (c.offered) {
      ASSERT_NE(next, nullptr);
      // The address is passed on as written; "HTTPS" in capitals is still recognised as a web
      // scheme.
      EXPECT_EQ(next->url, c.offered);
    } else {
      EXPECT_EQ(next, nullptr);
    }
  }
}

TEST_F(DlAgentTest, AFetchTheShellCannotStartFailsAtOnce) {
  // The first error meets the object fetch, the second the report that follows it.
  shell.answers[kDlCbFetch] = {-0xA0C08, -0x20601};
  ASSERT_EQ(Start(Dd("<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>")), 0);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(shell.Last(kDlCbObjectFailed)->error, -0xA0C08);
  // The object's error is kept; the one from the report does not replace it.
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, -0xA0C08);
  EXPECT_EQ(agent->first, nullptr);
}

TEST_F(DlAgentTest, TheAttributeWalk) {
  // Held at the first question, so the descriptor and its attributes stay alive to be read.
  shell.answers[kDlCbSizeCheck] = {kDlStopped};
  ASSERT_EQ(Start(Dd("  <name>\n   First name\n  </name>\n  <name>second</name>\n"
                     "  <vendor>A &amp; B</vendor><description>Hello <b>bold</b> world</description>\n"
                     "  <unknown><type>inside/unknown</type></unknown>\n"
                     "  <type>one/a</type>\n  <type>  </type>\n  <type>two/b</type>\n"
                     "  <size>-4</size><size>+12kB</size>\n"
                     "  <objectURI><![CDATA[obj?a=1&b=2]]></objectURI>\n"
                     "  <installParam>p</installParam><DDVersion>1.0</DDVersion>\n"
                     "  <iconURI>i</iconURI><infoURL>u</infoURL><nextURL>n</nextURL>\n")),
            0);
  ASSERT_NE(d, nullptr);
  const DlAttributes& a = d->attributes;
  // Blanks and line breaks around the text are trimmed, and the first of two names wins.
  EXPECT_EQ(W(a.name), u"First name");
  EXPECT_EQ(W(a.vendor), u"A & B");
  EXPECT_EQ(W(a.description), u"Hello") << "the first text of the element itself";
  EXPECT_EQ(W(a.objectUri), u"obj?a=1&b=2");
  EXPECT_EQ(W(a.installParam), u"p");
  EXPECT_EQ(W(a.ddVersion), u"1.0");
  EXPECT_EQ(W(a.iconUri), u"i");
  EXPECT_EQ(W(a.infoUrl), u"u");
  EXPECT_EQ(W(a.nextUrl), u"n");
  // -4 is passed over because it is not above 0; "+12kB" is read up to its first letter, which
  // gives 12.
  EXPECT_EQ(a.size, 12);
  std::vector<std::string> types;
  for (const DlTypeNode* t = a.types; t; t = t->next) types.push_back(t->type);
  // The list is newest first, the blank type is left out, and a type inside an unknown element
  // still counts.
  EXPECT_EQ(types, (std::vector<std::string>{"two/b", "one/a", "inside/unknown"}));
  EXPECT_EQ(shell.calls.back().size, 12);
}

TEST_F(DlAgentTest, ADescriptorCutAtEveryByteAndAnObjectInOneBytePieces) {
  const std::string dd = Dd(
      "<type>a/b</type><size>3</size><objectURI>o</objectURI><installNotifyURI>n</installNotifyURI>");
  // One held answer for each start is more than enough, so no cut descriptor gets past the size
  // question.
  shell.answers[kDlCbSizeCheck].assign(dd.size(), kDlStopped);
  // Starts at 1, because an empty body is refused by the return value and would fail the check for
  // 0.
  for (size_t n = 1; n < dd.size(); ++n) {
    const int32_t status = Start(dd.substr(0, n));
    ASSERT_EQ(status, 0) << n;
    if (d) {
      // A download that survives the cut is either waiting at the size question or has sent its
      // report; there is no third state. A null `d` means it failed at once.
      ASSERT_TRUE(d->step == 1 || d->state == kDlStateReportSent) << n;
    }
  }
  // Drops the held answers that were not used, so the full descriptor runs straight through to the
  // object fetch.
  shell.answers.clear();
  shell.calls.clear();
  ASSERT_EQ(Start(dd), 0);
  const std::string object = "0123456789abcdef";
  ASSERT_EQ(Header(200), 0);
  // Only the final byte is marked as last, so the object must not be finished before it.
  for (size_t i = 0; i < object.size(); ++i) ASSERT_EQ(Body(object.substr(i, 1), i + 1 == object.size()), 0);
  EXPECT_EQ(shell.object, object);
  EXPECT_EQ(shell.calls.back().body, "900 Success");
}

TEST_F(DlAgentTest, StatusTexts) {
  const char* text = nullptr;
  EXPECT_EQ(dlStatusText(953, &text), 0);
  EXPECT_STREQ(text, "Non-Acceptable Content");
  EXPECT_EQ(dlStatusText(904, &text), 0);
  EXPECT_STREQ(text, "Attribute mismatch");
  EXPECT_EQ(dlStatusText(906, &text), kDlUnknownStatus);
  // The text was set by the call for 904, so null here shows that an unknown status clears it.
  EXPECT_EQ(text, nullptr);
}

}  // namespace
