/*
 * Exercises three session stores, one in memory, one in a JSON file and one in a keyring item,
 * each holding at most one StoredSession (a refresh token plus an account) with load, save and
 * clear. The file tests run in a temporary home and check owner-only permissions, pretty JSON with
 * sorted keys, atomic replacement, and that unreadable contents load as no session. The keyring
 * tests need a reachable secret store and are skipped when CodeSigning::isAdHoc() is true. Each
 * uses randomly prefixed accounts that TearDown removes. The CodeSigning tests check that its
 * once-per-process answer is the same on every thread and is true when the session bus is missing
 * or silent.
 */
#include "VirodoCore/SessionStore.h"

#include <random>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VirodoCore/ServerEnvironment.h"
#include "support/Instants.h"
#include "support/Keyring.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

using testing::Keyring;
using testing::TempHomeTest;

// Every session shares one account and differs only in token and name, so equality checks cover
// both fields.
StoredSession sessionOf(const std::string& refreshToken, const std::string& name = "Sea Otter")
{
    return StoredSession{refreshToken,
                         Account{"acct-1", name, "sea@otter.example", testing::instant(2025, 3, 5, 14, 7, 9)}};
}

// directory_iterator order is unspecified, so the names are sorted to make the result comparable
// and to show any leftover temporary sibling.
std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StoredSessionTest, JSONFormWithSortedKeys)
{
    // Keys are sorted at every level, and createdAt is written as UTC with a Z suffix.
    EXPECT_EQ(
        QuillmoorJSON::encoder(false).encode(sessionOf("r-1")),
        R"({"account":{"createdAt":"2025-03-05T14:07:09Z","email":"sea@otter.example","id":"acct-1","name":"Sea Otter"},"refreshToken":"r-1"})");
    // A missing account, or a null refresh token with an empty account, must throw rather than
    // yield a partial session.
    EXPECT_THROW(QuillmoorJSON::decoder().decode<StoredSession>(R"({"refreshToken":"r"})"), DecodingError);
    EXPECT_THROW(QuillmoorJSON::decoder().decode<StoredSession>(R"({"refreshToken":null,"account":{}})"),
                 DecodingError);
}

TEST(MemorySessionStoreTest, HoldsOneSession)
{
    MemorySessionStore empty;
    EXPECT_EQ(empty.load(), std::nullopt);
    empty.save(sessionOf("r-1"));
    EXPECT_EQ(empty.load(), sessionOf("r-1"));
    empty.clear();
    EXPECT_EQ(empty.load(), std::nullopt);
    // Clearing an already empty store must not fail.
    empty.clear();

    MemorySessionStore seeded(sessionOf("r-2"));
    EXPECT_EQ(seeded.load(), sessionOf("r-2"));
}

class FileSessionStoreTest : public TempHomeTest {
protected:
    std::filesystem::path folder() const { return home.dataHome() / "Quillmoor Devovo" / "Sessions"; }
};

