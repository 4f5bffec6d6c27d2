// Display options against the recording engine: the registry's defaults for a new key and for
// missing values, the three layout-adaptation sets, the options in the order the engine takes
// them, odd stored values, and the re-read asked for by another program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app_shell.h"
#include "be_recorder.h"
#include "plat/regfile.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

using namespace plat;
constexpr char16_t kKey[] = u"\\Software\\Kivo\\User\\DisplayOption";

class DisplayOpt : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    app_.engine = RecorderEngine();
  }
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    for (const BeCall& c : Recorder().calls) out.push_back(std::to_string(c.code));
    return out;
  }
  std::vector<std::uint32_t> Words(std::uint32_t option) {
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beSetOption" && c.code == option) return c.words;
    return {};
  }
  void ReadAndApply() {
    DisplayOptions o{};
    ASSERT_EQ(DisplayOpt_Read(&app_, &o), 1);
    RecorderReset();
    DisplayOpt_Apply(&app_, &o);
  }
  kivotest::TempDevice dev;
  AppContext app_{};
};

constexpr char kFreshDump[] =
    "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\ARR]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\ARR\\ARR-FITSCREEN]\n"
    "\"Button\"=dword:00000000\n"
    "\"FloatText\"=dword:00000001\n"
    "\"Fontsize\"=dword:00000001\n"
    "\"Form\"=dword:00000000\n"
    "\"Frame\"=dword:00000001\n"
    "\"General\"=dword:00000000\n"
    "\"Image\"=dword:00000000\n"
    "\"ImageMap\"=dword:00000001\n"
    "\"Indentation\"=dword:00000000\n"
    "\"InlineFrame\"=dword:00000001\n"
    "\"Lineheight\"=dword:00000001\n"
    "\"Link\"=dword:00000000\n"
    "\"Margin\"=dword:00000001\n"
    "\"NoFrame\"=dword:00000000\n"
    "\"Padding\"=dword:00000001\n"
    "\"Percentage\"=dword:00000001\n"
    "\"Position\"=dword:00000001\n"
    "\"Table\"=dword:00000001\n"
    "\"Wraptext\"=dword:00000001\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\DisplayOption]\n"
    "\"DisplayModeDirectImage\"=dword:00000000\n"
    "\"DisplayModeFormAccessKey\"=dword:00000003\n"
    "\"DisplayModeLinkAccessKey\"=dword:00000003\n"
    "\"DisplayModeScrollMode\"=dword:00000001\n"
    "\"DisplayModeShowImage\"=dword:00000000\n"
    "\"DisplayModeZoomIndex\"=dword:00000002\n"
    "\"DisplayViewMode\"=dword:00000001\n"
    "\"SelectableImage\"=dword:00000000\n";

