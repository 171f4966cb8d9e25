#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalSpy>
#include <QWidget>
#include <QWindow>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/settings/ServerSettings.h"
#include "RuvaviRA/ui/settings/SettingsView.h"
#include "RuvaviRA/ui/settings/SettingsWindow.h"
#include "app/Application.h"
#include "app/ApplicationFixture.h"
#include "app/SingleInstance.h"
#include "app/WindowCapture.h"
#include "model/ModelFixture.h"
#include "support/Eventually.h"
#include "support/TempHome.h"
#include "ui/controls/InkColumns.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;

// A top-level window of one colour, so that each file can be told apart by its pixels.
std::unique_ptr<QWidget> window(QSize size, QColor colour, bool shown = true)
{
    auto result = std::make_unique<QWidget>();
    result->setAutoFillBackground(true);
    QPalette palette = result->palette();
    palette.setColor(QPalette::Window, colour);
    result->setPalette(palette);
    result->resize(size);
    if (shown)
        result->show();
    return result;
}

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// A client of the single-instance socket at `path` that speaks for itself, not through the hand-over; -1
// when it cannot connect.
int connectedPeer(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof(address.sun_path))
        return -1;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(peer);
        return -1;
    }
    return peer;
}

// Whether the other end of `peer` closed within a few seconds, with nothing more sent.
bool closedByTheOtherEnd(int peer)
{
    pollfd readable{peer, POLLIN, 0};
    char byte = 0;
    return poll(&readable, 1, 5000) == 1 && read(peer, &byte, 1) == 0;
}

class ShellCaptureTest : public testing::TempHomeTest { };
// Without a runtime folder the socket lies in the test home's temporary folder.
class ShellInstanceTest : public testing::TempHomeTest {
protected:
    ShellInstanceTest() { unsetenv("XDG_RUNTIME_DIR"); }
    ~ShellInstanceTest() override
    {
        if (m_runtime)
            setenv("XDG_RUNTIME_DIR", m_runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> m_runtime = [] {
        const char* value = std::getenv("XDG_RUNTIME_DIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
};

TEST_F(ShellCaptureTest, WritesVisibleWindowsLargestFirstKeepingTheListedOrderOfEqualOnes)
{
    const auto small = window({200, 100}, Qt::red);
    const auto hidden = window({900, 900}, Qt::white, false);
    const auto wideA = window({400, 300}, Qt::green);
    const auto wideB = window({300, 400}, Qt::blue);
    const fs::path target = home.tmp() / "shot.jpeg";

    EXPECT_TRUE(WindowCapture::write(text(target), {small.get(), hidden.get(), wideA.get(), wideB.get()}).isEmpty());

    struct Expected {
        const char* name;
        QSize size;
        QColor colour;
    };
    const Expected expected[] = {
        {"shot.png", {400, 300}, Qt::green},
        {"shot-1.png", {300, 400}, Qt::blue},
        {"shot-2.png", {200, 100}, Qt::red},
    };
    for (const auto& e : expected) {
        const QImage image(text(home.tmp() / e.name));
        ASSERT_FALSE(image.isNull()) << e.name;
        EXPECT_EQ(image.size(), e.size) << e.name;
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), e.colour) << e.name;
    }
    EXPECT_FALSE(fs::exists(home.tmp() / "shot-3.png"));
    EXPECT_FALSE(fs::exists(home.tmp() / "shot.jpeg"));
}

TEST_F(ShellCaptureTest, ReplacesAnEarlierFile)
{
    const auto only = window({120, 80}, Qt::green);
    const fs::path target = home.write("tmp-shots/shot.png", std::string(100000, 'x'));
    EXPECT_TRUE(WindowCapture::write(text(target), {only.get()}).isEmpty());
    EXPECT_EQ(QImage(text(target)).size(), QSize(120, 80));
}

TEST_F(ShellCaptureTest, AFileThatCannotBeWrittenWholeLeavesTheEarlierOne)
{
    const auto only = window({120, 80}, Qt::green);
    const fs::path target = home.write("tmp-shots/shot.png", "earlier");
    // A file may grow to 64 bytes only, and a write beyond that fails (EFBIG) instead of ending the process.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{64, limit.rlim_max};
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failures = WindowCapture::write(text(target), {only.get()});
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("capture: %1: ").arg(text(target)))) << failures[0].toStdString();
    EXPECT_EQ(testing::readFile(target), "earlier");
    // Nor a temporary file beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target.parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ShellCaptureTest, ReportsEachWindowThatWroteNoFile)
{
    const auto large = window({300, 200}, Qt::green);
    const auto small = window({100, 100}, Qt::red);

    const fs::path missing = home.tmp() / "missing" / "shot.png";
    EXPECT_EQ(WindowCapture::write(text(missing), {large.get(), small.get()}),
              (QStringList{QStringLiteral("capture: %1: No such file or directory").arg(text(missing)),
                           QStringLiteral("capture: %1: No such file or directory")
                               .arg(text(home.tmp() / "missing" / "shot-1.png"))}));

    // A folder in the way of the first file fails that window only; the second is still written.
    fs::create_directories(home.tmp() / "blocked.png");
    const auto failures = WindowCapture::write(text(home.tmp() / "blocked.jpeg"), {large.get(), small.get()});
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("capture: %1: ").arg(text(home.tmp() / "blocked.png"))))
        << failures[0].toStdString();
    EXPECT_EQ(QImage(text(home.tmp() / "blocked-1.png")).size(), QSize(100, 100));

    const QStringList unnamed = {QStringLiteral("capture: : no file name given")};
    EXPECT_EQ(WindowCapture::write(QString(), {large.get()}), unnamed);
    EXPECT_EQ(WindowCapture::write(QString(), {}), unnamed);
}

