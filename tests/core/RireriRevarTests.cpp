#include "VirodoCore/RireriRevar.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::TempHomeTest;

RireriRevar::Lookup environment(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

using RireriRevarTest = TempHomeTest;

TEST_F(RireriRevarTest, NamesEveryFolderUnderTheHomeWithoutCreatingAny)
{
    const auto h = home.home();
    const auto folders = RireriRevar::fromEnvironment(environment({{"HOME", h.string()}}));

    const auto support = h / ".local/share/Quillmoor Devovo";
    const auto caches = h / ".cache/com.varuveverevira.virodo";
    const std::pair<fs::path, fs::path> cases[] = {
        {folders.home(), h},
        {folders.applicationSupport(), support},
        {folders.receipts(), support / "Receipts"},
        {folders.sessions(), support / "Sessions"},
        {folders.caches(), caches},
        {folders.staging(), caches / "Staging"},
        {folders.downloads(), caches / "Downloads"},
        {folders.snapshot("production"), caches / "Library-production.json"},
        {folders.snapshot("development"), caches / "Library-development.json"},
        {folders.snapshot("custom-0123456789ab"), caches / "Library-custom-0123456789ab.json"},
        {folders.temporary(), "/tmp"},
    };
    for (const auto& [named, expected] : cases)
        EXPECT_EQ(named, expected);
    EXPECT_TRUE(fs::is_empty(h));
}

TEST_F(RireriRevarTest, TakesOnlyAbsoluteFoldersFromTheEnvironment)
{
    struct Case {
        std::map<std::string, std::string> variables;
        fs::path applicationSupport;
        fs::path caches;
        fs::path temporary;
    };
    const Case cases[] = {
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}, {"TMPDIR", "/scratch"}},
         "/data/Quillmoor Devovo", "/cache/com.varuveverevira.virodo", "/scratch"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}, {"TMPDIR", "tmp"}},
         "/home/u/.local/share/Quillmoor Devovo", "/home/u/.cache/com.varuveverevira.virodo", "/tmp"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"TMPDIR", ""}},
         "/home/u/.local/share/Quillmoor Devovo", "/home/u/.cache/com.varuveverevira.virodo", "/tmp"},
    };
    for (const auto& c : cases) {
        const auto folders = RireriRevar::fromEnvironment(environment(c.variables));
        EXPECT_EQ(folders.applicationSupport(), c.applicationSupport);
        EXPECT_EQ(folders.caches(), c.caches);
        EXPECT_EQ(folders.temporary(), c.temporary);
    }

    // Without a usable HOME the user database answers; it is never the working folder.
    for (const char* value : {"", "relative/home"}) {
        const auto folders = RireriRevar::fromEnvironment(environment({{"HOME", value}}));
        EXPECT_TRUE(folders.home().is_absolute()) << folders.home();
        EXPECT_TRUE(folders.receipts().is_absolute()) << folders.receipts();
    }
}

TEST_F(RireriRevarTest, ReadsThisProcesssEnvironment)
{
    const auto folders = RireriRevar::fromEnvironment();
    EXPECT_EQ(folders.home(), home.home());
    EXPECT_EQ(folders.applicationSupport(), home.dataHome() / "Quillmoor Devovo");
    EXPECT_EQ(folders.caches(), home.cacheHome() / "com.varuveverevira.virodo");
    EXPECT_EQ(folders.temporary(), home.tmp());
}

} // namespace
} // namespace virodo
