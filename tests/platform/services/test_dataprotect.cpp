// Sealed secrets and the system code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/codepage.h"
#include "plat/dataprotect.h"

namespace {

TEST(DataProtect, SealsAndOpensAndRefusesChangedBlobs) {
    const std::string secret = "gprs-password";
    std::vector<std::uint8_t> sealed, again;
    ASSERT_TRUE(plat::ProtectData(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), &sealed));
    ASSERT_TRUE(plat::ProtectData(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), &again));
    EXPECT_NE(sealed, again);  // a fresh nonce each time
    EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(secret), std::string::npos);
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(plat::UnprotectData(sealed.data(), sealed.size(), &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);

    for (std::size_t i : {std::size_t{0}, std::size_t{5}, sealed.size() - 1}) {
        auto changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(plat::UnprotectData(changed.data(), changed.size(), &plain)) << i;
    }
    EXPECT_FALSE(plat::UnprotectData(sealed.data(), 10, &plain));
    EXPECT_FALSE(plat::UnprotectData(nullptr, 0, &plain));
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
        const auto n = plat::WideCharToMultiByte(plat::CP_ACP, c.wide.c_str(), -1, out, sizeof out);
        EXPECT_EQ(n, static_cast<std::int32_t>(c.narrow.size() + 1));
        EXPECT_EQ(std::string(out), c.narrow);
        char16_t back[32] = {};
        EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_1252, c.narrow.c_str(), -1, back, 32), n);
        EXPECT_EQ(std::u16string(back), c.wide);
    }
    char out[4];
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, u"\u4E2D", 1, out, 1), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, u"toolong", -1, out, sizeof out), 0);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, u"toolong", -1, nullptr, 0), 8);
    EXPECT_EQ(plat::WideCharToMultiByte(437, u"x", -1, out, sizeof out), 0);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, u"x", -1, out, sizeof out), 2);
}

}  // namespace
