'use strict';
// The Music app's scripting object model as JavaScript for Automation shows
// it: specifiers are callable objects; calling one sends the Apple event
// (get), assigning to a property sets it. Only what the application's
// scripts use is modelled; see README.md for the subset and how to add to it.
const { errors, valueOf } = require('./library');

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
      return valueOf(resolve(), property);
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
  if (property === 'persistentID' || property === 'id' || property === 'databaseID') throw errors.cantSet(property);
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
          return Object.assign({}, resolve());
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
      const track = library.trackById(id);
      if (!track) throw errors.noSuchObject();
      return track;
    },
    describe
  );
}

// Matches a `whose` clause: {property: value} or {property: {_equals: value}}.
function matches(track, clause) {
  return Object.entries(clause).every(([property, test]) => {
    const wanted = test !== null && typeof test === 'object' && '_equals' in test ? test._equals : test;
    return valueOf(track, property) === wanted;
  });
}

// The tracks of the library playlist, optionally filtered by `whose`.
function trackCollection(library, clause) {
  const members = () => library.tracks().filter((t) => !clause || matches(t, clause));
  const byIndex = (index) =>
    trackSpecifier(
      library,
      () => {
        const track = members()[index];
        if (!track) throw errors.noSuchObject();
        return track;
      },
      () => `track ${index}`
    );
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
      if (name === 'whose') return (more) => trackCollection(library, Object.assign({}, clause || {}, more));
      // Bulk read of one property over every member: one Apple event.
      return specifier({
        get: () => {
          library.event();
          if (clause) return members().map((t) => valueOf(t, name));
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
      return propertySpecifier(library, playlist, name, () => 'library playlist 1');
    },
    assign: () => {
      throw errors.cantSet('library playlist');
    },
    describe: () => 'library playlist 1',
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
      if (member === 'selection') {
        return () => {
          library.event();
          return library.data.selection.map((pid) => {
            const track = library.tracks().find((t) => t.persistentID === pid);
            if (!track) throw errors.noSuchObject();
            return trackById(library, track.id);
          });
        };
      }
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
