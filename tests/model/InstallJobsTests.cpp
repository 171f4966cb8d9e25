/*
 * Runs the model's install jobs end to end against the fake account service and the real ZIP
 * packages from InstallTest. It covers labels, notices, failures, cancellation at each stage, the
 * model ending mid-job, settings changes and sign-out during a download, parallel jobs and
 * update-all ordering. A test steers a job by placing a fault on the fake service, either a held
 * request or a download stalled after a byte count. It waits with heldAt until the job reaches
 * that fault, acts, then releases it. Changes are observed through jobsChanged, jobChanged and
 * noticeChanged connections tied to the fixture's context object, and onStage runs an action the
 * first time a job reaches a chosen stage.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InstallFixture.h"
#include "VirodoCore/APIClient.h"
#include "VirodoCore/PackageInstaller.h"
#include "support/Eventually.h"

namespace virodo::testing {
namespace {

using Kind = InstallJob::Stage::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Every success notice in these tests carries this message, for a first install and an update
// alike.
constexpr const char* kRescanHint = "Rescan plugins in your DAW (or restart it) to use it.";

class InstallJobsTest : public InstallTest {
protected:
    // The product is added before signing in, and notices are recorded from the start, so a test
    // sees every notice its actions cause.
    void SetUp() override
    {
        addHeldProduct("aurora-verb", "Aurora Verb");
        signIn();
        recordNotices();
    }

    // The stages the job passes through, each distinct one once, with its label.
    void recordLabels(const std::string& id)
    {
        // A label is added only when it differs from the last one. Three reports of Downloading 4
        // % in a row therefore leave a single entry, but a label seen earlier can return after a
        // different one.
        QObject::connect(model.get(), &AppModel::jobsChanged, &context, [this, id] {
            const auto found = model->jobs().find(id);
            if (found != model->jobs().end() && (labels.empty() || labels.back() != found->second.label()))
                labels.push_back(found->second.label());
        });
    }

    std::vector<std::string> labels;
};

TEST_F(InstallJobsTest, InstallsAndUpdatesTheLatestReleaseWithTheirNotices)
{
    // The download lies under a name of the model's own while it is verified.
    std::vector<std::string> whileVerifying;
    // The snapshot is taken the first time the main thread hears of verifying, while the
    // downloaded file still sits in the downloads folder.
    onStage(
        "aurora-verb", [](const auto& stage) { return isKind(stage, Kind::verifying); },
        [&] { whileVerifying = downloads(); });
    recordLabels("aurora-verb");

    auto install = model->install(product("aurora-verb"));
    // The job exists as soon as install() returns, before any request has completed.
    ASSERT_EQ(model->jobs().count("aurora-verb"), 1u);
    // Its stage may have moved on already: a ticket can come back before install() returns.
    const auto job = model->jobs().at("aurora-verb");
    EXPECT_EQ(job.version, "1.0.0");
    EXPECT_FALSE(job.isUpdate);
    // A second click changes nothing: one job, one ticket.
    model->install(product("aurora-verb"));
    ASSERT_TRUE(await(install));

    // There is exactly one ticket request, so the second install() above, issued while the first
    // job ran, started nothing.
    EXPECT_EQ(service.count("v1/downloads"), 1);
    EXPECT_EQ(service.requests("v1/downloads").at(0).json().value("version", ""), "1.0.0");
    ASSERT_EQ(whileVerifying.size(), 1u);
    // The temporary name is the product id, then eight uppercase hex digits, then .zip.
    EXPECT_TRUE(std::regex_match(whileVerifying[0], std::regex("aurora-verb-[0-9A-F]{8}\\.zip"))) << whileVerifying[0];
    // The reports that reach the main thread depend on its pace; none comes after the download.
    ASSERT_GE(labels.size(), 4u);
    // Preparing, Downloading 0 % and the final two labels must be present. With exactly four
    // labels, the loop below checks nothing.
    EXPECT_EQ(labels.front(), "Preparing…");
    EXPECT_EQ(labels.at(1), "Downloading 0 %");
    // Every label between the second one and the last two must be a download percentage.
    for (auto label = labels.begin() + 2; label != labels.end() - 2; ++label)
        EXPECT_TRUE(label->starts_with("Downloading ")) << *label;
    EXPECT_THAT(std::vector(labels.end() - 2, labels.end()), ElementsAre("Verifying…", "Installing…"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::success);
    EXPECT_EQ(notices[0].title, "Aurora Verb 1.0.0 is installed");
    EXPECT_EQ(notices[0].message, kRescanHint);
    // A finished job is removed from the map, and its downloaded package is deleted.
    EXPECT_THAT(model->jobs(), IsEmpty());
    EXPECT_THAT(downloads(), IsEmpty());
    ASSERT_EQ(model->installed().count("aurora-verb"), 1u);
    EXPECT_EQ(model->installed().at("aurora-verb").version, "1.0.0");
    EXPECT_TRUE(model->installed().at("aurora-verb").isManaged);
    EXPECT_EQ(readFile(clapBundle("Aurora Verb")), "clap code 1.0.0");

    // The model sees the new release only after a refresh. install() on a product already
    // installed at an older version then runs as an update.
    publish("aurora-verb", "1.1.0");
    ASSERT_TRUE(await(model->refresh()));
    labels.clear();
    ASSERT_TRUE(await(model->install(product("aurora-verb"))));

    // labels was cleared before the update, so its last entry is the update's final stage.
    EXPECT_EQ(labels.back(), "Updating…");
    EXPECT_EQ(notices.back().title, "Aurora Verb updated to 1.1.0");
    EXPECT_EQ(notices.back().message, kRescanHint);
    EXPECT_EQ(model->installed().at("aurora-verb").version, "1.1.0");
    EXPECT_EQ(readFile(clapBundle("Aurora Verb")), "clap code 1.1.0");
    EXPECT_THAT(downloads(), IsEmpty());
}

TEST_F(InstallJobsTest, ACopyInstalledByOtherMeansIsUpdated)
{
    // Only the CLAP file is written, by hand, so the rescan finds a copy the model did not
    // install.
    home.write(clapBundle("Aurora Verb"), "clap code 0.9");
    model->rescan();
    ASSERT_FALSE(model->installed().at("aurora-verb").isManaged);

    // Installing over that copy counts as an update and marks it managed.
    ASSERT_TRUE(await(model->install(product("aurora-verb"))));

    EXPECT_EQ(notices.back().title, "Aurora Verb updated to 1.0.0");
    EXPECT_TRUE(model->installed().at("aurora-verb").isManaged);
}

TEST_F(InstallJobsTest, AProductWithoutAReleaseStartsNoJob)
{
    // No release is given, so the product has no latest release to install.
    service.addProduct(sample::product("silent", {.name = "Silent"}));
    service.grant(email, "silent");
    ASSERT_TRUE(await(model->refresh()));

    model->install(product("silent"));
    // Cancelling a product that has no job changes nothing.
    model->cancel("silent");

    EXPECT_THAT(model->jobs(), IsEmpty());
    EXPECT_EQ(service.count("v1/downloads"), 0);
}

TEST_F(InstallJobsTest, AFailureTellsWhyAndLeavesNoDownload)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases{
        {"wrong digest",
         [&] {
             // Same size as the real package but a digest of 64 'a' characters, so the download
             // finishes and the digest check fails.
             service.announcePackage("aurora-verb", "1.0.0", served.at("aurora-verb").packages.at("1.0.0").size,
                                     std::string(64, 'a'));
         },
         DownloadError::checksumMismatch().description()},
        {"refused ticket",
         [&] {
             service.addFault("v1/downloads", Fault::error(403, "not_entitled", "Your account does not hold this."));
         },
         APIError::server(403, "not_entitled", "Your account does not hold this.").description()},
        {"package without its CLAP",
         [&] {
             // The archive holds only the VST3 bundle. The checks below show that even that bundle
             // is not left in the plug-in folder.
             const auto broken =
                 PackageBuilder()
                     .addBundle("Aurora Verb.vst3", InfoPlist{"com.quillmoor.aurora-verb", "1.0.0", "1", "14.0"})
                     .write(home.root() / "broken.zip");
             service.addPackageFile("aurora-verb", "1.0.0", broken.path);
             service.announcePackage("aurora-verb", "1.0.0", static_cast<std::int64_t>(broken.size), broken.sha256);
         },
         InstallError::componentMissing("Aurora Verb.clap").description()},
    };
    // Faults are cleared after each case, but announcements stay. Each later case either fails
    // before downloading or announces its own package.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        c.arrange();

        ASSERT_TRUE(await(model->install(product("aurora-verb"))));

        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, Notice::Kind::error);
        EXPECT_EQ(notices[0].title, "Couldn't install Aurora Verb");
        EXPECT_EQ(notices[0].message, c.message);
        EXPECT_THAT(model->jobs(), IsEmpty());
        EXPECT_THAT(downloads(), IsEmpty());
        EXPECT_THAT(model->installed(), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(vst3Bundle("Aurora Verb")));
        service.clearFaults();
    }
}

TEST_F(InstallJobsTest, ACancelledJobStopsBeforeItInstalls)
{
    const auto cancel = [&] { model->cancel("aurora-verb"); };
    const auto package = packagePath("aurora-verb");
    const auto size = served.at("aurora-verb").packages.at("1.0.0").size;
    // Each case arranges its moment, starts the job and, with it running, brings the moment about.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> meanwhile;
    };
    const std::vector<Case> cases{
        {"while the ticket is asked for", [&] { service.addFault("v1/downloads", Fault::held()); },
         [&] {
             // The job is cancelled while it waits on its ticket request.
             ASSERT_TRUE(heldAt("v1/downloads"));
             cancel();
         }},
        {"while downloading", [&] { service.addFault(package, Fault::stalledAfter(100)); },
         [&] {
             ASSERT_TRUE(heldAt(package));
             // A job in its download stage still accepts cancellation.
             ASSERT_TRUE(model->jobs().at("aurora-verb").isCancellable());
             cancel();
         }},
        // The last byte waits until the job runs. Once the file is in place the downloader has checked
        // for the last time, and the main thread has not yet heard that it ended.
        {"after the download", [&] { service.addFault(package, Fault::stalledAfter(size - 1)); },
         [&] {
             ASSERT_TRUE(heldAt(package));
             service.release(package);
             // Polls until the temporary file appears in the downloads folder, which shows the
             // package has been fully written.
             ASSERT_TRUE(eventually([&] {
                 const auto files = downloads();
                 return std::ranges::any_of(files, [](const std::string& name) {
                     return std::regex_match(name, std::regex("aurora-verb-[0-9A-F]{8}\\.zip"));
                 });
             }));
             cancel();
         }},
        {"after the verification",
         [&] {
             // Cancels from the handler that first sees the verifying stage.
             onStage(
                 "aurora-verb", [](const auto& stage) { return isKind(stage, Kind::verifying); }, cancel);
         },
         [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        c.arrange();

        // A new flag for each case, set once that case's job reaches verifying.
        auto verified = std::make_shared<bool>(false);
        onStage(
            "aurora-verb", [](const auto& stage) { return isKind(stage, Kind::verifying); },
            [verified] { *verified = true; });

        auto install = model->install(product("aurora-verb"));
        c.meanwhile();
        ASSERT_TRUE(await(install));

        ASSERT_EQ(notices.size(), 1u);
        // The id is copied from the actual notice because the test cannot know it. Everything else
        // must match, including the absent message.
        EXPECT_EQ(notices[0],
                  (Notice{notices[0].id, Notice::Kind::info, "Download of Aurora Verb cancelled", std::nullopt}));
        EXPECT_THAT(model->jobs(), IsEmpty());
        EXPECT_THAT(downloads(), IsEmpty());
        EXPECT_THAT(model->installed(), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(clapBundle("Aurora Verb")));
        // A job cancelled before its package was whole never spends the time to verify it.
        EXPECT_EQ(*verified, std::string(c.name) == "after the verification");
        // Releasing both held points and clearing faults keeps a stalled request from carrying
        // over into the next case.
        service.release("v1/downloads");
        service.release(packagePath("aurora-verb"));
        service.clearFaults();
    }
}

TEST_F(InstallJobsTest, ACancellationWhileInstallingLetsTheJobEnd)
{
    onStage(
        "aurora-verb", [](const auto& stage) { return isKind(stage, Kind::installing); },
        [&] {
            // A job in its installing stage reports that it cannot be cancelled. As the checks
            // below show, the job then completes.
            EXPECT_FALSE(model->jobs().at("aurora-verb").isCancellable());
            model->cancel("aurora-verb");
        });

    ASSERT_TRUE(await(model->install(product("aurora-verb"))));

    EXPECT_EQ(notices.back().title, "Aurora Verb 1.0.0 is installed");
    EXPECT_EQ(model->installed().at("aurora-verb").version, "1.0.0");
    EXPECT_THAT(downloads(), IsEmpty());
}

TEST_F(InstallJobsTest, AModelEndedDuringAJobLeavesNoDownload)
{
    const auto package = packagePath("aurora-verb");
    const auto size = served.at("aurora-verb").packages.at("1.0.0").size;
    // Returns a flag that onStage sets when the job first reaches the given stage. The flag is
    // shared so it outlives this lambda.
    const auto reached = [&](Kind kind) {
        auto flag = std::make_shared<bool>(false);
        onStage(
            "aurora-verb", [kind](const auto& stage) { return isKind(stage, kind); }, [flag] { *flag = true; });
        return flag;
    };
    // Each case brings the running job to its moment; the model then ends (the application quits) before
    // the main thread hears of the next step.
    struct Case {
        const char* name;
        std::function<void()> bringAbout;
    };
    const std::vector<Case> cases{
        {"with the package in place",
         [&] {
             service.addFault(package, Fault::stalledAfter(size - 1));
             model->install(product("aurora-verb"));
             ASSERT_TRUE(heldAt(package));
             service.release(package);
             ASSERT_TRUE(eventually([&] {
                 return std::ranges::any_of(downloads(), [](const std::string& name) {
                     return std::regex_match(name, std::regex("aurora-verb-[0-9A-F]{8}\\.zip"));
                 });
             }));
         }},
        {"while verifying",
         [&] {
             const auto verifying = reached(Kind::verifying);
             model->install(product("aurora-verb"));
             ASSERT_TRUE(processUntil([&] { return *verifying; }));
         }},
        {"while installing",
         [&] {
             const auto installing = reached(Kind::installing);
             model->install(product("aurora-verb"));
             ASSERT_TRUE(processUntil([&] { return *installing; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case destroys the model, so every case after the first signs in again to get a new
        // one.
        if (!model)
            signIn();
        c.bringAbout();
        // The audit was built on the model, so it is dropped first.
        audit.reset();
        model.reset();
        // Checked right after destruction, with no event processing in between, so ending the
        // model must already have removed the download.
        EXPECT_THAT(downloads(), IsEmpty());
        service.clearFaults();
    }
}

TEST_F(InstallJobsTest, TheFoldersOfTheMomentOfInstallingCount)
{
    // Stalling after 100 bytes holds the job in its download while the settings change.
    service.addFault(packagePath("aurora-verb"), Fault::stalledAfter(100));
    auto install = model->install(product("aurora-verb"));
    ASSERT_TRUE(heldAt(packagePath("aurora-verb")));
    const auto folder = home.home() / "Plugins/VST3";
    // While the download is held, VST3 moves to a new folder and CLAP is switched off.
    ASSERT_TRUE(await(model->updateSettings([&](AppSettings& settings) {
        settings.locations.setFolder(folder, PluginFormat::vst3());
        settings.locations.setEnabled(false, PluginFormat::clap());
    })));

    service.release(packagePath("aurora-verb"));
    ASSERT_TRUE(await(install));

    // The job follows the settings in force when it installs. The VST3 bundle lands in the new
    // folder, neither default folder gets a bundle, and CLAP is skipped, yet the notice still
    // reports success.
    EXPECT_EQ(notices.back().title, "Aurora Verb 1.0.0 is installed");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Aurora Verb.vst3"));
    EXPECT_FALSE(std::filesystem::exists(vst3Bundle("Aurora Verb")));
    EXPECT_FALSE(std::filesystem::exists(clapBundle("Aurora Verb")));
}

TEST_F(InstallJobsTest, ASignOutCancelsTheRunningDownload)
{
    service.addFault(packagePath("aurora-verb"), Fault::stalledAfter(100));
    auto install = model->install(product("aurora-verb"));
    ASSERT_TRUE(heldAt(packagePath("aurora-verb")));

    // Sign-out completes while the download is still held, and the job ends as a cancellation.
    ASSERT_TRUE(await(model->signOut()));
    ASSERT_TRUE(await(install));

    EXPECT_EQ(notices.back().title, "Download of Aurora Verb cancelled");
    EXPECT_THAT(model->jobs(), IsEmpty());
    EXPECT_THAT(downloads(), IsEmpty());
}

TEST_F(InstallJobsTest, TwoProductsInstallSideBySide)
{
    addHeldProduct("tidal-delay", "Tidal Delay");
    ASSERT_TRUE(await(model->refresh()));
    // Different stall points let the checks tell apart the progress of the two downloads.
    service.addFault(packagePath("aurora-verb"), Fault::stalledAfter(100));
    service.addFault(packagePath("tidal-delay"), Fault::stalledAfter(200));

    auto first = model->install(product("aurora-verb"));
    auto second = model->install(product("tidal-delay"));
    ASSERT_TRUE(heldAt(packagePath("aurora-verb")));
    ASSERT_TRUE(heldAt(packagePath("tidal-delay")));
    // Each job shows its own progress, never more than its own download has received.
    ASSERT_TRUE(processUntil([&] {
        return model->jobs().at("aurora-verb").stage.progress().received > 0
            && model->jobs().at("tidal-delay").stage.progress().received > 0;
    }));
    // Aurora's received count stays within its 100-byte stall. Tidal's total exceeds its 200-byte
    // stall point, so it cannot be a count of bytes received.
    EXPECT_LE(model->jobs().at("aurora-verb").stage.progress().received, 100);
    EXPECT_GT(model->jobs().at("tidal-delay").stage.progress().total, 200);

    // Releasing Tidal first makes it finish first, leaving only Aurora's job in the map.
    service.release(packagePath("tidal-delay"));
    ASSERT_TRUE(await(second));
    EXPECT_THAT(model->jobs(), ElementsAre(::testing::Key("aurora-verb")));
    service.release(packagePath("aurora-verb"));
    ASSERT_TRUE(await(first));

    std::vector<std::string> titles;
    for (const auto& notice : notices)
        titles.push_back(notice.title);
    // Notices follow the order in which the jobs finished, not the order in which they started.
    EXPECT_THAT(titles, ElementsAre("Tidal Delay 1.0.0 is installed", "Aurora Verb 1.0.0 is installed"));
    EXPECT_EQ(model->installed().size(), 2u);
    EXPECT_THAT(downloads(), IsEmpty());
}

TEST_F(InstallJobsTest, RequestsNeverQueueBehindStalledDownloads)
{
    // More stalled downloads than the model keeps threads for its requests.
    constexpr int stalled = 40;
    std::vector<std::string> ids;
    // Forty products are held by the account, and below each one's download is held at the service
    // before the model is asked for anything else.
    for (int index = 0; index < stalled; ++index) {
        ids.push_back("stalled-" + std::to_string(index));
        addHeldProduct(ids.back(), "Stalled " + std::to_string(index));
    }
    ASSERT_TRUE(await(model->refresh()));
    std::vector<QFuture<void>> jobs;
    for (const auto& id : ids) {
        service.addFault(packagePath(id), Fault::held());
        jobs.push_back(model->install(product(id)));
    }
    for (const auto& id : ids)
        ASSERT_TRUE(heldAt(packagePath(id))) << id;

    // Both calls must finish while all forty downloads are held, and the model must stay online.
    EXPECT_TRUE(await(model->refresh()));
    EXPECT_TRUE(await(model->checkServer()));
    EXPECT_EQ(model->connection(), AppModel::Connection::online);

    for (const auto& id : ids)
        service.release(packagePath(id));
    for (auto& job : jobs)
        ASSERT_TRUE(await(job));
    // Once released, every held download completes and installs.
    EXPECT_EQ(model->installed().size(), ids.size());
}

TEST_F(InstallJobsTest, EachChangeOfAJobIsSignalledOnceForItsProductAlone)
{
    // A second job waits in its download throughout: it must hear nothing of the first one's changes.
    addHeldProduct("tidal-delay", "Tidal Delay");
    ASSERT_TRUE(await(model->refresh()));
    // Tidal's download stays held for the whole test, so its job is in the map throughout every
    // change recorded below.
    service.addFault(packagePath("tidal-delay"), Fault::held());
    auto waiting = model->install(product("tidal-delay"));
    ASSERT_TRUE(heldAt(packagePath("tidal-delay")));

    // Each product signal with the jobs just before and just after it; `jobsChanged` follows each one.
    using Jobs = std::map<std::string, InstallJob>;
    struct Change {
        std::string id;
        Jobs before;
        Jobs after;
    };
    std::vector<Change> changes;
    // The snapshot from before the next change.
    Jobs last = model->jobs();
    std::optional<std::string> signalled;
    // A second product signal before jobsChanged would mean one change was reported under two
    // products.
    QObject::connect(model.get(), &AppModel::jobChanged, &context, [&](const std::string& id) {
        EXPECT_FALSE(signalled) << "two product signals for one change";
        signalled = id;
    });
    QObject::connect(model.get(), &AppModel::jobsChanged, &context, [&] {
        EXPECT_TRUE(signalled) << "a change without its product's signal";
        // value_or still records a change whose product signal was missing, so the checks below
        // run after the failure reported above.
        changes.push_back({signalled.value_or(""), last, model->jobs()});
        last = model->jobs();
        signalled.reset();
    });

    service.addFault(packagePath("aurora-verb"), Fault::stalledAfter(100));
    auto install = model->install(product("aurora-verb"));
    ASSERT_TRUE(heldAt(packagePath("aurora-verb")));
    ASSERT_TRUE(processUntil([&] { return model->jobs().at("aurora-verb").stage.progress().received > 0; }));
    service.release(packagePath("aurora-verb"));
    ASSERT_TRUE(await(install));

    // Ids whose job changed, appeared or vanished between the two snapshots.
    const auto differing = [](const Jobs& before, const Jobs& after) {
        std::set<std::string> ids;
        for (const auto& [id, job] : before)
            if (!after.contains(id) || after.at(id) != job)
                ids.insert(id);
        for (const auto& [id, job] : after)
            if (!before.contains(id))
                ids.insert(id);
        return ids;
    };
    ASSERT_GE(changes.size(), 6u);
    // Each change touches exactly the product it was signalled for, so Tidal's waiting job never
    // moves.
    for (const auto& change : changes)
        EXPECT_EQ(differing(change.before, change.after), std::set<std::string>{change.id}) << change.id;
    // The first change adds Aurora's job, and at least one later change shows bytes received.
    EXPECT_FALSE(changes.front().before.contains("aurora-verb"));
    EXPECT_TRUE(std::ranges::any_of(changes, [](const Change& change) {
        const auto found = change.after.find("aurora-verb");
        return found != change.after.end() && found->second.stage.progress().received > 0;
    }));
    // The last change removes Aurora's finished job while Tidal's remains.
    EXPECT_EQ(changes.back().id, "aurora-verb");
    EXPECT_FALSE(changes.back().after.contains("aurora-verb"));
    EXPECT_TRUE(changes.back().after.contains("tidal-delay"));

    service.release(packagePath("tidal-delay"));
    ASSERT_TRUE(await(waiting));
}

TEST_F(InstallJobsTest, UpdateAllStartsEveryUpdateInTheListsOrder)
{
    // The catalogue's order is not the names' order.
    addHeldProduct("zephyr", "Zephyr");
    addHeldProduct("bloom", "Bloom");
    addHeldProduct("not-installed", "Not Installed");
    ASSERT_TRUE(await(model->refresh()));
    // With nothing installed yet, update-all starts no job.
    model->installAllUpdates();
    EXPECT_THAT(model->jobs(), IsEmpty());
    for (const char* id : {"aurora-verb", "zephyr", "bloom"})
        ASSERT_TRUE(await(model->install(product(id))));
    // A new release for all four products, including the one never installed.
    for (const char* id : {"aurora-verb", "zephyr", "bloom", "not-installed"})
        publish(id, "2.0.0");
    ASSERT_TRUE(await(model->refresh()));

    std::vector<std::string> started;
    // Records ids in the order they first appear in the job map. The map is sorted by id, so the
    // expected order aurora-verb, zephyr, bloom is not the sorted one; it shows each job was
    // started and signalled separately, in catalogue order.
    QObject::connect(model.get(), &AppModel::jobsChanged, &context, [&] {
        for (const auto& [id, job] : model->jobs())
            if (std::ranges::find(started, id) == started.end())
                started.push_back(id);
    });
    model->installAllUpdates();

    // Checked as soon as installAllUpdates returns, so all three jobs start within that call.
    EXPECT_THAT(started, ElementsAre("aurora-verb", "zephyr", "bloom"));
    ASSERT_TRUE(processUntil([&] { return model->jobs().empty(); }));
    for (const char* id : {"aurora-verb", "zephyr", "bloom"})
        EXPECT_EQ(model->installed().at(id).version, "2.0.0") << id;
    // The uninstalled product is left out even though it also has a newer release.
    EXPECT_FALSE(model->installed().contains("not-installed"));
}

} // namespace
} // namespace virodo::testing
