// The rasteriser: pixels land where the calls say, nothing outside the target is touched, and
// stale handles are refused.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "plat/gdi.h"
#include "plat/screen.h"
#include "../support/canvas.h"

using namespace plat;
using namespace testgfx;

namespace {



// Draws into small canvases, windows and surfaces, then compares single rows of the result,
// written with one letter for each colour, against the expected picture. The Gdi tests draw
// through memory contexts, and objects made for a test are usually selected, used, swapped back
// for the old one and then deleted. The Screen tests draw into surfaces and read the whole screen
// back through ScreenCompose, so stacking, moving and hiding show up in one composed row. The
// window tests go one level higher: Paint fills a window with the colour kept in its user data,
// and ScreenRow turns the composed pixels into letters.
TEST(Gdi, FillRectCoversExactlyItsRectangleAndClipsAtTheEdges) {
  Canvas c(10, 6);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT r{2, 1, 5, 3};
  FillRect(c.dc, &r, red);
  // Right and bottom are exclusive, so this spans x -5 to 2 and y 4 to 99; on the 10 x 6 canvas
  // only columns 0 to 2 of rows 4 and 5 remain.
  RECT off{-5, 4, 3, 100};  // reaches outside on three sides
  FillRect(c.dc, &off, red);
  DeleteObject(red);
  EXPECT_EQ(c.Row(0, 0, 10), "..........");
  EXPECT_EQ(c.Row(1, 0, 10), "..rrr.....");
  EXPECT_EQ(c.Row(2, 0, 10), "..rrr.....");
  EXPECT_EQ(c.Row(3, 0, 10), "..........");
  EXPECT_EQ(c.Row(4, 0, 10), "rrr.......");
  EXPECT_EQ(c.Row(5, 0, 10), "rrr.......");
  // Column 10 is one past the last, and reading there must answer CLR_INVALID instead of some
  // neighbouring pixel.
  EXPECT_EQ(GetPixel(c.dc, 10, 0), CLR_INVALID);
}

TEST(Gdi, LinesExcludeTheirEndPointAndPensSetWidthAndDashes) {
  Canvas c(40, 12);
  MoveToEx(c.dc, 1, 1, nullptr);
  LineTo(c.dc, 6, 1);  // black stock pen
  // From x = 1 up to but not including 6: five black pixels.
  EXPECT_EQ(c.Row(1, 0, 8), ".#####..");

  HPEN wide = CreatePen(PS_SOLID, 3, kBlue);
  HGDIOBJ old = SelectObject(c.dc, wide);
  MoveToEx(c.dc, 2, 5, nullptr);
  LineTo(c.dc, 2, 8);  // a 3-pixel vertical line centred on x = 2
  // The old pen goes back first, so that the context no longer holds the wide one when it is
  // deleted.
  SelectObject(c.dc, old);
  DeleteObject(wide);
  // The line's own pixels are y 5 to 7, as 8 is excluded. The pen adds one pixel all round, giving
  // rows 4 to 8 and columns 1 to 3, so row 9 must be empty.
  for (int y = 4; y <= 9; ++y) EXPECT_EQ(c.Row(y, 0, 5), y >= 4 && y <= 8 ? ".bbb." : ".....") << y;

  HPEN dash = CreatePen(PS_DASH, 1, kRed);
  old = SelectObject(c.dc, dash);
  MoveToEx(c.dc, 0, 10, nullptr);
  LineTo(c.dc, 40, 10);
  SelectObject(c.dc, old);
  DeleteObject(dash);
  // A dash is 18 pixels and a gap 6, so the second dash starts at 24 and is cut by the line's end
  // after 16 pixels.
  std::string row = c.Row(10, 0, 40);
  EXPECT_EQ(row.substr(0, 18), std::string(18, 'r'));
  EXPECT_EQ(row.substr(18, 6), "......");
  EXPECT_EQ(row.substr(24, 16), std::string(16, 'r'));
}

TEST(Gdi, FarAwayLineEndsCostNothingAndDrawTheVisiblePart) {
  Canvas c(8, 3);
  MoveToEx(c.dc, -1000000000, 1, nullptr);
  // The line is 2,000,000,000 pixels long, which still fits in a signed 32-bit difference.
  // Stepping through every pixel would be very slow, so the line has to be clipped to the 8
  // visible columns first.
  LineTo(c.dc, 1000000000, 1);
  EXPECT_EQ(c.Row(1, 0, 8), "########");
  EXPECT_EQ(c.Row(0, 0, 8), "........");
}

TEST(Gdi, RectangleDrawsPenOutlineAndBrushInterior) {
  Canvas c(8, 6);
  HBRUSH green = CreateSolidBrush(kGreen);
  HGDIOBJ ob = SelectObject(c.dc, green);
  // The rectangle fills x 1 to 5 and y 1 to 4. The one-pixel pen takes the border, which leaves
  // the brush columns 2 to 4 of rows 2 and 3.
  Rectangle(c.dc, 1, 1, 6, 5);
  SelectObject(c.dc, ob);
  DeleteObject(green);
  EXPECT_EQ(c.Row(0, 0, 8), "........");
  EXPECT_EQ(c.Row(1, 0, 8), ".#####..");
  EXPECT_EQ(c.Row(2, 0, 8), ".#ggg#..");
  EXPECT_EQ(c.Row(3, 0, 8), ".#ggg#..");
  EXPECT_EQ(c.Row(4, 0, 8), ".#####..");
  EXPECT_EQ(c.Row(5, 0, 8), "........");
}

TEST(Gdi, FocusRectInvertsEveryOtherPixelAndTwiceRestores) {
  Canvas c(6, 4);
  RECT r{0, 0, 6, 4};
  // Only border pixels whose x + y is even are inverted: (5, 1) adds up to 6 and is drawn, (0, 1)
  // adds up to 1 and is not.
  DrawFocusRect(c.dc, &r);
  EXPECT_EQ(c.Row(0, 0, 6), "#.#.#.");
  EXPECT_EQ(c.Row(1, 0, 6), ".....#");
  EXPECT_EQ(c.Row(2, 0, 6), "#.....");
  // Inverting the same pixels again brings back the old ones, so a focus rectangle can be taken
  // away without saving what lay under it.
  DrawFocusRect(c.dc, &r);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(c.Row(y, 0, 6), "......");
}

TEST(Gdi, BlitsCopyStretchAndKeyOutAColour) {
  Canvas src(4, 2);
  // Source: r g b # on row 0, row 1 all green.
  SetPixel(src.dc, 0, 0, kRed);
  SetPixel(src.dc, 1, 0, kGreen);
  SetPixel(src.dc, 2, 0, kBlue);
  SetPixel(src.dc, 3, 0, kBlack);
  for (int x = 0; x < 4; ++x) SetPixel(src.dc, x, 1, kGreen);

  Canvas dst(12, 8);
  BitBlt(dst.dc, 1, 0, 4, 2, src.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.Row(0, 0, 6), ".rgb#.");
  EXPECT_EQ(dst.Row(1, 0, 6), ".gggg.");

  // The centre of target pixel x maps to (x + 0.5) * 4 / 8: x = 0 and 1 give 0.25 and 0.75, both
  // source pixel 0, hence the pairs.
  StretchBlt(dst.dc, 0, 2, 8, 2, src.dc, 0, 0, 4, 1, SRCCOPY);  // twice as wide, twice as tall
  EXPECT_EQ(dst.Row(2, 0, 8), "rrggbb##");
  EXPECT_EQ(dst.Row(3, 0, 8), "rrggbb##");

  // Here (0.5) * 4 / 2 = 1 and (1.5) * 4 / 2 = 3, so green and black are kept while red and blue
  // drop out.
  StretchBlt(dst.dc, 0, 4, 2, 1, src.dc, 0, 0, 4, 1, SRCCOPY);  // shrunk: pixel centres 1 and 3
  EXPECT_EQ(dst.Row(4, 0, 3), "g#.");

  TransparentBlt(dst.dc, 4, 6, 4, 1, src.dc, 0, 0, 4, 1, kGreen);
  // Read from x = 3 to 8, the four target pixels with one untouched neighbour on each side. The
  // green source pixel was skipped, so x = 5 keeps its white.
  EXPECT_EQ(dst.Row(6, 3, 9), ".r.b#.");

  // Nothing for empty sizes (no division by zero).
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 7, 0, 1, src.dc, 0, 0, 4, 1, SRCCOPY));
  EXPECT_TRUE(StretchBlt(dst.dc, 0, 7, 4, 1, src.dc, 0, 0, 0, 1, SRCCOPY));
  EXPECT_EQ(dst.Row(7, 0, 12), "............");
}

