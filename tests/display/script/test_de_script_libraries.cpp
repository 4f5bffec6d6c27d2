// Scripts of a page on the real display engine and the real WMLScript
// libraries: units compiled by kannel's wmlsc, fetched as a deck's link
// fetches them, read the deck's variables, work with the String and URL
// libraries, store texts beyond ASCII and ask for the second card; a text
// loaded through the page's request road reaches the script; dialogs and
// telephony answered by the application at once; a unit whose access path
// excludes the deck runs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "de_display.h"
#include "de_layout_item.h"
#include "de_page_harness.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_script.h"
#include "de_script_doubles.h"
#include "de_utils.h"
#include "de_status.h"
#include "de_wmlvar.h"
#include "wmls_host.h"
#include "wmls_status.h"
#include "zdi_de.h"

namespace {

using detest::PageHarness;
using detest::scriptDoubles;

constexpr const char* kWmlType = "text/vnd.wap.wml";
constexpr const char* kUnitType = "application/vnd.wap.wmlscriptc";
constexpr const char* kPageUnit = "http://srv.test/c/page.wmlsc";

std::string VarOf(PageHarness& h, const char* name) { return detest::wmlVarText(h.get(), name); }

struct Page {
  PageHarness h;
  std::string unit = detest::readFixture("wmlscript/page.wmlsc");
  explicit Page(const std::string& more = "") {
    detest::resetScriptDoubles();
    h.fetch("http://srv.test/c/deck.wml");
    h.respond(kWmlType,
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
              "<wml><card id=\"start\" title=\"One\"><p><a href=\"page.wmlsc#run()\">Go</a>" + more +
                  "</p></card><card id=\"second\"><p>$(greeting)</p></card></wml>",
              {});
    h.fireUntilIdle();
    h.events().clear();
    h->taskState = 0;
  }
  ~Page() { detest::resetScriptDoubles(); }
  // Follows a link to a unit: the unit is fetched as a page and served.
  // Variables to hold when the script runs (a fetch the user asks for
  // starts a new context, so they are set once it went out).
  std::vector<std::pair<std::u16string, std::u16string>> vars;
  int32_t Run(const std::string& call, const std::string& unitUrl = kPageUnit, const std::string* bytes = nullptr) {
    h.fetch(unitUrl + "#" + call);
    for (const auto& [name, value] : vars) {
      EXPECT_EQ(zdi_WMLVarSet(h->wmlVars, name.c_str(), value.c_str(), kDeWmlVarReplace), 0);
    }
    return h.respond(kUnitType, bytes != nullptr ? *bytes : unit, {}).back();
  }
  std::string Var(const char* name) { return VarOf(h, name); }
};

TEST(ScriptLibrariesOnPages, ALinkedScriptWorksOnVariablesAndGoesToTheSecondCard) {
  Page p;
  p.vars = {{u"name", u"bob"}};
  EXPECT_EQ(p.Run("run()"), 0);
  // "deck.wml#start" is the card the script was called from.
  EXPECT_EQ(p.Var("greeting"), "Gr\xC3\xBC\xC3\x9F" "e BoB srv.test:8080 14");
  ASSERT_EQ(scriptDoubles().tasks.size(), 1u);
  EXPECT_EQ(scriptDoubles().tasks[0].url, "#second");
  EXPECT_EQ(p.h->pendingScripts, nullptr);
}

TEST(ScriptLibrariesOnPages, AUnitWhoseAccessPathExcludesTheDeckRunsNothing) {
  Page p;
  std::string locked = detest::readFixture("wmlscript/pagelocked.wmlsc");
  ASSERT_FALSE(locked.empty());
  EXPECT_EQ(p.Run("run()", "http://srv.test/c/pagelocked.wmlsc", &locked), kDeAccessDenied);
  EXPECT_EQ(p.Var("ran"), "");
  EXPECT_TRUE(scriptDoubles().tasks.empty());
  EXPECT_EQ(p.h->taskState, 0u);
}

TEST(ScriptLibrariesOnPages, LoadedTextsComeThroughThePagesRequests) {
  struct Case {
    const char* type;
    const char* body;
    uint32_t status;
    const char* got;
  } cases[] = {
      {"text/plain", "h\xC3\xA9llo", 200, "h\xC3\xA9llo"},
      {"text/plain", "", 404, "404"},
      {"text/html", "<p/>", 200, "200"},
  };
  for (const Case& c : cases) {
    Page p;
    EXPECT_EQ(p.Run("load('http://srv.test/c/t.txt')"), 0);
    ASSERT_NE(p.h->pendingScripts, nullptr);
    auto requests = p.h.of(kDeAppEventRequest);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().url, "http://srv.test/c/t.txt");
    p.h.respond(c.type, c.body, {}, c.status);
    EXPECT_EQ(p.h->pendingScripts, nullptr);
    EXPECT_EQ(p.Var("got"), c.got) << c.status;
  }
  // A remote page's script reads no local file: nothing is asked for.
  Page p;
  EXPECT_EQ(p.Run("load('file:///etc/hostname')"), 0);
  EXPECT_EQ(p.h->pendingScripts, nullptr);
  for (const auto& r : p.h.of(kDeAppEventRequest)) EXPECT_EQ(r.url.rfind("file:", 0), std::string::npos) << r.url;
  EXPECT_EQ(p.Var("got"), "408");
}

