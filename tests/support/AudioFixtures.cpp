#include "support/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <stdexcept>

namespace sorvi::test {
namespace {

void run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 failed: %2 %3")
                                     .arg(program, process.errorString(), QString::fromUtf8(process.readAll()))
                                     .toStdString());
}

QByteArray box(const char* type, const QByteArray& payload)
{
    QByteArray size(4, '\0');
    qToBigEndian<quint32>(quint32(8 + payload.size()), size.data());
    return size + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char* type, const QByteArray& payload) { return box(type, QByteArray(4, '\0') + payload); }

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// ftyp, then moov with one sound track (300 ms at 44.1 kHz, AAC-LC in its
// sample description, no samples), then an empty mdat.
QByteArray minimalMp4()
{
    const QByteArray matrix
        = be32(0x10000) + be32(0) + be32(0) + be32(0) + be32(0x10000) + be32(0) + be32(0) + be32(0) + be32(0x40000000);
    const QByteArray mvhd = fullBox("mvhd",
        be32(0) + be32(0) + be32(1000) + be32(300) + be32(0x10000) + be16(0x100) + QByteArray(10, '\0') + matrix
            + QByteArray(24, '\0') + be32(2));
    const QByteArray tkhd = box("tkhd",
        be32(7) + be32(0) + be32(0) + be32(1) + be32(0) + be32(300) + QByteArray(8, '\0') + be16(0) + be16(0)
            + be16(0x100) + be16(0) + matrix + be32(0) + be32(0));
    const QByteArray mdhd = fullBox("mdhd", be32(0) + be32(0) + be32(44100) + be32(13230) + be16(0x55c4) + be16(0));
    const QByteArray hdlr
        = fullBox("hdlr", be32(0) + QByteArray("soun") + QByteArray(12, '\0') + QByteArray("SoundHandler", 13));
    const QByteArray esds
        = fullBox("esds", QByteArray::fromHex("0319000100041140150000000001f4000001f40005021208060102"));
    const QByteArray mp4a = box("mp4a",
        QByteArray(6, '\0') + be16(1) + QByteArray(8, '\0') + be16(1) + be16(16) + be16(0) + be16(0)
            + be32(44100u << 16) + esds);
    const QByteArray stbl = box("stbl",
        fullBox("stsd", be32(1) + mp4a) + fullBox("stts", be32(0)) + fullBox("stsc", be32(0))
            + fullBox("stsz", be32(0) + be32(0)) + fullBox("stco", be32(0)));
    const QByteArray minf = box("minf", fullBox("smhd", be32(0)) + stbl);
    const QByteArray trak = box("trak", tkhd + box("mdia", mdhd + hdlr + minf));
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + be32(0) + QByteArray("M4A mp42isom"));
    return ftyp + box("moov", mvhd + trak) + box("mdat", QByteArray(64, '\0'));
}

// Each format is encoded once per test process and copied from then on.
QString templateFile(AudioFormat format)
{
    static QMutex mutex;
    static QTemporaryDir folder;
    QMutexLocker lock(&mutex);
    const QString wav = folder.filePath(QStringLiteral("tone.wav"));
    const QString target = folder.filePath(QStringLiteral("tone.") + audioFormatSuffix(format));
    if (QFile::exists(target))
        return target;
    if (!QFile::exists(wav))
        run(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-b"),
                QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-c"),
                QStringLiteral("1"), wav, QStringLiteral("synth"), QStringLiteral("0.3"), QStringLiteral("sine"),
                QStringLiteral("440")});
    switch (format) {
    case AudioFormat::Mp3:
        run(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, target});
        break;
    case AudioFormat::Mp4: {
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(minimalMp4()) < 0)
            throw std::runtime_error("the MP4 file could not be written");
        break;
    }
    case AudioFormat::Flac:
        run(QStringLiteral("flac"), {QStringLiteral("-s"), wav, QStringLiteral("-o"), target});
        break;
    case AudioFormat::Ogg:
        run(QStringLiteral("oggenc"), {QStringLiteral("-Q"), wav, QStringLiteral("-o"), target});
        break;
    case AudioFormat::Opus:
        run(QStringLiteral("opusenc"), {QStringLiteral("--quiet"), wav, target});
        break;
    case AudioFormat::WavPack:
        run(QStringLiteral("wavpack"), {QStringLiteral("-q"), wav, QStringLiteral("-o"), target});
        break;
    }
    return target;
}

