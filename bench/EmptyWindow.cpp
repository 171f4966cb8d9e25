// The least a Qt Widgets program does to put a window of the application's size on screen and picture it:
// what the application's own start-up is measured against.
//
//   virodo_bench_empty_window OUTPUT.png

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1220, 800);
    window.show();
    int status = 1;
    QTimer::singleShot(0, &window, [&] {
        status = window.grab().save(output, "PNG") ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
