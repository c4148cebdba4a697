// The check the windows' texts are held to: a cut text is found, a text the
// user scrolls to is not cut.
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using sorvi::test::clippedTexts;

TEST(StringTablesFitCheck, FindsCutTextsButNotTextsBelowAScrolledView)
{
    QWidget window;
    window.resize(200, 120);
    auto* narrow = new QLabel(QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitän"), &window);
    narrow->setGeometry(0, 0, 60, 20);
    auto* button = new QPushButton(QStringLiteral("Einstellungen zurücksetzen"), &window);
    button->setGeometry(0, 24, 50, 24);
    auto* choice = new QComboBox(&window);
    choice->addItem(QStringLiteral("Nach jedem Lauf"));
    choice->setGeometry(60, 0, 60, 24);
    auto* outside = new QLabel(QStringLiteral("Half out"), &window);
    outside->setGeometry(170, 60, 80, 20);
    auto* scroll = new QScrollArea(&window);
    scroll->setGeometry(0, 80, 200, 40);
    auto* content = new QWidget;
    content->resize(180, 400);
    auto* below = new QLabel(QStringLiteral("Far below"), content);
    below->setGeometry(0, 300, 120, 20);
    auto* wide = new QLabel(QStringLiteral("Off to the side"), content);
    wide->setGeometry(150, 0, 120, 20);
    scroll->setWidget(content);
    window.show();
    sorvi::test::processEvents(20);

    QStringList cut;
    for (const QString& line : clippedTexts(window))
        cut.append(line.section(u'"', 1, 1));
    cut.sort();
    EXPECT_EQ(cut,
        (QStringList{QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitän"),
            QStringLiteral("Einstellungen zurücksetzen"), QStringLiteral("Half out"), QStringLiteral("Nach jedem Lauf"),
            QStringLiteral("Off to the side")}));

    narrow->setGeometry(0, 0, 200, 20);
    narrow->setText(QStringLiteral("Kapitän"));
    button->setGeometry(0, 24, 200, 24);
    choice->setGeometry(0, 48, 200, 24);
    outside->setGeometry(100, 60, 80, 20);
    wide->setGeometry(0, 0, 120, 20);
    EXPECT_EQ(clippedTexts(window), QStringList());
}
