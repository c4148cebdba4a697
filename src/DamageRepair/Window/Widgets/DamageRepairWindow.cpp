#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"

#include "AIReview/Widgets/AIReviewSheetView.h"
#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/WindowChrome.h"
#include "DamageRepair/Window/Widgets/DamageRepairSheetView.h"
#include "platform/UserDefaults.h"
#include "platform/Widgets/ChromeWindow.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvi {
namespace {

constexpr int ScanBoxWidth = 460;

} // namespace

// The window itself; its close asks the controller first.
class DamageRepairWindowFrame : public platform::ChromeWindow
{
public:
    explicit DamageRepairWindowFrame(DamageRepairWindowController& controller)
        : m_controller(controller)
    { }

    // The native window and its backing store, made (step 0) and touched
    // a strip a step while still hidden: a new store's memory is otherwise
    // first touched inside the first paint, all at once. The first paint
    // covers every pixel of it anyway.
    void prepareBackingStore(int step, int strips)
    {
        if (step == 0)
            create();
        QBackingStore* store = backingStore();
        if (!store)
            return;
        store->resize(size());
        if (step == 0)
            return;
        const int top = height() * (step - 1) / strips;
        const QRect area(0, top, width(), height() * step / strips - top);
        store->beginPaint(area);
        if (QPaintDevice* device = store->paintDevice()) {
            QPainter painter(device);
            painter.fillRect(area, palette().window());
        }
        store->endPaint();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_controller.shouldClose()) {
            event->ignore();
            return;
        }
        platform::ChromeWindow::closeEvent(event);
        if (event->isAccepted())
            m_controller.finishSession();
    }

private:
    DamageRepairWindowController& m_controller;
};

DamageRepairWindowRoot::DamageRepairWindowRoot(DamageRepairWindowController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    m_pages = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);

    // Scan view: centred, at most 460 wide.
    auto* scanPage = new QWidget;
    auto* scanOuter = new QVBoxLayout(scanPage);
    scanOuter->setContentsMargins(32, 32, 32, 32);
    auto* scanBox = new QWidget;
    // A fixed width lets the wrapped texts take the height they need.
    scanBox->setFixedWidth(ScanBoxWidth);
    auto* scan = new QVBoxLayout(scanBox);
    scan->setContentsMargins(0, 0, 0, 0);
    scan->setSpacing(18);
    m_scanSymbol = new QLabel;
    m_scanSymbol->setAlignment(Qt::AlignCenter);
    m_scanSymbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
    m_busy = new QProgressBar;
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_scanText = new QLabel;
    m_scanText->setAlignment(Qt::AlignCenter);
    m_scanText->setWordWrap(true);
    QFont headline = m_scanText->font();
    headline.setBold(true);
    m_scanText->setFont(headline);
    m_progress = new QProgressBar;
    m_progress->setTextVisible(false);
    m_scanNote = new QLabel(localizedString(QStringLiteral("damage_scan_inline_note")));
    m_scanNote->setAlignment(Qt::AlignCenter);
    m_scanNote->setWordWrap(true);
    m_scanNote->setForegroundRole(QPalette::PlaceholderText);
    m_scanButton = new QPushButton(localizedString(QStringLiteral("damage_scan_button")));
    adaptiveButtonStyle(m_scanButton, true);
    m_scanButton->setDefault(true);
    // Escape is the window's own close (below): during a scan it closes the
    // window as this button does.
    m_cancelButton = new QPushButton(localizedString(QStringLiteral("button_cancel")));
    for (QWidget* widget : {static_cast<QWidget*>(m_scanSymbol), static_cast<QWidget*>(m_busy),
             static_cast<QWidget*>(m_scanText), static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_scanNote)})
        scan->addWidget(widget);
    scan->addWidget(m_scanButton, 0, Qt::AlignHCenter);
    scan->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    scanOuter->addStretch();
    scanOuter->addWidget(scanBox, 0, Qt::AlignHCenter);
    scanOuter->addStretch();
    m_pages->addWidget(scanPage);

    m_sheetView = new DamageRepairSheetView(controller.sheet());
    m_pages->addWidget(m_sheetView);

    DamageRepairWindowSession& session = controller.session();
    connect(m_scanButton, &QPushButton::clicked, &session, &DamageRepairWindowSession::startScan);
    connect(m_cancelButton, &QPushButton::clicked, this, [&session] { session.requestClose(); });
    connect(&session, &DamageRepairWindowSession::scanChanged, this, &DamageRepairWindowRoot::refresh);
    connect(
        &controller.sheet(), &DamageRepairSheet::showsAIReviewChanged, this, &DamageRepairWindowRoot::presentAIReview);
    // Tracks deleted in the Music app meanwhile leave the list on return.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_sheetShown)
            m_controller.sheet().startLibraryCleanup();
    });
    refresh();
}

