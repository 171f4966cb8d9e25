/*
 * Chooses and runs the picture modes that need no window. renderMode looks for each mode's flag
 * through position and operands, and builds a RenderMode only when all of that flag's operands
 * follow it. run then starts an offscreen QGuiApplication and hands the mode to render, which
 * calls the matching renderer. Any renderer error is caught in run and becomes one prefixed line
 * on the given descriptor, so the caller sees only an exit status.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <QGuiApplication>

#include "RuvaviRA/visual/ArtworkRenderer.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/DiskImageBackground.h"
#include "RuvaviRA/visual/PictureFiles.h"
#include "VirodoCore/SystemCalls.h"

namespace virodo {

namespace {

// The index of the first argument equal to `flag`, if any.
std::optional<std::size_t> position(const std::vector<std::string>& arguments, const std::string& flag)
{
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end())
        return std::nullopt;
    return std::size_t(found - arguments.begin());
}

// The operands after `flag` when all `count` of them are there.
std::optional<std::vector<std::string>> operands(const std::vector<std::string>& arguments, const std::string& flag,
                                                 std::size_t count)
{
    const auto at = position(arguments, flag);
    // Fewer than `count` arguments after the flag means no mode. With {prog, --make-icon}, at is 1
    // and count 1, and 2 >= 2 gives nothing. With {prog, --make-icon, out}, 2 >= 3 is false and
    // "out" is the operand.
    if (!at || *at + count >= arguments.size())
        return std::nullopt;
    const auto first = arguments.begin() + std::ptrdiff_t(*at + 1);
    return std::vector<std::string>(first, first + std::ptrdiff_t(count));
}

std::optional<std::filesystem::path> brandFolder(const std::vector<std::string>& arguments)
{
    const auto folder = operands(arguments, "--brand", 1);
    if (!folder)
        return std::nullopt;
    return std::filesystem::path(folder->front());
}

// Drops every message, so nothing from Qt reaches the error descriptor.
void silence(QtMsgType, const QMessageLogContext&, const QString&) { }

// The whole line in one write, so it never interleaves with another process's output.
void writeLine(int descriptor, const std::string& line)
{
    // Nothing is left to tell a failure to.
    static_cast<void>(SystemCalls::writeAll(descriptor, line + "\n"));
}

void render(const RenderMode& mode)
{
    switch (mode.kind) {
    case RenderMode::Kind::diskImageBackground:
        // at() throws std::out_of_range for a RenderMode built with too few operands, and run
        // reports that through its std::exception branch.
        DiskImageBackgroundRenderer::write(mode.operands.at(0), mode.brandFolder, mode.firstLaunchHelp);
        return;
    case RenderMode::Kind::artwork:
        ArtworkRenderer::write(mode.operands.at(0), mode.operands.at(1), mode.operands.at(2));
        return;
    case RenderMode::Kind::icon:
        IconRenderer::writeIconset(mode.operands.at(0), mode.brandFolder);
        return;
    }
}

} // namespace

std::string RenderMode::errorPrefix() const
{
    switch (kind) {
    case Kind::diskImageBackground:
        return "make-dmg-background: ";
    case Kind::artwork:
        return "make-artwork: ";
    case Kind::icon:
        return "make-icon: ";
    }
    // Reached only for a kind outside the three enumerators; the prefix is then empty.
    return {};
}

std::optional<RenderMode> CommandLine::renderMode(const std::vector<std::string>& arguments)
{
    // The order settles clashes: when the disk-image background and the icon are both complete,
    // the background wins. --brand and --first-launch-help only go with a mode and never choose
    // one.
    if (auto folder = operands(arguments, "--make-dmg-background", 1)) {
        const bool help = position(arguments, "--first-launch-help").has_value();
        return RenderMode{RenderMode::Kind::diskImageBackground, std::move(*folder), brandFolder(arguments), help};
    }
    if (auto parts = operands(arguments, "--make-artwork", 3))
        return RenderMode{RenderMode::Kind::artwork, std::move(*parts), std::nullopt, false};
    if (auto folder = operands(arguments, "--make-icon", 1))
        return RenderMode{RenderMode::Kind::icon, std::move(*folder), brandFolder(arguments), false};
    return std::nullopt;
}

int CommandLine::run(const RenderMode& mode, const std::string& program, int errorDescriptor)
{
    // The pictures need Qt's fonts and painting, never a display, and Qt's own messages are not ours to print.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(silence);
    // QGuiApplication holds on to argc and argv while it lives, so both stay in this frame. name
    // gives the program a writable copy, since argv needs char*.
    std::string name = program;
    int argc = 1;
    char* argv[] = {name.data(), nullptr};
    QGuiApplication application(argc, argv);
    try {
        render(mode);
        return EXIT_SUCCESS;
    } catch (const RenderError& error) {
        // A RenderError gives its own description, and other standard exceptions give what(). Any
        // other exception is not caught here.
        writeLine(errorDescriptor, mode.errorPrefix() + error.description());
    } catch (const std::exception& error) {
        writeLine(errorDescriptor, mode.errorPrefix() + error.what());
    }
    return EXIT_FAILURE;
}

} // namespace virodo
