// DRM repackaging of a finished download against the platform's DRM store: the store's input
// byte for byte for each kind, the new name from the type's last table row (".mp3" with
// "-DRM"), the protected file in the download's place, and the download kept whole whenever a
// step fails; neither temporary file outlives a call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_drm.h"
#include "plat/dataprotect.h"
#include "plat/device.h"
#include "plat/drmstore.h"
#include "plat/file.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A message with one part. Sealed and opened again by Unsealed, it reads "audio/mp3|ID3 sound
// bytes".
const std::string kForwardLock =
    "--frontier\r\nContent-Type: audio/mp3\r\nContent-Transfer-Encoding: binary\r\n\r\nID3 sound bytes\r\n--frontier--\r\n";

// A path that cannot be mapped marks the test as failed but does not stop it.
std::string Host(const std::string& device) {
    std::string host;
    EXPECT_TRUE(plat::MapDevicePath(device, &host)) << device;
    return host;
}
std::string Read(const std::string& device) { return kivotest::ReadFile(Host(device)); }
bool There(const std::string& device) { return fs::exists(Host(device)); }

// What the store was handed, and whether it is told to fail.
std::string gInput;
bool gFail = false;
// Stands in for the store call. The source is read before anything else, so the input is recorded
// even when the call is then refused; otherwise the real store does the work.
std::int32_t Spy(const char16_t* source, const char16_t* destination, char16_t* type, std::uint32_t* units) {
    gInput = Read(plat::Utf16ToUtf8(source));
    if (gFail) return plat::kDrmStoreRefused;
    return plat::DrmStoreObject(source, destination, type, units);
}

// The media object inside a protected file, or "" when it is none.
std::string Unsealed(const std::string& file) {
    // Protected files are stored without this header, and the reader needs it to recognise the
    // kind.
    const std::string all = "Content-type: application/vnd.oma.drm.content;\r\n\r\n" + file;
    plat::DrmObject o;
    if (plat::DrmReadObject(reinterpret_cast<const std::uint8_t*>(all.data()), all.size(), &o) != 0) return "";
    std::vector<std::uint8_t> plain;
    if (!plat::UnprotectData(o.data.data(), o.data.size(), &plain)) return "";
    // Type and bytes are joined by a bar, so one comparison checks both.
    return o.type + "|" + std::string(plain.begin(), plain.end());
}

// Runs each test on its own temporary device with Spy in place of the store call, and owns the
// path that Drm_Repackage may replace.
class Repackage : public ::testing::Test {
 protected:
    // The Temp folder has to exist before a test runs, since downloads are written there. The
    // spy's globals outlive a test and are reset here.
    void SetUp() override {
        fs::create_directories(Host("\\Temp"));
        Drm_StoreCall() = Spy;
        gInput.clear();
        gFail = false;
    }
    // The store call is shared by the whole process, so the real one is put back for tests outside
    // this fixture.
    void TearDown() override {
        Drm_StoreCall() = plat::DrmStoreObject;
        std::free(path_);
    }
    // Writes the download and repackages it; the path afterwards.
    std::string Run(const std::string& name, const std::string& body, const char16_t* type,
                    std::int32_t* status = nullptr) {
        kivotest::WriteFile(Host(name), body);
        // Frees the path of the previous Run, which may be a buffer that Drm_Repackage supplied;
        // on the first call it is null, which free accepts.
        std::free(path_);
        // Widens byte by byte, which is right for ASCII names only.
        const std::u16string wide(name.begin(), name.end());
        // The extra zeroed unit is the terminator, as the copy below leaves it out.
        path_ = static_cast<char16_t*>(std::calloc(wide.size() + 1, sizeof(char16_t)));
        std::copy(wide.begin(), wide.end(), path_);
        const std::int32_t rc = Drm_Repackage(&path_, type);
        if (status) *status = rc;
        // Checked after every call whatever its status, so failing cases prove the cleanup too.
        EXPECT_FALSE(There("\\Temp\\modified.txt")) << name;
        EXPECT_FALSE(There("\\Temp\\tempCD.txt")) << name;
        return plat::Utf16ToUtf8(path_);
    }
    kivotest::TempDevice dev_;
    // Heap string, null until the first Run; passed by address and freed with free.
    char16_t* path_ = nullptr;
};

