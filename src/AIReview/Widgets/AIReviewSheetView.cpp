#include "AIReview/Widgets/AIReviewSheetView.h"

#include "AIReview/AIReviewProposal.h"
#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "platform/UrlOpener.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace sorvi {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

enum class TextStyle { Title2, Headline, Subheadline, Body, Callout, Caption };

QFont fontFor(TextStyle style, const QFont& base)
{
    QFont font = base;
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style) {
    case TextStyle::Title2:
        font.setPointSizeF(size * 1.5);
        font.setBold(true);
        break;
    case TextStyle::Headline:
        font.setPointSizeF(size * 1.1);
        font.setBold(true);
        break;
    case TextStyle::Subheadline:
        font.setPointSizeF(size * 0.95);
        font.setBold(true);
        break;
    case TextStyle::Body:
        break;
    case TextStyle::Callout:
        font.setPointSizeF(size * 0.95);
        break;
    case TextStyle::Caption:
        font.setPointSizeF(size * 0.85);
        break;
    }
    return font;
}

enum class Tone { Primary, Secondary, Orange, Red, Green };

void setTone(QWidget* widget, Tone tone)
{
    QPalette palette = widget->palette();
    QColor color = palette.color(QPalette::WindowText);
    switch (tone) {
    case Tone::Primary:
        return;
    case Tone::Secondary:
        color.setAlphaF(0.62);
        break;
    case Tone::Orange:
        color = QColor(0xC2, 0x5E, 0x00);
        break;
    case Tone::Red:
        color = QColor(0xC6, 0x28, 0x28);
        break;
    case Tone::Green:
        color = QColor(0x1E, 0x8E, 0x3E);
        break;
    }
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Outside text, never read as rich text.
QLabel* plainLabel(const QString& content, TextStyle style, Tone tone = Tone::Primary, bool selectable = false)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(content);
    label->setWordWrap(true);
    label->setFont(fontFor(style, label->font()));
    setTone(label, tone);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The capsule needs room around its title beyond what the style asks for.
void setCapsuleTitle(QPushButton* push, const QString& title)
{
    push->setText(title);
    push->setMinimumWidth(push->fontMetrics().horizontalAdvance(title) + 32);
}

QPushButton* button(const QString& title, bool prominent)
{
    auto* push = new QPushButton;
    adaptiveButtonStyle(push, prominent);
    push->setAutoDefault(false);
    setCapsuleTitle(push, title);
    return push;
}

// A titled group, collapsed at first.
QWidget* disclosureGroup(const QString& title, QWidget* content)
{
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* toggle = new QToolButton;
    toggle->setText(title);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    content->setVisible(false);
    QObject::connect(toggle, &QToolButton::toggled, group, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    layout->addWidget(toggle);
    layout->addWidget(content);
    return group;
}

QVBoxLayout* stack(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* changeRow(const AIReviewChangeRow& row)
{
    auto* widget = new QWidget;
    QVBoxLayout* layout = stack(widget, 2);
    QLabel* label = plainLabel(row.label, TextStyle::Caption);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    layout->addWidget(plainLabel(row.change, TextStyle::Body, Tone::Primary, true));
    return widget;
}

QWidget* evidenceSection(const AIReviewEvidence& evidence)
{
    auto* widget = new QWidget;
    QVBoxLayout* layout = stack(widget, 6);
    layout->addWidget(plainLabel(evidence.heading, TextStyle::Subheadline));
    layout->addWidget(plainLabel(evidence.artistLine, TextStyle::Body));
    if (evidence.artists)
        layout->addWidget(plainLabel(*evidence.artists, TextStyle::Caption, Tone::Primary, true));
    layout->addWidget(plainLabel(evidence.releaseLine, TextStyle::Body));
    if (evidence.counts)
        layout->addWidget(plainLabel(*evidence.counts, TextStyle::Caption));
    for (const QUrl& link : evidence.songLinks)
        layout->addWidget(new AIReviewLinkLabel(link));
    for (const QString& warning : evidence.warnings)
        layout->addWidget(plainLabel(warning, TextStyle::Caption, Tone::Orange, true));
    if (!evidence.differences.isEmpty()) {
        auto* content = new QWidget;
        QVBoxLayout* lines = stack(content, 2);
        for (const QString& line : evidence.differences)
            lines->addWidget(plainLabel(line, TextStyle::Caption));
        layout->addWidget(disclosureGroup(evidence.differencesTitle, content));
    }
    if (!evidence.mapping.isEmpty()) {
        auto* content = new QWidget;
        QVBoxLayout* blocks = stack(content, 6);
        for (const AIReviewMappingEntry& entry : evidence.mapping) {
            auto* block = new QWidget;
            QVBoxLayout* lines = stack(block, 2);
            lines->addWidget(plainLabel(entry.titles, TextStyle::Caption, Tone::Primary, true));
            lines->addWidget(plainLabel(entry.isrc, TextStyle::Caption, Tone::Secondary, true));
            blocks->addWidget(block);
        }
        layout->addWidget(disclosureGroup(evidence.mappingTitle, content));
    }
    return widget;
}

void addValidationSection(QVBoxLayout* layout, const AIReviewValidationSection& section)
{
    if (section.evidence)
        layout->addWidget(evidenceSection(*section.evidence));
    layout->addWidget(plainLabel(section.conditionalNote, TextStyle::Caption, Tone::Secondary));
    for (const AIReviewChangeRow& row : section.changes)
        layout->addWidget(changeRow(row));
    if (section.reason)
        layout->addWidget(plainLabel(*section.reason, TextStyle::Caption, Tone::Orange, true));
    if (section.noChangeNote)
        layout->addWidget(plainLabel(*section.noChangeNote, TextStyle::Caption));
}

} // namespace

AIReviewSheetView::AIReviewSheetView(AIReviewSheet* sheet, QWidget* parent)
    : QDialog(parent)
    , m_sheet(sheet)
{
    m_sheet->setParent(this);
    m_sheet->services().setClipboardText = [](const QString& content) {
        auto* data = new QMimeData;
        data->setText(content);
        QGuiApplication::clipboard()->setMimeData(data);
    };
    setModal(true);
    setWindowTitle(text("ai_review_title"));
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(IdealWidth, IdealHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    QLabel* mark = plainLabel(QStringLiteral("✦"), TextStyle::Title2);
    mark->setWordWrap(false);
    titleRow->addWidget(mark);
    titleRow->addWidget(plainLabel(text("ai_review_title"), TextStyle::Title2));
    titleRow->addStretch(1);
    m_close = button(text("button_close"), false);
    connect(m_close, &QPushButton::clicked, this, &AIReviewSheetView::reject);
    titleRow->addWidget(m_close);
    layout->addLayout(titleRow);

    layout->addWidget(plainLabel(text("ai_review_description"), TextStyle::Callout, Tone::Secondary));
    layout->addWidget(plainLabel(m_sheet->scopeText(), TextStyle::Caption, Tone::Secondary));

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_share = button(m_sheet->shareTitle(), false);
    m_copy = button(text("ai_review_copy_connection"), false);
    m_refresh = button(text("ai_review_refresh"), false);
    connect(m_share, &QPushButton::clicked, m_sheet, &AIReviewSheet::toggleSharing);
    connect(m_copy, &QPushButton::clicked, m_sheet, &AIReviewSheet::copyConnection);
    connect(m_refresh, &QPushButton::clicked, m_sheet, &AIReviewSheet::refreshList);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(64, 10);
    controls->addWidget(m_share);
    controls->addWidget(m_copy);
    controls->addWidget(m_refresh);
    controls->addWidget(m_progress);
    controls->addStretch(1);
    layout->addLayout(controls);

    m_message = plainLabel(QString(), TextStyle::Callout, Tone::Primary, true);
    layout->addWidget(m_message);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    // The cards' buttons take the focus, and scroll into view as they do.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 8, 0);
    m_listLayout->setSpacing(20);
    m_empty = plainLabel(text("ai_review_empty"), TextStyle::Body, Tone::Secondary);
    m_empty->setContentsMargins(0, 24, 0, 24);
    m_listLayout->addWidget(m_empty);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    // More cards once the end of the built ones comes within a screenful,
    // also when they do not fill the list at all.
    const auto nearEnd = [this] {
        const QScrollBar* bar = m_scroll->verticalScrollBar();
        if (bar->value() >= bar->maximum() - m_scroll->viewport()->height())
            appendCards();
    };
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, nearEnd);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, nearEnd);
    layout->addWidget(m_scroll, 1);

    auto* bottom = new QHBoxLayout;
    // Says why validated proposals are left out of the count.
    m_notReady = plainLabel(QString(), TextStyle::Caption, Tone::Secondary);
    m_notReady->setObjectName(QStringLiteral("aiReviewNotReady"));
    bottom->addWidget(m_notReady, 1);
    m_approveAll = button(m_sheet->approveAllTitle(), true);
    connect(m_approveAll, &QPushButton::clicked, m_sheet, &AIReviewSheet::startApproveAll);
    bottom->addWidget(m_approveAll);
    layout->addLayout(bottom);

    connect(m_sheet, &AIReviewSheet::proposalsChanged, this, &AIReviewSheetView::rebuildCards);
    connect(m_sheet, &AIReviewSheet::busyChanged, this, &AIReviewSheetView::updateControls);
    connect(m_sheet, &AIReviewSheet::enabledChanged, this, &AIReviewSheetView::updateControls);
    connect(m_sheet, &AIReviewSheet::messageChanged, this, &AIReviewSheetView::updateControls);
    rebuildCards();
}

AIReviewSheetView* AIReviewSheetView::create(const QStringList& pids, const QStringList& languages, bool enhanced,
    const QString& hanFamilyMode, AIReviewSheet::OnApplied onApplied, QWidget* parent)
{
    return new AIReviewSheetView(
        new AIReviewSheet(pids, languages, enhanced, hanFamilyMode, std::move(onApplied)), parent);
}

void AIReviewSheetView::reject()
{
    // A running tool keeps the sheet: its answer has nowhere else to go.
    if (!m_sheet->canClose())
        return;
    QDialog::reject();
}

void AIReviewSheetView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_restored)
        return;
    m_restored = true;
    QTimer::singleShot(0, m_sheet, &AIReviewSheet::restoreSession);
}

