// kiv:assert: Node's assert. The checks and their deep comparison follow
// Node's rules; the messages are shorter (no diff of the two values).
import { inspect } from "kiv:console";

export class AssertionError extends Error {
  constructor({ message, actual, expected, operator } = {}) {
    super(message != null ? String(message) : `${show(actual)} ${operator} ${show(expected)}`);
    this.name = "AssertionError";
    this.code = "ERR_ASSERTION";
    this.actual = actual;
    this.expected = expected;
    this.operator = operator;
    this.generatedMessage = message === undefined;
    // The stack starts where the check was called, not inside this module.
    if (typeof this.stack === "string") this.stack = this.stack.split("\n").filter((l) => !l.includes("@kiv:assert:")).join("\n");
  }
}

const show = (v) => inspect(v, { depth: 2, breakLength: Infinity });
const argType = (message) => Object.assign(new TypeError(message), { code: "ERR_INVALID_ARG_TYPE" });

// `generated` is a message of kiv's own (generatedMessage stays true).
function raise(message, actual, expected, operator, why, generated) {
  if (message instanceof Error) throw message;
  const error = new AssertionError({
    message: message ?? generated ?? (why ? `${why}:\n\nactual:   ${show(actual)}\nexpected: ${show(expected)}\n` : undefined),
    actual,
    expected,
    operator,
  });
  if (message === undefined && generated !== undefined) error.generatedMessage = true;
  throw error;
}

// --- deep comparison -------------------------------------------------------------

const tag = (v) => Object.prototype.toString.call(v);
const isPrimitive = (v) => v === null || (typeof v !== "object" && typeof v !== "function");
const ownKeys = (o, strict) => {
  const keys = Object.keys(o);
  if (strict) for (const s of Object.getOwnPropertySymbols(o)) if (Object.prototype.propertyIsEnumerable.call(o, s)) keys.push(s);
  return keys;
};

function looseEqualPrimitive(a, b) {
  // NaN matches NaN in both modes, as in Node.
  return a == b || (a !== a && b !== b); // eslint-disable-line eqeqeq
}

function deepEq(a, b, strict, memo) {
  if (strict ? Object.is(a, b) : a === b) return true;
  if (isPrimitive(a) || isPrimitive(b)) {
    if (strict) return false;
    return isPrimitive(a) && isPrimitive(b) && looseEqualPrimitive(a, b);
  }
  if (typeof a === "function" || typeof b === "function") return false;
  if (strict && Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  const t = tag(a);
  if (t !== tag(b)) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  // A pair already being compared further up counts as equal (cycles).
  let seen = memo.get(a);
  if (seen && seen.has(b)) return true;
  if (!seen) memo.set(a, (seen = new Set()));
  seen.add(b);
  try {
    return compareObjects(a, b, t, strict, memo);
  } finally {
    seen.delete(b);
  }
}

function sameBytes(x, y) {
  if (x.byteLength !== y.byteLength) return false;
  const p = new Uint8Array(x.buffer ?? x, x.byteOffset ?? 0, x.byteLength);
  const q = new Uint8Array(y.buffer ?? y, y.byteOffset ?? 0, y.byteLength);
  for (let i = 0; i < p.length; i++) if (p[i] !== q[i]) return false;
  return true;
}

function compareObjects(a, b, t, strict, memo) {
  if (t === "[object Date]") {
    if (a.getTime() !== b.getTime()) return false;
  } else if (t === "[object RegExp]") {
    if (a.source !== b.source || a.flags !== b.flags || a.lastIndex !== b.lastIndex) return false;
  } else if (a instanceof Error || b instanceof Error) {
    if (a.message !== b.message || a.name !== b.name) return false;
    // A cause and an AggregateError's errors are not enumerable, yet they
    // tell two errors apart; enumerable ones are compared with the keys.
    for (const k of ["cause", "errors"]) {
      const ea = Object.prototype.propertyIsEnumerable.call(a, k);
      if (ea !== Object.prototype.propertyIsEnumerable.call(b, k)) return false;
      if (!ea && !deepEq(a[k], b[k], strict, memo)) return false;
    }
  } else if (t === "[object URL]" && typeof a.href === "string") {
    if (a.href !== b.href) return false;
  } else if (ArrayBuffer.isView(a)) {
    if (a.length !== b.length) return false;
    if (!strict && !(a instanceof DataView) && /Float/.test(t)) {
      for (let i = 0; i < a.length; i++) if (a[i] != b[i]) return false; // eslint-disable-line eqeqeq
    } else if (!sameBytes(a, b)) return false;
    return keysEqual(a, b, strict, memo, (k) => !/^\d+$/.test(k));
  } else if (t === "[object ArrayBuffer]" || t === "[object SharedArrayBuffer]") {
    if (!sameBytes(a, b)) return false;
  } else if (t === "[object Number]" || t === "[object String]" || t === "[object Boolean]" ||
             t === "[object BigInt]" || t === "[object Symbol]") {
    if (!Object.is(a.valueOf(), b.valueOf())) return false;
  }
  if (Array.isArray(a)) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const ha = Object.prototype.hasOwnProperty.call(a, i), hb = Object.prototype.hasOwnProperty.call(b, i);
      if (ha !== hb) return false;
      if (!deepEq(a[i], b[i], strict, memo)) return false;
    }
    return keysEqual(a, b, strict, memo, (k) => !/^\d+$/.test(k));
  }
  if (t === "[object Map]") {
    if (a.size !== b.size || !mapsEqual(a, b, strict, memo)) return false;
  } else if (t === "[object Set]") {
    if (a.size !== b.size || !setsEqual(a, b, strict, memo)) return false;
  }
  return keysEqual(a, b, strict, memo, () => true);
}

