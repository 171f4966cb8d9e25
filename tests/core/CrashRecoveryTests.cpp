#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/InstallJournal.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/PackageInstaller.h"
#include "killdriver/CrashLayout.h"
#include "support/CrashPointTrap.h"
#include "support/FileTree.h"
#include "support/OtherFileSystem.h"
#include "support/PackageBuilder.h"
#include "support/SystemCallFaults.h"
#include "support/TempHome.h"

extern char** environ;

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::crashTestDownloads;
using testing::crashTestInstaller;
using testing::crashTestProduct;
using testing::crashTestRelease;
using ::testing::IsEmpty;
using testing::PackageBuilder;
using testing::treeListing;

std::vector<std::string> listingOf(const fs::path& folder)
{
    return fs::exists(folder) ? treeListing(folder) : std::vector<std::string>{};
}

// Everything an operation may change: the plug-in folders, the receipt (its time aside) and the Trash.
struct State {
    std::vector<std::string> plugIns;
    std::optional<std::string> version;
    std::vector<std::string> receiptItems;
    std::vector<std::string> trash;

    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const State& state)
{
    stream << "receipt " << state.version.value_or("none") << ", plug-ins:";
    for (const auto& line : state.plugIns)
        stream << "\n  " << line;
    for (const auto& line : state.trash)
        stream << "\n  trash: " << line;
    return stream;
}

// A link to a file that opens as a regular one but fails every read with EIO: a record or a receipt on a
// failing disk.
constexpr const char* kUnreadable = "/proc/self/mem";

// An install, update or uninstall as the driver runs it, and as the test runs it itself.
struct Operation {
    std::vector<std::string> driverArguments; // after the root and the staging folder
    std::function<void(const PackageInstaller&)> run;
};

// Kills the driver at the crash points of one operation, in both layouts: the staging folder on the
// file system of the plug-in folders, and on another one. After each kill the next start's recovery must
// leave the state exactly as before the operation or exactly as after it, with nothing left over, and
// the operation and the next one must go through.
class CrashRecoveryTest : public testing::TempHomeTest, public ::testing::WithParamInterface<bool> {
protected:
    CrashRecoveryTest()
    {
        const auto other = m_other.pathOtherThan(home.root());
        m_staging = GetParam() ? other / "Staging" : home.cacheHome() / "Staging";
        m_releases[0] =
            PackageBuilder()
                .addBundle("Sample.vst3", testing::InfoPlist{"com.quillmoor.sample", "1.0", std::nullopt, std::nullopt},
                           {{"Contents/x86_64-linux/Sample.so", "vst3 1.0", 0755}})
                .addSymlink("Sample.vst3/Contents/Current", "x86_64-linux")
                .addFile("Sample.clap", "clap 1.0")
                .addFile("Legacy.clap", "legacy 1.0")
                .write(home.tmp() / "sample-1.0.zip")
                .path;
        m_releases[1] =
            PackageBuilder()
                .addBundle("Sample.vst3", testing::InfoPlist{"com.quillmoor.sample", "2.0", std::nullopt, std::nullopt},
                           {{"Contents/x86_64-linux/Sample.so", "vst3 2.0", 0755},
                            {"Contents/Resources/new.txt", "new in 2.0"}})
                .addFile("Sample.clap", "clap 2.0")
                .write(home.tmp() / "sample-2.0.zip")
                .path;
    }

    void SetUp() override
    {
        if (GetParam() && m_staging == "Staging")
            GTEST_SKIP() << "no second file system here";
    }

    PackageInstaller installer() const { return crashTestInstaller(m_root, m_staging); }

    Operation install(int release) const
    {
        const auto version = release == 0 ? "1.0" : "2.0";
        std::vector<std::string> components{"vst3:Sample.vst3", "clap:Sample.clap"};
        if (release == 0)
            components.push_back("clap:Legacy.clap");
        std::vector<std::string> arguments{"install", m_releases[release].string(), version};
        arguments.insert(arguments.end(), components.begin(), components.end());
        return {arguments, [=, this](const PackageInstaller& installer) {
                    installer.install(m_releases[release], crashTestProduct(), crashTestRelease(version, components));
                }};
    }

