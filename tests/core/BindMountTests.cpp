#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/Utilities.h"
#include "killdriver/CrashLayout.h"
#include "support/FileTree.h"
#include "support/PackageBuilder.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PackageBuilder;
using testing::readFile;
using testing::treeListing;

// A plug-in folder that is a bind mount of another folder of the same file system: one device number, two
// mounts, and renames between them fail with EXDEV. The driver runs in a mount namespace of its own, so the
// mount goes with it; that needs root and unshare(1), and the test skips without them.
class BindMountTest : public testing::TempHomeTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare"))
            GTEST_SKIP() << "bind mounts need root and unshare";
        try {
            ProcessRunner::run("/usr/bin/unshare", {"-m", "true"});
        } catch (const std::exception& error) {
            GTEST_SKIP() << "no mount namespace here: " << error.what();
        }
        fs::create_directories(m_mounted);
        fs::create_directories(m_root / "Plug-Ins/vst3");
        fs::create_directories(m_staging);
    }

    fs::path package(const std::string& version) const
    {
        return PackageBuilder()
            .addBundle("Sample.vst3", testing::InfoPlist{"com.quillmoor.sample", version, std::nullopt, std::nullopt},
                       {{"Contents/x86_64-linux/Sample.so", "vst3 " + version, 0755}})
            .addFile("Sample.clap", "clap " + version)
            .write(home.tmp() / ("sample-" + version + ".zip"))
            .path;
    }

    // The driver's operation with "Plug-Ins/vst3" bound to the mounted folder.
    void runBound(std::vector<std::string> arguments) const
    {
        std::vector<std::string> command{"-m",
                                         "/bin/sh",
                                         "-c",
                                         R"(mount --make-rprivate / && mount --bind "$1" "$2" && shift 2 && exec "$@")",
                                         "sh",
                                         m_mounted.string(),
                                         (m_root / "Plug-Ins/vst3").string(),
                                         VIRODO_KILL_DRIVER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ProcessRunner::run("/usr/bin/unshare", command);
    }

    fs::path m_root = home.root() / "layout";
    fs::path m_mounted = home.root() / "Mounted";
    fs::path m_staging = home.cacheHome() / "Staging";
};

TEST_F(BindMountTest, InstallsUpdatesAndUninstallsThroughTheMount)
{
    for (const std::string version : {"1.0", "2.0"}) {
        SCOPED_TRACE(version);
        runBound({"install", m_root.string(), m_staging.string(), package(version).string(), version,
                  "vst3:Sample.vst3", "clap:Sample.clap"});

        EXPECT_EQ(readFile(m_mounted / "Sample.vst3/Contents/x86_64-linux/Sample.so"), "vst3 " + version);
        EXPECT_EQ(readFile(m_root / "Plug-Ins/clap/Sample.clap"), "clap " + version);
        EXPECT_THAT(treeListing(m_mounted), ::testing::Contains("Sample.vst3/ 0755"));
        EXPECT_EQ(treeListing(m_mounted).size(), 5u) << "nothing else beside the bundle";
        EXPECT_THAT(treeListing(m_root / "Plug-Ins/vst3"), IsEmpty()) << "nothing under the mount point";
        EXPECT_THAT(treeListing(m_staging), IsEmpty());
        EXPECT_EQ(testing::crashTestInstaller(m_root, m_staging).receipts.receipt("sample")->version, version);
    }

    runBound({"uninstall", m_root.string(), m_staging.string()});

    EXPECT_FALSE(testing::crashTestInstaller(m_root, m_staging).receipts.receipt("sample"));
    EXPECT_FALSE(fs::exists(m_mounted / "Sample.vst3"));
    // The Trash at the top of the mount takes the bundle: the home trash is out of a rename's reach.
    EXPECT_EQ(readFile(m_mounted / ".Trash-0/files/Sample.vst3/Contents/x86_64-linux/Sample.so"), "vst3 2.0");
}

} // namespace
} // namespace virodo
