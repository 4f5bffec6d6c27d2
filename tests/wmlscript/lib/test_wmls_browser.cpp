// The WMLBrowser, Dialogs and WTAPublic libraries against the
// display-engine double: variables read back as set, navigation requests,
// the context and the current card, refresh, and every dialog and telephony
// function answered at once, answered later, refused and called with
// arguments of the wrong type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "wmls_browser.h"
#include "wmls_display_double.h"
#include "wmls_host.h"
#include "wmls_test_lib.h"
#include "wmls_test_units.h"

namespace {

using wmlstest::DisplayDouble;
using wmlstest::LibContext;

struct WmlsBrowserLib : ::testing::Test {
  DisplayDouble display;
  LibContext ctx{&display.de};
  std::string Browser(const char* f, const std::vector<std::string>& args = {}) {
    return ctx.Call(kWmlsLibWmlBrowser, f, args);
  }
};

// Each row sets a name and at once reads the same name back, so a refused set shows in both
// columns. With a well-formed name the read finds an unset variable and gives the empty string;
// with a malformed name the read is invalid too.
TEST_F(WmlsBrowserLib, VariablesReadBackAsSet) {
  struct Row {
    const char* name;
    const char* value;
    const char* set;
    const char* read;
    const char* why = "";
  };
  // Tab and newline are accepted in a value but the control character 0x07 is not. The numbers 5
  // and 2.5 come back as strings, while true comes back as a boolean. An invalid value is refused,
  // yet its name "v" stays readable as unset.
  const std::vector<Row> rows = {
      {"s:a", "s:a$b", "b:true", "s:a$b", "read back without substitution"},
      {"s:u", "s:\xC3\xA9", "b:true", "s:\xC3\xA9", "UTF-8 both ways"},
      {"s:e", "s:", "b:true", "s:", "an empty value is set"},
      {"s:t", "s:a\tb\nc", "b:true", "s:a\tb\nc"},
      {"s:bell", "s:x\x07", "I", "s:"},
      {"s:n", "i:5", "b:true", "s:5"},
      {"s:f", "f:2.5", "b:true", "s:2.5"},
      {"s:b", "b:true", "b:true", "b:true"},
      {"s:v", "I", "I", "s:"},
      {"s:1a", "s:x", "I", "I"},
      {"i:5", "s:x", "I", "I"},
      {"s:_ok9", "s:fine", "b:true", "s:fine"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Browser("setVar", {r.name, r.value}), r.set) << r.name << " " << r.why;
    EXPECT_EQ(Browser("getVar", {r.name}), r.read) << r.name << " " << r.why;
  }
  // Looks into the store itself, past getVar, to show that it holds the same UTF-8 bytes.
  EXPECT_EQ(display.Var("u"), "\xC3\xA9");
  // An unset name is not an error, but a malformed one is: a leading digit, no characters, a
  // hyphen, or an argument that is not a string.
  EXPECT_EQ(Browser("getVar", {"s:unset"}), "s:");
  EXPECT_EQ(Browser("getVar", {"s:1x"}), "I");
  EXPECT_EQ(Browser("getVar", {"s:"}), "I");
  EXPECT_EQ(Browser("getVar", {"s:a-b"}), "I");
  EXPECT_EQ(Browser("getVar", {"b:true"}), "I");

  // newContext empties the store.
  EXPECT_EQ(Browser("newContext"), "s:");
  EXPECT_EQ(Browser("getVar", {"s:a"}), "s:");
  EXPECT_EQ(display.Var("u"), "");
  // Without a display engine nothing is stored and nothing read.
  LibContext alone;
  // The two functions that change the store report invalid here, while getVar treats the
  // well-formed name as unset.
  EXPECT_EQ(alone.Call(kWmlsLibWmlBrowser, "setVar", {"s:a", "s:x"}), "I");
  EXPECT_EQ(alone.Call(kWmlsLibWmlBrowser, "getVar", {"s:a"}), "s:");
  EXPECT_EQ(alone.Call(kWmlsLibWmlBrowser, "newContext", {}), "I");
}

// The calls share one ctx, so the flags and the URL carry over from step to step. Each accepted
// call sets its own flag and clears the other's. A refused go must change neither: after go(5) the
// URL is still "x" and goFlag still 1.
TEST_F(WmlsBrowserLib, TheLaterOfGoAndPrevWins) {
  EXPECT_EQ(Browser("go", {"s:next.wml"}), "s:");
  EXPECT_EQ(ctx.call.goFlag, 1);
  EXPECT_STREQ(ctx.call.goUrl, "next.wml");
  EXPECT_EQ(Browser("prev"), "s:");
  EXPECT_EQ(ctx.call.prevFlag, 1);
  EXPECT_EQ(ctx.call.goFlag, 0);
  EXPECT_EQ(Browser("go", {"s:x"}), "s:");
  EXPECT_EQ(ctx.call.prevFlag, 0);
  EXPECT_EQ(ctx.call.goFlag, 1);
  EXPECT_STREQ(ctx.call.goUrl, "x");
  EXPECT_EQ(Browser("go", {"i:5"}), "I");  // untouched
  EXPECT_STREQ(ctx.call.goUrl, "x");
  EXPECT_EQ(ctx.call.goFlag, 1);
}

TEST_F(WmlsBrowserLib, CurrentCardAndRefresh) {
  struct Row {
    const char* referrer;
    const char* card;
    const char* why = "";
  };
  // The card is what follows the last slash of the referrer, where a slash in the query does not
  // count: "d.wml?x=1/2" stays whole. A slash after '#' does count, so "d#a/b" gives "b". A
  // referrer without scheme and host is invalid, even "/d.wml", which has a slash.
  for (const Row& r : std::vector<Row>{{"http://h/dir/deck.wml#card2", "s:deck.wml#card2"},
                                       {"http://h/d.wml?x=1", "s:d.wml?x=1"},
                                       {"http://h/d.wml?x=1/2", "s:d.wml?x=1/2"},
                                       {"http://h/d#a/b", "s:b", "the '#' is not looked at"},
                                       {"/d.wml", "I"},
                                       {"deck.wml", "I"},
                                       {"", "I"}}) {
    // The script's own URL is the same for each row and on another host, so the answers can only
    // come from the referrer.
    ctx.Urls("http://srv.test/u.wmlsc#f()", r.referrer);
    EXPECT_EQ(Browser("getCurrentCard"), r.card) << r.referrer << " " << r.why;
  }

  EXPECT_EQ(Browser("refresh"), "s:");
  // The double logs the reason it was asked to redraw for; the engine's own field must be back at
  // 0 once the call returns.
  EXPECT_EQ(display.redrawReasons, std::vector<uint32_t>{kWmlsRedrawReasonScript});
  EXPECT_EQ(display.de.redrawReason, 0u);
  LibContext alone;
  EXPECT_EQ(alone.Call(kWmlsLibWmlBrowser, "refresh", {}), "I");
}

// Dialogs and telephony answered with the event's reply.
TEST_F(WmlsBrowserLib, DialogsAndTelephonyAnsweredAtOnce) {
  // The handlers below capture these by reference: they copy out what the event carried, and a new
  // reply takes effect without installing the handler again.
  std::u16string message, ok, cancel, name;
  std::string number;
  int32_t reply = 0;
  display.app[kWmlsAppEventAlert] = [&](void* data) {
    message = static_cast<WmlsAlertEvent*>(data)->message;
    return 0;
  };
  // The argument is UTF-8 and the event carries UTF-16, so the two bytes C3 A9 arrive as the
  // single unit 00E9.
  EXPECT_EQ(ctx.Call(kWmlsLibDialogs, "alert", {"s:h\xC3\xA9"}), "s:");
  EXPECT_EQ(message, u"h\u00e9");

  int32_t flag = 1;
  display.app[kWmlsAppEventPrompt] = [&](void* data) {
    auto* e = static_cast<WmlsPromptEvent*>(data);
    message = e->message;
    ok = e->defaultText != nullptr ? e->defaultText : u"(none)";
    // The text is handed over with the event and not freed here. Three units hold the two
    // characters and the terminator.
    auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, 3, sizeof(char16_t)));
    text[0] = u'A';
    text[1] = u'\u00e9';
    text[2] = 0;
    e->answerText = text;
    e->answerFlag = flag;
    return 0;
  };
  EXPECT_EQ(ctx.Call(kWmlsLibDialogs, "prompt", {"s:Name?", "s:Bob"}), "s:A\xC3\xA9");
  EXPECT_EQ(message, u"Name?");
  EXPECT_EQ(ok, u"Bob");
  flag = 0;  // cancelled
  // The handler still supplies a text, so it is the flag of 0 alone that makes the result invalid.
  // The empty default reaches the event as a null pointer, which the handler shows as "(none)".
  EXPECT_EQ(ctx.Call(kWmlsLibDialogs, "prompt", {"s:Name?", "s:"}), "I");
  EXPECT_EQ(ok, u"(none)");

  int32_t answer = 1;
  display.app[kWmlsAppEventConfirm] = [&](void* data) {
    auto* e = static_cast<WmlsConfirmEvent*>(data);
    ok = e->okLabel;
    cancel = e->cancelLabel;
    e->answer = answer;
    return 0;
  };
  EXPECT_EQ(ctx.Call(kWmlsLibDialogs, "confirm", {"s:Sure?", "s:Yes", "s:No"}), "b:true");
  EXPECT_EQ(ok, u"Yes");
  EXPECT_EQ(cancel, u"No");
  // An answer of 1 is the OK label and gives true; 2 is the cancel label and gives false.
  answer = 2;
  EXPECT_EQ(ctx.Call(kWmlsLibDialogs, "confirm", {"s:Sure?", "s:Yes", "s:No"}), "b:false");

  display.app[kWmlsAppEventMakeCall] = [&](void* data) {
    number = static_cast<WmlsMakeCallEvent*>(data)->number;
    return reply;
  };
  // An integer is accepted as a number to call and reaches the event as its decimal text.
  EXPECT_EQ(ctx.Call(kWmlsLibWtaPublic, "makeCall", {"i:42"}), "s:");
  EXPECT_EQ(number, "42");
  reply = -9;  // refused
  // The script gets the library's own code, not the application's -9, and the run goes on: a
  // refused call is a value, not a failure.
  EXPECT_EQ(ctx.Call(kWmlsLibWtaPublic, "makeCall", {"s:+4930"}), "i:-133403");
  EXPECT_EQ(number, "+4930");

  display.app[kWmlsAppEventAddPbEntry] = [&](void* data) {
    auto* e = static_cast<WmlsAddPbEntryEvent*>(data);
    name = e->name != nullptr ? e->name : u"(none)";
    number = e->number;
    return reply;
  };
  reply = 0;
  EXPECT_EQ(ctx.Call(kWmlsLibWtaPublic, "addPBEntry", {"s:42", "s:B\xC3\xB6""b"}), "s:");
  EXPECT_EQ(name, u"B\u00f6b");
  EXPECT_EQ(number, "42");
  reply = -1;
  // The number may be a float, passed on as "1.5", and an empty name becomes a null pointer. The
  // event is raised with both before the refusal is known.
  EXPECT_EQ(ctx.Call(kWmlsLibWtaPublic, "addPBEntry", {"f:1.5", "s:"}), "i:-133407");
  EXPECT_EQ(name, u"(none)");
  EXPECT_EQ(number, "1.5");

  display.app[kWmlsAppEventSendDtmf] = [&](void* data) {
    number = static_cast<WmlsSendDtmfEvent*>(data)->digits;
    return reply;
  };
  reply = 0;
  EXPECT_EQ(ctx.Call(kWmlsLibWtaPublic, "sendDTMF", {"s:12#"}), "s:");
  EXPECT_EQ(number, "12#");
  reply = 3;
  // A refusal and a missing application give the same code, -108, as the call without an engine
  // below shows.
  EXPECT_EQ(ctx.Call(kWmlsLibWtaPublic, "sendDTMF", {"s:1"}), "i:-108");
  LibContext alone;  // no application to hand the tones to
  EXPECT_EQ(alone.Call(kWmlsLibWtaPublic, "sendDTMF", {"s:1"}), "i:-108");

  // A dialog the application fails ends the run with its code.
  display.app[kWmlsAppEventAlert] = [](void*) { return -77; };
  // Unlike the telephony refusals, this is the status of the library call itself, which Call
  // reports in place of a value.
  EXPECT_EQ(ctx.Call(kWmlsLibDialogs, "alert", {"s:x"}), "status -77");
}