TagLib::String tagString(const QString& text) { return TagLib::String(text.toStdString(), TagLib::String::UTF8); }
QString fromTagString(const TagLib::String& text) { return QString::fromStdString(text.to8Bit(true)); }
QString hex(const TagLib::ByteVector& bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), int(bytes.size())).toHex());
}

// Not a real image: tags carry the bytes as they are.
TagLib::ByteVector coverBytes()
{
    const QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray("sorvi test cover");
    return TagLib::ByteVector(bytes.constData(), uint(bytes.size()));
}

// The fields of a full Vorbis comment, as encoders write them.
void fillXiph(TagLib::Ogg::XiphComment* comment)
{
    const QList<std::pair<const char*, QString>> fields{{"TITLE", QStringLiteral("Title")},
        {"ARTIST", QStringLiteral("Artist")}, {"ALBUM", QStringLiteral("Album")},
        {"ALBUMARTIST", QStringLiteral("Album Artist")}, {"TRACKNUMBER", QStringLiteral("3")},
        {"TRACKTOTAL", QStringLiteral("12")}, {"DISCNUMBER", QStringLiteral("1")}, {"DISCTOTAL", QStringLiteral("2")},
        {"DATE", QStringLiteral("2001")}, {"GENRE", QStringLiteral("Rock")},
        {"DESCRIPTION", QStringLiteral("generated")}, {"REPLAYGAIN_TRACK_GAIN", QStringLiteral("-6.50 dB")},
        {"ENCODER", QStringLiteral("Lavf60.3.100")}};
    for (const auto& [key, value] : fields)
        comment->addField(key, tagString(value), false);
}

TagLib::FLAC::Picture* coverPicture()
{
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/png");
    picture->setDescription("cover");
    picture->setData(coverBytes());
    return picture;
}

quint32 bigEndian32(const QByteArray& bytes, qsizetype at) { return qFromBigEndian<quint32>(bytes.constData() + at); }
quint32 littleEndian32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The packets of the first logical stream of an Ogg file, in order.
QList<QByteArray> oggPackets(const QByteArray& bytes)
{
    QList<QByteArray> packets;
    QByteArray current;
    qsizetype at = 0;
    while (at + 27 <= bytes.size() && bytes.mid(at, 4) == "OggS") {
        const int segments = quint8(bytes.at(at + 26));
        qsizetype payload = at + 27 + segments;
        for (int i = 0; i < segments; ++i) {
            const int lacing = quint8(bytes.at(at + 27 + i));
            current += bytes.mid(payload, lacing);
            payload += lacing;
            if (lacing < 255) {
                packets.append(current);
                current.clear();
            }
        }
        at = payload;
    }
    return packets;
}

} // namespace

QList<AudioFormat> allAudioFormats()
{
    return {AudioFormat::Mp3, AudioFormat::Mp4, AudioFormat::Flac, AudioFormat::Ogg, AudioFormat::Opus,
        AudioFormat::WavPack};
}

QString audioFormatSuffix(AudioFormat format)
{
    switch (format) {
    case AudioFormat::Mp3:
        return QStringLiteral("mp3");
    case AudioFormat::Mp4:
        return QStringLiteral("m4a");
    case AudioFormat::Flac:
        return QStringLiteral("flac");
    case AudioFormat::Ogg:
        return QStringLiteral("ogg");
    case AudioFormat::Opus:
        return QStringLiteral("opus");
    case AudioFormat::WavPack:
        return QStringLiteral("wv");
    }
    return {};
}

