'use strict';
// The simulated Music library: one JSON file that is the truth between
// processes. Every Apple event rereads it when it changed on disk and every
// write replaces it atomically, so a test (or a control file written by a
// later stand-in) can change the library while a script runs.
const fs = require('fs');
const path = require('path');
const { AppleEventError, errors, valueOf } = require('../../../../src/MusicHost/conventions');

function readJSON(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function writeJSONAtomically(file, value) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(temporary, JSON.stringify(value, null, 1));
  fs.renameSync(temporary, file);
}

class Library {
  constructor(file) {
    this.file = file;
    this.data = null;
    this.stamp = null;
    this.events = 0;
    this.changeApplied = false;
    this.bulkReads = 0;
    // PIDs whose Compilation flag this process wrote (the Music app files
    // such tracks again, which is what a regroup relies on).
    this.nudged = new Set();
    // Sets of each track property in this run, for setter faults that start
    // at a later set ("from").
    this.setCounts = new Map();
    this.sets = 0;
    // The Apple event of each property set, for the run log.
    this.setEvents = [];
    this.reload();
    this.countRun();
  }

  // A change bound to a later script run ("afterRuns") counts the runs in
  // the library file itself, so it happens once across processes.
  countRun() {
    const change = this.faults.changeDuringRead;
    if (!change || change.afterRuns === undefined || change.applied) return;
    change.runsSeen = (change.runsSeen || 0) + 1;
    this.save();
  }

  reload() {
    const stat = fs.statSync(this.file);
    const stamp = `${stat.mtimeMs}:${stat.size}:${stat.ino}`;
    if (stamp === this.stamp && this.data) return;
    this.data = readJSON(this.file);
    this.stamp = stamp;
    const d = this.data;
    d.application = Object.assign({ running: true, authorized: true }, d.application || {});
    d.library = Object.assign({ persistentID: '0000000000000001', present: true }, d.library || {});
    d.library.source = Object.assign({ persistentID: '0000000000000005' }, d.library.source || {});
    d.selection = d.selection || [];
    d.tracks = d.tracks || [];
    d.faults = d.faults || {};
    d.playlists = d.playlists || [];
    d.outsideTracks = d.outsideTracks || [];
  }

  save() {
    writeJSONAtomically(this.file, this.data);
    const stat = fs.statSync(this.file);
    this.stamp = `${stat.mtimeMs}:${stat.size}:${stat.ino}`;
  }

  get faults() {
    return this.data.faults;
  }

  // One Apple event to the application: the point where the library may
  // change under the script (fault "changeDuringRead").
  event({ needsRunning = true } = {}) {
    this.reload();
    const app = this.data.application;
    if (needsRunning && !app.running) throw errors.notRunning();
    if (needsRunning && !app.authorized) throw errors.notAuthorized();
    this.events += 1;
    this.crashIfDue();
    const slow = this.faults.slowEvents;
    if (slow && this.events > (slow.afterEvents || 0)) sleep(slow.delayMs || 0);
    const change = this.faults.changeDuringRead;
    if (change && !this.changeApplied && !change.applied && this.events > (change.afterEvents || 0)) {
      if (change.afterRuns !== undefined && (change.runsSeen || 0) <= change.afterRuns) return;
      this.changeApplied = true;
      if (change.afterRuns !== undefined) change.applied = true;
      if (change.addTrack) this.data.tracks.push(change.addTrack);
      if (change.removePID) this.data.tracks = this.data.tracks.filter((t) => t.persistentID !== change.removePID);
      if (change.reorder) this.data.tracks.reverse();
      if (change.setSelection) this.data.selection = change.setSelection;
      this.save();
    }
  }

  // Fault "crash": the tool dies with SIGKILL at the n-th Apple event,
  // counted across runs in the library file, once.
  crashIfDue() {
    const crash = this.faults.crash;
    if (!crash || crash.applied) return;
    crash.eventsSeen = (crash.eventsSeen || 0) + 1;
    if (crash.eventsSeen >= (crash.afterEvents || 0)) crash.applied = true;
    this.save();
    if (crash.applied) process.kill(process.pid, 'SIGKILL');
  }

  // Fault "hang": the run stops answering after its n-th property set.
  hangIfDue() {
    const hang = this.faults.hang;
    if (hang && this.sets >= (hang.afterSets || 0)) sleep(Number.MAX_SAFE_INTEGER);
  }

  // Whether fault "hiddenPersistentIDs" hides this track from bulk
  // persistent-ID columns and persistent-ID queries (cloud tracks).
  hidesPersistentID(track) {
    const hidden = this.faults.hiddenPersistentIDs;
    return Array.isArray(hidden) && hidden.includes(track.persistentID);
  }

  // A read of one property of one object (fault "trackReads" by its PID).
  propertyOf(object, property) {
    const fault = (this.faults.trackReads || {})[object.persistentID];
    if (fault === 'fail' || (Array.isArray(fault) && fault.includes(property))) {
      throw new AppleEventError(`Can't get ${property} of track.`, -1728);
    }
    return valueOf(object, property);
  }

  // Appends what this run asked of the app to MUSICSIM_RUN_LOG, when set:
  // how a test sees that a script read in bulk.
  logRun() {
    const log = process.env.MUSICSIM_RUN_LOG;
    if (log) {
      const line = { events: this.events, bulkReads: this.bulkReads, setEvents: this.setEvents };
      fs.appendFileSync(log, `${JSON.stringify(line)}\n`);
    }
  }

  tracks() {
    return this.data.tracks;
  }

  // A library track, or a track that only playlists hold.
  anyTrackByPID(pid) {
    return this.data.tracks.find((t) => t.persistentID === pid) || this.data.outsideTracks.find((t) => t.persistentID === pid);
  }