TEST(Gdi, OverlappingBlitWithinOneBitmapCopiesTheOriginal) {
  Canvas c(8, 1);
  SetPixel(c.dc, 0, 0, kRed);
  SetPixel(c.dc, 1, 0, kBlue);
  BitBlt(c.dc, 2, 0, 2, 1, c.dc, 0, 0, SRCCOPY);  // doubling as the tiling code does
  BitBlt(c.dc, 4, 0, 4, 1, c.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(c.Row(0, 0, 8), "rbrbrbrb");
  // Source 0 to 6 goes to 1 to 7 in the same bitmap. A plain left-to-right copy would read pixel 1
  // after overwriting it and spread red over the whole row.
  BitBlt(c.dc, 1, 0, 7, 1, c.dc, 0, 0, SRCCOPY);  // shifted onto itself
  EXPECT_EQ(c.Row(0, 0, 8), "rrbrbrbr");
}

TEST(Gdi, RasterOperationsCombineSourceAndDestination) {
  Canvas src(1, 1), dst(1, 1);
  // Each case puts s in the source pixel and d in the target, then expects want after the blit.
  // For SRCINVERT, 0x0F0F0F xor 0xFF00FF is 0xF00FF0. BLACKNESS must ignore both values, and
  // DSTINVERT must ignore the source.
  struct Case {
    uint32_t rop;
    COLORREF s, d, want;
  } cases[] = {
      {SRCINVERT, 0x0F0F0F, 0xFF00FF, 0xF00FF0}, {SRCAND, 0x0F0F0F, 0xFF00FF, 0x0F000F},
      {SRCPAINT, 0x0F0F0F, 0xFF00FF, 0xFF0FFF},  {NOTSRCCOPY, 0x0F0F0F, 0, 0xF0F0F0},
      {BLACKNESS, 0x123456, 0xFFFFFF, 0},        {DSTINVERT, 0, 0x00FF00, 0xFF00FF},
  };
  for (const Case& k : cases) {
    SetPixel(src.dc, 0, 0, k.s);
    SetPixel(dst.dc, 0, 0, k.d);
    BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, k.rop);
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), k.want) << std::hex << k.rop;
  }
}

