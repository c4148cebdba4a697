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
