// The current metadata of the tracks the rollback journal names (payload
// "pids"), and of tracks whose fingerprint matches one of payload
// "fingerprints" (tracks that came back under a new persistent ID). The
// whole library is read in bulk; only matches leave the script.
(() => {
    const music = Application('Music');
    const listOf = (value) => (Array.isArray(value) ? value : []);
    // Dictionaries, not Sets: a Set searches its entries one by one in some
    // engines, and each is asked once per library track.
    const dictionary = (keys) => {
        const entries = Object.create(null);
        for (const key of keys) entries[key] = true;
        return entries;
    };
    const targets = dictionary(
        listOf(payload.pids).map((pid) => trimText(String(pid)).toUpperCase()).filter((pid) => pid.length > 0)
    );
    const fingerprintList = listOf(payload.fingerprints).map((fingerprint) => String(fingerprint));
    const fingerprints = dictionary(fingerprintList);

    const tracks = getLibraryPlaylist(music).tracks;
    const count = tracks.length;
    const columns = readTrackColumns(tracks, count);
    const records = [];
    for (let index = 0; index < count; index += 1) {
        const pid = trimText(textAt(columns, tracks, index, 'persistentID'));
        if (!pid) continue;
        if (!(pid.toUpperCase() in targets)) {
            if (fingerprintList.length === 0) continue;
            if (!(trackFingerprint(columns, tracks, index) in fingerprints)) continue;
        }
        records.push(trackRecord(columns, tracks, index, pid));
    }
    return JSON.stringify(records);
})();
