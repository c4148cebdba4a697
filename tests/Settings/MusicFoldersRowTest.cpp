// The settings window's Music Folders row, driven with the mouse: the
// folders the music host reads, stored as the typed array it expects.
#include "Settings/Widgets/MusicFoldersRow.h"
#include "Settings/Widgets/SettingsView.h"

#include "Common/ExperienceConsent.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

QStringList rowTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// A left click as the window system delivers it: press, then release.
void click(QWidget* widget, QPoint point = {})
{
    if (point.isNull())
        point = widget->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

void clickRow(QListWidget* list, int row)
{
    list->scrollToItem(list->item(row));
    click(list->viewport(), list->visualItemRect(list->item(row)).center());
}

TEST(MusicFoldersRow, TheSettingsWindowListsAddsAndRemovesMusicFolders)
{
    test::ScopedUserDefaults store;
    test::ScopedUserDefaults consent{QString::fromLatin1(ExperienceConsent::SuiteName)};
    QTemporaryDir chosen;
    QTemporaryDir other;
    const QString notAFolder = other.filePath(QStringLiteral("notes.txt"));
    QFile(notAFolder).open(QIODevice::WriteOnly);
    const QString missing = other.filePath(QStringLiteral("gone"));
    const QString key = QString::fromLatin1(platform::MusicLibraryFoldersKey);

    SettingsViewServices services;
    services.defaults = &store.defaults();
    services.consentSuite = &consent.defaults();
    SettingsView view(std::move(services));
    view.resize(600, 700);
    view.show();
    test::processEvents(20);
    auto* row = view.findChild<MusicFoldersRow*>();
    ASSERT_TRUE(row);
    view.scrollArea()->ensureWidgetVisible(row);
    QListWidget* list = row->list();

    // Nothing stored: the XDG music folder, marked as the default.
    const QString standard = platform::defaultMusicLibraryFolder();
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().startsWith(standard)) << list->item(0)->text().toStdString();
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral(" (default)")));
    clickRow(list, 0);
    EXPECT_FALSE(row->removeButton()->isEnabled()) << "the default is not removed";

    // Add… keeps what is listed and adds the folder chosen in the dialog.
    row->setFolderChooser([&](QWidget*) { return chosen.path(); });
    click(row->addButton());
    EXPECT_EQ(store->stringArray(key), (QStringList{standard, chosen.path()}));
    // A cancelled dialog adds nothing.
    row->setFolderChooser([](QWidget*) { return QString(); });
    click(row->addButton());
    EXPECT_EQ(store->stringArray(key)->size(), 2);

    // A folder that is gone or cannot be read says so.
    store->set(key, QStringList{chosen.path(), missing, notAFolder});
    EXPECT_EQ(rowTexts(list),
        (QStringList{chosen.path(), missing + QStringLiteral(" — not found"),
            notAFolder + QStringLiteral(" — cannot be read")}));

    // Remove takes the selected folder out; the last one gone, the default is back.
    clickRow(list, 1);
    ASSERT_TRUE(row->removeButton()->isEnabled());
    click(row->removeButton());
    EXPECT_EQ(store->stringArray(key), (QStringList{chosen.path(), notAFolder}));
    for (int i = 0; i < 2; ++i) {
        clickRow(list, 0);
        click(row->removeButton());
    }
    EXPECT_FALSE(store->contains(key));
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("(default)")));
}

} // namespace
} // namespace sorvi