void makeAudioFile(const QString& path, AudioFormat format)
{
    const QString source = templateFile(format);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    if (!QFile::copy(source, path))
        throw std::runtime_error("the audio fixture could not be copied");
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

QMap<QString, QStringList> readFileTags(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::PropertyMap properties;
    // TagLib's generic read answers nothing for APE tags; the tag is asked.
    if (path.endsWith(QLatin1String(".wv"))) {
        TagLib::WavPack::File wavPack(name.constData(), false);
        if (wavPack.APETag())
            properties = wavPack.APETag()->properties();
    } else {
        TagLib::FileRef file(name.constData(), false);
        if (!file.isNull())
            properties = file.file()->properties();
    }
    QMap<QString, QStringList> tags;
    for (const auto& [key, values] : properties) {
        QStringList texts;
        for (const TagLib::String& value : values)
            texts.append(QString::fromStdString(value.to8Bit(true)));
        tags.insert(QString::fromStdString(key.to8Bit(true)), texts);
    }
    return tags;
}

void writeFileTags(const QString& path, const QMap<QString, QStringList>& tags)
{
    TagLib::PropertyMap properties;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        TagLib::StringList values;
        for (const QString& value : it.value())
            values.append(tagString(value));
        properties.insert(tagString(it.key()), values);
    }
    TagLib::FileRef file(QFile::encodeName(path).constData(), false);
    if (file.isNull())
        throw std::runtime_error("TagLib cannot open the fixture");
    file.file()->setProperties(properties);
    if (!file.save())
        throw std::runtime_error("TagLib cannot save the fixture");
}

void makeTaggedAudioFile(const QString& path, AudioFormat format, int id3v2Version, bool withId3v1)
{
    makeAudioFile(path, format);
    const QByteArray name = QFile::encodeName(path);
    bool saved = false;
    switch (format) {
    case AudioFormat::Mp3: {
        TagLib::MPEG::File file(name.constData(), false);
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        const QList<std::pair<const char*, QString>> texts{{"TIT2", QStringLiteral("Title")},
            {"TPE1", QStringLiteral("Artist")}, {"TALB", QStringLiteral("Album")},
            {"TPE2", QStringLiteral("Album Artist")}, {"TRCK", QStringLiteral("3/12")}, {"TPOS", QStringLiteral("1/2")},
            {"TDRC", QStringLiteral("2001")}, {"TCON", QStringLiteral("Rock")},
            {"TSSE", QStringLiteral("Lavf60.3.100")}};
        for (const auto& [id, value] : texts) {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
            frame->setText(tagString(value));
            tag->addFrame(frame);
        }
        for (const auto& [description, value] :
            QList<std::pair<QString, QString>>{{QStringLiteral("comment"), QStringLiteral("generated")},
                {QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-6.50 dB")}}) {
            auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
            frame->setDescription(tagString(description));
            frame->setText(tagString(value));
            tag->addFrame(frame);
        }
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setMimeType("image/png");
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setDescription("cover");
        picture->setPicture(coverBytes());
        tag->addFrame(picture);
        int tags = TagLib::MPEG::File::ID3v2;
        if (withId3v1) {
            TagLib::ID3v1::Tag* old = file.ID3v1Tag(true);
            old->setTitle("Title");
            old->setArtist("Artist");
            old->setAlbum("Album");
            old->setYear(2001);
            old->setTrack(3);
            old->setGenre("Rock");
            tags |= TagLib::MPEG::File::ID3v1;
        }
        saved = file.save(tags, TagLib::File::StripOthers, id3v2Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
            TagLib::File::DoNotDuplicate);
        break;
    }
    case AudioFormat::Flac: {
        TagLib::FLAC::File file(name.constData(), false);
        fillXiph(file.xiphComment(true));
        file.addPicture(coverPicture());
        saved = file.save();
        break;
    }
    case AudioFormat::Ogg: {
        TagLib::Ogg::Vorbis::File file(name.constData(), false);
        fillXiph(file.tag());
        file.tag()->addPicture(coverPicture());
        saved = file.save();
        break;
    }
    case AudioFormat::Opus: {
        TagLib::Ogg::Opus::File file(name.constData(), false);
        fillXiph(file.tag());
        file.tag()->addPicture(coverPicture());
        saved = file.save();
        break;
    }
    case AudioFormat::Mp4: {
        TagLib::MP4::File file(name.constData(), false);
        TagLib::MP4::Tag* tag = file.tag();
        const QList<std::pair<const char*, QString>> texts{{"\251nam", QStringLiteral("Title")},
            {"\251ART", QStringLiteral("Artist")}, {"\251alb", QStringLiteral("Album")},
            {"aART", QStringLiteral("Album Artist")}, {"\251day", QStringLiteral("2001")},
            {"\251gen", QStringLiteral("Rock")}, {"\251cmt", QStringLiteral("generated")},
            {"\251too", QStringLiteral("Lavf60.3.100")},
            {"----:com.apple.iTunes:replaygain_track_gain", QStringLiteral("-6.50 dB")}};
        for (const auto& [key, value] : texts)
            tag->setItem(key, TagLib::StringList(tagString(value)));
        tag->setItem("trkn", TagLib::MP4::Item(3, 12));
        tag->setItem("disk", TagLib::MP4::Item(1, 2));
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, coverBytes()));
        tag->setItem("covr", covers);
        saved = file.save();
        break;
    }
    case AudioFormat::WavPack: {
        TagLib::WavPack::File file(name.constData(), false);
        TagLib::APE::Tag* tag = file.APETag(true);
        const QList<std::pair<const char*, QString>> texts{{"Title", QStringLiteral("Title")},
            {"Artist", QStringLiteral("Artist")}, {"Album", QStringLiteral("Album")},
            {"Album Artist", QStringLiteral("Album Artist")}, {"Track", QStringLiteral("3/12")},
            {"Disc", QStringLiteral("1/2")}, {"Year", QStringLiteral("2001")}, {"Genre", QStringLiteral("Rock")},
            {"Comment", QStringLiteral("generated")}, {"REPLAYGAIN_TRACK_GAIN", QStringLiteral("-6.50 dB")},
            {"Encoder", QStringLiteral("Lavf60.3.100")}};
        for (const auto& [key, value] : texts)
            tag->addValue(key, tagString(value));
        tag->setData("Cover Art (Front)", TagLib::ByteVector("cover.png", 10) + coverBytes());
        saved = file.save();
        break;
    }
    }
    if (!saved)
        throw std::runtime_error("TagLib cannot save the tagged fixture");
}

