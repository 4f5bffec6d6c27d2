// The GIF decoder of the animated-image control.
//
// How it works: a GIF is a 13-byte head (signature and logical screen), an optional global
// colour table, then blocks until the trailer 0x3B: extensions (0x21, a label and sub-blocks of
// at most 255 bytes ending with an empty one; label 0xF9 is the graphic control extension with
// flags, delay and transparent index for the next image) and images (0x2C, a 9-byte descriptor,
// an optional local table, the LZW minimum code size and the data sub-blocks). Every walk keeps
// one cursor that knows the end of the data, so a truncated file simply ends the walk there.
//
// An image's sub-blocks are gathered into one buffer with four spare zero bytes, because the
// decompressor reads each code as a little-endian 32-bit word at bit position / 8. The code
// table holds 4,096 entries {prefix code, suffix byte}; a string is walked backwards through the
// prefixes onto a stack and written out forwards, row by row (or in the four interlace passes).
// Decoding stops at the end code, at the end of the data, or once every pixel is written.
//
// Rendering turns each frame into RGB565 once, at load, with transparent pixels resolved to
// what lies beneath them: the previous frames' pixels, or the background where a frame was to
// be restored to it (disposal 2); frames to be restored to the previous picture (disposal 3)
// are looked through. To keep this linear, the picture beneath is kept as a canvas-sized
// backdrop that each rendered frame updates; Gif_BackdropPixel is the same rule walked back
// frame by frame, for single points.
#include "zdd_gif.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

GifPaletteEntry gBackground{0xFF, 0xFF, 0xFF, 0};  // UI thread only

struct Cursor {
  const uint8_t* p;
  uint32_t n;
  uint32_t pos = 0;
  bool Has(uint32_t k) const { return pos <= n && n - pos >= k; }
  int32_t Byte() { return pos < n ? p[pos++] : -1; }
  uint32_t Le16(uint32_t at) const { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; }
  // Skips data sub-blocks up to and including the empty one (or the end of the data).
  void SkipSubBlocks() {
    while (pos < n) {
      uint32_t len = p[pos++];
      if (len == 0) return;
      pos = n - pos < len ? n : pos + len;
    }
  }
};

uint16_t ToRgb565(const GifPaletteEntry& e) {
  return uint16_t((e.red >> 3) << 11 | (e.green >> 2) << 5 | (e.blue >> 3));
}

int32_t RowBytes565(int32_t width) { return (width * 2 + 3) & ~3; }

bool IsGif(const uint8_t* d, uint32_t n) { return d && n >= 3 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F'; }

uint32_t TableBytes(uint32_t flags) { return 3u << ((flags & 7) + 1); }

void FreeFrame(GifFrame* f) {
  if (!f) return;
  std::free(f->pixels);
  std::free(f->palette);
  std::free(f);
}

// Interlaced row order: rows 0, 8, 16 ..., then 4, 12 ..., then 2, 6 ..., then 1, 3 ...; a pass
// whose first row lies past the height is passed over. -1 when every row has been visited.
int32_t NextRow(int32_t row, int32_t height, bool interlaced) {
  if (!interlaced) return row + 1 < height ? row + 1 : -1;
  for (int guard = 0; guard < 4; ++guard) {
    if (row % 8 == 0) {
      row += 8;
      if (row >= height) row = 4;
    } else if (row % 4 == 0) {
      row += 8;
      if (row >= height) row = 2;
    } else if (row % 2 == 0) {
      row += 4;
      if (row >= height) row = 1;
    } else {
      row += 2;
      if (row >= height) return -1;
    }
    if (row < height) return row;
  }
  return -1;
}

bool ReadPalette(Cursor* c, GifPaletteEntry* pal, int32_t entries) {
  if (!c->Has(uint32_t(entries) * 3)) {
    // A table cut short: what is there is read, the rest stays black.
    int32_t whole = int32_t((c->n - c->pos) / 3);
    for (int32_t i = 0; i < whole; ++i) {
      const uint8_t* t = c->p + c->pos + size_t(i) * 3;
      pal[i] = {t[2], t[1], t[0], 0};
    }
    c->pos = c->n;
    return false;
  }
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* t = c->p + c->pos + size_t(i) * 3;
    pal[i] = {t[2], t[1], t[0], 0};
  }
  c->pos += uint32_t(entries) * 3;
  return true;
}

