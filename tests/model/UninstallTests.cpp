/*
 * Tests uninstalling through the app model. SetUp installs one product over services that move
 * removed files to the Trash, and the tests then uninstall, update or reveal it while checking
 * notices, files on disk and the model's installed map. The cases cover a Trash that is present,
 * absent or blocked by a plain file, a copy with no receipt, an update that drops a format, an
 * update and an uninstall refusing each other, and reveal requests sent to a recording desktop.
 * Whenever a new model is made, recordNotices is called again after signIn.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InstallFixture.h"
#include "VirodoCore/PackageInstaller.h"

namespace virodo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One product installed through the model, over services that move uninstalled files to the Trash.
class UninstallTest : public InstallTest {
protected:
    // The held product and the saved settings come before the model is made, so the model starts
    // with them. The install must succeed before recordNotices is called, so its own notice is
    // never among the ones the tests count.
    void SetUp() override
    {
        addHeldProduct("aurora-verb", "Aurora Verb");
        customSettings(home.home(), service.baseURL()).save(*preferences);
        auto trashing = services();
        // The Trash flag and the recording desktop are set on a copy of the services before the
        // model takes that copy by move.
        trashing.movesToTrash = true;
        trashing.desktop = desktop;
        model = std::make_unique<AppModel>(std::move(trashing));
        // The audit is built over the model, so a test that rebuilds the model resets the audit
        // first.
        audit = std::make_unique<SignalAudit>(*model);
        signIn();
        ASSERT_TRUE(await(model->install(product("aurora-verb"))));
        ASSERT_TRUE(model->installed().contains("aurora-verb"));
        recordNotices();
    }

    // Tests write a plain file at this path so that moves into the Trash fail.
    fs::path trash() const { return home.dataHome() / "Trash"; }

    // The pointer is shared, so the fixture can read what the model asked the desktop to show or
    // open.
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
};

// The clap bundle's contents and the vst3 folder both reappear under the Trash's files folder.
// Only one notice follows, which is the success one.
TEST_F(UninstallTest, UninstalledBundlesGoToTheTrash)
{
    ASSERT_TRUE(await(model->uninstall(product("aurora-verb"))));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::success);
    EXPECT_EQ(notices[0].title, "Aurora Verb is uninstalled");
    EXPECT_EQ(notices[0].message, "Its files are in the Trash.");
    EXPECT_THAT(model->installed(), IsEmpty());
    EXPECT_FALSE(fs::exists(vst3Bundle("Aurora Verb")));
    EXPECT_EQ(readFile(trash() / "files/Aurora Verb.clap"), "clap code 1.0.0");
    EXPECT_TRUE(fs::is_directory(trash() / "files/Aurora Verb.vst3"));
}

// Rebuilt by makeModel without the Trash flag, the model deletes the bundles outright and never
// creates a Trash folder. The success notice then has no message.
TEST_F(UninstallTest, WithoutTheTrashTheNoticeHasNoMessage)
{
    audit.reset();
    model.reset();
    makeModel();
    signIn();
    recordNotices();

    ASSERT_TRUE(await(model->uninstall(product("aurora-verb"))));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Aurora Verb is uninstalled");
    EXPECT_EQ(notices[0].message, std::nullopt);
    EXPECT_FALSE(fs::exists(clapBundle("Aurora Verb")));
    EXPECT_FALSE(fs::exists(trash()));
}

// The bundle is written by hand after the refresh, so the rescan finds it without a receipt and
// marks it unmanaged. The awaited uninstall still yields true, so the failure is read from the
// error notice, and the file is left in place.
TEST_F(UninstallTest, ACopyWithoutAReceiptIsNotUninstalled)
{
    addHeldProduct("tidal-delay", "Tidal Delay");
    ASSERT_TRUE(await(model->refresh()));
    home.write(clapBundle("Tidal Delay"), "clap code");
    model->rescan();

    ASSERT_TRUE(await(model->uninstall(product("tidal-delay"))));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::error);
    EXPECT_EQ(notices[0].title, "Couldn't uninstall Tidal Delay");
    EXPECT_EQ(notices[0].message, InstallError::notInstalled().description());
    EXPECT_TRUE(fs::exists(clapBundle("Tidal Delay")));
    EXPECT_FALSE(model->installed().at("tidal-delay").isManaged);
}

// The scan has not yet seen that the vst3 bundle is gone, so missing starts out empty. The failed
// uninstall keeps the clap bundle and reports the vst3 bundle as missing.
TEST_F(UninstallTest, AFailedUninstallShowsWhatIsLeft)
{
    // The bundle removed by hand since the last scan, and a Trash that cannot take the other one.
    fs::remove_all(vst3Bundle("Aurora Verb"));
    home.write(trash(), "not a folder");
    ASSERT_THAT(model->installed().at("aurora-verb").missing, IsEmpty());

    ASSERT_TRUE(await(model->uninstall(product("aurora-verb"))));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Couldn't uninstall Aurora Verb");
    EXPECT_TRUE(notices[0].message && !notices[0].message->empty());
    EXPECT_TRUE(fs::exists(clapBundle("Aurora Verb")));
    const auto& installed = model->installed().at("aurora-verb");
    ASSERT_EQ(installed.missing.size(), 1u);
    EXPECT_EQ(installed.missing[0].path, vst3Bundle("Aurora Verb").string());
}

// An update without a format the last one had, whose bundle the Trash refuses: the bundle stays where
// hosts still load it, and the user reads which and where.
TEST_F(UninstallTest, AnItemAnUpdateCouldNotDiscardIsToldAndShown)
{
    // Disabling the clap location means the 1.1.0 update installs no clap bundle. Because the
    // Trash is blocked, the old clap bundle stays in place, and the notice and otherCopies both
    // name it.
    publish("aurora-verb", "1.1.0");
    ASSERT_TRUE(await(model->refresh()));
    ASSERT_TRUE(await(model->updateSettings(
        [&](AppSettings& settings) { settings.locations.setEnabled(false, PluginFormat::clap()); })));
    home.write(trash(), "not a folder");

    ASSERT_TRUE(await(model->install(product("aurora-verb"))));

    EXPECT_EQ(notices.back().title, "Aurora Verb updated to 1.1.0");
    EXPECT_EQ(notices.back().message,
              "Rescan plugins in your DAW (or restart it) to use it. Aurora Verb.clap, which this release no longer "
              "has, stays in ~/.clap: it couldn't be moved to the Trash. Remove it there if you no longer need it.");
    EXPECT_EQ(readFile(clapBundle("Aurora Verb")), "clap code 1.0.0");
    const auto& installed = model->installed().at("aurora-verb");
    EXPECT_EQ(installed.version, "1.1.0");
    ASSERT_EQ(installed.otherCopies.size(), 1u);
    EXPECT_EQ(installed.otherCopies[0].path, clapBundle("Aurora Verb").string());
}

// While an update is held at the download, an uninstall finishes at once with no notice. After the
// update lands, an uninstall and an install are asked for in a single main-thread turn.
TEST_F(UninstallTest, AnUninstallWaitsForNoJobAndAJobForNoUninstall)
{
    publish("aurora-verb", "1.1.0");
    ASSERT_TRUE(await(model->refresh()));
    service.addFault("v1/downloads", Fault::held());
    auto update = model->install(product("aurora-verb"));
    ASSERT_TRUE(heldAt("v1/downloads"));

    auto refused = model->uninstall(product("aurora-verb"));
    EXPECT_TRUE(refused.isFinished());
    EXPECT_THAT(notices, IsEmpty());
    service.release("v1/downloads");
    ASSERT_TRUE(await(update));
    EXPECT_EQ(notices.back().title, "Aurora Verb updated to 1.1.0");
    EXPECT_TRUE(fs::exists(clapBundle("Aurora Verb")));

    // Both in one turn of the main thread: the uninstall has not ended when the install is asked for.
    auto uninstall = model->uninstall(product("aurora-verb"));
    // This check matters only when the uninstall is still running. In that case the install must
    // start no job.
    if (!uninstall.isFinished()) {
        model->install(product("aurora-verb"));
        EXPECT_THAT(model->jobs(), IsEmpty());
    }
    ASSERT_TRUE(await(uninstall));
    EXPECT_EQ(notices.back().title, "Aurora Verb is uninstalled");
    EXPECT_THAT(model->installed(), IsEmpty());
}

// Reveal sends both items in one request. After the uninstall, a reveal adds no request, so the
// count stays at one.
TEST_F(UninstallTest, RevealShowsEveryInstalledItemInOneRequest)
{
    model->revealInFileManager(product("aurora-verb"));
    model->openApp(product("aurora-verb"));

    EXPECT_THAT(desktop->shown, ElementsAre(ElementsAre(vst3Bundle("Aurora Verb"), clapBundle("Aurora Verb"))));
    // Neither of its items is an application.
    EXPECT_THAT(desktop->opened, IsEmpty());

    ASSERT_TRUE(await(model->uninstall(product("aurora-verb"))));
    model->revealInFileManager(product("aurora-verb"));
    EXPECT_EQ(desktop->shown.size(), 1u);
}

// Each reveal path runs twice: first with the desktop accepting, which gives no notice, then
// refusing, which gives one error notice titled for that path.
TEST_F(UninstallTest, ARevealTheDesktopRefusesSaysWhyInANotice)
{
    struct Case {
        const char* name;
        std::function<void()> reveal;
        std::string title;
    };
    const Case cases[] = {
        {"the product", [&] { model->revealInFileManager(product("aurora-verb")); },
         "Couldn't show Aurora Verb in the file manager"},
        {"one of its items", [&] { model->revealItemInFileManager(clapBundle("Aurora Verb")); },
         "Couldn't show Aurora Verb.clap in the file manager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        desktop->refusal.reset();
        c.reveal();
        QCoreApplication::processEvents();
        EXPECT_THAT(notices, IsEmpty()) << "shown: nothing to say";

        desktop->refusal = "No file manager answered, and no program could open the folder.";
        c.reveal();
        // The refusal notice arrives later through the event loop, so the test processes events
        // until it shows up.
        ASSERT_TRUE(processUntil([&] { return !notices.empty(); }));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, Notice::Kind::error);
        EXPECT_EQ(notices[0].title, c.title);
        EXPECT_EQ(notices[0].message, "No file manager answered, and no program could open the folder.");
    }
    // The item case's request still reached the desktop and held only the clap bundle.
    EXPECT_EQ(desktop->shown.back(), std::vector<fs::path>{clapBundle("Aurora Verb")});
}

} // namespace
} // namespace virodo::testing