function keysEqual(a, b, strict, memo, counted) {
  const ka = ownKeys(a, strict).filter((k) => typeof k !== "string" || counted(k));
  const kb = ownKeys(b, strict).filter((k) => typeof k !== "string" || counted(k));
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    if (!Object.prototype.propertyIsEnumerable.call(b, k)) return false;
    if (!deepEq(a[k], b[k], strict, memo)) return false;
  }
  return true;
}

function setsEqual(a, b, strict, memo) {
  const rest = [];
  for (const v of a) {
    if (b.has(v)) continue;
    if (isPrimitive(v) && strict) return false;
    rest.push(v);
  }
  if (!rest.length) return true;
  const pool = [...b].filter((v) => !a.has(v));
  for (const v of rest) {
    const i = pool.findIndex((w) => deepEq(v, w, strict, memo));
    if (i === -1) return false;
    pool.splice(i, 1);
  }
  return true;
}

function mapsEqual(a, b, strict, memo) {
  // Entries matched by key and value need no search; in loose mode a key of
  // one map may still match another key of the other (1 and "1"), so a
  // value that differs sends the entry to the search too.
  const rest = [];
  for (const [k, v] of a) {
    if (b.has(k) && deepEq(v, b.get(k), strict, memo)) continue;
    if (strict && isPrimitive(k)) return false;
    rest.push([k, v]);
  }
  if (!rest.length) return true;
  const pool = [...b].filter(([k, v]) => !(a.has(k) && deepEq(a.get(k), v, strict, memo)));
  for (const [k, v] of rest) {
    const i = pool.findIndex(([k2, v2]) => deepEq(k, k2, strict, memo) && deepEq(v, v2, strict, memo));
    if (i === -1) return false;
    pool.splice(i, 1);
  }
  return true;
}

export const isDeepStrictEqual = (a, b) => deepEq(a, b, true, new Map());

// --- the checks ------------------------------------------------------------------

export function ok(value, message) {
  if (arguments.length === 0) raise(undefined, undefined, true, "==", undefined, "No value argument passed to `assert.ok()`");
  if (!value) raise(message, value, true, "==", undefined, `The expression evaluated to a falsy value: ${show(value)}`);
}

export function equal(actual, expected, message) {
  if (!(actual == expected || (actual !== actual && expected !== expected))) // eslint-disable-line eqeqeq
    raise(message, actual, expected, "==");
}

export function notEqual(actual, expected, message) {
  if (actual == expected || (actual !== actual && expected !== expected)) raise(message, actual, expected, "!="); // eslint-disable-line eqeqeq
}

export function strictEqual(actual, expected, message) {
  if (!Object.is(actual, expected)) raise(message, actual, expected, "strictEqual", "Expected values to be strictly equal");
}

export function notStrictEqual(actual, expected, message) {
  if (Object.is(actual, expected)) raise(message, actual, expected, "notStrictEqual", 'Expected "actual" to be strictly unequal to');
}

export function deepEqual(actual, expected, message) {
  if (!deepEq(actual, expected, false, new Map())) raise(message, actual, expected, "deepEqual", "Expected values to be loosely deep-equal");
}

export function notDeepEqual(actual, expected, message) {
  if (deepEq(actual, expected, false, new Map())) raise(message, actual, expected, "notDeepEqual", '"actual" deepEqual "expected"');
}

