/*
 * Tests that a generated cover depends on a product's identifier and accent. The identifier hashes
 * into a phase, and the accent parses into a tint or falls back to gold. Equal inputs paint equal
 * pictures. GeneratedCover::picture keeps one image per product, accent, size and scale, shared by
 * cacheKey while none of those change.
 */
#include "RuvaviRA/visual/GeneratedCover.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

Product product(std::string id, std::optional<std::string> accent)
{
    // Every other field is the same for all the products built here, so only the identifier and
    // the accent differ between them.
    Product result{std::move(id), "Name", "", "", "", ProductStatus::available(), ProductVirodo::paid(), {}};
    result.accentColor = std::move(accent);
    return result;
}

QImage cover(const Product& of, QSize size = {270, 152})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    GeneratedCover::paint(painter, QRectF(QPointF(), size), of);
    return image;
}

TEST(GeneratedCoverTest, HashesTheIdentifierIntoAPhase)
{
    struct Case {
        std::string id;
        int hash;
        double phase;
    };
    // The expected values fit hash = (hash × 31 + scalar) reduced mod 10000 at each step and phase
    // = hash / 10000 × 2π: for "abc", 97 × 31 + 98 = 3105, then 3105 × 31 + 99 = 96354, which
    // leaves 6354 and a phase of 3.99233.
    const Case cases[] = {
        {"abc", 6354, 3.99233},     // 97, 3105, 96354 mod 10000
        {"artwork", 4148, 2.60627}, // every cover of the command line
        {"", 0, 0},
        {"a", 97, 0.06095},
        {"\u00e9", 233, 0.14640},      // one scalar, not its two UTF-8 bytes
        {"\U0001F3B9", 7929, 4.98194}, // 127929 mod 10000: a scalar beyond 16 bits, not two UTF-16 halves
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 3680, 2.31221}, // long: stays below 10000 throughout
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GeneratedCover::identifierHash(c.id), c.hash) << c.id;
        EXPECT_NEAR(GeneratedCover::phase(c.id), c.phase, 1e-4) << c.id;
        // Since the hash stays below 10000, the phase lies in [0, 2π) for every identifier.
        EXPECT_GE(GeneratedCover::phase(c.id), 0);
        EXPECT_LT(GeneratedCover::phase(c.id), 2 * 3.14159265358979);
    }
}

TEST(GeneratedCoverTest, TakesTheAccentOrGold)
{
    const QColor dodger = colorFromHex(0x1E90FF);
    struct Case {
        std::optional<std::string> accent;
        QColor tint;
    };
    // The accent parses as exactly six hex digits in either case, after any leading spaces and any
    // number of # signs; three, five or seven digits, a colour name, or no accent at all give
    // gold.
    const Case cases[] = {
        {"1E90FF", dodger},
        {"1e90ff", dodger},
        {"#1E90FF", dodger},
        {"###1E90FF", dodger},
        {"  1E90FF", dodger},
        {"1E9", Theme::gold()},
        {"1E90F", Theme::gold()},
        {"1E90FF0", Theme::gold()},
        {std::nullopt, Theme::gold()},
        {"dodgerblue", Theme::gold()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneratedCover::tint(c.accent), c.tint) << c.accent.value_or("(none)");
}

TEST(GeneratedCoverTest, IsTheSamePictureForTheSameProductOnly)
{
    const QImage first = cover(product("abc", "1E90FF"));
    EXPECT_EQ(first, cover(product("abc", "#1e90ff")));
    EXPECT_NE(first, cover(product("abd", "1E90FF")));
    EXPECT_NE(first, cover(product("abc", "FF901E")));
    // An accent that does not parse paints exactly like a missing one, since both take gold.
    EXPECT_EQ(cover(product("abc", "blue")), cover(product("abc", std::nullopt)));
}

TEST(GeneratedCoverTest, KeepsOnePicturePerProductAccentAndSize)
{
    // The kept picture is the painted one, shared while nothing that shapes it changes.
    const Product first = product("com.example.one", "#3366CC");
    const QImage kept = GeneratedCover::picture({270, 152}, 1, first);
    // The kept image is converted before comparing, so only its pixels, not its format, must match
    // the freshly painted cover.
    EXPECT_EQ(kept.convertToFormat(QImage::Format_ARGB32_Premultiplied), cover(first));
    EXPECT_EQ(GeneratedCover::picture({270, 152}, 1, first).cacheKey(), kept.cacheKey());

    const Product recoloured = product("com.example.one", "#CC3366");
    // At scale 2 the 540 by 304 device pixels still span 270 by 152 points, yet this is a
    // different kept image from the scale 1 one.
    const QImage twice = GeneratedCover::picture({540, 304}, 2, first);
    EXPECT_EQ(twice.deviceIndependentSize(), QSizeF(270, 152));
    for (const QImage& other :
         {GeneratedCover::picture({270, 152}, 1, recoloured), twice, GeneratedCover::picture({271, 152}, 1, first),
          GeneratedCover::picture({270, 152}, 1, product("com.example.two", "#3366CC"))})
        EXPECT_NE(other.cacheKey(), kept.cacheKey());
}

TEST(GeneratedCoverTest, FillsTheFrameWithTheDarkGroundAndTheGlowInTheAccent)
{
    const QImage image = cover(product("abc", "FF0000"), {400, 200});
    // Every pixel is painted and opaque.
    for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 199), QPoint(399, 199)})
        EXPECT_EQ(image.pixelColor(corner).alpha(), 255);
    // At the glow's centre red prevails over the blue-black ground; far from it the ground is dark blue.
    const QColor glow = image.pixelColor(312, 56);
    EXPECT_GT(glow.red(), glow.blue());
    const QColor ground = image.pixelColor(2, 2);
    EXPECT_LT(ground.red(), ground.blue());
    // The shade darkens the bottom edge below the ground's top.
    EXPECT_LT(image.pixelColor(2, 198).lightness(), ground.lightness());
}

} // namespace
} // namespace virodo
