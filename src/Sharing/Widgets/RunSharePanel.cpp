#include "Sharing/Widgets/RunSharePanel.h"

#include "Common/Localization.h"
#include "Sharing/ShareArtworkStore.h"
#include "Sharing/ShareTexts.h"
#include "Sharing/Widgets/RunShareSheet.h"
#include "platform/Widgets/WindowIdentity.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainterPath>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace sorvi {

namespace {

constexpr auto kMainWindow = "mainContent";

} // namespace

RunSharePanel::RunSharePanel(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint)
    , m_scene(new QGraphicsScene(this))
    , m_view(new QGraphicsView(m_scene, this))
{
    setObjectName(QStringLiteral("share-poster-sheet"));
    platform::setWindowIdentifier(this, QStringLiteral("share-poster-sheet"));
    setWindowTitle(localizedShareString(QStringLiteral("window_title"), storedLanguageCode()));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    m_scene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(RunShareSheet::Size)));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    m_view->setBackgroundBrush(QColor(246, 246, 248));
    // Partial updates under the scaling leave stale pieces behind.
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(RunShareSheet::Size);
}

void RunSharePanel::setSheet(RunShareSheet* sheet)
{
    if (m_sheet) {
        m_sheet->model().close();
        m_scene->clear();
    }
    m_sheet = sheet;
    QGraphicsProxyWidget* proxy = m_scene->addWidget(sheet);
    proxy->setPos(0, 0);
    // The sheet's own Done button answers Return.
    sheet->doneButton()->setFocus();
}

RunShareSheet* RunSharePanel::sheet() const { return m_sheet.data(); }

void RunSharePanel::layoutOverParent()
{
    QWidget* parent = parentWidget() ? parentWidget()->window() : nullptr;
    if (!parent)
        return;
    setGeometry(fittedShareSheetFrame(QRectF(parent->geometry())).toRect());
}

void RunSharePanel::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    m_scale = std::min(width() / qreal(RunShareSheet::Size.width()), height() / qreal(RunShareSheet::Size.height()));
    m_view->setTransform(QTransform::fromScale(m_scale, m_scale));
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 24 * m_scale, 24 * m_scale);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void RunSharePanel::reject()
{
    if (onDismiss)
        onDismiss();
}

void RunSharePanel::closeEvent(QCloseEvent* event)
{
    // Closing goes through the coordinator, which ends the panel itself.
    if (isVisible() && onDismiss) {
        event->ignore();
        onDismiss();
        return;
    }
    QDialog::closeEvent(event);
}

RunSharePanelHost::RunSharePanelHost(
    SheetFactory factory, const RepairWindowPresence& repairWindows, std::function<void()> onDismiss, QObject* parent)
    : SharePanelHost(parent)
    , m_factory(std::move(factory))
    , m_repairWindows(repairWindows)
    , m_onDismiss(std::move(onDismiss))
{
    qApp->installEventFilter(this);
}

RunSharePanelHost::~RunSharePanelHost()
{
    qApp->removeEventFilter(this);
    delete m_panel.data();
}

QWidget* RunSharePanelHost::mainWidget() const
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (platform::windowIdentifier(widget) == QLatin1String(kMainWindow))
            return widget;
    }
    return nullptr;
}

std::optional<SharePanelHost::MainWindow> RunSharePanelHost::mainWindow() const
{
    QWidget* main = mainWidget();
    if (!main)
        return std::nullopt;
    MainWindow state;
    state.visible = main->isVisible() && !main->isMinimized();
    state.minimized = main->isMinimized();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == m_panelObject.data() || !widget->isVisible() || !widget->parentWidget())
            continue;
        if (widget->parentWidget()->window() == main && widget->isModal())
            state.foreignSheet = true;
    }
    return state;
}

bool RunSharePanelHost::repairWindowShowing() const { return m_repairWindows.isShowing(); }

void RunSharePanelHost::restoreMainWindow()
{
    if (QWidget* main = mainWidget())
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
}

void RunSharePanelHost::bringMainWindowForward() { platform::bringWindowForward(mainWidget()); }

void RunSharePanelHost::showPanel(const SharePresentation& presentation)
{
    QWidget* main = mainWidget();
    if (!main)
        return;
    const bool attached = isPanelAttached();
    if (!m_panel) {
        m_panel = new RunSharePanel(main);
        m_panel->onDismiss = m_onDismiss;
        m_panelObject = m_panel.data();
        m_panelParent = main;
    }
    m_panel->setSheet(m_factory(presentation, m_onDismiss));
    if (attached)
        return;
    m_panel->layoutOverParent();
    m_panel->open();
}

bool RunSharePanelHost::isPanelAttached() const { return m_panel && m_panel->isVisible(); }

void RunSharePanelHost::endPanel()
{
    if (!m_panel)
        return;
    RunSharePanel* panel = m_panel;
    m_panel.clear();
    if (panel->sheet())
        panel->sheet()->model().close();
    panel->hide();
    panel->deleteLater();
    QMetaObject::invokeMethod(this, &SharePanelHost::panelEnded, Qt::QueuedConnection);
}

bool RunSharePanelHost::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the application passes here: the type is checked
    // before anything else.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::Close:
    case QEvent::Move:
    case QEvent::Resize:
        break;
    default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || watched == m_panelObject.data())
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
        emit windowEvent();
        break;
    case QEvent::Close:
        if (widget == mainWidget() && isPanelAttached())
            emit mainWindowClosing();
        emit windowEvent();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (m_panel && widget == m_panelParent.data())
            m_panel->layoutOverParent();
        break;
    default:
        break;
    }
    return false;
}

} // namespace sorvi

namespace sorvi {

QString suggestedPosterSavePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder + QStringLiteral("/Sorvi-Poster.png");
}

RunSharePanelHost* installRunSharePanel(RunShareCoordinator& coordinator, ShareDestinationServices& services,
    const RepairWindowPresence& repairWindows, QObject* parent)
{
    RunShareCoordinator* owner = &coordinator;
    auto factory = [owner, &services](const SharePresentation& presentation, std::function<void()> onDone) {
        RunShareSheetSources sources = RunShareSheetSources::live(
            RunShareHistoryStore::shared(), [](const QString& url) { return ShareArtworkStore::shared().image(url); });
        auto* model = new RunShareSheetModel(
            presentation.report, std::move(sources), &services, owner->detectedInChina(), ShareRegionContext::live());
        auto* sheet = new RunShareSheet(model, presentation.animate, std::move(onDone), [] {
            return QFileDialog::getSaveFileName(QApplication::activeWindow(),
                localizedShareString(QStringLiteral("system_share"), storedLanguageCode()), suggestedPosterSavePath(),
                QStringLiteral("PNG (*.png)"));
        });
        model->setParent(sheet);
        return sheet;
    };
    auto* host = new RunSharePanelHost(
        factory, repairWindows, [owner] { owner->dismiss(); }, parent);
    coordinator.setHost(host);
    return host;
}

} // namespace sorvi
