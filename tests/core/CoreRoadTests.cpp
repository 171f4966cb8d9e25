// The whole road of a product through the core, with real parts only: the account service on loopback,
// libcurl, real zip packages unpacked by bsdtar, and real folders and Trash in the temporary home.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/DivivuDedadi.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/PackageDownloader.h"
#include "VirodoCore/PackageInstaller.h"
#include "VirodoCore/Receipts.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/SessionStore.h"
#include "support/FakeAccountService.h"
#include "support/FileTree.h"
#include "support/Instants.h"
#include "support/PackageBuilder.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::FakeAccountService;
using ::testing::HasSubstr;
using testing::InfoPlist;
using ::testing::IsEmpty;
using testing::Package;
using testing::PackageBuilder;
using testing::readFile;
using testing::treeListing;

// Account and product identity shared by the fake service, the packages and the checks. The
// identifier is the one written into the VST3 Info.plist.
constexpr const char* kEmail = "marsh@harrier.example";
constexpr const char* kPassword = "reed bed at dusk";
constexpr const char* kProductId = "aurora-verb";
constexpr const char* kIdentifier = "com.quillmoor.aurora-verb";

// Linux bundles: a VST3 folder with its Info.plist and its library, and a CLAP that is one file
// without any Info.plist.
Package packageOf(const fs::path& path, const std::string& version)
{
    // The version is written into each bundle's code, so reading the installed files tells which
    // release is in place. Both code files are made executable.
    return PackageBuilder()
        .addBundle("Aurora Verb.vst3", InfoPlist{kIdentifier, version, "1", "14.0"},
                   {{"Contents/x86_64-linux/Aurora Verb.so", "vst3 code " + version, 0755}})
        .addFile("Aurora Verb.clap", "clap code " + version, 0755)
        .write(path);
}

Release releaseOf(const std::string& version, const Package& package)
{
    // Size and digest are taken from the package just written, so the download's verification
    // matches the real zip. Both components carry the same bundle identifier.
    return {version,
            testing::instant(2025, 4, 1),
            "14.0",
            "",
            static_cast<std::int64_t>(package.size),
            package.sha256,
            {{PluginFormat::vst3(), "Aurora Verb.vst3", kIdentifier},
             {PluginFormat::clap(), "Aurora Verb.clap", kIdentifier}}};
}

class CoreRoadTest : public testing::TempHomeTest {
protected:
    // Two real zip packages are built and served. The product's latest release is the newer one,
    // so installing 1.0.0 leaves an update pending.
    CoreRoadTest()
    {
        const auto first = packageOf(home.root() / "aurora-verb-1.0.0.zip", "1.0.0");
        const auto second = packageOf(home.root() / "aurora-verb-1.1.0.zip", "1.1.0");
        releases = {releaseOf("1.0.0", first), releaseOf("1.1.0", second)};
        Product product{kProductId,
                        "Aurora Verb",
                        "Shimmer",
                        "A reverb.",
                        "Reverb",
                        ProductStatus::available(),
                        ProductVirodo::paid(),
                        {PluginFormat::vst3(), PluginFormat::clap()}};
        product.latestRelease = releases.back();

        // The account is granted the product, which is why entitlements() below returns exactly
        // one item.
        service.addAccount(kEmail, kPassword, "Marsh Harrier");
        service.addProduct(product, releases);
        service.grant(kEmail, kProductId);
        // Each package file is registered under the product and version that downloadTicket asks
        // for.
        service.addPackageFile(kProductId, "1.0.0", first.path, {}, first.sha256);
        service.addPackageFile(kProductId, "1.1.0", second.path, {}, second.sha256);
    }

