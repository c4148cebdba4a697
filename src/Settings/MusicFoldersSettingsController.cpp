#include "Settings/MusicFoldersSettingsController.h"

#include "platform/MusicLibraryLocations.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace sorvi {
namespace {

QString key() { return QString::fromLatin1(platform::MusicLibraryFoldersKey); }

} // namespace

MusicFoldersSettingsController::MusicFoldersSettingsController(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    connect(&m_defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& changed) {
        if (changed == key())
            emit this->changed();
    });
}

QList<MusicFolderEntry> MusicFoldersSettingsController::folders() const
{
    QList<MusicFolderEntry> entries;
    for (const QString& folder : platform::musicLibraryFolders(m_defaults))
        entries.append({folder, stateOf(folder)});
    return entries;
}

bool MusicFoldersSettingsController::usesDefault() const
{
    const std::optional<QStringList> stored = m_defaults.stringArray(key());
    return !stored || std::none_of(stored->cbegin(), stored->cend(), [](const QString& folder) {
        return !folder.trimmed().isEmpty();
    });
}

void MusicFoldersSettingsController::add(const QString& folder)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList folders = platform::musicLibraryFolders(m_defaults);
    if (folder.trimmed().isEmpty() || folders.contains(cleaned))
        return;
    folders.append(cleaned);
    store(folders);
}

void MusicFoldersSettingsController::remove(const QString& folder)
{
    if (usesDefault())
        return;
    QStringList folders = platform::musicLibraryFolders(m_defaults);
    if (folders.removeAll(folder) > 0)
        store(folders);
}

MusicFolderEntry::State MusicFoldersSettingsController::stateOf(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return MusicFolderEntry::State::missing;
    const QByteArray path = QFile::encodeName(folder);
    return info.isDir() && ::access(path.constData(), R_OK | X_OK) == 0 ? MusicFolderEntry::State::available
                                                                        : MusicFolderEntry::State::unreadable;
}

void MusicFoldersSettingsController::store(const QStringList& folders)
{
    if (folders.isEmpty())
        m_defaults.remove(key());
    else
        m_defaults.set(key(), folders);
}

} // namespace sorvi
