// Script calls through the display engine: units compiled by kannel's
// wmlsc run on the real interpreter (exit, abort, calls into another unit
// fetched through the pending-script list, access pragmas); the runs that
// need the WMLScript libraries still to land (go, prev, dialogs, loadString,
// telephony) are played by the interpreter double.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cutils_charset.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_script.h"
#include "de_script_doubles.h"
#include "de_status.h"
#include "de_wmlvar.h"
#include "wmls_host.h"
#include "wmls_status.h"
#include "wmls_value.h"
#include "zdi_de.h"

namespace {

// Request kinds of a page task.
constexpr uint32_t kTaskKindTask = 0;
constexpr uint32_t kTaskKindRefresh = 2;

using detest::PageHarness;
using detest::ScriptPlay;
using detest::scriptDoubles;

constexpr const char* kWmlType = "text/vnd.wap.wml";
constexpr const char* kUnitType = "application/vnd.wap.wmlscriptc";

std::string Deck(const std::string& firstCardId) {
  std::string id = firstCardId.empty() ? "" : " id=\"" + firstCardId + "\"";
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
         "<wml><card" + id + " title=\"One\"><p>Hello</p></card><card id=\"second\"><p>Two</p></card></wml>";
}

// A display engine showing a deck.
struct Shown {
  PageHarness h;
  explicit Shown(const std::string& url = "http://srv.test/c/deck.wml", const std::string& cardId = "start") {
    detest::resetScriptDoubles();
    h.fetch(url);
    h.respond(kWmlType, Deck(cardId), {});
    h.fireUntilIdle();
    h.events().clear();
  }
  ~Shown() { detest::resetScriptDoubles(); }
  // Fetches the unit as a page, as a link to it does, and serves it.
  int32_t runPage(const std::string& url, const std::string& unit) {
    h.fetch(url);
    std::vector<int32_t> results = h.respond(kUnitType, unit, {});
    return results.back();
  }
  std::string var(const char* name) { return detest::wmlVarText(h.get(), name); }
};

// A content node in memory, as a fetched unit arrives.
struct Unit {
  DeDataNode node{};
  std::u16string uri;
  std::string bytes;
  Unit(const std::string& url, const std::string& body) : uri(detest::wide(url)), bytes(body) {
    node.uri = uri.data();
    node.body = bytes.data();
    node.length = static_cast<uint32_t>(bytes.size());
    node.httpStatus = 200;
  }
};

TEST(ScriptCall, ReferringUrlIsThePageWithTheFirstCard) {
  struct Case {
    const char* page;
    const char* cardId;
    const char* referrer;
  } cases[] = {
      {"http://srv.test/c/deck.wml", "start", "http://srv.test/c/deck.wml#start"},
      {"http://srv.test/c/deck.wml", "", "http://srv.test/c/deck.wml"},
      {"http://srv.test/c/deck.wml#second", "start", "http://srv.test/c/deck.wml#second"},
  };
  for (const Case& c : cases) {
    Shown s(c.page, c.cardId);
    scriptDoubles().plays.push_back(ScriptPlay{});
    Unit unit("http://srv.test/c/s.wmlsc#f()", "x");
    EXPECT_EQ(deCallWMLScript(nullptr, &unit.node, s.h.get()), 0);
    ASSERT_EQ(scriptDoubles().referrers.size(), 1u) << c.page;
    EXPECT_EQ(scriptDoubles().referrers[0], c.referrer);
    EXPECT_EQ(scriptDoubles().scriptUrls[0], "http://srv.test/c/s.wmlsc#f()");
  }
}

TEST(ScriptCall, ScriptUrlWithoutCallIsRefused) {
  Shown s;
  Unit unit("http://srv.test/c/s.wmlsc", "x");
  EXPECT_EQ(deCallWMLScript(nullptr, &unit.node, s.h.get()), kDeScriptBadArgument);
  EXPECT_TRUE(scriptDoubles().referrers.empty());
}

// Real units: exit counts as finished (the card is shown again), abort ends
// without any navigation, a unit whose pragmas refuse the deck is -0x20203.
TEST(ScriptCall, RealUnitsEndByExitAbortOrRefusal) {
  struct Case {
    const char* unit;
    const char* call;
    int32_t result;
    bool redrawn;
  } cases[] = {
      {"calls.wmlsc", "quit()", 0, true},
      {"calls.wmlsc", "stop()", 0, false},
      {"calls.wmlsc", "missing()", kWmlsNoSuchFunction, false},
      {"locked.wmlsc", "f()", kDeAccessDenied, false},
  };
  for (const Case& c : cases) {
    Shown s;
    std::string unit = detest::readFixture(std::string("scripts/") + c.unit);
    ASSERT_FALSE(unit.empty());
    std::string url = std::string("http://srv.test/c/") + c.unit + "#" + c.call;
    s.h->taskState = 0;
    // The body in two pieces: nothing runs before it is complete.
    s.h.fetch(url);
    EXPECT_EQ(s.h.first(kUnitType, unit.substr(0, 7), true), 0);
    EXPECT_TRUE(scriptDoubles().scriptUrls.empty());
    EXPECT_EQ(s.h.more(unit.substr(7), false), c.result) << c.call;
    EXPECT_EQ(s.h->taskState, c.redrawn ? kDeTaskStateScript : 0u) << c.call;
    EXPECT_TRUE(scriptDoubles().tasks.empty());
    EXPECT_EQ(s.h->pendingScripts, nullptr);
    // The script's page load ended.
    EXPECT_EQ(s.h.of(kDeAppEventEndOfPage).size(), 1u) << c.call;
  }
}

// A unit calling another: the call waits on the pending-script list, the
// fetched unit runs with the caller's holder, and its result resumes the
// caller, which then exits.
TEST(ScriptCall, CallIntoAnotherUnitResumesTheCaller) {
  Shown s;
  std::string calls = detest::readFixture("scripts/calls.wmlsc");
  std::string inner = detest::readFixture("scripts/inner.wmlsc");
  s.h->taskState = 0;
  EXPECT_EQ(s.runPage("http://srv.test/c/calls.wmlsc#outer()", calls), 0);
  ASSERT_NE(s.h->pendingScripts, nullptr);
  EXPECT_EQ(s.h->pendingScripts->kind, kWmlsRequestUnitLoad);
  auto requests = s.h.of(kDeAppEventRequest);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].url, "http://srv.test/c/inner.wmlsc#twice(21)");
  EXPECT_EQ(s.h->taskState, 0u);
  // The fetched unit answers the waiting call.
  EXPECT_EQ(s.h.respond(kUnitType, inner, {}).back(), 0);
  EXPECT_EQ(s.h->pendingScripts, nullptr);
  EXPECT_EQ(s.h->taskState, kDeTaskStateScript);
}