TEST_F(FileSessionStoreTest, WritesAnOwnerOnlyPrettyFileAtomicallyWhateverTheUmask)
{
    FileSessionStore store(folder() / "custom-b1a61bf29a38.json");
    EXPECT_EQ(store.load(), std::nullopt);

    // With a umask of 0, a plain create could leave group and other bits set, so the expected 0600
    // shows the store sets the mode itself; the second save replaces the first.
    const mode_t previous = ::umask(0);
    store.save(sessionOf("r-1"));
    store.save(sessionOf("r-2", "Otter"));
    ::umask(previous);

    struct stat status { };
    ASSERT_EQ(::stat(store.url().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Only the final file remains, with no temporary sibling left from the replacement.
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"custom-b1a61bf29a38.json"});
    // The file uses two-space indents, sorted keys and no trailing newline.
    EXPECT_EQ(testing::readFile(store.url()), R"({
  "account": {
    "createdAt": "2025-03-05T14:07:09Z",
    "email": "sea@otter.example",
    "id": "acct-1",
    "name": "Otter"
  },
  "refreshToken": "r-2"
})");
    // A fresh store on the same path reads the same session, so the result comes from disk and not
    // from a cache.
    EXPECT_EQ(FileSessionStore(store.url()).load(), sessionOf("r-2", "Otter"));

    // A narrowing mask still leaves the owner able to read and write it.
    const mode_t narrow = ::umask(0277);
    // Mask 0277 would remove the owner's write bit, yet the file must still come out 0600.
    store.save(sessionOf("r-3"));
    ::umask(narrow);
    ASSERT_EQ(::stat(store.url().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(FileSessionStoreTest, UnreadableFilesAreNoSessionAndClearingNeverFails)
{
    FileSessionStore store(folder() / "development.json");
    // Clearing when no file exists must not throw.
    store.clear();
    // Empty text, non-JSON, a missing account and a wrongly typed id all load as nullopt instead
    // of throwing.
    for (const char* contents :
         {"", "not json", R"({"refreshToken":"r"})", R"({"refreshToken":"r","account":{"id":1}})"}) {
        home.write(store.url(), contents);
        EXPECT_EQ(store.load(), std::nullopt) << contents;
    }
    store.save(sessionOf("r-1"));
    EXPECT_EQ(store.load(), sessionOf("r-1"));
    store.clear();
    EXPECT_FALSE(std::filesystem::exists(store.url()));
    EXPECT_EQ(store.load(), std::nullopt);

    // Two servers, two files: clearing one leaves the other.
    FileSessionStore other(folder() / "production.json");
    store.save(sessionOf("r-dev"));
    other.save(sessionOf("r-prod"));
    // Clearing one server's store must leave the other server's file untouched.
    store.clear();
    EXPECT_EQ(other.load(), sessionOf("r-prod"));
}

TEST_F(FileSessionStoreTest, AFailedSaveThrowsAndLeavesTheEarlierFile)
{
    FileSessionStore store(folder() / "development.json");
    store.save(sessionOf("r-1"));
    // A folder standing where the file's temporary sibling cannot be renamed over it.
    FileSessionStore blocked(folder() / "blocked.json");
    // A non-empty directory at the target path cannot be replaced by a rename, so the save fails
    // at its last step.
    std::filesystem::create_directories(blocked.url() / "inside");
    EXPECT_THROW(blocked.save(sessionOf("r-2")), std::filesystem::filesystem_error);
    // A regular file where the folder should be.
    home.write("not-a-folder", "x");
    FileSessionStore impossible(home.home() / "not-a-folder" / "development.json");
    // A regular file as a parent component makes folder creation fail before any write.
    EXPECT_THROW(impossible.save(sessionOf("r-2")), std::filesystem::filesystem_error);

    EXPECT_EQ(store.load(), sessionOf("r-1"));
    // The failed saves leave no temporary files; blocked.json is the directory this test created.
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"blocked.json", "development.json"}));
}

class KeychainSessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped because, without a secret service on the bus, every keyring call would fail.
        if (CodeSigning::isAdHoc())
            GTEST_SKIP() << "No Secret Service answers on the session bus; scripts/test runs these tests "
                            "under a private bus with an unlocked keyring.";
        // Tests run in parallel against one keyring: each works on accounts of its own.
        m_prefix = "session.test-" + std::to_string(std::random_device{}()) + "-";
    }
    // Removes every account handed out by storeFor, so failed assertions do not leave items in the
    // shared keyring.
    void TearDown() override
    {
        for (const auto& account : m_accounts)
            KeychainSessionStore(kService, account).clear();
    }

    // The account is recorded before the store is returned so TearDown can clear it even if the
    // test stops early.
    KeychainSessionStore storeFor(const std::string& storageKey)
    {
        m_accounts.push_back(m_prefix + storageKey);
        return KeychainSessionStore(kService, m_accounts.back());
    }

    static constexpr const char* kService = "com.varuveverevira.virodo";

private:
    std::string m_prefix;
    std::vector<std::string> m_accounts;
};

