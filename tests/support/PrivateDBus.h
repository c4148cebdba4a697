#pragma once

#include <QProcess>
#include <QString>

namespace sorvi::test {

// A message bus of the test's own. Every test process of a run shares the
// run's session bus, so a test that owns a well-known name (UPower, logind)
// owns it here instead, where no other test can hold it or see it.
class PrivateDBus
{
public:
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    // The address to connect to; empty when the daemon did not start, and
    // then error() says why.
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace sorvi::test
