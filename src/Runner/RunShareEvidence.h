#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace sorvi {

// What a run changed in album grouping, for the share report of the run:
// one change per written track (upper-case persistent ID).
struct RunShareEvidence
{
    struct Change
    {
        QMap<QString, QString> before;
        QMap<QString, QString> after;
        std::optional<QString> catalogID;
        std::optional<QString> isrc;
        std::optional<QString> artworkURL;
        double updatedAt = 0; // seconds since 1970
        friend bool operator==(const Change&, const Change&) = default;
    };

    QMap<QString, Change> changes;
    QMap<QString, QString> artworkByNames;
    friend bool operator==(const RunShareEvidence&, const RunShareEvidence&) = default;
};

} // namespace sorvi
