// The install as a package or `cmake --install` makes it, into a prefix or staged under DESTDIR: the desktop
// entry, the program and the icon theme's files it names, and the windows showing the same picture.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QWidget>

#include "app/AppIcon.h"
#include "support/PNGPixels.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::Pixel;
using testing::PNGPixels;

constexpr int kIconSizes[] = {16, 32, 64, 128, 256, 512};

class DesktopInstallTest : public testing::TempHomeTest {
protected:
    // Runs `cmake --install` of the build tree into `prefix`, staged under `destdir` unless it is empty: the
    // desktop component alone, or everything. It runs in the test's root folder, from which a relative prefix
    // is taken.
    void install(const fs::path& prefix, const fs::path& destdir, bool everything)
    {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(home.root().string()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DESTDIR"));
        if (!destdir.empty())
            environment.insert(QStringLiteral("DESTDIR"), QString::fromStdString(destdir.string()));
        process.setProcessEnvironment(environment);
        QStringList arguments = {QStringLiteral("--install"), QStringLiteral(VIRODO_BUILD_DIR),
                                 QStringLiteral("--prefix"), QString::fromStdString(prefix.string())};
        if (!everything)
            arguments << QStringLiteral("--component") << QStringLiteral("desktop");
        process.start(QStringLiteral(VIRODO_CMAKE_COMMAND), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Stages the desktop component as a package would; the data folder (".../share") inside the stage.
    fs::path install()
    {
        const fs::path stage = home.root() / "stage";
        install("/usr", stage, false);
        return stage / (fs::path("/usr") / VIRODO_INSTALL_DATADIR).relative_path();
    }

    // The value of the entry's line for `key`, as written; empty when there is none.
    static QString valueOf(const fs::path& entry, const QString& key)
    {
        const QString text = QString::fromStdString(testing::readFile(entry));
        for (const QString& line : text.split(u'\n')) {
            if (line.startsWith(key + u'='))
                return line.mid(key.size() + 1);
        }
        return {};
    }

    static std::string iconOfEntry(const fs::path& entry)
    {
        return valueOf(entry, QStringLiteral("Icon")).toStdString();
    }

    // The arguments of the entry's "Exec=" line as the desktop reads them: the value's string escapes undone,
    // then split at spaces outside double quotes with the escapes inside quotes undone, then "%%" made "%".
    // A field code ("%u") stays as it is, alone in its argument; what the desktop would not read is a failure.
    static QStringList execArguments(const fs::path& entry)
    {
        const QString value = valueOf(entry, QStringLiteral("Exec"));
        QString unescaped;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] != u'\\') {
                unescaped += value[i];
                continue;
            }
            const QChar next = i + 1 < value.size() ? value[++i] : QChar();
            const qsizetype known = QStringLiteral("sntr\\").indexOf(next);
            if (next.isNull() || known < 0)
                ADD_FAILURE() << "not a string escape in " << value.toStdString();
            else
                unescaped += QStringLiteral(" \n\t\r\\")[known];
        }

        QStringList arguments;
        QString argument;
        bool inArgument = false, quoted = false;
        for (qsizetype i = 0; i < unescaped.size(); ++i) {
            const QChar c = unescaped[i];
            if (quoted && c == u'\\' && i + 1 < unescaped.size()
                && QStringLiteral("\"`$\\").contains(unescaped[i + 1])) {
                argument += unescaped[++i];
            } else if (c == u'"') {
                quoted = !quoted;
                inArgument = true;
            } else if (c == u' ' && !quoted) {
                if (inArgument)
                    arguments << argument;
                argument.clear();
                inArgument = false;
            } else {
                argument += c;
                inArgument = true;
            }
        }
        EXPECT_FALSE(quoted) << "an open quote in " << value.toStdString();
        if (inArgument)
            arguments << argument;

        for (QString& each : arguments) {
            if (each.size() == 2 && each[0] == u'%' && each[1] != u'%')
                continue;
            QString plain;
            for (qsizetype i = 0; i < each.size(); ++i) {
                if (each[i] == u'%' && (i + 1 == each.size() || each[++i] != u'%'))
                    ADD_FAILURE() << "a lone % in " << value.toStdString();
                plain += each[i];
            }
            each = plain;
        }
        return arguments;
    }
};

