#include "ServicesTestSupport.h"

#include <QtGlobal>

namespace sorvi::test {
namespace {

QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "sorvi.updates") {
        QMutexLocker lock(&mutex);
        captured << message;
        return;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

SystemLogCapture::SystemLogCapture()
{
    QMutexLocker lock(&mutex);
    captured.clear();
    previous = qInstallMessageHandler(capture);
}

SystemLogCapture::~SystemLogCapture() { qInstallMessageHandler(previous); }

QStringList SystemLogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

int SystemLogCapture::count(const QString& needle) const
{
    int n = 0;
    for (const QString& line : lines())
        n += line.contains(needle) ? 1 : 0;
    return n;
}

} // namespace sorvi::test
