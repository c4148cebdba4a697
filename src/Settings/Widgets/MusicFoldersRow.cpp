#include "Settings/Widgets/MusicFoldersRow.h"

#include "Settings/MusicFoldersSettingsController.h"
#include "Settings/Widgets/SettingsForm.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {

QString chooseWithDialog(QWidget* parent)
{
    return QFileDialog::getExistingDirectory(parent, form::text("music_folders_choose_title"));
}

} // namespace

MusicFoldersRow::MusicFoldersRow(platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_controller(new MusicFoldersSettingsController(defaults, this))
    , m_chooseFolder(chooseWithDialog)
{
    setObjectName(QStringLiteral("MusicFoldersRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(6);
    const QString title = form::text("music_folders_label");
    layout->addWidget(new QLabel(title, this));
    layout->addWidget(form::noteLabel(form::text("music_folders_note"), this));

    m_list = new QListWidget(this);
    m_list->setAccessibleName(title);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    // Room for a few folders; more scroll.
    const int line = m_list->fontMetrics().height() + 4;
    m_list->setMinimumHeight(2 * line + 2 * m_list->frameWidth());
    m_list->setMaximumHeight(4 * line + 2 * m_list->frameWidth());
    layout->addWidget(m_list);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_add = new QPushButton(form::text("music_folders_add"), this);
    m_remove = new QPushButton(form::text("music_folders_remove"), this);
    for (QPushButton* button : {m_add, m_remove}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &MusicFoldersRow::addFolder);
    connect(m_remove, &QPushButton::clicked, this, &MusicFoldersRow::removeSelected);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
        [this] { m_remove->setEnabled(!m_controller->usesDefault() && !m_list->selectedItems().isEmpty()); });
    connect(m_controller, &MusicFoldersSettingsController::changed, this, &MusicFoldersRow::refresh);
    refresh();
}

MusicFoldersRow::~MusicFoldersRow() = default;

void MusicFoldersRow::refresh()
{
    m_list->clear();
    const bool byDefault = m_controller->usesDefault();
    for (const MusicFolderEntry& entry : m_controller->folders()) {
        QString label = entry.path;
        switch (entry.state) {
        case MusicFolderEntry::State::available:
            break;
        case MusicFolderEntry::State::missing:
            label = form::text("music_folders_missing_format").arg(label);
            break;
        case MusicFolderEntry::State::unreadable:
            label = form::text("music_folders_unreadable_format").arg(label);
            break;
        }
        if (byDefault)
            label = form::text("music_folders_default_format").arg(label);
        auto* item = new QListWidgetItem(label, m_list);
        item->setData(Qt::UserRole, entry.path);
        item->setToolTip(label);
    }
    m_remove->setEnabled(false);
}

void MusicFoldersRow::addFolder()
{
    const QString folder = m_chooseFolder ? m_chooseFolder(this) : QString();
    if (!folder.isEmpty())
        m_controller->add(folder);
}

void MusicFoldersRow::removeSelected()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty())
        m_controller->remove(selected.first()->data(Qt::UserRole).toString());
}

} // namespace sorvi
