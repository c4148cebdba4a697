#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace sorvi {

namespace platform {
class DropPasteboard;
}

// What a drag from the Music app (or a store link from elsewhere) carried:
// the persistent IDs, store track IDs and store song URLs found anywhere in
// it, and what kind of drag it was. Pure functions of the pasteboard.
struct MusicTrackDropPayload
{
    QStringList pasteboardTypes;
    QStringList persistentIDs; // upper case, unique, sorted
    QStringList trackIDs; // digits, unique, sorted
    QStringList storeURLs; // unique, sorted
    bool containsMusicMetadataType = false;
    bool containsMusicMarkerType = false;
    // Nothing was found and every item is an album reference of the Music
    // app; the runner's capture mode resolves its tracks.
    bool isNativeAlbumDrop = false;

    friend bool operator==(const MusicTrackDropPayload&, const MusicTrackDropPayload&) = default;

    // Reads only the type list: it runs while the drag moves.
    static bool isEligible(const platform::DropPasteboard& pasteboard);
    static MusicTrackDropPayload parse(const platform::DropPasteboard& pasteboard);

    static const QStringList& musicMetadataPasteboardTypes();
    static const QStringList& musicMarkerPasteboardTypes();
    static const QStringList& genericTextPasteboardTypes();
    static const QStringList& eligibleGenericPasteboardTypes();
    // The types a drop view accepts.
    static QStringList registeredDragTypes();
};

// The store song URL in a text, or nothing.
std::optional<QString> normalizeStoreURL(const QString& text);
// The store track ID of a URL text, or nothing.
std::optional<QString> storeTrackID(const QString& text);

// The steps of parsing, shared with the fuzz driver.
namespace drop {

struct Findings
{
    QSet<QString> persistentIDs;
    QSet<QString> trackIDs;
    QSet<QString> storeURLs;
};

void scanDropText(const QString& text, Findings& findings);
// Candidate texts of a property-list value (data is read as a property
// list where it is one).
QStringList collectDropStrings(const QVariant& value);
QStringList flattenPropertyListStrings(const QVariant& value);
// The data as UTF-8, UTF-16 little-endian and UTF-16 big-endian text, each
// that decodes and is not blank, trimmed, without repeats.
QStringList decodeDropTexts(const QByteArray& data);
// The links a text holds, as absolute URL texts.
QStringList detectLinks(const QString& text);

} // namespace drop

} // namespace sorvi
