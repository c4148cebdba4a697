#pragma once

#include "Sharing/RunShareReport.h"
#include "Sharing/ShareTexts.h"

#include <QObject>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

class ShareRunArtworkCache;

// One offer of the share panel.
struct SharePresentation
{
    RunShareReport report;
    bool activate = false;
    bool animate = false;
};

// Whether a repair review window is on screen.
class RepairWindowPresence
{
public:
    virtual ~RepairWindowPresence() = default;
    virtual bool isShowing() const = 0;
};

// The application's windows as the share coordinator reads them, and the
// panel it shows over the main window. The widgets implement it; tests fake
// it. GUI thread.
class SharePanelHost : public QObject
{
    Q_OBJECT

public:
    struct MainWindow
    {
        bool visible = false;
        bool minimized = false;
        // A sheet other than the share panel is attached to it.
        bool foreignSheet = false;
    };

    using QObject::QObject;
    // None while the main window does not exist.
    virtual std::optional<MainWindow> mainWindow() const = 0;
    virtual bool repairWindowShowing() const = 0;
    virtual void restoreMainWindow() = 0;
    // Makes the main window key and in front, and the application active.
    virtual void bringMainWindowForward() = 0;
    // Attaches the panel with this content, or replaces the content of the
    // panel already attached.
    virtual void showPanel(const SharePresentation& presentation) = 0;
    virtual bool isPanelAttached() const = 0;
    // Asks the attached panel to end; panelEnded follows.
    virtual void endPanel() = 0;

signals:
    // A window showed, closed, was restored, became key or lost a sheet:
    // a waiting offer may now go through.
    void windowEvent();
    void mainWindowClosing();
    void panelEnded();
};

// The panel's frame over a parent frame: at most 760 x 620, the same
// aspect, centred, 24 points of margin while the parent allows, on whole
// points.
QRectF fittedShareSheetFrame(const QRectF& parent);

// Decides whether and when the share panel is offered after a run and owns
// its showing: a waiting offer goes through only when the main window is
// there (visible, or restorable when the offer may activate), carries no
// other sheet and no repair window shows; it is tried again on every window
// event. GUI thread.
class RunShareCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasLatestReport READ hasLatestReport NOTIFY latestReportChanged)

public:
    struct Environment
    {
        // Tells the history of a run; the answer is not awaited.
        std::function<void(const RunShareReport&)> recordHistory;
        std::function<SharePromptPolicy()> policy;
        ShareRunArtworkCache* artworkCache = nullptr;
        std::function<void()> resetArtworkStore;

        static Environment live();
    };

    explicit RunShareCoordinator(Environment environment, QObject* parent = nullptr);
    static RunShareCoordinator& shared();

    // The host is not owned; nullptr detaches.
    void setHost(SharePanelHost* host);
    SharePanelHost* host() const { return m_host; }

    void runDidFinish(const RunShareReport& report, bool userStarted, bool activate);
    void present(const RunShareReport& report, bool activate, bool animate);
    void presentFromSettings();
    void dismiss();

    const std::optional<RunShareReport>& latestReport() const { return m_latestReport; }
    bool hasLatestReport() const { return m_latestReport.has_value(); }
    bool detectedInChina() const { return m_detectedInChina; }
    void setDetectedInChina(bool detected) { m_detectedInChina = detected; }

    bool isWaiting() const { return m_pending.has_value(); }
    bool isDismissing() const { return m_dismissing; }
    const std::optional<QUuid>& presentedCacheSession() const { return m_presentedCacheSession; }

    // The only place that shows the panel; leaves the offer waiting when a
    // gate is closed.
    void presentPending();

signals:
    void latestReportChanged();

private:
    void sheetDidEnd();

    Environment m_environment;
    SharePanelHost* m_host = nullptr;
    std::optional<RunShareReport> m_latestReport;
    std::optional<SharePresentation> m_pending;
    bool m_dismissing = false;
    bool m_detectedInChina = false;
    std::optional<QUuid> m_presentedCacheSession;
};

} // namespace sorvi
