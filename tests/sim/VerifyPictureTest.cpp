/*
 * Checks the verification picture from both ends: the raw bytes of the file that is built, and the
 * digits that can be read back out of the drawn image. Reading goes through
 * simtest::ReadPictureCode, so a digit passes when that decoder recognises it. A code that is not
 * exactly four digits must give no picture at all.
 */
#include "tools/sim/VerifyPicture.h"

#include "tests/sim/SimTestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(VerifyPicture, IsA64By32PalettisedBitmapFileShowingItsCode) {
    struct Case {
        const char* code;
        std::uint32_t seed;
    };
    const Case cases[] = {{"0000", 1}, {"1234", 2}, {"9876", 3}, {"1111", 4}, {"5072", 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto file = sim::BuildVerifyPicture(c.code, c.seed);
        ASSERT_TRUE(file.has_value());
        // The size the client reserves for the picture, and the file header's own fields.
        ASSERT_EQ(file->size(), 3126u);
        EXPECT_EQ((*file)[0], 'B');
        EXPECT_EQ((*file)[1], 'M');
        EXPECT_EQ(simtest::Int(*file, 2), 3126);
        // Pixels start after the 14-byte file header, the 40-byte info header and 256 palette
        // entries of 4 bytes: 14 + 40 + 1024 = 1078. Adding 64 * 32 one-byte pixels gives 3126.
        EXPECT_EQ(simtest::Int(*file, 10), 1078);
        EXPECT_EQ(simtest::Int(*file, 14), 40);

        QImage image;
        ASSERT_TRUE(image.loadFromData(file->data(), static_cast<int>(file->size()), "BMP"));
        EXPECT_EQ(image.width(), 64);
        EXPECT_EQ(image.height(), 32);
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_EQ(image.colorCount(), 256);
        EXPECT_EQ(simtest::ReadPictureCode(*file), std::optional<std::string>(c.code));
    }
}

TEST(VerifyPicture, TwoPicturesOfOneCodeDifferButReadTheSame) {
    auto first = sim::BuildVerifyPicture("4821", 10);
    // The seed is the sole difference between the two calls.
    auto second = sim::BuildVerifyPicture("4821", 11);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(simtest::ReadPictureCode(*second), std::optional<std::string>("4821"));
}

TEST(VerifyPicture, RefusesAnythingButFourDigits) {
    for (const char* code : {"", "123", "12345", "12a4", " 123"}) {
        EXPECT_FALSE(sim::BuildVerifyPicture(code, 1).has_value()) << '"' << code << '"';
    }
}

} // namespace
