#include "MusicAutomation/Widgets/HomeSelectionCollectorRow.h"

#include "Common/Localization.h"
#include "MusicAutomation/SelectionCollectorPresentation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {

// Asks the layout for room for its whole text even while it shows a
// shortened one, so a wider row brings the text back.
class SummaryButton final : public QToolButton
{
public:
    QString fullText;

    QSize sizeHint() const override
    {
        QSize size = QToolButton::sizeHint();
        size.rwidth() += fontMetrics().horizontalAdvance(fullText) - fontMetrics().horizontalAdvance(text());
        return size;
    }
};

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

// The platform's symbol names mapped to freedesktop icon names, with a
// character where the theme has no icon.
QIcon symbolIcon(const QString& symbol)
{
    static const QHash<QString, QString> themeNames{{QStringLiteral("record.circle"), QStringLiteral("media-record")},
        {QStringLiteral("tray.and.arrow.down"), QStringLiteral("document-import")},
        {QStringLiteral("music.note.list"), QStringLiteral("view-media-playlist")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-delete")}};
    return QIcon::fromTheme(themeNames.value(symbol));
}

QString symbolGlyph(const QString& symbol)
{
    static const QHash<QString, QString> glyphs{{QStringLiteral("record.circle"), QStringLiteral("\u25C9")},
        {QStringLiteral("tray.and.arrow.down"), QStringLiteral("\u21E9")},
        {QStringLiteral("music.note.list"), QStringLiteral("\u266B")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("\u2715")},
        {QStringLiteral("checkmark"), QStringLiteral("\u2713")},
        {QStringLiteral("chevron.down"), QStringLiteral("\u25BE")}};
    return glyphs.value(symbol);
}

void setSymbol(QToolButton* button, const QString& symbol)
{
    const QIcon icon = symbolIcon(symbol);
    if (icon.isNull()) {
        button->setIcon({});
        button->setText(symbolGlyph(symbol));
    } else {
        button->setIcon(icon);
        button->setText({});
    }
}

QLabel* secondaryLabel(const QString& content, int pointDelta = 0)
{
    auto* label = new QLabel(content);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (pointDelta) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() + pointDelta);
        label->setFont(font);
    }
    return label;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Out of the tree at once, deleted later: a button of it may be
        // the one whose click is being handled.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        if (QLayout* child = item->layout())
            clearLayout(child);
        delete item;
    }
}

} // namespace

HomeSelectionCollectorRow::HomeSelectionCollectorRow(MusicSelectionCollector* collector, QWidget* parent)
    : QWidget(parent)
    , m_collector(collector)
{
    // Two lines: the title with the row's buttons, then the summary under
    // the title with the whole width, so a narrow column never cuts it.
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 6, 0, 6);
    lines->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    lines->addLayout(row);
    m_symbol = new QLabel;
    m_symbol->setFixedWidth(18);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_symbol->setForegroundRole(QPalette::PlaceholderText);
    m_title = new QLabel(text("collect_title"));
    row->addWidget(m_symbol);
    row->addWidget(m_title);
    row->addStretch(1);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    m_summary = new SummaryButton;
    m_summary->setAutoRaise(true);
    m_summary->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A narrow column shortens the summary rather than pushing over the title.
    m_summary->setMinimumWidth(1);
    m_summary->installEventFilter(this);
    connect(m_summary, &QToolButton::clicked, this, [this] { setShowList(!showList()); });
    m_playlistButton = new QToolButton;
    m_playlistButton->setAutoRaise(true);
    m_playlistButton->setFixedSize(22, 22);
    m_playlistButton->setToolTip(text("collect_from_playlist"));
    m_playlistButton->setAccessibleName(text("collect_from_playlist"));
    setSymbol(m_playlistButton, QStringLiteral("music.note.list"));
    connect(m_playlistButton, &QToolButton::clicked, this, [this] { setShowPlaylists(!showPlaylists()); });
    m_startStop = new QPushButton;
    m_startStop->setAttribute(Qt::WA_MacSmallSize);
    connect(m_startStop, &QPushButton::clicked, this, [this] {
        if (!m_collector)
            return;
        if (SelectionCollectorPresentation::isActive(*m_collector))
            m_collector->stop();
        else
            m_collector->start();
    });
    trailing->addWidget(m_playlistButton);
    trailing->addWidget(m_startStop);
    row->addLayout(trailing);
    auto* summaryLine = new QHBoxLayout;
    summaryLine->setContentsMargins(20, 0, 0, 0); // under the title
    summaryLine->addWidget(m_summary, 1, Qt::AlignLeft);
    lines->addLayout(summaryLine);

    if (collector) {
        for (auto signal : {&MusicSelectionCollector::basketChanged, &MusicSelectionCollector::isCollectingChanged,
                 &MusicSelectionCollector::isStartingChanged, &MusicSelectionCollector::failureChanged,
                 &MusicSelectionCollector::noticeChanged})
            connect(collector, signal, this, &HomeSelectionCollectorRow::refresh);
        connect(collector, &MusicSelectionCollector::playlistStateChanged, this, [this] {
            if (showPlaylists())
                rebuildPicker();
        });
    }
    refresh();
}

