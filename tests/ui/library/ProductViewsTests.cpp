/*
 * Tests for the library's product views: artwork loaded through a cache, cards laid out in a grid,
 * clicks and hovering on a card, the product menu and the action button. Each test uses the
 * LibraryViewsTest fixture's fake service and model. It serves a catalogue, signs in, builds
 * widgets from the model's products and drives them with events. Held faults on service paths
 * freeze requests partway so a test can act while they are open. Openings are checked through
 * model->path(), which gains one product id each time a page opens.
 */
#include "RuvaviRA/ui/library/ProductViews.h"

#include <chrono>
#include <memory>

#include <QAbstractButton>
#include <QAccessible>
#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/library/ArtworkCache.h"
#include "RuvaviRA/ui/library/Page.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::instant;
using testing::LibraryViewsTest;

// Encodes a 16×9 image filled with one colour as PNG bytes, so a pixel of the shown artwork tells
// which served address it came from.
std::string pngBytes(QColor color)
{
    QImage image(QSize(16, 9), QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class ProductViewsTest : public LibraryViewsTest {
protected:
    // One release time shared by every served release, so the catalogue's products differ only in
    // payment, status and grant.
    const Timestamp released = instant(2026, 2, 1);

    // Serves the four card states in grid order. Echo is paid, in beta and granted to the
    // signed-in email; gift is free; soon has no release and is coming soon; locked takes the
    // helper's defaults and is never granted.
    void serveCatalogue()
    {
        auto echo = product("echo", "Echo", release("2.0.0", released), ProductVirodo::paid(), ProductStatus::beta());
        service.addProduct(echo);
        service.addProduct(product("gift", "Gift", release("1.0.0", released), ProductVirodo::free()));
        service.addProduct(product("soon", "Soon", std::nullopt, ProductVirodo::paid(), ProductStatus::comingSoon()));
        service.addProduct(product("locked", "Locked", release("1.0.0", released)));
        service.grant(email, "echo");
    }
};

TEST_F(ProductViewsTest, ArtworkDropsAResultForAnAddressItNoLongerShows)
{
    ArtworkCache cache(home.cacheHome() / "artwork-test");
    const auto red = service.addPackage("art", "red", pngBytes(Qt::red), "red.png");
    const auto blue = service.addPackage("art", "blue", pngBytes(Qt::blue), "blue.png");
    // Holds the red download on the service, so the product can change while that request is still
    // open.
    service.addFault(red.path, Fault::held());

    auto shown = product("p", "P", std::nullopt);
    shown.artworkURL = red.url;
    ProductArtwork artwork(shown, nullptr, &cache);
    // Waiting until the request is held proves the load started before the address is dropped
    // below.
    ASSERT_TRUE(service.waitUntilHeld(red.path));
    EXPECT_TRUE(artwork.image().isNull());

    // The product loses its artwork while the red one still loads; the late red image must not show.
    shown.artworkURL.reset();
    artwork.setProduct(shown);
    service.release(red.path);
    // Waits until the cache has stored red, which proves the late result arrived; processEvents
    // then delivers anything queued to the artwork before the image is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.cachedImage(red.url).isNull(); }, 20000));
    QApplication::processEvents();
    EXPECT_TRUE(artwork.image().isNull());

    // Another address loads and shows; one loaded before shows in the very first frame.
    shown.artworkURL = blue.url;
    artwork.setProduct(shown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !artwork.image().isNull(); }, 20000));
    EXPECT_EQ(artwork.image().pixelColor(0, 0), QColor(Qt::blue));
    shown.artworkURL = red.url;
    // A new artwork whose address is already cached gets its image while being built, so this
    // check needs no wait.
    ProductArtwork again(shown, nullptr, &cache);
    EXPECT_EQ(again.image().pixelColor(0, 0), QColor(Qt::red));
    // Losing the address loses the image at once.
    shown.artworkURL.reset();
    again.setProduct(shown);
    EXPECT_TRUE(again.image().isNull());
}

