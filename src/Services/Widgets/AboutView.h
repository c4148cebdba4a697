#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace sorvi {

class AboutController;

// The About window's content: heading with help, the application's icon,
// name and version, the update check and a list of resources and credits.
// A scroll wheel anywhere in the window scrolls the list.
class AboutView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void(const QString& anchor)> openHelpAnchor;
        // Hands a link or an e-mail to the desktop.
        std::function<void(const QUrl& url)> openURL;
    };

    AboutView(AboutController& controller, Actions actions, QWidget* parent = nullptr);

    QPushButton* checkButton() const { return m_check; }
    QLabel* updateStatus() const { return m_updateStatus; }
    QScrollArea* list() const { return m_list; }
    // True while the version shows as one line (too narrow for the badges).
    bool showsVersionLine() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void sync();
    QWidget* infoRow(const QString& symbol, const QString& title, const QString& subtitle, const QString& actionTitle,
        bool enabled, std::function<void()> action, QWidget* parent);

    AboutController& m_controller;
    Actions m_actions;
    QPushButton* m_check = nullptr;
    QLabel* m_updateStatus = nullptr;
    QWidget* m_badges = nullptr;
    QLabel* m_versionLine = nullptr;
    QScrollArea* m_list = nullptr;
};

} // namespace sorvi
