#pragma once

#include "Services/Notices/RemoteNotice.h"

#include <QDialog>

#include <functional>

class QLabel;
class QScrollArea;

namespace sorvi {

class SorviGlassPromptButtons;

// One remote notice in a sheet: its title, its message as plain text (never
// read as markup) and its buttons. Either button closes it; the action
// button first opens the notice's https link.
class RemoteNoticeSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr int Width = 460;
    static constexpr int MaxMessageHeight = 280;

    RemoteNoticeSheet(const RemoteNotice& notice, const QString& languageCode, std::function<void(const QUrl&)> openURL,
        QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_message; }
    QScrollArea* messageArea() const { return m_area; }
    SorviGlassPromptButtons* buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_message = nullptr;
    QScrollArea* m_area = nullptr;
    SorviGlassPromptButtons* m_buttons = nullptr;
};

} // namespace sorvi

namespace sorvi {

class RemoteNoticePresenter;

// A presenter for the window: notices open as sheets over it, in the UI
// language, and links go to the desktop's browser.
RemoteNoticePresenter* installRemoteNoticePresenter(QWidget* window);

} // namespace sorvi
