#pragma once

#include <QMutex>

#include <optional>

namespace sorvi {

// A process-wide value that tests may put in place of the built-in one; read
// and set from any thread.
template <typename T> class OverrideSlot
{
public:
    std::optional<T> get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_value;
    }
    void set(std::optional<T> value)
    {
        QMutexLocker locker(&m_mutex);
        m_value = std::move(value);
    }

private:
    mutable QMutex m_mutex;
    std::optional<T> m_value;
};

} // namespace sorvi
