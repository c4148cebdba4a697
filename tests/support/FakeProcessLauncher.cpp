#include "support/FakeProcessLauncher.h"

namespace sorvi::test {

FakeProcessLauncher::FakeProcessLauncher() { platform::setProcessLauncher(this); }

FakeProcessLauncher::~FakeProcessLauncher() { platform::setProcessLauncher(nullptr); }

void FakeProcessLauncher::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

platform::ProcessResult FakeProcessLauncher::run(const platform::ProcessRequest& request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
        handler = m_handler;
    }
    return handler ? handler(request) : exited(0);
}

QList<platform::ProcessRequest> FakeProcessLauncher::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

platform::ProcessResult FakeProcessLauncher::exited(int code, const QByteArray& out, const QByteArray& err)
{
    platform::ProcessResult result;
    result.started = true;
    result.exitCode = code;
    result.standardOutput = out;
    result.standardError = err;
    return result;
}

} // namespace sorvi::test
