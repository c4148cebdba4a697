// Watches the Music app's selection and writes one JSON line per change to
// standard output: {"pids": [...]}, then, when the selection held still while
// its labels were read, {"labels": true, "pids", "names", "albums", "artists",
// "trackArtists"}. Refused automation gives {"error": "not_authorized"} and
// status 2. Runs until it is stopped.
ObjC.import("Foundation");
ObjC.import("stdlib");
const Music = Application("Music");
const output = $.NSFileHandle.fileHandleWithStandardOutput;

function emit(value) {
    output.writeData($(JSON.stringify(value) + "\n").dataUsingEncoding($.NSUTF8StringEncoding));
}

function readSelection() {
    if (!Music.running()) return null;
    try {
        const ids = Music.selection.persistentID() || [];
        return ids.map((id) => String(id).trim().toUpperCase());
    } catch (error) {
        if (error && error.errorNumber === -1743) {
            emit({ error: "not_authorized" });
            $.exit(2);
        }
        return [];
    }
}

function readColumn(property, count) {
    try {
        const values = Music.selection[property]();
        if (!Array.isArray(values) || values.length !== count) return [];
        return values.map((value) => (value === null || value === undefined ? "" : String(value)));
    } catch (error) {
        return [];
    }
}

let lastKey = null;
for (;;) {
    const pids = readSelection();
    const key = pids === null ? null : pids.join(",");
    if (key !== null && key !== lastKey) {
        lastKey = key;
        emit({ pids: pids });
        if (pids.length > 0) {
            const names = readColumn("name", pids.length);
            const albums = readColumn("album", pids.length);
            const artists = readColumn("albumArtist", pids.length);
            const trackArtists = readColumn("artist", pids.length);
            const again = readSelection();
            if (again !== null && again.join(",") === key) {
                emit({ labels: true, pids: pids, names: names, albums: albums, artists: artists,
                    trackArtists: trackArtists });
            }
        }
    }
    delay(0.35);
}
