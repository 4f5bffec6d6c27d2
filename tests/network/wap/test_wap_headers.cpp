// The stack's WSP header encoder and decoder against golden bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "wap_fixture.h"

using namespace waptest;

namespace {

// One row of the encode table: a header as the caller adds it, and the exact bytes it must become
// when it is alone in the list.
struct EncodeCase {
    const char* name;
    const char* value;
    // Empty when the header must add nothing to the block.
    Bytes block;  // the serialised client headers
};

// Known names and values shrink to one byte with the high bit set: Accept is 0x80,
// text/vnd.wap.wml is 0x88. Other text is sent as it is, ended by a zero byte. A parameter puts a
// length in front: 0x03 counts 0x88, 0x80 and 0x33. A two-digit q is stored as hundredths plus
// one, so 0.5 gives 51 = 0x33 and 0.25 gives 26 = 0x1A. Text starting with a byte of 0x80 or above
// gets 0x7F in front, since it would otherwise read as a one-byte number.
const EncodeCase kEncodeCases[] = {
    {"Accept", "*/*", Bytes{0x80} + text("*/*") + Bytes{0x00}},
    {"Accept", "text/vnd.wap.wml", {0x80, 0x88}},
    {"accept", "TEXT/VND.WAP.WML", {0x80, 0x88}},
    {"Accept", "text/vnd.wap.wml; q=0.5", {0x80, 0x03, 0x88, 0x80, 0x33}},
    {"Accept", "text/vnd.wap.wml; q=0.25", {0x80, 0x03, 0x88, 0x80, 0x1A}},
    {"Accept", "text/vnd.wap.wml; q=1.0", {0x80, 0x88}},
    {"Accept", "text/vnd.wap.wml; level=1", {0x80, 0x88}},  // other parameters are dropped
    {"Accept", "application/xhtml+xml", Bytes{0x80} + text("application/xhtml+xml") + Bytes{0x00}},
    {"Accept", "application/vnd.wap.cert.response",
     Bytes{0x80} + text("application/vnd.wap.cert-response") + Bytes{0x00}},
    {"Accept-Charset", "utf-8", {0x81, 0xEA}},
    {"Accept-Charset", "big5", Bytes{0x81} + text("big5") + Bytes{0x00}},
    {"Accept-Charset", "iso-8859-15", Bytes{0x81} + text("iso-8859-15") + Bytes{0x00}},
    {"Accept-Charset", "utf-8;q=0.5", {0x81, 0x02, 0xEA, 0x33}},
    {"Accept-Language", "en", Bytes{0x83} + text("en") + Bytes{0x00}},
    {"Accept-Language", "english", {0x83, 0x99}},
    {"Accept-Encoding", "GZIP", {0x82, 0x80}},
    {"Pragma", "no-cache", {0x9F, 0x80}},
    {"Range", "bytes=100-200", {0xA3, 0x02, 0x80, 0x64}},
    {"Range", "bytes=0-10", Bytes{0xA3} + text("bytes=0-10") + Bytes{0x00}},
    {"User-Agent", "Kivo/1.0", Bytes{0xA9} + text("Kivo/1.0") + Bytes{0x00}},
    {"User-Agent", "\xC3\xA9t\xC3\xA9", Bytes{0xA9, 0x7F, 0xC3, 0xA9, 't', 0xC3, 0xA9, 0x00}},
    {"Cookie", "a=b", text("Cookie") + Bytes{0x00} + text("a=b") + Bytes{0x00}},
    {"Expect", "100-continue", text("Expect") + Bytes{0x00} + text("100-continue") + Bytes{0x00}},
    {"Date", "Sun, 06 Nov 1994", text("Date") + Bytes{0x00} + text("Sun, 06 Nov 1994") + Bytes{0x00}},
    {"X-Own", "v", text("X-Own") + Bytes{0x00, 'v', 0x00}},
    {"Content-Type", "text/plain", {}},  // carried in the POST's own field
};

// Copies the block made by the last zdi_WSPEncodeHeaderList, so encode first. A null pointer
// becomes empty Bytes, which lets "no headers" be compared like any other result.
Bytes block(WspClient* c) {
    std::uint32_t n = 0;
    const std::uint8_t* b = zdi_WSPGetClientHeaders(c, &n);
    return b != nullptr ? Bytes(b, b + n) : Bytes{};
}

struct DecodeCase {
    Bytes block;
    const char* name;
    std::int32_t rc;
    const char* value;
};

// Each block starts with the content type, then come the other headers. A leading 0x03 or 0x06 is
// the length of a type with parameters; 0x1F says the length follows as a uintvar, here 0x28 = 40
// for 39 characters and their zero. A Level packs major and minor: 0x93 without its high bit is
// 0x13, so 1.3. Numbers up to 127 fit one byte (0x85 is 5); longer ones carry a byte count, so
// 0x02, 0x01, 0x00 is 256.
const DecodeCase kDecodeCases[] = {
    {{0x88}, "Content-Type", 0, "text/vnd.wap.wml"},
    {{0x03, 0x94, 0x81, 0xEA}, "content-type", 0, "application/vnd.wap.wmlc; Charset=utf-8"},
    {{0xBB}, "Content-Type", 0, "application/xhtml+xml"},
    {{0x86}, "Content-Type", 0, "text/x-vCalendar"},
    {{0x03, 0x88, 0x82, 0x93}, "Content-Type", 0, "text/vnd.wap.wml; Level=1.3"},
    {{0x03, 0x88, 0x80, 0x33}, "Content-Type", 0, "text/vnd.wap.wml; Q=0.50"},
    {{0x06, 0x8C, 'a', 0x00, 'b', 'c', 0x00}, "Content-Type", 0, "multipart/mixed; a=bc"},
    {Bytes{0x1F, 0x28} + text("application/x-a-type-of-forty-bytes-lon") + Bytes{0x00, 0x8D, 0x85}, "Content-Length", 0,
     "5"},
    {{0x88, 0x8D, 0x85}, "content-length", 0, "5"},
    {{0x88, 0x8D, 0x02, 0x01, 0x00}, "Content-Length", 0, "256"},
    {{0x88, 0x81, 0xEA}, "Accept-Charset", 0, "utf-8"},
    {Bytes{0x88} + text("X-A") + Bytes{0x00, 'b', 0x00}, "x-a", 0, "b"},
    {{0x88, 0x8D, 0x85}, "Location", WSP_WAIT_NOTHING_YET, nullptr},
    {{0x88, 0x8D, 0x02, 0x01}, "Content-Length", WSP_WAIT_NOTHING_YET, nullptr},  // cut inside the value
    {{0xCC}, "Content-Type", ZDD_ERR_OUT_OF_MEMORY, nullptr},  // a type number without a name
    {{0x1F, 0x7F}, "Content-Type", ZDD_ERR_OUT_OF_MEMORY, nullptr},  // length runs past the block
};

}  // namespace

