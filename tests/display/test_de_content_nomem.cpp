// Running out of memory at every allocation in turn while a page loads: a
// markup page in pieces, a WML deck, a WBXML deck, a multipart body and a
// plain-text page. Each failure ends the page (application event 25) with
// the out-of-memory code, or with "body not kept" where keeping the body is
// what failed, and leaves nothing behind: the instance frees all of it and
// LeakSanitizer watches the process.
//
// This executable replaces calloc (the heap side of the program-wide
// allocator and of the block pools) with one that fails the k-th call once
// a failure is armed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "de_display.h"
#include "de_page_harness.h"
#include "de_status.h"
#include "failing_calloc.h"
#include "zdi_de.h"

using detest::PageHarness;
using detest::readFixture;

namespace {

struct Load {
  const char* name;
  const char* type;
  std::string body;
  std::vector<uint32_t> pieces;
};

}  // namespace

TEST(DeContentNoMem, EachAllocationFailingInTurnEndsThePage) {
  std::string related = readFixture("content/related.mime");
  const Load loads[] = {
      {"markup", "text/html", "<html><head><title>t</title></head><body><p>one <b>two</b></p><p>three</p></body></html>",
       {0, 20, 30}},
      {"wml", "text/vnd.wap.wml",
       "<?xml version=\"1.0\"?><wml><card id=\"a\"><p>first</p></card><card id=\"b\"><p>second</p></card></wml>",
       {40}},
      {"wmlc", "application/vnd.wap.wmlc", readFixture("content/deck.wmlc"), {200}},
      {"multipart", "multipart/related; type=\"text/vnd.wap.wml\"; boundary=\"related-boundary-kivo\"", related, {100}},
      {"text", "text/plain; charset=utf-8", "caf\xC3\xA9 and more text", {4}},
      // Tables, a select and radio buttons: what their freeing releases.
      {"forms", "text/html",
       "<html><body><table><tr><td>a</td><td>b</td></tr></table><form><select name=\"s\"><option>one</option>"
       "<option>two</option></select><input type=\"radio\" name=\"r\"><input type=\"radio\" name=\"r\" "
       "checked=\"checked\"></form></body></html>",
       {60}},
  };
  for (const Load& load : loads) {
    // A load without failures first: what the platform makes once for the
    // whole process (fonts, say) is made outside the sweep.
    {
      PageHarness warm;
      warm.fetch("http://a.test/dir/page");
      warm.respond(load.type, load.body, load.pieces);
      warm.fireUntilIdle();
    }
    std::map<int32_t, int> codes;
    int k = 0;
    for (;; ++k) {
      PageHarness h;
      h.fetch("http://a.test/dir/page");
      bool reached;
      {
        kivo_test::FailCall armed(k);
        h.respond(load.type, load.body, load.pieces);
        h.fireUntilIdle();
        reached = kivo_test::gCallocCalls > k;
      }
      auto ends = h.of(kDeAppEventEndOfPage);
      if (!reached) {
        ASSERT_EQ(ends.size(), 1u) << load.name << " without a failure";
        EXPECT_EQ(ends[0].code, 0) << load.name;
        break;
      }
      ASSERT_EQ(ends.size(), 1u) << load.name << ": allocation " << k << " left the page unended";
      ++codes[ends[0].code];
      EXPECT_TRUE(ends[0].code == kDeOutOfMemory || ends[0].code == kDeCopyFailed)
          << load.name << ": allocation " << k << " ended the page with " << ends[0].code;
      ASSERT_LT(k, 5000) << load.name;
    }
    EXPECT_GT(k, 0) << load.name;
    EXPECT_GT(codes[kDeOutOfMemory], 0) << load.name;
  }
}
