/*
 * Tests of the sign-in form, each run over a model of the fake account service that `show` builds,
 * starts and puts on screen signed out. A test types into the fields with QTest, submits by
 * Return, a click or Space, then waits with processUntil until form().working clears and checks
 * the model's phase, the problem label, the submit button and the focus. Holding a fault on an
 * endpoint keeps a request open, so a test can look at the form mid-request and then release it.
 * Tests that need the fades turn Animations on, and a scope guard turns them off again when the
 * test ends.
 */
#include "RuvaviRA/ui/signin/SignInView.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "model/ModelFixture.h"

namespace virodo {
namespace {

using testing::await;
using testing::processUntil;
using Field = SignInView::Field;

// The form on screen over a model of the fake service, started and signed out, as the root view shows it.
class SignInViewTest : public testing::ModelTest {
protected:
    // Owned by the fixture and built over *model; a test may reset it early to drop the form while
    // a request is still out.
    std::unique_ptr<SignInView> view;

    void TearDown() override
    {
        // The view refers to *model, so it is destroyed before the base fixture's teardown runs.
        view.reset();
        ModelTest::TearDown();
    }

    // Builds and starts the model at `url` when one is given; a failed start or a wrong phase is
    // only recorded with EXPECT, so the form still shows. The returned reference lives until
    // `view` is reset or replaced.
    SignInView& show(const std::optional<std::string>& url = std::nullopt)
    {
        makeModel(url);
        EXPECT_TRUE(await(model->start()));
        EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
        view = std::make_unique<SignInView>(*model);
        view->resize(720, 640);
        view->show();
        view->activateWindow();
        return *view;
    }

    void type(Field field, const QString& text)
    {
        // keyClicks goes to the field but appends to what it holds: typing "8" after "1234567"
        // leaves "12345678".
        view->field(field)->setFocus();
        QTest::keyClicks(view->field(field), text);
    }

