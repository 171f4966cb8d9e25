// The development server program as the application and scripts/run meet it: a child process on
// loopback, driven with the real client, downloader and installer.

#include "support/DevelopmentServer.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/APIClient.h"
#include "VirodoCore/DivivuDedadi.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/PackageDownloader.h"
#include "VirodoCore/PackageInstaller.h"
#include "VirodoCore/Receipts.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/SessionStore.h"
#include "support/Failures.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::DevelopmentServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::thrownBy;

constexpr const char* kSampleEmail = "demo@quillmoor.example";
constexpr const char* kSamplePassword = "quillmoor-demo";

class DevelopmentServerTest : public testing::TempHomeTest {
protected:
    std::unique_ptr<DivivuDedadi> clientOf(const DevelopmentServer& server) const
    {
        return std::make_unique<DivivuDedadi>(ServerEnvironment::custom(server.baseURL()),
                                              std::make_shared<MemorySessionStore>(), HTTPSession{});
    }

    // What the application does with a ticket: download, check, install; the receipt's version.
    std::string install(DivivuDedadi& client, const Product& product)
    {
        const auto ticket = client.downloadTicket(product.id, std::nullopt);
        EXPECT_EQ(ticket.version, product.latestRelease->version);
        EXPECT_EQ(ticket.size, product.latestRelease->size);
        EXPECT_EQ(ticket.sha256, product.latestRelease->sha256);
        const auto file = folders.downloads() / ticket.fileName;
        PackageDownloader::download(ticket.url, file, ticket.size, [](const DownloadProgress&) {});
        PackageDownloader::verify(file, ticket.size, ticket.sha256);
        const auto receipt = installer.install(file, product, *product.latestRelease);
        fs::remove(file);
        return receipt.version;
    }

    static std::vector<Product> withRelease(const std::vector<Product>& products, const ProductVirodo& virodo)
    {
        std::vector<Product> chosen;
        std::copy_if(products.begin(), products.end(), std::back_inserter(chosen),
                     [&](const Product& product) { return product.virodo == virodo && product.latestRelease; });
        return chosen;
    }

    const RireriRevar folders = RireriRevar::fromEnvironment();
    const SystemFolders system{home.root() / "machine", [](const fs::path&) { return false; }};
    const PackageInstaller installer{InstallLocations::standard(home.home(), system), ReceiptStore{folders.receipts()},
                                     folders.staging(), false};
};

TEST_F(DevelopmentServerTest, ANewAccountClaimsTheFreeProductsAndInstallsThemAndTheirNewerReleases)
{
    DevelopmentServer server;
    EXPECT_THAT(server.baseURL(), StartsWith("http://127.0.0.1:"));
    auto client = clientOf(server);
    EXPECT_EQ(client->status().environment, "development");
    client->registerAccount("New Listener", "listener@example.test", "a long password");

    // The sample catalogue has each kind of product the application shows.
    const auto catalogue = client->products();
    const auto free = withRelease(catalogue, ProductVirodo::free());
    ASSERT_GE(free.size(), 1u);
    EXPECT_FALSE(withRelease(catalogue, ProductVirodo::paid()).empty());
    EXPECT_TRUE(std::any_of(catalogue.begin(), catalogue.end(), [](const Product& product) {
        return product.status == ProductStatus::comingSoon() && !product.latestRelease;
    }));
    for (const auto& product : catalogue)
        EXPECT_EQ(product.formats, (std::vector{PluginFormat::vst3(), PluginFormat::clap()})) << product.id;

    for (const auto& product : free) {
        EXPECT_EQ(client->claim(product.id).kind, EntitlementKind::free()) << product.id;
        EXPECT_EQ(install(*client, product), product.latestRelease->version);
        EXPECT_TRUE(fs::is_regular_file(home.home() / ".vst3" / (product.name + ".vst3") / "Contents/Info.plist"));
        EXPECT_TRUE(fs::is_regular_file(home.home() / ".clap" / (product.name + ".clap")));
    }
    const auto paid = withRelease(catalogue, ProductVirodo::paid()).front();
    EXPECT_EQ(thrownBy<APIError>([&] { client->claim(paid.id); })->code(), "not_free");
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket(paid.id, std::nullopt); })->code(), "not_entitled");

    // Publishing while it runs: the catalogue names the newer releases, and they install over the old.
    EXPECT_THAT(server.publishNewReleases(), HasSubstr(free.front().name + " "));
    for (const auto& product : withRelease(client->products(), ProductVirodo::free())) {
        const auto before =
            std::find_if(free.begin(), free.end(), [&](const Product& old) { return old.id == product.id; });
        ASSERT_NE(before, free.end());
        EXPECT_GT(product.latestRelease->semanticVersion(), before->latestRelease->semanticVersion());
        EXPECT_EQ(install(*client, product), product.latestRelease->version);
    }

    // The account lasts while the server runs: another client signs in to it, and the address is taken.
    auto other = clientOf(server);
    EXPECT_EQ(other->signIn("listener@example.test", "a long password").name, "New Listener");
    EXPECT_EQ(other->entitlements().size(), free.size());
    EXPECT_EQ(thrownBy<APIError>([&] {
                  other->registerAccount("X", "listener@example.test", "a long password");
              })->code(),
              "email_taken");
}

