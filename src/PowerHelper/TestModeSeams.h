#pragma once

#include "PowerHelper/HelperSeams.h"

namespace sorvi::powerhelper {

// The daemon's test mode serves only the user it runs as, with the home
// folder it was given, and blocks no sleep: the "block" is a line in a state
// file that tests read ("held" or "released"), and it can be made to fail.
class TestModeAccountDirectory final : public AccountDirectory
{
public:
    explicit TestModeAccountDirectory(QString home);
    std::optional<Account> account(uid_t uid) override;
    bool isSystemAccount(uid_t uid) override;
    bool isAllowed(const Account&) override { return true; }

private:
    QString m_home;
};

class StateFileSleepControl final : public SleepControl
{
public:
    StateFileSleepControl(QString stateFile, bool failAcquire);
    bool acquire(QString* error) override;
    void release() override;
    bool isHeld() const override { return m_held; }

private:
    void record(const char* state);

    QString m_stateFile;
    bool m_failAcquire;
    bool m_held = false;
};

} // namespace sorvi::powerhelper
