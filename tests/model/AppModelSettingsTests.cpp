/*
 * Tests how AppModel responds to settings edits made through updateSettings, using the ModelTest
 * fixture's fake service, preference store, audit and home folder. For edits that keep the same
 * server, the tests check whether the record is saved, whether one settings signal fires and
 * whether a rescan finds a plugin bundle, with no new status request. An edit that changes the
 * effective server runs as a task of its own. It clears the account, products and path but keeps
 * search text and installed items. Switching back restores the first server's session. An address
 * nothing answers on ends signed out and offline.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"

namespace virodo::testing {
namespace {

using Phase = AppModel::Phase;
using Connection = AppModel::Connection;
using Section = AppModel::Section;

// A second fake service with its own account for the same email and password, so a switch to its
// address shows up as a different account and product list.
class AppModelSettingsTest : public ModelTest {
protected:
    FakeAccountService other;
    // Members are built in declaration order, so other must stay declared above this line.
    Account otherAda = other.addAccount(email, password, "Ada on the other server");

    void SetUp() override
    {
        // The fixture's service serves alpha, whose release has a VST3 component named Alpha.vst3,
        // and beta with no release; only alpha is granted to the email, while the other server
        // serves only omega.
        service.addProduct(
            sample::product("alpha",
                            {.name = "Alpha",
                             .latestRelease =
                                 sample::release("1.0.0", {.components = {{PluginFormat::vst3(), "Alpha.vst3"}}})}));
        service.addProduct(sample::product("beta", {.name = "Beta"}));
        service.grant(email, "alpha");
        other.addProduct(sample::product("omega", {.name = "Omega"}));
    }

    // Raw bytes stored under the settings key, or empty bytes when nothing is stored, so a case
    // can compare the record before and after its edit.
    QByteArray storedSettings() const { return preferences->data(AppSettings::preferenceKey).value_or(QByteArray()); }
};

TEST_F(AppModelSettingsTest, ChangesThatStayOnTheServerSaveAndRescan)
{
    signIn();
    auto& appModel = *model;
    // A folder holding an Alpha.vst3 bundle, which is found only once the settings point the VST3
    // location at it and a rescan runs.
    const auto bundles = home.root() / "bundles";
    std::filesystem::create_directories(bundles / "Alpha.vst3");

    // A label, the edit to apply, whether the stored record should change, and whether alpha
    // should be listed as installed afterwards.
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        bool saved;
        bool findsAlpha;
    };
    // The cases share one model and run in order, so each starts from the settings the previous
    // one left. The last case stores the service's own address padded with whitespace; the test
    // expects no status request and the same account, so the trimmed address must resolve to the
    // server already in use.
    const std::vector<Case> cases = {
        {"nothing", [](AppSettings&) {}, false, false},
        {"a value equal to the current", [](AppSettings& s) { s.checksForUpdates = true; }, false, false},
        {"update checks off", [](AppSettings& s) { s.checksForUpdates = false; }, true, false},
        {"another VST3 folder", [&](AppSettings& s) { s.locations.setFolder(bundles, PluginFormat::vst3()); }, true,
         true},
        {"VST3 turned off", [](AppSettings& s) { s.locations.setEnabled(false, PluginFormat::vst3()); }, true, true},
        {"custom address with spaces around it",
         [&](AppSettings& s) { s.customServerURL = " " + service.baseURL() + "\t"; }, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Baselines are taken per case so each check measures only the change made by this case's
        // edit.
        const auto before = storedSettings();
        const auto settings = appModel.settings();
        const int statusRequests = service.count("v1/status");
        const int settingsSignals = audit->count("settings");
        // ASSERT rather than EXPECT, so a case whose update never completes stops the loop instead
        // of checking stale state.
        ASSERT_TRUE(await(appModel.updateSettings(c.change)));
        EXPECT_EQ(storedSettings() != before, c.saved);
        EXPECT_EQ(audit->count("settings"), settingsSignals + (c.saved ? 1 : 0));
        // Reloading from the preference store must give exactly the model's settings, whether or
        // not anything was written.
        EXPECT_EQ(AppSettings::load(*preferences, home.home()), appModel.settings());
        if (!c.saved) {
            EXPECT_EQ(appModel.settings(), settings);
        }
        EXPECT_EQ(appModel.installed().contains("alpha"), c.findsAlpha);
        EXPECT_EQ(appModel.phase(), Phase::signedIn);
        EXPECT_EQ(appModel.account(), ada);
        // An unchanged status count shows that the edit did not reconnect to the server.
        EXPECT_EQ(service.count("v1/status"), statusRequests);
    }
}

TEST_F(AppModelSettingsTest, TheCustomAddressOfAnotherKindSwitchesNothing)
{
    // The model starts on the development server, so a custom address has no effect while the kind
    // is not custom.
    AppSettings settings(home.home());
    settings.server = ServerEnvironment::Kind::development;
    makeModel(settings);
    const auto environment = model->environment();
    ASSERT_TRUE(await(model->updateSettings([&](AppSettings& s) { s.customServerURL = other.baseURL(); })));
    EXPECT_EQ(model->environment(), environment);
    // The phase is still starting because the edit triggered no switch.
    EXPECT_EQ(model->phase(), Phase::starting);
    // One unusable address for another is the development server all the same.
    ASSERT_TRUE(await(model->updateSettings([&](AppSettings& s) {
        s.server = ServerEnvironment::Kind::custom;
        s.customServerURL = "ftp://a.example";
    })));
    // A scheme in capitals is rejected just like ftp, so the effective environment is development
    // both before and after this edit, and nothing switches.
    ASSERT_TRUE(await(model->updateSettings([&](AppSettings& s) { s.customServerURL = "HTTPS://b.example"; })));
    EXPECT_EQ(model->phase(), Phase::starting);
    EXPECT_EQ(model->environment(), ServerEnvironment::development());
}

TEST_F(AppModelSettingsTest, AnotherServerSwitchesTheWholeModelAndBack)
{
    signIn();
    auto& appModel = *model;
    // A path and search text are set so the switch can show that the path is cleared while the
    // search text is kept.
    appModel.setPath({"alpha"});
    appModel.setSearchText("al");
    const auto installed = appModel.installed();

    std::vector<Phase> phases;
    // Records each phase the model passes through, so the exact sequence of the switch can be
    // compared.
    QObject::connect(&appModel, &AppModel::phaseChanged, &appModel, [&] { phases.push_back(appModel.phase()); });
    // Not awaited yet: the pending result is held so the state can be checked before the switch
    // task runs.
    auto toOther = appModel.updateSettings([&](AppSettings& s) { s.customServerURL = other.baseURL(); });
    // The switch runs as a task of its own: nothing has moved yet.
    EXPECT_EQ(appModel.phase(), Phase::signedIn);
    EXPECT_EQ(appModel.account(), ada);
    // The new address is already saved when updateSettings returns, even though the switch has not
    // happened.
    EXPECT_EQ(AppSettings::load(*preferences, home.home()).customServerURL, other.baseURL());
    ASSERT_TRUE(await(toOther));

    // Exactly two phase changes: the model starts and then lands signed out, because the other
    // server holds no session.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting, Phase::signedOut}));
    EXPECT_EQ(appModel.environment(), environmentOf(other));
    EXPECT_FALSE(appModel.account());
    EXPECT_TRUE(appModel.products().empty());
    EXPECT_TRUE(appModel.entitlements().empty());
    EXPECT_FALSE(appModel.lastRefresh());
    EXPECT_TRUE(appModel.path().empty());
    EXPECT_EQ(appModel.searchText(), "al");
    EXPECT_EQ(appModel.installed(), installed);
    EXPECT_EQ(appModel.connection(), Connection::online);
    // Connecting to the new server costs exactly one status request there.
    EXPECT_EQ(other.count("v1/status"), 1);
    // The first server's session and snapshot stay for a switch back.
    EXPECT_TRUE(std::filesystem::exists(snapshotFile()));
    EXPECT_EQ(service.count("v1/auth/logout"), 0);

    ASSERT_TRUE(await(appModel.signIn(email, password)));
    EXPECT_EQ(appModel.account(), otherAda);
    EXPECT_EQ(productIds(), std::vector<std::string>{"omega"});
    // Each environment has its own snapshot file, so the two servers' data do not overwrite each
    // other.
    EXPECT_TRUE(std::filesystem::exists(snapshotFile(environmentOf(other))));

    phases.clear();
    ASSERT_TRUE(await(appModel.updateSettings([&](AppSettings& s) { s.customServerURL = service.baseURL(); })));
    // On the way back, the kept session is renewed with one refresh request and the model signs in
    // without a password.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting, Phase::signedIn}));
    EXPECT_EQ(appModel.account(), ada);
    EXPECT_EQ(productIds(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(appModel.section(), Section::library);
    EXPECT_EQ(service.count("v1/auth/refresh"), 1);
}

// Port 1 on the loopback address is used as a server nothing answers, so connecting fails.
TEST_F(AppModelSettingsTest, AnUnreachableCustomServerShowsAsOffline)
{
    signIn();
    ASSERT_TRUE(await(model->updateSettings([](AppSettings& s) { s.customServerURL = "http://127.0.0.1:1/"; })));
    EXPECT_EQ(model->phase(), Phase::signedOut);
    EXPECT_EQ(model->connection(), Connection::offline);
    EXPECT_TRUE(model->connectionProblem());
}

} // namespace
} // namespace virodo::testing
