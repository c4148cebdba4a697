#pragma once

#include <QJSEngine>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace sorvi::musichost {

class MusicLibraryIndex;
class ScriptHostNatives;

// Runs one JavaScript-for-Automation program against the music library the
// way the system's script tool does: the object model of model.js over the
// index, the bridge subset, the result printed in source form, a failure as
// an "execution error" line.
class ScriptHost
{
public:
    // Opens (and scans) the library on the program's first
    // Application("Music"); throws MusicLibraryIndexError when it cannot.
    using LibraryOpener = std::function<MusicLibraryIndex&()>;

    struct Outcome
    {
        QString printed; // the result as the tool prints it; empty when there is none
        bool hasResult = false;
        QString error; // the "execution error: ..." line when the program failed
        int status = 0;
    };

    explicit ScriptHost(LibraryOpener opener);
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    Outcome run(const QString& program, const QStringList& arguments = {});

private:
    QJSEngine m_engine;
    ScriptHostNatives* m_natives;
    QJSValue m_host;
};

} // namespace sorvi::musichost
