#include "Common/ExperienceConsent.h"

#include "platform/UserDefaults.h"

namespace sorvi::ExperienceConsent {

platform::UserDefaults& defaults() { return platform::UserDefaults::suite(QString::fromLatin1(SuiteName)); }

std::optional<bool> storedEnrolled(const platform::UserDefaults& suite)
{
    const QString key = QString::fromLatin1(EnrolledKey);
    if (!suite.contains(key))
        return std::nullopt;
    return suite.boolValue(key);
}

void record(platform::UserDefaults& suite, bool enrolled)
{
    suite.set(QString::fromLatin1(EnrolledKey), enrolled);
    suite.set(QString::fromLatin1(DisclosureVersionKey), CurrentDisclosureVersion);
}

} // namespace sorvi::ExperienceConsent
