// The Music app's user playlists (smart ones too), in the app's order, as a
// JSON list of {"id", "name"}.
(() => {
    const Music = Application("Music");
    if (!Music.running()) throw new Error("Music is not running");
    const playlists = Music.playlists;
    const ids = playlists.persistentID();
    const names = playlists.name();
    const classes = playlists.class();
    let kinds;
    try {
        kinds = playlists.specialKind();
    } catch (error) {
        kinds = [];
    }
    const kept = [];
    for (let i = 0; i < ids.length; i += 1) {
        const kind = kinds[i] === null || kinds[i] === undefined ? "none" : String(kinds[i]);
        if (String(classes[i]) !== "userPlaylist" || kind !== "none") continue;
        kept.push({
            id: String(ids[i]).trim().toUpperCase(),
            name: names[i] === null || names[i] === undefined ? "" : String(names[i]),
        });
    }
    return JSON.stringify(kept);
})();
