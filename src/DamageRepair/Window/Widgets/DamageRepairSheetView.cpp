#include "DamageRepair/Window/Widgets/DamageRepairSheetView.h"

#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SharedSymbols.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"
#include "DamageRepair/Window/Widgets/DamageRepairCandidateList.h"
#include "DamageRepair/Window/Widgets/PanelCard.h"
#include "DamageRepair/Window/Widgets/SelectedCountBadge.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTextLayout>

#include <algorithm>

namespace sorvi {

using Content = DamageRepairSheetLayout::Content;

namespace {

constexpr int AlertTextWidth = 420;

QFont captionFont(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QLabel* captionLabel(bool secondary = true)
{
    auto* label = new QLabel;
    label->setFont(captionFont(label->font()));
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPushButton* toolbarButton(bool prominent = false)
{
    auto* button = new QPushButton;
    adaptiveButtonStyle(button, prominent);
    return button;
}

QProgressBar* busyIndicator(int width)
{
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 8);
    bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return bar;
}

void apply(QPushButton* button, const DamageRepairButtonLayout& layout)
{
    button->setVisible(layout.visible);
    button->setEnabled(layout.enabled);
    button->setText(layout.text);
    button->setToolTip(layout.toolTip);
}

// A state symbol in the secondary colour.
class SymbolView : public QWidget
{
public:
    SymbolView(QString name, int side)
        : m_name(std::move(name))
    {
        setFixedSize(side + 4, side + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = palette().color(QPalette::PlaceholderText);
        const QRectF square = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(colour, std::max(1.5, square.width() * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        paintSharedSymbol(painter, square, m_name, colour);
    }

private:
    QString m_name;
};

// A centred state of the content area.
QWidget* statePage(int spacing, std::initializer_list<QWidget*> items)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(spacing);
    column->addStretch();
    // Texts take the full width and wrap there; the rest is centred.
    for (QWidget* item : items)
        column->addWidget(item, 0, qobject_cast<QLabel*>(item) ? Qt::Alignment() : Qt::AlignHCenter);
    column->addStretch();
    return page;
}

QLabel* stateText()
{
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The header row and the action row side by side when both fit, else the
// action row under the header, at the trailing edge.
class TopCardContent : public QWidget
{
public:
    static constexpr int SideBySideSpacing = 16;
    static constexpr int StackedSpacing = 10;

    TopCardContent(QWidget* header, QWidget* actions)
        : m_header(header)
        , m_actions(actions)
    {
        m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_box->setContentsMargins(0, 0, 0, 0);
        m_box->setSpacing(SideBySideSpacing);
        m_box->addWidget(header, 1, Qt::AlignVCenter);
        m_box->addWidget(actions, 0, Qt::AlignVCenter);
        // The action row keeps its width; the header gives way.
        actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    bool sideBySide() const { return m_box->direction() == QBoxLayout::LeftToRight; }

    void arrange()
    {
        const bool fits = m_header->minimumSizeHint().width() + SideBySideSpacing + m_actions->sizeHint().width()
            <= contentsRect().width();
        if (fits == sideBySide())
            return;
        m_box->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        m_box->setSpacing(fits ? SideBySideSpacing : StackedSpacing);
        m_box->setAlignment(m_header, fits ? Qt::AlignVCenter : Qt::Alignment());
        m_box->setAlignment(m_actions, fits ? Qt::AlignVCenter : Qt::AlignRight);
        updateGeometry();
    }

    // Narrower than side by side: the rows stack instead.
    QSize minimumSizeHint() const override
    {
        const int width = std::max(m_header->minimumSizeHint().width(), m_actions->sizeHint().width());
        return {width, m_box->minimumSize().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        arrange();
    }

private:
    QWidget* m_header;
    QWidget* m_actions;
    QBoxLayout* m_box;
};

// A text of at most two lines; the rest is elided and kept in the tooltip.
class TwoLineLabel : public QLabel
{
public:
    TwoLineLabel()
    {
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    void setFullText(const QString& text)
    {
        m_full = text;
        relayout();
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    void relayout()
    {
        const int width = contentsRect().width();
        QString shown = m_full;
        if (width > 0) {
            // The layout breaks lines only at its own separator; the label
            // breaks at line feeds as well.
            QString laid = m_full;
            laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
            QTextLayout layout(laid, font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            int secondLineStart = -1;
            int lines = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                if (++lines == 2)
                    secondLineStart = line.textStart();
            }
            layout.endLayout();
            if (lines > 2) {
                QString first = laid.left(secondLineStart);
                if (first.endsWith(QChar::LineSeparator))
                    first.chop(1);
                const QString rest = m_full.mid(secondLineStart).simplified();
                shown = first + QChar::LineSeparator + fontMetrics().elidedText(rest, Qt::ElideRight, width);
            }
        }
        setToolTip(shown == m_full ? QString() : m_full);
        if (shown != text())
            setText(shown);
    }

    QString m_full;
};

DamageRepairSheetView::DamageRepairSheetView(DamageRepairSheet& sheet, QWidget* parent)
    : QWidget(parent)
    , m_sheet(sheet)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(14);

    m_topContent = new TopCardContent(buildHeaderRow(), buildActionRow());
    m_topCard = new PanelCard(m_topContent);
    m_selectionCard = new PanelCard(buildSelectionRow());
    auto* contentCard = new PanelCard(buildContentPages());
    contentCard->setMinimumHeight(ContentMinimumHeight + 2 * PanelCard::Padding);
    auto* summaryCard = new PanelCard(buildSummary());
    column->addWidget(m_topCard);
    column->addWidget(m_selectionCard);
    column->addWidget(contentCard, 1);
    column->addWidget(summaryCard);

    DamageRepairWindowSession& session = sheet.session();
    for (auto signal : {&DamageRepairSheet::selectionChanged, &DamageRepairSheet::repairStateChanged,
             &DamageRepairSheet::lookupStateChanged, &DamageRepairSheet::filterChanged,
             &DamageRepairSheet::regionsChanged, &DamageRepairSheet::cleanupChanged})
        connect(&sheet, signal, this, &DamageRepairSheetView::scheduleRefresh);
    connect(&sheet, &DamageRepairSheet::presentationChanged, this, &DamageRepairSheetView::scheduleRefresh);
    connect(&sheet, &DamageRepairSheet::confirmationChanged, this, &DamageRepairSheetView::refreshConfirmation);
    connect(&session, &DamageRepairWindowSession::loadingChanged, this, &DamageRepairSheetView::scheduleRefresh);
    connect(&session, &DamageRepairWindowSession::candidatesChanged, this, &DamageRepairSheetView::scheduleRefresh);

    connect(m_aiReview, &QPushButton::clicked, &sheet, &DamageRepairSheet::openAIReview);
    connect(m_lookupAll, &QPushButton::clicked, &sheet, &DamageRepairSheet::lookupAllCandidates);
    connect(m_ignore, &QPushButton::clicked, &sheet, &DamageRepairSheet::saveIgnoreDecisions);
    connect(m_undo, &QPushButton::clicked, &sheet, &DamageRepairSheet::requestUndoLastWrite);
    // The accept set as the row last showed it.
    connect(m_acceptCurrent, &QPushButton::clicked, this, [this] { m_sheet.requestAcceptCurrent(m_layout.acceptSet); });
    connect(m_restore, &QPushButton::clicked, &sheet, &DamageRepairSheet::requestRestoreOriginal);
    connect(m_apply, &QPushButton::clicked, &sheet, &DamageRepairSheet::requestApply);
    connect(m_scanLibrary, &QPushButton::clicked, &session, &DamageRepairWindowSession::startScan);
    connect(m_visibleSelection, &QPushButton::clicked, this,
        [this] { m_sheet.setSelection(!m_layout.visibleSelectionClears, m_layout.visibleSelectableIDs); });
    connect(m_regionPicker, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_layout.regionOptions.size())
            m_sheet.setLookupRegion(m_layout.regionOptions.at(index));
    });
    connect(m_filterPicker, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < allCandidateFilters().size())
            m_sheet.setActiveFilter(allCandidateFilters().at(index));
    });
    refresh();
    refreshConfirmation();
}

DamageRepairSheetView::~DamageRepairSheetView()
{
    // The alert belongs to the window, which may outlive this view.
    delete m_alert.data();
}

QWidget* DamageRepairSheetView::buildHeaderRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_title = new QLabel;
    QFont title = m_title->font();
    title.setPointSizeF(title.pointSizeF() * 1.55);
    title.setWeight(QFont::DemiBold);
    m_title->setFont(title);
    layout->addWidget(m_title);
    layout->addStretch();

    m_refreshIndicator = new QWidget;
    auto* refresh = new QHBoxLayout(m_refreshIndicator);
    refresh->setContentsMargins(0, 0, 0, 0);
    refresh->setSpacing(6);
    refresh->addWidget(busyIndicator(48));
    m_refreshText = captionLabel();
    refresh->addWidget(m_refreshText);
    layout->addWidget(m_refreshIndicator);

    m_lookupProgress = new QWidget;
    auto* progress = new QHBoxLayout(m_lookupProgress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    m_lookupBar = new QProgressBar;
    m_lookupBar->setTextVisible(false);
    m_lookupBar->setFixedSize(120, 8);
    m_lookupBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_lookupText = captionLabel();
    progress->addWidget(m_lookupBar);
    progress->addWidget(m_lookupText);
    layout->addWidget(m_lookupProgress);

    m_aiReview = toolbarButton();
    m_lookupAll = toolbarButton();
    layout->addWidget(m_aiReview);
    layout->addWidget(m_lookupAll);
    return row;
}

QWidget* DamageRepairSheetView::buildActionRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_ignore = toolbarButton();
    m_undo = toolbarButton();
    m_acceptCurrent = toolbarButton();
    m_restore = toolbarButton();
    m_apply = toolbarButton(true);
    for (QPushButton* button : {m_ignore, m_undo, m_acceptCurrent, m_restore, m_apply})
        layout->addWidget(button);
    return row;
}

QWidget* DamageRepairSheetView::buildSelectionRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_visibleSelection = toolbarButton();
    layout->addWidget(m_visibleSelection);

    m_lookupControls = new QWidget;
    auto* controls = new QHBoxLayout(m_lookupControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(14);
    const auto picker = [&controls](QLabel*& label, QComboBox*& box, int width) {
        auto* group = new QHBoxLayout;
        group->setSpacing(6);
        label = captionLabel();
        box = new QComboBox;
        box->setFont(captionFont(box->font()));
        box->setFixedWidth(width);
        group->addWidget(label);
        group->addWidget(box);
        controls->addLayout(group);
    };
    picker(m_regionLabel, m_regionPicker, RegionPickerWidth);
    picker(m_filterLabel, m_filterPicker, FilterPickerWidth);
    for (CandidateFilter filter : allCandidateFilters())
        m_filterPicker->addItem(filterTitle(filter), rawValue(filter));
    // Titles longer than the closed picker are read in full in its list.
    m_filterPicker->view()->setMinimumWidth(m_filterPicker->view()->sizeHintForColumn(0) + 24);
    layout->addWidget(m_lookupControls);
    layout->addStretch();
    m_badge = new SelectedCountBadge;
    layout->addWidget(m_badge);
    return row;
}

QWidget* DamageRepairSheetView::buildContentPages()
{
    m_content = new QStackedWidget;
    m_content->setMinimumHeight(ContentMinimumHeight);
    m_loadingText = stateText();
    m_loadingText->setForegroundRole(QPalette::PlaceholderText);
    m_emptyText = stateText();
    m_scanLibrary = toolbarButton(true);
    m_noMatchText = stateText();
    makeCandidateList();
    // In the order of DamageRepairSheetLayout::Content.
    m_content->addWidget(statePage(12, {busyIndicator(64), m_loadingText}));
    m_content->addWidget(statePage(12, {busyIndicator(96)}));
    m_content->addWidget(
        statePage(12, {new SymbolView(QStringLiteral("doc.text.magnifyingglass"), 22), m_emptyText, m_scanLibrary}));
    m_content->addWidget(
        statePage(10, {new SymbolView(QStringLiteral("line.3.horizontal.decrease.circle"), 20), m_noMatchText}));
    m_content->addWidget(m_list);
    return m_content;
}

void DamageRepairSheetView::makeCandidateList()
{
    auto* list = new DamageRepairCandidateList(m_sheet);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setFrameShape(QFrame::NoFrame);
    m_list = list;
    m_model = list->listModel();
}

QWidget* DamageRepairSheetView::buildSummary()
{
    auto* summary = new QWidget;
    auto* column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_counters = new QWidget;
    m_countersLayout = new QHBoxLayout(m_counters);
    m_countersLayout->setContentsMargins(0, 0, 0, 0);
    m_countersLayout->setSpacing(12);
    m_countersLayout->addStretch();
    m_unmatched = captionLabel();
    m_unmatched->setWordWrap(true);
    m_summary = new TwoLineLabel;
    m_summary->setFont(captionFont(m_summary->font()));
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_counters);
    column->addWidget(m_unmatched);
    column->addWidget(m_summary);
    return summary;
}

void DamageRepairSheetView::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_refreshQueued)
                refresh();
        },
        Qt::QueuedConnection);
}

