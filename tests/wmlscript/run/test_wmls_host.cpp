// The host interface against the display-engine double: calls into other
// units with their suspensions, the application events and their answers
// at once and later, WML variables, redraw, fetch refusals and dropped
// runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "wmls_display_double.h"
#include "wmls_host.h"
#include "wmls_interp.h"
#include "wmls_lib.h"
#include "wmls_test_run.h"
#include "wmls_test_units.h"

namespace {

using wmlstest::DisplayDouble;

// Runs script units against a display-engine double and checks what the host layer asks of it and
// what it does with the answers. A run that needs something from outside returns kWmlsSuspended
// and leaves a request; the answer resumes the run, and each finished run is recorded in
// display.ended. The WmlsHostCallUrl tests go through real suspended runs, while the
// WmlsHostEvents tests hand single requests straight to the host functions. Most tests also check
// that the pending list is empty afterwards, since a request left there would belong to no live
// run.
constexpr char kMainUrl[] = "http://srv.test/c/callurl.wmlsc#";
// Key of the callee unit in display.units; a fetched text is this URL followed by # and the call.
constexpr char kOtherUrl[] = "http://srv.test/c/other.wmls";

// Start appends the call text to kMainUrl, which already ends in #, and returns the code of the
// first stretch of the run, so a test that calls another unit sees kWmlsSuspended here and the
// result only in display.ended.
struct WmlsHostCallUrl : ::testing::Test {
  DisplayDouble display;
  wmlstest::Bytes main = wmlstest::ReadFixture("callurl.wmlsc");
  void SetUp() override {
    display.wantResults = true;
    display.units[kOtherUrl] = wmlstest::ReadFixture("other.wmlsc");
  }
  int32_t Start(const std::string& call) { return display.Call(main, kMainUrl + call); }
};

// Follows one call from start to end: the fetch is asked for, one unit load is pending, ServeUnits
// runs the callee and its end resumes the caller. The arguments give 1 + 2.5 = 3.5, and adding x
// makes the string 3.5x.
TEST_F(WmlsHostCallUrl, AsksForTheResolvedTextAndGetsTheResult) {
  ASSERT_EQ(Start("callG()"), kWmlsSuspended);
  ASSERT_EQ(display.fetched.size(), 1u);
  EXPECT_EQ(display.fetched[0], "http://srv.test/c/other.wmls#g(1,2.5,x)");
  ASSERT_EQ(display.Pending(), 1u);
  EXPECT_EQ(display.de.pendingScripts->kind, kWmlsRequestUnitLoad);
  EXPECT_EQ(display.ServeUnits(), 0);
  ASSERT_EQ(display.ended.size(), 2u);  // the callee, then the caller
  EXPECT_EQ(display.ended[1].code, 0);
  EXPECT_EQ(display.ended[1].result, "2:3.5x");
  EXPECT_TRUE(display.ended[1].redraw);
  EXPECT_EQ(display.Pending(), 0u);
}

// Each result becomes the first argument of the next call: 1 + 2 + 3 = 6, then 6 + 0 + 0 = 6, then
// 6 + 1 + 1 = 8. One ServeUnits call must therefore also serve the fetches that arise while it is
// serving.
TEST_F(WmlsHostCallUrl, ThreeSuspensionsInOneRunAndACalleeThatSuspends) {
  ASSERT_EQ(Start("three()"), kWmlsSuspended);
  EXPECT_EQ(display.ServeUnits(), 0);
  EXPECT_EQ(display.fetched,
            (std::vector<std::string>{"http://srv.test/c/other.wmls#g(1,2,3)",
                                      "http://srv.test/c/other.wmls#g(6,0,0)",
                                      "http://srv.test/c/other.wmls#g(6,1,1)"}));
  EXPECT_EQ(display.ended.back().result, "0:8");

  // Clearing the list makes sure that back() below belongs to this second run and not to the one
  // before.
  display.ended.clear();
  ASSERT_EQ(Start("viaWaiter()"), kWmlsSuspended);
  EXPECT_EQ(display.ServeUnits(), 0);
  EXPECT_EQ(display.ended.back().result, "0:7");
  EXPECT_EQ(display.Pending(), 0u);
}

// The fetch happens while nested waits for inner, so the resume has to bring back both frames:
// inner needs its local 3 to reach 3 + 5 = 8, and nested then computes 8 * 2 + 100 = 116.
TEST_F(WmlsHostCallUrl, SuspensionInsideACallResumesEveryFrame) {
  // inner(2): local 3, g(3,1,1) = 5, returns 8; nested: 8 * 2 + 100.
  ASSERT_EQ(Start("nested()"), kWmlsSuspended);
  EXPECT_EQ(display.fetched.back(), "http://srv.test/c/other.wmls#g(3,1,1)");
  EXPECT_EQ(display.ServeUnits(), 0);
  EXPECT_EQ(display.ended.back().result, "0:116");
}

// An exit in the callee does not stop the caller: it runs on to its own return value, but its
// record carries the exit flag.
TEST_F(WmlsHostCallUrl, CalleeExitSetsTheCallersFlagWithoutAResult) {
  ASSERT_EQ(Start("callBye()"), kWmlsSuspended);
  EXPECT_EQ(display.ServeUnits(), 0);
  const auto& caller = display.ended.back();
  EXPECT_TRUE(caller.exitFlag);
  EXPECT_EQ(caller.result, "2:after");
}

TEST_F(WmlsHostCallUrl, NestingEndsAtTheWaitingCallerBound) {
  ASSERT_EQ(Start("deepChain()"), kWmlsSuspended);
  display.ServeUnits();
  // The caller's fetch, then one per callee started below the bound.
  EXPECT_EQ(display.fetched.size(), kWmlsWaitingCallerLimit);
  // The refusal shows up in some run of the chain and not in the outermost caller, which ends last
  // and still returns 0, so all ended runs are searched for the code.
  bool refused = false;
  for (const auto& e : display.ended) refused = refused || e.code == kWmlsCallDepth;
  EXPECT_TRUE(refused);
  EXPECT_EQ(display.ended.back().code, 0);
  EXPECT_EQ(display.Pending(), 0u);
}

// A negative sendReply makes the double refuse the fetch, so the run ends inside Start instead of
// suspending, with the call-URL code and without a redraw.
TEST_F(WmlsHostCallUrl, RefusedSendEndsTheCallerAndLeavesNothingPending) {
  display.sendReply = -5;
  EXPECT_EQ(Start("callG()"), kWmlsCallUrlDone);
  EXPECT_EQ(display.Pending(), 0u);
  EXPECT_EQ(display.ended.back().code, kWmlsCallUrlDone);
  EXPECT_FALSE(display.ended.back().redraw);
}

TEST_F(WmlsHostCallUrl, UnknownEventCodeAndDroppedRunsFreeEverything) {
  ASSERT_EQ(Start("callG()"), kWmlsSuspended);
  WmlsRequest* r = display.TakeNewest();
  // The code is overwritten on an existing request because wmlsNewRequest returns null for an
  // unknown event and could not make one.
  r->body->eventCode = -5017;
  EXPECT_EQ(display.Resume(r), kWmlsUnknownEvent);
  // A run suspended two callers deep, dropped by a new page.
  ASSERT_EQ(Start("viaWaiter()"), kWmlsSuspended);
  WmlsRequest* first = display.TakeNewest();
  // A copy is needed here, as the call below starts another fetch, which adds to the list the text
  // comes from.
  std::string url = display.fetched.back();
  // Passing the first request as the waiting caller ties it to the callee's run. Only the callee's
  // own request is then on the pending list, and dropping that one has to release the caller along
  // with it.
  ASSERT_EQ(display.Call(display.units[kOtherUrl], url, first), kWmlsSuspended);
  EXPECT_EQ(display.Pending(), 1u);
  display.DropAll();
  EXPECT_EQ(display.Pending(), 0u);
}

// Turns a run suspended on CALL_URL into one suspended on another request,
// as a library function would leave it.
WmlsRequest* SuspendAs(DisplayDouble& display, int32_t eventCode) {
  WmlsRequest* callUrl = display.TakeNewest();
  // The new request takes over the context and the script call of the suspended run. The old one
  // is detached from the context before it is deleted, so that a single request refers to the run.
  WmlsRequest* r = wmlsNewRequest(eventCode);
  r->context = callUrl->context;
  r->scriptCall = callUrl->scriptCall;
  callUrl->context = nullptr;
  wmlsDeleteRequest(callUrl);
  return r;
}

// Each case suspends a fresh run, swaps its request for one of another kind and answers it; the
// answer then becomes the run's result. The event numbers only choose the switch branch, and a
// negative one is the refused form: -36 answers the prompt with flag 0 and no text, which gives
// invalid, and -38 reports 0 for the phone book, which gives an empty string.
TEST_F(WmlsHostCallUrl, LaterAnswersResumeTheRun) {
  struct Later {
    int32_t event;
    const char* result;
  };
  const std::vector<Later> cases = {
      {34, "2:"}, {35, "3:true"}, {36, "2:\xC3\xA9"}, {-36, "4:invalid"}, {37, "0:-133403"},
      {38, "0:-133407"}, {-38, "2:"},
  };
  for (const Later& c : cases) {
    display.ended.clear();
    ASSERT_EQ(Start("callG()"), kWmlsSuspended);
    int32_t code = 0;
    switch (c.event) {
      case 34: code = display.AlertClosed(SuspendAs(display, kWmlsEvAlert)); break;
      case 35: code = display.ConfirmAnswered(SuspendAs(display, kWmlsEvConfirm), 1); break;
      case 36: code = display.PromptAnswered(SuspendAs(display, kWmlsEvPrompt), 1, u"\u00e9"); break;
      case -36: code = display.PromptAnswered(SuspendAs(display, kWmlsEvPrompt), 0, nullptr); break;
      case 37: code = display.CallDone(1, SuspendAs(display, kWmlsEvMakeCall)); break;
      case 38: code = display.PhoneBookDone(1, SuspendAs(display, kWmlsEvAddPbEntry)); break;
      case -38: code = display.PhoneBookDone(0, SuspendAs(display, kWmlsEvAddPbEntry)); break;
    }
    EXPECT_EQ(code, 0) << c.event;
    ASSERT_FALSE(display.ended.empty());
    EXPECT_EQ(display.ended.back().result, c.result) << c.event;
  }
  // A null request is refused by both, but with different codes.
  EXPECT_EQ(display.AlertClosed(nullptr), kWmlsBadArgument);
  EXPECT_EQ(display.CallDone(0, nullptr), kWmlsNullArgument);
}

// A good status with the requested type gives the body as a string. A failing status gives the
// status itself as a string, with -1 turned into 408. A body of a type other than the requested
// text/plain gives the integer 200, so the script can tell it from text by its type.
TEST_F(WmlsHostCallUrl, LoadStringAnswers) {
  struct Answer {
    int32_t status;
    const char* type;
    const char* body;
    const char* result;
  };
  const std::vector<Answer> cases = {
      {200, "text/plain", "hello", "2:hello"},
      {404, nullptr, nullptr, "2:404"},
      {-1, nullptr, nullptr, "2:408"},
      {200, "image/png", "x", "0:200"},
  };
  for (const Answer& a : cases) {
    display.ended.clear();
    ASSERT_EQ(Start("callG()"), kWmlsSuspended);
    WmlsRequest* r = SuspendAs(display, kWmlsEvLoadString);
    // The request owns these strings and they are released with it, so they must come from the
    // heap and cannot be literals.
    r->body->loadString->url = strdup("http://srv.test/t.txt");
    r->body->loadString->requestedType = strdup("text/plain");
    ASSERT_EQ(wmlsHostLoadString(r), kWmlsWait);
    EXPECT_EQ(display.fetched.back(), "http://srv.test/t.txt");
    EXPECT_EQ(display.DeliverString(a.status, a.type, a.body), 0);
    EXPECT_EQ(display.ended.back().result, a.result) << a.status;
  }
}

// The requests made here have a script call but no context, which is enough to reach the display
// engine. The record belongs to the fixture and outlives the requests, which each test deletes
// itself.
struct WmlsHostEvents : ::testing::Test {
  DisplayDouble display;
  WmlsScriptCall record{};
  void SetUp() override { record.displayEngine = &display.de; }
  WmlsRequest* Make(int32_t event) {
    WmlsRequest* r = wmlsNewRequest(event);
    r->scriptCall = &record;
    return r;
  }
};

// The handler's reply decides the code: 0 means answered at once, kWmlsAppAnswerLater becomes
// kWmlsWait, and another value such as -77 comes back unchanged. Texts are UTF-8 in the request
// and UTF-16 in the event, so the bytes C3 A9 arrive as the single unit 00E9.
TEST_F(WmlsHostEvents, DialogsAnsweredAtOnceOrLater) {
  std::u16string seen;
  display.app[kWmlsAppEventAlert] = [&](void* data) {
    seen = static_cast<WmlsAlertEvent*>(data)->message;
    return 0;
  };
  WmlsRequest* alert = Make(kWmlsEvAlert);
  alert->body->dialog->message = strdup("h\xC3\xA9");
  EXPECT_EQ(wmlsHostAlert(alert), 0);
  EXPECT_EQ(seen, u"h\u00e9");
  EXPECT_EQ(alert->kind, kWmlsRequestAlert);
  display.app[kWmlsAppEventAlert] = [](void*) { return kWmlsAppAnswerLater; };
  EXPECT_EQ(wmlsHostAlert(alert), kWmlsWait);
  display.app[kWmlsAppEventAlert] = [](void*) { return -77; };
  // The old message is freed by hand before each replacement, because deleting the request
  // releases only the string it holds at that time.
  EXPECT_EQ(wmlsHostAlert(alert), -77);
  // An empty message shows empty; a missing one is refused unraised.
  free(alert->body->dialog->message);
  alert->body->dialog->message = strdup("");
  display.app[kWmlsAppEventAlert] = [&](void* data) {
    seen = static_cast<WmlsAlertEvent*>(data)->message;
    return 0;
  };
  EXPECT_EQ(wmlsHostAlert(alert), 0);
  EXPECT_EQ(seen, u"");
  free(alert->body->dialog->message);
  alert->body->dialog->message = nullptr;
  // With the earlier events cleared, an empty list proves that the missing message was refused
  // before the application saw it.
  display.events.clear();
  EXPECT_EQ(wmlsHostAlert(alert), kWmlsBadArgument);
  EXPECT_TRUE(display.events.empty());
  wmlsDeleteRequest(alert);

  WmlsRequest* confirm = Make(kWmlsEvConfirm);
  confirm->body->dialog->message = strdup("sure?");
  confirm->body->dialog->okLabel = strdup("");
  // Only the answer 1 counts as agreement; 2 and 0 both give flag 0. Starting with 2 and ending
  // with 0 also shows that the 1 in between does not stick.
  for (int32_t answer : {2, 1, 0}) {
    bool okNone = false;
    display.app[kWmlsAppEventConfirm] = [&](void* data) {
      auto* e = static_cast<WmlsConfirmEvent*>(data);
      okNone = e->okLabel == nullptr;
      e->answer = answer;
      return 0;
    };
    EXPECT_EQ(wmlsHostConfirm(confirm), 0);
    EXPECT_TRUE(okNone);  // an empty label goes as none
    EXPECT_EQ(confirm->body->dialog->answerFlag, answer == 1 ? 1 : 0) << answer;
  }
  display.app[kWmlsAppEventConfirm] = [](void*) { return kWmlsAppAnswerLater; };
  EXPECT_EQ(wmlsHostConfirm(confirm), kWmlsWait);
  wmlsDeleteRequest(confirm);

  WmlsRequest* prompt = Make(kWmlsEvPrompt);
  prompt->body->dialog->message = strdup("name?");
  prompt->body->dialog->defaultText = strdup("x");
  display.app[kWmlsAppEventPrompt] = [](void* data) {
    auto* e = static_cast<WmlsPromptEvent*>(data);
    // Three units hold two characters and the terminating zero. The handler hands the buffer over
    // in answerText and does not free it, so it is taken from the cutils allocator and not from
    // new or malloc.
    auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, 3, sizeof(char16_t)));
    text[0] = u'\u00e9';
    text[1] = u'!';
    text[2] = 0;
    e->answerText = text;
    // The flag is 1 only if the default text reached the event, so the check of answerFlag below
    // covers that text too.
    e->answerFlag = e->defaultText != nullptr && e->defaultText[0] == u'x' ? 1 : 0;
    return 0;
  };
  EXPECT_EQ(wmlsHostPrompt(prompt), 0);
  EXPECT_STREQ(prompt->body->dialog->answerText, "\xC3\xA9!");
  EXPECT_EQ(prompt->body->dialog->answerFlag, 1);
  // This handler leaves the event untouched, so the flag 1 from the previous prompt must be reset
  // to 0 and not kept.
  display.app[kWmlsAppEventPrompt] = [](void*) { return 0; };  // the shell's 0: nothing entered
  EXPECT_EQ(wmlsHostPrompt(prompt), 0);
  EXPECT_EQ(prompt->body->dialog->answerFlag, 0);
  wmlsDeleteRequest(prompt);
  EXPECT_EQ(wmlsHostPrompt(nullptr), kWmlsBadArgument);
}

