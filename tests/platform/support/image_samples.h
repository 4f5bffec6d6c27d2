// Small sample images made by the real encoders (libpng, libjpeg-turbo, giflib) and, for BMP
// and WBMP, written out byte by byte here. Pixels are given in COLORREF order (red low byte).
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace samples {

using Bytes = std::vector<uint8_t>;

// Encodes w * h pixels in two passes, first to learn the size and then to write. Each word has red
// in its low byte and alpha in its high byte, which on a little-endian machine is the R, G, B, A
// byte order that libpng expects, so 0xFF0000FF is opaque red.
inline Bytes Png(int w, int h, const std::vector<uint32_t>& rgba) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = uint32_t(w);
  img.height = uint32_t(h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only stores the needed size. The row stride of 0 means that rows
  // follow each other without gaps.
  png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr);
  // The second call sets size to the bytes really written, so the buffer is cut to that.
  out.resize(size);
  return out;
}

inline Bytes Jpeg(int w, int h, const std::vector<uint32_t>& rgb, int quality = 95) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard error manager ends the process on a fatal error, so no call below returns a
  // failure to check.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With mem null the library allocates the buffer itself and may replace it as it grows. Pointer
  // and size are final only after jpeg_finish_compress, and the caller has to free the buffer.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set before, and the quality comes
  // after because the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = rgb[size_t(c.next_scanline) * w + x];
      row[size_t(x) * 3] = uint8_t(p);
      row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(p >> 16);
    }
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

struct GifSink {
  Bytes bytes;
};
// giflib compares the returned count with len and takes a smaller one as a failed write.
inline int GifWrite(GifFileType* g, const GifByteType* data, int len) {
  auto* s = static_cast<GifSink*>(g->UserData);
  s->bytes.insert(s->bytes.end(), data, data + len);
  return len;
}

// indices holds w * h palette indices row by row from the top, also for an interlaced frame.
// transparent is -1 for none, because 0 is a valid index.
struct GifFrame {
  int left = 0, top = 0, w = 0, h = 0;
  std::vector<uint8_t> indices;
  int transparent = -1;
  bool interlace = false;
};

// Palette entries in COLORREF order; the palette is padded to a power of two.
inline Bytes Gif(int screenW, int screenH, const std::vector<uint32_t>& palette, const std::vector<GifFrame>& frames) {
  GifSink sink;
  int err = 0;
  GifFileType* g = EGifOpen(&sink, GifWrite, &err);
  // giflib accepts only colour maps whose size is a power of two, so five colours become eight,
  // the last three black.
  int n = 2;
  while (n < int(palette.size())) n *= 2;
  std::vector<GifColorType> colours(size_t(n), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colours[i] = GifColorType{uint8_t(palette[i]), uint8_t(palette[i] >> 8), uint8_t(palette[i] >> 16)};
  ColorMapObject* map = GifMakeMapObject(n, colours.data());
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, screenW, screenH, 8, 0, map);
  for (const GifFrame& f : frames) {
    // The extension applies to the image that follows it, so it must be written before the image
    // descriptor.
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = f.transparent;
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      GifByteType ext[4];
      size_t len = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(len), ext);
    }
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, f.interlace, nullptr);
    std::vector<int> order;
    if (f.interlace) {
      // GIF stores interlaced rows in four passes, and giflib writes lines in the order it gets
      // them. For a height of 8 the order is 0, 4, 2, 6, 1, 3, 5, 7.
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
  // Closing writes the trailer, so the sink is complete only after this call.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return sink.bytes;
}

inline void Le16(Bytes* b, uint32_t v) { b->push_back(uint8_t(v)); b->push_back(uint8_t(v >> 8)); }
inline void Le32(Bytes* b, uint32_t v) { for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i))); }

