#pragma once

#include <memory>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "RuvaviRA/model/rules/SignInForm.h"

namespace virodo {

class ActivityIndicator;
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
    ActivityIndicator* m_spinner;
    QLabel* m_modeQuestion;
    LinkButton* m_modeLink;
};

} // namespace virodo
