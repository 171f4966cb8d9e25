#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProcessEnvironment>

#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/NoticeView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "RuvaviRA/ui/shell/SidebarView.h"
#include "VirodoCore/RireriRevar.h"
#include "app/ApplicationFixture.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = AppModel::Phase;

// A job downloads and unpacks a few megabytes under the sanitizers, on a machine shared with other builds.
constexpr auto jobTime = std::chrono::milliseconds(90s);
const QString tidepool = QStringLiteral("tidepool-reverb");

// A user's first days with the application against the development server program: an account made in the
// form, a free product claimed from Discover and installed into the home's plug-in folders, an update the
// server publishes meanwhile, the uninstall to the Trash from the product's page, and a restart while the
// server is down that shows the library saved last.
class EndToEndTest : public testing::ApplicationTest {
protected:
    fs::path vst3() const { return home.home() / ".vst3" / "Tidepool.vst3"; }
    fs::path clap() const { return home.home() / ".clap" / "Tidepool.clap"; }

    static MainView* mainView(Application& app) { return qobject_cast<MainView*>(screenNamed(app, "mainView")); }

    // Clicks the section's row in the sidebar and returns its page once it is on top.
    static QWidget* openSection(MainView& main, const char* section)
    {
        click(shownChild(&main, "sidebarRow", "section", QString::fromUtf8(section)));
        QWidget* page = nullptr;
        testing::processUntil([&] {
            page = main.currentPage();
            return page && page->objectName() == "sectionPage" && page->property("section").toString() == section
                && page->isVisible();
        });
        return page && page->property("section").toString() == section ? page : nullptr;
    }

    // Whether the section's row in the sidebar comes to show `trailing` at its end.
    static bool rowEnds(MainView& main, const char* section, SidebarView::Trailing trailing)
    {
        auto* row = shownChild<SidebarRow>(&main, "sidebarRow", "section", QString::fromUtf8(section));
        return row && testing::processUntil([&] { return row->trailing() == trailing; });
    }

    static QWidget* card(QWidget* page) { return shownChild(page, "productCard", "productId", tidepool); }

    static std::string statusOf(QWidget* card)
    {
        auto* status = card ? card->findChild<QLabel*>("cardStatus") : nullptr;
        return status ? status->text().toStdString() : "(no card)";
    }

    // Waits until the product's job has come and gone, noting whether a widget named `working` showed
    // under `within` meanwhile.
    static bool jobRuns(Application& app, QWidget* within, const char* working, bool& workingShown)
    {
        return testing::processUntil(
            [&] {
                workingShown = workingShown || shownNow(within, working);
                return workingShown && !app.model().jobs().contains(tidepool.toStdString());
            },
            jobTime);
    }

    // The title of the window's notice banner now; empty without one.
    static QString notice(Application& app)
    {
        auto* root = qobject_cast<RootView*>(app.mainWindow()->centralWidget());
        const NoticeBanner* banner = root ? root->noticeView()->banner() : nullptr;
        return banner && banner->isVisible() ? banner->title() : QString();
    }

    // Whether the banner comes to read `title`.
    static bool noticeShows(Application& app, const QString& title)
    {
        return testing::processUntil([&] { return notice(app) == title; });
    }

    // The product page on top, once the path has opened it.
    static QWidget* productPage(MainView& main)
    {
        QWidget* page = nullptr;
        testing::processUntil([&] {
            page = main.currentPage();
            return page && page->objectName() == "productDetailView"
                && page->property("productId").toString() == tidepool && page->isVisible();
        });
        return page && page->objectName() == "productDetailView" ? page : nullptr;
    }

    // What the jobs left in the application's caches, where packages are downloaded and unpacked.
    static std::vector<fs::path> leftovers()
    {
        std::vector<fs::path> found;
        const auto folders = RireriRevar::fromEnvironment();
        for (const auto& folder : {folders.downloads(), folders.staging()}) {
            if (fs::exists(folder))
                for (const auto& entry : fs::recursive_directory_iterator(folder))
                    found.push_back(entry.path());
        }
        return found;
    }

    // The items of the Trash that came from `original`, by their ".trashinfo".
    std::vector<fs::path> trashedFrom(const fs::path& original) const
    {
        std::vector<fs::path> items;
        const auto trash = home.dataHome() / "Trash";
        if (!fs::exists(trash / "info"))
            return items;
        for (const auto& info : fs::directory_iterator(trash / "info")) {
            if (testing::readFile(info.path()).find("Path=" + original.string() + "\n") != std::string::npos)
                items.push_back(trash / "files" / info.path().stem());
        }
        return items;
    }
};

