#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace sorvi::test {

// Small real audio files for tests, made with Debian's encoders (sox, flac,
// lame, oggenc, opusenc, wavpack) from one short tone. MP4 has no encoder
// among them: its file is a minimal audio container written directly.
enum class AudioFormat { Mp3, Mp4, Flac, Ogg, Opus, WavPack };

QList<AudioFormat> allAudioFormats();
QString audioFormatSuffix(AudioFormat format);

// Writes a fresh copy of the format's file at `path`; throws
// std::runtime_error when an encoder is missing or fails.
void makeAudioFile(const QString& path, AudioFormat format);

// The file's tags as TagLib's unified properties (key -> values), read and
// written with TagLib alone: how a test sets up and checks files without the
// code under test.
QMap<QString, QStringList> readFileTags(const QString& path);
void writeFileTags(const QString& path, const QMap<QString, QStringList>& tags);

} // namespace sorvi::test
