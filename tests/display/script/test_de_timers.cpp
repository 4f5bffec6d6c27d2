// Card timers, meta refresh and HTTP "refresh" headers: pages served to the
// display engine, their timers started at the end of the page with the
// period the page asks for, fired as the application's timer would, and the
// task or request each one makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_str.h"
#include "de_display.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_script.h"
#include "de_script_doubles.h"
#include "de_status.h"
#include "de_wmlvar.h"

namespace {

// Request kinds of a page task.
constexpr uint32_t kTaskKindTask = 0;
// Expected for refreshes from both a meta element and a header, while a card's ontimer task
// carries kind 0.
constexpr uint32_t kTaskKindRefresh = 2;

using detest::PageHarness;
using detest::scriptDoubles;

// Marks the timer a page asks for; the timer events of other kinds are treated as layout slices.
constexpr uint32_t kCardTimerKind = 1;

// The body is placed directly inside the wml element, so it must consist of whole cards or
// templates.
std::string Wml(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
         "<wml>" + body + "</wml>";
}

// Only the head varies, which is where a meta refresh has to stand; the body is the same for each
// page.
std::string Xhtml(const std::string& head) {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
         "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title>" + head +
         "</head><body><p>Page</p></body></html>";
}

// Loads one page and lays it out, leaving its own timer pending for the test to fire. The script
// doubles are shared by the whole program and reset at both ends of a Page's life, so recorded
// tasks must be read while the Page exists, and two Pages must not overlap.
struct Page {
  PageHarness h;
  Page(const std::string& url, const std::string& type, const std::string& body, CUtilsNVList* headers = nullptr) {
    detest::resetScriptDoubles();
    h.fetch(url);
    // The headers are set between the request and its answer so that they go with this response.
    h.nextHeaders = headers;
    h.respond(type, body, {});
    // Lay the page out to its end; its own timer keeps running.
    for (int i = 0; i < 1000; ++i) {
      // The search runs over the full event history and keeps the last layout timer started. If
      // that one is no longer running, no slice is left and the layout is done.
      void* layout = nullptr;
      for (const detest::PageEvent& e : h.events()) {
        if (e.id == kDeAppEventTimer && e.kind != kCardTimerKind && e.code == 0) layout = e.timer;
      }
      auto running = h.runningTimers();
      if (layout == nullptr || std::find(running.begin(), running.end(), layout) == running.end()) break;
      h.fire(layout);
    }
  }
  ~Page() { detest::resetScriptDoubles(); }
  // The page's own timer, as started: period, handle.
  detest::PageEvent cardTimer() {
    // Returns the first start event of the page's own timer, whether or not it still runs. The
    // tests check the handle against null to see that one was started.
    for (const detest::PageEvent& e : h.of(kDeAppEventTimer)) {
      if (e.kind == kCardTimerKind && e.code == 0) return e;
    }
    return {};
  }
  std::string var(const char* name) {
    // Widens the name char by char, which is right for ASCII names only.
    std::u16string w(name, name + std::strlen(name));
    char16_t* value = nullptr;
    deGetWMLVarValue(h->wmlVars, w.c_str(), kDeWmlVarReadBack, &value);
    std::string out = detest::narrow(value);
    // The value read back is the caller's to free, in the memory context of the variables, and
    // only after it has been copied into out.
    zdi_CUtilsMemFree(h->wmlVars->memory, value);
    return out;
  }
};

// Builds a list of one header whose name and value are copied into the given memory context, which
// should be that of the engine receiving it.
CUtilsNVList* Header(MemContext* memory, const char* name, const char* value) {
  auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CUtilsNVList)));
  node->name = zdi_CUtilsStrDup(memory, name);
  node->type = kNVTypeStr;
  node->value.str = zdi_CUtilsStrDup(memory, value);
  return node;
}

TEST(RefreshContent, WhatItAsksFor) {
  struct Case {
    const char16_t* text;
    const char* request;  // "" nothing
  } cases[] = {
      {u"5; url='next.wml'", "http://srv.test/c/next.wml"},
      {u"5;URL=next.wml?a=1", "http://srv.test/c/next.wml?a=1"},
      {u"5;url='/top.wml'; ignored'", "http://srv.test/top.wml"},
      {u"5; url='unterminated", "http://srv.test/c/unterminated"},
      {u"5;   other.wml", "http://srv.test/c/other.wml"},
      {u"5;other.wml", "http://srv.test/c/other.wml"},
      {u"5", "http://srv.test/c/deck.wml"},
      {u"", "http://srv.test/c/deck.wml"},
      {u"5;   ", ""},
      {u"5;", ""},
      {u"0; url='file:///Application%20Data/Kivo/zCookie.dat'", ""},  // never a local file
      {u"url=", "http://srv.test/c/deck.wml"},
  };
  Page p("http://srv.test/c/deck.wml", "text/vnd.wap.wml", Wml("<card id=\"a\"><p>A</p></card>"));
  for (const Case& c : cases) {
    detest::resetScriptDoubles();
    // Called directly, without a timer, so the delay in the text plays no part here.
    int32_t status = deRunRefresh(c.text, nullptr, p.h.get());
    bool local = detest::narrow(c.text).find("file:") != std::string::npos;
    EXPECT_EQ(status, local ? kDeAccessDenied : 0) << detest::narrow(c.text);
    // An empty request covers two outcomes: nothing asked for, with status 0, and a local file
    // refused with kDeAccessDenied. Neither may leave a task behind.
    if (c.request[0] == 0) {
      EXPECT_TRUE(scriptDoubles().tasks.empty()) << detest::narrow(c.text);
      continue;
    }
    ASSERT_EQ(scriptDoubles().tasks.size(), 1u) << detest::narrow(c.text);
    EXPECT_EQ(scriptDoubles().tasks[0].url, c.request) << detest::narrow(c.text);
    EXPECT_EQ(scriptDoubles().tasks[0].kind, kTaskKindRefresh);
  }
}

