'use strict';
// Self-tests of the Music app simulator: run the stand-in tool as the
// application does (program on standard input) against temporary libraries.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const TOOL = path.join(__dirname, '..', 'osascript');

function track(id, pid, extra = {}) {
  return Object.assign(
    { id, persistentID: pid, name: `Song ${id}`, artist: 'Artist', album: 'Blue', albumArtist: '', compilation: false,
      discNumber: 1, trackNumber: id, duration: 200 + id / 2, albumPID: 'AL0000000000000A' },
    extra
  );
}

function makeLibrary(overrides = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'musicsim-'));
  const file = path.join(folder, 'library.json');
  const data = Object.assign(
    { library: { persistentID: 'LIB0000000000001' }, selection: [],
      tracks: [track(1, 'PID0000000000001'), track(2, 'PID0000000000002'), track(3, 'PID0000000000003')] },
    overrides
  );
  fs.writeFileSync(file, JSON.stringify(data));
  return { folder, file, read: () => JSON.parse(fs.readFileSync(file, 'utf8')) };
}

function run(program, library, args = ['-l', 'JavaScript']) {
  const result = spawnSync(TOOL, args, {
    input: program,
    env: Object.assign({}, process.env, { MUSICSIM_LIBRARY: library ? library.file : '' }),
    encoding: 'utf8',
  });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

const music = 'const Music = Application("Music"); const lib = Music.libraryPlaylists[0]; ';

test('reads the object model by index, by ID, by whose and in bulk', () => {
  const library = makeLibrary({ selection: ['PID0000000000002'] });
  const cases = [
    ['Music.running()', 'true'],
    ['lib.persistentID()', 'LIB0000000000001'],
    ['lib.tracks.length', '3'],
    ['lib.tracks[1].name()', 'Song 2'],
    ['lib.tracks.byId(3).persistentID()', 'PID0000000000003'],
    ['lib.tracks.whose({persistentID: "PID0000000000001"})().map(t => t.id())', '[1]'],
    ['lib.tracks.whose({persistentID: {_equals: "NOPE"}})().length', '0'],
    ['lib.tracks.trackNumber()', '[1, 2, 3]'],
    ['lib.tracks.composer()', '[null, null, null]'],
    ['Music.selection().map(t => t.persistentID())', '["PID0000000000002"]'],
    ['JSON.stringify(lib.tracks.duration())', '[200.5,201,201.5]'],
  ];
  for (const [expression, expected] of cases) {
    const result = run(music + expression, library);
    assert.equal(result.status, 0, `${expression}: ${result.stderr}`);
    assert.equal(result.stdout, `${expected}\n`, expression);
  }
});

test('prints results and errors like the script tool', () => {
  const cases = [
    ['"[]"', 0, '[]\n', ''],
    ['[1, "a", {b: 2}]', 0, '[1, "a", {b:2}]\n', ''],
    ['var x = 1;', 0, '', ''],
    ['function run(argv) { return "ran " + argv.length; }', 0, 'ran 0\n', ''],
    ['throw new Error("boom")', 1, '', 'execution error: Error: boom (-2700)\n'],
    ['this is not javascript', 1, '', null],
  ];
  for (const [program, status, stdout, stderr] of cases) {
    const result = run(program, null);
    assert.equal(result.status, status, program);
    assert.equal(result.stdout, stdout, program);
    if (stderr !== null) assert.equal(result.stderr, stderr, program);
    else assert.match(result.stderr, /^execution error: SyntaxError: .* \(-2700\)\n$/);
  }
  assert.equal(run('"x"', null, []).status, 1, 'AppleScript is not simulated');
});

test('refuses Apple events when Music is not running or the user did not allow control', () => {
  const cases = [
    [{ running: false }, 'Music.running()', 0, 'false\n'],
    [{ running: false }, 'lib.tracks.length', 1, "execution error: Error: Application isn't running. (-600)\n"],
    [{ authorized: false }, 'lib.persistentID()', 1,
      'execution error: Error: Not authorized to send Apple events to Music. (-1743)\n'],
  ];
  for (const [application, expression, status, output] of cases) {
    const result = run(music + expression, makeLibrary({ application }));
    assert.equal(result.status, status, expression);
    assert.equal(status === 0 ? result.stdout : result.stderr, output, expression);
  }
});

test('column faults shorten, reorder or fail one bulk read', () => {
  const cases = [
    ['short', 'lib.tracks.persistentID().length', '2\n'],
    ['reordered', 'lib.tracks.id()', '[3, 2, 1]\n'],
    ['fail', '(() => { try { lib.tracks.id(); return "read"; } catch (e) { return "failed"; } })()', 'failed\n'],
  ];
  for (const [fault, expression, output] of cases) {
    const library = makeLibrary({ faults: { columns: { persistentID: fault, id: fault } } });
    const result = run(music + expression, library);
    assert.equal(result.stdout, output, fault);
    // Single reads are never shaped by column faults.
    assert.equal(run(music + 'lib.tracks[0].persistentID()', library).stdout, 'PID0000000000001\n');
  }
});

test('the library changes after the given number of Apple events', () => {
  const library = makeLibrary({
    faults: { changeDuringRead: { afterEvents: 2, addTrack: track(9, 'PID0000000000009') } },
  });
  const result = run(music + 'const before = lib.tracks.length; lib.tracks.name(); [before, lib.tracks.length]', library);
  assert.equal(result.stdout, '[3, 4]\n');
  assert.equal(library.read().tracks.length, 4);
});

test('setting compilation writes the library; setter faults fail or do not stick', () => {
  const cases = [
    [undefined, 0, true],
    ['fail', 1, false],
    ['failAfterWrite', 1, true],
    ['ignore', 0, false],
  ];
  for (const [fault, status, written] of cases) {
    const library = makeLibrary({ faults: fault ? { setters: { PID0000000000002: fault } } : {} });
    const result = run(music + 'lib.tracks.byId(2).compilation = true; lib.tracks.byId(2).compilation()', library);
    assert.equal(result.status, status, `${fault}: ${result.stderr}`);
    assert.equal(library.read().tracks[1].compilation, written, String(fault));
  }
});

test('a written track is filed under its group album at once, after N database reads, or never', () => {
  const split = (faults) =>
    makeLibrary({
      faults,
      tracks: [track(1, 'PID0000000000001'), track(2, 'PID0000000000002'),
        track(3, 'PID0000000000003', { albumPID: 'AL000000000000BB' })],
    });
  const nudge = 'const t = lib.tracks.byId(3); t.compilation = true; t.compilation = false; "ok"';
  const cases = [[{}, 0], [{ albumMerge: { afterReads: 2 } }, 2], [{ albumMerge: 'never' }, null]];
  for (const [faults, reads] of cases) {
    const library = split(faults);
    assert.equal(run(music + nudge, library).stdout, 'ok\n');
    const moved = library.read().tracks[2];
    assert.equal(moved.albumPID, 'AL000000000000BB');
    if (reads === null) {
      assert.equal(moved.pendingAlbumPID, undefined);
    } else {
      assert.equal(moved.pendingAlbumPID, 'AL0000000000000A');
      assert.equal(moved.pendingReads, reads);
    }
    assert.equal(library.read().tracks[0].pendingAlbumPID, undefined, 'majority tracks stay');
  }
});

test('bridges Foundation: base64 payloads, UTF-8 text and standard output', () => {
  const payload = Buffer.from(JSON.stringify({ title: 'ブルー \u2028 "q"' })).toString('base64');
  const program = `ObjC.import("Foundation");
    const data = $.NSData.alloc.initWithBase64EncodedStringOptions('${payload}', 0);
    const value = JSON.parse($.NSString.alloc.initWithDataEncoding(data, $.NSUTF8StringEncoding).js);
    $.NSFileHandle.fileHandleWithStandardOutput.writeData($(value.title).dataUsingEncoding($.NSUTF8StringEncoding));
    $.NSData.alloc.initWithBase64EncodedStringOptions('not base64!', 0).isNil()`;
  const result = run(program, null);
  assert.equal(result.stderr, '');
  assert.equal(result.stdout, 'ブルー \u2028 "q"true\n');
});

test('the bound flock excludes another process that holds the file', async () => {
  const library = makeLibrary();
  const lockFile = path.join(library.folder, 'writer.lock');
  fs.writeFileSync(lockFile, '');
  const program = `ObjC.import("Foundation"); ObjC.bindFunction("flock", ["int", ["int", "int"]]);
    const h = $.NSFileHandle.fileHandleForUpdatingAtPath(${JSON.stringify(lockFile)});
    const first = $.flock(h.fileDescriptor, 6);
    const other = $.NSFileHandle.fileHandleForUpdatingAtPath(${JSON.stringify(lockFile)});
    [first, $.flock(other.fileDescriptor, 6), $.NSFileHandle.fileHandleForUpdatingAtPath("/no/such/file").isNil()]`;
  assert.equal(run(program, null).stdout, '[0, -1, true]\n');

  const holder = spawn('flock', ['-x', lockFile, 'sleep', '5'], { stdio: 'ignore' });
  try {
    const deadline = Date.now() + 10000;
    let answer;
    do {
      answer = run(program, null).stdout;
    } while (answer !== '[-1, -1, true]\n' && Date.now() < deadline);
    assert.equal(answer, '[-1, -1, true]\n');
  } finally {
    holder.kill('SIGKILL');
  }
});

test('delay blocks for the given seconds', () => {
  const started = Date.now();
  assert.equal(run('delay(0.3); "done"', null).stdout, 'done\n');
  assert.ok(Date.now() - started >= 300);
});

test('the selection answers bulk columns, also for tracks outside the library', () => {
  const library = makeLibrary({
    selection: ['PID0000000000003', 'OUT0000000000001'],
    outsideTracks: [{ persistentID: 'OUT0000000000001', name: 'Cloud only', album: 'Sky' }],
    faults: { selectionColumns: { albumArtist: 'short', artist: 'fail' } },
  });
  const cases = [
    ['Music.selection.persistentID()', '["PID0000000000003", "OUT0000000000001"]', 0],
    ['Music.selection.name()', '["Song 3", "Cloud only"]', 0],
    ['Music.selection.albumArtist()', '[""]', 0],
    ['Music.selection().map(t => t.album())', '["Blue", "Sky"]', 0],
    ['Music.selection.artist()', '', 1],
  ];
  for (const [expression, expected, status] of cases) {
    const result = run(music + expression, library);
    assert.equal(result.status, status, `${expression}: ${result.stderr}`);
    if (status === 0) assert.equal(result.stdout, `${expected}\n`, expression);
  }
});

test('playlists: bulk columns, by position, their tracks, special kinds', () => {
  const library = makeLibrary({
    outsideTracks: [{ persistentID: 'OUT0000000000001', name: 'Cloud only' }],
    playlists: [
      { persistentID: 'LIBRARY000000001', class: 'libraryPlaylist', specialKind: 'Library', name: 'Library' },
      { persistentID: 'PL"\\0000000001', name: 'Say "hi" \\ bye', tracks: ['PID0000000000002', 'OUT0000000000001'] },
      { persistentID: 'SMART00000000001', name: 'Recent', smart: true },
    ],
    faults: { playlistColumns: { specialKind: 'fail' } },
  });
  const cases = [
    ['Music.playlists.length', '3', 0],
    ['Music.playlists.class()', '["libraryPlaylist", "userPlaylist", "userPlaylist"]', 0],
    ['JSON.stringify(Music.playlists.name())', '["Library","Say \\"hi\\" \\\\ bye","Recent"]', 0],
    ['Music.playlists[1].tracks.persistentID()', '["PID0000000000002", "OUT0000000000001"]', 0],
    ['Music.playlists[2].smart()', 'true', 0],
    ['Music.playlists[5].name()', '', 1],
    ['Music.playlists.specialKind()', '', 1],
  ];
  for (const [expression, expected, status] of cases) {
    const result = run(music + expression, library);
    assert.equal(result.status, status, `${expression}: ${result.stderr}`);
    if (status === 0) assert.equal(result.stdout, `${expected}\n`, expression);
  }
});

test('playlists by name: make one, duplicate tracks into it, find its tracks by position and whose', () => {
  const library = makeLibrary({
    library: { persistentID: 'LIB0000000000001', present: false },
    playlists: [{ persistentID: 'USER000000000001', name: 'Mix', tracks: ['PID0000000000003', 'PID0000000000001'] }],
  });
  const cases = [
    ['Music.playlists.byName("Mix").name()', 'Mix', 0],
    ['Music.playlists.byName("Backup").name()', '', 1],
    ['Music.playlists[0].tracks[1].persistentID()', 'PID0000000000001', 0],
    ['Music.playlists[0].tracks.whose({persistentID: "PID0000000000003"})().length', '1', 0],
    ['Music.playlists[0].tracks.at(5).name()', '', 1],
    ['Music.make({new: "folder"})', '', 1],
    [
      'const b = Music.make({new: "playlist", withProperties: {name: "Backup"}}); ' +
        'Music.duplicate(Music.tracks.whose({persistentID: "PID0000000000002"})()[0], {to: b}); ' +
        'Music.duplicate(Music.tracks[0], {to: Music.playlists.byName("Backup")}); ' +
        'JSON.stringify(Music.playlists.byName("Backup").tracks.persistentID())',
      '["PID0000000000002","PID0000000000001"]',
      0,
    ],
  ];
  for (const [expression, expected, status] of cases) {
    const result = run(music.replace('const lib = Music.libraryPlaylists[0]; ', '') + expression, library);
    assert.equal(result.status, status, `${expression}: ${result.stderr}`);
    if (status === 0) assert.equal(result.stdout, `${expected}\n`, expression);
  }
  // Made once, kept in the library file for the next script run.
  assert.deepEqual(
    library.read().playlists.map((p) => [p.name, p.tracks]),
    [['Mix', ['PID0000000000003', 'PID0000000000001']], ['Backup', ['PID0000000000002', 'PID0000000000001']]]
  );
});

test('a running script sees the selection change through the library file, and stdlib exit ends it', async () => {
  const library = makeLibrary({ selection: ['PID0000000000001'] });
  const program =
    'ObjC.import("stdlib"); const Music = Application("Music"); let seen = Music.selection.persistentID().join();' +
    'console.log("ready"); for (let i = 0; i < 400; i += 1) { const now = Music.selection.persistentID().join();' +
    'if (now !== seen) { console.log(now); $.exit(3); } delay(0.05); }';
  const child = spawn(TOOL, ['-l', 'JavaScript'], {
    env: Object.assign({}, process.env, { MUSICSIM_LIBRARY: library.file }),
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  child.stdin.end(program);
  await new Promise((resolve) => child.stderr.on('data', () => stderr.startsWith('ready\n') && resolve()));
  const data = library.read();
  data.selection = ['PID0000000000002', 'PID0000000000003'];
  // Replaced as a whole, as the library's writers do: a script reading while
  // the file is written in place could see half of it.
  fs.writeFileSync(`${library.file}.tmp`, JSON.stringify(data));
  fs.renameSync(`${library.file}.tmp`, library.file);
  const status = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(status, 3);
  assert.equal(stderr, 'ready\nPID0000000000002,PID0000000000003\n');
});

test('the selection can change between two events of one run', () => {
  const library = makeLibrary({
    selection: ['PID0000000000001'],
    faults: { changeDuringRead: { afterEvents: 1, setSelection: ['PID0000000000003'] } },
  });
  const result = run(music + '[Music.selection.persistentID(), Music.selection.persistentID()]', library);
  assert.equal(result.stdout, '[["PID0000000000001"], ["PID0000000000003"]]\n');
});

// The damage scan's own scripts, run unchanged as the application builds them.
const SCRIPTS = path.join(__dirname, '..', '..', '..', '..', 'src', 'DamageRepair', 'Engine', 'Scripts');
const scriptText = (name) => fs.readFileSync(path.join(SCRIPTS, name), 'utf8');
const countProgram = () => scriptText('library_tracks.js') + scriptText('library_count.js');
const batchProgram = (start, end) =>
  `const expectedCount = ${end};\nconst batchStart = ${start};\nconst batchEnd = ${end};\n` +
  scriptText('library_tracks.js') + scriptText('library_batch.js');

test('the damage scan reads the count and every track in 25 bulk columns, cloud and file tracks alike', () => {
  const runLog = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'musicsim-')), 'runs.log');
  const library = makeLibrary({
    tracks: [
      track(1, 'PID0000000000001', { class: 'fileTrack', cloudStatus: 'uploaded', work: 'Symphony', movementNumber: 2,
        trackCount: 12, sortAlbum: 'Blue, The' }),
      track(2, 'PID0000000000002', { class: 'sharedTrack', cloudStatus: 'subscription', storeURL: 'https://x.invalid/2' }),
      track(3, 'PID0000000000003', { class: 'URLTrack', duration: null, compilation: true }),
    ],
  });
  const env = { MUSICSIM_RUN_LOG: runLog };
  const withLog = (program) =>
    spawnSync(TOOL, ['-l', 'JavaScript'], {
      input: program,
      env: Object.assign({}, process.env, { MUSICSIM_LIBRARY: library.file }, env),
      encoding: 'utf8',
    });
  assert.equal(withLog(countProgram()).stdout, '3\n');
  const result = withLog(batchProgram(0, 3));
  assert.equal(result.status, 0, result.stderr);
  const records = JSON.parse(result.stdout);
  assert.deepEqual(records.map((r) => [r.pid, r.trackClass, r.cloudStatus]), [
    ['PID0000000000001', 'fileTrack', 'uploaded'],
    ['PID0000000000002', 'sharedTrack', 'subscription'],
    ['PID0000000000003', 'URLTrack', ''],
  ]);
  assert.deepEqual(
    [records[0].work, records[0].movement, records[0].movementNumber, records[0].trackCount, records[0].sortAlbum],
    ['Symphony', null, '2', '12', 'Blue, The']
  );
  assert.deepEqual([records[2].duration, records[2].compilation, records[2].composer], [0, true, '']);
  const runs = fs.readFileSync(runLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(runs[1].bulkReads, 26, 'the 25 columns and the persistent IDs again');
});

test('damage scan faults: the library changes before or during the read, its order changes', () => {
  const added = track(9, 'PID0000000000009');
  const cases = [
    // The count ran as the first run; the track arrives before the read.
    [{ afterRuns: 1, addTrack: added }, 'Music library changed before repair scan'],
    // After the two events that find the library and the 25 column reads.
    [{ afterEvents: 27, addTrack: added }, 'Music library changed during repair scan'],
    [{ afterEvents: 27, removePID: 'PID0000000000002' }, 'Music library changed during repair scan'],
    [{ afterEvents: 27, reorder: true }, 'Music library order changed during repair scan'],
  ];
  for (const [change, message] of cases) {
    const library = makeLibrary({ faults: { changeDuringRead: change } });
    assert.equal(run(countProgram(), library).stdout, '3\n', message);
    const result = run(batchProgram(0, 3), library);
    assert.equal(result.status, 1, message);
    assert.equal(result.stderr, `execution error: Error: ${message} (-2700)\n`);
    // A change bound to a later run happens once, not in every run after it.
    for (let again = 0; change.afterRuns !== undefined && again < 2; again += 1) {
      assert.equal(run(countProgram(), library).stdout, '4\n');
    }
  }
});

test('damage scan faults: failing columns fall back to single reads, which may fail too', () => {
  const library = makeLibrary({
    tracks: [track(1, 'PID0000000000001', { work: 'W', composer: 'C1' }), track(2, 'PID0000000000002', { composer: 'C2' })],
    faults: { columns: { composer: 'fail', work: 'short' }, trackReads: { PID0000000000002: ['composer'] } },
  });
  const result = run(batchProgram(0, 2), library);
  assert.equal(result.status, 0, result.stderr);
  const records = JSON.parse(result.stdout);
  assert.deepEqual(records.map((r) => [r.composer, r.work]), [['C1', null], ['', null]]);
});

test('damage scan of an empty library, and a slow one', () => {
  const empty = makeLibrary({ tracks: [] });
  assert.equal(run(countProgram(), empty).stdout, '0\n');
  assert.equal(run(batchProgram(0, 0), empty).stdout, '[]\n');

  const slow = makeLibrary({ faults: { slowEvents: { afterEvents: 2, delayMs: 20 } } });
  const started = Date.now();
  assert.equal(run(countProgram(), slow).stdout, '3\n');
  assert.ok(Date.now() - started < 2000, 'the first two events are not slowed');
  const read = Date.now();
  assert.equal(run(batchProgram(0, 3), slow).status, 0);
  assert.ok(Date.now() - read >= 27 * 20, 'every later event waits');
});

test('writes: every property sets and reads back, the source names the library, app-wide and cloud lookups', () => {
  const library = makeLibrary({
    library: { persistentID: 'LIB0000000000001', source: { persistentID: 'SRC0000000000009' } },
    outsideTracks: [track(9, 'PID0000000000009')],
    faults: { hiddenPersistentIDs: ['PID0000000000002'] },
  });
  const cases = [
    ['const t = lib.tracks.byId(1); t.name = "New"; t.year = 1999; [t.name(), t.year()]', '["New", 1999]'],
    ['lib.container().persistentID()', 'SRC0000000000009'],
    ['Music.tracks.whose({persistentID: "PID0000000000009"})().map(t => t.id())', '[9]'],
    ['Music.tracks.whose({databaseID: 9})().map(t => t.persistentID())', '["PID0000000000009"]'],
    ['lib.tracks.whose({persistentID: "PID0000000000002"})().length', '0'],
    ['lib.tracks.persistentID()', '["PID0000000000001", "", "PID0000000000003"]'],
    ['lib.tracks[1].persistentID()', 'PID0000000000002'],
    ['lib.tracks.databaseID()', '[1, 2, 3]'],
  ];
  for (const [expression, expected] of cases) {
    const result = run(music + expression, library);
    assert.equal(result.status, 0, `${expression}: ${result.stderr}`);
    assert.equal(result.stdout, `${expected}\n`, expression);
  }
  assert.equal(library.read().tracks[0].name, 'New');
  for (const property of ['storeURL', 'duration', 'persistentID']) {
    const refused = run(music + `lib.tracks.byId(1).${property} = "x"`, library);
    assert.equal(refused.status, 1, property);
    assert.match(refused.stderr, /\(-10006\)/);
  }
});

test('a locked track refuses every set, a revert included, and keeps its values', () => {
  const library = makeLibrary({ faults: { setters: { PID0000000000001: 'locked' } } });
  const write = run(music + 'lib.tracks.byId(1).name = "New"', library);
  assert.equal(write.status, 1);
  assert.match(write.stderr, /The file is locked or read-only\. \(-54\)/);
  const revert = run(music + 'const t = lib.tracks.byId(1); try { t.artist = "X"; } catch (e) {} t.artist = t.artist()', library);
  assert.equal(revert.status, 1, 'setting the value it already holds is refused as well');
  assert.match(revert.stderr, /\(-54\)/);
  assert.equal(library.read().tracks[0].name, 'Song 1');
  assert.equal(run(music + 'lib.tracks.byId(2).name = "Other"; lib.tracks.byId(2).name()', library).stdout, 'Other\n');
});

test('setter faults per property: an error number, a write then an error, another value, a later set', () => {
  const cases = [
    [{ name: { error: -54 } }, 'Song 1', /The file is locked or read-only\. \(-54\)/],
    [{ name: { error: -50, afterWrite: true } }, 'New', /Parameter error\. \(-50\)/],
    [{ name: { readBack: 'Other' } }, 'Other', null],
    [{ name: { error: -54, from: 1 } }, 'New', /\(-54\)/],
    [{ name: { error: -54, times: 1 } }, 'Again', null],
  ];
  for (const [setters, stored, error] of cases) {
    const library = makeLibrary({ faults: { setters: { PID0000000000001: setters } } });
    // The last two cases set twice: the fault on the second set only, or on
    // the first only (caught, so the second goes through).
    const twice = setters.name.from ? 't.name = "New"; t.name = "Again"; '
      : setters.name.times ? 'try { t.name = "New"; } catch (e) {} t.name = "Again"; ' : 't.name = "New"; ';
    const result = run(music + 'const t = lib.tracks.byId(1); ' + twice + 't.name()', library);
    assert.equal(result.status, error ? 1 : 0, JSON.stringify(setters));
    if (error) assert.match(result.stderr, error);
    assert.equal(library.read().tracks[0].name, stored, JSON.stringify(setters));
  }
});

test('a crash kills the tool at the n-th event across runs, once, or at a set; a hang stops answering after n sets', () => {
  const library = makeLibrary({ faults: { crash: { afterEvents: 3 } } });
  const first = run(music + 'lib.tracks.length; lib.tracks.length', library);
  assert.equal(first.status, 0, first.stderr);
  const second = run(music + 'lib.tracks.length; lib.tracks.length', library);
  assert.equal(second.status, null, 'killed by a signal');
  assert.equal(run(music + 'lib.tracks.length', library).stdout, '3\n', 'only once');

  const dying = makeLibrary({ faults: { setters: { PID0000000000002: { album: { crash: true } } } } });
  const died = run(music + 'lib.tracks.byId(1).album = "A"; lib.tracks.byId(2).album = "B"', dying);
  assert.equal(died.status, null, 'a setter that crashes kills the tool');
  assert.deepEqual(dying.read().tracks.map((t) => t.album), ['A', 'Blue', 'Blue']);

  const hung = makeLibrary({ faults: { hang: { afterSets: 1 } } });
  const result = spawnSync(TOOL, ['-l', 'JavaScript'], {
    input: music + 'lib.tracks.byId(1).name = "A"; lib.tracks.byId(2).name = "B"',
    env: Object.assign({}, process.env, { MUSICSIM_LIBRARY: hung.file }),
    // Long enough for the first set on a loaded machine; the hang outlasts any.
    timeout: 6000,
  });
  assert.equal(result.signal, 'SIGTERM', 'still running at the time limit');
  assert.deepEqual(hung.read().tracks.map((t) => t.name), ['A', 'Song 2', 'Song 3']);
});

test('the run log names the event of each property set', () => {
  const library = makeLibrary();
  const runLog = path.join(library.folder, 'runs.log');
  const result = spawnSync(TOOL, ['-l', 'JavaScript'], {
    input: music + 'const t = lib.tracks.byId(1); t.name(); t.name = "A"; t.artist = "B"; "done"',
    env: Object.assign({}, process.env, { MUSICSIM_LIBRARY: library.file, MUSICSIM_RUN_LOG: runLog }),
    encoding: 'utf8',
  });
  assert.equal(result.stdout, 'done\n', result.stderr);
  assert.deepEqual(JSON.parse(fs.readFileSync(runLog, 'utf8')), { events: 3, bulkReads: 0, setEvents: [2, 3] });
});

test('the bridge writes a file atomically, and says when it cannot', () => {
  const library = makeLibrary();
  const target = path.join(library.folder, 'intent-0.json');
  const write = (file) =>
    run(`ObjC.import("Foundation"); $("{\\"a\\":1}").writeToFileAtomicallyEncodingError(${JSON.stringify(file)}, true, $.NSUTF8StringEncoding, null)`, library);
  assert.equal(write(target).stdout, 'true\n');
  assert.equal(fs.readFileSync(target, 'utf8'), '{"a":1}');
  assert.deepEqual(fs.readdirSync(library.folder).sort(), ['intent-0.json', 'library.json'], 'no temporary left');
  assert.equal(write(path.join(library.folder, 'missing', 'x.json')).stdout, 'false\n');
});
