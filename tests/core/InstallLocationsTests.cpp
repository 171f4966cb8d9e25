/*
 * Checks InstallLocations, the per-format install folders and on/off settings. SystemFolders pairs
 * a machine root with a probe that says whether a folder is writable. standard() fills in a folder
 * for every known format and turns aax off, and defaultFolder() asks the probe about the machine's
 * Applications folder to decide where apps go. searchFolders() gives the ordered, de-duplicated
 * folders the scanner searches for a format. The JSON form stores folders as percent-encoded file
 * URLs with a trailing slash and rejects anything else.
 */
#include "VirodoCore/InstallLocations.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/JSONChecks.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::TempHomeTest;

// A fixed home path: the tests that use it compare paths only and touch nothing on disk.
const fs::path kHome = "/home/sea";

// The probe gives the same answer for every folder; the root defaults to "/", so machine paths
// come out unprefixed.
SystemFolders machine(bool applicationsWritable, fs::path root = "/")
{
    return {std::move(root), [applicationsWritable](const fs::path&) { return applicationsWritable; }};
}

TEST(InstallLocationsTest, StartsWithEveryDefaultFolderAndAaxTurnedOff)
{
    // The probe says no, so apps default to the home's Applications folder.
    const auto locations = InstallLocations::standard(kHome, machine(false));
    EXPECT_EQ(locations.folders,
              (std::map<std::string, fs::path>{
                  {"au", "/home/sea/Library/Audio/Plug-Ins/Components"},
                  {"vst3", "/home/sea/.vst3"},
                  {"clap", "/home/sea/.clap"},
                  {"aax", "/Library/Application Support/Avid/Audio/Plug-Ins"},
                  {"app", "/home/sea/Applications"},
              }));
    // aax is the only format turned off by default.
    EXPECT_EQ(locations.disabledFormats, std::set<std::string>{"aax"});
    // Every known format except aax starts enabled.
    for (const auto& format : PluginFormat::known())
        EXPECT_EQ(locations.isEnabled(format), format != PluginFormat::aax()) << format;
}

TEST(InstallLocationsTest, PutsApplicationsWhereTheUserMayWrite)
{
    std::vector<fs::path> asked;
    // This probe records each folder it is asked about and always says writable.
    const SystemFolders probe{"/", [&asked](const fs::path& folder) {
                                  asked.push_back(folder);
                                  return true;
                              }};
    // Under root "/" with a writable machine folder, apps go to /Applications rather than the
    // home's folder.
    EXPECT_EQ(InstallLocations::defaultFolder(PluginFormat::app(), kHome, probe), fs::path("/Applications"));
    EXPECT_EQ(InstallLocations::standard(kHome, probe).folder(PluginFormat::app()), fs::path("/Applications"));
    // Each app lookup asks the probe exactly once, and only about the machine's Applications
    // folder.
    EXPECT_EQ(asked, (std::vector<fs::path>{"/Applications", "/Applications"}));
    EXPECT_EQ(InstallLocations::defaultFolder(PluginFormat::app(), kHome, machine(false)),
              fs::path("/home/sea/Applications"));
    // lv2 has no default folder, and the size check just below shows that asking for one never
    // calls the probe.
    EXPECT_EQ(InstallLocations::defaultFolder(PluginFormat("lv2"), kHome, probe), std::nullopt);
    EXPECT_EQ(asked.size(), 2u);
}

using InstallLocationsOnDiskTest = TempHomeTest;

TEST_F(InstallLocationsOnDiskTest, AsksTheFileSystemWhetherApplicationsIsWritable)
{
    // Root may write anywhere that exists, so only a missing folder says no here.
    const SystemFolders system{home.root() / "machine", {}};
    // The probe is empty, so the folder on disk is checked; it does not exist yet, so the home's
    // Applications folder is chosen.
    EXPECT_EQ(InstallLocations::defaultFolder(PluginFormat::app(), home.home(), system), home.home() / "Applications");
    fs::create_directories(system.root / "Applications");
    // Once the folder exists under the machine root, it is chosen.
    EXPECT_EQ(InstallLocations::defaultFolder(PluginFormat::app(), home.home(), system), system.root / "Applications");
}