TEST(RefreshContent, ParsedOnItsOwnBounds) {
  // Start and length count UTF-16 units of the text. In "5; url='a'" the quote is at 7, so the
  // address starts at 8 with length 1; in "url='" it starts at 5, the end of the text, with length
  // 0. Text too short to hold "url=", such as "ur", and a null pointer both mean the same page.
  struct Case {
    const char16_t* text;
    uint32_t kind, start, length;
  } cases[] = {
      {u"5; url='a'", kDeRefreshAddress, 8, 1},
      {u"url=", kDeRefreshAddress, 4, 0},
      {u"url='", kDeRefreshAddress, 5, 0},
      {u"UrL=x", kDeRefreshAddress, 4, 1},
      {u"5;  b", kDeRefreshAddress, 4, 1},
      {u";", kDeRefreshNothing, 0, 0},
      {u"ur", kDeRefreshSamePage, 0, 0},
      {nullptr, kDeRefreshSamePage, 0, 0},
  };
  for (const Case& c : cases) {
    DeRefreshTarget t = deParseRefreshContent(c.text);
    EXPECT_EQ(t.kind, c.kind) << detest::narrow(c.text);
    EXPECT_EQ(t.start, c.start) << detest::narrow(c.text);
    EXPECT_EQ(t.length, c.length) << detest::narrow(c.text);
  }
}

// A card timer of value 25 runs for 2.5 s; when it fires its variable reads
// "0" and the card's ontimer task is sent with the timer element.
TEST(CardTimer, FiresTheCardsOntimer) {
  Page p("http://srv.test/c/deck.wml", "text/vnd.wap.wml",
         Wml("<card id=\"a\" ontimer=\"#b\"><timer name=\"t\" value=\"25\"/><p>A</p></card>"
             "<card id=\"b\"><p>B</p></card>"));
  detest::PageEvent timer = p.cardTimer();
  ASSERT_NE(timer.timer, nullptr);
  EXPECT_EQ(timer.status, 2500u);
  // Before firing, the variable holds the value attribute as written, in tenths of a second, not
  // the period in milliseconds.
  EXPECT_EQ(p.var("t"), "25");
  EXPECT_TRUE(scriptDoubles().tasks.empty());
  EXPECT_EQ(p.h.fire(timer.timer), 0);
  EXPECT_EQ(p.var("t"), "0");
  ASSERT_EQ(scriptDoubles().tasks.size(), 1u);
  EXPECT_EQ(scriptDoubles().tasks[0].url, "#b");
  EXPECT_EQ(scriptDoubles().tasks[0].element, "timer");
  EXPECT_EQ(scriptDoubles().tasks[0].kind, kTaskKindTask);
  // The timer was stopped before its task ran.
  auto running = p.h.runningTimers();
  EXPECT_EQ(std::find(running.begin(), running.end(), timer.timer), running.end());
}

// A remote deck's timer never sends the browser to a local file.
TEST(CardTimer, RemoteDeckNeverOpensALocalFile) {
  Page p("http://srv.test/c/deck.wml", "text/vnd.wap.wml",
         Wml("<card id=\"a\" ontimer=\"file:///Application%20Data/Kivo/zCookie.dat\"><timer value=\"5\"/>"
             "<p>A</p></card>"));
  detest::PageEvent timer = p.cardTimer();
  ASSERT_NE(timer.timer, nullptr);
  // The refusal comes back as the result of the firing itself, and the task is never sent.
  EXPECT_EQ(p.h.fire(timer.timer), kDeAccessDenied);
  EXPECT_TRUE(scriptDoubles().tasks.empty());
}

