#pragma once

#include "Home/HomeServices.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QDialog;
class QLabel;

namespace sorvi {

class CollectorHomeSelection;
class FrameRateLimiter;
class HeaderEmblem;
class HomeAmbientBackground;
class HomeController;
class HomeRunColumn;
class HomeRunEngine;
class HomeRunHooks;
class HomeToolbar;
class MusicSelectionCollector;
class MusicTrackDropOverlay;
class HomeFocusRing;
class MusicTrackDropView;
class VinylNowPlayingView;

// The home window's content: the artwork background, the header with the
// emblem, title and toolbar, and the stage with the record and the run
// column, all inside the track drop target, with the drop overlay above.
// The window owns its selection collector. Prompts and alerts are
// window-modal dialogs that follow the controller's flags. All state lives in
// the controller.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator, HomeServices services,
        QWidget* parent = nullptr);
    // The run actions read the given selection instead of the collector's
    // basket (tests).
    ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator,
        HomeSelection& selection, HomeServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    HomeController& controller() const { return *m_controller; }
    MusicSelectionCollector& selectionCollector() const { return *m_collector; }
    MusicTrackDropView* dropView() const { return m_dropView; }
    MusicTrackDropOverlay* dropOverlay() const { return m_dropOverlay; }
    HomeFocusRing* focusRing() const { return m_focusRing; }
    HomeRunColumn* runColumn() const { return m_runColumn; }
    HomeToolbar* toolbar() const { return m_toolbar; }
    VinylNowPlayingView* stage() const { return m_stage; }
    QWidget* header() const { return m_header; }
    // The open dialog of a prompt, if any.
    QDialog* promptDialog(int prompt) const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator,
        HomeSelection* selection, HomeServices services, QWidget* parent);
    void refresh();
    void refreshDropReceiver();
    void layoutStage();
    void syncPrompts();
    QDialog* makePrompt(int prompt);
    // A visible modal window over this one that is none of its prompts.
    QWidget* foreignSheet() const;
    void awaitSheet(QWidget* sheet);
    void sheetGone();

    QPointer<FrameRateLimiter> m_frameLimiter;
    MusicSelectionCollector* m_collector = nullptr;
    std::unique_ptr<CollectorHomeSelection> m_collectorSelection;
    HomeController* m_controller = nullptr;
    MusicTrackDropView* m_dropView = nullptr;
    MusicTrackDropOverlay* m_dropOverlay = nullptr;
    HomeFocusRing* m_focusRing = nullptr;
    QPointer<HomeRunHooks> m_hooks;
    HomeAmbientBackground* m_background = nullptr;
    QWidget* m_header = nullptr;
    HeaderEmblem* m_emblem = nullptr;
    QLabel* m_title = nullptr;
    HomeToolbar* m_toolbar = nullptr;
    VinylNowPlayingView* m_stage = nullptr;
    HomeRunColumn* m_runColumn = nullptr;
    std::map<int, QPointer<QDialog>> m_prompts;
    QPointer<QWidget> m_awaitedSheet;
};

} // namespace sorvi