TEST(InstallLocationsTest, EnablesOnlyKnownFormatsWithAFolderThatAreNotTurnedOff)
{
    auto locations = InstallLocations::standard(kHome, machine(false));
    // Enabling aax removes it from disabledFormats. Disabling vst3 twice leaves one entry, since
    // disabledFormats is a set.
    locations.setEnabled(true, PluginFormat::aax());
    locations.setEnabled(false, PluginFormat::vst3());
    locations.setEnabled(false, PluginFormat::vst3());
    EXPECT_TRUE(locations.isEnabled(PluginFormat::aax()));
    EXPECT_FALSE(locations.isEnabled(PluginFormat::vst3()));
    // Turning a format off keeps its folder.
    EXPECT_EQ(locations.folder(PluginFormat::vst3()), fs::path("/home/sea/.vst3"));
    EXPECT_EQ(locations.disabledFormats, std::set<std::string>{"vst3"});

    // No entry for CLAP: no folder and not enabled, though it was never turned off.
    locations.folders.erase("clap");
    EXPECT_EQ(locations.folder(PluginFormat::clap()), std::nullopt);
    EXPECT_FALSE(locations.isEnabled(PluginFormat::clap()));

    // A format this version does not know is carried, never enabled; case counts.
    locations.setFolder("/home/sea/.lv2", PluginFormat("lv2"));
    // "AU" differs from "au" only in case, so it counts as an unknown format and is never enabled.
    locations.setFolder("/home/sea/AU", PluginFormat("AU"));
    EXPECT_EQ(locations.folder(PluginFormat("lv2")), fs::path("/home/sea/.lv2"));
    EXPECT_FALSE(locations.isEnabled(PluginFormat("lv2")));
    EXPECT_FALSE(locations.isEnabled(PluginFormat("AU")));
}

TEST(InstallLocationsTest, SearchesTheConfiguredFolderFirstThenTheOthersOnce)
{
    const fs::path root = "/machine";
    // The probe says writable and the root is /machine, so every machine-wide default path comes
    // prefixed with /machine.
    const auto system = machine(true, root);
    auto locations = InstallLocations::standard(kHome, system);
    // Copies locations and sets one format's folder, leaving the shared original unchanged for the
    // other cases.
    const auto withFolder = [&locations](const PluginFormat& format, fs::path folder) {
        auto changed = locations;
        changed.setFolder(std::move(folder), format);
        return changed;
    };
    auto withoutFolder = locations;
    // No folders at all: searching still falls back to the defaults built from the home and the
    // system.
    withoutFolder.folders.clear();

    struct Case {
        InstallLocations locations;
        PluginFormat format;
        std::vector<fs::path> folders;
    };
    // Each case gives the configured folder first, then the format's remaining defaults. A
    // duplicate is dropped even when spelt differently. aax has only the machine folder, and an
    // unknown format with no folder has none.
    const Case cases[] = {
        {locations, PluginFormat::vst3(), {"/home/sea/.vst3", "/machine/usr/lib/vst3", "/machine/usr/local/lib/vst3"}},
        {withFolder(PluginFormat::vst3(), "/data/VST3"),
         PluginFormat::vst3(),
         {"/data/VST3", "/home/sea/.vst3", "/machine/usr/lib/vst3", "/machine/usr/local/lib/vst3"}},
        // The same folder spelt otherwise is still the same folder; the configured spelling is kept.
        {withFolder(PluginFormat::vst3(), "/home/sea/x/../.vst3/"),
         PluginFormat::vst3(),
         {"/home/sea/x/../.vst3/", "/machine/usr/lib/vst3", "/machine/usr/local/lib/vst3"}},
        {withoutFolder,
         PluginFormat::vst3(),
         {"/home/sea/.vst3", "/machine/usr/lib/vst3", "/machine/usr/local/lib/vst3"}},
        {locations, PluginFormat::clap(), {"/home/sea/.clap", "/machine/usr/lib/clap"}},
        {locations,
         PluginFormat::au(),
         {"/home/sea/Library/Audio/Plug-Ins/Components", "/machine/Library/Audio/Plug-Ins/Components"}},
        {withoutFolder, PluginFormat::aax(), {"/machine/Library/Application Support/Avid/Audio/Plug-Ins"}},
        {locations, PluginFormat::aax(), {"/machine/Library/Application Support/Avid/Audio/Plug-Ins"}},
        // Applications: the machine's folder before the user's, never twice.
        {locations, PluginFormat::app(), {"/machine/Applications", "/home/sea/Applications"}},
        {withFolder(PluginFormat::app(), "/home/sea/Applications"),
         PluginFormat::app(),
         {"/home/sea/Applications", "/machine/Applications"}},
        {withFolder(PluginFormat("lv2"), "/home/sea/.lv2"), PluginFormat("lv2"), {"/home/sea/.lv2"}},
        {locations, PluginFormat("lv2"), {}},
    };
    // SCOPED_TRACE labels a failure with the format and the locations as JSON.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.rawValue() + " " + c.locations.toJSON().dump());
        // The home and the system are passed in separately, so a cleared folders map still yields
        // the default folders.
        EXPECT_EQ(c.locations.searchFolders(c.format, kHome, system), c.folders);
    }
}