TEST_F(Repackage, TheStoreGetsTheKindsHeaderBeforeTheDownloadedBytes) {
    const std::string message = "Content-type: application/vnd.oma.drm.message;\r\n\r\n";
    const std::string content = "Content-type: application/vnd.oma.drm.content;\r\n\r\n";
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 3 bytes, 9 for audio/mp3, 5 for cid:a and 2 more make 19. The second and third bytes are the
    // lengths of those two strings. The literal is split so that the "a" of audio is not read as
    // part of the hex escape.
    const std::string object = std::string("\x01\x09\x05" "audio/mp3cid:a\x00\x03", 19) + "abc";
    // Rights are handed over under the message header; only content has a header of its own. Case
    // and parameters of the type do not matter.
    struct Case {
        const char16_t* type;
        std::string body;
        std::string input;
    } cases[] = {
        {u"application/vnd.oma.drm.message", kForwardLock, message + kForwardLock},
        {u"Application/VND.oma.drm.message; charset=x", kForwardLock, message + kForwardLock},
        {u"application/vnd.oma.drm.rights+xml", kForwardLock, message + kForwardLock},
        {u"application/vnd.oma.drm.content", object, content + object},
    };
    for (const Case& c : cases) {
        // Without this, a row that never reached the store would be compared with the previous
        // row's input.
        gInput.clear();
        Run("\\Temp\\x.bin", c.body, c.type);
        EXPECT_TRUE(gInput == c.input) << plat::Utf16ToUtf8(c.type) << ": " << gInput;
    }
    // Other types are not handed over.
    gInput = "untouched";
    // "application/vnd.oma.drm" is only the beginning of a known type and must not match. The
    // marker text in gInput shows afterwards that the spy never ran.
    for (const char16_t* type : {u"audio/mp3", u"application/vnd.oma.drm", u"", static_cast<const char16_t*>(nullptr)}) {
        std::int32_t status = 0;
        EXPECT_EQ(Run("\\Temp\\y.bin", kForwardLock, type, &status), "\\Temp\\y.bin");
        EXPECT_EQ(status, kDrmNotDrm);
    }
    EXPECT_EQ(gInput, "untouched");
    EXPECT_EQ(Read("\\Temp\\y.bin"), kForwardLock);
}

TEST_F(Repackage, TheProtectedFileTakesTheTypesExtensionAndTheDownloadsPlace) {
    const char16_t* kMessage = u"application/vnd.oma.drm.message";
    // A forward-lock song: ".mp3" and "-DRM".
    std::int32_t status = -1;
    // A name without a leading backslash lies in the device's root and comes back without one,
    // while the checks below use the full path.
    EXPECT_EQ(Run("song.message", kForwardLock, kMessage, &status), "song.mp3-DRM");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Unsealed(Read("\\song.mp3-DRM")), "audio/mp3|ID3 sound bytes");
    EXPECT_FALSE(There("\\song.message"));
    // The last table row of the type gives the extension; a type without a row keeps the name.
    struct Case {
        const char* name;
        const char* partType;
        const char* result;
    } cases[] = {
        {"\\Temp\\page.message", "text/html", "\\Temp\\page.xhtml"},
        {"\\Temp\\photo.dm", "IMAGE/JPEG", "\\Temp\\photo.jpg"},
        {"\\Temp\\tune.message", "audio/mpeg", "\\Temp\\tune.message"},
        {"\\Temp\\a.b.message", "audio/MP3", "\\Temp\\a.b.mp3-DRM"},
        {"\\Temp\\noext", "audio/mp3", "\\Temp\\noext"},
        {"\\Temp\\.message", "audio/mp3", "\\Temp\\.message"},
    };
    // Only the last extension is replaced, so a.b.message becomes a.b.mp3-DRM. The names noext and
    // .message have none to replace and stay, although audio/mp3 has a row. The contents are
    // protected in every case, even when the name is kept.
    for (const Case& c : cases) {
        const std::string body = "--f\r\nContent-Type: " + std::string(c.partType) + "\r\n\r\nbytes\r\n--f--";
        EXPECT_EQ(Run(c.name, body, kMessage), c.result) << c.name;
        EXPECT_EQ(Unsealed(Read(c.result)), std::string(c.partType) + "|bytes") << c.name;
        // Where the name is unchanged, the file at that path is the protected result and has to
        // exist.
        if (std::string(c.name) != c.result) {
            EXPECT_FALSE(There(c.name)) << c.name;
        }
    }
    // A file that has the new name already stays; the download takes the next free one.
    kivotest::WriteFile(Host("\\Temp\\ring.mp3-DRM"), "the user's own");
    // The number goes before the extension, so the result still ends in .mp3-DRM.
    EXPECT_EQ(Run("\\Temp\\ring.message", kForwardLock, kMessage), "\\Temp\\ring-1.mp3-DRM");
    EXPECT_EQ(Read("\\Temp\\ring.mp3-DRM"), "the user's own");
    EXPECT_EQ(Unsealed(Read("\\Temp\\ring-1.mp3-DRM")), "audio/mp3|ID3 sound bytes");
}

