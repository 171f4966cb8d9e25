/*
 * Runs the shell application in two ways and checks its windows, captures, the ending of its event
 * loop and the hand-over between instances: in process, through Application, and as the built
 * program under QProcess. Every run uses the offscreen platform. Capture runs name a target file
 * and a half-second delay, then read the PNG files left behind. In-process tests either drive
 * QApplication::exec with a 20-second timer that exits with 2, or poll the model through
 * processUntil and await. Tests that start the program itself exist only when VIRODO_PROGRAM names
 * it.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/Application.h"
#include "app/ApplicationFixture.h"
#include "app/SingleInstance.h"
#include "app/WindowCapture.h"
#include "model/ModelFixture.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;

// Goes through the path's std::string form, since Qt calls and the environment take QString.
QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// Starts from the test process's own environment so the child still finds its libraries, then adds
// the demo switch, the offscreen platform and any extra pairs; an extra pair replaces an earlier
// one of the same name.
QProcessEnvironment demoEnvironment(std::initializer_list<std::pair<QString, QString>> more = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VIRODO_DEMO"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : more)
        environment.insert(name, value);
    return environment;
}

#ifdef VIRODO_PROGRAM

// Outcome of one run: the exit code, or -1 when the process did not exit normally, and everything
// it wrote to standard error.
struct ProgramRun {
    int status = -1;
    QString standardError;
};

// The built program, run as a user would; it must end by itself.
ProgramRun run(const QProcessEnvironment& environment, const QStringList& arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VIRODO_PROGRAM), arguments);
    // A timeout only records a failure; the results below are read whatever state the process is
    // left in.
    EXPECT_TRUE(process.waitForFinished(60000)) << "the program did not end";
    ProgramRun result;
    // A crash gives -1 rather than the exit code, so tests expecting 0 or 1 cannot pass by
    // accident.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The capture's lines on standard error, apart from what the platform plugin says there.
QStringList captureLines(const ProgramRun& run)
{
    QStringList lines;
    // A trailing newline yields an empty last piece, which the prefix test drops.
    for (const QString& line : run.standardError.split(u'\n')) {
        if (line.startsWith(QStringLiteral("capture")))
            lines.append(line);
    }
    return lines;
}

// Each test gets a temporary home, a runtime folder under it and a shots folder that exists before
// the test body runs.
class ShellAppTest : public testing::TempHomeTest {
protected:
    testing::RuntimeFolder runtime{home.root() / "runtime"};

    // The capture variables are inserted after the extra pairs, so an extra pair cannot override
    // the target or the delay.
    QProcessEnvironment capture(const fs::path& target, std::initializer_list<std::pair<QString, QString>> more = {})
    {
        QProcessEnvironment environment = demoEnvironment(more);
        environment.insert(QStringLiteral("VIRODO_CAPTURE"), text(target));
        environment.insert(QStringLiteral("VIRODO_CAPTURE_DELAY"), QStringLiteral("0.5"));
        return environment;
    }

    // Sorted so comparisons do not depend on directory order; shot-1.png sorts before shot.png
    // because '-' comes before '.'.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(shots))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Built by a lambda so the folder exists before any test body runs.
    fs::path shots = [this] {
        fs::create_directories(home.root() / "shots");
        return home.root() / "shots";
    }();
};

TEST_F(ShellAppTest, CapturesTheMainWindowAndEnds)
{
    // The target asks for JPEG, yet the only file expected is shot.png: the capture writes PNG
    // under the same stem, here at the main window's 1220 by 800.
    const ProgramRun result = run(capture(shots / "shot.jpeg"));
    EXPECT_EQ(result.status, 0) << result.standardError.toStdString();
    EXPECT_EQ(files(), std::vector<std::string>{"shot.png"});
    EXPECT_EQ(QImage(text(shots / "shot.png")).size(), QSize(1220, 800));
}

TEST_F(ShellAppTest, OpensTheSettingsOnceSignedInAndCapturesThemSecond)
{
    // With RAZEVE_ZAZA set to settings, the settings window is captured too and written second
    // with a -1 suffix, at 640 by 540.
    const ProgramRun result =
        run(capture(shots / "shot.png", {{QStringLiteral("RAZEVE_ZAZA"), QStringLiteral("settings")}}));
    EXPECT_EQ(result.status, 0) << result.standardError.toStdString();
    EXPECT_EQ(files(), (std::vector<std::string>{"shot-1.png", "shot.png"}));
    EXPECT_EQ(QImage(text(shots / "shot.png")).size(), QSize(1220, 800));
    EXPECT_EQ(QImage(text(shots / "shot-1.png")).size(), QSize(640, 540));

    // Signed out, the settings wait for a sign-in that never comes.
    fs::remove_all(shots);
    // Emptied and recreated so files() sees only the second run's output.
    fs::create_directories(shots);
    // With the demo section set to signin the run stays signed out, so only the main window is
    // written.
    const ProgramRun signedOut = run(capture(shots / "shot.png",
                                             {{QStringLiteral("RAZEVE_ZAZA"), QStringLiteral("settings")},
                                              {QStringLiteral("VIRODO_DEMO_SECTION"), QStringLiteral("signin")}}));
    EXPECT_EQ(signedOut.status, 0) << signedOut.standardError.toStdString();
    EXPECT_EQ(files(), std::vector<std::string>{"shot.png"});
}

TEST_F(ShellAppTest, TheDemoNeverLoadsTheNetworkOrKeyringLibraries)
{
    // The loader lists every library it opens, at start-up and later, on standard error.
    const ProgramRun result = run(capture(shots / "shot.png", {{QStringLiteral("LD_DEBUG"), QStringLiteral("files")}}));
    EXPECT_EQ(result.status, 0);
    // Finding the Qt Widgets library first proves the loader's lines reached standard error, so
    // the absence checks below mean something.
    ASSERT_TRUE(result.standardError.contains(QStringLiteral("libQt6Widgets"))) << "the loader's lines are there";
    // Substring matches, so any versioned file name of these libraries counts.
    for (const char* library : {"libcurl", "libsecret", "libgio", "libQt6Network"})
        EXPECT_FALSE(result.standardError.contains(QLatin1String(library))) << library;
}

TEST_F(ShellAppTest, ACaptureThatWritesNothingFails)
{
    // The parent folder does not exist; the program exits with 1 and reports the path with the
    // system's error text.
    const fs::path missing = shots / "missing" / "shot.png";
    const ProgramRun result = run(capture(missing));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(captureLines(result),
              QStringList{QStringLiteral("capture: %1: No such file or directory").arg(text(missing))});

    // Built with a target and then given an empty capture name, so the run keeps the demo and
    // delay settings but has no file name.
    QProcessEnvironment empty = capture(shots / "unused");
    empty.insert(QStringLiteral("VIRODO_CAPTURE"), QString());
    const ProgramRun emptyResult = run(empty);
    EXPECT_EQ(emptyResult.status, 1);
    EXPECT_EQ(captureLines(emptyResult), QStringList{QStringLiteral("capture: : no file name given")});
    // Neither run left anything in the shots folder.
    EXPECT_TRUE(files().empty());
}

#endif

TEST(ShellApplicationTest, ClosingTheMainWindowKeepsTheSettingsOpen)
{
    testing::TempHome home;
    testing::RuntimeFolder runtime(home.root() / "runtime");
    Application shell(demoEnvironment(), {QStringLiteral("quillmoor-devovo")});
    shell.launch();
    EXPECT_EQ(shell.settingsWindow(), nullptr) << "built when first opened";
    EXPECT_EQ(shell.windows(), QList<QWidget*>{shell.mainWindow()});
    EXPECT_EQ(shell.mainWindow()->size(), QSize(1220, 800));
    EXPECT_EQ(shell.mainWindow()->minimumSize(), QSize(980, 640));

    shell.openSettings();
    ASSERT_TRUE(shell.settingsWindow());
    EXPECT_EQ(shell.windows(), (QList<QWidget*>{shell.mainWindow(), shell.settingsWindow()}));
    // No parent, so the settings window is a top-level window of its own.
    EXPECT_EQ(shell.settingsWindow()->parentWidget(), nullptr);
    shell.openSettings(); // opening again raises the same window
    // Counted once among the top-level widgets, so the second open built no second window.
    EXPECT_EQ(QApplication::topLevelWidgets().count(shell.settingsWindow()), 1);

    // The application's own event loop decides: it ends when the last window closes, not before.
    bool runsWithSettingsAlone = false;
    // Runs once exec has started, so the close is handled by the application's own event loop.
    QTimer::singleShot(0, [&] {
        shell.mainWindow()->close();
        // Queued behind whatever the close posted, a request to quit among it.
        QMetaObject::invokeMethod(
            &shell,
            [&] {
                // Read after the events the close posted; true means the application still ran
                // with only the settings open.
                runsWithSettingsAlone = shell.settingsWindow()->isVisible();
                shell.settingsWindow()->close();
            },
            Qt::QueuedConnection);
    });
    // Ends exec with 2 if the windows never close, so a hang fails the test instead of blocking
    // the suite.
    QTimer stop;
    stop.callOnTimeout([] { QCoreApplication::exit(2); });
    stop.start(20000);
    // 0 shows the application ended through the last window's close, not through the timer.
    EXPECT_EQ(QApplication::exec(), 0) << "the last window's closing ends the application";
    EXPECT_TRUE(runsWithSettingsAlone);
}

// Counts the paint events a widget receives.
class PaintCount : public QObject {
public:
    // Parented to the watched widget, so it is deleted with it.
    explicit PaintCount(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Every event is passed on; the filter only counts.
        return QObject::eventFilter(watched, event);
    }
};

TEST(ShellApplicationTest, EndsAfterTheFirstFrameHavingPaintedItOnce)
{
    testing::TempHome home;
    testing::RuntimeFolder runtime(home.root() / "runtime");
    // Both cases share one path; each removes the file at its end so the next case can check it
    // afresh.
    const QString shot = text(home.tmp() / "shot.png");
    struct Case {
        const char* name;
        QProcessEnvironment environment;
        bool captures;
    };
    // Two ways of ending after the first frame: an immediate capture, which writes a file, and the
    // switch, which does not.
    const Case cases[] = {
        {"a capture without delay", demoEnvironment({{"VIRODO_CAPTURE", shot}, {"VIRODO_CAPTURE_DELAY", "0"}}), true},
        {"the first frame's switch", demoEnvironment({{"VIRODO_QUIT_AFTER_FIRST_FRAME", "1"}}), false},
    };
    for (const auto& c : cases) {
        Application shell(c.environment, {QStringLiteral("quillmoor-devovo")});
        // Created before launch so the very first paint is counted.
        const auto* paints = new PaintCount(shell.mainWindow()->centralWidget());
        shell.launch();
        QTimer stop;
        stop.callOnTimeout([] { QCoreApplication::exit(2); });
        stop.start(20000);
        // 0 means the application ended by itself after its frame, before the timer's 2.
        EXPECT_EQ(QApplication::exec(), 0) << c.name;
        // The window was exposed, so a frame on screen existed to be copied.
        EXPECT_TRUE(shell.mainWindow()->windowHandle()->isExposed()) << c.name;
        // The capture copies the frame on screen instead of painting its own.
        EXPECT_EQ(paints->count, 1) << c.name;
        EXPECT_EQ(fs::exists(home.tmp() / "shot.png"), c.captures) << c.name;
        if (c.captures) {
            EXPECT_EQ(QImage(shot).size(), QSize(1220, 800));
        }
        // Runs also when nothing was written; std::filesystem::remove then just returns false.
        fs::remove(home.tmp() / "shot.png");
    }
}

// The application over a model of the tests' own: the real one, over the fake service.
class ShellModelAppTest : public testing::ModelTest {
protected:
    testing::RuntimeFolder runtime{home.root() / "runtime"};

    // The fixture's model, handed to the application; the audit goes, since it would outlive the model.
    std::unique_ptr<AppModel> takeModel()
    {
        audit.reset();
        return std::move(model);
    }

    // Unlike demoEnvironment, no VIRODO_DEMO: the application works over the model handed to it.
    static QProcessEnvironment liveEnvironment(std::initializer_list<std::pair<QString, QString>> more = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto& [name, value] : more)
            environment.insert(name, value);
        return environment;
    }
};

TEST_F(ShellModelAppTest, OpensTheSettingsOnEachSignInAndCapturesThemSecond)
{
    serveLibrary();
    makeModel();
    // Kept before the hand-over; the application owns the model from then on, and this pointer is
    // used while it lives.
    AppModel* app = model.get();
    const QProcessEnvironment environment =
        liveEnvironment({{QStringLiteral("RAZEVE_ZAZA"), QStringLiteral("settings")}});
    // The last argument hands back this same environment each time it is called.
    Application shell(environment, {QStringLiteral("quillmoor-devovo")}, takeModel(), [&] { return environment; });
    shell.launch();
    // Waits for the model to settle signed out before signing in.
    ASSERT_TRUE(testing::processUntil([&] { return app->phase() == AppModel::Phase::signedOut; }));
    EXPECT_EQ(shell.settingsWindow(), nullptr) << "nothing before the sign-in";

    ASSERT_TRUE(testing::await(app->signIn(email, password)));
    // The settings open on a later pass of the event loop after the sign-in, hence the wait.
    ASSERT_TRUE(testing::processUntil([&] { return shell.settingsWindow() && shell.settingsWindow()->isVisible(); }));
    EXPECT_EQ(shell.mainWindow()->windowTitle(), QStringLiteral("My Plugins"));

    const fs::path shots = home.root() / "shots";
    fs::create_directories(shots);
    // An empty list means every visible window was written: the larger main window first, the
    // settings second with -1.
    EXPECT_TRUE(WindowCapture::write(text(shots / "shot.png"), shell.windows()).isEmpty());
    EXPECT_EQ(QImage(text(shots / "shot.png")).size(), QSize(1220, 800));
    EXPECT_EQ(QImage(text(shots / "shot-1.png")).size(), QSize(640, 540));

    // Signing out and in again opens them again.
    shell.settingsWindow()->close();
    // The settings were closed first, so their reopening below can only come from the new sign-in.
    ASSERT_TRUE(testing::await(app->signOut()));
    EXPECT_EQ(shell.mainWindow()->windowTitle(), QStringLiteral("Quillmoor Devovo"));
    EXPECT_FALSE(shell.settingsWindow()->isVisible());
    ASSERT_TRUE(testing::await(app->signIn(email, password)));
    EXPECT_TRUE(testing::processUntil([&] { return shell.settingsWindow()->isVisible(); }));
}

TEST_F(ShellModelAppTest, OpensALinkOnSignInAndFromTheCommandLine)
{
    serveLibrary();
    makeModel();
    AppModel* app = model.get();
    const QProcessEnvironment environment =
        liveEnvironment({{QStringLiteral("RAZEVE_ZAZA"), QStringLiteral("quillmoor-access://product/beta")}});
    const QStringList arguments = {QStringLiteral("quillmoor-devovo"),
                                   QStringLiteral("quillmoor-access://product/alpha")};
    Application shell(environment, arguments, takeModel(), [&] { return environment; });
    shell.launch();
    ASSERT_TRUE(testing::processUntil([&] { return app->phase() == AppModel::Phase::signedOut; }));
    ASSERT_TRUE(testing::await(app->signIn(email, password)));
    // The command line's link waited for the sign-in; the switch's came after it.
    EXPECT_TRUE(testing::processUntil([&] { return app->path() == std::vector<std::string>{"beta"}; }));
    EXPECT_EQ(app->section(), AppModel::Section::discover);
}

TEST_F(ShellModelAppTest, HandsTheCommandLinesLinkToTheStartedModel)
{
    serveLibrary();
    // Signed in before the application exists, so the link needs no later sign-in to open.
    signIn();
    AppModel* app = model.get();
    Application shell(liveEnvironment(),
                      {QStringLiteral("quillmoor-devovo"), QStringLiteral("--brand"),
                       QStringLiteral("quillmoor-access://product/alpha")},
                      takeModel());
    // Constructing the application does not yet open the link; launch does.
    EXPECT_TRUE(app->path().empty());
    shell.launch();
    EXPECT_TRUE(testing::processUntil([&] { return app->path() == std::vector<std::string>{"alpha"}; }));
    EXPECT_EQ(app->section(), AppModel::Section::library) << "a held product opens in the section shown";
}

TEST_F(ShellModelAppTest, AProductsPageTitlesTheWindowWithItsNameAsWritten)
{
    // Qt takes "[*]" in a title for the place of the window's "modified" mark.
    const QString name = QStringLiteral("Mix [*] <b>Master</b> & [*][*]");
    // The product's name holds markup, an ampersand and several [*] marks that must all survive.
    service.addProduct(testing::sample::product("mix", {.name = name.toStdString()}));
    signIn();
    AppModel* app = model.get();
    Application shell(liveEnvironment(), {QStringLiteral("quillmoor-devovo")}, takeModel());
    shell.launch();
    app->setPath({"mix"});
    // Waits on the start of the widget title only, since Qt treats [*] there as the modified mark.
    ASSERT_TRUE(
        testing::processUntil([&] { return shell.mainWindow()->windowTitle().startsWith(QStringLiteral("Mix")); }));
    ASSERT_NE(shell.mainWindow()->windowHandle(), nullptr);
    // The native window's title must equal the name exactly.
    EXPECT_EQ(shell.mainWindow()->windowHandle()->title(), name);
}

TEST_F(ShellModelAppTest, QuittingNeverWaitsOnTheServicesReply)
{
    // Each catalogue is under way when the application quits; the reply's own limits (a minute, 32 MB)
    // must not be what ends it.
    struct Case {
        const char* name;
        testing::Fault fault;
    };
    // The last fault sends a thousand spaces at one a second, about seventeen minutes in all.
    const std::vector<Case> cases{
        {"a reply that never comes", testing::Fault::held()},
        {"a catalogue that never ends", testing::Fault::endless()},
        {"a catalogue a byte a second", testing::Fault::trickled(std::string(1000, ' '), std::chrono::seconds(1))},
    };
    serveLibrary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass signs in afresh, since the previous pass handed its model to an application
        // now destroyed.
        signIn();
        AppModel* app = model.get();
        QElapsedTimer quitting;
        {
            Application shell(liveEnvironment(), {QStringLiteral("quillmoor-devovo")}, takeModel());
            shell.launch();
            // Counts the catalogue requests so far, so the wait below sees the refresh's own
            // request.
            const auto before = service.requests("v1/products").size();
            service.addFault("v1/products", c.fault);
            app->refresh();
            // The request must reach the service before quitting, so the reply is in flight when
            // the application goes.
            ASSERT_TRUE(testing::processUntil([&] { return service.requests("v1/products").size() > before; }));
            // Timing starts just before the block ends, so it measures the application's
            // destruction.
            quitting.start();
        }
        // Far above the second a user may wait, far below the limits that would otherwise end the reply.
        EXPECT_LT(quitting.elapsed(), 10'000);
        // Releases the held request and clears the faults so the next case meets a normal service.
        service.release("v1/products");
        service.clearFaults();
    }
}

#ifdef VIRODO_PROGRAM
TEST_F(ShellModelAppTest, ASecondLaunchOpensItsProductInTheFirst)
{
    // The user put the window away; the link brings it back as it was before.
    struct Case {
        const char* name;
        bool maximised;
    };
    const Case cases[] = {{"minimised", false}, {"maximised, then minimised", true}};
    serveLibrary();
    signIn();
    AppModel* app = model.get();
    Application first(liveEnvironment(), {QStringLiteral("quillmoor-devovo")}, takeModel());
    // Nothing listens yet, so this instance must not have handed over to another.
    ASSERT_FALSE(first.handedOver());
    first.launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the path so the beta check depends on this pass's hand-over alone.
        app->setPath({});
        QMainWindow* window = first.mainWindow();
        // Each case starts from a normal window before maximising and minimising.
        window->showNormal();
        if (c.maximised)
            window->showMaximized();
        window->showMinimized();
        // Lets the window system apply the minimising before it is checked.
        QApplication::processEvents();
        ASSERT_TRUE(window->isMinimized());

        QProcess second;
        second.setProcessEnvironment(liveEnvironment());
        second.start(QStringLiteral(VIRODO_PROGRAM), {QStringLiteral("quillmoor-access://product/beta")});
        // The first instance answers from this event loop while the second one waits for it.
        const bool ended = QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000);
        // Killed if still running, so no process outlives a failed case.
        if (!ended)
            second.kill();
        ASSERT_TRUE(ended) << "the second launch did not hand over";
        // 0 means the second launch handed its link over and ended by itself.
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->path() == std::vector<std::string>{"beta"}; }));
        EXPECT_EQ(app->section(), AppModel::Section::discover);
        EXPECT_FALSE(window->isMinimized());
        // The window comes back maximised only if it was maximised before it was put away.
        EXPECT_EQ(window->isMaximized(), c.maximised);
        EXPECT_TRUE(window->isVisible());
    }
}
#endif

} // namespace
} // namespace virodo
