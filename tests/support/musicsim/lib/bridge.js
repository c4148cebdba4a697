'use strict';
// The part of the Objective-C bridge (`ObjC`, `$`) that the application's
// scripts use: Foundation import, a bound C `flock`, file handles, NSData and
// NSString conversions, and standard output.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const LOCK_SH = 1;
const LOCK_EX = 2;
const LOCK_NB = 4;
const LOCK_UN = 8;

// flock(2) on one of our descriptors. Node has no binding, so flock(1) gets
// the descriptor as its fd 3: the lock belongs to the shared open file
// description and stays with this process after flock(1) exits.
function flock(fd, operation) {
  const args = [];
  if (operation & LOCK_UN) args.push('-u');
  else if (operation & LOCK_EX) args.push('-x');
  else if (operation & LOCK_SH) args.push('-s');
  else return -1;
  if (operation & LOCK_NB) args.push('-n');
  args.push('3');
  const result = spawnSync('flock', args, { stdio: ['ignore', 'ignore', 'ignore', fd] });
  return result.status === 0 ? 0 : -1;
}

function ObjCunwrap(value) {
  return value && typeof value === 'object' && 'js' in value ? value.js : value;
}

const nil = Object.freeze({ isNil: () => true, js: undefined });

function wrapString(text) {
  return {
    isNil: () => false,
    js: text,
    dataUsingEncoding: () => wrapData(Buffer.from(text, 'utf8')),
    // -[NSString writeToFile:atomically:encoding:error:]: atomically, a
    // temporary file beside the target renamed over it. False on failure.
    writeToFileAtomicallyEncodingError: (file, atomically, encoding) => {
      if (encoding !== 4) return false;
      const target = String(ObjCunwrap(file));
      const temporary = atomically ? path.join(path.dirname(target), `.${path.basename(target)}.${process.pid}.tmp`) : target;
      try {
        fs.writeFileSync(temporary, text);
        if (atomically) fs.renameSync(temporary, target);
        return true;
      } catch (error) {
        return false;
      }
    },
    toString: () => text,
  };
}

function wrapData(buffer) {
  return { isNil: () => false, buffer, length: buffer.length };
}

function fileHandle(fd) {
  return {
    isNil: () => false,
    fileDescriptor: fd,
    writeData: (data) => fs.writeSync(fd, data.buffer),
    closeFile: () => fs.closeSync(fd),
  };
}

function makeBridge() {
  const imported = new Set();
  const bound = new Map();
  const $ = function (value) {
    return typeof value === 'string' ? wrapString(value) : value;
  };
  const foundation = {
    NSUTF8StringEncoding: 4,
    NSFileHandle: {
      fileHandleForUpdatingAtPath: (path) => {
        try {
          return fileHandle(fs.openSync(String(path), 'r+'));
        } catch (error) {
          return nil;
        }
      },
      fileHandleWithStandardOutput: fileHandle(1),
      fileHandleWithStandardError: fileHandle(2),
    },
    NSData: {
      alloc: {
        initWithBase64EncodedStringOptions: (text, options) => {
          const source = String(text);
          if (!/^[A-Za-z0-9+/]*={0,2}$/.test(source) || source.length % 4 !== 0) return nil;
          return wrapData(Buffer.from(source, 'base64'));
        },
      },
    },
    NSString: {
      alloc: {
        initWithDataEncoding: (data, encoding) => {
          if (!data || data === nil || encoding !== 4) return nil;
          const decoder = new TextDecoder('utf-8', { fatal: true });
          try {
            return wrapString(decoder.decode(data.buffer));
          } catch (error) {
            return nil;
          }
        },
      },
    },
  };
  const ObjC = {
    import: (framework) => {
      if (framework !== 'Foundation' && framework !== 'stdlib') {
        throw new Error(`The simulator only bridges Foundation and stdlib, not ${framework}.`);
      }
      imported.add(framework);
    },
    bindFunction: (name, signature) => {
      if (name !== 'flock') throw new Error(`The simulator cannot bind ${name}.`);
      bound.set(name, signature);
    },
    unwrap: ObjCunwrap,
  };
  return new Proxy($, {
    get: (target, name) => {
      if (name === '__ObjC') return ObjC;
      if (name === 'flock') {
        if (!bound.has('flock')) throw new TypeError('$.flock is not a function');
        return flock;
      }
      // exit(3) of the C library: standard output is written synchronously,
      // so nothing emitted before is lost.
      if (name === 'exit' && imported.has('stdlib')) return (status) => process.exit(Number(status));
      if (!imported.has('Foundation')) return undefined;
      return foundation[name];
    },
  });
}

module.exports = { makeBridge, flock, LOCK_EX, LOCK_NB, LOCK_UN };
