/*
 * Tests the Library, Discover and Updates pages over the real app model, with catalogues served by
 * the fake account service through LibraryViewsTest. A test usually serves products (often with
 * serveCatalogue()), signs in, builds a page and lays it out with show(). It then drives the model
 * by search text, refresh, install or cancel, and reads back label texts, visibility, geometry,
 * and the model's section or path. Widgets are looked up by object name, so these names must match
 * the ones the pages set. Held faults on service endpoints freeze a request in mid-flight, so
 * in-progress states can be checked before the request is released.
 */
#include <chrono>

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/library/DiscoverPage.h"
#include "RuvaviRA/ui/library/LibraryPage.h"
#include "RuvaviRA/ui/library/UpdatesPage.h"
#include "RuvaviRA/visual/Brand.h"
#include "VirodoCore/Receipts.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using testing::instant;
using testing::LibraryViewsTest;
using Section = AppModel::Section;

// Fills its whole area with one fixed colour, so any pixel of that colour in a grab is a spot no
// page painted over.
class Backed : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 0, 255)); }
};

class LibraryPagesTest : public LibraryViewsTest {
protected:
    // A fixed instant for release dates; products are dated a day either side of it, so their
    // order by release is known.
    const Timestamp released = instant(2026, 2, 1);

    // Echo is released a day before, Verb on the day, and Soon a day after but marked coming soon.
    // Only Echo and Verb are granted, so the library holds two products and Discover lists three.
    void serveCatalogue()
    {
        service.addProduct(product("echo", "Echo", release("2.0.0", released - 24h)));
        service.addProduct(product("verb", "Verb", release("1.0.0", released)));
        service.addProduct(product("soon", "Soon", release("0.1.0", released + 24h), ProductVirodo::paid(),
                                   ProductStatus::comingSoon()));
        service.grant(email, "echo");
        service.grant(email, "verb");
    }

    // Card ids in grid order, or an empty list when the grid is hidden; a hidden grid and a grid
    // with no cards therefore read the same.
    static std::vector<QString> cardIds(QWidget& root)
    {
        std::vector<QString> ids;
        if (auto* grid = root.findChild<ProductGrid*>("productGrid"); grid && grid->isVisible())
            for (auto* card : grid->cards())
                ids.push_back(card->productId());
        return ids;
    }
};

TEST_F(LibraryPagesTest, AnEmptyLibraryInvitesToDiscoverWhateverTheSearch)
{
    // Echo is served but not granted, so the signed-in library is empty.
    service.addProduct(product("echo", "Echo", release("2.0.0", released)));
    signIn();
    LibraryPage page(*model);
    show(page);
    // Whether the search is empty or matches nothing, the empty-library invitation is shown
    // instead of the no-matches message.
    for (const char* search : {"", "zzz"}) {
        model->setSearchText(search);
        EXPECT_EQ(text(page, "pageSubtitle"), "Everything you unlock appears here.");
        EXPECT_TRUE(isShown(page, "emptyLibrary"));
        EXPECT_FALSE(isShown(page, "noMatches"));
        EXPECT_FALSE(isShown(page, "updateAllButton"));
    }
    // Monogram, title and button 16 apart, the button 6 further, inside 70 above.
    const auto* title = page.findChild<QWidget*>("emptyLibraryTitle");
    auto* browse = page.findChild<QWidget*>("browsePluginsButton");
    // The title's top is 70 plus the monogram's height plus 16. For the button, bottom() is the
    // title's last row, hence the + 1 to reach the row below it, then 16 and 6 more.
    EXPECT_EQ(title->y(), 70 + static_cast<int>(Monogram(40).size().height()) + 16);
    EXPECT_EQ(browse->y(), title->geometry().bottom() + 1 + 16 + 6);
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(model->section(), Section::discover);
}

