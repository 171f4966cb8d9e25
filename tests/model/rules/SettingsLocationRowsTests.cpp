/*
 * Checks the settings rows that show each plugin format's install folder: its title, whether it is
 * on, the folder text with the home folder shown as "~", a note, and whether restoring the default
 * is offered. Rows are built from InstallLocations::standard for a fixed home and a system whose
 * folders are never writable, so the defaults do not depend on the machine running the test.
 */
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "RuvaviRA/model/rules/FormatRowState.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;

// The home prefix that folder texts are expected to replace with "~".
const fs::path home = "/home/demo";
// Whether "/Applications" is writable is the test's to answer, so the application's default is known.
const SystemFolders system{.root = "/", .isWritable = [](const fs::path&) { return false; }};

// all() gives one row per known format, in PluginFormat::known() order. With standard locations
// AAX is off and points at a system folder, VST3 and CLAP carry no note, and every row already
// holds its default, so none offers a restore.
TEST(LocationsRowsTest, StandardLocationsGiveFiveRowsInOrderWithTheirNotes)
{
    const auto rows = FormatRowState::all(InstallLocations::standard(home, system), home, system);
    struct Expected {
        const char* title;
        bool isEnabled;
        const char* folderText;
        const char* note;
    };
    const Expected expected[] = {
        {"Audio Unit", true, "~/Library/Audio/Plug-Ins/Components", "Audio Unit v2 components (.component)."},
        {"VST3", true, "~/.vst3", ""},
        {"CLAP", true, "~/.clap", ""},
        {"AAX", false, "/Library/Application Support/Avid/Audio/Plug-Ins",
         "Pro Tools only looks in this system folder, which needs an administrator. Coming in a later version."},
        {"Application", true, "~/Applications", "Standalone apps, and the apps that carry Audio Unit v3 plugins."},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].format, PluginFormat::known()[index]);
        EXPECT_EQ(rows[index].title, expected[index].title);
        EXPECT_EQ(rows[index].isEnabled, expected[index].isEnabled) << expected[index].title;
        EXPECT_EQ(rows[index].folderText, expected[index].folderText);
        EXPECT_EQ(rows[index].note, expected[index].note);
        EXPECT_FALSE(rows[index].canRestoreDefault) << expected[index].title << " holds its standard folder";
    }
}

// The VST3 folder text keeps its stored spelling, with only a home prefix replaced by "~"; a
// trailing slash or "./" still counts as the standard folder. A removed folder reads "Not set", is
// off even with its switch on, and offers a restore. The prefix is replaced only on a whole path
// component, so "/home/demo2" and "/home/alice" under home "/home/al" stay whole.
TEST(LocationsRowsTest, EachRowFollowsItsStoredFolderAndSwitch)
{
    struct Case {
        const char* name;
        fs::path homeFolder;
        std::optional<fs::path> folder; // of VST3; none: removed
        bool disabled;
        bool isEnabled;
        const char* folderText;
        bool canRestoreDefault;
    };
    const Case cases[] = {
        {"the standard folder", home, home / ".vst3", false, true, "~/.vst3", false},
        {"the standard folder picked with a trailing slash", home, "/home/demo/.vst3/", false, true, "~/.vst3/", false},
        {"the standard folder spelled with a dot", home, "/home/demo/./.vst3", false, true, "~/./.vst3", false},
        {"turned off keeps its folder", home, home / ".vst3", true, false, "~/.vst3", false},
        {"not set", home, std::nullopt, false, false, "Not set", true},
        {"not set and turned off", home, std::nullopt, true, false, "Not set", true},
        {"a custom folder under home", home, "/home/demo/Plugins/VST3", false, true, "~/Plugins/VST3", true},
        {"a custom folder elsewhere", home, "/opt/vst3", false, true, "/opt/vst3", true},
        {"a neighbour of home stays whole", home, "/home/demo2/.vst3", false, true, "/home/demo2/.vst3", true},
        {"home beside a neighbour's name", "/home/al", "/home/alice/.vst3", false, true, "/home/alice/.vst3", true},
    };
    for (const auto& c : cases) {
        auto locations = InstallLocations::standard(c.homeFolder, system);
        if (c.folder)
            locations.setFolder(*c.folder, PluginFormat::vst3());
        else
            locations.folders.erase("vst3");
        locations.setEnabled(!c.disabled, PluginFormat::vst3());
        const auto row = FormatRowState::of(PluginFormat::vst3(), locations, c.homeFolder, system);
        EXPECT_EQ(row.isEnabled, c.isEnabled) << c.name;
        EXPECT_EQ(row.folder, c.folder) << c.name;
        EXPECT_EQ(row.folderText, c.folderText) << c.name;
        EXPECT_EQ(row.canRestoreDefault, c.canRestoreDefault) << c.name;
    }
}

// Two absent folders match, absent against present does not, and "/x/y" differs from "/x/yz" even
// though one text starts with the other.
TEST(LocationsRowsTest, AFormatWithoutAStandardFolderMatchesOnlyAnAbsentOne)
{
    EXPECT_TRUE(FormatRowState::isSameFolder(std::nullopt, std::nullopt));
    EXPECT_FALSE(FormatRowState::isSameFolder(fs::path("/x"), std::nullopt));
    EXPECT_FALSE(FormatRowState::isSameFolder(std::nullopt, fs::path("/x")));
    EXPECT_FALSE(FormatRowState::isSameFolder(fs::path("/x/y"), fs::path("/x/yz")));

    // An unknown format with a stored folder has no standard one to match, so a restore is
    // offered; the row is expected off and titled with its upper-cased id.
    InstallLocations locations;
    locations.setFolder("/srv/other", PluginFormat("lv2"));
    const auto row = FormatRowState::of(PluginFormat("lv2"), locations, home, system);
    EXPECT_TRUE(row.canRestoreDefault);
    EXPECT_FALSE(row.isEnabled) << "an unknown format is never on";
    EXPECT_EQ(row.title, "LV2");
}

TEST(LocationsRowsTest, TheApplicationsDefaultFollowsWhetherTheSystemFolderIsWritable)
{
    const SystemFolders writable{.root = "/", .isWritable = [](const fs::path&) { return true; }};
    // Locations built against the read-only system hold the home default; judged against a
    // writable system the default differs, so the same row then offers a restore.
    auto locations = InstallLocations::standard(home, system);
    EXPECT_FALSE(FormatRowState::of(PluginFormat::app(), locations, home, system).canRestoreDefault);
    EXPECT_TRUE(FormatRowState::of(PluginFormat::app(), locations, home, writable).canRestoreDefault);
}

} // namespace
} // namespace virodo
