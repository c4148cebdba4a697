#pragma once

#include "Settings/SettingsSectionController.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace sorvi {

// A delay typed in milliseconds, read as a decimal number of the locale;
// nullopt for anything that is not one finite number.
std::optional<double> parseDelayMilliseconds(const QString& text, const QLocale& locale);
// Stored seconds as the milliseconds the field shows: whole numbers with the
// locale's grouping, fractions as far as they go.
QString formatDelayMilliseconds(double seconds, const QLocale& locale);

// The performance rows: automatic or a fixed number of threads, and the
// pause between lookups, off or between two delays the user types in
// milliseconds. Runs read the keys when they start. Lives as long as the
// settings window. Main thread.
class PerformanceSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    static constexpr int MinimumThreads = 1;
    static constexpr int MaximumThreads = 32;

    enum class Delay { minimum, maximum };

    explicit PerformanceSettingsController(platform::UserDefaults& defaults, QObject* parent = nullptr);

    bool autoThreads() const;
    void setAutoThreads(bool on);
    // The stored count, kept to the stepper's range.
    int threads() const;
    void setThreads(int count);
    // The thread row's label with the count.
    QString threadsLabel() const;

    bool noDelay() const;
    void setNoDelay(bool on);
    // Stored seconds.
    double delaySeconds(Delay delay) const;
    QString delayText(Delay delay, const QLocale& locale) const;
    // Stores a typed value: negative stores 0; text that is no number
    // stores nothing. Answers whether it stored.
    bool commitDelayText(Delay delay, const QString& text, const QLocale& locale);
};

} // namespace sorvi
