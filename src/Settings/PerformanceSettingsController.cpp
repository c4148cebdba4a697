#include "Settings/PerformanceSettingsController.h"

#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace sorvi {

namespace {
namespace K = SettingKey;

const char* delayKey(PerformanceSettingsController::Delay delay)
{
    return delay == PerformanceSettingsController::Delay::minimum ? K::minDelay : K::maxDelay;
}
} // namespace

std::optional<double> parseDelayMilliseconds(const QString& text, const QLocale& locale)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    // The locale's reader takes "nan" and "inf" as numbers.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString formatDelayMilliseconds(double seconds, const QLocale& locale)
{
    // Fixed notation: 'g' would show ten seconds as "1E+04".
    return locale.toString(seconds * 1000.0, 'f', QLocale::FloatingPointShortest);
}

PerformanceSettingsController::PerformanceSettingsController(platform::UserDefaults& defaults, QObject* parent)
    : SettingsSectionController(
        defaults, settingKeySet({K::autoThreads, K::threads, K::noDelay, K::minDelay, K::maxDelay}), parent)
{ }

bool PerformanceSettingsController::autoThreads() const { return boolSetting(K::autoThreads); }

void PerformanceSettingsController::setAutoThreads(bool on)
{
    if (on != autoThreads())
        writeSetting(K::autoThreads, on);
}

int PerformanceSettingsController::threads() const
{
    return int(
        std::clamp<qint64>(boundInteger(defaults(), QString::fromLatin1(K::threads)), MinimumThreads, MaximumThreads));
}

void PerformanceSettingsController::setThreads(int count)
{
    const int kept = std::clamp(count, MinimumThreads, MaximumThreads);
    if (defaults().storedInteger(QString::fromLatin1(K::threads)) != kept)
        writeSetting(K::threads, kept);
}

QString PerformanceSettingsController::threadsLabel() const
{
    return localizedString(QStringLiteral("threads_label_format")).arg(threads());
}

bool PerformanceSettingsController::noDelay() const { return boolSetting(K::noDelay); }

void PerformanceSettingsController::setNoDelay(bool on)
{
    if (on != noDelay())
        writeSetting(K::noDelay, on);
}

double PerformanceSettingsController::delaySeconds(Delay delay) const
{
    return boundDouble(defaults(), QString::fromLatin1(delayKey(delay)));
}

QString PerformanceSettingsController::delayText(Delay delay, const QLocale& locale) const
{
    return formatDelayMilliseconds(delaySeconds(delay), locale);
}

bool PerformanceSettingsController::commitDelayText(Delay delay, const QString& text, const QLocale& locale)
{
    const std::optional<double> milliseconds = parseDelayMilliseconds(text, locale);
    if (!milliseconds)
        return false;
    // No upper bound, and the two delays are not held against each other;
    // a negative entry (and -0) stores 0.
    writeSetting(delayKey(delay), (*milliseconds > 0 ? *milliseconds : 0.0) / 1000.0);
    return true;
}

} // namespace sorvi