TEST_F(WapTest, HeadersEncodeToTheirWspForms) {
    for (const EncodeCase& c : kEncodeCases) {
        // The client is shared by all rows, so the list is emptied first; otherwise the block
        // would also hold the earlier headers.
        ASSERT_EQ(0, zdi_WSPClearHeaders(client));
        ASSERT_EQ(0, zdi_WSPAddHeader(client, c.name, c.value)) << c.name << ": " << c.value;
        ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
        EXPECT_EQ(c.block, block(client)) << c.name << ": " << c.value;
    }
}

TEST_F(WapTest, HeadersWithLineBreaksAreRefused) {
    // A line break in a name or value could start a second header line further on, so the add
    // itself fails.
    EXPECT_EQ(ZDD_ERR_BAD_ARGUMENT, zdi_WSPAddHeader(client, "X-A", "b\r\nX-Injected: 1"));
    EXPECT_EQ(ZDD_ERR_BAD_ARGUMENT, zdi_WSPAddHeader(client, "X-A\n", "b"));
    EXPECT_EQ(ZDD_ERR_BAD_ARGUMENT, zdi_WSPAddHeader(client, nullptr, "b"));
    // Refused headers leave no trace: encoding still succeeds and the block is empty.
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    EXPECT_EQ(Bytes{}, block(client));
}

