// Replaces the album (and, where given, the album artist) of one batch of
// tracks (payload: quarantine, playlistName, items), after adding each to the
// backup playlist when asked, and answers the counts with a "before" and
// "after" snapshot of every changed track. A track that already reads as its
// target is left alone: no entry, no backup, not counted, so repeating a
// repair leaves the journal's last write as it was. Needs trimText and
// getLibraryPlaylist before this text.
(() => {
    const music = Application('Music');
    const library = getLibraryPlaylist(music);
    const quarantine = payload.quarantine === true;
    const items = Array.isArray(payload.items) ? payload.items : [];
    const result = {
        repaired: 0, quarantined: 0, missing: 0, failed: 0,
        // Named once the backup playlist is taken: a batch that changes
        // nothing makes none.
        playlistName: '',
        repairedPids: [], rollbackEntries: [],
    };

    function safeText(value) {
        if (value === null || value === undefined || typeof value === 'function') return '';
        try {
            return String(value);
        } catch (error) {
            return '';
        }
    }

    function readTrackValue(track, property) {
        try {
            return track[property]();
        } catch (error) {
            try {
                const plain = track[property];
                return typeof plain === 'function' ? null : plain;
            } catch (inner) {
                return null;
            }
        }
    }

    const textFields = [
        ['title', 'name'], ['artist', 'artist'], ['album', 'album'], ['album_artist', 'albumArtist'],
        ['composer', 'composer'], ['genre', 'genre'], ['sort_name', 'sortName'], ['sort_artist', 'sortArtist'],
        ['sort_album', 'sortAlbum'], ['sort_album_artist', 'sortAlbumArtist'], ['sort_composer', 'sortComposer'],
        ['track_number', 'trackNumber'], ['track_count', 'trackCount'], ['disc_number', 'discNumber'],
        ['disc_count', 'discCount'], ['year', 'year'], ['bpm', 'bpm'], ['grouping', 'grouping'],
        ['comment', 'comment'], ['store_url', 'storeURL'],
    ];
    function buildSnapshot(track) {
        const snapshot = {};
        for (const [key, property] of textFields) snapshot[key] = safeText(readTrackValue(track, property));
        snapshot.compilation = Boolean(readTrackValue(track, 'compilation'));
        const duration = Number(readTrackValue(track, 'duration'));
        snapshot.duration = Number.isFinite(duration) ? duration : 0;
        return snapshot;
    }

    // The backup playlist: found by name, made when there is none. Later
    // batches of one repair find the one the first made.
    function getOrCreatePlaylist(name) {
        try {
            const found = music.playlists.byName(name);
            found.name();
            return found;
        } catch (error) {
            return music.make({ new: 'playlist', withProperties: { name: name } });
        }
    }
    let backup = null;
    function backupPlaylist() {
        if (backup === null) {
            backup = getOrCreatePlaylist(String(payload.playlistName));
            result.playlistName = String(payload.playlistName);
        }
        return backup;
    }

    const firstOf = (list) => (list && list.length > 0 ? list[0] : null);
    const upperPID = (value) => trimText(safeText(value)).toUpperCase();

    // Filtered queries miss cloud subscription tracks, so the last resort
    // walks the library; the map and the cursor last for the whole run and
    // no position is read twice. The map is a plain dictionary: a Map
    // searches its entries one by one in some engines.
    const scan = { map: null, cursor: 0, count: 0 };
    function ensurePidIndexMap() {
        if (scan.map !== null) return;
        scan.map = Object.create(null);
        try {
            scan.count = library.tracks.length;
        } catch (error) {
            scan.count = 0;
        }
        try {
            const pids = library.tracks.persistentID();
            if (Array.isArray(pids) && pids.length === scan.count) {
                let every = true;
                pids.forEach((value, index) => {
                    const pid = upperPID(value);
                    if (!pid) every = false;
                    else if (!(pid in scan.map)) scan.map[pid] = index;
                });
                if (every) scan.cursor = scan.count;
            }
        } catch (error) {
            // Walked one by one instead.
        }
    }
    function findTrackByScanning(target) {
        ensurePidIndexMap();
        if (target in scan.map) return scan.map[target];
        while (scan.cursor < scan.count) {
            const index = scan.cursor;
            scan.cursor += 1;
            let pid = '';
            try {
                pid = upperPID(library.tracks[index].persistentID());
            } catch (error) {
                continue;
            }
            if (!pid || pid in scan.map) continue;
            scan.map[pid] = index;
            if (pid === target) return index;
        }
        return null;
    }

    function findTrackByPersistentID(pid) {
        const wanted = trimText(safeText(pid));
        if (!wanted) return null;
        for (const container of [library, music]) {
            try {
                const match = firstOf(container.tracks.whose({ persistentID: wanted })());
                if (match) return match;
            } catch (error) {
                // Tried the next way.
            }
        }
        const index = findTrackByScanning(wanted.toUpperCase());
        if (index === null) return null;
        try {
            const track = library.tracks[index];
            track.persistentID();
            return track;
        } catch (error) {
            return null;
        }
    }

    for (const item of items) {
        try {
            const track = findTrackByPersistentID(item.persistentID);
            if (!track) {
                result.missing += 1;
                continue;
            }
            const before = buildSnapshot(track);
            const targetAlbum = safeText(item.targetAlbum);
            const targetAlbumArtist = safeText(item.targetAlbumArtist);
            if (before.album === targetAlbum && (targetAlbumArtist === '' || before.album_artist === targetAlbumArtist))
                continue;
            if (quarantine) {
                // Without its backup playlist a track is not changed.
                const playlist = backupPlaylist();
                try {
                    music.duplicate(track, { to: playlist });
                    result.quarantined += 1;
                } catch (error) {
                    // The track is still repaired.
                }
            }
            track.album = targetAlbum;
            if (targetAlbumArtist !== '') track.albumArtist = targetAlbumArtist;
            const after = Object.assign({}, before, { album: targetAlbum });
            if (targetAlbumArtist !== '') after.album_artist = targetAlbumArtist;
            const pid = safeText(item.persistentID);
            result.repaired += 1;
            result.repairedPids.push(pid);
            result.rollbackEntries.push({ pid, ts: Date.now() / 1000, target_code: null, before, after });
        } catch (error) {
            result.failed += 1;
        }
    }
    return JSON.stringify(result);
})();
