// WSP binary headers to text, and WSP multipart bodies, against golden bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime_msg.h"
#include "mime_wsp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "Name: value" per header, one per line; numbers as #n, skipped fields as
// (skipped), parameter nodes in brackets.
std::string render(const CUtilsNVList* list) {
  std::string out;
  for (const CUtilsNVList* n = list; n; n = n->next) {
    // The separator goes before each header but the first, so expected texts carry no trailing
    // line break.
    if (!out.empty()) out += "\n";
    out += n->name;
    out += ":";
    // A string header with a null value prints as the bare "Name:", which is how the tables tell a
    // missing value from a refused header.
    if (n->type == kNVTypeStr && n->value.str) out += std::string(" ") + n->value.str;
    if (n->type == kNVTypeWord) out += " #" + std::to_string(n->value.word);
    if (n->type == kNVTypeInt) out += " (skipped)";
    // Parameters are printed whatever the type of the header's own value. In text mode the
    // expected strings show them joined into the value with "; " and no brackets, so the brackets
    // reveal which mode built the list.
    for (const HttpHeaderParam* p = n->params; p; p = p->next) {
      out += std::string(" [") + p->name;
      // A parameter without a value prints its name alone, as in "[Secure]".
      if (p->type == kNVTypeStr && p->value.str) out += std::string("=") + p->value.str;
      if (p->type == kNVTypeWord) out += "=#" + std::to_string(p->value.word);
      out += "]";
    }
  }
  return out;
}

// The result of one decode, with the list already turned into text, so it stays valid after the
// block is freed.
struct Decoded {
  int32_t status;
  std::string text;
};

// Runs one block through create, decode, render and free. The create step is expected to succeed
// even for malformed bytes; errors in the content are reported by the decode step.
Decoded decode(const Bytes& bytes, uint8_t mode) {
  WspHeaderBlock* block = nullptr;
  EXPECT_EQ(mimeCreateWspHeaders(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr, &block), 0);
  CUtilsNVList* list = nullptr;
  // The order inside the braces matters: a braced initializer is evaluated from left to right, so
  // the decode has filled the list before render reads it. Parentheses would not promise that.
  Decoded d{mimeDecodeWspHeaders(block, mode, &list), render(list)};
  if (d.status != 0) {
    EXPECT_EQ(list, nullptr);
    // A failed decode must leave nothing in the block either, not only in the caller's pointer, so
    // no partial list can be reached through it.
    EXPECT_EQ(block->list, nullptr);
  }
  // The block is freed only after render has copied everything needed into the string.
  mimeFreeWspHeaders(block);
  return d;
}

// One block of bytes with the outcome expected in both modes. The status must be the same in both;
// the texts are compared only when it is 0, so rows that fail carry an empty text that nobody
// reads.
struct Case {
  const char* what;
  // A field code has its high bit set on the wire, and a short value does too: 0x8D 0x8A is field
  // 0x0D, Content-Length, with the value 10. A leading byte below 0x1F counts the value bytes that
  // follow, so 0x92 0x04 0x5F 0x5E 0x10 0x00 is Date with the four-byte number 0x5F5E1000, or
  // 1600000000.
  Bytes bytes;
  // Zero for success, otherwise the negative status the decoder must return for the whole block.
  // One bad field fails the block, including the headers decoded before it.
  int32_t status;
  const char* text;         // decoding mode 0
  const char* paramsMode;   // decoding mode 1, when it differs
};

