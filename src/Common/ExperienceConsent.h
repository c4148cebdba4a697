#pragma once

#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// Consent to anonymous experience reports, kept in its own defaults suite so
// a settings reset of the standard domain leaves it alone. Consent holds when
// "enrolled" is true under the current disclosure version.
namespace ExperienceConsent {
inline constexpr auto SuiteName = "ink.talvo.sorvi.experience-consent";
inline constexpr auto EnrolledKey = "enrolled";
inline constexpr auto DisclosureVersionKey = "disclosureVersion";
inline constexpr int CurrentDisclosureVersion = 1;

platform::UserDefaults& defaults();
// The stored choice; nullopt when the user never made one.
std::optional<bool> storedEnrolled(const platform::UserDefaults& suite);
// Stores the choice under the current disclosure version.
void record(platform::UserDefaults& suite, bool enrolled);
// Read afresh at every call: enrolled under the current disclosure.
bool granted(const platform::UserDefaults& suite);
} // namespace ExperienceConsent

// Consent to experience reports as it stands in the consent suite now.
bool experienceConsentGranted();

} // namespace sorvi
