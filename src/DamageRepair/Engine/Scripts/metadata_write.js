// Writes one batch of metadata (payload: items, recoveryPath, fieldsToApply,
// verifyExpected, action, operationID, includePlaylistTracks, acceptCurrent).
// Each track is bound by its persistent ID and then by its database ID, a
// recovery intent is written before any field changes, every field is read
// back after it is set, and a failed item puts back what it changed in
// reverse order. Needs trimText and getLibraryPlaylist before this text.
(() => {
    const music = Application('Music');
    if (!music.running()) throw new Error('Music is not running; reopen the library before retrying this restore');
    const library = getLibraryPlaylist(music);

    // Music property, snapshot key and kind, in write order.
    const restoreFields = [
        ['name', 'title', 'text'], ['artist', 'artist', 'text'], ['album', 'album', 'text'],
        ['albumArtist', 'album_artist', 'text'], ['composer', 'composer', 'text'], ['genre', 'genre', 'text'],
        ['sortName', 'sort_name', 'text'], ['sortArtist', 'sort_artist', 'text'], ['sortAlbum', 'sort_album', 'text'],
        ['sortAlbumArtist', 'sort_album_artist', 'text'], ['sortComposer', 'sort_composer', 'text'],
        ['work', 'work', 'text'], ['movement', 'movement', 'text'], ['movementNumber', 'movement_number', 'number'],
        ['movementCount', 'movement_count', 'number'], ['grouping', 'grouping', 'text'], ['comment', 'comment', 'text'],
        ['trackNumber', 'track_number', 'number'], ['trackCount', 'track_count', 'number'],
        ['discNumber', 'disc_number', 'number'], ['discCount', 'disc_count', 'number'], ['year', 'year', 'number'],
        ['bpm', 'bpm', 'number'], ['compilation', 'compilation', 'boolean'],
    ];
    const items = Array.isArray(payload.items) ? payload.items : [];
    const allowed = Array.isArray(payload.fieldsToApply) ? new Set(payload.fieldsToApply.map(String)) : null;
    const action = payload.action ? String(payload.action) : 'restore_original';
    const recoveryPath = String(payload.recoveryPath);
    const batchName = recoveryPath.split('/').pop();
    const result = {
        repaired: 0, quarantined: 0, missing: 0, failed: 0, playlistName: '',
        repairedPids: [], rollbackEntries: [], failures: [], failureDiagnostics: [],
    };

    const now = () => Date.now() / 1000;
    const has = (object, key) => object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key);
    const firstOf = (list) => (list && list.length > 0 ? list[0] : null);
    const upperPID = (value) => trimText(value === null || value === undefined ? '' : String(value)).toUpperCase();

    // The Music app's error number keeps the cause readable in any system
    // language (-54 a file permission error, -50 a parameter error).
    function describeError(error) {
        const text = error && error.message !== undefined ? String(error.message) : String(error);
        return error && typeof error.errorNumber === 'number' ? `${text} (${error.errorNumber})` : text;
    }

    function libraryIdentity() {
        try {
            const pid = library.container().persistentID();
            return pid ? `source:${pid}` : null;
        } catch (error) {
            return null;
        }
    }

    function findTrackByDatabaseID(container, databaseID, target) {
        const id = Number(databaseID);
        if (databaseID === null || databaseID === undefined || !Number.isFinite(id)) return null;
        try {
            const match = firstOf(container.tracks.whose({ databaseID: id })());
            if (match && upperPID(match.persistentID()) === target) return match;
        } catch (error) {
            // Not bound.
        }
        return null;
    }

    // Filtered queries miss cloud subscription tracks, so the last resort
    // walks the library; the map and the cursor last for the whole run. The
    // map is a plain dictionary: a Map searches its entries one by one in
    // some engines, which makes filling it quadratic in the library's size.
    const scan = { map: null, cursor: 0 };
    function findTrackByScanning(target) {
        const tracks = library.tracks;
        if (scan.map === null) {
            scan.map = Object.create(null);
            try {
                const count = tracks.length;
                const pids = tracks.persistentID();
                const ids = tracks.databaseID();
                if (Array.isArray(pids) && Array.isArray(ids) && pids.length === count && ids.length === count) {
                    let every = true;
                    for (let index = 0; index < count; index += 1) {
                        const pid = upperPID(pids[index]);
                        const id = Number(ids[index]);
                        if (!pid) {
                            every = false;
                            continue;
                        }
                        if (Number.isFinite(id) && id > 0) scan.map[pid] = id;
                    }
                    if (every) scan.cursor = count;
                }
            } catch (error) {
                // Walked one by one instead.
            }
        }
        if (target in scan.map) {
            const confirmed = findTrackByDatabaseID(library, scan.map[target], target);
            if (confirmed) return confirmed;
            delete scan.map[target];
        }
        let count = 0;
        try {
            count = tracks.length;
        } catch (error) {
            return null;
        }
        while (scan.cursor < count) {
            const index = scan.cursor;
            scan.cursor += 1;
            let pid = '';
            let id = NaN;
            try {
                const track = tracks[index];
                pid = upperPID(track.persistentID());
                id = Number(track.databaseID());
            } catch (error) {
                continue;
            }
            if (!pid || !Number.isFinite(id) || id <= 0) continue;
            scan.map[pid] = id;
            if (pid === target) {
                const confirmed = findTrackByDatabaseID(library, id, target);
                if (confirmed) return confirmed;
            }
        }
        return null;
    }

    function findTrackByPersistentID(pid) {
        const wanted = trimText(pid === null || pid === undefined ? '' : String(pid));
        if (!wanted) return null;
        for (const container of [library, music]) {
            try {
                const match = firstOf(container.tracks.whose({ persistentID: wanted })());
                if (match) return { track: match, container };
            } catch (error) {
                // Tried the next way.
            }
        }
        const scanned = findTrackByScanning(wanted.toUpperCase());
        return scanned ? { track: scanned, container: library } : null;
    }

    // Tracks that only playlists hold, bound by database ID inside the
    // playlist; never matched by title. Built once per run.
    let playlistIndex = null;
    function findRequestedPlaylistTrack(pid) {
        const target = upperPID(pid);
        if (playlistIndex === null) {
            playlistIndex = new Map();
            const wanted = new Set(items.map((item) => upperPID(item && item.pid)).filter((value) => value));
            let libraryPID = '';
            try {
                libraryPID = upperPID(library.persistentID());
            } catch (error) {
                // Every playlist is walked.
            }
            let playlists = [];
            try {
                playlists = music.playlists();
            } catch (error) {
                playlists = [];
            }
            for (const playlist of playlists) {
                if (playlistIndex.size === wanted.size) break;
                try {
                    if (upperPID(playlist.persistentID()) === libraryPID) continue;
                    const tracks = playlist.tracks;
                    const pids = tracks.persistentID();
                    const ids = tracks.databaseID();
                    for (let index = 0; index < pids.length; index += 1) {
                        const found = upperPID(pids[index]);
                        if (!wanted.has(found) || playlistIndex.has(found)) continue;
                        const bound = findTrackByDatabaseID(playlist, ids[index], found);
                        if (bound) playlistIndex.set(found, { track: bound, container: playlist });
                    }
                } catch (error) {
                    // The next playlist.
                }
            }
        }
        return playlistIndex.get(target) || null;
    }

    function readProperty(track, property) {
        try {
            return track[property]();
        } catch (error) {
            throw new Error(`Read field ${property}: ${describeError(error)}`);
        }
    }

    function readOptional(track, property) {
        try {
            const value = track[property]();
            return value === null || value === undefined ? null : String(value);
        } catch (error) {
            return null;
        }
    }

    function buildSnapshot(track) {
        const text = (property) => {
            const value = readProperty(track, property);
            return value === null || value === undefined ? '' : String(value);
        };
        const snapshot = {
            title: text('name'), artist: text('artist'), album: text('album'), album_artist: text('albumArtist'),
            composer: text('composer'), genre: text('genre'), sort_name: text('sortName'),
            sort_artist: text('sortArtist'), sort_album: text('sortAlbum'),
            sort_album_artist: text('sortAlbumArtist'), sort_composer: text('sortComposer'),
            work: readOptional(track, 'work'), movement: readOptional(track, 'movement'),
            movement_number: readOptional(track, 'movementNumber'),
            movement_count: readOptional(track, 'movementCount'),
            track_number: text('trackNumber'), track_count: text('trackCount'), disc_number: text('discNumber'),
            disc_count: text('discCount'), year: text('year'), bpm: text('bpm'), grouping: text('grouping'),
            comment: text('comment'), compilation: Boolean(readProperty(track, 'compilation')),
        };
        const storeURL = readOptional(track, 'storeURL');
        snapshot.store_url = storeURL === null ? '' : storeURL;
        let duration = 0;
        try {
            duration = Number(track.duration());
        } catch (error) {
            duration = 0;
        }
        snapshot.duration = Number.isFinite(duration) ? duration : 0;
        snapshot.captured_fields = Object.keys(snapshot).filter((key) => snapshot[key] !== null);
        return snapshot;
    }

    function fieldValue(value, kind) {
        if (kind === 'number') {
            const number = typeof value === 'number' ? value : typeof value === 'string' && trimText(value) !== '' ? Number(trimText(value)) : NaN;
            if (!Number.isFinite(number) || number < 0 || !Number.isInteger(number)) {
                throw new Error(`Invalid numeric metadata: ${value}`);
            }
            return number;
        }
        if (kind === 'boolean') {
            if (typeof value !== 'boolean') throw new Error('Invalid compilation value');
            return value;
        }
        if (typeof value !== 'string') throw new Error('Invalid text metadata');
        return value;
    }

    function persistIntent(path, entry) {
        const text = JSON.stringify({ version: 2, items: [entry] });
        return Boolean($(text).writeToFileAtomicallyEncodingError(path, true, $.NSUTF8StringEncoding, null));
    }

    function setAndVerify(track, property, kind, value, mismatch) {
        track[property] = value;
        if (fieldValue(track[property](), kind) !== value) throw new Error(mismatch);
    }

    // Whether the track reads back this value; an unreadable or invalid
    // value counts as not held.
    function holds(track, property, kind, value) {
        try {
            return fieldValue(track[property](), kind) === value;
        } catch (error) {
            return false;
        }
    }

    function applySnapshot(track, target, before, item, index, identity) {
        const captured = target && Array.isArray(target.captured_fields) ? new Set(target.captured_fields) : null;
        const after = Object.assign({}, before);
        const changes = [];
        for (const [property, key, kind] of restoreFields) {
            if (allowed && !allowed.has(key)) continue;
            if (captured && !captured.has(key)) continue;
            // Older roots recorded empty scan slots for these two.
            if (!captured && (key === 'comment' || key === 'grouping') && target[key] === '') continue;
            // Omission never erases; a blank number is unknown, never an erase.
            if (!has(target, key)) continue;
            const wanted = target[key];
            if (kind === 'number' && (wanted === null || trimText(String(wanted)) === '')) continue;
            let next;
            let previous;
            try {
                next = fieldValue(wanted, kind);
                previous = fieldValue(before[key], kind);
            } catch (error) {
                throw new Error(`Field ${property}: ${error.message}`);
            }
            if (next === previous) continue;
            changes.push({ property, kind, next, previous });
            after[key] = kind === 'number' ? String(next) : next;
        }
        if (changes.length === 0) return null;

        const name = `${batchName}-${index}`;
        const intentPath = `${recoveryPath}-${index}.json`;
        const entry = {
            pid: item.pid, ts: now(), target_code: has(item, 'target_code') ? item.target_code : null, action,
            operation_id: payload.operationID, transaction_id: name, root_transaction_id: name, library_id: identity,
            state: 'prepared', before, after,
            root_before: payload.verifyExpected ? before : item.root_before ? item.root_before : before,
        };
        if (!persistIntent(intentPath, entry)) throw new Error(`Could not persist recovery intent: ${intentPath}`);

        const attempted = [];
        let failure = null;
        for (const change of changes) {
            // A setter that changes the value and then throws is still put back.
            attempted.push(change);
            try {
                setAndVerify(track, change.property, change.kind, change.next, 'Write verification mismatch');
            } catch (error) {
                failure = { change, error };
                break;
            }
        }
        if (failure) {
            const rollbackErrors = [];
            for (const change of attempted.slice().reverse()) {
                // A refused write changed nothing, and a read-only file would
                // refuse the revert too: a field that still holds its old
                // value needs no revert.
                if (holds(track, change.property, change.kind, change.previous)) continue;
                try {
                    setAndVerify(track, change.property, change.kind, change.previous, 'Rollback verification mismatch');
                } catch (error) {
                    rollbackErrors.push(`${change.property}: ${describeError(error)}`);
                }
            }
            entry.state = rollbackErrors.length > 0 ? 'unknown' : 'rolled_back';
            entry.ts = now();
            let history = '';
            try {
                if (!persistIntent(intentPath, entry)) throw new Error(`Could not persist recovery intent: ${intentPath}`);
            } catch (error) {
                history = `; History state: ${describeError(error)}`;
            }
            const rollback = rollbackErrors.length > 0 ? `; Rollback failed: ${rollbackErrors.join('; ')}` : '; Rollback completed';
            throw new Error(
                `Field ${failure.change.property}: ${describeError(failure.error)}${rollback}${history}; Recovery intent: ${intentPath}`
            );
        }
        entry.state = 'applied';
        entry.ts = now();
        persistIntent(intentPath, entry);
        return entry;
    }

    function verifyExpected(item, current) {
        const keys = allowed ? Array.from(allowed) : restoreFields.map((field) => field[1]);
        const before = item.before;
        const captured = before && Array.isArray(before.captured_fields) ? new Set(before.captured_fields) : null;
        const compared = keys.filter((key) => !captured || captured.has(key)).concat(['track_number', 'disc_number']);
        for (const key of compared) {
            const expected = has(item.after, key) ? item.after[key] : null;
            if (expected === null) continue;
            if (expected !== current[key]) throw new Error(`Metadata changed before write: ${key}`);
        }
    }

    items.forEach((item, index) => {
        const pid = item && item.pid !== undefined && item.pid !== null ? String(item.pid) : '';
        try {
            const identity = libraryIdentity();
            const recorded = item.library_id === undefined || item.library_id === null ? '' : String(item.library_id);
            if (recorded.startsWith('source:') && recorded !== identity) {
                throw new Error('The Music library changed; this history belongs to another library.');
            }
            let found = findTrackByPersistentID(pid);
            if (!found && payload.includePlaylistTracks) found = findRequestedPlaylistTrack(pid);
            if (!found) {
                result.missing += 1;
                result.failureDiagnostics.push({ pid, stage: 'lookup', message: 'Track not found in library' });
                return;
            }
            // Indexed references move when a title changes; the database ID
            // binding does not.
            let databaseID = null;
            try {
                databaseID = found.track.databaseID();
            } catch (error) {
                databaseID = null;
            }
            const track = findTrackByDatabaseID(found.container, databaseID, upperPID(pid));
            if (!track) throw new Error('Could not bind stable track identity');
            const before = buildSnapshot(track);
            if (payload.acceptCurrent) {
                const name = `${batchName}-${index}`;
                result.rollbackEntries.push({
                    pid, ts: now(), target_code: null, action, operation_id: payload.operationID, transaction_id: name,
                    root_transaction_id: name, library_id: identity, state: 'applied', before, after: before,
                    root_before: before,
                });
                result.repaired += 1;
                result.repairedPids.push(pid);
                return;
            }
            if (payload.verifyExpected) verifyExpected(item, before);
            const entry = applySnapshot(track, item.before || {}, before, item, index, identity);
            if (!entry) return;
            result.repaired += 1;
            result.repairedPids.push(pid);
            result.rollbackEntries.push(entry);
        } catch (error) {
            const text = describeError(error);
            result.failed += 1;
            result.failures.push(`PID ${pid}: ${text}`);
            result.failureDiagnostics.push({ pid, stage: 'verified_restore', message: text.slice(0, 2048) });
        }
    });
    return JSON.stringify(result);
})();
