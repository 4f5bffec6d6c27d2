// The DRM store: messages (forward-lock and with rights, binary and base64) and content objects
// turned into the sealed content-object file with the type told in two calls; everything else,
// and the test switch, fail without leaving a destination behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/dataprotect.h"
#include "plat/device.h"
#include "plat/drmstore.h"
#include "testsupport.h"

namespace {

using namespace plat;

// Header line and blank line that Store's sources start with. The "no header line" and "no blank
// line" cases below show that neither can be missing.
const std::string kMessageLine = "Content-type: application/vnd.oma.drm.message;\r\n\r\n";
const std::string kContentLine = "Content-type: application/vnd.oma.drm.content;\r\n\r\n";

// Encodes a length big-endian in groups of seven bits. For 300 the loop takes 0x2C, then 2, and
// the result is 0x82 0x2C. The do-while makes 0 come out as one zero byte, not as an empty string.
std::string Uintvar(std::uint32_t v) {
    std::string groups;
    do {
        groups.insert(groups.begin(), static_cast<char>(v & 0x7F));
        v >>= 7;
    } while (v);
    // The high bit says that another byte follows, so the last group is left without it.
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] = static_cast<char>(groups[i] | 0x80);
    return groups;
}

// Lays out a content object: version byte 1, one-byte lengths of type and URI, both texts, the
// uintvar lengths of headers and data, then those two. Type and URI must stay under 256 bytes
// here, as the casts would cut a longer length. ("a/b", "", "", "d") gives 01 03 00, a/b, 00 01,
// d: nine bytes.
std::string ContentObject(const std::string& type, const std::string& uri, const std::string& headers,
                          const std::string& data) {
    return std::string(1, '\x01') + static_cast<char>(type.size()) + static_cast<char>(uri.size()) + type + uri +
           Uintvar(static_cast<std::uint32_t>(headers.size())) + Uintvar(static_cast<std::uint32_t>(data.size())) +
           headers + data;
}

// The protected file read back: its fields, and the data opened piece by piece.
struct Opened {
    // Set only after the whole data has been opened; on an early return the other fields may be
    // empty or partly filled.
    bool ok = false;
    std::string type, uri, headers, data;
};
// The stored file carries no header line, so kContentLine is put back in front before
// DrmReadObject parses it.
Opened Open(const std::string& file) {
    Opened o;
    DrmObject object;
    if (DrmReadObject(reinterpret_cast<const std::uint8_t*>((kContentLine + file).data()), kContentLine.size() + file.size(),
                      &object) != kDrmStoreOk)
        return o;
    o.type = object.type;
    o.uri = object.uri;
    o.headers = object.headers;
    // Length of a full piece once sealed. Pieces stand end to end with no length of their own, so
    // this step must match the one used when storing, or UnprotectData gets misaligned input.
    const std::size_t sealedPiece = kDrmSealPieceBytes + 32;
    for (std::size_t at = 0; at < object.data.size(); at += sealedPiece) {
        // The last piece may be shorter than the others.
        const std::size_t n = std::min(sealedPiece, object.data.size() - at);
        std::vector<std::uint8_t> plain;
        if (!UnprotectData(object.data.data() + at, n, &plain)) return o;
        o.data.append(plain.begin(), plain.end());
    }
    o.ok = true;
    return o;
}

// Fixture whose device paths map to host paths, so a test can write the source and look at the
// destination directly.
class DrmStore : public ::testing::Test {
 protected:
    void SetUp() override { std::filesystem::create_directories(Host("\\Temp")); }
    // The failing switch is not part of the fixture object, so it is reset here even when a test
    // ends early.
    void TearDown() override { DrmStoreSetFailing(false); }
    std::string Host(const char* device) {
        std::string host;
        EXPECT_TRUE(MapDevicePath(device, &host));
        return host;
    }
    // Both calls; the type told, or the failing call's status as text.
    std::string Store(const std::string& source, std::string* written) {
        kivotest::WriteFile(Host("\\Temp\\in.txt"), source);
        // The cases share one destination. Removing it first means that a file found later was
        // written by this run.
        std::remove(Host("\\Temp\\out.dcf").c_str());
        std::uint32_t units = 0;
        std::int32_t rc = DrmStoreObject(u"\\Temp\\in.txt", u"\\Temp\\out.dcf", nullptr, &units);
        if (rc != 0) return "status " + std::to_string(rc);
        // The first call, with a null buffer, only asks for the type's length and must not create
        // the destination.
        if (kivotest::PathExists(Host("\\Temp\\out.dcf"))) return "written by the first call";
        // Exactly as long as the first call said, with no room for a terminator. A unit the second
        // call left unwritten would show as a question mark in the comparison.
        std::u16string type(units, u'?');
        rc = DrmStoreObject(u"\\Temp\\in.txt", u"\\Temp\\out.dcf", type.data(), &units);
        if (rc != 0) return "status " + std::to_string(rc);
        *written = kivotest::ReadFile(Host("\\Temp\\out.dcf"));
        return std::string(type.begin(), type.end());
    }
    kivotest::TempDevice dev_;
};

