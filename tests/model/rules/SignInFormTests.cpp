/*
 * Checks the sign-in form's state: when it can submit in sign-in and create-account modes, how the
 * name is trimmed, how a request's start, failure and success change the error, password and
 * working flag, and what switching modes keeps. Failures arrive as exception_ptr together with the
 * server kind, and the two together choose the error text.
 */
#include "RuvaviRA/model/rules/SignInForm.h"

#include <exception>
#include <stdexcept>

#include <gtest/gtest.h>

#include "VirodoCore/APIClient.h"
#include "VirodoCore/HTTPTransport.h"

namespace virodo {
namespace {

using Kind = ServerEnvironment::Kind;

// Repeats a UTF-8 text, so cases can build strings of known grapheme counts.
QString repeated(const char* text, int times) { return QString::fromUtf8(text).repeated(times); }

// An e-mail needs an "@" and a "." anywhere and is not trimmed. Signing in needs any non-empty
// password and ignores the name. Creating needs eight user-perceived characters: "e" with a
// combining acute counts once, so 7 fail and 8 pass; four family emoji are four characters, and
// four flags plus "abcd" make eight. The name needs something besides horizontal blanks (space,
// no-break space, tab, em space), but a line feed counts.
TEST(SignInFormTest, CanSubmitFollowsTheModeAndCountsUserPerceivedCharacters)
{
    struct Case {
        const char* name;
        bool creatingAccount;
        QString nameText;
        QString email;
        QString password;
        bool canSubmit;
    };
    const Case cases[] = {
        {"sign in with any password", false, "", "a@b.c", "x", true},
        {"sign in without a password", false, "", "a@b.c", "", false},
        {"no at sign", false, "", "ab.c", "secret", false},
        {"no dot", false, "", "a@bc", "secret", false},
        {"dot before the at sign, trailing dot", false, "", ".a@.", "secret", true},
        {"blanks around the e-mail are not trimmed away", false, "", " a@b.c ", "secret", true},
        {"create with eight characters", true, "Ada", "a@b.c", "12345678", true},
        {"create with seven characters", true, "Ada", "a@b.c", "1234567", false},
        {"seven accented letters of two code points each", true, "Ada", "a@b.c", repeated("e\u0301", 7), false},
        {"eight accented letters of two code points each", true, "Ada", "a@b.c", repeated("e\u0301", 8), true},
        {"four family emoji of many code points", true, "Ada", "a@b.c",
         repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 4), false},
        {"four flags and four letters", true, "Ada", "a@b.c", repeated("\U0001F1EB\U0001F1F7", 4) + "abcd", true},
        {"a name of spaces, no-break space and tab", true, " \u00A0\t\u2003", "a@b.c", "12345678", false},
        {"an empty name", true, "", "a@b.c", "12345678", false},
        {"a line break is a name", true, "\n", "a@b.c", "12345678", true},
        {"the name is ignored when signing in", false, " ", "a@b.c", "1", true},
        {"creating still needs a plausible e-mail", true, "Ada", "ada", "12345678", false},
    };
    for (const auto& c : cases) {
        SignInForm form{.creatingAccount = c.creatingAccount,
                        .name = c.nameText,
                        .email = c.email,
                        .password = c.password};
        EXPECT_EQ(form.canSubmit(), c.canSubmit) << c.name;
        // canStart must be false while working is set, even when the fields allow submitting.
        form.working = true;
        EXPECT_FALSE(form.canStart()) << c.name << ": a running request blocks a second one";
    }
}

// Horizontal blanks (tab, no-break space, thin space) are cut from both ends, while line feeds are
// kept.
TEST(SignInFormTest, TheNameIsSentWithoutHorizontalSpaceAtItsEnds)
{
    const SignInForm form{.creatingAccount = true, .name = QString::fromUtf8("\t\u00A0Ada Lovelace \u2009")};
    EXPECT_EQ(form.trimmedName(), "Ada Lovelace");
    const SignInForm broken{.creatingAccount = true, .name = "\nAda\n"};
    EXPECT_EQ(broken.trimmedName(), "\nAda\n");
}

// A server APIError shows its own message. An offline APIError and a TransportError both count as
// offline, giving the development hint against the development server and the network text
// otherwise. A failure keeps e-mail and password, and started() clears the error again.
TEST(SignInFormTest, OutcomesSetTheErrorAndKeepOrDropThePassword)
{
    const auto service =
        std::make_exception_ptr(APIError::server(401, "invalid_credentials", "Wrong e-mail or password."));
    const auto offline = std::make_exception_ptr(APIError::offline("connection refused"));
    const auto transport = std::make_exception_ptr(TransportError(7, "could not connect"));
    const QString network = QStringLiteral("Can't reach the Quillmoor server. Check your internet connection.");
    struct Case {
        const char* name;
        std::exception_ptr failure;
        Kind server;
        QString problem;
    };
    const Case cases[] = {
        {"the service's own message", service, Kind::development, "Wrong e-mail or password."},
        {"offline against the development server gives the hint", offline, Kind::development,
         SignInForm::developmentServerHint},
        {"a transport failure is offline too", transport, Kind::development, SignInForm::developmentServerHint},
        {"offline against production gives the network text", offline, Kind::production, network},
        {"offline against a custom server gives the network text", offline, Kind::custom, network},
    };
    for (const auto& c : cases) {
        SignInForm form{.email = "a@b.c", .password = "secret"};
        form.started();
        ASSERT_TRUE(form.working);
        form.failed(c.failure, c.server);
        EXPECT_EQ(form.problem, c.problem) << c.name;
        EXPECT_FALSE(form.working) << c.name;
        EXPECT_EQ(form.password, "secret") << c.name;
        EXPECT_EQ(form.email, "a@b.c") << c.name;
        form.started();
        EXPECT_TRUE(form.working) << c.name;
        EXPECT_FALSE(form.problem) << c.name << ": a new request clears the error";
    }

    // Success clears only the password, keeping the e-mail.
    SignInForm form{.email = "a@b.c", .password = "secret"};
    form.started();
    form.succeeded();
    EXPECT_EQ(form.password, "");
    EXPECT_EQ(form.email, "a@b.c");
    EXPECT_FALSE(form.working);
    EXPECT_FALSE(form.problem);
}

// Each switch toggles creatingAccount and clears the error while keeping name, e-mail and
// password.
TEST(SignInFormTest, SwitchingModesClearsTheErrorAndKeepsWhatWasTyped)
{
    SignInForm form{.name = "Ada", .email = "a@b.c", .password = "pw", .problem = QString("Wrong")};
    form.switchMode();
    EXPECT_TRUE(form.creatingAccount);
    EXPECT_FALSE(form.problem);
    EXPECT_EQ(form.name, "Ada");
    EXPECT_EQ(form.password, "pw");
    form.switchMode();
    EXPECT_FALSE(form.creatingAccount);
    EXPECT_EQ(form.name, "Ada");
}

} // namespace
} // namespace virodo