void DamageRepairSheetView::refresh()
{
    m_refreshQueued = false;
    m_layout = DamageRepairSheetLayout::of(m_sheet);
    const DamageRepairSheetLayout& layout = m_layout;

    m_title->setText(layout.title);
    m_refreshIndicator->setVisible(layout.showsRefreshIndicator);
    m_refreshText->setText(layout.loadingText);
    m_lookupProgress->setVisible(layout.showsLookupProgress);
    m_lookupBar->setRange(0, layout.lookupProgressMaximum);
    m_lookupBar->setValue(std::clamp(layout.lookupProgress, 0, layout.lookupProgressMaximum));
    m_lookupBar->setAccessibleName(layout.lookupProgressAccessibleName);
    m_lookupBar->setAccessibleDescription(layout.lookupProgressAccessibleValue);
    m_lookupText->setText(layout.lookupProgressText);
    apply(m_aiReview, layout.aiReview);
    apply(m_lookupAll, layout.lookupAll);
    apply(m_ignore, layout.ignoreNextTime);
    apply(m_undo, layout.undoLastWrite);
    apply(m_acceptCurrent, layout.acceptCurrent);
    apply(m_restore, layout.restoreOriginal);
    apply(m_apply, layout.apply);
    m_topContent->arrange();

    m_selectionCard->setVisible(layout.showsSelectionCard);
    // The toggle keeps the wider of its two texts' widths.
    int toggleWidth = 0;
    for (const QString& text : {layout.selectVisibleText, layout.clearVisibleText}) {
        m_visibleSelection->setText(text);
        toggleWidth = std::max(toggleWidth, m_visibleSelection->sizeHint().width());
    }
    m_visibleSelection->setMinimumWidth(toggleWidth);
    apply(m_visibleSelection, layout.visibleSelection);
    m_lookupControls->setVisible(layout.showsLookupControls);
    m_regionLabel->setText(layout.regionLabel);
    m_regionPicker->setAccessibleName(layout.regionLabel);
    m_filterLabel->setText(layout.filterLabel);
    m_filterPicker->setAccessibleName(layout.filterLabel);
    QStringList regionValues;
    for (LookupRegion region : layout.regionOptions)
        regionValues.append(rawValue(region));
    QStringList shownValues;
    for (int i = 0; i < m_regionPicker->count(); ++i)
        shownValues.append(m_regionPicker->itemData(i).toString());
    if (shownValues != regionValues) {
        m_regionPicker->clear();
        for (LookupRegion region : layout.regionOptions)
            m_regionPicker->addItem(regionTitle(region), rawValue(region));
    }
    m_regionPicker->setCurrentIndex(int(layout.regionOptions.indexOf(layout.lookupRegion)));
    m_filterPicker->setCurrentIndex(int(allCandidateFilters().indexOf(layout.activeFilter)));
    m_badge->setCounts(layout.selectedCount, layout.badgeText, layout.badgeReferenceText);

    m_content->setCurrentIndex(int(layout.content));
    m_emptyText->setText(layout.content == Content::empty ? layout.contentText : QString());
    apply(m_scanLibrary, layout.scanLibrary);
    m_noMatchText->setText(layout.content == Content::noMatch ? layout.contentText : QString());
    m_loadingText->setText(layout.content == Content::loading ? layout.contentText : QString());

    refreshCounters();
    m_unmatched->setText(layout.unmatchedDiagnostics);
    m_unmatched->setVisible(!layout.unmatchedDiagnostics.isEmpty());
    m_summary->setFullText(layout.summary);
    m_summary->setVisible(!layout.summary.isEmpty());
}

