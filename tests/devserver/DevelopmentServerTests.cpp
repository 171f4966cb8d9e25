// The development server program as the application and scripts/run meet it: a child process on
// loopback, driven with the real client, downloader and installer.

#include "support/DevelopmentServer.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/APIClient.h"
#include "VirodoCore/AtomicFile.h"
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

// The seeded sample account's credentials. A fresh start always has this account, and it holds
// exactly one entitlement, to a paid product, so the tests use it to tell a fresh accounts list
// from a restored one.
constexpr const char* kSampleEmail = "demo@quillmoor.example";
constexpr const char* kSamplePassword = "quillmoor-demo";

// Every test starts its own server as a child process on loopback and drives it with DivivuDedadi
// clients, the package downloader and a PackageInstaller, all writing under the fixture's
// temporary home.
class DevelopmentServerTest : public testing::TempHomeTest {
protected:
    // Each client gets its own in-memory session store, so two clients of one server share no
    // session. Tests that need a session to outlive a server run build the client themselves with
    // a shared store.
    std::unique_ptr<DivivuDedadi> clientOf(const DevelopmentServer& server) const
    {
        return std::make_unique<DivivuDedadi>(ServerEnvironment::custom(server.baseURL()),
                                              std::make_shared<MemorySessionStore>(), HTTPSession{});
    }

    // What the application does with a ticket: download, check, install; the receipt's version.
    std::string install(DivivuDedadi& client, const Product& product)
    {
        // The ticket must agree with the catalogue's latest release in version, size and digest.
        // These are EXPECTs, so a mismatch is recorded and the install still goes on.
        const auto ticket = client.downloadTicket(product.id, std::nullopt);
        EXPECT_EQ(ticket.version, product.latestRelease->version);
        EXPECT_EQ(ticket.size, product.latestRelease->size);
        EXPECT_EQ(ticket.sha256, product.latestRelease->sha256);
        // The package goes to the downloads folder and is checked against the ticket's size and
        // SHA-256 before the installer sees it. It is removed after the install, so a later
        // install of a newer release downloads its own file.
        const auto file = folders.downloads() / ticket.fileName;
        PackageDownloader::download(ticket.url, file, ticket.size, [](const DownloadProgress&) {});
        PackageDownloader::verify(file, ticket.size, ticket.sha256);
        const auto receipt = installer.install(file, product, *product.latestRelease);
        fs::remove(file);
        return receipt.version;
    }

    // Keeps, in catalogue order, the products of one kind that have a latest release. Coming-soon
    // entries without a release drop out, so callers can use the first element as an installable
    // product; the result is empty when none match.
    static std::vector<Product> withRelease(const std::vector<Product>& products, const ProductVirodo& virodo)
    {
        std::vector<Product> chosen;
        std::copy_if(products.begin(), products.end(), std::back_inserter(chosen),
                     [&](const Product& product) { return product.virodo == virodo && product.latestRelease; });
        return chosen;
    }

    // A server on a free port, with these further arguments, ready.
    static std::unique_ptr<DevelopmentServer> ready(std::vector<std::string> arguments)
    {
        // "--port 0" lets the server pick a free port, so servers started by one test never
        // collide on a fixed port. It is inserted at the front, and the caller's options follow
        // it.
        arguments.insert(arguments.begin(), {"--port", "0"});
        auto server = std::make_unique<DevelopmentServer>(arguments);
        // Returns only once the child reports that it listens, so callers can connect at once and
        // read its startup output.
        server->waitUntilListening();
        return server;
    }

    // A server on a free port that keeps its accounts in `file`, ready.
    static std::unique_ptr<DevelopmentServer> keepingAccountsIn(const fs::path& file)
    {
        return ready({"--accounts", file.string()});
    }

    // A server on a free port that names itself in `file`, ready.
    static std::unique_ptr<DevelopmentServer> writingPidTo(const fs::path& file)
    {
        return ready({"--pid-file", file.string()});
    }

    static std::string portOf(const DevelopmentServer& server)
    {
        return server.baseURL().substr(server.baseURL().rfind(':') + 1);
    }