    static Operation uninstall()
    {
        return {{"uninstall"}, [](const PackageInstaller& installer) { installer.uninstall("sample"); }};
    }

    Operation recovery() const
    {
        return {{"recover"},
                [this](const PackageInstaller& installer) { installer.recover(crashTestDownloads(m_root)); }};
    }

    fs::path recordOf() const { return m_root / "Receipts/Pending/sample.json"; }
    fs::path receiptOf() const { return m_root / "Receipts/sample.json"; }
    bool isPending() const { return InstallJournal(installer().receipts).pendingProducts().contains("sample"); }

    // Every file's contents below the root and in the staging folder, wherever it lies: what a recovery
    // must never lose.
    std::multiset<std::string> contents() const
    {
        std::multiset<std::string> found;
        for (const auto& folder : {m_root, m_staging})
            for (const auto& line : listingOf(folder))
                if (const auto at = line.find(" ="); at != std::string::npos)
                    found.insert(line.substr(at + 2));
        return found;
    }
    // The contents of the bundles in the plug-in folders of a state, less the new release's copies staged,
    // or half copied, in a work container there (root's stands in the plug-in folder itself): those are the
    // operation's own.
    static std::multiset<std::string> bundleContents(const State& state)
    {
        std::multiset<std::string> found;
        for (const auto& line : state.plugIns)
            if (const auto at = line.find(" ="); at != std::string::npos && line.find("/staged-") == std::string::npos
                && line.find("/.virodo-move-") == std::string::npos)
                found.insert(line.substr(at + 2));
        return found;
    }

    State state() const
    {
        // A plug-in folder made for the operation and left empty is as good as none to every host.
        State state{{}, {}, {}, listingOf(m_root / "share/Trash/files")};
        for (const auto* format : {"clap", "vst3"})
            for (const auto& line : listingOf(m_root / "Plug-Ins" / format))
                state.plugIns.push_back(std::string(format) + "/" + line);
        if (const auto receipt = installer().receipts.receipt("sample")) {
            state.version = receipt->version;
            for (const auto& item : receipt->items)
                state.receiptItems.push_back(item.path);
        }
        return state;
    }

