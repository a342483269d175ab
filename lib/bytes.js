// kiv:bytes — byte arrays and Uint8Arrays: joining, views, comparison,
// search and text encodings. Natives want a _native.core.ByteArray, scripts
// like Uint8Array; every function takes both (and ArrayBuffers), and views
// share bytes instead of copying them.
const ByteArray = _native.core.ByteArray;

// The ByteArray behind each ArrayBuffer seen here, so that a Uint8Array
// view over one can go to a native as (array, offset, count) uncopied.
const owners = new WeakMap();

function own(array) {
  owners.set(array.buffer, array);
  return array;
}

function isByteArray(x) {
  return x instanceof ByteArray;
}

// Any accepted byte source as a Uint8Array over the same bytes.
function u8(x, what = "bytes") {
  if (x instanceof Uint8Array) return x;
  if (isByteArray(x)) return new Uint8Array(own(x).buffer);
  if (x instanceof ArrayBuffer) return new Uint8Array(x);
  if (ArrayBuffer.isView(x)) return new Uint8Array(x.buffer, x.byteOffset, x.byteLength);
  throw new TypeError(`kiv:bytes: ${what} must be a ByteArray, Uint8Array or ArrayBuffer, not ${describe(x)}`);
}

function describe(x) {
  if (x === null) return "null";
  if (typeof x !== "object") return typeof x;
  return (x.constructor && x.constructor.name) || "an object";
}

/** True for a ByteArray, a typed array or DataView, or an ArrayBuffer. */
export function isBytes(x) {
  return isByteArray(x) || x instanceof ArrayBuffer || ArrayBuffer.isView(x);
}

/** A new ByteArray of `size` bytes, each `fill` (default 0). */
export function alloc(size, fill = 0) {
  const array = own(new ByteArray(size));
  if (fill) array.fill(fill);
  return array;
}

/** A Uint8Array over the same bytes as `b` (no copy). */
export function view(b) {
  return u8(b);
}

/** `{array, offset, count}` naming the bytes of `b` inside a ByteArray, for
 *  natives; null when `b` lies over memory no ByteArray owns. */
export function nativeWindow(b) {
  if (isByteArray(b)) return { array: own(b), offset: 0, count: b.length };
  const v = u8(b);
  const array = owners.get(v.buffer);
  return array ? { array, offset: v.byteOffset, count: v.byteLength } : null;
}

/** `b` as a ByteArray: itself, the ByteArray a whole-array view is over, or a copy. */
export function toByteArray(b) {
  if (isByteArray(b)) return own(b);
  const w = nativeWindow(b);
  if (w && w.offset === 0 && w.count === w.array.length) return w.array;
  return from(b);
}

// Relative indexes as TypedArray.prototype.subarray takes them.
function clampIndex(i, length, fallback) {
  if (i === undefined) return fallback;
  i = Math.trunc(Number(i)) || 0;
  if (i < 0) return Math.max(length + i, 0);
  return Math.min(i, length);
}

/** A Uint8Array view of bytes [start, end) of `b`, sharing its memory;
 *  negative indexes count from the end. */
export function subarray(b, start, end) {
  const v = u8(b);
  const s = clampIndex(start, v.length, 0);
  const e = clampIndex(end, v.length, v.length);
  return v.subarray(s, Math.max(s, e));
}

/** A new ByteArray holding a copy of bytes [start, end) of `b`. */
export function slice(b, start, end) {
  return from(subarray(b, start, end));
}

/** A new ByteArray copied from bytes, an array of numbers, or a string in `encoding`. */
export function from(source, encoding) {
  if (typeof source === "string") return fromString(source, encoding);
  if (Array.isArray(source)) {
    const out = alloc(source.length);
    new Uint8Array(out.buffer).set(source);
    return out;
  }
  const v = u8(source, "source");
  const out = alloc(v.length);
  new Uint8Array(out.buffer).set(v);
  return out;
}