// A failed call is not a failure of the host function: the reply -9 still returns code 0, and the
// script learns of it through the result kWmlsCallFailed. Only the later reply makes the run wait.
// The phone book entry follows the same rule with a result code of its own.
TEST_F(WmlsHostEvents, TelephonyReplies) {
  struct Reply {
    int32_t reply;
    int32_t code;
    int32_t result;
  };
  for (const Reply& r : std::vector<Reply>{{0, 0, 0}, {kWmlsAppCallLater, kWmlsWait, 0}, {-9, 0, kWmlsCallFailed}}) {
    WmlsRequest* call = Make(kWmlsEvMakeCall);
    call->body->telephony->number = strdup("123");
    display.app[kWmlsAppEventMakeCall] = [&](void*) { return r.reply; };
    EXPECT_EQ(wmlsHostMakeCall(call), r.code);
    EXPECT_EQ(call->body->telephony->result, r.result);
    wmlsDeleteRequest(call);
  }
  WmlsRequest* entry = Make(kWmlsEvAddPbEntry);
  entry->body->telephony->number = strdup("123");
  entry->body->telephony->name = strdup("");
  bool nameNone = false;
  // An empty name goes to the application as null, like the empty label of a confirm dialog.
  display.app[kWmlsAppEventAddPbEntry] = [&](void* data) {
    nameNone = static_cast<WmlsAddPbEntryEvent*>(data)->name == nullptr;
    return -9;
  };
  EXPECT_EQ(wmlsHostAddPBEntry(entry), 0);
  EXPECT_TRUE(nameNone);
  EXPECT_EQ(entry->body->telephony->result, kWmlsPhoneBookFailed);
  wmlsDeleteRequest(entry);
  display.app[kWmlsAppEventSendDtmf] = [](void* data) {
    return std::strcmp(static_cast<WmlsSendDtmfEvent*>(data)->digits, "12#") == 0 ? 0 : -1;
  };
  EXPECT_EQ(wmlsHostSendDTMF(&record, "12#"), 0);
  EXPECT_EQ(wmlsHostSendDTMF(&record, nullptr), kWmlsBadArgument);
  EXPECT_EQ(wmlsHostSendDTMF(nullptr, "1"), kWmlsBadArgument);
}