void AIReviewSheetView::closeEvent(QCloseEvent* event)
{
    if (!m_sheet->canClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void AIReviewSheetView::rebuildCards()
{
    for (AIReviewProposalCard* card : std::as_const(m_cards))
        delete card;
    m_cards.clear();
    m_empty->setVisible(m_sheet->proposals().isEmpty());
    appendCards();
    updateControls();
}

void AIReviewSheetView::appendCards()
{
    const QList<QJsonObject>& proposals = m_sheet->proposals();
    const qsizetype end = std::min<qsizetype>(proposals.size(), m_cards.size() + CardBatch);
    for (qsizetype i = m_cards.size(); i < end; ++i) {
        auto* card = new AIReviewProposalCard(*m_sheet, proposals.at(i));
        // Before the closing stretch.
        m_listLayout->insertWidget(m_listLayout->count() - 1, card);
        m_cards.append(card);
    }
}

void AIReviewSheetView::updateControls()
{
    const bool busy = m_sheet->busy();
    m_close->setEnabled(m_sheet->canClose());
    setCapsuleTitle(m_share, m_sheet->shareTitle());
    m_share->setEnabled(m_sheet->canShare());
    m_copy->setEnabled(m_sheet->canCopyConnection());
    m_refresh->setEnabled(m_sheet->canRefresh());
    m_progress->setVisible(busy);
    m_message->setText(m_sheet->message());
    m_message->setVisible(!m_sheet->message().isEmpty());
    setCapsuleTitle(m_approveAll, m_sheet->approveAllTitle());
    m_approveAll->setEnabled(m_sheet->canApproveAll());
    m_notReady->setText(m_sheet->notReadyText());
    for (AIReviewProposalCard* card : std::as_const(m_cards))
        card->updateControls();
}

AIReviewProposalCard::AIReviewProposalCard(AIReviewSheet& sheet, QJsonObject proposal, QWidget* parent)
    : QWidget(parent)
    , m_sheet(sheet)
    , m_proposal(std::move(proposal))
{
    const AIReviewCard card = AIReviewCard::from(m_proposal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    layout->addWidget(plainLabel(card.headline, TextStyle::Headline));
    layout->addWidget(plainLabel(card.album, TextStyle::Caption, Tone::Secondary));
    if (card.origin) {
        QLabel* origin = plainLabel(*card.origin, TextStyle::Callout);
        QFont bold = origin->font();
        bold.setBold(true);
        origin->setFont(bold);
        layout->addWidget(origin);
    }
    layout->addWidget(plainLabel(card.rationale, TextStyle::Body, Tone::Primary, true));
    for (const AIReviewSource& source : card.sources) {
        auto* block = new QWidget;
        QVBoxLayout* lines = stack(block, 3);
        if (source.link)
            lines->addWidget(new AIReviewLinkLabel(*source.link));
        lines->addWidget(plainLabel(source.excerpt, TextStyle::Caption, Tone::Secondary, true));
        layout->addWidget(block);
    }
    if (card.validation)
        addValidationSection(layout, *card.validation);
    if (card.error)
        layout->addWidget(plainLabel(*card.error, TextStyle::Caption, Tone::Red, true));
    if (const std::optional<QString> reason = m_sheet.notReadyReason(m_proposal)) {
        QLabel* notReady = plainLabel(*reason, TextStyle::Caption, Tone::Orange, true);
        notReady->setObjectName(QStringLiteral("aiReviewCardNotReady"));
        layout->addWidget(notReady);
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    switch (card.actionArea) {
    case AIReviewCard::ActionArea::Applied: {
        QLabel* applied = plainLabel(QStringLiteral("✔ ") + card.appliedText, TextStyle::Body, Tone::Green);
        applied->setWordWrap(false);
        actions->addWidget(applied);
        break;
    }
    case AIReviewCard::ActionArea::Rejected: {
        QLabel* rejected = plainLabel(card.rejectedText, TextStyle::Body, Tone::Secondary);
        rejected->setWordWrap(false);
        actions->addWidget(rejected);
        break;
    }
    case AIReviewCard::ActionArea::Buttons:
        m_reject = button(text("ai_review_reject"), false);
        m_validate = button(text("ai_review_validate"), false);
        m_approve = button(text("ai_review_approve"), true);
        connect(m_reject, &QPushButton::clicked, this, [this] { m_sheet.reject(m_proposal); });
        connect(m_validate, &QPushButton::clicked, this, [this] { m_sheet.validate(m_proposal); });
        connect(m_approve, &QPushButton::clicked, this, [this] { m_sheet.approveProposal(m_proposal); });
        actions->addWidget(m_reject);
        actions->addWidget(m_validate);
        actions->addWidget(m_approve);
        break;
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    updateControls();
}

void AIReviewProposalCard::updateControls()
{
    if (!m_reject)
        return;
    m_reject->setEnabled(m_sheet.canReject(m_proposal));
    m_validate->setEnabled(m_sheet.canValidate(m_proposal));
    m_approve->setEnabled(m_sheet.canApprove(m_proposal));
}

void AIReviewProposalCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // The quaternary label colour at 40 %.
    fill.setAlphaF(0.18 * 0.4);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, fill);
}

AIReviewLinkLabel::AIReviewLinkLabel(QUrl url, QWidget* parent)
    : QWidget(parent)
    , m_url(std::move(url))
{
    setFont(fontFor(TextStyle::Caption, font()));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(m_url.toString());
    setAccessibleName(m_url.toString());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList AIReviewLinkLabel::lines(int width) const
{
    const QString content = m_url.toString();
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList result;
    while (result.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        const QString part = content.mid(line.textStart(), line.textLength());
        if (result.size() == 1 && line.textStart() + line.textLength() < content.size())
            result.append(fontMetrics().elidedText(content.mid(line.textStart()), Qt::ElideRight, width));
        else
            result.append(part);
    }
    layout.endLayout();
    return result;
}

QSize AIReviewLinkLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_url.toString()) + 2, fontMetrics().lineSpacing()};
}

QSize AIReviewLinkLabel::minimumSizeHint() const { return {40, fontMetrics().lineSpacing()}; }

int AIReviewLinkLabel::heightForWidth(int width) const
{
    return int(lines(width).size()) * fontMetrics().lineSpacing();
}

void AIReviewLinkLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Link));
    QFont underlined = font();
    underlined.setUnderline(hasFocus());
    painter.setFont(underlined);
    int y = fontMetrics().ascent();
    for (const QString& line : lines(width())) {
        painter.drawText(0, y, line);
        y += fontMetrics().lineSpacing();
    }
}

void AIReviewLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
}

void AIReviewLinkLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AIReviewLinkLabel::open()
{
    // Only https reaches here, and only the desktop's handler opens it.
    if (m_url.scheme() == QLatin1String("https"))
        platform::urlOpener().open(m_url);
}

} // namespace sorvi
