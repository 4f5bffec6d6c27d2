// The settings screens' small helpers: address and port checks, trimming, density scaling and
// the bold label font.
#include <gtest/gtest.h>

#include <string>

#include "app_settings_context.h"
#include "plat/controls.h"
#include "plat/font.h"
#include "plat/screen.h"
#include "settings_util.h"

namespace {

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

struct SettingsUtilScreen : ::testing::Test {
    void TearDown() override {
        plat::ScreenConfigure(plat::kDefaultScreenWidth, plat::kDefaultScreenHeight, plat::kDefaultDpi);
        Settings_Context().dpiX = 0;
        Settings_Context().dpiY = 0;
    }
};

}  // namespace

TEST(SettingsUtilAddress, NormaliseAndCheck) {
    struct Case {
        const char16_t* text;
        const char* normalised;
        std::int32_t valid;
    } cases[] = {
        {u"192.168.001.010", "192.168.1.10", 1},
        {u"1..2", "1.0.2", 0},
        {u"000", "0", 0},
        {u"", "", 0},
        {u"0.1.2.3", "0.1.2.3", 0},
        {u"1.2.3", "1.2.3", 0},
        {u"1.2.3.4.5", "1.2.3.4.5", 0},
        {u"256.1.1.1", "256.1.1.1", 0},
        {u"10.0.0.1", "10.0.0.1", 1},
        {u"010.000.000.001", "10.0.0.1", 1},
        {u"1.2.3.", "1.2.3.", 1},  // the trailing part is empty and counts as 0
        {u".1.2.3", "0.1.2.3", 0},
        {u"255.255.255.255", "255.255.255.255", 1},
        {u"1.2.3.1000", "1.2.3.1000", 0},
        {u"1.2.3.0001", "1.2.3.1", 1},
        {u"1.2.x.4", "1.2.x.4", 0},
        {u"1.2.\u0663.4", "1.2.?.4", 0},
        {u"1...", "1.0.0.", 1},
        {u"1.2.3.4.....", "1.2.3.4.0.0.0.0", 0},  // cut to 15 characters
        {u"0001.0002.0003.0004", "1.2.3.4", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        char16_t buf[32] = {};
        std::char_traits<char16_t>::copy(buf, c.text, std::char_traits<char16_t>::length(c.text));
        IpAddr_Normalize(buf);
        EXPECT_EQ(Narrow(buf), c.normalised);
        std::char_traits<char16_t>::copy(buf, c.text, std::char_traits<char16_t>::length(c.text) + 1);
        EXPECT_EQ(IpAddr_IsValid(buf), c.valid);
    }
    // Growing text never runs past the buffer it is given.
    char16_t small[5] = u"1..2";
    IpAddr_Normalize(small, 5);
    EXPECT_EQ(Narrow(small), "1.0.");
    IpAddr_Normalize(nullptr);
    EXPECT_EQ(IpAddr_IsValid(nullptr), 0);

    for (auto [port, valid] : {std::pair{0u, 0}, {1u, 1}, {65535u, 1}, {65536u, 0}, {0xFFFFFFFFu, 0}})
        EXPECT_EQ(Port_IsValid(port), valid) << port;
}

TEST(SettingsUtilText, TrimTrailingSpace) {
    struct Case {
        const char16_t* text;
        const char16_t* trimmed;
    } cases[] = {
        {u"a b  ", u"a b"}, {u"   ", u""}, {u"", u""}, {u" a", u" a"}, {u"a\t\r\n", u"a"},
        {u"a\u00A0\u3000", u"a"}, {u"a b", u"a b"},
    };
    for (const auto& c : cases) {
        std::u16string s = c.text;
        Text_TrimTrailingSpace(s.data());
        EXPECT_EQ(std::u16string(s.c_str()), c.trimmed);
    }
    Text_TrimTrailingSpace(nullptr);
}

TEST_F(SettingsUtilScreen, ScalesByTheDensityReadOnce) {
    struct Case {
        std::int32_t dpi;
        std::int32_t value;
        std::int32_t scaled;
    } cases[] = {
        {96, 21, 21}, {96, -4, -4}, {192, 21, 42}, {192, 0, 0}, {144, 3, 4}, {144, -3, -4}, {120, 25, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        plat::ScreenConfigure(plat::kDefaultScreenWidth, plat::kDefaultScreenHeight, c.dpi);
        Settings_Context().dpiX = 0;
        Settings_Context().dpiY = 0;
        EXPECT_EQ(Dlg_ScaleX(c.value), c.scaled);
        EXPECT_EQ(Dlg_ScaleY(c.value), c.scaled);
    }
    // Read once: a later change of the screen does not move the layout.
    plat::ScreenConfigure(plat::kDefaultScreenWidth, plat::kDefaultScreenHeight, 96);
    EXPECT_EQ(Dlg_ScaleX(100), 125);
    EXPECT_EQ(Dlg_ScaleX(2147483647), 2147483647);
}

TEST(SettingsUtilFont, BoldLikeTheWindowsFont) {
    plat::RegisterControlClasses();
    plat::HWND label = plat::CreateWindowEx(0, plat::kStaticClass, u"Cache", 0, 0, 0, 80, 20, nullptr,
                                            0, nullptr, nullptr);
    ASSERT_NE(label, nullptr);
    plat::LOGFONT lf{};
    lf.lfHeight = -13;
    lf.lfWeight = plat::FW_NORMAL;
    lf.lfItalic = 1;
    lf.lfCharSet = plat::DEFAULT_CHARSET;
    lf.lfPitchAndFamily = plat::VARIABLE_PITCH | plat::FF_SWISS;
    std::char_traits<char16_t>::copy(lf.lfFaceName, u"Tahoma", 7);
    plat::HFONT font = plat::CreateFontIndirect(&lf);
    ASSERT_NE(font, nullptr);
    plat::SendMessage(label, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(font), 0);

    plat::HFONT bold = Dlg_CreateBoldFont(label);
    ASSERT_NE(bold, nullptr);
    plat::LOGFONT got{};
    ASSERT_TRUE(plat::GetFontDescription(bold, &got));
    EXPECT_EQ(got.lfHeight, -13);
    EXPECT_EQ(got.lfWeight, plat::FW_BOLD);
    EXPECT_EQ(got.lfItalic, 1);
    EXPECT_EQ(got.lfUnderline, 0);
    EXPECT_EQ(got.lfPitchAndFamily, plat::VARIABLE_PITCH | plat::FF_SWISS);
    EXPECT_EQ(std::u16string(got.lfFaceName), u"Tahoma");
    plat::DeleteObject(bold);

    // A window without a font of its own: the system font made bold.
    plat::SendMessage(label, plat::WM_SETFONT, 0, 0);
    bold = Dlg_CreateBoldFont(label);
    ASSERT_NE(bold, nullptr);
    ASSERT_TRUE(plat::GetFontDescription(bold, &got));
    EXPECT_EQ(got.lfWeight, plat::FW_BOLD);
    plat::DeleteObject(bold);
    plat::DestroyWindow(label);
    plat::DeleteObject(font);
}
