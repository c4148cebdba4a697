#include "Services/Widgets/AboutView.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviContainerRectangle.h"
#include "Common/Widgets/SorviSheetHeader.h"
#include "Services/AboutController.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace sorvi {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QLabel* wrapping(const QString& content, QWidget* parent, bool secondary = false, qreal scale = 1.0)
{
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The application's icon cut to the shared rounded shape; without one, a
// record on the accent colour stands in.
QPixmap roundedIcon(int size)
{
    const QIcon icon = QApplication::windowIcon();
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size, size);
    painter.setClipPath(SorviContainerRectangle{24.0 * size / 96.0, 0}.path(square));
    if (!icon.isNull()) {
        icon.paint(&painter, out.rect());
        return out;
    }
    const QColor accent = controlAccentColor();
    QLinearGradient fill(square.topLeft(), square.bottomRight());
    fill.setColorAt(0, accent.lighter(130));
    fill.setColorAt(1, accent.darker(120));
    painter.fillRect(square, fill);
    const QPointF centre = square.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 24));
    painter.drawEllipse(centre, size * 0.34, size * 0.34);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(Qt::NoBrush);
    for (const double r : {0.28, 0.22, 0.16})
        painter.drawEllipse(centre, size * r, size * r);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent.lighter(140));
    painter.drawEllipse(centre, size * 0.1, size * 0.1);
    painter.setBrush(QColor(20, 20, 24));
    painter.drawEllipse(centre, size * 0.025, size * 0.025);
    return out;
}

// Holds a part at most the column's width, centred in the window.
QHBoxLayout* centredColumn(QWidget* part)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(part, 1000);
    row->addStretch();
    return row;
}

QLabel* badge(const QString& content, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(10, 5, 10, 5);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setStyleSheet(QStringLiteral("QLabel { background: rgba(127,127,127,0.12); border-radius: 12px; }"));
    return label;
}

} // namespace

AboutView::AboutView(AboutController& controller, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("AboutView"));
    auto* background = new AppWindowBackground(this);
    background->lower();
    background->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 18, 22, 20);
    outer->setSpacing(16);
    const int column = AboutController::ContentColumnWidth;

    // Heading.
    auto* heading = new QWidget(this);
    heading->setMaximumWidth(column);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(text("about_window_title"), heading);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    headingRow->addWidget(title, 1);
    auto* help = new QPushButton(QIcon::fromTheme(QStringLiteral("help-about")), text("button_help"), heading);
    help->setObjectName(QStringLiteral("aboutHelp"));
    help->setAutoDefault(false);
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_actions.openHelpAnchor)
            m_actions.openHelpAnchor(QStringLiteral("about-help"));
    });
    headingRow->addWidget(help);
    outer->addLayout(centredColumn(heading));

    // Identity.
    auto* identity = new QVBoxLayout();
    identity->setSpacing(6);
    identity->setContentsMargins(0, 6, 0, 0);
    auto* icon = new QLabel(this);
    icon->setPixmap(roundedIcon(96));
    icon->setFixedSize(96, 96);
    identity->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = new QLabel(text("about_title"), this);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(22);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    identity->addWidget(name, 0, Qt::AlignHCenter);
    const QString versionText = text("about_version_label") + QLatin1Char(' ') + AboutController::version();
    const QString buildText = text("about_build_label") + QLatin1Char(' ') + AboutController::build();
    m_badges = new QWidget(this);
    auto* badgeRow = new QHBoxLayout(m_badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(8);
    badgeRow->addWidget(badge(versionText, m_badges));
    badgeRow->addWidget(badge(buildText, m_badges));
    // The badges never widen the window: they give way to the one-line form.
    m_badges->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    identity->addWidget(m_badges, 0, Qt::AlignHCenter);
    m_versionLine = new QLabel(versionText + QStringLiteral("  •  ") + buildText, this);
    m_versionLine->setTextFormat(Qt::PlainText);
    m_versionLine->setForegroundRole(QPalette::PlaceholderText);
    m_versionLine->setWordWrap(true);
    m_versionLine->setAlignment(Qt::AlignHCenter);
    m_versionLine->hide();
    identity->addWidget(m_versionLine, 0, Qt::AlignHCenter);
    outer->addLayout(identity);

    // The update check.
    m_check = new QPushButton(this);
    m_check->setObjectName(QStringLiteral("aboutCheckForUpdates"));
    // At least the set width, wider where a language's title needs it.
    m_check->setMinimumWidth(AboutController::checkButtonWidth());
    m_check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_check->setMinimumHeight(32);
    m_check->setAutoDefault(false);
    adaptiveButtonStyle(m_check, false);
    connect(m_check, &QPushButton::clicked, &m_controller, &AboutController::checkForUpdates);
    outer->addWidget(m_check, 0, Qt::AlignHCenter);
    // Says why the button is off, or what the last check came to.
    m_updateStatus = wrapping(QString(), this, true, 0.85);
    m_updateStatus->setObjectName(QStringLiteral("aboutUpdateStatus"));
    m_updateStatus->setAlignment(Qt::AlignHCenter);
    m_updateStatus->setMaximumWidth(column);
    outer->addLayout(centredColumn(m_updateStatus));

    // The list.
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("aboutList"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Its buttons take the focus, and scroll into view as they do.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMaximumWidth(column);
    auto* content = new QWidget(m_list);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);

    auto* resources = new QGroupBox(text("about_resources_section"), content);
    auto* resourceRows = new QVBoxLayout(resources);
    const auto open = [this](const QUrl& url) {
        if (url.isValid() && m_actions.openURL)
            m_actions.openURL(url);
    };
    resourceRows->addWidget(infoRow(
        QStringLiteral("globe"), text("about_website_label"), text("about_website_note"),
        AboutController::websiteHost(), true, [open] { open(AboutController::websiteURL()); }, resources));
    const auto privacy = AboutController::privacyPolicyURL();
    resourceRows->addWidget(infoRow(
        QStringLiteral("hand.raised"), text("about_privacy"), text("about_privacy_note"), text("about_read_action"),
        privacy.has_value(),
        [open, privacy] {
            if (privacy)
                open(*privacy);
        },
        resources));
    resourceRows->addWidget(infoRow(
        QStringLiteral("envelope"), text("about_feedback"), text("about_feedback_note"), text("about_email_action"),
        true, [open] { open(AboutController::feedbackURL()); }, resources));
    resourceRows->addWidget(infoRow(
        QStringLiteral("person.3"), text("about_community_label"), text("about_community_note"),
        text("about_open_action"), true, [open] { open(QUrl(QString::fromLatin1(AboutController::CommunityURL))); },
        resources));
    sections->addWidget(resources);

    auto* credits = new QGroupBox(text("about_credits_section"), content);
    auto* creditRows = new QVBoxLayout(credits);
    creditRows->addWidget(wrapping(text("about_thanks_contributor"), credits));
    creditRows->addWidget(infoRow(
        QStringLiteral("hammer"), text("about_open_source_label"), text("about_open_source_updater_note"),
        text("about_open_action"), true, [open] { open(QUrl(QString::fromLatin1(AboutController::LicenceURL))); },
        credits));
    creditRows->addWidget(wrapping(AboutController::copyright(), credits, true, 0.85));
    creditRows->addWidget(wrapping(text("about_trademark_notice"), credits, true, 0.85));
    sections->addWidget(credits);
    sections->addStretch();
    m_list->setWidget(content);
    outer->addLayout(centredColumn(m_list), 1);
    m_list->setMinimumWidth(160);

    connect(&m_controller, &AboutController::changed, this, &AboutView::sync);
    sync();
}