TEST_F(LibraryPagesTest, LibraryCountsTheWholeLibraryAndNarrowsTheGridBySearch)
{
    serveCatalogue();
    signIn();
    LibraryPage page(*model);
    show(page);
    EXPECT_EQ(text(page, "pageCaption"), "LIBRARY");
    EXPECT_EQ(text(page, "pageTitle"), "My Plugins");
    EXPECT_EQ(text(page, "pageSubtitle"), "2 products \u00B7 0 installed");
    EXPECT_EQ(cardIds(page), (std::vector<QString>{"echo", "verb"}));

    struct Case {
        const char* search;
        std::vector<QString> cards;
        QString noMatches;
    };
    // Search ignores case ('VERB'), matches formats ('clap' finds both, since every product here
    // is made with CLAP and AU), and treats whitespace-only text as no search. The no-matches
    // message quotes the raw text, spaces included, while the subtitle never changes with the
    // search.
    const Case cases[] = {
        {"VERB", {"verb"}, "<hidden>"},         {"clap", {"echo", "verb"}, "<hidden>"},
        {" \t ", {"echo", "verb"}, "<hidden>"}, {" zzz ", {}, "Nothing matches \u201C zzz \u201D."},
        {"", {"echo", "verb"}, "<hidden>"},
    };
    for (const auto& c : cases) {
        model->setSearchText(c.search);
        EXPECT_EQ(cardIds(page), c.cards) << c.search;
        EXPECT_EQ(text(page, "noMatches"), c.noMatches) << c.search;
        EXPECT_EQ(text(page, "pageSubtitle"), "2 products \u00B7 0 installed") << c.search;
    }
}

TEST_F(LibraryPagesTest, DiscoverFeaturesTheLatestReleaseAboveEveryProduct)
{
    serveCatalogue();
    // The model is made but not signed in, so the catalogue has not loaded and the loading message
    // shows first.
    makeModel();
    DiscoverPage page(*model);
    show(page);
    EXPECT_EQ(text(page, "catalogMessage"), "Loading the catalog\u2026");
    EXPECT_FALSE(isShown(page, "featuredBanner"));
    signIn();

    EXPECT_EQ(text(page, "pageTitle"), "Discover");
    EXPECT_EQ(text(page, "catalogMessage"), "<hidden>");
    ASSERT_TRUE(isShown(page, "featuredBanner"));
    auto* banner = page.findChild<QWidget*>("featuredBanner");
    // "soon" is released last but coming soon; "verb" is the latest candidate.
    EXPECT_EQ(banner->property("productId").toString(), "verb");
    EXPECT_EQ(banner->findChild<CapsLabel*>("featuredCaption")->text(), "FEATURED");
    // The banner's height is fixed at 300.
    EXPECT_EQ(banner->height(), 300);
    EXPECT_LT(banner->geometry().bottom(), page.findChild<QWidget*>("allProducts")->geometry().top());
    EXPECT_EQ(cardIds(page), (std::vector<QString>{"echo", "verb", "soon"}));

    // Any search text, even spaces alone, hides the banner, while the grid still shows every card.
    model->setSearchText("  ");
    EXPECT_FALSE(isShown(page, "featuredBanner"));
    EXPECT_EQ(cardIds(page), (std::vector<QString>{"echo", "verb", "soon"}));
    model->setSearchText("ech");
    EXPECT_EQ(cardIds(page), std::vector<QString>{"echo"});
    model->setSearchText("zzz");
    EXPECT_FALSE(isShown(page, "allProducts"));
    EXPECT_EQ(text(page, "noMatches"), "Nothing matches \u201Czzz\u201D.");
    model->setSearchText("");
    QTest::mouseClick(banner->findChild<QWidget*>("learnMoreButton"), Qt::LeftButton);
    // Learn more opens the featured product's page, so the model's path becomes just its id.
    EXPECT_EQ(model->path(), std::vector<std::string>{"verb"});
}

