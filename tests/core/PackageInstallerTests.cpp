/*
 * Tests the package installer end to end inside a temporary home: each test builds ZIP packages
 * with PackageBuilder, runs install, plan, uninstall or recover on a fresh PackageInstaller, then
 * compares tree listings, receipts and operation records with what should be there. The fixture
 * fixes the umask, creates the staging folder and points each format at its own folder under the
 * home's Plug-Ins, so listings compare alike from run to run. SystemCallFaults, CrashPointTrap and
 * crash-point hooks inject failures into renames, folder syncs and moves, to show that a failed
 * operation leaves the earlier state, or a record that recover() finishes. The helpers at the top
 * build releases, products, components and plists, and turn whatever a call throws into text.
 */
#include "VirodoCore/PackageInstaller.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/CrashPoints_p.h"
#include "VirodoCore/InstallJournal.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/Utilities.h"
#include "support/CrashPointTrap.h"
#include "support/Failures.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"
#include "support/OtherFileSystem.h"
#include "support/PackageBuilder.h"
#include "support/SystemCallFaults.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FileContent;
using testing::filesystemErrorOf;
using ::testing::HasSubstr;
using testing::InfoPlist;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::Package;
using testing::PackageBuilder;
using testing::PlistFormat;
using testing::readFile;
using testing::SystemCallFaults;
using testing::thrownBy;
using testing::treeListing;

// Builds a Release with only its version and components set; every other field keeps its default.
Release releaseOf(std::string version, std::vector<PackageComponent> components)
{
    Release release;
    release.version = std::move(version);
    release.components = std::move(components);
    return release;
}

// Builds a Product with only its id and name set; one test sets latestRelease on the result
// afterwards.
Product productOf(std::string id, std::string name)
{
    Product product;
    product.id = std::move(id);
    product.name = std::move(name);
    return product;
}

// The optional identifier is the catalogue's; the first install test shows it recorded only where
// the bundle's Info.plist names none.
PackageComponent vst3(std::string name, std::optional<std::string> identifier = std::nullopt)
{
    return {PluginFormat::vst3(), std::move(name), std::move(identifier)};
}

PackageComponent clap(std::string name, std::optional<std::string> identifier = std::nullopt)
{
    return {PluginFormat::clap(), std::move(name), std::move(identifier)};
}

// The two fields left as nullopt are not set by any test here; the format decides whether the
// plist is written as XML or binary.
InfoPlist plist(std::optional<std::string> identifier, std::optional<std::string> shortVersion,
                PlistFormat format = PlistFormat::xml)
{
    return {std::move(identifier), std::move(shortVersion), std::nullopt, std::nullopt, format};
}

// A receipt as it reads back from its file, which keeps whole seconds.
InstallReceipt asStored(InstallReceipt receipt)
{
    // Whole seconds only: an installedAt of 12:00:00.750 becomes 12:00:00, so a receipt returned
    // by install() can be compared with the one read back from disk.
    receipt.installedAt = std::chrono::floor<std::chrono::seconds>(receipt.installedAt);
    return receipt;
}

