#include "DamageRepair/Window/DamageRepairListModel.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairSheet.h"

namespace sorvi {
namespace {

QString statusText(const DamageLookupStatus& status)
{
    switch (status.kind) {
    case DamageLookupStatus::Kind::pending:
        return localizedString(QStringLiteral("damage_status_pending"));
    case DamageLookupStatus::Kind::searching:
        return localizedString(QStringLiteral("damage_status_searching"));
    case DamageLookupStatus::Kind::found:
        return localizedString(QStringLiteral("damage_status_found"));
    case DamageLookupStatus::Kind::noChange:
        return localizedString(QStringLiteral("damage_status_no_change"));
    case DamageLookupStatus::Kind::notFound:
        return localizedString(QStringLiteral("damage_status_not_found"));
    case DamageLookupStatus::Kind::error:
        break;
    }
    return status.message.isEmpty() ? localizedString(QStringLiteral("damage_status_error")) : status.message;
}

// A control's label and, when it has one, its value.
QString labelled(const QString& label, const QString& value)
{
    return value.isEmpty() ? label : label + QStringLiteral(": ") + value;
}

QString joined(const QStringList& parts, const QString& separator)
{
    QStringList shown;
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty())
            shown.append(part);
    }
    return shown.join(separator);
}

// A row is one accessible element: its text is what it shows, its
// description names the controls inside it.
QString accessibleText(const TrackRowContent& row)
{
    return joined({row.currentName, row.currentArtist, row.currentAlbum, row.showsStatus ? row.statusHelp : QString()},
        QStringLiteral(", "));
}

QString accessibleDescription(const TrackRowContent& row)
{
    return joined({row.selectable ? row.checkboxAccessibleName : QString(),
                      row.showsStatus ? labelled(row.regionAccessibleName, row.regionAccessibleValue) : QString(),
                      row.detailAccessibleName},
        QStringLiteral("; "));
}

QString accessibleText(const AlbumHeaderContent& header)
{
    return joined({header.title, header.countText}, QStringLiteral(", "));
}

QString accessibleDescription(const AlbumHeaderContent& header)
{
    return joined(
        {header.showsCheckbox ? labelled(header.checkboxAccessibleName, header.checkboxAccessibleValue) : QString(),
            header.showsRegionButton ? labelled(header.regionAccessibleName, header.regionAccessibleValue) : QString()},
        QStringLiteral("; "));
}

Qt::CheckState headerCheckState(const AlbumHeaderContent& header, const QSet<QString>& selected)
{
    if (header.checked)
        return Qt::Checked;
    for (const QString& id : header.visibleSelectableIDs) {
        if (selected.contains(id))
            return Qt::PartiallyChecked;
    }
    return Qt::Unchecked;
}

} // namespace

DamageRepairListModel::DamageRepairListModel(DamageRepairSheet& sheet, QObject* parent)
    : QAbstractListModel(parent)
    , m_sheet(&sheet)
{
    connect(&sheet, &DamageRepairSheet::presentationChanged, this,
        [this](const QSet<QString>& changed, bool patched) { refresh(changed, patched); });
    connect(&sheet, &DamageRepairSheet::selectionChanged, this, [this] {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1),
                {SelectedRole, Qt::CheckStateRole, Qt::AccessibleDescriptionRole});
        emit countsChanged();
    });
    // The region buttons' values are part of the rows' descriptions.
    connect(&sheet, &DamageRepairSheet::regionsChanged, this, [this] {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1), {Qt::AccessibleDescriptionRole});
    });
    refresh({}, false);
    if (!sheet.builtPresentation().isBuilt)
        sheet.buildPresentationCache();
}

void DamageRepairListModel::refresh(const QSet<QString>& changedIDs, bool patched)
{
    if (!m_sheet)
        return;
    const PresentationCache& cache = m_sheet->builtPresentation();
    // Large lists come with their flat rows; smaller ones are laid out here
    // the same way.
    QList<LargeListRow> rows = cache.largeListRows;
    if (rows.isEmpty()) {
        rows.reserve(cache.filtered.size() + cache.groups.size());
        for (int g = 0; g < cache.groups.size(); ++g) {
            const PresentationGroup& group = cache.groups[g];
            rows.append({group.key, g, std::nullopt});
            for (int i = 0; i < group.items.size(); ++i)
                rows.append({cache.candidates[group.items[i]].persistentID, g, i});
        }
    }
    if (rows != m_rows) {
        beginResetModel();
        m_rows = std::move(rows);
        m_rowOfID.clear();
        endResetModel();
    } else if (patched) {
        // A lookup batch patched in place: only its rows are redrawn.
        m_rows = std::move(rows);
        for (const QString& id : changedIDs) {
            const int row = rowOf(PresentationCache::candidateRowID(id));
            if (row >= 0)
                emit dataChanged(index(row), index(row));
        }
    } else if (!m_rows.isEmpty()) {
        m_rows = std::move(rows);
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    }
    emit countsChanged();
}

