// The image header probe: width and height from the first bytes of a WBMP, BMP, GIF, PNG or
// JPEG image, without decoding it.
//
// All reading goes through one stream over a buffer or a file, with a read that copies what is
// left and a skip that refuses to move outside the data; each format's reader walks its
// headers with these alone, so a cut or lying header ends the walk instead of reading past the
// data. Sniffing reads ten bytes and steps back over what it read.
#include <algorithm>
#include <cstring>

#include "brw_imaginginterface.h"

using namespace plat;

namespace {

constexpr int32_t kSniffBytes = 10;
constexpr int32_t kWbmpMaxHeader = 64;  // the WBMP reader looks at no more than this
constexpr int32_t kBmpHeader = 54;

int32_t MemRead(ImgProbeStream* s, void* out, int32_t count) {
  if (count <= 0 || s->position >= s->size) return 0;
  int64_t n = std::min<int64_t>(count, s->size - s->position);
  std::memcpy(out, s->buffer + s->position, size_t(n));
  s->position += n;
  return int32_t(n);
}

int32_t FileRead(ImgProbeStream* s, void* out, int32_t count) {
  if (count <= 0 || s->position >= s->size) return 0;
  int64_t n = std::min<int64_t>(count, s->size - s->position);
  if (std::fseek(s->file, long(s->position), SEEK_SET) != 0) return 0;
  size_t got = std::fread(out, 1, size_t(n), s->file);
  s->position += int64_t(got);
  return int32_t(got);
}

// A refused move leaves the position as it was. Landing exactly on the end is allowed, and the
// next read then returns 0.
int32_t Skip(ImgProbeStream* s, int64_t n) {
  int64_t p = s->position + n;
  if (p < 0 || p > s->size) return 0;
  s->position = p;
  return 1;
}

// Reads exactly count bytes, or fails.
bool ReadAll(ImgProbeStream* s, void* out, int32_t count) { return s->read(s, out, count) == count; }

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Reads a number stored in 7-bit groups, highest first, where a set top bit means another byte
// follows: 0x81 0x00 gives 1 << 7 | 0 = 128. The limit is tested after each byte, so v never
// exceeds INT32_MAX before a shift and cannot overflow 64 bits. Data that ends in mid-number
// fails.
bool WbmpInt(const uint8_t* d, int32_t n, int32_t* pos, int64_t* out) {
  int64_t v = 0;
  while (*pos < n) {
    uint8_t b = d[(*pos)++];
    v = v << 7 | (b & 0x7F);
    if (v > INT32_MAX) return false;
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

bool ReadWbmp(ImgProbeStream* s, SIZE* out) {
  uint8_t d[kWbmpMaxHeader] = {};
  int32_t n = s->read(s, d, kWbmpMaxHeader), pos = 0;
  int64_t type, w, h;
  // Sniffing tested just the first byte for 0, so the type and the fixed header byte after it are
  // checked here before the sizes are read.
  if (!WbmpInt(d, n, &pos, &type) || type != 0) return false;
  if (pos >= n || d[pos++] != 0) return false;
  if (!WbmpInt(d, n, &pos, &w) || !WbmpInt(d, n, &pos, &h)) return false;
  *out = {int32_t(w), int32_t(h)};
  return true;
}

bool ReadBmp(ImgProbeStream* s, SIZE* out) {
  uint8_t d[kBmpHeader] = {};
  int32_t n = s->read(s, d, kBmpHeader);
  // The furthest field read below is the height at offsets 22 to 25, hence 26 bytes.
  if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
  // With a 40-byte info header the sizes are signed 32-bit values, and a negative height is passed
  // on as it is. Otherwise both are read as 16 bits.
  if (Le32(d + 14) == 40) {
    *out = {int32_t(Le32(d + 18)), int32_t(Le32(d + 22))};
  } else {
    *out = {Le16(d + 18), Le16(d + 20)};
  }
  return true;
}

bool ReadGif(ImgProbeStream* s, SIZE* out) {
  uint8_t sig[6], lsd[7];
  if (!ReadAll(s, sig, 6) || !ReadAll(s, lsd, 7)) return false;
  int32_t w = int16_t(Le16(lsd)), h = int16_t(Le16(lsd + 2));
  // The low three bits give the colour table's length: 7 means 3 * 256 = 768 bytes. When the data
  // ends inside the table, the screen size already read is the answer, not a failure.
  if ((lsd[4] & 0x80) && !s->skip(s, 3 * (int64_t(1) << ((lsd[4] & 7) + 1)))) {
    *out = {w, h};
    return true;
  }
  uint8_t b;
  while (s->read(s, &b, 1) == 1) {
    if (b == 0x21) {
      uint8_t label;
      if (s->read(s, &label, 1) != 1) break;
      if (label == 0xF9) {
        // Five bytes cover the block's length byte and its four data bytes. The closing zero is
        // then read by the outer loop, where it matches no case and is passed over.
        if (!s->skip(s, 5)) break;
        continue;
      }
      uint8_t len;
      bool ok = true;
      while ((ok = s->read(s, &len, 1) == 1) && len != 0)
        if (!(ok = s->skip(s, len))) break;
      if (!ok) break;
    } else if (b == 0x2C) {
      uint8_t d[9];
      if (!ReadAll(s, d, 9)) break;
      int32_t left = int16_t(Le16(d)), top = int16_t(Le16(d + 2));
      int32_t iw = int16_t(Le16(d + 4)), ih = int16_t(Le16(d + 6));
      // The first image may reach beyond the screen: a screen 100 wide with an image at left 20
      // and 90 wide gives 110. Later images are not looked at.
      w = std::max(w, left + iw);
      h = std::max(h, top + ih);
      break;
    } else if (b == 0x3B) {
      break;
    }
  }
  *out = {w, h};
  return true;
}

bool ReadPng(ImgProbeStream* s, SIZE* out) {
  if (!s->skip(s, 8)) return false;
  uint8_t head[8];
  while (ReadAll(s, head, 8)) {
    if (std::memcmp(head + 4, "IHDR", 4) == 0) {
      uint8_t d[8];
      if (!ReadAll(s, d, 8)) return false;
      *out = {int32_t(Be32(d)), int32_t(Be32(d + 4))};
      return true;
    }
    // The chunk length leaves out the 4-byte checksum. Adding in 64 bits keeps a length near
    // 0xFFFFFFFF from wrapping to a small skip.
    if (!s->skip(s, int64_t(Be32(head)) + 4)) return false;
  }
  return false;
}

bool ReadJpeg(ImgProbeStream* s, SIZE* out) {
  if (!s->skip(s, 2)) return false;
  uint8_t m[4];
  while (ReadAll(s, m, 4)) {
    uint16_t len = Be16(m + 2);
    // The length counts its own two bytes, already read, so the skip below is len - 2: a length of
    // 16 leaves 14. Anything under 2 would move backwards.
    if (len < 2) return false;
    if (m[0] == 0xFF) {
      uint8_t k = m[1];
      // These frame headers hold a precision byte, then the height, then the width, hence offsets
      // 1 and 3 below. 0xC4 is left out because it marks Huffman tables.
      if (k == 0xC0 || k == 0xC1 || k == 0xC2 || k == 0xC3 || k == 0xC5 || k == 0xC6 || k == 0xC7) {
        uint8_t d[5];
        if (!ReadAll(s, d, 5)) return false;
        *out = {int16_t(Be16(d + 3)), int16_t(Be16(d + 1))};
        return true;
      }
      // Scan data after 0xDA has no length to skip by, and 0xD9 ends the image, so the walk gives
      // up at either.
      if (k == 0xDA || k == 0xD9) return false;
    }
    if (!s->skip(s, len - 2)) return false;
  }
  return false;
}

}  // namespace

int32_t ImgProbe_Sniff(ImgProbeStream* s, int32_t* format) {
  if (!s || !format) return 0;
  uint8_t d[kSniffBytes] = {};
  int32_t n = s->read(s, d, kSniffBytes);
  *format = kImgProbeUnknown;
  if (n >= 1 && d[0] == 0) *format = kImgProbeWbmp;
  else if (n >= 3 && std::memcmp(d, "GIF", 3) == 0) *format = kImgProbeGif;
  else if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) *format = kImgProbePng;
  else if (n >= 2 && d[0] == 'B' && d[1] == 'M') *format = kImgProbeBmp;
  else if ((n >= 10 && std::memcmp(d + 6, "JFIF", 4) == 0) || (n >= 2 && d[0] == 0xFF && d[1] == 0xD8))
    *format = kImgProbeJpeg;
  // Steps back by the count actually read, which may be under ten, so the format readers start
  // where sniffing did.
  s->skip(s, -n);
  return 1;
}

int32_t ImgProbe_GetSize(const char16_t* fileName, const void* buffer, uint32_t size, SIZE* out) {
  if (!out) return 0;
  ImgProbeStream s{};
  s.skip = Skip;
  if (buffer && size) {
    s.kind = 0;
    s.buffer = static_cast<const uint8_t*>(buffer);
    s.size = size;
    s.read = MemRead;
  } else {
    if (!fileName || !*fileName) return 0;
    s.kind = 1;
    s.file = ImgOpenFile(fileName);
    if (!s.file) return 0;
    // The file is left at its end without a rewind, since FileRead seeks to the stream's own
    // position before each read. A failed seek leaves the size 0 and a failed ftell gives -1; both
    // are caught next.
    if (std::fseek(s.file, 0, SEEK_END) == 0) s.size = std::ftell(s.file);
    if (s.size <= 0) {
      std::fclose(s.file);
      return 0;
    }
    s.read = FileRead;
  }
  int32_t format;
  SIZE got{};
  bool ok = ImgProbe_Sniff(&s, &format) != 0;
  if (ok) {
    switch (format) {
      case kImgProbeWbmp: ok = ReadWbmp(&s, &got); break;
      case kImgProbeBmp: ok = ReadBmp(&s, &got); break;
      case kImgProbeGif: ok = ReadGif(&s, &got); break;
      case kImgProbePng: ok = ReadPng(&s, &got); break;
      case kImgProbeJpeg: ok = ReadJpeg(&s, &got); break;
      default: ok = false;
    }
  }
  if (s.file) std::fclose(s.file);
  // Layout sizes from a header are outside input: the same bound as decoding (BMP heights may
  // be negative, for top-down rows).
  if (ok && (got.cx > kMaxImageEdge || got.cx < -kMaxImageEdge || got.cy > kMaxImageEdge || got.cy < -kMaxImageEdge))
    ok = false;
  // A failure leaves the caller's size untouched.
  if (ok) *out = got;
  return ok ? 1 : 0;
}
