#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThread>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ModelClock.h"
#include "RuvaviRA/model/PreferenceStore.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/SessionStore.h"
#include "support/FakeAccountService.h"
#include "support/Instants.h"
#include "support/Samples.h"
#include "support/TempHome.h"

namespace virodo::testing {

// Time that moves only when a test says so; timers run in the order they fall due.
class ManualClock final : public ModelClock {
public:
    explicit ManualClock(Timestamp start) : m_now(start) { }

    Timestamp now() const override { return m_now; }

    std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        auto entry = std::make_shared<Entry>(Entry{m_elapsed + delay, std::move(action)});
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    void advance(std::chrono::milliseconds by)
    {
        const auto end = m_elapsed + by;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& entry : m_entries)
                if (entry->isLive && entry->due <= end && (!next || entry->due < next->due))
                    next = entry;
            if (!next)
                break;
            moveTo(next->due);
            next->isLive = false;
            next->action();
        }
        moveTo(end);
        std::erase_if(m_entries, [](const auto& entry) { return !entry->isLive; });
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::function<void()> action;
        bool isLive = true;
    };
    class Handle final : public Timer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) { }
        ~Handle() override { m_entry->isLive = false; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    void moveTo(std::chrono::milliseconds elapsed)
    {
        m_now += std::chrono::duration_cast<std::chrono::microseconds>(elapsed - m_elapsed);
        m_elapsed = elapsed;
    }

    Timestamp m_now;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// Watches every change signal of a model: each must come on the main thread and with a value that
// differs from the one last signalled, and no value may change without its signal.
class SignalAudit {
public:
    explicit SignalAudit(AppModel& model) : m_model(model)
    {
        watch("settings", &AppModel::settingsChanged, [&] { return m_model.settings(); });
        watch("phase", &AppModel::phaseChanged, [&] { return m_model.phase(); });
        watch("account", &AppModel::accountChanged, [&] { return m_model.account(); });
        watch("connection", &AppModel::connectionChanged, [&] { return m_model.connection(); });
        watch("connectionProblem", &AppModel::connectionProblemChanged, [&] { return m_model.connectionProblem(); });
        watch("products", &AppModel::productsChanged, [&] { return m_model.products(); });
        watch("entitlements", &AppModel::entitlementsChanged, [&] { return m_model.entitlements(); });
        watch("installed", &AppModel::installedChanged, [&] { return m_model.installed(); });
        watch("jobs", &AppModel::jobsChanged, [&] { return m_model.jobs(); });
        watch("lastRefresh", &AppModel::lastRefreshChanged, [&] { return m_model.lastRefresh(); });
        watch("isRefreshing", &AppModel::isRefreshingChanged, [&] { return m_model.isRefreshing(); });
        watch("section", &AppModel::sectionChanged, [&] { return m_model.section(); });
        watch("path", &AppModel::pathChanged, [&] { return m_model.path(); });
        watch("searchText", &AppModel::searchTextChanged, [&] { return m_model.searchText(); });
        watch("notice", &AppModel::noticeChanged, [&] { return m_model.notice(); });
    }

    // Signals so far, all properties together.
    int total() const
    {
        int sum = 0;
        for (const auto& [name, count] : m_counts)
            sum += count;
        return sum;
    }
    int count(const std::string& name) const
    {
        const auto found = m_counts.find(name);
        return found == m_counts.end() ? 0 : found->second;
    }

    void expectNoSilentChange() const
    {
        for (const auto& check : m_silentChecks)
            check();
    }

private:
    template <class Get>
    void watch(const std::string& name, void (AppModel::*signal)(), Get get)
    {
        using Value = std::decay_t<decltype(get())>;
        auto last = std::make_shared<Value>(get());
        QObject::connect(
            &m_model, signal, &m_context,
            [this, name, get, last] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << name;
                Value now = get();
                EXPECT_FALSE(now == *last) << name << " signalled an equal value";
                *last = std::move(now);
                ++m_counts[name];
            },
            Qt::DirectConnection);
        m_silentChecks.push_back(
            [name, get, last] { EXPECT_TRUE(get() == *last) << name << " changed without a signal"; });
    }

    AppModel& m_model;
    QObject m_context;
    std::map<std::string, int> m_counts;
    std::vector<std::function<void()>> m_silentChecks;
};

// Records what the model asks of the desktop; shows items at once, or refuses them with `refusal` when
// one is set.
class RecordingDesktop final : public DesktopActions {
public:
    QFuture<void> showItems(const std::vector<std::filesystem::path>& items) override
    {
        shown.push_back(items);
        QPromise<void> promise;
        promise.start();
        if (refusal)
            promise.setException(std::make_exception_ptr(DesktopError(*refusal)));
        promise.finish();
        return promise.future();
    }
    void openApplication(const std::filesystem::path& path) override { opened.push_back(path); }

    std::optional<std::string> refusal;
    std::vector<std::vector<std::filesystem::path>> shown;
    std::vector<std::filesystem::path> opened;
};

