// The install as a package or `cmake --install` makes it, staged under DESTDIR: the desktop entry and the
// icon theme's files it names, and the windows showing the same picture.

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
    // Installs the desktop component into a staging folder; the data folder (".../share") inside it.
    fs::path install()
    {
        const fs::path stage = home.root() / "stage";
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), QString::fromStdString(stage.string()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VIRODO_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(VIRODO_BUILD_DIR), QStringLiteral("--component"),
                       QStringLiteral("desktop")});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return stage / fs::path(VIRODO_INSTALL_DATADIR).relative_path();
    }

    // The value of the entry's "Icon=" line; empty when there is none.
    static std::string iconOfEntry(const fs::path& entry)
    {
        const QString text = QString::fromStdString(testing::readFile(entry));
        for (const QString& line : text.split(u'\n')) {
            if (line.startsWith(QStringLiteral("Icon=")))
                return line.mid(5).toStdString();
        }
        return {};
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

} // namespace
} // namespace virodo
