// The find page on the 240 x 320 screen with every match of a search
// highlighted, compared pixel for pixel with the committed reference
// tests/fixtures/find/highlight_all.png (look at it to see what highlight-all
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
#include "de_find.h"
#include "de_navlist.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"
#include "de_screen_window.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

TEST(DeFindScreen, HighlightAllMatchesTheReference) {
  detest::ScreenPage screen(u"KivoFindScreenTest");
  ASSERT_TRUE(screen.ok());
  DeContext* de = screen.de;
  std::string body = detest::readFixture("find/find.xhtml");
  ASSERT_FALSE(body.empty());
  ASSERT_EQ(screen.Load(body, u"http://find.test/find.xhtml"), 0);
  screen.Repaint();
  ASSERT_NE(de->laidOutPage, nullptr);

  std::u16string text = u"ex";
  DeFindRequest find{kDeFindText, kDeFindAll, text.data(), {0, 0, 0, 0}};
  ASSERT_EQ(zdi_DEPageOperation(de, kDePageOpFind, &find), 0);
  screen.Repaint();
  EXPECT_TRUE(detest::ScreenMatchesReference("find/highlight_all.png"));

  // Clearing takes every highlight away again.
  DeFindRequest clear{kDeFindClear, 0, nullptr, {}};
  EXPECT_EQ(zdi_DEPageOperation(de, kDePageOpFind, &clear), 0);
}

}  // namespace
