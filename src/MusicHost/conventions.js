'use strict';
// The script tool's conventions, shared by the music host and the simulator
// (tests/support/musicsim): the Apple event errors scripts see, how a
// property reads, and how a result or an uncaught error is printed.

class AppleEventError extends Error {
  constructor(message, errorNumber) {
    super(message);
    this.errorNumber = errorNumber;
  }
}

const errors = {
  notRunning: () => new AppleEventError("Application isn't running.", -600),
  notAuthorized: () => new AppleEventError('Not authorized to send Apple events to Music.', -1743),
  noSuchObject: () => new AppleEventError("Can't get object.", -1728),
  cantSet: (what) => new AppleEventError(`Can't set ${what}.`, -10006),
  cantMake: (what) => new AppleEventError(`Can't make ${what}.`, -2710),
};

// A property absent from the object reads as the missing value.
function valueOf(track, property) {
  if (property === 'databaseID') property = 'id';
  const value = track[property];
  return value === undefined ? null : value;
}

// How the tool prints a result: text as it is, other values in source form.
function formatResult(value) {
  if (value === undefined) return null;
  if (typeof value === 'string') return value;
  const source = (v) => {
    if (v === null || v === undefined) return 'null';
    if (typeof v === 'string') return JSON.stringify(v);
    if (Array.isArray(v)) return `[${v.map(source).join(', ')}]`;
    if (typeof v === 'object') return `{${Object.entries(v).map(([k, x]) => `${k}:${source(x)}`).join(', ')}}`;
    if (typeof v === 'function') return String(v);
    return String(v);
  };
  return source(value);
}

function errorText(error) {
  if (error && typeof error === 'object' && 'message' in error) {
    const number = typeof error.errorNumber === 'number' ? error.errorNumber : -2700;
    const name = error.name === 'SyntaxError' ? 'SyntaxError' : 'Error';
    return `execution error: ${name}: ${error.message} (${number})`;
  }
  return `execution error: ${String(error)} (-2700)`;
}

module.exports = { AppleEventError, errors, valueOf, formatResult, errorText };
