// Content decoding against bodies made by the real encoders (gzip, and zlib
// through Python's zlib module; see tests/fixtures/inflate/make_fixtures.sh),
// fed in pieces of every size, the way the engine feeds a body as it arrives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cutils_inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes gzip, zlib and raw deflate bodies through the piecewise inflater and checks the bytes as
// well as the protocol between calls. One helper plays the engine: it opens a decoder, feeds a
// piece, continues while the output buffer is full, closes, and gathers bytes, last status and any
// broken rule in a result. The tests vary piece size, output size, cut position and damage, and
// compare with a stored plain body. Broken rules are recorded rather than asserted in the helper,
// so a test can name the body and sizes that caused them.
Bytes fixture(const char* name) {
  std::ifstream f(std::string(KIVO_FIXTURES) + "/inflate/" + name, std::ios::binary);
  // A file that cannot be opened records a failure and the function still returns an empty vector;
  // a fatal assertion cannot be used in a function that returns a value.
  EXPECT_TRUE(f) << name;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length stops at the first zero byte, so the terminator does not become part of the body.
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

struct Result {
  int32_t status = 0;      // the last status of the last piece fed
  bool complete = false;   // a call reported the body finished (more-output 0)
  Bytes output;
  // Empty while no rule is broken; a later break replaces the text of an earlier one.
  std::string fault;       // a broken rule of the calling convention
};

// Feeds body in pieces of pieceSize bytes as the engine does: after each
// feed, continue while the output buffer is full.
Result decodeInPieces(const char* encoding, const Bytes& body, size_t pieceSize,
                      uint32_t outputSize = kCUtilsInflateEngineOutputSize) {
  Result r;
  CUtilsInflater* d = nullptr;
  r.status = zdi_CUtilsInflateOpen(7, encoding, outputSize, &d);
  if (r.status != 0) return r;
  size_t offset = 0;
  // The body of the loop runs before its test, so an empty body is still fed once as a zero-length
  // last piece. The truncation test relies on this for cut 0.
  do {
    const size_t n = std::min(pieceSize, body.size() - offset);
    // The last field tells the decoder whether more pieces follow: ten bytes in pieces of four go
    // in as 4, 4 and 2 with flags 1, 1 and 0.
    CUtilsInflateInput piece{body.data() + offset, static_cast<uint32_t>(n),
                             static_cast<uint8_t>(offset + n < body.size())};
    offset += n;
    CUtilsInflateOutput out{};
    r.status = zdi_CUtilsInflateFeed(d, &piece, &out);
    for (;;) {
      if (r.complete && out.length > 0) r.fault = "output after completion";
      r.output.insert(r.output.end(), out.data, out.data + out.length);
      // A full buffer means that output is still waiting, so the decoder is continued without new
      // input. Feeding the next piece here would break the order of calls.
      if (r.status == kCUtilsInflateOutputFull) {
        if (out.length != outputSize) r.fault = "a full buffer short of the output size";
        r.status = zdi_CUtilsInflateContinue(d, &out);
        continue;
      }
      // Completion may be reported only on the last piece. When garbage follows the stream one
      // byte at a time, the decoder has to hold the report back until that garbage has been fed.
      if (r.status == kCUtilsInflateInputUsed && out.more == 0) {
        if (piece.more != 0) r.fault = "complete before the last piece";
        r.complete = true;
      }
      break;
    }
  } while (offset < body.size() &&
           (r.status == kCUtilsInflateInputUsed || r.status == kCUtilsInflateNeedInput));
  // An error status ends the loop instead of returning, so an opened decoder is closed in that
  // case too.
  zdi_CUtilsInflateClose(d);
  return r;
}

struct Body {
  const char* name;
  const char* encoding;
  Bytes bytes;
  Bytes expected;
};

// The encoding name does not fix the format: "gzip" also takes zlib data, "deflate" takes zlib or
// raw data, and case is ignored. Bytes after the end are dropped, but a second gzip member is
// decoded. A lone 0x1F is the hard case, because it could start another member and must still let
// the body complete.
std::vector<Body> encodedBodies() {
  const Bytes plain = fixture("plain.bin");
  return {
      {"gzip", "gzip", fixture("plain.gz"), plain},
      {"gzip by zlib", "gzip", fixture("zlib.gz"), plain},
      {"zlib as gzip", "gzip", fixture("plain.zlib"), plain},
      {"zlib as x-gzip", "x-gzip", fixture("plain.zlib"), plain},
      {"zlib as deflate", "deflate", fixture("plain.zlib"), plain},
      {"raw as deflate", "DEFLATE", fixture("plain.deflate"), plain},
      {"two gzip members", "gzip", fixture("members.gz"), plain},
      {"gzip and garbage", "gzip", fixture("plain.gz") + text("GARBAGE\r\n"), plain},
      {"gzip and a lone magic byte", "gzip", fixture("plain.gz") + text("\x1F"), plain},
      {"zlib and a gzip magic", "deflate", fixture("plain.zlib") + text("\x1F\x8Bxyz"), plain},
      {"raw and garbage", "deflate", fixture("plain.deflate") + text("trailing"), plain},
  };
}

TEST(Inflate, EveryPieceSizeDecodesTheSameBytes) {
  for (const Body& b : encodedBodies()) {
    // Sizes from one byte to the whole body put a piece boundary at each position, including
    // inside headers and trailers.
    for (size_t piece = 1; piece <= b.bytes.size(); ++piece) {
      const Result r = decodeInPieces(b.encoding, b.bytes, piece);
      ASSERT_EQ(r.fault, "") << b.name << " piece " << piece;
      ASSERT_TRUE(r.complete) << b.name << " piece " << piece << " status " << r.status;
      ASSERT_EQ(r.output, b.expected) << b.name << " piece " << piece;
    }
  }
}

TEST(Inflate, SmallOutputBuffersComeBackFullUntilTheLast) {
  for (const Body& b : encodedBodies()) {
    for (uint32_t size : {1u, 7u, 512u}) {
      for (size_t piece : {size_t{1}, size_t{13}, b.bytes.size()}) {
        const Result r = decodeInPieces(b.encoding, b.bytes, piece, size);
        ASSERT_EQ(r.fault, "") << b.name << " output " << size << " piece " << piece;
        ASSERT_TRUE(r.complete) << b.name << " output " << size << " piece " << piece;
        ASSERT_EQ(r.output, b.expected) << b.name << " output " << size << " piece " << piece;
      }
    }
  }
}

TEST(Inflate, TruncatedBodiesAreNeverComplete) {
  const Body bodies[] = {
      {"gzip", "gzip", fixture("plain.gz"), {}},
      {"zlib", "deflate", fixture("plain.zlib"), {}},
      {"raw", "deflate", fixture("plain.deflate"), {}},
  };
  const Bytes plain = fixture("plain.bin");
  for (const Body& b : bodies) {
    // At least one byte is missing at each cut. Near the end of gzip and zlib only trailer bytes
    // are gone, so the output can be whole while the body must still count as unfinished.
    for (size_t cut = 0; cut < b.bytes.size(); ++cut) {
      const Bytes prefix(b.bytes.begin(), b.bytes.begin() + static_cast<long>(cut));
      for (size_t piece : {size_t{1}, std::max<size_t>(cut, 1)}) {
        // Byte pieces run at cuts 0, 97, 194 and so on; from cut 2 up, each prefix is also fed in
        // one piece.
        if (piece == 1 && cut % 97 != 0) continue;  // byte pieces at a sample of cuts
        const Result r = decodeInPieces(b.encoding, prefix, piece);
        ASSERT_FALSE(r.complete) << b.name << " cut " << cut;
        ASSERT_EQ(r.status, kCUtilsInflateNeedInput) << b.name << " cut " << cut;
        // What was decoded is a true prefix of the body.
        ASSERT_LE(r.output.size(), plain.size());
        // The size check has to come first, because this comparison reads as many bytes of plain
        // as there are in the output.
        ASSERT_TRUE(std::equal(r.output.begin(), r.output.end(), plain.begin())) << b.name << cut;
      }
    }
  }
}

TEST(Inflate, BrokenStreamsFail) {
  Bytes corrupt = fixture("plain.gz");
  corrupt[3] = 0xE0;  // reserved header flags
  EXPECT_EQ(decodeInPieces("gzip", corrupt, corrupt.size()).status, kCUtilsInflateDataError);
  Bytes badCrc = fixture("plain.gz");
  // The gzip trailer is a four-byte CRC followed by a four-byte length, so the sixth byte from the
  // end belongs to the CRC. The damage shows only after the data has been decoded.
  badCrc[badCrc.size() - 6] ^= 0x55;
  const Result crc = decodeInPieces("gzip", badCrc, 100);
  EXPECT_EQ(crc.status, kCUtilsInflateDataError);
  EXPECT_FALSE(crc.complete);
  // Raw deflate has no header for automatic detection to accept.
  EXPECT_EQ(decodeInPieces("gzip", fixture("plain.deflate"), 64).status, kCUtilsInflateDataError);
  // A zlib stream that asks for a preset dictionary cannot be read.
  Bytes dict(64);
  z_stream z{};
  deflateInit(&z, 9);
  // The dictionary must be set after deflateInit and before the first deflate call, so that the
  // zlib header announces it.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>("dictionary"), 10);
  Bytes in = text("dictionary dictionary dictionary");
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = dict.data();
  z.avail_out = static_cast<uInt>(dict.size());
  // The 32 bytes of input fit in the 64-byte buffer once compressed, so a single Z_FINISH call
  // completes the stream.
  deflate(&z, Z_FINISH);
  dict.resize(z.total_out);
  deflateEnd(&z);
  EXPECT_EQ(decodeInPieces("deflate", dict, dict.size()).status, kCUtilsInflateDataError);
}

TEST(Inflate, OpenCloseAndErrorMapping) {
  // The dummy address is never dereferenced; it only shows that a failed open sets the pointer to
  // null.
  CUtilsInflater* d = reinterpret_cast<CUtilsInflater*>(1);
  EXPECT_EQ(zdi_CUtilsInflateOpen(0, "gzip", 0, &d), kCUtilsBadArgument);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(zdi_CUtilsInflateOpen(0, "gzip", 16, nullptr), kCUtilsBadArgument);
  ASSERT_EQ(zdi_CUtilsInflateOpen(0x1234, nullptr, 16, &d), 0);
  EXPECT_EQ(d->owner, 0x1234u);
  EXPECT_EQ(d->mode, 1u);
  EXPECT_EQ(zdi_CUtilsInflateClose(d), 0);
  EXPECT_EQ(zdi_CUtilsInflateClose(nullptr), 0);

  // A decoder that still carries input frees it on close (the leak checker
  // watches): the first byte of a zlib header waits for the second.
  ASSERT_EQ(zdi_CUtilsInflateOpen(0, "deflate", 16, &d), 0);
  const Bytes zlibBody = fixture("plain.zlib");
  CUtilsInflateInput piece{zlibBody.data(), 1, 1};
  CUtilsInflateOutput out{};
  EXPECT_EQ(zdi_CUtilsInflateFeed(d, &piece, &out), kCUtilsInflateInputUsed);
  EXPECT_EQ(out.length, 0u);
  // Used input with a more flag of 0 would mean a finished body, so the flag must be 1 while the
  // header is incomplete.
  EXPECT_EQ(out.more, 1);
  EXPECT_NE(d->carriedInput, nullptr);
  zdi_CUtilsInflateClose(d);

  struct {
    int zlib;
    int32_t mapped;
  } cases[] = {
      {Z_OK, 0},
      {Z_STREAM_END, 0},
      {Z_NEED_DICT, 0},
      {Z_BUF_ERROR, kCUtilsInflateNeedInput},
      {Z_DATA_ERROR, kCUtilsInflateDataError},
      {Z_STREAM_ERROR, kCUtilsInflateStreamError},
      {Z_ERRNO, kCUtilsInflateStreamError},
      {Z_MEM_ERROR, kCUtilsOutOfMemory},
      {Z_VERSION_ERROR, kCUtilsBadArgument},
      {-42, kCUtilsInflateZlibError},
  };
  // Z_NEED_DICT maps to 0 here, so the data error for a preset dictionary does not come from this
  // mapping. The unknown code -42 checks the fallback.
  for (auto c : cases) EXPECT_EQ(zdi_CUtilsInflateMapError(c.zlib), c.mapped) << c.zlib;
}

}  // namespace
