#pragma once

#include <QWidget>

namespace sorvi {

// The About window's content: the application's name and version.
class AboutView : public QWidget
{
    Q_OBJECT

public:
    explicit AboutView(QWidget* parent = nullptr);
};

} // namespace sorvi
