#include "Common/LibrarySnapshot.h"

#include "Common/DecimalInteger.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/Localization.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace sorvi {
namespace {

[[noreturn]] void raise(LibrarySnapshot::ErrorCode code)
{
    const QString description = code == LibrarySnapshot::InvalidCount
        ? localizedStringWithDefault(QStringLiteral("library_snapshot_invalid_count"), std::nullopt,
            QStringLiteral("Missing or invalid library count; keeping issue candidates."))
        : localizedStringWithDefault(QStringLiteral("library_snapshot_incomplete"), std::nullopt,
            QStringLiteral("Incomplete library PID snapshot; keeping issue candidates."));
    throw DomainError(QString::fromLatin1(LibrarySnapshot::ErrorDomain), code, description);
}

} // namespace

bool LibrarySnapshot::isPersistentID(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{16}$"));
    return pattern.match(line).hasMatch();
}

LibrarySnapshot LibrarySnapshot::read(const QString& text)
{
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    const QString prefix = QStringLiteral("COUNT|");
    if (lines.isEmpty() || !lines.first().startsWith(prefix))
        raise(InvalidCount);
    const QString countText = lines.first().mid(prefix.size());
    if (countText.isEmpty())
        raise(InvalidCount);
    const auto count = parseDecimalInteger(countText);
    if (!count || *count < 0)
        raise(InvalidCount);

    // An empty input leaves one empty first line, already refused above; a
    // "COUNT|0" alone has no ID lines at all.
    const QStringList idLines = lines.mid(1);
    LibrarySnapshot snapshot;
    snapshot.count = *count;
    for (const QString& line : idLines)
        snapshot.persistentIDs.insert(line.toUpper());
    if (snapshot.count != idLines.size() || snapshot.count != snapshot.persistentIDs.size())
        raise(Incomplete);
    for (const QString& line : idLines) {
        if (!isPersistentID(line))
            raise(Incomplete);
    }
    return snapshot;
}

std::optional<LibrarySnapshot> LibrarySnapshot::tryRead(const QString& path, bool discard)
{
    if (discard) {
        QFile::remove(path);
        return std::nullopt;
    }
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const auto bytes = readWholeFile(path);
    QFile::remove(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    try {
        return read(text);
    } catch (const DomainError&) {
        return std::nullopt;
    }
}

} // namespace sorvi