// Without ontimer: the card's own timer onevent, else the deck template's;
// another card's onevent is not this card's.
TEST(CardTimer, OneventOrTemplate) {
  // At most one of task and onevent is filled in per case. The last deck has neither, because its
  // only onevent belongs to card b: its timer still starts and fires with status 0, but does
  // nothing. The decks also show that "ontimer" and "timer" both work as the onevent type.
  struct Case {
    const char* deck;
    const char* task;     // sent (template ontimer)
    const char* onevent;  // run as an element task
  } cases[] = {
      {"<card id=\"a\"><onevent type=\"ontimer\"><go href=\"#b\"/></onevent><timer value=\"5\"/><p>A</p></card>"
       "<card id=\"b\"><p>B</p></card>",
       "", "onevent"},
      {"<template ontimer=\"#t\"/><card id=\"a\"><timer value=\"5\"/><p>A</p></card>", "#t", ""},
      {"<template><onevent type=\"timer\"><prev/></onevent></template><card id=\"a\"><timer value=\"5\"/><p>A</p>"
       "</card>",
       "", "onevent"},
      {"<card id=\"a\"><timer value=\"5\"/><p>A</p></card>"
       "<card id=\"b\"><onevent type=\"ontimer\"><go href=\"#a\"/></onevent><p>B</p></card>",
       "", ""},
  };
  for (const Case& c : cases) {
    // A new Page per case also resets the doubles, so the counts below belong to this deck alone.
    Page p("http://srv.test/c/deck.wml", "text/vnd.wap.wml", Wml(c.deck));
    detest::PageEvent timer = p.cardTimer();
    ASSERT_NE(timer.timer, nullptr) << c.deck;
    // Value 5 is five tenths of a second, so 500 ms.
    EXPECT_EQ(timer.status, 500u);
    EXPECT_EQ(p.h.fire(timer.timer), 0);
    // An ontimer attribute is sent as a task with an address, recorded in tasks; an onevent
    // element is run through its child and recorded in elementTasks instead.
    if (c.task[0] != 0) {
      ASSERT_EQ(scriptDoubles().tasks.size(), 1u) << c.deck;
      EXPECT_EQ(scriptDoubles().tasks[0].url, c.task);
      EXPECT_EQ(scriptDoubles().tasks[0].element, "template");
    } else {
      EXPECT_TRUE(scriptDoubles().tasks.empty()) << c.deck;
    }
    EXPECT_EQ(scriptDoubles().elementTasks.size(), c.onevent[0] != 0 ? 1u : 0u) << c.deck;
  }
}

// A meta refresh and a "Refresh" header each make one request of the page's
// task kind "refresh" once their delay is over.
TEST(Refresh, MetaAndHeader) {
  {
    Page p("http://srv.test/p/a.html", "application/xhtml+xml",
           Xhtml("<meta http-equiv=\"refresh\" content=\"2; url='b.html'\"/>"));
    detest::PageEvent timer = p.cardTimer();
    ASSERT_NE(timer.timer, nullptr);
    // A refresh delay is in whole seconds, unlike a card timer's tenths: 2 gives 2000 ms.
    EXPECT_EQ(timer.status, 2000u);
    EXPECT_EQ(p.h.fire(timer.timer), 0);
    ASSERT_EQ(scriptDoubles().tasks.size(), 1u);
    EXPECT_EQ(scriptDoubles().tasks[0].url, "http://srv.test/p/b.html");
    EXPECT_EQ(scriptDoubles().tasks[0].kind, kTaskKindRefresh);
    EXPECT_EQ(scriptDoubles().tasks[0].element, "meta");
    // Fired once: the timer is gone.
    auto running = p.h.runningTimers();
    EXPECT_EQ(std::find(running.begin(), running.end(), timer.timer), running.end());
  }
  {
    detest::resetScriptDoubles();
    // Page is not used here because the header list must be allocated from the harness's memory,
    // and Page creates its harness only inside its constructor.
    PageHarness h;
    h.fetch("http://srv.test/p/a.html");
    h.nextHeaders = Header(h->memory, "Refresh", "1");
    h.respond("application/xhtml+xml", Xhtml(""), {});
    // This fires the page's own timer along with the layout slices, so the period has to be looked
    // up in the event history afterwards.
    h.fireUntilIdle(50);
    std::vector<detest::PageEvent> timers = h.of(kDeAppEventTimer);
    bool periodSeen = false;
    for (const auto& e : timers) periodSeen = periodSeen || (e.kind == kCardTimerKind && e.status == 1000u);
    EXPECT_TRUE(periodSeen);
    ASSERT_EQ(scriptDoubles().tasks.size(), 1u);
    // The header holds a delay and no address, so the page asks for itself again. No element
    // stands behind a header, hence the empty name below.
    EXPECT_EQ(scriptDoubles().tasks[0].url, "http://srv.test/p/a.html");
    EXPECT_EQ(scriptDoubles().tasks[0].element, "");
    detest::resetScriptDoubles();
  }
}

// Nothing has been fetched, so the harness holds no page; the timer handler must report that with
// its own status instead of reaching for a document.
TEST(CardTimer, PageWithoutDocument) {
  PageHarness h;
  EXPECT_EQ(deHandleWmlTimer(nullptr, h.get()), kDeTimerNoDocument);
}

}  // namespace