void DamageRepairSheetView::refreshCounters()
{
    const QStringList& texts = m_layout.counters;
    // Labels are kept and reused; the trailing stretch stays last.
    while (m_countersLayout->count() - 1 < texts.size())
        m_countersLayout->insertWidget(m_countersLayout->count() - 1, captionLabel(false));
    for (int i = 0; i < m_countersLayout->count() - 1; ++i) {
        auto* label = static_cast<QLabel*>(m_countersLayout->itemAt(i)->widget());
        label->setVisible(i < texts.size());
        label->setText(i < texts.size() ? texts.at(i) : QString());
    }
}

bool DamageRepairSheetView::topCardSideBySide() const { return m_topContent->sideBySide(); }

Content DamageRepairSheetView::contentShown() const { return Content(m_content->currentIndex()); }

QLabel* DamageRepairSheetView::contentTextLabel(Content content) const
{
    switch (content) {
    case Content::loading:
        return m_loadingText;
    case Content::empty:
        return m_emptyText;
    case Content::noMatch:
        return m_noMatchText;
    case Content::preparing:
    case Content::list:
        break;
    }
    return nullptr;
}

QLabel* DamageRepairSheetView::summaryLabel() const { return m_summary; }

void DamageRepairSheetView::closeAlert()
{
    if (!m_alert)
        return;
    QDialog* alert = m_alert;
    m_alert = nullptr;
    alert->done(QDialog::Rejected);
}