    // What no operation may leave once it is over or recovered.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> found;
        const auto collect = [&](const fs::path& folder, const std::function<bool(const std::string&)>& isLeftover) {
            std::error_code error;
            for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
                if (isLeftover(entry->path().filename().string()))
                    found.push_back(entry->path().string());
        };
        const auto any = [](const std::string&) { return true; };
        const auto hidden = [](const std::string& name) { return name.starts_with("."); };
        collect(m_staging, any);
        collect(m_root / "Downloads", any);
        collect(m_root / "Receipts/Pending", any);
        collect(m_root / "Receipts",
                [](const std::string& name) { return name != "sample.json" && name != "Pending"; });
        collect(m_root / "Plug-Ins", hidden);
        collect(m_root / "Plug-Ins/vst3", hidden);
        collect(m_root / "Plug-Ins/clap", hidden);
        // A Trash record whose item never arrived.
        collect(m_root / "share/Trash/info", [&](const std::string& name) {
            return !fs::exists(m_root / "share/Trash/files" / fs::path(name).stem());
        });
        return found;
    }

    void reset(const std::vector<Operation>& setup) const
    {
        fs::remove_all(m_root);
        fs::remove_all(m_staging);
        fs::create_directories(m_staging);
        for (const auto& operation : setup)
            operation.run(installer());
    }

    // Runs the driver, killed at the `killAt`-th crash point; whether the kill came.
    bool runKilled(const Operation& operation, long killAt) const
    {
        std::vector<std::string> arguments{VIRODO_KILL_DRIVER, operation.driverArguments[0], m_root.string(),
                                           m_staging.string()};
        arguments.insert(arguments.end(), operation.driverArguments.begin() + 1, operation.driverArguments.end());
        std::vector<char*> argv;
        argv.reserve(arguments.size());
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment{"VIRODO_KILL_AT=" + std::to_string(killAt)};
        for (char** variable = environ; *variable; ++variable)
            environment.emplace_back(*variable);
        std::vector<char*> envp;
        envp.reserve(environment.size());
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the driver";
            return false;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the driver failed at " << killAt;
        return false;
    }

    // The state before and after the operation, and the crash points it passes.
    struct Run {
        State before;
        State after;
        long crashPoints;
    };
    Run cleanRun(const std::vector<Operation>& setup, const Operation& operation) const
    {
        reset(setup);
        Run run{state(), {}, 0};
        {
            const testing::CrashPointTrap counting;
            operation.run(installer());
            run.crashPoints = counting.passed();
        }
        run.after = state();
        EXPECT_THAT(leftovers(), IsEmpty());
        return run;
    }

    // The crash points to try: every one in a full run (VIRODO_CRASH_TEST_STRIDE=1), else a spread of
    // them that keeps the suite short, the first and the last always among them.
    static std::vector<long> killPoints(long crashPoints, long spread = 12)
    {
        long stride = std::max(1L, crashPoints / spread);
        if (const char* full = std::getenv("VIRODO_CRASH_TEST_STRIDE"))
            stride = std::max(1L, std::atol(full));
        std::vector<long> points;
        for (long point = 1; point < crashPoints; point += stride)
            points.push_back(point);
        points.push_back(crashPoints);
        return points;
    }

    // After the recovery: the operation (again, where it was taken back) and then `next` go through.
    void expectRecovered(const Run& run, const Operation& operation, const Operation& next, const std::string& when)
    {
        SCOPED_TRACE(when);
        const auto recovered = state();
        EXPECT_TRUE(recovered == run.before || recovered == run.after) << recovered;
        EXPECT_THAT(leftovers(), IsEmpty());
        if (recovered == run.before) {
            operation.run(installer());
            EXPECT_EQ(state(), run.after);
        }
        next.run(installer());
        EXPECT_THAT(leftovers(), IsEmpty());
    }

    void killAtEveryMoment(const std::vector<Operation>& setup, const Operation& operation, const Operation& next)
    {
        const auto run = cleanRun(setup, operation);
        ASSERT_GT(run.crashPoints, 3);
        for (const auto killAt : killPoints(run.crashPoints)) {
            const auto when =
                "killed at crash point " + std::to_string(killAt) + " of " + std::to_string(run.crashPoints);
            SCOPED_TRACE(when);
            reset(setup);
            ASSERT_TRUE(runKilled(operation, killAt));
            // A scan before the recovery takes an interrupted operation for what it is.
            if (InstallJournal(installer().receipts).pendingProducts().contains("sample")) {
                const InstallScanner scanner{installer().locations, installer().receipts, home.home()};
                const auto scanned = scanner.scan(crashTestProduct());
                EXPECT_TRUE(scanned && scanned->isBeingRepaired);
            }
            // Downloads no job owns any more, finished and half-written.
            home.write(m_root / "Downloads/sample-0A1B2C3D.zip", "a finished download");
            home.write(m_root / "Downloads/.sample-0A1B2C3D.zip.0123456789abcdef.tmp", "half");

            const bool wasPending = isPending();
            const testing::FolderSyncLog syncs;
            const auto recovery = installer().recover(m_root / "Downloads");

            EXPECT_THAT(recovery.unresolved, IsEmpty());
            if (wasPending)
                expectPlugInFoldersSyncedBeforeTheRecordWent(syncs.synced());
            expectRecovered(run, operation, next, when);
        }
    }

    // Whatever the way back renamed in the plug-in folders lasts through a power cut before its record's
    // removal does: each plug-in folder is synced before the records' folder is for the last time.
    void expectPlugInFoldersSyncedBeforeTheRecordWent(const std::vector<fs::path>& synced) const
    {
        const auto recordGone = std::ranges::find(synced.rbegin(), synced.rend(), recordOf().parent_path());
        ASSERT_NE(recordGone, synced.rend()) << "the record's removal was not synced";
        for (const auto* format : {"vst3", "clap"})
            if (fs::exists(m_root / "Plug-Ins" / format)) {
                EXPECT_NE(std::find(recordGone, synced.rend(), m_root / "Plug-Ins" / format), synced.rend())
                    << format << " was not synced before the record went";
            }
    }

    // Kills the operation at a spread of its crash points, then the recovery at a spread of its own, and
    // recovers again: the promise holds as after a single kill.
    void killRecoveryAtEveryMoment(const std::vector<Operation>& setup, const Operation& operation,
                                   const Operation& next)
    {
        const auto run = cleanRun(setup, operation);
        for (const auto killAt : killPoints(run.crashPoints, 4)) {
            reset(setup);
            ASSERT_TRUE(runKilled(operation, killAt));
            long recoveryPoints = 0;
            {
                const testing::CrashPointTrap counting;
                installer().recover(crashTestDownloads(m_root));
                recoveryPoints = counting.passed();
            }
            if (recoveryPoints == 0)
                continue;
            for (const auto recoveryKilledAt : killPoints(recoveryPoints, 4)) {
                const auto when = "killed at crash point " + std::to_string(killAt) + " of "
                    + std::to_string(run.crashPoints) + ", then its recovery at " + std::to_string(recoveryKilledAt)
                    + " of " + std::to_string(recoveryPoints);
                SCOPED_TRACE(when);
                reset(setup);
                ASSERT_TRUE(runKilled(operation, killAt));
                ASSERT_TRUE(runKilled(recovery(), recoveryKilledAt));

                const auto recovery = installer().recover(crashTestDownloads(m_root));

                EXPECT_THAT(recovery.unresolved, IsEmpty());
                expectRecovered(run, operation, next, when);
            }
        }
    }

    // After a kill, the record or the receipt cannot be read at the next start: the recovery decides
    // nothing and removes nothing, and once the file reads again the promise holds.
    void readFailingAtEveryMoment(const std::vector<Operation>& setup, const Operation& operation,
                                  const Operation& next)
    {
        const auto run = cleanRun(setup, operation);
        for (const auto killAt : killPoints(run.crashPoints)) {
            for (const auto& unreadable : {recordOf(), receiptOf()}) {
                const auto when = "killed at crash point " + std::to_string(killAt) + ", "
                    + unreadable.filename().string() + " unreadable";
                SCOPED_TRACE(when);
                reset(setup);
                ASSERT_TRUE(runKilled(operation, killAt));
                if (!isPending() || !fs::exists(unreadable))
                    continue;
                const auto saved = home.tmp() / "saved.json";
                fs::rename(unreadable, saved);
                fs::create_symlink(kUnreadable, unreadable);
                const auto plugIns = listingOf(m_root / "Plug-Ins");
                const auto staging = listingOf(m_staging);

                const auto recovery = installer().recover(crashTestDownloads(m_root));

                EXPECT_EQ(recovery.unresolved, std::vector<std::string>{"sample"});
                EXPECT_TRUE(fs::is_symlink(unreadable));
                EXPECT_TRUE(isPending());
                EXPECT_EQ(listingOf(m_root / "Plug-Ins"), plugIns);
                EXPECT_EQ(listingOf(m_staging), staging);

                fs::remove(unreadable);
                fs::rename(saved, unreadable);
                EXPECT_THAT(installer().recover(crashTestDownloads(m_root)).unresolved, IsEmpty());
                expectRecovered(run, operation, next, when);
            }
        }
    }

    // Each failure at a crash point runs the operation's own roll-back, in this process.
    void failAtEveryMoment(const std::vector<Operation>& setup, const Operation& operation, const Operation& next)
    {
        const auto run = cleanRun(setup, operation);
        for (const auto failAt : killPoints(run.crashPoints)) {
            const auto when =
                "failed at crash point " + std::to_string(failAt) + " of " + std::to_string(run.crashPoints);
            reset(setup);
            {
                const testing::CrashPointTrap failing(failAt);
                try {
                    operation.run(installer());
                } catch (const fs::filesystem_error&) {
                    // After the commit a failure may be told or only logged; recovery finishes either.
                }
            }
            // Before the commit the failure itself leaves the state as it was.
            if (state().version == run.before.version
                && !InstallJournal(installer().receipts).pendingProducts().contains("sample")) {
                EXPECT_EQ(state(), run.before) << when;
                EXPECT_THAT(leftovers(), IsEmpty()) << when;
            }
            installer().recover();
            expectRecovered(run, operation, next, when);
        }
    }

    // Kills the update at a spread of its crash points and runs `check` on each state that a record is
    // pending in.
    void afterEachKilledUpdate(const std::function<void(const Run&, const Operation&, const std::string&)>& check)
    {
        const auto update = install(1);
        const auto run = cleanRun({install(0)}, update);
        for (const auto killAt : killPoints(run.crashPoints)) {
            const auto when = "killed at crash point " + std::to_string(killAt);
            SCOPED_TRACE(when);
            reset({install(0)});
            ASSERT_TRUE(runKilled(update, killAt));
            if (isPending())
                check(run, update, when);
        }
    }

    // Before the commit, every bundle that was in the plug-in folders is still somewhere; after it, the
    // old ones were being discarded.
    void expectNothingLostBeforeTheCommit(const Run& run, const std::multiset<std::string>& bundles) const
    {
        if (state().version != run.before.version)
            return;
        const auto kept = contents();
        for (const auto& content : bundles)
            EXPECT_TRUE(kept.contains(content)) << content << " was lost";
    }

    // Installed again, the release is whole and nothing is pending; an item the lost record would have
    // dropped may stay.
    void expectMendedByInstallingAgain(const Run& run, const Operation& update) const
    {
        update.run(installer());
        const auto repaired = state();
        EXPECT_EQ(repaired.version, run.after.version);
        for (const auto& line : run.after.plugIns)
            EXPECT_THAT(repaired.plugIns, ::testing::Contains(line));
        EXPECT_THAT(installer().recover(crashTestDownloads(m_root)).unresolved, IsEmpty());
    }

    fs::path m_root = home.root() / "crash";
    fs::path m_staging;
    fs::path m_releases[2];

