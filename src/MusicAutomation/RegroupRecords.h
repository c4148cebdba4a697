#pragma once

#include "MusicAutomation/RegroupJson.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace sorvi {

// The properties a regroup reads and compares, in reading order.
const QStringList& regroupSnapshotProperties();

// One track as a regroup script read it: its persistent ID and the snapshot
// properties as text ("compilation" is "true" or "false").
struct RegroupTrack
{
    QString pid;
    QMap<QString, QString> fields;

    // A property's text; empty when missing.
    QString field(const QString& name) const { return fields.value(name); }
    bool operator==(const RegroupTrack&) const = default;
    static auto jsonFields()
    {
        using regroupjson::field;
        return std::tuple{field("pid", &RegroupTrack::pid), field("fields", &RegroupTrack::fields)};
    }
};

// The library snapshot script's answer.
struct RegroupLibrary
{
    QString libraryID;
    QStringList selectedPIDs;
    QList<RegroupTrack> tracks;

    bool operator==(const RegroupLibrary&) const = default;
    static auto jsonFields()
    {
        using regroupjson::field;
        return std::tuple{field("libraryID", &RegroupLibrary::libraryID),
            field("selectedPIDs", &RegroupLibrary::selectedPIDs), field("tracks", &RegroupLibrary::tracks)};
    }
};

// The result of one regroup, for the messages of its callers.
struct RegroupReport
{
    int albums = 0;
    int tracks = 0;
    int merged = 0;
    int unsplit = 0;
    QStringList skipped;
    QStringList notes;
    QString source; // "selection", "write" or "library"

    bool operator==(const RegroupReport&) const = default;
};

// What planning decided.
struct RegroupPlan
{
    QList<QList<RegroupTrack>> albums;
    QStringList skipped;
    QStringList notes;
    int unsplit = 0;

    bool operator==(const RegroupPlan&) const = default;
};

// Track PID -> album PID as the library database files them.
using AlbumMap = QHash<QString, QString>;

} // namespace sorvi
