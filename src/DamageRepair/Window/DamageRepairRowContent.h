#pragma once

#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

struct DamageRepairCandidate;

// What a track row, an album header and a row's metadata detail show, with
// every text localised and formatted, so the views only lay them out.

// The status symbol of a row.
struct StatusBadge
{
    enum class Tone { secondary, green, orange, red };
    QString symbol; // a system image name; empty: a small busy indicator (searching)
    Tone tone = Tone::secondary;

    friend bool operator==(const StatusBadge&, const StatusBadge&) = default;
};

// One proposed classical field: its label and "current → proposed".
struct ClassicalChangeLine
{
    QString label;
    QString change; // the current value or "—", " → ", the proposed value

    friend bool operator==(const ClassicalChangeLine&, const ClassicalChangeLine&) = default;
};

// The status and region texts are filled only when showsStatus, the
// proposed ones only when showsProposal.
struct TrackRowContent
{
    QString persistentID;
    bool selectable = false; // false: a clear 16x16 placeholder instead of the checkbox
    bool selected = false;
    QString checkboxAccessibleName;
    QString currentName, currentArtist, currentAlbum;
    bool showsStatus = false; // repair mode: status symbol and track region button
    StatusBadge status;
    QString statusHelp;
    QString regionAccessibleName; // also the help text of the region button
    QString regionAccessibleValue; // title of the row's override (followSettings when none)
    bool regionEnabled = false;
    bool showsProposal = false;
    QString proposedName, proposedArtist, proposedAlbum;
    QList<ClassicalChangeLine> classicalChanges;
    std::optional<QString> composerLine; // "Composer: …"
    QString sortAlbumText, durationText; // the info line; the duration format gets m:ss and seconds
    std::optional<QString> runtimeIssueText;
    QString runtimeIssueCountText; // "x2"
    std::optional<QString> lookupNoteText;
    std::optional<QString> snapshotText;
    QString detailLabel, detailAccessibleName;
    bool expanded = false;

    friend bool operator==(const TrackRowContent&, const TrackRowContent&) = default;
};

// Which lines a track row shows. A row's height follows from these alone, so
// they are found without building any text: laying out a long list measures
// every row.
struct TrackRowLines
{
    bool status = false; // status symbol and region button
    bool proposal = false;
    int classicalChanges = 0;
    bool composer = false;
    bool runtimeIssue = false, lookupNote = false, snapshot = false;
    bool expanded = false;

    friend bool operator==(const TrackRowLines&, const TrackRowLines&) = default;
};

// The lines of a candidate's row; showsStatus in repair mode.
TrackRowLines trackRowLines(const DamageRepairCandidate& candidate, bool showsStatus, bool expanded);
// The lines a built row shows.
TrackRowLines trackRowLines(const TrackRowContent& content);

// The checkbox texts are filled only when showsCheckbox, the region ones
// only when showsRegionButton.
struct AlbumHeaderContent
{
    QString key, title, countText;
    QSet<QString> visibleSelectableIDs; // what the checkbox selects or clears
    bool showsCheckbox = false, checked = false;
    QString checkboxAccessibleName, checkboxAccessibleValue;
    bool showsRegionButton = false; // repair mode
    QString regionAccessibleName, regionAccessibleValue;
    bool regionEnabled = false;

    friend bool operator==(const AlbumHeaderContent&, const AlbumHeaderContent&) = default;
};

// One compared field of the metadata detail; the key is also the snapshot key.
struct MetadataDetail
{
    QString key;
    QString current;
    std::optional<QString> proposed;

    friend bool operator==(const MetadataDetail&, const MetadataDetail&) = default;
};

struct MetadataDetailRow
{
    QString label;
    QString current; // "—" when empty
    QString original; // "…" while loading, the not-recorded or empty-value text, or the value
    bool originalPresent = false, originalDiffers = false;
    QString proposed; // "—" when absent

    friend bool operator==(const MetadataDetailRow&, const MetadataDetailRow&) = default;
};

struct MetadataDetailContent
{
    bool showsOriginalColumn = false, showsProposedColumn = false;
    QString currentHeading, originalHeading, originalHelp, proposedHeading;
    QList<MetadataDetailRow> rows; // the eleven keys in order
    std::optional<QString> lookupNote, runtimeIssue;

    friend bool operator==(const MetadataDetailContent&, const MetadataDetailContent&) = default;
};

// The keys of the metadata detail, in display order.
const QStringList& metadataDetailKeys();

// A track length as minutes:seconds (hours:minutes:seconds from an hour on);
// negative or unknown lengths read as 0:00.
QString trackDurationText(double seconds);

// The capture time of an original snapshot, short date and short time in the
// given locale (local time).
QString captureTimeText(double secondsSince1970, const QLocale& locale = QLocale());

} // namespace sorvi
