#include "Common/Widgets/WindowChrome.h"

#include "Common/AppEvents.h"
#include "platform/UserDefaults.h"
#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/WindowButtonsView.h"
#include "platform/Widgets/WindowFrameSupport.h"
#include "platform/Widgets/WindowIdentity.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace sorvi {
namespace {
constexpr auto kBorderlessProperty = "sorviBorderless";
constexpr int kReapplyDelayMs = 120;
constexpr int kFrameSaveDelayMs = 400;
} // namespace

bool isKnownWindowScope(const std::optional<QString>& scope)
{
    return scope
        && (*scope == QLatin1String("mainContent") || *scope == QLatin1String("settings")
            || *scope == QLatin1String("about"));
}

void applyWindowChrome(platform::ChromeWindow* window, const std::optional<QString>& scope, bool customFrame)
{
    if (!window)
        return;
    const bool isSheet = window->parentWidget() != nullptr;
    const bool qualifies = customFrame || isKnownWindowScope(scope);
    const bool borderless = qualifies && !isSheet && platform::customWindowFramesSupported();
    const bool isMainScope = scope && *scope == QLatin1String("mainContent");

    window->setCustomFrame(borderless);
    window->setProperty(kBorderlessProperty, borderless);
    if (borderless && isMainScope && !window->isUserResizable())
        window->setUserResizable(true);
}

void layoutTrafficLightButtons(platform::ChromeWindow* window)
{
    if (window && window->buttonsView())
        window->buttonsView()->layoutButtons();
}

QRect frameInsideArea(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame;
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()));
    return frame.translated(x - frame.left(), y - frame.top());
}

WindowConfigurator::WindowConfigurator(platform::ChromeWindow* window, std::optional<QString> scope, bool customFrame)
    : QObject(window)
    , m_window(window)
    , m_scope(std::move(scope))
    , m_customFrame(customFrame)
{
    m_frameSaveTimer = new QTimer(this);
    m_frameSaveTimer->setSingleShot(true);
    m_frameSaveTimer->setInterval(kFrameSaveDelayMs);
    connect(m_frameSaveTimer, &QTimer::timeout, this, &WindowConfigurator::saveFrame);
    attach();
}

void WindowConfigurator::attach()
{
    if (!m_window)
        return;
    m_window->installEventFilter(this);
    connect(m_window, &platform::ChromeWindow::aboutToBeDestroyed, this, [this] {
        // A change still waiting for its save is the frame the user left.
        if (m_frameSaveTimer->isActive())
            saveFrame();
        m_window->removeEventFilter(this);
        m_window = nullptr;
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &WindowConfigurator::postVisibility);
    apply();
    restoreFrame();
    scheduleReapply();
    postVisibility();
}

void WindowConfigurator::apply()
{
    if (!m_window || m_applying)
        return;
    m_applying = true;
    applyWindowChrome(m_window, m_scope, m_customFrame);
    if (m_scope)
        platform::setWindowIdentifier(m_window, *m_scope);
    if (m_window->size() != m_lastButtonLayoutSize) {
        layoutTrafficLightButtons(m_window);
        m_lastButtonLayoutSize = m_window->size();
    }
    if (!m_hasClearedInitialFocus) {
        // No text field is focused when a window opens.
        if (QWidget* focused = m_window->focusWidget())
            focused->clearFocus();
        m_window->setFocus(Qt::OtherFocusReason);
        m_hasClearedInitialFocus = true;
    }
    m_applying = false;
    postVisibility();
}

void WindowConfigurator::scheduleReapply()
{
    const QPointer<platform::ChromeWindow> window = m_window;
    for (int delay : {0, kReapplyDelayMs}) {
        QTimer::singleShot(delay, this, [this, window] {
            if (window && window == m_window)
                apply();
        });
    }
}

QVariantMap WindowConfigurator::visibilityInfo() const
{
    QVariantMap info;
    const platform::ChromeWindow* window = m_window.data();
    const bool minimized = window && window->isMinimized();
    const bool exposed = window && window->isVisible() && !minimized
        && (!window->windowHandle() || window->windowHandle()->isExposed());
    info.insert(QStringLiteral("isMinimized"), minimized);
    info.insert(QStringLiteral("isVisible"), exposed);
    info.insert(QStringLiteral("isKeyWindow"), window && window->isActiveWindow());
    info.insert(QStringLiteral("isMainWindow"), window && QApplication::activeWindow() == window);
    info.insert(QStringLiteral("isAppActive"), QGuiApplication::applicationState() == Qt::ApplicationActive);
    info.insert(QStringLiteral("scope"), m_scope ? QVariant(*m_scope) : QVariant());
    return info;
}

void WindowConfigurator::postVisibility()
{
    if (m_window)
        AppEvents::postWindowVisibilityChanged(visibilityInfo());
}

bool WindowConfigurator::eventFilter(QObject* watched, QEvent* event)
{
    // Once the window system has mapped the window (its frame is known
    // then), it is moved inside the screen when its placement policy left
    // part of it off.
    if (m_window && watched == m_window->windowHandle()) {
        if (event->type() == QEvent::Expose && m_placementPending && m_window->windowHandle()->isExposed()) {
            m_placementPending = false;
            placeInsideScreen();
        }
        return false;
    }
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::WindowStateChange:
    case QEvent::ActivationChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Expose:
        apply();
        break;
    default:
        break;
    }
    // Placed before it is mapped, by its frame as far as it is known.
    if (event->type() == QEvent::Show) {
        placeInsideScreen();
        if (QWindow* handle = m_window->windowHandle()) {
            handle->removeEventFilter(this);
            handle->installEventFilter(this);
            m_placementPending = true;
        }
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        m_frameSaveTimer->start();
    if (event->type() == QEvent::Close)
        saveFrame();
    return false;
}

QString WindowConfigurator::frameKey() const
{
    if (!m_scope || m_scope->isEmpty())
        return {};
    return QStringLiteral("windowFrame.Sorvi.") + *m_scope;
}

void WindowConfigurator::restoreFrame()
{
    const QString key = frameKey();
    if (key.isEmpty() || !m_window)
        return;
    const std::optional<QString> saved = platform::UserDefaults::standard().stringValue(key);
    if (saved)
        m_window->restoreGeometry(QByteArray::fromBase64(saved->toLatin1()));
}

void WindowConfigurator::placeInsideScreen()
{
    if (!m_window || m_window->isFullScreen() || m_window->isMaximized())
        return;
    const QScreen* screen = m_window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = m_window->frameGeometry();
    if (!m_window->testAttribute(Qt::WA_Moved))
        frame.moveCenter(area.center());
    const QRect placed = frameInsideArea(frame, area);
    if (placed.topLeft() != m_window->frameGeometry().topLeft())
        m_window->move(placed.topLeft());
}

void WindowConfigurator::saveFrame()
{
    m_frameSaveTimer->stop();
    const QString key = frameKey();
    if (key.isEmpty() || !m_window || !m_window->isVisible() || m_window->isFullScreen())
        return;
    const QString frame = QString::fromLatin1(m_window->saveGeometry().toBase64());
    auto& defaults = platform::UserDefaults::standard();
    // Not waiting on the disk as a window opens, moves or closes.
    if (defaults.stringValue(key) != frame)
        defaults.set(key, frame, platform::UserDefaults::Save::inBackground);
}

} // namespace sorvi
