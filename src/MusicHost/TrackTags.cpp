#include "MusicHost/TrackTags.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <cmath>

namespace sorvi::musichost {
namespace {

// How a format keeps a number with its count: "3/12" in one field, or the
// count in a field of its own (Vorbis comments).
enum class Family { Id3v2, Mp4, Xiph, Ape, Other };

// A count kept in its own field: the number's key, the count's key, and the
// other count keys seen in the wild (read, and removed on write).
struct NumberPair
{
    const char* numberKey;
    const char* countKey;
    const char* otherCountKey;
};

const NumberPair trackPair{"TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS"};
const NumberPair discPair{"DISCNUMBER", "DISCTOTAL", "TOTALDISCS"};
const NumberPair movementPair{"MOVEMENTNUMBER", "MOVEMENTCOUNT", "MOVEMENTTOTAL"};

struct Mapping
{
    const char* name;
    const char* key; // the unified property key, for text and flags
    const NumberPair* pair; // for numbers with counts
    bool count; // the count half of the pair
};

const std::vector<Mapping>& mappings()
{
    static const std::vector<Mapping> table{
        {"name", "TITLE", nullptr, false},
        {"artist", "ARTIST", nullptr, false},
        {"album", "ALBUM", nullptr, false},
        {"albumArtist", "ALBUMARTIST", nullptr, false},
        {"composer", "COMPOSER", nullptr, false},
        {"sortName", "TITLESORT", nullptr, false},
        {"sortArtist", "ARTISTSORT", nullptr, false},
        {"sortAlbum", "ALBUMSORT", nullptr, false},
        {"sortAlbumArtist", "ALBUMARTISTSORT", nullptr, false},
        {"sortComposer", "COMPOSERSORT", nullptr, false},
        {"work", "WORK", nullptr, false},
        {"movement", "MOVEMENTNAME", nullptr, false},
        {"movementNumber", nullptr, &movementPair, false},
        {"movementCount", nullptr, &movementPair, true},
        {"trackNumber", nullptr, &trackPair, false},
        {"trackCount", nullptr, &trackPair, true},
        {"discNumber", nullptr, &discPair, false},
        {"discCount", nullptr, &discPair, true},
        {"compilation", "COMPILATION", nullptr, false},
        {"genre", "GENRE", nullptr, false},
        {"grouping", "GROUPING", nullptr, false},
        {"comment", "COMMENT", nullptr, false},
        {"bpm", "BPM", nullptr, false},
        {"year", "DATE", nullptr, false},
        {"duration", nullptr, nullptr, false},
    };
    return table;
}

const Mapping& mappingOf(const TagProperty& property)
{
    // In the order of tagProperties(), looked up once.
    static const std::vector<const Mapping*> ordered = [] {
        std::vector<const Mapping*> list;
        for (const TagProperty& each : tagProperties()) {
            for (const Mapping& mapping : mappings()) {
                if (qstrcmp(mapping.name, each.name) == 0)
                    list.push_back(&mapping);
            }
        }
        return list;
    }();
    return *ordered.at(size_t(&property - tagProperties().data()));
}

// The first value of every field present, by its key: one conversion per
// field the file has, not per field the library knows.
using Fields = QHash<QByteArray, QString>;

Fields fieldsOf(const TagLib::PropertyMap& map)
{
    Fields fields;
    for (const auto& [key, values] : map) {
        if (!values.isEmpty())
            fields.insert(
                QByteArray::fromStdString(key.to8Bit(true)), QString::fromStdString(values.front().to8Bit(true)));
    }
    return fields;
}

Family familyOf(TagLib::File* file)
{
    if (dynamic_cast<TagLib::MPEG::File*>(file) || dynamic_cast<TagLib::RIFF::WAV::File*>(file)
        || dynamic_cast<TagLib::RIFF::AIFF::File*>(file))
        return Family::Id3v2;
    if (dynamic_cast<TagLib::MP4::File*>(file))
        return Family::Mp4;
    if (dynamic_cast<TagLib::FLAC::File*>(file) || dynamic_cast<TagLib::Ogg::File*>(file))
        return Family::Xiph;
    if (dynamic_cast<TagLib::WavPack::File*>(file) || dynamic_cast<TagLib::APE::File*>(file)
        || dynamic_cast<TagLib::MPC::File*>(file))
        return Family::Ape;
    return Family::Other;
}

// Whether the pair keeps its count after a slash in the number's field.
bool slashForm(Family family, const NumberPair& pair)
{
    switch (family) {
    case Family::Id3v2:
        return true;
    case Family::Mp4:
    case Family::Ape:
        return &pair != &movementPair;
    case Family::Xiph:
    case Family::Other:
        return false;
    }
    return false;
}

// The APE-tagged formats answer the generic property read with nothing in
// this TagLib; their tag is asked directly.
TagLib::PropertyMap propertiesOf(TagLib::File* file)
{
    TagLib::APE::Tag* ape = nullptr;
    if (auto* wavPack = dynamic_cast<TagLib::WavPack::File*>(file))
        ape = wavPack->APETag(false);
    else if (auto* monkey = dynamic_cast<TagLib::APE::File*>(file))
        ape = monkey->APETag(false);
    else if (auto* musepack = dynamic_cast<TagLib::MPC::File*>(file))
        ape = musepack->APETag(false);
    else
        return file->properties();
    return ape ? ape->properties() : TagLib::PropertyMap();
}

// Vorbis comments name a comment DESCRIPTION as often as COMMENT (some
// encoders write nothing else); read when COMMENT is absent.
const char* const xiphDescriptionKey = "DESCRIPTION";

QString toQString(const TagLib::String& text) { return QString::fromStdString(text.to8Bit(true)); }
TagLib::String toTagString(const QString& text) { return TagLib::String(text.toStdString(), TagLib::String::UTF8); }

QString first(const Fields& fields, const char* key)
{
    return fields.value(QByteArray::fromRawData(key, qstrlen(key)));
}

QString first(const TagLib::PropertyMap& map, const char* key)
{
    const auto it = map.find(TagLib::String(key));
    if (it == map.end() || it->second.isEmpty())
        return {};
    return toQString(it->second.front());
}

// Leading digits only: "3/12" -> 3, " 7 " -> 7, "" -> 0.
int leadingNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype digits = 0;
    while (digits < trimmed.size() && digits < 9 && trimmed.at(digits).isDigit())
        ++digits;
    return digits == 0 ? 0 : trimmed.left(digits).toInt();
}

template <typename Map> std::pair<int, int> readPair(const Map& map, const NumberPair& pair)
{
    const QString number = first(map, pair.numberKey);
    const int slash = number.indexOf(QLatin1Char('/'));
    int count = slash >= 0 ? leadingNumber(number.mid(slash + 1)) : 0;
    if (count == 0)
        count = leadingNumber(first(map, pair.countKey));
    if (count == 0)
        count = leadingNumber(first(map, pair.otherCountKey));
    return {leadingNumber(number), count};
}

QVariant readValue(const Fields& map, const Mapping& mapping, const TagLib::AudioProperties* audio)
{
    const QString name = QLatin1String(mapping.name);
    if (name == QLatin1String("duration"))
        return audio ? audio->lengthInMilliseconds() / 1000.0 : 0.0;
    if (mapping.pair) {
        const auto [number, count] = readPair(map, *mapping.pair);
        return mapping.count ? count : number;
    }
    const QString text = first(map, mapping.key);
    if (name == QLatin1String("compilation"))
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (name == QLatin1String("year"))
        return text.size() >= 4 ? leadingNumber(text.left(4)) : 0;
    if (name == QLatin1String("bpm"))
        return leadingNumber(text);
    return text;
}

void setOrErase(TagLib::PropertyMap& map, const char* key, const QString& text)
{
    map.erase(TagLib::String(key));
    if (!text.isEmpty())
        map.insert(TagLib::String(key), TagLib::StringList(toTagString(text)));
}

void applyValue(TagLib::PropertyMap& map, Family family, const Mapping& mapping, const QVariant& value)
{
    if (mapping.pair) {
        const NumberPair& pair = *mapping.pair;
        auto [number, count] = readPair(map, pair);
        (mapping.count ? count : number) = value.toInt();
        map.erase(TagLib::String(pair.countKey));
        map.erase(TagLib::String(pair.otherCountKey));
        if (slashForm(family, pair)) {
            QString text = count > 0 ? QStringLiteral("%1/%2").arg(number).arg(count)
                                     : (number > 0 ? QString::number(number) : QString());
            setOrErase(map, pair.numberKey, text);
        } else {
            setOrErase(map, pair.numberKey, number > 0 ? QString::number(number) : QString());
            setOrErase(map, pair.countKey, count > 0 ? QString::number(count) : QString());
        }
        return;
    }
    const QString name = QLatin1String(mapping.name);
    if (name == QLatin1String("compilation")) {
        setOrErase(map, mapping.key, value.toBool() ? QStringLiteral("1") : QString());
    } else if (name == QLatin1String("year")) {
        const int year = value.toInt();
        const QString current = first(map, mapping.key);
        // A full date of the same year stays as it is.
        if (year <= 0)
            setOrErase(map, mapping.key, {});
        else if (current.size() < 4 || leadingNumber(current.left(4)) != year)
            setOrErase(map, mapping.key, QString::number(year).rightJustified(4, QLatin1Char('0')));
    } else if (name == QLatin1String("bpm")) {
        setOrErase(map, mapping.key, value.toInt() > 0 ? QString::number(value.toInt()) : QString());
    } else if (name == QLatin1String("comment") && family == Family::Xiph && !map.contains(mapping.key)
        && map.contains(xiphDescriptionKey)) {
        // The comment stays in the field it was read from.
        setOrErase(map, xiphDescriptionKey, value.toString());
    } else {
        setOrErase(map, mapping.key, value.toString());
    }
}

// Survives a rename and nothing else: the stream's properties and every
// field (a retagged file is a new file to the index; the index adds the
// size it already has). Only told apart from the files that vanished in the
// same scan, so a fast hash does, and it costs no read beyond TagLib's own.
QString contentKeyOf(const Fields& fields, const TagLib::AudioProperties* audio)
{
    QStringList keys;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        keys.append(QString::fromLatin1(it.key()) + QLatin1Char('=') + it.value());
    keys.sort();
    const QString stream = audio ? QStringLiteral("%1/%2/%3/%4")
                                       .arg(audio->lengthInMilliseconds())
                                       .arg(audio->bitrate())
                                       .arg(audio->sampleRate())
                                       .arg(audio->channels())
                                 : QString();
    return QStringLiteral("%1:%2").arg(stream).arg(quint64(qHash(keys.join(QChar(0x1e)), 0)), 16, 16, QLatin1Char('0'));
}

// The keys whose values differ between the two maps.
std::vector<TagLib::String> changedKeys(const TagLib::PropertyMap& before, const TagLib::PropertyMap& after)
{
    std::vector<TagLib::String> keys;
    for (const auto& [key, values] : before) {
        const auto now = after.find(key);
        if (now == after.end() || !(now->second == values))
            keys.push_back(key);
    }
    for (const auto& [key, values] : after) {
        Q_UNUSED(values);
        if (!before.contains(key))
            keys.push_back(key);
    }
    return keys;
}

// A frame's reading as properties, which this TagLib keeps protected.
struct FrameProperties : TagLib::ID3v2::Frame
{
    static TagLib::PropertyMap of(const TagLib::ID3v2::Frame& frame)
    {
        return (frame.*(&FrameProperties::asProperties))();
    }
};

// An ID3v2 tag is changed frame by frame: the frames that read as a changed
// key give way to one frame of its new value; every other frame, the tag's
// version and the presence of an ID3v1 tag stay as they were.
bool saveId3v2(TagLib::File* file, const TagLib::PropertyMap& after, const std::vector<TagLib::String>& changed)
{
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file);
    auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file);
    TagLib::ID3v2::Tag* tag = mpeg ? mpeg->ID3v2Tag(true) : wav ? wav->ID3v2Tag() : aiff ? aiff->tag() : nullptr;
    if (!tag)
        return false;
    if (tag->isEmpty()) {
        // A first ID3v2 tag takes every field read (from an ID3v1 tag, say),
        // or those would no longer be read.
        tag->setProperties(after);
    } else {
        for (const TagLib::String& key : changed) {
            TagLib::ID3v2::FrameList replaced;
            for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
                if (FrameProperties::of(*frame).contains(key))
                    replaced.append(frame);
            }
            for (TagLib::ID3v2::Frame* frame : replaced)
                tag->removeFrame(frame, true);
            const auto value = after.find(key);
            if (value != after.end() && !value->second.isEmpty())
                tag->addFrame(TagLib::ID3v2::Frame::createTextualFrame(key, value->second));
        }
    }
    const TagLib::ID3v2::Version version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    if (mpeg) {
        int tags = TagLib::MPEG::File::ID3v2;
        if (mpeg->hasID3v1Tag()) {
            // An ID3v1 tag the file had follows the change; none is added.
            TagLib::ID3v1::Tag* old = mpeg->ID3v1Tag();
            TagLib::PropertyMap fields = old->properties();
            for (const TagLib::String& key : changed) {
                fields.erase(key);
                const auto value = after.find(key);
                if (value != after.end())
                    fields.insert(key, value->second);
            }
            old->setProperties(fields);
            tags |= TagLib::MPEG::File::ID3v1;
        }
        return mpeg->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }
    if (wav)
        return wav->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, version);
    return aiff->save(version);
}

} // namespace

