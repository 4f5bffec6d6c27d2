// Sealed secrets and the system code page.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/codepage.h"
#include "plat/dataprotect.h"
#include "plat/device.h"
#include "testsupport.h"

namespace {

// Seals one secret twice, opens the first blob, then tries altered copies of it. The blob itself
// is never modified, so every refusal below comes from the change made in its copy or from the
// length passed.
TEST(DataProtect, SealsAndOpensAndRefusesChangedBlobs) {
    const std::string secret = "gprs-password";
    std::vector<std::uint8_t> sealed, again;
    ASSERT_TRUE(plat::ProtectData(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), &sealed));
    ASSERT_TRUE(plat::ProtectData(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), &again));
    EXPECT_NE(sealed, again);  // a fresh nonce each time
    // The string is built from the whole byte range, so zero bytes inside the blob do not cut the
    // search short.
    EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(secret), std::string::npos);
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(plat::UnprotectData(sealed.data(), sealed.size(), &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);

    // Flips the lowest bit of the first byte, of byte 5 and of the last byte, one at a time on a
    // new copy. A failure prints the index, which tells which region of the blob went unchecked.
    for (std::size_t i : {std::size_t{0}, std::size_t{5}, sealed.size() - 1}) {
        auto changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(plat::UnprotectData(changed.data(), changed.size(), &plain)) << i;
    }
    // A ten-byte prefix of a valid blob is refused, and so is a null pointer with length 0, so
    // neither may crash or count as an empty secret.
    EXPECT_FALSE(plat::UnprotectData(sealed.data(), 10, &plain));
    EXPECT_FALSE(plat::UnprotectData(nullptr, 0, &plain));
}

// Writes two lower-case digits per byte, high half first: 0x1f gives "1f". The expected digests
// below are lower case as well, because they are compared as text.
std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Programs that seal their first secret on a fresh device at the same moment
// all seal with the one key the device keeps: every value opens again later.
TEST(DataProtect, ProgramsMakingTheKeyAtOnceSealWithTheSameKey) {
    // The race is only open while a device has no key, so it is run twelve times, each round on
    // its own TempDevice.
    constexpr int kRounds = 12;
    constexpr int kPrograms = 4;
    for (int round = 0; round < kRounds; ++round) {
        kivotest::TempDevice device;
        // One start pipe is shared by all programs, and each program has its own result pipe, so
        // the blobs cannot mix.
        int start[2], sealed[kPrograms][2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t pids[kPrograms];
        for (int p = 0; p < kPrograms; ++p) {
            ASSERT_EQ(::pipe(sealed[p]), 0);
            pids[p] = ::fork();
            ASSERT_GE(pids[p], 0);
            // The child leaves through _exit on every path, so it never continues the parent's
            // loop or runs its destructors. It must close its own copy of the start pipe's write
            // end first, or its read below would never see end of file.
            if (pids[p] == 0) {
                // Every program waits for the others, then seals at once.
                ::close(start[1]);
                char go;
                // Nothing is ever written to the start pipe, so a normal release returns 0. Only a
                // negative result is an error, reported as exit code 2.
                if (::read(start[0], &go, 1) < 0) ::_exit(2);
                const std::string value = "secret of program " + std::to_string(p);
                std::vector<std::uint8_t> blob;
                if (!plat::ProtectData(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), &blob))
                    ::_exit(3);
                const bool sent = ::write(sealed[p][1], blob.data(), blob.size()) == static_cast<ssize_t>(blob.size());
                ::_exit(sent ? 0 : 4);
            }
            ::close(sealed[p][1]);
        }
        ::close(start[0]);
        ::close(start[1]);  // the start signal: end of file for all at once
        // Each result is read before its program is waited for, so a child can't stay blocked on a
        // full pipe while the parent waits for it to exit.
        for (int p = 0; p < kPrograms; ++p) {
            std::vector<std::uint8_t> blob(512);
            std::size_t got = 0;
            // The loop ends at end of file, which arrives because the parent closed its write end
            // right after the fork, before the next child could inherit it. It also ends once the
            // 512 bytes are full, as a read of zero bytes returns 0, so a blob has to fit in that
            // buffer.
            for (ssize_t r; (r = ::read(sealed[p][0], blob.data() + got, blob.size() - got)) > 0;)
                got += static_cast<std::size_t>(r);
            ::close(sealed[p][0]);
            int status = -1;
            ASSERT_EQ(::waitpid(pids[p], &status, 0), pids[p]);
            // The exit code names the step that failed: 2 for the start signal, 3 for sealing, 4
            // for a short write.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "program " << p << " status " << status;
            // Cuts the buffer to the bytes received, since the length passed for opening has to be
            // the blob's own.
            blob.resize(got);
            std::vector<std::uint8_t> plain;
            // The parent opens all four values after the race. Had two programs sealed with
            // different keys, at least one value would fail here.
            ASSERT_TRUE(plat::UnprotectData(blob.data(), blob.size(), &plain)) << "round " << round << " program " << p;
            EXPECT_EQ(std::string(plain.begin(), plain.end()), "secret of program " + std::to_string(p));
        }
        // Only the key is left in the store: no program's temporary file stays behind.
        EXPECT_EQ(kivotest::ListTree(plat::DeviceStoreDir()), std::vector<std::string>{"dataprotect.key"});
    }
}

