/*
 * Tests AppModel::claim on the InstallTest fixture, where the account holds one paid product and
 * may claim one free product. A successful claim adds the entitlement, saves it in the snapshot
 * and installs the latest release. When the product has no release, the claim starts no job. A
 * refused claim raises one error notice and changes nothing. The fake service's held fault keeps
 * the claim request open. This lets the tests check that a second claim made meanwhile is dropped.
 * It also checks that an answer arriving after sign-out is discarded and does not block a later
 * claim.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InstallFixture.h"
#include "VirodoCore/APIClient.h"

namespace virodo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The endpoint claims are sent to; the fake service keys its faults, holds and request counts by
// this path.
constexpr const char* kClaimPath = "v1/entitlements/claim";

// A paid product the account holds and a free one it may claim.
class ClaimTest : public InstallTest {
protected:
    void SetUp() override
    {
        addHeldProduct("aurora-verb", "Aurora Verb");
        addServedProduct("gift", "Gift", ProductVirodo::free());
        signIn();
        recordNotices();
    }

    // Product ids of the model's entitlements, in the order the model holds them.
    std::vector<std::string> entitledProducts() const
    {
        std::vector<std::string> ids;
        for (const auto& entitlement : model->entitlements())
            ids.push_back(entitlement.productId);
        return ids;
    }
};

TEST_F(ClaimTest, AClaimedProductIsAddedSavedAndInstalled)
{
    // Claim is the primary action for a free product the account does not yet hold.
    ASSERT_EQ(ProductState::primaryAction(model->library(), product("gift")), PrimaryAction::claim());

    ASSERT_TRUE(await(model->claim(product("gift"))));
    // The claim itself only adds the entitlement; the install runs as a job, so the test waits
    // until the job list is empty.
    ASSERT_TRUE(processUntil([&] { return model->jobs().empty(); }));

    EXPECT_THAT(entitledProducts(), ElementsAre("aurora-verb", "gift"));
    const auto snapshot = SnapshotStore(snapshotFile()).load();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->entitlements, model->entitlements());
    EXPECT_EQ(notices.back().title, "Gift 1.0.0 is installed");
    EXPECT_EQ(model->installed().at("gift").version, "1.0.0");
}

TEST_F(ClaimTest, AClaimOfAFreeProductWithoutAReleaseStartsNoJob)
{
    // A free product with no latest release; the refresh is needed so the model knows the product
    // before claiming it.
    service.addProduct(sample::product("later", {.name = "Later", .virodo = ProductVirodo::free()}));
    ASSERT_TRUE(await(model->refresh()));

    ASSERT_TRUE(await(model->claim(product("later"))));

    EXPECT_THAT(entitledProducts(), ElementsAre("aurora-verb", "later"));
    EXPECT_THAT(model->jobs(), IsEmpty());
    EXPECT_EQ(service.count("v1/downloads"), 0);
}

TEST_F(ClaimTest, AFailedClaimTellsWhyAndChangesNothing)
{
    const auto entitlements = model->entitlements();

    // Claiming the paid product is refused by the service with 403 not_free, and the notice
    // message is that error's description.
    ASSERT_TRUE(await(model->claim(product("aurora-verb"))));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::error);
    EXPECT_EQ(notices[0].title, "Couldn't add Aurora Verb");
    EXPECT_EQ(notices[0].message, APIError::server(403, "not_free", "This product is not free.").description());
    EXPECT_EQ(model->entitlements(), entitlements);
    EXPECT_THAT(model->jobs(), IsEmpty());
}

TEST_F(ClaimTest, ASecondClaimWhileTheFirstRunsIsIgnored)
{
    service.addFault(kClaimPath, Fault::held());
    auto first = model->claim(product("gift"));
    ASSERT_TRUE(heldAt(kClaimPath));
    auto second = model->claim(product("gift"));
    // The second call returns an already finished result while the first request is still held,
    // and sends nothing.
    EXPECT_TRUE(second.isFinished());

    service.release(kClaimPath);
    ASSERT_TRUE(await(first));
    ASSERT_TRUE(processUntil([&] { return model->jobs().empty(); }));

    // Only one claim request reached the service, and no error notice came from the dropped second
    // call.
    EXPECT_EQ(service.count(kClaimPath), 1);
    EXPECT_THAT(entitledProducts(), ElementsAre("aurora-verb", "gift"));
    for (const auto& notice : notices)
        EXPECT_NE(notice.kind, Notice::Kind::error) << notice.title;
}

TEST_F(ClaimTest, AClaimAnsweringAfterTheSessionEndedChangesNothing)
{
    service.addFault(kClaimPath, Fault::held());
    auto claim = model->claim(product("gift"));
    ASSERT_TRUE(heldAt(kClaimPath));
    ASSERT_TRUE(await(model->signOut()));
    // Audit total after sign-out; the late answer must not add to it.
    const int changes = audit->total();

    service.release(kClaimPath);
    ASSERT_TRUE(await(claim));

    EXPECT_EQ(audit->total(), changes);
    EXPECT_THAT(model->entitlements(), IsEmpty());
    EXPECT_THAT(model->jobs(), IsEmpty());
    // No snapshot exists, so the late answer was not saved either.
    EXPECT_FALSE(SnapshotStore(snapshotFile()).load());
    // A claim in the next session is not blocked by the one that was left behind.
    service.addFault(kClaimPath, Fault::held());
    // Signing in again starts a new session, whose claim must reach the service even though the
    // earlier one never finished.
    signIn();
    auto again = model->claim(product("gift"));
    EXPECT_TRUE(heldAt(kClaimPath));
    service.release(kClaimPath);
    ASSERT_TRUE(await(again));
}

} // namespace
} // namespace virodo::testing
