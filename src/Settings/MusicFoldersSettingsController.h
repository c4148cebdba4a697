#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// One music folder as the settings window lists it.
struct MusicFolderEntry
{
    enum class State { available, missing, unreadable };
    QString path;
    State state = State::available;
    bool operator==(const MusicFolderEntry&) const = default;
};

// The music folders the music host reads (the user default
// "musicLibraryFolders", an array of texts; the XDG music folder while none
// is stored). Adding a folder keeps the ones listed, the default included;
// removing the last one goes back to the default.
class MusicFoldersSettingsController : public QObject
{
    Q_OBJECT

public:
    explicit MusicFoldersSettingsController(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // In their stored order, each with whether it can be read now.
    QList<MusicFolderEntry> folders() const;
    // Nothing is stored: the one folder listed is the default.
    bool usesDefault() const;

    // A folder already listed is not added again.
    void add(const QString& folder);
    void remove(const QString& folder);

    static MusicFolderEntry::State stateOf(const QString& folder);

signals:
    void changed();

private:
    void store(const QStringList& folders);

    platform::UserDefaults& m_defaults;
};

} // namespace sorvi
