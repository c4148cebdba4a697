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

bool granted(const platform::UserDefaults& suite)
{
    return suite.storedBool(QString::fromLatin1(EnrolledKey)).value_or(false)
        && suite.storedInteger(QString::fromLatin1(DisclosureVersionKey)).value_or(0) == CurrentDisclosureVersion;
}

} // namespace sorvi::ExperienceConsent

namespace sorvi {

bool experienceConsentGranted() { return ExperienceConsent::granted(ExperienceConsent::defaults()); }

} // namespace sorvi