QWidget* AboutView::infoRow(const QString& symbol, const QString& title, const QString& subtitle,
    const QString& actionTitle, bool enabled, std::function<void()> action, QWidget* parent)
{
    static const QHash<QString, QString> themeIcons = {
        {QStringLiteral("globe"), QStringLiteral("applications-internet")},
        {QStringLiteral("hand.raised"), QStringLiteral("security-high")},
        {QStringLiteral("envelope"), QStringLiteral("mail-message-new")},
        {QStringLiteral("person.3"), QStringLiteral("system-users")},
        {QStringLiteral("hammer"), QStringLiteral("applications-development")},
    };
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("aboutRow.") + symbol);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    auto* iconLabel = new QLabel(row);
    iconLabel->setFixedWidth(24);
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    iconLabel->setPixmap(QIcon::fromTheme(themeIcons.value(symbol)).pixmap(18, 18));
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setTextFormat(Qt::PlainText);
    texts->addWidget(titleLabel);
    texts->addWidget(wrapping(subtitle, row, true, 0.85));
    layout->addLayout(texts, 1);
    auto* button = new QPushButton(actionTitle, row);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // A link, drawn at half strength while it leads nowhere.
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 2px 6px; }"
                                         "QPushButton:disabled { color: rgba(127, 127, 127, 0.5); }"));
    button->setEnabled(enabled);
    connect(button, &QPushButton::clicked, row, [action] { action(); });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

void AboutView::sync()
{
    const bool checking = m_controller.isChecking();
    m_check->setText(m_controller.checkButtonTitle());
    m_check->setIcon(checking ? QIcon() : QIcon::fromTheme(QStringLiteral("view-refresh")));
    m_check->setEnabled(m_controller.checkButtonEnabled());
    m_updateStatus->setText(m_controller.updateStatusText());
}

bool AboutView::showsVersionLine() const { return !m_versionLine->isHidden(); }

void AboutView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (auto* background = findChild<AppWindowBackground*>(QString(), Qt::FindDirectChildrenOnly))
        background->setGeometry(rect());
    // Two badges side by side, or one line when they do not fit.
    const int available = width() - 44;
    const bool fits = m_badges->sizeHint().width() <= available;
    m_badges->setVisible(fits);
    m_versionLine->setVisible(!fits);
}

void AboutView::wheelEvent(QWheelEvent* event)
{
    // Only wheel turns nothing else took reach here: over the list itself the
    // list scrolls on its own, so nothing scrolls twice.
    if (!window()->isVisible() || !isVisible()) {
        event->ignore();
        return;
    }
    QScrollBar* bar = m_list->verticalScrollBar();
    bar->setValue(bar->value() - event->angleDelta().y() / 120 * bar->singleStep() * 3);
    event->accept();
}

} // namespace sorvi