TEST(ScriptLibrariesOnPages, ARelativeTextResolvesAgainstTheUnitAndAFailedFetchAnswers408) {
  {
    Page p;
    EXPECT_EQ(p.Run("load('t.txt')"), 0);
    ASSERT_NE(p.h->pendingScripts, nullptr);
    auto requests = p.h.of(kDeAppEventRequest);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().url, "http://srv.test/c/t.txt");
    p.h.respond("text/plain", "near", {});
    EXPECT_EQ(p.h->pendingScripts, nullptr);
    EXPECT_EQ(p.Var("got"), "near");
  }
  {
    // The application refuses the fetch: the script goes on with 408 at once.
    Page p;
    ASSERT_EQ(p.h.fetch(std::string(kPageUnit) + "#load('../t.txt')"), 0);
    p.h.answer(kDeAppEventRequest, -5);
    EXPECT_EQ(p.h.respond(kUnitType, p.unit, {}).back(), 0);
    EXPECT_EQ(p.h.of(kDeAppEventRequest).back().url, "http://srv.test/t.txt");
    EXPECT_EQ(p.h->pendingScripts, nullptr);
    EXPECT_EQ(p.Var("got"), "408");
  }
  {
    // The fetch fails on the way: no status, an error code.
    Page p;
    EXPECT_EQ(p.Run("load('t.txt')"), 0);
    ASSERT_NE(p.h->pendingScripts, nullptr);
    DeResponse r{};
    r.requestId = 99;
    r.code = -5;
    zdi_DESetContent(p.h.get(), &r);
    EXPECT_EQ(p.h->pendingScripts, nullptr);
    EXPECT_EQ(p.Var("got"), "408");
  }
  {
    // A page the user opens from the deck while the text is on its way is no
    // answer to the script: the page is shown, and the script never goes on
    // to take the user elsewhere.
    Page p("<a href=\"other.wml\">Other</a>");
    EXPECT_EQ(p.Run("load('t.txt')"), 0);
    ASSERT_NE(p.h->pendingScripts, nullptr);
    DeLayoutItem* link = p.h->laidOutPage;
    while (link != nullptr && (link->anchor == nullptr || link->anchor->element == nullptr ||
                               deGetAttributeValue(link->anchor->element, "href") == nullptr ||
                               deGetAttributeValue(link->anchor->element, "href")[0] != u'o'))
      link = deNextLeafBox(link);
    ASSERT_NE(link, nullptr);
    scriptDoubles().holdsTasks = false;
    EXPECT_EQ(deActivateLink(p.h.get(), link), 0);
    EXPECT_EQ(p.h.of(kDeAppEventRequest).back().url, "http://srv.test/c/other.wml");
    p.h.respond(kWmlType,
                "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml><card id=\"o\"><p>Elsewhere</p></card></wml>",
                {});
    p.h.fireUntilIdle();
    EXPECT_EQ(p.h->pendingScripts, nullptr);
    EXPECT_EQ(p.Var("got"), "");
    EXPECT_NE(p.h.tree().find("Elsewhere"), std::string::npos) << p.h.tree();
    // The text comes after all: it is let go, and the page stays.
    p.h.events().clear();
    EXPECT_EQ(p.h.respond("text/plain", "stale text", {}).back(), 0);
    p.h.fireUntilIdle();
    EXPECT_EQ(p.Var("got"), "");
    EXPECT_NE(p.h.tree().find("Elsewhere"), std::string::npos) << p.h.tree();
    EXPECT_EQ(p.h.tree().find("stale text"), std::string::npos) << p.h.tree();
    EXPECT_TRUE(p.h.of(kDeAppEventEndOfPage).empty());
  }
}

