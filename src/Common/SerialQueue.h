#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace sorvi {

// A labelled serial work queue on its own thread: async() queues work and
// returns, sync() waits for the result. Work runs one item at a time in call
// order. sync() from the queue's own thread runs inline instead of
// deadlocking. The destructor finishes queued work.
class SerialQueue
{
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void async(std::function<void()> work);

    template <typename F> auto sync(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (isCurrent())
            return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto future = task.get_future();
        async([&task] { task(); });
        return future.get();
    }

    // Waits until everything queued before the call has run.
    void drain()
    {
        sync([] {});
    }

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace sorvi
