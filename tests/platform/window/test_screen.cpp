// A whole test screen - text in several styles, fills, pens, images of every format, the
// resource bitmaps and pictograms - compared with the committed reference picture
// tests/fixtures/graphics/reference_screen.png (look at it to see what the stand-in draws).
// KIVO_UPDATE_REFERENCE=1 rewrites the picture after a deliberate change of the drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "../support/image_samples.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

// Draws one line in a font made for this call. The box is px + 6 high and the text sits at its
// bottom: y = 24 with px = 10 gives a box from 24 to 40. Its right edge is 236.
void Text(HDC dc, int x, int y, int px, int weight, bool italic, bool underline, const std::u16string& s,
          COLORREF colour) {
  LOGFONT lf{};
  lf.lfHeight = -px;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  HFONT f = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(dc, f);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  RECT r{x, y, 236, y + px + 6};
  DrawText(dc, s.c_str(), -1, &r, DT_SINGLELINE | DT_BOTTOM | DT_NOPREFIX);
  // The font must be out of the device context before it is deleted.
  SelectObject(dc, old);
  DeleteObject(f);
}

// Decodes the bytes and scales the picture to dst, so an 8 by 8 sample fills 48 by 48 pixels. A
// failed ASSERT leaves this helper, not the test that called it.
void DrawImage(HDC dc, const samples::Bytes& bytes, RECT dst) {
  Image* img = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(bytes.data(), bytes.size(), &img), 0);
  ImgDraw(img, dc, &dst, nullptr);
  ImgRelease(img);
}

// Copies a bitmap resource to the screen in its own size, by way of a memory device context that
// holds the bitmap as the source.
void Blit(HDC dc, HMODULE lib, int id, int x, int y) {
  HBITMAP b = LoadBitmap(lib, id);
  ASSERT_NE(b, nullptr) << id;
  BITMAP info{};
  GetBitmapInfo(b, &info);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b);
  BitBlt(dc, x, y, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
  // The bitmap is taken out of the memory context first, so that both can be deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(b);
}

void DrawTestScreen() {
  // Fixes size and resolution before anything is drawn; the comparison later insists on 240 by
  // 320.
  ScreenConfigure(240, 320, 96);
  // A null window stands for the whole screen.
  HDC dc = GetDC(nullptr);
  // Title strip and soft-key bar.
  HBRUSH navy = CreateSolidBrush(RGB(20, 40, 110)), grey = CreateSolidBrush(RGB(210, 210, 210));
  RECT title{0, 0, 240, 22}, bar{0, 298, 240, 320};
  FillRect(dc, &title, navy);
  FillRect(dc, &bar, grey);
  Text(dc, 4, 2, 13, FW_BOLD, false, false, u"Kivo test screen", RGB(255, 255, 255));
  Text(dc, 6, 300, 12, FW_NORMAL, false, false, u"Menu", 0);
  Text(dc, 196, 300, 12, FW_NORMAL, false, false, u"Back", 0);

  Text(dc, 4, 24, 10, FW_NORMAL, false, false, u"Regular 10: The quick brown fox", 0);
  Text(dc, 4, 38, 12, FW_NORMAL, false, false, u"Regular 12: jumps over", 0);
  Text(dc, 4, 54, 14, FW_BOLD, false, false, u"Bold 14: the lazy dog", RGB(160, 0, 0));
  Text(dc, 4, 72, 13, FW_NORMAL, true, false, u"Italic 13: \u00e9t\u00e9 \u20ac 42", RGB(0, 90, 0));
  Text(dc, 4, 90, 12, FW_NORMAL, false, true, u"Underlined link", RGB(0, 0, 200));

  // Pens and fills.
  HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 0)), wide = CreatePen(PS_SOLID, 3, RGB(200, 120, 0));
  // This first selection returns the pen to restore at the end; the one returned when wide is
  // selected is dash and is not kept.
  HGDIOBJ oldPen = SelectObject(dc, dash);
  MoveToEx(dc, 4, 112, nullptr);
  LineTo(dc, 236, 112);
  SelectObject(dc, wide);
  MoveToEx(dc, 4, 120, nullptr);
  LineTo(dc, 120, 150);
  SelectObject(dc, oldPen);
  HBRUSH yellow = CreateSolidBrush(RGB(255, 230, 80));
  HGDIOBJ oldBrush = SelectObject(dc, yellow);
  // The outline is drawn with the restored pen and the inside with the yellow brush.
  Rectangle(dc, 130, 118, 236, 150);
  SelectObject(dc, oldBrush);
  RECT focus{134, 122, 232, 146};
  DrawFocusRect(dc, &focus);

  // Images: PNG quadrants scaled, a GIF with a transparent hole, a WBMP checker, a JPEG.
  DrawImage(dc, samples::Png(8, 8, samples::Quadrants(8, 8)), {4, 156, 52, 204});
  std::vector<uint8_t> ring(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Doubled coordinates put the centre, 7.5, at zero and stay whole: x = 7 gives -1 and x = 8
      // gives 1. The distances are therefore squares of doubled pixels.
      int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
      // Index 1 makes the ring: (7, 2) has d = 1 + 121 = 122. The centre (7, 7) with d = 2 and the
      // corner (0, 0) with d = 450 both get index 0.
      ring[size_t(y) * 16 + x] = uint8_t(d < 80 ? 0 : d < 225 ? 1 : 0);
    }
  DrawImage(dc, samples::Gif(16, 16, {0xFFFFFF, RGB(140, 0, 160)}, {{0, 0, 16, 16, ring, 0}}), {60, 156, 108, 204});
  std::vector<bool> checker(12 * 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) checker[size_t(y) * 12 + x] = ((x / 3) + (y / 3)) % 2 == 0;
  DrawImage(dc, samples::Wbmp(12, 12, checker), {116, 156, 164, 204});
  // The largest step, 31 * 8 = 248, still fits in a byte.
  std::vector<uint32_t> gradient(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) gradient[size_t(y) * 32 + x] = RGB(uint8_t(x * 8), uint8_t(y * 8), 128);
  DrawImage(dc, samples::Jpeg(32, 32, gradient, 90), {172, 156, 236, 204});

  // The resource library's bitmaps and a row of pictograms.
  std::string error;
  // KIVO_DEVICE has to be set in the environment, since the value goes straight into a path.
  fs::path win = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  fs::create_directories(win);
  // The libraries are built into the device's Windows folder first, because LoadLibrary below is
  // given their bare names.
  ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", win.string(), &error), 0) << error;
  HMODULE res = LoadLibrary(u"KIVORes.dll");
  HMODULE pict = LoadLibrary(u"Kivopictogram.dll");
  ASSERT_NE(res, nullptr);
  ASSERT_NE(pict, nullptr);
  Blit(dc, res, 214, 4, 212);
  Blit(dc, res, 155, 28, 216);
  Blit(dc, res, 149, 40, 216);
  Blit(dc, res, 156, 52, 216);
  Text(dc, 64, 210, 11, FW_NORMAL, false, false, u"image icon, markers", 0);
  const int picts[] = {101, 125, 165, 205, 240, 275, 300, 330, 350, 367};
  // Ten pictograms 22 pixels apart, the last one starting at x = 4 + 9 * 22 = 202.
  for (int i = 0; i < 10; ++i) Blit(dc, pict, picts[i], 4 + i * 22, 236);
  FreeLibrary(res);
  FreeLibrary(pict);

  RECT box{4, 258, 236, 294};
  Text(dc, 4, 252, 12, FW_NORMAL, false, false, u"Fit and wrap below:", 0);
  LOGFONT lf{};
  lf.lfHeight = -10;
  HFONT f = CreateFontIndirect(&lf);
  HGDIOBJ oldFont = SelectObject(dc, f);
  SetTextColor(dc, RGB(60, 60, 60));
  // Narrows the box to 27 rows below the heading, for text that wraps.
  box.top = 270;
  box.bottom = 297;
  // No DT_NOPREFIX here, unlike in Text, so the "&" marks the M for underlining and is not drawn
  // itself.
  DrawText(dc, u"Words wrap at blanks when the line is full, &Mnemonic", -1, &box, DT_WORDBREAK | DT_CENTER);
  SelectObject(dc, oldFont);
  DeleteObject(f);
  // Deleted at the very end, when the old pen and brush are back in the device context.
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(navy), grey, dash, wide, yellow}) DeleteObject(o);
  ReleaseDC(nullptr, dc);
}