TEST_F(DrmStore, MessagesAndContentObjectsBecomeSealedContentObjects) {
    std::string big;
    // Two full pieces and 17 bytes, so Open also meets a short last piece. The i / 251 term keeps
    // the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1.
    for (std::size_t i = 0; i < kDrmSealPieceBytes * 2 + 17; ++i) big += static_cast<char>(i * 31 + i / 251);
    // The forward-lock data holds a NUL and a line "--b", which only begins like the delimiter
    // "--b1" and must survive as data. The base64 text is broken across lines and decodes to
    // "hello". The content object's Encryption-Method is replaced while its Rights-Issuer is kept.
    struct Case {
        const char* name;
        std::string source;
        std::string type, uri, headers, data;  // uri empty: a fresh "cid:" one
    } cases[] = {
        {"forward lock", kMessageLine + "--b1\r\nContent-Type: audio/mp3\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                             std::string("ID3\x00\x01\r\n--b\r\n", 12) + "\r\n--b1--\r\n",
         "audio/mp3", "", "Encryption-Method: device-seal\r\n", std::string("ID3\x00\x01\r\n--b\r\n", 12)},
        {"rights and base64", kMessageLine + "--XyZ \r\nContent-Type: application/vnd.oma.drm.rights+xml\r\n\r\n" +
                                  "<o-ex:rights><KeyValue>c2VjcmV0</KeyValue></o-ex:rights>\r\n--XyZ\r\n" +
                                  "content-type: image/jpeg; name=x\r\nContent-ID: <pic@shop>\r\n" +
                                  "Content-Transfer-Encoding: BASE64\r\n\r\naGVs\r\nbG8=\r\n--XyZ--",
         "image/jpeg", "cid:pic@shop", "Encryption-Method: device-seal\r\n", "hello"},
        {"large, sealed in pieces", kMessageLine + "--q\nContent-Type: video/3gpp\n\n" + big + "\n--q--\n", "video/3gpp",
         "", "Encryption-Method: device-seal\r\n", big},
        {"content object", kContentLine + ContentObject("audio/midi", "cid:tune@shop",
                                                        "Encryption-Method: AES128CBC\r\nRights-Issuer: http://ri/\r\n",
                                                        "ciphertext"),
         "audio/midi", "cid:tune@shop", "Encryption-Method: device-seal\r\nRights-Issuer: http://ri/\r\n", "ciphertext"},
    };
    for (const Case& c : cases) {
        std::string written;
        // Store returns a failure as text too, so a bad status shows up in this comparison.
        EXPECT_EQ(Store(c.source, &written), c.type) << c.name;
        const Opened o = Open(written);
        ASSERT_TRUE(o.ok) << c.name;
        EXPECT_EQ(o.type, c.type) << c.name;
        // A fresh URI can't be known ahead, so only its prefix is checked.
        if (c.uri.empty())
            EXPECT_EQ(o.uri.rfind("cid:", 0), 0u) << c.name << ": " << o.uri;
        else
            EXPECT_EQ(o.uri, c.uri) << c.name;
        EXPECT_EQ(o.headers, c.headers) << c.name;
        // Compared as a bool so that a mismatch doesn't print the large binary data.
        EXPECT_TRUE(o.data == c.data) << c.name;
        // Nothing of the object is in the file in the clear.
        EXPECT_EQ(written.find(c.data.substr(0, 8)), std::string::npos) << c.name;
    }
}

