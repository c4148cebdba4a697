#pragma once

#include "Sharing/RunSharePoster.h"

#include <QDir>
#include <QImage>
#include <QString>

// text() gives UTF-8 bytes.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace sorvi::test {

inline ShareRestorationExample posterExample(const QString& id, const QString& before, const QString& after,
    const QString& album = QStringLiteral("Album"), const QString& field = QStringLiteral("title"))
{
    ShareRestorationExample example;
    example.id = id;
    example.field = field;
    example.before = before;
    example.after = after;
    example.album = album;
    return example;
}

inline RunShareReport posterReport(
    qint64 count, QList<ShareRestorationExample> examples = {}, bool applied = true, bool historical = false)
{
    RunShareReport report;
    report.completedAt = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
    report.changedTrackCount = count;
    report.examples = std::move(examples);
    report.applied = applied;
    report.historical = historical;
    return report;
}

// The QR code read back from a region of a poster image, empty when none.
inline QString decodeQRCode(const QImage& image, const QRect& region = {})
{
    const QImage gray = (region.isNull() ? image : image.copy(region)).convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(
        gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    const auto result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

// Keeps a picture beside the build for a look.
inline void keepRender(const QImage& image, const QString& name)
{
    QDir(QStringLiteral(SORVI_TEST_BINARY_DIR)).mkpath(QStringLiteral("renders"));
    image.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/") + name + QStringLiteral(".png"));
}

} // namespace sorvi::test