// A unit called from a unit answers to the calling unit's address, not the
// deck's: a unit of another site started by the deck cannot lend it the
// deck's rights to a unit locked to the deck's domain.
TEST(ScriptCall, CalledUnitIsCheckedAgainstTheCallingUnit) {
  Shown s("http://other.test/c/deck.wml");
  std::string calls = detest::readFixture("scripts/calls.wmlsc");
  std::string locked = detest::readFixture("scripts/locked.wmlsc");
  EXPECT_EQ(s.runPage("http://evil.test/x/calls.wmlsc#outer()", calls), 0);
  ASSERT_NE(s.h->pendingScripts, nullptr);
  s.h.respond(kUnitType, locked, {});
  EXPECT_EQ(s.h->pendingScripts, nullptr);
  const auto& referrers = scriptDoubles().referrers;
  ASSERT_EQ(referrers.size(), 2u);
  EXPECT_EQ(referrers[0], "http://other.test/c/deck.wml#start");
  EXPECT_EQ(referrers[1], "http://evil.test/x/calls.wmlsc#outer()");
}

// Units calling units: each level waits for the next; past the limit of
// waiting callers the deepest start ends as nested too deep and the chain
// unwinds without leaking.
TEST(ScriptCall, ChainOfCallsUnwindsAndIsBounded) {
  struct Case {
    int depth;
    bool exits;
  } cases[] = {{3, true}, {12, false}};
  std::string calls = detest::readFixture("scripts/calls.wmlsc");
  std::string inner = detest::readFixture("scripts/inner.wmlsc");
  for (const Case& c : cases) {
    Shown s;
    s.h->taskState = 0;
    EXPECT_EQ(s.runPage("http://srv.test/c/calls.wmlsc#deep(" + std::to_string(c.depth) + ")", calls), 0);
    int served = 0;
    while (s.h->pendingScripts != nullptr && served < 20) {
      s.h.respond(kUnitType, inner, {});
      ++served;
    }
    EXPECT_EQ(s.h->pendingScripts, nullptr) << c.depth;
    EXPECT_EQ(s.h->taskState, c.exits ? kDeTaskStateScript : 0u) << c.depth;
    EXPECT_LE(served, static_cast<int>(kWmlsWaitingCallerLimit) + 1);
  }
}

