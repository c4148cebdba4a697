#pragma once

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// First-launch values and the one-time and every-launch normalisations of the
// stored settings, in start-up order. Runs before any window reads them.
void applyStartupSettingDefaults(platform::UserDefaults& defaults);

// While the first-run setup is incomplete, the target-language switches go
// back to their first-launch values at every launch.
void resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults& defaults);

// The build from which an upgrade arms the automatic-run onboarding prompt.
inline constexpr long long AutoRunOnboardingFirstBuild = 47;

} // namespace sorvi
