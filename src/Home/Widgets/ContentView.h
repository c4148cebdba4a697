#pragma once

#include "Home/HomeServices.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QDialog;
class QLabel;

namespace sorvi {

class HeaderEmblem;
class HomeAmbientBackground;
class HomeController;
class HomeRunColumn;
class HomeRunEngine;
class HomeRunHooks;
class HomeToolbar;
class VinylNowPlayingView;

// The home window's content: the artwork background, the header with the
// emblem, title and toolbar, and the stage with the record and the run
// column. Prompts and alerts are window-modal dialogs that follow the
// controller's flags. All state lives in the controller.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator,
        HomeSelection& selection, HomeServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    HomeController& controller() const { return *m_controller; }
    HomeRunColumn* runColumn() const { return m_runColumn; }
    HomeToolbar* toolbar() const { return m_toolbar; }
    VinylNowPlayingView* stage() const { return m_stage; }
    // The open dialog of a prompt, if any.
    QDialog* promptDialog(int prompt) const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void layoutStage();
    void syncPrompts();
    QDialog* makePrompt(int prompt);

    HomeController* m_controller = nullptr;
    QPointer<HomeRunHooks> m_hooks;
    HomeAmbientBackground* m_background = nullptr;
    QWidget* m_header = nullptr;
    HeaderEmblem* m_emblem = nullptr;
    QLabel* m_title = nullptr;
    HomeToolbar* m_toolbar = nullptr;
    VinylNowPlayingView* m_stage = nullptr;
    HomeRunColumn* m_runColumn = nullptr;
    std::map<int, QPointer<QDialog>> m_prompts;
};

} // namespace sorvi
