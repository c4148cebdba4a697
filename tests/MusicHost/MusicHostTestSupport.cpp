#include "MusicHostTestSupport.h"

#include <QDir>

namespace sorvi::test {

HostedLibrary::HostedLibrary() { QDir().mkpath(musicFolder()); }

musichost::MusicLibraryIndex& HostedLibrary::index()
{
    m_index = std::make_unique<musichost::MusicLibraryIndex>(indexPath(), QStringList{musicFolder()});
    m_index->open();
    m_index->scan();
    m_index->setWriteFault(m_fault);
    m_index->setFileStateReader(m_fileState);
    return *m_index;
}

musichost::ScriptHost::Outcome HostedLibrary::run(const QString& program)
{
    musichost::ScriptHost host([this]() -> musichost::MusicLibraryIndex& { return index(); });
    auto outcome = host.run(program);
    m_index.reset();
    return outcome;
}

} // namespace sorvi::test
