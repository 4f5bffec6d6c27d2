// Header blocks, header lookup, status-line split, chunked bodies, uintvars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime_msg.h"

namespace {

// Entries are joined with "|" and parameters follow their entry as " [name=value]", so one string
// comparison checks order, values and parameters together. A null string prints as (null), which
// keeps a parameter without "=" apart from an empty value: "secure" gives [secure=(null)], while
// the header "Empty:" gives "Empty=". A null list gives "".
std::string render(const CUtilsNVList* list) {
  std::string out;
  for (const CUtilsNVList* n = list; n; n = n->next) {
    if (!out.empty()) out += "|";
    out += std::string(n->name) + "=" + (n->value.str ? n->value.str : "(null)");
    for (const HttpHeaderParam* p = n->params; p; p = p->next)
      out += std::string(" [") + p->name + "=" + (p->value.str ? p->value.str : "(null)") + "]";
  }
  return out;
}

// Holds its own copy of the result, because the list it was rendered from goes away with the
// block.
struct Parsed {
  int32_t status;
  std::string text;
};

Parsed parse(const std::string& text, uint32_t withParams) {
  HttpHeaderBlock* block = nullptr;
  EXPECT_EQ(mimeCreateHttpHeaders(text.data(), static_cast<uint32_t>(text.size()), 1, nullptr, &block), 0);
  CUtilsNVList* list = nullptr;
  // Braced initializers are evaluated left to right, so the parse has filled list before render
  // reads it. Arguments in plain parentheses would not promise that order.
  Parsed p{mimeParseHttpHeaders(block, withParams, &list), render(list)};
  // The returned list is the block's own, so freeing the block releases it and it must not be
  // freed or used separately afterwards.
  EXPECT_EQ(list, block->list);
  mimeFreeHttpHeaders(block);
  return p;
}

// Each text is parsed twice. Without parameters the value stays whole; with them it is cut at the
// first ";" and each later piece becomes a parameter, except that a ";" inside quotes does not cut
// and the quotes stay in the value. A continuation line is joined with one space, so "a", "b" and
// "c" on three lines give "a b c". Lines with no colon or an empty name are dropped without
// failing the block.
TEST(MimeHttpHeaders, ParsesLinesFoldsAndParameters) {
  const struct {
    std::string text;
    const char* plain;
    const char* params;
  } cases[] = {
      {"Content-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n\r\n",
       "Content-Type=text/html; charset=utf-8|Content-Length=10",
       "Content-Type=text/html [charset=utf-8]|Content-Length=10"},
      {"X-Long: a\r\n\tb\r\n  c\r\nNext: d\r\n", "X-Long=a b c|Next=d", "X-Long=a b c|Next=d"},
      {"A: 1\nB:2\n\n", "A=1|B=2", "A=1|B=2"},
      {"Set-Cookie: id=1; Path=/ ; secure\r\n", "Set-Cookie=id=1; Path=/ ; secure",
       "Set-Cookie=id=1 [Path=/] [secure=(null)]"},
      {"no colon here\r\n: empty name\r\nName : spaced  \r\n", "Name=spaced", "Name=spaced"},
      {"Empty:\r\n", "Empty=", "Empty="},
      {"Content-Disposition: attachment; filename=\"a;b.txt\"; size=3\r\n",
       "Content-Disposition=attachment; filename=\"a;b.txt\"; size=3",
       "Content-Disposition=attachment [filename=\"a;b.txt\"] [size=3]"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Parsed plain = parse(c.text, 0);
    EXPECT_EQ(plain.status, 0) << c.text;
    EXPECT_EQ(plain.text, c.plain) << c.text;
    Parsed params = parse(c.text, 1);
    EXPECT_EQ(params.status, 0) << c.text;
    EXPECT_EQ(params.text, c.params) << c.text;
  }
}

TEST(MimeHttpHeaders, LineLongerThanTheLimitFailsTheBlock) {
  // "X: " takes 3 characters, so the line is exactly kMimeHeaderLineMax long without its CR LF,
  // and that length still passes.
  std::string ok = "X: " + std::string(kMimeHeaderLineMax - 3, 'a') + "\r\n";
  EXPECT_EQ(parse(ok, 0).status, 0);
  // The continuation line is one over the limit by itself, counting its leading blank, and longer
  // still once joined to "a".
  std::string folded = "X: a\r\n " + std::string(kMimeHeaderLineMax, 'b') + "\r\n";
  Parsed p = parse(folded, 0);
  EXPECT_EQ(p.status, kMimeTooLarge);
  // A failure leaves no list at all, not even the entries read before the long line.
  EXPECT_EQ(p.text, "");
}

TEST(MimeHttpHeaders, CopiedBlockFindAndReparse) {
  std::string text = "Content-TYPE: a/b; q=1\r\nX: y\r\n";
  HttpHeaderBlock* block = nullptr;
  ASSERT_EQ(mimeCreateHttpHeaders(text.data(), static_cast<uint32_t>(text.size()), 0, nullptr, &block), 0);
  text.assign(text.size(), '#');  // the block holds its own copy
  CUtilsNVList* list;
  ASSERT_EQ(mimeParseHttpHeaders(block, 1, &list), 0);
  // The second parse must give the value whole again although the first one cut it at the ";", so
  // parsing may not damage the stored text for good. It also replaces the list: two entries are
  // expected, not four.
  ASSERT_EQ(mimeParseHttpHeaders(block, 0, &list), 0);  // again, without parameters
  EXPECT_EQ(render(list), "Content-TYPE=a/b; q=1|X=y");
  CUtilsNVList* node;
  // This lookup ignores case but needs the whole name: "Content" does not match "Content-TYPE",
  // and the miss sets node back to null.
  ASSERT_EQ(mimeFindHttpHeader(block, "content-type", &node), 0);
  EXPECT_STREQ(node->value.str, "a/b; q=1");
  EXPECT_EQ(mimeFindHttpHeader(block, "Content", &node), kMimeHeaderNotFound);
  EXPECT_EQ(node, nullptr);
  mimeFreeHttpHeaders(block);
}

// mimeGetHeaderValue works on the raw head rather than on a parsed block, and its name match is
// looser than that of mimeFindHttpHeader: "Content-Length" finds "Content-Length-Extra: 7".
// Repeated headers are joined with a bare comma in the order they appear, each after its folds are
// reduced to one space.
TEST(MimeHttpHeaders, LookupJoinsRepeatsAndMatchesNamePrefixes) {
  const std::string head =
      "Set-Cookie: a=1\r\n"
      "Content-Length-Extra: 7\r\n"
      "set-cookie: b=2;\r\n"
      "\t path=/\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n";
  const struct {
    const char* name;
    const char* value;  // null: absent
  } cases[] = {
      {"Set-Cookie", "a=1,b=2; path=/"},
      {"Content-Length", "7"},
      {"content-type", "text/plain"},
      {"Location", nullptr},
  };
  for (const auto& c : cases) {
    // Starting from a non-null dummy shows that a miss really writes null. An absent header is not
    // an error: the status is still 0.
    char* value = reinterpret_cast<char*>(1);
    ASSERT_EQ(mimeGetHeaderValue(nullptr, head.data(), static_cast<uint32_t>(head.size()), c.name, &value), 0);
    if (c.value) {
      ASSERT_NE(value, nullptr) << c.name;
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(value, nullptr) << c.name;
    }
    // The value belongs to the caller. This also runs for the absent header, where value is null.
    zdi_CUtilsMemFree(nullptr, value);
  }
}

TEST(MimeHttpHeaders, FoldWhiteSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a \t\r\n b", "a b"}, {"a\r\n\tb  ", "a b"}, {"  a", "a"}, {"\r\n", ""}, {"a  b c", "a b c"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    // The text is rewritten in place and the new length returned, while s keeps its old size, so
    // just the first n characters count. The 7 bytes of "a \t\r\n b" shrink to the 3 of "a b";
    // blanks at either end vanish.
    uint32_t n = mimeFoldWhiteSpace(s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_EQ(s.substr(0, n), c.out) << c.in;
  }
}

// ---- Status line and head

TEST(MimeHttpResponse, SplitsStatusHeadersAndBody) {
  // The header text includes its closing blank line. A buffer of 12 bytes, "HTTP/1.1 200", still
  // needs more because the next byte decides between a valid 200 and a refused 2000. Once that
  // byte is there, a missing blank line gives kMimeHeadIncomplete instead. The rows that fail
  // expect code 0 and no header or body.
  const struct {
    const char* what;
    std::string buffer;
    int32_t status;
    uint32_t code;
    const char* header;  // null: no header lines
    const char* body;    // null: no body
  } cases[] = {
      {"CR LF", "HTTP/1.1 200 OK\r\nA: b\r\nC: d\r\n\r\nbody", 0, 200, "A: b\r\nC: d\r\n\r\n", "body"},
      {"LF", "HTTP/1.0 404 Not Found\nA: b\n\n<html>", 0, 404, "A: b\n\n", "<html>"},
      {"CR LF LF", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\nrest", 0, 301, "Location: /x\r\n\n", "rest"},
      {"line of CR alone", "HTTP/1.1 200 OK\r\nA: b\r\n\rxyz", 0, 200, "A: b\r\n\r", "xyz"},
      {"body keeps its line breaks", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n\r\nx", 0, 200, "A: b\r\n\r\n", "\r\nx"},
      {"no header lines", "HTTP/1.1 204 No Content\r\n\r\n", 0, 204, nullptr, nullptr},
      {"no header lines, LF", "HTTP/1.0 200 OK\n\nhi", 0, 200, nullptr, "hi"},
      {"no reason phrase", "HTTP/1.1 100\r\n\r\n", 0, 100, nullptr, nullptr},
      {"two-digit code", "HTTP/1.1 99 OK\r\n\r\n", kMimeNotHttp, 0, nullptr, nullptr},
      {"code not digits", "HTTP/1.1 2x0 OK\r\n\r\n", kMimeNotHttp, 0, nullptr, nullptr},
      {"space before the code", "HTTP/1.1  200 OK\r\n\r\n", kMimeNotHttp, 0, nullptr, nullptr},
      {"four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", kMimeNotHttp, 0, nullptr, nullptr},
      {"other protocol", "ICY 200 OK\r\n\r\n", kMimeNotHttp, 0, nullptr, nullptr},
      {"HTTP/2", "HTTP/2 200\r\n\r\n", kMimeNotHttp, 0, nullptr, nullptr},
      {"short prefix", "HTT", kMimeNeedMore, 0, nullptr, nullptr},
      {"twelve bytes", "HTTP/1.1 200", kMimeNeedMore, 0, nullptr, nullptr},
      {"status line only", "HTTP/1.1 200 OK\r\n", kMimeHeadIncomplete, 0, nullptr, nullptr},
      {"status line unfinished", "HTTP/1.1 200 OK", kMimeHeadIncomplete, 0, nullptr, nullptr},
      {"head unfinished", "HTTP/1.1 200 OK\r\nA: b\r\n", kMimeHeadIncomplete, 0, nullptr, nullptr},
      {"head ends on CR LF CR", "HTTP/1.1 200 OK\r\nA: b\r\n\r", kMimeHeadIncomplete, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The outputs start with values no row expects, so a call that leaves one of them unset on
    // failure is noticed.
    const char* header = "x";
    const char* body = "x";
    uint32_t headerLength = 1, bodyLength = 1, code = 1;
    int32_t st = mimeSplitHttpResponse(c.buffer.data(), static_cast<uint32_t>(c.buffer.size()), &header,
                                       &headerLength, &body, &bodyLength, &code);
    EXPECT_EQ(st, c.status) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    // Header and body are compared by pointer and length, not as terminated strings. "(none)"
    // keeps a null pointer apart from an empty text.
    EXPECT_EQ(header ? std::string(header, headerLength) : "(none)", c.header ? c.header : "(none)") << c.what;
    EXPECT_EQ(body ? std::string(body, bodyLength) : "(none)", c.body ? c.body : "(none)") << c.what;
  }
}

TEST(MimeHttpResponse, HeadsAndLinesPastTheirLimitsAreRefused) {
  auto split = [](const std::string& b) {
    const char* h;
    const char* body;
    uint32_t hl, bl, code;
    return mimeSplitHttpResponse(b.data(), static_cast<uint32_t>(b.size()), &h, &hl, &body, &bl, &code);
  };
  // Adds 52-byte lines until the head reaches kMimeHeadMax, without a blank line. Each line is
  // short, so it is the limit on the whole head that is hit and not the one on a line.
  std::string lines = "HTTP/1.1 200 OK\r\n";
  while (lines.size() < kMimeHeadMax) lines += "X-Filler: 0123456789012345678901234567890123456789\r\n";
  EXPECT_EQ(split(lines), kMimeTooLarge) << "an endless head is not incomplete";
  // Closing the head with a blank line does not make it acceptable once it is past the limit.
  EXPECT_EQ(split(lines + "\r\n"), kMimeTooLarge);
  // The long line has no line end yet. It must be refused at once, since reporting it as
  // incomplete would keep a caller reading. The next check holds the status line to the same
  // limit.
  EXPECT_EQ(split("HTTP/1.1 200 OK\r\nX: " + std::string(kMimeHeaderLineMax, 'a')), kMimeTooLarge);
  EXPECT_EQ(split("HTTP/1.1 200 " + std::string(kMimeHeaderLineMax, 'a')), kMimeTooLarge);
  // The counterpart below both limits: a header line of 1003 characters is accepted.
  EXPECT_EQ(split("HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'a') + "\r\n\r\n"), 0);
}

// ---- Chunked bodies

struct Chunked {
  int32_t status;
  std::string decoded;
  // Data bytes of the current chunk that have not arrived yet. The next call needs this count to
  // know that its buffer starts inside a chunk.
  int32_t remaining;
  // Bytes that could not be used yet, such as half a size line, to be put in front of the next
  // buffer.
  std::string tail;
  // Kept apart from tail because the two can disagree: when the body is complete, this counts the
  // bytes that follow it while no tail is returned. "HTTP/1.1" after the last chunk gives 8 and an
  // empty tail.
  uint32_t tailLength;
};

// Runs one call of the decoder and copies its outputs, so the buffers can be freed here. The
// updated remaining count is returned in the result, since the parameter is a copy.
Chunked decodeChunked(const std::string& in, int32_t remaining) {
  // An exact-size heap copy, so a read past the end is caught.
  std::vector<uint8_t> bytes(in.begin(), in.end());
  // The dummies must be overwritten on failing calls too: the frees below would otherwise be
  // handed address 1.
  uint8_t* decoded = reinterpret_cast<uint8_t*>(1);
  uint8_t* tail = reinterpret_cast<uint8_t*>(1);
  uint32_t decodedLength = 7, tailLength = 7;
  Chunked c{};
  c.status = mimeDecodeChunked(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &remaining, &decoded,
                               &decodedLength, &tail, &tailLength);
  c.remaining = remaining;
  if (decoded) c.decoded.assign(reinterpret_cast<char*>(decoded), decodedLength);
  if (tail) c.tail.assign(reinterpret_cast<char*>(tail), tailLength);
  c.tailLength = tailLength;
  EXPECT_TRUE(decoded || decodedLength == 0);
  zdi_CUtilsMemFree(nullptr, decoded);
  zdi_CUtilsMemFree(nullptr, tail);
  return c;
}

TEST(MimeChunked, DecodesBuffersAndEdgeCases) {
  // "a\r\nabc" announces 10 bytes and brings 3, so 3 are decoded and 7 remain; there is no tail
  // because the data is already used. An unfinished last chunk comes back whole from its "0", to
  // be read again with the bytes that follow. With a remaining count of 0 the buffer may still
  // open with the line end of the previous chunk. Rows with a bad or oversized chunk return no
  // data, even what came before the fault.
  const struct {
    const char* what;
    std::string in;
    int32_t remainingIn;
    Chunked out;
  } cases[] = {
      {"whole body", "5\r\nhello\r\n0\r\n\r\n", 0, {0, "hello", 0, "", 0}},
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 0, {0, "hello world", 0, "", 0}},
      {"bytes after the last chunk", "1\r\nA\r\n0\r\n\r\nHTTP/1.1", 0, {0, "A", 0, "", 8}},
      {"trailers after the last chunk", "1\r\nA\r\n0\r\nX: y\r\n\r\nZZ", 0, {0, "A", 0, "", 2}},
      {"last chunk without its empty line", "1\r\nA\r\n0\r\n", 0, {kMimeNeedMore, "A", 0, "0\r\n", 3}},
      {"last chunk inside its trailers", "0\r\nX: y\r\n", 0, {kMimeNeedMore, "", 0, "0\r\nX: y\r\n", 9}},
      {"size with extensions", "3;name=val;x\r\nabc\r\n0\r\n\r\n", 0, {0, "abc", 0, "", 0}},
      {"size padded with a blank", "3 \r\nabc\r\n0\r\n\r\n", 0, {0, "abc", 0, "", 0}},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", 0, {0, "0123456789", 0, "", 0}},
      {"LF line ends", "5\nhello\n0\n\n", 0, {0, "hello", 0, "", 0}},
      {"16 hex digits", "0000000000000003\r\nabc\r\n0\r\n\r\n", 0, {0, "abc", 0, "", 0}},
      {"17 hex digits", "00000000000000003\r\nabc\r\n0\r\n\r\n", 0, {kMimeTooLarge, "", 0, "", 0}},
      {"size past 31 bits", "80000000\r\nabc", 0, {kMimeTooLarge, "", 0, "", 0}},
      {"size line cut", "1a", 0, {kMimeNeedMore, "", 0, "1a", 2}},
      {"size line cut after data", "2\r\nab\r\n1", 0, {kMimeNeedMore, "ab", 0, "1", 1}},
      {"chunk longer than the buffer", "a\r\nabc", 0, {kMimeNeedMore, "abc", 7, "", 0}},
      {"chunk ends with the buffer", "3\r\nabc", 0, {kMimeNeedMore, "abc", 0, "", 0}},
      {"chunk's CR at the buffer's end", "3\r\nabc\r", 0, {kMimeNeedMore, "abc", 0, "", 0}},
      {"rest of a chunk, then more", "bc\r\n1\r\nd\r\n0\r\n\r\n", 2, {0, "bcd", 0, "", 0}},
      {"rest of a chunk beyond the buffer", "abc", 10, {kMimeNeedMore, "abc", 7, "", 0}},
      {"line end left from the last buffer", "\n4\r\nwxyz\r\n", 0, {kMimeNeedMore, "wxyz", 0, "", 0}},
      {"data not followed by its line end", "5\r\nhelloX\r\n0\r\n\r\n", 0, {kMimeBadChunk, "", 0, "", 0}},
      {"rest of a chunk not followed by its line end", "abX", 2, {kMimeBadChunk, "", 0, "", 0}},
      {"size that is not hex", "zz\r\nab\r\n", 0, {kMimeBadChunk, "", 0, "", 0}},
      {"garbage after the size", "5x\r\nhello\r\n", 0, {kMimeBadChunk, "", 0, "", 0}},
      {"empty buffer", "", 0, {kMimeNeedMore, "", 0, "", 0}},
      {"only line ends", "\r\n\r\n", 0, {kMimeNeedMore, "", 0, "", 0}},
      {"endless size line", std::string(kMimeChunkLineMax + 1, '1'), 0, {kMimeTooLarge, "", 0, "", 0}},
  };
  for (const auto& c : cases) {
    Chunked got = decodeChunked(c.in, c.remainingIn);
    EXPECT_EQ(got.status, c.out.status) << c.what;
    EXPECT_EQ(got.decoded, c.out.decoded) << c.what;
    EXPECT_EQ(got.remaining, c.out.remaining) << c.what;
    EXPECT_EQ(got.tail, c.out.tail) << c.what;
    EXPECT_EQ(got.tailLength, c.out.tailLength) << c.what;
  }
}

// Feeds a body in pieces as the HTTP client does: the remaining count goes
// from call to call and a returned tail is put in front of the next piece.
int32_t feed(const std::string& body, const std::vector<size_t>& cuts, std::string* out, uint32_t* after) {
  int32_t remaining = 0;
  std::string carry;
  size_t from = 0;
  int32_t st = kMimeNeedMore;
  // There is one more pass than there are cuts, for the piece from the last cut to the end. Any
  // status but kMimeNeedMore ends the loop, so a finished body or an error is not fed further.
  for (size_t i = 0; i <= cuts.size() && st == kMimeNeedMore; ++i) {
    size_t to = i < cuts.size() ? cuts[i] : body.size();
    Chunked c = decodeChunked(carry + body.substr(from, to - from), remaining);
    from = to;
    st = c.status;
    *out += c.decoded;
    remaining = c.remaining;
    // Replaces the old carry instead of extending it, because the buffer just decoded already
    // began with that carry. With a cut after the first byte of "1a;ext=1", the tail is "1" and
    // the next buffer starts with "1a" again.
    carry = c.tail;
    *after = c.tailLength;
  }
  return st;
}

TEST(MimeChunked, AnySplitOfABodyDecodesTheSame) {
  // The sizes are hexadecimal: 1a, 3 and 10 stand for 26, 3 and 16 bytes, 45 in total.
  const std::string body = "1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n10\r\n0123456789ABCDEF\r\n0\r\n\r\nHTTP";
  const std::string expected = "abcdefghijklmnopqrstuvwxyz1230123456789ABCDEF";
  for (size_t cut = 1; cut < body.size(); ++cut) {
    std::string out;
    uint32_t after = 0;
    ASSERT_EQ(feed(body, {cut}, &out, &after), 0) << "cut at " << cut;
    EXPECT_EQ(out, expected) << "cut at " << cut;
    // The 4 bytes after the body are counted by the call that sees its end.
    const size_t end = body.size() - 4;
    // A cut before the end leaves all 4 bytes to the second call. A later cut lets the first call
    // finish the body and count just what it was given: one byte past the end gives 1.
    EXPECT_EQ(after, cut < end ? 4u : cut - end) << "cut at " << cut;
  }
  // One byte per call, so each size line and line end is split at every possible place.
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < body.size(); ++i) everyByte.push_back(i);
  std::string out;
  uint32_t after = 0;
  ASSERT_EQ(feed(body, everyByte, &out, &after), 0);
  EXPECT_EQ(out, expected);
}

// ---- Uintvars

TEST(MimeUintvar, DecodesAndRefusesOverruns) {
  // Each byte carries 7 bits, high group first, and a set top bit means another byte follows.
  // {0x83, 0xFF, 0x7F} is 3 * 16384 + 127 * 128 + 127 = 65535. Five bytes hold 35 bits, so the
  // first may add no more than 15: 0x8F fits and 0x90 does not.
  const struct {
    std::vector<uint8_t> bytes;
    // How many bytes may be read, not how many must be: {0x7F, 0xFF} with a limit of 2 ends after
    // one byte.
    uint32_t limit;
    int32_t status;
    uint32_t value, count;
  } cases[] = {
      {{0x00}, 1, 0, 0, 1},
      {{0x7F, 0xFF}, 2, 0, 127, 1},
      {{0x81, 0x00}, 2, 0, 128, 2},
      {{0x83, 0xFF, 0x7F}, 3, 0, 0xFFFF, 3},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 0, 0xFFFFFFFF, 5},
      {{0x90, 0x80, 0x80, 0x80, 0x00}, 5, kMimeWspMalformed, 0, 0},    // 5 bytes, past 32 bits
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 6, kMimeWspMalformed, 0, 0},  // 6 bytes
      {{0x81, 0x00}, 1, kMimeWspMalformed, 0, 0},                       // continues past the limit
      {{0x05}, 0, kMimeWspMalformed, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t value = 0, count = 0;
    EXPECT_EQ(mimeDecodeUintvar(c.bytes.data(), c.limit, &value, &count), c.status);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
