#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// Points the system time zone at another zone for the scope.
class ScopedSystemZone
{
public:
    explicit ScopedSystemZone(const char* zone)
        : m_previous(qgetenv("TZ"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedSystemZone()
    {
        if (m_hadPrevious)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedSystemZone(const ScopedSystemZone&) = delete;
    ScopedSystemZone& operator=(const ScopedSystemZone&) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};
