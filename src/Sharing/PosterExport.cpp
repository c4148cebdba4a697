#include "Sharing/PosterExport.h"

#include "Common/FileIO.h"
#include "Common/Localization.h"
#include "Sharing/ShareTexts.h"
#include "platform/Locations.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace sorvi {

namespace {

QString uiText(const QString& key) { return localizedShareString(key, storedLanguageCode()); }

void removeStaleFiles(const QString& folder, const QDateTime& now)
{
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != QLatin1String("png"))
            continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid() || modified.secsTo(now) <= PosterExportMaxAgeSeconds)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

QString posterExportFolder(QString* error)
{
    const QString base = platform::privateTemporaryDirectory(error);
    return base.isEmpty() ? QString() : platform::privateSubdirectory(base, QStringLiteral("Sorvi-Share"), error);
}

QByteArray encodePosterPNG(const QImage& image)
{
    QByteArray png;
    if (image.isNull())
        return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The poster is opaque: no alpha channel to encode.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "PNG"))
        png.clear();
    return png;
}

PosterExportEnvironment PosterExportEnvironment::live()
{
    PosterExportEnvironment environment;
    environment.folder = [](QString* error) { return posterExportFolder(error); };
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    environment.render = [](const RunSharePoster& poster) { return renderRunSharePoster(poster, 2); };
    return environment;
}

std::optional<QString> exportPoster(const RunSharePoster& poster, bool previewReady, bool historyError,
    PosterExportState& state, const PosterExportEnvironment& environment)
{
    if (!previewReady) {
        state.status = uiText(historyError ? QStringLiteral("history_error") : QStringLiteral("preparing"));
        return std::nullopt;
    }
    if (state.exportedPath && QFileInfo(*state.exportedPath).isFile())
        return state.exportedPath;

    auto fail = [&](const QString& description) -> std::optional<QString> {
        state.exportError = true;
        state.status = uiText(QStringLiteral("export_error")) + QLatin1Char(' ') + description;
        return std::nullopt;
    };

    // An exported image never shows loading marks.
    RunSharePoster exported = poster;
    exported.loadingArtworkIDs.clear();
    const QByteArray png = encodePosterPNG(environment.render(exported));
    if (png.isEmpty())
        return fail(uiText(QStringLiteral("file_write_failed")));

    QString error;
    const QString folder = environment.folder(&error);
    if (folder.isEmpty())
        return fail(error);
    removeStaleFiles(folder, environment.now());

    const QString path = folder + QStringLiteral("/Sorvi-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    if (!writeFileAtomically(path, png, &error))
        return fail(error);
    state.exportedPath = path;
    state.exportError = false;
    return path;
}

} // namespace sorvi
