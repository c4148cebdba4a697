// Reads every library track with the properties a regroup compares, plus
// the current selection. Values are paired by position only inside complete
// bulk columns; otherwise each track is read through its database ID.
(function () {
    const PROPERTIES = ['name', 'artist', 'album', 'albumArtist', 'composer', 'sortName', 'sortArtist', 'sortAlbum',
        'sortAlbumArtist', 'sortComposer', 'compilation', 'discNumber', 'trackNumber', 'discCount', 'trackCount',
        'duration', 'year'];
    const text = (value) => (value === null || value === undefined ? '' : String(value));
    const isStableID = (value) => typeof value === 'number' && Number.isInteger(value) && value > 0;

    const Music = Application('Music');
    if (!Music.running()) throw new Error('Music is not running. Open Music and try again.');
    if (Music.libraryPlaylists.length < 1) throw new Error('Music library is unavailable.');
    const library = Music.libraryPlaylists[0];
    const libraryID = text(library.persistentID());
    const selectedPIDs = Music.selection().map((track) => text(track.persistentID()).trim().toUpperCase());

    const tracks = library.tracks;
    const count = tracks.length;
    const column = (property) => {
        try {
            const values = tracks[property]();
            return Array.isArray(values) ? values : [];
        } catch (error) {
            return [];
        }
    };
    const pidColumn = column('persistentID');
    const columns = PROPERTIES.map(column);
    const complete = pidColumn.length === count && columns.every((values) => values.length === count)
        && pidColumn.every((pid) => text(pid).trim() !== '');

    let idColumn = [];
    if (!complete) {
        idColumn = column('id');
        if (!(idColumn.length === count && idColumn.every(isStableID))) idColumn = null;
    }

    const records = [];
    for (let i = 0; i < count; i += 1) {
        const fields = {};
        let pid;
        if (complete) {
            pid = text(pidColumn[i]).trim().toUpperCase();
            PROPERTIES.forEach((property, p) => {
                fields[property] = text(columns[p][i]);
            });
        } else {
            let id = null;
            if (idColumn) {
                id = idColumn[i];
            } else {
                try {
                    id = tracks[i].id();
                } catch (error) {
                    id = null;
                }
            }
            if (!isStableID(id)) throw new Error('Missing stable Music track ID.');
            const track = tracks.byId(id);
            PROPERTIES.forEach((property) => {
                fields[property] = text(track[property]());
            });
            pid = text(track.persistentID()).trim().toUpperCase();
            if (pid === '' || (fields.compilation !== 'true' && fields.compilation !== 'false')) {
                throw new Error('Incomplete track snapshot.');
            }
        }
        records.push({ pid: pid, fields: fields });
    }

    // A dictionary, not a Set: a Set searches its entries one by one in
    // some engines.
    const seen = Object.create(null);
    for (const record of records) {
        if (record.pid === '' || (record.fields.compilation !== 'true' && record.fields.compilation !== 'false')) {
            throw new Error('Incomplete library snapshot.');
        }
        if (record.pid in seen) throw new Error('Duplicate library PID.');
        seen[record.pid] = true;
    }
    if (tracks.length !== count) throw new Error('Library changed during regroup planning. Try again.');
    return JSON.stringify({ libraryID: libraryID, selectedPIDs: selectedPIDs, tracks: records });
})();
