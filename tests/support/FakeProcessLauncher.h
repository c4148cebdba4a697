#pragma once

#include "platform/ProcessLauncher.h"

#include <QList>
#include <QMutex>

#include <functional>

namespace sorvi::test {

// Records every request and answers through a handler (default: exit 0, no
// output). Installs itself for its lifetime.
class FakeProcessLauncher final : public platform::ProcessLauncher
{
public:
    using Handler = std::function<platform::ProcessResult(const platform::ProcessRequest&)>;

    FakeProcessLauncher();
    ~FakeProcessLauncher() override;

    void setHandler(Handler handler);
    platform::ProcessResult run(const platform::ProcessRequest& request) override;
    QList<platform::ProcessRequest> requests() const;

    static platform::ProcessResult exited(int code, const QByteArray& out = {}, const QByteArray& err = {});

private:
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<platform::ProcessRequest> m_requests;
};

} // namespace sorvi::test
