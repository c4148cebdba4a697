#pragma once

#include "MusicAutomation/MusicSelectionCollector.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace sorvi {

// The home window's row for collecting tracks: starts and stops the poller,
// summarises the basket, and opens the basket list and the playlist picker
// as popups. Everything it shows comes from the collector it observes.
class HomeSelectionCollectorRow : public QWidget
{
    Q_OBJECT

public:
    explicit HomeSelectionCollectorRow(MusicSelectionCollector* collector, QWidget* parent = nullptr);
    ~HomeSelectionCollectorRow() override;

    // True while a run is active: the collection cannot change.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }

    void setShowList(bool show);
    void setShowPlaylists(bool show);
    bool showList() const { return m_list && m_list->isVisible(); }
    bool showPlaylists() const { return m_picker && m_picker->isVisible(); }
    QString playlistQuery() const { return m_playlistQuery; }
    void setPlaylistQuery(const QString& query);

    // Parts for tests and accessibility.
    QToolButton* summaryButton() const { return m_summary; }
    QToolButton* playlistButton() const { return m_playlistButton; }
    QPushButton* startStopButton() const { return m_startStop; }
    QFrame* basketList() const { return m_list; }
    QFrame* playlistPicker() const { return m_picker; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showSummary();
    void rebuildList();
    void rebuildPicker();
    QFrame* makePopup();
    void showPopup(QFrame* popup);

    QPointer<MusicSelectionCollector> m_collector;
    bool m_locked = false;
    bool m_hadGroups = false;
    QString m_playlistQuery;
    QString m_summaryText;

    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_summary = nullptr;
    QToolButton* m_playlistButton = nullptr;
    QPushButton* m_startStop = nullptr;
    QFrame* m_list = nullptr;
    QFrame* m_picker = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_pickerBody = nullptr;
};

} // namespace sorvi
