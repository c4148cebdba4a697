#include "support/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavpackfile.h>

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

} // namespace sorvi::test
