// The least a Qt Widgets program does to put a window of the application's size on screen and picture it:
// what the application's own start-up is measured against.
//
//   virodo_bench_empty_window OUTPUT.png      writes a PNG of the window and ends
//   virodo_bench_empty_window --first-frame   ends once the window's first frame is on screen

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// Ends the program after the window's first paint while exposed, as the application's switch does.
class EndAfterFirstFrame : public QObject {
public:
    explicit EndAfterFirstFrame(QWidget* window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && m_window->windowHandle()
            && m_window->windowHandle()->isExposed())
            QMetaObject::invokeMethod(
                this, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1220, 800);
    window.show();
    if (output == QStringLiteral("--first-frame")) {
        new EndAfterFirstFrame(&window);
        return QApplication::exec();
    }
    int status = 1;
    QTimer::singleShot(0, &window, [&] {
        status = window.grab().save(output, "PNG") ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