TEST_F(WmlsBrowserLib, WrongArgumentTypesRaiseNoEvent) {
  struct Row {
    uint16_t library;
    const char* function;
    std::vector<std::string> args;
  };
  // One argument of the wrong type is enough, whatever its position. The functions differ in what
  // they take: sendDTMF refuses the integer 123, although makeCall accepts 42.
  const std::vector<Row> rows = {
      {kWmlsLibDialogs, "alert", {"i:5"}},
      {kWmlsLibDialogs, "alert", {"I"}},
      {kWmlsLibDialogs, "prompt", {"i:1", "s:x"}},
      {kWmlsLibDialogs, "prompt", {"s:x", "b:true"}},
      {kWmlsLibDialogs, "confirm", {"s:a", "s:b", "i:1"}},
      {kWmlsLibDialogs, "confirm", {"f:1", "s:b", "s:c"}},
      {kWmlsLibWtaPublic, "makeCall", {"I"}},
      {kWmlsLibWtaPublic, "makeCall", {"b:true"}},
      {kWmlsLibWtaPublic, "sendDTMF", {"i:123"}},
      {kWmlsLibWtaPublic, "addPBEntry", {"s:42", "i:42"}},
      {kWmlsLibWtaPublic, "addPBEntry", {"I", "s:Bob"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ctx.Call(r.library, r.function, r.args), "I") << r.function;
  }
  EXPECT_TRUE(display.events.empty());
  // Too few values: nothing raised either.
  WmlsContext bare{};
  // Built by hand so that the stack can be left short: it holds one value, and both functions
  // called here need more. The shortage is an error status of the call, not an invalid result.
  WmlsScriptCall call{};
  call.displayEngine = &display.de;
  bare.scriptCall = &call;
  wmlsPush(&bare, "only", 0, 0, kWmlsTypeString);
  EXPECT_EQ(wmlsCallLibrary(&bare, 1, kWmlsLibDialogs), kWmlsStackEmpty);
  EXPECT_EQ(wmlsCallLibrary(&bare, 2, kWmlsLibWtaPublic), kWmlsStackEmpty);
  EXPECT_TRUE(display.events.empty());
  wmlsFreeStack(&bare);
}

// Units whose answers come later, resumed as the display engine does.
struct WmlsBrowserLater : ::testing::Test {
  DisplayDouble display;
  wmlstest::Bytes unit = wmlstest::ReadFixture("browser.wmlsc");
  // The request of the latest event a Later() handler took. It is null until then, and the next
  // such event overwrites it, so a test answers one request before starting another call.
  WmlsRequest* held = nullptr;
  void SetUp() override { display.wantResults = true; }
  // Returns kWmlsSuspended when the run stops to wait for an answer, and 0 when it has ended. The
  // function to run is named in the URL's fragment.
  int32_t Start(const std::string& call) { return display.Call(unit, "http://srv.test/c/browser.wmlsc#" + call); }
  // The application keeps the request and answers later.
  template <typename Event>
  void Later(int32_t event, int32_t reply) {
    // reply is captured by value because the handler is called long after Later() has returned.
    display.app[event] = [this, reply](void* data) {
      held = static_cast<Event*>(data)->request;
      return reply;
    };
  }
  // Needs at least one ended run. While a run is suspended this is still the one before it.
  const DisplayDouble::Ended& Last() { return display.ended.back(); }
};

TEST_F(WmlsBrowserLater, DialogsResumeWithTheirAnswers) {
  Later<WmlsAlertEvent>(kWmlsAppEventAlert, kWmlsAppAnswerLater);
  Later<WmlsPromptEvent>(kWmlsAppEventPrompt, kWmlsAppAnswerLater);
  Later<WmlsConfirmEvent>(kWmlsAppEventConfirm, kWmlsAppAnswerLater);

  // Each round has the same order: Start() suspends, the handler leaves the request in held, and
  // the matching answer call resumes the run to its end.
  ASSERT_EQ(Start("alertIt()"), kWmlsSuspended);
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held->body->dialog->message, "h\xC3\xA9");
  EXPECT_EQ(display.AlertClosed(held), 0);
  // Results of whole runs carry a numeric type before the colon: 0 integer, 2 string, 3 boolean, 4
  // invalid. "2:" is therefore an empty string.
  EXPECT_EQ(Last().result, "2:");

  ASSERT_EQ(Start("promptIt()"), kWmlsSuspended);
  EXPECT_STREQ(held->body->dialog->defaultText, "Bob");
  EXPECT_EQ(display.PromptAnswered(held, 1, u"Al"), 0);
  EXPECT_EQ(Last().result, "2:Al");
  ASSERT_EQ(Start("promptIt()"), kWmlsSuspended);
  EXPECT_EQ(display.PromptAnswered(held, 0, nullptr), 0);
  EXPECT_EQ(Last().result, "4:invalid");

  for (int32_t answer : {1, 2}) {
    ASSERT_EQ(Start("confirmIt()"), kWmlsSuspended);
    EXPECT_STREQ(held->body->dialog->okLabel, "Yes");
    EXPECT_STREQ(held->body->dialog->cancelLabel, "No");
    EXPECT_EQ(display.ConfirmAnswered(held, answer), 0);
    EXPECT_EQ(Last().result, answer == 1 ? "3:true" : "3:false");
  }

  // Two suspensions in one run, each resumed where it stopped.
  ASSERT_EQ(Start("twoDialogs()"), kWmlsSuspended);
  // The prompt's answer runs the script on to its confirm, which suspends it again and puts a new
  // request in held. The next line answers that one, and the result joins both answers, so the
  // first must survive the second wait.
  ASSERT_EQ(display.PromptAnswered(held, 1, u"\u00e9"), kWmlsSuspended);
  EXPECT_EQ(display.ConfirmAnswered(held, 1), 0);
  EXPECT_EQ(Last().result, "2:\xC3\xA9,true");
  EXPECT_TRUE(Last().redraw);
}

