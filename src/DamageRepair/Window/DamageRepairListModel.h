#pragma once

#include "DamageRepair/Window/DamageRepairPresentation.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QStringList>

namespace sorvi {

class DamageRepairSheet;

// The review list as one flat sequence of album headers and candidate rows
// with stable ids ("header:<album key>", "candidate:<persistent ID>"). A
// rebuild that keeps the rows only updates the ones that changed; views
// keep their scroll position and current row.
class DamageRepairListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString countsText READ countsText NOTIFY countsChanged)

public:
    enum Role {
        RowIDRole = Qt::UserRole + 1,
        IsHeaderRole,
        PersistentIDRole,
        AlbumKeyRole,
        SelectedRole,
    };

    explicit DamageRepairListModel(DamageRepairSheet& sheet, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    QString rowID(int row) const;
    QStringList rowIDs() const;
    // -1 when no row has the id.
    int rowOf(const QString& rowID) const;
    // Shown, selected, corrections found and tracks with issues.
    QString countsText() const;

signals:
    void countsChanged();

private:
    void refresh(const QSet<QString>& changedIDs, bool patched);
    QPointer<DamageRepairSheet> m_sheet;
    QList<LargeListRow> m_rows;
    mutable QHash<QString, int> m_rowOfID; // built when first asked for
};

} // namespace sorvi
