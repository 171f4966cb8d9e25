/*
 * Tests what the product page shows and does for one product served by the fixture's fake service:
 * the hero, about paragraphs, release notes and details column, how those labels size their lines,
 * the sentence for an unknown identifier, and the action bar, installed panel, menus and uninstall
 * confirmation as the installation changes. The fixture's echo() builds the product, and bundle()
 * and receipt() set up the disk. rescan() waits for the model's scan to report Echo. For the
 * installed state, the product must be added and granted before signIn(), and the bundle and
 * receipt must exist before the rescan.
 */
#include "RuvaviRA/ui/library/ProductDetailView.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTextLayout>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/visual/Theme.h"
#include "VirodoCore/Receipts.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using testing::instant;
using testing::LibraryViewsTest;

class ProductDetailViewTest : public LibraryViewsTest {
protected:
    // Shared by the product's release and by receipt(), so a saved receipt names the same version
    // time as the catalogue's release.
    const Timestamp released = instant(2024, 3, 5, 12);

    // The summary's blank lines split it into three paragraphs, and a single newline stays inside
    // one. The test below expects exactly {"First.", "Second,\nwith a break.", "Third."}. The two
    // components are what a receipt can list as present or missing.
    Product echo(std::string notes = "Faster tails.")
    {
        auto shown = product("echo", "Echo", release("2.0.0", released, std::move(notes)), ProductVirodo::paid(),
                             ProductStatus::beta());
        shown.formats = {PluginFormat::vst3(), PluginFormat::clap()};
        shown.summary = "First.\n\nSecond,\nwith a break.\n\n\n\nThird.";
        shown.latestRelease->components = {{PluginFormat::vst3(), "Echo.vst3"}, {PluginFormat::clap(), "Echo.clap"}};
        return shown;
    }