private:
    testing::OtherFileSystemFolder m_other;
};

TEST_P(CrashRecoveryTest, AnInstallKilledAtAnyMomentIsTakenBackOrFinished)
{
    killAtEveryMoment({}, install(0), uninstall());
}

TEST_P(CrashRecoveryTest, AnUpdateKilledAtAnyMomentIsTakenBackOrFinished)
{
    killAtEveryMoment({install(0)}, install(1), uninstall());
}

TEST_P(CrashRecoveryTest, AnUninstallKilledAtAnyMomentIsTakenBackOrFinished)
{
    killAtEveryMoment({install(1)}, uninstall(), install(0));
}

TEST_P(CrashRecoveryTest, AnUpdateOrUninstallFailingAtAnyMomentIsTakenBackOrFinished)
{
    failAtEveryMoment({install(0)}, install(1), uninstall());
    failAtEveryMoment({install(1)}, uninstall(), install(0));
}

TEST_P(CrashRecoveryTest, ARecoveryKilledAtAnyMomentIsRecoveredAgain)
{
    killRecoveryAtEveryMoment({}, install(0), uninstall());
    killRecoveryAtEveryMoment({install(0)}, install(1), uninstall());
    killRecoveryAtEveryMoment({install(1)}, uninstall(), install(0));
}

