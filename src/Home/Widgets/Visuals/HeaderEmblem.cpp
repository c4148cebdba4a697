/*
 * Paints a round emblem in one of two looks, chosen by a stored setting, from colours worked out
 * afresh at each paint. The setting and the palette's highlight colour are kept in members,
 * refreshed by the settings signal and by palette change events; style() joins them with the
 * current accessibility preferences and the other palette colours. paintEvent() draws the shared
 * disc and outline first, then either the bars or the record.
 */
#include "Home/Widgets/Visuals/HeaderEmblem.h"

#include "Common/SettingDefaults.h"
#include "platform/AccessibilityPreferences.h"
#include "platform/UserDefaults.h"

#include <QConicalGradient>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace sorvi {
namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

// The square around a centre that drawEllipse() turns into a circle: diameter 64 around (0, 0)
// gives -32 to 32 on both axes.
QRectF centred(const QPointF& centre, double diameter)
{
    return {centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter};
}

} // namespace

HeaderEmblem::HeaderEmblem(QWidget* parent)
    : QWidget(parent)
    , m_systemAccent(palette().color(QPalette::Highlight))
{
    resize(DesignSize, DesignSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    readAppearance();
    // The signal comes for every key, so others are filtered out here. The constructor has already
    // read the setting once, as this only reports later changes.
    connect(
        &platform::UserDefaults::standard(), &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == QLatin1String(SettingKey::headerEmblemAppearance))
                readAppearance();
        });
    connect(&platform::accessibilityPreferences(), &platform::AccessibilityPreferences::changed, this,
        qOverload<>(&QWidget::update));
}

void HeaderEmblem::readAppearance()
{
    const auto raw = platform::UserDefaults::standard().stringValue(QLatin1String(SettingKey::headerEmblemAppearance));
    // A setting that was never stored is mapped like an empty string, so the choice of look for it
    // lies with headerEmblemAppearanceFromRaw().
    m_appearance = headerEmblemAppearanceFromRaw(raw.value_or(QString()));
    update();
}

void HeaderEmblem::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new system accent recolours the label at once.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        m_systemAccent = palette().color(QPalette::Highlight);
        update();
    }
}

HeaderEmblemStyle HeaderEmblem::style() const
{
    const auto& accessibility = platform::accessibilityPreferences();
    HeaderEmblemStyle::Inputs in;
    in.appearance = m_appearance;
    in.reduceTransparency = accessibility.reduceTransparency();
    in.increasedContrast = accessibility.increaseContrast();
    // The scheme is judged by the window colour itself: a lightness under 128, the middle of 0 to
    // 255, counts as dark.
    in.darkScheme = palette().color(QPalette::Window).lightness() < 128;
    in.accent = m_systemAccent;
    in.primary = palette().color(QPalette::WindowText);
    in.controlBackground = palette().color(QPalette::Base);
    in.windowBackground = palette().color(QPalette::Window);
    return HeaderEmblemStyle::make(in);
}

void HeaderEmblem::paintEvent(QPaintEvent*)
{
    const HeaderEmblemStyle s = style();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64-point grid and scaled into the slot the header gives it,
    // so the round edge is never cut.
    const double scale = std::min(width(), height()) / double(DesignSize);
    // The origin moves to the middle before scaling, so the shift is in widget units. A 48 by 32
    // slot scales by 0.5 and keeps the emblem centred; in the reverse order the shift would be
    // halved too.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    const QPointF c(0, 0);
    painter.setPen(Qt::NoPen);

    painter.setBrush(s.backgroundFill);
    painter.drawEllipse(centred(c, 64));
    if (s.veil.alpha() > 0) {
        painter.setBrush(s.veil);
        painter.drawEllipse(centred(c, 64));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(s.outline, s.outlineWidth));
    // A pen straddles its path, so the circle is drawn smaller by one pen width: at width 2 the
    // path is 62 across and the stroke ends exactly at 64.
    painter.drawEllipse(centred(c, 64 - s.outlineWidth));

    if (m_appearance == HeaderEmblemAppearance::resonance) {
        const QList<double>& heights = resonanceBarHeights();
        const double barWidth = 4, spacing = 3;
        // There is one gap fewer than bars: five bars take 5 * 4 + 4 * 3 = 32, so the first starts
        // at -16 and the row is centred.
        const double total = heights.size() * barWidth + (heights.size() - 1) * spacing;
        double x = c.x() - total / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.barColor);
        for (double h : heights) {
            painter.drawRoundedRect(QRectF(x, c.y() - h / 2, barWidth, h), barWidth / 2, barWidth / 2);
            x += barWidth + spacing;
        }
        return;
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(0.075));
    painter.drawEllipse(centred(c, 56));
    painter.setBrush(Qt::NoBrush);
    for (double d : emblemGrooveDiameters()) {
        painter.setPen(QPen(white(s.grooveOpacity), 0.5));
        painter.drawEllipse(centred(c, d - 0.5));
    }
    // Clockwise from 15°; Qt's conical gradient turns the other way.
    QConicalGradient sheen(c, -15);
    const std::pair<double, double> stops[] = {{0, 0}, {0.2, 0.12}, {0.4, 0}, {0.6, 0}, {0.8, 0.08}, {1, 0}};
    // Mirrored positions make the stops run clockwise: 0.2 is set at 0.8, which lies 72° clockwise
    // from the start. Both ends have opacity 0, so no seam shows where the turn closes.
    for (const auto& [position, opacity] : stops)
        sheen.setColorAt(1 - position, white(opacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sheen);
    painter.drawEllipse(centred(c, 54));

    const QRectF label = centred(c, 20);
    QLinearGradient labelFill(label.topLeft(), label.bottomLeft());
    labelFill.setColorAt(0, s.labelColor.lighter(118));
    labelFill.setColorAt(1, s.labelColor);
    painter.setBrush(labelFill);
    painter.drawEllipse(label);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.35), 0.5));
    // With a 0.5 pen this ring ends at 20, flush with the label's edge.
    painter.drawEllipse(centred(c, 19.5));

    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(0.1));
    // Drawn last so that it lies over the label.
    painter.drawEllipse(centred(c, 4));
}

} // namespace sorvi