TEST_F(Repackage, AFailedStepKeepsTheDownloadAndItsName) {
    const char16_t* kMessage = u"application/vnd.oma.drm.message";
    // The first two rows fail in the store, once by the spy's order and once because the real
    // store rejects the body. The empty file has a status of its own.
    struct Case {
        const char* what;
        std::string body;
        bool fail;
        std::int32_t status;
    } cases[] = {
        {"store fails", kForwardLock, true, kDrmStoreFailed},
        {"store refuses the content", "not a message", false, kDrmStoreFailed},
        {"empty file", "", false, kDrmUnreadable},
    };
    for (const Case& c : cases) {
        gFail = c.fail;
        std::int32_t status = 0;
        EXPECT_EQ(Run("\\Temp\\keep.message", c.body, kMessage, &status), "\\Temp\\keep.message") << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        // The original bytes must still be there, not just the name.
        EXPECT_EQ(Read("\\Temp\\keep.message"), c.body) << c.what;
        EXPECT_FALSE(There("\\Temp\\keep.mp3-DRM")) << c.what;
    }
    gFail = false;
    // A read-only download cannot be replaced, nor deleted after its copy: it stays as it was.
    for (const char* type : {"audio/mpeg", "audio/mp3"}) {
        const std::string body = "--f\r\nContent-Type: " + std::string(type) + "\r\n\r\nbytes\r\n--f--";
        kivotest::WriteFile(Host("\\Temp\\locked.message"), body);
        ASSERT_TRUE(plat::SetFileAttributes(u"\\Temp\\locked.message", plat::FILE_ATTRIBUTE_READONLY));
        // Run is not used here because it writes the download itself, which the read-only
        // attribute is there to prevent.
        std::free(path_);
        // The path has 20 units, so 32 zeroed ones leave room and a terminator.
        path_ = static_cast<char16_t*>(std::calloc(32, sizeof(char16_t)));
        std::u16string name = u"\\Temp\\locked.message";
        std::copy(name.begin(), name.end(), path_);
        EXPECT_EQ(Drm_Repackage(&path_, kMessage), kDrmCopyFailed) << type;
        EXPECT_EQ(plat::Utf16ToUtf8(path_), "\\Temp\\locked.message");
        EXPECT_EQ(Read("\\Temp\\locked.message"), body) << type;
        EXPECT_FALSE(There("\\Temp\\locked.mp3-DRM")) << type;
        EXPECT_FALSE(There("\\Temp\\modified.txt"));
        EXPECT_FALSE(There("\\Temp\\tempCD.txt"));
        // Made writable again so that the next round can write its own body to the same path.
        plat::SetFileAttributes(u"\\Temp\\locked.message", 0);
    }
    // The store's own files are never taken for a download.
    std::int32_t status = 0;
    // The type would match, but the path is one of the two temporary files. The name comes back
    // unchanged, while Run still expects the file to be gone.
    EXPECT_EQ(Run("\\Temp\\tempCD.txt", kForwardLock, kMessage, &status), "\\Temp\\tempCD.txt");
    EXPECT_EQ(status, kDrmNotDrm);
}

TEST(DrmTypes, KindsMatchOverTheConstantsLengthAndExtensionsTakeTheLastRow) {
    // A type matches when it begins with the whole constant in either case: ";boundary=x" may
    // follow, but "messag" is one letter short.
    struct {
        const char16_t* type;
        std::int32_t kind;  // -1: none
    } kinds[] = {
        {u"application/vnd.oma.drm.message", kDrmKindMessage},
        {u"APPLICATION/VND.OMA.DRM.MESSAGE;boundary=x", kDrmKindMessage},
        {u"application/vnd.oma.drm.rights+xml", kDrmKindRights},
        {u"application/vnd.oma.drm.content", kDrmKindContent},
        {u"application/vnd.oma.drm.messag", -1},
        {u"application/vnd.oma.drm.rights+wbxml", -1},
        {u"text/plain", -1},
        {nullptr, -1},
    };
    for (const auto& k : kinds) {
        // 77 is no expected kind; finding it again shows that the output is left alone when
        // nothing matches.
        std::int32_t kind = 77;
        EXPECT_EQ(Drm_GetKind(k.type, &kind), k.kind >= 0 ? 1 : 0);
        EXPECT_EQ(Drm_IsDrmType(k.type), k.kind >= 0 ? 1 : 0);
        EXPECT_EQ(kind, k.kind >= 0 ? k.kind : 77);
    }
    // Here the whole type has to match apart from case, so "text/html; q=1" has no row. The letter
    // U+0168 has the same low byte as "h" (0x68), so a comparison that cut units to 8 bits would
    // wrongly accept it.
    struct {
        const char16_t* type;
        const char* extension;  // null: no row
    } rows[] = {
        {u"text/html", ".xhtml"},     {u"image/jpeg", ".jpg"},   {u"image/tiff", ".tif"},
        {u"image/svg+xml", ".svg+xml"}, {u"AUDIO/MP3", ".mp3"},  {u"x-multipart/related", ".mrt"},
        {u"audio/mpeg", nullptr},     {u"text/html; q=1", nullptr}, {u"text/\u0168tml", nullptr},
        {u"", nullptr},
    };
    for (const auto& r : rows) {
        // Stays null when there is no row; otherwise the caller owns the string and frees it
        // below.
        char* extension = nullptr;
        EXPECT_EQ(Dl_ExtensionForType(r.type, &extension), r.extension ? 1 : 0) << plat::Utf16ToUtf8(r.type);
        EXPECT_EQ(extension ? std::string(extension) : "", r.extension ? r.extension : "");
        std::free(extension);
    }
}

}  // namespace
