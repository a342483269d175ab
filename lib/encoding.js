// kiv:encoding: TextEncoder and TextDecoder (UTF-8), atob and btoa, as the
// web platform defines them. The conversions are natives of the core.
const core = _native.core;

const UTF8_LABELS = new Set(["unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"]);

function isBytes(v) {
  return (
    v instanceof ArrayBuffer ||
    v instanceof SharedArrayBuffer ||
    ArrayBuffer.isView(v) ||
    (typeof core.ByteArray === "function" && v instanceof core.ByteArray)
  );
}

// Web errors that are DOMExceptions elsewhere: an Error with the DOM name and code.
function domError(name, code, message) {
  const e = new Error(message);
  Object.defineProperty(e, "name", { value: name, writable: true, configurable: true });
  Object.defineProperty(e, "code", { value: code, writable: true, configurable: true });
  return e;
}

export class TextEncoder {
  get encoding() {
    return "utf-8";
  }

  encode(input = "") {
    return core.utf8Encode(String(input));
  }

  encodeInto(source, destination) {
    if (!(destination instanceof Uint8Array))
      throw new TypeError("TextEncoder.encodeInto: the destination must be a Uint8Array");
    const [read, written] = core.utf8EncodeInto(String(source), destination);
    return { read, written };
  }

  get [Symbol.toStringTag]() {
    return "TextEncoder";
  }
}

// Bytes at the end of `b` that begin a sequence still missing its last
// bytes: they wait for the next chunk of a stream.
function incompleteTail(b) {
  const n = b.length;
  for (let back = 1; back <= 3 && back <= n; back++) {
    const c = b[n - back];
    if (c >= 0x80 && c <= 0xbf) continue;
    const need = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (need <= back) return 0;
    // The second byte has narrower bounds after E0, ED, F0 and F4.
    if (back >= 2) {
      const t = b[n - back + 1];
      const lo = c === 0xe0 ? 0xa0 : c === 0xf0 ? 0x90 : 0x80;
      const hi = c === 0xed ? 0x9f : c === 0xf4 ? 0x8f : 0xbf;
      if (t < lo || t > hi) return 0;
    }
    return back;
  }
  return 0;
}

function concatBytes(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

function asUint8(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer || input instanceof SharedArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return new Uint8Array(input.buffer);  // ByteArray
}

const EMPTY = new Uint8Array(0);

const INVALID_DATA = "The encoded data was not valid for encoding utf-8";

function notBytes() {
  return new TypeError("TextDecoder.decode: the input must be an ArrayBuffer, an ArrayBufferView or a ByteArray");
}

export class TextDecoder {
  #fatal;
  #ignoreBOM;
  #pending = EMPTY;
  #bomSeen = false;

  constructor(label = "utf-8", options = {}) {
    const name = String(label).trim().toLowerCase();
    if (!UTF8_LABELS.has(name)) throw new RangeError(`The "${String(label)}" encoding is not supported`);
    const o = options == null ? {} : Object(options);
    this.#fatal = Boolean(o.fatal);
    this.#ignoreBOM = Boolean(o.ignoreBOM);
  }

  get encoding() {
    return "utf-8";
  }
  get fatal() {
    return this.#fatal;
  }
  get ignoreBOM() {
    return this.#ignoreBOM;
  }

  decode(input = EMPTY, options = undefined) {
    // Only a missing input is no bytes: a null one is a mistake.
    if (input === null) throw notBytes();
    const stream = options !== undefined && options !== null && Boolean(options.stream);
    // One whole input: the native does all of it.
    if (!stream && this.#pending.length === 0 && !this.#bomSeen) {
      const text = core.utf8Decode(input, this.#fatal, this.#ignoreBOM);
      if (typeof text === "string") return text;
      if (text !== null) throw notBytes();
      this.#reset();
      throw new TypeError(INVALID_DATA);
    }
    if (!isBytes(input)) throw notBytes();
    let bytes = asUint8(input);
    if (this.#pending.length) bytes = concatBytes(this.#pending, bytes);
    let keep = stream ? incompleteTail(bytes) : 0;
    this.#pending = keep ? bytes.slice(bytes.length - keep) : EMPTY;
    if (keep) bytes = bytes.subarray(0, bytes.length - keep);
    let text = core.utf8Decode(bytes, this.#fatal, true);
    if (text === null) {
      this.#reset();
      throw new TypeError(INVALID_DATA);
    }
    if (!this.#bomSeen && text.length) {
      this.#bomSeen = true;
      if (!this.#ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    if (!stream) this.#bomSeen = false;
    return text;
  }

  // After an error the next call starts a new stream.
  #reset() {
    this.#pending = EMPTY;
    this.#bomSeen = false;
  }

  get [Symbol.toStringTag]() {
    return "TextDecoder";
  }
}

const invalidCharacter = () => domError("InvalidCharacterError", 5, "Invalid character");

export function btoa(data) {
  if (arguments.length === 0) throw new TypeError("btoa: 1 argument required, but only 0 present");
  const out = core.base64Encode(String(data));
  if (out === null) throw invalidCharacter();
  return out;
}

// The forgiving base64 decode: ASCII white space is skipped, padding is
// optional, anything else that is not base64 is an error.
export function atob(data) {
  if (arguments.length === 0) throw new TypeError("atob: 1 argument required, but only 0 present");
  const out = core.base64Decode(String(data));
  if (out === 1) throw invalidCharacter();
  if (out === 2) throw domError("InvalidCharacterError", 5, "The string to be decoded is not correctly encoded.");
  return out;
}

// `import encoding from "kiv:encoding"`, as with Node's modules: the namespace itself.
import * as self from "kiv:encoding";
export default self;
