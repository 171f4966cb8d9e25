/*
 * Checks CommandLine::renderMode against a table of argument lists. The expected modes are built
 * by small helpers, and both the result and the expectation are turned into text by show, so a
 * mismatch prints readably with the case's name. The cases cover which flag wins, first
 * occurrences, operand counts, where --brand may stand and what starts the application.
 */
#include "app/CommandLine.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace virodo {
namespace {

using Arguments = std::vector<std::string>;
using Kind = RenderMode::Kind;

// The expected disk-image mode: one folder operand, an optional brand folder and whether
// first-launch help was asked for.
RenderMode dmg(std::string folder, std::optional<std::string> brand = std::nullopt, bool help = false)
{
    return {Kind::diskImageBackground,
            {std::move(folder)},
            brand ? std::optional<std::filesystem::path>(*brand) : std::nullopt,
            help};
}

// Help is always false, because --first-launch-help leaves an icon mode unchanged.
RenderMode icon(std::string folder, std::optional<std::string> brand = std::nullopt)
{
    return {Kind::icon,
            {std::move(folder)},
            brand ? std::optional<std::filesystem::path>(*brand) : std::nullopt,
            false};
}

// An artwork mode takes exactly three operands and ignores --brand, so it carries neither brand
// nor help.
RenderMode artwork(std::string file, std::string accent, std::string output)
{
    return {Kind::artwork, {std::move(file), std::move(accent), std::move(output)}, std::nullopt, false};
}

// The kind shows only through errorPrefix; icon("out", "b") reads as that prefix, then "[out]
// brand b", and no mode reads "the application".
std::string show(const std::optional<RenderMode>& mode)
{
    if (!mode)
        return "the application";
    std::string text = mode->errorPrefix();
    for (const auto& operand : mode->operands)
        text += "[" + operand + "]";
    if (mode->brandFolder)
        text += " brand " + mode->brandFolder->string();
    if (mode->firstLaunchHelp)
        text += " help";
    return text;
}

TEST(CommandLineTest, PicksTheModeByFirstOccurrencePositionAndOrder)
{
    struct Case {
        const char* name;
        Arguments arguments;
        std::optional<RenderMode> mode;
    };
    // By these cases the disk image outranks icon and artwork wherever it stands, and an operand
    // is the next argument even when it looks like a flag.
    const Case cases[] = {
        {"no arguments", {"app"}, std::nullopt},
        {"icon", {"app", "--make-icon", "out"}, icon("out")},
        {"icon with brand", {"app", "--make-icon", "out", "--brand", "b"}, icon("out", "b")},
        {"brand before the flag", {"app", "--brand", "b", "--make-icon", "out"}, icon("out", "b")},
        {"brand as the last argument", {"app", "--make-icon", "out", "--brand"}, icon("out")},
        {"two brands: the first counts",
         {"app", "--brand", "one", "--make-icon", "out", "--brand", "two"},
         icon("out", "one")},
        {"brand right after the flag is the folder", {"app", "--make-icon", "--brand", "b"}, icon("--brand", "b")},
        {"dmg last, icon elsewhere", {"app", "--make-icon", "out", "--make-dmg-background"}, icon("out")},
        {"dmg wins over icon", {"app", "--make-icon", "icons", "--make-dmg-background", "dmg"}, dmg("dmg")},
        {"dmg with help anywhere",
         {"app", "--first-launch-help", "--make-dmg-background", "dmg"},
         dmg("dmg", std::nullopt, true)},
        {"dmg with brand and help",
         {"app", "--make-dmg-background", "dmg", "--brand", "b", "--first-launch-help"},
         dmg("dmg", "b", true)},
        {"help has no effect on icons", {"app", "--make-icon", "out", "--first-launch-help"}, icon("out")},
        {"artwork", {"app", "--make-artwork", "i.png", "#2F9CE8", "o.png"}, artwork("i.png", "#2F9CE8", "o.png")},
        {"artwork ignores brand",
         {"app", "--make-artwork", "i.png", "x", "o.png", "--brand", "b"},
         artwork("i.png", "x", "o.png")},
        {"artwork with two operands starts the application",
         {"app", "--make-artwork", "i.png", "#2F9CE8"},
         std::nullopt},
        {"artwork too short falls through to icon",
         {"app", "--make-icon", "out", "--make-artwork", "a", "b"},
         icon("out")},
        {"dmg wins over artwork", {"app", "--make-artwork", "a", "b", "c", "--make-dmg-background", "d"}, dmg("d")},
        {"operands may look like flags",
         {"app", "--make-artwork", "--make-icon", "--brand", "x"},
         artwork("--make-icon", "--brand", "x")},
        {"only the first occurrence counts", {"app", "--make-icon", "a", "--make-icon"}, icon("a")},
        {"the first occurrence is the last argument", {"app", "--make-icon", "--make-icon"}, icon("--make-icon")},
        {"another case is no flag", {"app", "--Make-Icon", "out"}, std::nullopt},
        {"no equals form", {"app", "--make-icon=out"}, std::nullopt},
        {"the program's own name is argument 0", {"--make-icon", "out"}, icon("out")},
        {"a deep link alone", {"app", "quillmoor-access://product/x"}, std::nullopt},
    };
    // The case name is streamed into each expectation, so a failure names the row that broke.
    for (const auto& c : cases)
        EXPECT_EQ(show(CommandLine::renderMode(c.arguments)), show(c.mode)) << c.name;
}

} // namespace
} // namespace virodo