TEST_F(EndToEndTest, ClaimsInstallsUpdatesUninstallsAndShowsTheSavedLibraryOffline)
{
    {
        Application app(QProcessEnvironment::systemEnvironment(), {QStringLiteral("quillmoor-devovo")});
        ASSERT_FALSE(app.handedOver());
        app.launch();

        // A new account, made in the form.
        auto* form = screenNamed(app, "signInView");
        ASSERT_TRUE(form) << "signed out at first";
        click(form->findChild<QWidget*>("modeButton"));
        type(shownChild(form, "nameField"), "Grace Hopper");
        type(form->findChild<QWidget*>("emailField"), "grace@example.com");
        type(form->findChild<QWidget*>("passwordField"), "compiler-1952");
        click(form->findChild<QWidget*>("submitButton"));
        ASSERT_TRUE(testing::processUntil([&] { return app.model().phase() == Phase::signedIn; }, 60s))
            << server.errors();
        MainView* main = mainView(app);
        ASSERT_TRUE(main);

        // The free product, claimed from Discover: its job runs on the card and installs the release.
        QWidget* discover = openSection(*main, "discover");
        ASSERT_TRUE(discover);
        QWidget* offered = card(discover);
        ASSERT_TRUE(offered);
        EXPECT_EQ(statusOf(offered), "Free");
        click(shownChild(offered, "claimButton"));
        bool progressShown = false;
        ASSERT_TRUE(jobRuns(app, offered, "cardProgress", progressShown))
            << "progress shown: " << progressShown << "; " << server.errors();
        EXPECT_TRUE(shownChild(offered, "installedLabel"));
        EXPECT_EQ(statusOf(offered), "Installed \u00B7 1.0.0");
        EXPECT_TRUE(noticeShows(app, "Tidepool 1.0.0 is installed"));
        EXPECT_TRUE(fs::exists(vst3() / "Contents/Info.plist"));
        EXPECT_TRUE(fs::is_regular_file(clap()));
        EXPECT_NE(testing::readFile(vst3() / "Contents/Info.plist").find("1.0.0"), std::string::npos);

        // "My Plugins" holds it, installed.
        QWidget* library = openSection(*main, "library");
        ASSERT_TRUE(library);
        QWidget* held = card(library);
        ASSERT_TRUE(held);
        EXPECT_TRUE(shownChild(held, "installedLabel"));
        EXPECT_EQ(statusOf(held), "Installed \u00B7 1.0.0");
        using Trailing = SidebarView::Trailing;
        EXPECT_TRUE(rowEnds(*main, "library", Trailing{Trailing::Kind::count, 1}));

        // The server publishes 1.1.0; the refresh button finds it and the card offers the update.
        const auto published = server.publishNewReleases();
        ASSERT_NE(published.find("Tidepool 1.1.0"), std::string::npos) << published;
        click(shownChild(main, "refreshButton"));
        QWidget* update = shownChild(held, "updateButton");
        ASSERT_TRUE(update) << statusOf(held) << "; " << server.errors();
        EXPECT_EQ(statusOf(held), "Update available \u00B7 1.1.0");
        EXPECT_TRUE(rowEnds(*main, "updates", Trailing{Trailing::Kind::badge, 1}));
        QWidget* updates = openSection(*main, "updates");
        ASSERT_TRUE(updates);
        QWidget* row = shownChild(updates, "updateRow", "productId", tidepool);
        ASSERT_TRUE(row);
        auto* versions = shownChild<QLabel>(row, "versionLine");
        ASSERT_TRUE(versions);
        EXPECT_EQ(versions->text(), "1.0.0  \u2192  1.1.0");
        click(shownChild(row, "updateButton"));
        bool spinnerShown = false;
        ASSERT_TRUE(jobRuns(app, row, "activityIndicator", spinnerShown))
            << "spinner shown: " << spinnerShown << "; " << server.errors();
        EXPECT_TRUE(shownChild(updates, "upToDate"));
        EXPECT_TRUE(noticeShows(app, "Tidepool updated to 1.1.0"));
        EXPECT_TRUE(rowEnds(*main, "updates", Trailing{}));
        EXPECT_NE(testing::readFile(vst3() / "Contents/Info.plist").find("1.1.0"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(clap()));

        // The product's page: "…", "Uninstall…", and "Move to Trash" in the confirmation.
        library = openSection(*main, "library");
        ASSERT_TRUE(library);
        held = card(library);
        ASSERT_TRUE(held);
        EXPECT_EQ(statusOf(held), "Installed \u00B7 1.1.0");
        // On its picture: the card, not the picture, takes the click.
        click(shownChild(held, "productArtwork"));
        QWidget* page = productPage(*main);
        ASSERT_TRUE(page);
        EXPECT_EQ(app.mainWindow()->windowTitle(), "Tidepool") << "the product's page names the window";
        // "On This Computer" lists both bundles where they lie.
        std::set<std::string> items;
        for (auto* item : page->findChildren<QWidget*>("installedItem"))
            items.insert(item->property("path").toString().toStdString());
        EXPECT_EQ(items, (std::set<std::string>{vst3().string(), clap().string()}));
        click(shownChild(page, "productMenuButton"));
        auto* menu = shownChild<QMenu>(page, "productPageMenu");
        ASSERT_TRUE(menu);
        QAction* uninstall = menu->findChild<QAction*>("uninstallItem");
        ASSERT_TRUE(uninstall);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(uninstall).center());
        // The question stands over the whole window, not the page alone.
        auto* confirmation = shownChild<ConfirmationPanel>(page->window(), "uninstallConfirmation");
        ASSERT_TRUE(confirmation);
        EXPECT_EQ(confirmation->title(), "Uninstall Tidepool?");
        click(confirmation->findChild<QWidget*>("moveToTrashButton"));
        ASSERT_TRUE(
            testing::processUntil([&] { return !app.model().installed().contains(tidepool.toStdString()); }, jobTime));
        EXPECT_FALSE(fs::exists(vst3()));
        EXPECT_FALSE(fs::exists(clap()));
        const auto trashedBundles = trashedFrom(vst3());
        ASSERT_EQ(trashedBundles.size(), 1u);
        EXPECT_NE(testing::readFile(trashedBundles.front() / "Contents/Info.plist").find("1.1.0"), std::string::npos)
            << "the updated bundle went to the Trash";
        EXPECT_EQ(trashedFrom(clap()).size(), 1u);
        EXPECT_TRUE(noticeShows(app, "Tidepool is uninstalled"));
        EXPECT_EQ(leftovers(), std::vector<fs::path>{}) << "no download or unpacked package stays behind";
        EXPECT_FALSE(shownNow(page, "installedPanel"));
        EXPECT_TRUE(shownChild(page, "installButton"));

        // Back on "My Plugins", the card offers to install it again.
        click(shownChild(main, "backButton"));
        ASSERT_TRUE(testing::processUntil([&] { return main->currentPage()->objectName() == "sectionPage"; }));
        held = card(main->currentPage());
        ASSERT_TRUE(held);
        EXPECT_TRUE(shownChild(held, "installButton"));
        EXPECT_EQ(statusOf(held), "Ready to install");
    }

    // The server stops; the application starts again, signed in, offline, with the library saved last.
    server.signal(SIGTERM);
    ASSERT_TRUE(server.waitForExit());
    Application app(QProcessEnvironment::systemEnvironment(), {QStringLiteral("quillmoor-devovo")});
    ASSERT_FALSE(app.handedOver());
    app.launch();
    MainView* main = mainView(app);
    ASSERT_TRUE(main) << "the stored session signs in without the server";
    auto* line = shownChild<ConnectionLine>(main, "connectionLine");
    ASSERT_TRUE(line);
    EXPECT_TRUE(testing::processUntil([&] { return line->text() == "Offline \u00B7 saved library"; }))
        << line->text().toStdString();
    QWidget* library = main->currentPage();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->property("section").toString(), "library") << "the held product opens My Plugins";
    QWidget* held = card(library);
    ASSERT_TRUE(held);
    EXPECT_EQ(statusOf(held), "Ready to install") << "the saved entitlement, with nothing installed";
    QWidget* discover = openSection(*main, "discover");
    ASSERT_TRUE(discover);
    EXPECT_EQ(discover->findChildren<QWidget*>("productCard").size(), 5) << "the whole saved catalogue";

    // Its page shows the release saved last; installing it now fails with a notice and leaves nothing.
    click(shownChild(card(discover), "productArtwork"));
    QWidget* page = productPage(*main);
    ASSERT_TRUE(page);
    auto* caption = shownChild<QLabel>(page, "releaseCaption");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text().toLower(), "what's new in 1.1.0");
    click(shownChild(page, "installButton"));
    EXPECT_TRUE(noticeShows(app, "Couldn't install Tidepool"));
    EXPECT_TRUE(testing::processUntil([&] { return app.model().jobs().empty(); }));
    EXPECT_TRUE(shownChild(page, "installButton"));
    EXPECT_FALSE(fs::exists(vst3()));
    EXPECT_FALSE(fs::exists(clap()));
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});

    // A refresh while the server is down keeps what is shown, without an error.
    auto* refresh = shownChild<RefreshButton>(main, "refreshButton");
    ASSERT_TRUE(refresh);
    click(refresh);
    EXPECT_TRUE(refresh->isSpinning());
    ASSERT_TRUE(testing::processUntil([&] { return !refresh->isSpinning(); }));
    EXPECT_EQ(line->text(), "Offline \u00B7 saved library");
    EXPECT_NE(notice(app), "Couldn't refresh your library");
    EXPECT_TRUE(shownNow(page, "installButton")) << "the page still shows the saved product";
}

} // namespace
} // namespace virodo
