// GIF files written by giflib's encoder for the animated-image tests: frames with their own
// place, delay, disposal, transparency and interlacing over one global palette.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <vector>

namespace drawkit {

struct GifFrameLayout {
  int left = 0, top = 0, w = 1, h = 1;
  // Must hold at least w * h entries: EncodeGif slices rows out of it without checking its size.
  std::vector<uint8_t> indices;  // w x h, row by row
  int delay = 0;                 // hundredths of a second
  int disposal = 0;
  int transparent = -1;
  bool interlace = false;
  // When false, delay, disposal and transparent do not reach the file.
  bool control = true;  // write a graphic control extension
};

// giflib takes a returned count other than len as a failed write.
inline int GifSinkWrite(GifFileType* g, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// Palette in COLORREF order, padded to 256 entries.
inline std::vector<uint8_t> EncodeGif(int screenW, int screenH, const std::vector<uint32_t>& palette,
                                      const std::vector<GifFrameLayout>& frames) {
  std::vector<uint8_t> bytes;
  int err = 0;
  GifFileType* g = EGifOpen(&bytes, GifSinkWrite, &err);
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  // Red is the low byte, so 0x0000FF becomes {255, 0, 0}; entries past 256 are dropped.
  for (size_t i = 0; i < palette.size() && i < 256; ++i)
    colours[i] = GifColorType{uint8_t(palette[i]), uint8_t(palette[i] >> 8), uint8_t(palette[i] >> 16)};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // The version goes out with the screen descriptor, and control extensions need GIF89a.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, screenW, screenH, 8, 0, map);
  for (const GifFrameLayout& f : frames) {
    if (f.control) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = f.disposal;
      gcb.DelayTime = f.delay;
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      size_t len = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(len), ext);
    }
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, f.interlace, nullptr);
    std::vector<int> order;
    // giflib writes lines in the order it gets them, so the four interlace passes are laid out
    // here: 10 rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (f.interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.h; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < f.h; ++y) order.push_back(y);
    }
    for (int y : order) {
      std::vector<GifPixelType> line(f.indices.begin() + y * f.w, f.indices.begin() + (y + 1) * f.w);
      EGifPutLine(g, line.data(), f.w);
    }
  }
  // Writes the trailer and frees g, so bytes is complete only after this.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return bytes;
}

inline GifFrameLayout Solid(int left, int top, int w, int h, uint8_t index) {
  GifFrameLayout f;
  f.left = left;
  f.top = top;
  f.w = w;
  f.h = h;
  f.indices.assign(size_t(w) * h, index);
  return f;
}

// Keeps the top 5, 6 and 5 bits with red highest: 0xFF8040 has red 0x40, green 0x80 and blue 0xFF,
// giving 0x441F.
inline uint16_t Rgb565(uint32_t colorref) {
  return uint16_t(((colorref & 0xFF) >> 3) << 11 | ((colorref >> 8 & 0xFF) >> 2) << 5 | ((colorref >> 16 & 0xFF) >> 3));
}

}  // namespace drawkit