TEST_F(ShellCaptureTest, WithNoVisibleWindowWritesNothingAndSucceeds)
{
    const auto hidden = window({300, 200}, Qt::green, false);
    EXPECT_TRUE(WindowCapture::write(text(home.tmp() / "shot.png"), {hidden.get(), nullptr}).isEmpty());
    EXPECT_TRUE(fs::is_empty(home.tmp()) || !fs::exists(home.tmp() / "shot.png"));
}

// A window of one colour that counts its paints.
class CountedWindow : public QWidget {
public:
    QColor colour = Qt::green;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), colour);
    }
};

TEST_F(ShellCaptureTest, TakesAnExposedWindowFromTheFrameOnScreenWithoutPaintingIt)
{
    CountedWindow shown;
    shown.resize(160, 90);
    shown.show();
    ASSERT_TRUE(testing::processUntil([&] { return shown.windowHandle()->isExposed() && shown.paints > 0; }));
    const int paints = shown.paints;
    const QImage picture = WindowCapture::picture(&shown);
    EXPECT_EQ(shown.paints, paints);
    EXPECT_EQ(picture.size(), QSize(160, 90));
    EXPECT_FALSE(picture.hasAlphaChannel());
    EXPECT_EQ(picture.pixelColor(80, 45), QColor(Qt::green));

    // An update asked for and not yet painted is painted first: the capture shows the window as it stands.
    shown.colour = Qt::blue;
    shown.update();
    EXPECT_EQ(WindowCapture::picture(&shown).pixelColor(80, 45), QColor(Qt::blue));
    EXPECT_EQ(shown.paints, paints + 1);

    // A window the window system has not exposed is painted for the capture.
    CountedWindow unseen;
    unseen.resize(40, 30);
    unseen.colour = Qt::red;
    unseen.show();
    ASSERT_FALSE(unseen.windowHandle()->isExposed()) << "exposed only once events are processed";
    EXPECT_EQ(WindowCapture::picture(&unseen).pixelColor(20, 15), QColor(Qt::red));
    EXPECT_EQ(unseen.paints, 1);
}

TEST_F(ShellInstanceTest, ASecondLaunchHandsItsLinksToTheFirst)
{
    const QString name = SingleInstance::serverName(false);
    EXPECT_NE(name, SingleInstance::serverName(true));
    EXPECT_FALSE(SingleInstance::handOver(name, {}, std::chrono::milliseconds(200))) << "nobody listens yet";

    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    QSignalSpy launches(&first, &SingleInstance::launchedAgain);
    const QList<QUrl> links = {QUrl(QStringLiteral("quillmoor-access://product/arc-delay")),
                               QUrl(QStringLiteral("quillmoor-access://product/two%20words"))};
    // The hand-over blocks until the first instance has read everything, so the first one's event loop
    // must run meanwhile: it runs on a thread of its own here.
    std::atomic<bool> taken = false;
    std::thread second([&] { taken = SingleInstance::handOver(name, links); });
    EXPECT_TRUE(launches.wait(5000));
    second.join();
    EXPECT_TRUE(taken);
    ASSERT_EQ(launches.size(), 1);
    EXPECT_EQ(launches[0][0].value<QList<QUrl>>(), links);
}

TEST_F(ShellInstanceTest, ListensInTheUsersRuntimeFolderWhereThereIsOne)
{
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(SingleInstance::serverName(false), text(runtime / "quillmoor-devovo"));
    EXPECT_EQ(SingleInstance::serverName(true), text(runtime / "quillmoor-devovo-demo"));
    setenv("XDG_RUNTIME_DIR", "relative/runtime", 1);
    EXPECT_FALSE(QDir::isAbsolutePath(SingleInstance::serverName(false)));
}

