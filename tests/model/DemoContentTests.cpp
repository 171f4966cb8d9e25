/*
 * Tests the demo data set and its folders. From a fixed instant, a home path and a SystemFolders
 * view, DemoContent::make builds an account, two products, one entitlement and one installed
 * product. Their times are offsets back from the instant. The installed application's path depends
 * on whether the system applications folder is writable. ProductState, run on that content, shows
 * one update and one coming-soon product. DemoFolders::rootPath picks a per-user root from the
 * environment. DemoFolders::prepare creates or restores the root with mode 0700 and refuses a
 * link, a plain file, another user's folder or a missing runtime folder.
 */
#include "RuvaviRA/model/DemoContent.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RuvaviRA/model/ProductState.h"
#include "support/Instants.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::instant;
using testing::TempHomeTest;

const Timestamp now = instant(2026, 5, 1, 9, 30, 15, 250);
const fs::path home = "/home/sea";

// A SystemFolders with root / whose writability check gives the same answer for every path.
SystemFolders machine(bool applicationsWritable)
{
    return {"/", [applicationsWritable](const fs::path&) { return applicationsWritable; }};
}

TEST(DemoContentTest, HoldsTheSampleLibrary)
{
    const auto content = DemoContent::make(now, home, machine(false));

    EXPECT_EQ(content.account.id, "usr_demo");
    // 3,456,000 s is 40 days, so the account was created 40 days before the fixed instant; the
    // last refresh is 180 s, three minutes, earlier.
    EXPECT_EQ(content.account.createdAt, now - 3'456'000s);
    EXPECT_EQ(content.lastRefresh, now - 180s);

    ASSERT_EQ(content.products.size(), 2u);
    const auto& tormelin = content.products[0];
    EXPECT_EQ(tormelin.id, "tormelin");
    EXPECT_EQ(tormelin.name, "Tormelin");
    EXPECT_EQ(tormelin.category, "Analysis");
    EXPECT_EQ(tormelin.status, ProductStatus::available());
    EXPECT_EQ(tormelin.virodo, ProductVirodo::paid());
    EXPECT_EQ(tormelin.formats, (std::vector{PluginFormat::au(), PluginFormat::vst3(), PluginFormat::app()}));
    EXPECT_EQ(tormelin.accentColor, "#2F9CE8");
    // Either the summary has no newline at all, or its first newline starts a blank line, so
    // paragraphs are separated by an empty line.
    EXPECT_EQ(tormelin.summary.find("\n\n"), tormelin.summary.find('\n'));
    EXPECT_TRUE(tormelin.summary.ends_with("Studio One and Bitwig."));
    ASSERT_TRUE(tormelin.latestRelease);
    EXPECT_EQ(tormelin.latestRelease->version, "0.3.0");
    // 172,800 s is two days before the fixed instant.
    EXPECT_EQ(tormelin.latestRelease->releasedAt, now - 172'800s);
    EXPECT_EQ(tormelin.latestRelease->size, 18'400'000);
    EXPECT_EQ(tormelin.latestRelease->sha256, std::string(64, '0'));
    EXPECT_EQ(tormelin.latestRelease->components,
              (std::vector<PackageComponent>{{PluginFormat::app(), "Tormelin.app"},
                                             {PluginFormat::vst3(), "Quillmoor Tormel.vst3"}}));

    const auto& vellisant = content.products[1];
    EXPECT_EQ(vellisant.id, "vellisant");
    EXPECT_EQ(vellisant.category, "Phase & Rhythm");
    EXPECT_EQ(vellisant.status, ProductStatus::comingSoon());
    EXPECT_EQ(vellisant.formats,
              (std::vector{PluginFormat::au(), PluginFormat::vst3(), PluginFormat::clap(), PluginFormat::aax()}));
    EXPECT_EQ(vellisant.accentColor, "#F2A445");
    EXPECT_FALSE(vellisant.latestRelease);

    ASSERT_EQ(content.entitlements.size(), 1u);
    EXPECT_EQ(content.entitlements[0].id, "ent_demo");
    EXPECT_EQ(content.entitlements[0].productId, "tormelin");
    EXPECT_EQ(content.entitlements[0].kind, EntitlementKind::full());
    // 2,592,000 s is 30 days; with no expiry set, the entitlement never runs out.
    EXPECT_EQ(content.entitlements[0].grantedAt, now - 2'592'000s);
    EXPECT_FALSE(content.entitlements[0].expiresAt);

    // The installed version 0.2.0 is older than the latest 0.3.0, which is what makes an update
    // show. With the system folder not writable, the application goes under the home's
    // Applications folder and the VST3 bundle under ~/.vst3.
    const InstalledProduct expected{
        .productId = "tormelin",
        .version = "0.2.0",
        .items = {{PluginFormat::app(), "/home/sea/Applications/Tormelin.app", std::nullopt, "0.2.0"},
                  {PluginFormat::vst3(), "/home/sea/.vst3/Quillmoor Tormel.vst3", std::nullopt, "0.2.0"}},
        .isManaged = true,
    };
    EXPECT_EQ(content.installed, (std::map<std::string, InstalledProduct>{{"tormelin", expected}}));
}

TEST(DemoContentTest, PutsTheApplicationWhereAnInstallWould)
{
    const auto content = DemoContent::make(now, home, machine(true));
    // When the system folder is writable, the application is listed under /Applications instead of
    // the home folder.
    EXPECT_EQ(content.installed.at("tormelin").items.at(0).path, "/Applications/Tormelin.app");
}

TEST(DemoContentTest, ShowsOneUpdateAndOneProductComingSoon)
{
    const auto content = DemoContent::make(now, home, machine(false));
    const LibraryState state{.products = content.products,
                             .entitlements = content.entitlements,
                             .installed = content.installed};
    const auto& tormelin = content.products[0];
    const auto& vellisant = content.products[1];

    // Only tormelin is entitled and has a newer release, so it alone is listed as an update and in
    // the library; vellisant has no release and shows as coming soon.
    EXPECT_EQ(ProductState::updates(state, now), std::vector{tormelin});
    EXPECT_EQ(ProductState::libraryProducts(state, now), std::vector{tormelin});
    EXPECT_EQ(ProductState::status(state, tormelin, now),
              (StatusLine{"Update available \u00B7 0.3.0", StatusTone::attention}));
    EXPECT_EQ(ProductState::primaryAction(state, tormelin, now), PrimaryAction::update("0.3.0"));
    EXPECT_EQ(ProductState::status(state, vellisant, now), (StatusLine{"Coming soon", StatusTone::neutral}));
    EXPECT_EQ(ProductState::primaryAction(state, vellisant, now), PrimaryAction::comingSoon());
}

// Turns a map into a Lookup that returns the stored value for a name, or nullopt when the name is
// absent.
RireriRevar::Lookup environment(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(DemoFoldersTest, RootIsPerUser)
{
    const auto uid = std::to_string(::getuid());
    struct Case {
        std::map<std::string, std::string> environment;
        fs::path root;
    };
    // XDG_RUNTIME_DIR is used only when it is a non-empty absolute path, with a fixed folder name
    // below it. Otherwise the root goes under TMPDIR, or /tmp when TMPDIR is unset, with the real
    // uid appended so users do not share one folder.
    const Case cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/var/tmp"}}, "/run/user/7/quillmoor-access-demo"},
        {{{"XDG_RUNTIME_DIR", "run/user/7"}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/quillmoor-access-demo-" + uid},
        {{{"XDG_RUNTIME_DIR", ""}}, "/tmp/quillmoor-access-demo-" + uid},
        {{}, "/tmp/quillmoor-access-demo-" + uid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DemoFolders::rootPath(environment(c.environment)), c.root);

    // The receipts, staging, downloads and snapshot paths are fixed names directly under the root.
    const DemoFolders folders{"/run/user/7/quillmoor-access-demo"};
    EXPECT_EQ(folders.receipts(), "/run/user/7/quillmoor-access-demo/Receipts");
    EXPECT_EQ(folders.staging(), "/run/user/7/quillmoor-access-demo/Staging");
    EXPECT_EQ(folders.downloads(), "/run/user/7/quillmoor-access-demo/Downloads");
    EXPECT_EQ(folders.snapshot(), "/run/user/7/quillmoor-access-demo/snapshot.json");
}

class DemoFoldersPrepareTest : public TempHomeTest {
protected:
    fs::path runtime() const { return home.root() / "runtime"; }
    fs::path root() const { return runtime() / "quillmoor-access-demo"; }
    DemoFolders prepare() const { return DemoFolders::prepare(environment({{"XDG_RUNTIME_DIR", runtime()}})); }

    // Mode of the path itself, read with lstat so a link is not followed, keeping only the
    // permission, setuid, setgid and sticky bits.
    static mode_t modeOf(const fs::path& path)
    {
        struct stat info { };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // The runtime folder exists before each test, but the demo root does not.
    void SetUp() override { fs::create_directory(runtime()); }
};

TEST_F(DemoFoldersPrepareTest, CreatesThePrivateRootOrTakesItBackPrivate)
{
    // The umask is cleared so that a 0700 result comes from prepare itself rather than from the
    // process mask.
    const auto mask = ::umask(0);
    EXPECT_EQ(prepare().root, root());
    ::umask(mask);
    EXPECT_EQ(modeOf(root()), 0700u);

    // The root is loosened to 0755 and given a file; prepare must set it back to 0700 and keep the
    // file.
    fs::permissions(root(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                        | fs::perms::others_exec);
    home.write(root() / "Receipts" / "tormelin.json", "{}");
    EXPECT_EQ(prepare().root, root());
    EXPECT_EQ(modeOf(root()), 0700u);
    EXPECT_TRUE(fs::exists(root() / "Receipts" / "tormelin.json"));
}

TEST_F(DemoFoldersPrepareTest, RefusesALinkAFileAndSomeoneElsesFolder)
{
    const auto elsewhere = home.root() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    // The root is a link to a folder anyone may write. prepare must throw
    // too_many_symbolic_link_levels naming the root, and must leave the target's mode untouched.
    fs::create_directory_symlink(elsewhere, root());
    try {
        prepare();
        ADD_FAILURE() << "a link was taken";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
        EXPECT_EQ(error.path1(), root());
    }
    EXPECT_EQ(modeOf(elsewhere), 0777u);

    fs::remove(root());
    // A regular file at the root path makes prepare throw, and the file is left as it was.
    home.write(root(), "not a folder");
    EXPECT_THROW(prepare(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(root()));

    fs::remove(root());
    fs::create_directory(root());
    // Changing a folder's owner to another user requires running as root, so the last check is
    // skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    // The root is handed to another uid and gid, and prepare must refuse it with
    // permission_denied.
    ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
    try {
        prepare();
        ADD_FAILURE() << "someone else's folder was taken";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
}

TEST_F(DemoFoldersPrepareTest, FailsWhenTheRuntimeFolderIsMissing)
{
    // Without the runtime folder, prepare throws and does not create that folder.
    fs::remove(runtime());
    EXPECT_THROW(prepare(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(runtime()));
}

} // namespace
} // namespace virodo
