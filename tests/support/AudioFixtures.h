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

// A fresh copy of the format's file carrying a full tag in the form other
// programs write it: title, artist, album and album artist, track and disc
// numbers with their counts, year, genre, the comment where encoders put it
// (a TXXX "comment" frame in MP3, DESCRIPTION in Vorbis comments), a
// ReplayGain field, the encoder's name and a front cover picture. MP3 files
// get an ID3v2 tag of the given version (3 or 4), and with withId3v1 an
// ID3v1 tag at their end as well.
void makeTaggedAudioFile(const QString& path, AudioFormat format, int id3v2Version = 4, bool withId3v1 = false);

// Every item of every tag in the file, one entry each, "KEY=value" (KEY as
// the format names the frame, field, atom or item; binary values and
// pictures in hexadecimal), sorted; plus the ID3 tag versions an MP3 holds.
// How a test tells exactly which items a write changed.
QStringList tagInventory(const QString& path);

// The file's audio, whatever its tags: the MPEG frames, the FLAC stream
// information and frames, the Ogg audio packets, the MP4 media data, the
// WavPack blocks. Empty when the format is not known.
QByteArray audioPayload(const QString& path);

} // namespace sorvi::test