export function deepStrictEqual(actual, expected, message) {
  if (!deepEq(actual, expected, true, new Map()))
    raise(message, actual, expected, "deepStrictEqual", "Expected values to be strictly deep-equal");
}

export function notDeepStrictEqual(actual, expected, message) {
  if (deepEq(actual, expected, true, new Map()))
    raise(message, actual, expected, "notDeepStrictEqual", 'Expected "actual" not to be strictly deep-equal to');
}

// fail(actual, expected, message, operator) is Node's old form, still taken.
export function fail(message = "Failed", ...legacy) {
  if (legacy.length) {
    const [actual, expected, text, operator = legacy.length === 1 ? "!=" : "fail"] = [message, ...legacy];
    raise(text, actual, expected, operator, undefined, `${show(actual)} ${operator} ${show(expected)}`);
  }
  if (message instanceof Error) throw message;
  throw new AssertionError({ message, operator: "fail" });
}

export function match(string, regexp, message) {
  if (!(regexp instanceof RegExp)) throw argType('The "regexp" argument must be an instance of RegExp');
  if (typeof string !== "string" || !regexp.test(string))
    raise(message, string, regexp, "match", "The input did not match the regular expression");
}

export function doesNotMatch(string, regexp, message) {
  if (!(regexp instanceof RegExp)) throw argType('The "regexp" argument must be an instance of RegExp');
  if (typeof string !== "string" || regexp.test(string))
    raise(message, string, regexp, "doesNotMatch", "The input was expected to not match the regular expression");
}

export function ifError(value) {
  if (value !== null && value !== undefined)
    raise(`ifError got unwanted exception: ${value instanceof Error ? value.message : show(value)}`, value, null, "ifError");
}

const argValue = (message) => Object.assign(new TypeError(message), { code: "ERR_INVALID_ARG_VALUE" });
const className = (v) => (v && v.constructor && v.constructor.name) || typeof v;

// Why a thrown value is not what `expected` asks for (a class, a RegExp of
// its text, a validation function, or an object whose keys must match), or
// null when it is.
function mismatch(error, expected) {
  if (expected === undefined) return null;
  if (expected instanceof RegExp)
    return expected.test(String(error)) ? null : `The input did not match the regular expression ${expected}. Input: ${show(String(error))}`;
  if (typeof expected === "function") {
    if (expected.prototype !== undefined && error instanceof expected) return null;
    if (Error.isPrototypeOf(expected))
      return `The error is expected to be an instance of "${expected.name}". Received "${error instanceof Error ? className(error) : inspect(error, { depth: -1 })}"`;
    const r = expected.call({}, error);
    const name = expected.name ? `"${expected.name}" ` : "";
    return r === true ? null : `The ${name}validation function is expected to return "true". Received ${show(r)}`;
  }
  if (isPrimitive(error)) return `Expected values to be strictly deep-equal: ${show(error)} is not an object like ${show(expected)}`;
  // Every key named must be there (an `undefined` one too), and an Error
  // given as the pattern is matched by its name and message as well.
  const keys = Object.keys(expected);
  if (expected instanceof Error) keys.push("name", "message");
  else if (keys.length === 0) throw argValue(`The argument 'error' may not be an empty object. Received ${show(expected)}`);
  for (const k of keys) {
    const want = expected[k], got = error[k];
    if (want instanceof RegExp && typeof got === "string" && want.test(got)) continue;
    if (!(k in error)) return `Expected values to be strictly deep-equal: ${k} is missing, not ${show(want)}`;
    if (!deepEq(got, want, true, new Map())) return `Expected values to be strictly deep-equal: ${k} is ${show(got)}, not ${show(want)}`;
  }
  return null;
}

// The (expected, message) of throws and rejects: a string in place of
// `expected` is the message, unless it is the error's own text (a likely
// mix-up of the two).
function expectation(error, expected, message, nargs) {
  if (typeof expected === "string") {
    if (nargs === 3)
      throw argType(`The "error" argument must be of type function or an instance of Error, RegExp, or Object. Received type string (${show(expected)})`);
    if (error !== NOTHING && (isPrimitive(error) ? error === expected : error.message === expected))
      throw Object.assign(new TypeError(`The "error/message" argument is ambiguous. The error message ${show(expected)} is identical to the message.`),
        { code: "ERR_AMBIGUOUS_ARGUMENT" });
    return [undefined, expected];
  }
  if (expected != null && typeof expected !== "object" && typeof expected !== "function")
    throw argType(`The "error" argument must be of type function or an instance of Error, RegExp, or Object. Received type ${typeof expected} (${show(expected)})`);
  return [expected ?? undefined, message];
}

