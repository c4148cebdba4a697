#include "Common/ScheduleSummaries.h"

#include "Common/Localization.h"
#include "Common/ScheduleCalendar.h"
#include "Common/SettingDefaults.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>

namespace sorvi {
namespace {

constexpr auto DateTemplate = u"EEE MMM d HH:mm zzz";

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
}

QList<WeekdayOption> inLocaleOrder(const QLocale& locale, const std::function<QString(int qtDay)>& name)
{
    const int first = std::clamp(weekdayFromQtDayOfWeek(int(locale.firstDayOfWeek())), 1, 7);
    QList<WeekdayOption> options;
    for (int step = 0; step < 7; ++step) {
        const int weekday = (first - 1 + step) % 7 + 1;
        options.append({weekday, name(qtDayOfWeekFromWeekday(weekday))});
    }
    return options;
}

} // namespace

QLocale scheduleDisplayLocale()
{
    const AppLanguage language = appLanguageFromCode(
        platform::UserDefaults::standard().stringValue(QString::fromLatin1(SettingKey::languageCode)));
    if (language == AppLanguage::system)
        return QLocale::system();
    return QLocale(rawValue(language));
}

QList<WeekdayOption> weekdayOptions(const QLocale& locale)
{
    return inLocaleOrder(locale, [&](int qtDay) { return locale.dayName(qtDay, QLocale::LongFormat); });
}

QList<WeekdayOption> shortWeekdayOptions(const QLocale& locale)
{
    return inLocaleOrder(locale, [&](int qtDay) {
        const QString standalone = locale.standaloneDayName(qtDay, QLocale::ShortFormat);
        return standalone.isEmpty() ? locale.dayName(qtDay, QLocale::ShortFormat) : standalone;
    });
}

QString weekdaySummary(const QString& text, std::optional<qint64> fallback, const QLocale& locale)
{
    const QList<int> days = parseWeekdayList(text, fallback);
    if (days.size() == 7)
        return localizedString(QStringLiteral("schedule_custom_weekday_summary_all"));
    QStringList names;
    for (const WeekdayOption& option : shortWeekdayOptions(locale)) {
        if (days.contains(option.weekday))
            names.append(option.name);
    }
    if (names.size() < 4)
        return names.join(QStringLiteral(", "));
    return localizedPlural(QStringLiteral("schedule_custom_weekday_summary_format"), names.size());
}

bool isWeekdaySelected(const QString& text, int weekday)
{
    return parseWeekdayList(text, DefaultScheduleWeekday).contains(weekday);
}

QString toggleWeekday(const QString& text, int weekday, bool on)
{
    QList<int> days = parseWeekdayList(text);
    if (!days.contains(weekday)) {
        if (on)
            days.append(weekday);
        return encodeWeekdayList(days);
    }
    if (on || days.size() == 1)
        return encodeWeekdayList(days);
    days.removeAll(weekday);
    return encodeWeekdayList(days);
}

QString formatScheduleDate(const QDateTime& date, const QTimeZone& zone, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    std::unique_ptr<icu::DateTimePatternGenerator> generator;
    if (U_SUCCESS(status))
        generator.reset(icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_SUCCESS(status) && generator) {
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(DateTemplate), status);
        icu::SimpleDateFormat formatter(pattern, icuLocale, status);
        if (U_SUCCESS(status)) {
            formatter.adoptTimeZone(icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(zone.id()))));
            icu::UnicodeString result;
            formatter.format(UDate(date.toMSecsSinceEpoch()), result);
            return fromIcu(result);
        }
    }
    // Without the locale's patterns: the template's fields in its own order.
    return locale.toString(date.toTimeZone(zone), QStringLiteral("ddd MMM d HH:mm t"));
}

std::optional<ScheduleRunPreview> scheduleSummaryText(const QString& recurrence, const QList<int>& weekdays,
    qint64 hour, qint64 minute, const QString& reference, const QString& zoneIdentifier)
{
    return scheduleSummaryText(recurrence, weekdays, hour, minute, reference, zoneIdentifier, platform::clock().now(),
        scheduleDisplayLocale());
}

std::optional<ScheduleRunPreview> scheduleSummaryText(const QString& recurrence, const QList<int>& weekdays,
    qint64 hour, qint64 minute, const QString& reference, const QString& zoneIdentifier, const QDateTime& now,
    const QLocale& locale)
{
    const auto timeReference = reference == rawValue(ScheduleCustomTimeReference::timeZone)
        ? ScheduleCustomTimeReference::timeZone
        : ScheduleCustomTimeReference::local;
    const QTimeZone zone = customScheduleTimeZone(timeReference, zoneIdentifier);
    const auto customRecurrence = recurrence == rawValue(ScheduleCustomRecurrence::daily)
        ? ScheduleCustomRecurrence::daily
        : ScheduleCustomRecurrence::weekly;
    const auto next = nextCustomOccurrence(zone, now, customRecurrence, weekdays, hour, minute);
    if (!next)
        return std::nullopt;

    ScheduleRunPreview preview;
    preview.zoneText = formatScheduleDate(*next, zone, locale);
    const QTimeZone system = QTimeZone::systemTimeZone();
    if (zone.id() != system.id())
        preview.localText = formatScheduleDate(*next, system, locale);
    return preview;
}

} // namespace sorvi
