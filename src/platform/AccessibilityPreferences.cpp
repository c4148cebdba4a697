#include "platform/AccessibilityPreferences.h"

#include <QtGlobal>

#include <atomic>

namespace sorvi::platform {
namespace {
std::atomic<AccessibilityPreferences*> installed{nullptr};

bool switchOn(const char* name) { return qEnvironmentVariable(name).trimmed() == QLatin1String("1"); }
} // namespace

StaticAccessibilityPreferences::StaticAccessibilityPreferences(QObject* parent)
    : AccessibilityPreferences(parent)
{ }

StaticAccessibilityPreferences* StaticAccessibilityPreferences::fromEnvironment(QObject* parent)
{
    auto* preferences = new StaticAccessibilityPreferences(parent);
    preferences->m_reduceMotion = switchOn("SORVI_REDUCE_MOTION");
    preferences->m_reduceTransparency = switchOn("SORVI_REDUCE_TRANSPARENCY");
    preferences->m_increaseContrast = switchOn("SORVI_INCREASE_CONTRAST");
    return preferences;
}

void StaticAccessibilityPreferences::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    emit changed();
}

void StaticAccessibilityPreferences::setReduceTransparency(bool on)
{
    if (m_reduceTransparency == on)
        return;
    m_reduceTransparency = on;
    emit changed();
}

void StaticAccessibilityPreferences::setIncreaseContrast(bool on)
{
    if (m_increaseContrast == on)
        return;
    m_increaseContrast = on;
    emit changed();
}

AccessibilityPreferences& accessibilityPreferences()
{
    static StaticAccessibilityPreferences* real = StaticAccessibilityPreferences::fromEnvironment();
    AccessibilityPreferences* current = installed.load();
    return current ? *current : *real;
}

void setAccessibilityPreferences(AccessibilityPreferences* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
