#pragma once

#include <QString>

namespace sorvi::platform {

// Keeps the system from idle sleep while a hold is kept. begin() returns at
// once (a real service may take its time to answer); a hold that could not
// be taken simply has no effect.
class IdleSleepInhibitor
{
public:
    using Hold = quint64;
    virtual ~IdleSleepInhibitor() = default;
    // A hold for the reason; never 0.
    virtual Hold begin(const QString& reason) = 0;
    virtual void end(Hold hold) = 0;
};

// Takes nothing: used until the application installs a real one.
class NullIdleSleepInhibitor final : public IdleSleepInhibitor
{
public:
    Hold begin(const QString&) override { return ++m_last; }
    void end(Hold) override { }

private:
    Hold m_last = 0;
};

// The process-wide inhibitor; nullptr restores the null one. The installed
// object must outlive every use.
IdleSleepInhibitor& idleSleepInhibitor();
void setIdleSleepInhibitor(IdleSleepInhibitor* inhibitor);

} // namespace sorvi::platform