const std::vector<TagProperty>& tagProperties()
{
    static const std::vector<TagProperty> table{
        {"name", "name", TagKind::Text, true},
        {"artist", "artist", TagKind::Text, true},
        {"album", "album", TagKind::Text, true},
        {"albumArtist", "album_artist", TagKind::Text, true},
        {"composer", "composer", TagKind::Text, true},
        {"sortName", "sort_name", TagKind::Text, true},
        {"sortArtist", "sort_artist", TagKind::Text, true},
        {"sortAlbum", "sort_album", TagKind::Text, true},
        {"sortAlbumArtist", "sort_album_artist", TagKind::Text, true},
        {"sortComposer", "sort_composer", TagKind::Text, true},
        {"work", "work", TagKind::Text, true},
        {"movement", "movement", TagKind::Text, true},
        {"movementNumber", "movement_number", TagKind::Number, true},
        {"movementCount", "movement_count", TagKind::Number, true},
        {"trackNumber", "track_number", TagKind::Number, true},
        {"trackCount", "track_count", TagKind::Number, true},
        {"discNumber", "disc_number", TagKind::Number, true},
        {"discCount", "disc_count", TagKind::Number, true},
        {"compilation", "compilation", TagKind::Flag, true},
        {"genre", "genre", TagKind::Text, true},
        {"grouping", "grouping", TagKind::Text, true},
        {"comment", "comment", TagKind::Text, true},
        {"bpm", "bpm", TagKind::Number, true},
        {"year", "year", TagKind::Number, true},
        {"duration", "duration", TagKind::Seconds, false},
    };
    return table;
}

