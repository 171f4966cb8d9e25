/*
 * Drives a real Application through a sign-in round trip by clicking and typing into its widgets.
 * After each step it waits on the model's phase with testing::processUntil, printing the server's
 * errors if signing in never finishes. The testing::ApplicationTest fixture supplies screenNamed,
 * type and that server. The sign-in form is looked up again after sign-out because the form shown
 * then is new, while the SettingsView found earlier is kept. Reusing it shows that the settings
 * view updates in place when the next session starts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/settings/SettingsView.h"
#include "RuvaviRA/ui/signin/SignInView.h"
#include "app/Application.h"
#include "app/ApplicationFixture.h"

namespace virodo {
namespace {

using Field = SignInView::Field;
using Phase = AppModel::Phase;

// The whole application, as a user meets it, against the development server program: the form creates an
// account, the main view follows, "Sign Out" in the settings window ends the session and the form signs
// in again.
class SignInRoundTripTest : public testing::ApplicationTest { };

TEST_F(SignInRoundTripTest, CreatesAnAccountSignsOutFromSettingsAndSignsInAgain)
{
    Application app(QProcessEnvironment::systemEnvironment(), {QStringLiteral("quillmoor-devovo")});
    ASSERT_FALSE(app.handedOver());
    app.launch();

    auto* form = qobject_cast<SignInView*>(screenNamed(app, "signInView"));
    ASSERT_TRUE(form) << "signed out at first";
    // The mode button switches the form to creating an account, which is why the name field is
    // filled as well.
    QTest::mouseClick(form->modeButton(), Qt::LeftButton);
    type(form->field(Field::name), "Ada Lovelace");
    type(form->field(Field::email), "ada@example.com");
    type(form->field(Field::password), "analytical-engine");
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);
    // The check waits for the model's phase rather than a widget, because the reply arrives only
    // while events are processed; the screen switch is checked once the phase has changed.
    ASSERT_TRUE(testing::processUntil([&] { return app.model().phase() == Phase::signedIn; })) << server.errors();
    ASSERT_TRUE(screenNamed(app, "mainView"));
    EXPECT_FALSE(app.model().products().empty()) << "the sample catalogue is loaded";

    app.openSettings();
    auto* settings = app.settingsWindow()->findChild<SettingsView*>();
    ASSERT_TRUE(settings);
    settings->showPane(SettingsView::Pane::general);
    // The account line reads as the name followed by the email in parentheses.
    EXPECT_EQ(settings->general()->signedInAs(), "Ada Lovelace (ada@example.com)");
    QTest::mouseClick(settings->general()->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return app.model().phase() == Phase::signedOut; }));
    // After sign-out the account section of the general pane is hidden, while the window itself
    // stays open.
    EXPECT_FALSE(settings->general()->accountSection()->isVisible());

    // The form is fetched anew because sign-out shows a fresh one; the next checks confirm it is
    // in sign-in mode with an empty email field.
    form = qobject_cast<SignInView*>(screenNamed(app, "signInView"));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->form().creatingAccount) << "a new form, in sign-in mode";
    EXPECT_EQ(form->field(Field::email)->text(), "");
    type(form->field(Field::email), "ada@example.com");
    type(form->field(Field::password), "analytical-engine");
    // Pressing Return in the password field submits the form, covering the keyboard path as well
    // as the button used earlier.
    QTest::keyClick(form->field(Field::password), Qt::Key_Return);
    ASSERT_TRUE(testing::processUntil([&] { return app.model().phase() == Phase::signedIn; }));
    ASSERT_TRUE(screenNamed(app, "mainView"));
    EXPECT_EQ(app.model().account()->name, "Ada Lovelace");
    // This is the SettingsView found before sign-out, so its account line must have refreshed from
    // the new session.
    EXPECT_EQ(settings->general()->signedInAs(), "Ada Lovelace (ada@example.com)");
}

} // namespace
} // namespace virodo
