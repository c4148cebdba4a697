'use strict';
// The Music app's scripting object model as JavaScript for Automation shows
// it: specifiers are callable objects; calling one sends the Apple event
// (get), assigning to a property sets it. Only what the application's
// scripts use is modelled; see README.md for the subset and how to add to it.
const { AppleEventError, errors, valueOf } = require('./library');

// A callable specifier: `get()` answers a call, `member(name)` a property
// access, `assign(name, value)` an assignment.
function specifier({ get, member, assign, describe }) {
  const target = function () {};
  return new Proxy(target, {
    apply: () => get(),
    get: (_, name) => {
      if (name === 'toString' || name === Symbol.toPrimitive) return () => describe();
      if (typeof name === 'symbol') return undefined;
      return member(name);
    },
    set: (_, name, value) => {
      assign(name, value);
      return true;
    },
  });
}

function propertySpecifier(library, resolve, property, describe) {
  return specifier({
    get: () => {
      library.event();
      return library.propertyOf(resolve(), property);
    },
    member: (name) => {
      if (name === 'set') return (value) => setProperty(library, resolve, property, value);
      throw new TypeError(`${describe()}.${property}.${name} is not supported by the simulator`);
    },
    assign: () => {
      throw new TypeError('nested assignment is not supported');
    },
    describe: () => `${describe()}.${property}`,
  });
}

function setProperty(library, resolve, property, value) {
  library.event();
  const track = resolve();
  const readOnly = ['persistentID', 'id', 'databaseID', 'storeURL', 'duration'];
  if (readOnly.includes(property)) throw errors.cantSet(property);
  library.setProperty(track, property, value);
}

// One track, found again at every event by `resolve` (position or ID).
function trackSpecifier(library, resolve, describe) {
  return specifier({
    get: () => {
      library.event();
      resolve();
      return trackSpecifier(library, resolve, describe);
    },
    member: (name) => {
      if (name === 'properties') {
        return () => {
          library.event();
          const track = resolve();
          // A library may keep a track's properties elsewhere than on it.
          return library.trackRecord ? library.trackRecord(track) : Object.assign({}, track);
        };
      }
      return propertySpecifier(library, resolve, name, describe);
    },
    assign: (name, value) => setProperty(library, resolve, name, value),
    describe,
  });
}

function trackById(library, id) {
  const describe = () => `track id ${id}`;
  return trackSpecifier(
    library,
    () => {
      const track = library.anyTrackById(id);
      if (!track) throw errors.noSuchObject();
      return track;
    },
    describe
  );
}

// Matches a `whose` clause: {property: value} or {property: {_equals: value}}.
// A track whose persistent ID the fault "hiddenPersistentIDs" hides never
// matches a persistent-ID clause.
function matches(library, track, clause) {
  return Object.entries(clause).every(([property, test]) => {
    const wanted = test !== null && typeof test === 'object' && '_equals' in test ? test._equals : test;
    if (property === 'persistentID' && library.hidesPersistentID(track)) return false;
    return valueOf(track, property) === wanted;
  });
}

// The track at a position of a member list, found again at every event.
function trackAt(library, members, index, describe) {
  return trackSpecifier(
    library,
    () => {
      const track = members()[index];
      if (!track) throw errors.noSuchObject();
      return track;
    },
    describe
  );
}

// The tracks of the library playlist (or of the whole app: `all`),
// optionally filtered by `whose`.
function trackCollection(library, clause, all = false) {
  // Without a clause the list itself: a copy per track asked would make a
  // walk over the library quadratic.
  const members = () => {
    const tracks = all ? library.allTracks() : library.tracks();
    return clause ? tracks.filter((t) => matches(library, t, clause)) : tracks;
  };
  const byIndex = (index) => trackAt(library, members, index, () => `track ${index}`);
  return specifier({
    get: () => {
      library.event();
      if (clause && (library.faults.pidQuery === 'fail') && 'persistentID' in clause) {
        throw errors.noSuchObject();
      }
      return members().map((t) => trackById(library, t.id));
    },
    member: (name) => {
      if (name === 'length') {
        library.event();
        return members().length;
      }
      if (/^\d+$/.test(name)) return byIndex(Number(name));
      if (name === 'at') return (index) => byIndex(index);
      if (name === 'byId') return (id) => trackById(library, id);
      if (name === 'whose') return (more) => trackCollection(library, Object.assign({}, clause || {}, more), all);
      // Bulk read of one property over every member: one Apple event.
      return specifier({
        get: () => {
          library.event();
          if (clause || all) return members().map((t) => valueOf(t, name));
          return library.column(name);
        },
        member: () => {
          throw new TypeError(`tracks.${name} has no members in the simulator`);
        },
        assign: () => {
          throw new TypeError('bulk assignment is not supported');
        },
        describe: () => `tracks.${name}`,
      });
    },
    assign: () => {
      throw new TypeError('cannot assign to the tracks collection');
    },
    describe: () => 'tracks',
  });
}