// A unit that answers a waiting call but cannot start (its address lost
// the call, say after a redirect) ends the waiting run instead of leaving
// it to wait for ever.
TEST(ScriptCall, UnitThatCannotStartEndsItsCaller) {
  Shown s;
  EXPECT_EQ(s.runPage("http://srv.test/c/calls.wmlsc#outer()", detest::readFixture("scripts/calls.wmlsc")), 0);
  ASSERT_NE(s.h->pendingScripts, nullptr);
  Unit moved("http://srv.test/c/inner.wmlsc", detest::readFixture("scripts/inner.wmlsc"));
  EXPECT_EQ(deHandleScriptContent(&moved.node, s.h.get()), kDeScriptBadArgument);
  EXPECT_EQ(s.h->pendingScripts, nullptr);
}

// A new page drops a run that waits for content.
TEST(ScriptCall, NewPageDropsWaitingRuns) {
  Shown s;
  EXPECT_EQ(s.runPage("http://srv.test/c/calls.wmlsc#outer()", detest::readFixture("scripts/calls.wmlsc")), 0);
  ASSERT_NE(s.h->pendingScripts, nullptr);
  s.h.fetch("http://srv.test/c/other.wml");
  EXPECT_EQ(s.h->pendingScripts, nullptr);
}

// What a finished script asks for: go (resolved against the page, sent as a
// task while the script-navigation flag is up), prev, or a redraw; a go with
// an empty address and a prev redraws and does not go back.
TEST(ScriptResult, GoPrevOrRedraw) {
  struct Case {
    bool go;
    const char* url;
    bool prev;
    bool exitFlag;
    int32_t status;
    const char* task;  // "" none
    bool prevRun;
    bool redraw;
  } cases[] = {
      {true, "next.wml#x", false, false, 0, "http://srv.test/c/next.wml#x", false, false},
      {true, "#second", true, false, 0, "#second", false, false},
      {true, "", true, false, 0, "", false, true},
      {false, "", true, false, 0, "", true, false},
      {false, "", false, false, 0, "", false, true},
      {true, "next.wml", false, true, kWmlsRunAborted, "http://srv.test/c/next.wml", false, false},
      {true, "next.wml", false, false, kWmlsRunAborted, "", false, false},  // abort: nothing
      {true, "file:///etc/passwd", false, false, 0, "", false, false},    // a remote page: no local file
  };
  for (const Case& c : cases) {
    Shown s;
    ScriptPlay play;
    play.go = c.go;
    play.goUrl = c.url;
    play.prev = c.prev;
    play.exitFlag = c.exitFlag;
    play.status = c.status;
    scriptDoubles().plays.push_back(play);
    s.h->taskState = 0;
    int32_t result = s.runPage("http://srv.test/c/s.wmlsc#f()", "unit");
    bool local = std::string(c.url).rfind("file:", 0) == 0;
    EXPECT_EQ(result, local ? kDeAccessDenied : 0) << c.url;
    if (c.task[0] != 0) {
      ASSERT_EQ(scriptDoubles().tasks.size(), 1u) << c.url;
      EXPECT_EQ(scriptDoubles().tasks[0].url, c.task);
      EXPECT_EQ(scriptDoubles().tasks[0].kind, kTaskKindTask);
      EXPECT_EQ(scriptDoubles().scriptNavigation[0], 1);
      EXPECT_EQ(s.h->scriptNavigation, 0);
    } else {
      EXPECT_TRUE(scriptDoubles().tasks.empty()) << c.url;
    }
    EXPECT_EQ(scriptDoubles().prevTasks.size(), c.prevRun ? 1u : 0u) << c.url;
    EXPECT_EQ(s.h->taskState, c.redraw ? kDeTaskStateScript : 0u) << c.url;
  }
}

TEST(ScriptResult, RedrawAfterAnEntryTaskIsMarked) {
  Shown s;
  scriptDoubles().plays.push_back(ScriptPlay{});
  s.h->entryHandled = 1;
  s.h->taskState = 0;
  EXPECT_EQ(s.runPage("http://srv.test/c/s.wmlsc#f()", "unit"), 0);
  EXPECT_EQ(s.h->redrawAfterEntry, 1);
  EXPECT_EQ(s.h->taskState, 0u);
}

