/*
 * Tests for the painted controls: each test builds a control, paints it alone onto a transparent
 * image through rendered(), and reads that image's alpha, colours or gold columns with the small
 * helpers here. The fixture turns animations off around every test, so each paint shows a
 * control's end state unless a test turns them on itself. The glow tests put controls under a
 * ShadowRoom and check which widget hosts each glow, the area it covers and what the host paints
 * beyond the control. The label, panel and field tests compare text, size hints and layout
 * geometry with sums worked out from the theme's fonts and margins.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/GoldProgressBar.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Panel.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

class ControlsTest : public ::testing::Test {
protected:
    // Every test sees end states, whatever a test before it in this process switched on.
    ControlsTest() { Animations::setEnabled(false); }
    // Turned off again on the way out as well, because a test such as the easing one turns
    // animations on for itself.
    ~ControlsTest() override { Animations::setEnabled(false); }
};

// The control painted alone on a transparent canvas of its own size.
QImage rendered(QWidget& widget)
{
    // Polishes first, so a control that was never shown still paints with its style and fonts
    // applied.
    widget.ensurePolished();
    // Painting goes into a premultiplied image, which then becomes plain ARGB32 so that pixel()
    // gives straight channel values that can be compared with theme colours.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed and not DrawWindowBackground, so no window background is filled
    // and a pixel stays fully transparent unless the control or a child paints it.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Sums every pixel's alpha. The result is exactly zero when nothing is painted, and the ratio of
// two sums compares how opaque two whole paints are, as the forty-percent test does.
double totalAlpha(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y));
    return sum;
}

// Gold reads warm: far more red than blue, and nearly opaque; the track is a faint white.
bool isGold(QRgb pixel) { return qAlpha(pixel) > 200 && qRed(pixel) - qBlue(pixel) > 60; }

// The columns of the bar's middle row that show gold: first and one past the last.
std::pair<int, int> goldSpan(const QImage& image)
{
    // Reads only the middle row. On a bar four points high that is row 2, away from the rounded
    // top and bottom edges.
    const int y = image.height() / 2;
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        if (isGold(image.pixel(x, y))) {
            if (first < 0)
                first = x;
            last = x;
        }
    // The span runs from the first gold column to one past the last, so gold in columns 0 to 99
    // gives {0, 100}. A bar with no gold gives {0, 0}.
    return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
}

TEST_F(ControlsTest, ProgressBarFillsItsFractionAtLeastFourWideAndSweepsWithoutOne)
{
    struct Case {
        std::string name;
        std::optional<double> fraction;
        std::pair<int, int> gold;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each case gives the gold span expected on a bar 200 wide. 0.5 fills 100 columns. 0.01 would
    // fill 2 but shows the four-column minimum. 1.5 is cut at 200. NaN and infinity show the same
    // minimum as zero. With no fraction and animations off, the stripe shows 60 wide from 70 to
    // 130.
    const std::vector<Case> cases = {
        {"nothing done yet shows a start", 0.0, {0, 4}},
        {"less than four points' worth", 0.01, {0, 4}},
        {"half", 0.5, {0, 100}},
        {"beyond the end is cut at the track", 1.5, {0, 200}},
        {"no fraction: the stripe, resting in the middle", std::nullopt, {70, 130}},
        {"not a number", nan, {0, 4}},
        {"infinite", infinity, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoldProgressBar bar(c.fraction);
        bar.resize(200, GoldProgressBar::barHeight);
        const auto [first, end] = goldSpan(rendered(bar));
        // One column of slack either way, for the anti-aliased ends of the gold.
        EXPECT_NEAR(first, c.gold.first, 1);
        EXPECT_NEAR(end, c.gold.second, 1);
        // The track shows faintly wherever the gold does not.
        const QImage image = rendered(bar);
        // Picks a column ten past the gold's end, or ten before its start when that would fall off
        // the bar. For half this is 110, for the stripe 140, and for 1.5 it is -10. Row 2 there
        // should show the track at about 0.08 × 255 ≈ 20 alpha.
        const int outside = c.gold.second + 10 < 200 ? c.gold.second + 10 : c.gold.first - 10;
        // A bar gold to its end has no track column left to check.
        if (outside >= 0) {
            EXPECT_NEAR(qAlpha(image.pixel(outside, 2)), 0.08 * 255, 3);
        }
    }
}

TEST_F(ControlsTest, ProgressBarChangesBetweenFractionAndStripe)
{
    GoldProgressBar bar(0.5);
    bar.resize(200, GoldProgressBar::barHeight);
    bar.setFraction(std::nullopt);
    // Dropping the fraction on a bar that was at half turns it into the resting stripe at once.
    EXPECT_EQ(goldSpan(rendered(bar)), std::pair(70, 130));
    EXPECT_EQ(bar.accessibleDescription(), "In progress");
    bar.setFraction(0.25);
    // A quarter of 200 columns gives gold from 0 to 50.
    EXPECT_EQ(goldSpan(rendered(bar)), std::pair(0, 50));
    EXPECT_EQ(bar.accessibleDescription(), "25 %");
    EXPECT_EQ(bar.sizeHint().height(), 4);
}

TEST_F(ControlsTest, WithAnimationsOnANewFractionEasesIn)
{
    Animations::setEnabled(true);
    QWidget window;
    auto* bar = new GoldProgressBar(0.5, &window);
    bar->resize(200, GoldProgressBar::barHeight);
    // The bar animates inside a shown window, which is where this test lets its animation run.
    window.show();
    bar->setFraction(1.0);
    EXPECT_EQ(goldSpan(rendered(*bar)), std::pair(0, 100)); // nothing has moved yet
    // qWaitFor keeps processing events and re-checks until the gold reaches all 200 columns,
    // failing after 5000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return goldSpan(rendered(*bar)) == std::pair(0, 200); }, 5000));
}

TEST_F(ControlsTest, ButtonsAreTheirLabelPlusPaddingWideAndTheirSizeHigh)
{
    struct Case {
        std::string name;
        PaintedButton* button;
        QFont font;
        qreal labelExtra; // symbol and gap
        qreal padding;
        int height;
    };
    GoldButton gold("Install");
    GoldButton goldLarge("Update to 2.1.0", true);
    QuietButton quiet("Open");
    QuietButton quietLarge("Show in File Manager", true);
    quietLarge.setSymbol(Symbol::folder);
    QuietButton cross;
    cross.setSymbol(Symbol::cross, 10);
    LinkButton link("Forgot password?");
    // Expected width is ceil(text advance + label extra + 2 × padding). The large quiet button
    // adds a 14-point symbol and a 6-point gap. The cross has no text, so its width is only the 10
    // passed to setSymbol plus padding. The link's height is its font's height rounded up plus 3
    // above and below.
    const std::vector<Case> cases = {
        {"gold", &gold, Theme::ui(12.5, QFont::DemiBold), 0, 14, 28},
        {"gold, large", &goldLarge, Theme::ui(14, QFont::DemiBold), 0, 22, 38},
        {"quiet", &quiet, Theme::ui(12.5, QFont::Medium), 0, 12, 28},
        {"quiet, large, with a symbol", &quietLarge, Theme::ui(14, QFont::Medium), 14 + 6, 18, 38},
        {"quiet, a symbol alone", &cross, Theme::ui(12.5, QFont::Medium), 10, 12, 28},
        // The link's padding is the room of its focus ring.
        {"link", &link, Theme::ui(12.5, QFont::Medium), 0, 5,
         static_cast<int>(std::ceil(QFontMetricsF(Theme::ui(12.5, QFont::Medium)).height())) + 2 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qreal advance = QFontMetricsF(c.font).horizontalAdvance(c.button->text());
        EXPECT_EQ(c.button->sizeHint(),
                  QSize(static_cast<int>(std::ceil(advance + c.labelExtra + 2 * c.padding)), c.height));
        // Every button names itself by its text for accessibility.
        EXPECT_EQ(c.button->accessibleName(), c.button->text());
    }
    EXPECT_GT(gold.sizeHint().width(), 28 + 20); // the text has width of its own

    cross.setToolTip("Cancel the download");
    // A button with a symbol and no text takes its tooltip as its accessible name.
    EXPECT_EQ(cross.accessibleName(), "Cancel the download");
}

TEST_F(ControlsTest, DisabledButtonsKeepTheirLookAtFortyPercentButLinksDoNot)
{
    GoldButton gold("Install");
    QuietButton quiet("Open");
    LinkButton link("Details");
    for (PaintedButton* button : std::vector<PaintedButton*>{&gold, &quiet, &link}) {
        SCOPED_TRACE(button->metaObject()->className());
        // Sized to its hint so the canvas is exactly the button's box.
        button->resize(button->sizeHint());
        const double enabled = totalAlpha(rendered(*button));
        button->setEnabled(false);
        const double disabled = totalAlpha(rendered(*button));
        EXPECT_GT(enabled, 0);
        // Gold and quiet buttons paint at about 0.4 of their enabled total alpha, within ±0.03. A
        // link paints the same either way.
        EXPECT_NEAR(disabled / enabled, button == &link ? 1.0 : 0.4, 0.03);
    }
}

TEST_F(ControlsTest, QuietButtonBrightensUnderThePointerAndMoreWhilePressed)
{
    QuietButton quiet("Open");
    quiet.resize(quiet.sizeHint());
    // Inside the fill, clear of the rim and the text.
    const QPoint inside(4, quiet.height() / 2);
    // At rest the fill's alpha is about 0.07 × 255 ≈ 18. Hovering raises it to 0.11 and pressing
    // to 0.15, each with ±2 slack.
    EXPECT_NEAR(qAlpha(rendered(quiet).pixel(inside)), 0.07 * 255, 2);

    // Local, scene and global positions are all (5, 5). Only the event's arrival matters here, not
    // where the pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&quiet, &enter);
    EXPECT_TRUE(quiet.isHovered());
    EXPECT_NEAR(qAlpha(rendered(quiet).pixel(inside)), 0.11 * 255, 2);

    quiet.setDown(true);
    EXPECT_NEAR(qAlpha(rendered(quiet).pixel(inside)), 0.15 * 255, 2);

    QEvent leave(QEvent::Leave);
    // Leaving and releasing together bring the fill back to its resting alpha.
    QApplication::sendEvent(&quiet, &leave);
    quiet.setDown(false);
    EXPECT_FALSE(quiet.isHovered());
    EXPECT_NEAR(qAlpha(rendered(quiet).pixel(inside)), 0.07 * 255, 2);
}

// The colour of the most opaque pixel: for lettering, its colour without anti-aliasing.
QRgb mostOpaque(const QImage& image)
{
    // Starts from 0, whose alpha is zero, so a blank image returns 0. A tie keeps the first pixel
    // found in row-major order.
    QRgb found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(found))
                found = image.pixel(x, y);
    return found;
}

TEST_F(ControlsTest, LinkBrightensUnderThePointerAndFadesWhilePressed)
{
    LinkButton link("Create an account");
    link.resize(link.sizeHint());
    // QColor built from a QRgb ignores its alpha, so only the colour channels of the densest
    // lettering pixel are compared with the theme's gold.
    EXPECT_EQ(QColor(mostOpaque(rendered(link))).rgb(), Theme::gold().rgb());

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&link, &enter);
    EXPECT_EQ(QColor(mostOpaque(rendered(link))).rgb(), Theme::goldBright().rgb());

    link.setDown(true);
    // Pressed, the lettering's densest pixel drops to about 0.7 × 255 ≈ 179 alpha.
    EXPECT_NEAR(qAlpha(mostOpaque(rendered(link))), 0.7 * 255, 2);
}

TEST_F(ControlsTest, PressedGoldButtonDarkensAndShrinks)
{
    GoldButton gold("Install", true);
    gold.resize(gold.sizeHint());
    const QPoint inside(8, gold.height() / 2);
    // The middle of the top row, which is fully opaque at rest.
    const QPoint edge(gold.width() / 2, 0);
    const QRgb released = rendered(gold).pixel(inside);
    EXPECT_EQ(qAlpha(rendered(gold).pixel(edge)), 255);

    gold.setDown(true);
    emit gold.pressed(); // as a mouse press would
    const QRgb pressed = rendered(gold).pixel(inside);
    // Pressing darkens red and green each by about 0.08 × 255 ≈ 20, with ±3 slack.
    EXPECT_NEAR(qRed(released) - qRed(pressed), 0.08 * 255, 3);
    EXPECT_NEAR(qGreen(released) - qGreen(pressed), 0.08 * 255, 3);
    // Scaled to 0.98 about the centre: the top edge moves in by about a third of a point.
    EXPECT_LT(qAlpha(rendered(gold).pixel(edge)), 200);

    gold.setDown(false);
    emit gold.released();
    // After the release the pixel is exactly what it was before the press.
    EXPECT_EQ(rendered(gold).pixel(inside), released);
}

TEST_F(ControlsTest, TheHostPaintsTheGoldGlowBeyondTheButtonThroughThePlainWidgetsBetween)
{
    ShadowRoom window;
    window.resize(240, 120);
    auto* between = new QWidget(&window); // draws nothing and clips nothing the host paints
    between->setGeometry(0, 0, 240, 120);
    auto* gold = new GoldButton("Install", false, between);
    gold->setGeometry(QRect(QPoint(60, 40), gold->sizeHint()));
    window.show();
    CastShadow* glow = gold->glow();
    // The glow's host is the ShadowRoom itself, although the button's parent is the plain widget
    // between them.
    EXPECT_EQ(glow->host(), &window);
    // The glow's area, in the host's coordinates, takes in the whole button.
    EXPECT_TRUE(glow->area().contains(gold->geometry()));

    // Just below the button, where it paints nothing itself.
    const auto below = [&] {
        // Three points below the button's bottom edge, at its horizontal centre, where only the
        // host's glow can paint.
        return rendered(window).pixel(gold->geometry().center().x(), gold->geometry().bottom() + 3);
    };
    const QRgb released = below();
    EXPECT_GT(qAlpha(released), 8);
    // A warm glow: visible, and redder than it is blue.
    EXPECT_GT(qRed(released), qBlue(released));
    gold->setDown(true);
    emit gold->pressed();
    EXPECT_LT(qAlpha(below()), qAlpha(released));
    gold->setDown(false);
    emit gold->released();
    gold->setEnabled(false);
    // A disabled button casts a fainter glow than a released one, just as a pressed one does.
    EXPECT_LT(qAlpha(below()), qAlpha(released));
    gold->setEnabled(true);

    // Moving the widget between follows it too, though the button itself does not move in its parent.
    const QRect before = glow->area();
    between->move(-50, 10);
    // The glow's area moves by the same (-50, 10) as the widget between, though the button keeps
    // its place inside it.
    EXPECT_EQ(glow->area(), before.translated(-50, 10));
    gold->hide();
    EXPECT_TRUE(glow->area().isEmpty());
    // With the button hidden the glow's area is empty, and the window paints nothing at all, since
    // the widget between paints nothing of its own.
    EXPECT_EQ(totalAlpha(rendered(window)), 0);
}

TEST_F(ControlsTest, AGlowShowsOnlyWhereItsControlShowsAndHasAHost)
{
    // A button hidden before its window shows (as a page's "Update All" with nothing to update) casts nothing,
    // where it would have been laid out or anywhere else.
    ShadowRoom window;
    window.resize(240, 120);
    auto* hidden = new GoldButton("Update All", false, &window);
    hidden->hide();
    auto* inPanel = new Panel(std::nullopt, 18, &window);
    auto* inside = new GoldButton("Install");
    inPanel->setContent(inside);
    inPanel->setGeometry(0, 0, 200, 100);
    inPanel->hide();
    window.show();
    // A button hidden before the window shows still has the window as its host, but its glow's
    // area is empty.
    EXPECT_EQ(hidden->glow()->host(), &window);
    EXPECT_TRUE(hidden->glow()->area().isEmpty());
    // The hidden panel and its button add nothing either, so the whole window stays transparent.
    EXPECT_EQ(totalAlpha(rendered(window)), 0);

    // A nested host paints the glows below it; the outer one leaves them alone.
    inPanel->show();
    // Once shown, the panel is the nearer host, so it hosts its button's glow instead of the
    // window.
    EXPECT_EQ(inside->glow()->host(), inPanel);
    EXPECT_FALSE(inside->glow()->area().isEmpty());

    // Without a host, nothing paints it, and a widget never paints beyond itself.
    QWidget plain;
    auto* orphan = new GoldButton("Install", false, &plain);
    plain.show();
    // A plain QWidget hosts no glow, so the glow has no host and an empty area.
    EXPECT_EQ(orphan->glow()->host(), nullptr);
    EXPECT_TRUE(orphan->glow()->area().isEmpty());
}

TEST_F(ControlsTest, AFocusedFieldGlowsAllAroundInItsHostsMargins)
{
    ShadowRoom window;
    auto* layout = new QVBoxLayout(&window);
    // The 20-point margins leave the host room around the field where its glow can paint.
    layout->setContentsMargins(20, 20, 20, 20);
    auto* block = new QWidget; // as wide as the field: it would cut the glow at the field's sides
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = new TextField;
    column->addWidget(field);
    layout->addWidget(block);
    window.resize(260, 80);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(field->glow()->host(), &window);
    QFocusEvent focusOut(QEvent::FocusOut); // the window may have given it focus on showing
    QApplication::sendEvent(field, &focusOut);
    EXPECT_TRUE(field->glow()->area().isEmpty()); // nothing to show while unfocused

    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(field, &focusIn);
    // The field's box in the window's coordinates, taken through the block that holds it.
    const QRect box(field->mapTo(&window, QPoint()), field->size());
    const QImage image = rendered(window);
    // Two points outside the field above it, to its left and to its right. The block as wide as
    // the field lies over the side points, yet the glow should still show warm there.
    for (const QPoint outside : {QPoint(box.center().x(), box.top() - 2), QPoint(box.left() - 2, box.center().y()),
                                 QPoint(box.right() + 2, box.center().y())}) {
        const QRgb pixel = image.pixel(outside);
        EXPECT_GT(qAlpha(pixel), 4) << outside.x() << "," << outside.y();
        EXPECT_GT(qRed(pixel), qBlue(pixel));
    }
}

TEST_F(ControlsTest, CaptionsAndBadgesShowTheirTextUpperCasedChipsAndStatusLinesAsGiven)
{
    CapsLabel caps("fx ß");
    Badge badge("fx ß");
    FormatChip chip("fx ß");
    StatusLabel status("fx ß", Theme::success());
    // Upper-casing expands ß to SS, so "fx ß" becomes "FX SS". The chip and status line keep the
    // text as given.
    EXPECT_EQ(caps.text(), "FX SS");
    EXPECT_EQ(badge.text(), "FX SS");
    EXPECT_EQ(chip.text(), "fx ß");
    EXPECT_EQ(status.text(), "fx ß");
    for (const QLabel* label : std::vector<const QLabel*>{&caps, &badge, &chip, &status})
        EXPECT_EQ(label->accessibleName(), label->text());

    caps.setText("What's New in 2.0b");
    EXPECT_EQ(caps.text(), "WHAT'S NEW IN 2.0B");
    // Markup is text like any other.
    chip.setText("<b>AU</b>");
    // Plain text format means the tags are shown as written, not read as markup.
    EXPECT_EQ(chip.textFormat(), Qt::PlainText);

    EXPECT_EQ(chip.sizeHint().height(), 18);
    EXPECT_EQ(badge.sizeHint().height(), 20);
    // Tracking widens the box beyond the plain text: a badge is its tracked text plus 8 either side.
    const QFont badgeFont = Theme::ui(9.5, QFont::Bold);
    // The badge must be wider than the plain text plus 8 on either side, by more than 4 points,
    // which only tracking can add.
    EXPECT_GT(badge.sizeHint().width(), QFontMetricsF(badgeFont).horizontalAdvance("FX SS") + 16 + 4);
}

TEST_F(ControlsTest, StatusLineEndsInAnEllipsisRatherThanWrapping)
{
    StatusLabel status("Update available: version 2.4.1 with a long list of changes", Theme::gold());
    // Its minimum is narrower than its hint, its height does not depend on width, and so a narrow
    // status line is elided instead of wrapped.
    EXPECT_LT(status.minimumSizeHint().width(), status.sizeHint().width());
    EXPECT_EQ(status.minimumSizeHint().height(), status.sizeHint().height());
    EXPECT_FALSE(status.hasHeightForWidth());
    status.resize(90, status.sizeHint().height());
    // The dot glows in the status colour at the left.
    const QRgb dot = rendered(status).pixel(3, status.height() / 2);
    EXPECT_NEAR(qRed(dot), Theme::gold().red(), 4);
    EXPECT_NEAR(qBlue(dot), Theme::gold().blue(), 4);
}

TEST_F(ControlsTest, WrappedTextKeepsToItsLinesAndEndsInAnEllipsisWhenItGoesOn)
{
    const QFont font = Theme::ui(12.5);
    const QFontMetricsF metrics(font);
    // Each line fits "alpha beta gamma" with one point to spare, so a fourth word or a longer
    // third word moves to the next line.
    const qreal width = metrics.horizontalAdvance(QStringLiteral("alpha beta gamma")) + 1;
    // U+2026, the single horizontal-ellipsis character.
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        int maximumLines;
        QStringList whole; // the lines shown whole
        QString cutLine;   // how the line cut short begins, when the text goes on past the last line
    };
    const Case cases[] = {
        {"short", "alpha beta", 2, {"alpha beta"}, {}},
        {"two lines exactly", "alpha beta gamma delta epsilon", 2, {"alpha beta gamma", "delta epsilon"}, {}},
        {"more than two", "alpha beta gamma delta epsilon zeta eta theta iota kappa", 2, {"alpha beta gamma"}, "delta"},
        {"one line at most", "alpha beta gamma delta", 1, {}, "alpha beta"},
        {"a line break", "alpha\nbeta", 2, {"alpha", "beta"}, {}},
        {"a line break on the last line", "alpha\nbeta\ngamma delta epsilon zeta eta", 2, {"alpha"}, "beta gamma"},
        {"a word wider than its one line", "alphabetagammadeltaepsilonzetaeta", 1, {}, "alphabeta"},
    };
    for (const auto& c : cases) {
        const QStringList lines = wrappedLines(c.text, font, width, c.maximumLines);
        // The number of lines is the whole lines plus one more when the text is cut short.
        ASSERT_EQ(lines.size(), c.whole.size() + (c.cutLine.isEmpty() ? 0 : 1)) << c.name;
        EXPECT_EQ(lines.mid(0, c.whole.size()), c.whole) << c.name;
        if (!c.cutLine.isEmpty()) {
            EXPECT_TRUE(lines.last().startsWith(c.cutLine)) << c.name << ": " << lines.last().toStdString();
            EXPECT_TRUE(lines.last().endsWith(ellipsis)) << c.name << ": " << lines.last().toStdString();
        }
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width) << c.name << ": " << line.toStdString();
    }

    // The label is as high as the lines it shows, never more than its limit.
    WrappedLabel label(cases[2].text, font, Theme::text(), 2);
    label.resize(int(width), 100);
    EXPECT_EQ(label.shownLines(), wrappedLines(cases[2].text, font, width, 2));
    // Ten words at this width fill the two-line limit, so the height is two line spacings rounded
    // up. At 10000 wide they fit on one line.
    EXPECT_EQ(label.heightForWidth(int(width)), int(std::ceil(2 * metrics.lineSpacing())));
    EXPECT_EQ(label.heightForWidth(10000), int(std::ceil(metrics.lineSpacing())));

    // A long text is as high as the lines its layout shows at every width, though most asks lay nothing out.
    const QString words = QStringLiteral("alpha beta gamma delta ").repeated(60);
    // Three long texts: words with spaces, one unbroken word, and one word to a line, each at one
    // to three lines and five widths.
    for (const QString& text : {words, QString(words).remove(QLatin1Char(' ')), QString(words).replace(' ', '\n')})
        for (const int lines : {1, 2, 3})
            for (const int at : {40, 120, 400, 1600, 5000}) {
                const WrappedLabel wrapped(text, font, Theme::text(), lines);
                // An empty layout still counts as one line of height.
                const auto shown = std::max<qsizetype>(1, wrappedLines(text, font, at, lines).size());
                EXPECT_EQ(wrapped.heightForWidth(at), int(std::ceil(shown * metrics.lineSpacing())))
                    << lines << " lines at " << at << " of " << text.left(30).toStdString();
            }
}

TEST_F(ControlsTest, PanelPlacesItsCaptionAboveTheContentOnlyWhenTitled)
{
    auto makeContent = [] {
        auto* content = new QWidget;
        content->setFixedHeight(50);
        return content;
    };
    Panel titled(QString("Details"));
    titled.setContent(makeContent());
    titled.resize(300, titled.sizeHint().height());
    // Activating the layout sets the children's geometry without showing the panel.
    titled.layout()->activate();
    ASSERT_NE(titled.titleLabel(), nullptr);
    EXPECT_EQ(titled.titleLabel()->text(), "DETAILS");
    EXPECT_EQ(titled.titleLabel()->pos(), QPoint(18, 18));
    // The content starts below the caption and a 14-point gap, inside 18-point margins, so it is
    // 300 − 36 = 264 wide.
    EXPECT_EQ(titled.content()->geometry(), QRect(18, 18 + titled.titleLabel()->height() + 14, 300 - 36, 50));
    EXPECT_EQ(titled.sizeHint().height(), 18 + titled.titleLabel()->height() + 14 + 50 + 18);

    Panel untitled;
    untitled.setContent(makeContent());
    untitled.resize(300, untitled.sizeHint().height());
    untitled.layout()->activate();
    EXPECT_EQ(untitled.titleLabel(), nullptr);
    EXPECT_TRUE(untitled.findChildren<CapsLabel*>().isEmpty());
    EXPECT_EQ(untitled.content()->geometry(), QRect(18, 18, 264, 50));
    // Without a title the height is only the margins and the 50-point content: 18 + 50 + 18 = 86.
    EXPECT_EQ(untitled.sizeHint().height(), 18 + 50 + 18);

    // Losing the title takes the caption and its gap away.
    titled.setTitle(std::nullopt);
    EXPECT_EQ(titled.sizeHint().height(), 18 + 50 + 18);
    EXPECT_TRUE(titled.findChildren<CapsLabel*>().isEmpty());

    // The glass shows: the panel is not transparent.
    EXPECT_GT(qAlpha(rendered(untitled).pixel(150, 10)), 0);
}

TEST_F(ControlsTest, TextFieldEdgeTurnsGoldWhileFocused)
{
    TextField field;
    field.resize(240, field.sizeHint().height());
    // The field's hint makes it 38 high.
    EXPECT_EQ(field.height(), 38);
    const QPoint edge(120, 0);
    const QRgb unfocusedEdge = rendered(field).pixel(edge);
    // Unfocused, the top edge is neutral, with red and blue within 30 of each other. Focused, red
    // leads blue by more than 60.
    EXPECT_LT(std::abs(qRed(unfocusedEdge) - qBlue(unfocusedEdge)), 30);

    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(&field, &focusIn);
    const QRgb focusedEdge = rendered(field).pixel(edge);
    EXPECT_GT(qRed(focusedEdge) - qBlue(focusedEdge), 60);

    QFocusEvent focusOut(QEvent::FocusOut);
    QApplication::sendEvent(&field, &focusOut);
    // Losing focus brings the edge back exactly to its unfocused pixel.
    EXPECT_EQ(rendered(field).pixel(edge), unfocusedEdge);
}

} // namespace
} // namespace virodo
