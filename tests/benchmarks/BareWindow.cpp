// The yardstick of the start-up benchmark: a Qt window and nothing else,
// linked only to Qt. Prints "painted" at its first paint and exits.
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <cstdio>
#include <cstdlib>

namespace {

class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            std::puts("painted");
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    QLabel window(QStringLiteral("Sorvi"));
    window.installEventFilter(&firstPaint);
    window.resize(640, 480);
    window.show();
    return app.exec();
}