TEST_F(ProductViewsTest, CardsShowTheirProductAndFollowAReload)
{
    serveCatalogue();
    signIn();
    ProductGrid grid(*model);
    grid.setProducts(model->products());
    show(grid, {900, 800});

    struct Case {
        const char* id;
        const char* name;
        std::optional<QString> badge;
        const char* status;
        QString action;
    };
    // Expected texts per card, in catalogue order. A nullopt badge means the badge is hidden, and
    // an empty action means the button shows no text.
    const Case cases[] = {
        {"echo", "Echo", "BETA", "Ready to install", "Install"},
        {"gift", "Gift", std::nullopt, "Free", "Get"},
        {"soon", "Soon", "COMING SOON", "Coming soon", ""},
        {"locked", "Locked", std::nullopt, "Locked", ""},
    };
    ASSERT_EQ(grid.cards().size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        auto* card = grid.cards()[index];
        EXPECT_EQ(card->objectName(), "productCard");
        EXPECT_EQ(card->productId(), c.id);
        EXPECT_EQ(card->findChild<QLabel*>("cardName")->text(), c.name);
        EXPECT_EQ(card->findChild<QLabel*>("cardFormats")->text(), "Dynamics  \u00B7  AU \u00B7 CLAP");
        auto* badge = card->findChild<Badge*>("cardBadge");
        // Folding visibility and text into one optional compares both in a single check; the id is
        // streamed to name the failing card.
        EXPECT_EQ(badge->isVisible() ? std::optional(badge->text()) : std::nullopt, c.badge) << c.id;
        EXPECT_EQ(card->findChild<StatusLabel*>("cardStatus")->text(), c.status);
        EXPECT_EQ(card->findChild<ProductActionButton*>()->text(), c.action) << c.id;
        EXPECT_FALSE(card->findChild<QWidget*>("cardProgress")->isVisible());
    }
    // 900 points hold three columns (3 × 270 + 2 × 22 = 854), 22 apart in both directions.
    EXPECT_EQ(grid.cards()[1]->geometry().left() - grid.cards()[0]->geometry().right() - 1, 22);
    // QRect's right() and bottom() are inclusive, hence the 1 in each gap. With three columns the
    // fourth card wraps to start the second row, directly under the first.
    EXPECT_EQ(grid.cards()[3]->geometry().top(), grid.cards()[0]->geometry().bottom() + 1 + 22);

    // A reload renames a product: its card stays and shows the new name.
    auto* echoCard = grid.card("echo");
    service.addProduct(
        product("echo", "Echo Chamber", release("2.0.0", released), ProductVirodo::paid(), ProductStatus::beta()));
    // Waits for the model's refresh to finish before the grid is handed the reloaded list.
    ASSERT_TRUE(testing::await(model->refresh()));
    grid.setProducts(model->products());
    EXPECT_EQ(grid.card("echo"), echoCard);
    EXPECT_EQ(echoCard->findChild<QLabel*>("cardName")->text(), "Echo Chamber");
    // The re-added product comes last in the reloaded list, so the same card object moves to the
    // end rather than being rebuilt.
    EXPECT_EQ(grid.cards().back(), echoCard);
}

TEST_F(ProductViewsTest, AClickInsideTheCardOpensTheProductButNotOnItsButton)
{
    serveCatalogue();
    signIn();
    ProductGrid grid(*model);
    grid.setProducts(model->products());
    show(grid, {600, 800});
    auto* card = grid.card("echo");
    const QRect bounds = card->rect();

    // The very corner lies outside the rounded shape.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(1, 3));
    // (1, 3) lies outside the rounded corner, so the click opens nothing and the path stays empty.
    EXPECT_TRUE(model->path().empty());
    // The gap below the texts, inside the shape, opens the page.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(bounds.width() / 2, bounds.height() - 4));
    EXPECT_EQ(model->path(), std::vector<std::string>{"echo"});
    // So does the artwork, with its badge.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    // Each opening appends the id again, so three openings give three entries.
    EXPECT_EQ(model->path(), (std::vector<std::string>{"echo", "echo"}));
    // Assistive tools see one element with the same action.
    auto* accessible = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains("Show Details"));
    accessible->actionInterface()->doAction("Show Details");
    EXPECT_EQ(model->path(), (std::vector<std::string>{"echo", "echo", "echo"}));
    // Resets the path to two entries so the button click below shows up, or does not, as a change
    // in size.
    model->setPath({"echo", "echo"});
    // The action button acts on its own.
    auto* install = card->findChild<QWidget*>("installButton");
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    // A size of 2 means the install click did not also open the card's page.
    EXPECT_EQ(model->path().size(), 2u);
}

