#pragma once

#include <exception>
#include <optional>
#include <string>

#include <QString>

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
    static inline const QString developmentServerHint =
        QStringLiteral("The development server isn't running. Start it with scripts/dev-server.sh, then try again.");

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

} // namespace virodo