TEST_F(WapTest, Credentials) {
    // The second argument picks the header: 0 gives 0x87 (Authorization), 1 gives 0xA1
    // (Proxy-Authorization). The length 0x05 counts the Basic scheme byte 0x80 and both
    // zero-terminated strings.
    ASSERT_EQ(0, zdi_WSPAddAuthorization(client, 0, "u", "p"));
    ASSERT_EQ(0, zdi_WSPAddAuthorization(client, 1, "u", "p"));
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    EXPECT_EQ(block(client), (Bytes{0x87, 0x05, 0x80, 'u', 0x00, 'p', 0x00, 0xA1, 0x05, 0x80, 'u', 0x00, 'p', 0x00}));

    // Digest: a general form of the scheme and untyped parameters; the nonce count goes up
    // for the same server nonce, and the digest URI keeps its query.
    const WspDigestCredentials cr{"Mufasa", "Circle Of Life", "testrealm@host.com",
                                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41", 1, 1};
    // Clearing the headers must not reset the nonce count: the second pass uses the same nonce and
    // expects 00000002.
    for (const char* nc : {"00000001", "00000002"}) {
        ASSERT_EQ(0, zdi_WSPClearHeaders(client));
        ASSERT_EQ(0, zdi_WSPAddDigestAuthorization(client, 0, 0, "http://host.com/dir/index.html?x=1", &cr));
        ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
        const Bytes b = block(client);
        ASSERT_GT(b.size(), 3u);
        EXPECT_EQ(0x87, b[0]);
        ASSERT_EQ(0x1F, b[1]) << "longer than 30 bytes: length quote and uintvar";
        const std::string v(b.begin() + 2, b.end());
        // Skips the uintvar length, whose size depends on the value, by looking for the scheme
        // name.
        const std::string body = v.substr(v.find("Digest"));
        // The explicit lengths keep the embedded zero bytes, at which a plain C string would end.
        // Quoted values open with a quote and have no closing one: uri takes 3 + 1 + 1 + 19 + 1 =
        // 25 bytes.
        EXPECT_NE(std::string::npos, body.find(std::string("username\0\"Mufasa\0", 16)));
        EXPECT_NE(std::string::npos, body.find(std::string("uri\0\"/dir/index.html?x=1\0", 25)));
        EXPECT_NE(std::string::npos, body.find(std::string("algorithm\0MD5\0", 14)));
        EXPECT_NE(std::string::npos, body.find(std::string("qop\0auth\0", 9)));
        EXPECT_NE(std::string::npos, body.find(std::string("nc\0", 3) + nc));
        EXPECT_NE(std::string::npos, body.find(std::string("opaque\0\"5ccc069c403ebaf9f0171e9517f40e41\0", 41)));
    }
}

TEST_F(WapTest, PostCarriesTheContentTypeInItsOwnField) {
    connect();
    struct Case {
        const char* type;  // null: no Content-Type header
        Bytes field;
    };
    // The boundary loses its quotes on the way, and 0x0D counts what follows it: 1 for 0x8C, 9 for
    // the name and its zero, 3 for "ab" and its zero.
    const Case cases[] = {
        {nullptr, {0x92}},
        {"application/vnd.wap.multipart.form-data", {0xA4}},
        {"text/css", text("text/css") + Bytes{0x00}},
        {"text/plain; Charset=UTF-8", {0x03, 0x83, 0x81, 0xEA}},
        {"multipart/mixed; boundary=\"ab\"", Bytes{0x0D, 0x8C} + text("boundary") + Bytes{0x00, 'a', 'b', 0x00}},
    };
    for (const Case& c : cases) {
        zdi_WSPClearHeaders(client);
        if (c.type != nullptr) zdi_WSPAddHeader(client, "Content-Type", c.type);
        zdi_WSPAddHeader(client, "X-A", "b");
        zdi_WSPEncodeHeaderList(client);
        WspClient* method = client;
        ASSERT_EQ(0, zdi_WSPSendMethod(client, 3, "u", reinterpret_cast<const std::uint8_t*>("k=v"), 1, 3, &method));
        const Bytes got = next();
        const Bytes headers = text("X-A") + Bytes{0x00, 'b', 0x00};
        // The third byte covers the type field and the headers together: without a type it is 1 +
        // 6 = 7. The body has no length of its own and runs to the end.
        const Bytes pdu = Bytes{0x60, 0x01, static_cast<std::uint8_t>(c.field.size() + headers.size()), 'u'} + c.field +
                          headers + text("k=v");
        // The first four bytes are the WTP Invoke header, which is not compared here.
        EXPECT_EQ(Bytes(got.begin() + 4, got.end()), pdu) << (c.type ? c.type : "none");
        // Ends the transaction so that the next case can start one; next() then takes out what the
        // abort sent, so the next case reads its own Invoke.
        zdi_WSPAbortMethod(client);
        next();
    }
}

TEST(WapHeaderDecoder, ValuesByName) {
    for (const DecodeCase& c : kDecodeCases) {
        // Starts as null so that the failing rows can check that no value was handed out.
        char* value = nullptr;
        EXPECT_EQ(c.rc, zdi_WSPGetHeaderValue(c.block.data(), static_cast<std::int32_t>(c.block.size()), c.name, &value))
            << c.name;
        if (c.value != nullptr) {
            ASSERT_NE(nullptr, value);
            EXPECT_STREQ(c.value, value);
        } else {
            EXPECT_EQ(nullptr, value);
        }
        // The value belongs to the caller; free() accepts the null of the failing rows.
        std::free(value);
    }
    // Missing data and a zero length each give null, even when the other argument is usable.
    EXPECT_EQ(nullptr, zdi_WSPDecodeHeaders(nullptr, 3));
    EXPECT_EQ(nullptr, zdi_WSPDecodeHeaders(kDecodeCases[0].block.data(), 0));
}