// Published PBKDF2-HMAC-SHA256 vectors, and the arguments the digest refuses.
TEST(DataProtect, DigestMatchesKnownVectorsAndRefusesBadArguments) {
    const auto* password = reinterpret_cast<const std::uint8_t*>("password");
    const auto* salt = reinterpret_cast<const std::uint8_t*>("salt");
    struct Case {
        std::uint32_t iterations;
        const char* hex;
    } cases[] = {
        {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const Case& c : cases) {
        std::uint8_t out[32] = {};
        // The lengths 8 and 4 leave out the terminating zeros of "password" and "salt"; counting
        // them would give other digests.
        ASSERT_TRUE(plat::DeriveDigest(password, 8, salt, 4, c.iterations, out, sizeof out)) << c.iterations;
        EXPECT_EQ(Hex(out, sizeof out), c.hex) << c.iterations;
    }
    std::uint8_t out[32];
    // Filled with 0xAA so that the zeros expected after the refusal can only have been written by
    // the call.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_FALSE(plat::DeriveDigest(password, 8, salt, 4, 0, out, sizeof out));
    EXPECT_EQ(Hex(out, 4), "00000000");  // a refusal leaves no half-made digest behind
    // A null password is refused only together with a length above zero; with length 0 it is
    // accepted further down. The next calls each spoil one other argument: no output length, one
    // byte past the maximum, and no output buffer.
    EXPECT_FALSE(plat::DeriveDigest(nullptr, 8, salt, 4, 1, out, sizeof out));
    EXPECT_FALSE(plat::DeriveDigest(password, 8, salt, 4, 1, out, 0));
    EXPECT_FALSE(plat::DeriveDigest(password, 8, salt, 4, 1, out, plat::kDigestMaxBytes + 1));
    EXPECT_FALSE(plat::DeriveDigest(password, 8, salt, 4, 1, nullptr, 32));
    // An empty password and salt still give a digest.
    EXPECT_TRUE(plat::DeriveDigest(nullptr, 0, nullptr, 0, 1, out, sizeof out));

    std::uint8_t a[16] = {}, b[16] = {};
    ASSERT_TRUE(plat::RandomBytes(a, sizeof a));
    ASSERT_TRUE(plat::RandomBytes(b, sizeof b));
    // Two independent 16-byte draws are equal with a chance of about 1 in 2^128, so this also
    // shows that RandomBytes fills the buffers with differing data.
    EXPECT_FALSE(plat::SecureEqual(a, b, sizeof a));
    std::memcpy(b, a, sizeof a);
    EXPECT_TRUE(plat::SecureEqual(a, b, sizeof a));
    // Changing only the last byte shows that the comparison runs to the end of the buffer.
    b[15] ^= 1;
    EXPECT_FALSE(plat::SecureEqual(a, b, sizeof a));
    EXPECT_FALSE(plat::SecureEqual(a, nullptr, sizeof a));
}

TEST(CodePage, Windows1252BothWays) {
    struct Case {
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {u"plain ASCII", "plain ASCII"},
        {u"caf\u00E9 \u00FF", "caf\xE9 \xFF"},
        {u"\u20AC \u2122 \u0153 \u0178", "\x80 \x99 \x9C \x9F"},
        {u"\u0081\u008D", "\x81\x8D"},  // the unused bytes keep their C1 controls
    };
    for (const auto& c : cases) {
        char out[32] = {};
        // Length -1 means up to and including the terminator, which is counted in the result:
        // "plain ASCII" has 11 characters and gives 12. The way back names CP_1252 instead of
        // CP_ACP, so both must select the same table.
        const auto n = plat::WideCharToMultiByte(plat::CP_ACP, c.wide.c_str(), -1, out, sizeof out);
        EXPECT_EQ(n, static_cast<std::int32_t>(c.narrow.size() + 1));
        EXPECT_EQ(std::string(out), c.narrow);
        char16_t back[32] = {};
        EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_1252, c.narrow.c_str(), -1, back, 32), n);
        EXPECT_EQ(std::u16string(back), c.wide);
    }
    char out[4];
    // With an explicit length of 1 no terminator is written or counted, so one byte of room is
    // enough. A character the code page lacks becomes a question mark.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, u"\u4E2D", 1, out, 1), 1);
    EXPECT_EQ(out[0], '?');
    // "toolong" needs 7 bytes plus the terminator. Four bytes of room give 0, while a null buffer
    // of size 0 asks for the needed size and gets 8.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, u"toolong", -1, out, sizeof out), 0);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, u"toolong", -1, nullptr, 0), 8);
    // Code page 437 is refused with 0, even though the text would fit; UTF-8 is accepted and gives
    // 2, the letter and its terminator.
    EXPECT_EQ(plat::WideCharToMultiByte(437, u"x", -1, out, sizeof out), 0);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, u"x", -1, out, sizeof out), 2);
}

}  // namespace