/** One ByteArray with the bytes of every item of `list`, in order. With
 *  `totalLength` the result has that size (cut, or zero-filled). */
export function concat(list, totalLength) {
  if (!list || typeof list[Symbol.iterator] !== "function")
    throw new TypeError("kiv:bytes: concat needs a list of byte arrays");
  const views = Array.from(list, (b, i) => u8(b, `concat item ${i}`));
  const size = totalLength === undefined ? views.reduce((n, v) => n + v.length, 0) : totalLength;
  const out = alloc(size);
  const target = new Uint8Array(out.buffer);
  let at = 0;
  for (const v of views) {
    if (at >= size) break;
    const part = at + v.length <= size ? v : v.subarray(0, size - at);
    target.set(part, at);
    at += part.length;
  }
  return out;
}

/** True when `a` and `b` hold the same bytes. */
export function equals(a, b) {
  const x = u8(a), y = u8(b);
  if (x.length !== y.length) return false;
  return firstDifference(x, y, x.length) === x.length;
}

// Index of the first differing byte in [0, n), or n. Four bytes at a time
// when both sides are aligned alike.
function firstDifference(x, y, n) {
  let i = 0;
  if (n >= 64 && x.byteOffset % 4 === 0 && y.byteOffset % 4 === 0) {
    const words = n >>> 2;
    const wx = new Int32Array(x.buffer, x.byteOffset, words);
    const wy = new Int32Array(y.buffer, y.byteOffset, words);
    let w = 0;
    while (w < words && wx[w] === wy[w]) w++;
    i = w * 4;
  }
  while (i < n && x[i] === y[i]) i++;
  return i;
}

/** -1, 0 or 1 as `a` sorts before, with or after `b` (bytewise, shorter first on a tie). */
export function compare(a, b) {
  const x = u8(a), y = u8(b);
  const n = Math.min(x.length, y.length);
  const i = firstDifference(x, y, n);
  if (i < n) return x[i] < y[i] ? -1 : 1;
  return x.length === y.length ? 0 : x.length < y.length ? -1 : 1;
}

/** Index of the first occurrence of `needle` (a byte value, bytes, or a
 *  string taken as UTF-8) in `haystack` at or after `fromIndex`, or -1. */
export function indexOf(haystack, needle, fromIndex = 0) {
  const h = u8(haystack, "haystack");
  let from = clampIndex(fromIndex, h.length, 0);
  if (typeof needle === "number") return h.indexOf(needle & 0xff, from);
  const n = typeof needle === "string" ? new Uint8Array(ByteArray.fromString(needle).buffer) : u8(needle, "needle");
  if (n.length === 0) return from;
  const first = n[0], last = h.length - n.length;
  while (from <= last) {
    const i = h.indexOf(first, from);
    if (i < 0 || i > last) return -1;
    let k = 1;
    while (k < n.length && h[i + k] === n[k]) k++;
    if (k === n.length) return i;
    from = i + 1;
  }
  return -1;
}

/** True when `needle` occurs in `haystack`. */
export function includes(haystack, needle, fromIndex = 0) {
  return indexOf(haystack, needle, fromIndex) >= 0;
}

const ENCODINGS = {
  "utf8": "utf8", "utf-8": "utf8",
  "latin1": "latin1", "binary": "latin1",
  "hex": "hex",
  "base64": "base64", "base64url": "base64url",
};

function encodingName(encoding) {
  const name = ENCODINGS[encoding === undefined ? "utf8" : String(encoding).toLowerCase()];
  if (!name)
    throw new TypeError(`kiv:bytes: unknown encoding ${JSON.stringify(String(encoding))} ` +
                        "(use utf8, latin1, hex, base64 or base64url)");
  return name;
}

/** The bytes [start, end) of `b` as a string: "utf8" (the default; invalid
 *  sequences become U+FFFD), "latin1" (one character per byte), "hex",
 *  "base64" or "base64url" (no padding). */
