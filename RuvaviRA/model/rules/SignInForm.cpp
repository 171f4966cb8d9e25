/*
 * Keeps the sign-in form's rules apart from its widget. canSubmit judges the typed values for the
 * current mode. started, succeeded and failed move the working flag and the problem text through
 * one request, with started coming first.
 */
#include "RuvaviRA/model/rules/SignInForm.h"

#include "VirodoCore/APIClient.h"
#include "VirodoCore/UnicodeText.h"

namespace virodo {

bool SignInForm::canSubmit() const
{
    const bool plausibleEmail = email.contains(u'@') && email.contains(u'.');
    if (!plausibleEmail)
        return false;
    if (!creatingAccount)
        return !password.isEmpty();
    // graphemeCount counts user-perceived characters, so an emoji made of several code points
    // counts once toward the 8.
    return !trimmedName().empty() && UnicodeText::graphemeCount(password.toStdString()) >= 8;
}

std::string SignInForm::trimmedName() const
{
    return std::string(UnicodeText::trimmedHorizontalSpace(name.toStdString()));
}

void SignInForm::started()
{
    working = true;
    problem.reset();
}

void SignInForm::succeeded()
{
    // Only success drops the password; after a failure it stays for another try.
    password.clear();
    working = false;
}

void SignInForm::failed(std::exception_ptr failure, ServerEnvironment::Kind chosenServer)
{
    problem = problemText(std::move(failure), chosenServer);
    working = false;
}

void SignInForm::switchMode()
{
    creatingAccount = !creatingAccount;
    problem.reset();
}

QString SignInForm::problemText(std::exception_ptr failure, ServerEnvironment::Kind chosenServer)
{
    const auto error = APIError::from(std::move(failure));
    // Only an offline error while the development server is chosen is replaced by the hint; every
    // other error shows the client's own description.
    if (error.kind() == APIError::Kind::offline && chosenServer == ServerEnvironment::Kind::development)
        return developmentServerHint;
    return QString::fromStdString(error.description());
}

} // namespace virodo
