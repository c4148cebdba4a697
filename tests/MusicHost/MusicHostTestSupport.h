#pragma once

#include "MusicHost/MusicLibraryIndex.h"
#include "MusicHost/ScriptHost.h"

#include <QTemporaryDir>

#include <memory>

namespace sorvi::test {

// A music folder and an index of it in a private folder, with a script host
// over them that opens and scans the index at a program's first
// Application("Music"), as the host program does.
class HostedLibrary
{
public:
    HostedLibrary();
    QString musicFolder() const { return m_root.filePath(QStringLiteral("music")); }
    QString indexPath() const { return m_root.filePath(QStringLiteral("index/Library.musicdb")); }
    QString file(const QString& name) const { return musicFolder() + QLatin1Char('/') + name; }

    musichost::MusicLibraryIndex& index();
    // A fresh host (and index connection) for each program, as each run of
    // the host program is.
    musichost::ScriptHost::Outcome run(const QString& program);
    void setWriteFault(musichost::MusicLibraryIndex::WriteFault fault) { m_fault = std::move(fault); }
    // Root writes any file; a test says which files are read-only or locked.
    void setFileState(musichost::MusicLibraryIndex::FileStateReader reader) { m_fileState = std::move(reader); }

private:
    QTemporaryDir m_root;
    std::unique_ptr<musichost::MusicLibraryIndex> m_index;
    musichost::MusicLibraryIndex::WriteFault m_fault;
    musichost::MusicLibraryIndex::FileStateReader m_fileState;
};

} // namespace sorvi::test
