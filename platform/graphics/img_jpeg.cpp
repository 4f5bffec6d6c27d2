// JPEG through libjpeg-turbo. Errors leave through longjmp to the decode call; warnings (a
// premature end of data, corrupt entropy data) count as damage too, since libjpeg would
// otherwise pad a cut file with grey and call it a picture. CMYK (Adobe, stored inverted)
// is converted by hand.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging_internal.h"

namespace plat::img {
namespace {

// Working memory libjpeg may take for one picture (progressive files keep all coefficients).
constexpr long kMaxJpegMemory = 256L << 20;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) cinfo->err->num_warnings++;
}

void Silent(j_common_ptr) {}

}  // namespace

int32_t DecodeJpeg(const uint8_t* data, size_t size, Decoded* out) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return kImgErrFormat;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  err.pub.output_message = Silent;
  std::vector<uint8_t> row;  // declared before setjmp so that it survives the jump
  if (setjmp(err.jump)) {
    // libjpeg refuses sizes above its own limit (65500) before we could.
    bool tooBig = err.pub.msg_code == JERR_IMAGE_TOO_BIG;
    jpeg_destroy_decompress(&cinfo);
    out->argb.clear();
    return tooBig ? kImgErrTooLarge : kImgErrDamaged;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (int32_t rc = CheckEdges(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return rc;
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  int comps = cinfo.output_components;
  out->width = int32_t(cinfo.output_width);
  out->height = int32_t(cinfo.output_height);
  out->argb.assign(size_t(out->width) * out->height, 0);
  row.resize(size_t(out->width) * comps);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    size_t y = cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    uint32_t* dst = out->argb.data() + y * out->width;
    for (int x = 0; x < out->width; ++x) {
      const uint8_t* p = row.data() + size_t(x) * comps;
      uint32_t r, g, b;
      if (cmyk) {
        // Adobe writes CMYK inverted: the stored values are 255 - ink.
        uint32_t k = p[3];
        r = p[0] * k / 255; g = p[1] * k / 255; b = p[2] * k / 255;
      } else {
        r = p[0]; g = p[1]; b = p[2];
      }
      dst[x] = 0xFF000000u | b << 16 | g << 8 | r;
    }
  }
  jpeg_finish_decompress(&cinfo);
  bool damaged = cinfo.err->num_warnings > 0;
  jpeg_destroy_decompress(&cinfo);
  if (damaged) {
    out->argb.clear();
    return kImgErrDamaged;
  }
  return 0;
}

}  // namespace plat::img
