#include "Settings/AlbumRegroupActions.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/RegroupError.h"
#include "platform/AlertPresenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

namespace sorvi {
namespace {

constexpr int ListedLines = 5;

QString withDefault(const char* key, const char* english)
{
    return localizedStringWithDefault(QLatin1String(key), std::nullopt, QLatin1String(english));
}

struct QuickRegroupState
{
    QMutex mutex;
    bool inFlight = false;
    RegroupCall call;
};

QuickRegroupState& quickState()
{
    static QuickRegroupState state;
    return state;
}

void showQuickRegroupResult(const QString& message)
{
    {
        QMutexLocker lock(&quickState().mutex);
        quickState().inFlight = false;
    }
    platform::alertPresenter().present(
        {localizedString(QStringLiteral("home_quick_trigger_regroup")), message, {withDefault("button_ok", "OK")}});
}

// Runs on the application's thread, or nowhere when the application is gone.
void onMainThread(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace

QString regroupSummaryMessage(const RegroupReport& report)
{
    QString message = report.albums == 0 ? withDefault("regroup_no_split", "No split albums needed regrouping.")
                                         : localizedPlural(QStringLiteral("regroup_result"), report.albums,
                                               {localizedPlural(QStringLiteral("track_count_format"), report.tracks)})
            + localizedPlural(QStringLiteral("regroup_result_merged_format"), report.merged)
            + localizedString(QStringLiteral("regroup_result_compilation_checked"));
    if (report.source == QLatin1String("library"))
        message += QLatin1Char('\n')
            + withDefault("regroup_library_scope",
                "No songs were selected in Music, so the whole library was checked for split albums.");
    if (!report.skipped.isEmpty())
        message += QLatin1Char('\n')
            + withDefault("regroup_skipped", "Skipped or failed: %1.").arg(report.skipped.size()) + QLatin1Char('\n')
            + report.skipped.mid(0, ListedLines).join(QLatin1Char('\n'));
    if (!report.notes.isEmpty())
        message += QLatin1Char('\n') + report.notes.mid(0, ListedLines).join(QLatin1Char('\n'));
    AppLog::write(QStringLiteral("[CompilationNudge] source=%1 albums=%2 tracks=%3 merged=%4 unsplit=%5 skipped=%6 %7")
                      .arg(report.source)
                      .arg(report.albums)
                      .arg(report.tracks)
                      .arg(report.merged)
                      .arg(report.unsplit)
                      .arg(report.skipped.size())
                      .arg(message));
    return message;
}

RegroupCall liveSelectionRegroup()
{
    return [] { return AlbumRegroupService::regroup({}, true); };
}

QString runRegroup(const RegroupCall& regroup)
{
    try {
        return regroupSummaryMessage(regroup());
    } catch (...) {
        const QString text = localizedString(QStringLiteral("album_regroup_failed_format"))
                                 .arg(errorDescription(std::current_exception()));
        AppLog::write(QStringLiteral("[CompilationNudge] ") + text);
        return text;
    }
}

void startQuickRegroup()
{
    RegroupCall call;
    {
        QMutexLocker lock(&quickState().mutex);
        if (quickState().inFlight)
            return;
        quickState().inFlight = true;
        call = quickState().call ? quickState().call : liveSelectionRegroup();
    }
    QThreadPool::globalInstance()->start([call] {
        const QString message = runRegroup(call);
        onMainThread([message] { showQuickRegroupResult(message); });
    });
}

bool quickRegroupInFlight()
{
    QMutexLocker lock(&quickState().mutex);
    return quickState().inFlight;
}

void setQuickRegroupCall(RegroupCall regroup)
{
    QMutexLocker lock(&quickState().mutex);
    quickState().call = std::move(regroup);
}

std::optional<QString> logAutomaticRegroupResult(const QString& sourceWord, const AlbumRegroupOutcome& outcome)
{
    std::optional<QString> error;
    QString line;
    if (const auto* report = std::get_if<RegroupReport>(&outcome)) {
        line = regroupSummaryMessage(*report);
    } else {
        error = errorDescription(std::get<std::exception_ptr>(outcome));
        line = *error;
    }
    AppLog::write(QStringLiteral("[CompilationNudge][%1] %2").arg(sourceWord, line));
    return error;
}

void triggerAlbumRegroup(const QStringList& pids, const QString& sourceWord, RegroupOutcomeHandler done)
{
    if (pids.isEmpty())
        return;
    AlbumRegroupService::postToAutomaticQueue([pids, sourceWord, done] {
        AlbumRegroupService::enqueueAutomatic(pids, [sourceWord, done](const AlbumRegroupService::Outcome& outcome) {
            const std::optional<QString> error = logAutomaticRegroupResult(sourceWord, outcome);
            if (done)
                onMainThread([done, error] { done(error); });
        });
    });
}

} // namespace sorvi
