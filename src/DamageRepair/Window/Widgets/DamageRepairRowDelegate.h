#pragma once

#include "DamageRepair/Window/DamageRepairRowContent.h"
#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include <QAbstractItemDelegate>
#include <QFont>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemView;

namespace sorvi {

class DamageRepairSheet;
struct DamageRepairCandidate;
struct PresentationGroup;

// Paints the review list's track rows and album headers and handles their
// checkboxes, region buttons and detail disclosures. Row heights follow
// from the lines a row shows; expanded rows' heights are kept by row id.
class DamageRepairRowDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    enum class Part { none, checkbox, status, regionButton, disclosure };

    DamageRepairRowDelegate(DamageRepairSheet& sheet, QAbstractItemView& view);
    ~DamageRepairRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    // Index widgets are the expanded rows' details: they sit below the row's
    // painted content.
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // A part of the row drawn in rect; empty when the row has none.
    QRect partRect(const QModelIndex& index, const QRect& rect, Part part) const;
    Part partAt(const QModelIndex& index, const QRect& rect, const QPoint& point) const;
    // Where an expanded row's detail goes; empty for other rows.
    QRect detailRect(const QModelIndex& index, const QRect& rect) const;
    // The region picker a row's or header's region button opens, when it
    // offers one now.
    std::optional<RegionPickerTarget> regionTarget(const QModelIndex& index) const;
    // The height of an album header with or without its checkbox and region button.
    int headerHeight(bool checkbox, bool regionButton) const;

    // Forget the kept heights of these expanded rows (row ids), or of all.
    void invalidate(const QSet<QString>& rowIDs);
    void invalidateAll();

    // The detail widget of an expanded row, by persistent ID.
    void setDetailViewLookup(std::function<QWidget*(const QString&)> lookup) { m_detailView = std::move(lookup); }

signals:
    // The region button of a row or header was pressed at this global rect;
    // the picker opens through the sheet right after.
    void regionButtonPressed(const RegionPickerTarget& target, const QRect& globalRect);
    void detailToggled(const QString& persistentID);

private:
    struct Metrics;
    struct TrackLayout;
    struct HeaderLayout;
    struct Row
    {
        bool header = false;
        QString rowID;
        const DamageRepairCandidate* candidate = nullptr;
        const PresentationGroup* group = nullptr;
        explicit operator bool() const { return candidate || group; }
    };

    Row rowAt(const QModelIndex& index) const;
    const Metrics& metrics() const;
    TrackLayout trackLayout(const TrackRowLines& lines, const QString& persistentID, const QRect& rect) const;
    HeaderLayout headerLayout(const AlbumHeaderContent& content, const QRect& rect) const;
    int detailHeight(const QString& persistentID, int width) const;
    void paintTrack(QPainter& painter, const QStyleOptionViewItem& option, const TrackRowContent& content) const;
    void paintHeader(QPainter& painter, const QStyleOptionViewItem& option, const AlbumHeaderContent& content) const;
    void paintCheckbox(QPainter& painter, const QStyleOptionViewItem& option, const QRect& box, bool checked) const;
    void paintRegionButton(
        QPainter& painter, const QStyleOptionViewItem& option, const QRect& button, bool enabled) const;
    QString helpText(const QModelIndex& index, const QRect& rect, const QPoint& point) const;

    DamageRepairSheet& m_sheet;
    QPointer<QAbstractItemView> m_view;
    std::function<QWidget*(const QString&)> m_detailView;
    mutable std::unique_ptr<Metrics> m_metrics;
    // Expanded rows' heights depend on their detail widget: width and
    // height, by row id.
    mutable QHash<QString, QPair<int, int>> m_expandedHeights;
    mutable QHash<QString, int> m_groupOfKey;
    mutable const void* m_groupsSeen = nullptr;
    mutable qsizetype m_groupCountSeen = -1;
    // The part a press landed on, so only a release on the same part acts.
    QPersistentModelIndex m_pressedIndex;
    Part m_pressedPart = Part::none;
};

} // namespace sorvi