TEST(Gdi, DibSectionsExposeTheirRowsInTheirOwnFormat) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 3;
  bi.bmiHeader.biHeight = -2;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 16;
  bi.bmiHeader.biCompression = BI_BITFIELDS;
  // With BI_BITFIELDS these three entries are the red, green and blue masks, not a palette: 5, 6
  // and 5 bits of each 16-bit pixel.
  bi.bmiColors[0] = 0xF800;
  bi.bmiColors[1] = 0x07E0;
  bi.bmiColors[2] = 0x001F;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits);
  ASSERT_NE(dib, nullptr);
  // This points straight at the section's own memory, so the writes below reach GetPixel without
  // any drawing call between.
  auto* px = static_cast<uint16_t*>(bits);
  px[0] = 0xF800;   // red at (0, 0)
  px[4 + 2] = 0x001F;  // blue at (2, 1): rows are 8 bytes (3 pixels padded to 4 bytes)
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
  EXPECT_EQ(GetPixel(dc, 2, 1), kBlue);
  SetPixel(dc, 1, 0, kGreen);
  // The other direction: a pixel set through the context is stored in the section's 16-bit layout,
  // so full green becomes 0x07E0.
  EXPECT_EQ(px[1], 0x07E0);
  // The section has to leave the context before it can be deleted, and bits must not be used after
  // the delete.
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
}

