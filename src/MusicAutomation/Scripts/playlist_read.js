// One playlist's tracks that are in the library, in playlist order, as JSON
// {"id", "name", "pids", "total"}. The target ID is inserted as a JSON string.
(() => {
    const Music = Application("Music");
    if (!Music.running()) throw new Error("Music is not running");
    const target = __PLAYLIST_ID__;
    const normalise = (value) => String(value).trim().toUpperCase();
    const ids = Music.playlists.persistentID().map(normalise);
    const index = ids.indexOf(target);
    if (index < 0) throw new Error("The playlist no longer exists");
    const playlist = Music.playlists[index];
    if (normalise(playlist.persistentID()) !== target) throw new Error("Music playlists changed while reading");
    const pids = (playlist.tracks.persistentID() || []).map(normalise);
    // A dictionary, not a Set: a Set searches its entries one by one in some
    // engines, which makes this quadratic in the library's size.
    const library = Object.create(null);
    for (const pid of Music.libraryPlaylists[0].tracks.persistentID() || []) library[normalise(pid)] = true;
    const name = playlist.name();
    return JSON.stringify({
        id: target,
        name: name === null || name === undefined ? "" : String(name),
        pids: pids.filter((pid) => pid in library),
        total: pids.length,
    });
})();