// Dialogs and telephony answered later through events 34-38.
TEST(ScriptAnswers, LaterAnswersResumeTheScript) {
  struct Case {
    int32_t suspendOn;
    int32_t appEvent;
    int32_t later;
    int32_t event;
    int32_t answer;
    const char16_t* text;
    const char* seen;
  } cases[] = {
      {kWmlsEvPrompt, kWmlsAppEventPrompt, kWmlsAppAnswerLater, kDeEventPromptAnswer, 1, u"J\u00fcrgen", "J\xc3\xbcrgen"},
      {kWmlsEvPrompt, kWmlsAppEventPrompt, kWmlsAppAnswerLater, kDeEventPromptAnswer, 1, nullptr, ""},
      {kWmlsEvPrompt, kWmlsAppEventPrompt, kWmlsAppAnswerLater, kDeEventPromptAnswer, 0, u"typed", "invalid"},
      {kWmlsEvConfirm, kWmlsAppEventConfirm, kWmlsAppAnswerLater, kDeEventConfirmAnswer, 1, nullptr, "true"},
      {kWmlsEvConfirm, kWmlsAppEventConfirm, kWmlsAppAnswerLater, kDeEventConfirmAnswer, 7, nullptr, "false"},
      {kWmlsEvAlert, kWmlsAppEventAlert, kWmlsAppAnswerLater, kDeEventAlertAnswer, 0, nullptr, ""},
      {kWmlsEvMakeCall, kWmlsAppEventMakeCall, kWmlsAppCallLater, kDeEventMakeCallAnswer, 0, nullptr, "0"},
      {kWmlsEvMakeCall, kWmlsAppEventMakeCall, kWmlsAppCallLater, kDeEventMakeCallAnswer, 5, nullptr, "-133403"},
      {kWmlsEvAddPbEntry, kWmlsAppEventAddPbEntry, kWmlsAppCallLater, kDeEventPhoneBookAnswer, 0, nullptr, "0"},
      {kWmlsEvAddPbEntry, kWmlsAppEventAddPbEntry, kWmlsAppCallLater, kDeEventPhoneBookAnswer, 1, nullptr, "-133407"},
  };
  for (const Case& c : cases) {
    Shown s;
    ScriptPlay play;
    play.suspendOn = c.suspendOn;
    play.resultVariable = "got";
    play.go = true;
    play.goUrl = "#second";
    scriptDoubles().plays.push_back(play);
    s.h.answer(c.appEvent, c.later);
    EXPECT_EQ(s.runPage("http://srv.test/c/s.wmlsc#f()", "unit"), 0);
    WmlsRequest* holder = scriptDoubles().lastHolder;
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(scriptDoubles().tasks.empty()) << "nothing happens while the dialog is open";
    int32_t status;
    DeAlertAnswer alert{holder};
    DeConfirmAnswer confirm{holder, c.answer};
    DePromptAnswer prompt{holder, c.answer, c.text};
    DeTelephonyAnswer telephony{c.answer, holder};
    void* record = c.event == kDeEventAlertAnswer     ? static_cast<void*>(&alert)
                   : c.event == kDeEventConfirmAnswer ? static_cast<void*>(&confirm)
                   : c.event == kDeEventPromptAnswer  ? static_cast<void*>(&prompt)
                                                      : static_cast<void*>(&telephony);
    status = zdi_DESetEvent(s.h.get(), c.event, record);
    EXPECT_EQ(status, 0) << c.event;
    ASSERT_EQ(scriptDoubles().answers.size(), 1u);
    EXPECT_EQ(scriptDoubles().answers[0], c.seen) << c.event;
    EXPECT_EQ(s.var("got"), c.seen);
    ASSERT_EQ(scriptDoubles().tasks.size(), 1u);
    EXPECT_EQ(scriptDoubles().tasks[0].url, "#second");
  }
}