TEST_F(DrmStore, AnythingElseFailsAndWritesNothing) {
    const std::string part = "Content-Type: audio/mp3\r\n\r\nsound\r\n";
    // Several cases sit just past a limit: the long type is 256 bytes, one more than a length byte
    // holds, and the uintvar 9F FF FF FF 7F needs 33 bits. The cut object ends after 15 bytes, two
    // into its URI.
    struct Case {
        const char* name;
        std::string source;
    } cases[] = {
        {"empty", ""},
        {"no header line", "--b\r\n" + part + "--b--"},
        {"other header type", "Content-type: text/plain;\r\n\r\n--b\r\n" + part + "--b--"},
        {"no blank line", "Content-type: application/vnd.oma.drm.message;\r\n--b\r\n" + part + "--b--"},
        {"no delimiter first", kMessageLine + part + "--b--"},
        {"not closed", kMessageLine + "--b\r\n" + part},
        {"longer boundary only", kMessageLine + "--b\r\n" + part + "--bb--"},
        {"rights only", kMessageLine + "--b\r\nContent-Type: application/vnd.oma.drm.rights+xml\r\n\r\nr\r\n--b--"},
        {"rights behind the media", kMessageLine + "--b\r\n" + part +
                                        "--b\r\nContent-Type: application/vnd.oma.drm.rights+xml\r\n\r\nr\r\n--b--"},
        {"two media parts", kMessageLine + "--b\r\n" + part + "--b\r\n" + part + "--b--"},
        {"part without type", kMessageLine + "--b\r\nX-A: 1\r\n\r\nsound\r\n--b--"},
        {"quoted-printable", kMessageLine + "--b\r\nContent-Type: audio/mp3\r\nContent-Transfer-Encoding: "
                                            "quoted-printable\r\n\r\ns=20\r\n--b--"},
        {"bad base64", kMessageLine + "--b\r\nContent-Type: audio/mp3\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                      "aGV*\r\n--b--"},
        {"type too long", kMessageLine + "--b\r\nContent-Type: audio/" + std::string(250, 'x') + "\r\n\r\ns\r\n--b--"},
        {"boundary too long", kMessageLine + "--" + std::string(71, 'b') + "\r\n" + part + "--" + std::string(71, 'b') + "--"},
        {"content object cut", kContentLine + ContentObject("audio/midi", "cid:a", "", "0123456789").substr(0, 15)},
        {"content object trailing", kContentLine + ContentObject("audio/midi", "cid:a", "", "0123") + "x"},
        {"content object version 2", kContentLine + "\x02" + ContentObject("a/b", "", "", "d").substr(1)},
        {"uintvar over 32 bits", kContentLine + std::string("\x01\x03\x00" "a/b\x9F\xFF\xFF\xFF\x7F\x00", 12)},
        {"nested content object", kMessageLine + "--b\r\nContent-Type: application/vnd.oma.drm.content\r\n\r\n" +
                                      ContentObject("a/b", "", "", "d") + "\r\n--b--"},
    };
    for (const Case& c : cases) {
        std::string written;
        EXPECT_EQ(Store(c.source, &written), "status " + std::to_string(kDrmStoreBadObject)) << c.name;
        EXPECT_FALSE(kivotest::PathExists(Host("\\Temp\\out.dcf"))) << c.name;
    }
    // A missing source, and a buffer shorter than the type.
    std::uint32_t units = 0;
    EXPECT_EQ(DrmStoreObject(u"\\Temp\\none.txt", u"\\Temp\\out.dcf", nullptr, &units), kDrmStoreUnreadable);
    kivotest::WriteFile(Host("\\Temp\\in.txt"), kMessageLine + "--b\r\n" + part + "--b--");
    char16_t shortBuffer[4];
    units = 4;
    // "audio/mp3" needs 9 units and 4 are offered: the call reports the needed count through units
    // and writes no file.
    EXPECT_EQ(DrmStoreObject(u"\\Temp\\in.txt", u"\\Temp\\out.dcf", shortBuffer, &units), kDrmStoreBufferTooSmall);
    EXPECT_EQ(units, 9u);
    EXPECT_FALSE(kivotest::PathExists(Host("\\Temp\\out.dcf")));
    // Told to fail, it does so for good input too.
    DrmStoreSetFailing(true);
    std::string written;
    EXPECT_EQ(Store(kMessageLine + "--b\r\n" + part + "--b--", &written), "status " + std::to_string(kDrmStoreRefused));
    DrmStoreSetFailing(false);
    // The same source now succeeds, so the refusal above came from the switch and not from the
    // input.
    EXPECT_EQ(Store(kMessageLine + "--b\r\n" + part + "--b--", &written), "audio/mp3");
}

}  // namespace
