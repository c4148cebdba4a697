// The current metadata of the tracks the rollback journal names (payload
// "pids"), and of tracks whose fingerprint matches one of payload
// "fingerprints" (tracks that came back under a new persistent ID). The
// whole library is read in bulk; only matches leave the script.
(() => {
    const music = Application('Music');
    const listOf = (value) => (Array.isArray(value) ? value : []);
    const targets = new Set(
        listOf(payload.pids).map((pid) => trimText(String(pid)).toUpperCase()).filter((pid) => pid.length > 0)
    );
    const fingerprints = new Set(listOf(payload.fingerprints).map((fingerprint) => String(fingerprint)));

    const tracks = getLibraryPlaylist(music).tracks;
    const count = tracks.length;
    const columns = readTrackColumns(tracks, count);
    const records = [];
    for (let index = 0; index < count; index += 1) {
        const pid = trimText(textAt(columns, tracks, index, 'persistentID'));
        if (!pid) continue;
        if (!targets.has(pid.toUpperCase())) {
            if (fingerprints.size === 0) continue;
            if (!fingerprints.has(trackFingerprint(columns, tracks, index))) continue;
        }
        records.push(trackRecord(columns, tracks, index, pid));
    }
    return JSON.stringify(records);
})();