QStringList tagInventory(const QString& path)
{
    QStringList items;
    const QByteArray name = QFile::encodeName(path);
    const QString suffix = QFileInfo(path).suffix().toLower();
    const auto add = [&](const QString& key, const QString& value) { items.append(key + QLatin1Char('=') + value); };
    const auto xiph = [&](TagLib::Ogg::XiphComment* comment) {
        if (!comment)
            return;
        add(QStringLiteral("VENDOR"), fromTagString(comment->vendorID()));
        for (const auto& [key, values] : comment->fieldListMap()) {
            for (const TagLib::String& value : values)
                add(fromTagString(key), fromTagString(value));
        }
        for (TagLib::FLAC::Picture* picture : comment->pictureList())
            add(QStringLiteral("PICTURE"), hex(picture->render()));
    };
    if (suffix == QLatin1String("mp3")) {
        TagLib::MPEG::File file(name.constData(), false);
        if (file.hasID3v2Tag()) {
            add(QStringLiteral("ID3v2 version"), QString::number(file.ID3v2Tag()->header()->majorVersion()));
            for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList()) {
                // Frames that may come more than once are told apart by their description.
                QString key = QString::fromLatin1(frame->frameID().data(), int(frame->frameID().size()));
                if (const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame))
                    key += QLatin1Char(':') + fromTagString(user->description());
                else if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame))
                    key += QLatin1Char(':') + fromTagString(comment->description());
                add(key, hex(frame->render()));
            }
        }
        if (file.hasID3v1Tag()) {
            for (const auto& [key, values] : file.ID3v1Tag()->properties())
                add(QStringLiteral("ID3v1 ") + fromTagString(key), fromTagString(values.toString("\x1f")));
        }
    } else if (suffix == QLatin1String("flac")) {
        TagLib::FLAC::File file(name.constData(), false);
        xiph(file.xiphComment());
        for (TagLib::FLAC::Picture* picture : file.pictureList())
            add(QStringLiteral("PICTURE BLOCK"), hex(picture->render()));
    } else if (suffix == QLatin1String("ogg")) {
        TagLib::Ogg::Vorbis::File file(name.constData(), false);
        xiph(file.tag());
    } else if (suffix == QLatin1String("opus")) {
        TagLib::Ogg::Opus::File file(name.constData(), false);
        xiph(file.tag());
    } else if (suffix == QLatin1String("m4a")) {
        TagLib::MP4::File file(name.constData(), false);
        for (const auto& [key, item] : file.tag()->itemMap()) {
            // An item keeps one kind of value; the others read as empty.
            QStringList parts{fromTagString(item.toStringList().toString("\x1f")), QString::number(item.toInt()),
                QStringLiteral("%1/%2").arg(item.toIntPair().first).arg(item.toIntPair().second),
                QString::number(item.toBool()), QString::number(item.atomDataType())};
            for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList())
                parts.append(QString::number(cover.format()) + QLatin1Char(':') + hex(cover.data()));
            for (const TagLib::ByteVector& bytes : item.toByteVectorList())
                parts.append(hex(bytes));
            add(fromTagString(key), parts.join(QLatin1Char('|')));
        }
    } else if (suffix == QLatin1String("wv")) {
        TagLib::WavPack::File file(name.constData(), false);
        if (TagLib::APE::Tag* tag = file.APETag()) {
            for (const auto& [key, item] : tag->itemListMap())
                add(fromTagString(item.key()),
                    item.type() == TagLib::APE::Item::Binary ? hex(item.binaryData())
                                                             : fromTagString(item.values().toString("\x1f")));
        }
    }
    items.sort();
    return items;
}

