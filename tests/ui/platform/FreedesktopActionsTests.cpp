#include "RuvaviRA/ui/platform/FreedesktopActions.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include "support/TempHome.h"

namespace virodo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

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

// A file manager on the session bus that records the calls it is sent and answers each.
class RecordingFileManager final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls.push_back(message);
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    std::vector<QDBusMessage> calls;
};

class FreedesktopActionsTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
    }

    std::vector<QUrl> opened;
    FreedesktopActions actions{QDBusConnection::sessionBus(), [this](const QUrl& url) { opened.push_back(url); }};
};

TEST_F(FreedesktopActionsTest, TheFileManagerIsAskedForEveryItemInOneCall)
{
    // On a connection of its own, as another program would own the name.
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "virodo-test-file-manager");
    RecordingFileManager fileManager;
    if (!bus.registerService(kFileManager))
        GTEST_SKIP() << "a file manager already owns its name on this bus";
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    const fs::path vst3 = home.home() / ".vst3/Spring Reverb.vst3";
    const fs::path clap = home.home() / ".clap/Spring Reverb.clap";

    actions.showItems({vst3, clap});

    ASSERT_TRUE(processUntil([&] { return !fileManager.calls.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(fileManager.calls.size(), 1u);
    const auto& call = fileManager.calls[0];
    EXPECT_EQ(call.interface(), kFileManager);
    EXPECT_EQ(call.member(), "ShowItems");
    ASSERT_EQ(call.arguments().size(), 2);
    EXPECT_EQ(call.arguments()[0].toStringList(),
              QStringList({"file://" + QString::fromStdString(home.home().string()) + "/.vst3/Spring%20Reverb.vst3",
                           "file://" + QString::fromStdString(home.home().string()) + "/.clap/Spring%20Reverb.clap"}));
    EXPECT_EQ(call.arguments()[1].toString(), "");
    EXPECT_THAT(opened, IsEmpty());

    bus.unregisterObject("/org/freedesktop/FileManager1");
    bus.unregisterService(kFileManager);
    QDBusConnection::disconnectFromBus("virodo-test-file-manager");
}

TEST_F(FreedesktopActionsTest, WithoutAFileManagerTheFolderOpens)
{
    // Never start a real file manager on the machine running the tests.
    const auto* bus = QDBusConnection::sessionBus().interface();
    if (bus->isServiceRegistered(kFileManager) || bus->activatableServiceNames().value().contains(kFileManager))
        GTEST_SKIP() << "a file manager answers on this bus";

    actions.showItems({home.home() / ".clap/Spring Reverb.clap", home.home() / ".vst3/Spring Reverb.vst3"});

    ASSERT_TRUE(processUntil([&] { return !opened.empty(); }));
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile(QString::fromStdString((home.home() / ".clap").string()))));
}

TEST_F(FreedesktopActionsTest, AnApplicationIsStartedWithoutAShell)
{
    // A name that a shell would run as two commands.
    const fs::path marker = home.root() / "started";
    const fs::path program =
        home.write("Applications/Tide; touch pwned", "#!/bin/sh\necho \"$PWD\" > '" + marker.string() + "'\n");
    ::chmod(program.c_str(), 0755);

    actions.openApplication(program);

    ASSERT_TRUE(processUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    EXPECT_EQ(readFile(marker), (home.home() / "Applications").string() + "\n");
    EXPECT_FALSE(fs::exists(home.home() / "Applications/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_THAT(opened, IsEmpty());

    // A bundle folder is handed to the desktop.
    fs::create_directories(home.home() / "Applications/Tide.app");
    actions.openApplication(home.home() / "Applications/Tide.app");
    const auto bundle = QString::fromStdString((home.home() / "Applications/Tide.app").string());
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile(bundle)));
}

} // namespace
} // namespace virodo::testing
