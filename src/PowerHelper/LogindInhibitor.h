#pragma once

#include "PowerHelper/HelperSeams.h"

namespace sorvi::powerhelper {

// A systemd-logind inhibitor on the lid switch and on sleep, mode "block".
// logind keeps it while the returned descriptor is open, so it ends with the
// daemon at the latest.
class LogindInhibitor final : public SleepControl
{
public:
    explicit LogindInhibitor(int callTimeoutMs = 3000);
    ~LogindInhibitor() override;
    bool acquire(QString* error) override;
    void release() override;
    bool isHeld() const override { return m_fd >= 0; }

private:
    int m_callTimeoutMs;
    int m_fd = -1;
};

} // namespace sorvi::powerhelper