    // The process id it gives for `kill -USR1` when ready, as the pid file should hold it.
    static std::string pidLineOf(const DevelopmentServer& server)
    {
        // Traced: a line "... kill -USR1 4321 ..." gives "4321\n". The trailing newline matches
        // the pid file's contents as AtomicFile::read returns them.
        constexpr std::string_view before = "kill -USR1 ";
        // A line that never arrives becomes an empty string. It then fails the npos check below,
        // which reports the server's output, and the function returns empty so callers can ASSERT
        // on it.
        const auto line = server.waitForLine(before).value_or("");
        const auto start = line.find(before);
        EXPECT_NE(start, std::string::npos) << server.output();
        if (start == std::string::npos)
            return {};
        const auto digits = line.substr(start + before.size());
        // Cuts at the first space after the digits. With no space, find gives npos and substr
        // keeps the rest of the line.
        return digits.substr(0, digits.find(' ')) + "\n";
    }

    // SIGTERM is the ordinary stop, and exit status 0 is required. Waiting for the exit also keeps
    // the next server on the same accounts or pid file from starting before this one has finished
    // with it.
    static void stop(DevelopmentServer& server)
    {
        server.signal(SIGTERM);
        EXPECT_EQ(server.waitForExit(), 0);
    }

    // The downloads, receipts and staging folders are read from the environment once, when the
    // fixture is built.
    const RireriRevar folders = RireriRevar::fromEnvironment();
    // The machine-wide folder sits under the temporary root. Its predicate answers false for every
    // path it is given.
    const SystemFolders system{home.root() / "machine", [](const fs::path&) { return false; }};
    // Uses the standard install locations under the temporary home; the first test's checks of
    // ~/.vst3 and ~/.clap rest on them. Receipts and staging come from the folders above.
    const PackageInstaller installer{InstallLocations::standard(home.home(), system), ReceiptStore{folders.receipts()},
                                     folders.staging(), false};
};

TEST_F(DevelopmentServerTest, ANewAccountClaimsTheFreeProductsAndInstallsThemAndTheirNewerReleases)
{
    DevelopmentServer server;
    // The default server listens on loopback only, with no further arguments, and reports itself
    // as the "development" environment.
    EXPECT_THAT(server.baseURL(), StartsWith("http://127.0.0.1:"));
    auto client = clientOf(server);
    EXPECT_EQ(client->status().environment, "development");
    client->registerAccount("New Listener", "listener@example.test", "a long password");

    // The sample catalogue has each kind of product the application shows.
    const auto catalogue = client->products();
    const auto free = withRelease(catalogue, ProductVirodo::free());
    // ASSERT rather than EXPECT, because the loops below and free.front() need at least one free
    // product with a release.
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
        // A VST3 plug-in is a bundle folder, checked through its Contents/Info.plist. A CLAP
        // plug-in is a single regular file.
        EXPECT_TRUE(fs::is_regular_file(home.home() / ".vst3" / (product.name + ".vst3") / "Contents/Info.plist"));
        EXPECT_TRUE(fs::is_regular_file(home.home() / ".clap" / (product.name + ".clap")));
    }
    const auto paid = withRelease(catalogue, ProductVirodo::paid()).front();
    // thrownBy returns the caught error so its code can be compared. A paid product can be neither
    // claimed ("not_free") nor ticketed without an entitlement ("not_entitled").
    EXPECT_EQ(thrownBy<APIError>([&] { client->claim(paid.id); })->code(), "not_free");
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket(paid.id, std::nullopt); })->code(), "not_entitled");

    // Publishing while it runs: the catalogue names the newer releases, and they install over the old.
    EXPECT_THAT(server.publishNewReleases(), HasSubstr(free.front().name + " "));
    // Each newly listed free product is matched by id to its earlier listing. Its release must
    // have a strictly higher semantic version, and it then installs over the old one.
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
    // A second client sees one entitlement per claimed free product. The claims were stored on the
    // server, not in the first client's session.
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
    // The sample account holds exactly one entitlement. Its product is found in the catalogue,
    // must be paid, and installs because the account is entitled to it.
    ASSERT_EQ(entitlements.size(), 1u);
    const auto held = std::find_if(catalogue.begin(), catalogue.end(), [&](const Product& product) {
        return product.id == entitlements.front().productId;
    });
    ASSERT_NE(held, catalogue.end());
    EXPECT_EQ(held->virodo, ProductVirodo::paid());
    EXPECT_EQ(install(*client, *held), held->latestRelease->version);
}