TEST_F(WmlsHostEvents, VariablesRedrawAndFetchRules) {
  DeContext* de = &display.de;
  EXPECT_EQ(wmlsHostSetVar("x", "a\tb\n$(y)", de), 0);
  char* got = wmlsHostGetVar("x", de);
  EXPECT_STREQ(got, "a\tb\n$(y)");  // what setVar stored, not substituted
  free(got);
  // A variable set to an empty text reads back as an empty string, while one that was never set
  // reads as null further down.
  EXPECT_EQ(wmlsHostSetVar("e", "", de), 0);
  got = wmlsHostGetVar("e", de);
  EXPECT_STREQ(got, "");
  free(got);
  EXPECT_EQ(wmlsHostSetVar("u", "\xC3\xA9", de), 0);
  EXPECT_EQ(display.Var("u"), "\xC3\xA9");
  // Tab and newline were accepted above, but another control character such as bell is refused. A
  // name must not be null, empty or begin with a digit.
  EXPECT_EQ(wmlsHostSetVar("x", "bell\x07", de), kWmlsBadVariable);
  EXPECT_EQ(wmlsHostSetVar("1x", "v", de), kWmlsBadVariable);
  EXPECT_EQ(wmlsHostSetVar("", "v", de), kWmlsBadVariable);
  EXPECT_EQ(wmlsHostSetVar(nullptr, "v", de), kWmlsBadVariable);
  EXPECT_EQ(wmlsHostGetVar("nope", de), nullptr);
  EXPECT_EQ(wmlsHostGetVar("", de), nullptr);
  // A new context clears the variables, so x, set above, is gone afterwards. Like the texts from
  // wmlsHostGetVar, the returned string is freed by the caller.
  char* fresh = wmlsHostNewContext(de);
  EXPECT_STREQ(fresh, "");
  free(fresh);
  EXPECT_EQ(wmlsHostGetVar("x", de), nullptr);

  WmlsRequest* refresh = Make(kWmlsEvRefresh);
  // The redraw is raised with the script reason, and the reason in the display engine is back at 0
  // when the call returns.
  EXPECT_EQ(wmlsHostRefresh(refresh), 0);
  EXPECT_EQ(display.redrawReasons, std::vector<uint32_t>{kWmlsRedrawReasonScript});
  EXPECT_EQ(de->redrawReason, 0u);
  EXPECT_STREQ(refresh->body->refreshMarker, "");
  wmlsDeleteRequest(refresh);

  // A remote script fetches no local file; a refused fetch leaves nothing
  // on the pending list; an empty URL fails.
  wmlstest::Loaded loaded = wmlstest::Load(wmlstest::ReadFixture("run.wmlsc"));
  ASSERT_EQ(loaded.status, 0);
  WmlsRequest* load = Make(kWmlsEvLoadString);
  // The file rule depends on where the script came from, so this request needs the context of a
  // loaded unit. The scheme is matched whatever its case, as the upper-case FILE shows.
  load->context = loaded.context.get();
  load->body->loadString->url = strdup("FILE:///etc/passwd");
  EXPECT_EQ(wmlsHostLoadString(load), kWmlsFileRefused);
  free(load->body->loadString->url);
  load->body->loadString->url = strdup("http://srv.test/t");
  display.sendReply = -3;
  EXPECT_EQ(wmlsHostLoadString(load), -3);
  EXPECT_EQ(display.Pending(), 0u);
  free(load->body->loadString->url);
  load->body->loadString->url = strdup("");
  EXPECT_EQ(wmlsHostLoadString(load), kWmlsBadArgument);
  EXPECT_EQ(wmlsHostLoadString(nullptr), kWmlsNullArgument);
  wmlsDeleteRequest(load);
  // An alert request carries neither a load-string nor a unit-load block, so both functions report
  // kWmlsNotFound.
  WmlsRequest* alert = Make(kWmlsEvAlert);
  EXPECT_EQ(wmlsHostLoadString(alert), kWmlsNotFound);
  EXPECT_EQ(wmlsHostLoadUnit(alert), kWmlsNotFound);
  wmlsDeleteRequest(alert);
}

