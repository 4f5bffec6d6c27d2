// Form submission on a committed XHTML page whose form-control boxes stand
// as form-control layout makes them: urlencoded GET and POST bodies with
// names and values that need escaping, the submit pair, a multipart upload
// spooled to "postdata.dat" (boundary from the virtual clock), file fields
// that only the browse answer fills, checkboxes into variables, reset, and
// the failures of a form without action.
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
#include "de_wmlvar.h"
#include "plat/clock.h"
#include "zdd_file.h"
#include "zdi_de.h"

using detest::FormBoxes;
using detest::PageHarness;

namespace {

constexpr int64_t kClock = 1700000000;  // the boundary of every multipart body below

struct FormPage {
  PageHarness h;
  FormPage() {
    EXPECT_EQ(h.fetch("http://h/forms"), 0);
    h.respond("application/xhtml+xml", detest::readFixture("submit/forms.xhtml"), {});
    h.fireUntilIdle();
    h.events().clear();
  }
};

std::string readDeviceFile(const char16_t* path) {
  zdd_FileSystem fs = 0;
  zdd_FileSystemInit(&fs);
  std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_READ);
  std::string out;
  if (f != nullptr) {
    char buffer[512];
    int32_t n;
    while ((n = zdd_FileRead(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, static_cast<size_t>(n));
    zdd_FileClose(f);
  }
  zdd_FileSystemRelease(fs);
  return out;
}

void writeDeviceFile(const char16_t* path, const std::string& bytes) {
  zdd_FileSystem fs = 0;
  zdd_FileSystemInit(&fs);
  std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_CREATE);
  ASSERT_NE(f, nullptr);
  zdd_FileWrite(bytes.data(), 1, static_cast<uint32_t>(bytes.size()), f);
  zdd_FileClose(f);
  zdd_FileSystemRelease(fs);
}

}  // namespace

TEST(DeForms, UrlencodedBodiesAndSubmitPairs) {
  {
    // GET: the fields become the query, in front of the action's fragment;
    // the nameless submit adds nothing, "go" without a value the default.
    FormPage p;
    FormBoxes boxes(p.h.get());
    ASSERT_NE(boxes.box(kDeItemSubmit, 1), nullptr);
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemSubmit, 0)), 0);
    auto requests = p.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url,
              "http://h/cgi-bin/echo?q=1&t=a+b&n%26%3D%22%C3%A9=v%26%3D%22%C3%A9&x=a&x=b&c=on&r=2&s=v1%3BThree"
              "&ta=Some+text&h=hv#top");
    EXPECT_EQ(requests[0].body, "");
  }
  {
    FormPage p;
    FormBoxes boxes(p.h.get());
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemSubmit, 1)), 0);
    auto requests = p.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].url.find("&go=Submit%20Query#top"), std::string::npos) << requests[0].url;
  }
  {
    // POST: the body as it goes, with the named button's own value.
    FormPage p;
    FormBoxes boxes(p.h.get());
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemSubmit, 2)), 0);
    auto requests = p.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://h/cgi-bin/echo");
    EXPECT_EQ(requests[0].body, "t=a+b&go=Go+on");
    EXPECT_EQ(requests[0].postKind, 0);
  }
}

