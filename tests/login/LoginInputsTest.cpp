// The user-name rule, the logon buffers and the pictures of the verification code.

#include "login/LoginInputs.h"

#include "login/VerifyPicture.h"
#include "platform/Text.h"
#include "tests/ui/QtTestApp.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(UserNameRule, AdmitsTheListedCharactersAndNeverTwoHyphens) {
    struct Case {
        std::u16string name;
        bool valid;
    };
    const Case cases[] = {
        {u"Dora_1980", true},
        {u"a~`!@^*()-=_+|[]{};:,.z", true},
        {u"a-b-c", true},
        {u"a--b", false},
        {u"--", false},
        {u"with blank", false},
        {u"quote\"", false},
        {u"apos'", false},
        {u"slash/", false},
        {u"back\\slash", false},
        {u"percent%", false},
        {u"dollar$", false},
        {u"hash#", false},
        {u"amp&", false},
        {u"angle<", false},
        {u"question?", false},
        {u"\u00e9t\u00e9", false},
        {u"\u5f20\u4e09", false},
    };
    // EXPECT_EQ records a failure and goes on, so one run reports each name that is judged
    // wrongly, printed as UTF-8.
    for (const Case& c : cases) {
        EXPECT_EQ(login::IsValidUserName(c.name), c.valid) << platform::WideToUtf8(c.name);
    }
}

TEST(LogonBuffers, CutBeforeTheFirstCharacterThatDoesNotFitWhole) {
    // 200 three-byte characters: 85 fit in 255 bytes.
    const std::u16string name(200, u'\u5f20');
    const std::string bytes = login::ToUtf8Buffer(name);
    EXPECT_EQ(bytes.size(), 255u);
    // The size alone would also fit other encodings; these three bytes are the UTF-8 form of the
    // character U+5F20.
    EXPECT_EQ(bytes.substr(0, 3), "\xe5\xbc\xa0");
    // Two-byte characters: 127 fit, the 128th would need bytes 255 and 256.
    EXPECT_EQ(login::ToUtf8Buffer(std::u16string(200, u'\u00e9')).size(), 254u);
    // Short input comes back at its own length: the comparison includes the size, so padding or a
    // trailing zero byte would fail here.
    EXPECT_EQ(login::ToUtf8Buffer(u"pw"), "pw");
    EXPECT_EQ(login::ToUtf8Buffer(u""), "");
}

TEST(VerifyPicture, PlaceholderIsAWhite64By16BitmapOf2102Bytes) {
    ui_test::App();
    const std::vector<std::uint8_t> bitmap = login::BuildPlaceholderPicture();
    // ASSERT stops the test on a wrong size, because the checks below index the bytes directly and
    // would read past the end of a shorter vector. The size is 14 + 40 header bytes, 256 * 4
    // palette bytes and 64 * 16 pixel bytes.
    ASSERT_EQ(bitmap.size(), 2102u);
    EXPECT_EQ(bitmap[0], 'B');
    EXPECT_EQ(bitmap[1], 'M');
    // Puts four bytes together with the lowest first, whatever the byte order of the host: 2102 is
    // 0x0836, stored as 36 08 00 00.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{bitmap[at]} | std::uint32_t{bitmap[at + 1]} << 8 |
               std::uint32_t{bitmap[at + 2]} << 16 | std::uint32_t{bitmap[at + 3]} << 24;
    };
    EXPECT_EQ(u32(2), 2102u);
    EXPECT_EQ(u32(10), 1078u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 64u);
    EXPECT_EQ(u32(22), 16u);
    EXPECT_EQ(u32(34), 1024u);
    EXPECT_EQ(u32(38), 9600u);
    EXPECT_EQ(u32(42), 9600u);
    // A colour count of zero means the full palette in a BMP, which is why the pixels start at
    // 1078 = 54 + 1024.
    EXPECT_EQ(u32(46), 0u);
    // Palette entry 7: blue 7, green 7, red 255.
    EXPECT_EQ(bitmap[54 + 28], 7);
    // The palette follows the two headers at 54 with four bytes an entry, so entry 7 starts 28
    // bytes in.
    EXPECT_EQ(bitmap[54 + 29], 7);
    EXPECT_EQ(bitmap[54 + 30], 255);

    QImage image;
    ASSERT_TRUE(image.loadFromData(bitmap.data(), static_cast<int>(bitmap.size()), "BMP"));
    EXPECT_EQ(image.size(), QSize(64, 16));
    // Opposite corners, so a picture with missing or shifted rows does not pass on its first pixel
    // alone.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(63, 15), QColor(255, 255, 255));
}

TEST(VerifyPicture, TheBlockHoldsPicturesUpTo3126Bytes) {
    EXPECT_TRUE(login::FitsPictureBlock(1));
    EXPECT_TRUE(login::FitsPictureBlock(3126));
    EXPECT_FALSE(login::FitsPictureBlock(3127));
    EXPECT_FALSE(login::FitsPictureBlock(0));
    EXPECT_FALSE(login::FitsPictureBlock(-1));
}

} // namespace
