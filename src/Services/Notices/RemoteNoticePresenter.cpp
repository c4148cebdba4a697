#include "Services/Notices/RemoteNoticePresenter.h"

#include "Services/Notices/RemoteNoticeManager.h"

#include <QPointer>

namespace sorvi {

RemoteNoticePresenter::RemoteNoticePresenter(RemoteNoticeManager& manager, Host host, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_host(std::move(host))
{ }

RemoteNoticePresenter::~RemoteNoticePresenter() { stopPolling(); }

void RemoteNoticePresenter::setCanPresent(bool can)
{
    if (can == m_canPresent)
        return;
    m_canPresent = can;
    stopPolling();
    if (can)
        wait(StartDelayMs);
}

void RemoteNoticePresenter::stopPolling()
{
    ++m_task;
    m_timer.reset();
    // A check this presenter is waiting for goes with it; the manager may
    // then check again at once.
    if (m_refreshing) {
        m_refreshing = false;
        m_manager.cancelRefresh();
    }
}

void RemoteNoticePresenter::wait(qint64 ms)
{
    QPointer<RemoteNoticePresenter> self(this);
    const qint64 task = m_task;
    m_timer = platform::timerService().start(ms, 0, false, [self, task] {
        if (self && self->m_task == task)
            self->pass();
    });
}

void RemoteNoticePresenter::pass()
{
    const auto quiet = [this] { return m_host.isApplicationActive() && !m_host.isShowingSheetOrModal(); };
    if (m_notice || !quiet()) {
        wait(PollIntervalMs);
        return;
    }
    m_refreshing = true;
    QPointer<RemoteNoticePresenter> self(this);
    const qint64 task = m_task;
    m_manager.refresh(m_host.now(), m_host.languageCode(), [self, task, quiet] {
        if (!self || self->m_task != task)
            return;
        self->m_refreshing = false;
        if (quiet()) {
            if (auto notice = self->m_manager.currentNotice(self->m_host.now())) {
                self->m_presentedID = notice->id;
                self->m_notice = notice;
                self->m_host.show(*notice);
            }
        }
        if (self)
            self->wait(PollIntervalMs);
    });
}

void RemoteNoticePresenter::noticeDismissed()
{
    if (m_presentedID)
        m_manager.acknowledge(*m_presentedID);
    m_presentedID.reset();
    m_notice.reset();
}

} // namespace sorvi