TEST_F(ShellInstanceTest, AStaleSocketIsReplaced)
{
    // An instance that crashed leaves its socket file behind, bound to nobody.
    const QString name = SingleInstance::serverName(true);
    ASSERT_FALSE(QDir::isAbsolutePath(name)) << "no runtime folder in the test home";
    const std::string path = (home.tmp() / name.toStdString()).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    const int crashed = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(crashed, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(crashed);
    ASSERT_TRUE(fs::exists(path));

    SingleInstance next(name);
    EXPECT_TRUE(next.listen());
    std::thread second([&] { EXPECT_TRUE(SingleInstance::handOver(name, {})); });
    QSignalSpy launches(&next, &SingleInstance::launchedAgain);
    EXPECT_TRUE(launches.wait(5000));
    second.join();
}

TEST_F(ShellInstanceTest, NeitherASilentNorAnEndlessPeerHoldsUpTheHandOver)
{
    const QString name = SingleInstance::serverName(false);
    const fs::path path = home.tmp() / name.toStdString();
    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    QSignalSpy launches(&first, &SingleInstance::launchedAgain);

    // Connects and never writes nor closes.
    const int silent = connectedPeer(path);
    ASSERT_GE(silent, 0);
    // Writes until the first instance closes on it, which it must do past the longest message.
    const int endless = connectedPeer(path);
    ASSERT_GE(endless, 0);
    std::thread flood([endless] {
        const std::string chunk(4096, 'x');
        while (send(endless, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) { }
    });
    const QList<QUrl> links = {QUrl(QStringLiteral("quillmoor-access://product/arc-delay"))};
    std::atomic<bool> taken = false;
    std::thread second([&] { taken = SingleInstance::handOver(name, links); });

    while (launches.size() < 2 && launches.wait(5000)) { }
    // Ends the flood here should the first instance never have cut it off.
    shutdown(endless, SHUT_WR);
    flood.join();
    close(endless);
    second.join();
    EXPECT_TRUE(taken);
    ASSERT_EQ(launches.size(), 2);
    // The over-long message still brings the window forward, with no links of it.
    QList<QList<QUrl>> received = {launches[0][0].value<QList<QUrl>>(), launches[1][0].value<QList<QUrl>>()};
    std::sort(received.begin(), received.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    EXPECT_EQ(received, (QList<QList<QUrl>>{{}, links}));
    close(silent);
}

TEST_F(ShellInstanceTest, TheSocketIsTheOwnersAloneAndGoesWithTheInstance)
{
    const QString name = SingleInstance::serverName(true);
    const fs::path path = home.tmp() / name.toStdString();
    const fs::path otherName = home.root() / "same-socket";
    auto first = std::make_unique<SingleInstance>(name);
    ASSERT_TRUE(first->listen());
    struct stat status { };
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.tmp()), fs::directory_iterator()), 1)
        << "nothing left of the private folder it was bound in";

    // A second name for the same socket outlives the file's removal and tells whether anybody still listens.
    fs::create_hard_link(path, otherName);
    const int silent = connectedPeer(path);
    ASSERT_GE(silent, 0);
    // Connections are taken in turn: once a later launch is heard, the silent one is held open too.
    QSignalSpy launches(first.get(), &SingleInstance::launchedAgain);
    std::thread second([&] { EXPECT_TRUE(SingleInstance::handOver(name, {})); });
    EXPECT_TRUE(launches.wait(5000));
    second.join();
    first.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(closedByTheOtherEnd(silent)) << "the connection that never ended is closed";
    EXPECT_EQ(connectedPeer(otherName), -1) << "the listening socket is closed";
    close(silent);
}

// The demo as a user sees it, measured on the windows' captures: where texts start and end, not how they
// are lettered.
class ShellDrawingTest : public testing::TempHomeTest {
protected:
    testing::RuntimeFolder runtime{home.root() / "runtime"};

    static QProcessEnvironment demo(const char* section)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VIRODO_DEMO"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VIRODO_DEMO_SECTION"), QString::fromUtf8(section));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    // The band of `window`'s capture across `inner`'s lines, from `from`'s leading edge to its trailing one.
    static QRect band(QWidget* window, QWidget* inner, QWidget* from, int inset = 4)
    {
        const QPoint start = from->mapTo(window, QPoint(inset, 0));
        return QRect(start.x(), inner->mapTo(window, QPoint()).y(), from->width() - 2 * inset, inner->height());
    }

    static QMenu* menuTitled(QMainWindow& window, const QString& title)
    {
        for (QAction* action : window.menuBar()->actions())
            if (action->text() == title)
                return action->menu();
        return nullptr;
    }
};

