#pragma once

#include "Sharing/PosterExport.h"
#include "Sharing/PosterSocialDestination.h"
#include "Sharing/RunShareHistoryStore.h"
#include "Sharing/RunSharePoster.h"
#include "Sharing/RunShareReport.h"
#include "Sharing/ShareChartIndex.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi {

class ShareDestinationServices;

namespace platform {
class TimerHandle;
}

// Where the sheet's preview comes from. Every answer is a future, so tests
// can hand in futures they complete in any order; none is awaited on the
// GUI thread.
struct RunShareSheetSources
{
    std::function<QFuture<RunShareHistoryStore::Load>(const RunShareReport&)> loadHistory;
    // The chart index at hand without the network, then a refreshed one.
    std::function<QFuture<std::optional<ShareChartIndex>>()> availableIndex;
    std::function<QFuture<std::optional<ShareChartIndex>>()> refreshIndex;
    // One example's artwork, decoded; none when missing or not an image.
    std::function<QFuture<std::optional<QImage>>(const QString& url)> artwork;
    std::function<QDateTime()> now;
    std::function<bool()> applicationActive;
    PosterExportEnvironment exportEnvironment;

    // The process's stores; artwork bytes come through fetch (decoded on a
    // worker).
    static RunShareSheetSources live(
        RunShareHistoryStore& history, std::function<QFuture<std::optional<QByteArray>>(const QString&)> fetch);
};

// The share sheet's state: the scope and poster language chosen, the report
// the preview shows with its artwork, the exported file and the status line,
// and the hand-offs to the destinations. Each load of a scope carries a
// generation, bumped by a change of scope and by close(); an answer of an
// older generation is dropped, so nothing late reaches a newer scope or a
// closed sheet. GUI thread.
class RunShareSheetModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool historyError READ historyError NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool exportError READ exportError NOTIFY changed)

public:
    static constexpr int CopyConfirmationMs = 4000;

    RunShareSheetModel(RunShareReport report, RunShareSheetSources sources, ShareDestinationServices* services,
        bool detectedInChina, const ShareRegionContext& region, QObject* parent = nullptr);
    ~RunShareSheetModel() override;

    const RunShareReport& report() const { return m_report; }
    QString scope() const { return m_scope; }
    QString language() const { return m_language; }
    bool loading() const { return m_loading; }
    bool historyError() const { return m_historyError; }
    QString status() const { return m_export.status; }
    bool exportError() const { return m_export.exportError; }
    std::optional<QString> exportedPath() const { return m_export.exportedPath; }
    const std::optional<RunShareReport>& selectedReport() const { return m_selectedReport; }
    const std::optional<QString>& selectedScope() const { return m_selectedScope; }
    const std::optional<RunShareReport>& historyReport() const { return m_historyReport; }
    const QHash<QString, QImage>& artwork() const { return m_artwork; }
    const QSet<QString>& loadingArtworkIDs() const { return m_loadingArtworkIDs; }
    const std::optional<QUuid>& copyConfirmation() const { return m_copyConfirmation; }
    const QList<PosterSocialDestination>& destinations() const { return m_destinations; }
    quint64 generation() const { return m_generation; }
    bool isClosed() const { return m_closed; }

    // Starts the load of the current scope; once, when the sheet first shows.
    void start();
    void setScope(const QString& scope);
    void setLanguage(const QString& language);
    // The sheet is gone: every answer still on its way is dropped.
    void close();

    bool isPreviewReady() const;
    // The caption in the poster language, with the product's address.
    QString shareText() const;
    // The poster as the preview shows it.
    RunSharePoster previewPoster() const;
    void resetExportState();

    // The poster as a PNG file, rendered and written on a worker; done gets
    // none when the preview is not ready or the export failed (the status
    // line says why). Not called when the sheet closes first.
    void exportPoster(std::function<void(std::optional<QString>)> done);
    void shareToDestination(PosterSocialDestination destination);
    // Copies the poster and caption to the clipboard; done(copied).
    void copyPosterToClipboard(std::function<void(bool)> done = {});
    // Saves a copy of the poster where the user chose.
    void savePoster(const QString& destinationPath);

    void showCopyConfirmation();
    // The application came to the front: a banner still shown waits anew.
    void applicationBecameActive();

signals:
    void changed();
    // The poster the preview draws changed (report, language or artwork).
    void posterChanged();
    // Nothing could show the exported poster: the user may save it.
    void posterSaveOffered();

private:
    bool alive(quint64 generation, const QString& scope) const;
    void loadScope();
    void continueLoad(quint64 generation, const QString& scope);
    void prepare(const RunShareReport& report, const QString& scope, const std::optional<ShareChartIndex>& index,
        quint64 generation, std::function<void()> done);
    void publish(const RunShareReport& report, const QString& scope, const QList<ShareRestorationExample>& chosen,
        quint64 generation, std::function<void()> done);
    void forgetExport();
    void clearPreparingStatus();
    void setStatus(const QString& key, bool error);
    void openInBrowser(const std::optional<QUrl>& url, const QString& hintKey,
        const QString& failureKey = QStringLiteral("open_error"));
    void armCopyConfirmation();

    const RunShareReport m_report;
    const RunShareSheetSources m_sources;
    ShareDestinationServices* const m_services;
    const QList<PosterSocialDestination> m_destinations;

    QString m_scope = QStringLiteral("history");
    QString m_language;
    std::optional<RunShareReport> m_historyReport;
    std::optional<RunShareReport> m_selectedReport;
    std::optional<QString> m_selectedScope;
    QHash<QString, QImage> m_artworkCache; // by artwork address
    QHash<QString, QImage> m_artwork; // by example id
    QSet<QString> m_loadingArtworkIDs;
    bool m_loading = true;
    bool m_historyError = false;
    PosterExportState m_export;
    std::optional<QUuid> m_copyConfirmation;
    std::unique_ptr<platform::TimerHandle> m_copyTimer;

    quint64 m_generation = 0;
    bool m_started = false;
    bool m_closed = false;
    // Bumped whenever the shown poster changes; an export of an older one
    // hands its file out but is not remembered.
    quint64 m_posterRevision = 0;
    struct InFlightExport
    {
        quint64 revision = 0;
        QList<std::function<void(std::optional<QString>)>> waiting;
    };
    std::optional<InFlightExport> m_inFlight;
};

} // namespace sorvi