TEST(ScriptAnswers, AnswersWithoutTheirHolderAreRefused) {
  Shown s;
  DeAlertAnswer alert{nullptr};
  DeConfirmAnswer confirm{nullptr, 1};
  DePromptAnswer prompt{nullptr, 1, u"x"};
  DeTelephonyAnswer telephony{0, nullptr};
  EXPECT_EQ(zdi_DESetEvent(s.h.get(), kDeEventAlertAnswer, &alert), kDeScriptBadArgument);
  EXPECT_EQ(zdi_DESetEvent(s.h.get(), kDeEventConfirmAnswer, &confirm), kDeScriptBadArgument);
  EXPECT_EQ(zdi_DESetEvent(s.h.get(), kDeEventPromptAnswer, &prompt), kDeScriptBadArgument);
  EXPECT_EQ(zdi_DESetEvent(s.h.get(), kDeEventMakeCallAnswer, &telephony), kDeScriptNoHolder);
  EXPECT_EQ(zdi_DESetEvent(s.h.get(), kDeEventPhoneBookAnswer, &telephony), kDeScriptNoHolder);
  EXPECT_EQ(deAlertAnswer(nullptr, s.h.get()), kDeScriptBadArgument);
  EXPECT_EQ(deMakeCallAnswer(nullptr, s.h.get()), kDeScriptNoHolder);
  // A holder of another kind is no answer to a dialog.
  WmlsRequest* call = wmlsNewRequest(kWmlsEvMakeCall);
  DePromptAnswer wrong{call, 1, u"x"};
  EXPECT_EQ(dePromptAnswer(&wrong, s.h.get()), kDeScriptBadArgument);
  DeTelephonyAnswer wrongTel{0, wmlsNewRequest(kWmlsEvPrompt)};
  EXPECT_EQ(deMakeCallAnswer(&wrongTel, s.h.get()), kDeScriptNoHolder);
  wmlsDeleteRequest(call);
  wmlsDeleteRequest(wrongTel.holder);
}

// loadString: the fetched text goes to the holder with its status; a body
// only with status 200.
TEST(ScriptContent, LoadStringGetsBodyAndStatus) {
  struct Case {
    uint32_t status;
    const char* body;
    const char* seen;
  } cases[] = {
      {200, "hello world", "text/plain|hello world"},
      {200, "", "text/plain|"},
      {404, "<html>not found</html>", "404"},
  };
  for (const Case& c : cases) {
    Shown s;
    ScriptPlay play;
    play.suspendOn = kWmlsEvLoadString;
    play.loadUrl = "http://srv.test/c/text.txt";
    play.resultVariable = "got";
    scriptDoubles().plays.push_back(play);
    EXPECT_EQ(s.runPage("http://srv.test/c/s.wmlsc#f()", "unit"), 0);
    ASSERT_NE(s.h->pendingScripts, nullptr);
    auto requests = s.h.of(kDeAppEventRequest);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "http://srv.test/c/text.txt");
    s.h.respond("text/plain", c.body, {1}, c.status);
    EXPECT_EQ(s.h->pendingScripts, nullptr);
    ASSERT_EQ(scriptDoubles().answers.size(), 1u);
    EXPECT_EQ(scriptDoubles().answers[0], c.seen);
  }
}

// Content goes to the holder that asked for its URL (the oldest of equal
// ones), else to the newest; an empty list or an unknown kind is refused.
TEST(ScriptContent, ContentFindsItsHolder) {
  Shown s;
  auto holderFor = [&](const char* url) {
    WmlsRequest* r = wmlsNewRequest(kWmlsEvLoadString);
    r->kind = kWmlsRequestLoadString;
    r->body->loadString->url = strdup(url);
    deAddPendingScriptCall(s.h.get(), r);
    return r;
  };
  Unit none("http://srv.test/x.txt", "x");
  EXPECT_EQ(deHandleScriptContent(&none.node, s.h.get()), kDeScriptBadArgument);
  WmlsRequest* a = holderFor("http://srv.test/a.txt");
  WmlsRequest* b1 = holderFor("http://srv.test/b.txt");
  WmlsRequest* b2 = holderFor("http://srv.test/b.txt");
  // A holder the interpreter did not make cannot resume: each is dropped
  // after its answer, and the order shows which one went.
  Unit forB("http://srv.test/b.txt#frag", "b");
  deHandleScriptContent(&forB.node, s.h.get());
  EXPECT_EQ(s.h->pendingScripts, b2);
  EXPECT_EQ(b2->next, a);
  Unit other("http://srv.test/z.txt", "z");
  deHandleScriptContent(&other.node, s.h.get());
  EXPECT_EQ(s.h->pendingScripts, a);
  (void)b1;
  WmlsRequest* odd = wmlsNewRequest(kWmlsEvPrompt);
  odd->kind = kWmlsRequestPrompt;
  deAddPendingScriptCall(s.h.get(), odd);
  EXPECT_EQ(deHandleScriptContent(&other.node, s.h.get()), kDeScriptBadArgument);
  EXPECT_EQ(s.h->pendingScripts, a);
}

}  // namespace
