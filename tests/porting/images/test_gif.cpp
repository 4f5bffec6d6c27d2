// The animated GIF decoder against files written by giflib: the animation test, block walk,
// LZW (interlaced rows, the repeated-pattern code, table growth), rendering with disposal and
// transparency, and every truncation of an interlaced two-frame file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "drawkit_gif.h"
#include "zdd_gif.h"

using namespace drawkit;

namespace {

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;
const std::vector<uint32_t> kPalette = {kRed, kGreen, kBlue, kWhite};

struct Decoded {
  GifImage gif{};
  int32_t frames = 0;
  explicit Decoded(const std::vector<uint8_t>& bytes) {
    // An exact-size copy, so that a read past the end is caught.
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    frames = Gif_Parse(&gif, copy, uint32_t(bytes.size()));
    std::free(copy);
  }
  ~Decoded() { Gif_Free(&gif); }
};

std::vector<uint8_t> Noise(int w, int h, int colours, uint32_t seed) {
  std::vector<uint8_t> v(size_t(w) * h);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t((seed >> 16) % uint32_t(colours));
  }
  return v;
}

TEST(GifAnimationTest, CountsImagesBeforeTheTrailer) {
  std::vector<uint8_t> one = EncodeGif(4, 4, kPalette, {Solid(0, 0, 4, 4, 1)});
  std::vector<uint8_t> two = EncodeGif(4, 4, kPalette, {Solid(0, 0, 4, 4, 1), Solid(0, 0, 2, 2, 2)});
  std::vector<uint8_t> twoPlain = two;
  GifFrameLayout bare = Solid(0, 0, 4, 4, 0);
  bare.control = false;
  std::vector<uint8_t> noControl = EncodeGif(4, 4, kPalette, {bare, bare});
  // The trailer moved before the second image: the walk ends there.
  std::vector<uint8_t> early = two;
  size_t second = early.size() - 2;
  while (second > 13 && early[second] != 0x2C) --second;
  early.insert(early.begin() + long(second), 0x3B);
  struct {
    const std::vector<uint8_t>* bytes;
    int32_t want;
  } cases[] = {{&one, 0}, {&two, 1}, {&noControl, 1}, {&early, 0}};
  for (const auto& c : cases) EXPECT_EQ(IsAnimatedGIF(c.bytes->data(), uint32_t(c.bytes->size()), nullptr), c.want);
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(IsAnimatedGIF(png, sizeof png, nullptr), 0);
  EXPECT_EQ(IsAnimatedGIF(nullptr, 0, nullptr), 0);
  EXPECT_EQ(IsAnimatedGIF(nullptr, 0, u"\\Temp\\absent.gif"), 0);
  EXPECT_EQ(IsAnimatedGIF(two.data(), 12, nullptr), 0);
}

TEST(GifDecode, IndicesOfPlainAndInterlacedImagesOfEverySize) {
  // Noise over 256 colours fills the 12-bit table, so the encoder clears it on the way.
  for (bool interlace : {false, true})
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {7, 5}, {16, 9}, {33, 17}, {64, 64}}) {
      GifFrameLayout f;
      f.w = w;
      f.h = h;
      f.interlace = interlace;
      f.indices = Noise(w, h, 256, uint32_t(w * 131 + h));
      Decoded d(EncodeGif(w, h, {}, {f}));
      ASSERT_EQ(d.frames, 1) << w << "x" << h;
      EXPECT_EQ(std::memcmp(d.gif.frames[0]->pixels, f.indices.data(), f.indices.size()), 0)
          << w << "x" << h << (interlace ? " interlaced" : "");
    }
}

TEST(GifDecode, RepeatedPatternCodeAndStreamsThatStopShort) {
  // Codes (3 bits each): clear 4, 1, then 6 = the next free code, then end 5.
  const uint8_t data[] = {0x8C, 0x0B, 0, 0, 0, 0};
  uint8_t out[3] = {9, 9, 9};
  EXPECT_GT(Gif_LzwDecode(data, 2, out, 2, 3, 3, 1, 0), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 1);
  // Ending before the end code keeps what was produced; a code beyond the table fails.
  uint8_t part[4] = {9, 9, 9, 9};
  EXPECT_GT(Gif_LzwDecode(data, 1, part, 2, 4, 4, 1, 0), 0);
  EXPECT_EQ(part[0], 1);
  EXPECT_EQ(part[3], 9);
  const uint8_t beyond[] = {0x3C, 0, 0, 0, 0};  // clear 4, then 7 before anything is defined
  EXPECT_EQ(Gif_LzwDecode(beyond, 1, part, 2, 4, 4, 1, 0), 0);
  EXPECT_EQ(Gif_LzwDecode(data, 2, part, 12, 4, 4, 1, 0), 0);  // no 12-bit roots
}

