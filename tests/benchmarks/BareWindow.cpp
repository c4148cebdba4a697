// The yardstick of the start-up benchmark: a Qt window and nothing else,
// linked only to Qt. The benchmark watches for its first painted frame and
// ends it.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Sorvi"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