// The text of an InstallError or ProcessError, or what() of anything else; empty when nothing is thrown.
std::string failureOf(const std::function<void()>& call)
{
    // InstallError and ProcessError are caught first so that their description(), not what(),
    // comes back; anything thrown that matches none of the three handlers leaves this function.
    try {
        call();
    } catch (const InstallError& error) {
        return error.description();
    } catch (const ProcessError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// No locale variable is set while it lives: the process runs in the "C" locale, as a desktop session
// without one would start it.
class LocaleUnset {
public:
    // Each of the three variables is saved, as nullopt when absent, and then removed, so the code
    // under test sees no locale setting at all.
    LocaleUnset()
    {
        for (const auto* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
            const char* value = std::getenv(name);
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
    }
    ~LocaleUnset()
    {
        // Only variables that had a value are put back; one that was absent before stays absent.
        for (const auto& [name, value] : m_saved)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
    }
    // Not copyable, so the environment is restored exactly once.
    LocaleUnset(const LocaleUnset&) = delete;
    LocaleUnset& operator=(const LocaleUnset&) = delete;

private:
    // Variable name to its saved value; nullopt marks a variable that was not set.
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Fixture for every installer test: one temporary home, one set of format folders, and a counter
// that keeps package file names apart.
class PackageInstallerTest : public testing::TempHomeTest {
protected:
    // bsdtar applies the umask for users other than root: fix it so that listings compare alike.
    PackageInstallerTest() : m_savedMask(::umask(022))
    {
        // The staging folder exists from the start, so expectStagingEmpty always lists an existing
        // folder, even when an install fails early.
        fs::create_directories(folders.staging());
        // Each of the five formats gets its own folder; the folders are only named here, not made,
        // which lets tests check that a folder appears only once something is placed in it.
        for (const auto* format : {"au", "vst3", "clap", "aax", "app"})
            locations.setFolder(home.home() / "Plug-Ins" / format, PluginFormat(format));
    }
    // Puts back the umask that the constructor's ::umask(022) returned.
    ~PackageInstallerTest() override { ::umask(m_savedMask); }

    // A fresh installer per call over the fixture's locations, the receipts folder and the staging
    // folder; tests that need other settings change the locations of the object this returns.
    PackageInstaller installer() const { return {locations, ReceiptStore(folders.receipts()), folders.staging()}; }
    fs::path folderOf(const PluginFormat& format) const { return *locations.folder(format); }
    fs::path trashFiles() const { return home.dataHome() / "Trash/files"; }
    // The lock file lies beside the receipts folder, in its parent folder.
    fs::path operationLockFile() const { return folders.receipts().parent_path() / "Operations.lock"; }
    // Where the work container for the plug-in folder goes, as made or swept: in the nearest guarded folder
    // above it, or for root in the plug-in folder itself.
    static fs::path workContainerOf(const fs::path& folder)
    {
        // The name carries the real user id, so each user has a container of their own: for uid
        // 1000 it is ".virodo-staging-1000" in the folder's parent, while for uid 0 it goes inside
        // the plug-in folder itself.
        const auto name = ".virodo-staging-" + std::to_string(::getuid());
        return ::getuid() == 0 ? folder / name : folder.parent_path() / name;
    }

    Package write(const PackageBuilder& builder)
    {
        // The counter gives each package its own file: package-1.zip, package-2.zip and so on, so
        // a test can keep several packages at once.
        return builder.write(home.tmp() / ("package-" + std::to_string(++m_packages) + ".zip"));
    }

    // A package of one VST3 bundle and one single-file CLAP, both telling their version.
    Package sampleRelease(const std::string& version, const std::string& stem = "Sample")
    {
        // The version is written into both payloads, so a listing or a read shows which release is
        // placed; the Current link checks that a link inside a bundle survives the install.
        return write(PackageBuilder()
                         .addBundle(stem + ".vst3", plist("com.quillmoor." + stem, version),
                                    {{"Contents/x86_64-linux/" + stem + ".so", "vst3 " + version, 0755}})
                         .addSymlink(stem + ".vst3/Contents/Current", "x86_64-linux")
                         .addFile(stem + ".clap", "clap " + version));
    }

    // Staging must be empty after every operation, whether it succeeded or failed.
    void expectStagingEmpty() const { EXPECT_THAT(treeListing(folders.staging()), IsEmpty()); }

    // What an installed release leaves, byte for byte: the plug-in folders and the receipt.
    struct InstalledState {
        // Listing of the whole Plug-Ins tree with times, so any rewrite of an unchanged file shows
        // up.
        std::vector<std::string> plugIns;
        // Read apart from the listing, which shows Info.plist only as "(large)" instead of its
        // bytes.
        std::string infoPlist;
        // The saved receipt file, byte for byte.
        std::string receipt;
        bool operator==(const InstalledState&) const = default;
    };
    // Compared before and after an operation that must leave an installed release exactly as it
    // was.
    InstalledState installedState() const
    {
        return {treeListing(home.home() / "Plug-Ins", true),
                readFile(folderOf(PluginFormat::vst3()) / "Sample.vst3/Contents/Info.plist"),
                readFile(folders.receipts() / "sample.json")};
    }
    // Sample 1.0 of "sample", installed, and what it left.
    InstalledState installSampleRelease()
    {
        // Installs release 1.0 of both sample components from a freshly written package.
        installer().install(sampleRelease("1.0").path, productOf("sample", "Sample"), sampleComponents("1.0"));
        return installedState();
    }
    // Names both components that sampleRelease packs, under the given version.
    static Release sampleComponents(const char* version)
    {
        return releaseOf(version, {vst3("Sample.vst3"), clap("Sample.clap")});
    }

    // Read from the environment when the fixture is built, after the TempHomeTest base has been
    // constructed.
    RireriRevar folders = RireriRevar::fromEnvironment();
    InstallLocations locations;

private:
    // The umask in force before the fixture, put back by the destructor.
    mode_t m_savedMask;
    // Number of packages written so far; only write() uses and increments it.
    int m_packages = 0;
};

// Each message embeds the argument it was built with; the equality checks at the end show that two
// errors are equal only when both the kind and the argument match.
TEST(InstallErrorTest, TellsTheUserWhatWentWrong)
{
    EXPECT_EQ(InstallError::unsafeComponent("../x.vst3").description(),
              "The package contains an invalid item (../x.vst3) and was not installed.");
    EXPECT_EQ(InstallError::componentMissing("Echo.vst3").description(),
              "The package is incomplete: Echo.vst3 is missing.");
    EXPECT_EQ(InstallError::notWritable("/home/me/.vst3").description(),
              "Quillmoor Devovo can't write to /home/me/.vst3. Choose another folder in Settings \u203A Locations.");
    EXPECT_EQ(InstallError::nothingToInstall().description(),
              "None of this product's formats is turned on in Settings \u203A Locations.");
    EXPECT_EQ(InstallError::notInstalled().description(), "This product is not installed by Quillmoor Devovo.");
    EXPECT_EQ(InstallError::unsafeWorkFolder("/mnt/plugins/.virodo-staging-0").description(),
              "Quillmoor Devovo won't prepare plug-ins in /mnt/plugins/.virodo-staging-0: it is not a private folder "
              "of yours. Remove it, or choose another folder in Settings \u203A Locations.");
    EXPECT_EQ(InstallError::busy().description(),
              "Another copy of Quillmoor Devovo is installing or removing plug-ins. Try again when it has finished.");

    // Same kind and same argument compare equal.
    EXPECT_EQ(InstallError::unsafeComponent("a"), InstallError::unsafeComponent("a"));
    // Same argument, different kind: unequal.
    EXPECT_NE(InstallError::unsafeComponent("a"), InstallError::componentMissing("a"));
    // Same kind, different argument: unequal.
    EXPECT_NE(InstallError::unsafeComponent("a"), InstallError::unsafeComponent("b"));
}

// Of six components, only the four that are of a turned-on, known format and present in the
// package are placed; the other two are skipped without a componentMissing error.
TEST_F(PackageInstallerTest, PlacesEachBundleOfATurnedOnFormatAndSavesTheReceipt)
{
    // AAX is turned off, so its component is passed over even though the package lacks it, and its
    // folder is never created.
    locations.setEnabled(false, PluginFormat::aax());
    const auto package =
        write(PackageBuilder()
                  .addBundle("Echo.vst3", plist("com.quillmoor.echo.vst3", "1.2.3"),
                             {{"Contents/x86_64-linux/Echo.so",
                               "\x7f"
                               "ELF",
                               0755}})
                  .addSymlink("Echo.vst3/Contents/Current", "x86_64-linux")
                  .addBundle("Echo.component", plist("com.quillmoor.echo.au", std::nullopt, PlistFormat::binary))
                  .addFile("Echo.clap", "clap", 0755)
                  .addBundle("Echo.app", plist(std::nullopt, "1.2.0")));
    // The AU plist gives an identifier but no version, and the app plist a version but no
    // identifier, so each receipt item mixes plist and catalogue values.
    const auto release =
        releaseOf("1.2",
                  {
                      vst3("Echo.vst3", "com.quillmoor.echo.vst3.catalogue"),
                      {PluginFormat::aax(), "Echo.aaxplugin", std::nullopt}, // off, and not in the package
                      {PluginFormat::au(), "Echo.component", "com.quillmoor.echo.au.catalogue"},
                      {PluginFormat("lv2"), "Echo.lv2", std::nullopt}, // unknown, and not in the package
                      clap("Echo.clap", "com.quillmoor.echo.clap"),
                      {PluginFormat::app(), "Echo.app", "com.quillmoor.echo.app"},
                  });
    // before and after bracket the install, so installedAt must fall between them.
    const auto before = currentTime();

    const auto receipt = installer().install(package.path, productOf("echo", "Echo"), release);

    const auto after = currentTime();
    EXPECT_EQ(receipt.productId, "echo");
    EXPECT_EQ(receipt.productName, "Echo");
    EXPECT_EQ(receipt.version, "1.2");
    EXPECT_GE(receipt.installedAt, before);
    EXPECT_LE(receipt.installedAt, after);
    // Info.plist values where the bundle has them, the catalogue's otherwise.
    EXPECT_THAT(receipt.items,
                ElementsAre(InstalledItem{PluginFormat::vst3(), (folderOf(PluginFormat::vst3()) / "Echo.vst3").string(),
                                          "com.quillmoor.echo.vst3", "1.2.3"},
                            InstalledItem{PluginFormat::au(),
                                          (folderOf(PluginFormat::au()) / "Echo.component").string(),
                                          "com.quillmoor.echo.au", "1.2"},
                            InstalledItem{PluginFormat::clap(), (folderOf(PluginFormat::clap()) / "Echo.clap").string(),
                                          "com.quillmoor.echo.clap", "1.2"},
                            InstalledItem{PluginFormat::app(), (folderOf(PluginFormat::app()) / "Echo.app").string(),
                                          "com.quillmoor.echo.app", "1.2.0"}));
    // The saved receipt matches the returned one once sub-second time is dropped.
    EXPECT_EQ(ReceiptStore(folders.receipts()).receipt("echo"), asStored(receipt));

    // Folders come out as 0755 and Info.plist as 0644, while the executable .so keeps 0755; the
    // Current link is kept as a link.
    EXPECT_THAT(treeListing(folderOf(PluginFormat::vst3())),
                ElementsAre("Echo.vst3/ 0755", "Echo.vst3/Contents/ 0755", "Echo.vst3/Contents/Current -> x86_64-linux",
                            "Echo.vst3/Contents/Info.plist 0644 (large)", "Echo.vst3/Contents/x86_64-linux/ 0755",
                            "Echo.vst3/Contents/x86_64-linux/Echo.so 0755 =\x7f"
                            "ELF"));
    // The CLAP file was packed 0755 and keeps that mode; compare the update test, where a plain
    // CLAP comes out 0644.
    EXPECT_THAT(treeListing(folderOf(PluginFormat::clap())), ElementsAre("Echo.clap 0755 =clap"));
    // No AAX folder is made, since nothing of that format was placed.
    EXPECT_FALSE(fs::exists(folderOf(PluginFormat::aax())));
    EXPECT_TRUE(fs::exists(package.path)) << "the download is the caller's to delete";
    expectStagingEmpty();
}

// libplist's binary writer mends such text on the way, so only an XML Info.plist carries it here.
TEST_F(PackageInstallerTest, RecordsTheCataloguesValuesWhereTheInfoPlistHoldsNoUTF8Text)
{
    // Both plist values are bytes that are not valid text, so each falls back: the identifier to
    // the catalogue's, the version to the release's 2.0.
    const auto package = write(PackageBuilder().addBundle("Echo.vst3", plist("com.quillmoor.\xff\xfe", "2.\xc3")));

    const auto receipt = installer().install(package.path, productOf("echo", "Echo"),
                                             releaseOf("2.0", {vst3("Echo.vst3", "com.quillmoor.echo")}));

    EXPECT_THAT(receipt.items,
                ElementsAre(InstalledItem{PluginFormat::vst3(), (folderOf(PluginFormat::vst3()) / "Echo.vst3").string(),
                                          "com.quillmoor.echo", "2.0"}));
    EXPECT_EQ(ReceiptStore(folders.receipts()).receipt("echo"), asStored(receipt));
}

TEST_F(PackageInstallerTest, InstallsNonASCIINamesWhateverTheLocale)
{
    // Held for the whole test, so the unpack, the binary plist read and the receipt write all run
    // in the C locale.
    const LocaleUnset noLocale;
    const auto package =
        write(PackageBuilder()
                  .addBundle("Écho Binär.vst3", plist("com.quillmoor.echo", "2.0", PlistFormat::binary))
                  .addFile("Ærø 音.clap", "clap"));

    const auto receipt = installer().install(package.path, productOf("echo", "Écho"),
                                             releaseOf("2.0", {vst3("Écho Binär.vst3"), clap("Ærø 音.clap")}));

    // Both non-ASCII components must be placed and recorded under their exact names.
    ASSERT_EQ(receipt.items.size(), 2u);
    EXPECT_EQ(receipt.items[0].path, (folderOf(PluginFormat::vst3()) / "Écho Binär.vst3").string());
    EXPECT_EQ(receipt.items[0].bundleIdentifier, "com.quillmoor.echo");
    EXPECT_EQ(readFile(folderOf(PluginFormat::clap()) / "Ærø 音.clap"), "clap");
    EXPECT_EQ(ReceiptStore(folders.receipts()).receipt("echo"), asStored(receipt));
    expectStagingEmpty();
}

// Whatever a package holds, nothing lands outside the work folder but the planned bundles.
TEST_F(PackageInstallerTest, HostileEntriesAreRefusedOrKeptInsideTheWorkFolder)
{
    // A folder outside the home with its own bundle: the target of the links and absolute entries
    // below, whose listing must never change.
    const auto outside = home.root() / "outside";
    home.write(outside / "Real.vst3/Contents/Info.plist", "real");
    // One hostile package: how to build it, the failure text expected, and for packages that
    // install, the listing of the placed bundle.
    struct HostileCase {
        const char* title;
        std::function<void(PackageBuilder&)> build;
        const char* failure; // empty: installs
        // The default listing is that of a bundle made from an empty InfoPlist.
        std::vector<std::string> placed = {"Contents/ 0755", "Contents/Info.plist 0644 (large)"};
    };
    // The invalid-item message shared by the cases the installer itself refuses.
    const char* unsafe = "The package contains an invalid item (Sample.vst3) and was not installed.";
    // Root's bsdtar can create device nodes, so for root the installer's own check refuses them;
    // for anyone else bsdtar fails first.
    const char* deviceFailure = ::geteuid() == 0
        ? "The package contains an invalid item (Sample.vst3) and was not installed."
        : "bsdtar failed";
    // A failure of "" means the package installs, and only the planned bundle may then appear.
    const std::vector<HostileCase> cases{
        {"a parent reference",
         [](PackageBuilder& b) { b.addBundle("Sample.vst3", InfoPlist{}).addFile("../escaped", "x"); },
         "bsdtar failed: ../escaped: Path contains '..'"},
        {"an entry through a link",
         [&](PackageBuilder& b) {
             // First a link out to the outside folder, then a file written through that link.
             b.addBundle("Sample.vst3", InfoPlist{}).addSymlink("link", outside.string()).addFile("link/escaped", "x");
         },
         "Cannot extract through symlink link/escaped"},
        {"a component that links outside",
         [&](PackageBuilder& b) { b.addSymlink("Sample.vst3", (outside / "Real.vst3").string()); },
         "The package contains an invalid item (Sample.vst3) and was not installed."},
        {"a component that links to another bundle",
         [](PackageBuilder& b) { b.addBundle("Real.vst3", InfoPlist{}).addSymlink("Sample.vst3", "Real.vst3"); },
         "The package contains an invalid item (Sample.vst3) and was not installed."},
        {"an absolute entry",
         [&](PackageBuilder& b) {
             // An absolute entry is accepted, but the outside listing is checked unchanged
             // afterwards, so the entry stays inside the work folder.
             b.addBundle("Sample.vst3", InfoPlist{}).addFile((outside / "escaped").string(), "x");
         },
         ""},
        // Only root can make a device node; anyone else fails in bsdtar already.
        {"a device inside the bundle",
         [](PackageBuilder& b) {
             // A character device inside the bundle; S_IFCHR and S_IFBLK are the standard
             // file-type bits.
             b.addBundle("Sample.vst3", InfoPlist{}).addSpecialFile("Sample.vst3/Contents/null", S_IFCHR | 0666);
         },
         deviceFailure},
        {"a block device inside the bundle",
         [](PackageBuilder& b) {
             b.addBundle("Sample.vst3", InfoPlist{}).addSpecialFile("Sample.vst3/Contents/disk", S_IFBLK | 0600);
         },
         deviceFailure},
        {"a device as the bundle", [](PackageBuilder& b) { b.addSpecialFile("Sample.vst3", S_IFCHR | 0666); },
         deviceFailure},
        // A link out of the bundle would load, and keep, whatever it names.
        {"a link inside the bundle to an absolute path",
         [](PackageBuilder& b) {
             // A link with an absolute target points outside the bundle whatever the target is.
             b.addBundle("Sample.vst3", InfoPlist{}).addSymlink("Sample.vst3/Contents/lib", "/usr/lib");
         },
         unsafe},
        {"a link that climbs out of the bundle",
         [](PackageBuilder& b) {
             // From Sample.vst3/Contents, "../.." reaches the package root, and "outside" lies
             // beside the bundle.
             b.addBundle("Sample.vst3", InfoPlist{}).addSymlink("Sample.vst3/Contents/up", "../../outside");
         },
         unsafe},
        {"a link into a sibling bundle",
         [](PackageBuilder& b) {
             b.addBundle("Other.vst3", InfoPlist{})
                 .addBundle("Sample.vst3", InfoPlist{})
                 .addSymlink("Sample.vst3/Contents/Info.plist.link", "../../Other.vst3/Contents/Info.plist");
         },
         unsafe},
        // "Deep/inner/.." reads as "Deep" by its letters, but "inner" is the bundle itself.
        {"a link that climbs out through another link",
         [](PackageBuilder& b) {
             // Traced: "inner" sits in Sample.vst3/Contents/Deep, so "../.." makes it Sample.vst3;
             // "way" then resolves to Sample.vst3/../outside, outside the bundle, while its
             // letters alone give Contents/Deep/outside, inside it.
             b.addBundle("Sample.vst3", InfoPlist{})
                 .addDirectory("Sample.vst3/Contents/Deep")
                 .addSymlink("Sample.vst3/Contents/Deep/inner", "../..")
                 .addSymlink("Sample.vst3/Contents/way", "Deep/inner/../outside");
         },
         unsafe},
        {"a loop of links",
         [](PackageBuilder& b) {
             // a names b/x and b names a/x, so following either grows the path without end.
             b.addBundle("Sample.vst3", InfoPlist{})
                 .addSymlink("Sample.vst3/Contents/a", "b/x")
                 .addSymlink("Sample.vst3/Contents/b", "a/x");
         },
         unsafe},
        {"links that stay inside the bundle",
         [](PackageBuilder& b) {
             // Traced: Self lies in Sample.vst3/Contents/Frameworks, so "../.." reaches
             // Sample.vst3 and "Contents/./Frameworks" brings it back to its own folder; Resources
             // goes through Current, which names A; all stay inside, so all are placed.
             b.addBundle("Sample.vst3", InfoPlist{},
                         {{"Contents/Frameworks/x.framework/Versions/A/Resources/r.txt", "r"}})
                 .addSymlink("Sample.vst3/Contents/Frameworks/x.framework/Versions/Current", "A")
                 .addSymlink("Sample.vst3/Contents/Frameworks/x.framework/Resources", "Versions/Current/Resources")
                 .addSymlink("Sample.vst3/Contents/Frameworks/Self", "../../Contents/./Frameworks");
         },
         "",
         {"Contents/ 0755", "Contents/Frameworks/ 0755", "Contents/Frameworks/Self -> ../../Contents/./Frameworks",
          "Contents/Frameworks/x.framework/ 0755",
          "Contents/Frameworks/x.framework/Resources -> Versions/Current/Resources",
          "Contents/Frameworks/x.framework/Versions/ 0755", "Contents/Frameworks/x.framework/Versions/A/ 0755",
          "Contents/Frameworks/x.framework/Versions/A/Resources/ 0755",
          "Contents/Frameworks/x.framework/Versions/A/Resources/r.txt 0644 =r",
          "Contents/Frameworks/x.framework/Versions/Current -> A", "Contents/Info.plist 0644 (large)"}},
    };
    // Where the accepted cases place the bundle; it is removed after each such case.
    const auto installed = folderOf(PluginFormat::vst3()) / "Sample.vst3";
    // The operations' lock file is there from the first operation on, and stays.
    home.write(operationLockFile(), "");
    // The lock file is written before the snapshots, so that its creation by the first install
    // does not count as something left outside the work folder.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        PackageBuilder builder;
        testCase.build(builder);
        const auto package = write(builder);
        // Listing of everything under the root, compared again when the install fails.
        const auto before = treeListing(home.root());
        const auto outsideBefore = treeListing(outside);

        const auto failure = failureOf([&] {
            installer().install(package.path, productOf("sample", "Sample"), releaseOf("1.0", {vst3("Sample.vst3")}));
        });

        // HasSubstr with an empty string matches any failure, so the next check decides whether a
        // failure was expected at all.
        EXPECT_THAT(failure, HasSubstr(testCase.failure));
        EXPECT_EQ(failure.empty(), std::string(testCase.failure).empty()) << failure;
        if (failure.empty()) {
            EXPECT_EQ(treeListing(installed), testCase.placed);
            EXPECT_EQ(treeListing(outside), outsideBefore);
            // Removed so that the next case starts with no bundle installed.
            fs::remove_all(installed);
        } else {
            EXPECT_EQ(treeListing(home.root()), before) << "something was left outside the work folder";
        }
        expectStagingEmpty();
    }
}

// bsdtar reads tar, cpio, mtree, ISO images and more, and a few lines of mtree text place a device node:
// a package is a ZIP archive or nothing.
TEST_F(PackageInstallerTest, RefusesAPackageThatIsNoZIPArchiveLeavingTheInstalledReleaseAlone)
{
    // Release 1.0 is installed first; each refused package must leave it byte for byte.
    const auto product = productOf("sample", "Sample");
    const auto installed = installSampleRelease();

    // The tar archive is made from the unpacked contents of a valid 2.0 package, so only the
    // container format differs from an accepted package.
    const auto unpacked = home.root() / "unpacked";
    fs::create_directories(unpacked);
    ProcessRunner::run("/usr/bin/bsdtar", {"-x", "-f", sampleRelease("2.0").path.string(), "-C", unpacked.string()});
    const auto tar = home.tmp() / "package.tar";
    ProcessRunner::run("/usr/bin/bsdtar",
                       {"-c", "-f", tar.string(), "-C", unpacked.string(), "Sample.vst3", "Sample.clap"});
    // mtree text that bsdtar would turn into folders, a file and a character device.
    const auto mtree = home.write(home.tmp() / "package.mtree",
                                  "#mtree\n"
                                  "./Sample.vst3 type=dir mode=0755\n"
                                  "./Sample.vst3/Contents type=dir mode=0755\n"
                                  "./Sample.vst3/Contents/null type=char device=native,1,3 mode=0666\n"
                                  "./Sample.clap type=file mode=0644\n");

    for (const auto& package : {tar, mtree}) {
        SCOPED_TRACE(package.filename());
        // Both are refused as not being a ZIP archive, before anything is unpacked.
        EXPECT_EQ(thrownBy<PackageError>([&] { installer().install(package, product, sampleComponents("2.0")); }),
                  PackageError::notZIPArchive());
        EXPECT_EQ(installedState(), installed);
        expectStagingEmpty();
    }
}

// A few megabytes of zeros can announce gigabytes, and an entry can hold more than it announces: neither
// may fill the disk, and the release installed before stays as it was.
TEST_F(PackageInstallerTest, RefusesAPackageThatWouldUnpackBeyondReasonLeavingTheInstalledReleaseAlone)
{
    const auto product = productOf("sample", "Sample");
    const auto installed = installSampleRelease();

    // Bytes in a mebibyte, for the sizes below.
    constexpr std::uint64_t MiB = 1024 * 1024;
    // A valid 2.0 release whose VST3 bundle carries one extra resource file with the given
    // content.
    const auto withBundle = [](const FileContent& resource) {
        PackageBuilder builder;
        builder
            .addBundle("Sample.vst3", plist("com.quillmoor.sample", "2.0"), {{"Contents/Resources/silence", resource}})
            .addFile("Sample.clap", "clap 2.0");
        return builder;
    };
    // Entries that each announce almost 4 GiB, enough of them to outgrow the free space of this disk.
    const auto overTheDisk = [&] {
        PackageBuilder builder = withBundle("x");
        // Just under 4 GiB per entry.
        const std::uint64_t each = 0xFFFFFFFEull;
        // fs::space is read on the staging folder, where the package is unpacked.
        for (std::uint64_t index = 0; index <= fs::space(folders.staging()).available / each + 1; ++index)
            builder.addFile("Sample.vst3/Contents/Resources/part" + std::to_string(index), "x").announcingSize(each);
        return builder;
    };
    struct BombCase {
        const char* title;
        PackageBuilder builder;
        const char* failure;
    };
    // Each case must be refused with a message starting as given, leaving 1.0 installed and
    // staging empty.
    const std::vector<BombCase> cases{
        {"zeros at a thousandfold", withBundle(FileContent::zeros(300 * MiB)),
         "The package is damaged: it would unpack to 315 MB, more than 100 times its size."},
        {"sizes beyond the free space", overTheDisk(),
         "There is not enough free space to unpack the package: it needs "},
        // bsdtar itself cuts the file at its announced size; the installer also watches what arrives.
        {"an entry that holds more than it announces",
         std::move(withBundle("x")
                       .addFile("Sample.vst3/Contents/Resources/more", FileContent::zeros(64 * MiB))
                       .announcingSize(1000)),
         "bsdtar failed: "},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        const auto package = write(testCase.builder);

        // StartsWith, since each message goes on with sizes or bsdtar's own text.
        EXPECT_THAT(failureOf([&] { installer().install(package.path, product, sampleComponents("2.0")); }),
                    ::testing::StartsWith(testCase.failure));

        // The installed 1.0 must be unchanged after each refusal.
        EXPECT_EQ(installedState(), installed);
        expectStagingEmpty();
    }

    // Below the floor a small package may pack as well as it likes.
    const auto silence = write(withBundle(FileContent::zeros(32 * MiB)));
    // Zeros pack here as tightly as in the 300 MiB case, yet this installs, so the ratio check
    // applies only above some size between the two.
    installer().install(silence.path, product, sampleComponents("2.0"));
    // All 32 MiB arrive in place.
    EXPECT_EQ(fs::file_size(folderOf(PluginFormat::vst3()) / "Sample.vst3/Contents/Resources/silence"), 32 * MiB);
    expectStagingEmpty();
}

// A cancelled install stops before bsdtar has written a byte, and leaves everything as it was.
TEST_F(PackageInstallerTest, ACancelledInstallTouchesNothing)
{
    // Release 1.0 is installed, so there is something a cancelled update could disturb.
    installSampleRelease();
    const auto package = sampleRelease("2.0");
    // Listing with times of the whole root, so even a touched file would show.
    const auto before = treeListing(home.root(), true);
    CancellationSource source;
    // Cancelled before install() is called, so the install sees a token that is already cancelled.
    source.cancel();

    // The install must throw a CancellationError.
    EXPECT_TRUE(thrownBy<CancellationError>([&] {
        installer().install(package.path, productOf("sample", "Sample"), sampleComponents("2.0"), source.token());
    }));

    EXPECT_EQ(treeListing(home.root(), true), before);
    expectStagingEmpty();
}

// Unpacked by root, a package's owners and modes would be kept as packed. (Devices are among the hostile
// entries above.)
TEST_F(PackageInstallerTest, PlacesNoPackedModesAndRefusesFIFOs)
{
    // Packed modes include setgid (02777), setuid (04755) and sticky (01777) bits and
    // world-writable entries.
    const auto modes = write(PackageBuilder()
                                 .addDirectory("Open.vst3", 0777)
                                 .addDirectory("Open.vst3/Contents", 02777)
                                 .addFile("Open.vst3/Contents/Info.plist", "x", 0666)
                                 .addFile("Open.vst3/Contents/tool", "#!/bin/sh", 04755)
                                 .addFile("Open.vst3/Contents/shared", "x", 01777));
    installer().install(modes.path, productOf("open", "Open"), releaseOf("1.0", {vst3("Open.vst3")}));
    // Traced: 04755 and 01777 both come out 0755 and 0666 comes out 0644, so folders and
    // executables get 0755, other files 0644, and the special bits are dropped.
    EXPECT_THAT(treeListing(folderOf(PluginFormat::vst3())),
                ElementsAre("Open.vst3/ 0755", "Open.vst3/Contents/ 0755", "Open.vst3/Contents/Info.plist 0644 =x",
                            "Open.vst3/Contents/shared 0755 =x", "Open.vst3/Contents/tool 0755 =#!/bin/sh"));

    // bsdtar unpacks a FIFO of a ZIP archive as an empty file, but whatever the unpacked folder holds is
    // checked the same way.
    const auto unpacked = home.root() / "unpacked";
    // Builds an unpacked folder by hand, without bsdtar, so that plan() sees a real FIFO.
    home.write(unpacked / "Sample.vst3/Contents/Info.plist", "x");
    // A named pipe inside the bundle, made with mode 0644.
    ASSERT_EQ(::mkfifo((unpacked / "Sample.vst3/Contents/pipe").c_str(), 0644), 0);
    // plan() refuses the bundle as unsafe when it holds the FIFO.
    EXPECT_EQ(thrownBy<InstallError>([&] { installer().plan(releaseOf("1.0", {vst3("Sample.vst3")}), unpacked); }),
              InstallError::unsafeComponent("Sample.vst3"));
}

TEST_F(PackageInstallerTest, ComponentsAreCheckedBeforeAnythingIsPlaced)
{
    // Worked number: 250 letters plus ".vst3" is 255 characters and passes; the case with 251
    // letters is 256 and is refused.
    const std::string longest = std::string(250, 'n') + ".vst3";
    const auto package = write(PackageBuilder()
                                   .addBundle("Sample.vst3", InfoPlist{})
                                   .addFile("Sample.clap", "clap")
                                   .addBundle(longest, plist("com.quillmoor.long", "1.0")));
    // One release to try, formats turned off for it, and the error it must raise.
    struct PlanCase {
        std::vector<PackageComponent> components;
        std::vector<PluginFormat> turnedOff;
        InstallError error;
    };
    // Pairs a valid Sample.vst3 with the bad name, so the refusal can come only from that name.
    const auto unsafe = [](const std::string& name) {
        return PlanCase{{vst3("Sample.vst3"), vst3(name)}, {}, InstallError::unsafeComponent(name)};
    };
    // Refused names: no stem, wrong letter case or wrong extension, a path, a colon, a leading
    // dot, a parent reference, and 256 characters.
    const std::vector<PlanCase> cases{
        unsafe(".vst3"),
        unsafe("Sample.VST3"),
        unsafe("Sample.vst"),
        unsafe("a/b.vst3"),
        unsafe("a:b.vst3"),
        unsafe(".Sample.vst3"),
        unsafe("../Sample.vst3"),
        unsafe(std::string(251, 'n') + ".vst3"),
        {{clap("Sample.vst3")}, {}, InstallError::unsafeComponent("Sample.vst3")},
        {{vst3("Sample.vst3"), vst3("Missing.vst3")}, {}, InstallError::componentMissing("Missing.vst3")},
        {{vst3("Sample.vst3"), clap("Sample.clap"), vst3("Sample.vst3")},
         {},
         InstallError::unsafeComponent("Sample.vst3")},
        {{vst3("Sample.vst3"), clap("Sample.clap"), vst3("../x.vst3")},
         {PluginFormat::vst3(), PluginFormat::clap()},
         InstallError::nothingToInstall()},
        {{{PluginFormat("lv2"), "../x.lv2"}, {PluginFormat(""), "a/b"}}, {}, InstallError::nothingToInstall()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.error.description());
        // Formats are turned off only on this installer's locations.
        auto checking = installer();
        for (const auto& format : testCase.turnedOff)
            checking.locations.setEnabled(false, format);

        EXPECT_EQ(thrownBy<InstallError>([&] {
                      checking.install(package.path, productOf("sample", "Sample"),
                                       releaseOf("1.0", testCase.components));
                  }),
                  testCase.error);

        // A refused plan creates neither plug-in folder nor the receipts folder.
        EXPECT_FALSE(fs::exists(folderOf(PluginFormat::vst3())));
        EXPECT_FALSE(fs::exists(folderOf(PluginFormat::clap())));
        EXPECT_FALSE(fs::exists(folders.receipts()));
        expectStagingEmpty();
    }

    // The longest name passes.
    const auto receipt =
        installer().install(package.path, productOf("long", "Long"), releaseOf("1.0", {vst3(longest)}));
    // The 255-character bundle is placed under its full name.
    EXPECT_EQ(receipt.items.at(0).path, (folderOf(PluginFormat::vst3()) / longest).string());
    EXPECT_THAT(treeListing(folderOf(PluginFormat::vst3())),
                ElementsAre(longest + "/ 0755", longest + "/Contents/ 0755",
                            longest + "/Contents/Info.plist 0644 (large)"));
    expectStagingEmpty();
}

TEST_F(PackageInstallerTest, UpdatesReplaceTheOldBundlesAlsoAcrossFileSystems)
{
    const testing::OtherFileSystemFolder other;
    // Empty when no second file system is reachable from here, in which case only the home's root
    // is tested.
    const auto otherRoot = other.pathOtherThan(home.root());
    if (otherRoot.empty())
        GTEST_LOG_(INFO) << "no second file system here: only the update within one is tested";
    for (const auto& root : {home.home(), otherRoot}) {
        if (root.empty())
            continue;
        SCOPED_TRACE(root);
        // A product id per root, so the second root's install is not an update of the first one's
        // receipt.
        const auto product = productOf(root == otherRoot ? "other" : "same", "Sample");
        auto updater = installer();
        updater.locations.setFolder(root / "VST3", PluginFormat::vst3());
        updater.locations.setFolder(root / "CLAP", PluginFormat::clap());
        const auto release = [](const char* version) {
            return releaseOf(version, {vst3("Sample.vst3"), clap("Sample.clap")});
        };
        // Release 1.0 is installed first, so that 2.0 replaces it.
        updater.install(sampleRelease("1.0").path, product, release("1.0"));

        const auto receipt = updater.install(sampleRelease("2.0").path, product, release("2.0"));

        EXPECT_EQ(receipt.version, "2.0");
        EXPECT_EQ(receipt.items.at(0).version, "2.0");
        // Only 2.0's files remain: the old .so text is replaced, not kept beside the new.
        EXPECT_THAT(treeListing(root / "VST3"),
                    ElementsAre("Sample.vst3/ 0755", "Sample.vst3/Contents/ 0755",
                                "Sample.vst3/Contents/Current -> x86_64-linux",
                                "Sample.vst3/Contents/Info.plist 0644 (large)",
                                "Sample.vst3/Contents/x86_64-linux/ 0755",
                                "Sample.vst3/Contents/x86_64-linux/Sample.so 0755 =vst3 2.0"));
        EXPECT_THAT(treeListing(root / "CLAP"), ElementsAre("Sample.clap 0644 =clap 2.0"));
        // The replaced bundles do not go to the Trash.
        EXPECT_FALSE(fs::exists(home.dataHome() / "Trash")) << "replaced bundles are deleted, not trashed";
        expectStagingEmpty();
    }
}

// Once a bundle has been set aside, any later failure must bring it back as it was.
TEST_F(PackageInstallerTest, AFailureAfterPlacingRestoresTheOriginalBundles)
{
    const auto vst3Folder = folderOf(PluginFormat::vst3());
    const auto clapFolder = folderOf(PluginFormat::clap());
    // A Sample.vst3 that no receipt names sits where the install places its own.
    home.write(vst3Folder / "Sample.vst3/Contents/Info.plist", "the user's own");
    home.write(vst3Folder / "Sample.vst3/Contents/old.so", "old");
    // Fixed times, so the timed listing shows whether the bundle came back exactly as it was.
    testing::setTreeTimes(vst3Folder, 1'000'000'000, 5);
    const auto original = treeListing(vst3Folder, true);
    const auto package = sampleRelease("2.0");

    struct FailureCase {
        const char* title;
        // A file is written at this path before the case, and removed after it.
        fs::path blocked; // a regular file where a folder should be
        std::vector<PackageComponent> components;
        std::function<void(const std::function<void()>&)> expectFailure;
    };
    const std::vector<FailureCase> cases{
        {"a blocked second folder",
         clapFolder,
         {vst3("Sample.vst3"), clap("Sample.clap")},
         [&](const std::function<void()>& install) {
             // A file standing where the CLAP folder belongs makes the install fail as not
             // writable, after the VST3 bundle was already set aside.
             EXPECT_EQ(thrownBy<InstallError>(install), InstallError::notWritable(clapFolder.string()));
         }},
        {"a receipt that cannot be saved",
         folders.receipts(),
         {vst3("Sample.vst3"), clap("Sample.clap")},
         [](const std::function<void()>& install) { EXPECT_TRUE(filesystemErrorOf(install)); }},
        // As root every folder passes as writable; what then fails is a move, here the last one before the
        // receipt (CrashRecoveryTests fail each move in turn).
        {"a move that fails",
         {},
         {vst3("Sample.vst3"), clap("Sample.clap")},
         [](const std::function<void()>& install) {
             // The trap lives only in its scope, so the checks that follow run without it.
             std::optional<std::filesystem::filesystem_error> error;
             {
                 // Past the record, the two bundles staged and synced, the record of what was staged and
                 // the first one swapped in.
                 const testing::CrashPointTrap failing(7);
                 error = filesystemErrorOf(install);
             }
             ASSERT_TRUE(error);
             // The trapped move fails with an I/O error.
             EXPECT_EQ(error->code(), std::errc::io_error);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        // Plants the blocking file only for the cases that name one.
        if (!testCase.blocked.empty())
            home.write(testCase.blocked, "in the way");

        testCase.expectFailure([&] {
            installer().install(package.path, productOf("sample", "Sample"), releaseOf("2.0", testCase.components));
        });

        // The original bundle is back, times and all.
        EXPECT_EQ(treeListing(vst3Folder, true), original);
        if (fs::is_directory(clapFolder)) {
            // If the CLAP folder exists, nothing is left inside it.
            EXPECT_THAT(treeListing(clapFolder), IsEmpty());
        }
        // No receipt is saved for a failed install.
        EXPECT_FALSE(ReceiptStore(folders.receipts()).receipt("sample"));
        expectStagingEmpty();
        // Removes the blocking file so that the next case starts clean.
        if (!testCase.blocked.empty())
            fs::remove(testCase.blocked);
    }
}

// At start nothing runs: what an earlier run left outside its records goes, and what the records and
// receipts vouch for stays.
TEST_F(PackageInstallerTest, RecoveryAtStartSweepsWhatNothingOwns)
{
    // A release is installed, so its bundles and receipt can show that recovery keeps what a
    // receipt vouches for.
    installSampleRelease();
    // Without times: sweeping the plug-in folders touches their own.
    const auto plugIns = treeListing(home.home() / "Plug-Ins");
    // Compared byte for byte after recovery.
    const auto receipt = readFile(folders.receipts() / "sample.json");
    const auto vst3Folder = folderOf(PluginFormat::vst3());
    const auto downloads = folders.downloads();
    // One leftover of each kind: a work folder in staging, a finished download, a half download, a
    // half receipt, a half cross-file-system copy, and a work folder inside the work container.
    const std::vector<fs::path> leftovers{
        home.write(folders.staging() / "3F2504E0-4F89-11D3-9A0C-0305E82C3301/package/Sample.vst3/x", "unpacked"),
        home.write(downloads / "sample-0A1B2C3D.zip", "finished"),
        home.write(downloads / ".sample-0A1B2C3D.zip.0123456789abcdef.tmp", "half"),
        home.write(folders.receipts() / ".sample.json.0123456789abcdef.tmp", "{"),
        // Half a copy across file systems, as earlier versions grew them inside the plug-in folder.
        home.write(vst3Folder / ".virodo-move-Ab12Cd/item/Contents/Info.plist", "half"),
        home.write(workContainerOf(vst3Folder) / "6F9619FF-8B86-D011-B42D-00C04FC964FF/staged-1", "x"),
    };
    // The container is made private to its owner (0700), so recovery may sweep through it; the
    // work-container test shows that a container open to others is kept.
    fs::permissions(workContainerOf(vst3Folder), fs::perms::owner_all);

    // recover() is given the downloads folder here, so downloads are swept as well.
    const auto recovery = installer().recover(downloads);

    // A default Recovery, so nothing was left unresolved and nothing was postponed.
    EXPECT_EQ(recovery, PackageInstaller::Recovery{});
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
    // The emptied work container goes as well.
    EXPECT_FALSE(fs::exists(workContainerOf(vst3Folder)));
    EXPECT_EQ(treeListing(home.home() / "Plug-Ins"), plugIns);
    EXPECT_EQ(readFile(folders.receipts() / "sample.json"), receipt);
    expectStagingEmpty();
}

// A folder's sync that fails with the disk's error fails the operation like any other failure, before
// or at its commit: everything is taken back, and the error is told; the next start finishes the way back.
TEST_F(PackageInstallerTest, AFolderSyncThatFailsTakesTheOperationBack)
{
    const auto vst3Folder = folderOf(PluginFormat::vst3());
    installSampleRelease();
    // The Info.plist bytes and the receipt bytes, taken before and after each failure.
    const auto state = [&] {
        return std::vector<std::string>{readFile(vst3Folder / "Sample.vst3/Contents/Info.plist"),
                                        readFile(folders.receipts() / "sample.json")};
    };
    const auto plugIns = treeListing(home.home() / "Plug-Ins");
    const auto before = state();
    struct Case {
        const char* title;
        fs::path failing;
        bool uninstalls;
    };
    // Each of the two folders fails its sync, both in an update and in an uninstall.
    const std::vector<Case> cases{
        {"a plug-in folder, updating", vst3Folder, false},
        {"the receipts' folder, updating", folders.receipts(), false},
        {"a plug-in folder, uninstalling", vst3Folder, true},
        {"the receipts' folder, uninstalling", folders.receipts(), true},
    };
    const auto package = sampleRelease("2.0");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        const auto& failing = testCase.failing;
        std::optional<fs::filesystem_error> error;
        {
            // EIO only for a folder sync of the failing path; every other call goes through.
            const SystemCallFaults faults([&](detail::SystemCall call, const fs::path& path, const fs::path&) {
                return call == detail::SystemCall::syncFolder && path == failing ? EIO : 0;
            });
            error = filesystemErrorOf([&] {
                if (testCase.uninstalls)
                    installer().uninstall("sample");
                else
                    installer().install(package.path, productOf("sample", "Sample"), sampleComponents("2.0"));
            });
        }
        ASSERT_TRUE(error);
        // The operation throws the injected I/O error, naming the folder that could not be synced.
        EXPECT_EQ(error->code(), std::errc::io_error);
        EXPECT_EQ(error->path1(), failing);
        // The operation was taken back: plug-ins and receipt are as before.
        EXPECT_EQ(treeListing(home.home() / "Plug-Ins"), plugIns);
        EXPECT_EQ(state(), before);
        // A way back whose folder could not be synced either is not done: its record waits for a start
        // whose syncs go through.
        const bool isKept = !InstallJournal(ReceiptStore(folders.receipts())).pendingProducts().empty();
        // The test expects the record to stay only when the failing folder is the plug-in folder.
        EXPECT_EQ(isKept, failing == vst3Folder);
        // With the injected failure gone, recovery finishes whatever was left.
        installer().recover();
        EXPECT_EQ(treeListing(home.home() / "Plug-Ins"), plugIns);
        EXPECT_EQ(state(), before);
        EXPECT_THAT(InstallJournal(ReceiptStore(folders.receipts())).pendingProducts(), IsEmpty());
        // No bundle stays in the Trash, if it exists at all.
        EXPECT_TRUE(!fs::exists(trashFiles()) || fs::is_empty(trashFiles()));
        expectStagingEmpty();
    }
}

// A folder mounted a second time (a bind mount) has the device number of the first, and yet a rename
// between the two fails with EXDEV: the install stages beside the folder, as on another file system.
TEST_F(PackageInstallerTest, InstallsUpdatesAndUninstallsThroughAnotherMountOfTheSameFileSystem)
{
    // Stands for a second mount: every rename that crosses the boundary of this folder fails with
    // EXDEV.
    const auto bound = home.home() / "Bound";
    const auto vst3Folder = bound / "VST3";
    locations.setFolder(vst3Folder, PluginFormat::vst3());
    const auto container = workContainerOf(vst3Folder);
    std::mutex mutex;
    std::set<unsigned> containerModes;
    // Records the container's mode each time something is renamed into it, under a mutex in case
    // calls come from several threads.
    const SystemCallFaults faults([&](detail::SystemCall call, const fs::path& from, const fs::path& to) {
        if (call != detail::SystemCall::rename)
            return 0;
        if (SystemCallFaults::isWithin(to, container)) {
            struct stat info { };
            const std::lock_guard lock(mutex);
            // 0 stands for a container that does not exist at the moment of the rename.
            containerModes.insert(::lstat(container.c_str(), &info) == 0 ? info.st_mode & 07777 : 0);
        }
        // EXDEV only when exactly one of the two paths lies inside the bound folder.
        return SystemCallFaults::isWithin(from, bound) != SystemCallFaults::isWithin(to, bound) ? EXDEV : 0;
    });

    const auto product = productOf("sample", "Sample");
    // A fresh install of 1.0 and then an update to 2.0, both through the bound folder.
    for (const char* version : {"1.0", "2.0"}) {
        SCOPED_TRACE(version);
        const auto receipt = installer().install(sampleRelease(version).path, product, sampleComponents(version));
        EXPECT_EQ(receipt.items.at(0).path, (vst3Folder / "Sample.vst3").string());
        EXPECT_EQ(readFile(vst3Folder / "Sample.vst3/Contents/x86_64-linux/Sample.so"), std::string("vst3 ") + version);
        EXPECT_EQ(readFile(folderOf(PluginFormat::clap()) / "Sample.clap"), std::string("clap ") + version);
        // The container is removed after each operation.
        EXPECT_FALSE(fs::exists(container));
        expectStagingEmpty();
    }
    // Every rename into the container saw it private to its owner.
    EXPECT_EQ(containerModes, std::set<unsigned>{0700}) << "staged in a private folder";
    installer().uninstall("sample");
    EXPECT_THAT(treeListing(vst3Folder), IsEmpty());
    // The home trash is out of a rename's reach: the Trash at the top of the mount takes the bundle.
    const auto boundTrash = bound / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(readFile(boundTrash / "files/Sample.vst3/Contents/x86_64-linux/Sample.so"), "vst3 2.0");
    // The trashinfo Path is relative to the top of the bound folder.
    EXPECT_THAT(readFile(boundTrash / "info/Sample.vst3.trashinfo"), HasSubstr("\nPath=VST3/Sample.vst3\n"));
}

// A work container that is not a private folder of this user's own (a link planted to another folder, a
// folder open to others or another user's) is neither written nor swept through: the install fails
// with a clear error, and what is there stays.
TEST_F(PackageInstallerTest, AWorkContainerThatIsNotPrivateIsNeitherUsedNorSwept)
{
    const auto bound = home.home() / "Bound";
    const auto vst3Folder = bound / "VST3";
    locations.setFolder(vst3Folder, PluginFormat::vst3());
    fs::create_directories(vst3Folder);
    // A folder outside the plug-in folders, whose leftover a sweep through a link would remove.
    const auto victim = home.home() / "Victim";
    const auto name = ".virodo-staging-" + std::to_string(::getuid());
    home.write(operationLockFile(), "");
    // Every place a container may go: the guarded folder above, then the plug-in folder.
    std::vector<fs::path> places{vst3Folder / name};
    // For anyone but root the guarded folder above comes first, so both places are tried and both
    // planted.
    if (::getuid() != 0)
        places.insert(places.begin(), bound / name);
    // A work folder's file inside a container, used to see whether a sweep went through it.
    const auto leftover = [](const fs::path& folder) {
        return folder / "6F9619FF-8B86-D011-B42D-00C04FC964FF/staged-1";
    };
    struct Case {
        const char* title;
        std::function<void(const fs::path&)> plant;
        bool needsRoot = false;
    };
    // Each way a container can fail to be private: a link, open permissions, another owner, or a
    // file.
    const std::vector<Case> cases{
        {"a link to another folder",
         [&](const fs::path& place) {
             home.write(leftover(victim), "the victim's");
             // The link points to the folder holding the victim's leftover.
             fs::create_directory_symlink(victim, place);
         }},
        {"a folder open to others",
         [&](const fs::path& place) {
             home.write(leftover(place), "x");
             // 0750: the group can read and enter.
             fs::permissions(place, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         }},
        {"another user's folder",
         [&](const fs::path& place) {
             home.write(leftover(place), "x");
             fs::permissions(place, fs::perms::owner_all);
             // Owned by another uid, which only root can arrange.
             EXPECT_EQ(::chown(place.c_str(), 65534, 65534), 0);
         },
         true},
        {"a file", [&](const fs::path& place) { home.write(place, "a file"); }},
    };
    // Forces staging beside the plug-in folder, as on another file system.
    const SystemCallFaults faults([&](detail::SystemCall call, const fs::path& from, const fs::path& to) {
        const bool crosses = SystemCallFaults::isWithin(from, bound) != SystemCallFaults::isWithin(to, bound);
        return call == detail::SystemCall::rename && crosses ? EXDEV : 0;
    });
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        // Without root, the ownership case cannot be set up.
        if (testCase.needsRoot && ::geteuid() != 0) {
            GTEST_LOG_(INFO) << "not root: no other user's folder can be made";
            continue;
        }
        for (const auto& place : places)
            testCase.plant(place);
        const auto planted = treeListing(home.home());

        // Recovery runs first: it must not sweep through the planted containers either.
        installer().recover();
        const auto failure = thrownBy<InstallError>([&] {
            installer().install(sampleRelease("1.0").path, productOf("sample", "Sample"), sampleComponents("1.0"));
        });

        // The error names the container in the plug-in folder, the last place tried.
        EXPECT_EQ(failure, InstallError::unsafeWorkFolder((vst3Folder / name).string()));
        // Neither recovery nor the install changed anything under the home.
        EXPECT_EQ(treeListing(home.home()), planted);
        EXPECT_FALSE(ReceiptStore(folders.receipts()).receipt("sample"));
        EXPECT_THAT(InstallJournal(ReceiptStore(folders.receipts())).pendingProducts(), IsEmpty());
        expectStagingEmpty();
        // Both places and the victim folder are cleared before the next case.
        for (const auto& place : places)
            fs::remove_all(place);
        fs::remove_all(victim);
    }
    // For anyone but root, a link in the place above makes the install fall back to the plug-in
    // folder's own container.
    if (::getuid() != 0) {
        SCOPED_TRACE("the plug-in folder itself once the place above is taken");
        fs::create_directory_symlink(home.home(), bound / name);
        installer().install(sampleRelease("1.0").path, productOf("sample", "Sample"), sampleComponents("1.0"));
        EXPECT_EQ(readFile(vst3Folder / "Sample.vst3/Contents/x86_64-linux/Sample.so"), "vst3 1.0");
        // The planted link is left as it was.
        EXPECT_TRUE(fs::is_symlink(bound / name));
    }
}

// Holds the operations' lock through an open file description of its own, as another copy of the
// application would.
class OtherProcessLock {
public:
    // A file description of its own, so flock, which locks per open file description, conflicts
    // with the installer's lock even inside this process.
    explicit OtherProcessLock(const fs::path& file) : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // A non-blocking exclusive lock, expected to be granted at once.
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor releases the lock.
    ~OtherProcessLock() { ::close(m_fd); }
    OtherProcessLock(const OtherProcessLock&) = delete;
    OtherProcessLock& operator=(const OtherProcessLock&) = delete;

    // Whether another copy could take the lock now.
    static bool isFree(const fs::path& file)
    {
        // A fresh open gives a new file description, so flock tests the lock as another process
        // would; a file that does not exist counts as not free.
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        // Only a lock granted on the spot counts as free; closing the descriptor gives it back.
        const bool isFree = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return isFree;
    }

private:
    // The descriptor that holds the lock for this object's life.
    int m_fd;
};

// While another process installs, updates or uninstalls, this one neither starts an operation nor takes
// back or sweeps the other's; its recovery waits for the first operation it then runs alone.
TEST_F(PackageInstallerTest, OneProcessAtATimeChangesPlugIns)
{
    // Release 1.0 is installed, so a refused update can be checked against it.
    const auto installed = installSampleRelease();
    const auto lockFile = operationLockFile();
    // A work folder in staging, left by the other process's work.
    const auto unpacked = home.write(folders.staging() / "3F2504E0-4F89-11D3-9A0C-0305E82C3301/package/x", "unpacked");
    // A finished download, which a recovery inside an operation does not sweep.
    const auto download = home.write(folders.downloads() / "sample-0A1B2C3D.zip", "downloading");
    const auto update = [&] {
        installer().install(sampleRelease("2.0").path, productOf("sample", "Sample"), sampleComponents("2.0"));
    };
    {
        // The lock is held by the other owner only inside this block.
        const OtherProcessLock other(lockFile);

        // Update and uninstall are both refused as busy, and recovery is postponed.
        EXPECT_EQ(thrownBy<InstallError>(update), InstallError::busy());
        EXPECT_EQ(thrownBy<InstallError>([&] { installer().uninstall("sample"); }), InstallError::busy());
        EXPECT_TRUE(installer().recover(folders.downloads()).isPostponed);

        // Nothing changed while the lock was held elsewhere.
        EXPECT_EQ(installedState(), installed);
        EXPECT_TRUE(fs::exists(unpacked)) << "the other process's work";
        EXPECT_TRUE(fs::exists(download));
    }

    // The first operation once the lock is free runs recovery first: the staging leftover goes,
    // the download stays.
    update();
    EXPECT_FALSE(fs::exists(unpacked)) << "recovered before the first operation";
    EXPECT_TRUE(fs::exists(download)) << "a download may belong to a job of this process";

    // The lambdas handed to the hook capture nothing, so what they read is kept in statics.
    static fs::path s_lockFile;
    static std::atomic<int> s_whileTaken;
    s_lockFile = lockFile;
    s_whileTaken = 0;
    // At every crash point, the lock must be held, and each hit is counted.
    detail::setCrashPointHook([] {
        if (OtherProcessLock::isFree(s_lockFile))
            ADD_FAILURE() << "the lock was free amid an operation";
        ++s_whileTaken;
    });
    // An uninstall and an update, each passing crash points while holding the lock.
    installer().uninstall("sample");
    update();
    detail::setCrashPointHook(nullptr);
    // Nor does a recovery asked for amid an operation of this process's own look at anything.
    static const PackageInstaller* s_recovering;
    static std::optional<bool> s_isPostponed;
    const auto recovering = installer();
    s_recovering = &recovering;
    s_isPostponed.reset();
    // Calls recovery once, at the first crash point, and keeps whether it was postponed.
    detail::setCrashPointHook([] {
        if (!s_isPostponed)
            s_isPostponed = s_recovering->recover().isPostponed;
    });
    installer().uninstall("sample");
    detail::setCrashPointHook(nullptr);
    // The inner recovery was postponed.
    EXPECT_EQ(s_isPostponed, true);
    EXPECT_FALSE(ReceiptStore(folders.receipts()).receipt("sample")) << "the uninstall went on";
    update();
    // The hook ran at least once, so the lock checks above actually happened.
    EXPECT_GT(s_whileTaken, 0);
    // After all operations the lock is free again.
    EXPECT_TRUE(OtherProcessLock::isFree(lockFile));
}

// Folders an operation makes on first use (the plug-in folders, the records' folder) are synced into
// their parents before anything relies on them.
TEST_F(PackageInstallerTest, FoldersMadeOnFirstUseAreSyncedIntoTheirParents)
{
    // Records every folder sync while it lives.
    const testing::FolderSyncLog log;

    installSampleRelease();

    const auto synced = log.synced();
    // Each of these three folders must appear among the synced ones.
    for (const auto& parent : {home.home(), home.home() / "Plug-Ins", folders.receipts()})
        EXPECT_THAT(synced, ::testing::Contains(parent));
}

// A record is a file anyone could have edited or a failing disk cut short: one that does not decode, or
// that names anything but a bundle in a plug-in folder and work folders in the application's staging
// places, is set aside untouched, moves nothing, and keeps every work folder from the sweep.
TEST_F(PackageInstallerTest, ARecordThatCannotBeTrustedIsSetAsideAndMovesNothing)
{
    // Sample is installed, so its bundles are what a forged record might move.
    installSampleRelease();
    const auto vst3Folder = folderOf(PluginFormat::vst3());
    // A work folder in staging that several forged records name.
    const auto work = folders.staging() / "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The container beside the plug-in folders, for users other than root.
    const auto container = home.home() / "Plug-Ins" / (".virodo-staging-" + std::to_string(::getuid()));
    const auto victim = home.home() / "Documents/victim";
    const auto victimFile = victim / "notes.txt";
    // A receipt of "other" holding one VST3 bundle path, for the forged install record.
    const InstallReceipt receipt{
        "other", "Other", "1.0", currentTime(), {{PluginFormat::vst3(), (vst3Folder / "Other.vst3").string()}}};
    // An uninstall of "other", which has no receipt: committed, so that recovery would finish it.
    const auto uninstallOf = [&](std::vector<PendingOperation::Move> removed, std::vector<std::string> workFolders) {
        return PendingOperation{.productId = "other",
                                .fromVersion = "1.0",
                                .removed = std::move(removed),
                                .workFolders = std::move(workFolders)};
    };
    // A move that sets an item aside, keyed by the item's file identity.
    const auto removing = [&](const fs::path& item, const fs::path& setAside) {
        return PendingOperation::Move{item.string(), {}, setAside.string(), FileIdentity::of(item)};
    };
    struct RecordCase {
        const char* title;
        std::function<std::optional<PendingOperation>()> record; // nothing: a record cut short
    };
    // Each record must be set aside, leave every file alone and report "other" as unresolved.
    const std::vector<RecordCase> cases{
        {"cut short", [] { return std::nullopt; }},
        {"a work folder outside the staging places", [&] { return uninstallOf({}, {victim.string()}); }},
        {"a work folder in a container of that name elsewhere",
         [&] {
             // A container of the right name, but in the tmp folder rather than beside a plug-in
             // folder.
             return uninstallOf({}, {(home.tmp() / (".virodo-staging-" + std::to_string(::getuid())) / "W").string()});
         }},
        {"an outside file with its identity",
         [&] { return uninstallOf({removing(victimFile, work / "removed-1")}, {work.string()}); }},
        {"an item reached through \"..\"",
         [&] {
             // The "../.." path reaches the victim folder from the plug-in folder.
             return uninstallOf({removing(vst3Folder / "../../Documents/victim", work / "removed-1")}, {work.string()});
         }},
        {"a set-aside place outside its work folders",
         [&] { return uninstallOf({removing(vst3Folder / "Sample.vst3", victim / "removed-1")}, {work.string()}); }},
        {"an outside bundle staged for a committed install",
         [&] {
             // A committed install, with a saved receipt, whose placed item is the victim folder.
             ReceiptStore(folders.receipts()).save(receipt);
             return PendingOperation{.productId = "other",
                                     .toVersion = "1.0",
                                     .receipt = receipt,
                                     .placed = {{receipt.items[0].path, victim.string(), (work / "replaced-1").string(),
                                                 std::nullopt, FileIdentity::of(victim)}},
                                     .workFolders = {work.string()}};
         }},
    };
    const auto bundles = treeListing(vst3Folder);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        home.write(victimFile, "the user's own");
        // Leftovers in a work folder and in the container, which the sweep must keep.
        const auto leftovers = {home.write(work / "replaced-1/x", "old"), home.write(container / "W/staged-1", "old")};
        const auto record = folders.receipts() / "Pending/other.json";
        // Saves the forged operation, or writes cut-short JSON for the first case.
        if (const auto operation = testCase.record())
            InstallJournal(ReceiptStore(folders.receipts())).save(*operation);
        else
            home.write(record, "{\"productId\": \"oth");
        // The record's bytes, to compare with the copy that was set aside.
        const auto saved = readFile(record);
        const testing::LogCapture log;

        const auto recovery = installer().recover();

        // Recovery reports "other" as unresolved.
        EXPECT_EQ(recovery.unresolved, std::vector<std::string>{"other"});
        EXPECT_EQ(readFile(victimFile), "the user's own");
        for (const auto& leftover : leftovers)
            EXPECT_EQ(readFile(leftover), "old") << leftover;
        EXPECT_EQ(treeListing(vst3Folder), bundles);
        // The record no longer sits under its own name; a single file in its folder holds the same
        // bytes.
        EXPECT_FALSE(fs::exists(record));
        const auto records = treeListing(record.parent_path());
        ASSERT_EQ(records.size(), 1u);
        // A listing entry is the name, a space, then the mode, so the name is cut at the first
        // space.
        EXPECT_EQ(readFile(record.parent_path() / records[0].substr(0, records[0].find(' '))), saved);
        EXPECT_EQ(std::ranges::count_if(log.messages(),
                                        [](const std::string& line) {
                                            return line.find("Set aside the operation record") != std::string::npos;
                                        }),
                  1);
        const InstallScanner scanner{locations, ReceiptStore(folders.receipts()), home.home()};
        // The scanner shows "other" as being repaired.
        EXPECT_TRUE(scanner.scan(productOf("other", "Other")).value_or(InstalledProduct{}).isBeingRepaired);

        // Clears the record, container, receipt and victim before the next case.
        fs::remove_all(record.parent_path());
        fs::remove_all(container);
        ReceiptStore(folders.receipts()).removeReceipt("other");
        fs::remove_all(victim);
    }
}

// A records' folder that cannot be listed may hold the record of any work folder: none is swept.
TEST_F(PackageInstallerTest, AnUnlistableRecordsFolderKeepsEveryWorkFolder)
{
    installSampleRelease();
    const auto leftover = home.write(folders.staging() / "6F9619FF-8B86-D011-B42D-00C04FC964FF/replaced-1", "old");
    fs::remove_all(folders.receipts() / "Pending");
    // A file where the Pending folder should be, so the records cannot be listed.
    home.write(folders.receipts() / "Pending", "a file where the records' folder should be");

    installer().recover();

    // The staging leftover is kept.
    EXPECT_EQ(readFile(leftover), "old");
}

// A release without a format the last one had: its bundle goes, as the installer is told to discard.
TEST_F(PackageInstallerTest, ABundleOfAFormatTurnedOffIsDiscardedAfterTheUpdate)
{
    // The same update once with Trash and once with deletion.
    for (const bool movesToTrash : {true, false}) {
        SCOPED_TRACE(movesToTrash ? "to the Trash" : "deleted");
        const std::string stem = movesToTrash ? "Trashed" : "Deleted";
        const auto product = productOf(movesToTrash ? "trashed" : "deleted", stem);
        const auto release = releaseOf("1.0", {vst3(stem + ".vst3"), clap(stem + ".clap")});
        const auto dropped = folderOf(PluginFormat::clap()) / (stem + ".clap");
        installer().install(sampleRelease("1.0", stem).path, product, release);
        auto updater = installer();
        // Decides whether a dropped item goes to the Trash or is deleted.
        updater.movesToTrash = movesToTrash;
        // CLAP is turned off for the update, so 2.0 drops the CLAP file.
        updater.locations.setEnabled(false, PluginFormat::clap());

        const auto receipt = updater.install(sampleRelease("2.0", stem).path, product, release);

        ASSERT_EQ(receipt.items.size(), 1u);
        EXPECT_EQ(receipt.items[0].format, PluginFormat::vst3());
        // symlink_status, so not even a dangling link is left at the old path.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dropped)));
        if (movesToTrash) {
            EXPECT_EQ(readFile(trashFiles() / dropped.filename()), "clap 1.0");
            const auto info = readFile(home.dataHome() / "Trash/info" / (dropped.filename().string() + ".trashinfo"));
            // The trashinfo holds the absolute path and a date-time stamp.
            EXPECT_THAT(info,
                        MatchesRegex("\\[Trash Info\\]\nPath=" + dropped.string()
                                     + "\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\n"));
        } else {
            EXPECT_FALSE(fs::exists(trashFiles() / dropped.filename()));
        }
        expectStagingEmpty();
    }
}

TEST_F(PackageInstallerTest, ADroppedItemThatCannotBeDiscardedStaysAndLeavesATrace)
{
    const auto product = productOf("sample", "Sample");
    const auto release = releaseOf("1.0", {vst3("Sample.vst3"), clap("Sample.clap")});
    const auto dropped = folderOf(PluginFormat::clap()) / "Sample.clap";
    installer().install(sampleRelease("1.0").path, product, release);
    // A file where the Trash folder should be, so moving anything to the Trash fails.
    home.write(home.dataHome() / "Trash", "a file where the Trash should be");
    auto updater = installer();
    updater.locations.setEnabled(false, PluginFormat::clap());
    const testing::LogCapture log;
    std::vector<InstalledItem> leftBehind;

    // {} is a default cancellation token; leftBehind collects the items that could not be
    // discarded.
    const auto receipt = updater.install(sampleRelease("2.0").path, product, release, {}, &leftBehind);

    ASSERT_EQ(receipt.items.size(), 1u);
    // The dropped CLAP file stays with its 1.0 content.
    EXPECT_EQ(readFile(dropped), "clap 1.0");
    // Exactly one message is logged: the discard failure.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0],
                ::testing::StartsWith("virodo.core.packageinstaller: Could not discard " + dropped.string()
                                      + ", which the new release no longer has: "));
    ASSERT_EQ(leftBehind.size(), 1u);
    EXPECT_EQ(leftBehind[0].path, dropped.string());
    EXPECT_EQ(leftBehind[0].format, PluginFormat::clap());
    expectStagingEmpty();

    // Named by no receipt and by no release of the product, the item still shows as a copy of it.
    InstallScanner scanner{updater.locations, updater.receipts, home.home()};
    auto renamed = productOf("sample", "Sample");
    renamed.latestRelease = releaseOf("2.0", {vst3("Sample.vst3")});
    // Without leftBehind the scanner sees no other copy.
    EXPECT_THAT(scanner.scan(renamed)->otherCopies, IsEmpty());
    scanner.leftBehind["sample"] = leftBehind;
    const auto scanned = scanner.scan(renamed);
    // Given leftBehind, the scanner reports the dropped file as another copy of the product.
    ASSERT_EQ(scanned->otherCopies.size(), 1u);
    EXPECT_EQ(scanned->otherCopies[0].path, dropped.string());
}

// The format's folder now names the same place another way: the fresh bundle is no dropped old item.
TEST_F(PackageInstallerTest, AFolderThatBecameAnAliasOfTheOldOneKeepsTheFreshBundle)
{
    const auto oldFolder = folderOf(PluginFormat::vst3());
    fs::create_directories(oldFolder);
    // A link in the home that names the old VST3 folder.
    fs::create_directory_symlink(oldFolder, home.home() / "VST3 Alias");
    // Two spellings of the old folder: through the link, and through "..".
    const std::vector<std::pair<const char*, fs::path>> aliases{
        {"a link to the old folder", home.home() / "VST3 Alias"},
        {"another spelling of the old folder", home.home() / "Plug-Ins/../Plug-Ins/vst3"},
    };
    const auto release = releaseOf("1.0", {vst3("Sample.vst3")});
    for (const auto& [title, alias] : aliases) {
        SCOPED_TRACE(title);
        // Installs 1.0 under the old spelling.
        installer().install(sampleRelease("1.0").path, productOf("sample", "Sample"), release);
        auto moved = installer();
        moved.locations.setFolder(alias, PluginFormat::vst3());

        const auto receipt = moved.install(sampleRelease("2.0").path, productOf("sample", "Sample"), release);

        // The receipt names the standardized alias path, while the bytes land in the old folder.
        EXPECT_EQ(receipt.items.at(0).path, (standardizedPath(alias) / "Sample.vst3").string());
        EXPECT_EQ(readFile(oldFolder / "Sample.vst3/Contents/x86_64-linux/Sample.so"), "vst3 2.0");
        // No Trash means the fresh bundle was not discarded as a dropped old item.
        EXPECT_FALSE(fs::exists(home.dataHome() / "Trash"));
        expectStagingEmpty();
    }
}

TEST_F(PackageInstallerTest, UninstallDiscardsTheItemsThatAreLeftAndThenTheReceipt)
{
    // Once with Trash and with a CLAP file deleted by the user first, once with deletion.
    for (const bool movesToTrash : {true, false}) {
        SCOPED_TRACE(movesToTrash ? "to the Trash, one item deleted by the user" : "deleted");
        const std::string stem = movesToTrash ? "Trashed" : "Deleted";
        const auto product = productOf(movesToTrash ? "trashed" : "deleted", stem);
        const auto receipt = installer().install(sampleRelease("1.0", stem).path, product,
                                                 releaseOf("1.0", {vst3(stem + ".vst3"), clap(stem + ".clap")}));
        const fs::path bundle = receipt.items.at(0).path;
        const fs::path clapFile = receipt.items.at(1).path;
        const auto contents = treeListing(bundle);
        // The user removed the CLAP file; the uninstall must still succeed.
        if (movesToTrash)
            fs::remove(clapFile);
        auto uninstaller = installer();
        uninstaller.movesToTrash = movesToTrash;

        uninstaller.uninstall(product.id);

        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_FALSE(fs::exists(clapFile));
        EXPECT_FALSE(ReceiptStore(folders.receipts()).receipt(product.id));
        if (movesToTrash) {
            // The trashed bundle keeps its contents.
            EXPECT_EQ(treeListing(trashFiles() / bundle.filename()), contents);
            EXPECT_THAT(readFile(home.dataHome() / "Trash/info" / (bundle.filename().string() + ".trashinfo")),
                        HasSubstr("\nPath=" + bundle.string() + "\n"));
            // Nothing is trashed for the item that was already gone.
            EXPECT_FALSE(fs::exists(trashFiles() / clapFile.filename()));
        } else {
            EXPECT_FALSE(fs::exists(trashFiles() / bundle.filename()));
        }
    }
}

// Settings keep a folder as it was given; the receipt must still name paths the uninstall accepts.
TEST_F(PackageInstallerTest, AFolderSpelledWithDotsIsRecordedStandardizedAndUninstalls)
{
    const auto plugins = home.home() / "plugins";
    // A single dot, a detour through "other", and a trailing separator: all name plugins/VST3.
    for (const auto& spelling :
         {plugins / "." / "VST3", plugins / "other" / ".." / "VST3" / "", plugins / "." / ".." / "plugins" / "VST3"}) {
        SCOPED_TRACE(spelling);
        auto spelled = installer();
        spelled.locations.setFolder(spelling, PluginFormat::vst3());
        // "other" exists, so "other/.." resolves on disk too.
        fs::create_directories(plugins / "other");

        const auto receipt = spelled.install(sampleRelease("1.0").path, productOf("sample", "Sample"),
                                             releaseOf("1.0", {vst3("Sample.vst3")}));

        // The receipt records the standardized path.
        EXPECT_EQ(receipt.items.at(0).path, (plugins / "VST3" / "Sample.vst3").string());
        EXPECT_TRUE(fs::is_directory(plugins / "VST3" / "Sample.vst3"));
        // The uninstall accepts that path and removes the bundle and the receipt.
        spelled.uninstall("sample");
        EXPECT_FALSE(fs::exists(plugins / "VST3" / "Sample.vst3"));
        EXPECT_FALSE(ReceiptStore(folders.receipts()).receipt("sample"));
    }
}

TEST_F(PackageInstallerTest, UninstallWithoutAReceiptIsNotInstalled)
{
    // A file under an identifier the rule refuses is never read.
    home.write(folders.receipts() / "Not_Valid.json",
               R"({"productId":"Not_Valid","productName":"x","version":"1",)"
               R"("installedAt":"2024-01-01T00:00:00Z","items":[]})");
    // A receipt that is not valid JSON.
    home.write(folders.receipts() / "broken.json", "{");
    // A number beyond every double, under a key the receipt does not know.
    home.write(folders.receipts() / "huge.json",
               R"({"productId":"huge","productName":"x","version":"1","installedAt":"2024-01-01T00:00:00Z",)"
               R"("items":[],"size":1e400})");
    // No file, a refused identifier, a path, broken JSON and an oversized number: each reads as
    // not installed.
    for (const auto* productId : {"absent", "Not_Valid", "../Receipts/absent", "broken", "huge"}) {
        SCOPED_TRACE(productId);
        EXPECT_EQ(thrownBy<InstallError>([&] { installer().uninstall(productId); }), InstallError::notInstalled());
    }
    // The refused identifier's file stays.
    EXPECT_TRUE(fs::exists(folders.receipts() / "Not_Valid.json"));
}

// A receipt is a file anyone could edit: it may not make the application remove what it never placed.
TEST_F(PackageInstallerTest, ReceiptPathsThatCannotBeBundlesAreNeverRemoved)
{
    // A bundle and a file outside the plug-in folders, which forged receipt items name.
    const auto victim = home.root() / "victim";
    home.write(victim / "Victim.vst3/Contents/Info.plist", "victim");
    home.write(victim / "Victim.vst", "victim");
    const auto vst3Folder = folderOf(PluginFormat::vst3());
    // Each item has a path that cannot be a bundle placed by the installer.
    const std::vector<std::pair<const char*, InstalledItem>> untrusted{
        {"a relative path", {PluginFormat::vst3(), "victim/Victim.vst3"}},
        {"a parent reference", {PluginFormat::vst3(), (vst3Folder / "../../../victim/Victim.vst3").string()}},
        {"another extension", {PluginFormat::vst3(), (victim / "Victim.vst").string()}},
        {"a format without bundles", {PluginFormat("lv2"), (victim / "Victim.vst3").string()}},
    };
    ReceiptStore receipts(folders.receipts());
    const auto package = sampleRelease("1.0");
    for (const auto& [title, item] : untrusted) {
        SCOPED_TRACE(title);
        const auto good =
            installer().install(package.path, productOf("sample", "Sample"), releaseOf("1.0", {vst3("Sample.vst3")}));
        // The genuine receipt plus one forged item.
        auto forged = good;
        forged.items.push_back(item);
        receipts.save(forged);
        const auto before = treeListing(home.root());

        // The uninstall fails before removing anything.
        const auto error = filesystemErrorOf([&] { installer().uninstall("sample"); });

        ASSERT_TRUE(error);
        // The error is invalid_argument and names the forged path.
        EXPECT_EQ(error->code(), std::errc::invalid_argument);
        EXPECT_EQ(error->path1(), fs::path(item.path));
        EXPECT_EQ(treeListing(home.root()), before) << "something was removed";

        // Nor does an update discard it as an item the new release dropped.
        installer().install(package.path, productOf("sample", "Sample"), releaseOf("1.0", {vst3("Sample.vst3")}));
        EXPECT_TRUE(fs::exists(victim / "Victim.vst3/Contents/Info.plist"));
        EXPECT_TRUE(fs::exists(victim / "Victim.vst"));
        // Neither victim is discarded, nor trashed.
        EXPECT_FALSE(fs::exists(home.dataHome() / "Trash"));
    }
}

// Jobs of different products run at once; placing, saving and discarding never interleave. Both
// products place the same file here, which only one job at a time can do without failing.
TEST_F(PackageInstallerTest, ConcurrentInstallsOfDifferentProductsBothSucceed)
{
    // Each product's own VST3 bundle plus a CLAP file with the same name for both.
    const auto packageOf = [&](const std::string& stem, const std::string& version) {
        return write(PackageBuilder()
                         .addBundle(stem + ".vst3", plist("com.quillmoor." + stem, version))
                         .addFile("Shared.clap", stem + " " + version));
    };
    // Three rounds, each updating the products from the round before.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const auto version = std::to_string(round) + ".0";
        const std::vector<std::string> stems{"Alpha", "Beta"};
        std::vector<Package> packages;
        packages.reserve(stems.size());
        for (const auto& stem : stems)
            packages.push_back(packageOf(stem, version));
        // Both threads wait at the latch, so the installs start together.
        std::latch start(2);
        // Each thread writes only its own slot, so no lock is needed.
        std::vector<std::string> failures(2);
        std::vector<std::thread> jobs;
        for (std::size_t i = 0; i < 2; ++i)
            jobs.emplace_back([&, i] {
                start.arrive_and_wait();
                failures[i] = failureOf([&] {
                    // "alpha" and "beta" are the product ids.
                    installer().install(packages[i].path, productOf(stems[i] == "Alpha" ? "alpha" : "beta", stems[i]),
                                        releaseOf(version, {vst3(stems[i] + ".vst3"), clap("Shared.clap")}));
                });
            });
        for (auto& job : jobs)
            job.join();

        // Both installs succeed.
        EXPECT_THAT(failures, ElementsAre("", ""));
        ReceiptStore receipts(folders.receipts());
        for (const auto& stem : stems) {
            const auto receipt = receipts.receipt(stem == "Alpha" ? "alpha" : "beta");
            ASSERT_TRUE(receipt);
            EXPECT_EQ(receipt->version, version);
            // Each receipt lists its bundle and the shared CLAP file.
            EXPECT_THAT(receipt->items,
                        ElementsAre(InstalledItem{PluginFormat::vst3(),
                                                  (folderOf(PluginFormat::vst3()) / (stem + ".vst3")).string(),
                                                  "com.quillmoor." + stem, version},
                                    InstalledItem{PluginFormat::clap(),
                                                  (folderOf(PluginFormat::clap()) / "Shared.clap").string(),
                                                  std::nullopt, version}));
        }
        // The shared file holds whichever job placed it last.
        EXPECT_THAT(treeListing(folderOf(PluginFormat::clap())),
                    ::testing::AnyOf(ElementsAre("Shared.clap 0644 =Alpha " + version),
                                     ElementsAre("Shared.clap 0644 =Beta " + version)));
        // Worked number: each bundle lists as folder, Contents and Info.plist, 3 lines, so two
        // bundles make 6.
        EXPECT_EQ(treeListing(folderOf(PluginFormat::vst3())).size(), 6u);
        // Staging is empty after both jobs.
        expectStagingEmpty();
    }
}

} // namespace
} // namespace virodo
