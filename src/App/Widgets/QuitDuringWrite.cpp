#include "App/Widgets/QuitDuringWrite.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvi {
namespace {

QString text(const char* key, const char* english)
{
    return localizedStringWithDefault(QString::fromLatin1(key), std::nullopt, QString::fromUtf8(english));
}

// The one window left while a quit waits for the write; it cannot be closed
// before the write ends, unless the session itself ends.
class FinishingWriteWindow : public QWidget
{
public:
    FinishingWriteWindow()
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
    {
        setWindowTitle(localizedString(QStringLiteral("Sorvi")));
        setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 20);
        column->setSpacing(12);
        auto* label = new QLabel(text("quit_finishing_write", "Finishing the current write…"));
        label->setObjectName(QStringLiteral("finishingWriteText"));
        label->setWordWrap(true);
        auto* busy = new QProgressBar;
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        column->addWidget(label);
        column->addWidget(busy);
        setMinimumWidth(320);
    }

    bool mayClose = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!mayClose && !platform::terminationRequested()) {
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }
};

} // namespace

bool QuitDuringWrite::metadataWriteRunning()
{
    if (MetadataWriteActivity::isActive())
        return true;
    const DamageRepairWindowCoordinator& windows = DamageRepairWindowCoordinator::shared();
    for (const QString& key : windows.openKeys()) {
        if (const DamageRepairWindowController* controller = windows.controller(key);
            controller && controller->session().preventsClose())
            return true;
    }
    return false;
}

void QuitDuringWrite::defaultQuit() { QCoreApplication::quit(); }

QuitDuringWrite::QuitDuringWrite(QObject* parent, WriteRunning running, std::function<void()> quit)
    : QObject(parent)
    , m_running(std::move(running))
    , m_quit(std::move(quit))
    , m_poll(new QTimer(this))
{
    m_poll->setInterval(PollMs);
    connect(m_poll, &QTimer::timeout, this, &QuitDuringWrite::checkWrite);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

QuitDuringWrite::~QuitDuringWrite()
{
    delete m_question.data();
    delete m_finishing.data();
}

bool QuitDuringWrite::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance())
        return false;
    // A signal or the session's end is no question to the user.
    if (m_letThrough || platform::terminationRequested() || !m_running())
        return false;
    event->ignore();
    if (m_pending)
        return true;
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return true;
    }
    ask();
    return true;
}

void QuitDuringWrite::ask()
{
    auto* box = new QMessageBox(QMessageBox::Warning,
        text("quit_during_write_title", "Sorvi Is Writing to Your Music Library"),
        text("quit_during_write_message",
            "Quitting now would cut a metadata write short, so nothing has quit. Sorvi can quit as soon as the "
            "write ends."),
        QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* keep = box->addButton(text("quit_during_write_keep", "Keep Sorvi Open"), QMessageBox::RejectRole);
    QPushButton* confirm
        = box->addButton(text("quit_during_write_confirm", "Quit When It Ends"), QMessageBox::AcceptRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm, &QPushButton::clicked, this, &QuitDuringWrite::quitWhenWritten);
    m_question = box;
    box->open();
}

void QuitDuringWrite::quitWhenWritten()
{
    m_pending = true;
    auto* window = new FinishingWriteWindow;
    m_finishing = window;
    window->show();
    window->raise();
    // The rest closes as the quit asked; a repair window whose run goes on
    // refuses and stays.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other != m_question.data() && other->isVisible() && other->windowType() != Qt::Popup)
            other->close();
    }
    m_poll->start();
    checkWrite();
}

void QuitDuringWrite::checkWrite()
{
    if (!m_pending || m_running())
        return;
    m_poll->stop();
    m_pending = false;
    if (auto* window = static_cast<FinishingWriteWindow*>(m_finishing.data())) {
        window->mayClose = true;
        window->close();
    }
    m_letThrough = true;
    m_quit();
    m_letThrough = false;
}

} // namespace sorvi