TEST_F(DevelopmentServerTest, ARestartOnTheSameFileKeepsTheAccountsAndTheirSessions)
{
    // In a folder that does not exist yet, as in a fresh run home.
    const fs::path file = home.root() / "run-home/dev-server/accounts.json";
    // One session store is shared by the clients of all three server runs. The session saved in
    // the first run is the one the second run resumes.
    const auto store = std::make_shared<MemorySessionStore>();
    std::string claimed;
    {
        // The server lives in an inner scope, so it is stopped and destroyed before the file's
        // permissions are read.
        const auto server = keepingAccountsIn(file);
        EXPECT_THAT(server->output(), HasSubstr("Accounts and sessions are kept in " + file.string()));
        DivivuDedadi client{ServerEnvironment::custom(server->baseURL()), store, HTTPSession{}};
        client.registerAccount("New Listener", "listener@example.test", "a long password");
        claimed = withRelease(client.products(), ProductVirodo::free()).front().id;
        client.claim(claimed);
        stop(*server);
    }
    // It holds passwords.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    {
        const auto server = keepingAccountsIn(file);
        // Two accounts: the one registered above plus the sample account. The sample check below
        // shows the sample account was read back, not created again.
        EXPECT_THAT(server->output(), HasSubstr("(2 accounts read)"));
        EXPECT_THAT(server->errors(), IsEmpty());
        // The application's next start: the stored session renews, and the account holds what it claimed.
        DivivuDedadi client{ServerEnvironment::custom(server->baseURL()), store, HTTPSession{}};
        const auto resumed = client.resumeSession();
        ASSERT_TRUE(resumed);
        EXPECT_EQ(resumed->name, "New Listener");
        const auto held = client.entitlements();
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held.front().productId, claimed);
        // The sample account is the one saved, not a second of the same address.
        auto sample = clientOf(*server);
        sample->signIn(kSampleEmail, kSamplePassword);
        EXPECT_EQ(sample->entitlements().size(), 1u);
        // A sign-out is kept as well.
        const auto signedOut = store->load();
        ASSERT_TRUE(signedOut);
        client.signOut();
        stop(*server);
        store->save(*signedOut);
    }

    const auto server = keepingAccountsIn(file);
    DivivuDedadi client{ServerEnvironment::custom(server->baseURL()), store, HTTPSession{}};
    // The restored session is refused as expired, which shows the sign-out outlived the restart. A
    // fresh sign-in with the password still works.
    EXPECT_EQ(thrownBy<APIError>([&] { client.resumeSession(); })->kind(), APIError::Kind::sessionExpired);
    EXPECT_EQ(client.signIn("listener@example.test", "a long password").name, "New Listener");
}

TEST_F(DevelopmentServerTest, ADamagedAccountsFileIsSetAsideWithOneLineAndTheServerStartsAfresh)
{
    // Each case writes a bad accounts file. The server must name it on exactly one stderr line,
    // keep a byte-for-byte copy beside it, start with only the sample account, and save a sound
    // file when it stops.
    struct Case {
        const char* name;
        std::string contents;
        std::string reason;
    };
    // A well-formed account without a password, used so the last case's error names the missing
    // field's path.
    const std::string account =
        R"({"id": "acct-1", "name": "A", "email": "a@example.test", "createdAt": "2025-01-01T00:00:00Z"})";
    // Each reason is a fragment the error line must hold. Unparsable files give "is damaged (",
    // and wrongly shaped records name the field at fault.
    const std::vector<Case> cases{
        {"empty", "", "is damaged ("},
        {"cut short", R"({"accounts": [)", "is damaged ("},
        {"another record", R"({"accounts": "none", "refreshTokens": [], "nextIdentifier": 3})", "accounts"},
        {"an account without its password",
         R"({"accounts": [{"account": )" + account
             + R"(, "entitlements": []}], "refreshTokens": [], "nextIdentifier": 3})",
         "accounts[0].password"},
    };
    for (const auto& [name, contents, reason] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = home.write(std::string("damaged/") + name + ".json", contents);
        // The aside path is the file name with ".damaged" appended: "cut short.json" becomes "cut
        // short.json.damaged".
        fs::path aside = file;
        aside += ".damaged";
        {
            const auto server = keepingAccountsIn(file);
            const auto errors = server->errorLines();
            EXPECT_THAT(errors, StartsWith("virodo-dev-server: " + file.string() + " is damaged ("));
            EXPECT_THAT(errors, HasSubstr(reason));
            EXPECT_THAT(errors,
                        HasSubstr("starting without the saved accounts, the damaged file is kept as "
                                  + aside.string()));
            // Exactly one newline in stderr means one line.
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
            // The aside copy keeps the damaged contents unchanged, even when the file was empty.
            EXPECT_EQ(testing::readFile(aside), contents);
            // A fresh start: the sample account is there, the damaged file's is not.
            EXPECT_EQ(clientOf(*server)->signIn(kSampleEmail, kSamplePassword).email, kSampleEmail);
            EXPECT_EQ(thrownBy<APIError>([&] {
                          clientOf(*server)->signIn("a@example.test", "a long password");
                      })->code(),
                      "invalid_credentials");
            stop(*server);
        }
        // The file was replaced by a sound one.
        const auto server = keepingAccountsIn(file);
        EXPECT_THAT(server->errors(), IsEmpty());
        EXPECT_THAT(server->output(), HasSubstr("(1 account read)"));
    }
}

