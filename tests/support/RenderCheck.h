#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace sorvi::test {

// Saves the picture beside the build for a look, and tells whether it shows
// more than a flat fill.
inline bool rendersContent(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage();
    QDir(QStringLiteral(SORVI_TEST_BINARY_DIR)).mkpath(QStringLiteral("renders"));
    image.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/") + name + QStringLiteral(".png"));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return colours.size() > 20;
}

// The widget and its children drawn over transparency.
inline QImage renderWidget(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The largest difference of any channel of any pixel between two pictures
// of one size, 0 to 255.
inline int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Every label, button and menu button of the window that shows text shows
// all of it, and
// lies inside the window: what a user must read is never cut. Text beyond a
// scroll area's top or bottom is not cut, the user scrolls to it; beyond its
// sides it is. A label that shortens its own text tells through its
// "fullText" and "showsAllText" properties.
inline QStringList clippedTexts(QWidget& window)
{
    QStringList clipped;
    const QRect inside = window.rect();
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || widget->window() != &window)
            continue;
        QString text;
        bool fits = true;
        if (const QVariant shows = widget->property("showsAllText"); shows.isValid()) {
            text = widget->property("fullText").toString();
            fits = shows.toBool();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)) {
                QTextDocument document;
                document.setHtml(text);
                text = document.toPlainText();
                fits = label->sizeHint().width() <= label->width() || label->wordWrap();
            } else if (!label->wordWrap()) {
                fits = label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width();
            } else {
                fits = label->heightForWidth(label->width()) <= label->height();
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            text = combo->currentText();
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QRect field
                = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            fits = combo->fontMetrics().horizontalAdvance(text) <= field.width();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            if (!text.isEmpty() && !text.contains(QChar(0x2026)))
                fits = button->fontMetrics().horizontalAdvance(text) + icon <= button->width() - 4;
        } else {
            continue;
        }
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        // Inside every ancestor up to the window, and the window.
        QRect shown(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        bool scrolls = false;
        const auto keep = [&](QRect bounds) {
            if (scrolls) {
                bounds.setTop(shown.top());
                bounds.setBottom(shown.bottom());
            }
            shown &= bounds;
        };
        for (QWidget* parent = widget->parentWidget(); parent && parent != &window; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
                area && area->viewport() == parent)
                scrolls = true;
            keep(QRect(parent->mapTo(&window, QPoint(0, 0)), parent->size()));
        }
        keep(inside);
        if (!fits || shown.size() != widget->size())
            clipped << QStringLiteral("%1 \"%2\" %3x%4 of %5x%6")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), text)
                           .arg(shown.width())
                           .arg(shown.height())
                           .arg(widget->sizeHint().width())
                           .arg(widget->sizeHint().height());
    }
    return clipped;
}

} // namespace sorvi::test
