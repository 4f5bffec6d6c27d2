// Display options against the recording engine: the registry's defaults for a new key and for
// missing values, the three layout-adaptation sets, the options in the order the engine takes
// them, odd stored values, and the re-read asked for by another program.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/screen.h"
#include "shell_resources.h"
#include "de_context.h"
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

// The engine copies options 0 and 10 whole into its own records: the shell's must have the
// same layout byte for byte, or the engine reads another field than the shell wrote.
TEST(DisplayOptRecords, TheShellsRecordsAreTheEnginesOptionRecords) {
  static_assert(sizeof(DisplayUiOptions) == sizeof(DeDisplayMode));
  static_assert(offsetof(DisplayUiOptions, viewMode) == offsetof(DeDisplayMode, mode));
  static_assert(offsetof(DisplayUiOptions, maxWidth) == offsetof(DeDisplayMode, maxLayoutWidth));
  static_assert(offsetof(DisplayUiOptions, noImages) == offsetof(DeDisplayMode, layoutFlag));
  static_assert(offsetof(DisplayUiOptions, directImage) == offsetof(DeDisplayMode, directImage));
  static_assert(offsetof(DisplayUiOptions, linkAccessKey) == offsetof(DeDisplayMode, linkAccessKeyMode));
  static_assert(offsetof(DisplayUiOptions, formAccessKey) == offsetof(DeDisplayMode, formAccessKeyMode));
  static_assert(sizeof(ArrSet) == sizeof(DeAdaptiveRendering));
  ArrSet set{};
  for (std::uint32_t i = 0; i < kArrValues; ++i) set.values[i] = 100 + i;
  DeAdaptiveRendering adaptive{};
  std::memcpy(&adaptive, &set, sizeof adaptive);
  EXPECT_EQ(adaptive.general, 100u);
  EXPECT_EQ(adaptive.frame, 106u);
  EXPECT_EQ(adaptive.wrapText, 116u);
  EXPECT_EQ(adaptive.floatText, 118u);
}

// The dialog under a key script: Up stays on the first list and Down on the last, Right steps
// a list; Done sets the zoom, saves and re-applies, and a refused zoom saves nothing.
TEST_F(DisplayOpt, DialogChangesZoomAndImagesAndARefusedZoomSavesNothing) {
  std::string error;
  HMODULE resources = apptest::LoadShellResources(&error);
  ASSERT_NE(resources, nullptr) << error;
  App_SetResourceModule(resources);
  RegisterControlClasses();
  ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
  RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayViewMode", 0);
  RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayModeZoomIndex", 2);
  RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"DisplayModeShowImage", 0);
  const std::string png = dev.root() + "/displayopt.png";
  struct Case {
    std::int32_t zoomAnswer;
    const char* keys;
    std::intptr_t result;
    const char* zoomIndex;  // stored afterwards
    const char* showImage;
    std::vector<std::string> calls;
  } cases[] = {
      // Up on the view-mode list keeps both focus and choice; two Downs and a Right on the
      // last list keep the focus there and step its choice once more.
      {0, "key up\nkey down\nkey right\nkey down\nkey right\nkey down\npng PNG\nkey f1\n", 0, "00000003",
       "00000002", {"6", "10", "0", "4", "2", "7", "6", "redraw"}},
      {-1, "key down\nkey left\nkey f1\n", 0, "00000003", "00000002", {"6"}},
      {0, "key down\nkey right\nkey f2\n", -1, "00000003", "00000002", {}},
  };
  bool first = true;
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().zoomResult = c.zoomAnswer;
    std::string keys = c.keys;
    if (const auto at = keys.find("PNG"); at != std::string::npos) keys.replace(at, 3, png);
    ASSERT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    EXPECT_EQ(DisplayOpt_Show(&app_, nullptr), c.result) << c.keys;
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending());
    std::vector<std::string> calls;
    for (const BeCall& call : Recorder().calls)
      calls.push_back(call.name == "beRedrawPage" ? "redraw" : std::to_string(call.code));
    EXPECT_EQ(calls, c.calls) << c.keys;
    const std::string dump = RegDumpText("HKLM\\Software\\Kivo\\User\\DisplayOption");
    EXPECT_NE(dump.find(std::string("\"DisplayModeZoomIndex\"=dword:") + c.zoomIndex), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("\"DisplayModeShowImage\"=dword:") + c.showImage), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"DisplayViewMode\"=dword:00000000"), std::string::npos) << dump;
    if (first) {
      EXPECT_EQ(Words(6), (std::vector<std::uint32_t>{150}));
    }
    first = false;
  }
  EXPECT_EQ(App_GetTopDialog(), nullptr);
  namespace fs = std::filesystem;
  const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / "displayopt.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<char> want = read(ref);
  ASSERT_FALSE(want.empty()) << "missing " << ref;
  EXPECT_TRUE(want == read(png)) << "the dialog differs from " << ref << "; see " << png;
  App_SetResourceModule(nullptr);
  FreeLibrary(resources);
}

}  // namespace
