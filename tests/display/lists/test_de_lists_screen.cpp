// A page with a left and a right float and every kind of list marker on the
// 240 x 320 screen, compared pixel for pixel with the committed reference
// tests/fixtures/lists/floats_markers.png (look at it to see what the page
// shows). KIVO_UPDATE_REFERENCE=1 rewrites it after a deliberate change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"
#include "de_screen_window.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {


TEST(DeListsScreen, FloatsAndEveryMarkerMatchTheReference) {
  // The bullets are bitmaps of the resource library and the list items come
  // from the built-in sheets, both installed as the device set-up does.
  const fs::path windows = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  fs::create_directories(windows);
  std::string error;
  ASSERT_EQ(ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows.string(), &error), 0) << error;
  const char* const sheets[] = {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"};
  for (const char* sheet : sheets)
    fs::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet, windows / sheet,
                  fs::copy_options::overwrite_existing);
  struct Removed {
    const fs::path& dir;
    const char* const (&names)[5];
    ~Removed() {
      for (const char* n : names) fs::remove(dir / n);
    }
  } removed{windows, sheets};
  HMODULE resources = LoadLibrary(u"KIVORes.dll");
  ASSERT_NE(resources, nullptr);
  App_SetResourceModule(resources);

  {
    detest::ScreenPage screen(u"KivoListsScreenTest");
    ASSERT_TRUE(screen.ok());
    std::string body = detest::readFixture("lists/floats_markers.xhtml");
    ASSERT_FALSE(body.empty());
    ASSERT_EQ(screen.Load(body, u"http://lists.test/floats_markers.xhtml"), 0);
    screen.Repaint();
    ASSERT_NE(screen.de->laidOutPage, nullptr);
    EXPECT_TRUE(detest::ScreenMatchesReference("lists/floats_markers.png"));
  }
  App_SetResourceModule(nullptr);
  FreeLibrary(resources);
}

}  // namespace