TEST(Gdi, SelectionRulesAndStaleHandles) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(a, 2, 2);
  HGDIOBJ first = SelectObject(a, bmp);
  ASSERT_NE(first, nullptr);                 // the 1x1 bitmap a memory context starts with
  EXPECT_EQ(SelectObject(b, bmp), nullptr);  // a bitmap lives in one context at a time
  EXPECT_FALSE(DeleteObject(bmp));           // nor is it deleted while selected
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  // Putting the first bitmap back frees bmp from the context, which is what lets the next delete
  // succeed.
  SelectObject(a, first);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp));  // stale: refused, not freed twice
  EXPECT_EQ(GetObjectType(bmp), 0);
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_FALSE(DeleteDC(a));
  RECT r{0, 0, 1, 1};
  // The context is already deleted, so the call must return 0 even though the rectangle and the
  // stock brush are valid.
  EXPECT_EQ(FillRect(a, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
  DeleteDC(b);
}

TEST(Screen, SurfacesComposeInZOrderOverTheDesktop) {
  ScreenConfigure(20, 10, 96);
  HDC desk = GetDC(nullptr);
  RECT all{0, 0, 20, 10};
  HBRUSH blue = CreateSolidBrush(kBlue);
  FillRect(desk, &all, blue);
  ReleaseDC(nullptr, desk);

  // The corners are left, top, right, bottom, so low covers x 2 to 9 and high x 6 to 13. Row 4
  // crosses both, and the larger z lies on top.
  Surface* low = SurfaceCreate({2, 2, 10, 8}, 1);
  Surface* high = SurfaceCreate({6, 4, 14, 6}, 5);
  HDC ld = SurfaceGetDC(low), hd = SurfaceGetDC(high);
  // A surface's context has its own origin at (0, 0), so these rectangles give the surface's size
  // and not its place on the screen.
  RECT lr{0, 0, 8, 6}, hr{0, 0, 8, 2};
  HBRUSH red = CreateSolidBrush(kRed), green = CreateSolidBrush(kGreen);
  FillRect(ld, &lr, red);
  FillRect(hd, &hr, green);
  ReleaseDC(nullptr, ld);
  ReleaseDC(nullptr, hd);

  // Composes the screen anew on each call, so every check below sees the order, places and
  // visibility as they are then.
  auto row = [](int y) {
    std::vector<uint32_t> px;
    SIZE s{};
    ScreenCompose(&px, &s);
    std::string out;
    for (int x = 0; x < s.cx; ++x) {
      uint32_t c = px[size_t(y) * s.cx + x];
      out += c == kBlue ? 'b' : c == kRed ? 'r' : c == kGreen ? 'g' : '?';
    }
    return out;
  };
  EXPECT_EQ(row(1), "bbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(row(4), "bbrrrrggggggggbbbbbb");
  SurfaceSetZ(low, 9);  // raised above the other
  EXPECT_EQ(row(4), "bbrrrrrrrrggggbbbbbb");
  SurfaceShow(low, false);
  EXPECT_EQ(row(4), "bbbbbbggggggggbbbbbb");
  // The size stays 8 x 2, so the green pixels move along without being drawn again.
  SurfaceMove(high, {0, 3, 8, 5});
  EXPECT_EQ(row(4), "ggggggggbbbbbbbbbbbb");
  SurfaceDestroy(low);
  SurfaceDestroy(high);
  DeleteObject(red);
  DeleteObject(green);
  DeleteObject(blue);
  // Destroying both surfaces uncovers the blue drawn on the desktop at the start; deleting the
  // brush does not touch pixels already filled.
  EXPECT_EQ(row(4), "bbbbbbbbbbbbbbbbbbbb");
}

TEST(Screen, ContextOnAResizedSurfaceStaysUsable) {
  Surface* s = SurfaceCreate({0, 0, 4, 4}, 0);
  HDC dc = SurfaceGetDC(s);
  SurfaceMove(s, {0, 0, 8, 8});  // new pixels; the old context keeps the old ones alive
  EXPECT_NE(SetPixel(dc, 3, 3, kRed), CLR_INVALID);
  ReleaseDC(nullptr, dc);
  SurfaceDestroy(s);
}

}  // namespace

// Windows of the window module draw into surfaces hung on their records and are composed by
// their place in the window tree.
#include "plat/message.h"
#include "plat/window.h"

namespace {

LRESULT Paint(HWND hwnd, uint32_t msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PaintStruct ps;
    BeginPaint(hwnd, &ps);
    Rect r{};
    GetClientRect(hwnd, &r);
    // The tests set the user data after creating a window and then invalidate it, so the colour
    // must be read afresh on every paint.
    HBRUSH b = CreateSolidBrush(COLORREF(GetWindowLongPtr(hwnd, GWL_USERDATA)));
    FillRect(static_cast<HDC>(ps.hdc), &r, b);
    DeleteObject(b);
    // Pairs with BeginPaint, which marks the window as painted; without the pair the window would
    // stay invalid and WM_PAINT would keep coming.
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

// One row of the composed screen, a letter for each colour named ('?' for any other).
std::string ScreenRow(int y, std::initializer_list<std::pair<uint32_t, char>> names) {
  std::vector<uint32_t> px;
  SIZE s{};
  ScreenCompose(&px, &s);
  std::string out;
  // The caller must pass a row inside the screen, since y is not checked. If a colour is named
  // twice, the last letter wins.
  for (int x = 0; x < s.cx; ++x) {
    char letter = '?';
    for (const auto& [colour, name] : names)
      if (px[size_t(y) * s.cx + x] == colour) letter = name;
    out += letter;
  }
  return out;
}

TEST(Screen, WindowsPaintIntoSurfacesStackedByTheWindowTree) {
  ScreenConfigure(20, 10, 96);
  WindowClass wc;
  wc.proc = Paint;
  wc.className = u"GdiTestWin";
  RegisterClass(wc);
  HWND top = CreateWindowEx(0, u"GdiTestWin", u"top", WS_VISIBLE, 0, 0, 12, 10, nullptr, 0, nullptr, nullptr);
  // The place is relative to the parent's client area, so the child covers x 4 to 7 and y 2 to 5
  // while the parent stands at 0.
  HWND child = CreateWindowEx(0, u"GdiTestWin", u"child", WS_CHILD | WS_VISIBLE, 4, 2, 4, 4, top, 0, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(child, nullptr);
  SetWindowLongPtr(top, GWL_USERDATA, intptr_t(RGB(255, 0, 0)));
  SetWindowLongPtr(child, GWL_USERDATA, intptr_t(RGB(0, 0, 255)));
  // The child is painted before its parent. In one shared buffer the parent's fill would then hide
  // it; with separate surfaces the painting order does not matter.
  for (HWND w : {child, top}) {
    InvalidateRect(w, nullptr, false);
    UpdateWindow(w);
  }
  auto row = [](int y) { return ScreenRow(y, {{RGB(255, 0, 0), 'r'}, {RGB(0, 0, 255), 'b'}, {0xFFFFFF, '.'}}); };
  EXPECT_EQ(row(3), "rrrrbbbbrrrr........");  // the child lies above its parent
  MoveWindow(top, 8, 0, 12, 10, false);
  // The child stays 4 pixels inside its parent, so it now starts at 8 + 4 = 12.
  EXPECT_EQ(row(3), "........rrrrbbbbrrrr");  // moved with its parent, pixels kept
  ShowWindow(child, SW_HIDE);
  EXPECT_EQ(row(3), "........rrrrrrrrrrrr");
  // The child is destroyed along with its parent, so the row is plain white desktop again.
  DestroyWindow(top);
  EXPECT_EQ(row(3), "....................");
}

// Two windows owned by one main window, the later over the earlier: nothing of the earlier one,
// its controls neither, shows through the later one (a dialog opened over another).
TEST(Screen, AWindowOwnedLaterCoversTheControlsOfOneOwnedBefore) {
  ScreenConfigure(20, 10, 96);
  WindowClass wc;
  wc.proc = Paint;
  wc.className = u"GdiTestOwned";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"GdiTestOwned", u"main", WS_VISIBLE, 0, 0, 20, 10, nullptr, 0, nullptr, nullptr);
  // Without WS_CHILD the window given here becomes the owner, not the parent, so the place is in
  // screen coordinates.
  HWND first = CreateWindowEx(0, u"GdiTestOwned", u"first", WS_VISIBLE, 0, 0, 20, 10, main, 0, nullptr, nullptr);
  HWND control = CreateWindowEx(0, u"GdiTestOwned", u"control", WS_CHILD | WS_VISIBLE, 2, 2, 6, 4, first, 0, nullptr, nullptr);
  HWND second = CreateWindowEx(0, u"GdiTestOwned", u"second", WS_VISIBLE, 0, 0, 12, 10, main, 0, nullptr, nullptr);
  HWND own = CreateWindowEx(0, u"GdiTestOwned", u"own", WS_CHILD | WS_VISIBLE, 10, 2, 2, 4, second, 0, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(GetParent(control), first);
  ASSERT_EQ(GetWindow(second, GW_OWNER), main);
  const std::pair<HWND, COLORREF> colours[] = {{main, RGB(0, 255, 0)},
                                               {first, RGB(255, 0, 0)},
                                               {control, RGB(0, 0, 255)},
                                               {second, RGB(255, 255, 0)},
                                               {own, RGB(0, 255, 255)}};
  for (const auto& [w, colour] : colours) {
    SetWindowLongPtr(w, GWL_USERDATA, intptr_t(colour));
    InvalidateRect(w, nullptr, false);
    UpdateWindow(w);
  }
  // The second window covers x 0 to 11, with its own child in cyan at 10 and 11, and red shows
  // from 12 on. The blue control at 2 to 7 must not appear, although it is a child lying above the
  // first window.
  EXPECT_EQ(ScreenRow(3, {{RGB(255, 0, 0), 'r'}, {RGB(0, 0, 255), 'b'}, {RGB(255, 255, 0), 'y'}, {RGB(0, 255, 255), 'c'}}),
            "yyyyyyyyyyccrrrrrrrr");
  // The owned windows and their children are destroyed with their owner.
  DestroyWindow(main);
}

}  // namespace