HomeSelectionCollectorRow::~HomeSelectionCollectorRow()
{
    delete m_list;
    delete m_picker;
}

void HomeSelectionCollectorRow::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    refresh();
    if (showPlaylists())
        rebuildPicker();
}

bool HomeSelectionCollectorRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_summary && event->type() == QEvent::Resize)
        showSummary();
    return QWidget::eventFilter(watched, event);
}

void HomeSelectionCollectorRow::showSummary()
{
    QString shown = m_summaryText;
    // Only once a layout has sized the button; before that its width means nothing.
    if (m_summary->testAttribute(Qt::WA_Resized)) {
        const int room = std::max(m_summary->width() - 12, 0);
        shown = m_summary->fontMetrics().elidedText(m_summaryText, Qt::ElideRight, room);
    }
    static_cast<SummaryButton*>(m_summary)->fullText = m_summaryText;
    m_summary->setText(shown);
    m_summary->updateGeometry();
    m_summary->setToolTip(shown == m_summaryText ? QString() : m_summaryText);
}

void HomeSelectionCollectorRow::refresh()
{
    if (!m_collector)
        return;
    const bool collecting = SelectionCollectorPresentation::isActive(*m_collector);
    const QString symbol = SelectionCollectorPresentation::symbolName(collecting);
    const QIcon icon = symbolIcon(symbol);
    if (icon.isNull())
        m_symbol->setText(symbolGlyph(symbol));
    else
        m_symbol->setPixmap(icon.pixmap(13, 13));

    const bool hasGroups = !m_collector->basket().groups().isEmpty();
    QString summary = SelectionCollectorPresentation::summaryText(*m_collector);
    if (hasGroups)
        summary += QStringLiteral(" ") + symbolGlyph(QStringLiteral("chevron.down"));
    m_summaryText = summary;
    showSummary();
    m_summary->setEnabled(hasGroups);
    m_summary->setStyleSheet(m_collector->failure() ? QStringLiteral("color: orange;")
                                                    : QStringLiteral("color: palette(placeholder-text);"));
    m_playlistButton->setEnabled(!m_locked);
    m_startStop->setText(text(collecting ? "collect_stop" : "collect_start"));
    m_startStop->setEnabled(!m_locked);

    if (m_hadGroups && !hasGroups)
        setShowList(false);
    m_hadGroups = hasGroups;
    if (showList())
        rebuildList();
}

QFrame* HomeSelectionCollectorRow::makePopup()
{
    auto* popup = new QFrame(nullptr, Qt::Popup);
    popup->setFrameShape(QFrame::StyledPanel);
    new QVBoxLayout(popup);
    return popup;
}

void HomeSelectionCollectorRow::showPopup(QFrame* popup)
{
    popup->adjustSize();
    // Under the button that opened it.
    QWidget* anchor = popup == m_list ? static_cast<QWidget*>(m_summary) : m_playlistButton;
    popup->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - popup->width() / 2, anchor->height())));
    popup->show();
}

void HomeSelectionCollectorRow::setShowList(bool show)
{
    if (!show) {
        if (m_list)
            m_list->hide();
        return;
    }
    if (!m_collector || m_collector->basket().groups().isEmpty())
        return;
    if (!m_list)
        m_list = makePopup();
    rebuildList();
    showPopup(m_list);
}

void HomeSelectionCollectorRow::rebuildList()
{
    auto* layout = static_cast<QVBoxLayout*>(m_list->layout());
    clearLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_list->setFixedWidth(340);

    const auto& groups = m_collector->basket().groups();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(SelectionCollectorPresentation::basketListHeight(groups.size()));
    auto* content = new QWidget;
    auto* entries = new QVBoxLayout(content);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(0);
    for (const auto& group : groups) {
        auto* entry = new QWidget;
        entry->setFixedHeight(48);
        auto* line = new QHBoxLayout(entry);
        line->setContentsMargins(14, 7, 14, 7);
        line->setSpacing(10);
        auto* labels = new QVBoxLayout;
        labels->setSpacing(2);
        labels->addWidget(new QLabel(group.title));
        if (!group.subtitle.isEmpty())
            labels->addWidget(secondaryLabel(group.subtitle, -1));
        line->addLayout(labels, 1);
        line->addSpacing(8);
        auto* remove = new QToolButton;
        remove->setAutoRaise(true);
        setSymbol(remove, QStringLiteral("xmark.circle.fill"));
        remove->setToolTip(text("collect_remove"));
        remove->setAccessibleName(text("collect_remove"));
        remove->setEnabled(!m_locked);
        connect(remove, &QToolButton::clicked, this, [this, id = group.id] {
            if (m_collector)
                m_collector->remove(id);
        });
        line->addWidget(remove);
        entries->addWidget(entry);
        // The divider starts under the text, not at the edge.
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        auto* indent = new QHBoxLayout;
        indent->setContentsMargins(14, 0, 0, 0);
        indent->addWidget(divider);
        entries->addLayout(indent);
    }
    entries->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 10, 14, 10);
    footer->addWidget(secondaryLabel(
        SelectionCollectorPresentation::basketSummaryText(groups.size(), m_collector->totalTrackCount()), -1));
    footer->addStretch(1);
    auto* clear = new QPushButton(text("collect_clear"));
    clear->setEnabled(!m_locked);
    clear->setStyleSheet(QStringLiteral("color: red;"));
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_collector)
            m_collector->clearBasket();
    });
    footer->addWidget(clear);
    layout->addLayout(footer);
}

