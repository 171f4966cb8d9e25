/*
 * Starts a Qt widget application with one empty main window, titled and sized 1100 by 720, and
 * returns the event loop's exit status.
 */
#include "app/QuillmoorVirodoApp.h"

#include <QApplication>
#include <QMainWindow>

namespace virodo {

int QuillmoorVirodoApp::main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmoor Devovo"));
    QMainWindow window;
    window.setObjectName(QStringLiteral("mainWindow"));
    window.setWindowTitle(QStringLiteral("Quillmoor Devovo"));
    window.resize(1100, 720);
    window.show();
    return QApplication::exec();
}

}  // namespace virodo