// Follows the deck's link to a unit as the user does, so that the link's
// address goes through the resolution the engine gives every link.
TEST(ScriptLibrariesOnPages, EntryArgumentsOfADecksLinkArriveAsWritten) {
  struct Case {
    const char* call;
    const char* got;
  } cases[] = {
      {"args( 1 , 2 )", "1/0 2/0"},
      {"args(1,2)", "1/0 2/0"},
      {"args( 'a b' , 2 )", "a b/2 2/0"},
      {"args(1, )", "1/0 (invalid)"},
      {"one( )", "(invalid)"},
      {"one(a b)", "a b/2"},
      {"one(a%20b)", "a b/2"},
  };
  const std::string unit = detest::readFixture("wmlscript/entry.wmlsc");
  ASSERT_FALSE(unit.empty());
  for (const Case& c : cases) {
    // The link's task goes out for real.
    detest::resetScriptDoubles();
    scriptDoubles().holdsTasks = false;
    PageHarness h;
    h.fetch("http://srv.test/c/deck.wml");
    h.respond(kWmlType,
              std::string("<?xml version=\"1.0\"?>\n"
                          "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                          "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                          "<wml><card id=\"start\"><p><a href=\"entry.wmlsc#") +
                  c.call + "\">Go</a></p></card></wml>",
              {});
    h.fireUntilIdle();
    DeLayoutItem* link = h->laidOutPage;
    while (link != nullptr && link->anchor == nullptr) link = deNextLeafBox(link);
    ASSERT_NE(link, nullptr) << c.call;
    EXPECT_EQ(deActivateLink(h.get(), link), 0) << c.call;
    ASSERT_FALSE(h.of(kDeAppEventRequest).empty()) << c.call;
    h.respond(kUnitType, unit, {});
    EXPECT_EQ(VarOf(h, "got"), c.got) << c.call;
  }
  detest::resetScriptDoubles();
}

TEST(ScriptLibrariesOnPages, DialogsAndTelephonyAnsweredAtOnce) {
  // The shell's callback answers every event with 0: nothing was entered,
  // nothing confirmed, the alert closed.
  Page p;
  EXPECT_EQ(p.Run("ask()"), 0);
  EXPECT_EQ(p.Var("asked"), "false,false,true");
  auto count = [&](int32_t event) { return p.h.of(event).size(); };
  EXPECT_EQ(count(kWmlsAppEventPrompt), 1u);
  EXPECT_EQ(count(kWmlsAppEventConfirm), 1u);
  EXPECT_EQ(count(kWmlsAppEventAlert), 1u);

  EXPECT_EQ(p.Run("phone()"), 0);
  EXPECT_EQ(p.Var("called"), "/");
  // Refused by the application.
  p.h.answer(kWmlsAppEventMakeCall, -5);
  p.h.answer(kWmlsAppEventAddPbEntry, -5);
  EXPECT_EQ(p.Run("phone()"), 0);
  EXPECT_EQ(p.Var("called"), "-133403/-133407");
}

}  // namespace
