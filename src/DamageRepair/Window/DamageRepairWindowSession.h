#pragma once

#include "DamageRepair/Engine/LibraryDamageScan.h"
#include "DamageRepair/Window/DamageRepairSheetTypes.h"
#include "Stores/DamageRepairReviewRecord.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace sorvi {

class DamageScanTask;

// The request and live state of one repair window: its key, scope and mode,
// the candidates it reviews, and for the metadata repair window its own
// library scan. Main thread only.
class DamageRepairWindowSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading WRITE setLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool preventsClose READ preventsClose WRITE setPreventsClose NOTIFY preventsCloseChanged)
    Q_PROPERTY(bool scanCompleted READ scanCompleted NOTIFY scanChanged)

public:
    struct Request
    {
        QString key;
        QString windowIdentifier; // empty: "damageRepair." + key
        DamageRepairReviewScope persistenceScope = DamageRepairReviewScope::repairWorkflow;
        DamageRepairMode mode = DamageRepairMode::repair;
        InitialLookupRegions initialLookupRegions;
        std::function<void()> onModificationHistoryChanged;
        QList<DamageRepairCandidate> candidates;
        bool isLoading = false;
        // The opener's scan failed: the window shows this instead of the list.
        std::optional<QString> scanError;
        std::function<void(const QList<DamageRepairCandidate>&)> completion;
        // The Music app scripts of the window's scan; empty: the real ones.
        DamageScanScriptRun scanScripts;
    };

    // The scope and mode of the six review windows, by key.
    static std::optional<Request> requestForKey(const QString& key);
    static constexpr auto MetadataRepairKey = "main.metadataRepair";

    explicit DamageRepairWindowSession(Request request, QObject* parent = nullptr);
    ~DamageRepairWindowSession() override;

    const QString& key() const { return m_request.key; }
    const QString& windowIdentifier() const { return m_request.windowIdentifier; }
    DamageRepairReviewScope persistenceScope() const { return m_request.persistenceScope; }
    DamageRepairMode mode() const { return m_request.mode; }
    const InitialLookupRegions& initialLookupRegions() const { return m_request.initialLookupRegions; }
    const std::function<void()>& onModificationHistoryChanged() const { return m_request.onModificationHistoryChanged; }

    const QList<DamageRepairCandidate>& candidates() const { return m_candidates; }
    // Any candidate has a history conflict: known once per list, not read
    // through a long list at every refresh of the window.
    bool hasHistoryInputConflict() const { return m_hasHistoryInputConflict; }
    void setCandidates(const QList<DamageRepairCandidate>& candidates);
    bool isLoading() const { return m_isLoading; }
    void setLoading(bool loading);
    bool preventsClose() const { return m_preventsClose; }
    void setPreventsClose(bool prevents);

    // Set while the window's scan runs or has failed.
    const std::optional<DamageScanProgress>& scanPhase() const { return m_scanPhase; }
    const std::optional<QString>& scanError() const { return m_scanError; }
    bool scanCompleted() const { return m_scanCompleted; }
    bool isScanning() const;
    // The opener's scan result: an error shows the failed-scan view; none
    // takes a failure shown before away (not while the window's scan runs).
    void setScanError(const std::optional<QString>& error);
    // The phase as the scan view shows it.
    static QString scanPhaseText(const DamageScanProgress& phase);
    // The sheet's empty text when the window knows what emptied its list:
    // the review dealt with every track, or a window scan found nothing.
    std::optional<QString> emptyMessageOverride() const;

    // Asks the window to close; nothing until the window sets it.
    std::function<void()> requestClose = [] {};

    // Starts the window's library scan; nothing while one runs or once the
    // window has closed.
    void startScan();
    // The window closed: once, cancels a running scan and hands the final
    // candidates to the opener.
    void finish();
    bool didComplete() const { return m_didComplete; }

signals:
    void candidatesChanged();
    void loadingChanged();
    void preventsCloseChanged();
    void scanChanged();
    void finished();

private:
    void applyScanPhase();
    void applyScanResult(bool succeeded);

    Request m_request;
    QList<DamageRepairCandidate> m_candidates;
    bool m_hasHistoryInputConflict = false;
    bool m_isLoading = false;
    bool m_preventsClose = false;
    std::optional<DamageScanProgress> m_scanPhase;
    std::optional<QString> m_scanError;
    bool m_scanCompleted = false;
    // The list had tracks and lost the last of them since the last scan.
    bool m_reviewEmptied = false;
    bool m_didComplete = false;
    DamageScanTask* m_scan = nullptr;
    QString m_scanOperationID;
};

} // namespace sorvi
