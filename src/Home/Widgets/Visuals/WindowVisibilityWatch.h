#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace sorvi {

// Follows whether a widget can be seen: its top-level window exists, is
// exposed and not minimised, and the widget and its ancestors are shown.
// Emits changed whenever one of these may have changed, including when the
// widget moves to another window.
class WindowVisibilityWatch : public QObject
{
    Q_OBJECT

public:
    explicit WindowVisibilityWatch(QWidget* widget);

    bool hasWindow() const;
    bool windowVisible() const;
    bool widgetVisible() const;
    // Backing scale of the window, 2 without one.
    double backingScale() const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();

    QWidget* m_widget;
    QPointer<QWidget> m_topLevel;
    QPointer<QWindow> m_window;
};

} // namespace sorvi
