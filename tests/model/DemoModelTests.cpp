/*
 * Checks the model that AppModel::demo builds: it starts signed in or signed out as asked, with
 * the sample account, two products of which one is installed, a past refresh time, and the section
 * and path it was given. The first test sends openApp and revealInFileManager through a
 * RecordingDesktop to see which products reach the desktop. The last test points the demo's saved
 * settings at the fake account service and runs every network-facing action, to show that none of
 * them sends a request or leaves a download behind.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "RuvaviRA/model/DemoContent.h"

namespace virodo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = AppModel::Phase;
using Section = AppModel::Section;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the ids in the list's order, so ElementsAre checks both which products are present and
// their order.
std::vector<std::string> idsOf(const std::vector<Product>& products)
{
    std::vector<std::string> ids;
    ids.reserve(products.size());
    for (const auto& product : products)
        ids.push_back(product.id);
    return ids;
}

TEST(DemoModelTest, ShowsTheSampleLibrarySignedIn)
{
    TempHome home;
    const auto before = currentTime();
    const auto desktop = std::make_shared<RecordingDesktop>();
    // The third argument asks for a signed-out start, false here. The path names a product that
    // does not exist and is still kept as given.
    const auto model = AppModel::demo(Section::updates, "no-such-product", false, desktop);
    // Built from the same start time and home as the model, so its installed items are the ones
    // the model should report.
    const auto content = DemoContent::make(before, home.home());

    EXPECT_EQ(model->phase(), Phase::signedIn);
    EXPECT_EQ(model->connection(), AppModel::Connection::online);
    EXPECT_EQ(model->account()->id, "usr_demo");
    EXPECT_THAT(idsOf(model->products()), ElementsAre("tormelin", "vellisant"));
    EXPECT_EQ(model->entitlements().size(), 1u);
    ASSERT_EQ(model->installed().size(), 1u);
    EXPECT_EQ(model->installed().at("tormelin").version, "0.2.0");
    EXPECT_EQ(model->installed().at("tormelin").items, content.installed.at("tormelin").items);
    ASSERT_TRUE(model->lastRefresh());
    // With the next check, this places the last refresh exactly three minutes before some moment
    // between the model's construction and now.
    EXPECT_GE(*model->lastRefresh(), before - 180s);
    EXPECT_LE(*model->lastRefresh(), currentTime() - 180s);
    EXPECT_EQ(model->section(), Section::updates);
    EXPECT_THAT(model->path(), ElementsAre("no-such-product"));
    EXPECT_THAT(idsOf(ProductState::updates(model->library())), ElementsAre("tormelin"));
    EXPECT_EQ(model->settings(), AppSettings(home.home()));
    EXPECT_EQ(model->environment(), ServerEnvironment::production());

    // Its files stay in the user's own scratch folder.
    EXPECT_EQ(model->services().downloadsDirectory, DemoFolders::prepare().downloads());

    // The installed application is opened and every item revealed; the product that is not installed
    // does neither.
    const auto& tormelin = model->products()[0];
    model->openApp(tormelin);
    model->revealInFileManager(tormelin);
    model->openApp(model->products()[1]);
    model->revealInFileManager(model->products()[1]);
    EXPECT_THAT(desktop->opened, ElementsAre(fs::path(model->installed().at("tormelin").items.at(0).path)));
    // A single reveal call carries both of the installed product's paths, so shown holds one entry
    // of two paths.
    ASSERT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(desktop->shown[0].size(), 2u);
}

TEST(DemoModelTest, StartsSignedOutWhenAsked)
{
    TempHome home;
    // No desktop is passed here. A signed-out start still keeps the demo account and both
    // products.
    const auto model = AppModel::demo(Section::library, std::nullopt, true);

    EXPECT_EQ(model->phase(), Phase::signedOut);
    EXPECT_EQ(model->account()->id, "usr_demo");
    EXPECT_EQ(model->products().size(), 2u);
    EXPECT_THAT(model->path(), IsEmpty());
}

// The demo's services pointed at the fake service: nothing the model is asked to do reaches it.
class DemoNetworkTest : public ModelTest { };

TEST_F(DemoNetworkTest, NoRequestLeavesTheMachine)
{
    // The demo keeps its folders under the temporary root, which gives the downloads check at the
    // end a known place to look.
    auto services = AppModel::Services::demo(DemoFolders{home.root() / "demo"});
    // The saved settings name the fake service's address, so any request the demo made would be
    // recorded there.
    customSettings(home.home(), service.baseURL()).save(*services.preferences);
    services.clock = clock;
    model = AppModel::demo(std::move(services), Section::library, std::nullopt, false);
    audit = std::make_unique<SignalAudit>(*model);
    const Product tormelin = model->products().at(0);

    ASSERT_TRUE(await(model->start()));
    ASSERT_TRUE(await(model->checkServer()));
    ASSERT_TRUE(await(model->refresh()));
    clock->advance(3600s);
    model->applicationDidBecomeActive();
    ASSERT_TRUE(await(model->install(tormelin)));
    ASSERT_TRUE(await(model->claim(model->products().at(1))));
    auto signIn = model->signIn(email, password);
    ASSERT_TRUE(await(signIn));
    // The sign-in future finishes, but waiting on it rethrows the APIError it ended with: the demo
    // refuses to sign in.
    EXPECT_THROW(signIn.waitForFinished(), APIError);
    ASSERT_TRUE(await(model->signOut()));
    // A refresh may still be running in the background, so the check on requests waits until it
    // has ended.
    ASSERT_TRUE(processUntil([&] { return !model->isRefreshing(); }));

    EXPECT_THAT(service.requests(), IsEmpty());
    // Passes when the demo's downloads folder is either absent or empty.
    EXPECT_FALSE(fs::exists(home.root() / "demo/Downloads") && !fs::is_empty(home.root() / "demo/Downloads"));
}

} // namespace
} // namespace virodo::testing
