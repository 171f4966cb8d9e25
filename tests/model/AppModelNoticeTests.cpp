/*
 * Tests AppModel's transient notices and its handling of incoming links, driving the fake clock
 * and signal audit that ModelTest provides. The notice tests show notices, move the clock to
 * either side of each notice's lifetime and count "notice" change signals, so they pin down when a
 * notice clears and that a replaced or closed notice's timer no longer acts. The link tests serve
 * a library and check which URLs replace the page path and section. They also check that a link
 * given before sign-in is held and then consumed by exactly one sign-in.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"

namespace virodo::testing {
namespace {

using namespace std::chrono_literals;
using Section = AppModel::Section;

class AppModelNoticeTest : public ModelTest { };

// Two calls with equal arguments still compare unequal, so Notice equality includes the generated
// id.
TEST_F(AppModelNoticeTest, NoticesFactoriesGiveFreshIdentifiers)
{
    const auto a = Notice::success("Done");
    const auto b = Notice::success("Done");
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
    EXPECT_EQ(Notice::info("i").kind, Notice::Kind::info);
    EXPECT_EQ(Notice::error("e", "why").message, "why");
}

// Trace: A is shown at 0s and B at 3s, so B must last until 8s even though A's own time ends at
// 5s; each show restarts the timer for the new notice.
TEST_F(AppModelNoticeTest, ANewerNoticeKeepsItsFullTime)
{
    auto& appModel = makeModel();
    const auto a = Notice::success("A");
    const auto b = Notice::info("B");
    appModel.show(a);
    clock->advance(3s);
    appModel.show(b);
    EXPECT_EQ(appModel.notice(), b);
    clock->advance(2s + 500ms); // A's five seconds are over
    EXPECT_EQ(appModel.notice(), b);
    // The clock now reads 7.999s, 1ms before B's five seconds end.
    clock->advance(2499ms);
    EXPECT_EQ(appModel.notice(), b);
    clock->advance(1ms);
    EXPECT_FALSE(appModel.notice());
    // Three signals: A shown, B replacing it, and B clearing; A's expiry adds none.
    EXPECT_EQ(audit->count("notice"), 3);
}

// Each iteration starts after the previous notice has cleared, and the check at time - 1ms and
// then at time shows a notice is gone exactly when its duration has elapsed.
TEST_F(AppModelNoticeTest, ErrorsStayEightSecondsOthersFive)
{
    auto& appModel = makeModel();
    for (const auto& [notice, time] : std::vector<std::pair<Notice, std::chrono::milliseconds>>{
             {Notice::success("s"), 5s}, {Notice::info("i"), 5s}, {Notice::error("e"), 8s}}) {
        appModel.show(notice);
        clock->advance(time - 1ms);
        EXPECT_EQ(appModel.notice(), notice) << notice.title;
        clock->advance(1ms);
        EXPECT_FALSE(appModel.notice()) << notice.title;
    }
}

TEST_F(AppModelNoticeTest, AClosedOrRepeatedNoticeLeavesTheTimerHarmless)
{
    auto& appModel = makeModel();
    const auto notice = Notice::success("Installed");
    appModel.show(notice);
    // Closing the notice early must leave its pending timer inert: advancing 10s past its five
    // seconds emits nothing more.
    appModel.setNotice(std::nullopt);
    const int shown = audit->count("notice");
    clock->advance(10s);
    EXPECT_FALSE(appModel.notice());
    EXPECT_EQ(audit->count("notice"), shown);

    // The same notice again: no redraw, but its time starts again.
    appModel.show(notice);
    clock->advance(3s);
    // Showing an equal notice (same id) again emits no signal, so the count rises only by the show
    // above, yet its five seconds restart here.
    appModel.show(notice);
    EXPECT_EQ(audit->count("notice"), shown + 1);
    clock->advance(3s);
    // Six seconds after the first show, already past its five, but only three after the repeat.
    EXPECT_EQ(appModel.notice(), notice);
    clock->advance(2s);
    // Five seconds after the repeat, so the restarted time has run out.
    EXPECT_FALSE(appModel.notice());
}

// The library is served before each test, so "alpha" opens under library and "beta" under
// discover.
class AppModelLinkTest : public ModelTest {
protected:
    void SetUp() override { serveLibrary(); }
};

// Matching is case-sensitive on scheme and host path word; a percent-encoded id is decoded; the
// first segment after "product" is the id and any further segments, query or fragment are ignored;
// unknown ids, missing ids, other schemes and malformed text are ignored.
TEST_F(AppModelLinkTest, LinksMatchOnTheirRawText)
{
    signIn();
    auto& appModel = *model;
    struct Case {
        std::string url;
        std::optional<std::string> opens; // the product whose page shows; nothing: ignored
        Section section;
    };
    const std::vector<Case> cases = {
        {"quillmoor-access://product/alpha", "alpha", Section::library},
        {"quillmoor-access://product/beta", "beta", Section::discover},
        {"quillmoor-access://product/beta/extra?from=mail#top", "beta", Section::discover},
        {"quillmoor-access://product/%61lpha", "alpha", Section::library},
        {"QUILLMOOR-ACCESS://product/beta", std::nullopt, Section::library},
        {"Quillmoor-Access://product/beta", std::nullopt, Section::library},
        {"quillmoor-access://Product/beta", std::nullopt, Section::library},
        {"quillmoor-access://PRODUCT/beta", std::nullopt, Section::library},
        {"quillmoor-access://product", std::nullopt, Section::library},
        {"quillmoor-access://product/", std::nullopt, Section::library},
        {"quillmoor-access://product/gamma", std::nullopt, Section::library},
        {"quillmoor-access://account/beta", std::nullopt, Section::library},
        {"quillmoor-access:/product/beta", std::nullopt, Section::library},
        {"https://product/beta", std::nullopt, Section::library},
        {"product/beta", std::nullopt, Section::library},
        {"quillmoor-access://product/be ta", std::nullopt, Section::library},
        {"", std::nullopt, Section::library},
    };
    for (const auto& c : cases) {
        // Each case starts from library with a marker path, so an ignored link shows as an
        // unchanged "previous" path and library section.
        appModel.navigate(Section::library);
        appModel.setPath({"previous"});
        appModel.open(c.url);
        EXPECT_EQ(appModel.section(), c.section) << c.url;
        // A matched link replaces the whole path with the single product id.
        EXPECT_EQ(appModel.path(), c.opens ? std::vector<std::string>{*c.opens} : std::vector<std::string>{"previous"})
            << c.url;
    }
}

// While signed out, links are held rather than opened: only the last app link is kept, and a link
// of another scheme does not displace it.
TEST_F(AppModelLinkTest, ALinkBeforeSignInOpensOnceAfterIt)
{
    auto& appModel = makeModel();
    ASSERT_TRUE(await(appModel.start()));
    appModel.open("quillmoor-access://product/alpha");
    appModel.open("quillmoor-access://product/beta");
    appModel.open("https://elsewhere.example/");
    // Nothing opens before sign-in.
    EXPECT_TRUE(appModel.path().empty());

    ASSERT_TRUE(await(appModel.signIn(email, password)));
    // Sign-in opens the held link, "beta", not the first one.
    EXPECT_EQ(appModel.path(), std::vector<std::string>{"beta"});
    EXPECT_EQ(appModel.section(), Section::discover);

    // Taken once: a later sign-in opens nothing.
    ASSERT_TRUE(await(appModel.signOut()));
    ASSERT_TRUE(await(appModel.signIn(email, password)));
    // The second sign-in lands on the default library page with an empty path.
    EXPECT_TRUE(appModel.path().empty());
    EXPECT_EQ(appModel.section(), Section::library);
}

// A link given before start() is held until the stored session finishes signing in.
TEST_F(AppModelLinkTest, ALinkGivenAtLaunchOpensOnceTheStoredSessionIsSignedIn)
{
    storeSession();
    auto& appModel = makeModel();
    appModel.open("quillmoor-access://product/beta");
    EXPECT_TRUE(appModel.path().empty());
    ASSERT_TRUE(await(appModel.start()));
    EXPECT_EQ(appModel.phase(), AppModel::Phase::signedIn);
    EXPECT_EQ(appModel.path(), std::vector<std::string>{"beta"});
    EXPECT_EQ(appModel.section(), Section::discover);
}

// A stored session whose refresh tokens are revoked makes start() end signed out, yet the held
// link survives and opens after the next manual sign-in.
TEST_F(AppModelLinkTest, TheSessionEndKeepsAPendingLink)
{
    storeSession();
    service.revokeRefreshTokens();
    auto& appModel = makeModel();
    appModel.open("quillmoor-access://product/alpha");
    ASSERT_TRUE(await(appModel.start()));
    EXPECT_EQ(appModel.phase(), AppModel::Phase::signedOut);
    ASSERT_TRUE(await(appModel.signIn(email, password)));
    EXPECT_EQ(appModel.path(), std::vector<std::string>{"alpha"});
}

} // namespace
} // namespace virodo::testing
