// kiv:crypto: the Web Crypto API's random numbers, getRandomValues and
// randomUUID, from the kernel's generator (getrandom), also as the global
// `crypto`; and Node's createHash and hash for SHA-256, SHA-1 and MD5, and
// hashFile.
// (No ciphers, and no subtle.)
const core = _native.core;
// Loaded when first needed: the global `crypto` then costs only this module.
let events = null, fs = null;
const domError = (message, name) => new (events ??= core.importBuiltin("kiv:events")).DOMException(message, name);
const HEX = [];
for (let i = 0; i < 256; i++) HEX.push((i < 16 ? "0" : "") + i.toString(16));

const INTEGER_ARRAYS = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
                        BigInt64Array, BigUint64Array];

/** Fills an integer typed array (at most 65,536 bytes) with random values; returns it. */
export function getRandomValues(array) {
  if (!INTEGER_ARRAYS.some((T) => array instanceof T))
    throw domError("The data argument must be an integer-type TypedArray", "TypeMismatchError");
  if (array.byteLength > 65536)
    throw domError("The requested length exceeds 65,536 bytes", "QuotaExceededError");
  return core.randomFill(array);
}

/** A random (version 4) UUID, such as "1b4e28ba-2fa1-41d2-883f-0016d3cca427". */
export function randomUUID() {
  const b = core.randomFill(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = (i) => HEX[b[i]];
  return h(0) + h(1) + h(2) + h(3) + "-" + h(4) + h(5) + "-" + h(6) + h(7) + "-" + h(8) + h(9) + "-" +
         h(10) + h(11) + h(12) + h(13) + h(14) + h(15);
}

// --- digests ------------------------------------------------------------------

const ALGORITHMS = { sha256: "sha256", "sha-256": "sha256", sha1: "sha1", "sha-1": "sha1", md5: "md5" };
const STATE = Symbol("state");

// A string's bytes in one of Node's encodings.
function stringBytes(text, encoding = "utf8") {
  const e = String(encoding).toLowerCase();
  if (e === "utf8" || e === "utf-8") return core.utf8Encode(text);
  if (e === "latin1" || e === "binary" || e === "ascii") return Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
  if (e === "hex") {
    // As Node: an odd length is an error, and the bytes end at the first
    // pair that is not two hex digits (parseInt alone takes "6z", " 6", "-1").
    if (text.length % 2) throw new TypeError("hash update: hex text has an odd number of digits");
    const bad = text.search(/[^0-9a-fA-F]/);
    const n = (bad < 0 ? text.length : bad) >> 1, out = new Uint8Array(n);
    for (let i = 0; i < n; i++) out[i] = parseInt(text.substr(2 * i, 2), 16);
    return out;
  }
  if (e === "base64" || e === "base64url") {
    const decoded = core.base64Decode(text.replace(/-/g, "+").replace(/_/g, "/"));
    if (typeof decoded !== "string") throw new TypeError("hash update: invalid base64");
    return Uint8Array.from(decoded, (c) => c.charCodeAt(0));
  }
  throw new TypeError(`hash update: unknown encoding ${encoding}`);
}

function encodeDigest(bytes, encoding) {
  if (encoding === undefined || encoding === "buffer") return bytes;
  const e = String(encoding).toLowerCase();
  if (e === "hex") return core.bytesToHex(bytes);
  const units = String.fromCharCode(...bytes);
  if (e === "latin1" || e === "binary") return units;
  if (e === "base64") return core.base64Encode(units);
  if (e === "base64url") return core.base64Encode(units).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  throw new TypeError(`digest: unknown encoding ${encoding}`);
}

export class Hash {
  constructor(algorithm, state) {
    const name = ALGORITHMS[String(algorithm).toLowerCase()];
    this[STATE] = state ?? (name ? core.hashInit(name) : null);
    if (!this[STATE]) throw new Error(`Digest method not supported: ${algorithm}`);
    this.algorithm = name ?? String(algorithm);
    this.done = false;
  }
  // update(data, inputEncoding): a string (UTF-8 unless said), a ByteArray,
  // typed array, DataView or ArrayBuffer. Returns the hash.
  update(data, inputEncoding) {
    if (this.done) throw new Error("Digest already called");
    if (typeof data !== "string" && !(data instanceof core.ByteArray) && !ArrayBuffer.isView(data) &&
        !(data instanceof ArrayBuffer))
      throw new TypeError("hash update: the data must be a string, a ByteArray, a typed array, a DataView or an ArrayBuffer");
    core.hashUpdate(this[STATE], typeof data === "string" ? stringBytes(data, inputEncoding) : data);
    return this;
  }
  // digest(encoding): a Uint8Array, or a string ("hex", "base64",
  // "base64url", "latin1"). Once only.
  digest(encoding) {
    if (this.done) throw new Error("Digest already called");
    this.done = true;
    return encodeDigest(core.hashDigest(this[STATE]), encoding);
  }
  // A hash that goes on from here independently.
  copy() {
    if (this.done) throw new Error("Digest already called");
    return new Hash(this.algorithm, new Uint8Array(this[STATE]));
  }
}

/** createHash("sha256" | "sha1" | "md5") -> a Hash, as Node's. */
export function createHash(algorithm) {
  return new Hash(algorithm);
}

/** hash(algorithm, data, outputEncoding = "hex"): one digest at once (Node's crypto.hash). */
export function hash(algorithm, data, outputEncoding = "hex") {
  return new Hash(algorithm).update(data).digest(outputEncoding);
}

// One buffer for every hashFile: 256 KiB stays in the cache between the read
// and the digest, and reading into it makes no new memory.
let chunk = null;

/** hashFile(algorithm, path, outputEncoding = "hex"): the digest of a file,
 *  read in pieces (Python's hashlib.file_digest); kiv:fs's errors. */
export function hashFile(algorithm, path, outputEncoding = "hex") {
  const h = new Hash(algorithm);
  const f = (fs ??= core.importBuiltin("kiv:fs")).open(path, "r");
  try {
    chunk ??= new core.ByteArray(256 << 10);
    for (;;) {
      const n = f.read(chunk);
      if (n === 0) break;
      core.hashUpdate(h[STATE], n === chunk.length ? chunk : new Uint8Array(chunk.buffer, 0, n));
    }
  } finally {
    f.close();
  }
  return h.digest(outputEncoding);
}

/** The names createHash takes. */
export function getHashes() {
  return ["md5", "sha1", "sha256"];
}

export const crypto = { getRandomValues, randomUUID };
export default crypto;
