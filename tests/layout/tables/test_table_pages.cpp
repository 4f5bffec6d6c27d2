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

const std::string kPageview = KIVO_BINARY_DIR "/tools/pageview";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

std::string Device() {
  const char* d = std::getenv("KIVO_DEVICE");
  return d ? d : "/tmp/kivo-tables-device";
}
std::string Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = tmp ? tmp : "/tmp";
  fs::create_directories(dir);
  return (dir / name).string();
}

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
  };
  const std::string fixtures = KIVO_FIXTURES "/tables/";
  for (const Page& p : pages) {
    const std::string png = Scratch(std::string(p.name) + ".png"), dump = Scratch(std::string(p.name) + ".txt");
    kivotest::ChildProcess view;
    ASSERT_TRUE(view.start({kPageview, fixtures + p.file, p.type, png, dump}, {{"KIVO_DEVICE", Device()}},
                           Scratch(std::string(p.name) + ".log")))
        << p.name;
    ASSERT_EQ(view.wait(60000), 0) << p.name;
    EXPECT_EQ(kivotest::ReadFile(dump), kivotest::ReadFile(fixtures + p.name + ".txt")) << p.name << ": " << dump;
    EXPECT_TRUE(kivotest::ReadFile(png) == kivotest::ReadFile(fixtures + p.name + ".png"))
        << p.name << " differs from its reference: " << png;
  }
}

}  // namespace
