#include "tools/sim/VerifyPicture.h"

#include "tests/sim/SimTestSupport.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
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

// Every code, drawn with many shifts of its digits: the ink stays inside the picture with a blank border
// of four columns left and right and a row above and below, within the 18 rows the login dialog shows, and
// the picture still reads as its code.
TEST(VerifyPicture, EveryCodeStaysClearOfThePicturesEdges) {
    int worstLeft = sim::kPictureWidth;
    int worstRight = -1;
    for (int number = 0; number <= 9999; ++number) {
        const std::string code = QString::number(number).rightJustified(4, QLatin1Char('0')).toStdString();
        for (const std::uint32_t seed : {static_cast<std::uint32_t>(number), 7919u * number + 1}) {
            const auto file = sim::BuildVerifyPicture(code, seed);
            ASSERT_TRUE(file.has_value()) << code;
            QImage image;
            ASSERT_TRUE(image.loadFromData(file->data(), static_cast<int>(file->size()), "BMP")) << code;
            const QRgb ink = image.color(sim::kInkIndex);
            QRect inked;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) == ink) {
                        inked |= QRect(x, y, 1, 1);
                    }
                }
            }
            worstLeft = std::min(worstLeft, inked.left());
            worstRight = std::max(worstRight, inked.right());
            ASSERT_GE(inked.left(), 4) << code << " seed " << seed;
            ASSERT_LE(inked.right(), sim::kPictureWidth - 1 - 4) << code << " seed " << seed;
            ASSERT_GE(inked.top(), 1) << code << " seed " << seed;
            ASSERT_LE(inked.bottom(), 16) << code << " seed " << seed;
            if (number % 37 == 0) {
                ASSERT_EQ(simtest::ReadPictureCode(*file), std::optional<std::string>(code))
                    << "seed " << seed;
            }
        }
    }
    // The shifts were really tried out to their ends: digits at the left and right borders.
    EXPECT_EQ(worstLeft, 4);
    EXPECT_GE(worstRight, sim::kPictureWidth - 1 - 5);
}

TEST(VerifyPicture, RefusesAnythingButFourDigits) {
    for (const char* code : {"", "123", "12345", "12a4", " 123"}) {
        EXPECT_FALSE(sim::BuildVerifyPicture(code, 1).has_value()) << '"' << code << '"';
    }
}

} // namespace
