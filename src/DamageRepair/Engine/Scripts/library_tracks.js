// Reading library track metadata in bulk columns: one Apple event per
// property for all tracks, a single track asked only when its column failed.
// Shared by the scripts that read track records; they define their own
// input constants before this text and their body after it.

// The properties read, in this order, for every track.
const trackColumnProperties = [
    'persistentID', 'work', 'movement', 'movementNumber', 'movementCount', 'name', 'artist', 'album',
    'albumArtist', 'sortName', 'sortAlbum', 'sortArtist', 'sortAlbumArtist', 'sortComposer', 'composer',
    'trackNumber', 'trackCount', 'discCount', 'discNumber', 'storeURL', 'compilation', 'duration', 'genre',
    'cloudStatus', 'class',
];

// White space and line breaks at either end, the same set the application
// trims (String.prototype.trim would also strip U+FEFF and keep U+0085, and
// fingerprints made here must equal those made by the application).
const edgeSpace = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
function trimText(text) {
    return text.replace(edgeSpace, '');
}

function getLibraryPlaylist(music) {
    const libraries = music.libraryPlaylists();
    if (libraries && libraries.length > 0) return libraries[0];
    const playlists = music.playlists();
    if (playlists && playlists.length > 0) return playlists[0];
    throw new Error('Could not access Library playlist.');
}

// One property of every track, or null when the read fails or does not give
// exactly one value per track.
function bulkValues(tracks, property, count) {
    try {
        const values = tracks[property]();
        if (Array.isArray(values) && values.length === count) return values;
    } catch (error) {
        // The column is read track by track instead.
    }
    return null;
}

function readTrackColumns(tracks, count) {
    const columns = {};
    for (const property of trackColumnProperties) columns[property] = bulkValues(tracks, property, count);
    return columns;
}

function trackValue(tracks, index, property) {
    try {
        return tracks[index][property]();
    } catch (error) {
        return null;
    }
}

function valueAt(columns, tracks, index, property) {
    const column = columns[property];
    return column ? column[index] : trackValue(tracks, index, property);
}

function textAt(columns, tracks, index, property) {
    const value = valueAt(columns, tracks, index, property);
    return value === null || value === undefined ? '' : String(value);
}

// The classical fields come from their bulk column only.
function classicalAt(columns, index, property) {
    const column = columns[property];
    if (!column) return null;
    const value = column[index];
    return value === null || value === undefined ? null : String(value);
}

function numberAt(columns, tracks, index, property) {
    const value = Number(valueAt(columns, tracks, index, property));
    return Number.isFinite(value) ? value : 0;
}

function boolAt(columns, tracks, index, property) {
    return Boolean(valueAt(columns, tracks, index, property));
}

// Title, album, track and disc number, trimmed and composed: what identifies
// a written track when the Music app gave it a new persistent ID.
function trackFingerprint(columns, tracks, index) {
    return ['name', 'album', 'trackNumber', 'discNumber']
        .map((property) => trimText(textAt(columns, tracks, index, property)).normalize('NFC'))
        .join('\u001f');
}

function trackRecord(columns, tracks, index, pid) {
    const text = (property) => textAt(columns, tracks, index, property);
    return {
        pid: pid,
        name: text('name'),
        artist: text('artist'),
        album: text('album'),
        albumArtist: text('albumArtist'),
        sortName: text('sortName'),
        sortAlbum: text('sortAlbum'),
        sortArtist: text('sortArtist'),
        sortAlbumArtist: text('sortAlbumArtist'),
        sortComposer: text('sortComposer'),
        work: classicalAt(columns, index, 'work'),
        movement: classicalAt(columns, index, 'movement'),
        movementNumber: classicalAt(columns, index, 'movementNumber'),
        movementCount: classicalAt(columns, index, 'movementCount'),
        composer: text('composer'),
        trackNumber: text('trackNumber'),
        discNumber: text('discNumber'),
        trackCount: text('trackCount'),
        discCount: text('discCount'),
        storeURL: text('storeURL'),
        compilation: boolAt(columns, tracks, index, 'compilation'),
        duration: numberAt(columns, tracks, index, 'duration'),
        genre: text('genre'),
        cloudStatus: text('cloudStatus'),
        trackClass: text('class'),
    };
}