TEST_P(CrashRecoveryTest, ARecordOrReceiptThatCannotBeReadDecidesNothingUntilItCan)
{
    readFailingAtEveryMoment({install(0)}, install(1), uninstall());
    readFailingAtEveryMoment({install(1)}, uninstall(), install(0));
}

// A sync of the way back that fails keeps the record, and the work folders with it, for the next start.
TEST_P(CrashRecoveryTest, AWayBackThatCannotBeSyncedIsNotDone)
{
    afterEachKilledUpdate([&](const Run& run, const Operation& update, const std::string& when) {
        {
            const testing::FolderSyncLog failing(m_root / "Plug-Ins/clap");
            const auto recovery = installer().recover(crashTestDownloads(m_root));
            EXPECT_EQ(recovery.unresolved, std::vector<std::string>{"sample"});
            EXPECT_TRUE(fs::exists(recordOf()));
        }
        EXPECT_THAT(installer().recover(crashTestDownloads(m_root)).unresolved, IsEmpty());
        expectRecovered(run, update, uninstall(), when);
    });
}

// A record cut short by a failing disk guides nothing and is set aside: nothing it might have guided is
// removed, the product reads as being repaired until it is installed again, and only then is the rest
// swept.
TEST_P(CrashRecoveryTest, ADamagedRecordIsSetAsideAndNothingIsLost)
{
    afterEachKilledUpdate([&](const Run& run, const Operation& update, const std::string&) {
        const auto record = testing::readFile(recordOf());
        fs::resize_file(recordOf(), record.size() / 2);
        const auto bundles = bundleContents(state());

        const auto recovery = installer().recover(crashTestDownloads(m_root));

        EXPECT_EQ(recovery.unresolved, std::vector<std::string>{"sample"});
        EXPECT_FALSE(fs::exists(recordOf()));
        const auto records = listingOf(recordOf().parent_path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_THAT(records[0], ::testing::MatchesRegex("sample\\.json\\.damaged-.* 0644 .*"));
        expectNothingLostBeforeTheCommit(run, bundles);
        const InstallScanner scanner{installer().locations, installer().receipts, home.home()};
        EXPECT_TRUE(scanner.scan(crashTestProduct()).value_or(InstalledProduct{}).isBeingRepaired);

        expectMendedByInstallingAgain(run, update);
        EXPECT_FALSE(scanner.scan(crashTestProduct()).value_or(InstalledProduct{}).isBeingRepaired);
        // The record set aside stays, settled, for whoever wants to know what happened.
        const auto settled = listingOf(recordOf().parent_path());
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_THAT(settled[0], ::testing::MatchesRegex("sample\\.json\\.settled-.* 0644 .*"));
        fs::remove(recordOf().parent_path() / settled[0].substr(0, settled[0].find(' ')));
        // A move to the Trash that the damaged record guided may have left the Trash's record of it.
        EXPECT_THAT(leftovers(), ::testing::Each(::testing::HasSubstr("/share/Trash/info/")));
    });
}

// A way back kept for want of a sync is carried out by the next operation on the product before that one
// saves its record: what the first set aside is put back or discarded, never left to a sweep.
TEST_P(CrashRecoveryTest, TheNextOperationCarriesOutAKeptWayBackFirst)
{
    afterEachKilledUpdate([&](const Run& run, const Operation& update, const std::string&) {
        {
            const testing::FolderSyncLog failing(m_root / "Plug-Ins/clap");
            ASSERT_EQ(installer().recover(crashTestDownloads(m_root)).unresolved, std::vector<std::string>{"sample"});
        }

        update.run(installer());

        EXPECT_EQ(state(), run.after);
        EXPECT_THAT(leftovers(), IsEmpty());
        uninstall().run(installer());
        EXPECT_THAT(leftovers(), IsEmpty());
    });
}

// A record that still cannot be carried out, or read, when the next operation on its product comes is
// set aside rather than written over: its work folders outlast every sweep until an operation on the
// product goes through, which installing again does.
TEST_P(CrashRecoveryTest, AKeptRecordThatCannotBeCarriedOutIsSetAsideNotWrittenOver)
{
    // Each way keeps the killed update's record from being carried out; false where the kill left none.
    const std::vector<std::pair<const char*, std::function<bool(const PendingOperation&)>>> ways{
        {"the user's own file stands where a bundle would go back",
         [&](const PendingOperation& record) {
             if (state().version != "1.0")
                 return false;
             for (const auto& move : record.placed) {
                 const auto isPrevious = [&](const std::string& place) {
                     return !place.empty() && FileIdentity::of(place) == move.previous;
                 };
                 if (move.previous && !isPrevious(move.destination)
                     && (isPrevious(move.setAside) || isPrevious(move.staged))) {
                     fs::remove_all(move.destination);
                     home.write(move.destination, "the user's own");
                     return true;
                 }
             }
             return false;
         }},
        {"the record cannot be read",
         [&](const PendingOperation&) {
             fs::remove(recordOf());
             fs::create_symlink(kUnreadable, recordOf());
             return true;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        afterEachKilledUpdate([&](const Run& run, const Operation& update, const std::string&) {
            const auto earlier = QuillmoorJSON::decoder().decode<PendingOperation>(testing::readFile(recordOf()));
            if (!way.second(earlier))
                return;
            const auto bundles = bundleContents(state());

            {
                // The update fails after saving its own record, which stays for the next start.
                const testing::FolderSyncLog failing(m_root / "Plug-Ins/clap");
                EXPECT_THROW(update.run(installer()), fs::filesystem_error);
            }

            std::vector<fs::path> setAside;
            for (const auto& entry : fs::directory_iterator(recordOf().parent_path()))
                if (entry.path().filename().string().starts_with("sample.json.damaged-"))
                    setAside.push_back(entry.path());
            ASSERT_EQ(setAside.size(), 1u) << ::testing::PrintToString(listingOf(recordOf().parent_path()));
            if (fs::is_symlink(setAside[0]))
                EXPECT_EQ(fs::read_symlink(setAside[0]), kUnreadable);
            else
                EXPECT_EQ(QuillmoorJSON::decoder().decode<PendingOperation>(testing::readFile(setAside[0])), earlier);
            std::vector<std::vector<std::string>> workFolders;
            for (const fs::path folder : earlier.workFolders)
                workFolders.push_back(listingOf(folder));

            installer().recover(crashTestDownloads(m_root));

            for (std::size_t index = 0; index < workFolders.size(); ++index)
                EXPECT_EQ(listingOf(earlier.workFolders[index]), workFolders[index]) << earlier.workFolders[index];
            expectNothingLostBeforeTheCommit(run, bundles);

            expectMendedByInstallingAgain(run, update);
            EXPECT_FALSE(isPending());
            for (const fs::path folder : earlier.workFolders)
                EXPECT_FALSE(fs::exists(folder)) << folder;
        });
    }
}

// The user puts a bundle of their own where the killed install was to place one: the way back takes out
// only what the operation placed.
TEST_P(CrashRecoveryTest, TheWayBackLeavesWhatTheOperationDidNotPlace)
{
    const auto first = install(0);
    const auto run = cleanRun({}, first);
    for (const auto killAt : killPoints(run.crashPoints)) {
        const auto when = "killed at crash point " + std::to_string(killAt);
        SCOPED_TRACE(when);
        reset({});
        ASSERT_TRUE(runKilled(first, killAt));
        std::vector<fs::path> own;
        for (const auto* bundle : {"vst3/Sample.vst3", "clap/Sample.clap", "clap/Legacy.clap"})
            if (!fs::exists(fs::symlink_status(m_root / "Plug-Ins" / bundle)))
                own.push_back(home.write(m_root / "Plug-Ins" / bundle, "the user's own"));

        installer().recover(crashTestDownloads(m_root));

        for (const auto& bundle : own)
            EXPECT_EQ(testing::readFile(bundle), "the user's own") << bundle;
        EXPECT_THAT(leftovers(), IsEmpty());
    }
}

// A record written before staged bundles were recorded by their identity: its recovery takes nothing out
// of a plug-in folder that it cannot vouch for and loses no bundle; installing again mends the product.
TEST_P(CrashRecoveryTest, ARecordWithoutStagedIdentitiesTakesOutNothingItCannotVouchFor)
{
    afterEachKilledUpdate([&](const Run& run, const Operation& update, const std::string&) {
        auto earlier = QuillmoorJSON::decoder().decode<PendingOperation>(testing::readFile(recordOf()));
        for (auto& move : earlier.placed)
            move.stagedIdentity.reset();
        InstallJournal(installer().receipts).save(earlier);
        const auto bundles = bundleContents(state());

        installer().recover(crashTestDownloads(m_root));

        expectNothingLostBeforeTheCommit(run, bundles);
        expectMendedByInstallingAgain(run, update);
        EXPECT_FALSE(isPending());
    });
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashRecoveryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& layout) {
                             return layout.param ? "StagingOnAnotherFileSystem" : "StagingBesideThePlugIns";
                         });

} // namespace
} // namespace virodo
