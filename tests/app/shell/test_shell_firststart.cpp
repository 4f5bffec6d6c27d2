// The browser program's first start on a fresh device image made by the device set-up tool:
// once it has run, the registry holds the display options and the three layout-adaptation sets
// with the defaults of a new key (fit to screen), as golden text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/regfile.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

// Runs the set-up tool and then the browser as child processes on one device root, and compares
// the registry they leave with a golden text. Dump() reads that registry in the test's own
// process, first to show that the keys are still absent and then to compare what the browser
// wrote. The processes share nothing but the device root, so the steps must stay in this order.
const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

// Compared as one string, so key order, value order and the eight-digit hex form must all match.
// The ARR key has no values of its own but still gets a line.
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

std::string Dump() {
  // Child processes change the registry between two calls, so this process drops what it holds
  // before reading.
  plat::RegistryReset();
  return plat::RegDumpText("HKLM\\Software\\Kivo\\User\\ARR") +
         plat::RegDumpText("HKLM\\Software\\Kivo\\User\\DisplayOption");
}

TEST(ShellFirstStart, TheFirstStartWritesTheDisplayOptionDefaults) {
  const std::string root = std::getenv("KIVO_DEVICE");
  kivotest::RemoveTree(root);
  kivotest::ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", root, "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
  EXPECT_EQ(Dump(), "") << "the image is not fresh";
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const std::string scratch = tmp ? tmp : "/tmp";
  std::filesystem::create_directories(scratch);
  const std::string script = scratch + "/firststart.keys";
  // Holds Ctrl (17) while Q (81) is pressed; the browser must then exit by itself with status 0.
  ASSERT_TRUE(kivotest::WriteFile(script, "wait\ndown 17\nkey 81\nup 17\n"));
  kivotest::ChildProcess kivo;
  ASSERT_TRUE(kivo.start({kKivo}, {{"KIVO_DEVICE", root}, {"KIVO_KEYS", script}}, root + ".kivo.log"));
  const int status = kivo.wait(30000);
  // The child is stopped before the assertion, which would leave the function with it still
  // running.
  if (status == -2) kivo.stop();
  ASSERT_EQ(status, 0) << kivotest::ReadFile(root + ".kivo.log");
  EXPECT_EQ(Dump(), kFreshDump);
}

}  // namespace
