/*
 * Tests the theme's colour and font helpers. These cover parsing strict six-digit hexadecimal
 * colours, building colours from 24-bit values with a separate opacity, and spreading gradient
 * stops over a rectangle. They also check fonts made at fractional pixel sizes and continuous or
 * capsule rounded rectangles. describe turns colours into "#RRGGBB@alpha" text so that failures
 * are easy to read.
 */
#include "RuvaviRA/visual/Theme.h"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QString>

namespace virodo {
namespace {

// The colour's components as #RRGGBB and its opacity, for readable failures.
std::optional<std::string> describe(const std::optional<QColor>& colour)
{
    // An unparsed colour stays empty, so it can be compared with an expected nullopt.
    if (!colour)
        return std::nullopt;
    // Rounding alpha to thousandths hides the small error in QColor's stored alpha, so 0.45 prints
    // as "0.45".
    return (colour->name(QColor::HexRgb).toUpper()
            + QStringLiteral("@%1").arg(std::round(colour->alphaF() * 1000) / 1000))
        .toStdString();
}

TEST(ThemeTest, ReadsSixHexadecimalDigitsAndNothingElse)
{
    struct Case {
        QString text;
        std::optional<std::string> colour;
    };
    // Horizontal spaces around the text are trimmed, including no-break and ideographic spaces,
    // and extra leading '#' signs are accepted. Line breaks, inner spaces, other lengths and
    // full-width digits are rejected. A single leading sign is read as a digit, so "+ABCDE" gives
    // #0ABCDE, but a minus sign passes only before a value of zero.
    const Case cases[] = {
        {u"#D4AA5A"_qs, "#D4AA5A@1"},
        {u"d4aa5a"_qs, "#D4AA5A@1"},
        {u"  #D4AA5A\t"_qs, "#D4AA5A@1"},
        {u"\td4aa5a "_qs, "#D4AA5A@1"},
        {u"\u00A0#D4AA5A\u3000"_qs, "#D4AA5A@1"}, // other horizontal space separators
        {u"##D4AA5A"_qs, "#D4AA5A@1"},
        {u"#D4AA5A\n"_qs, std::nullopt}, // a line break is not trimmed
        {u"\r\nD4AA5A"_qs, std::nullopt},
        {u"# D4AA5A"_qs, std::nullopt},
        {u""_qs, std::nullopt},
        {u"#"_qs, std::nullopt},
        {u"#FFF"_qs, std::nullopt},
        {u"#D4AA5A0"_qs, std::nullopt},
        {u"#FF000080"_qs, std::nullopt},
        {u"0xD4AA5A"_qs, std::nullopt},
        {u"12G4AA"_qs, std::nullopt},
        {u"D4AA5\u00C9"_qs, std::nullopt},
        {u"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16"_qs, std::nullopt}, // full-width digits are not hexadecimal
        {u"+ABCDE"_qs, "#0ABCDE@1"},                                // one leading sign stands in for a digit
        {u"-00000"_qs, "#000000@1"},
        {u"-00001"_qs, std::nullopt},
        {u"-ABCDE"_qs, std::nullopt},
        {u"++ABCD"_qs, std::nullopt},
        {u"+-0000"_qs, std::nullopt},
        {u"#000000"_qs, "#000000@1"},
        {u"#FFFFFF"_qs, "#FFFFFF@1"},
        {u"1E90FF"_qs, "#1E90FF@1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(colorFromHexString(c.text)), c.colour) << c.text.toStdString();
}

TEST(ThemeTest, BuildsColoursFromTwentyFourBitsAndKeepsOpacityApart)
{
    // The top byte of the 32-bit value is dropped, and opacity comes only from the second
    // argument.
    EXPECT_EQ(describe(colorFromHex(0xFF0B1528, 0.5)), "#0B1528@0.5");
    EXPECT_EQ(colorFromHexString(u"d4aa5a"), Theme::gold());
    EXPECT_EQ(describe(Theme::glassTint()), "#0E1B33@0.45");
    EXPECT_EQ(describe(Theme::hairline()), "#FFFFFF@0.08");
    EXPECT_EQ(describe(Theme::hairlineStrong()), "#FFFFFF@0.15");
    EXPECT_EQ(describe(Theme::onGold()), "#1D1408@1");
}

TEST(ThemeTest, SpreadsGradientStopsEvenlyOverTheRectangle)
{
    // The gradient runs down the rectangle's horizontal centre: x is 10 + 100 / 2 = 60, and y goes
    // from the top at 20 to the bottom at 60.
    const QLinearGradient fill = Theme::goldFill().over(QRectF(10, 20, 100, 40));
    EXPECT_EQ(fill.start(), QPointF(60, 20));
    EXPECT_EQ(fill.finalStop(), QPointF(60, 60));
    ASSERT_EQ(fill.stops().size(), 3);
    // With three stops, even spreading puts the middle one at 0.5.
    EXPECT_EQ(fill.stops()[1].first, 0.5);
    EXPECT_EQ(fill.stops()[2].second.name().toUpper(), u"#B0833A"_qs);
    ASSERT_EQ(Theme::goldText().stops.size(), 2);
    EXPECT_EQ(Theme::goldText().stops[0].second.name().toUpper(), u"#F3DC9E"_qs);
}

TEST(ThemeTest, MakesTheThreeDesignsAtExactFractionalSizes)
{
    struct Case {
        QFont font;
        QString family;
    };
    const Case cases[] = {
        {Theme::ui(12.5, QFont::Medium), u"Inter"_qs},
        {Theme::display(12.5, QFont::Medium), u"Noto Serif"_qs},
        {Theme::mono(12.5, QFont::Medium), u"JetBrains Mono"_qs},
    };
    for (const auto& c : cases) {
        // Sizes are given in pixels and kept as points at 72/96, so 12.5 becomes 9.375 with no
        // rounding.
        EXPECT_DOUBLE_EQ(c.font.pointSizeF(), 12.5 * 72 / 96) << c.family.toStdString();
        EXPECT_EQ(c.font.weight(), QFont::Medium);
        // QFontInfo reports the font actually matched, so this fails if the family is not
        // installed.
        EXPECT_EQ(QFontInfo(c.font).family(), c.family) << "the font is installed by scripts/setup";
    }
}

TEST(ThemeTest, RoundsCornersContinuouslyAndCapsuleWhenTheRadiusIsLarge)
{
    const QRectF rect(0, 0, 100, 60);
    const QPainterPath continuous = continuousRoundedRect(rect, 12);
    EXPECT_EQ(continuous.boundingRect(), rect);
    // The curve leaves the edge 1.53 radii from the corner, sooner than a circular corner would.
    EXPECT_FALSE(continuous.contains(QPointF(1, 1)));
    EXPECT_TRUE(continuous.contains(QPointF(50, 0.5)));
    EXPECT_TRUE(continuous.contains(QPointF(4, 4)));
    // Radius 30 on a 60-point side: a capsule, whose flat top runs from 30 to 70.
    const QPainterPath capsule = continuousRoundedRect(rect, 30);
    EXPECT_EQ(capsule.boundingRect(), rect);
    EXPECT_TRUE(capsule.contains(QPointF(50, 0.5)));
    // (5, 5) lies outside the capsule's round end.
    EXPECT_FALSE(capsule.contains(QPointF(5, 5)));
}

} // namespace
} // namespace virodo
