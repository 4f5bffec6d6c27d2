// Table pages through the whole browser layout (the pageview tool renders the
// page to the screen): the layout dump and the screen against committed
// references in tests/fixtures/tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the layout as separate programs rather than in the test process: one child prepares a
// device directory, then one viewer child per page renders markup into an image and a text dump.
// Both children get the same directory, so the setup has to come before the first page. One test
// compares the two outputs with stored files; the other feeds oversized or deeply nested tables
// and checks only that the viewer exits with 0.
const std::string kPageview = KIVO_BINARY_DIR "/tools/pageview";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

// Setup takes this path as its root and the viewer gets it through KIVO_DEVICE, so an override
// from the environment reaches both alike.
std::string Device() {
  const char* d = std::getenv("KIVO_DEVICE");
  return d ? d : "/tmp/kivo-tables-device";
}
std::string Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = tmp ? tmp : "/tmp";
  // Does nothing when the directory is already there; a failure throws and so fails the test.
  fs::create_directories(dir);
  return (dir / name).string();
}

// Prepares the device once per process. The flag is set only after the child has exited with 0, so
// after a failed setup the next test tries again.
void MakeDevice() {
  static bool made = false;
  if (made) return;
  kivotest::ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Device(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
  made = true;
}

TEST(TablePages, LayoutAndScreenMatchTheReferences) {
  MakeDevice();
  struct Page {
    const char* name;
    const char* file;
    const char* type;
  } pages[] = {
      {"rowspan", "rowspan.xhtml", "application/xhtml+xml"},  // odd excess shared, layout below at the table's x
      {"valign", "valign.xhtml", "application/xhtml+xml"},    // top, middle, bottom in a 100-pixel row; an empty cell
      {"rtl", "rtl.xhtml", "application/xhtml+xml"},          // the first cell at the right edge
      {"nested", "nested.xhtml", "application/xhtml+xml"},    // three deep, and a table in a link
      {"align", "align.wml", "text/vnd.wap.wml"},             // WML align "LCR"
      {"empty", "empty.xhtml", "application/xhtml+xml"},      // empty-cells show fills a short row's cells
      {"rowbg", "rowbg.xhtml", "application/xhtml+xml"},      // a box under the row with an image; colour to cells
  };
  const std::string fixtures = KIVO_FIXTURES "/tables/";
  // A viewer that can't start or exits with an error ends the test here; a mere difference in
  // output lets the remaining pages run.
  for (const Page& p : pages) {
    const std::string png = Scratch(std::string(p.name) + ".png"), dump = Scratch(std::string(p.name) + ".txt");
    kivotest::ChildProcess view;
    ASSERT_TRUE(view.start({kPageview, "--engine-defaults", fixtures + p.file, p.type, png, dump}, {{"KIVO_DEVICE", Device()}},
                           Scratch(std::string(p.name) + ".log")))
        << p.name;
    ASSERT_EQ(view.wait(60000), 0) << p.name;
    EXPECT_EQ(kivotest::ReadFile(dump), kivotest::ReadFile(fixtures + p.name + ".txt")) << p.name << ": " << dump;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two paths and not the images'
    // bytes.
    EXPECT_TRUE(kivotest::ReadFile(png) == kivotest::ReadFile(fixtures + p.name + ".png"))
        << p.name << " differs from its reference: " << png;
  }
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  // Widened before multiplying, so the product isn't computed in int. The count must not be
  // negative, as the cast would turn it into a huge size. For the "cells" page below, 20,000 rows
  // of 109 characters reserve 2,180,000 bytes at once.
  out.reserve(s.size() * size_t(n));
  while (n-- > 0) out += s;
  return out;
}

TEST(TablePages, HostileTablesLayOut) {
  MakeDevice();
  const std::string head = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
  const std::string tail = "<p>after</p></body></html>";
  // Ten cells to a row: "cells" comes to 200,000 cells in one table, "many" to 100,000 spread over
  // 100 tables inside a single outer cell.
  const std::string cells10 = Repeat("<td>x</td>", 10);
  struct Page {
    const char* name;
    std::string body;
    const char* type = nullptr;
  } pages[] = {
      {"spans", "<table><tr><td colspan=\"2147483647\">a</td><td rowspan=\"999999\">b</td></tr><tr><td>c</td></tr></table>"
                "<table><tr><td rowspan=\"999999\">a</td><td colspan=\"999\">b</td></tr></table>"},
      {"sizes", "<table width=\"99999999\" cellpadding=\"1000000000\" cellspacing=\"1000000000\" border=\"1\">"
                "<tr><td width=\"99999999\">a</td><td>b</td></tr></table>"},
      {"columns", "<table><tr>" + Repeat("<td>x</td>", 5000) + "</tr></table>"},
      {"cells", "<table>" + Repeat("<tr>" + cells10 + "</tr>", 20000) + "</table>"},
      {"nested", Repeat("<table><tr><td>", 300) + "deep" + Repeat("</td></tr></table>", 300)},
      {"many", "<table><tr><td>" + Repeat("<table>" + Repeat("<tr>" + cells10 + "</tr>", 100) + "</table>", 100) +
                   "</td></tr></table>"},
      {"rowimages", "<table width=\"99999999\" dir=\"rtl\" border=\"1\">" +
                        Repeat("<tr style=\"background: red url(a.gif)\"><td rowspan=\"3\">x</td><td>y</td></tr>"
                               "<tr style=\"background-image: url(b.gif)\"></tr>", 2000) +
                        "</table>"},
  };
  for (const Page& p : pages) {
    // The prefix keeps these files apart from the first test's, which also has a page called
    // "nested".
    const std::string file = Scratch(std::string("hostile-") + p.name + ".xhtml");
    ASSERT_TRUE(kivotest::WriteFile(file, head + p.body + tail));
    kivotest::ChildProcess view;
    // Image and dump go to the same two names for every page, each overwriting the last, since
    // nothing reads them; the log is kept per page.
    ASSERT_TRUE(view.start({kPageview, file, "application/xhtml+xml", Scratch("hostile.png"), Scratch("hostile.txt")},
                           {{"KIVO_DEVICE", Device()}}, Scratch(std::string("hostile-") + p.name + ".log")));
    EXPECT_EQ(view.wait(120000), 0) << p.name;
  }
  // WML columns beyond any grid: laid out as blocks.
  const std::string wml = Scratch("hostile-columns.wml");
  // Only two cells stand against the 2,147,483,647 declared columns, so the size comes from the
  // attribute alone.
  ASSERT_TRUE(kivotest::WriteFile(wml, "<?xml version=\"1.0\"?><wml><card><p><table columns=\"2147483647\"><tr><td>a</td>"
                                       "<td>b</td></tr></table></p></card></wml>"));
  kivotest::ChildProcess view;
  ASSERT_TRUE(view.start({kPageview, wml, "text/vnd.wap.wml", Scratch("hostile.png"), Scratch("hostile.txt")},
                         {{"KIVO_DEVICE", Device()}}));
  EXPECT_EQ(view.wait(60000), 0);
}

}  // namespace