    // Creates the folder, and any parents, under the fixture's home and returns it. Calling it
    // again for an existing path just returns the path.
    std::filesystem::path bundle(const char* folder, const char* name)
    {
        auto path = home.home() / folder / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // A receipt of ours for the product, as an install leaves it; the paths need not exist.
    void receipt(const std::vector<InstalledItem>& items)
    {
        // Written with the same id, name, version "2.0.0" and timestamp as echo()'s release, so
        // the scan can treat the listed items as installed by us.
        ReceiptStore(folders.receipts()).save(InstallReceipt{"echo", "Echo", "2.0.0", released, items});
    }

    // Signed in, holding Echo, with its VST3 bundle installed by us; the bundle's path.
    std::filesystem::path signInWithEchoInstalled()
    {
        service.addProduct(echo());
        service.grant(email, "echo");
        signIn();
        auto placed = bundle(".vst3", "Echo.vst3");
        // Lists only the VST3 bundle, which was just created. The CLAP component in echo() is not
        // listed, so this install counts as whole.
        receipt({{PluginFormat::vst3(), placed.string()}});
        // The receipt must be saved before this scan, or the scan would report the bundle as
        // hand-made and the wait for a managed result would time out.
        rescan(true);
        return placed;
    }

    // Keeps only labels visible relative to `root`, so hidden leftovers with the same object name
    // do not count. Order follows findChildren, which the tests rely on for comparing lists.
    static QStringList texts(QWidget& root, const char* objectName)
    {
        QStringList result;
        for (auto* label : root.findChildren<QLabel*>(objectName))
            if (label->isVisibleTo(&root))
                result << label->text();
        return result;
    }

    // Scans run on the model's workers; waits for the result to be `managed` or hand-made.
    void rescan(bool managed)
    {
        model->rescan();
        // An ASSERT failure here only returns from rescan(). The calling test keeps running, and
        // its later checks then fail on their own.
        ASSERT_TRUE(testing::processUntil([&] {
            const auto found = model->installed().find("echo");
            return found != model->installed().end() && found->second.isManaged == managed;
        }));
    }
};

TEST_F(ProductDetailViewTest, ShowsTheProductAndFollowsAReload)
{
    service.addProduct(echo());
    service.grant(email, "echo");
    signIn();
    ProductDetailView page(*model, "echo");
    show(page);
    EXPECT_EQ(page.objectName(), "productDetailView");
    EXPECT_EQ(page.property("productId").toString(), "echo");
    EXPECT_EQ(page.navigationTitle(), "Echo");
    EXPECT_FALSE(isShown(page, "productGone"));
    EXPECT_EQ(page.findChild<CapsLabel*>("heroCategory")->text(), "DYNAMICS");
    QStringList chips;
    for (auto* chip : page.findChild<QWidget*>("productHero")->findChildren<FormatChip*>())
        chips << chip->text();
    EXPECT_EQ(chips, (QStringList{"VST3", "CLAP", "BETA"}));
    EXPECT_EQ(texts(page, "aboutParagraph"), (QStringList{"First.", "Second,\nwith a break.", "Third."}));
    EXPECT_EQ(page.findChild<CapsLabel*>("releaseCaption")->text(), "WHAT'S NEW IN 2.0.0");
    EXPECT_EQ(texts(page, "releaseDate"), QStringList{"March 5, 2024"});
    EXPECT_EQ(texts(page, "releaseNotes"), QStringList{"Faster tails."});
    // "48.2 MB" and "macOS 13.0 or later" are not set in echo(), so they come from the fixture's
    // product and release helpers.
    EXPECT_EQ(texts(page, "detailsLabel"), (QStringList{"Version", "Released", "Download", "Requires", "Formats"}));
    EXPECT_EQ(texts(page, "detailsValue"),
              (QStringList{"2.0.0", "Mar 5, 2024", "48.2 MB", "macOS 13.0 or later", "VST3, CLAP"}));
    EXPECT_EQ(page.findChild<StatusLabel*>("productStatus")->text(), "Ready to install");
    EXPECT_FALSE(isShown(page, "installedPanel"));

    // A reload that brings a release without notes.
    service.addProduct(echo(""));
    ASSERT_TRUE(testing::await(model->refresh()));
    EXPECT_EQ(texts(page, "releaseNotes"), QStringList{"No release notes."});
}

TEST_F(ProductDetailViewTest, DetailsValuesStayOnOneLineWhenTheyFitAndWrapWholeWhenNot)
{
    auto shown = echo();
    // Given in the order VST3, AU, app. The lookup below expects the displayed value in the order
    // Audio Unit, VST3, Application.
    shown.formats = {PluginFormat::vst3(), PluginFormat::au(), PluginFormat::app()};
    shown.latestRelease->minimumSystemVersion = "13.0 with the studio driver bundle and the optional analysis pack";
    service.addProduct(shown);
    signIn();
    ProductDetailView page(*model, "echo");
    show(page);
    QLabel* formats = nullptr;
    QLabel* minimum = nullptr;
    for (auto* value : page.findChildren<QLabel*>("detailsValue")) {
        if (value->text() == "Audio Unit, VST3, Application")
            formats = value;
        else if (value->text().startsWith("macOS 13.0 with"))
            minimum = value;
    }
    ASSERT_NE(formats, nullptr);
    ASSERT_NE(minimum, nullptr);
    const int line = formats->fontMetrics().lineSpacing();
    // Fits: the label is at least as wide as its text's advance and shorter than two lines, so it
    // did not wrap.
    EXPECT_GE(formats->width(), formats->fontMetrics().horizontalAdvance(formats->text()));
    EXPECT_LT(formats->height(), 2 * line);
    // Too long for the side column: right-aligned over several lines, every one of them shown.
    const auto* panel = page.findChild<QWidget*>("detailsPanel");
    // Wraps: at least two lines tall, never shorter than heightForWidth at its width, so no line
    // is cut. Its right edge stays inside the details panel.
    EXPECT_GE(minimum->height(), 2 * line);
    EXPECT_GE(minimum->height(), minimum->heightForWidth(minimum->width()));
    EXPECT_LE(minimum->mapTo(panel, QPoint(minimum->width(), 0)).x(), panel->width());
}

TEST_F(ProductDetailViewTest, ParagraphsAndReleaseNotesKeepTheirRoomBetweenLines)
{
    service.addProduct(echo("Faster tails."));
    signIn();
    ProductDetailView page(*model, "echo");
    show(page);
    // "First." is one line; "Second,\nwith a break." two, 4 apart.
    const auto paragraphs = page.findChildren<QLabel*>("aboutParagraph");
    ASSERT_EQ(paragraphs.size(), 3);
    const int paragraphLine = paragraphs[0]->heightForWidth(1000);
    // Paragraph lines are 4 pixels apart. If one line is 17 high, "Second,\nwith a break." must be
    // 2 × 17 + 4 = 38.
    EXPECT_EQ(paragraphs[1]->heightForWidth(1000), 2 * paragraphLine + 4);
    auto* notes = page.findChild<QLabel*>("releaseNotes");
    const int notesLine = notes->heightForWidth(1000);
    service.addProduct(echo("Faster tails.\nLonger rooms."));
    ASSERT_TRUE(testing::await(model->refresh()));
    EXPECT_EQ(notes->text(), "Faster tails.\nLonger rooms.");
    // Notes lines are 3 pixels apart, not 4: two lines of 17 give 37.
    EXPECT_EQ(notes->heightForWidth(1000), 2 * notesLine + 3);
    // The label's actual height reaches its heightForWidth only after layout events run, so this
    // polls instead of reading it once.
    EXPECT_TRUE(testing::processUntil([&] { return notes->height() >= notes->heightForWidth(notes->width()); }))
        << notes->height() << " high for " << notes->heightForWidth(notes->width());
}

// Long paragraphs and notes, of words and of unbroken runs, take the height their lines take at the width they
// show, as the page opens, stacks its columns and widens again: nothing is cut off and no room is left over.
TEST_F(ProductDetailViewTest, LongTextsTakeTheHeightOfTheirLinesAtEveryWidth)
{
    // Word runs wrap at spaces. The 3,000 and 2,500 character runs have no break point and must
    // wrap anywhere, which is why the option below is WrapAtWordBoundaryOrAnywhere.
    auto shown = echo(QString("Faster tails, ").repeated(150).toStdString() + "\n" + std::string(3'000, 'R'));
    shown.summary = QString("A word or two, and a longer one: reverberation. ").repeated(60).toStdString() + "\n\n"
        + std::string(2'500, 'S');
    service.addProduct(shown);
    signIn();
    ProductDetailView page(*model, "echo");
    // The lines of the label's text at its width, with `spacing` between them.
    const auto linesHeight = [](const QLabel& label, qreal spacing) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        qreal top = 0;
        bool first = true;
        for (const QString& piece : label.text().split(QLatin1Char('\n'))) {
            QTextLayout layout(piece, label.font());
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(label.width());
                top += first ? 0 : spacing;
                first = false;
                top += line.height();
            }
            layout.endLayout();
        }
        return static_cast<int>(std::ceil(top));
    };
    // 1220 is the usual window, 700 makes the page stack its columns, and 1600 widens it again.
    // Each width must settle to the exact line heights, with no leftover room from the width
    // before.
    for (const int width : {1220, 700, 1600}) {
        SCOPED_TRACE(width);
        show(page, {width, 800});
        const auto paragraphs = page.findChildren<QLabel*>("aboutParagraph");
        // The summary has one blank line, so there are two paragraphs: the repeated sentence and
        // the unbroken run of S.
        ASSERT_EQ(paragraphs.size(), 2);
        auto* notes = page.findChild<QLabel*>("releaseNotes");
        EXPECT_TRUE(testing::processUntil([&] {
            return paragraphs[0]->height() == linesHeight(*paragraphs[0], 4)
                && paragraphs[1]->height() == linesHeight(*paragraphs[1], 4)
                && notes->height() == linesHeight(*notes, 3);
        })) << paragraphs[0]->height()
            << " " << paragraphs[1]->height() << " " << notes->height() << " at " << notes->width();
        // Guards against a trivial match: the notes really span many lines at this width.
        EXPECT_GT(notes->height(), 10 * notes->fontMetrics().height());
        // The scrolled page follows once the layouts above have heard of the heights.
        auto* content = page.findChild<QScrollArea*>()->widget();
        // The scroll area's content must take exactly its heightForWidth and still reach the
        // bottom of the notes, so the last lines can be scrolled to.
        EXPECT_TRUE(testing::processUntil([&] {
            return content->height() == content->heightForWidth(content->width())
                && content->height() >= notes->mapTo(content, QPoint(0, notes->height())).y();
        })) << content->height()
            << " high for " << content->heightForWidth(content->width());
    }
}

TEST_F(ProductDetailViewTest, AnIdentifierOutsideTheCatalogueShowsOnlyTheSentence)
{
    service.addProduct(echo());
    signIn();
    // "gone" is not in the catalogue: the page shows only the sentence, an empty title and a
    // hidden hero.
    ProductDetailView page(*model, "gone");
    show(page);
    EXPECT_TRUE(isShown(page, "productGone"));
    EXPECT_EQ(texts(page, "productGone"), QStringList{"This product is no longer in the catalog."});
    EXPECT_TRUE(page.navigationTitle().isEmpty());
    EXPECT_FALSE(page.findChild<QWidget*>("productHero")->isVisible());
}

TEST_F(ProductDetailViewTest, ActionBarAndInstalledPanelFollowTheInstallation)
{
    service.addProduct(echo());
    service.grant(email, "echo");
    signIn();
    ProductDetailView page(*model, "echo");
    show(page);
    EXPECT_FALSE(isShown(page, "revealButton"));
    EXPECT_FALSE(isShown(page, "productMenuButton"));

    // Put there by hand: the scan finds the bundle, which we do not manage.
    const auto manual = bundle(".vst3", "Echo.vst3");
    rescan(false);
    EXPECT_TRUE(isShown(page, "revealButton"));
    EXPECT_FALSE(isShown(page, "productMenuButton"));
    ASSERT_TRUE(isShown(page, "installedPanel"));
    EXPECT_EQ(texts(page, "itemName"), QStringList{"Echo.vst3"});
    auto* folder = page.findChild<QWidget*>("itemFolder");
    EXPECT_EQ(folder->accessibleName(), "~/.vst3");
    EXPECT_EQ(texts(page, "installedNote"),
              QStringList{"Installed without Quillmoor Devovo. Installing replaces it with a managed copy."});

    // Ours, with the CLAP bundle gone missing.
    receipt(
        {{PluginFormat::vst3(), manual.string()}, {PluginFormat::clap(), (home.home() / ".clap/Echo.clap").string()}});
    rescan(true);
    EXPECT_TRUE(isShown(page, "revealButton"));
    EXPECT_TRUE(isShown(page, "productMenuButton"));
    EXPECT_EQ(texts(page, "installedNote"), QStringList{"Missing: Echo.clap. Reinstall to restore."});
    EXPECT_EQ(page.findChild<StatusLabel*>("productStatus")->text(), "Damaged \u00B7 reinstall");
}

TEST_F(ProductDetailViewTest, TheUninstallConfirmationOpensWithoutBlockingAndKeepsItsWords)
{
    const auto placed = signInWithEchoInstalled();
    ProductDetailView page(*model, "echo");
    show(page);

    // Returns at once with the confirmation open, so the test can read and click it without a
    // nested event loop.
    page.confirmUninstall();
    auto* box = page.uninstallConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->title(), "Uninstall Echo?");
    EXPECT_EQ(box->message(),
              "The installed plugin files move to the Trash. Your licence stays on your "
              "account, so you can install again at any time.");
    EXPECT_EQ(qobject_cast<QuietButton*>(box->actionButton())->tint(), Theme::danger()) << "files go: destructive";
    auto* cancel = box->findChild<QAbstractButton*>("cancelButton");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancelling removes the confirmation only after events run, hence the wait. The bundle must
    // still exist afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.uninstallConfirmation() == nullptr; }));
    EXPECT_TRUE(std::filesystem::exists(placed));
}

TEST_F(ProductDetailViewTest, TheMoreMenuOffersReinstallAndAsksBeforeUninstalling)
{
    signInWithEchoInstalled();
    ProductDetailView page(*model, "echo");
    show(page);
    QTest::mouseClick(page.findChild<QAbstractButton*>("productMenuButton"), Qt::LeftButton);
    auto* menu = page.findChild<QMenu*>("productPageMenu");
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (auto* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Reinstall", "Uninstall\u2026"}));
    // The last item is "Uninstall…". Triggering it opens the confirmation rather than removing
    // anything.
    menu->actions().back()->trigger();
    ASSERT_NE(page.uninstallConfirmation(), nullptr);
    EXPECT_TRUE(page.uninstallConfirmation()->isVisible());
    menu->close();
}

TEST_F(ProductDetailViewTest, BothProductMenusAreDarkWithOnlyUninstallMarkedDestructive)
{
    signInWithEchoInstalled();
    ProductDetailView page(*model, "echo");
    show(page);
    QTest::mouseClick(page.findChild<QAbstractButton*>("productMenuButton"), Qt::LeftButton);
    QMenu* pageMenu = page.findChild<QMenu*>("productPageMenu");
    ASSERT_NE(pageMenu, nullptr);
    // The card's menu, built from the library's state for Echo and parented to the page, must
    // share the page menu's style, font and single destructive item.
    QMenu* cardMenu = makeProductMenu(*model, *ProductState::product(model->library(), "echo"), &page);
    for (QMenu* menu : {pageMenu, cardMenu}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        EXPECT_EQ(menu->style(), &ThemeStyle::shared());
        EXPECT_EQ(menu->font(), ThemeStyle::menuFont());
        QStringList destructive;
        for (QAction* action : menu->actions()) {
            if (isDestructive(*action))
                destructive << action->objectName();
        }
        EXPECT_EQ(destructive, QStringList{"uninstallItem"});
    }
    pageMenu->close();
    cardMenu->close();
}

TEST_F(ProductDetailViewTest, ConfirmingUninstallsOnlyWhatIsStillOursAndIdle)
{
    const auto placed = signInWithEchoInstalled();
    ProductDetailView page(*model, "echo");
    show(page);

    // A reinstall begins while the confirmation stands open: confirming then removes nothing.
    page.confirmUninstall();
    // The held fault keeps the download pending, so the reinstall job stays active while the open
    // confirmation is clicked.
    service.addFault("v1/downloads", testing::Fault::held());
    model->install(*ProductState::product(model->library(), "echo"));
    ASSERT_TRUE(heldAt("v1/downloads"));
    EXPECT_FALSE(isShown(page, "productMenuButton"));
    EXPECT_TRUE(isShown(page, "productProgress"));
    // Confirming while a job runs removes nothing, even though the confirmation opened while the
    // product was idle.
    QTest::mouseClick(page.uninstallConfirmation()->findChild<QAbstractButton*>("moveToTrashButton"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(std::filesystem::exists(placed));
    // The job is cancelled before the held request is released. The wait then lets the job list
    // empty, so the page is idle again.
    model->cancel("echo");
    service.release("v1/downloads");
    ASSERT_TRUE(testing::processUntil([&] { return model->jobs().empty(); }));

    // Idle again: confirming uninstalls, and the page follows the rescan.
    ASSERT_TRUE(isShown(page, "productMenuButton"));
    page.confirmUninstall();
    QTest::mouseClick(page.uninstallConfirmation()->findChild<QAbstractButton*>("moveToTrashButton"), Qt::LeftButton);
    // Uninstalling runs off the test's thread. Polling until the installed map drops Echo lets the
    // page catch up with the rescan before its panels are checked.
    ASSERT_TRUE(testing::processUntil([&] { return !model->installed().contains("echo"); }));
    EXPECT_FALSE(std::filesystem::exists(placed));
    EXPECT_FALSE(isShown(page, "installedPanel"));
    EXPECT_FALSE(isShown(page, "revealButton"));
    EXPECT_FALSE(isShown(page, "productMenuButton"));
}

} // namespace
} // namespace virodo
