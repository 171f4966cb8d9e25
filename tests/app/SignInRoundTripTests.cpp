#include "app/Application.h"

#include <chrono>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

#include "RuvaviRA/AppSettings.h"
#include "RuvaviRA/Buttons.h"
#include "RuvaviRA/PreferenceStore.h"
#include "RuvaviRA/SettingsView.h"
#include "RuvaviRA/SignInView.h"
#include "RuvaviRA/TextField.h"
#include "support/DevelopmentServer.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

using Field = SignInView::Field;
using Phase = AppModel::Phase;

// Runs the main thread's events until `condition` holds; false after `timeout`.
template <class Condition>
bool processUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The whole application, as a user meets it, against the development server program: the form creates an
// account, the main view follows, "Sign Out" in the settings window ends the session and the form signs
// in again.
class SignInRoundTripTest : public testing::TempHomeTest {
protected:
    testing::DevelopmentServer server;

    void SetUp() override
    {
        TempHomeTest::SetUp();
        // The user chose this server in an earlier run; it is custom only because its port is free, not 8787.
        AppSettings settings(home.home());
        settings.server = ServerEnvironment::Kind::custom;
        settings.customServerURL = server.baseURL();
        FilePreferences preferences(FilePreferences::standardFolder());
        settings.save(preferences);
    }

    // The screen the main window shows now, once it is the one named.
    static QWidget* screenNamed(Application& app, const char* name)
    {
        QWidget* found = nullptr;
        processUntil([&] {
            found = app.mainWindow()->findChild<QWidget*>(QString::fromUtf8(name));
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    }

    static void type(SignInView& form, Field field, const QString& text)
    {
        form.field(field)->setFocus();
        QTest::keyClicks(form.field(field), text);
    }
};

TEST_F(SignInRoundTripTest, CreatesAnAccountSignsOutFromSettingsAndSignsInAgain)
{
    Application app(QProcessEnvironment::systemEnvironment(), {QStringLiteral("quillmoor-devovo")});
    ASSERT_FALSE(app.handedOver());
    app.launch();

    auto* form = qobject_cast<SignInView*>(screenNamed(app, "signInView"));
    ASSERT_TRUE(form) << "signed out at first";
    QTest::mouseClick(form->modeButton(), Qt::LeftButton);
    type(*form, Field::name, "Ada Lovelace");
    type(*form, Field::email, "ada@example.com");
    type(*form, Field::password, "analytical-engine");
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return app.model().phase() == Phase::signedIn; })) << server.errors();
    ASSERT_TRUE(screenNamed(app, "mainView"));
    EXPECT_FALSE(app.model().products().empty()) << "the sample catalogue is loaded";

    app.openSettings();
    auto* settings = app.settingsWindow()->findChild<SettingsView*>();
    ASSERT_TRUE(settings);
    settings->showPane(SettingsView::Pane::general);
    EXPECT_EQ(settings->general()->signedInAs(), "Ada Lovelace (ada@example.com)");
    QTest::mouseClick(settings->general()->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return app.model().phase() == Phase::signedOut; }));
    EXPECT_FALSE(settings->general()->accountSection()->isVisible());

    form = qobject_cast<SignInView*>(screenNamed(app, "signInView"));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->form().creatingAccount) << "a new form, in sign-in mode";
    EXPECT_EQ(form->field(Field::email)->text(), "");
    type(*form, Field::email, "ada@example.com");
    type(*form, Field::password, "analytical-engine");
    QTest::keyClick(form->field(Field::password), Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return app.model().phase() == Phase::signedIn; }));
    ASSERT_TRUE(screenNamed(app, "mainView"));
    EXPECT_EQ(app.model().account()->name, "Ada Lovelace");
    EXPECT_EQ(settings->general()->signedInAs(), "Ada Lovelace (ada@example.com)");
}

} // namespace
} // namespace virodo
