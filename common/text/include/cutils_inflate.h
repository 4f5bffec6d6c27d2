// Streaming decoder of HTTP bodies sent with Content-Encoding "deflate" or
// "gzip", over zlib's inflate. Pieces are fed as they arrive; each feed or
// continue hands back what it decoded in the decoder's own output buffer
// (reused by the next call, so consume it first).
//
// Calling order: open; per piece one feed, then continue while the result is
// kCUtilsInflateOutputFull; close when the body ends, fails or is stopped.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "cutils_status.h"

// Input used up: deliver the bytes; feed the next piece. With the output's
// more flag 0 the body is complete.
inline constexpr int32_t kCUtilsInflateInputUsed = -0x10B05;   // -68357
// Output buffer full and input remains: deliver the bytes, then continue.
inline constexpr int32_t kCUtilsInflateOutputFull = -0x10B04;  // -68356
// No progress without more input (kept for the next piece). On the last
// piece it means the body is truncated.
inline constexpr int32_t kCUtilsInflateNeedInput = -0x10B03;   // -68355
inline constexpr int32_t kCUtilsInflateDataError = -0x10B01;   // -68353
inline constexpr int32_t kCUtilsInflateStreamError = -0x10B02; // -68354
// Any other negative zlib result.
inline constexpr int32_t kCUtilsInflateZlibError = -0xA0C0C;   // -658444

// The engine opens its decoders with this output size.
inline constexpr uint32_t kCUtilsInflateEngineOutputSize = 2048;

struct CUtilsInflateInput {
  const uint8_t* data;
  uint32_t length;
  uint8_t more;  // 1 when further pieces follow, 0 for the last one
};

struct CUtilsInflateOutput {
  const uint8_t* data;  // the decoder's output buffer
  uint32_t length;      // bytes decoded by this call
  uint8_t more;         // 1 while the body is not finished
};

struct CUtilsInflater {
  uint32_t owner;           // the caller's word, kept and not used
  uint8_t* outputBuffer;    // output size + 1 bytes
  uint32_t outputSize;
  const uint8_t* carriedInput;  // input not yet given to zlib, or null
  uint32_t carriedLength;
  uint8_t* ownedInput;      // the decoder's copy when it had to keep input
  uint64_t totalReported;   // bytes handed out so far
  uint32_t moreInput;       // the last piece's more flag
  uint32_t mode;            // 0 "deflate" (raw or zlib-wrapped), 1 zlib or gzip by header
  uint32_t state;           // internal: header pending, inflating, between members, ended
  z_stream stream;
};

// Opens a decoder. "deflate" (exactly, without case) is read as raw deflate
// or, when its first bytes are a zlib header, as zlib-wrapped deflate; any
// other value as zlib or gzip by the stream's header. kCUtilsBadArgument for
// a null out pointer or an output size of 0; kCUtilsOutOfMemory; a zlib
// initialisation error mapped by zdi_CUtilsInflateMapError.
int32_t zdi_CUtilsInflateOpen(uint32_t owner, const char* contentEncoding, uint32_t outputSize,
                              CUtilsInflater** outDecoder);
int32_t zdi_CUtilsInflateFeed(CUtilsInflater* decoder, const CUtilsInflateInput* piece,
                              CUtilsInflateOutput* output);
int32_t zdi_CUtilsInflateContinue(CUtilsInflater* decoder, CUtilsInflateOutput* output);
// The step that feed and continue share.
int32_t zdi_CUtilsInflateRun(CUtilsInflater* decoder, CUtilsInflateOutput* output);
// Ends the stream and frees everything; nothing for null. Returns 0.
int32_t zdi_CUtilsInflateClose(CUtilsInflater* decoder);
int32_t zdi_CUtilsInflateMapError(int zlibResult);
// zlib's allocation callbacks.
voidpf zdi_CUtilsInflateAlloc(voidpf opaque, uInt count, uInt size);
void zdi_CUtilsInflateFree(voidpf opaque, voidpf address);