TEST(Screen, TestScreenMatchesTheReferencePicture) {
  DrawTestScreen();
  fs::path out = fs::path(std::getenv("KIVO_TEST_TMP")) / "screen.png";
  fs::create_directories(out.parent_path());
  ASSERT_EQ(ScreenWritePng(out.string()), 0);
  fs::path ref = fs::path(KIVO_FIXTURES) / "graphics" / "reference_screen.png";
  // When updating, the new picture becomes the reference before the comparison, which then
  // compares it with itself.
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1') fs::copy_file(out, ref, fs::copy_options::overwrite_existing);

  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<uint8_t> want = read(ref), got = read(out);
  // An unreadable file gives an empty vector, so a missing reference is reported by name here.
  ASSERT_FALSE(want.empty()) << "missing " << ref;
  Image *a = nullptr, *b = nullptr;
  // Both files are decoded and compared by pixel, so a different compression of the same picture
  // does not count as a change.
  ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
  ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
  ImageInfo ia, ib;
  ImgGetInfo(a, &ia);
  ImgGetInfo(b, &ib);
  ASSERT_EQ(ia.width, 240);
  ASSERT_EQ(ia.height, 320);
  // The loop below uses one width and height to index both pictures, so the sizes have to agree
  // first.
  ASSERT_EQ(ib.width, ia.width);
  ASSERT_EQ(ib.height, ia.height);
  // Counts the differing pixels and keeps the place of the first, going row by row from the top.
  // The count is raised only where the pixels differ.
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < ia.height; ++y)
    for (int x = 0; x < ia.width; ++x)
      if (ImgPixels(a)[size_t(y) * ia.width + x] != ImgPixels(b)[size_t(y) * ia.width + x] && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
  EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY << "; see " << out;
  ImgRelease(a);
  ImgRelease(b);
}

TEST(Screen, PngOutputReportsUnwritablePaths) {
  EXPECT_EQ(ScreenWritePng("/nonexistent-folder/x.png"), kScreenErrWrite);
  uint32_t px = 0;
  // A width of 0 is refused as an argument error, distinct from the write error above.
  EXPECT_EQ(WritePng("/tmp/x.png", &px, 0, 1), kScreenErrArgument);
}

}  // namespace
