// Pages in the browser's own view mode (fit to screen, its edges cut down), through the page
// tool as the browser lays them out: the layout dump read for where each item stands on the
// screen, and the screen against its reference in tests/fixtures/viewmode (look at them).
// KIVO_UPDATE_REFERENCE=1 rewrites the pictures after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kPageview = KIVO_BINARY_DIR "/tools/pageview";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";
const fs::path kFixtures = fs::path(KIVO_FIXTURES) / "viewmode";

std::string Device() {
  const char* d = std::getenv("KIVO_DEVICE");
  return d ? d : "/tmp/kivo-viewmode-device";
}
fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "viewmode";
  fs::create_directories(dir);
  return dir / name;
}

void MakeDevice() {
  static bool made = false;
  if (made) return;
  kivotest::ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Device(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
  made = true;
}

// One line of the dump, its position made absolute (the dump gives each item's place in its
// parent box).
struct Item {
  int kind, x, y, width, height, depth;
};

std::vector<Item> ReadDump(const std::string& text) {
  std::vector<Item> items;
  std::vector<std::pair<int, int>> origin;  // per depth: the parent's absolute corner
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t indent = line.find_first_not_of(' ');
    Item it{};
    it.depth = int(indent / 2);
    if (std::sscanf(line.c_str() + indent, "kind %d %d,%d %dx%d", &it.kind, &it.x, &it.y, &it.width, &it.height) != 5)
      continue;
    origin.resize(size_t(it.depth) + 1);
    const std::pair<int, int> base = it.depth ? origin[size_t(it.depth) - 1] : std::pair<int, int>{0, 0};
    it.x += base.first;
    it.y += base.second;
    origin[size_t(it.depth)] = {it.x, it.y};
    items.push_back(it);
  }
  return items;
}

// Lays the fixture out (in the engine's own view mode, which cuts no edges, when asked); its
// dump's items, the picture compared with the reference of that name.
std::vector<Item> Show(const std::string& name, const std::string& picture = "", bool engineDefaults = false) {
  const std::string shown = picture.empty() ? name : picture;
  const fs::path png = Scratch(shown + ".png"), dump = Scratch(shown + ".txt");
  std::vector<std::string> argv = {kPageview};
  if (engineDefaults) argv.push_back("--engine-defaults");
  for (const std::string& a : {(kFixtures / (name + ".html")).string(), std::string("text/html"), png.string(), dump.string()})
    argv.push_back(a);
  kivotest::ChildProcess view;
  EXPECT_TRUE(view.start(argv, {{"KIVO_DEVICE", Device()}}, Scratch(shown + ".log").string()));
  EXPECT_EQ(view.wait(60000), 0) << shown;
  const fs::path ref = kFixtures / (shown + ".png");
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(kivotest::ReadFile(png.string()) == kivotest::ReadFile(ref.string()))
      << shown << " differs from its reference: " << png;
  return ReadDump(kivotest::ReadFile(dump.string()));
}

constexpr int kText = 0, kLinkText = 1, kBox = 33;

// A hanging first line (a negative indent over a left padding that the view mode cuts down)
// keeps its hang, smaller, and starts on the screen: alone, in a table's only cell, in a
// row's second cell, and hung past the block's own edges. In the engine's own mode, which
// keeps the edges, an indent past them still stops at the page's edge.
TEST(ViewModePages, HangingFirstLinesStartOnTheScreen) {
  MakeDevice();
  for (const bool engineDefaults : {false, true}) {
    SCOPED_TRACE(engineDefaults ? "engine defaults" : "fit to screen");
    const std::vector<Item> items = Show("hanging", engineDefaults ? "hanging-kept-edges" : "", engineDefaults);
    std::vector<Item> texts;
    for (const Item& i : items)
      if (i.kind == kText) texts.push_back(i);
    // "x" of the row's first cell, then each paragraph's two lines.
    ASSERT_EQ(texts.size(), 9u);
    const std::vector<std::vector<size_t>> blocks = {{0, 1}, {2, 3}, {5, 6}, {7, 8}};
    for (const std::vector<size_t>& lines : blocks) {
      const Item& first = texts[lines[0]];
      const Item& second = texts[lines[1]];
      EXPECT_GE(first.x, 0) << "the first line starts left of the screen, at " << first.x;
      EXPECT_LT(first.x, second.x) << "the first line no longer hangs";
      EXPECT_GT(second.y, first.y);
    }
  }
}

// Frames shown as links are links: their name, else title, else address, underlined.
TEST(ViewModePages, FramesShownAsLinksLookLikeLinks) {
  MakeDevice();
  int links = 0;
  for (const Item& i : Show("frames")) links += i.kind == kLinkText;
  EXPECT_EQ(links, 3);
}

// A marquee element gets the marquee's box, as a box styled display -wap-marquee does.
TEST(ViewModePages, MarqueeElementGetsItsBox) {
  MakeDevice();
  const std::vector<Item> items = Show("marquee");
  bool box = false;
  for (const Item& i : items) box = box || (i.kind == kBox && i.depth == 1);
  EXPECT_TRUE(box) << "laid out as plain text";
}

}  // namespace
