#pragma once

#include <filesystem>
#include <vector>

namespace virodo {

// What the model asks of the desktop around it: the file manager and the launching of programs. The
// model stays free of any windowing library, and tests replace the desktop with a recorder.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    // Shows the items selected in the file manager, all of them in one request.
    virtual void showItems(const std::vector<std::filesystem::path>& items) = 0;
    // Starts the application at `path`; a failure to start is not reported.
    virtual void openApplication(const std::filesystem::path& path) = 0;
};

} // namespace virodo
