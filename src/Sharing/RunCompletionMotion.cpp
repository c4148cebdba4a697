#include "Sharing/RunCompletionMotion.h"

#include "Sharing/ShareTexts.h"
#include "platform/TimerService.h"

#include <QLocale>

namespace sorvi {

RunCompletionMotion::RunCompletionMotion(QObject* parent)
    : QObject(parent)
{ }

RunCompletionMotion::~RunCompletionMotion() = default;

void RunCompletionMotion::play(bool animate)
{
    cancel();
    if (!animate) {
        setPhase(Phase::settled);
        emit finished();
        return;
    }
    setPhase(Phase::ready);
    after(ReadyMs, Phase::drawing);
}

void RunCompletionMotion::cancel() { m_timer.reset(); }

void RunCompletionMotion::after(qint64 delayMs, Phase next)
{
    // No tolerance: the phases are seen.
    m_timer = platform::timerService().start(delayMs, 0, false, [this, next] {
        m_timer.reset();
        setPhase(next);
        if (next == Phase::drawing)
            after(DrawingMs, Phase::confirmed);
        else if (next == Phase::confirmed)
            after(ConfirmedMs, Phase::settled);
        else
            emit finished();
    });
}

void RunCompletionMotion::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

QString completionStateWord(const RunShareReport& report)
{
    if (report.historical)
        return QStringLiteral("history");
    if (!report.applied)
        return QStringLiteral("preview");
    return report.changedTrackCount < 1 ? QStringLiteral("unchanged") : QStringLiteral("restored");
}

bool completionShouldAnimate(bool animate, bool reduceMotion, const RunShareReport& report)
{
    return animate && !reduceMotion && !report.historical;
}

bool completionShowsCount(const RunShareReport& report)
{
    return report.applied && !report.historical && report.changedTrackCount >= 1;
}

bool completionShowsGlints(RunCompletionMotion::Phase displayPhase, bool shouldAnimate, const RunShareReport& report)
{
    return displayPhase == RunCompletionMotion::Phase::confirmed && shouldAnimate && completionShowsCount(report);
}

CompletionVisuals completionVisuals(
    RunCompletionMotion::Phase displayPhase, bool shouldAnimate, const RunShareReport& report)
{
    using Phase = RunCompletionMotion::Phase;
    const bool ready = displayPhase == Phase::ready;
    const bool confirmed = displayPhase >= Phase::confirmed;
    CompletionVisuals visuals;
    visuals.areaScale = ready ? 0.88 : 1;
    visuals.areaOpacity = ready ? 0 : 1;
    visuals.ringTrim = ready ? 0 : 1;
    visuals.glowScale = confirmed ? 1.1 : 0.7;
    const bool symbolStays = report.historical || !confirmed;
    visuals.symbolOpacity = symbolStays ? 1 : 0;
    visuals.symbolScale = symbolStays ? 1 : 0.7;
    visuals.checkTrim = !report.historical && confirmed ? 1 : 0;
    visuals.glintRadius = confirmed ? 112 : 75;
    visuals.glintOpacity = completionShowsGlints(displayPhase, shouldAnimate, report) ? 0.85 : 0;
    visuals.textOpacity = confirmed ? 1 : 0;
    visuals.textOffset = confirmed ? 0 : 8;
    return visuals;
}

CompletionTexts completionTexts(const RunShareReport& report, const std::optional<QString>& languageCode)
{
    const QString word = completionStateWord(report);
    CompletionTexts texts;
    texts.title = localizedShareString(QStringLiteral("completion_") + word + QStringLiteral("_title"), languageCode);
    texts.detail = localizedShareString(QStringLiteral("completion_") + word + QStringLiteral("_detail"), languageCode);
    texts.countLabel
        = localizedSharePlural(QStringLiteral("completion_count_label"), report.changedTrackCount, languageCode);
    if (completionShowsCount(report))
        texts.count = QLocale::system().toString(report.changedTrackCount);
    return texts;
}

} // namespace sorvi
