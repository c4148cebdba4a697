#pragma once

#include "Sharing/RunShareReport.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace sorvi::platform {
class TimerHandle;
}

namespace sorvi {

// Steps the run completion summary's animation through its phases on the
// timer service: ready, 0.08 s, drawing, 0.62 s, confirmed, 0.42 s, settled.
// Without animation it settles at once. Lives on the GUI thread.
class RunCompletionMotion : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)

public:
    enum class Phase { ready = 0, drawing = 1, confirmed = 2, settled = 3 };
    Q_ENUM(Phase)

    static constexpr qint64 ReadyMs = 80;
    static constexpr qint64 DrawingMs = 620;
    static constexpr qint64 ConfirmedMs = 420;

    explicit RunCompletionMotion(QObject* parent = nullptr);
    ~RunCompletionMotion() override;

    Phase phase() const { return m_phase; }
    bool isPlaying() const { return m_timer != nullptr; }

    // Starts a sequence, cancelling the one before; finished follows when it
    // ends, not when it is cancelled.
    void play(bool animate);
    // Stops a running sequence where it is.
    void cancel();

signals:
    void phaseChanged(sorvi::RunCompletionMotion::Phase phase);
    void finished();

private:
    void setPhase(Phase phase);
    void after(qint64 delayMs, Phase next);

    Phase m_phase = Phase::ready;
    std::unique_ptr<platform::TimerHandle> m_timer;
};

// The summary's state word: "history", "unchanged", "restored" or "preview".
QString completionStateWord(const RunShareReport& report);

// Whether the summary animates: the host asks for it, the desktop does not
// ask to reduce motion, and the report is one run's.
bool completionShouldAnimate(bool animate, bool reduceMotion, const RunShareReport& report);

// The count is shown for an applied run that changed tracks.
bool completionShowsCount(const RunShareReport& report);
// Glints fly only in the confirming phase of an animated, applied run with
// changes.
bool completionShowsGlints(RunCompletionMotion::Phase displayPhase, bool shouldAnimate, const RunShareReport& report);

// What the check area and the texts show in a phase; the view eases from
// one to the next when it animates.
struct CompletionVisuals
{
    qreal areaScale = 1; // of the whole check area
    qreal areaOpacity = 1;
    qreal ringTrim = 1;
    qreal glowScale = 1.1;
    qreal symbolOpacity = 0;
    qreal symbolScale = 0.7;
    qreal checkTrim = 1; // 0 also when there is no check mark
    qreal glintRadius = 112;
    qreal glintOpacity = 0;
    qreal textOpacity = 1;
    qreal textOffset = 0; // points down
    bool operator==(const CompletionVisuals&) const = default;
};
CompletionVisuals completionVisuals(
    RunCompletionMotion::Phase displayPhase, bool shouldAnimate, const RunShareReport& report);

// The summary's texts in the stored UI language (none: the system's).
struct CompletionTexts
{
    QString title;
    QString detail;
    QString countLabel;
    QString count; // in the user's locale; empty when not shown
};
CompletionTexts completionTexts(const RunShareReport& report, const std::optional<QString>& languageCode);

} // namespace sorvi
