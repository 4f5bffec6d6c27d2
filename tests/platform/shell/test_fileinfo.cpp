// The shell's file information: the small icon chosen by folder or extension, its selected
// variant, what is refused, and the pictures as they draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/fileinfo.h"
#include "plat/gdi.h"
#include "plat/imagelist.h"
#include "plat/resource.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Checks the shell's icon lookup against files in the device folder, then draws the icons it
// names. Before each test the fixture builds the resource libraries into the device's Windows
// folder and writes a few one-byte files whose names matter more than their content. One test
// compares icon indices and refusals; the other treats the lookup's result as an image list and
// reads pixels back from a bitmap. Both depend on a plain icon being followed directly by its
// selected variant.
class FileInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path win = std::filesystem::path(DeviceRoot()) / "Windows";
    std::filesystem::create_directories(win);
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so a failed build shows up here
    // with its own message instead of as wrong icons later.
    ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", win.string(), &error), 0) << error;
    // The fixture removes nothing, so the folder may remain from an earlier test; CreateDirectory
    // then fails and the attribute query accepts what is there.
    ASSERT_TRUE(CreateDirectory(u"\\Pictures") || GetFileAttributes(u"\\Pictures") != INVALID_FILE_ATTRIBUTES);
    for (const char* name : {"Pictures/a.JPG", "Pictures/deck.wml", "Pictures/notes.txt", "Pictures/x.bin"})
      kivotest::WriteFile(DeviceRoot() + "/" + name, "x");
  }
};

TEST_F(FileInfo, IconsByFolderAndExtensionWithSelectedVariants) {
  struct Case {
    const char16_t* path;
    ShellIconKind kind;
  } cases[] = {
      {u"\\Pictures", ShellIconKind::Folder},       {u"\\Pictures\\a.JPG", ShellIconKind::Picture},
      {u"\\Pictures\\deck.wml", ShellIconKind::Page}, {u"\\Pictures\\notes.txt", ShellIconKind::Text},
      {u"\\Pictures\\x.bin", ShellIconKind::File},  {u"\\", ShellIconKind::Folder},
  };
  std::uintptr_t first = 0;
  for (const Case& c : cases) {
    SHFILEINFO info;
    const std::uintptr_t list = SHGetFileInfo(c.path, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    ASSERT_NE(list, 0u);
    // Zero can stand for "no list seen yet" because the check above has already ruled it out as a
    // result.
    if (!first) first = list;
    EXPECT_EQ(list, first) << "one image list for every icon";
    // A kind with the value 2 has its plain icon at 4 and its selected one at 5.
    EXPECT_EQ(info.iIcon, 2 * int(c.kind));
    SHFILEINFO selected;
    SHGetFileInfo(c.path, 0, &selected, sizeof selected, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_SELECTED);
    EXPECT_EQ(selected.iIcon, 2 * int(c.kind) + 1);
  }
  // A name that is not there is refused, unless the caller gives its attributes.
  SHFILEINFO info;
  EXPECT_EQ(SHGetFileInfo(u"\\Pictures\\gone.gif", 0, &info, sizeof info, SHGFI_SYSICONINDEX), 0u);
  EXPECT_NE(SHGetFileInfo(u"\\Pictures\\gone.gif", FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                          SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_DISPLAYNAME), 0u);
  // No such file exists, so the kind can only come from the .gif extension.
  EXPECT_EQ(info.iIcon, 2 * int(ShellIconKind::Picture));
  EXPECT_EQ(std::u16string(info.szDisplayName), u"gone.gif");
  EXPECT_EQ(SHGetFileInfo(u"\\Temp\\..\\..\\etc", 0, &info, sizeof info, SHGFI_SYSICONINDEX), 0u);
  // The folder exists; the size, one byte short of the structure, is what gets the call refused.
  EXPECT_EQ(SHGetFileInfo(u"\\Pictures", 0, &info, sizeof info - 1, SHGFI_SYSICONINDEX), 0u);
  EXPECT_EQ(SHGetFileInfo(nullptr, 0, &info, sizeof info, SHGFI_SYSICONINDEX), 0u);
}

TEST_F(FileInfo, PicturesDrawOverTheBackgroundAndTheSelectedOnesAreDarker) {
  SHFILEINFO info;
  auto list = reinterpret_cast<HIMAGELIST>(
      SHGetFileInfo(u"\\Pictures", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  ASSERT_NE(list, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  // Room for two cells of 20 pixels: plain at x = 0, selected at x = 20, so pixel 5 of one matches
  // pixel 25 of the other.
  HBITMAP surface = CreateBitmap32(40, 20, nullptr);
  HGDIOBJ old = SelectObject(dc, surface);
  RECT all{0, 0, 40, 20};
  // The colour is really magenta, far from the picture's white and yellow, so background showing
  // through cannot be mistaken for either.
  HBRUSH grey = CreateSolidBrush(RGB(200, 0, 200));
  FillRect(dc, &all, grey);
  ASSERT_TRUE(ImageList_Draw(list, info.iIcon, dc, 0, 0, ILD_TRANSPARENT));
  ASSERT_TRUE(ImageList_Draw(list, info.iIcon + 1, dc, 20, 0, ILD_TRANSPARENT));
  // The corner is the picture's transparent white: the background shows through.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(200, 0, 200));
  EXPECT_EQ(GetPixel(dc, 20, 0), RGB(200, 0, 200));
  // The folder's body is yellow; selected, it is half yellow, half the selection's navy.
  const COLORREF body = GetPixel(dc, 5, 8), selectedBody = GetPixel(dc, 25, 8);
  EXPECT_EQ(body, RGB(0xf2, 0xc9, 0x4c));
  // Whole-number halves of yellow (242, 201, 76) and navy (0, 0, 128) give (121, 100, 102).
  EXPECT_EQ(selectedBody, RGB(0xf2 / 2, 0xc9 / 2, (0x4c + 128) / 2));
  // GDI wants a bitmap out of its device context before it is deleted.
  SelectObject(dc, old);
  DeleteObject(surface);
  DeleteObject(grey);
  DeleteDC(dc);
}

}  // namespace
