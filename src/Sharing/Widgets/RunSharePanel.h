#pragma once

#include "Sharing/RunShareCoordinator.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QGraphicsScene;
class QGraphicsView;

namespace sorvi {

class RunShareSheet;

// The borderless sheet over the main window that holds the share sheet,
// scaled as a whole to the panel's size. Escape and closing ask the owner
// to dismiss it instead of closing it directly.
class RunSharePanel : public QDialog
{
    Q_OBJECT

public:
    explicit RunSharePanel(QWidget* mainWindow);

    // Replaces the content in place; the panel owns it.
    void setSheet(RunShareSheet* sheet);
    RunShareSheet* sheet() const;
    qreal contentScale() const { return m_scale; }
    // Fits the panel over its main window.
    void layoutOverParent();

    std::function<void()> onDismiss;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsScene* m_scene;
    QGraphicsView* m_view;
    QPointer<RunShareSheet> m_sheet;
    qreal m_scale = 1;
};

// The share panel's side of the application's windows: finds the main
// window by its identifier, reads its sheets, tells the coordinator about
// window events, and shows the panel over it.
class RunSharePanelHost : public SharePanelHost
{
    Q_OBJECT

public:
    // Builds the sheet of one presentation; onDone asks to dismiss.
    using SheetFactory = std::function<RunShareSheet*(const SharePresentation&, std::function<void()> onDone)>;

    RunSharePanelHost(SheetFactory factory, const RepairWindowPresence& repairWindows, std::function<void()> onDismiss,
        QObject* parent = nullptr);
    ~RunSharePanelHost() override;

    std::optional<MainWindow> mainWindow() const override;
    bool repairWindowShowing() const override;
    void restoreMainWindow() override;
    void bringMainWindowForward() override;
    void showPanel(const SharePresentation& presentation) override;
    bool isPanelAttached() const override;
    void endPanel() override;

    RunSharePanel* panel() const { return m_panel; }
    QWidget* mainWidget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SheetFactory m_factory;
    const RepairWindowPresence& m_repairWindows;
    std::function<void()> m_onDismiss;
    QPointer<RunSharePanel> m_panel;
    // The same panel as a plain object, and the window it sits over: the
    // event filter sees the panel while it is being destroyed.
    QPointer<QObject> m_panelObject;
    QPointer<QWidget> m_panelParent;
};

} // namespace sorvi

namespace sorvi {

class ShareDestinationServices;

// The application's share panel: a host over its windows, installed on the
// coordinator, whose sheets read the process's stores and hand posters to
// the desktop's services. `repairWindows` must outlive the host.
RunSharePanelHost* installRunSharePanel(RunShareCoordinator& coordinator, ShareDestinationServices& services,
    const RepairWindowPresence& repairWindows, QObject* parent);

// Where "Save Poster…" first proposes to save: in the pictures folder, or in
// the home folder when there is none (never the working folder).
QString suggestedPosterSavePath();

} // namespace sorvi