void DamageRepairSheetView::refreshConfirmation()
{
    closeAlert();
    const std::optional<ConfirmationState>& state = m_sheet.activeConfirmation();
    if (!state)
        return;
    auto* alert = new QDialog(window());
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(m_sheet.confirmationTitle());
    auto* column = new QVBoxLayout(alert);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(10);
    auto* title = new QLabel(m_sheet.confirmationTitle());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    auto* message = new QLabel(DamageRepairSheet::confirmationMessage(*state));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : {title, message}) {
        label->setFixedWidth(AlertTextWidth);
        column->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    using Role = DamageRepairSheet::ConfirmationButton::Role;
    const QList<DamageRepairSheet::ConfirmationButton> choices = m_sheet.confirmationButtons(*state);
    // Return takes the first action not marked destructive; where every
    // action is destructive it answers Cancel, as Escape does.
    auto byDefault = std::find_if(choices.cbegin(), choices.cend(), [](const auto& c) { return c.role == Role::none; });
    if (byDefault == choices.cend())
        byDefault
            = std::find_if(choices.cbegin(), choices.cend(), [](const auto& c) { return c.role == Role::cancel; });
    for (auto choiceAt = choices.cbegin(); choiceAt != choices.cend(); ++choiceAt) {
        const DamageRepairSheet::ConfirmationButton& choice = *choiceAt;
        auto* button = new QPushButton(choice.title);
        const bool isDefault = choiceAt == byDefault;
        adaptiveButtonStyle(button, isDefault);
        // Return answers the default button wherever the focus is.
        button->setAutoDefault(false);
        button->setDefault(isDefault);
        if (choice.role == Role::destructive) {
            button->setProperty("destructive", true);
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, QColor(0xd7, 0x00, 0x15));
            button->setPalette(palette);
        }
        connect(button, &QPushButton::clicked, this, [this, action = choice.action] {
            if (action)
                action();
            else
                m_sheet.setConfirmationPresented(false);
        });
        buttons->addWidget(button);
    }
    column->addSpacing(6);
    column->addLayout(buttons);
    // Escape or the window's close button dismiss it like Cancel.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_alert == alert) {
            m_alert = nullptr;
            m_sheet.setConfirmationPresented(false);
        }
        alert->deleteLater();
    });
    m_alert = alert;
    alert->open();
}

} // namespace sorvi