TEST(GifDecode, CanvasGrowsWithFramesAndControlsApplyToTheNextImage) {
  GifFrameLayout a = Solid(10, 20, 30, 40, 0);
  a.delay = 7;
  a.disposal = 2;
  a.transparent = 3;
  GifFrameLayout b = Solid(0, 0, 20, 20, 1);
  b.control = false;
  Decoded d(EncodeGif(1, 1, kPalette, {a, b}));
  ASSERT_EQ(d.frames, 2);
  EXPECT_EQ(d.gif.canvasWidth, 40);
  EXPECT_EQ(d.gif.canvasHeight, 60);
  const GifFrame* f0 = d.gif.frames[0];
  EXPECT_EQ(f0->delayMs, 70);
  EXPECT_EQ(f0->disposal, 2);
  EXPECT_EQ(f0->transparentIndex, 3);
  EXPECT_EQ(f0->transparency, 1);
  const GifFrame* f1 = d.gif.frames[1];
  EXPECT_EQ(f1->transparentIndex, -1);
  EXPECT_EQ(f1->disposal, 0);
  EXPECT_EQ(f1->delayMs, 0);
  ASSERT_EQ(Gif_RenderAllFrames(&d.gif), 1);
  // Rendered frames describe the whole canvas, top-down, 16-bit with 565 masks.
  const auto& h = f1->header.bmiHeader;
  EXPECT_EQ(h.biWidth, 40);
  EXPECT_EQ(h.biHeight, -60);
  EXPECT_EQ(h.biBitCount, 16);
  EXPECT_EQ(h.biSizeImage, 80u * 60u);
  EXPECT_EQ(f1->header.bmiColors[0], 0xF800u);
  EXPECT_EQ(h.biXPelsPerMeter, 11811);
}

TEST(GifRender, TransparencyShowsWhatDisposalLeavesBeneath) {
  auto scene = [](int disposalOfMiddle) {
    GifFrameLayout bottom = Solid(0, 0, 4, 1, 0);  // red
    GifFrameLayout middle = Solid(0, 0, 2, 1, 1);  // green over the left half
    middle.disposal = disposalOfMiddle;
    GifFrameLayout top = Solid(0, 0, 4, 1, 3);
    top.transparent = 3;  // all transparent
    return EncodeGif(4, 1, kPalette, {bottom, middle, top});
  };
  struct {
    int disposal;
    uint32_t left, right;
  } cases[] = {
      {0, kGreen, kRed},  // the middle frame stays
      {2, kWhite, kRed},  // restored to the background
      {3, kRed, kRed},    // restored to the frame before it
  };
  for (const auto& c : cases) {
    Decoded d(scene(c.disposal));
    ASSERT_EQ(d.frames, 3);
    ASSERT_EQ(Gif_RenderAllFrames(&d.gif), 1);
    EXPECT_EQ(Gif_FramePixel(d.gif.frames[2], 0, 0), Rgb565(c.left)) << c.disposal;
    EXPECT_EQ(Gif_FramePixel(d.gif.frames[2], 3, 0), Rgb565(c.right)) << c.disposal;
    EXPECT_EQ(Gif_BackdropPixel(&d.gif, 2, 0, 0), Rgb565(c.left)) << c.disposal;
    EXPECT_EQ(Gif_BackdropPixel(&d.gif, 0, 0, 0), Rgb565(kWhite));
  }
}

TEST(GifDecode, EveryTruncationOfAnInterlacedTwoFrameFile) {
  GifFrameLayout a;
  a.w = 12;
  a.h = 11;
  a.interlace = true;
  a.indices = Noise(12, 11, 4, 7);
  a.delay = 5;
  GifFrameLayout b = a;
  b.left = 3;
  b.top = 2;
  b.w = 9;
  b.h = 9;
  b.indices = Noise(9, 9, 4, 9);
  b.transparent = 2;
  b.disposal = 3;
  std::vector<uint8_t> whole = EncodeGif(12, 11, kPalette, {a, b});
  for (size_t n = 0; n <= whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
    auto* exact = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(exact, cut.data(), n);
    IsAnimatedGIF(exact, uint32_t(n), nullptr);
    std::free(exact);
    Decoded d(cut);
    EXPECT_LE(d.frames, 2);
    if (d.frames > 0) {
      EXPECT_EQ(Gif_RenderAllFrames(&d.gif), 1) << n;
    }
  }
  Decoded full(whole);
  EXPECT_EQ(full.frames, 2);
  EXPECT_EQ(IsAnimatedGIF(whole.data(), uint32_t(whole.size()), nullptr), 1);
}

TEST(GifDecode, FramesBeyondTheCanvasLimitEndTheWalk) {
  // A descriptor whose right edge passes the limit: the frames before it remain.
  std::vector<uint8_t> bytes = EncodeGif(4, 4, kPalette, {Solid(0, 0, 4, 4, 1), Solid(0, 0, 4, 4, 2)});
  size_t second = bytes.size() - 2;
  while (second > 13 && bytes[second] != 0x2C) --second;
  bytes[second + 1] = uint8_t(kGifMaxCanvasEdge & 0xFF);  // left = the limit
  bytes[second + 2] = uint8_t(kGifMaxCanvasEdge >> 8);
  Decoded d(bytes);
  EXPECT_EQ(d.frames, 1);
  EXPECT_EQ(d.gif.canvasWidth, 4);
  std::vector<uint8_t> notGif = {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  Decoded none(notGif);
  EXPECT_EQ(none.frames, 0);
}

TEST(GifPlayerSize, ScaledDownByTheSmallerRatioAndNeverFromZero) {
  struct {
    int cw, ch, mw, mh, w, h;
  } cases[] = {
      {400, 200, 200, 200, 200, 100}, {50, 40, 200, 200, 50, 40}, {100, 400, 100, 100, 25, 100},
      {0, 10, 100, 100, 0, 0},        {10, 10, 0, 100, 0, 0},
  };
  for (const auto& c : cases) {
    plat::SIZE s = GifCtrl_FitSize(c.cw, c.ch, c.mw, c.mh);
    EXPECT_EQ(s.cx, c.w);
    EXPECT_EQ(s.cy, c.h);
  }
}

}  // namespace
