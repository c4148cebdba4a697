#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

// The library's track count and persistent IDs, in output order.
struct LibraryTrackCount
{
    qint64 count = 0;
    QStringList persistentIDs;
};

// Finds the runner scripts among the resources and runs the one library read
// the application needs outside a run: the script tool over
// get_library_tracks.js, under the runner's supervisor.
class ScriptLocator
{
public:
    static constexpr auto ErrorDomain = "SorviMusicGUI.ScriptLocator";
    static constexpr auto ProcessErrorDomain = "SorviMusicGUI.Process";
    static constexpr int MissingPieceCode = 1;
    // A library read of a very large library takes minutes; a child still
    // running after this long is taken as hung and killed.
    static constexpr int DefaultTimeoutMs = 20 * 60 * 1000;

    // Answers the interpreter for Python children, or nothing when there is
    // no usable one. The application installs the runtime resolution at
    // start-up; without one every read fails as a missing runtime.
    using PythonResolver = std::function<std::optional<QString>()>;
    static void setPythonResolver(PythonResolver resolver);

    // Empty when the resource is missing.
    static QString runnerScriptURL();
    static QString supervisorScriptURL();
    // The library read's script, get_library_tracks.js, in the resources'
    // "scripts" folder or at their top.
    static QString libraryTracksScriptURL();

    // Blocks until the child ends (or its time is up); never call it on the
    // main thread. Throws DomainError: code 1 for a missing piece, the exit
    // status for a failed child.
    static LibraryTrackCount countLibraryTracks(bool strict, int timeoutMs = DefaultTimeoutMs);

    // The lenient reading of a successful child's output.
    static LibraryTrackCount readLenient(const QString& text);

    // Non-empty lines, split at every Unicode line break (CR LF is one).
    static QStringList splitLines(const QString& text);
};

} // namespace sorvi
