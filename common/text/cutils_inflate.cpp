// Content decoding of HTTP bodies: the bookkeeping around zlib's inflate.
//
// A decoder moves through four states. "deflate" bodies begin in
// kHeaderPending: the first two bytes tell whether the sender wrapped the
// deflate data in a zlib header (what the HTTP standard means and most
// servers send) or sent it raw, and the stream is switched to match. Then
// kInflating hands each piece to inflate without copying it. When a gzip
// member ends, kBetweenMembers looks at what follows: another gzip member is
// decoded in turn (as gzip -dc does); anything else is trailing garbage and
// the body has ended (kEnded), so later bytes are ignored and can never make
// the decoder loop. A decision that needs a byte not yet received keeps the
// few bytes it has in an owned copy until the next piece arrives; so does the
// rare stall in which zlib takes nothing from the input it was given.
//
// When the output buffer fills exactly as the input runs out, zlib may still
// hold decoded bytes: the decoder then answers "output full" once more, so
// nothing is left behind when the caller reports the body complete. A body
// whose last piece leaves the stream unfinished is truncated: that is the
// kCUtilsInflateNeedInput status on the last piece, never a completion.
#include "cutils_inflate.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

enum State : uint32_t {
  kHeaderPending = 0,
  kInflating = 1,
  kBetweenMembers = 2,
  kEnded = 3,
};

constexpr uint32_t kModeDeflate = 0;
constexpr uint32_t kModeAuto = 1;
constexpr int kRawWindowBits = -15;
constexpr int kZlibWindowBits = 15;
constexpr int kAutoWindowBits = 32 + 15;  // zlib or gzip, by the header
constexpr uint8_t kGzipMagic0 = 0x1F;
constexpr uint8_t kGzipMagic1 = 0x8B;

// Whether two bytes are a zlib stream header (RFC 1950: deflate method,
// window of at most 32 KiB, check bits).
bool isZlibHeader(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

bool mayBeZlibHeader(uint8_t cmf) { return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7; }

// Keeps the input zlib has not taken in a buffer of the decoder's own, so it
// survives the caller's piece; the next feed puts it in front of that piece.
int32_t carryInput(CUtilsInflater* d) {
  z_stream& s = d->stream;
  const uint32_t length = s.avail_in;
  const uint8_t* start = s.next_in;
  if (length > 0 && (d->ownedInput == nullptr || start < d->ownedInput)) {
    auto* copy = static_cast<uint8_t*>(std::calloc(1, length + 1));
    if (copy == nullptr) return kCUtilsOutOfMemory;
    std::memcpy(copy, start, length);
    copy[length] = 0;
    std::free(d->ownedInput);
    d->ownedInput = copy;
    start = copy;
  }
  d->carriedInput = length > 0 ? start : nullptr;
  d->carriedLength = length;
  s.avail_in = 0;
  return 0;
}

// No input is left: the body is complete, waits for its next piece, or - on
// the last piece of an unfinished stream - is truncated.
int32_t inputUsedUp(CUtilsInflater* d, CUtilsInflateOutput* out) {
  if (d->moreInput != 0) return kCUtilsInflateInputUsed;
  if (d->state == kInflating || d->state == kHeaderPending) return kCUtilsInflateNeedInput;
  d->state = kEnded;
  out->more = 0;
  return kCUtilsInflateInputUsed;
}

}  // namespace

voidpf zdi_CUtilsInflateAlloc(voidpf, uInt count, uInt size) { return std::calloc(count, size); }

void zdi_CUtilsInflateFree(voidpf, voidpf address) { std::free(address); }

int32_t zdi_CUtilsInflateMapError(int zlibResult) {
  if (zlibResult >= 0) return 0;  // Z_OK, Z_STREAM_END, Z_NEED_DICT
  switch (zlibResult) {
    case Z_BUF_ERROR:
      return kCUtilsInflateNeedInput;
    case Z_DATA_ERROR:
      return kCUtilsInflateDataError;
    case Z_STREAM_ERROR:
    case Z_ERRNO:
      return kCUtilsInflateStreamError;
    case Z_MEM_ERROR:
      return kCUtilsOutOfMemory;
    case Z_VERSION_ERROR:
      return kCUtilsBadArgument;
    default:
      return kCUtilsInflateZlibError;
  }
}

int32_t zdi_CUtilsInflateOpen(uint32_t owner, const char* contentEncoding, uint32_t outputSize,
                              CUtilsInflater** outDecoder) {
  if (outDecoder == nullptr) return kCUtilsBadArgument;
  *outDecoder = nullptr;
  if (outputSize == 0 || outputSize == UINT32_MAX) return kCUtilsBadArgument;
  auto* d = static_cast<CUtilsInflater*>(std::calloc(1, sizeof(CUtilsInflater)));
  if (d == nullptr) return kCUtilsOutOfMemory;
  d->outputBuffer = static_cast<uint8_t*>(std::calloc(outputSize + 1, 1));
  if (d->outputBuffer == nullptr) {
    std::free(d);
    return kCUtilsOutOfMemory;
  }
  d->owner = owner;
  d->outputSize = outputSize;
  d->moreInput = 1;
  const bool deflate = contentEncoding != nullptr && strcasecmp(contentEncoding, "deflate") == 0;
  d->mode = deflate ? kModeDeflate : kModeAuto;
  d->state = deflate ? kHeaderPending : kInflating;
  d->stream.zalloc = zdi_CUtilsInflateAlloc;
  d->stream.zfree = zdi_CUtilsInflateFree;
  d->stream.opaque = nullptr;
  const int r = inflateInit2(&d->stream, deflate ? kRawWindowBits : kAutoWindowBits);
  if (r != Z_OK) {
    std::free(d->outputBuffer);
    std::free(d);
    const int32_t mapped = zdi_CUtilsInflateMapError(r);
    return mapped != 0 ? mapped : kCUtilsInflateZlibError;
  }
  *outDecoder = d;
  return 0;
}

