// The script host's side of the scripting environment: the library that the
// shared object model (model.js) asks for and the Objective-C bridge subset
// the application's scripts use. `native` is the host's C++ side;
// `conventions` are the exports of conventions.js; `modelFactory` wraps
// model.js as a CommonJS module.
(function (native, conventions, modelFactory) {
    'use strict';

    // This engine answers `proxy.name` and `proxy.length` from
    // Function.prototype without asking the proxy's get trap, and the
    // model's specifiers are proxies whose `name` is a track's name and
    // whose `length` is a collection's count.
    delete Function.prototype.name;
    delete Function.prototype.length;

    const { AppleEventError, errors, valueOf, formatResult, errorText } = conventions;

    // Every property a track object carries; others read as missing values.
    const TRACK_PROPERTIES = native.trackProperties();

    // The library of the indexed music folders. A script pays for what it
    // reads, linearly in the library's size: the tracks are the index's rows
    // at the script's first look, each property read as one column the
    // first time any track's is asked for (a track's own writes shadow it).
    // This engine's Map and Set search their entries one by one, so tracks
    // are found by ID through the ID order of the list and by persistent ID
    // through a plain dictionary.
    function hostLibrary() {
        const failure = native.openLibrary();
        if (failure) throw new AppleEventError(failure, -1728);
        const columns = Object.create(null);
        const column = (property) => {
            if (!(property in columns)) columns[property] = native.trackColumn(property);
            return columns[property];
        };
        const row = Symbol('row');
        const trackPrototype = {};
        for (const property of TRACK_PROPERTIES) {
            Object.defineProperty(trackPrototype, property, {
                get() {
                    return column(property)[this[row]];
                },
                set(value) {
                    Object.defineProperty(this, property, { value, writable: true, enumerable: true });
                },
                enumerable: true,
            });
        }
        let tracks = null;
        let byPID = null;
        const load = () => {
            if (tracks) return;
            const count = column('id').length;
            tracks = new Array(count);
            for (let i = 0; i < count; i += 1) {
                const track = Object.create(trackPrototype);
                track[row] = i;
                tracks[i] = track;
            }
        };
        // The index lists tracks in ascending ID order.
        const findById = (id) => {
            load();
            let low = 0;
            let high = tracks.length - 1;
            while (low <= high) {
                const middle = (low + high) >> 1;
                const found = tracks[middle].id;
                if (found === id) return tracks[middle];
                if (found < id) low = middle + 1;
                else high = middle - 1;
            }
            return undefined;
        };
        const findByPID = (pid) => {
            load();
            if (!byPID) {
                byPID = Object.create(null);
                const pids = column('persistentID');
                for (let i = 0; i < tracks.length; i += 1) {
                    if (!(pids[i] in byPID)) byPID[pids[i]] = tracks[i];
                }
            }
            return typeof pid === 'string' ? byPID[pid] : undefined;
        };
        return {
            events: 0,
            bulkReads: 0,
            faults: {},
            data: {
                application: { running: true, authorized: true },
                library: {
                    persistentID: native.libraryPersistentID(),
                    name: 'Library',
                    present: true,
                    // The one source: its ID tells this library from another.
                    source: { persistentID: native.libraryPersistentID(), name: 'Library' },
                },
                selection: [],
            },
            event() {
                this.events += 1;
            },
            propertyOf: (object, property) => valueOf(object, property),
            tracks() {
                load();
                return tracks;
            },
            trackById: findById,
            // Every track is in the library: no playlist holds others.
            anyTrackById(id) {
                return this.trackById(id);
            },
            allTracks() {
                return this.tracks();
            },
            hidesPersistentID: () => false,
            anyTrackByPID: findByPID,
            // Every property of a track, read or written.
            trackRecord(track) {
                const record = {};
                for (const property of TRACK_PROPERTIES) record[property] = track[property];
                return record;
            },
            playlists: () =>
                native.playlists().map((p) =>
                    Object.assign({ class: 'userPlaylist', specialKind: 'none', smart: false, name: '', tracks: [] }, p)
                ),
            column(property) {
                this.bulkReads += 1;
                return native.column(property);
            },
            makePlaylist(name) {
                const answer = native.makePlaylist(name);
                if (!answer.ok) throw new AppleEventError(answer.error, -2710);
            },
            addToPlaylist(name, pid) {
                const track = this.anyTrackByPID(pid);
                if (!track) throw errors.noSuchObject();
                const answer = native.addToPlaylist(name, track.id);
                if (!answer.ok) throw new AppleEventError(answer.error, -1728);
            },
            setProperty(track, property, value) {
                const answer = native.setProperty(track.id, property, value);
                if (!answer.ok) throw new AppleEventError(answer.error, answer.number);
                Object.assign(track, answer.values);
            },
        };
    }

    const model = { exports: {} };
    const requireFromModel = (name) => {
        if (name === './library') return conventions;
        throw new Error(`The script host has no module ${name}.`);
    };
    modelFactory(model.exports, requireFromModel, model, 'model.js', '.');
    const { application } = model.exports;

    let library = null;
    const Application = (name) => {
        if (!library) library = hostLibrary();
        return application(library, name);
    };

    // The bridge: Foundation file handles, NSData and NSString conversions,
    // a bound flock(2) and exit(3).
    const nil = Object.freeze({ isNil: () => true, js: undefined });
    const wrapData = (buffer) => ({ isNil: () => false, buffer, length: buffer.byteLength });
    const unwrap = (value) => (value && typeof value === 'object' && 'js' in value ? value.js : value);
    const wrapString = (text) => ({
        isNil: () => false,
        js: text,
        dataUsingEncoding: () => wrapData(native.utf8Encode(text)),
        // Always through a file beside the target renamed over it.
        writeToFileAtomicallyEncodingError: (file, atomically, encoding) =>
            encoding === 4 && native.writeFileAtomically(String(unwrap(file)), text),
        toString: () => text,
    });
    const fileHandle = (fd) => ({
        isNil: () => false,
        fileDescriptor: fd,
        writeData: (data) => native.writeData(fd, data.buffer),
        closeFile: () => native.closeFile(fd),
    });
    const imported = new Set();
    const bound = new Set();
    const foundation = {
        NSUTF8StringEncoding: 4,
        NSFileHandle: {
            fileHandleForUpdatingAtPath: (path) => {
                const fd = native.openForUpdating(String(path));
                return fd < 0 ? nil : fileHandle(fd);
            },
            fileHandleWithStandardOutput: fileHandle(1),
            fileHandleWithStandardError: fileHandle(2),
        },
        NSData: {
            alloc: {
                initWithBase64EncodedStringOptions: (text) => {
                    const decoded = native.base64Decode(String(text));
                    return decoded === null ? nil : wrapData(decoded);
                },
            },
        },
        NSString: {
            alloc: {
                initWithDataEncoding: (data, encoding) => {
                    if (!data || data === nil || encoding !== 4) return nil;
                    const text = native.utf8Decode(data.buffer);
                    return text === null ? nil : wrapString(text);
                },
            },
        },
    };
    const ObjC = {
        import: (framework) => {
            if (framework !== 'Foundation' && framework !== 'stdlib') {
                throw new Error(`The script host only bridges Foundation and stdlib, not ${framework}.`);
            }
            imported.add(framework);
        },
        bindFunction: (name) => {
            if (name !== 'flock') throw new Error(`The script host cannot bind ${name}.`);
            bound.add(name);
        },
        unwrap,
    };
    const $ = new Proxy(
        function (value) {
            return typeof value === 'string' ? wrapString(value) : value;
        },
        {
            get: (target, name) => {
                if (name === 'flock') {
                    if (!bound.has('flock')) throw new TypeError('$.flock is not a function');
                    return (fd, operation) => native.flock(fd, operation);
                }
                if (name === 'exit' && imported.has('stdlib')) return (status) => native.exit(Number(status));
                if (!imported.has('Foundation')) return undefined;
                return foundation[name];
            },
        }
    );

    const globals = {
        Application,
        ObjC,
        $,
        delay: (seconds) => native.delay(Number(seconds)),
        console: { log: (...parts) => native.writeStandardError(`${parts.join(' ')}\n`) },
    };

    // The program itself runs as global code in the host; it calls these
    // around it: its globals first, then with its completion value and its
    // `run` function (when it defines one), or with what it threw.
    const install = () => Object.assign((0, eval)('this'), globals);
    function finish(result, run, args) {
        try {
            if (typeof run === 'function') result = run(args);
            return { printed: formatResult(result), error: null };
        } catch (error) {
            return { printed: null, error: errorText(error) };
        }
    }
    const fail = (error) => ({ printed: null, error: errorText(error) });

    return { install, finish, fail };
});