TEST_F(LibraryPagesTest, AReloadRebuildsTheFeaturedBannerOnlyWhenItsProductChanged)
{
    serveCatalogue();
    signIn();
    DiscoverPage page(*model);
    show(page);
    auto* banner = page.findChild<QWidget*>("featuredBanner");
    ASSERT_NE(banner, nullptr);
    // Marked, so that chips made again would show by lacking the mark.
    for (auto* chip : banner->findChildren<FormatChip*>())
        chip->setProperty("mark", 1);
    const auto marked = [&] {
        int count = 0;
        for (auto* chip : banner->findChildren<FormatChip*>())
            count += chip->isVisibleTo(banner) ? chip->property("mark").toInt() : 0;
        return count;
    };
    const int chips = marked();
    ASSERT_EQ(chips, 2);

    // Only Echo changes here, while the banner shows Verb.
    service.addProduct(product("echo", "Echo Renamed", release("2.0.0", released - 24h)));
    ASSERT_TRUE(testing::await(model->refresh()));
    EXPECT_EQ(marked(), chips) << "another product's change leaves the banner as it was";
    EXPECT_EQ(text(*banner, "featuredName"), "Verb");

    // Renaming the featured product itself must reach the banner's name.
    service.addProduct(product("verb", "Verb Renamed", release("1.0.0", released)));
    ASSERT_TRUE(testing::await(model->refresh()));
    EXPECT_EQ(text(*banner, "featuredName"), "Verb Renamed");
}