// Calls whose arguments are all numbers and whose callee has no locals run
// in the caller's loop. A dialog two such calls deep, answered at once or
// later, must leave every frame and every caller's variables for the
// resume; a run that stops anywhere inside them (lowered step bounds) must
// end each call on its way out and leave nothing behind.
TEST(WmlsHostRun, DialogTwoNumberCallsDeepResumesEveryFrame) {
  // With a = 5, g returns 5 * 5 = 25, f adds 5 to make 30, and main adds its local 10 to make 40.
  // Each caller uses a variable after its call returns, so a frame lost over the dialog would
  // change the sum.
  wmlstest::UnitBuilder b;
  b.intConstant(10);
  b.intConstant(5);
  b.stringConstant("hi");
  b.name(0, "main");
  // main: x = 10; return f(5) + x.
  b.function(0, 1, {0x50, 0x40, 0x51, 0x61, 0xE0, 0x20, 0x3A});
  // f(a): return g(a) + a.
  b.function(1, 0, {0xE0, 0x62, 0xE0, 0x20, 0x3A});
  // g(a): Dialogs.alert("hi"); return a * a.
  b.function(1, 0, {0x52, 0x6A, kWmlsLibDialogs, 0x37, 0xE0, 0xE0, 0x22, 0x3A});
  const wmlstest::Bytes unit = b.build();
  const std::string url = "http://srv.test/c/u.wmlsc#main()";
  // The shell keeps the request of an alert it answers later.
  WmlsRequest* held = nullptr;
  // The handler stores the request in held on each alert, since AlertClosed needs it to resume the
  // run. It captures held by reference and later by value, so a handler keeps its own mode.
  auto answer = [&held](bool later) {
    return [&held, later](void* data) {
      held = static_cast<WmlsAlertEvent*>(data)->request;
      return later ? kWmlsAppAnswerLater : 0;
    };
  };
  for (bool later : {false, true}) {
    DisplayDouble display;
    display.wantResults = true;
    display.app[kWmlsAppEventAlert] = answer(later);
    int32_t code = display.Call(unit, url);
    if (later) {
      ASSERT_EQ(code, kWmlsSuspended);
      code = display.AlertClosed(held);
    }
    EXPECT_EQ(code, 0) << later;
    ASSERT_FALSE(display.ended.empty());
    EXPECT_EQ(display.ended.back().result, "0:40") << later;
    EXPECT_EQ(display.Pending(), 0u);
  }
  // Bounds of 1 to 24 steps stop the start or the resume at each
  // instruction in turn, inside both calls and outside them.
  bool finished = false;
  // The three functions have 7 + 5 + 7 = 19 instructions, so small bounds stop the run and the
  // largest should let it end; finished proves that this happened at least once.
  for (uint64_t steps = 1; steps <= 24; ++steps) {
    wmlstest::ScopedLimits limits({steps, kWmlsCallDepthLimit, kWmlsRunMemoryLimit, kWmlsWaitingCallerLimit});
    for (bool later : {false, true}) {
      DisplayDouble display;
      display.wantResults = true;
      display.app[kWmlsAppEventAlert] = answer(later);
      int32_t code = display.Call(unit, url);
      // The step bound may also be hit after the resume, so the code checked below is that of the
      // last stretch that ran.
      if (code == kWmlsSuspended) code = display.AlertClosed(held);
      ASSERT_TRUE(code == 0 || code == kWmlsStepLimit) << steps << " " << later;
      if (code == 0) {
        ASSERT_FALSE(display.ended.empty());
        EXPECT_EQ(display.ended.back().result, "0:40") << steps << " " << later;
        finished = true;
      }
      EXPECT_EQ(display.Pending(), 0u);
    }
  }
  EXPECT_TRUE(finished);
}