TEST_F(WmlsBrowserLater, TelephonyResumesWithItsResultCodes) {
  Later<WmlsMakeCallEvent>(kWmlsAppEventMakeCall, kWmlsAppCallLater);
  Later<WmlsAddPbEntryEvent>(kWmlsAppEventAddPbEntry, kWmlsAppCallLater);
  struct Row {
    const char* call;
    int32_t result;
    const char* seen;
  };
  // Completion code 0 gives the empty string. Code 1 gives the same failure codes as a refusal at
  // once: -133403 for a call and -133407 for a phone book entry.
  for (const Row& r : std::vector<Row>{{"callIt()", 0, "2:"},
                                       {"callIt()", 1, "0:-133403"},
                                       {"entryIt()", 0, "2:"},
                                       {"entryIt()", 1, "0:-133407"}}) {
    ASSERT_EQ(Start(r.call), kWmlsSuspended) << r.call;
    WmlsTelephonyBlock* t = held->body->telephony;
    EXPECT_STREQ(t->number, "42");
    bool entry = std::string(r.call) == "entryIt()";
    if (entry) {
      EXPECT_STREQ(t->name, "B\xC3\xB6" "b");
      EXPECT_EQ(display.PhoneBookDone(r.result, held), 0);
    } else {
      // Only a phone book entry has a name; for a call the field stays null.
      EXPECT_EQ(t->name, nullptr);
      EXPECT_EQ(display.CallDone(r.result, held), 0);
    }
    EXPECT_EQ(Last().result, r.seen) << r.call << " " << r.result;
  }
  // The engine's other codes reach the script as they are; anything else
  // is -1.
  struct Code {
    const char* call;
    int32_t code;
    const char* seen;
  };
  for (const Code& c : std::vector<Code>{{"callIt()", -133402, "0:-133402"},
                                         {"callIt()", -133404, "0:-133404"},
                                         {"callIt()", -133405, "0:-1"},
                                         {"entryIt()", -133405, "0:-133405"},
                                         {"entryIt()", -133408, "0:-133408"},
                                         {"entryIt()", -133403, "0:-1"}}) {
    ASSERT_EQ(Start(c.call), kWmlsSuspended);
    // Writes the code into the block and resumes directly, without CallDone or PhoneBookDone.
    // Which codes pass depends on the function: -133405 reaches the script from entryIt() but
    // becomes -1 from callIt(), and -133403 is not accepted for an entry.
    held->body->telephony->result = c.code;
    EXPECT_EQ(display.Resume(held), 0);
    EXPECT_EQ(Last().result, c.seen) << c.call << " " << c.code;
  }
}

