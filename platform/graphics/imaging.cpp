// The imaging service: format sniffing, the image objects, scaled drawing and thumbnails.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gdi_internal.h"
#include "plat/device.h"
#include "imaging_internal.h"
#include "plat/screen.h"

namespace plat {

// Turns encoded picture bytes into reference-counted images and draws or shrinks them. Decoding
// from a file opens and reads it whole, then joins the buffer path, where the leading bytes choose
// a decoder and its pixels are moved into a new image. Drawing and thumbnails pick source pixels
// through the same nearest-centre mapping, without averaging. Pixels are stored row by row from
// the top as 0xAABBGGRR, and after creation only the reference count changes here. An image starts
// with one reference, which its creator must release.
struct Image {
  std::atomic<int> refs{1};
  ImageInfo info;
  std::vector<uint32_t> argb;
};

namespace {

// Largest image file the service reads into memory: a 4096 x 4096 picture stored as a 32-bit
// BMP is 64 MiB, and no format it reads is larger for that size.
constexpr long kMaxImageFile = 80L << 20;

// Goes by content alone, never by a file name. Each length test comes before the bytes it guards,
// so a short buffer falls through to Unknown. WBMP has no signature, so two leading zero bytes are
// enough to pick its decoder.
ImageFormat Sniff(const uint8_t* d, size_t n) {
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFormat::Jpeg;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return ImageFormat::Gif;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return ImageFormat::Bmp;
  if (n >= 4 && d[0] == 0 && d[1] == 0) return ImageFormat::Wbmp;
  return ImageFormat::Unknown;
}

Image* NewImage(int32_t w, int32_t h, ImageFormat f, bool alpha) {
  auto* img = new (std::nothrow) Image;
  if (!img) return nullptr;
  img->info = {w, h, f, alpha};
  return img;
}

// Source pixel of a destination pixel by nearest centre.
inline int32_t Map(int64_t d, int64_t dstLen, int64_t srcStart, int64_t srcLen) {
  // With 10 source pixels over 4 destination pixels, d = 0 gives 10 / 8 = 1 and d = 3 gives 70 / 8
  // = 8. For d from 0 to dstLen - 1 the result stays below srcStart + srcLen, so callers need no
  // further bounds check.
  return int32_t(srcStart + (2 * d + 1) * srcLen / (2 * dstLen));
}

}  // namespace

int32_t ImgDecodeBuffer(const void* data, size_t size, Image** out) {
  if (!out) return kImgErrArgument;
  *out = nullptr;
  if (!data || size == 0) return kImgErrArgument;
  auto* d = static_cast<const uint8_t*>(data);
  ImageFormat f = Sniff(d, size);
  img::Decoded dec;
  int32_t rc;
  try {
    switch (f) {
      case ImageFormat::Png: rc = img::DecodePng(d, size, &dec); break;
      case ImageFormat::Jpeg: rc = img::DecodeJpeg(d, size, &dec); break;
      case ImageFormat::Gif: rc = img::DecodeGif(d, size, &dec); break;
      case ImageFormat::Bmp: rc = img::DecodeBmp(d, size, &dec); break;
      case ImageFormat::Wbmp: rc = img::DecodeWbmp(d, size, &dec); break;
      default: return kImgErrFormat;
    }
  } catch (const std::bad_alloc&) {
    // Pixel buffers are allocated inside the decoders, so running out of memory there becomes an
    // error code instead of an exception reaching the caller.
    return kImgErrMemory;
  }
  if (rc != 0) return rc;
  Image* img = NewImage(dec.width, dec.height, f, dec.hasAlpha);
  if (!img) return kImgErrMemory;
  img->argb = std::move(dec.argb);
  *out = img;
  return 0;
}

int32_t ImgDecodeFile(const char16_t* devicePath, Image** out) {
  if (!out) return kImgErrArgument;
  *out = nullptr;
  FILE* fp = ImgOpenFile(devicePath);
  if (!fp) return kImgErrNoFile;
  std::vector<uint8_t> bytes;
  bool ok = std::fseek(fp, 0, SEEK_END) == 0;
  long len = ok ? std::ftell(fp) : -1;
  // An empty file and a failed seek or tell (-1) both end as kImgErrNoFile; only a length over the
  // limit reports kImgErrTooLarge.
  if (len <= 0 || len > kMaxImageFile || std::fseek(fp, 0, SEEK_SET) != 0) {
    std::fclose(fp);
    return len > kMaxImageFile ? kImgErrTooLarge : kImgErrNoFile;
  }
  bytes.resize(size_t(len));
  size_t got = std::fread(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
  if (got != bytes.size()) return kImgErrNoFile;
  return ImgDecodeBuffer(bytes.data(), bytes.size(), out);
}

int32_t ImgGetInfo(const Image* img, ImageInfo* out) {
  if (!img || !out) return kImgErrArgument;
  *out = img->info;
  return 0;
}

int32_t ImgGetPhysicalDimension(const Image* img, SIZE* out) {
  if (!img || !out) return kImgErrArgument;
  int32_t dpi = ScreenGetDpi();
  // An inch is 2540 hundredths of a millimetre, and adding dpi / 2 rounds to nearest: 100 pixels
  // at 96 dpi give 254048 / 96 = 2646.
  out->cx = int32_t((int64_t(img->info.width) * 2540 + dpi / 2) / dpi);
  out->cy = int32_t((int64_t(img->info.height) * 2540 + dpi / 2) / dpi);
  return 0;
}

int32_t ImgDraw(const Image* img, HDC dc, const RECT* dst, const RECT* src01mm) {
  if (!img || !dst) return kImgErrArgument;
  PixelView v;
  if (!GetDCPixels(dc, &v)) return kImgErrDraw;
  int32_t W = img->info.width, H = img->info.height;
  int64_t sl = 0, st = 0, sr = W, sb = H;
  if (src01mm) {
    // Hundredths of a millimetre to pixels at the resolution the physical size was given in.
    int32_t dpi = ScreenGetDpi();
    // Rounds down, so 1000 at 96 dpi is 37.79 and becomes 37. The small addend keeps a product
    // that should be whole from dropping a pixel through floating-point error.
    auto px = [dpi](int32_t v01) { return int64_t(std::floor(double(v01) * dpi / 2540.0 + 1e-9)); };
    sl = std::clamp<int64_t>(px(src01mm->left), 0, W);
    st = std::clamp<int64_t>(px(src01mm->top), 0, H);
    sr = std::clamp<int64_t>(px(src01mm->right), 0, W);
    sb = std::clamp<int64_t>(px(src01mm->bottom), 0, H);
  }
  int64_t dw = int64_t(dst->right) - dst->left, dh = int64_t(dst->bottom) - dst->top;
  int64_t sw = sr - sl, sh = sb - st;
  // An inverted rectangle counts as empty too: nothing is mirrored, and the call still succeeds.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 0;  // nothing to draw, never a division by 0
  // Clipping narrows only the loops; the mapping still measures from the unclipped edge, so the
  // scale holds. With left = -10, width 100 and a 200-pixel source, x = 0 maps from d = 10 to
  // source column 21.
  int64_t x0 = std::max<int64_t>(dst->left, 0), y0 = std::max<int64_t>(dst->top, 0);
  int64_t x1 = std::min<int64_t>(dst->right, v.width), y1 = std::min<int64_t>(dst->bottom, v.height);
  for (int64_t y = y0; y < y1; ++y) {
    int32_t syy = Map(y - dst->top, dh, st, sh);
    const uint32_t* srow = img->argb.data() + size_t(syy) * W;
    for (int64_t x = x0; x < x1; ++x) {
      uint32_t p = srow[Map(x - dst->left, dw, sl, sw)];
      gdi::BlendPixel(v, int(x), int(y), p & 0xFFFFFF, p >> 24);
    }
  }
  return 0;
}

int32_t ImgGetThumbnail(const Image* img, int32_t width, int32_t height, Image** out) {
  if (!out) return kImgErrArgument;
  *out = nullptr;
  if (!img) return kImgErrArgument;
  // Zero, negative and oversized edges are refused before allocation. Width and height scale
  // independently, so keeping the proportions is up to the caller.
  if (int32_t rc = img::CheckEdges(width, height)) return rc;
  Image* t = NewImage(width, height, img->info.format, img->info.hasAlpha);
  if (!t) return kImgErrMemory;
  try {
    t->argb.resize(size_t(width) * height);
  } catch (const std::bad_alloc&) {
    delete t;
    return kImgErrMemory;
  }
  for (int32_t y = 0; y < height; ++y) {
    int32_t sy = Map(y, height, 0, img->info.height);
    for (int32_t x = 0; x < width; ++x)
      t->argb[size_t(y) * width + x] = img->argb[size_t(sy) * img->info.width + Map(x, width, 0, img->info.width)];
  }
  *out = t;
  return 0;
}

FILE* ImgOpenFile(const char16_t* devicePath) {
  std::string host;
  if (!devicePath || !*devicePath || !MapDevicePath(NarrowDevicePath(devicePath), &host)) return nullptr;
  const int fd = OpenInDevice(host, O_RDONLY);  // never through a link
  FILE* fp = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  // Once fdopen succeeds the stream owns the descriptor and fclose closes both; only a failed
  // fdopen leaves it to be closed here.
  if (fd >= 0 && !fp) ::close(fd);
  struct stat st;
  // Checks the descriptor already open, so the answer concerns the very file that will be read.
  if (fp && (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode))) {  // a folder is no image
    std::fclose(fp);
    return nullptr;
  }
  return fp;
}

namespace {
std::atomic<bool> gAvailable{true};
}
void ImgServiceSetAvailable(bool available) { gAvailable = available; }
// Only reports the flag; decoding and drawing here do not consult it.
bool ImgServiceAvailable() { return gAvailable; }

// The pointer is borrowed and is valid only while the caller holds a reference.
const uint32_t* ImgPixels(const Image* img) { return img ? img->argb.data() : nullptr; }

void ImgAddRef(Image* img) {
  if (img) img->refs.fetch_add(1);
}

void ImgRelease(Image* img) {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder and just one
  // thread deletes.
  if (img && img->refs.fetch_sub(1) == 1) delete img;
}

}  // namespace plat
