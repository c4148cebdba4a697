#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace sorvi {

// A complete library persistent-ID snapshot: "COUNT|<n>" then one ID of 16
// hexadecimal digits per line. Only a snapshot whose count matches its
// distinct, well-formed IDs is accepted; callers that cannot get one keep
// their issue candidates.
struct LibrarySnapshot
{
    static constexpr auto ErrorDomain = "Sorvi.LibrarySnapshot";
    enum ErrorCode { InvalidCount = 1, Incomplete = 2 };

    qint64 count = 0;
    QSet<QString> persistentIDs; // upper-case

    // Throws DomainError (InvalidCount or Incomplete).
    static LibrarySnapshot read(const QString& text);

    // Reads and always deletes the runner's snapshot file; nothing when it is
    // missing, discarded or not a complete snapshot.
    static std::optional<LibrarySnapshot> tryRead(const QString& path, bool discard);

    static bool isPersistentID(const QString& line);
};

} // namespace sorvi