    // What the application does between a download ticket and a verified file in its downloads folder.
    fs::path downloadAndVerify(const DownloadTicket& ticket)
    {
        // The file is named by the ticket and placed in the application's downloads folder, which
        // must be empty again by the end of the test.
        auto file = folders.downloads() / ticket.fileName;
        std::vector<DownloadProgress> reports;
        // Every progress report is recorded, so the last one can be checked against the ticket's
        // size.
        PackageDownloader::download(ticket.url, file, ticket.size,
                                    [&reports](const DownloadProgress& progress) { reports.push_back(progress); });
        // The last report tells the whole file.
        EXPECT_EQ(reports.empty() ? DownloadProgress{} : reports.back(), (DownloadProgress{ticket.size, ticket.size}));
        // The downloaded file is checked against the ticket's size and SHA-256 before it is
        // installed.
        PackageDownloader::verify(file, ticket.size, ticket.sha256);
        return file;
    }

    const Release& release(const std::string& version) const
    {
        // There are only two releases, so any version other than the first one's selects the
        // latest.
        return version == releases.front().version ? releases.front() : releases.back();
    }

    // Per-user plug-in folders under the temporary home, where the standard locations put each
    // format.
    fs::path vst3Bundle() const { return home.home() / ".vst3/Aurora Verb.vst3"; }
    fs::path clapBundle() const { return home.home() / ".clap/Aurora Verb.clap"; }

    FakeAccountService service;
    std::vector<Release> releases;

    // The folders are read from the environment, which for this fixture is the temporary home.
    const RireriRevar folders = RireriRevar::fromEnvironment();
    // Machine-wide folders of a machine of its own, so that nothing installed on this one counts.
    const SystemFolders system{home.root() / "machine", [](const fs::path&) { return false; }};
    // Standard per-user locations under the temporary home, combined with the separate
    // machine-wide folders above.
    const InstallLocations locations = InstallLocations::standard(home.home(), system);
    const ReceiptStore receipts{folders.receipts()};
    const PackageInstaller installer{locations, receipts, folders.staging(), true, folders.dataHome()};
    const InstallScanner scanner{locations, receipts, home.home(), system};
    // The client talks to the fake service on loopback. Its session file is named by the
    // environment's storage key, so sessions for different servers stay apart.
    const ServerEnvironment environment = ServerEnvironment::custom(service.baseURL());
    DivivuDedadi client{environment,
                        std::make_shared<FileSessionStore>(folders.sessions() / (environment.storageKey() + ".json")),
                        HTTPSession{}};
};

