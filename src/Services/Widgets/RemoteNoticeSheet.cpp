#include "Services/Widgets/RemoteNoticeSheet.h"

#include "Common/HelpBook.h"
#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviGlassPromptButtons.h"
#include "Common/Widgets/SorviSheetHeader.h"

#include "Services/Notices/RemoteNoticeManager.h"
#include "Services/Notices/RemoteNoticePresenter.h"
#include "platform/Clock.h"
#include "platform/UrlOpener.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace sorvi {
namespace {

// Room between the message area and its focus ring.
constexpr int FocusRingGap = 5;

} // namespace

RemoteNoticeSheet::RemoteNoticeSheet(
    const RemoteNotice& notice, const QString& languageCode, std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RemoteNoticeSheet"));
    setWindowModality(Qt::WindowModal);
    const auto copy = notice.localizedCopy(languageCode);
    if (!copy)
        return;
    setWindowTitle(copy->title);
    setFixedWidth(Width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);
    auto* header
        = new SorviSheetHeader(QStringLiteral("megaphone.fill"), controlAccentColor(), copy->title, std::nullopt, this);
    header->titleLabel()->setTextFormat(Qt::PlainText);
    layout->addWidget(header);

    m_message = new QLabel(copy->message);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_area = new QScrollArea(this);
    m_area->setWidget(m_message);
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int textWidth = Width - 56 - m_area->verticalScrollBar()->sizeHint().width();
    const int needed = m_message->heightForWidth(textWidth);
    // A short message shows whole; a long one scrolls within the cap, and
    // then the area takes the focus by Tab: the label cannot, so the area is
    // the one way to scroll it by keys.
    const bool scrolls = needed > MaxMessageHeight;
    m_area->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_area->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
    m_area->setAccessibleName(copy->title);
    m_area->installEventFilter(this);
    m_area->setFixedHeight(std::min(needed, MaxMessageHeight));
    layout->addWidget(m_area);

    const auto link = notice.actionURL();
    const auto done = [this] { accept(); };
    if (link) {
        m_buttons = new SorviGlassPromptButtons(
            copy->actionTitle.value_or(localizedString(QStringLiteral("button_ok"))),
            [done, link, openURL] {
                if (openURL)
                    openURL(*link);
                done();
            },
            localizedString(QStringLiteral("button_close")), done, this);
    } else {
        m_buttons
            = new SorviGlassPromptButtons(localizedString(QStringLiteral("button_ok")), done, std::nullopt, {}, this);
    }
    layout->addWidget(m_buttons);
    // Held at its ideal height.
    setFixedHeight(layout->hasHeightForWidth() ? layout->heightForWidth(Width) : sizeHint().height());
}

void RemoteNoticeSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The area's content covers all of it: its ring goes round it, on the
    // sheet.
    if (m_area && showsKeyboardFocus(m_area)) {
        QPainter painter(this);
        paintFocusRing(
            painter, QRectF(m_area->geometry()).adjusted(-FocusRingGap, -FocusRingGap, FocusRingGap, FocusRingGap), 6);
    }
}

bool RemoteNoticeSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QDialog::eventFilter(watched, event);
}

} // namespace sorvi

namespace sorvi {

RemoteNoticePresenter* installRemoteNoticePresenter(QWidget* window)
{
    RemoteNoticePresenter::Host host;
    host.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    host.isShowingSheetOrModal = [] {
        if (QApplication::activeModalWidget())
            return true;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && qobject_cast<QDialog*>(top))
                return true;
        return false;
    };
    host.languageCode = [] { return appLanguageCode(); };
    host.now = [] { return platform::clock().now(); };
    auto* presenter = new RemoteNoticePresenter(RemoteNoticeManager::shared(), {}, window);
    QPointer<QWidget> parent(window);
    host.show = [parent, presenter](const RemoteNotice& notice) {
        auto* sheet = new RemoteNoticeSheet(
            notice, appLanguageCode(), [](const QUrl& url) { platform::urlOpener().open(url); }, parent);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QDialog::finished, presenter, &RemoteNoticePresenter::noticeDismissed);
        sheet->open();
    };
    presenter->setHost(std::move(host));
    return presenter;
}

} // namespace sorvi
