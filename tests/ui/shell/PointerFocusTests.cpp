/*
 * Checks that a button removed from under the pointer by the job it started leaves the focus
 * inside its page, on a neighbouring stop, with no focus ring shown. The fixture builds on the
 * install fixture: it serves products, signs in, installs two held products, publishes newer
 * versions and refreshes so updates are pending, then shows an active RootView. Each case picks
 * its section, finds the button through a lambda over the current page and names the stop expected
 * to hold the focus afterwards.
 */
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "model/InstallFixture.h"

namespace virodo {
namespace {

using Section = AppModel::Section;

// The whole window over the fake service with real packages: two held products installed with updates out,
// and one free product to get, clicked as a user would.
class PointerFocusTest : public testing::InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        addHeldProduct("echo", "Echo");
        addServedProduct("gift", "Gift", ProductVirodo::free());
        addHeldProduct("verb", "Verb");
        signIn();
        for (const char* id : {"echo", "verb"})
            ASSERT_TRUE(testing::await(model->install(product(id))));
        for (const char* id : {"echo", "verb"})
            publish(id, "2.0.0");
        // The refresh finds the published versions, so both installed products have updates
        // pending when the view is built.
        ASSERT_TRUE(testing::await(model->refresh()));
        root = std::make_unique<RootView>(*model);
        root->resize(1220, 800);
        root->show();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }

    void TearDown() override
    {
        // The view is destroyed before the base fixture's teardown runs.
        root.reset();
        InstallTest::TearDown();
    }

    QWidget* page() const { return root->findChild<MainView*>()->currentPage(); }

    // Unlike the keyboard tests' helper, the product id is taken from the widget or from its
    // nearest ancestor that has one, so a button inside a card reads as, for example,
    // "claimButton:verb".
    static QString stopName(const QWidget* widget)
    {
        if (!widget)
            return QStringLiteral("<none>");
        QString name = widget->objectName();
        for (const QWidget* holder = widget; holder; holder = holder->parentWidget()) {
            const QVariant id = holder->property("productId");
            if (id.isValid())
                return name + QLatin1Char(':') + id.toString();
        }
        return name;
    }

    // True when any ring under the root is shown, whichever widget it belongs to.
    bool anyRing() const
    {
        for (const auto* ring : root->findChildren<FocusRing*>())
            if (ring->isShown())
                return true;
        return false;
    }

    std::unique_ptr<RootView> root;
};

TEST_F(PointerFocusTest, AButtonThatGoesUnderThePointerLeavesTheFocusOnItsPageWithoutARing)
{
    struct Case {
        const char* name;
        Section section;
        std::function<QWidget*(QWidget& page)> button;
        const char* expected;
    };
    const Case cases[] = {
        {"Get", Section::discover,
         [](QWidget& page) {
             // The claim button of the card whose productId is gift, or null when no card matches.
             for (auto* card : page.findChildren<QWidget*>("productCard"))
                 if (card->property("productId") == "gift")
                     return card->findChild<QWidget*>("claimButton");
             return static_cast<QWidget*>(nullptr);
         },
         "productCard:verb"},
        {"Update All", Section::updates, [](QWidget& page) { return page.findChild<QWidget*>("updateAllButton"); },
         "checkNowButton"}, // the update rows went with it: the control before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->navigate(c.section);
        QApplication::processEvents();
        QPointer<QWidget> button = c.button(*page());
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        // The keyboard was in use before: the click ends its turn.
        QTest::keyClick(root.get(), Qt::Key_Tab);
        QTest::mouseClick(button, Qt::LeftButton);
        // Until the job it started has ended and the button went, replaced or deleted.
        ASSERT_TRUE(testing::processUntil([&] { return (!button || !button->isVisible()) && model->jobs().empty(); }));
        QApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(page()->isAncestorOf(focused)) << stopName(focused).toStdString();
        EXPECT_EQ(stopName(focused).toStdString(), c.expected);
        EXPECT_FALSE(anyRing());
    }
}

} // namespace
} // namespace virodo