TEST_F(KeychainSessionStoreTest, CreatesTheItemOnceThenUpdatesOnlyItsData)
{
    auto store = storeFor(ServerEnvironment::production().storageKey());
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(sessionOf("r-1"));
    auto item = Keyring::find(kService, store.account());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "Quillmoor Devovo");
    // The stored secret is the compact JSON form, and the item gets a fixed label on creation.
    EXPECT_EQ(item->secret, QuillmoorJSON::encoder(false).encode(sessionOf("r-1")));
    EXPECT_EQ(store.load(), sessionOf("r-1"));

    // After the user renames the item, a save must update the data in place: the label stays and
    // there is still exactly one item.
    Keyring::relabel(kService, store.account(), "Renamed by the user");
    store.save(sessionOf("r-2"));
    item = Keyring::find(kService, store.account());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "Renamed by the user");
    EXPECT_EQ(Keyring::count(kService, store.account()), 1);
    EXPECT_EQ(KeychainSessionStore(kService, store.account()).load(), sessionOf("r-2"));
}

TEST_F(KeychainSessionStoreTest, DataThatIsNoSessionLoadsAsNothingAndIsReplaced)
{
    auto store = storeFor("development");
    // The planted secrets are empty, lack the account, or are not text, and each must load as no
    // session.
    for (const char* secret : {"", R"({"refreshToken":"r"})", "\x01\x02"}) {
        Keyring::plant(kService, store.account(), secret, "Planted");
        EXPECT_EQ(store.load(), std::nullopt) << secret;
    }
    store.save(sessionOf("r-1"));
    EXPECT_EQ(store.load(), sessionOf("r-1"));
    // Saving over planted data replaces that item rather than adding a second one.
    EXPECT_EQ(Keyring::count(kService, store.account()), 1);
}

TEST_F(KeychainSessionStoreTest, EachServerHasItsOwnItem)
{
    auto production = storeFor("production");
    auto custom = storeFor(ServerEnvironment::custom("http://127.0.0.1:8787").storageKey());
    // Clearing first makes sure the custom item starts absent; clearing a missing item is
    // harmless.
    custom.clear();
    production.save(sessionOf("r-prod"));
    custom.save(sessionOf("r-custom"));
    EXPECT_EQ(production.load(), sessionOf("r-prod"));
    EXPECT_EQ(custom.load(), sessionOf("r-custom"));
    custom.clear();
    EXPECT_EQ(custom.load(), std::nullopt);
    // clear deletes the item itself, not just its contents.
    EXPECT_EQ(Keyring::count(kService, custom.account()), 0);
    EXPECT_EQ(production.load(), sessionOf("r-prod"));
}

TEST(CodeSigningTest, IsTheSameForEveryRead)
{
    // The first answer is taken on the main thread, and the four threads must agree with it.
    const bool first = CodeSigning::isAdHoc();
    std::vector<std::jthread> readers;
    std::vector<char> answers(4);
    for (std::size_t i = 0; i < answers.size(); ++i)
        readers.emplace_back([&, i] { answers[i] = static_cast<char>(CodeSigning::isAdHoc()); });
    // Destroying the jthreads joins them, so every answer is written before it is read.
    readers.clear();
    for (const char answer : answers)
        EXPECT_EQ(answer, first);
}

// Each case in a fresh process, since the answer is worked out once per process.
class CodeSigningDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs each death test in a freshly started copy of the test binary, so
    // no answer computed earlier in this process carries over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CodeSigningDeathTest, IsAdHocWithoutASessionBus)
{
    // The bus address points at a socket that does not exist. _Exit ends the child at once,
    // skipping atexit handlers and destructors.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/virodo-bus", 1);
            std::_Exit(CodeSigning::isAdHoc() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CodeSigningDeathTest, IsAdHocWhenTheBusNeverAnswers)
{
    // The listener accepts connections but never replies, so the test passes only if isAdHoc()
    // returns true instead of waiting for a reply; exit code 2 marks a failed setup, distinct from
    // a false answer.
    EXPECT_EXIT(
        {
            // A socket that accepts connections and then says nothing at all. It lies in the temporary
            // folder of the test's own home, since this process ends without cleaning up after itself.
            const auto path =
                std::filesystem::path(std::getenv("TMPDIR")) / ("silent-bus-" + std::to_string(::getpid()));
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::listen(listener, 4) != 0)
                std::_Exit(2);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);
            std::_Exit(CodeSigning::isAdHoc() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace virodo
