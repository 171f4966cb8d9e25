/*
 * Turns environment variables and arguments into launch settings. Each function reads its
 * variables through variable, which tells an unset name from an empty one, and falls back to a
 * fixed value when the text does not fit. No function keeps state, so any of them can be called
 * again with a newer environment.
 */
#include "app/LaunchSwitches.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace virodo::LaunchSwitches {

namespace {

std::optional<QString> variable(const QProcessEnvironment& environment, const char* name)
{
    const QString key = QString::fromLatin1(name);
    if (!environment.contains(key))
        return std::nullopt;
    return environment.value(key);
}

// The whole text as a decimal number, or nothing: no spaces, no trailing letters.
std::optional<double> decimalNumber(const QString& text)
{
    std::string bytes = text.toStdString();
    // from_chars rejects a leading '+', so one is dropped. "+-1" keeps its '+' and fails, and so
    // does "++1", which becomes "+1".
    if (bytes.starts_with('+') && !bytes.starts_with("+-"))
        bytes.erase(0, 1);
    double value = 0;
    // from_chars ignores the locale, so "1.5" parses everywhere. "inf" and "nan" are accepted,
    // which captureDelay then sends to its fallback.
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<DemoRequest> demoRequest(const QProcessEnvironment& environment)
{
    // Only the exact text "1" turns on the demo; "0", "true" and " 1" all give the live model.
    if (variable(environment, "VIRODO_DEMO") != QStringLiteral("1"))
        return std::nullopt;
    const auto section = variable(environment, "VIRODO_DEMO_SECTION");
    return DemoRequest{
        .section = section.value_or(QStringLiteral("library")),
        .productId = variable(environment, "VIRODO_DEMO_PRODUCT"),
        .signedOut = section == QStringLiteral("signin"),
    };
}

std::optional<QString> capturePath(const QProcessEnvironment& environment)
{
    return variable(environment, "VIRODO_CAPTURE");
}

std::chrono::milliseconds captureDelay(const QProcessEnvironment& environment)
{
    constexpr std::chrono::milliseconds fallback(3000);
    const auto text = variable(environment, "VIRODO_CAPTURE_DELAY");
    const auto seconds = text ? decimalNumber(*text) : std::nullopt;
    if (!seconds || !std::isfinite(*seconds))
        return fallback;
    if (*seconds <= 0)
        return std::chrono::milliseconds(0);
    // A timer counts milliseconds in an int; a longer wait is as good as forever for a capture run.
    constexpr double longest = std::numeric_limits<int>::max();
    // For example, "1.5" gives 1500 ms, "0.0004" rounds to 0 ms, and "1e9" is capped at 2147483647
    // ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(std::round(*seconds * 1000), longest)));
}

bool quitAfterFirstFrame(const QProcessEnvironment& environment)
{
    return variable(environment, "VIRODO_QUIT_AFTER_FIRST_FRAME") == QStringLiteral("1");
}

OpenRequest openOnSignIn(const QProcessEnvironment& environment)
{
    const auto text = variable(environment, "RAZEVE_ZAZA");
    if (!text || text->isEmpty())
        return std::monostate();
    if (*text == QStringLiteral("settings"))
        return OpenSettings();
    // In strict mode an ill-formed text is refused rather than repaired and opens nothing. A
    // relative text such as "foo" still passes here, unlike in linksInArguments.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::monostate();
    return url;
}

QList<QUrl> linksInArguments(const QStringList& arguments)
{
    QList<QUrl> links;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Any argument that starts with '-' counts as an option, even a lone "-".
        if (arguments[i].startsWith(u'-'))
            continue;
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && !url.isRelative())
            links.append(url);
    }
    return links;
}

} // namespace virodo::LaunchSwitches