TEST_F(DevelopmentServerTest, StopSignalsEndItCleanly)
{
    // Both SIGINT and SIGTERM must end the server with status 0, the stopped message and nothing
    // on stderr.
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
        // With nothing listening, a request to the old address fails as offline rather than as a
        // server error.
        EXPECT_EQ(thrownBy<APIError>([&] { client.status(); })->kind(), APIError::Kind::offline);
    }
}

TEST_F(DevelopmentServerTest, ThePidFileNamesTheServerWhileItRunsAndGoesWhenItStops)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // In a folder that does not exist yet, as in a fresh build folder.
        const fs::path file = home.root() / "build" / "dev-server.pid";
        const auto server = writingPidTo(file);
        const auto pid = pidLineOf(*server);
        ASSERT_FALSE(pid.empty());
        // The file holds the same process id the server printed, newline included.
        EXPECT_EQ(AtomicFile::read(file), pid);
        // What the file names takes the signal that publishes.
        ::kill(std::stoi(pid), SIGUSR1);
        EXPECT_TRUE(server->waitForLine("Published"));
        server->signal(signal);
        EXPECT_EQ(server->waitForExit(), 0);
        // symlink_status counts even a dangling link as present. If the file is still there, its
        // contents are printed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << AtomicFile::read(file).value_or("");
    }
}

TEST_F(DevelopmentServerTest, APidFileThatNamesAnotherProcessIsLeftToIt)
{
    const fs::path file = home.root() / "dev-server.pid";
    const auto first = writingPidTo(file);
    const auto firstPid = pidLineOf(*first);
    ASSERT_FALSE(firstPid.empty());
    {
        // One that cannot listen never takes the file from the server that holds the port.
        DevelopmentServer busy({"--port", portOf(*first), "--pid-file", file.string()});
        EXPECT_EQ(busy.waitForExit(), 1);
        EXPECT_EQ(AtomicFile::read(file), firstPid);
    }
    // One on another port takes it over; the first one's end leaves it to the second.
    const auto second = writingPidTo(file);
    const auto secondPid = pidLineOf(*second);
    EXPECT_EQ(AtomicFile::read(file), secondPid);
    // Stopping the first server leaves the file alone, because it now names the second.
    stop(*first);
    EXPECT_EQ(AtomicFile::read(file), secondPid);
    // So is any other process id written there since.
    const std::string other = "1\n";
    // The file is overwritten with an id that is neither server's. The second server's stop must
    // leave that content untouched.
    AtomicFile::write(file, other);
    stop(*second);
    EXPECT_EQ(AtomicFile::read(file), other);
}

TEST_F(DevelopmentServerTest, ABusyPortOrABadOptionEndsItWithOneLineAndAFailingStatus)
{
    DevelopmentServer running;
    const auto port = portOf(running);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    // Runtime failures (busy port, unwritable pid file) exit with 1, and bad or incomplete options
    // exit with 2. In every case stdout stays empty and stderr is one prefixed line. "70000" is
    // out of port range, so it counts as a bad option.
    const std::vector<Case> cases{
        {{"--port", port}, 1, "127.0.0.1:" + port + " is already in use"},
        {{"--port=" + port}, 1, "is already in use"},
        {{"--port", "70000"}, 2, "unknown or incomplete option --port"},
        {{"--port"}, 2, "unknown or incomplete option --port"},
        {{"--verbose"}, 2, "unknown or incomplete option --verbose"},
        {{"--pid-file"}, 2, "unknown or incomplete option --pid-file"},
        {{"--port", "0", "--pid-file", (home.write("a file", "") / "dev-server.pid").string()},
         1,
         "cannot write the process id"},
    };
    for (const auto& [arguments, status, says] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Constructed without ready(), so nothing waits for listening, and each case's exact
        // arguments are passed with no "--port 0" in front.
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
