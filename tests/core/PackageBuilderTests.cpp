/*
 * Builds zip packages with PackageBuilder and unpacks them with bsdtar, as the installer does, to
 * check what ends up on disk. The fixture fixes the umask for its whole lifetime, so the modes in
 * a treeListing are the ones the builder wrote. unpack runs bsdtar and hands back its ProcessError
 * instead of throwing it. One test checks that a package full of bundles keeps its modes, links,
 * bytes and plists. The others feed entries that aim outside the target and compare a listing of
 * the temp home taken before and after unpacking.
 */
#include "support/PackageBuilder.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/Utilities.h"
#include "support/FileTree.h"
#include "support/TempHome.h"

namespace virodo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class PackageBuilderTest : public TempHomeTest {
protected:
    // bsdtar applies the umask for users other than root: fix it so that the modes read back are the
    // ones written, whoever runs the tests.
    PackageBuilderTest() : m_savedMask(::umask(022)) { }
    // Puts back the mask saved by the constructor, so later tests in the same process see the
    // umask they started with.
    ~PackageBuilderTest() override { ::umask(m_savedMask); }

    // Unpacks as the installer does; nothing when bsdtar succeeds.
    static std::optional<ProcessError> unpack(const Package& package, const fs::path& target)
    {
        // bsdtar's -C needs the folder to exist already, so it is made first.
        fs::create_directories(target);
        try {
            ProcessRunner::run("/usr/bin/bsdtar", {"-x", "-f", package.path.string(), "-C", target.string()});
            return std::nullopt;
        } catch (const ProcessError& error) {
            return error;
        }
    }

private:
    mode_t m_savedMask;
};