QByteArray audioPayload(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp3")) {
        qsizetype start = 0;
        if (bytes.startsWith("ID3") && bytes.size() >= 10) {
            qsizetype size = 0;
            for (int i = 6; i < 10; ++i)
                size = (size << 7) | (quint8(bytes.at(i)) & 0x7f);
            start = 10 + size + ((quint8(bytes.at(5)) & 0x10) ? 10 : 0);
        }
        qsizetype end = bytes.size();
        if (end - start >= 128 && bytes.mid(end - 128, 3) == "TAG")
            end -= 128;
        return bytes.mid(start, end - start);
    }
    if (suffix == QLatin1String("flac")) {
        if (!bytes.startsWith("fLaC"))
            return {};
        QByteArray payload;
        qsizetype at = 4;
        for (bool last = false; !last && at + 4 <= bytes.size();) {
            const quint8 header = quint8(bytes.at(at));
            last = header & 0x80;
            const qsizetype length = bigEndian32(bytes, at) & 0xffffff;
            if ((header & 0x7f) == 0)
                payload += bytes.mid(at + 4, length);
            at += 4 + length;
        }
        return payload + bytes.mid(at);
    }
    if (suffix == QLatin1String("ogg") || suffix == QLatin1String("opus")) {
        const QList<QByteArray> packets = oggPackets(bytes);
        QByteArray payload;
        // Vorbis has three header packets, Opus two.
        for (qsizetype i = suffix == QLatin1String("ogg") ? 3 : 2; i < packets.size(); ++i)
            payload += QByteArray::number(packets.at(i).size()) + ':' + packets.at(i);
        return payload;
    }
    if (suffix == QLatin1String("m4a")) {
        QByteArray payload;
        for (qsizetype at = 0; at + 8 <= bytes.size();) {
            qsizetype size = bigEndian32(bytes, at);
            qsizetype header = 8;
            if (size == 1 && at + 16 <= bytes.size()) {
                size = qsizetype(qFromBigEndian<quint64>(bytes.constData() + at + 8));
                header = 16;
            } else if (size == 0) {
                size = bytes.size() - at;
            }
            if (size < header)
                break;
            if (bytes.mid(at + 4, 4) == "mdat")
                payload += bytes.mid(at + header, size - header);
            at += size;
        }
        return payload;
    }
    if (suffix == QLatin1String("wv")) {
        qsizetype end = bytes.size();
        if (end >= 128 && bytes.mid(end - 128, 3) == "TAG")
            end -= 128;
        if (end >= 32 && bytes.mid(end - 32, 8) == "APETAGEX") {
            const qsizetype size = littleEndian32(bytes, end - 32 + 12);
            const bool hasHeader = littleEndian32(bytes, end - 32 + 20) & 0x80000000u;
            end -= size + (hasHeader ? 32 : 0);
        }
        return bytes.left(std::max<qsizetype>(end, 0));
    }
    return {};
}

} // namespace sorvi::test
