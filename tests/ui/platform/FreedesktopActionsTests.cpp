/*
 * Tests how FreedesktopActions shows installed items and starts applications, each test on a
 * session bus of its own. The fixture starts a dbus-daemon through PrivateBus and builds the
 * actions on a connection to that bus. It also hands them a callback that records every URL opened
 * and answers with `opens`. Tests that want a file manager register one on a second connection.
 * outcome turns the future from showItems into a short string, pumping the Qt event loop through
 * processUntil until the future finishes. The fixture declares the bus before the actions, so the
 * actions are destroyed first.
 */
#include "RuvaviRA/ui/platform/FreedesktopActions.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>

#include "support/TempHome.h"

namespace virodo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bus name registered for the file manager, also compared with the interface of the call it
// receives.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// Runs the event loop in slices of up to 5 ms until `condition` holds. It returns false once more
// than `milliseconds` have passed, so a condition that never comes true fails the test instead of
// hanging it. The condition is checked before any events run, so one already true returns at once.
template <class Condition>
bool processUntil(Condition condition, int milliseconds = 10'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A file manager on the session bus that records the calls it is sent and answers each, with an error
// when it is told to refuse.
class RecordingFileManager final : public QDBusVirtualObject {
public:
    // The message is recorded before the reply is sent, so a refused call is still seen by the
    // test; returning true tells Qt the message was handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls.push_back(message);
        // An error reply when `refuses` is set, an empty success reply otherwise.
        connection.send(refuses ? message.createErrorReply(QDBusError::Failed, "refused") : message.createReply());
        return true;
    }
    // Offers no introspection data.
    QString introspect(const QString&) const override { return {}; }

    bool refuses = false;
    std::vector<QDBusMessage> calls;
};

// How a request to show items ended: "shown", "cancelled", or the reason it failed.
std::string outcome(QFuture<void> future)
{
    // A future still running after the wait is reported as "unfinished" instead of blocking in
    // waitForFinished.
    if (!processUntil([&] { return future.isFinished(); }))
        return "unfinished";
    try {
        // waitForFinished rethrows an exception stored in the future, which is how a failure's
        // DesktopError reaches the catch below.
        future.waitForFinished();
    } catch (const DesktopError& error) {
        return error.description();
    }
    // Finished with no exception, the future either was cancelled or succeeded.
    return future.isCanceled() ? "cancelled" : "shown";
}

