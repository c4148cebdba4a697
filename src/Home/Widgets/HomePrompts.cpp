#include "Home/Widgets/HomePrompts.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviGlassPromptButtons.h"
#include "Home/Widgets/HomeSymbols.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {

// The message the keyboard scrolls and selects in, its focus shown by the
// shared ring (it has no frame to light up).
class PromptMessageView : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPlainTextEdit::paintEvent(event);
        if (showsKeyboardFocus(this)) {
            QPainter painter(viewport());
            paintFocusRing(painter, QRectF(viewport()->rect()), 6);
        }
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        viewport()->update();
    }
};

} // namespace

QWidget* makePromptHeader(const QString& systemImage, const QString& title, const QString& message, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(header);
    icon->setPixmap(homeSymbolIcon(systemImage, controlAccentColor(), 44).pixmap(44, 44));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* titleLabel = new QLabel(title, header);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    titleLabel->setObjectName(QStringLiteral("promptTitle"));
    layout->addWidget(titleLabel);
    if (!message.isEmpty()) {
        auto* messageLabel = new QLabel(message, header);
        messageLabel->setAlignment(Qt::AlignCenter);
        messageLabel->setWordWrap(true);
        messageLabel->setObjectName(QStringLiteral("promptMessage"));
        layout->addWidget(messageLabel);
    }
    return header;
}

AutoRunOnboardingDialog::AutoRunOnboardingDialog(
    bool ignoreCache, std::function<void()> onEnable, std::function<void()> onSkip, QWidget* parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(440, ignoreCache ? 360 : 320);
    const QString variant = ignoreCache ? QStringLiteral("auto_run_onboarding_disable_ignore_cache_")
                                        : QStringLiteral("auto_run_onboarding_");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(24);
    layout->addWidget(makePromptHeader(QStringLiteral("clock.badge.checkmark"), localizedString(variant + "title"),
        localizedString(variant + "message"), this));
    layout->addStretch(1);
    auto* buttons = new SorviGlassPromptButtons(
        localizedString(variant + "enable"),
        [this, onEnable] {
            onEnable();
            accept();
        },
        localizedString(QStringLiteral("auto_run_onboarding_skip")),
        [this, onSkip] {
            onSkip();
            reject();
        },
        this);
    m_enable = buttons->primaryButton();
    m_skip = buttons->secondaryButton();
    layout->addWidget(buttons);
}

ChinaAppleProxyDialog::ChinaAppleProxyDialog(const QString& message, QWidget* parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(460, 430);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);
    layout->addWidget(makePromptHeader(QStringLiteral("network.badge.shield.half.filled"),
        localizedString(QStringLiteral("china_apple_proxy_alert_title")), QString(), this));
    m_message = new PromptMessageView(message, this);
    m_message->setAccessibleName(localizedString(QStringLiteral("china_apple_proxy_alert_title")));
    m_message->setReadOnly(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setMaximumHeight(280);
    m_message->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_message, 1);
    auto* buttons = new SorviGlassPromptButtons(
        localizedString(QStringLiteral("china_apple_proxy_alert_dismiss")), [this] { accept(); }, std::nullopt, {},
        this);
    m_dismiss = buttons->primaryButton();
    layout->addWidget(buttons);
}

} // namespace sorvi