    void pressReturn(Field field) { QTest::keyClick(view->field(field), Qt::Key_Return); }
};

TEST_F(SignInViewTest, SignsInThroughTheFormAndForgetsThePassword)
{
    auto& form = show();
    EXPECT_EQ(form.submitButton()->text(), "Sign In");
    EXPECT_FALSE(form.field(Field::name)->isVisibleTo(&form));
    EXPECT_FALSE(form.submitButton()->isEnabled());
    type(Field::email, email);
    type(Field::password, password);
    ASSERT_TRUE(form.submitButton()->isEnabled());
    pressReturn(Field::password);
    // working turns on at the press itself, before the service has answered.
    EXPECT_TRUE(form.form().working);
    EXPECT_FALSE(form.submitButton()->isEnabled()) << "no second request while one runs";
    EXPECT_TRUE(form.submitButton()->findChild<QWidget*>(QStringLiteral("submitSpinner"))->isVisible());
    EXPECT_EQ(form.submitButton()->text(), "") << "the spinner in place of the title";
    // A second Return while the request runs; the login count of 1 below proves it sent nothing.
    pressReturn(Field::password);
    ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
    EXPECT_EQ(model->phase(), AppModel::Phase::signedIn);
    // Both the form's state and the field are emptied once the sign-in succeeds.
    EXPECT_EQ(form.form().password, "");
    EXPECT_EQ(form.field(Field::password)->text(), "");
    EXPECT_FALSE(form.submitButton()->findChild<QWidget*>(QStringLiteral("submitSpinner"))->isVisible());
    EXPECT_FALSE(form.problemLabel()->isVisibleTo(&form));
    EXPECT_EQ(service.count("v1/auth/login"), 1);
}

TEST_F(SignInViewTest, AWrongPasswordShowsTheServicesMessageAndKeepsWhatWasTyped)
{
    auto& form = show();
    type(Field::email, email);
    type(Field::password, "wrong");
    QTest::mouseClick(form.submitButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_TRUE(form.problemLabel()->isVisibleTo(&form));
    EXPECT_EQ(form.problemLabel()->text(), "The email address or password is incorrect.");
    // After a failure both fields keep the typed text, so the user can correct and retry.
    EXPECT_EQ(form.field(Field::password)->text(), "wrong");
    EXPECT_EQ(form.field(Field::email)->text(), email);
    EXPECT_TRUE(form.submitButton()->isEnabled());
    EXPECT_EQ(form.submitButton()->text(), "Sign In");

    // Switching to account creation and back is expected to drop the problem label.
    form.switchMode();
    EXPECT_FALSE(form.problemLabel()->isVisibleTo(&form)) << "a mode switch clears the error";
}

TEST_F(SignInViewTest, ASecondTryClearsTheLastErrorAtOnceAndLeavesTheFocusInItsField)
{
    auto& form = show();
    type(Field::email, email);
    type(Field::password, "wrong");
    pressReturn(Field::password);
    ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
    ASSERT_TRUE(form.problemLabel()->isVisibleTo(&form));
    // With the fades on, as a user sees them: the error must not linger beside the spinner.
    Animations::setEnabled(true);
    // Turns the fades off again however the test ends, so later tests run without them.
    const auto restore = qScopeGuard([] { Animations::setEnabled(false); });

    struct Case {
        const char* name;
        std::function<void()> submit;
    };
    const Case cases[] = {
        {"a click on the button", [&] { QTest::mouseClick(form.submitButton(), Qt::LeftButton); }},
        {"Return in the field", [&] { pressReturn(Field::password); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pointer click gives the field the focus, so no focus ring is expected on any control
        // below.
        QTest::mouseClick(form.field(Field::password), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), form.field(Field::password));
        // Added again on each pass, since the previous pass released it; the request then stays
        // open until release.
        service.addFault("v1/auth/login", testing::Fault::held());
        c.submit();
        EXPECT_TRUE(form.form().working);
        EXPECT_FALSE(form.form().problem);
        // The label's parent is what fades; checking it rather than the label catches an error
        // still fading out.
        EXPECT_FALSE(form.problemLabel()->parentWidget()->isVisible()) << "gone at once, not fading out";
        EXPECT_EQ(QApplication::focusWidget(), form.field(Field::password)) << "the focus stays where it was";
        for (const auto* ring : form.findChildren<FocusRing*>())
            EXPECT_FALSE(ring->isShown()) << ring->parent()->objectName().toStdString();
        ASSERT_TRUE(heldAt("v1/auth/login"));
        service.release("v1/auth/login");
        ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
        // The graphics effect goes once the fade-in ends, so the label is fully shown when the
        // check runs.
        ASSERT_TRUE(processUntil([&] { return !form.problemLabel()->parentWidget()->graphicsEffect(); }));
        EXPECT_TRUE(form.problemLabel()->isVisibleTo(&form)) << "the answer's error fades in again";
    }
}

TEST_F(SignInViewTest, SignInPressedFromTheKeyboardKeepsTheFocusForItsRequestAndGetsItBack)
{
    auto& form = show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    type(Field::email, email);
    type(Field::password, "wrong");
    // Reaching the button by Tab marks the keyboard as in use, which is why its ring shows again
    // at the end.
    QTest::keyClick(form.field(Field::password), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form.submitButton());
    service.addFault("v1/auth/login", testing::Fault::held());
    QTest::keyClick(form.submitButton(), Qt::Key_Space);
    ASSERT_TRUE(form.form().working);
    ASSERT_TRUE(heldAt("v1/auth/login"));

    // While the button is disabled, the focus waits on the form: never on "Create an account", where a second
    // Space would switch the form.
    QApplication::processEvents();
    // The disabled button cannot keep the focus, so it rests on the form itself rather than
    // passing to the next control.
    EXPECT_EQ(QApplication::focusWidget(), &form);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Space on the form must not reach the mode button, so the form stays in sign-in mode.
    EXPECT_FALSE(form.form().creatingAccount);

    service.release("v1/auth/login");
    ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), form.submitButton()) << "back where the keyboard left it";
    EXPECT_TRUE(FocusRing::of(form.submitButton())->isShown());
}

TEST_F(SignInViewTest, AnUnreachableServerShowsTheNetworkText)
{
    const auto deadURL = [] {
        // The service is destroyed as the lambda returns, leaving an address that nothing serves
        // any longer.
        testing::FakeAccountService gone;
        return gone.baseURL();
    }();
    auto& form = show(deadURL);
    type(Field::email, email);
    type(Field::password, password);
    QTest::keyClick(form.submitButton(), Qt::Key_Return); // the default button
    ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
    EXPECT_EQ(form.problemLabel()->text(), "Can't reach the Quillmoor server. Check your internet connection.");
}

TEST_F(SignInViewTest, CreatesAnAccountWithTheNameTrimmed)
{
    auto& form = show();
    QTest::mouseClick(form.modeButton(), Qt::LeftButton);
    EXPECT_TRUE(form.form().creatingAccount);
    EXPECT_TRUE(form.field(Field::name)->isVisible());
    EXPECT_TRUE(form.focusWidget() == form.field(Field::name));
    EXPECT_EQ(form.submitButton()->text(), "Create Account");
    EXPECT_EQ(form.field(Field::password)->placeholderText(), "At least 8 characters");

    // Leading spaces and a trailing tab; the model and the register request must both see the name
    // without them.
    type(Field::name, "  Grace Hopper\t");
    type(Field::email, "grace@example.com");
    type(Field::password, "1234567");
    // Account creation needs at least eight characters; "1234567" has seven.
    EXPECT_FALSE(form.submitButton()->isEnabled()) << "seven characters";
    pressReturn(Field::password);
    EXPECT_FALSE(form.form().working) << "Return does nothing while the form is not plausible";
    // Appends to the field, giving eight characters and enabling the button.
    type(Field::password, "8");
    ASSERT_TRUE(form.submitButton()->isEnabled());
    // Return in any field of a plausible form submits it, not only in the password field.
    pressReturn(Field::name);
    ASSERT_TRUE(processUntil([&] { return !form.form().working; }));
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    EXPECT_EQ(model->account()->name, "Grace Hopper");
    EXPECT_EQ(service.requests("v1/auth/register").at(0).json().at("name"), "Grace Hopper");
}

TEST_F(SignInViewTest, SwitchingModesKeepsTheTypedNameAndMovesTheFocus)
{
    auto& form = show();
    // A newly shown form starts with the focus on the email field.
    EXPECT_TRUE(form.focusWidget() == form.field(Field::email));
    form.switchMode();
    type(Field::name, "Ada");
    form.switchMode();
    EXPECT_FALSE(form.field(Field::name)->isVisible());
    EXPECT_TRUE(form.focusWidget() == form.field(Field::email));
    EXPECT_EQ(form.submitButton()->text(), "Sign In");
    form.switchMode();
    // The name typed before two mode switches is still there after the third.
    EXPECT_EQ(form.field(Field::name)->text(), "Ada");
}

TEST_F(SignInViewTest, AWindowTooLowForTheFormScrollsItWithoutSqueezingIt)
{
    // In the window's screen stack, as the root view holds it: the window, not the form, sets the height.
    makeModel();
    ASSERT_TRUE(await(model->start()));
    QWidget window;
    window.resize(980, 520);
    auto* form = new SignInView(*model, &window);
    // The form fills a 980 by 520 window, lower than the account form needs, so it must scroll
    // rather than shrink its parts.
    form->setGeometry(0, 0, 980, 520);
    window.show();
    form->switchMode();
    QApplication::processEvents();
    for (const auto field : {Field::name, Field::email, Field::password})
        EXPECT_EQ(form->field(field)->height(), 38);
    EXPECT_EQ(form->submitButton()->height(), 38);
    for (auto* label : form->findChildren<QLabel*>())
        if (label->text() == "Create your account") {
            // The heading is not cut below the height its text asks for.
            EXPECT_GE(label->height(), label->sizeHint().height());
        }
}

TEST_F(SignInViewTest, TheNameFieldFadesInAndOutWithTheModeSwitch)
{
    auto& form = show();
    Animations::setEnabled(true);
    const auto restore = qScopeGuard([] { Animations::setEnabled(false); });
    // The field's parent block is what fades in and out, carrying the effect.
    QWidget* nameBlock = form.field(Field::name)->parentWidget();

    form.switchMode();
    EXPECT_TRUE(nameBlock->isVisible()) << "in at once, fading in";
    EXPECT_TRUE(nameBlock->graphicsEffect());
    // The effect is removed when the fade-in ends.
    ASSERT_TRUE(processUntil([&] { return !nameBlock->graphicsEffect(); }));
    EXPECT_TRUE(nameBlock->isVisible()) << "and no effect left once in";

    form.switchMode();
    EXPECT_TRUE(nameBlock->isVisible()) << "still there while fading out";
    // Fading out ends with the block hidden and no effect left on it.
    ASSERT_TRUE(processUntil([&] { return !nameBlock->isVisible(); }));
    EXPECT_FALSE(nameBlock->graphicsEffect());
}

TEST_F(SignInViewTest, AsksForTheServersStatusOnlyWhenNotOnline)
{
    makeModel();
    // Before any form is shown the model has not checked the server.
    ASSERT_EQ(model->connection(), AppModel::Connection::unknown);
    view = std::make_unique<SignInView>(*model);
    view->show();
    // Showing a form while the connection is unknown asks for one status check.
    ASSERT_TRUE(processUntil([&] { return model->connection() == AppModel::Connection::online; }));
    EXPECT_EQ(service.count("v1/status"), 1);

    // A second form shown while the model is already online must not ask again.
    view = std::make_unique<SignInView>(*model);
    view->show();
    // A check of the test's own, started after any that showing the form started: by the time it is
    // answered, one of the form's would have reached the service first.
    ASSERT_TRUE(await(model->checkServer()));
    EXPECT_EQ(service.count("v1/status"), 2) << "online already: the form asked for no second check";
}

TEST_F(SignInViewTest, AResultAfterTheFormWasReplacedTouchesNothing)
{
    auto& form = show();
    service.addFault("v1/auth/login", testing::Fault::held());
    type(Field::email, email);
    type(Field::password, password);
    pressReturn(Field::password);
    // The request is open in the service before the form is dropped, so its answer arrives with no
    // form.
    ASSERT_TRUE(service.waitUntilHeld("v1/auth/login"));
    QPointer<SignInView> watched(&form);
    // Destroys the form while its sign-in is still held.
    view.reset();
    service.release("v1/auth/login");
    ASSERT_TRUE(processUntil([&] { return model->phase() == AppModel::Phase::signedIn; }));
    // The sign-in's end is posted to whoever still watches it: delivered here, it must find no form.
    QCoreApplication::sendPostedEvents();
    // The QPointer clears when the form is destroyed; staying null shows nothing rebuilt or kept
    // it.
    EXPECT_FALSE(watched);
}

} // namespace
} // namespace virodo