function libraryPlaylist(library) {
  const playlist = () => {
    if (!library.data.library.present) throw errors.noSuchObject();
    return library.data.library;
  };
  return specifier({
    get: () => {
      library.event();
      playlist();
      return libraryPlaylist(library);
    },
    member: (name) => {
      if (name === 'tracks') return trackCollection(library, null);
      if (name === 'container') return sourceSpecifier(library);
      if (name === 'fileTracks') return trackCollection(library, { class: 'fileTrack' });
      return propertySpecifier(library, playlist, name, () => 'library playlist 1');
    },
    assign: () => {
      throw errors.cantSet('library playlist');
    },
    describe: () => 'library playlist 1',
  });
}

// The source that holds the library playlist (`library.source` in the
// library file): its persistent ID tells one library from another.
function sourceSpecifier(library) {
  const source = () => library.data.library.source;
  return specifier({
    get: () => {
      library.event();
      return sourceSpecifier(library);
    },
    member: (name) => propertySpecifier(library, source, name, () => 'source 1'),
    assign: (name) => {
      throw errors.cantSet(name);
    },
    describe: () => 'source 1',
  });
}

// A bulk read of one property over a list of tracks: one Apple event. The
// fault table (`selectionColumns`, `playlistColumns`) shapes it like
// `columns` does for the library.
function bulkColumn(library, members, property, faultKey, describe) {
  return specifier({
    get: () => {
      library.event();
      let values = members().map((t) => valueOf(t, property));
      const fault = (library.faults[faultKey] || {})[property];
      if (fault === 'fail') throw new AppleEventError(`Can't get ${property} of ${describe()}.`, -1728);
      if (fault === 'short') values = values.slice(0, Math.max(0, values.length - 1));
      if (fault === 'reordered') values = values.slice().reverse();
      return values;
    },
    member: () => {
      throw new TypeError(`${describe()}.${property} has no members in the simulator`);
    },
    assign: () => {
      throw new TypeError('bulk assignment is not supported');
    },
    describe: () => `${describe()}.${property}`,
  });
}

// The current selection: called, the selected tracks; a property of it, that
// property of every selected track at once. Selected PIDs may name library
// tracks or tracks outside the library (`outsideTracks`).
function selectionSpecifier(library) {
  const members = () =>
    library.data.selection.map((pid) => {
      const track = library.anyTrackByPID(pid);
      if (!track) throw errors.noSuchObject();
      return track;
    });
  return specifier({
    get: () => {
      library.event();
      return members().map((track) => trackByPID(library, track.persistentID));
    },
    member: (name) => bulkColumn(library, members, name, 'selectionColumns', () => 'selection'),
    assign: () => {
      throw errors.cantSet('selection');
    },
    describe: () => 'selection',
  });
}

function trackByPID(library, pid) {
  return trackSpecifier(
    library,
    () => {
      const track = library.anyTrackByPID(pid);
      if (!track) throw errors.noSuchObject();
      return track;
    },
    () => `track ${pid}`
  );
}

// One playlist by its position (a number) or its name (a string), found
// again at every event.
function playlistSpecifier(library, key) {
  const resolve = () => {
    const all = library.playlists();
    const playlist = typeof key === 'number' ? all[key] : all.find((p) => p.name === key);
    if (!playlist) throw errors.noSuchObject();
    return playlist;
  };
  const describe = () => (typeof key === 'number' ? `playlist ${key + 1}` : `playlist "${key}"`);
  return specifier({
    get: () => {
      library.event();
      resolve();
      return playlistSpecifier(library, key);
    },
    member: (name) => {
      if (name === 'tracks') return playlistTracks(library, resolve, describe, null);
      return propertySpecifier(library, resolve, name, describe);
    },
    assign: (name) => {
      throw errors.cantSet(name);
    },
    describe,
  });
}

