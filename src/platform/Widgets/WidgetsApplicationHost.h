#pragma once

#include "platform/ApplicationHost.h"

#include <QObject>

namespace sorvi::platform {

// The desktop behind the application shell. The accessory policy takes the
// application's windows out of the task bar, but only while a status item is
// in a working system tray: without one the windows stay in the task bar, so
// the user always has a way back.
class WidgetsApplicationHost final : public QObject, public ApplicationHost
{
    Q_OBJECT

public:
    explicit WidgetsApplicationHost(QObject* parent = nullptr);

    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return m_policy; }
    void activate() override;
    void bringAllWindowsToFront() override;
    bool bringWindowForward(const QString& identifier) override;
    void terminate() override;
    std::unique_ptr<StatusItem> makeStatusItem() override;

    // Whether windows leave the task bar now.
    bool windowsSkipTaskBar() const;
    // Applies the policy to every window of the application; new windows call
    // it once they exist.
    void applyPolicyToWindows();

private:
    ActivationPolicy m_policy = ActivationPolicy::regular;
    int m_liveStatusItems = 0;
};

} // namespace sorvi::platform
