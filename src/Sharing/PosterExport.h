#pragma once

#include "Sharing/RunSharePoster.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

// What the share sheet keeps of its exports: the file of the last one that
// succeeded (the sheet forgets it whenever the shown poster changes), whether
// the last attempt failed, and its status line.
struct PosterExportState
{
    std::optional<QString> exportedPath;
    bool exportError = false;
    QString status;
};

struct PosterExportEnvironment
{
    // The folder the files go to, made on demand; empty, with error, when it
    // cannot be.
    std::function<QString(QString* error)> folder;
    std::function<QDateTime()> now;
    // The poster as an image at twice its size; a null image is a failure.
    std::function<QImage(const RunSharePoster&)> render;

    static PosterExportEnvironment live();
};

// "Sorvi-Share" in the user's private temporary folder.
QString posterExportFolder(QString* error = nullptr);

// The PNG bytes of a rendered poster; empty when encoding fails.
QByteArray encodePosterPNG(const QImage& image);

inline constexpr qint64 PosterExportMaxAgeSeconds = 604'800;

// The poster the sheet shows as a PNG file of 1080 x 1440 pixels, reusing
// the last export while its file exists. None when the preview is not ready
// (the status line says why) or the export failed (exportError, and the
// status line says why). Files more than seven days old are removed from
// the folder before a new one is written.
std::optional<QString> exportPoster(const RunSharePoster& poster, bool previewReady, bool historyError,
    PosterExportState& state, const PosterExportEnvironment& environment = PosterExportEnvironment::live());

} // namespace sorvi
