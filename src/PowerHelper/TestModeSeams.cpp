#include "PowerHelper/TestModeSeams.h"

#include <QSaveFile>

#include <unistd.h>

namespace sorvi::powerhelper {

TestModeAccountDirectory::TestModeAccountDirectory(QString home)
    : m_home(std::move(home))
{ }

std::optional<Account> TestModeAccountDirectory::account(uid_t uid)
{
    if (uid != ::geteuid())
        return std::nullopt;
    return Account{QStringLiteral("test"), m_home, ::getegid(), {::getegid()}};
}

bool TestModeAccountDirectory::isSystemAccount(uid_t uid) { return uid != ::geteuid(); }

StateFileSleepControl::StateFileSleepControl(QString stateFile, bool failAcquire)
    : m_stateFile(std::move(stateFile))
    , m_failAcquire(failAcquire)
{
    record("released");
}

bool StateFileSleepControl::acquire(QString* error)
{
    if (m_failAcquire) {
        if (error)
            *error = QStringLiteral("sleep control refused");
        return false;
    }
    m_held = true;
    record("held");
    return true;
}

void StateFileSleepControl::release()
{
    if (!m_held)
        return;
    m_held = false;
    record("released");
}

void StateFileSleepControl::record(const char* state)
{
    if (m_stateFile.isEmpty())
        return;
    QSaveFile file(m_stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(state);
        file.commit();
    }
}

} // namespace sorvi::powerhelper