TEST_F(DevelopmentServerTest, TheSampleAccountHoldsAPaidProduct)
{
    DevelopmentServer server;
    auto client = clientOf(server);
    client->signIn(kSampleEmail, kSamplePassword);
    const auto catalogue = client->products();
    const auto entitlements = client->entitlements();
    ASSERT_EQ(entitlements.size(), 1u);
    const auto held = std::find_if(catalogue.begin(), catalogue.end(), [&](const Product& product) {
        return product.id == entitlements.front().productId;
    });
    ASSERT_NE(held, catalogue.end());
    EXPECT_EQ(held->virodo, ProductVirodo::paid());
    EXPECT_EQ(install(*client, *held), held->latestRelease->version);
}

TEST_F(DevelopmentServerTest, StopSignalsEndItCleanly)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::string url;
        {
            DevelopmentServer server;
            url = server.baseURL();
            server.signal(signal);
            EXPECT_EQ(server.waitForExit(), 0);
            EXPECT_THAT(server.output(), HasSubstr("Development server stopped."));
            EXPECT_THAT(server.errors(), IsEmpty());
        }
        // Its packages are gone with it, and nothing answers any more.
        for (const auto& entry : fs::directory_iterator(home.tmp()))
            EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith("virodo-dev-server-")));
        DivivuDedadi client{ServerEnvironment::custom(url), std::make_shared<MemorySessionStore>(), HTTPSession{}};
        EXPECT_EQ(thrownBy<APIError>([&] { client.status(); })->kind(), APIError::Kind::offline);
    }
}

TEST_F(DevelopmentServerTest, ABusyPortOrABadOptionEndsItWithOneLineAndAFailingStatus)
{
    DevelopmentServer running;
    const auto port = running.baseURL().substr(running.baseURL().rfind(':') + 1);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {{"--port", port}, 1, "127.0.0.1:" + port + " is already in use"},
        {{"--port=" + port}, 1, "is already in use"},
        {{"--port", "70000"}, 2, "unknown or incomplete option --port"},
        {{"--port"}, 2, "unknown or incomplete option --port"},
        {{"--verbose"}, 2, "unknown or incomplete option --verbose"},
    };
    for (const auto& [arguments, status, says] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        DevelopmentServer server(arguments);
        EXPECT_EQ(server.waitForExit(), status);
        EXPECT_THAT(server.output(), IsEmpty());
        const auto errors = server.errors();
        EXPECT_THAT(errors, StartsWith("virodo-dev-server: "));
        EXPECT_THAT(errors, HasSubstr(says));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    }
    // The server that holds the port goes on serving.
    EXPECT_EQ(clientOf(running)->status().apiVersion, 1);
}

} // namespace
} // namespace virodo