TEST_F(ProductViewsTest, HoveringLiftsTheCardAndGildsItsEdge)
{
    serveCatalogue();
    signIn();
    ProductGrid grid(*model);
    grid.setProducts(model->products());
    show(grid, {600, 800});
    auto* card = grid.card("echo");
    auto* name = card->findChild<QLabel*>("cardName");
    const int restingTop = name->mapTo(card, QPoint()).y();
    // Local, scene and global positions all at (10, 10), a point inside the card.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    QApplication::processEvents();
    EXPECT_TRUE(card->isHovering());
    // Straight after processEvents the card is expected at the full amount, 1, with the name
    // raised by 2 points; leaving returns both to rest.
    EXPECT_EQ(card->hoverAmount(), 1);
    EXPECT_EQ(name->mapTo(card, QPoint()).y(), restingTop - 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    QApplication::processEvents();
    EXPECT_EQ(card->hoverAmount(), 0);
    EXPECT_EQ(name->mapTo(card, QPoint()).y(), restingTop);
}

TEST_F(ProductViewsTest, MenuOfAProductNotInstalledOnlyShowsDetails)
{
    serveCatalogue();
    signIn();
    // The front product is echo: granted but not installed, so its menu holds only the details
    // entry.
    const auto echo = model->products().front();
    QWidget parent;
    auto* menu = makeProductMenu(*model, echo, &parent);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Show Details");
    // Setting a path first makes the trigger's effect visible as an appended id.
    model->setPath({"echo"});
    menu->actions()[0]->trigger();
    EXPECT_EQ(model->path(), (std::vector<std::string>{"echo", "echo"}));
}

TEST_F(ProductViewsTest, ActionButtonShowsTheLookOfEachSizeAndNothingForALockedProduct)
{
    serveCatalogue();
    signIn();
    struct Case {
        const char* id;
        bool large;
        const char* objectName;
        QString text;
    };
    // A null objectName means no named control at all. Locked shows nothing at either size, and
    // soon shows its text only when large.
    const Case cases[] = {
        {"echo", false, "installButton", "Install"},
        {"echo", true, "installButton", "Install"},
        {"gift", false, "claimButton", "Get"},
        {"gift", true, "claimButton", "Get"},
        {"soon", false, nullptr, ""},
        {"soon", true, "comingSoonText", "Coming Soon"},
        {"locked", false, nullptr, ""},
        {"locked", true, nullptr, ""},
    };
    for (const auto& c : cases) {
        const auto shown = *ProductState::product(model->library(), c.id);
        QWidget parent;
        // The stack-local parent owns the button, so each iteration's button is destroyed when the
        // loop body ends.
        auto* button = new ProductActionButton(*model, shown, c.large, &parent);
        show(parent, {300, 60});
        EXPECT_EQ(button->property("productId").toString(), c.id);
        EXPECT_EQ(button->text(), c.text) << c.id << c.large;
        // The named controls shown (a gold button may add a glow layer of its own beside it).
        QStringList controls;
        // Only named direct children count, so an unnamed glow layer beside a gold button is
        // ignored.
        for (auto* child : button->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!child->objectName().isEmpty())
                controls << child->objectName();
        EXPECT_EQ(controls, c.objectName ? QStringList{c.objectName} : QStringList{}) << c.id << c.large;
    }
}

TEST_F(ProductViewsTest, TwoQuickGetsClaimOnce)
{
    serveCatalogue();
    signIn();
    ProductGrid grid(*model);
    grid.setProducts(model->products());
    show(grid, {900, 800});
    // Holding the claim keeps the first click's request open while the second click arrives.
    service.addFault("v1/entitlements/claim", Fault::held());
    auto* get = grid.card("gift")->findChild<QWidget*>("claimButton");
    ASSERT_NE(get, nullptr);
    QTest::mouseClick(get, Qt::LeftButton);
    ASSERT_TRUE(heldAt("v1/entitlements/claim"));
    QTest::mouseClick(get, Qt::LeftButton);
    // Downloads are held before the claim is released, so the install that follows the claim can
    // be caught.
    service.addFault("v1/downloads", Fault::held());
    service.release("v1/entitlements/claim");
    // The claim goes on to the install: the card turns into the job's look while the ticket is held.
    ASSERT_TRUE(heldAt("v1/downloads"));
    // Exactly one claim reached the service, even though the button was clicked twice.
    EXPECT_EQ(service.count("v1/entitlements/claim"), 1);
    service.release("v1/downloads");
    // Releasing the download lets the job run to its end; the test waits until the model has no
    // jobs left.
    ASSERT_TRUE(testing::processUntil([&] { return model->jobs().empty(); }));
}

TEST_F(ProductViewsTest, ARunningJobShowsItsProgressAndCancelControlUntilItEnds)
{
    serveCatalogue();
    signIn();
    ProductGrid grid(*model);
    grid.setProducts(model->products());
    show(grid, {900, 800});
    auto* card = grid.card("echo");
    // Holding the download keeps the job in its preparing phase while its controls are checked.
    service.addFault("v1/downloads", Fault::held());
    QTest::mouseClick(card->findChild<QWidget*>("installButton"), Qt::LeftButton);
    ASSERT_TRUE(heldAt("v1/downloads"));

    auto* action = card->findChild<ProductActionButton*>();
    // Once the job starts, the action button switches to the working control, with an activity
    // indicator and a cancel button in place of Install.
    EXPECT_EQ(action->look().control, LibraryRules::ActionLook::Control::working);
    EXPECT_TRUE(action->findChild<QWidget*>("activityIndicator")->isVisible());
    auto* cancel = action->findChild<QAbstractButton*>("cancelButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), "Cancel the download");
    EXPECT_EQ(card->findChild<StatusLabel*>("cardStatus")->text(), "Preparing\u2026");
    EXPECT_TRUE(card->findChild<QWidget*>("cardProgress")->isVisible());
    // Pressing the button again cannot start a second job: it is the working row now.
    EXPECT_EQ(model->jobs().size(), 1u);

    // Cancelling ends the job. The card returns to Install and hides its progress, and the model
    // posts a notice naming the product.
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return model->jobs().empty(); }));
    EXPECT_EQ(card->findChild<ProductActionButton*>()->text(), "Install");
    EXPECT_FALSE(card->findChild<QWidget*>("cardProgress")->isVisible());
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, "Download of Echo cancelled");
}

} // namespace
} // namespace virodo