// A session bus of the test's own, with nothing activatable on it: tests that run side by side must not
// meet each other's file manager, and no test may start the machine's real one.
class PrivateBus {
public:
    // If the daemon fails to start or prints nothing, m_address stays empty, running() reports
    // false and SetUp skips the test.
    explicit PrivateBus(const fs::path& folder)
    {
        const fs::path config = folder / "bus.conf";
        // The config lists no service directories, so a call to an unowned name fails instead of
        // starting a program; the policy lets every connection own any name and reach any
        // destination.
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        // --print-address=1 writes the bus address to standard output for the readLine below;
        // --nofork keeps the daemon as this QProcess's own child, so the destructor's kill stops
        // it.
        m_daemon.start("dbus-daemon",
                       {"--nofork", "--print-address=1", "--config-file=" + QString::fromStdString(config)});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead())
            return;
        // trimmed drops the newline that ends the printed address.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Every named connection is closed while the daemon still runs, before the process is
        // killed.
        for (const auto& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Only true once an address was read from the daemon.
    bool running() const { return !m_address.isEmpty(); }

    // A connection of its own, as a separate program would have.
    QDBusConnection connect(const QString& name)
    {
        // The name is kept so the destructor can disconnect it; Qt returns the existing connection
        // when a name is used twice.
        m_names.push_back(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

class FreedesktopActionsTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        if (!bus.running())
            GTEST_SKIP() << "no dbus-daemon to run a bus";
        // The callback reads `opens` when it is called, so a test may change it between requests.
        actions.emplace(bus.connect("virodo-test-app"), [this](const QUrl& url) {
            opened.push_back(url);
            return opens;
        });
    }

    // An installed bundle in the plug-in folder `folder` (".clap", ".vst3"), made on disk.
    fs::path bundle(const std::string& folder)
    {
        // For ".vst3" this is <home>/.vst3/Spring Reverb.vst3; the space in the name tests the URL
        // encoding.
        fs::path path = home.home() / folder / ("Spring Reverb" + folder);
        fs::create_directories(path);
        return path;
    }

    // Built from the base fixture's temporary root, which exists before this member is
    // initialised.
    PrivateBus bus{home.root()};
    // Whether a program takes the URLs opened.
    bool opens = true;
    std::vector<QUrl> opened;
    // Optional so SetUp can build it only after the skip check, and a test can destroy it early
    // with reset.
    std::optional<FreedesktopActions> actions;
};

TEST_F(FreedesktopActionsTest, TheFileManagerIsAskedForEveryItemInOneCall)
{
    auto fileManagerBus = bus.connect("virodo-test-file-manager");
    RecordingFileManager fileManager;
    ASSERT_TRUE(fileManagerBus.registerService(kFileManager));
    ASSERT_TRUE(fileManagerBus.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    const fs::path vst3 = bundle(".vst3");
    const fs::path clap = bundle(".clap");

    const auto shown = actions->showItems({vst3, clap});

    // After the first call arrives, one more pass of events lets a second call land, so the size
    // check below can catch it.
    ASSERT_TRUE(processUntil([&] { return !fileManager.calls.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(fileManager.calls.size(), 1u);
    const auto& call = fileManager.calls[0];
    EXPECT_EQ(call.interface(), kFileManager);
    EXPECT_EQ(call.member(), "ShowItems");
    ASSERT_EQ(call.arguments().size(), 2);
    // The space is percent-encoded: "Spring Reverb" becomes "Spring%20Reverb". Both bundles come
    // in the order given.
    EXPECT_EQ(call.arguments()[0].toStringList(),
              QStringList({"file://" + QString::fromStdString(home.home().string()) + "/.vst3/Spring%20Reverb.vst3",
                           "file://" + QString::fromStdString(home.home().string()) + "/.clap/Spring%20Reverb.clap"}));
    EXPECT_EQ(call.arguments()[1].toString(), "");
    EXPECT_THAT(opened, IsEmpty());
    EXPECT_EQ(outcome(shown), "shown");

    // Unregistered so no later message reaches the local object once it is destroyed.
    fileManagerBus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(FreedesktopActionsTest, WithoutAFileManagerTheFolderOpensOrTheRequestSaysWhyNot)
{
    auto fileManagerBus = bus.connect("virodo-test-file-manager");
    RecordingFileManager refusing;
    refusing.refuses = true;
    const QUrl clapFolder = QUrl::fromLocalFile(QString::fromStdString((home.home() / ".clap").string()));
    const std::string noFileManager = "No file manager answered, and no program could open the folder.";
    struct Case {
        const char* name;
        bool fileManagerRefuses; // else none is on the bus
        bool programOpens;
        std::vector<std::string> items; // folders under the home; those named "gone/…" do not exist
        std::string outcome;
        bool folderOpened;
    };
    const Case cases[] = {
        {"no file manager, a program opens the folder", false, true, {".clap", ".vst3"}, "shown", true},
        {"no file manager, nothing opens the folder", false, false, {".clap", ".vst3"}, noFileManager, true},
        {"the file manager refuses, a program opens the folder", true, true, {".clap"}, "shown", true},
        {"the file manager refuses, nothing opens the folder", true, false, {".clap"}, noFileManager, true},
        {"the one item is gone", false, true, {"gone/.clap"}, "It is no longer where it was installed.", false},
        {"every item is gone",
         false,
         true,
         {"gone/.clap", "gone/.vst3"},
         "They are no longer where they were installed.",
         false},
        {"a gone item is left out", false, true, {"gone/.vst3", ".clap"}, "shown", true},
    };
    // A case registers the refusing object only when it asks for one; otherwise the name stays
    // unowned on the private bus.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileManagerRefuses) {
            ASSERT_TRUE(fileManagerBus.registerService(kFileManager));
            ASSERT_TRUE(fileManagerBus.registerVirtualObject("/org/freedesktop/FileManager1", &refusing));
        }
        opens = c.programOpens;
        opened.clear();
        std::vector<fs::path> items;
        for (const auto& item : c.items)
            items.push_back(item.starts_with("gone/") ? home.home() / item / "Spring Reverb" : bundle(item));

        // For "a gone item is left out", only the .clap bundle exists, so the request succeeds and
        // opens the .clap folder; with no item left, the error message counts the items given.
        EXPECT_EQ(outcome(actions->showItems(items)), c.outcome);
        if (c.folderOpened) {
            // Only one folder is opened, the .clap one, even when the .vst3 bundle is also shown.
            EXPECT_THAT(opened, ElementsAre(clapFolder));
        } else {
            EXPECT_THAT(opened, IsEmpty());
        }
        // Cleared after every case, registered or not, so the next case starts with no file
        // manager on the bus.
        fileManagerBus.unregisterObject("/org/freedesktop/FileManager1");
        fileManagerBus.unregisterService(kFileManager);
    }
}

TEST_F(FreedesktopActionsTest, ARequestStillUnansweredWhenTheActionsEndIsCancelled)
{
    // A file manager that takes the call and never answers it.
    class Silent final : public QDBusVirtualObject {
    public:
        // Never replies, so the call stays pending until the actions are destroyed.
        bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
        {
            ++calls;
            return true;
        }
        QString introspect(const QString&) const override { return {}; }
        int calls = 0;
    } silent;
    auto fileManagerBus = bus.connect("virodo-test-file-manager");
    ASSERT_TRUE(fileManagerBus.registerService(kFileManager));
    ASSERT_TRUE(fileManagerBus.registerVirtualObject("/org/freedesktop/FileManager1", &silent));

    const auto shown = actions->showItems({bundle(".clap")});
    ASSERT_TRUE(processUntil([&] { return silent.calls > 0; }));
    // The request is still pending when the actions go.
    EXPECT_FALSE(shown.isFinished());
    actions.reset();
    // Destroying the actions cancels the pending request rather than failing it.
    EXPECT_EQ(outcome(shown), "cancelled");
    EXPECT_THAT(opened, IsEmpty());
    fileManagerBus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(FreedesktopActionsTest, AnApplicationIsStartedWithoutAShell)
{
    // A name that a shell would run as two commands.
    const fs::path marker = home.root() / "started";
    // The script writes its working directory to the marker; the "; touch pwned" in its name would
    // run as a second command under a shell.
    const fs::path program =
        home.write("Applications/Tide; touch pwned", "#!/bin/sh\necho \"$PWD\" > '" + marker.string() + "'\n");
    ::chmod(program.c_str(), 0755);

    actions->openApplication(program);

    // The marker may exist before echo has written into it, so the wait also requires a non-empty
    // file.
    ASSERT_TRUE(processUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    // The program runs with its own folder as its working directory.
    EXPECT_EQ(readFile(marker), (home.home() / "Applications").string() + "\n");
    // No file named pwned appears in the program's folder or in the test's working directory.
    EXPECT_FALSE(fs::exists(home.home() / "Applications/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_THAT(opened, IsEmpty());

    // A bundle folder is handed to the desktop.
    fs::create_directories(home.home() / "Applications/Tide.app");
    // A folder ending in .app is not run; it goes to the opener callback as a file URL.
    actions->openApplication(home.home() / "Applications/Tide.app");
    const auto bundle = QString::fromStdString((home.home() / "Applications/Tide.app").string());
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile(bundle)));
}

} // namespace
} // namespace virodo::testing
