// Lists the library's tracks whose album name or album artist has white
// space the application cleans up (at either end, or a run inside): one
// bulk read per property, a track asked on its own only where its persistent
// ID did not come in bulk (cloud tracks). Needs getLibraryPlaylist,
// bulkValues, textAt and trimText before this text.
(() => {
    const music = Application('Music');
    const tracks = getLibraryPlaylist(music).tracks;
    const count = tracks.length;
    const columns = {};
    for (const property of ['persistentID', 'name', 'artist', 'album', 'albumArtist'])
        columns[property] = bulkValues(tracks, property, count);
    const untidy = (text) => text !== trimText(text) || /\s{2,}|[\t\n\r]/.test(text);
    const found = [];
    for (let index = 0; index < count; index += 1) {
        const album = textAt(columns, tracks, index, 'album');
        const albumArtist = textAt(columns, tracks, index, 'albumArtist');
        if (!untidy(album) && !untidy(albumArtist)) continue;
        let pid = textAt(columns, tracks, index, 'persistentID');
        if (!pid) pid = textAt({}, tracks, index, 'persistentID');
        found.push({
            persistentID: pid,
            name: textAt(columns, tracks, index, 'name'),
            artist: textAt(columns, tracks, index, 'artist'),
            album: album,
            albumArtist: albumArtist,
        });
    }
    return JSON.stringify({ tracks: found });
})();
