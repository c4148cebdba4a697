// The records of the library tracks from batchStart up to batchEnd, which is
// also the number of tracks the caller counted. Fails rather than answer a
// mix of two library states: the count, the persistent IDs and their order
// must be the same after the read as before it.
(() => {
    const music = Application('Music');
    const tracks = getLibraryPlaylist(music).tracks;
    const count = tracks.length;
    if (count !== expectedCount) throw new Error('Music library changed before repair scan');

    const columns = readTrackColumns(tracks, count);
    const records = [];
    const stop = Math.min(batchEnd, count);
    for (let index = batchStart; index < stop; index += 1) {
        records.push(trackRecord(columns, tracks, index, textAt(columns, tracks, index, 'persistentID')));
    }

    if (tracks.length !== count) throw new Error('Music library changed during repair scan');
    const pidsNow = { persistentID: bulkValues(tracks, 'persistentID', count) };
    records.forEach((record, offset) => {
        const pidNow = textAt(pidsNow, tracks, batchStart + offset, 'persistentID');
        if (!record.pid || record.pid !== pidNow) throw new Error('Music library order changed during repair scan');
    });
    return JSON.stringify(records);
})();
