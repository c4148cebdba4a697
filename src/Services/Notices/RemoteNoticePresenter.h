#pragma once

#include "Services/Notices/RemoteNotice.h"

#include "platform/TimerService.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi {

class RemoteNoticeManager;

// Polls the notice manager every 30 s while the home window lets it, and
// hands the current notice to the window when the application is in front
// and nothing else is asking the user; closing the notice acknowledges it.
// GUI thread.
class RemoteNoticePresenter : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 StartDelayMs = 2000;
    static constexpr qint64 PollIntervalMs = 30000;

    struct Host
    {
        std::function<bool()> isApplicationActive;
        // A sheet or a modal window is open anywhere in the application.
        std::function<bool()> isShowingSheetOrModal;
        std::function<QString()> languageCode;
        std::function<QDateTime()> now;
        // Opens the sheet; the host reports its closing to noticeDismissed().
        std::function<void(const RemoteNotice&)> show;
    };

    RemoteNoticePresenter(RemoteNoticeManager& manager, Host host, QObject* parent = nullptr);
    ~RemoteNoticePresenter() override;

    void setHost(Host host) { m_host = std::move(host); }
    void setCanPresent(bool can);
    bool canPresent() const { return m_canPresent; }
    // However the sheet was closed.
    void noticeDismissed();
    const std::optional<RemoteNotice>& notice() const { return m_notice; }

private:
    void stopPolling();
    void wait(qint64 ms);
    void pass();

    RemoteNoticeManager& m_manager;
    Host m_host;
    bool m_canPresent = false;
    std::optional<RemoteNotice> m_notice;
    std::optional<QString> m_presentedID;
    std::unique_ptr<platform::TimerHandle> m_timer;
    qint64 m_task = 0; // changes whenever polling is cancelled
    bool m_refreshing = false;
};

} // namespace sorvi
