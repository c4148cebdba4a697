#pragma once

#include <QPointer>
#include <QWidget>

class QSizeGrip;
class QVBoxLayout;

namespace sorvi::platform {

class WindowButtonsView;

// A top-level window that can draw its own frame: rounded corners 24 points
// in radius filled with the window background, its own window buttons and a
// drag strip. Without the custom frame it is an ordinary titled window.
class ChromeWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 24;
    static constexpr int kTopInset = 32;

    explicit ChromeWindow(QWidget* parent = nullptr);
    ~ChromeWindow() override;

    void setContent(QWidget* content);
    // A menu bar above the content (below the custom frame's strip).
    void setMenuBar(QWidget* menuBar);
    QWidget* content() const { return m_content; }

    bool hasCustomFrame() const { return m_customFrame; }
    // Switches between the custom frame and the titled frame; writes window
    // flags only when they change and keeps the window shown when it was.
    void setCustomFrame(bool custom);
    bool isUserResizable() const { return m_resizable; }
    void setUserResizable(bool resizable);

    // 0 in full screen and when maximised, where corners would be clipped.
    int cornerRadius() const;
    WindowButtonsView* buttonsView() const { return m_buttons; }

    // Whether the window would leave the task bar under an accessory policy.
    bool skipsTaskBar() const { return m_skipsTaskBar; }
    void setSkipsTaskBar(bool skip);

signals:
    void windowStateChangedTo(Qt::WindowStates states);
    // Emitted while the object is still a ChromeWindow: helpers that watch it
    // must let go here, because QWidget's own teardown still sends events.
    void aboutToBeDestroyed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyFlags();
    void updateInsets();

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    WindowButtonsView* m_buttons = nullptr;
    QSizeGrip* m_grip = nullptr;
    bool m_customFrame = false;
    bool m_resizable = false;
    bool m_skipsTaskBar = false;
};

} // namespace sorvi::platform
