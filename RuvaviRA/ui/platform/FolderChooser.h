#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

class QWidget;

namespace virodo {

// Asks the user for a folder. The running application shows a modal folder dialog; tests put in a
// chooser that answers by itself, since no one can press a dialog's buttons there.
class FolderChooser {
public:
    struct Request {
        QString message;                                  // what the folder is for
        QString confirmation;                             // the confirming button's text
        std::optional<std::filesystem::path> startFolder; // none: where the platform chooses
    };
    // The chosen folder, or nothing when the user cancelled.
    using Done = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~FolderChooser() = default;

    // Returns at once; `done` runs on the main thread after the dialog closed, unless `window` has gone.
    virtual void choose(QWidget* window, const Request& request, Done done) = 0;

    // The dialog of the running application: folders only, new folders allowed, one selection.
    static std::shared_ptr<FolderChooser> dialog();
};

} // namespace virodo