export function toString(b, encoding, start, end) {
  const enc = encodingName(encoding);
  const v = subarray(b, start, end);
  if (enc === "utf8" || enc === "latin1") {
    // The native decoders read a ByteArray in place; other memory is copied once.
    const w = nativeWindow(v) || { array: from(v), offset: 0, count: v.length };
    return w.array.toString(enc === "utf8" ? "utf8" : "binary", w.offset, w.count);
  }
  if (enc === "hex") return _native.core.bytesToHex(v);
  return _native.core.bytesToBase64(v, enc === "base64url");
}

/** A new ByteArray with `string` encoded: "utf8" (the default; lone
 *  surrogates become U+FFFD), "latin1" (the low byte of each UTF-16 unit),
 *  "hex" (pairs of hex digits) or "base64"/"base64url" (either alphabet,
 *  padding optional, whitespace ignored). Malformed hex or base64 throws. */
export function fromString(string, encoding) {
  const enc = encodingName(encoding);
  const s = String(string);
  if (enc === "utf8") return own(ByteArray.fromString(s));
  if (enc === "latin1") return own(ByteArray.fromString(s, "binary"));
  if (enc === "hex") {
    if (s.length % 2) throw new SyntaxError("kiv:bytes: hex text has an odd number of digits");
    const out = alloc(s.length / 2);
    const n = _native.core.hexDecodeInto(s, new Uint8Array(out.buffer));
    if (n < 0) throw new SyntaxError(`kiv:bytes: invalid hex digit near offset ${2 * (-1 - n)}`);
    return out;
  }
  return decodeBase64(s);
}

function decodeBase64(s) {
  const out = alloc(Math.floor((s.length * 3) / 4));
  const j = _native.core.base64DecodeInto(s, new Uint8Array(out.buffer));
  if (j < -s.length) throw new SyntaxError("kiv:bytes: truncated base64 text");
  if (j < 0) throw new SyntaxError(`kiv:bytes: invalid base64 character at offset ${-1 - j}`);
  return j === out.length ? out : slice(out, 0, j);
}

// Lines out of a stream of byte chunks, as UTF-8 text without their "\n"
// or "\r\n": each chunk is decoded once up to its last newline, and the
// bytes after it wait for the next (a character split between chunks stays
// whole). A byte-order mark is text like any other, as in a file read whole.
export class LineSplitter {
  #rest = [];
  #restLength = 0;

  // The lines that `chunk` completes (it is not kept: reading into the
  // same memory again is fine).
  push(chunk) {
    const u8 = view(chunk);
    const nl = u8.lastIndexOf(10);
    if (nl === -1) {
      this.#keep(u8.slice());
      return [];
    }
    const head = this.#restLength ? this.#join(u8.subarray(0, nl)) : u8.subarray(0, nl);
    const lines = _native.core.utf8Decode(head, false, true).split("\n");
    if (nl + 1 < u8.length) this.#keep(u8.slice(nl + 1));
    for (let i = 0; i < lines.length; i++) lines[i] = withoutCR(lines[i]);
    return lines;
  }

  // The last line, when the stream did not end with a newline.
  end() {
    return this.#restLength ? [withoutCR(_native.core.utf8Decode(this.#join(new Uint8Array(0)), false, true))] : [];
  }

  #keep(bytes) {
    this.#rest.push(bytes);
    this.#restLength += bytes.length;
  }

  #join(tail) {
    const out = new Uint8Array(this.#restLength + tail.length);
    let at = 0;
    for (const r of this.#rest) {
      out.set(r, at);
      at += r.length;
    }
    out.set(tail, at);
    this.#rest = [];
    this.#restLength = 0;
    return out;
  }
}

function withoutCR(line) {
  return line.length && line.charCodeAt(line.length - 1) === 13 ? line.slice(0, -1) : line;
}

export { ByteArray };

// `import bytes from "kiv:bytes"`, as with Node's modules: the namespace itself.
import * as self from "kiv:bytes";
export default self;
