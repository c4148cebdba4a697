#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace sorvi {

// Keeps, in order, the texts that are Music persistent IDs: 16 upper-case
// hexadecimal digits, not all zero, each once.
QStringList validPersistentIDs(const QStringList& ids);

// One report of the Music app's selection. The label lists are empty or hold
// one entry per ID, in the same order.
struct MusicSelectionSnapshot
{
    QStringList persistentIDs;
    QStringList names;
    QStringList albums;
    QStringList albumArtists;
    QStringList trackArtists;

    friend bool operator==(const MusicSelectionSnapshot&, const MusicSelectionSnapshot&) = default;
};

// What the user has collected for a run: groups of persistent IDs made from
// Music selections or playlists, plus the selection as last reported. Every
// ID across the groups is valid and held once; no group is empty.
class MusicSelectionBasket
{
public:
    struct Group
    {
        QUuid id;
        QString title;
        QString subtitle;
        QStringList persistentIDs;
        // The whole validated selection of a selection group; none for a
        // playlist group.
        std::optional<QStringList> selection;
        std::optional<QString> playlistID;

        friend bool operator==(const Group&, const Group&) = default;
    };

    enum class Outcome { added, refined, alreadyCollected, empty };

    const QList<Group>& groups() const { return m_groups; }
    const std::optional<MusicSelectionSnapshot>& currentSelection() const { return m_currentSelection; }

    // Merges a selection report: a grown or shrunk selection refines the last
    // selection group, anything else adds the tracks not collected yet.
    Outcome add(const MusicSelectionSnapshot& snapshot);
    // The labelled report that follows a selection report.
    void applyLabels(const MusicSelectionSnapshot& snapshot);
    // The number of IDs added (0: nothing changed).
    int addPlaylist(const QString& playlistID, const QString& name, const QStringList& ids, int outside);
    // None when the group is unknown or nothing of the current selection
    // comes back.
    std::optional<Outcome> remove(const QUuid& groupID);
    // Empties the groups; the current selection stays.
    void clear() { m_groups.clear(); }

    QStringList allPersistentIDs() const;
    int totalTrackCount() const;

    friend bool operator==(const MusicSelectionBasket&, const MusicSelectionBasket&) = default;

private:
    Outcome appendGroup(const MusicSelectionSnapshot& snapshot, const QStringList& valid);
    static std::pair<QString, QString> groupLabels(qsizetype count, const MusicSelectionSnapshot& snapshot);

    QList<Group> m_groups;
    std::optional<MusicSelectionSnapshot> m_currentSelection;
};

// The case name written to log lines.
QString caseName(MusicSelectionBasket::Outcome outcome);

} // namespace sorvi