TEST(InstallLocationsTest, TravelsAsFolderURLs)
{
    const auto locations = InstallLocations::standard(kHome, machine(false));
    // The input carries an extra "theme" key, which decodes without error and is not in the
    // written form.
    const auto written = testing::decodeExpectingWritten<InstallLocations>(
        R"({"disabledFormats":["aax"],"folders":{"aax":"file:///Library/Application%20Support/Avid/Audio/Plug-Ins/",)"
        R"("app":"file:///home/sea/Applications/","au":"file:///home/sea/Library/Audio/Plug-Ins/Components/",)"
        R"("clap":"file:///home/sea/.clap/","vst3":"file:///home/sea/.vst3/"},"theme":"dark"})",
        R"({"disabledFormats":["aax"],"folders":{"aax":"file:///Library/Application%20Support/Avid/Audio/Plug-Ins/",)"
        R"("app":"file:///home/sea/Applications/","au":"file:///home/sea/Library/Audio/Plug-Ins/Components/",)"
        R"("clap":"file:///home/sea/.clap/","vst3":"file:///home/sea/.vst3/"}})");
    EXPECT_EQ(written, locations);

    auto changed = locations;
    // A space, a '#' and a non-ASCII 'é'; the next check expects them written as %20, %23 and the
    // UTF-8 bytes %C3%A9.
    changed.setFolder("/media/Plug-ins #2/VST3 \u00e9", PluginFormat::vst3());
    changed.setFolder("/opt/lv2", PluginFormat("lv2"));
    changed.setEnabled(true, PluginFormat::aax());
    // Turning off an unknown format is kept through the round trip like any other entry.
    changed.setEnabled(false, PluginFormat("lv2"));
    const auto json = QuillmoorJSON::encoder(false).encode(changed);
    EXPECT_NE(json.find(R"("vst3":"file:///media/Plug-ins%20%232/VST3%20%C3%A9/")"), std::string::npos) << json;
    EXPECT_EQ(QuillmoorJSON::decoder().decode<InstallLocations>(json), changed);

    // Empty objects decode to empty locations, with no defaults filled in.
    EXPECT_EQ(QuillmoorJSON::decoder().decode<InstallLocations>(R"({"folders":{},"disabledFormats":[]})"),
              (InstallLocations{{}, {}}));
    // Each bad input is paired with the coding path its error must name. Both keys are required
    // and folders must be an object. Every folder must be a string holding a file URL with an
    // absolute path and no host.
    testing::expectDecodingFailures<InstallLocations>({
        {R"({"folders":{}})", "disabledFormats"},
        {R"({"disabledFormats":[]})", "folders"},
        {R"({"folders":[],"disabledFormats":[]})", "folders"},
        {R"({"folders":{"vst3":"https://example.com/vst3/"},"disabledFormats":[]})", "folders.vst3"},
        {R"({"folders":{"vst3":"file:vst3/"},"disabledFormats":[]})", "folders.vst3"},
        {R"({"folders":{"vst3":"file://server/share/vst3/"},"disabledFormats":[]})", "folders.vst3"},
        {R"({"folders":{"vst3":"/home/sea/.vst3/"},"disabledFormats":[]})", "folders.vst3"},
        {R"({"folders":{"vst3":7},"disabledFormats":[]})", "folders.vst3"},
        {R"({"folders":{},"disabledFormats":"aax"})", "disabledFormats"},
    });
}

} // namespace
} // namespace virodo