// The tracks a playlist holds, optionally filtered by `whose`: called, the
// list; by position (`[i]`, `at(i)`), resolved at each event; bulk columns.
function playlistTracks(library, resolve, describe, clause) {
  const members = () =>
    resolve()
      .tracks.map((pid) => library.anyTrackByPID(pid))
      .filter((t) => t && (!clause || matches(library, t, clause)));
  const byIndex = (index) => trackAt(library, members, index, () => `track ${index} of ${describe()}`);
  return specifier({
          get: () => {
            library.event();
            return members().map((t) => trackByPID(library, t.persistentID));
          },
          member: (property) => {
            if (property === 'length') {
              library.event();
              return members().length;
            }
            if (/^\d+$/.test(property)) return byIndex(Number(property));
            if (property === 'at') return (index) => byIndex(index);
            if (property === 'whose') {
              return (more) => playlistTracks(library, resolve, describe, Object.assign({}, clause || {}, more));
            }
            return bulkColumn(library, members, property, 'playlistTrackColumns', () => `tracks of ${describe()}`);
          },
          assign: () => {
            throw errors.cantSet('tracks');
          },
          describe: () => `tracks of ${describe()}`,
  });
}

// Every playlist of the app (`playlists` in the library file), in order.
function playlistCollection(library) {
  return specifier({
    get: () => {
      library.event();
      return library.playlists().map((_, index) => playlistSpecifier(library, index));
    },
    member: (name) => {
      if (name === 'length') {
        library.event();
        return library.playlists().length;
      }
      if (/^\d+$/.test(name)) return playlistSpecifier(library, Number(name));
      if (name === 'byName') return (wanted) => playlistSpecifier(library, String(wanted));
      return bulkColumn(library, () => library.playlists(), name, 'playlistColumns', () => 'playlists');
    },
    assign: () => {
      throw errors.cantSet('playlists');
    },
    describe: () => 'playlists',
  });
}

function application(library, name) {
  if (name !== 'Music') throw new Error(`The simulator only knows the Music app, not ${name}.`);
  return specifier({
    get: () => {
      throw new TypeError('Application is not callable');
    },
    member: (member) => {
      if (member === 'running') {
        return () => {
          library.event({ needsRunning: false });
          return Boolean(library.data.application.running);
        };
      }
      if (member === 'selection') return selectionSpecifier(library);
      if (member === 'tracks') return trackCollection(library, null, true);
      if (member === 'playlists') return playlistCollection(library);
      if (member === 'libraryPlaylists') {
        return specifier({
          get: () => {
            library.event();
            return library.data.library.present ? [libraryPlaylist(library)] : [];
          },
          member: (index) => {
            if (index === 'length') {
              library.event();
              return library.data.library.present ? 1 : 0;
            }
            if (index === '0') return libraryPlaylist(library);
            throw errors.noSuchObject();
          },
          assign: () => {
            throw errors.cantSet('libraryPlaylists');
          },
          describe: () => 'libraryPlaylists',
        });
      }
      // make({new: 'playlist', withProperties: {name}}): a new user playlist.
      if (member === 'make') {
        return (request) => {
          library.event();
          const kind = request && request.new;
          if (kind !== 'playlist' || typeof library.makePlaylist !== 'function') throw errors.cantMake(String(kind));
          const name = String((request.withProperties || {}).name || '');
          library.makePlaylist(name);
          return playlistSpecifier(library, name);
        };
      }
      // duplicate(track, {to: playlist}): adds the track to the playlist.
      if (member === 'duplicate') {
        return (track, options) => {
          const target = options && options.to;
          if (!target || typeof library.addToPlaylist !== 'function') throw errors.cantMake('duplicate');
          const pid = track.persistentID();
          const name = target.name();
          library.event();
          library.addToPlaylist(name, pid);
          return trackByPID(library, pid);
        };
      }
      if (member === 'includeStandardAdditions') return undefined;
      throw new TypeError(`Application("Music").${member} is not supported by the simulator`);
    },
    assign: (member) => {
      if (member === 'includeStandardAdditions') return;
      throw errors.cantSet(member);
    },
    describe: () => 'Application("Music")',
  });
}

module.exports = { application };
