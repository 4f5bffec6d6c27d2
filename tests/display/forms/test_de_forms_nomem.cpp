// Running out of memory at every allocation in turn while a form is
// submitted and while a go task builds its request: each failure answers
// -0xA0C08, nothing is sent, and nothing made for the request stays behind
// (LeakSanitizer watches). This executable replaces calloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "de_display.h"
#include "de_form_doubles.h"
#include "de_forms.h"
#include "de_keynav.h"
#include "de_page_harness.h"
#include "de_status.h"
#include "failing_calloc.h"
#include "plat/clock.h"
#include "zdd_file.h"

using detest::FormBoxes;
using detest::PageHarness;

namespace {

template <typename Op>
void eachFailure(PageHarness& h, Op op) {
  for (int k = 0;; ++k) {
    h.events().clear();
    int32_t status;
    bool reached;
    {
      kivo_test::FailCall armed(k);
      status = op();
      reached = kivo_test::gCallocCalls > k;
    }
    if (!reached) {
      EXPECT_EQ(status, 0) << "without a failure";
      EXPECT_GT(k, 0) << "the operation allocated nothing";
      EXPECT_EQ(h.of(0).size(), 1u);
      return;
    }
    EXPECT_EQ(status, kDeOutOfMemory) << "allocation " << k;
    EXPECT_TRUE(h.of(0).empty()) << "allocation " << k;
    ASSERT_LT(k, 400) << "an operation that never ends";
  }
}

void load(PageHarness& h, const std::string& url, const std::string& type, const std::string& fixture) {
  ASSERT_EQ(h.fetch(url), 0);
  h.respond(type, detest::readFixture(fixture), {});
  h.fireUntilIdle();
  h.events().clear();
}

}  // namespace

TEST(DeFormsNoMemory, EveryAllocationOfASubmissionFailingInTurn) {
  detest::PrivateDevice device;
  plat::VirtualClockStart(0, 1700000000);
  {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::FILE* f = zdd_FileOpen(fs, u"TempFiles\\nomem.txt", ZDD_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    zdd_FileWrite("payload", 1, 7, f);
    zdd_FileClose(f);
    zdd_FileSystemRelease(fs);
  }
  for (int submit : {0, 2, 3}) {
    PageHarness h;
    load(h, "http://h/forms", "application/xhtml+xml", "submit/forms.xhtml");
    FormBoxes boxes(h.get());
    if (submit == 3) {
      // A chosen file: the multipart body goes through the spool.
      boxes.setValue(boxes.box(kDeItemFileText), u"TempFiles\\nomem.txt");
    }
    SCOPED_TRACE(submit);
    eachFailure(h, [&] { return deSubmitForm(boxes.box(kDeItemSubmit, submit)->element, h.get()); });
  }
  plat::VirtualClockStop();
}

TEST(DeFormsNoMemory, EveryAllocationOfAGoTaskFailingInTurn) {
  PageHarness h;
  load(h, "http://h/deck.wml", "text/vnd.wap.wml", "nav/deck.wml");
  XMLNode* anchor = nullptr;
  for (XMLNode* n = h->currentPage->document->root; n != nullptr && anchor == nullptr; n = n->next) {
    if (n->kind == kXmlNodeElement && std::string(n->name) == "anchor") anchor = n;
  }
  ASSERT_NE(anchor, nullptr);
  eachFailure(h, [&] { return deRunElementTask(h.get(), anchor); });
}
