#include "DamageRepair/Window/Widgets/MetadataDetailView.h"

#include "DamageRepair/Window/Widgets/DamageRepairRowStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvi {
namespace {

constexpr int LabelColumnWidth = 110;

using Tone = DamageRepairRowStyle::Tone;

void setTone(QLabel* label, Tone tone)
{
    QPalette palette = label->palette();
    const QColor color = DamageRepairRowStyle::color(palette, tone);
    // Over the list's base the labels draw with the text role.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// Outside text, never read as rich text; selectable like the rest of the detail.
QLabel* cell(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The original value, tinted when it differs from the current one.
class OriginalValueLabel : public QLabel
{
public:
    OriginalValueLabel(bool differs, QWidget* parent)
        : QLabel(parent)
        , m_differs(differs)
    {
        setContentsMargins(6, 3, 6, 3);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (m_differs) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = DamageRepairRowStyle::color(palette(), Tone::accent);
            fill.setAlphaF(0.09);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        QLabel::paintEvent(event);
    }

private:
    bool m_differs;
};

} // namespace

MetadataDetailView::MetadataDetailView(QWidget* parent)
    : QWidget(parent)
{
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 10, 0, 10);
    m_outer->setSpacing(0);
    rebuild();
}

void MetadataDetailView::setContent(const MetadataDetailContent& content)
{
    if (content == m_content && m_body)
        return;
    m_content = content;
    rebuild();
}

int MetadataDetailView::heightForWidth(int width) const { return m_outer->totalHeightForWidth(width); }

void MetadataDetailView::rebuild()
{
    // The content changes rarely (a load ends, a lookup answers): building
    // the few labels again is simpler than patching them.
    delete m_body;
    m_body = new QWidget(this);
    auto* stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    const QFont caption = DamageRepairRowStyle::caption(font());
    QFont semibold = caption;
    semibold.setWeight(QFont::DemiBold);
    QFont medium = caption;
    medium.setWeight(QFont::Medium);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, LabelColumnWidth);
    int column = 1;
    grid->addWidget(cell(m_content.currentHeading, semibold, m_body), 0, column);
    grid->setColumnStretch(column++, 1);
    const int originalColumn = m_content.showsOriginalColumn ? column++ : -1;
    const int proposedColumn = m_content.showsProposedColumn ? column++ : -1;
    if (originalColumn > 0) {
        QLabel* heading = cell(m_content.originalHeading, semibold, m_body);
        heading->setContentsMargins(6, 0, 6, 0);
        heading->setToolTip(m_content.originalHelp);
        grid->addWidget(heading, 0, originalColumn);
        grid->setColumnStretch(originalColumn, 1);
    }
    if (proposedColumn > 0) {
        grid->addWidget(cell(m_content.proposedHeading, semibold, m_body), 0, proposedColumn);
        grid->setColumnStretch(proposedColumn, 1);
    }
    for (int i = 0; i < m_content.rows.size(); ++i) {
        const MetadataDetailRow& row = m_content.rows[i];
        const int line = i + 1;
        QLabel* label = cell(row.label, caption, m_body);
        label->setFixedWidth(LabelColumnWidth);
        setTone(label, Tone::secondary);
        grid->addWidget(label, line, 0);
        QLabel* current = cell(row.current, caption, m_body);
        grid->addWidget(current, line, 1);
        // The original cell is padded; the others match it so the row's
        // texts share their first baseline.
        label->setContentsMargins(0, 3, 0, 3);
        current->setContentsMargins(0, 3, 0, 3);
        if (originalColumn > 0) {
            auto* original = new OriginalValueLabel(row.originalDiffers, m_body);
            original->setTextFormat(Qt::PlainText);
            original->setText(row.original);
            original->setFont(row.originalDiffers ? medium : caption);
            original->setWordWrap(true);
            original->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            original->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            original->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setTone(original, row.originalPresent ? Tone::primary : Tone::secondary);
            grid->addWidget(original, line, originalColumn);
        }
        if (proposedColumn > 0) {
            QLabel* proposed = cell(row.proposed, caption, m_body);
            proposed->setContentsMargins(0, 3, 0, 3);
            grid->addWidget(proposed, line, proposedColumn);
        }
    }
    stack->addLayout(grid);
    for (const std::optional<QString>& line : {m_content.lookupNote, m_content.runtimeIssue}) {
        if (line)
            stack->addWidget(cell(*line, caption, m_body));
    }
    m_outer->addWidget(m_body);
    // A child added to a shown widget stays hidden until shown: the new
    // content would count as empty in the row's height and appear only
    // when the list hides and shows the detail again.
    m_body->show();
    updateGeometry();
}

} // namespace sorvi