// A request body has at most the one block that fits its event, and a refresh has none of the
// four. An unknown event gives no request at all.
TEST(WmlsHostRequests, EachEventGetsItsBlock) {
  struct Kind {
    int32_t event;
    bool dialog, loadString, unitLoad, telephony;
  };
  for (const Kind& k : std::vector<Kind>{{kWmlsEvPrompt, true, false, false, false},
                                         {kWmlsEvAlert, true, false, false, false},
                                         {kWmlsEvLoadString, false, true, false, false},
                                         {kWmlsEvRefresh, false, false, false, false},
                                         {kWmlsEvCallUrl, false, false, true, false},
                                         {kWmlsEvAddPbEntry, false, false, false, true}}) {
    WmlsRequest* r = wmlsNewRequest(k.event);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->body->dialog != nullptr, k.dialog);
    EXPECT_EQ(r->body->loadString != nullptr, k.loadString);
    EXPECT_EQ(r->body->unitLoad != nullptr, k.unitLoad);
    EXPECT_EQ(r->body->telephony != nullptr, k.telephony);
    wmlsDeleteRequest(r);
  }
  EXPECT_EQ(wmlsNewRequest(-5017), nullptr);
  // The pointer starts at a made-up non-null value, which is never followed, to show that
  // wmlsResume sets it to null even when it refuses.
  WmlsScriptCall* out = reinterpret_cast<WmlsScriptCall*>(1);
  EXPECT_EQ(wmlsResume(nullptr, &out), kWmlsBadArgument);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(wmlsResume(wmlsNewRequest(kWmlsEvAlert), &out), kWmlsBadArgument);  // no context: freed
}

// An abort still ends with code 0, so only the missing redraw sets it apart from an exit or a
// normal return.
TEST(WmlsHostRun, AbortAppliesNothingExitApplies) {
  DisplayDouble display;
  wmlstest::Bytes unit = wmlstest::ReadFixture("run.wmlsc");
  EXPECT_EQ(display.Call(unit, "http://srv.test/c/run.wmlsc#abortNow()"), 0);
  EXPECT_FALSE(display.ended.back().redraw);
  EXPECT_EQ(display.Call(unit, "http://srv.test/c/run.wmlsc#exitNow()"), 0);
  EXPECT_TRUE(display.ended.back().redraw);
  EXPECT_EQ(display.Call(unit, "http://srv.test/c/run.wmlsc#loopSum(3)"), 0);
  EXPECT_TRUE(display.ended.back().redraw);
  // Without a # and a call text in the URL there is nothing to run.
  EXPECT_EQ(display.Call(unit, "http://srv.test/c/run.wmlsc"), kWmlsBadArgument);
}

}  // namespace
