#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/ui/library/LibraryPage.h"
#include "RuvaviRA/ui/library/ProductDetailView.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using testing::instant;
using testing::LibraryViewsTest;
using Section = AppModel::Section;

// Glows and shadows on the pages as a user sees them: painted by the widget that owns the room around the
// control, never cut by the control's own parent, never where no control shows.
class PageGlowsTest : public LibraryViewsTest {
protected:
    void holdEcho()
    {
        service.addProduct(product("echo", "Echo", release("1.0.0", instant(2026, 1, 1))));
        service.grant(email, "echo");
        signIn();
    }

    // `widget` painted with its children on a clear canvas.
    static QImage rendered(QWidget& widget)
    {
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    static int warmth(QRgb pixel) { return qRed(pixel) - qBlue(pixel); }

    // How far apart two pixels are, over their channels.
    static int difference(QRgb one, QRgb other)
    {
        return std::abs(qRed(one) - qRed(other)) + std::abs(qGreen(one) - qGreen(other))
            + std::abs(qBlue(one) - qBlue(other)) + std::abs(qAlpha(one) - qAlpha(other));
    }

    // `caster`'s shadow alone, painted as its host paints it, on a clear canvas of the host's size.
    static QImage paintedAlone(const CastShadow& caster, const QWidget& control)
    {
        QImage image(caster.host()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        caster.paint(painter, control.mapTo(caster.host(), QPoint()));
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    // The one visible gold button under `root`.
    static GoldButton* goldButton(QWidget& root)
    {
        GoldButton* found = nullptr;
        for (auto* button : root.findChildren<GoldButton*>()) {
            if (button->isVisibleTo(&root)) {
                EXPECT_EQ(found, nullptr) << "more than one gold button shows";
                found = button;
            }
        }
        return found;
    }

    // Just outside the gold button on every side, its glow warms what its host paints there.
    static void expectHaloAround(GoldButton& gold, const char* where)
    {
        QWidget* host = gold.glow()->host();
        ASSERT_NE(host, nullptr) << where;
        const QImage lit = rendered(*host);
        const QColor colour = gold.glow()->shadow().color;
        gold.glow()->setColor(Qt::transparent);
        const QImage plain = rendered(*host);
        gold.glow()->setColor(colour);
        const QRect box(gold.mapTo(host, QPoint()), gold.size());
        for (const QPoint outside :
             {QPoint(box.center().x(), box.bottom() + 4), QPoint(box.center().x(), box.top() - 3),
              QPoint(box.left() - 4, box.center().y()), QPoint(box.right() + 4, box.center().y())}) {
            ASSERT_TRUE(host->rect().contains(outside)) << where << ": no room for the glow";
            EXPECT_GT(warmth(lit.pixel(outside)), warmth(plain.pixel(outside)) + 2)
                << where << " at " << outside.x() << "," << outside.y();
        }
    }
};

// The dot stands at the label's left edge; its glow, in the dot's colour whatever the status, reaches beyond
// it there, painted by the host. The text casts none.
TEST_F(PageGlowsTest, TheStatusDotsGlowShowsWholeBesideItsLabelsLeftEdge)
{
    holdEcho();
    struct Case {
        const char* name;
        std::function<QWidget*(AppModel&)> make;
    };
    const Case cases[] = {
        {"a card", [](AppModel& app) { return new LibraryPage(app); }},
        {"a product's page", [](AppModel& app) { return new ProductDetailView(app, "echo"); }},
        {"an owned row", [](AppModel& app) { return new AccountPage(app); }},
    };
    for (const bool downloading : {false, true}) {
        if (downloading) {
            service.addFault("v1/downloads", testing::Fault::held());
            model->install(model->products().front()); // Echo's, the only product
            ASSERT_TRUE(heldAt("v1/downloads"));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (downloading ? ", downloading" : ", ready to install"));
            std::unique_ptr<QWidget> page(c.make(*model));
            page->resize(1100, 900);
            page->show();
            QApplication::processEvents();
            StatusLabel* status = nullptr;
            for (auto* each : page->findChildren<StatusLabel*>())
                if (each->isVisible())
                    status = each;
            ASSERT_NE(status, nullptr);
            CastShadow* glow = status->glow();
            QWidget* host = glow->host();
            ASSERT_NE(host, nullptr);
            const QImage lit = rendered(*host);
            const QColor colour = glow->shadow().color;
            glow->setColor(Qt::transparent);
            const QImage plain = rendered(*host);
            glow->setColor(colour);
            // Two points left of the label, level with the dot's middle.
            const QPoint beside = status->mapTo(host, QPoint(-2, status->height() / 2));
            ASSERT_TRUE(host->rect().contains(beside));
            EXPECT_GT(difference(lit.pixel(beside), plain.pixel(beside)), 6);

            // Under the dot's middle, where it is strongest, the glow is the dot's colour at no more than 0.6.
            const QColor glowsIn = QColor::fromRgba(
                paintedAlone(*glow, *status).pixel(status->mapTo(host, QPoint(3, status->height() / 2))));
            const QColor dot = status->color();
            const std::string seen = glowsIn.name(QColor::HexArgb).toStdString() + " for " + dot.name().toStdString();
            EXPECT_GT(glowsIn.alpha(), 0) << seen;
            EXPECT_LE(glowsIn.alpha(), 153) << seen;
            EXPECT_NEAR(glowsIn.hueF(), dot.hueF(), 0.02) << seen;
            EXPECT_NEAR(glowsIn.saturationF(), dot.saturationF(), 0.04) << seen;
            EXPECT_NEAR(glowsIn.valueF(), dot.valueF(), 0.04) << seen;

            // Above and below the label beyond the dot's reach (its 6 and the glow's 3), and after it, the backdrop
            // shows as it does without the glow: the text casts none.
            std::vector<QPoint> besideTheText{QPoint(status->width() + 1, status->height() / 2)};
            for (int x = 12; x < status->width(); x += 8)
                for (const int y : {-2, status->height() + 1})
                    besideTheText.emplace_back(x, y);
            for (const QPoint point : besideTheText) {
                const QPoint at = status->mapTo(host, point);
                ASSERT_TRUE(host->rect().contains(at));
                EXPECT_LE(difference(lit.pixel(at), plain.pixel(at)), 3)
                    << "at " << point.x() << "," << point.y() << " of the label";
            }
        }
    }
    service.release("v1/downloads");
    ASSERT_TRUE(testing::processUntil([&] { return model->jobs().empty(); }));
}

TEST_F(PageGlowsTest, TheGoldButtonsHaloShowsAroundItOnACardAndOnTheAccountPage)
{
    holdEcho();
    LibraryPage library(*model);
    show(library);
    GoldButton* onCard = goldButton(library);
    ASSERT_NE(onCard, nullptr);
    EXPECT_EQ(onCard->glow()->host()->objectName(), "productCard");
    expectHaloAround(*onCard, "card");

    AccountPage account(*model);
    show(account);
    GoldButton* inRow = goldButton(account);
    ASSERT_NE(inRow, nullptr);
    expectHaloAround(*inRow, "account");
}

TEST_F(PageGlowsTest, ACardsShadowFallsOnThePageBeyondTheGridAndDeepensWhileRaised)
{
    holdEcho();
    LibraryPage library(*model);
    show(library);
    auto* card = library.findChild<ProductCard*>("productCard");
    ASSERT_NE(card, nullptr);
    const auto shadows = card->findChildren<CastShadow*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(shadows.size(), 2);
    QWidget* column = shadows.front()->host();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->objectName(), "pageColumn");

    const QRect box(card->mapTo(column, QPoint()), card->size());
    const auto alphaAt = [&](QPoint point) { return qAlpha(rendered(*column).pixel(point)); };
    const QPoint below(box.center().x(), box.bottom() + 10), beside(box.left() - 8, box.center().y());
    const int restingBelow = alphaAt(below);
    EXPECT_GT(restingBelow, 8);
    EXPECT_GT(alphaAt(beside), 4) << "the grid does not cut it";

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    QApplication::processEvents();
    ASSERT_EQ(card->hoverAmount(), 1);
    EXPECT_GT(alphaAt(below), restingBelow);
    EXPECT_GT(alphaAt(QPoint(box.center().x(), box.bottom() + 30)), 0) << "wider while raised";
}

TEST_F(PageGlowsTest, NothingIsLeftUnderTheCaptionAfterVisitingDiscoverAndComingBack)
{
    holdEcho();
    MainView view(*model);
    show(view);
    model->navigate(Section::discover);
    QApplication::processEvents();
    model->navigate(Section::library);
    QApplication::processEvents();

    // "Update All" has nothing to do: hidden before its page ever showed, it casts nothing anywhere.
    auto* updateAll = view.currentPage()->findChild<GoldButton*>("updateAllButton");
    ASSERT_NE(updateAll, nullptr);
    EXPECT_FALSE(updateAll->isVisible());
    EXPECT_TRUE(updateAll->glow()->area().isEmpty());
    for (auto* caster : view.findChildren<CastShadow*>()) {
        const auto* control = static_cast<QWidget*>(caster->parent());
        EXPECT_EQ(caster->area().isEmpty(), !control->isVisible() || caster->shadow().color.alpha() == 0)
            << control->objectName().toStdString();
    }

    // Beside the caption, where the button would have sat unlaid, the page paints nothing at all.
    auto* caption = view.currentPage()->findChild<QLabel*>("pageCaption");
    ASSERT_NE(caption, nullptr);
    QWidget* column = caption->parentWidget()->parentWidget();
    const QImage image = rendered(*column);
    const QPoint captionAt = caption->mapTo(column, QPoint());
    for (int x = caption->width() + 4; x < 110; x += 5)
        EXPECT_EQ(qAlpha(image.pixel(captionAt.x() + x, captionAt.y() + caption->height() / 2)), 0) << x;
}

TEST_F(PageGlowsTest, TheProductPagesNameCastsItsShadowOverTheArtwork)
{
    holdEcho();
    ProductDetailView page(*model, "echo");
    show(page);
    auto* name = page.findChild<QLabel*>("heroName");
    ASSERT_NE(name, nullptr);
    auto* shadow = name->findChild<CastShadow*>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->shadow().color, QColor::fromRgbF(0, 0, 0, 0.5f));
    EXPECT_EQ(shadow->shadow().radius, 12);
    EXPECT_EQ(shadow->shadow().offset, QPointF());
    QWidget* host = shadow->host();
    ASSERT_NE(host, nullptr);
    // The texts lie over the artwork: the shadow darkens the artwork, not the other way round.
    EXPECT_FALSE(host->isAncestorOf(page.findChild<QWidget*>("productArtwork")));

    const QImage image = rendered(*host);
    const QRect box(name->mapTo(host, QPoint()), name->size());
    const QFontMetrics metrics(name->font());
    const int glyphsEnd = box.left() + metrics.horizontalAdvance(name->text());
    // Beside the text, left and right, dark and fading with distance (faint at the thin glyphs' middle height);
    // far off, nothing.
    const int middle = box.center().y();
    const QRgb near = image.pixel(glyphsEnd + 3, middle), far = image.pixel(glyphsEnd + 12, middle);
    EXPECT_GT(qAlpha(near), 5);
    EXPECT_LT(qRed(near), 40);
    EXPECT_GT(qAlpha(near), qAlpha(far));
    EXPECT_GT(qAlpha(image.pixel(box.left() - 3, middle)), 5);
    EXPECT_EQ(qAlpha(image.pixel(glyphsEnd + 30, middle)), 0);
}

} // namespace
} // namespace virodo