TEST_F(ShellDrawingTest, TheBannerColumnTheServerLinkAndTheViewMenuStandWhereTheirTextsAlign)
{
    Application shell(demo("discover"), {QStringLiteral("quillmoor-devovo")});
    shell.launch();
    QMainWindow* window = shell.mainWindow();
    window->resize(1600, 1000);
    ASSERT_TRUE(testing::processUntil([&] { return window->windowHandle()->isExposed(); }));
    QApplication::processEvents();

    // The featured banner: a text column of 440 at 40 from the banner's leading edge, whatever the window.
    auto* banner = window->findChild<QWidget*>("featuredBanner");
    ASSERT_TRUE(banner && banner->isVisible());
    auto* tagline = banner->findChild<QLabel*>("featuredTagline");
    QImage shot = WindowCapture::picture(window);
    ASSERT_EQ(shot.width(), 1600);
    EXPECT_EQ(tagline->width(), 440);
    const int column = banner->mapTo(window, QPoint(40, 0)).x();
    EXPECT_EQ(tagline->mapTo(window, QPoint()).x(), column);
    EXPECT_NEAR(testing::firstInkColumn(shot, band(window, tagline, banner)), column, 2);
    EXPECT_LE(testing::lastInkColumn(shot, band(window, tagline, banner, 300)), column + 440);

    // The account page's server panel: the link starts in the column of the lines above it.
    shell.model().navigate(AppModel::Section::account);
    QApplication::processEvents();
    auto* panel = window->findChild<QWidget*>("serverPanel");
    auto* updated = window->findChild<QLabel*>("libraryUpdated");
    auto* link = window->findChild<LinkButton*>("changeInSettingsButton");
    ASSERT_TRUE(panel && updated && link && updated->isVisible());
    shot = WindowCapture::picture(window);
    const int lines = testing::firstInkColumn(shot, band(window, updated, panel));
    EXPECT_NEAR(lines, updated->mapTo(window, QPoint()).x(), 1);
    EXPECT_NEAR(testing::firstInkColumn(shot, band(window, link, panel)), lines, 1);

    // The View menu: every label starts in one column and every shortcut ends in one, the checked item's too.
    QMenu* view = menuTitled(*window, QStringLiteral("View"));
    ASSERT_TRUE(view);
    view->popup(window->mapToGlobal(QPoint(60, 30)));
    QApplication::processEvents();
    QAction* fullScreen = nullptr;
    for (QAction* action : view->actions())
        if (action->text() == QStringLiteral("Full Screen"))
            fullScreen = action;
    ASSERT_TRUE(fullScreen && fullScreen->isCheckable());
    fullScreen->setChecked(true);
    const QImage menu = view->grab().toImage();
    const auto row = [&](QAction* action) { return view->actionGeometry(action).adjusted(2, 0, -2, 0); };
    const QAction* first = view->actions().front();
    const int labels = testing::firstInkColumn(menu, row(view->actions().front()));
    const int shortcuts = testing::lastInkColumn(menu, row(view->actions().front()));
    ASSERT_GT(labels, 0);
    for (QAction* action : view->actions()) {
        if (action->isSeparator() || action == first)
            continue;
        SCOPED_TRACE(action->text().toStdString());
        // The mark stands before the labels' column.
        EXPECT_NEAR(testing::firstInkColumn(menu, row(action).adjusted(labels - 2 - row(action).left(), 0, 0, 0)),
                    labels, 1);
        EXPECT_NEAR(testing::lastInkColumn(menu, row(action)), shortcuts, 1);
    }
    EXPECT_LT(testing::firstInkColumn(menu, row(fullScreen)), labels - 8) << "the check mark shows";
    view->hide();
}

TEST_F(ShellDrawingTest, TheServerURLStandsAsFarInFromItsEdgeAsATextFieldsText)
{
    Application shell(demo("account"), {QStringLiteral("quillmoor-devovo")});
    shell.launch();
    shell.openSettings();
    SettingsWindow* settings = shell.settingsWindow();
    ASSERT_TRUE(settings);
    settings->view()->showPane(SettingsView::Pane::server);
    ServerSettings* server = settings->view()->server();
    const int custom = server->picker()->findData(int(ServerEnvironment::Kind::custom));
    server->picker()->setCurrentIndex(custom);
    emit server->picker()->activated(custom);
    QLineEdit* field = server->customField();
    ASSERT_TRUE(testing::processUntil([&] { return field->isVisible(); }));
    field->setText(QStringLiteral("https://plugins.example.org"));
    QApplication::processEvents();

    const QImage shot = WindowCapture::picture(settings);
    const QPoint corner = field->mapTo(settings, QPoint());
    const QRect middle(corner.x() + 3, corner.y() + field->height() / 2 - 4, field->width() - 6, 8);
    const int inset = testing::firstInkColumn(shot, middle) - corner.x();
    // A text field's inset and the line edit's own margin of 2, give or take the first letter's bearing.
    EXPECT_GE(inset, TextField::textInset + 2);
    EXPECT_LE(inset, TextField::textInset + 4);
}

} // namespace
} // namespace virodo
