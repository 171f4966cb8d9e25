#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "VirodoCore/ServerEnvironment.h"

namespace virodo {

// What the sign-in form holds while it is on screen: the mode, the typed values, whether a request runs
// and the error under the fields. Kept apart from the widget so that its rules read as plain values.
struct SignInForm {
    bool creatingAccount = false;
    QString name = {};
    QString email = {};
    QString password = {};
    bool working = false;
    std::optional<QString> problem = {};

    // The hint that replaces the network error while the development server is the one chosen.
    static inline const QString developmentServerHint = QStringLiteral(
        "The development server isn't running. Start it with scripts/dev-server.sh, then try again.");

    // A plausible e-mail ("@" and "." anywhere, nothing trimmed) and, signing in, any password; creating
    // an account, also a name with more than spaces and tabs and a password of at least 8 user-perceived
    // characters.
    bool canSubmit() const;
    // What the submit button and Return may start: a plausible form and no request running.
    bool canStart() const { return canSubmit() && !working; }
    // The name as sent: spaces and tabs trimmed at both ends, line breaks kept.
    std::string trimmedName() const;

    // A request begins: the old error goes.
    void started();
    // The request succeeded: the password is not kept.
    void succeeded();
    // The request failed with `failure`; the typed values stay as they are.
    void failed(std::exception_ptr failure, ServerEnvironment::Kind chosenServer);
    // Signing in becomes creating an account or back; the error goes, the typed values stay.
    void switchMode();

    // The error text of a failure: the service client's text, or the hint for an unreachable
    // development server.
    static QString problemText(std::exception_ptr failure, ServerEnvironment::Kind chosenServer);
};

class AppModel;
class CapsLabel;
class GoldButton;
class LinkButton;
class TextField;

// The screen while no one is signed in: the brand, a form that signs in or creates an account, and the
// connection line. Built anew each time the phase becomes signed out, so it starts empty, in sign-in mode.
// Errors are shown inline only; a result that arrives after the screen has gone touches nothing.
class SignInView : public QWidget {
    Q_OBJECT
public:
    enum class Field { name, email, password };

    explicit SignInView(AppModel& model, QWidget* parent = nullptr);
    ~SignInView() override;

    const SignInForm& form() const { return m_form; }
    // Runs the request when the form allows it; does nothing while one runs.
    void submit();
    // Signing in becomes creating an account or back.
    void switchMode();

    TextField* field(Field field) const;
    GoldButton* submitButton() const { return m_submit; }
    LinkButton* modeButton() const { return m_modeLink; }
    // Hidden while there is no error.
    QLabel* problemLabel() const { return m_problem; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Spinner;
    class Fade;
    QWidget* labelled(const QString& title, TextField* input);
    void focus(Field field);
    void sync();

    AppModel& m_model;
    SignInForm m_form;
    bool m_hasAppeared = false;
    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_nameBlock;
    std::unique_ptr<Fade> m_nameFade;
    TextField* m_name;
    TextField* m_email;
    TextField* m_password;
    QWidget* m_problemRow;
    QLabel* m_problem;
    std::unique_ptr<Fade> m_problemFade;
    GoldButton* m_submit;
    Spinner* m_spinner;
    QLabel* m_modeQuestion;
    LinkButton* m_modeLink;
};

} // namespace virodo
