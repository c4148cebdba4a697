#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace sorvi {

// Loads, ahead of time, the font engines the review list's rows will draw
// with. The first paint of a long run's review otherwise finds every
// fallback font for the library's scripts cold: matching and opening them
// for each of the row fonts took one GUI turn of tens of milliseconds.
//
// While it watches, each tick either reads the newest texts from its source
// for scripts not yet seen, or draws a few characters of one new script off
// screen in one row font, so no single turn carries much of the work. The
// engines land in the GUI thread's font cache, where the list finds them.
class ReviewFontWarmer : public QObject
{
    Q_OBJECT

public:
    using Source = std::function<QStringList()>;

    explicit ReviewFontWarmer(Source source, QObject* parent = nullptr);

    // The list's base font; the row fonts follow from it. Unset, the
    // application's item view font is taken at the first tick.
    void setBaseFont(const QFont& font);
    void watch(bool on);
    void offer(const QStringList& texts);

    // One slice of the work, as the timer runs it.
    void tick();

    // Samples still to draw, one a script; each takes a tick per row font.
    const QStringList& pendingSamples() const { return m_pending; }
    bool isTicking() const { return m_timer.isActive(); }
    const QList<QFont>& fonts() const { return m_fonts; }

private:
    void warmNext();

    Source m_source;
    bool m_watching = false;
    QSet<int> m_seenScripts;
    QStringList m_pending;
    QList<QFont> m_fonts;
    qsizetype m_nextFont = 0;
    QTimer m_timer;
};

} // namespace sorvi
