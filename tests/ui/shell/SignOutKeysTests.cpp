#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/settings/SettingsView.h"
#include "RuvaviRA/ui/settings/SettingsWindow.h"
#include "RuvaviRA/ui/shell/AppCommands.h"
#include "RuvaviRA/ui/shell/NoticeView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "RuvaviRA/ui/signin/SignInView.h"
#include "model/ModelFixture.h"

namespace virodo {
namespace {

using testing::processUntil;
using Field = SignInView::Field;

// The application's windows over the fake service, signed in, with the Account page open and the keyboard on
// its "Sign Out…" button: a page that gives way to My Plugins as the session ends. The service holds its reply
// to the sign-out throughout, which the model does not wait for.
class SignOutKeysTest : public testing::ModelTest {
public:
    using ModelTest::heldAt;
    using ModelTest::model;

    std::unique_ptr<QMainWindow> window;
    RootView* root = nullptr;
    std::unique_ptr<AppCommands> commands;
    std::unique_ptr<SettingsWindow> settings;

    void SetUp() override
    {
        ModelTest::SetUp();
        serveLibrary();
        signIn();
    }

    void TearDown() override
    {
        closeWindows();
        Animations::setEnabled(false);
        ModelTest::TearDown();
    }

    void openWindows()
    {
        window = std::make_unique<QMainWindow>();
        root = new RootView(*model);
        window->setCentralWidget(root);
        settings = std::make_unique<SettingsWindow>(*model);
        commands = std::make_unique<AppCommands>(*model, AppCommands::Actions{[] {}, [] {}});
        commands->fill(window->menuBar());
        commands->addShortcutsTo(settings.get());
        window->resize(1220, 800);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        model->navigate(AppModel::Section::account);
        QApplication::processEvents();
        auto* signOut = root->findChild<QAbstractButton*>(QStringLiteral("signOutButton"));
        ASSERT_NE(signOut, nullptr);
        signOut->setFocus(Qt::TabFocusReason);
    }

    void closeWindows()
    {
        commands.reset();
        settings.reset();
        window.reset();
    }

    SignInView* form() const { return qobject_cast<SignInView*>(root->screen()); }

    // Whether the screen that left is still fading out.
    bool fading() const
    {
        int screens = 0;
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            screens += child != root->noticeView();
        return screens > 1;
    }

    // Keys as a user types them: to what holds the focus, else to the active window.
    static void type(const QString& text)
    {
        for (const QChar character : text)
            QTest::keyClick(static_cast<QWidget*>(nullptr), character.toLatin1());
    }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    }
};

// A way to sign out, by keys, as the user does it.
struct Way {
    const char* name;
    std::function<void(SignOutKeysTest&)> signOut;
};

// When the keys come after the sign-out: `ready` runs the events up to then and does what comes before them,
// false if that moment never came.
struct Moment {
    const char* name;
    bool animated;
    std::function<bool(SignOutKeysTest&)> ready;
};

TEST_F(SignOutKeysTest, KeysTypedAfterASignOutGoToTheFormsEmailFieldThenTabToThePassword)
{
    const Way ways[] = {
        {"the menu bar by keys",
         [](SignOutKeysTest& test) {
             press(Qt::Key_Alt, Qt::AltModifier);
             QMenuBar* bar = test.window->menuBar();
             ASSERT_TRUE(bar->hasFocus());
             QTest::keyClick(bar, Qt::Key_Right);
             QTest::keyClick(bar, Qt::Key_Right);
             QTest::keyClick(bar, Qt::Key_Down);
             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             ASSERT_NE(menu, nullptr);
             for (int step = 0; step < 5 && menu->activeAction() != test.commands->signOutAction(); ++step)
                 QTest::keyClick(menu, Qt::Key_Down);
             ASSERT_EQ(menu->activeAction(), test.commands->signOutAction());
             QTest::keyClick(menu, Qt::Key_Return);
             // The window comes back to the front once its menu closes, which the offscreen platform leaves undone.
             ASSERT_TRUE(processUntil([] { return !QApplication::activePopupWidget(); }));
             test.window->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(test.window.get()));
         }},
        {"the Account page's confirmation",
         [](SignOutKeysTest&) {
             press(Qt::Key_Space);
             press(Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("confirmSignOutButton"));
             press(Qt::Key_Return);
         }},
        {"the settings window's button",
         [](SignOutKeysTest& test) {
             test.settings->open(test.window.get());
             ASSERT_TRUE(QTest::qWaitForWindowActive(test.settings.get()));
             test.settings->view()->showPane(SettingsView::Pane::general);
             test.settings->view()->general()->signOutButton()->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Space);
         }},
    };
    // The form is there, in the window in front: the window system puts it there when asked, a moment later.
    const auto signedOut = [](SignOutKeysTest& test) {
        return processUntil([&] {
            return test.model->phase() == AppModel::Phase::signedOut
                && QApplication::activeWindow() == test.window.get();
        });
    };
    const auto fadeEnded = [](SignOutKeysTest& test) { return processUntil([&] { return !test.fading(); }); };
    // What the session's end posted has run, the leaving screen still fading.
    const auto fading = [=](SignOutKeysTest& test) {
        const bool ready = signedOut(test);
        QApplication::processEvents();
        return ready && test.fading();
    };
    const Moment moments[] = {
        {"at once, the screens swapped without a fade", false, signedOut},
        {"while the screens cross-fade", true, fading},
        {"once the cross-fade has ended", true,
         [=](SignOutKeysTest& test) { return signedOut(test) && fadeEnded(test); }},
        {"after Shift+Tab and Tab round the form while the screens cross-fade", true,
         [=](SignOutKeysTest& test) {
             const bool ready = fading(test);
             press(Qt::Key_Backtab);
             press(Qt::Key_Tab);
             return ready && test.fading();
         }},
        {"after the menu bar's keyboard mode, entered during the fade, ends after it", true,
         [=](SignOutKeysTest& test) {
             const bool ready = fading(test);
             press(Qt::Key_Alt, Qt::AltModifier);
             const bool entered = test.window->menuBar()->hasFocus();
             if (!fadeEnded(test))
                 return false;
             press(Qt::Key_Escape);
             return ready && entered;
         }},
    };
    for (const Way& way : ways) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(::testing::Message() << way.name << ", " << moment.name);
            if (model->phase() != AppModel::Phase::signedIn) {
                ASSERT_TRUE(testing::await(model->signIn(email, password)));
            }
            ASSERT_NO_FATAL_FAILURE(openWindows());
            Animations::setEnabled(moment.animated);
            service.addFault("v1/auth/logout", testing::Fault::held());

            ASSERT_NO_FATAL_FAILURE(way.signOut(*this));
            const bool ready = moment.ready(*this);
            EXPECT_TRUE(ready) << "the moment never came";
            if (ready) {
                type(QString::fromLatin1(email));
                press(Qt::Key_Tab);
                type(QString::fromLatin1(password));
                EXPECT_EQ(form()->field(Field::email)->text().toStdString(), email);
                EXPECT_EQ(form()->field(Field::password)->text().toStdString(), password);
                EXPECT_EQ(QApplication::focusWidget(), form()->field(Field::password));
            }
            EXPECT_TRUE(heldAt("v1/auth/logout")) << "the service never heard of the sign-out";

            service.release("v1/auth/logout");
            Animations::setEnabled(false);
            closeWindows();
        }
    }
}

} // namespace
} // namespace virodo