// Every block opens with its content type; 0x00 is an empty one, which
// leaves no header, so the cases below show only the field under test.
const Case kCases[] = {
    {"short content type", {0x82}, 0, "Content-Type: text/html", nullptr},
    {"content type with charset", {0x03, 0x8C, 0x81, 0xEA}, 0,
     "Content-Type: multipart/mixed; Charset=UTF-8", "Content-Type: multipart/mixed [Charset=UTF-8]"},
    {"content type as text", {'t', 'e', 'x', 't', '/', 'x', 0}, 0, "Content-Type: text/x", nullptr},
    {"content type with untyped parameters",
     {0x0C, 0x83, 'f', 'o', 'o', 0, 'b', 'a', 'r', 0, 'n', 0, 0x85}, 0,
     "Content-Type: text/plain; foo=bar; n=5", "Content-Type: text/plain [foo=bar] [n=#5]"},
    {"content type through the length quote",
     {0x1F, 0x28, 0x83, 0x8A,
      'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 0, 0x8D, 0x85},
     0, "Content-Type: text/plain; Start=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nContent-Length: #5",
     "Content-Type: text/plain [Start=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx]\nContent-Length: #5"},
    {"content type code past the table", {0xCF}, -1, "", nullptr},
    {"accept-language any", {0x00, 0x83, 0x80}, 0, "Accept-Language: *", nullptr},
    {"accept-language general form", {0x00, 0x83, 0x03, 0x99, 0x80, 0x0B}, 0,
     "Accept-Language: en; Q=0.10", "Accept-Language: en [Q=0.10]"},
    {"content-language 0 refused", {0x00, 0x8C, 0x80}, -1, "", nullptr},
    {"content-language code", {0x00, 0x8C, 0x99}, 0, "Content-Language: en", nullptr},
    {"content-length short", {0x00, 0x8D, 0x8A}, 0, "Content-Length: #10", nullptr},
    {"date long integer", {0x00, 0x92, 0x04, 0x5F, 0x5E, 0x10, 0x00}, 0, "Date: #1600000000", nullptr},
    {"q value two digits", {0x00, 0x80, 0x03, 0x83, 0x80, 0x06}, 0, "Accept: text/plain; Q=0.05",
     "Accept: text/plain [Q=0.05]"},
    {"q value three digits", {0x00, 0x80, 0x03, 0x83, 0x80, 0x65}, 0, "Accept: text/plain; Q=0.001",
     "Accept: text/plain [Q=0.001]"},
    {"q value 1100 refused", {0x00, 0x80, 0x04, 0x83, 0x80, 0x88, 0x4C}, -1, "", nullptr},
    {"accept-charset", {0x00, 0x81, 0xEA, 0x81, 0x80}, 0, "Accept-Charset: UTF-8\nAccept-Charset: *", nullptr},
    {"accept-charset long MIBenum", {0x00, 0x81, 0x03, 0x02, 0x03, 0xE8}, 0,
     "Accept-Charset: ISO-10646-UCS-2", nullptr},
    {"accept-charset unknown number has no value", {0x00, 0x81, 0xFF}, 0, "Accept-Charset:", nullptr},
    {"cache-control no-cache", {0x00, 0x88, 0x80}, 0, "Cache-Control: No-cache", nullptr},
    {"cache-control max-age", {0x00, 0x88, 0x04, 0x82, 0x02, 0x01, 0x2C}, 0, "Cache-Control: Max-age=300",
     nullptr},
    {"cache-control field list", {0x00, 0x88, 0x03, 0x80, 0x8D, 0x92, 0x8D, 0x81}, 0,
     "Cache-Control: No-cache=Content-Length\nCache-Control: No-cache=Date\nContent-Length: #1", nullptr},
    {"cache-control text directive", {0x00, 0x88, 0x05, 'e', 'x', 't', 0, 0x87}, 0, "Cache-Control: ext=7",
     nullptr},
    {"cache-control unknown directive", {0x00, 0x88, 0x8C}, -3, "", nullptr},
    {"if-range not decoded", {0x00, 0x8D, 0x81, 0x9A, 'x', 0}, -2, "", nullptr},
    {"basic challenge", {0x00, 0xAD, 0x06, 0x80, 'h', 'o', 'm', 'e', 0}, 0,
     "WWW-Authenticate: Basic; Realm=home", "WWW-Authenticate: Basic [Realm=home]"},
    {"challenge without realm", {0x00, 0xAD, 0x01, 0x80}, -3, "", nullptr},
    {"other challenge scheme", {0x00, 0xA0, 0x0A, 'D', 'i', 'g', 0, 'r', 0, 'a', 0, 'b', 0}, 0,
     "Proxy-Authenticate: Dig; Realm=r; a=b", "Proxy-Authenticate: Dig [Realm=r] [a=b]"},
    {"basic credentials", {0x00, 0x87, 0x05, 0x80, 'u', 0, 'p', 0}, 0, "Authorization: Basic u:p", nullptr},
    {"credentials without password", {0x00, 0x87, 0x03, 0x80, 'u', 0}, -3, "", nullptr},
    {"credentials not in value-length form", {0x00, 0x87, 0x80}, -3, "", nullptr},
    {"set-cookie", {0x00, 0xC1, 0x0D, 0x90, 'n', 'a', 'm', 'e', 0, 'v', 'a', 'l', 0, 0x8F, '/', 0}, 0,
     "Set-Cookie: name=val; Path=/; Version=1.0", nullptr},
    {"set-cookie version alone", {0x00, 0xC1, 0x01, 0x90}, -3, "", nullptr},
    {"range from-to", {0x00, 0xA3, 0x03, 0x80, 0x05, 0x0A}, 0, "Range: bytes=5-10", nullptr},
    {"range suffix", {0x00, 0xA3, 0x02, 0x81, 0x64}, 0, "Range: bytes=-100", nullptr},
    {"range of unknown type", {0x00, 0xA3, 0x02, 0x82, 0x64}, -1, "", nullptr},
    {"retry-after seconds", {0x00, 0xA5, 0x02, 0x81, 0x9E}, 0, "Retry-After: #30", nullptr},
    {"warning short", {0x00, 0xAC, 0x8A}, 0, "Warning: 110", nullptr},
    {"warning with agent and text", {0x00, 0xAC, 0x07, 0x8E, 'a', 'g', 0, 't', 'x', 0}, 0,
     "Warning: 214 ag tx", nullptr},
    {"warning of unknown code", {0x00, 0xAC, 0x8F}, -3, "", nullptr},
    {"disposition with filename", {0x00, 0xAE, 0x08, 0x81, 0x86, 'a', '.', 't', 'x', 't', 0}, 0,
     "Content-Disposition: Attachment; Filename=a.txt",
     "Content-Disposition: Attachment [Filename=a.txt]"},
    {"pragma", {0x00, 0x9F, 0x80, 0x9F, 0x03, 'a', 0, 0x81}, 0, "Pragma: No-cache\nPragma: a=1", nullptr},
    {"te", {0x00, 0xB9, 0x81, 0xB9, 0x03, 0x84, 0x80, 0x65}, 0,
     "TE: Trailers\nTE: Gzip; Q=0.001", "TE: Trailers\nTE: Gzip [Q=0.001]"},
    {"expect", {0x00, 0xB8, 0x80, 0xB8, 0x04, 'a', 0, 'b', 0}, 0, "Expect: 100-continue\nExpect: a=b", nullptr},
    {"small fields", {0x00, 0x89, 0x80, 0xA7, 0x80, 0xAA, 0x91, 0xC3, 0x92, 0xC6, 0x80, 0x86, 0xE0}, 0,
     "Connection: close\nTransfer-Encoding: Chunked\nVary: Content-Type\nEncoding-Version: 1.2\n"
     "X-WAP-Security: Close-subordinate\nAllow: Post",
     nullptr},
    {"allow of an unknown method", {0x00, 0x86, 0xC5}, -3, "", nullptr},
    {"accept-encoding", {0x00, 0x82, 0x82, 0x82, 0x00, 0x82, 0x03, 0x80, 0x80, 0x65}, 0,
     "Accept-Encoding: deflate\nAccept-Encoding:\nAccept-Encoding: gzip; Q=0.001",
     "Accept-Encoding: deflate\nAccept-Encoding:\nAccept-Encoding: gzip [Q=0.001]"},
    {"content-encoding general form refused", {0x00, 0x8B, 0x01, 0x80}, -1, "", nullptr},
    {"skipped fields", {0x00, 0xC2, 0x02, 0x90, 0x80, 0x8A, 0x80}, 0, "Cookie: (skipped)\nContent-Base: (skipped)",
     nullptr},
    {"skipped field given as text", {0x00, 0x8A, 'a', 0}, -3, "", nullptr},
    {"application header", {0x00, 'X', '-', 'A', 0, 'v', 0}, 0, "X-A: v", nullptr},
    {"quoted text keeps its quote", {0x00, 0xA9, '"', 'a', 'b', 0}, 0, "User-Agent: \"ab\"", nullptr},
    {"quote byte dropped", {0x00, 0xA9, 0x7F, 0xC3, 0xA9, 0}, 0, "User-Agent: \xC3\xA9", nullptr},
    {"application id", {0x00, 0xAF, 0x82, 0xAF, 'x', 0}, 0, "X-Wap-Application-Id: #2\nX-Wap-Application-Id: x",
     nullptr},
    {"typed parameters of each form",
     {0x0F, 0x83, 0x87, 0x91, 0x82, 0x91, 0x89, 0x8C, 0x90, 0x00, 0x96, 0x02, 0x04, 0x00, 0x81, 0xEA},
     0, "Content-Type: text/plain; Differences=Content-Type; Level=1.1; Type=multipart/mixed; Secure; Size=1024; Charset=UTF-8",
     "Content-Type: text/plain [Differences=Content-Type] [Level=1.1] [Type=multipart/mixed] [Secure] [Size=#1024]"
     " [Charset=UTF-8]"},
    {"parameter code 4 is unassigned", {0x03, 0x83, 0x84, 0x80}, -1, "", nullptr},
    {"parameter code past 0x1C", {0x03, 0x83, 0x9D, 'a', 0}, -1, "", nullptr},
    {"parameter length quote", {0x03, 0x83, 0x1F, 0x80}, -1, "", nullptr},
    {"content-md5 bytes up to a zero", {0x00, 0x8F, 0x04, 'a', 'b', 0, 'c', 0x8D, 0x81}, 0,
     "Content-MD5: ab\nContent-Length: #1", nullptr},
    {"content-range skipped as */*", {0x00, 0x90, 0x03, 0x01, 0x02, 0x03, 0xBE, 0x00}, 0,
     "Content-Range: */*\nContent-Range: */*", nullptr},
    {"public, trailer, accept-application", {0x00, 0xA2, 0xC4, 0xA2, 'X', 0, 0xBA, 0x8D, 0xB2, 0x80, 0xB2, 0x83},
     0, "Public: Trace\nPublic: X\nTrailer: Content-Length\nAccept-Application: *\nAccept-Application: #3",
     nullptr},
    {"x-wap-tod and skipped profile-warning", {0x00, 0xBF, 0x02, 0x01, 0x00, 0xB7, 0x91}, 0,
     "X-Wap-Tod: #256\nProfile-Warning: (skipped)", nullptr},
    {"field code past the table", {0x00, 0xC8, 0x80}, -1, "", nullptr},
    {"field byte below 32", {0x00, 0x05, 0x80}, -1, "", nullptr},
    {"a last lone byte is not a header", {0x00, 0x8D, 0x8A, 0x91}, 0, "Content-Length: #10", nullptr},
    // Lengths and counts that the data does not hold.
    {"value length past the block", {0x00, 0x88, 0x05, 0x82, 0x01}, -1, "", nullptr},
    {"quoted length past the block", {0x00, 0x91, 0x1F, 0x81, 0x00, 0x83}, -1, "", nullptr},
    {"long integer past the block", {0x00, 0x8D, 0x04, 0x01, 0x02}, -1, "", nullptr},
    {"long integer of nine bytes", {0x00, 0x8D, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, "", nullptr},
    {"text without terminator", {0x00, 0xA9, 'a', 'b'}, -1, "", nullptr},
    {"uintvar length of five bytes past 32 bits", {0x1F, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F, 0x83}, -1, "", nullptr},
    {"uintvar length of six bytes", {0x1F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x83}, -1, "", nullptr},
    {"uintvar length of five bytes in range", {0x1F, 0x80, 0x80, 0x80, 0x80, 0x01, 0x83}, 0,
     "Content-Type: text/plain", nullptr},
};

// Q values show how the numbers work. Up to 100 the stored number is one more than the hundredths,
// so 0x0B, or 11, gives 0.10 and 0x06 gives 0.05. Above 100 it is the thousandths plus 100, so
// 0x65, or 101, gives 0.001. The bytes 0x88 0x4C make 8 * 128 + 76 = 1100, which is refused.
TEST(MimeWspHeaders, DecodesEachFormInBothModes) {
  // One field can yield several headers. In the field list row, length 3 covers 0x80 0x8D 0x92,
  // the directive No-cache and two field names, and the list gets one Cache-Control node for each
  // name. The bytes 0x8D 0x81 after it must then still decode as Content-Length 1, which proves
  // the decoder stopped at the right place.
  for (const Case& c : kCases) {
    Decoded text = decode(c.bytes, kMimeWspModeText);
    // The check does not stop the loop, so one run reports each row that fails, named by its
    // description.
    EXPECT_EQ(text.status, c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(text.text, c.text) << c.what;
    }
    // The bytes are decoded again from a new block, so the second mode cannot lean on anything the
    // first one left behind.
    Decoded params = decode(c.bytes, kMimeWspModeParams);
    EXPECT_EQ(params.status, c.status) << c.what << " (mode 1)";
    if (c.status == 0) {
      // A null paramsMode means that the mode makes no difference, so the text for mode 0 is
      // expected again.
      EXPECT_EQ(params.text, c.paramsMode ? c.paramsMode : c.text) << c.what << " (mode 1)";
    }
  }
}

TEST(MimeWspHeaders, EveryPrefixOfABlockFailsCleanlyOrDecodes) {
  // Cut a valid block at every length: each cut either decodes or fails with
  // a status, and never reads past the cut (ASan holds the bytes exactly).
  const Bytes full = {0x03, 0x8C, 0x81, 0xEA, 0x88, 0x04, 0x82, 0x02, 0x01, 0x2C, 0xAD, 0x06, 0x80,
                      'h',  'o',  'm',  'e',  0,    0xC1, 0x0E, 0x90, 'n',  'a',  'm',  'e',  0,
                      'v',  'a',  'l',  0,    0x8F, '/',  0,    0x8D, 0x8A};
  // The bound is inclusive, so the run starts with an empty block and ends with the whole one.
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    // The allocation has exactly the length of the cut, so reading even one byte more lands
    // outside it. A vector could hide that behind spare capacity. The empty cut gets one byte of
    // storage, but the length handed over is still 0.
    auto* heap = new uint8_t[n ? n : 1];
    std::copy(cut.begin(), cut.end(), heap);
    WspHeaderBlock* block = nullptr;
    // Creating the block succeeds for every cut, the empty one included, because problems in the
    // bytes are left to the decode.
    ASSERT_EQ(mimeCreateWspHeaders(heap, static_cast<uint32_t>(n), 1, nullptr, &block), 0);
    CUtilsNVList* list = nullptr;
    int32_t st = mimeDecodeWspHeaders(block, kMimeWspModeParams, &list);
    // A cut can fall between two headers and decode, or inside one and fail. Only the two statuses
    // for bad data are accepted as failures, so running out of memory or a field reported as not
    // decoded would fail the test.
    EXPECT_TRUE(st == 0 || st == kMimeWspMalformed || st == kMimeWspBadForm) << n << ": " << st;
    mimeFreeWspHeaders(block);
    // The bytes are released after the block, so they are alive through both the decode and the
    // cleanup.
    delete[] heap;
  }
}

// ---- Multipart

struct Part {
  // Holds copies of one part's strings, since the list they come from is freed before split
  // returns.
  std::string type;
  std::string data;
  std::string headers;
};

// Decodes a multipart body and appends one Part for each entry to the caller's vector. It does not
// clear the vector first, so a caller that reuses one must do so.
int32_t split(const Bytes& body, std::vector<Part>* parts) {
  // Starts at an address that is not a list, to prove that the decoder writes the output on
  // failure too.
  MimePart* list = reinterpret_cast<MimePart*>(1);
  int32_t st = zdi_MimeDecodeWspMultipart(nullptr, body.data(), static_cast<uint32_t>(body.size()), &list);
  // The status is tested before the pointer is followed, so a start value left in place after a
  // failure is never dereferenced.
  for (MimePart* p = list; st == 0 && p; p = p->next)
    parts->push_back({p->contentType ? p->contentType : "(none)",
                      std::string(reinterpret_cast<const char*>(p->data), p->dataLength), render(p->headers)});
  if (st != 0) {
    EXPECT_EQ(list, nullptr);
  }
  // Runs on both paths; after a failure the list is expected to be null here.
  mimeFreeWspPartList(nullptr, list);
  return st;
}

// After the entry count, each entry gives its header length, its data length, then the headers and
// the data. The first entry is 0x01 0x05: one header byte, 0x83 for text/plain, then five bytes of
// data. The second is 0x03 0x02: three header bytes, 0x82 for text/html and 0x8D 0x82 for
// Content-Length 2, then "<>".
TEST(MimeWspMultipart, SplitsEntriesToTheBodysEnd) {
  const Bytes body = {
      0x02,                                   // entries
      0x01, 0x05, 0x83, 'h', 'e', 'l', 'l', 'o',  // text/plain "hello"
      0x03, 0x02, 0x82, 0x8D, 0x82, '<', '>',     // text/html, Content-Length 2, ends at the end
  };
  std::vector<Part> parts;
  ASSERT_EQ(split(body, &parts), 0);
  // A wrong count must end the test here, because the lines below index the vector.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].type, "text/plain");
  EXPECT_EQ(parts[0].data, "hello");
  EXPECT_EQ(parts[1].type, "text/html");
  EXPECT_EQ(parts[1].data, "<>");
  // The content type appears in the header list as well as in the part's own field, and it comes
  // first.
  EXPECT_EQ(parts[1].headers, "Content-Type: text/html\nContent-Length: #2");

  // A part with no header bytes and no data is still a part.
  parts.clear();
  // One entry with both lengths zero. With no header bytes there is no content type, which split
  // shows as "(none)".
  ASSERT_EQ(split({0x01, 0x00, 0x00}, &parts), 0);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, "(none)");
}

