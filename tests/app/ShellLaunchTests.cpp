/*
 * Checks how the launch switches read the process environment and the command line, and how
 * capture file names are built from a path and a position. The switches covered are the demo
 * request, the capture delay, the capture path, the quit-after-first-frame flag and what to open
 * on sign-in. Each table-driven test builds an environment that holds only the listed variables,
 * using environment(). That keeps an absent variable and an empty one as distinct inputs. A last
 * test, compiled only when VIRODO_DESKTOP_ENTRY is defined, reads the desktop entry file and
 * checks that it registers the program as the handler for the link scheme.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include "app/LaunchSwitches.h"
#include "app/WindowCapture.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using LaunchSwitches::DemoRequest;

// An environment with exactly the given variables; a null value leaves the variable out.
QProcessEnvironment environment(std::initializer_list<std::pair<const char*, const char*>> variables)
{
    // A default QProcessEnvironment starts empty, so nothing from the running process reaches the
    // switches under test.
    QProcessEnvironment result;
    for (const auto& [name, value] : variables) {
        // Skipping null values is how a case says "variable absent" rather than "set to an empty
        // string"; several tables check these two inputs separately.
        if (value)
            result.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return result;
}

// Only the exact text "1" turns the demo on; "0", empty, "yes" and "1 " with a trailing space give
// no request even when a section is set. Without a section the request names "library". The third
// field is true only for the lowercase section "signin", so "SignIn" is treated as an ordinary
// section. Section and product pass through unchanged, and empty strings stay empty rather than
// falling back.
TEST(ShellLaunchTest, DemoSwitches)
{
    struct Case {
        const char* demo;
        const char* section;
        const char* product;
        std::optional<DemoRequest> expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, std::nullopt},
        {"0", "updates", nullptr, std::nullopt},
        {"", nullptr, nullptr, std::nullopt},
        {"yes", nullptr, nullptr, std::nullopt},
        {"1 ", nullptr, nullptr, std::nullopt},
        {"1", nullptr, nullptr, DemoRequest{"library", std::nullopt, false}},
        {"1", "signin", nullptr, DemoRequest{"signin", std::nullopt, true}},
        {"1", "SignIn", nullptr, DemoRequest{"SignIn", std::nullopt, false}},
        {"1", "updates", "arc-delay", DemoRequest{"updates", QStringLiteral("arc-delay"), false}},
        {"1", "Updates", nullptr, DemoRequest{"Updates", std::nullopt, false}},
        {"1", "", "", DemoRequest{"", QString(), false}},
    };
    for (const auto& c : cases) {
        // All three variables are listed every time; the null ones are simply left out of the
        // environment.
        const auto request = LaunchSwitches::demoRequest(environment(
            {{"VIRODO_DEMO", c.demo}, {"VIRODO_DEMO_SECTION", c.section}, {"VIRODO_DEMO_PRODUCT", c.product}}));
        EXPECT_EQ(request, c.expected) << (c.demo ? c.demo : "(absent)") << " " << (c.section ? c.section : "(absent)");
    }
}

// The text is read as seconds: "0.25" gives 250ms, "+1.5" gives 1500ms and "2e1" gives 20s.
// Negative values, including "-0", clamp to 0ms. Absent, empty or unparsable text falls back to
// 3s; that covers a unit suffix, a leading space, "+-", hex, nan and any infinity.
TEST(ShellLaunchTest, CaptureDelay)
{
    // The upper clamp is the largest int count of milliseconds, 2147483647 ms. "2147483.647"
    // seconds lands on it exactly, "2147484" seconds exceeds it by 353 ms, and "1e300" exceeds it
    // by far, so all three give this value.
    const auto longest = std::chrono::milliseconds(std::numeric_limits<int>::max());
    struct Case {
        const char* text;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {nullptr, 3s},        {"", 3s},    {"0", 0ms},    {"0.25", 250ms}, {"+1.5", 1500ms},   {"2e1", 20s},
        {"-4", 0ms},          {"-0", 0ms}, {"three", 3s}, {"1.5s", 3s},    {" 1", 3s},         {"+-1", 3s},
        {"0x10", 3s},         {"nan", 3s}, {"inf", 3s},   {"-inf", 3s},    {"1e300", longest}, {"2147483.647", longest},
        {"2147484", longest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchSwitches::captureDelay(environment({{"VIRODO_CAPTURE_DELAY", c.text}})), c.expected)
            << (c.text ? c.text : "(absent)");
}

// An absent variable gives nullopt, but an empty value gives an empty QString, so presence alone
// asks for a capture.
TEST(ShellLaunchTest, CapturePathIsPresentEvenWhenEmpty)
{
    EXPECT_EQ(LaunchSwitches::capturePath(environment({})), std::nullopt);
    EXPECT_EQ(LaunchSwitches::capturePath(environment({{"VIRODO_CAPTURE", ""}})), QString());
    EXPECT_EQ(LaunchSwitches::capturePath(environment({{"VIRODO_CAPTURE", "/tmp/a.png"}})),
              QStringLiteral("/tmp/a.png"));
}

// Truthy-looking words such as "yes" and "true" do not count; only the exact text "1" does.
TEST(ShellLaunchTest, QuitAfterFirstFrameOnlyWhenAskedWithOne)
{
    for (const char* value : {"0", "", "yes", "true", " 1"})
        EXPECT_FALSE(LaunchSwitches::quitAfterFirstFrame(environment({{"VIRODO_QUIT_AFTER_FIRST_FRAME", value}})))
            << value;
    EXPECT_FALSE(LaunchSwitches::quitAfterFirstFrame(environment({})));
    EXPECT_TRUE(LaunchSwitches::quitAfterFirstFrame(environment({{"VIRODO_QUIT_AFTER_FIRST_FRAME", "1"}})));
}

// Whatever extension the path has is replaced by ".png", and only the last one goes: ".tar.gz"
// becomes ".tar.png". Position 0 adds nothing, while position N adds "-N" before ".png", as in 12
// giving "shot-12.png". A leading-dot name such as ".hidden" is kept whole as the base, a trailing
// slash is dropped, dots in directory names are not taken as extensions, and relative paths stay
// relative.
TEST(ShellLaunchTest, CaptureFileNames)
{
    struct Case {
        const char* path;
        int position;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/shot.png", 0, "/tmp/shot.png"},
        {"/tmp/shot.jpeg", 0, "/tmp/shot.png"},
        {"/tmp/shot.jpeg", 1, "/tmp/shot-1.png"},
        {"/tmp/shot.jpeg", 12, "/tmp/shot-12.png"},
        {"/tmp/shot", 0, "/tmp/shot.png"},
        {"/tmp/shot", 2, "/tmp/shot-2.png"},
        {"/tmp/shot.tar.gz", 0, "/tmp/shot.tar.png"},
        {"/tmp/.hidden", 0, "/tmp/.hidden.png"},
        {"/tmp/.hidden.jpeg", 1, "/tmp/.hidden-1.png"},
        {"/tmp/shots/", 0, "/tmp/shots.png"},
        {"/tmp/v1.2/shot", 0, "/tmp/v1.2/shot.png"},
        {"shot.jpeg", 1, "shot-1.png"},
        {"./out/shot.png", 0, "./out/shot.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowCapture::fileName(QString::fromUtf8(c.path), c.position), QString::fromUtf8(c.expected))
            << c.path << " #" << c.position;
}

// Absent or empty text gives std::monostate, as does text like "not a link at all" or a link with
// a space in it. Exactly "settings" gives OpenSettings, while "Settings" comes back as a QUrl, so
// the keyword match is case-sensitive.
TEST(ShellLaunchTest, OpenOnSignIn)
{
    using LaunchSwitches::OpenRequest;
    using LaunchSwitches::OpenSettings;
    struct Case {
        const char* text;
        OpenRequest expected;
    };
    const Case cases[] = {
        {nullptr, std::monostate()},
        {"", std::monostate()},
        {"settings", OpenSettings()},
        {"Settings", QUrl(QStringLiteral("Settings"))},
        {"quillmoor-access://product/arc-delay", QUrl(QStringLiteral("quillmoor-access://product/arc-delay"))},
        {"not a link at all", std::monostate()},
        {"quillmoor-access://product/a b", std::monostate()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchSwitches::openOnSignIn(environment({{"RAZEVE_ZAZA", c.text}})), c.expected)
            << (c.text ? c.text : "(absent)");
}

// Links are collected from the second argument on, in order; the first argument is skipped as the
// program even when it looks like a link. Flags and file paths are ignored, and an argument with a
// leading dash is not taken as a link.
TEST(ShellLaunchTest, LinksOnTheCommandLine)
{
    const QStringList arguments = {
        QStringLiteral("quillmoor-access://product/first"), // the program itself is never a link
        QStringLiteral("--make-artwork"),
        QStringLiteral("/tmp/icon.png"),
        QStringLiteral("relative/file"),
        QStringLiteral("quillmoor-access://product/arc-delay"),
        QStringLiteral("-quillmoor-access://product/option"),
        QStringLiteral("quillmoor-access://product/second"),
    };
    EXPECT_EQ(LaunchSwitches::linksInArguments(arguments),
              (QList<QUrl>{QUrl(QStringLiteral("quillmoor-access://product/arc-delay")),
                           QUrl(QStringLiteral("quillmoor-access://product/second"))}));
    // A list holding only the program name gives no links.
    EXPECT_TRUE(LaunchSwitches::linksInArguments({QStringLiteral("quillmoor-devovo")}).isEmpty());
}

#ifdef VIRODO_DESKTOP_ENTRY
// Reads the generated desktop entry and checks the lines the desktop needs to route scheme links
// here: the group header on the first line, the application type, the scheme handler MIME type,
// and an absolute Exec path to the program followed by %u, the field code for a single URL.
TEST(ShellLaunchTest, TheDesktopEntryHandsTheSchemesLinksToTheProgram)
{
    QFile file(QStringLiteral(VIRODO_DESKTOP_ENTRY));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Splitting on '\n' keeps each line exactly as written, so the contains() checks compare whole
    // lines; a trailing space or a carriage return would fail them.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    EXPECT_EQ(lines.front(), QStringLiteral("[Desktop Entry]"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Type=Application")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/quillmoor-access;")));
    const auto exec =
        std::find_if(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith("Exec="); });
    ASSERT_NE(exec, lines.end());
    // mid(5) drops the five characters of "Exec=", leaving the command line itself.
    EXPECT_TRUE(QDir::isAbsolutePath(exec->mid(5))) << exec->toStdString();
    EXPECT_TRUE(exec->endsWith(QStringLiteral("/quillmoor-devovo %u"))) << exec->toStdString();
}
#endif

} // namespace
} // namespace virodo
