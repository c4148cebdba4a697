#pragma once

// Stands in for the resolver client in repair lookups: see ScriptedResolver.md.

#include "DamageRepair/Engine/ToolResolveClient.h"

#include <QHash>
#include <QMutex>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace sorvi::test {

class ScriptedResolver
{
public:
    // One scripted answer to one call.
    struct Answer
    {
        enum class Kind { respond, timeout, fail, untilCancelled };
        Kind kind = Kind::respond;
        // respond: a result per input, status by persistent ID ("found"
        // otherwise; an empty status leaves the track without a result).
        // timeout: the inputs named here completed, with those statuses.
        QHash<QString, QString> statuses;
        QSet<QString> completed;
        bool searchBlocked = false;
        QString message; // fail
        // Runs on the calling thread before the answer is given.
        std::function<void(const ToolResolveRequest&)> during;

        static Answer respond(QHash<QString, QString> statuses = {}, bool searchBlocked = false)
        {
            Answer answer;
            answer.statuses = std::move(statuses);
            answer.searchBlocked = searchBlocked;
            return answer;
        }
        static Answer timeout(QSet<QString> completed, bool searchBlocked)
        {
            Answer answer;
            answer.kind = Kind::timeout;
            answer.completed = std::move(completed);
            answer.searchBlocked = searchBlocked;
            return answer;
        }
        static Answer fail(QString message)
        {
            Answer answer;
            answer.kind = Kind::fail;
            answer.message = std::move(message);
            return answer;
        }
        // Holds the call until its cancellation fires.
        static Answer untilCancelled()
        {
            Answer answer;
            answer.kind = Kind::untilCancelled;
            return answer;
        }
        Answer then(std::function<void(const ToolResolveRequest&)> hook) &&
        {
            during = std::move(hook);
            return std::move(*this);
        }
    };

    // Appends answers; calls past the script get `fallback`.
    void script(std::initializer_list<Answer> answers)
    {
        QMutexLocker lock(&m_mutex);
        for (const Answer& answer : answers)
            m_script.push_back(answer);
    }
    Answer fallback = Answer::respond();

    QList<ToolResolveRequest> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    qsizetype callCount() const { return requests().size(); }
    // True once a call is waiting for its cancellation.
    bool isHolding() const
    {
        QMutexLocker lock(&m_mutex);
        return m_holding > 0;
    }

    std::function<ToolResolveResponse(const ToolResolveRequest&, const std::shared_ptr<ToolResolveCancellation>&)>
    service()
    {
        return [this](const ToolResolveRequest& request, const std::shared_ptr<ToolResolveCancellation>& cancel) {
            return call(request, cancel);
        };
    }

    ToolResolveResponse call(const ToolResolveRequest& request, const std::shared_ptr<ToolResolveCancellation>& cancel)
    {
        Answer answer;
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(request);
            if (m_script.empty()) {
                answer = fallback;
            } else {
                answer = m_script.front();
                m_script.pop_front();
            }
        }
        if (answer.during)
            answer.during(request);
        switch (answer.kind) {
        case Answer::Kind::respond: {
            ToolResolveResponse response;
            for (const ToolResolveTrackInput& input : request.tracks) {
                const QString status = answer.statuses.value(input.persistentID, QStringLiteral("found"));
                if (!status.isEmpty())
                    response.results.append(result(input, status));
            }
            response.summary = ToolResolveSummary::counting(response.results);
            response.searchBlocked = answer.searchBlocked;
            return response;
        }
        case Answer::Kind::timeout: {
            QList<ToolResolveResult> done;
            for (const ToolResolveTrackInput& input : request.tracks) {
                if (answer.completed.contains(input.persistentID))
                    done.append(result(input, answer.statuses.value(input.persistentID, QStringLiteral("found"))));
            }
            throw ToolResolverTimeout(request.timeout, done, answer.searchBlocked);
        }
        case Answer::Kind::fail:
            throw std::runtime_error(answer.message.toStdString());
        case Answer::Kind::untilCancelled:
            holdUntilCancelled(cancel);
            throw ToolResolveCancelled();
        }
        throw std::logic_error("unknown scripted answer");
    }

    // The answer a scripted call gives one input.
    static ToolResolveResult result(const ToolResolveTrackInput& input, const QString& status)
    {
        ToolResolveResult result;
        result.persistentID = input.persistentID;
        result.status = status;
        if (status == u"found" || status == u"review")
            result.correction.insert(QStringLiteral("title"), input.title + QStringLiteral(" (fixed)"));
        if (status == u"error")
            result.error = QStringLiteral("scripted error");
        return result;
    }

    static QStringList ids(const ToolResolveRequest& request)
    {
        QStringList list;
        for (const ToolResolveTrackInput& track : request.tracks)
            list.append(track.persistentID);
        return list;
    }

private:
    void holdUntilCancelled(const std::shared_ptr<ToolResolveCancellation>& cancel)
    {
        if (!cancel)
            throw std::logic_error("a held call needs a cancellation");
        struct Hold
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool released = false;
        };
        auto hold = std::make_shared<Hold>();
        {
            QMutexLocker lock(&m_mutex);
            ++m_holding;
        }
        const quint64 id = cancel->subscribe([hold] {
            std::lock_guard lock(hold->mutex);
            hold->released = true;
            hold->changed.notify_all();
        });
        {
            std::unique_lock lock(hold->mutex);
            hold->changed.wait(lock, [&] { return hold->released; });
        }
        cancel->unsubscribe(id);
        QMutexLocker lock(&m_mutex);
        --m_holding;
    }

    mutable QMutex m_mutex;
    std::deque<Answer> m_script;
    QList<ToolResolveRequest> m_requests;
    int m_holding = 0;
};

} // namespace sorvi::test