int32_t zdi_CUtilsInflateFeed(CUtilsInflater* d, const CUtilsInflateInput* piece,
                              CUtilsInflateOutput* output) {
  if (d == nullptr || piece == nullptr || output == nullptr) return kCUtilsBadArgument;
  if (piece->data == nullptr && piece->length > 0) return kCUtilsBadArgument;
  const uint8_t* input = piece->data;
  uint32_t length = piece->length;
  if (d->carriedInput != nullptr && length > 0) {
    const uint64_t joined = uint64_t{d->carriedLength} + length;
    if (joined >= UINT32_MAX) return kCUtilsBadArgument;
    auto* copy = static_cast<uint8_t*>(std::calloc(1, joined + 1));
    if (copy == nullptr) {
      output->data = d->outputBuffer;
      output->length = 0;
      output->more = 1;
      return kCUtilsOutOfMemory;
    }
    std::memcpy(copy, d->carriedInput, d->carriedLength);
    std::memcpy(copy + d->carriedLength, input, length);
    copy[joined] = 0;
    std::free(d->ownedInput);
    d->ownedInput = copy;
    input = copy;
    length = static_cast<uint32_t>(joined);
  } else if (d->carriedInput != nullptr) {
    input = d->carriedInput;  // an empty piece: the carried bytes are all there is
    length = d->carriedLength;
  } else {
    std::free(d->ownedInput);
    d->ownedInput = nullptr;
  }
  d->carriedInput = nullptr;
  d->carriedLength = 0;
  d->stream.next_in = const_cast<Bytef*>(input);
  d->stream.avail_in = length;
  d->moreInput = piece->more != 0 ? 1 : 0;
  return zdi_CUtilsInflateRun(d, output);
}

int32_t zdi_CUtilsInflateContinue(CUtilsInflater* d, CUtilsInflateOutput* output) {
  return zdi_CUtilsInflateRun(d, output);
}

int32_t zdi_CUtilsInflateRun(CUtilsInflater* d, CUtilsInflateOutput* out) {
  if (d == nullptr || out == nullptr) return kCUtilsBadArgument;
  z_stream& s = d->stream;
  out->data = d->outputBuffer;
  out->length = 0;
  out->more = 1;
  for (;;) {
    switch (d->state) {
      case kEnded:
        s.avail_in = 0;  // trailing bytes are ignored
        out->more = d->moreInput != 0 ? 1 : 0;
        return kCUtilsInflateInputUsed;

      case kHeaderPending: {
        if (s.avail_in == 0) return inputUsedUp(d, out);
        if (mayBeZlibHeader(s.next_in[0])) {
          if (s.avail_in < 2 && d->moreInput != 0) {
            const int32_t rc = carryInput(d);
            return rc != 0 ? rc : kCUtilsInflateInputUsed;
          }
          if (s.avail_in >= 2 && isZlibHeader(s.next_in[0], s.next_in[1])) {
            const int r = inflateReset2(&s, kZlibWindowBits);
            if (r != Z_OK) return zdi_CUtilsInflateMapError(r);
          }
        }
        d->state = kInflating;
        break;
      }

      case kBetweenMembers: {
        if (s.avail_in == 0) return inputUsedUp(d, out);
        if (s.next_in[0] != kGzipMagic0) {
          d->state = kEnded;
          break;
        }
        if (s.avail_in < 2) {
          if (d->moreInput == 0) {
            d->state = kEnded;
            break;
          }
          const int32_t rc = carryInput(d);
          return rc != 0 ? rc : kCUtilsInflateInputUsed;
        }
        if (s.next_in[1] != kGzipMagic1) {
          d->state = kEnded;
          break;
        }
        const int r = inflateReset(&s);
        if (r != Z_OK) return zdi_CUtilsInflateMapError(r);
        d->state = kInflating;
        break;
      }

      case kInflating: {
        // One call may finish a gzip member and go on into the next, filling
        // the rest of the same buffer.
        if (out->length == d->outputSize) return kCUtilsInflateOutputFull;
        s.next_out = d->outputBuffer + out->length;
        s.avail_out = d->outputSize - out->length;
        const uint32_t before = s.avail_out;
        const int r = inflate(&s, Z_NO_FLUSH);
        const uint32_t produced = before - s.avail_out;
        out->length += produced;
        d->totalReported += produced;
        if (r == Z_STREAM_END) {
          // Only gzip has members; a zlib or raw stream ends the body.
          d->state = d->mode == kModeAuto ? kBetweenMembers : kEnded;
          break;
        }
        if (r == Z_NEED_DICT) return kCUtilsInflateDataError;  // no dictionary is ever agreed
        if (r != Z_OK && r != Z_BUF_ERROR) return zdi_CUtilsInflateMapError(r);
        if (s.avail_out == 0) return kCUtilsInflateOutputFull;  // input remains, or zlib holds more
        if (s.avail_in == 0) return inputUsedUp(d, out);
        // Input remains but zlib took none of it: keep it for the next piece.
        const int32_t rc = carryInput(d);
        return rc != 0 ? rc : kCUtilsInflateNeedInput;
      }
    }
  }
}

int32_t zdi_CUtilsInflateClose(CUtilsInflater* d) {
  if (d == nullptr) return 0;
  inflateEnd(&d->stream);
  std::free(d->outputBuffer);
  std::free(d->ownedInput);
  std::free(d);
  return 0;
}