TEST_F(CoreRoadTest, AProductGoesFromTheServiceIntoTheFoldersThroughAnUpdateAndIntoTheTrash)
{
    // Sign-in must succeed before the entitlement, catalogue and ticket calls that follow.
    ASSERT_EQ(client.signIn(kEmail, kPassword).email, kEmail);
    const auto entitlements = client.entitlements();
    ASSERT_EQ(entitlements.size(), 1u);
    EXPECT_EQ(entitlements.front().productId, kProductId);
    const auto catalogue = client.products();
    ASSERT_EQ(catalogue.size(), 1u);
    const auto& product = catalogue.front();

    // Install the older release, as a user holding back an update would.
    const auto ticket = client.downloadTicket(kProductId, "1.0.0");
    ASSERT_EQ(ticket.version, "1.0.0");
    auto download = downloadAndVerify(ticket);
    // Install takes the catalogue product and the matching release, whose component list decides
    // what is placed where.
    const auto receipt = installer.install(download, product, release(ticket.version));
    // The download is removed here as the application would do it, and the downloads folder is
    // checked to be empty after the update.
    fs::remove(download);

    EXPECT_EQ(receipt.version, "1.0.0");
    EXPECT_EQ(readFile(vst3Bundle() / "Contents/x86_64-linux/Aurora Verb.so"), "vst3 code 1.0.0");
    EXPECT_EQ(readFile(clapBundle()), "clap code 1.0.0");
    // The scan finds the product from its receipt and its bundles, keyed by product id.
    auto installed = scanner.scan(catalogue);
    ASSERT_EQ(installed.count(kProductId), 1u);
    EXPECT_EQ(installed.at(kProductId),
              (InstalledProduct{kProductId,
                                ticket.version,
                                {{PluginFormat::vst3(), vst3Bundle().string(), kIdentifier, "1.0.0"},
                                 {PluginFormat::clap(), clapBundle().string(), kIdentifier, "1.0.0"}},
                                {},
                                {},
                                true}));
    // The installed 1.0.0 is older than the catalogue's latest 1.1.0.
    EXPECT_TRUE(installed.at(kProductId).needsUpdate(product.latestRelease));

    // The update asks for no version and gets the latest one.
    const auto updateTicket = client.downloadTicket(kProductId, std::nullopt);
    ASSERT_EQ(updateTicket.version, "1.1.0");
    download = downloadAndVerify(updateTicket);
    // The update installs over the existing bundles and the existing receipt.
    const auto updated = installer.install(download, product, release(updateTicket.version));
    fs::remove(download);

    EXPECT_EQ(updated.version, "1.1.0");
    // The stored receipt now records the new version.
    EXPECT_EQ(receipts.receipt(kProductId)->version, "1.1.0");
    EXPECT_EQ(readFile(vst3Bundle() / "Contents/x86_64-linux/Aurora Verb.so"), "vst3 code 1.1.0");
    EXPECT_EQ(readFile(clapBundle()), "clap code 1.1.0");
    // The replaced bundles went with the work folder, not to the Trash, and nothing else is left behind.
    EXPECT_FALSE(fs::exists(folders.dataHome() / "Trash"));
    EXPECT_THAT(treeListing(folders.staging()), IsEmpty());
    EXPECT_THAT(treeListing(folders.downloads()), IsEmpty());
    // A new scan must see only the new copies, with no other copies left from 1.0.0.
    installed = scanner.scan(catalogue);
    ASSERT_EQ(installed.count(kProductId), 1u);
    EXPECT_EQ(installed.at(kProductId).version, "1.1.0");
    EXPECT_EQ(installed.at(kProductId).items.at(0).version, "1.1.0");
    EXPECT_THAT(installed.at(kProductId).otherCopies, IsEmpty());
    EXPECT_FALSE(installed.at(kProductId).needsUpdate(product.latestRelease));

    // The listing is taken before uninstalling, so that the copy in the Trash can be compared with
    // it entry for entry.
    const auto bundleContents = treeListing(vst3Bundle());
    // Uninstalling moves the bundles to the Trash and removes the receipt.
    installer.uninstall(kProductId);

    EXPECT_FALSE(fs::exists(vst3Bundle()));
    EXPECT_FALSE(fs::exists(clapBundle()));
    EXPECT_FALSE(receipts.receipt(kProductId));
    const auto trash = folders.dataHome() / "Trash";
    // The bundle keeps its name and its whole tree inside the Trash's files folder.
    EXPECT_EQ(treeListing(trash / "files/Aurora Verb.vst3"), bundleContents);
    EXPECT_EQ(readFile(trash / "files/Aurora Verb.clap"), "clap code 1.1.0");
    // The Trash keeps each item's place as an escaped path; only the space needs escaping here.
    const auto escaped = [](const fs::path& path) {
        std::string text;
        for (const char c : path.string())
            text += c == ' ' ? std::string("%20") : std::string(1, c);
        return text;
    };
    // The newlines around the expected line make it match a whole Path= line of the trashinfo
    // record, not just part of one.
    EXPECT_THAT(readFile(trash / "info/Aurora Verb.vst3.trashinfo"),
                HasSubstr("\nPath=" + escaped(vst3Bundle()) + "\n"));
    EXPECT_THAT(readFile(trash / "info/Aurora Verb.clap.trashinfo"),
                HasSubstr("\nPath=" + escaped(clapBundle()) + "\n"));
    // With the bundles gone and the receipt removed, the scan finds nothing.
    EXPECT_THAT(scanner.scan(catalogue), IsEmpty());
}

} // namespace
} // namespace virodo
