#pragma once

#include "DamageRepair/Window/DamageRepairRowContent.h"

#include <QWidget>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace sorvi {

// The field-by-field comparison under an expanded track row: current,
// original snapshot and proposed values, with selectable text.
class MetadataDetailView : public QWidget
{
    Q_OBJECT

public:
    explicit MetadataDetailView(QWidget* parent = nullptr);

    void setContent(const MetadataDetailContent& content);
    const MetadataDetailContent& content() const { return m_content; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void rebuild();

    MetadataDetailContent m_content;
    QVBoxLayout* m_outer = nullptr;
    QWidget* m_body = nullptr;
};

} // namespace sorvi
