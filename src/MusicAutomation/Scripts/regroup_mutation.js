// Body of the compilation nudge. The prefix before it holds the writer lock
// and defines `payload` (the recovery record) and `recovery`. Tracks are
// found by persistent ID and database ID only, never by position, because
// the toggles themselves may reorder the library.
(function () {
    const PROPERTIES = ['name', 'artist', 'album', 'albumArtist', 'composer', 'sortName', 'sortArtist', 'sortAlbum',
        'sortAlbumArtist', 'sortComposer', 'compilation', 'discNumber', 'trackNumber', 'discCount', 'trackCount',
        'duration', 'year'];
    const IDENTITY = ['duration', 'discNumber', 'trackNumber'];
    const text = (value) => (value === null || value === undefined ? '' : String(value));
    const isStableID = (value) => typeof value === 'number' && Number.isInteger(value) && value > 0;
    const normalized = (value) => text(value).trim().toUpperCase();

    const Music = Application('Music');
    if (!Music.running()) throw new Error('Music is not running. Open Music and try again.');
    if (Music.libraryPlaylists.length < 1) throw new Error('Music library is unavailable.');
    const library = Music.libraryPlaylists[0];
    if (text(library.persistentID()) !== payload.libraryID) throw new Error('The Music library changed.');

    // Dictionaries rather than Maps and Sets throughout: those search their
    // entries one by one in some engines.
    const seenPIDs = Object.create(null);
    for (const entry of payload.tracks) {
        const pid = text(entry.pid);
        const flag = entry.fields ? entry.fields.compilation : undefined;
        if (pid === '' || pid in seenPIDs || (flag !== 'true' && flag !== 'false')) {
            throw new Error('Invalid recovery track.');
        }
        seenPIDs[pid] = true;
    }

    const tracks = library.tracks;
    const column = (property) => {
        try {
            const values = tracks[property]();
            return Array.isArray(values) ? values : [];
        } catch (error) {
            return [];
        }
    };

    let index = null;
    let indexError = null;
    const buildIndex = () => {
        const count = tracks.length;
        const pids = column('persistentID');
        const ids = column('id');
        const idsUsable = ids.length === count && ids.every(isStableID);
        const complete = idsUsable && pids.length === count && pids.every((pid) => text(pid).trim() !== '');
        const byPID = Object.create(null);
        const usedIDs = Object.create(null);
        for (let i = 0; i < count; i += 1) {
            let pid;
            let id;
            if (complete) {
                pid = normalized(pids[i]);
                id = ids[i];
            } else {
                const reference = idsUsable ? tracks.byId(ids[i]) : tracks[i];
                pid = normalized(reference.persistentID());
                id = reference.id();
            }
            if (pid === '') throw new Error('Incomplete library PID.');
            if (!isStableID(id)) throw new Error('Missing stable Music track ID.');
            if (pid in byPID || id in usedIDs) throw new Error('Duplicate library PID or track ID.');
            byPID[pid] = id;
            usedIDs[id] = true;
        }
        if (tracks.length !== count) throw new Error('Library changed during regroup lookup.');
        return byPID;
    };
    const libraryIndex = () => {
        if (indexError) throw indexError;
        if (!index) {
            try {
                index = buildIndex();
            } catch (error) {
                indexError = error;
                throw error;
            }
        }
        return index;
    };

    const resolved = Object.create(null);
    const resolve = (pid) => {
        if (pid in resolved) return resolved[pid];
        let found = [];
        try {
            found = tracks.whose({ persistentID: pid })();
        } catch (error) {
            found = [];
        }
        let track;
        if (found.length > 1) throw new Error('Duplicate library PID ' + pid);
        if (found.length === 1) {
            if (normalized(found[0].persistentID()) !== pid) {
                throw new Error('PID query returned a different track: ' + pid);
            }
            const id = found[0].id();
            if (!isStableID(id)) throw new Error('Missing stable Music track ID.');
            track = tracks.byId(id);
        } else {
            const known = libraryIndex();
            if (!(pid in known)) throw new Error('Missing PID ' + pid);
            track = tracks.byId(known[pid]);
        }
        if (normalized(track.persistentID()) !== pid) {
            throw new Error('Track identity changed during regroup lookup: ' + pid);
        }
        resolved[pid] = track;
        return track;
    };
    const check = (entry) => {
        const track = resolve(entry.pid);
        for (const property of PROPERTIES) {
            if (text(track[property]()) !== text(entry.fields[property])) {
                throw new Error('Track changed: ' + entry.pid + ' / ' + property);
            }
        }
    };
    const original = (entry) => entry.fields.compilation === 'true';

    let runError = '';
    const touched = [];
    const gone = [];
    const goneSet = Object.create(null);
    try {
        if (!recovery) {
            payload.tracks.forEach(check);
            for (const entry of payload.tracks) {
                // Recorded first: a setter that fails may already have written.
                touched.push(entry);
                resolve(entry.pid).compilation = !original(entry);
            }
            for (const entry of payload.tracks) {
                if (resolve(entry.pid).compilation() !== !original(entry)) {
                    throw new Error('Temporary flag was not applied: ' + entry.pid);
                }
            }
        } else {
            for (const entry of payload.tracks) {
                try {
                    resolve(entry.pid);
                } catch (error) {
                    if (index !== null && !(entry.pid in index)) {
                        gone.push(entry.pid);
                        goneSet[entry.pid] = true;
                    }
                }
            }
            for (const entry of payload.tracks) {
                if (!(entry.pid in goneSet)) touched.push(entry);
            }
        }
    } catch (error) {
        runError = String(error);
    }

    const failures = [];
    for (const entry of touched) {
        try {
            const track = resolve(entry.pid);
            if (track.compilation() !== original(entry)) {
                for (const property of IDENTITY) {
                    if (text(track[property]()) !== text(entry.fields[property])) {
                        throw new Error('Track identity changed: ' + entry.pid);
                    }
                }
                track.compilation = original(entry);
            }
            if (track.compilation() !== original(entry)) throw new Error('Compilation was not restored: ' + entry.pid);
        } catch (error) {
            failures.push(String(error));
        }
    }

    let restored = failures.length === 0;
    if (recovery || touched.length > 0) {
        for (const entry of payload.tracks) {
            if (entry.pid in goneSet) continue;
            try {
                if (resolve(entry.pid).compilation() !== original(entry)) {
                    restored = false;
                    failures.push('Compilation remains changed: ' + entry.pid);
                }
            } catch (error) {
                restored = false;
                failures.push(String(error));
                continue;
            }
            if (!recovery) {
                try {
                    check(entry);
                } catch (error) {
                    failures.push(String(error));
                }
            }
        }
    }

    const texts = [runError].concat(failures).filter((entry) => entry !== '');
    const answer = { restored: restored, error: texts.length > 0 ? texts.join('\n') : null };
    if (gone.length > 0) answer.gone = gone;
    return JSON.stringify(answer);
})();