void HomeSelectionCollectorRow::setShowPlaylists(bool show)
{
    if (!show) {
        if (m_picker)
            m_picker->hide();
        return;
    }
    if (!m_collector)
        return;
    if (!m_picker) {
        m_picker = makePopup();
        m_picker->setFixedWidth(320);
        auto* layout = static_cast<QVBoxLayout*>(m_picker->layout());
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(10);
        auto* heading = new QLabel(text("collect_from_playlist"));
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        layout->addWidget(heading);
        m_search = new QLineEdit(m_playlistQuery);
        m_search->setPlaceholderText(text("collect_playlist_search"));
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString& query) {
            m_playlistQuery = query;
            rebuildPicker();
        });
        layout->addWidget(m_search);
        m_pickerBody = new QWidget;
        new QVBoxLayout(m_pickerBody);
        m_pickerBody->layout()->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_pickerBody);
    }
    // Every opening reads the list again; the old one shows meanwhile.
    m_collector->loadPlaylists();
    rebuildPicker();
    showPopup(m_picker);
}

void HomeSelectionCollectorRow::setPlaylistQuery(const QString& query)
{
    m_playlistQuery = query;
    if (m_search && m_search->text() != query)
        m_search->setText(query);
}

void HomeSelectionCollectorRow::rebuildPicker()
{
    if (!m_pickerBody || !m_collector)
        return;
    auto* layout = static_cast<QVBoxLayout*>(m_pickerBody->layout());
    clearLayout(layout);
    layout->setSpacing(10);
    const auto filtered = SelectionCollectorPresentation::filteredPlaylists(m_collector->playlists(), m_playlistQuery);
    if (m_collector->isReadingPlaylists() && m_collector->playlists().isEmpty()) {
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setMinimumHeight(60);
        layout->addWidget(progress);
    } else if (!filtered.isEmpty()) {
        QSet<QString> collected;
        for (const auto& group : m_collector->basket().groups()) {
            if (group.playlistID)
                collected.insert(*group.playlistID);
        }
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedHeight(SelectionCollectorPresentation::playlistListHeight(filtered.size()));
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        const auto& adding = m_collector->addingPlaylistID();
        for (const auto& playlist : filtered) {
            auto* button = new QPushButton;
            button->setFlat(true);
            button->setFixedHeight(30);
            button->setEnabled(!m_locked && !adding);
            button->setObjectName(QStringLiteral("playlist:") + playlist.id);
            auto* line = new QHBoxLayout(button);
            line->setContentsMargins(0, 6, 0, 6);
            line->setSpacing(8);
            auto* symbol = secondaryLabel(symbolGlyph(QStringLiteral("music.note.list")));
            symbol->setFixedWidth(16);
            line->addWidget(symbol);
            line->addWidget(new QLabel(playlist.name), 1);
            if (adding == playlist.id) {
                auto* progress = new QProgressBar;
                progress->setRange(0, 0);
                progress->setFixedWidth(40);
                progress->setObjectName(QStringLiteral("reading"));
                line->addWidget(progress);
            } else if (collected.contains(playlist.id)) {
                auto* check = secondaryLabel(symbolGlyph(QStringLiteral("checkmark")));
                check->setObjectName(QStringLiteral("collected"));
                line->addWidget(check);
            }
            connect(button, &QPushButton::clicked, this, [this, playlist] {
                if (m_collector)
                    m_collector->readPlaylist(playlist);
            });
            rows->addWidget(button);
        }
        rows->addStretch(1);
        scroll->setWidget(content);
        layout->addWidget(scroll);
    } else {
        auto* none = secondaryLabel(text("collect_no_playlists"));
        none->setMinimumHeight(60);
        none->setAlignment(Qt::AlignCenter);
        layout->addWidget(none);
    }
    if (const auto& message = m_collector->playlistMessage()) {
        auto* label = new QLabel(*message);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: orange;"));
        layout->addWidget(label);
    }
    auto* hint = secondaryLabel(text("collect_recently_added_hint"), -1);
    hint->setWordWrap(true);
    layout->addWidget(hint);
}

} // namespace sorvi