TEST_F(LibraryPagesTest, TheFeaturedTaglineWrapsAtItsColumnWhateverTheWindowAndTheButton)
{
    const std::string tagline = "A tape delay whose every repeat drifts a little further out of time, the way a "
                                "worn machine in a warm room would, and then a little further still.";
    auto verb = product("verb", "Verb", release("1.0.0", released));
    verb.tagline = tagline;
    service.addProduct(verb);
    service.grant(email, "verb");
    signIn();
    DiscoverPage page(*model);
    struct Case {
        const char* name;
        int pageWidth;
        int column; // the tagline's width: the block's, up to 520, less its insets of 40
    };
    // At 1600 and 1220 the block reaches its 520 maximum, so the tagline gets 520 − 80 = 440. At
    // 520 the banner itself is narrower than 520, so the column is the banner's width less 80,
    // marked here by 0.
    const Case cases[] = {
        {"a wide window", 1600, 440},
        {"the window's first size", 1220, 440},
        {"a banner narrower than the block's maximum", 520, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(page, {c.pageWidth, 800});
        auto* banner = page.findChild<QWidget*>("featuredBanner");
        auto* block = banner->findChild<QWidget*>("featuredText");
        auto* label = banner->findChild<QLabel*>("featuredTagline");
        // A zero column stands for the narrow case, which is only meaningful if the banner really
        // is under 520 wide.
        ASSERT_TRUE(c.column || banner->width() < 520) << banner->width();
        // For example, a banner 500 wide would give a column of 420.
        const int expected = c.column ? c.column : banner->width() - 80;
        EXPECT_EQ(block->x(), 0) << "the block stands at the leading edge";
        // The block is the column plus an inset of 40 on each side.
        EXPECT_EQ(block->width(), expected + 80);
        EXPECT_EQ(label->mapTo(banner, QPoint()).x(), 40);
        EXPECT_EQ(label->width(), expected);
        EXPECT_EQ(label->text().toStdString(), tagline);
    }

    // The button's change (Install to the job's cancel control) leaves the column as it was.
    show(page, {1600, 800});
    auto* banner = page.findChild<QWidget*>("featuredBanner");
    auto* label = banner->findChild<QLabel*>("featuredTagline");
    const QRect before = label->geometry();
    // Holding downloads keeps the install running, so the cancel control stays in place while the
    // tagline is measured.
    service.addFault("v1/downloads", testing::Fault::held());
    QTest::mouseClick(banner->findChild<QWidget*>("installButton"), Qt::LeftButton);
    ASSERT_TRUE(heldAt("v1/downloads"));
    ASSERT_TRUE(banner->findChild<QWidget*>("cancelButton"));
    QApplication::processEvents();
    EXPECT_EQ(label->geometry().width(), before.width());
    EXPECT_EQ(label->geometry().x(), before.x());
    service.release("v1/downloads");
    model->cancel("verb");
    // Waiting until no job remains keeps the cancelled install from outliving the test.
    ASSERT_TRUE(testing::processUntil([&] { return model->jobs().empty(); }));
}

TEST_F(LibraryPagesTest, DiscoverSaysWhyTheCatalogueIsEmptyWhileOffline)
{
    // Nothing is expected to answer on port 1 of the loopback address, so start() ends with the
    // model offline.
    makeModel("http://127.0.0.1:1");
    DiscoverPage page(*model);
    show(page);
    ASSERT_TRUE(testing::await(model->start()));
    ASSERT_EQ(model->connection(), AppModel::Connection::offline);
    EXPECT_EQ(text(page, "catalogMessage"), "The catalog loads when Quillmoor Devovo can reach the server.");
}

TEST_F(LibraryPagesTest, UpdatesSaysWhenItLastCheckedAndOffersCheckNow)
{
    serveCatalogue();
    makeModel();
    UpdatesPage page(*model);
    show(page);
    EXPECT_EQ(text(page, "pageSubtitle"), "Not checked yet.");
    signIn();
    clock->advance(3min + 20s);
    // sync() makes the page read the advanced clock; 3 minutes 20 seconds shows as 3 minutes.
    page.sync();
    EXPECT_EQ(text(page, "pageSubtitle"), "Last checked 3 minutes ago.");
    EXPECT_TRUE(isShown(page, "upToDate"));
    EXPECT_FALSE(isShown(page, "updateList"));
    EXPECT_FALSE(isShown(page, "updateAllButton"));

    auto* checkNow = page.findChild<QuietButton*>("checkNowButton");
    ASSERT_TRUE(checkNow->isEnabled());
    // The next catalogue request is held, so the button can be seen disabled while the refresh is
    // under way.
    service.addFault("v1/products", testing::heldThen(testing::Fault{}));
    QTest::mouseClick(checkNow, Qt::LeftButton);
    ASSERT_TRUE(heldAt("v1/products"));
    EXPECT_FALSE(checkNow->isEnabled());
    service.release("v1/products");
    ASSERT_TRUE(testing::processUntil([&] { return !model->isRefreshing(); }));
    EXPECT_TRUE(checkNow->isEnabled());
    EXPECT_EQ(text(page, "pageSubtitle"), "Last checked now.");
}

TEST_F(LibraryPagesTest, PendingUpdatesAreListedCountedAndOfferedTogether)
{
    serveCatalogue();
    const QString longNotes = QString("Faster tails, and a quieter gate on every preset. ").repeated(12).trimmed();
    service.addProduct(product("echo", "Echo", release("2.0.0", released - 24h, longNotes.toStdString())));
    signIn();
    // Both held products installed by us at 1.0.0: Echo has 2.0.0 out, Verb is current.
    for (const std::string id : {"echo", "verb"}) {
        const auto place = home.home() / ".vst3" / (id + ".vst3");
        std::filesystem::create_directories(place);
        ReceiptStore(folders.receipts())
            .save(
                testing::sample::receipt(id,
                                         {.installedAt = released, .items = {{PluginFormat::vst3(), place.string()}}}));
    }
    model->rescan();
    ASSERT_EQ(model->installed().size(), 2u);
    LibraryPage library(*model);
    UpdatesPage updates(*model);
    show(library);
    show(updates);
    EXPECT_EQ(text(library, "pageSubtitle"), "2 products · 2 installed · 1 update");
    // A single pending update shows no update-all button on either page; it appears once there are
    // two.
    EXPECT_FALSE(isShown(library, "updateAllButton"));
    EXPECT_FALSE(isShown(updates, "updateAllButton"));
    auto rows = updates.findChildren<QWidget*>("updateRow");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("versionLine")->text(), "1.0.0  →  2.0.0");
    const auto* notes = rows[0]->findChild<WrappedLabel*>("updateNotes");
    EXPECT_EQ(notes->text(), longNotes);
    // At most two lines, the first ones, the second ending in an ellipsis; the row grows no taller for more.
    const QStringList shown = notes->shownLines();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(longNotes.startsWith(shown[0]));
    EXPECT_TRUE(shown[1].endsWith(QChar(0x2026))) << shown[1].toStdString();
    EXPECT_EQ(notes->height(), notes->heightForWidth(notes->width()));
    EXPECT_FALSE(isShown(updates, "upToDate"));

    // Verb gains 1.1.0, which makes two pending updates.
    service.addProduct(product("verb", "Verb", release("1.1.0", released)));
    ASSERT_TRUE(testing::await(model->refresh()));
    EXPECT_EQ(text(library, "pageSubtitle"), "2 products · 2 installed · 2 updates");
    EXPECT_TRUE(isShown(library, "updateAllButton"));
    EXPECT_TRUE(isShown(updates, "updateAllButton"));
    rows = updates.findChildren<QWidget*>("updateRow");
    ASSERT_EQ(rows.size(), 2);
    // Rows are sorted by their vertical position, so the indexes below follow the order on screen.
    std::ranges::sort(rows, {}, [](QWidget* row) { return row->y(); });
    EXPECT_EQ(rows[0]->property("productId").toString(), "echo");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("versionLine")->text(), "1.0.0  \u2192  1.1.0");
    // Verb's new release has no notes, so its notes label is hidden.
    EXPECT_FALSE(rows[1]->findChild<QLabel*>("updateNotes")->isVisibleTo(rows[1]));
    // With or without notes, the name and the version line stand at the top, level with the thumbnail.
    // With or without notes, the name and the version line stand at the top, level with the thumbnail, no
    // taller than their text.
    for (QWidget* row : rows) {
        const auto* name = row->findChild<QLabel*>("updateName");
        const auto* versions = row->findChild<QLabel*>("versionLine");
        const std::string id = row->property("productId").toString().toStdString();
        EXPECT_EQ(name->y(), row->findChild<ProductArtwork*>()->y()) << id;
        EXPECT_EQ(name->height(), name->sizeHint().height()) << id;
        EXPECT_LE(versions->height(), name->height()) << id;
    }
    // A click 4 pixels below the top, at the middle of the row, opens Verb's page.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() / 2, 4));
    EXPECT_EQ(model->path(), std::vector<std::string>{"verb"});

    // A running update shows on its own row alone, and leaves it when it ends.
    service.addFault("v1/downloads", testing::Fault::held());
    // With downloads held, Echo's update stays running, so only its row shows progress.
    model->install(*ProductState::product(model->library(), "echo"));
    ASSERT_TRUE(heldAt("v1/downloads"));
    EXPECT_TRUE(rows[0]->findChild<QWidget*>("updateProgress")->isVisibleTo(rows[0]));
    EXPECT_FALSE(rows[1]->findChild<QWidget*>("updateProgress")->isVisibleTo(rows[1]));
    model->cancel("echo");
    service.release("v1/downloads");
    ASSERT_TRUE(testing::processUntil([&] { return model->jobs().empty(); }));
    EXPECT_FALSE(rows[0]->findChild<QWidget*>("updateProgress")->isVisibleTo(rows[0]));
}

TEST_F(LibraryPagesTest, TheBackdropShowsThroughEveryPage)
{
    serveCatalogue();
    signIn();
    // A window that paints a colour no page uses, as the root view paints the backdrop: wherever a page
    // draws no card or panel, it shows.
    Backed window;
    auto* library = new LibraryPage(*model, &window);
    auto* discover = new DiscoverPage(*model, &window);
    auto* updates = new UpdatesPage(*model, &window);
    show(window, {1220, 800});
    // Each page in turn is made to fill the window and raised above the others before the window
    // is grabbed.
    for (Page* page : std::initializer_list<Page*>{library, discover, updates}) {
        page->setGeometry(window.rect());
        page->raise();
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        // In the column's right inset, left of the scroll bar: nothing of the page's own is drawn there.
        EXPECT_EQ(shot.pixelColor(window.width() - 24, window.height() - 4), QColor(255, 0, 255))
            << page->objectName().toStdString();
        // A viewport that filled its own background would cover the backdrop.
        EXPECT_FALSE(page->viewport()->autoFillBackground());
    }
}

} // namespace
} // namespace virodo