  // Playlists with their defaults: a plain user playlist.
  playlists() {
    return this.data.playlists.map((p) =>
      Object.assign({ class: 'userPlaylist', specialKind: 'none', smart: false, name: '', tracks: [] }, p)
    );
  }

  trackById(id) {
    return this.data.tracks.find((t) => t.id === id);
  }

  // A new, empty user playlist (names need not be unique, as in Music).
  makePlaylist(name) {
    const persistentID = Array.from({ length: 16 }, () => '0123456789ABCDEF'[Math.floor(Math.random() * 16)]).join('');
    this.data.playlists.push({ persistentID, name, tracks: [] });
    this.save();
  }

  // Adds a track to the first playlist of that name.
  addToPlaylist(name, pid) {
    const playlist = this.data.playlists.find((p) => (p.name || '') === name);
    if (!playlist) throw errors.noSuchObject();
    playlist.tracks = (playlist.tracks || []).concat([pid]);
    this.save();
  }

  // A library track or a track outside the library, by database ID.
  anyTrackById(id) {
    return this.trackById(id) || this.data.outsideTracks.find((t) => t.id === id);
  }

  // Every track of the app: the library's, then those only playlists hold.
  allTracks() {
    return this.data.tracks.concat(this.data.outsideTracks);
  }

  // Bulk column of one property, shaped by the fault "columns".
  column(property) {
    this.bulkReads += 1;
    let values = this.data.tracks.map((t) =>
      property === 'persistentID' && this.hidesPersistentID(t) ? '' : valueOf(t, property)
    );
    const fault = (this.faults.columns || {})[property];
    if (fault === 'fail') throw new AppleEventError(`Can't get ${property} of every track.`, -1728);
    if (fault === 'short') values = values.slice(0, Math.max(0, values.length - 1));
    if (fault === 'reordered') values = values.slice().reverse();
    return values;
  }

  setProperty(track, property, value) {
    const fault = (this.faults.setters || {})[track.persistentID];
    if (fault !== null && typeof fault === 'object') {
      this.setWithFault(track, property, value, fault[property]);
      return;
    }
    // A locked or read-only file: every set of any property is refused,
    // the write and any revert alike, and nothing is stored.
    if (fault === 'locked') throw setterError(property, -54);
    if (property === 'compilation' && fault === 'fail') throw errors.cantSet('compilation');
    if (property === 'compilation' && fault === 'ignore') return;
    if (property === 'compilation') this.nudged.add(track.persistentID);
    this.setEvents.push(this.events);
    track[property] = value;
    this.save();
    if (property === 'compilation' && fault === 'failAfterWrite') throw errors.cantSet('compilation');
    this.sets += 1;
    this.hangIfDue();
  }

  // A set under fault "setters" given per property: {"error": n} throws
  // that error number without writing, "afterWrite" writes first, "crash"
  // kills the tool before it writes,
  // "readBack" stores that value instead of the one set; "from" lets that
  // many earlier sets of the property (in this run) succeed first, and
  // "times" limits the fault to that many sets.
  setWithFault(track, property, value, rule) {
    const key = `${track.persistentID}\u0000${property}`;
    const earlier = this.setCounts.get(key) || 0;
    this.setCounts.set(key, earlier + 1);
    this.sets += 1;
    const from = rule ? rule.from || 0 : 0;
    const active = rule && earlier >= from && (rule.times === undefined || earlier < from + rule.times);
    // The Music app dies on this write: nothing of it is stored.
    if (active && rule.crash) process.kill(process.pid, 'SIGKILL');
    if (active && rule.error !== undefined && !rule.afterWrite) throw setterError(property, rule.error);
    if (property === 'compilation') this.nudged.add(track.persistentID);
    this.setEvents.push(this.events);
    track[property] = active && 'readBack' in rule ? rule.readBack : value;
    this.save();
    if (active && rule.error !== undefined && rule.afterWrite) throw setterError(property, rule.error);
    this.hangIfDue();
  }

  // Called once when the script process ends: the Music app files every
  // written track again under the album its identity group mostly carries,
  // seen by database reads after "albumMerge.afterReads" reads, or never.
  fileNudgedTracks() {
    if (this.nudged.size === 0) return;
    this.reload();
    const merge = this.faults.albumMerge === undefined ? { afterReads: 0 } : this.faults.albumMerge;
    if (merge === 'never') return;
    const key = (t) => JSON.stringify([String(t.album || '').trim(), String(t.albumArtist || '').trim() || String(t.artist || '').trim()]);
    for (const pid of this.nudged) {
      const track = this.data.tracks.find((t) => t.persistentID === pid);
      if (!track) continue;
      const counts = new Map();
      for (const t of this.data.tracks) {
        if (key(t) === key(track) && t.albumPID) counts.set(t.albumPID, (counts.get(t.albumPID) || 0) + 1);
      }
      const target = [...counts.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))[0];
      if (!target || target[0] === track.albumPID) continue;
      track.pendingAlbumPID = target[0];
      track.pendingReads = merge.afterReads || 0;
    }
    this.save();
  }
}

// The Music app's words for the setter errors the faults raise: -54 a
// locked or read-only file, -50 a value it does not take.
function setterError(property, number) {
  const texts = { '-54': 'The file is locked or read-only.', '-50': 'Parameter error.' };
  return new AppleEventError(texts[String(number)] || `Can't set ${property}.`, Number(number));
}

function sleep(ms) {
  if (ms > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

module.exports = { Library, AppleEventError, errors, valueOf, writeJSONAtomically };
