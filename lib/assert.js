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

function raise(message, actual, expected, operator, why) {
  if (message instanceof Error) throw message;
  throw new AssertionError({
    message: message ?? (why ? `${why}:\n\nactual:   ${show(actual)}\nexpected: ${show(expected)}\n` : undefined),
    actual,
    expected,
    operator,
  });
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
  const rest = [];
  for (const [k, v] of a) {
    if (b.has(k)) {
      if (!deepEq(v, b.get(k), strict, memo)) return false;
      continue;
    }
    if (isPrimitive(k) && strict) return false;
    rest.push([k, v]);
  }
  if (!rest.length) return true;
  const pool = [...b].filter(([k]) => !a.has(k));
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
  if (!value) raise(message ?? `The expression evaluated to a falsy value: ${show(value)}`, value, true, "==");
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

export function fail(message = "Failed") {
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

// Why a thrown value is not what `expected` asks for (a class, a RegExp of
// its text, a validation function, or an object whose keys must match), or
// null when it is.
function mismatch(error, expected, operator) {
  if (expected === undefined) return null;
  if (expected instanceof RegExp)
    return expected.test(String(error)) ? null : `The input did not match the regular expression ${expected}. Input: ${show(String(error))}`;
  if (typeof expected === "function") {
    if (expected.prototype !== undefined && error instanceof expected) return null;
    if (expected === Error || Error.isPrototypeOf(expected)) {
      const got = error && error.constructor ? error.constructor.name : typeof error;
      return error instanceof Error
        ? `The error is expected to be an instance of "${expected.name}". Received "${got}"`
        : `The "${expected.name}" validation function is expected to return "true". Received ${show(error)}`;
    }
    const r = expected.call({}, error);
    return r === true ? null : `The validation function is expected to return "true". Received ${show(r)}`;
  }
  if (typeof expected === "object" && expected !== null) {
    for (const k of Object.keys(expected)) {
      const want = expected[k], got = error == null ? undefined : error[k];
      const same = want instanceof RegExp && typeof got === "string" ? want.test(got) : deepEq(got, want, true, new Map());
      if (!same) return `Expected values to be strictly deep-equal: ${String(k)} is ${show(got)}, not ${show(want)}`;
    }
    return null;
  }
  throw argType(`${operator}: "expected" must be a function, a RegExp or an object`);
}

const NOTHING = Symbol("nothing thrown");

export function throws(fn, expected, message) {
  if (typeof fn !== "function") throw argType('The "fn" argument must be of type function');
  if (typeof expected === "string") [message, expected] = [expected, undefined];
  let error = NOTHING;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  if (error === NOTHING) raise(message ?? "Missing expected exception.", undefined, expected, "throws");
  const why = mismatch(error, expected, "throws");
  if (why !== null) raise(message ?? why, error, expected, "throws");
}

export function doesNotThrow(fn, message) {
  try {
    fn();
  } catch (e) {
    raise(`Got unwanted exception${message ? ": " + message : "."}\nActual message: "${e && e.message}"`, e, undefined,
      "doesNotThrow");
  }
}

export async function rejects(promiseOrFn, expected, message) {
  if (typeof expected === "string") [message, expected] = [expected, undefined];
  let error = NOTHING;
  try {
    await (typeof promiseOrFn === "function" ? promiseOrFn() : promiseOrFn);
  } catch (e) {
    error = e;
  }
  if (error === NOTHING) raise(message ?? "Missing expected rejection.", undefined, expected, "rejects");
  const why = mismatch(error, expected, "rejects");
  if (why !== null) raise(message ?? why, error, expected, "rejects");
}

export async function doesNotReject(promiseOrFn, message) {
  try {
    await (typeof promiseOrFn === "function" ? promiseOrFn() : promiseOrFn);
  } catch (e) {
    raise(`Got unwanted rejection${message ? ": " + message : "."}\nActual message: "${e && e.message}"`, e, undefined,
      "doesNotReject");
  }
}

// assert(value, message) is ok(); assert.strict has the strict forms under
// the loose names, as Node's.
function assert(value, message) {
  ok(value, message);
}
const checks = { AssertionError, ok, equal, notEqual, strictEqual, notStrictEqual, deepEqual, notDeepEqual,
  deepStrictEqual, notDeepStrictEqual, fail, match, doesNotMatch, ifError, throws, doesNotThrow, rejects,
  doesNotReject, isDeepStrictEqual };
Object.assign(assert, checks);
function strictAssert(value, message) {
  ok(value, message);
}
Object.assign(strictAssert, checks, { equal: strictEqual, notEqual: notStrictEqual, deepEqual: deepStrictEqual,
  notDeepEqual: notDeepStrictEqual });
assert.strict = strictAssert;
strictAssert.strict = strictAssert;

export const strict = strictAssert;
export default assert;
