#pragma once

#include <QDir>
#include <QImage>
#include <QSet>
#include <QString>
#include <QWidget>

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

} // namespace sorvi::test