bool AddFrame(GifImage* gif, GifFrame* f) {
  if (gif->frameCount >= kGifMaxFrames) return false;
  if (gif->frameCount == gif->frameCapacity) {
    int32_t cap = gif->frameCapacity ? gif->frameCapacity * 2 : 8;
    auto** block = static_cast<GifFrame**>(std::realloc(gif->frames, size_t(cap) * sizeof(GifFrame*)));
    if (!block) return false;
    gif->frames = block;
    gif->frameCapacity = cap;
  }
  gif->frames[gif->frameCount++] = f;
  return true;
}

void SetCanvasHeader(plat::BITMAPINFO* h, int32_t width, int32_t height) {
  std::memset(h, 0, sizeof *h);
  h->bmiHeader.biSize = sizeof(plat::BITMAPINFOHEADER);
  h->bmiHeader.biWidth = width;
  h->bmiHeader.biHeight = -height;  // top-down
  h->bmiHeader.biPlanes = 1;
  h->bmiHeader.biBitCount = 16;
  h->bmiHeader.biCompression = plat::BI_BITFIELDS;
  h->bmiHeader.biSizeImage = uint32_t(RowBytes565(width)) * uint32_t(height);
  h->bmiHeader.biXPelsPerMeter = 11811;  // 300 dots per inch
  h->bmiHeader.biYPelsPerMeter = 11811;
  h->bmiColors[0] = 0xF800;
  h->bmiColors[1] = 0x07E0;
  h->bmiColors[2] = 0x001F;
}

}  // namespace

void Gif_SetBackground(GifPaletteEntry colour) { gBackground = colour; }

int32_t IsAnimatedGIF(const uint8_t* buffer, uint32_t length, const char16_t* fileName) {
  uint8_t* owned = nullptr;
  if (!buffer) {
    if (!fileName || !*fileName || !GifCtrl_ReadFile(fileName, &owned, &length)) return 0;
    buffer = owned;
  }
  int32_t result = 0;
  if (IsGif(buffer, length) && length >= 13) {
    Cursor c{buffer, length, 13};
    if (buffer[10] & 0x80) c.pos += TableBytes(buffer[10]);
    int32_t images = 0;
    while (c.pos < c.n && !result) {
      int32_t b = c.Byte();
      if (b == 0x3B) break;
      if (b == 0x21) {
        int32_t label = c.Byte();
        if (label == 0xF9) {
          c.pos = c.n - c.pos < 6 ? c.n : c.pos + 6;  // size, 4 data bytes, terminator
        } else if (label >= 0) {
          c.SkipSubBlocks();
        }
      } else if (b == 0x2C) {
        if (!c.Has(9)) break;
        uint32_t flags = c.p[c.pos + 8];
        c.pos += 9;
        if (flags & 0x80) c.pos = c.n - c.pos < TableBytes(flags) ? c.n : c.pos + TableBytes(flags);
        if (c.Byte() < 0) break;  // code size
        c.SkipSubBlocks();
        if (++images == 2) result = 1;
      }
    }
  }
  std::free(owned);
  return result;
}