function missing(what, expected, message) {
  const of = typeof expected === "function" && expected.name ? ` (${expected.name})` : "";
  raise(undefined, undefined, expected, what === "exception" ? "throws" : "rejects", undefined,
    `Missing expected ${what}${of}${message ? ": " + message : "."}`);
}

// For doesNotThrow and doesNotReject: whether an error counts as the
// unwanted one (any, without `expected`); one that does not is passed on.
function unwanted(error, expected) {
  if (expected === undefined) return true;
  if (expected instanceof RegExp) return expected.test(String(error));
  if (typeof expected !== "function")
    throw argType('The "expected" argument must be of type function or an instance of RegExp');
  if (expected.prototype !== undefined && error instanceof expected) return true;
  if (Error.isPrototypeOf(expected)) return false;
  return expected.call({}, error) === true;
}

const NOTHING = Symbol("nothing thrown");

export function throws(fn, expected, message) {
  if (typeof fn !== "function") throw argType('The "fn" argument must be of type function');
  let error = NOTHING;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  [expected, message] = expectation(error, expected, message, arguments.length);
  if (error === NOTHING) missing("exception", expected, message);
  const why = mismatch(error, expected);
  if (why !== null) raise(message, error, expected, "throws", undefined, why);
}

function noError(what, error, expected, message, operator) {
  if (typeof expected === "string") [message, expected] = [expected, undefined];
  if (!unwanted(error, expected)) throw error;
  raise(undefined, error, expected, operator, undefined,
    `Got unwanted ${what}${message ? ": " + message : "."}\nActual message: "${error == null ? error : error.message}"`);
}

export function doesNotThrow(fn, expected, message) {
  if (typeof fn !== "function") throw argType('The "fn" argument must be of type function');
  try {
    fn();
  } catch (e) {
    noError("exception", e, expected, message, "doesNotThrow");
  }
}

// The promise of rejects/doesNotReject: a promise (or a thenable with
// catch), or what a function returns, which must be one. A function that
// throws at once passes its error on.
function promiseOf(promiseOrFn) {
  const isPromise = (p) => p instanceof Promise || (p !== null && typeof p === "object" && typeof p.then === "function" && typeof p.catch === "function");
  if (typeof promiseOrFn === "function") {
    const p = promiseOrFn();
    if (!isPromise(p))
      throw Object.assign(new TypeError(`Expected instance of Promise to be returned from the "promiseFn" function but got ${p === null ? "null" : "type " + typeof p}.`),
        { code: "ERR_INVALID_RETURN_VALUE" });
    return p;
  }
  if (isPromise(promiseOrFn)) return promiseOrFn;
  throw argType('The "promiseFn" argument must be of type function or an instance of Promise');
}

export async function rejects(promiseOrFn, expected, message) {
  const promise = promiseOf(promiseOrFn);
  let error = NOTHING;
  try {
    await promise;
  } catch (e) {
    error = e;
  }
  [expected, message] = expectation(error, expected, message, arguments.length);
  if (error === NOTHING) missing("rejection", expected, message);
  const why = mismatch(error, expected);
  if (why !== null) raise(message, error, expected, "rejects", undefined, why);
}

export async function doesNotReject(promiseOrFn, expected, message) {
  const promise = promiseOf(promiseOrFn);
  try {
    await promise;
  } catch (e) {
    noError("rejection", e, expected, message, "doesNotReject");
  }
}

// assert(value, message) is ok(); assert.strict has the strict forms under
// the loose names, as Node's.
function assert(...args) {
  ok(...args);
}
const checks = { AssertionError, ok, equal, notEqual, strictEqual, notStrictEqual, deepEqual, notDeepEqual,
  deepStrictEqual, notDeepStrictEqual, fail, match, doesNotMatch, ifError, throws, doesNotThrow, rejects,
  doesNotReject, isDeepStrictEqual };
Object.assign(assert, checks);
function strictAssert(...args) {
  ok(...args);
}
Object.assign(strictAssert, checks, { equal: strictEqual, notEqual: notStrictEqual, deepEqual: deepStrictEqual,
  notDeepEqual: notDeepStrictEqual });
assert.strict = strictAssert;
strictAssert.strict = strictAssert;

export const strict = strictAssert;
export default assert;