TEST_F(DesktopInstallTest, TheEntryNamesTheIconThatIsInstalledInEverySize)
{
    const fs::path share = install();
    const std::string icon = iconOfEntry(share / "applications/quillmoor-devovo.desktop");
    // A name for the icon theme to look up, not a path.
    EXPECT_EQ(icon, AppIcon::name().toStdString());

    std::set<std::string> expected, installed;
    for (const int size : kIconSizes)
        expected.insert("hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + icon + ".png");
    for (const auto& entry : fs::recursive_directory_iterator(share / "icons")) {
        if (!entry.is_directory())
            installed.insert(fs::relative(entry.path(), share / "icons").string());
    }
    EXPECT_EQ(installed, expected);

    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        const PNGPixels png(share / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps"
                            / (icon + ".png"));
        EXPECT_EQ(png.width(), size);
        EXPECT_EQ(png.height(), size);
        // The plate inside a transparent margin.
        EXPECT_EQ(png.at(0, 0).alpha, 0);
        EXPECT_EQ(png.at(size - 1, size - 1).alpha, 0);
        EXPECT_EQ(png.at(size / 2, size / 5).alpha, 255);
    }
}

TEST_F(DesktopInstallTest, EveryWindowShowsTheInstalledIconAndBelongsToTheEntry)
{
    const fs::path share = install();
    const std::string icon = iconOfEntry(share / "applications/quillmoor-devovo.desktop");
    AppIcon::applyToApplication();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("quillmoor-devovo"));

    QWidget window;
    const QIcon shown = window.windowIcon();
    ASSERT_FALSE(shown.isNull());
    for (const int size : {16, 32, 64, 128}) {
        SCOPED_TRACE(size);
        const QImage drawn = shown.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(drawn.size(), QSize(size, size));
        const PNGPixels png(share / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps"
                            / (icon + ".png"));
        int differing = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor colour = drawn.pixelColor(x, y);
                const Pixel pixel{std::uint8_t(colour.red()), std::uint8_t(colour.green()), std::uint8_t(colour.blue()),
                                  std::uint8_t(colour.alpha())};
                differing += testing::near(pixel, png.at(x, y), 2) ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(DesktopInstallTest, TheEntryStartsTheProgramWhereTheInstallPutIt)
{
    const fs::path programName = fs::path(VIRODO_PROGRAM).filename();
    const struct {
        const char* what;
        fs::path prefix; // as given to the install
        bool staged;
        bool everything;
    } cases[] = {
        {"a plain prefix", home.root() / "prefix", false, true},
        {"a prefix the entry quotes", home.root() / "my \"apps\"  at $HOME, `odd` 100% %u", false, true},
        {"a relative prefix", "relative/prefix", false, true},
        {"a staged tree", home.root() / "usr", true, true},
        {"the desktop component alone", home.root() / "desktop only", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path destdir = c.staged ? home.root() / "stage" : fs::path();
        install(c.prefix, destdir, c.everything);
        const fs::path prefix = home.root() / c.prefix;
        // Where a path of the installed tree is until the staged tree is put in place.
        const auto placed = [&](const fs::path& path) { return c.staged ? destdir / path.relative_path() : path; };

        const fs::path entry = fs::path(VIRODO_INSTALL_DATADIR) / "applications/quillmoor-devovo.desktop";
        const QStringList arguments = execArguments(placed(prefix / entry));
        ASSERT_EQ(arguments.size(), 2) << arguments.join(u'|').toStdString();
        const fs::path program = prefix / VIRODO_INSTALL_BINDIR / programName;
        EXPECT_EQ(arguments[0].toStdString(), program.string());
        EXPECT_EQ(arguments[1], QStringLiteral("%u"));
        if (c.everything) {
            const fs::file_status status = fs::status(placed(program));
            EXPECT_TRUE(fs::is_regular_file(status));
            EXPECT_NE(status.permissions() & fs::perms::owner_exec, fs::perms::none);
            // Listed for an uninstall. Only this test installs everything, so no other install rewrites the list
            // in the meantime.
            const QStringList manifest =
                QString::fromStdString(testing::readFile(fs::path(VIRODO_BUILD_DIR) / "install_manifest.txt"))
                    .split(u'\n');
            EXPECT_TRUE(manifest.contains(QString::fromStdString((prefix / entry).string())));
        }
    }
}

} // namespace
} // namespace virodo
