// The music library's track count and the persistent ID of every track, one
// per line after a "COUNT|" line: the library read of the check for new
// tracks before an automatic run and of the repair window's cleanup. Run by
// the script tool (-l JavaScript) under the runner's supervisor.
(() => {
    const ids = Application('Music').libraryPlaylists[0].tracks.persistentID();
    return [`COUNT|${ids.length}`].concat(ids).join('\n');
})();
