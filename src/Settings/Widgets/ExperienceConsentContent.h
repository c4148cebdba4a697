#pragma once

#include <QWidget>

class QCheckBox;
class QToolButton;

namespace sorvi {

// The consent choice for anonymous experience reports with what they hold,
// what they leave out and how long they are kept, behind a details group.
class ExperienceConsentContent : public QWidget
{
    Q_OBJECT

public:
    ExperienceConsentContent(bool isOn, bool showsOptionalNote, QWidget* parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    QCheckBox* toggle() const { return m_toggle; }
    bool showsDetails() const;
    QToolButton* detailsButton() const { return m_detailsButton; }

signals:
    void toggled(bool on);

private:
    QCheckBox* m_toggle = nullptr;
    QToolButton* m_detailsButton = nullptr;
    QWidget* m_details = nullptr;
};

} // namespace sorvi
