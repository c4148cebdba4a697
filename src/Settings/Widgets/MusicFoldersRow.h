#pragma once

#include <QWidget>

#include <functional>

class QListWidget;
class QPushButton;

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

class MusicFoldersSettingsController;

// The settings window's "Music Folders" row: the folders the music host
// reads, each marked when it is missing or cannot be read, with Add… (a
// folder dialog) and Remove. Edits are stored at once.
class MusicFoldersRow : public QWidget
{
    Q_OBJECT

public:
    // Answers the folder chosen, or an empty text when the dialog was
    // cancelled.
    using FolderChooser = std::function<QString(QWidget* parent)>;

    explicit MusicFoldersRow(platform::UserDefaults& defaults, QWidget* parent = nullptr);
    ~MusicFoldersRow() override;

    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }

private:
    void refresh();
    void addFolder();
    void removeSelected();

    MusicFoldersSettingsController* m_controller;
    FolderChooser m_chooseFolder;
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
};

} // namespace sorvi
