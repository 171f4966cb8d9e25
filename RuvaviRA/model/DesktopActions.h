#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QFuture>

namespace virodo {

// Why the desktop did not do what it was asked. `description()` is what the user reads: the reason in plain
// words, never the name of a bus error.
class DesktopError : public std::exception {
public:
    explicit DesktopError(std::string description) : m_description(std::move(description)) { }

    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const DesktopError& other) const { return m_description == other.m_description; }

private:
    std::string m_description;
};

// What the model asks of the desktop around it: the file manager and the launching of programs. The
// model stays free of any windowing library, and tests replace the desktop with a recorder.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    // Shows the items selected in the file manager, all of them in one request. The future ends, on the
    // main thread, once the desktop has shown them, or fails with a `DesktopError` when nothing could; it
    // is cancelled when the desktop goes first.
    virtual QFuture<void> showItems(const std::vector<std::filesystem::path>& items) = 0;
    // Starts the application at `path`; a failure to start is not reported.
    virtual void openApplication(const std::filesystem::path& path) = 0;
};

} // namespace virodo