// A body decodes as a whole or not at all. In the row where the second part fails, the first part
// is complete and valid, yet the caller must get no list, and the status is the one from the
// failing headers.
TEST(MimeWspMultipart, CountsTheDataDoesNotHoldFailTheBody) {
  // The first row claims three data bytes where two remain. The 4 GiB row holds 0x8F 0xFF 0xFF
  // 0xFF 0x7F, seven bits from each byte, which makes 4294967295. Added to a 32-bit position that
  // would wrap round to a small number, so the length has to be compared with the bytes that
  // remain. The six-byte number is worth only 1 and is refused for its length. In 0x01 0x81 the
  // high bit promises another byte that never comes.
  const struct {
    const char* what;
    Bytes body;
    int32_t status;
  } cases[] = {
      {"data one byte past the end", {0x01, 0x01, 0x03, 0x83, 'a', 'b'}, kMimeWspMalformed},
      {"header length past the end", {0x01, 0x05, 0x00, 0x83}, kMimeWspMalformed},
      {"data length of 4 GiB", {0x01, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x83}, kMimeWspMalformed},
      {"uintvar of six bytes", {0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x83}, kMimeWspMalformed},
      {"entry cut inside its lengths", {0x01, 0x81}, kMimeWspMalformed},
      {"second part's headers fail", {0x02, 0x01, 0x00, 0x83, 0x03, 0x00, 0x83, 0x9A, 0x80}, kMimeWspNotDecoded},
      {"empty body", {}, kMimeWspMalformed},
  };
  for (const auto& c : cases) {
    // Each case gets a new vector, since split appends.
    std::vector<Part> parts;
    EXPECT_EQ(split(c.body, &parts), c.status) << c.what;
  }
}

}  // namespace
