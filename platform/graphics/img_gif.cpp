// GIF: the first image through giflib, composed on a transparent canvas of the logical screen
// (widened when the image reaches past it, as the header probe reports it). The records after
// the first image are walked to the trailer without decoding, so a file cut anywhere is
// refused; later frames are not shown (animation is the porting layer's own decoder).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "imaging_internal.h"

namespace plat::img {
namespace {

struct Cursor {
  const uint8_t* data;
  size_t size, pos;
};

int ReadFn(GifFileType* gif, GifByteType* buf, int len) {
  auto* c = static_cast<Cursor*>(gif->UserData);
  if (len <= 0) return 0;
  size_t n = std::min(size_t(len), c->size - c->pos);
  std::memcpy(buf, c->data + c->pos, n);
  c->pos += n;
  return int(n);
}

struct Closer {
  GifFileType* gif;
  ~Closer() {
    int err;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Reads the remaining sub-blocks of an extension.
bool SkipExtension(GifFileType* gif, GifByteType* ext) {
  while (ext)
    if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return false;
  return true;
}

}  // namespace

int32_t DecodeGif(const uint8_t* data, size_t size, Decoded* out) {
  if (size < 13 || std::memcmp(data, "GIF", 3) != 0) return kImgErrFormat;
  Cursor cur{data, size, 0};
  int err = 0;
  Closer gif{DGifOpen(&cur, ReadFn, &err)};
  if (!gif.gif) return kImgErrDamaged;
  GifFileType* g = gif.gif;
  int transparent = -1;
  bool haveImage = false;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) != GIF_OK) return kImgErrDamaged;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) != GIF_OK) return kImgErrDamaged;
      if (!haveImage && code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      if (!SkipExtension(g, ext)) return kImgErrDamaged;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return kImgErrDamaged;
    if (DGifGetImageDesc(g) != GIF_OK) return kImgErrDamaged;
    const GifImageDesc& d = g->Image;
    if (haveImage) {
      int codeSize;
      GifByteType* block = nullptr;
      if (DGifGetCode(g, &codeSize, &block) != GIF_OK) return kImgErrDamaged;
      while (block)
        if (DGifGetCodeNext(g, &block) != GIF_OK) return kImgErrDamaged;
      continue;
    }
    haveImage = true;
    if (CheckEdges(d.Width, d.Height)) return kImgErrTooLarge;
    int64_t cw = std::max<int64_t>(g->SWidth, int64_t(d.Left) + d.Width);
    int64_t ch = std::max<int64_t>(g->SHeight, int64_t(d.Top) + d.Height);
    if (int32_t rc = CheckEdges(cw, ch)) return rc;
    out->width = int32_t(cw);
    out->height = int32_t(ch);
    out->argb.assign(size_t(cw) * ch, 0);
    out->hasAlpha = true;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced images arrive in four passes of rows.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    std::vector<int> rows;
    if (d.Interlace) {
      for (int p = 0; p < 4; ++p)
        for (int y = kStart[p]; y < d.Height; y += kStep[p]) rows.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      if (DGifGetLine(g, line.data(), d.Width) != GIF_OK) return kImgErrDamaged;
      uint32_t* dst = out->argb.data() + size_t(d.Top + y) * cw + d.Left;
      for (int x = 0; x < d.Width; ++x) {
        int idx = line[size_t(x)];
        if (idx == transparent) continue;
        if (map) {
          if (idx >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[idx];
          dst[x] = 0xFF000000u | uint32_t(c.Blue) << 16 | uint32_t(c.Green) << 8 | c.Red;
        } else {
          dst[x] = 0xFF000000u | uint32_t(idx) << 16 | uint32_t(idx) << 8 | uint32_t(idx);
        }
      }
    }
  }
  if (!haveImage) {
    out->argb.clear();
    return kImgErrDamaged;
  }
  return 0;
}

}  // namespace plat::img