TEST(DeForms, MultipartUploadsOnlyWhatTheUserChose) {
  detest::PrivateDevice device;
  plat::VirtualClockStart(0, kClock);
  writeDeviceFile(u"TempFiles\\note.txt", std::string("line one\r\nline two\n\0end", 23));
  // A stale spool of a submission that failed is not sent in front.
  writeDeviceFile(u"TempFiles/postdata.dat", "stale bytes");
  const std::string head =
      "--1700000000\r\nContent-Disposition: form-data; name=\"who\"\r\n\r\nK\"ivo\r\n";
  {
    // No file chosen: the value attribute names no file; the field goes empty.
    FormPage p;
    FormBoxes boxes(p.h.get());
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemSubmit, 3)), 0);
    auto requests = p.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].postKind, 0);
    EXPECT_EQ(requests[0].body, head +
                                    "--1700000000\r\nContent-Disposition: form-data; name=\"up\"\r\n\r\n\r\n"
                                    "--1700000000\r\nContent-Disposition: form-data; name=\"s\"\r\n\r\nSubmit Query\r\n"
                                    "--1700000000--");
    EXPECT_NE(requests[0].headers.find("Content-Type: multipart/form-data; boundary=1700000000\n"), std::string::npos);
  }
  {
    // Chosen through the browse answer: spooled with its base name.
    FormPage p;
    FormBoxes boxes(p.h.get());
    p.h.hook = [](int32_t event, void* data) {
      if (event != kDeAppEventBrowse) return;
      auto* request = static_cast<DeBrowseRequest*>(data);
      const char16_t name[] = u"TempFiles\\note.txt";
      request->fileName = static_cast<char16_t*>(std::malloc(sizeof name));
      std::memcpy(request->fileName, name, sizeof name);
    };
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemFileBrowse)), 0);
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemSubmit, 3)), 0);
    auto requests = p.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].postKind, kDePostDataFile);
    EXPECT_EQ(requests[0].body, "TempFiles/postdata.dat");
    const std::string want = head +
                             "--1700000000\r\nContent-Disposition: form-data; name=\"up\"; filename=\"note.txt\"\r\n"
                             "Content-Type: text/plain\r\n\r\n" +
                             std::string("line one\r\nline two\n\0end", 23) +
                             "\r\n--1700000000\r\nContent-Disposition: form-data; name=\"s\"\r\n\r\nSubmit Query\r\n"
                             "--1700000000--";
    EXPECT_EQ(readDeviceFile(u"TempFiles/postdata.dat"), want);
  }
  plat::VirtualClockStop();
}

TEST(DeForms, ControlsVariablesResetAndFailures) {
  {
    // Two checked boxes of one name: the later value in front.
    FormPage p;
    FormBoxes boxes(p.h.get());
    EXPECT_EQ(deControlsToVariables(p.h.get()), 0);
    char16_t* value = nullptr;
    ASSERT_EQ(zdi_WMLVarGet(p.h->wmlVars, u"x", kDeWmlVarReadBack, &value), 0);
    EXPECT_EQ(detest::narrow(value), "b;a");
    zdi_CUtilsMemFree(p.h->memory, value);
  }
  {
    // Reset puts back the markup's values.
    FormPage p;
    FormBoxes boxes(p.h.get());
    DeLayoutItem* text = boxes.box(kDeItemTextInput, 0);
    boxes.setValue(text, nullptr);
    static_cast<DeCheckInfo*>(boxes.box(kDeItemCheckBox, 0)->extra)->checked = 0;
    static_cast<DeCheckInfo*>(boxes.box(kDeItemRadio, 0)->extra)->checked = 1;
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemReset)), 0);
    EXPECT_EQ(detest::narrow(static_cast<char16_t*>(text->value)), "a b");
    EXPECT_EQ(static_cast<DeCheckInfo*>(boxes.box(kDeItemCheckBox, 0)->extra)->checked, 1u);
    EXPECT_EQ(static_cast<DeCheckInfo*>(boxes.box(kDeItemRadio, 0)->extra)->checked, 0u);
    // Selecting a radio unchecks the others of its group.
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemRadio, 0)), 0);
    EXPECT_EQ(static_cast<DeCheckInfo*>(boxes.box(kDeItemRadio, 0)->extra)->checked, 1u);
    EXPECT_EQ(static_cast<DeCheckInfo*>(boxes.box(kDeItemRadio, 1)->extra)->checked, 0u);
  }
  {
    FormPage p;
    FormBoxes boxes(p.h.get());
    EXPECT_EQ(deActivateBox(p.h.get(), boxes.box(kDeItemSubmit, 4)), kDeNoAction);
    EXPECT_TRUE(p.h.of(0).empty());
  }
}

