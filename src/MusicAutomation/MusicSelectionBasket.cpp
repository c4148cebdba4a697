#include "MusicAutomation/MusicSelectionBasket.h"

#include "Common/Localization.h"

#include <QSet>

namespace sorvi {
namespace {

const QString separator = QStringLiteral(" \u00B7 ");

bool isPersistentID(const QString& text)
{
    if (text.size() != 16 || text == QStringLiteral("0000000000000000"))
        return false;
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

QSet<QString> toSet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

QString entry(const QStringList& list, qsizetype index) { return index < list.size() ? list.at(index) : QString(); }

QString joinNonEmpty(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty())
            kept.append(part);
    }
    return kept.join(separator);
}

QString firstNonEmpty(const QStringList& list)
{
    for (const QString& text : list) {
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QString trackCountText(qsizetype count) { return localizedPlural(QStringLiteral("collect_track_count_format"), count); }

} // namespace

QStringList validPersistentIDs(const QStringList& ids)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (isPersistentID(id) && !seen.contains(id)) {
            seen.insert(id);
            kept.append(id);
        }
    }
    return kept;
}

QString caseName(MusicSelectionBasket::Outcome outcome)
{
    switch (outcome) {
    case MusicSelectionBasket::Outcome::added:
        return QStringLiteral("added");
    case MusicSelectionBasket::Outcome::refined:
        return QStringLiteral("refined");
    case MusicSelectionBasket::Outcome::alreadyCollected:
        return QStringLiteral("alreadyCollected");
    case MusicSelectionBasket::Outcome::empty:
        return QStringLiteral("empty");
    }
    return {};
}

QStringList MusicSelectionBasket::allPersistentIDs() const
{
    QStringList all;
    for (const Group& group : m_groups)
        all += group.persistentIDs;
    return all;
}

int MusicSelectionBasket::totalTrackCount() const
{
    qsizetype total = 0;
    for (const Group& group : m_groups)
        total += group.persistentIDs.size();
    return int(total);
}

std::pair<QString, QString> MusicSelectionBasket::groupLabels(qsizetype count, const MusicSelectionSnapshot& snapshot)
{
    QStringList albums;
    QSet<QString> seenAlbums;
    for (const QString& album : snapshot.albums) {
        if (!album.isEmpty() && !seenAlbums.contains(album)) {
            seenAlbums.insert(album);
            albums.append(album);
        }
    }

    const QString firstName = entry(snapshot.names, 0);
    if (snapshot.persistentIDs.size() == 1 && !firstName.isEmpty())
        return {firstName, joinNonEmpty({entry(snapshot.trackArtists, 0), entry(snapshot.albums, 0)})};

    const QString countText = trackCountText(count);
    if (albums.size() == 1) {
        QString artist = firstNonEmpty(snapshot.albumArtists);
        if (artist.isEmpty())
            artist = firstNonEmpty(snapshot.trackArtists);
        return {albums.first(), joinNonEmpty({artist, countText})};
    }
    if (albums.size() > 1)
        return {localizedPlural(QStringLiteral("collect_mixed_selection_format"), albums.size()), countText};
    return {countText, QString()};
}

MusicSelectionBasket::Outcome MusicSelectionBasket::add(const MusicSelectionSnapshot& snapshot)
{
    m_currentSelection = snapshot;
    const QStringList valid = validPersistentIDs(snapshot.persistentIDs);
    if (valid.isEmpty())
        return Outcome::empty;

    if (!m_groups.isEmpty() && m_groups.last().selection) {
        const QStringList& last = *m_groups.last().selection;
        const QSet<QString> validSet = toSet(valid);
        const QSet<QString> lastSet = toSet(last);
        if (validSet == lastSet)
            return Outcome::alreadyCollected;
        const bool shrunk = validSet.size() < lastSet.size() && lastSet.contains(validSet);
        const bool grown = validSet.size() > lastSet.size() && validSet.contains(lastSet);
        if (shrunk || grown) {
            QSet<QString> others;
            for (qsizetype i = 0; i + 1 < m_groups.size(); ++i) {
                for (const QString& id : m_groups.at(i).persistentIDs)
                    others.insert(id);
            }
            QStringList remaining;
            for (const QString& id : valid) {
                if (!others.contains(id))
                    remaining.append(id);
            }
            const Group removed = m_groups.takeLast();
            if (!remaining.isEmpty()) {
                const auto [title, subtitle] = groupLabels(remaining.size(), snapshot);
                m_groups.append(Group{removed.id, title, subtitle, remaining, valid, std::nullopt});
            }
            return Outcome::refined;
        }
    }
    return appendGroup(snapshot, valid);
}

MusicSelectionBasket::Outcome MusicSelectionBasket::appendGroup(
    const MusicSelectionSnapshot& snapshot, const QStringList& valid)
{
    const QStringList all = allPersistentIDs();
    const QSet<QString> present = toSet(all);
    QStringList fresh;
    for (const QString& id : valid) {
        if (!present.contains(id))
            fresh.append(id);
    }
    if (fresh.isEmpty())
        return Outcome::alreadyCollected;
    const auto [title, subtitle] = groupLabels(fresh.size(), snapshot);
    m_groups.append(Group{QUuid::createUuid(), title, subtitle, fresh, valid, std::nullopt});
    return Outcome::added;
}

void MusicSelectionBasket::applyLabels(const MusicSelectionSnapshot& snapshot)
{
    const QStringList valid = validPersistentIDs(snapshot.persistentIDs);
    if (m_currentSelection && validPersistentIDs(m_currentSelection->persistentIDs) == valid)
        m_currentSelection = snapshot;
    for (Group& group : m_groups) {
        if (group.selection && *group.selection == valid) {
            const auto [title, subtitle] = groupLabels(group.persistentIDs.size(), snapshot);
            group.title = title;
            group.subtitle = subtitle;
            return;
        }
    }
}

int MusicSelectionBasket::addPlaylist(
    const QString& playlistID, const QString& name, const QStringList& ids, int outside)
{
    const QStringList all = allPersistentIDs();
    const QSet<QString> present = toSet(all);
    QStringList fresh;
    for (const QString& id : validPersistentIDs(ids)) {
        if (!present.contains(id))
            fresh.append(id);
    }
    if (fresh.isEmpty())
        return 0;
    QString subtitle = trackCountText(fresh.size());
    if (outside > 0)
        subtitle += separator + localizedString(QStringLiteral("collect_playlist_outside_library_format")).arg(outside);
    m_groups.append(Group{QUuid::createUuid(), name, subtitle, fresh, std::nullopt, playlistID});
    return int(fresh.size());
}

std::optional<MusicSelectionBasket::Outcome> MusicSelectionBasket::remove(const QUuid& groupID)
{
    const auto found
        = std::find_if(m_groups.begin(), m_groups.end(), [&](const Group& group) { return group.id == groupID; });
    if (found == m_groups.end())
        return std::nullopt;
    const Group removed = *found;
    m_groups.erase(found);

    if (!m_currentSelection)
        return std::nullopt;
    const QStringList valid = validPersistentIDs(m_currentSelection->persistentIDs);
    if (valid.isEmpty())
        return std::nullopt;
    if (!removed.selection)
        return appendGroup(*m_currentSelection, valid);
    if (toSet(*removed.selection) == toSet(valid))
        return std::nullopt;
    return appendGroup(*m_currentSelection, valid);
}

} // namespace sorvi