// Only the first reader sees the key as new; the later readers of the same start write the
// values they miss.
TEST_F(DisplayOpt, FirstStartWritesTheNewKeyDefaults) {
  ReadAndApply();
  std::string dump = RegDumpText("HKLM\\Software\\Kivo\\User\\ARR") + RegDumpText("HKLM\\Software\\Kivo\\User\\DisplayOption");
  EXPECT_EQ(dump, kFreshDump);
  // Fit to screen: no zoom option, no maximum width; the options in the engine's order.
  EXPECT_EQ(Order(), (std::vector<std::string>{"10", "0", "4", "2", "7"}));
  EXPECT_EQ(Words(0), (std::vector<std::uint32_t>{1, 0, 0, 0, 0, 3, 3}));
  EXPECT_EQ(Words(4), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(Words(2), (std::vector<std::uint32_t>{1, 0, 1}));
  EXPECT_EQ(Words(7), (std::vector<std::uint32_t>{1, 0, 1}));
}

TEST_F(DisplayOpt, AnExistingKeyWithoutValuesReadsItsMissingValueDefaults) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegCloseKey(key);
  ReadAndApply();
  EXPECT_EQ(Order(), (std::vector<std::string>{"10", "0", "4", "2", "7", "6"}));
  EXPECT_EQ(Words(10), (std::vector<std::uint32_t>{2, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(Words(0), (std::vector<std::uint32_t>{0, 800, 0, 0, 0, 3, 3}));
  EXPECT_EQ(Words(6), (std::vector<std::uint32_t>{100}));
  const std::string dump = RegDumpText("HKLM\\Software\\Kivo\\User\\DisplayOption");
  for (const char* line : {"\"DisplayViewMode\"=dword:00000000", "\"DisplayModeUIMaxWidth\"=dword:00000320",
                           "\"DisplayModeDirectImage\"=dword:00000000", "\"DisplayModeFormAccessKey\"=dword:00000003",
                           "\"DisplayModeLinkAccessKey\"=dword:00000003", "\"SelectableImage\"=dword:00000000"})
    EXPECT_NE(dump.find(line), std::string::npos) << line;
}

TEST_F(DisplayOpt, StoredValuesAndTheirSets) {
  struct Case {
    std::uint32_t view, zoom, image, scroll;
    std::vector<std::string> order;
    std::uint32_t link;  // "Link" of the set read
    std::vector<std::uint32_t> images, scrollWords, zoomWords;
  } cases[] = {
      {0, 4, 2, 3, {"10", "0", "4", "2", "7", "6"}, 0, {0, 0, 0}, {3, 60, 1}, {200}},
      {0, 0, 1, 0, {"10", "0", "4", "2", "7", "6"}, 0, {1, 0, 0}, {0, 0, 1}, {50}},
      // An index the zoom table lacks counts as 100 % and stays stored as it is.
      {0, 9, 0, 1, {"10", "0", "4", "2", "7", "6"}, 0, {1, 0, 1}, {1, 0, 1}, {100}},
      {2, 3, 0, 1, {"10", "0", "4", "2", "7"}, 2, {1, 0, 1}, {1, 0, 1}, {}},
      // An unknown view mode is laid out with the fit-to-screen set.
      {7, 3, 0, 1, {"10", "0", "4", "2", "7"}, 0, {1, 0, 1}, {1, 0, 1}, {}},
  };
  for (const Case& c : cases) {
    RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayViewMode", c.view);
    RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayModeZoomIndex", c.zoom);
    RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayModeShowImage", c.image);
    RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayModeScrollMode", c.scroll);
    ReadAndApply();
    EXPECT_EQ(Order(), c.order) << c.view;
    ASSERT_EQ(Words(10).size(), kArrValues);
    EXPECT_EQ(Words(10)[9], c.link) << c.view;
    EXPECT_EQ(Words(2), c.images) << c.view;
    EXPECT_EQ(Words(7), c.scrollWords) << c.view;
    EXPECT_EQ(Words(6), c.zoomWords) << c.view;
    EXPECT_EQ(Words(0)[1], c.view == 0 ? 800u : 0u);
  }
  EXPECT_NE(RegDumpText("HKLM\\Software\\Kivo\\User\\DisplayOption").find("\"DisplayModeZoomIndex\"=dword:00000003"),
            std::string::npos);
  RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayViewMode", 0);
  RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayModeZoomIndex", 9);
  ReadAndApply();
  EXPECT_NE(RegDumpText("HKLM\\Software\\Kivo\\User\\DisplayOption").find("\"DisplayModeZoomIndex\"=dword:00000009"),
            std::string::npos);
  // A stored set value is taken over the default.
  RegSetDword(HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\User\\ARR\\ARR-NORMAL", u"Link", 5);
  ReadAndApply();
  EXPECT_EQ(Words(10)[9], 5u);
}

TEST_F(DisplayOpt, SaveMapsZoomPercentToItsIndex) {
  ASSERT_EQ(DisplayOpt_Save(0, 150, 2), 1);
  DisplayOptions o{};
  ASSERT_EQ(DisplayOpt_Read(&app_, &o), 1);
  EXPECT_EQ(o.viewMode, 0u);
  EXPECT_EQ(o.zoomIndex, 3u);
  EXPECT_EQ(o.showImage, 2u);
  EXPECT_EQ(DisplayOpt_ZoomPercent(5), 100);
}

}  // namespace
