#include "RuvaviRA/ui/platform/FolderChooser.h"

#include <QFileDialog>
#include <QPointer>

namespace virodo {

namespace {

class FolderDialogChooser final : public FolderChooser {
public:
    void choose(QWidget* window, const Request& request, Done done) override
    {
        auto* dialog = new QFileDialog(window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        // Qt's own dialog, so that the confirming button carries the given text on every desktop.
        dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        dialog->setLabelText(QFileDialog::Accept, request.confirmation);
        // The dialog has no line for a message, so the window title carries it.
        dialog->setWindowTitle(request.message);
        if (request.startFolder)
            dialog->setDirectory(QString::fromStdString(request.startFolder->string()));
        dialog->setWindowModality(Qt::ApplicationModal);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            const auto files = dialog->selectedFiles();
            if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty())
                return done(std::nullopt);
            done(std::filesystem::path(files.front().toStdString()));
        });
        dialog->open();
    }
};

} // namespace

std::shared_ptr<FolderChooser> FolderChooser::dialog() { return std::make_shared<FolderDialogChooser>(); }

} // namespace virodo