int32_t Gif_LzwDecode(const uint8_t* data, uint32_t length, uint8_t* out, int32_t minCodeSize, int32_t stride,
                      int32_t width, int32_t height, int32_t interlaced) {
  if (!data || !out || minCodeSize < 1 || minCodeSize > 8 || width <= 0 || height <= 0 || stride < width)
    return 0;
  auto* prefix = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kGifLzwTableSize));
  auto* suffix = static_cast<uint8_t*>(std::malloc(kGifLzwTableSize));
  auto* stack = static_cast<uint8_t*>(std::malloc(kGifLzwTableSize + 1));
  if (!prefix || !suffix || !stack) {
    std::free(prefix);
    std::free(suffix);
    std::free(stack);
    return 0;
  }
  const int32_t clear = 1 << minCodeSize, end = clear + 1, firstFree = clear + 2;
  int32_t codeSize = minCodeSize + 1, nextFree = firstFree, previous = clear;
  for (int32_t i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
  }
  const uint64_t totalBits = uint64_t(length) * 8;
  const int64_t pixels = int64_t(width) * height;
  int64_t written = 0;
  int32_t row = 0, column = 0;
  uint64_t position = 0;
  bool failed = false;
  while (written < pixels && position + uint64_t(codeSize) <= totalBits) {
    uint32_t at = uint32_t(position / 8);
    uint32_t word = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                    uint32_t(data[at + 3]) << 24;
    int32_t code = int32_t((word >> (position % 8)) & ((1u << codeSize) - 1));
    position += uint64_t(codeSize);
    if (code == end) break;
    if (code == clear) {
      codeSize = minCodeSize + 1;
      nextFree = firstFree;
      previous = clear;
      continue;
    }
    // Pushes the string of `from` backwards above `depth`; its first byte, or -1 when corrupt.
    int32_t depth = 0;
    auto walkString = [&](int32_t from) -> int32_t {
      while (from >= firstFree) {
        if (prefix[from] >= from || depth >= kGifLzwTableSize) return -1;
        stack[depth++] = suffix[from];
        from = prefix[from];
      }
      stack[depth++] = uint8_t(from);
      return from;
    };
    int32_t first;
    if (code < nextFree && code != clear && code != end) {
      first = walkString(code);
    } else if (code == nextFree && previous != clear && previous != end) {
      // The string being defined: the previous string and then its own first byte.
      depth = 1;
      first = walkString(previous);
      if (first >= 0) stack[0] = uint8_t(first);
    } else {
      first = -1;  // a code the table does not hold yet
    }
    if (first < 0) {
      failed = true;
      break;
    }
    if (previous != clear && nextFree < kGifLzwTableSize) {
      prefix[nextFree] = uint16_t(previous);
      suffix[nextFree] = uint8_t(first);
    }
    if (previous != clear) {
      ++nextFree;
      if (nextFree >= (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    previous = code;
    // The stack holds the string backwards.
    while (depth > 0 && written < pixels) {
      out[size_t(row) * size_t(stride) + size_t(column)] = stack[--depth];
      ++written;
      if (++column == width) {
        column = 0;
        row = NextRow(row, height, interlaced != 0);
        if (row < 0) {
          written = pixels;
          break;
        }
      }
    }
  }
  std::free(prefix);
  std::free(suffix);
  std::free(stack);
  if (failed) return 0;
  return position > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(position ? position : 1);
}

int32_t Gif_Parse(GifImage* gif, const uint8_t* data, uint32_t length) {
  if (!gif || !IsGif(data, length) || length < 13) return 0;
  Cursor c{data, length, 13};
  uint32_t screenFlags = data[10];
  int32_t globalBits = int32_t(screenFlags & 7) + 1;
  auto* global = static_cast<GifPaletteEntry*>(std::calloc(256, sizeof(GifPaletteEntry)));
  if (!global) return 0;
  if (screenFlags & 0x80) {
    ReadPalette(&c, global, 1 << globalBits);
  } else {
    globalBits = 8;
    for (int i = 0; i < 256; ++i) global[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  }
  bool haveControl = false;
  int32_t ctlFlags = 0, ctlDelay = 0, ctlIndex = 0;
  while (c.pos < c.n) {
    int32_t b = c.Byte();
    if (b == 0x3B) break;
    if (b == 0x21) {
      int32_t label = c.Byte();
      if (label == 0xF9) {
        if (!c.Has(6)) break;
        ctlFlags = c.p[c.pos + 1];
        ctlDelay = int32_t(c.Le16(c.pos + 2));
        ctlIndex = c.p[c.pos + 4];
        haveControl = true;
        c.pos += 6;
      } else if (label >= 0) {
        c.SkipSubBlocks();
      }
      continue;
    }
    if (b != 0x2C) continue;
    if (!c.Has(9)) break;
    int32_t left = int32_t(c.Le16(c.pos)), top = int32_t(c.Le16(c.pos + 2));
    int32_t width = int32_t(c.Le16(c.pos + 4)), height = int32_t(c.Le16(c.pos + 6));
    uint32_t flags = c.p[c.pos + 8];
    c.pos += 9;
    int32_t bits = (flags & 0x80) ? int32_t(flags & 7) + 1 : globalBits;
    int64_t area = int64_t(width) * height;
    if (width <= 0 || height <= 0 || left + width > kGifMaxCanvasEdge || top + height > kGifMaxCanvasEdge ||
        gif->totalPixels + area > kGifMaxTotalPixels)
      break;
    auto* f = static_cast<GifFrame*>(std::calloc(1, sizeof(GifFrame)));
    if (!f) break;
    f->width = width;
    f->height = height;
    f->left = left;
    f->top = top;
    f->colourBits = bits;
    f->transparentIndex = -1;
    f->palette = static_cast<GifPaletteEntry*>(std::calloc(size_t(1) << bits, sizeof(GifPaletteEntry)));
    f->pixels = static_cast<uint8_t*>(std::malloc(size_t(area)));
    if (!f->palette || !f->pixels) {
      FreeFrame(f);
      break;
    }
    if (flags & 0x80) {
      ReadPalette(&c, f->palette, 1 << bits);
    } else {
      std::memcpy(f->palette, global, sizeof(GifPaletteEntry) << bits);
    }
    if (haveControl) {
      f->transparency = ctlFlags & 1;
      if (f->transparency) f->transparentIndex = ctlIndex;
      f->disposal = (ctlFlags >> 2) & 7;
      f->delayMs = ctlDelay * 10;
      haveControl = false;
    }
    std::memset(f->pixels, f->transparentIndex >= 0 ? f->transparentIndex & 0xFF : 255, size_t(area));
    int32_t minCode = c.Byte();
    // Gather the sub-blocks: first their total, then one copy with 4 spare zero bytes.
    uint32_t start = c.pos, total = 0;
    while (c.pos < c.n) {
      uint32_t len = c.p[c.pos++];
      if (len == 0) break;
      if (c.n - c.pos < len) len = c.n - c.pos;
      total += len;
      c.pos += len;
    }
    auto* gathered = static_cast<uint8_t*>(std::calloc(size_t(total) + 4, 1));
    if (!gathered) {
      FreeFrame(f);
      break;
    }
    uint32_t put = 0;
    for (uint32_t p = start; p < c.pos && put < total;) {
      uint32_t len = c.p[p++];
      if (len == 0) break;
      if (total - put < len) len = total - put;
      std::memcpy(gathered + put, c.p + p, len);
      put += len;
      p += len;
    }
    int32_t used = minCode < 0 ? 0 : Gif_LzwDecode(gathered, total, f->pixels, minCode, width, width, height,
                                                   (flags & 0x40) ? 1 : 0);
    std::free(gathered);
    if (used == 0 || !AddFrame(gif, f)) {
      FreeFrame(f);
      break;
    }
    gif->totalPixels += area;
    if (left + width > gif->canvasWidth) gif->canvasWidth = left + width;
    if (top + height > gif->canvasHeight) gif->canvasHeight = top + height;
  }
  std::free(global);
  return gif->frameCount;
}

uint16_t Gif_FramePixel(const GifFrame* f, int32_t x, int32_t y) {
  if (!f || !f->rendered) return 0;
  int32_t fx = x - f->left, fy = y - f->top;
  if (fx < 0 || fy < 0 || fx >= f->width || fy >= f->height) return 0;
  const uint8_t* row = f->pixels + size_t(fy) * size_t(RowBytes565(f->width));
  uint16_t v;
  std::memcpy(&v, row + size_t(fx) * 2, 2);
  return v;
}

uint16_t Gif_BackdropPixel(const GifImage* gif, int32_t n, int32_t x, int32_t y) {
  for (int32_t k = n - 1; gif && k >= 0; --k) {
    const GifFrame* f = gif->frames[k];
    if (x < f->left || y < f->top || x >= f->left + f->width || y >= f->top + f->height) continue;
    if (f->disposal == 2) break;
    if (f->disposal == 3) continue;
    return Gif_FramePixel(f, x, y);
  }
  return ToRgb565(gBackground);
}

int32_t Gif_RenderAllFrames(GifImage* gif) {
  if (!gif || gif->frameCount == 0 || gif->canvasWidth <= 0 || gif->canvasHeight <= 0) return 0;
  const uint16_t background = ToRgb565(gBackground);
  size_t canvasPixels = size_t(gif->canvasWidth) * size_t(gif->canvasHeight);
  auto* beneath = static_cast<uint16_t*>(std::malloc(canvasPixels * sizeof(uint16_t)));
  if (!beneath) return 0;
  for (size_t i = 0; i < canvasPixels; ++i) beneath[i] = background;
  int32_t done = 0;
  bool ok = true;
  for (; done < gif->frameCount; ++done) {
    GifFrame* f = gif->frames[done];
    int32_t stride = RowBytes565(f->width);
    auto* image = static_cast<uint8_t*>(std::calloc(size_t(stride) * size_t(f->height), 1));
    if (!image) {
      ok = false;
      break;
    }
    int32_t entries = 1 << f->colourBits;
    for (int32_t y = 0; y < f->height; ++y) {
      auto* out = reinterpret_cast<uint16_t*>(image + size_t(y) * size_t(stride));
      const uint8_t* in = f->pixels + size_t(y) * size_t(f->width);
      const uint16_t* under = beneath + size_t(f->top + y) * size_t(gif->canvasWidth) + size_t(f->left);
      for (int32_t x = 0; x < f->width; ++x) {
        int32_t index = in[x];
        if (f->transparency && index == f->transparentIndex)
          out[x] = under[x];
        else if (index < entries)
          out[x] = ToRgb565(f->palette[index]);
        else
          out[x] = background;  // data that ended early left an index beyond a small palette
      }
    }
    // What lies beneath the next frame inside this one's rectangle.
    if (f->disposal != 3) {
      for (int32_t y = 0; y < f->height; ++y) {
        uint16_t* under = beneath + size_t(f->top + y) * size_t(gif->canvasWidth) + size_t(f->left);
        const auto* px = reinterpret_cast<const uint16_t*>(image + size_t(y) * size_t(stride));
        for (int32_t x = 0; x < f->width; ++x) under[x] = f->disposal == 2 ? background : px[x];
      }
    }
    std::free(f->pixels);
    f->pixels = image;
    std::free(f->palette);
    f->palette = nullptr;
    f->rendered = 1;
    SetCanvasHeader(&f->header, gif->canvasWidth, gif->canvasHeight);
  }
  std::free(beneath);
  if (ok) return 1;
  // The images made so far go; the frames keep nothing to show.
  for (int32_t k = 0; k < done; ++k) {
    std::free(gif->frames[k]->pixels);
    gif->frames[k]->pixels = nullptr;
    gif->frames[k]->rendered = 0;
  }
  return 0;
}

void Gif_Free(GifImage* gif) {
  if (!gif) return;
  for (int32_t i = 0; i < gif->frameCount; ++i) FreeFrame(gif->frames[i]);
  std::free(gif->frames);
  gif->frames = nullptr;
  gif->frameCount = gif->frameCapacity = 0;
  gif->totalPixels = 0;
}
