'use strict';
// The script tool's own behaviour: command line, reading the program from
// standard input (or -e lines, or a file), running it, printing its result,
// and the exit status and error text of a failing script.
const fs = require('fs');
const Module = require('module');
const path = require('path');
const vm = require('vm');
const library = require('./library');
const { Library } = library;
const { makeBridge } = require('./bridge');
const { formatResult, errorText } = require('../../../../src/MusicHost/conventions');

// The object model is the application's own (the script host loads the same
// file); its `require('./library')` names this simulator's library.
function loadModel() {
  const file = path.resolve(__dirname, '../../../../src/MusicHost/model.js');
  const wrapper = vm.runInThisContext(Module.wrap(fs.readFileSync(file, 'utf8')), { filename: file });
  const model = { exports: {} };
  const load = (name) => (name === './library' ? library : require(name));
  wrapper.call(model.exports, model.exports, load, model, file, path.dirname(file));
  return model.exports;
}
const { application } = loadModel();

function usage(message) {
  process.stderr.write(`osascript: ${message}\nusage: osascript [-l language] [-e statement | programfile | -]\n`);
  return 1;
}

function parseArguments(argv) {
  const options = { language: 'AppleScript', statements: [], file: null, args: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (options.file !== null) options.args.push(arg);
    else if (arg === '-l') options.language = argv[++i];
    else if (arg === '-e') options.statements.push(argv[++i]);
    else options.file = arg;
  }
  return options;
}

function delay(seconds) {
  const ms = Math.max(0, Number(seconds) * 1000);
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function main(argv) {
  const options = parseArguments(argv);
  if (options.language !== 'JavaScript') return usage('the simulator runs JavaScript for Automation only (-l JavaScript)');
  let program;
  if (options.statements.length > 0) program = options.statements.join('\n');
  else if (options.file !== null && options.file !== '-') program = fs.readFileSync(options.file, 'utf8');
  else program = fs.readFileSync(0, 'utf8');

  let library = null;
  const libraryFile = process.env.MUSICSIM_LIBRARY;
  const openLibrary = () => {
    if (!library) {
      if (!libraryFile) throw new Error('MUSICSIM_LIBRARY names no simulated library.');
      library = new Library(libraryFile);
      if (library.faults.ignoreSignals) {
        for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => {});
      }
    }
    return library;
  };

  const bridge = makeBridge();
  const context = vm.createContext({
    Application: (name) => application(openLibrary(), name),
    ObjC: bridge.__ObjC,
    $: bridge,
    delay,
    console: { log: (...parts) => process.stderr.write(`${parts.join(' ')}\n`) },
  });

  let status = 0;
  try {
    let result = vm.runInContext(program, context, { filename: 'script' });
    if (typeof context.run === 'function') result = context.run(options.args);
    const printed = formatResult(result);
    if (printed !== null) process.stdout.write(`${printed}\n`);
  } catch (error) {
    process.stderr.write(`${errorText(error)}\n`);
    status = 1;
  } finally {
    if (library) {
      library.fileNudgedTracks();
      library.logRun();
    }
  }
  return status;
}

module.exports = { main, formatResult, errorText };
