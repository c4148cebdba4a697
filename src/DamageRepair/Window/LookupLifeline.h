#pragma once

#include "DamageRepair/Engine/ToolResolveCancellation.h"

#include <QMutex>

#include <functional>
#include <memory>
#include <set>

namespace sorvi {

// What ties a window's lookup workers to the window. A worker that needs the
// main thread to act before it goes on posts the step and waits on a
// promise; abandoning the lifeline (the window closed or went away, or the
// application quits) fulfils every such promise, stops the running
// resolvers and tells the workers to drop the rest of their lookup. A worker
// never waits through a blocking queued call: at quit the main thread joins
// the workers and would never serve it. Thread-safe; abandon is for good.
class LookupLifeline : public std::enable_shared_from_this<LookupLifeline>
{
public:
    LookupLifeline();

    void abandon();
    bool isAbandoned() const;
    const std::shared_ptr<ToolResolveCancellation>& cancellation() const { return m_cancellation; }

    // Runs step on the main thread unless the lifeline is abandoned first,
    // and waits for it (on the main thread itself it runs at once). True
    // when the step ran; false when the worker should drop its lookup.
    bool runOnMainAndWait(std::function<void()> step);
    // Hands step to the main thread without waiting; dropped when the
    // lifeline is abandoned by then.
    void postToMain(std::function<void()> step);

private:
    struct Waiter;

    mutable QMutex m_mutex;
    bool m_abandoned = false;
    std::set<std::shared_ptr<Waiter>> m_waiters;
    std::shared_ptr<ToolResolveCancellation> m_cancellation;
};

// A lifeline that its owner abandons when it goes.
class LookupLifelineOwner
{
public:
    LookupLifelineOwner()
        : m_lifeline(std::make_shared<LookupLifeline>())
    { }
    ~LookupLifelineOwner() { m_lifeline->abandon(); }
    LookupLifelineOwner(const LookupLifelineOwner&) = delete;
    LookupLifelineOwner& operator=(const LookupLifelineOwner&) = delete;

    const std::shared_ptr<LookupLifeline>& get() const { return m_lifeline; }
    LookupLifeline* operator->() const { return m_lifeline.get(); }

private:
    std::shared_ptr<LookupLifeline> m_lifeline;
};

} // namespace sorvi
