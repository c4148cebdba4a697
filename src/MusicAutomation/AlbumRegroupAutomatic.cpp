#include "Common/AppLog.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/RegroupError.h"

#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace sorvi {
namespace {

// The serial queue "Sorvi.AlbumRegroup.automatic": one thread with an event
// loop, so a drain can be scheduled a second ahead. Created on first use and
// kept for the life of the process.
class AutomaticQueue
{
public:
    static AutomaticQueue& shared()
    {
        static AutomaticQueue* queue = new AutomaticQueue;
        return *queue;
    }

    void async(std::function<void()> work)
    {
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
    }
    // Only from the queue itself.
    void asyncAfter(int delayMs, std::function<void()> work)
    {
        QTimer::singleShot(delayMs, m_context, std::move(work));
    }
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

    // Touched only on the queue.
    QSet<QString> gathered;
    QList<AlbumRegroupService::Completion> waiting;
    bool drainScheduled = false;
    int busyRetries = 0;

private:
    AutomaticQueue()
    {
        m_thread.setObjectName(QStringLiteral("Sorvi.AlbumRegroup.automatic"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start(QThread::LowPriority);
    }

    QThread m_thread;
    QObject* m_context = nullptr;
};

void drainAutomatic();

void scheduleDrain()
{
    AutomaticQueue::shared().asyncAfter(AlbumRegroupService::timing().automaticDelayMs, drainAutomatic);
}

void drainAutomatic()
{
    auto& queue = AutomaticQueue::shared();
    QStringList pids(queue.gathered.cbegin(), queue.gathered.cend());
    pids.sort();
    AlbumRegroupService::Outcome outcome;
    try {
        outcome = AlbumRegroupService::regroup(pids, false);
    } catch (const RegroupError& error) {
        if (error.kind() == RegroupError::Kind::Busy) {
            // Another writer holds the Music library: try again each second
            // for as long as it takes, saying so in the log now and then.
            const int every = std::max(1, AlbumRegroupService::timing().busyRetriesBeforeLog);
            if (++queue.busyRetries % every == 0)
                AppLog::write(QStringLiteral("[CompilationNudge] automatic regroup of %1 tracks still waiting for the "
                                             "Music library after %2 retries")
                                  .arg(QString::number(pids.size()), QString::number(queue.busyRetries)));
            scheduleDrain();
            return;
        }
        outcome = std::current_exception();
    } catch (...) {
        outcome = std::current_exception();
    }
    const QList<AlbumRegroupService::Completion> completions = std::move(queue.waiting);
    queue.waiting.clear();
    queue.gathered.clear();
    queue.drainScheduled = false;
    queue.busyRetries = 0;
    for (const auto& completion : completions) {
        if (completion)
            completion(outcome);
    }
}

} // namespace

void AlbumRegroupService::postToAutomaticQueue(std::function<void()> work)
{
    AutomaticQueue::shared().async(std::move(work));
}

bool AlbumRegroupService::isOnAutomaticQueue() { return AutomaticQueue::shared().isCurrent(); }

void AlbumRegroupService::enqueueAutomatic(const QStringList& pids, Completion completion)
{
    auto& queue = AutomaticQueue::shared();
    Q_ASSERT(queue.isCurrent());
    for (const QString& pid : pids)
        queue.gathered.insert(pid);
    queue.waiting.append(std::move(completion));
    if (!queue.drainScheduled) {
        queue.drainScheduled = true;
        scheduleDrain();
    }
}

} // namespace sorvi
