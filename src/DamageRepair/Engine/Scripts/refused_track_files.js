// The file location of each track whose write the Music app refused
// (payload: a list of persistent IDs): among the library's file tracks, as
// text; an empty text for a track without one. A lookup that fails is left
// out.
(() => {
    const music = Application('Music');
    const library = music.libraryPlaylists[0];
    const locations = {};
    for (const pid of Array.isArray(payload) ? payload : []) {
        try {
            const match = library.fileTracks.whose({ persistentID: String(pid) })();
            if (match.length === 0) continue;
            const location = match[0].location();
            locations[pid] = location === null || location === undefined ? '' : location.toString();
        } catch (error) {
            // Skipped.
        }
    }
    return JSON.stringify(locations);
})();
