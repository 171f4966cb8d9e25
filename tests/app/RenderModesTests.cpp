/*
 * Runs the built program in its rendering modes, each test in its own temporary folder, and judges
 * what it writes and says. `run` starts the program with the folder as working directory, so every
 * relative path among the arguments lands inside that folder, and collects an `Outcome`.
 * `expectSuccess`, `expectFailure` and `expectApplicationStarted` turn an outcome into
 * expectations. `writeImage` makes input pictures, `contents` lets two outputs be compared byte
 * for byte, and `PNGPixels` samples single pixels or block means.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "support/PNGPixels.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::Pixel;
using testing::PNGPixels;

// `status` stays -1 and `crashed` false until `run` fills every field from the finished process.
struct Outcome {
    int status = -1;
    bool crashed = false;
    std::string output;
    std::string error;
};

// Runs the built program in `folder` as a user would. The platform is one that does not exist: a rendering
// mode must not need a display at all, and the application, when it starts, fails at once saying so.
Outcome run(const fs::path& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this platform, any run that reaches the application's start fails because no such
    // platform plugin exists, and the platform's name appears on standard error;
    // `expectApplicationStarted` looks for exactly that name.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VIRODO_PROGRAM), arguments);
    // On a timeout the failure is recorded but the outcome is still read, so the later
    // expectations fail as well instead of the test hanging.
    EXPECT_TRUE(process.waitForFinished(60000)) << "the program did not end";
    return {process.exitCode(), process.exitStatus() == QProcess::CrashExit,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string contents(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Sets every pixel from `colour` in ARGB32 and saves the image as PNG; the ASSERT returns only
// from this helper, so the calling test goes on after a failed save.
void writeImage(const fs::path& file, QSize size, const std::function<QColor(int x, int y)>& colour)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, colour(x, y));
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

// A mode that works is silent: status 0, no crash, and nothing on either stream.
void expectSuccess(const Outcome& outcome)
{
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.error, "");
}

// Exactly one line on standard error, beginning with the prefix and naming `cause`, status 1.
void expectFailure(const Outcome& outcome, const std::string& prefix, const std::string& cause)
{
    // Requiring the text to end in "\n" and to hold exactly one "\n" makes the message a single
    // line.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(outcome.error.starts_with(prefix)) << outcome.error;
    EXPECT_TRUE(outcome.error.ends_with("\n")) << outcome.error;
    EXPECT_EQ(std::count(outcome.error.begin(), outcome.error.end(), '\n'), 1) << outcome.error;
    EXPECT_NE(outcome.error.find(cause), std::string::npos) << outcome.error;
}

// A crash counts as well as a nonzero status, since a start on a missing platform may end either
// way.
void expectApplicationStarted(const Outcome& outcome)
{
    EXPECT_NE(outcome.error.find("no-such-platform"), std::string::npos) << outcome.error;
    EXPECT_TRUE(outcome.crashed || outcome.status != 0);
}

class RenderModesTest : public ::testing::Test {
protected:
    // Each test gets a fresh empty folder, removed with the fixture, so tests never see each
    // other's files.
    fs::path folder() const { return fs::path(m_folder.path().toStdString()); }

private:
    QTemporaryDir m_folder;
};

TEST_F(RenderModesTest, WritesTheTenIconsIntoNewNestedFolders)
{
    // "a/b/c" does not exist beforehand, so the mode must create all three levels.
    expectSuccess(run(folder(), {"--make-icon", "a/b/c"}));
    const fs::path icons = folder() / "a/b/c";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(icons))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"icon_128x128.png", "icon_128x128@2x.png", "icon_16x16.png",
                                        "icon_16x16@2x.png", "icon_256x256.png", "icon_256x256@2x.png",
                                        "icon_32x32.png", "icon_32x32@2x.png", "icon_512x512.png",
                                        "icon_512x512@2x.png"}));
    for (const int size : {16, 32, 128, 256, 512}) {
        const std::string base = "icon_" + std::to_string(size) + "x" + std::to_string(size);
        for (const auto& [suffix, pixels] :
             {std::pair{std::string(".png"), size}, std::pair{std::string("@2x.png"), 2 * size}}) {
            const PNGPixels png(icons / (base + suffix));
            EXPECT_EQ(png.width(), pixels) << base << suffix;
            EXPECT_EQ(png.height(), pixels) << base << suffix;
            // The four corners are transparent margin; (pixels / 2, pixels / 5), e.g. (8, 3) at 16
            // pixels, lies on the opaque plate.
            EXPECT_EQ(png.at(0, 0).alpha, 0) << base << suffix;
            EXPECT_EQ(png.at(pixels - 1, 0).alpha, 0) << base << suffix;
            EXPECT_EQ(png.at(0, pixels - 1).alpha, 0) << base << suffix;
            EXPECT_EQ(png.at(pixels - 1, pixels - 1).alpha, 0) << base << suffix;
            EXPECT_EQ(png.at(pixels / 2, pixels / 5).alpha, 255) << "the plate, " << base << suffix;
        }
    }
    // A 2x file is the 1x file of twice the size, byte for byte.
    for (const auto& [twice, single] :
         {std::pair{"icon_16x16@2x.png", "icon_32x32.png"}, std::pair{"icon_128x128@2x.png", "icon_256x256.png"},
          std::pair{"icon_256x256@2x.png", "icon_512x512.png"}})
        EXPECT_EQ(contents(icons / twice), contents(icons / single)) << twice;

    // Running again replaces the files.
    expectSuccess(run(folder(), {"--make-icon", "a/b/c"}));
}

TEST_F(RenderModesTest, TakesTheMonogramFromTheBrandFolderOnlyUnderItsFullName)
{
    const fs::path brand = folder() / "brand";
    fs::create_directories(brand);
    // A red monogram without the extension is not found.
    writeImage(brand / "QM-Monogram", {40, 40}, [](int, int) { return QColor(Qt::red); });
    // The folder holds only the file without ".png", so this run must match a run with no brand
    // folder byte for byte.
    expectSuccess(run(folder(), {"--make-icon", "plain", "--brand", "brand"}));
    expectSuccess(run(folder(), {"--make-icon", "none"}));
    EXPECT_EQ(contents(folder() / "plain/icon_128x128.png"), contents(folder() / "none/icon_128x128.png"));

    fs::rename(brand / "QM-Monogram", brand / "QM-Monogram.png");
    expectSuccess(run(folder(), {"--make-icon", "branded", "--brand", "brand"}));
    const PNGPixels branded(folder() / "branded/icon_128x128.png");
    // At (64, 64), the centre of the 128 icon, the red monogram must show through.
    const Pixel middle = branded.at(64, 64);
    EXPECT_TRUE(middle.red > 200 && middle.green < 60 && middle.blue < 60) << testing::describe(middle);
}

TEST_F(RenderModesTest, DrawsTheCoverAt1600By900InTheAccentOrGold)
{
    // A wide icon, red on the left and blue on the right, is stretched to the square.
    writeImage(folder() / "icon.png", {200, 100},
               [](int x, int) { return x < 100 ? QColor(Qt::red) : QColor(Qt::blue); });
    // Five colour arguments: with and without "#", an unparseable word, a three-digit form, and
    // "D4AA5A".
    expectSuccess(run(folder(), {"--make-artwork", "icon.png", "#2F9CE8", "hash.png"}));
    expectSuccess(run(folder(), {"--make-artwork", "icon.png", "2F9CE8", "bare.png"}));
    expectSuccess(run(folder(), {"--make-artwork", "icon.png", "not a colour", "named.png"}));
    expectSuccess(run(folder(), {"--make-artwork", "icon.png", "#FFF", "short.png"}));
    expectSuccess(run(folder(), {"--make-artwork", "icon.png", "D4AA5A", "gold.png"}));

    // The checks below require "#" to be optional, and require the word and "#FFF" to give the
    // same cover as "D4AA5A", while the blue accent gives a different one.
    EXPECT_EQ(contents(folder() / "hash.png"), contents(folder() / "bare.png"));
    EXPECT_EQ(contents(folder() / "named.png"), contents(folder() / "gold.png"));
    EXPECT_EQ(contents(folder() / "short.png"), contents(folder() / "gold.png"));
    EXPECT_NE(contents(folder() / "hash.png"), contents(folder() / "gold.png"));

    const PNGPixels cover(folder() / "hash.png");
    EXPECT_EQ(cover.width(), 1600);
    EXPECT_EQ(cover.height(), 900);
    // The icon fills 440 × 440 around (1120, 432): the top of the square is red on the left.
    EXPECT_EQ(cover.at(1000, 230), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(cover.at(1240, 640), (Pixel{0, 0, 255, 255}));
    // Outside it, to its left, the blue accent glows over the dark ground.
    const Pixel glow = cover.mean(800, 420, 20, 20);
    EXPECT_GT(glow.blue, glow.red + 40) << testing::describe(glow);
    const Pixel goldGlow = PNGPixels(folder() / "gold.png").mean(800, 420, 20, 20);
    EXPECT_GT(goldGlow.red, goldGlow.blue) << testing::describe(goldGlow);
}

TEST_F(RenderModesTest, ReadsAnIconNamedForTwiceTheScaleAtItsOwnPixels)
{
    // Quarters of four colours; drawn at half size, tiled 2 × 2, the red one would come back in the green's place.
    const auto quarters = [](int x, int y) {
        // Each quarter of the 200 × 200 source is 100 pixels on a side.
        return y < 100 ? (x < 100 ? QColor(Qt::red) : QColor(Qt::green))
                       : (x < 100 ? QColor(Qt::blue) : QColor(Qt::yellow));
    };
    writeImage(folder() / "icon_128x128@2x.png", {200, 200}, quarters);
    writeImage(folder() / "icon.png", {200, 200}, quarters);
    // The same pixels under an "@2x" name must be read at their own 200 pixels, not halved.
    expectSuccess(run(folder(), {"--make-artwork", "icon_128x128@2x.png", "#2F9CE8", "doubled.png"}));
    expectSuccess(run(folder(), {"--make-artwork", "icon.png", "#2F9CE8", "plain.png"}));

    EXPECT_EQ(contents(folder() / "doubled.png"), contents(folder() / "plain.png"));
    // The icon fills 440 × 440 from (900, 212): each quarter is 220 wide.
    const PNGPixels cover(folder() / "doubled.png");
    // Quarters 220 wide from (900, 212) split at x 1120 and y 432, so x 980 and 1200 and y 292 and
    // 512 each fall in a different quarter.
    EXPECT_EQ(cover.at(980, 292), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(cover.at(1200, 292), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(cover.at(980, 512), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(cover.at(1200, 512), (Pixel{255, 255, 0, 255}));
}

TEST_F(RenderModesTest, WritesTheDiskImageBackgroundAtBothScalesWithAndWithoutHelp)
{
    // The nested "plain/x" folder does not exist before the run.
    expectSuccess(run(folder(), {"--make-dmg-background", "plain/x"}));
    expectSuccess(run(folder(), {"--first-launch-help", "--make-dmg-background", "help", "--brand"}));
    for (const char* name : {"plain/x", "help"}) {
        const PNGPixels single(folder() / name / "background.png");
        const PNGPixels twice(folder() / name / "background@2x.png");
        EXPECT_EQ(single.width(), 660);
        EXPECT_EQ(single.height(), 500);
        EXPECT_EQ(twice.width(), 1320);
        EXPECT_EQ(twice.height(), 1000);
        // The same layout at both scales: the cream plates at (170, 287) and (490, 287).
        for (const auto& [x, y] : {std::pair{170, 287}, std::pair{490, 287}}) {
            EXPECT_GT(single.at(x, y).red, 220) << name;
            // The 2x picture is checked at doubled coordinates, e.g. (340, 574) for the plate at
            // (170, 287).
            EXPECT_GT(twice.at(2 * x, 2 * y).red, 220) << name;
        }
        EXPECT_EQ(single.at(0, 0).alpha, 255);
    }
    // The help card's glass lightens its left padding, where the plain picture has only the backdrop; the
    // italic line sits in the middle of the plain picture alone.
    const PNGPixels plain(folder() / "plain/x/background.png"), help(folder() / "help/background.png");
    // Both means cover the same 10 × 40 block at (46, 380), so only the help card's glass can lift
    // red plus green by more than 10.
    const Pixel plainPadding = plain.mean(46, 380, 10, 40), helpPadding = help.mean(46, 380, 10, 40);
    EXPECT_GT(helpPadding.red + helpPadding.green, plainPadding.red + plainPadding.green + 10);
    // Counts pixels with red above 120 in the band y 392–407, x 200–459, 16 × 260 = 4160 pixels;
    // the plain picture needs more than 200 of them.
    const auto textInk = [](const PNGPixels& png) {
        int ink = 0;
        for (int y = 392; y < 408; ++y)
            for (int x = 200; x < 460; ++x)
                ink += png.at(x, y).red > 120 ? 1 : 0;
        return ink;
    };
    EXPECT_GT(textInk(plain), 200);
}

TEST_F(RenderModesTest, ReportsEachFailureInOneLineWithTheModesPrefix)
{
    {
        // The braces close the stream, so the file is written before the program reads it.
        std::ofstream(folder() / "file") << "not a folder";
    }
    {
        std::ofstream(folder() / "notes.png") << "not an image";
    }
    writeImage(folder() / "icon.png", {8, 8}, [](int, int) { return QColor(Qt::red); });

    // A path through a regular file fails with the system's "Not a directory" text.
    expectFailure(run(folder(), {"--make-icon", "file/icons"}), "make-icon: ", "Not a directory");
    expectFailure(run(folder(), {"--make-dmg-background", "file/dmg"}), "make-dmg-background: ", "Not a directory");
    expectFailure(run(folder(), {"--make-artwork", "missing.png", "#2F9CE8", "out.png"}),
                  "make-artwork: ", "no such file");
    expectFailure(run(folder(), {"--make-artwork", "notes.png", "#2F9CE8", "out.png"}),
                  "make-artwork: ", "not in an image format");
    // A folder given as the icon is reported with the same cause as a file that is not an image.
    expectFailure(run(folder(), {"--make-artwork", "file", "#2F9CE8", "out.png"}),
                  "make-artwork: ", "not in an image format");
    EXPECT_FALSE(fs::exists(folder() / "out.png")) << "nothing is written for an icon that cannot be read";
    // The cover's folder is never created.
    expectFailure(run(folder(), {"--make-artwork", "icon.png", "#2F9CE8", "missing/out.png"}),
                  "make-artwork: ", "No such file or directory");
    // The missing parent folder of the cover must still be absent after the failure.
    EXPECT_FALSE(fs::exists(folder() / "missing"));
    expectFailure(run(folder(), {"--make-artwork", "icon.png", "#2F9CE8", "file/out.png"}),
                  "make-artwork: ", "Not a directory");
}

TEST_F(RenderModesTest, StartsTheApplicationWhenNoModeIsComplete)
{
    // Each run lacks a piece: the artwork's output file, a lower-case flag, or an operand.
    expectApplicationStarted(run(folder(), {"--make-artwork", "icon.png", "#2F9CE8"}));
    expectApplicationStarted(run(folder(), {"--Make-Icon", "icons"}));
    expectApplicationStarted(run(folder(), {"--make-dmg-background"}));
    // None of these runs may write anything into the folder.
    EXPECT_TRUE(fs::is_empty(folder()));

    // A flag without its operand yields to a complete mode further on.
    expectSuccess(run(folder(), {"--make-icon", "icons", "--make-dmg-background"}));
    // The trailing flag without its operand leaves the complete icon mode to run.
    EXPECT_TRUE(fs::exists(folder() / "icons/icon_16x16.png"));
    // With two complete modes, the test requires that only the later one runs: no "icons2" folder,
    // but the background in "dmg".
    expectSuccess(run(folder(), {"--make-icon", "icons2", "--make-dmg-background", "dmg"}));
    EXPECT_FALSE(fs::exists(folder() / "icons2"));
    EXPECT_TRUE(fs::exists(folder() / "dmg/background@2x.png"));
}

} // namespace
} // namespace virodo