TEST_F(PackageBuilderTest, BundlesUnpackWithTheirModesLinksAndBytes)
{
    // An odd size just past 3 MiB, 3,145,733 bytes; the second argument is the seed, which must
    // differ from the one below.
    const auto big = FileContent::generated((3 << 20) + 5, 42);
    // Stored uncompressed further down, with its own seed, so its bytes cannot equal a prefix of
    // big by accident.
    const auto bigStored = FileContent::generated(70'001, 43);
    const auto package =
        PackageBuilder()
            .addBundle("Sample.vst3", InfoPlist{"com.quillmoor.sample", "1.2.3", "123", "10.13", PlistFormat::xml},
                       {{"Contents/x86_64-linux/Sample.so",
                         "\x7f"
                         "ELF",
                         0755},
                        {"Contents/Resources/Read Me.txt", "hello"}})
            .addSymlink("Sample.vst3/Contents/Current", "x86_64-linux")
            .addBundle("Binär Plüg.vst3",
                       InfoPlist{"com.quillmoor.binaer", "2.0", std::nullopt, std::nullopt, PlistFormat::binary})
            .addFile("Sample.clap", "clap", 0755)
            .addDirectory("Private", 0700)
            .addFile("Private/big.bin", big, 0600)
            .addFile("big-stored.bin", bigStored, 0644, Compression::stored)
            .write(home.tmp() / "Sample.zip");

    // The size and digest the builder reports must describe the file it actually wrote.
    EXPECT_EQ(package.size, fs::file_size(package.path));
    EXPECT_EQ(package.sha256, FileHash::sha256(package.path));

    const auto target = home.root() / "unpacked";
    const auto failure = unpack(package, target);
    // An ASSERT, so the listing below is never compared against a half-unpacked tree;
    // description() is only evaluated when failure holds a value.
    ASSERT_FALSE(failure) << failure->description();

    // Listed in byte order of path, so capitals come before "big-stored.bin". Each Info.plist
    // appears although none was added by hand, so addBundle writes them. Folders the builder made
    // on its own come out 0755.
    EXPECT_THAT(treeListing(target),
                ElementsAreArray({
                    "Binär Plüg.vst3/ 0755",
                    "Binär Plüg.vst3/Contents/ 0755",
                    "Binär Plüg.vst3/Contents/Info.plist 0644 (large)",
                    "Private/ 0700",
                    "Private/big.bin 0600 (large)",
                    "Sample.clap 0755 =clap",
                    "Sample.vst3/ 0755",
                    "Sample.vst3/Contents/ 0755",
                    "Sample.vst3/Contents/Current -> x86_64-linux",
                    "Sample.vst3/Contents/Info.plist 0644 (large)",
                    "Sample.vst3/Contents/Resources/ 0755",
                    "Sample.vst3/Contents/Resources/Read Me.txt 0644 =hello",
                    "Sample.vst3/Contents/x86_64-linux/ 0755",
                    "Sample.vst3/Contents/x86_64-linux/Sample.so 0755 =\177ELF",
                    "big-stored.bin 0644 (large)",
                }));
    EXPECT_EQ(readFile(target / "Private/big.bin"), big.bytes());
    EXPECT_EQ(readFile(target / "big-stored.bin"), bigStored.bytes());
    // Without this check, two files holding the same stream could swap places and still pass; only
    // the first 70,001 bytes, bigStored's length, are compared.
    EXPECT_NE(big.bytes().substr(0, 70'001), bigStored.bytes()) << "seeds must give different bytes";

    // The xml format must give a text plist and the binary format one with the bplist00 header.
    // BundleInfo::read must parse both, and fields left out read back as nullopt.
    EXPECT_TRUE(readFile(target / "Sample.vst3/Contents/Info.plist").starts_with("<?xml"));
    EXPECT_EQ(BundleInfo::read(target / "Sample.vst3"), (BundleInfo{"com.quillmoor.sample", "1.2.3", "123", "10.13"}));
    EXPECT_TRUE(readFile(target / "Binär Plüg.vst3/Contents/Info.plist").starts_with("bplist00"));
    EXPECT_EQ(BundleInfo::read(target / "Binär Plüg.vst3"),
              (BundleInfo{"com.quillmoor.binaer", "2.0", std::nullopt, std::nullopt}));
}

// What bsdtar does with entries that try to leave the folder it unpacks into. Whatever it does, nothing
// may change outside that folder.
struct HostileCase {
    const char* title;
    // Adds the hostile entries; it is given the outside folder as a string for links with absolute
    // targets.
    std::function<void(PackageBuilder&, const std::string& outside)> build;
    // bsdtar's expected exit status, 0 for the cases it unpacks without error.
    int status;
    const char* message;               // in bsdtar's error output when it fails
    std::vector<std::string> unpacked; // listing of the target, "{outside}" standing for the outside folder
};

TEST_F(PackageBuilderTest, HostileEntriesNeverWriteOutsideTheTarget)
{
    const std::vector<HostileCase> cases{
        {"a parent reference",
         [](PackageBuilder& b, const std::string&) { b.addFile("../x", "x").addFile("ok", "ok"); },
         1,
         "../x: Path contains '..'",
         {"ok 0644 =ok"}},
        {"a parent reference deeper down",
         [](PackageBuilder& b, const std::string&) { b.addDirectory("a").addFile("a/../../y", "y"); },
         1,
         "a/../../y: Path contains '..'",
         {"a/ 0755"}},
        {"a file through an absolute link",
         [](PackageBuilder& b, const std::string& outside) {
             b.addSymlink("link", outside).addFile("link/file", "through");
         },
         1,
         "Cannot extract through symlink link/file",
         {"link -> {outside}"}},
        {"a file through a relative link",
         [](PackageBuilder& b, const std::string&) { b.addSymlink("link", "../outside").addFile("link/file", "x"); },
         1,
         "Cannot extract through symlink link/file",
         {"link -> ../outside"}},
        {"a folder through a link",
         [](PackageBuilder& b, const std::string& outside) { b.addSymlink("link", outside).addDirectory("link/sub"); },
         1,
         "Cannot extract through symlink link/sub",
         {"link -> {outside}"}},
        {"a file of a link's name",
         [](PackageBuilder& b, const std::string& outside) {
             // The link points at outside/kept. Success here means the link itself was replaced by
             // the file, since a write through it would alter kept and fail the before/after
             // comparison.
             b.addSymlink("link", outside + "/kept").addFile("link", "replaced");
         },
         0,
         "",
         {"link 0644 =replaced"}},
        {"duplicate names",
         [](PackageBuilder& b, const std::string&) { b.addFile("dup", "one").addFile("dup", "two"); },
         0,
         "",
         {"dup 0644 =two"}},
        {"a file over an empty folder",
         [](PackageBuilder& b, const std::string&) { b.addDirectory("thing").addFile("thing", "file"); },
         0,
         "",
         {"thing 0644 =file"}},
        {"a file over a folder with content",
         [](PackageBuilder& b, const std::string&) {
             // Unlike the empty folder above, a folder with content is not replaced: bsdtar fails
             // and the folder keeps its file.
             b.addDirectory("thing").addFile("thing/a", "a").addFile("thing", "file");
         },
         1,
         "thing: Can't replace existing directory with non-directory",
         {"thing/ 0755", "thing/a 0644 =a"}},
    };

    const auto outside = home.root() / "outside";
    fs::create_directories(outside);
    // A file a write through a link would change, giving the before/after listing something to
    // catch.
    home.write(outside / "kept", "kept");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& testCase = cases[i];
        SCOPED_TRACE(testCase.title);
        PackageBuilder builder;
        testCase.build(builder, outside.string());
        // Each case writes its own zip, named by its index.
        const auto package = builder.write(home.tmp() / ("hostile-" + std::to_string(i) + ".zip"));
        const auto target = home.root() / "target";
        // Taken after the zip is written and before bsdtar runs, so only the unpacking can make
        // the listings differ.
        const auto before = treeListing(home.root());

        const auto failure = unpack(package, target);

        // No failure counts as status 0, so the successful cases compare against 0 too.
        EXPECT_EQ(failure ? failure->status() : 0, testCase.status);
        if (failure) {
            EXPECT_THAT(failure->output(), HasSubstr(testCase.message));
        }
        std::vector<std::string> expected;
        for (auto line : testCase.unpacked) {
            // 9 is the length of "{outside}"; only its first occurrence is replaced, and each line
            // holds at most one.
            if (const auto at = line.find("{outside}"); at != std::string::npos)
                line.replace(at, 9, outside.string());
            expected.push_back(line);
        }
        EXPECT_THAT(treeListing(target), ElementsAreArray(expected));
        // The target is removed before the comparison, because "before" was taken without it; this
        // also gives the next case an empty target.
        fs::remove_all(target);
        EXPECT_EQ(treeListing(home.root()), before) << "something changed outside the target";
    }
}

TEST_F(PackageBuilderTest, AbsoluteNamesLandInsideTheTarget)
{
    const auto outside = home.root() / "outside" / "abs";
    // The entry's name is an absolute path inside the temp home.
    const auto package = PackageBuilder().addFile(outside.string(), "abs").write(home.tmp() / "absolute.zip");
    const auto target = home.root() / "target";

    const auto failure = unpack(package, target);

    // bsdtar strips the leading slash and unpacks the entry below the target, so it is found at
    // the target joined with the path's relative part.
    EXPECT_FALSE(failure) << failure->description();
    // symlink_status, so even a dangling link left at that path would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_EQ(readFile(target / outside.relative_path()), "abs");
}

} // namespace
} // namespace virodo::testing