// A 24-bit BMP (or 8-bit with the palette of the distinct colours); bottom-up unless topDown.
inline Bytes Bmp24(int w, int h, const std::vector<uint32_t>& rgb, bool topDown = false) {
  // Rows are padded to a multiple of four bytes. A width of 3 needs 72 bits, and (72 + 31) / 32 =
  // 3 words give 12 bytes, 3 of them padding.
  uint32_t stride = ((uint32_t(w) * 24 + 31) / 32) * 4;
  Bytes b = {'B', 'M'};
  // The pixels start after the 14-byte file header and the 40-byte info header, hence 54.
  Le32(&b, 54 + stride * h);
  Le32(&b, 0);
  Le32(&b, 54);
  Le32(&b, 40);
  Le32(&b, uint32_t(w));
  // A negative height marks the rows as stored from the top down.
  Le32(&b, uint32_t(topDown ? -h : h));
  Le16(&b, 1);
  Le16(&b, 24);
  for (int i = 0; i < 6; ++i) Le32(&b, 0);
  for (int r = 0; r < h; ++r) {
    int y = topDown ? r : h - 1 - r;
    size_t start = b.size();
    for (int x = 0; x < w; ++x) {
      uint32_t p = rgb[size_t(y) * w + x];
      // BMP stores blue first, so the COLORREF bytes go out in reverse.
      b.push_back(uint8_t(p >> 16));
      b.push_back(uint8_t(p >> 8));
      b.push_back(uint8_t(p));
    }
    while (b.size() - start < stride) b.push_back(0);
  }
  return b;
}

// A 4-bit palette BMP of up to 16 colours.
inline Bytes Bmp4(int w, int h, const std::vector<uint32_t>& palette, const std::vector<uint8_t>& idx) {
  uint32_t stride = ((uint32_t(w) * 4 + 31) / 32) * 4;
  // The palette takes four bytes per colour between headers and pixels, so 16 colours put the
  // pixels at 54 + 64 = 118.
  uint32_t off = 54 + 4 * uint32_t(palette.size());
  Bytes b = {'B', 'M'};
  Le32(&b, off + stride * h);
  Le32(&b, 0);
  Le32(&b, off);
  Le32(&b, 40);
  Le32(&b, uint32_t(w));
  Le32(&b, uint32_t(h));
  Le16(&b, 1);
  Le16(&b, 4);
  Le32(&b, 0);
  Le32(&b, 0);
  Le32(&b, 0);
  Le32(&b, 0);
  Le32(&b, uint32_t(palette.size()));
  Le32(&b, 0);
  for (uint32_t c : palette) {
    b.push_back(uint8_t(c >> 16));
    b.push_back(uint8_t(c >> 8));
    b.push_back(uint8_t(c));
    b.push_back(0);
  }
  for (int r = 0; r < h; ++r) {
    int y = h - 1 - r;
    Bytes row(stride, 0);
    // The left pixel of each pair takes the high four bits, so indices 1 and 2 give 0x12. Indices
    // must stay below 16, or a right-hand pixel would spill into its neighbour.
    for (int x = 0; x < w; ++x) row[size_t(x / 2)] |= uint8_t(idx[size_t(y) * w + x] << (x % 2 ? 0 : 4));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Writes a number in groups of seven bits, highest group first, with the top bit set on every byte
// but the last. 300 becomes 0x82 0x2C. The loop runs at least once, so 0 still yields one byte.
inline void MultiByte(Bytes* b, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) b->push_back(uint8_t(groups[--n] | 0x80));
  b->push_back(groups[0]);
}

// WBMP type 0; white[] true = white pixel.
inline Bytes Wbmp(int w, int h, const std::vector<bool>& white) {
  Bytes b = {0, 0};
  MultiByte(&b, uint32_t(w));
  MultiByte(&b, uint32_t(h));
  for (int y = 0; y < h; ++y) {
    Bytes row(size_t((w + 7) / 8), 0);
    for (int x = 0; x < w; ++x)
      if (white[size_t(y) * w + x]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Four quadrants: red, green / blue, white (COLORREF order, opaque).
inline std::vector<uint32_t> Quadrants(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With an odd size the right and bottom parts get the extra pixel: a width of 5 splits into
      // 2 and 3.
      bool right = x >= w / 2, bottom = y >= h / 2;
      uint32_t c = !bottom ? (!right ? 0x0000FF : 0x00FF00) : (!right ? 0xFF0000 : 0xFFFFFF);
      px[size_t(y) * w + x] = 0xFF000000u | c;
    }
  return px;
}

}  // namespace samples