// Runs the main thread's events until `future` has finished; false after `timeout`.
template <class T>
bool await(QFuture<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the main thread's events until `condition` holds; false after `timeout`.
template <class Condition>
bool processUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Held until released, then answered as `fault` says.
inline Fault heldThen(Fault fault)
{
    fault.hold = true;
    return fault;
}

inline AppSettings customSettings(const std::filesystem::path& home, const std::string& url)
{
    AppSettings settings(home);
    settings.server = ServerEnvironment::Kind::custom;
    settings.customServerURL = url;
    return settings;
}

// A model over the real core: the fake account service on loopback, files in the test's home, the
// keyring replaced by the session files that a machine without one uses, and time moved by hand.
class ModelTest : public TempHomeTest {
protected:
    static constexpr const char* email = "ada@example.com";
    static constexpr const char* password = "secret-1";

    FakeAccountService service;
    RireriRevar folders = RireriRevar::fromEnvironment();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(instant(2026, 3, 1, 12));
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    Account ada = service.addAccount(email, password, "Ada Lovelace");
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SignalAudit> audit;

    void TearDown() override
    {
        if (audit)
            audit->expectNoSilentChange();
        audit.reset();
        model.reset();
    }

    AppModel::Services services()
    {
        return AppModel::Services{
            .receipts = ReceiptStore(folders.receipts()),
            .stagingDirectory = folders.staging(),
            .downloadsDirectory = folders.downloads(),
            .urlSession = HTTPSession{std::chrono::seconds(10)},
            .preferences = preferences,
            .home = home.home(),
            .movesToTrash = false,
            .sessionStore = AppModel::Services::liveSessionStores(folders, [] { return true; }),
            .snapshotStore =
                [this](const ServerEnvironment& environment) {
                    return SnapshotStore(folders.snapshot(environment.storageKey()));
                },
            .clock = clock,
            .system = SystemFolders{home.root() / "system", [](const std::filesystem::path&) { return false; }},
        };
    }

    ServerEnvironment environmentOf(const FakeAccountService& server) const
    {
        return ServerEnvironment::custom(server.baseURL());
    }

    // Builds the model for `server` (this test's service by default) with the audit attached.
    AppModel& makeModel(const std::optional<std::string>& url = std::nullopt)
    {
        return makeModel(customSettings(home.home(), url.value_or(service.baseURL())));
    }
    // The same over `settings`, saved as an earlier run would have left them.
    AppModel& makeModel(const AppSettings& settings)
    {
        settings.save(*preferences);
        model = std::make_unique<AppModel>(services());
        audit = std::make_unique<SignalAudit>(*model);
        return *model;
    }

    // The model over `settings` started at a server that does not answer (a custom one on a closed port, or
    // the development server, which no test runs): offline, signed in with the session an earlier run stored
    // when `signedIn`, else signed out. False when the server answers after all, as the development server
    // does while a developer runs it on this machine.
    [[nodiscard]] bool startUnreachable(const AppSettings& settings, bool signedIn)
    {
        const ServerEnvironment environment = settings.environment();
        if (signedIn)
            storeSession(environment, "stored-refresh-token", ada);
        else
            std::filesystem::remove(folders.sessions() / (environment.storageKey() + ".json"));
        makeModel(settings);
        EXPECT_TRUE(await(model->start()));
        if (model->connection() != AppModel::Connection::offline)
            return false;
        EXPECT_EQ(model->phase(), signedIn ? AppModel::Phase::signedIn : AppModel::Phase::signedOut);
        return true;
    }

    // A session stored before the model starts, as an earlier run would have left it.
    void storeSession(const ServerEnvironment& environment, std::string refreshToken, const Account& account)
    {
        FileSessionStore(folders.sessions() / (environment.storageKey() + ".json"))
            .save(StoredSession{std::move(refreshToken), account});
    }
    void storeSession() { storeSession(environmentOf(service), service.issueRefreshToken(email), ada); }

    // The model writes its snapshots on its pool: what a test finds in the file is what the writes asked for
    // so far have left there.
    std::filesystem::path snapshotFile(const ServerEnvironment& environment) const
    {
        if (model)
            model->snapshotsWritten().waitForFinished();
        return folders.snapshot(environment.storageKey());
    }
    std::filesystem::path snapshotFile() const { return snapshotFile(environmentOf(service)); }

    void writeSnapshot(const ServerEnvironment& environment, const LibrarySnapshot& snapshot) const
    {
        SnapshotStore(snapshotFile(environment)).save(snapshot);
    }

    // Two products on sale, the first held by the account.
    void serveLibrary()
    {
        service.addProduct(sample::product("alpha", {.name = "Alpha"}));
        service.addProduct(sample::product("beta", {.name = "Beta"}));
        service.grant(email, "alpha");
    }

    // Signed in through the form, with the library loaded.
    void signIn()
    {
        if (!model)
            makeModel();
        ASSERT_TRUE(await(model->start()));
        ASSERT_TRUE(await(model->signIn(email, password)));
        ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    }

    // Whether a request of `path` is held at `server` within the time, running the main thread's events
    // meanwhile so that the model's steps before the request can run.
    static bool heldAt(const FakeAccountService& server, const std::string& path)
    {
        return processUntil([&] { return server.waitUntilHeld(path, 1, std::chrono::milliseconds(1)); });
    }
    bool heldAt(const std::string& path) const { return heldAt(service, path); }

    std::vector<std::string> productIds() const
    {
        std::vector<std::string> ids;
        for (const auto& product : model->products())
            ids.push_back(product.id);
        return ids;
    }
};

} // namespace virodo::testing
