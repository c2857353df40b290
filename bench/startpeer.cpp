// The peer of the start-up benchmark: the least a Qt 6 widgets program does
// to put a window on the screen. Its window is titled by its argument.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Peer"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