QString DamageRepairListModel::rowID(int row) const
{
    return row < 0 || row >= m_rows.size() ? QString() : m_rows[row].id();
}

QStringList DamageRepairListModel::rowIDs() const
{
    QStringList ids;
    ids.reserve(m_rows.size());
    for (const LargeListRow& row : m_rows)
        ids.append(row.id());
    return ids;
}

int DamageRepairListModel::rowOf(const QString& rowID) const
{
    if (m_rowOfID.isEmpty() && !m_rows.isEmpty()) {
        m_rowOfID.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowOfID.insert(m_rows[row].id(), row);
    }
    return m_rowOfID.value(rowID, -1);
}

int DamageRepairListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DamageRepairListModel::data(const QModelIndex& index, int role) const
{
    if (!m_sheet || !index.isValid() || index.row() >= m_rows.size())
        return {};
    const LargeListRow& row = m_rows[index.row()];
    const PresentationCache& cache = m_sheet->builtPresentation();
    if (row.groupIndex >= cache.groups.size())
        return {};
    const PresentationGroup& group = cache.groups[row.groupIndex];
    const bool header = !row.itemIndex;
    const DamageRepairCandidate* candidate
        = header || *row.itemIndex >= group.items.size() ? nullptr : &cache.candidates[group.items[*row.itemIndex]];
    switch (role) {
    case RowIDRole:
        return rowID(index.row());
    case IsHeaderRole:
        return header;
    case AlbumKeyRole:
        return group.key;
    case PersistentIDRole:
        return candidate ? candidate->persistentID : QVariant();
    case SelectedRole:
        return candidate && m_sheet->selectedIDs().contains(candidate->persistentID);
    case Qt::CheckStateRole:
        if (header) {
            const AlbumHeaderContent content = m_sheet->albumHeaderContent(group);
            return content.showsCheckbox ? QVariant(headerCheckState(content, m_sheet->selectedIDs())) : QVariant();
        }
        if (!candidate || !cache.isSelectableID(candidate->persistentID))
            return {};
        return m_sheet->selectedIDs().contains(candidate->persistentID) ? Qt::Checked : Qt::Unchecked;
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole: {
        const bool text = role == Qt::AccessibleTextRole;
        if (header) {
            const AlbumHeaderContent content = m_sheet->albumHeaderContent(group);
            return text ? accessibleText(content) : accessibleDescription(content);
        }
        if (!candidate)
            return {};
        const TrackRowContent content = m_sheet->trackRowContent(*candidate);
        return text ? accessibleText(content) : accessibleDescription(content);
    }
    case Qt::DisplayRole:
        if (header)
            return QStringLiteral("%1 (%2)").arg(group.title).arg(group.items.size());
        if (candidate) {
            QString text = candidate->currentName;
            if (!candidate->currentArtist.isEmpty())
                text += QStringLiteral(" — ") + candidate->currentArtist;
            text += QStringLiteral("  ·  ") + statusText(candidate->lookupStatus);
            if (const auto reason = reasonText(candidate->runtimeIssueReason))
                text += QStringLiteral("  ·  ") + *reason;
            return text;
        }
        return {};
    default:
        return {};
    }
}

QHash<int, QByteArray> DamageRepairListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RowIDRole, "rowID");
    names.insert(IsHeaderRole, "isHeader");
    names.insert(PersistentIDRole, "persistentID");
    names.insert(AlbumKeyRole, "albumKey");
    names.insert(SelectedRole, "selected");
    return names;
}

Qt::ItemFlags DamageRepairListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    if (data(index, Qt::CheckStateRole).isValid())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool DamageRepairListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !m_sheet)
        return false;
    const bool on = value.toInt() == Qt::Checked;
    if (data(index, IsHeaderRole).toBool()) {
        const QString key = data(index, AlbumKeyRole).toString();
        for (const PresentationGroup& group : m_sheet->builtPresentation().groups) {
            if (group.key != key)
                continue;
            const AlbumHeaderContent content = m_sheet->albumHeaderContent(group);
            if (!content.showsCheckbox)
                return false;
            m_sheet->setSelection(on, content.visibleSelectableIDs);
            return true;
        }
        return false;
    }
    const QString id = data(index, PersistentIDRole).toString();
    if (id.isEmpty() || !m_sheet->builtPresentation().isSelectableID(id))
        return false;
    m_sheet->setTrackSelection(on, {id});
    return true;
}

QString DamageRepairListModel::countsText() const
{
    if (!m_sheet)
        return {};
    const PresentationCache& cache = m_sheet->builtPresentation();
    return formatPlaceholders(localizedString(QStringLiteral("damage_list_counts_format")),
        {QString::number(cache.filtered.size()), QString::number(m_sheet->selectedCount()),
            QString::number(cache.correctionCandidateCount), QString::number(cache.runtimeIssueCandidateCount)});
}

} // namespace sorvi