TEST_F(WmlsBrowserLater, AtOnceWithinARunAndTheRequestsOfTheRun) {
  // The shell's callback answers every event with 0.
  EXPECT_EQ(Start("alertIt()"), 0);
  EXPECT_EQ(Last().result, "2:");
  EXPECT_EQ(Start("promptIt()"), 0);
  // The default text "Bob" does not stand in for a missing answer.
  EXPECT_EQ(Last().result, "4:invalid");  // nothing was entered
  EXPECT_EQ(Start("callIt()"), 0);
  EXPECT_EQ(Last().result, "2:");
  EXPECT_EQ(Start("dtmfIt()"), 0);
  EXPECT_EQ(Last().result, "2:");
  EXPECT_EQ(Start("refreshIt()"), 0);
  EXPECT_EQ(Last().result, "2:");
  EXPECT_EQ(display.de.redrawReason, 0u);
  // Runs answered at once must leave no request waiting.
  EXPECT_EQ(display.Pending(), 0u);

  // The same rule as for direct library calls, now within one run: the later request wins and the
  // earlier one is gone from what the run reports.
  EXPECT_EQ(Start("goThenPrev()"), 0);
  EXPECT_TRUE(Last().prev);
  EXPECT_EQ(Last().goUrl, "");
  EXPECT_EQ(Start("prevThenGo()"), 0);
  EXPECT_FALSE(Last().prev);
  EXPECT_EQ(Last().goUrl, "x.wml");
  EXPECT_EQ(Start("goAndAbort()"), 0);  // the display engine reports the abort as 0
  // The return value alone cannot tell an abort from a normal end, so the code is checked. The
  // abort also discards the go made before it: no URL and no redraw are reported.
  EXPECT_EQ(Last().code, kWmlsRunAborted);
  EXPECT_EQ(Last().goUrl, "");
  EXPECT_FALSE(Last().redraw);
}

}  // namespace