TEST(DeForms, BodiesAtEveryBufferBoundaryAndRefusedHeaders) {
  PageHarness h;
  // Values around each growth step come out whole, escaped or as UTF-8.
  for (uint32_t n : {0u, 1u, 1017u, 1018u, 1019u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u, 5000u}) {
    for (const char* boundary : {static_cast<const char*>(nullptr), "77"}) {
      DeFormBody body{};
      std::u16string value(n, u'\u00e9');
      ASSERT_EQ(deAppendField(h.get(), boundary, u"k", value.c_str(), &body), 0) << n;
      std::string utf8;
      for (uint32_t i = 0; i < n; ++i) utf8 += boundary != nullptr ? "\xC3\xA9" : "%C3%A9";
      const std::string want =
          boundary != nullptr ? "--77\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\n" + utf8 + "\r\n" : "k=" + utf8;
      ASSERT_EQ(std::string(reinterpret_cast<char*>(body.bytes), body.length), want) << n;
      EXPECT_GE(body.capacity, body.length);
      EXPECT_EQ(body.capacity % kDeBodyStep, 0u);
      deFreeFormBody(h.get(), &body);
    }
  }
  // Parameter texts cannot close their quote or their line.
  DeFormBody body{};
  ASSERT_EQ(deAppendField(h.get(), "9", u"a\"b\r\nc", u"v", &body), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body.bytes), body.length),
            "--9\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\nv\r\n");
  deFreeFormBody(h.get(), &body);
  // Header values from a page holding CR or LF never reach a request.
  CUtilsNVList* headers = nullptr;
  EXPECT_EQ(deAddRequestHeader(h.get(), "cache-control", "no-cache\r\nX-Evil: 1", 0, &headers), kDeBadHeaderValue);
  EXPECT_EQ(deAddRequestHeader(h.get(), "Referer", "http://h/\n", 0, &headers), kDeBadHeaderValue);
  EXPECT_EQ(headers, nullptr);
}

TEST(DeForms, SavedValuesCarryWhatTheUserEnteredAcrossARelayout) {
  FormPage p;
  FormBoxes boxes(p.h.get());
  DeLayoutItem* text = boxes.box(kDeItemTextInput, 0);
  boxes.setValue(text, u"typed");
  static_cast<DeCheckInfo*>(boxes.box(kDeItemCheckBox, 1)->extra)->checked = 0;
  ASSERT_EQ(deSaveFormValues(p.h.get()), 0);
  // Only while a redraw lays the page out again are the values read back.
  EXPECT_EQ(deFindSavedFormValue(p.h.get(), text->element), nullptr);
  p.h->redrawRunning = 1;
  const DeSavedFormValue* saved = deFindSavedFormValue(p.h.get(), text->element);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(detest::narrow(saved->text), "typed");
  saved = deFindSavedFormValue(p.h.get(), boxes.box(kDeItemCheckBox, 0)->element);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->state, 1u);
  saved = deFindSavedFormValue(p.h.get(), boxes.box(kDeItemCheckBox, 1)->element);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->state, 0u);
  saved = deFindSavedFormValue(p.h.get(), boxes.box(kDeItemListBox)->element);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->count, 2);
  EXPECT_EQ(saved->indexes[0], 0);
  EXPECT_EQ(saved->indexes[1], 2);
  EXPECT_EQ(saved->indexes[2], -1);
  // A hidden input and the buttons keep nothing.
  EXPECT_EQ(deFindSavedFormValue(p.h.get(), boxes.box(kDeItemHidden)->element), nullptr);
  EXPECT_EQ(deFindSavedFormValue(p.h.get(), boxes.box(kDeItemSubmit)->element), nullptr);
  p.h->redrawRunning = 0;
  deFreeFormValues(p.h.get());
  EXPECT_EQ(p.h->savedFormValues, nullptr);
}
