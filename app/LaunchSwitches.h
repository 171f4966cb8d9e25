#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace virodo {

// The environment switches and launch rules of the application, kept apart from any window so that each
// rule is a plain function of what it reads: the environment, the arguments and the clock.
namespace LaunchSwitches {

// What "VIRODO_DEMO" and its companions ask for: absent when the live model is to be built.
struct DemoRequest {
    QString section; // a raw section value as given; the model maps an unknown one to "library"
    std::optional<QString> productId;
    bool signedOut = false;
    bool operator==(const DemoRequest&) const = default;
};
std::optional<DemoRequest> demoRequest(const QProcessEnvironment& environment);

// The capture path: present (possibly empty) exactly when "VIRODO_CAPTURE" is set.
std::optional<QString> capturePath(const QProcessEnvironment& environment);

// Seconds of "VIRODO_CAPTURE_DELAY" as a timer interval: 3 s when absent or not a finite decimal number,
// nothing for a negative one, and at most what a timer holds.
std::chrono::milliseconds captureDelay(const QProcessEnvironment& environment);

// "VIRODO_QUIT_AFTER_FIRST_FRAME=1": end as soon as the main window's first frame is on screen, for timing
// start-up.
bool quitAfterFirstFrame(const QProcessEnvironment& environment);

// "RAZEVE_ZAZA": what to open each time the user becomes signed in.
struct OpenSettings {
    bool operator==(const OpenSettings&) const = default;
};
using OpenRequest = std::variant<std::monostate, OpenSettings, QUrl>;
OpenRequest openOnSignIn(const QProcessEnvironment& environment);

// Deep links among the command-line arguments (element 0 is the program): every argument that reads as an
// absolute URL; options and plain paths are not links.
QList<QUrl> linksInArguments(const QStringList& arguments);

} // namespace LaunchSwitches
} // namespace virodo