const TagProperty* tagProperty(const QString& name)
{
    for (const TagProperty& property : tagProperties()) {
        if (name == QLatin1String(property.name))
            return &property;
    }
    return nullptr;
}

std::optional<QVariant> coerceTagValue(const TagProperty& property, const QVariant& value)
{
    switch (property.kind) {
    case TagKind::Text:
        if (value.isNull())
            return QVariant(QString());
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value;
    case TagKind::Number: {
        if (value.isNull())
            return QVariant(0);
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || value.typeId() == QMetaType::QString || number < 0 || number > 999999
            || std::floor(number) != number)
            return std::nullopt;
        return QVariant(int(number));
    }
    case TagKind::Flag:
        if (value.typeId() != QMetaType::Bool)
            return std::nullopt;
        return value;
    case TagKind::Seconds:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TrackTags> readTrackTags(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    TagLib::FileRef ref(encoded.constData(), true, TagLib::AudioProperties::Fast);
    if (ref.isNull() || !ref.file()->isValid())
        return std::nullopt;
    TagLib::File* file = ref.file();
    const Family family = familyOf(file);
    Fields fields = fieldsOf(propertiesOf(file));
    if (family == Family::Xiph && !fields.contains("COMMENT") && fields.contains(xiphDescriptionKey))
        fields.insert("COMMENT", fields.value(xiphDescriptionKey));
    TrackTags tags;
    tags.values.reserve(qsizetype(tagProperties().size()));
    for (const TagProperty& property : tagProperties())
        tags.values.append(readValue(fields, mappingOf(property), ref.audioProperties()));
    // Whether the file may be written is asked at write time: permissions
    // change without touching the file's size or time.
    tags.writable = family != Family::Other;
    tags.contentKey = contentKeyOf(fields, ref.audioProperties());
    return tags;
}

std::optional<TagWriteFailure> writeTrackTag(const QString& path, const TagProperty& property, const QVariant& value)
{
    const auto refused = [](const QString& why) { return TagWriteFailure{TagWriteFailure::Cause::Refused, why}; };
    const QByteArray encoded = QFile::encodeName(path);
    TagLib::FileRef ref(encoded.constData(), false);
    if (ref.isNull() || !ref.file()->isValid())
        return refused(QStringLiteral("the file cannot be read"));
    TagLib::File* file = ref.file();
    const Family family = familyOf(file);
    if (family == Family::Other || !property.writable)
        return refused(QStringLiteral("the file cannot be written"));
    if (file->readOnly())
        return TagWriteFailure{
            TagWriteFailure::Cause::Permission, QStringLiteral("the file cannot be opened for writing")};
    const TagLib::PropertyMap before = propertiesOf(file);
    TagLib::PropertyMap after = before;
    applyValue(after, family, mappingOf(property), value);
    const std::vector<TagLib::String> changed = changedKeys(before, after);
    if (changed.empty())
        return std::nullopt;
    if (family == Family::Id3v2)
        return saveId3v2(file, after, changed) ? std::nullopt
                                               : std::optional(refused(QStringLiteral("the file could not be saved")));

    const TagLib::PropertyMap notTaken = file->setProperties(after);
    for (const auto& [key, values] : notTaken) {
        Q_UNUSED(values);
        if (std::find(changed.cbegin(), changed.cend(), key) != changed.cend())
            return refused(QStringLiteral("the format has no field for ") + toQString(key));
    }
    if (!file->save())
        return refused(QStringLiteral("the file could not be saved"));
    return std::nullopt;
}

QVariant TrackTags::value(const QString& name) const
{
    const TagProperty* property = tagProperty(name);
    return property ? values.value(property - tagProperties().data()) : QVariant();
}

QVariantMap TrackTags::toMap() const
{
    QVariantMap map;
    for (size_t i = 0; i < tagProperties().size(); ++i)
        map.insert(QLatin1String(tagProperties()[i].name), values.value(qsizetype(i)));
    return map;
}

bool isAudioFileName(const QString& fileName)
{
    static const QSet<QString> endings{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("m4b"),
        QStringLiteral("mp4"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("oga"),
        QStringLiteral("opus"), QStringLiteral("spx"), QStringLiteral("wv"), QStringLiteral("ape"),
        QStringLiteral("mpc"), QStringLiteral("wav"), QStringLiteral("aif"), QStringLiteral("aiff"),
        QStringLiteral("wma"), QStringLiteral("asf")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && endings.contains(fileName.mid(dot + 1).toLower());
}

} // namespace sorvi::musichost
