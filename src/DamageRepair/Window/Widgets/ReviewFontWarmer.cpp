#include "DamageRepair/Window/Widgets/ReviewFontWarmer.h"

#include "DamageRepair/Window/Widgets/DamageRepairRowStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace sorvi {

namespace {

// Ticks apart, so a slice rarely shares a turn of the event loop with other
// work; a run lasts far longer than the few slices take.
constexpr int TickIntervalMs = 40;
// A text's glyphs past this width add nothing the first ones did not load.
constexpr int MaxDrawWidth = 1024;
constexpr qsizetype SampleLength = 8;

} // namespace

ReviewFontWarmer::ReviewFontWarmer(Source source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    m_timer.setInterval(TickIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ReviewFontWarmer::tick);
}

void ReviewFontWarmer::setBaseFont(const QFont& font) { m_fonts = DamageRepairRowStyle::rowFonts(font); }

void ReviewFontWarmer::watch(bool on)
{
    m_watching = on;
    if (m_watching || !m_pending.isEmpty())
        m_timer.start();
}

void ReviewFontWarmer::offer(const QStringList& texts)
{
    // A script's first characters in a text stand for it: the engines a
    // script needs load for any of its characters, and each further glyph
    // costs little.
    QList<std::pair<int, QString>> samples; // in the order the scripts first appear
    for (const QString& text : texts) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype start = i;
            char32_t code = text[i].unicode();
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                code = QChar::surrogateToUcs4(text[i], text[i + 1]);
                ++i;
            }
            const QChar::Script script = QChar::script(code);
            // Digits, spaces and marks take the script around them.
            if (script == QChar::Script_Common || script == QChar::Script_Inherited)
                continue;
            if (m_seenScripts.contains(script))
                continue;
            auto found = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.first == script; });
            if (found == samples.end())
                found = samples.insert(samples.end(), {script, QString()});
            QString& sample = found->second;
            if (sample.size() < SampleLength)
                sample += QStringView(text).mid(start, i - start + 1);
        }
    }
    for (const auto& [script, sample] : samples) {
        m_seenScripts.insert(script);
        m_pending.append(sample);
    }
    if (!m_pending.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

void ReviewFontWarmer::tick()
{
    if (!m_pending.isEmpty())
        warmNext();
    else if (m_watching && m_source)
        offer(m_source());
    if (!m_watching && m_pending.isEmpty())
        m_timer.stop();
}

void ReviewFontWarmer::warmNext()
{
    if (m_fonts.isEmpty())
        setBaseFont(QApplication::font("QAbstractItemView"));
    const QString& text = m_pending.first();
    const QFont& font = m_fonts[m_nextFont];
    // Drawn, not only measured: the glyphs are rendered into the engine's
    // cache as the list's own painting renders them.
    const QFontMetrics metrics(font);
    QImage image(std::clamp(metrics.horizontalAdvance(text), 1, MaxDrawWidth), std::max(1, metrics.height()),
        QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(QPoint(0, metrics.ascent()), text);
    }
    if (++m_nextFont == m_fonts.size()) {
        m_nextFont = 0;
        m_pending.removeFirst();
    }
}

} // namespace sorvi
