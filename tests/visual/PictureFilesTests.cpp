/*
 * Checks PictureFiles::encodePNG at its fast effort. Each pattern image is written to a file under
 * the test's temporary home, read back by the separate PNGPixels reader and compared pixel by
 * pixel in straight RGBA. A device that is not open must make the encoder fail, yet still take a
 * later write once opened.
 */
#include "RuvaviRA/visual/PictureFiles.h"

#include <string>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include "support/PNGPixels.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

using testing::Pixel;
using testing::PNGPixels;

// Every pixel a different colour, with alpha where the format has it, so that a row or a channel out of
// place shows.
QImage pattern(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 7 % 256, y * 13 % 256, (x + y) * 5 % 256, 255 - (x * y) % 200));
    return image.convertToFormat(format);
}

// The fixture supplies home, whose tmp() directory receives the written files.
class PictureFilesTest : public testing::TempHomeTest { };

TEST_F(PictureFilesTest, EncodesFastPNGsThatAnyReaderReadsBackWhole)
{
    struct Case {
        const char* name;
        QSize size;
        QImage::Format format;
    };
    const Case cases[] = {
        {"opaque", {37, 11}, QImage::Format_RGB32},
        {"premultiplied alpha", {16, 9}, QImage::Format_ARGB32_Premultiplied},
        {"straight alpha", {5, 40}, QImage::Format_ARGB32},
        {"grey", {9, 9}, QImage::Format_Grayscale8},
        {"one pixel", {1, 1}, QImage::Format_RGB32},
        // Deflated in several bands of rows side by side, which must join into one stream.
        {"many bands, opaque", {1220, 800}, QImage::Format_RGB32},
        {"many bands, alpha", {333, 1501}, QImage::Format_ARGB32},
    };
    for (const auto& c : cases) {
        const QImage image = pattern(c.size, c.format);
        const auto file = home.tmp() / (std::string(c.name) + ".png");
        QFile output(QString::fromStdString(file.string()));
        ASSERT_TRUE(output.open(QIODevice::WriteOnly));
        ASSERT_TRUE(PictureFiles::encodePNG(image, output, PictureFiles::PNGEffort::fast)) << c.name;
        output.close();

        const PNGPixels png(file);
        ASSERT_EQ(QSize(png.width(), png.height()), c.size) << c.name;
        // The expected pixels come from the converted pattern, so RGB32 cases expect alpha 255 and
        // the grey case expects grey channels, not the ARGB pattern's colours.
        const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x) {
                const QColor colour = straight.pixelColor(x, y);
                const Pixel expected{std::uint8_t(colour.red()), std::uint8_t(colour.green()),
                                     std::uint8_t(colour.blue()), std::uint8_t(colour.alpha())};
                // ASSERT stops at the first wrong pixel, so a shifted row reports one place rather
                // than thousands.
                ASSERT_EQ(png.at(x, y), expected) << c.name << " at " << x << ", " << y;
            }
    }
}

TEST_F(PictureFilesTest, AFastPNGThatCannotBeWrittenFails)
{
    QBuffer closed;
    const QImage image = pattern({20, 20}, QImage::Format_RGB32);
    // The QBuffer has never been opened, so nothing can be written; a null image fails as well.
    EXPECT_FALSE(PictureFiles::encodePNG(image, closed, PictureFiles::PNGEffort::fast));
    EXPECT_FALSE(PictureFiles::encodePNG(QImage(), closed, PictureFiles::PNGEffort::fast));
    // The device still takes a later, whole picture.
    ASSERT_TRUE(closed.open(QIODevice::WriteOnly));
    EXPECT_TRUE(PictureFiles::encodePNG(image, closed, PictureFiles::PNGEffort::fast));
    // Qt's own PNG decoder reads the result back; comparing as RGB32 ignores the alpha that the
    // opaque source never had.
    EXPECT_EQ(QImage::fromData(closed.data(), "PNG").convertToFormat(QImage::Format_RGB32), image);
}

} // namespace
} // namespace virodo