void DamageRepairWindowRoot::refresh()
{
    const DamageRepairWindowSession& session = m_controller.session();
    const auto& phase = session.scanPhase();
    if (!phase) {
        m_pages->setCurrentIndex(1);
        if (isVisible() && !m_sheetShown) {
            m_sheetShown = true;
            m_controller.sheet().handleAppear();
        }
        return;
    }
    m_pages->setCurrentIndex(0);
    const bool failed = session.scanError().has_value();
    m_scanSymbol->setVisible(failed);
    m_scanButton->setVisible(failed);
    m_busy->setVisible(!failed);
    m_scanNote->setVisible(!failed);
    m_cancelButton->setVisible(!failed);
    m_scanText->setTextInteractionFlags(failed ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    m_scanText->setText(failed ? *session.scanError() : DamageRepairWindowSession::scanPhaseText(*phase));
    // Wrapped texts get the height their lines need at the box's width.
    for (QLabel* label : {m_scanText, m_scanNote})
        label->setMinimumHeight(label->heightForWidth(ScanBoxWidth));
    const bool counted = !failed && phase->phase == DamageScanPhase::reading && phase->total >= 1;
    m_progress->setVisible(counted);
    if (counted) {
        m_progress->setRange(0, int(std::min<qint64>(phase->total, INT_MAX)));
        m_progress->setValue(int(std::min<qint64>(phase->completed, INT_MAX)));
        m_progress->setAccessibleName(m_scanText->text());
    }
}

QListView* DamageRepairWindowRoot::listView() const { return m_sheetView->listView(); }

DamageRepairListModel* DamageRepairWindowRoot::listModel() const { return m_sheetView->listModel(); }

void DamageRepairWindowRoot::presentAIReview()
{
    DamageRepairSheet& sheet = m_controller.sheet();
    if (!sheet.showsAIReview()) {
        if (m_aiReview)
            m_aiReview->reject();
        // A running review tool keeps its sheet open.
        if (m_aiReview && m_aiReview->isVisible())
            sheet.setShowsAIReview(true);
        return;
    }
    if (m_aiReview)
        return;
    const DamageRepairSheet::AIReviewSheetContent content = sheet.aiReviewSheetContent();
    m_aiReview = AIReviewSheetView::create(
        content.pids, content.languages, content.enhanced, content.hanFamilyMode, content.onApplied, window());
    connect(m_aiReview, &QDialog::finished, this, [this] {
        if (m_aiReview)
            m_aiReview->deleteLater();
        m_aiReview = nullptr;
        m_controller.sheet().setShowsAIReview(false);
    });
    m_aiReview->open();
}

void DamageRepairWindowRoot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_pages->currentIndex() == 1 && !m_sheetShown) {
        m_sheetShown = true;
        m_controller.sheet().handleAppear();
    }
}

void DamageRepairWindowRoot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_sheetShown && !m_controller.session().didComplete()) {
        m_sheetShown = false;
        m_controller.sheet().handleDisappear();
    }
}

DamageRepairWidgetController::DamageRepairWidgetController(
    std::unique_ptr<DamageRepairWindowSession> session, DamageRepairSheetServices services)
    : DamageRepairWindowController(std::move(session), std::move(services))
    , m_window(std::make_unique<DamageRepairWindowFrame>(*this))
{
    DamageRepairWindowSession& s = this->session();
    const QSize size = contentSize(s.mode());
    m_window->setWindowTitle(modeTitle(s.mode()));
    m_window->setMinimumSize(MinimumContentSize);
    m_root = new DamageRepairWindowRoot(*this);
    m_window->setContent(m_root);
    m_window->resize(size);
    // The chrome names the window after its identifier and keeps its frame
    // under it across launches.
    const QString scope = s.windowIdentifier();
    const bool saved
        = platform::UserDefaults::standard().stringValue(QStringLiteral("windowFrame.Sorvi.") + scope).has_value();
    new WindowConfigurator(m_window.get(), scope, true);
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect visible = screen->availableGeometry();
        if (saved) {
            m_window->setGeometry(clampedFrame(m_window->geometry(), visible));
        } else {
            m_window->resize(size);
            m_window->move(visible.center() - QPoint(size.width() / 2, size.height() / 2));
        }
    }
    QPointer<QWidget> window(m_window.get());
    s.requestClose = [window] {
        if (window)
            window->close();
    };
    // Escape and Ctrl+W close the window as its close button does: a window
    // whose repair runs refuses, with its beep.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
        auto* shortcut = new QShortcut(keys, m_window.get());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, m_window.get(), &QWidget::close);
    }
}

DamageRepairWidgetController::~DamageRepairWidgetController()
{
    // The window's close guard refers to this controller.
    m_window.reset();
}

QWidget* DamageRepairWidgetController::window() const { return m_window.get(); }

void DamageRepairWidgetController::focus()
{
    if (!m_window || m_firstShowQueued)
        return;
    if (!m_firstShowPrepared) {
        m_firstShowQueued = true;
        prepareFirstShow(0);
        return;
    }
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void DamageRepairWidgetController::prepareFirstShow(int step)
{
    // A new window comes up over turns of its own after the one that built
    // it: its backing store is made and touched, then it is shown, then
    // painted. Timers, not posted calls: a turn that sends posted events on
    // its own would run the next step in it too.
    QTimer::singleShot(1, m_window.get(), [this, step] {
        if (step <= FirstShowStrips && !m_window->isVisible()) {
            m_window->prepareBackingStore(step, FirstShowStrips);
            prepareFirstShow(step + 1);
            return;
        }
        m_firstShowPrepared = true;
        m_firstShowQueued = false;
        focus();
    });
}

void DamageRepairWidgetController::beep() { QApplication::beep(); }

DamageRepairWindowController* presentDamageRepairWindow(
    std::unique_ptr<DamageRepairWindowSession> session, DamageRepairSheetServices services)
{
    return new DamageRepairWidgetController(std::move(session), std::move(services));
}

} // namespace sorvi
