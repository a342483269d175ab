// kiv:exif: a photo's EXIF as typed values, and edits that change only the
// tags they name. Reading goes through the exif plug-in; edits work on the
// block's own bytes, so that every tag, the thumbnail and the maker notes
// (whose internal offsets count from the block's start) stay where they are.
//
//   read(bytesOrPath, { dates }) -> { Make: "Canon", ExposureTime: 0.00625, ..., rationals, thumbnail } or null
//   edit(bytes, changes) -> a new JPEG (ByteArray) in which only the changed tags differ
//   orientation(bytesOrPath) -> 1..8
//   formatDate(text, pattern) -> the camera's date text as "YYYY-MM-DD HH:mm:ss" or another pattern
import { TextDecoder } from "kiv:encoding";

const native = _native.exif;
const { ByteArray } = _native.core;
const CHUNK = 65536;
// An APP1 segment holds 65535 bytes with its length field: the "Exif\0\0"
// header and the TIFF structure get the rest.
const MAX_TIFF = 65535 - 2 - 6;

const BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SBYTE = 6, UNDEFINED = 7, SSHORT = 8, SLONG = 9,
  SRATIONAL = 10, FLOAT = 11, DOUBLE = 12;
const WIDTH = [0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8];

function bytesOf(bytes) {
  if (bytes instanceof ByteArray) return new Uint8Array(bytes.buffer);
  if (bytes instanceof Uint8Array) return bytes;
  throw new TypeError("expected a ByteArray or a Uint8Array");
}

// ---- reading through the plug-in

let fs = null;

// A path is opened through kiv:fs, whose errors (ENOENT, EISDIR, EACCES) a
// script can catch: the plug-in's own open ends the script on a missing file.
function openFile(path) {
  return (fs ??= _native.core.importBuiltin("kiv:fs")).open(path, "r");
}

// The Loader wants a ByteArray: pieces of a Uint8Array go through one.
function loadSet(source) {
  const loader = new native.Loader();
  try {
    if (typeof source === "string") {
      const f = openFile(source);
      const chunk = new ByteArray(CHUNK);
      try {
        for (;;) {
          const n = f.read(chunk, 0, CHUNK);
          if (n <= 0 || !loader.write(chunk, 0, n)) break;
        }
      } finally {
        f.close();
      }
    } else if (source instanceof ByteArray) {
      for (let o = 0; o < source.length && loader.write(source, o, Math.min(CHUNK, source.length - o)); o += CHUNK);
    } else {
      const u8 = bytesOf(source);
      const chunk = new ByteArray(CHUNK), window = new Uint8Array(chunk.buffer);
      for (let o = 0; o < u8.length; o += CHUNK) {
        const n = Math.min(CHUNK, u8.length - o);
        window.set(u8.subarray(o, o + n));
        if (!loader.write(chunk, 0, n)) break;
      }
    }
    return loader.get();
  } finally {
    loader.close();
  }
}

// Entries are at most a segment long, well within the engine's argument limit.
function latin1(bytes) {
  return String.fromCharCode.apply(null, bytes);
}

// Made on first use: most strings are ASCII, and making it at load time
// was a visible part of importing this module.
let strictUtf8 = null;

function utf8OrLatin1(bytes) {
  let ascii = true;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] > 0x7f) {
      ascii = false;
      break;
    }
  }
  if (ascii) return latin1(bytes);
  try {
    strictUtf8 ||= new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
    return strictUtf8.decode(Uint8Array.from(bytes));
  } catch (e) {
    return latin1(bytes);
  }
}

// An ASCII entry's text: up to its first NUL, trailing spaces cut.
function text(bytes) {
  const end = bytes.indexOf(0);
  return utf8OrLatin1(end < 0 ? bytes : bytes.slice(0, end)).replace(/ +$/, "");
}

function utf16(bytes, little) {
  let s = "";
  for (let i = 0; i + 1 < bytes.length; i += 2) {
    const unit = little ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1];
    if (unit === 0) break;
    s += String.fromCharCode(unit);
  }
  return s;
}

// A UserComment: an 8-byte character code, then the text.
function comment(bytes, little) {
  const code = latin1(bytes.slice(0, 8)), body = bytes.slice(8);
  if (code.startsWith("UNICODE")) return utf16(body, little).replace(/ +$/, "");
  return text(body);
}

const VERSIONS = new Set([0x9000, 0xa000, 0x0002]);
const XP = new Set([0x9c9b, 0x9c9c, 0x9c9d, 0x9c9e, 0x9c9f]);
const DATES = { DateTime: ["SubSecTime", "OffsetTime"], DateTimeOriginal: ["SubSecTimeOriginal", "OffsetTimeOriginal"],
                DateTimeDigitized: ["SubSecTimeDigitized", "OffsetTimeDigitized"] };

function typed(e, ifd, little) {
  const data = e.data;
  switch (e.format) {
    case ASCII:
      return e.tag === 0x8298 && ifd === "0" ? copyright(e.bytes) : text(e.bytes);
    case UNDEFINED:
      if (e.tag === 0x9286) return comment(e.bytes, little);
      if (VERSIONS.has(e.tag) && e.size === 4) return latin1(e.bytes);
      return new Uint8Array(e.bytes);
    case RATIONAL:
    case SRATIONAL: {
      const numbers = data.map(([n, d]) => (d === 0 ? NaN : n / d));
      return numbers.length === 1 ? numbers[0] : numbers;
    }
    default:
      if (XP.has(e.tag) && e.format === BYTE) return utf16(e.bytes, true);
      return data.length === 1 ? data[0] : data.slice();
  }
}

// Photographer and editor, NUL-separated: one string, or both in an array.
function copyright(bytes) {
  const parts = latin1(bytes).split("\0");
  const photographer = utf8OrLatin1(bytesOfLatin1(parts[0])).replace(/ +$/, "");
  const editor = parts.length > 1 ? utf8OrLatin1(bytesOfLatin1(parts[1])).replace(/ +$/, "") : "";
  return editor ? [photographer, editor] : photographer;
}

function bytesOfLatin1(s) {
  return Array.from(s, (c) => c.charCodeAt(0));
}

// The fields of a camera's "YYYY:MM:DD HH:MM:SS" (anything after the
// seconds ignored) when they name a time that a calendar day has:
// [y, mo, d, h, mi, s], else null. Out-of-range fields would make Date roll
// over into another day (May 30 25:61 to May 31 02:01), and a leap second
// has no Date; such texts stay as the camera wrote them.
function dateFields(s) {
  const m = /^(\d{4}):(\d\d):(\d\d)[ T](\d\d):(\d\d):(\d\d)/.exec(typeof s === "string" ? s : "");
  if (!m) return null;
  const f = m.slice(1).map(Number);
  const [y, mo, d, h, mi, se] = f;
  const leap = y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0);
  const days = mo === 2 ? (leap ? 29 : 28) : [31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][mo - 1];
  return mo >= 1 && mo <= 12 && d >= 1 && d <= days && h <= 23 && mi <= 59 && se <= 59 ? f : null;
}

// The date text as a Date: at the offset when OffsetTime* gives a possible
// one, else in local time, with sub-seconds from SubSecTime*; null when the
// text is no possible time, or (local time) one the zone skips, which Date
// would move by the gap. An ambiguous local time (clocks turned back) keeps
// its wall time: the engine takes the earlier instant.
function parseDate(s, subsec, offset) {
  const f = dateFields(s);
  if (!f) return null;
  const [y, mo, d, h, mi, se] = f;
  // cut to milliseconds: rounding 59.9996 up would carry into the next minute
  const ms = typeof subsec === "string" && /^\d+$/.test(subsec) ? Number(subsec.slice(0, 3).padEnd(3, "0")) : 0;
  const z = /^([+-])(\d\d):(\d\d)$/.exec(typeof offset === "string" ? offset : "");
  if (z && Number(z[2]) <= 14 && Number(z[3]) <= 59) {
    const date = new Date(Date.UTC(y, mo - 1, d, h, mi, se, ms));
    if (y < 100) date.setUTCFullYear(y); // Date.UTC reads 0..99 as 1900..1999
    const minutes = (z[1] === "-" ? -1 : 1) * (Number(z[2]) * 60 + Number(z[3]));
    return new Date(date.getTime() - minutes * 60000);
  }
  const date = new Date(y, mo - 1, d, h, mi, se, ms);
  if (y < 100) date.setFullYear(y);
  const back = [date.getFullYear(), date.getMonth() + 1, date.getDate(), date.getHours(), date.getMinutes(),
                date.getSeconds()];
  return back.every((v, i) => v === f[i]) ? date : null;
}

const PATTERN = /YYYY|MM|DD|HH|mm|ss/g;

/**
 * A camera's date text ("YYYY:MM:DD HH:MM:SS", as read() gives it with
 * { dates: "text" }) in `pattern`: YYYY, MM, DD, HH, mm and ss are its
 * fields, anything else is kept. Only the text is used, so the result is the
 * camera's clock in every time zone. null for a missing, blank or impossible
 * date.
 */
export function formatDate(value, pattern = "YYYY-MM-DD HH:mm:ss") {
  if (value instanceof Date)
    throw new TypeError('formatDate takes the camera\'s text: read the photo with { dates: "text" }');
  if (typeof pattern !== "string") throw new TypeError("formatDate: pattern must be a string");
  if (value === null || value === undefined) return null;
  if (typeof value !== "string") throw new TypeError("formatDate takes a date text or null");
  const f = dateFields(value);
  if (!f) return null;
  const field = { YYYY: f[0], MM: f[1], DD: f[2], HH: f[3], mm: f[4], ss: f[5] };
  return pattern.replace(PATTERN, (t) => pad(field[t], t.length));
}

function degrees(v) {
  if (!Array.isArray(v) || v.length === 0) return v;
  return v[0] + (v[1] || 0) / 60 + (v[2] || 0) / 3600;
}

/**
 * The photo's tags by name: strings, numbers (rationals as their quotient,
 * with [numerator, denominator] under `rationals`), dates as Date where they
 * parse, GPS positions in signed decimal degrees, UNDEFINED data as a
 * Uint8Array (versions and user comments as strings). The thumbnail's own
 * tags are left out; its JPEG bytes are `thumbnail` (a ByteArray) or null.
 * Given a path, reads only the start of the file; given bytes (a ByteArray
 * or Uint8Array with the file, or its start), reads only as far as the
 * EXIF block. null when the photo has no EXIF. With { dates: "text" } the
 * date tags are the camera's texts, its clock as it showed.
 */
export function read(source, options) {
  const dates = options === undefined || options === null ? "date" : options.dates ?? "date";
  if (dates !== "date" && dates !== "text") throw new RangeError('read: dates must be "date" or "text"');
  const set = loadSet(source);
  if (!set) return null;
  let tree, little;
  try {
    tree = set.toObject();
    little = set.getByteOrder() === 1;
  } finally {
    set.close();
  }
  const tags = {}, rationals = {};
  for (const ifd of ["0", "EXIF", "GPS", "Interoperability"]) {
    for (const name of Object.keys(tree[ifd])) {
      if (name in tags) continue;
      const e = tree[ifd][name];
      tags[name] = typed(e, ifd, little);
      if (e.format === RATIONAL || e.format === SRATIONAL) rationals[name] = e.data.length === 1 ? e.data[0] : e.data;
    }
  }
  for (const [name, [subsec, offset]] of Object.entries(DATES)) {
    if (dates === "text" || typeof tags[name] !== "string") continue;
    // libexif names 0x9290 "SubsecTime"
    const date = parseDate(tags[name], tags[subsec] ?? tags[subsec.replace("SubSec", "Subsec")], tags[offset]);
    if (date) tags[name] = date;
  }
  for (const [name, ref, negative] of [["GPSLatitude", "GPSLatitudeRef", "S"], ["GPSLongitude", "GPSLongitudeRef", "W"],
                                       ["GPSDestLatitude", "GPSDestLatitudeRef", "S"],
                                       ["GPSDestLongitude", "GPSDestLongitudeRef", "W"]]) {
    if (!(name in tags)) continue;
    const d = degrees(tags[name]);
    tags[name] = typeof d === "number" && tags[ref] === negative ? -d : d;
  }
  if (typeof tags.GPSAltitude === "number" && tags.GPSAltitudeRef === 1) tags.GPSAltitude = -tags.GPSAltitude;
  tags.rationals = rationals;
  tags.thumbnail = tree.thumbnail || null;
  return tags;
}

// ---- the block's own structure

// The APP1 "Exif\0\0" segment of a JPEG: {start, end, tiff} (tiff: where the
// TIFF header starts), or, when there is none, where one goes (after SOI
// and any APP0) with tiff -1.
function findSegment(u8) {
  if (u8.length < 4 || u8[0] !== 0xff || u8[1] !== 0xd8) throw new Error("not a JPEG file");
  let at = 2, insert = 2;
  while (at + 4 <= u8.length) {
    if (u8[at] !== 0xff) throw new Error("JPEG marker expected at byte " + at);
    const marker = u8[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) break;
    const length = (u8[at + 2] << 8) | u8[at + 3];
    if (length < 2 || at + 2 + length > u8.length) throw new Error("JPEG segment at byte " + at + " runs past the end");
    if (marker === 0xe1 && length >= 8 && latin1(u8.subarray(at + 4, at + 10)) === "Exif\0\0")
      return { start: at, end: at + 2 + length, tiff: at + 10 };
    if (marker === 0xe0 && insert === at) insert = at + 2 + length;
    at += 2 + length;
  }
  return { start: insert, end: insert, tiff: -1 };
}

const POINTERS = { 0x8769: "EXIF", 0x8825: "GPS", 0xa005: "Interoperability" };
// The IFD that holds each IFD's pointer, and the pointer's tag.
const PARENT = { EXIF: ["0", 0x8769], GPS: ["0", 0x8825], Interoperability: ["EXIF", 0xa005] };

// [start, end) of a directory: its count, its entries and the next pointer.
function directorySpan(ifd) {
  return [ifd.at, ifd.at + 2 + 12 * ifd.entries.length + 4];
}

class Tiff {
  // `bytes`: the TIFF structure (a copy the edit may grow). With `ifd0Only`
  // the other IFDs are not read: a damaged one is then no error.
  constructor(bytes, ifd0Only = false) {
    this.ifd0Only = ifd0Only;
    this.bytes = bytes;
    if (bytes.length < 8) throw new Error("EXIF block too short");
    const mark = latin1(bytes.subarray(0, 2));
    if (mark !== "II" && mark !== "MM") throw new Error("EXIF block has no byte order mark");
    this.little = mark === "II";
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (this.u16(2) !== 42) throw new Error("EXIF block has no TIFF mark");
    this.ifds = {};
    this.readIfd("0", this.u32(4), 0);
    const ifd0 = this.ifds["0"];
    if (ifd0 && ifd0.next) this.readIfd("1", ifd0.next, 0);
  }

  u16(at) {
    return this.view.getUint16(at, this.little);
  }

  u32(at) {
    return this.view.getUint32(at, this.little);
  }

  readIfd(name, at, depth) {
    if (this.ifds[name] || depth > 2 || (this.ifd0Only && name !== "0")) return;
    if (at < 8 || at + 2 > this.bytes.length) return;
    const count = this.u16(at);
    if (at + 2 + 12 * count + 4 > this.bytes.length) throw new Error("IFD " + name + " runs past the EXIF block");
    const entries = [];
    for (let i = 0; i < count; i++) {
      const e = at + 2 + 12 * i;
      const format = this.u16(e + 2), components = this.u32(e + 4);
      const size = (WIDTH[format] || 0) * components;
      entries.push({ tag: this.u16(e), format, components, size, at: e,
                     value: size <= 4 ? e + 8 : this.u32(e + 8) });
    }
    this.ifds[name] = { at, entries, next: this.u32(at + 2 + 12 * count) };
    // A pointer is followed whatever its format and count say, as the
    // plug-in reads it: else an edit would put a new IFD in place of one
    // whose tags read() shows (and rewrites the pointer as one LONG).
    for (const e of entries)
      if (POINTERS[e.tag]) this.readIfd(POINTERS[e.tag], this.u32(e.at + 8), depth + 1);
  }

  entry(ifd, tag) {
    const d = this.ifds[ifd];
    return d ? d.entries.find((e) => e.tag === tag) : undefined;
  }

  // Whether the bytes of e's value (as its count gives them) are also
  // another entry's value, a directory or the thumbnail: then they are not
  // e's alone to overwrite (a damaged count, or values shared).
  shared(e) {
    const start = e.value, end = e.value + e.size;
    const meets = (a, b) => a < end && start < b;
    const thumb = this.thumbnailSpan();
    if (thumb && meets(...thumb)) return true;
    for (const ifd of Object.values(this.ifds)) {
      if (meets(...directorySpan(ifd))) return true;
      for (const o of ifd.entries) if (o !== e && o.size > 4 && meets(o.value, o.value + o.size)) return true;
    }
    return false;
  }

  // [start, end) of the thumbnail IFD 1 points at, or null.
  thumbnailSpan() {
    const offset = this.entry("1", 0x0201), length = this.entry("1", 0x0202);
    if (!offset || !length || offset.size !== 4 || length.size !== 4) return null;
    const at = this.u32(offset.value);
    return [at, at + this.u32(length.value)];
  }

  valueBytes(e) {
    if (e.value + e.size > this.bytes.length) return null;
    return this.bytes.subarray(e.value, e.value + e.size);
  }
}

/** The photo's Orientation (1..8); 1 when it has none. */
export function orientation(source) {
  let u8;
  if (typeof source === "string") {
    const f = openFile(source);
    const head = new ByteArray(CHUNK);
    let n = 0;
    try {
      for (let r; n < CHUNK && (r = f.read(head, n, CHUNK - n)) > 0;) n += r;
    } finally {
      f.close();
    }
    u8 = new Uint8Array(head.buffer, 0, n);
  } else {
    u8 = bytesOf(source);
  }
  let seg;
  try {
    seg = findSegment(u8);
  } catch (e) {
    // a path read only in part may cut the segment: the plug-in reads further
    if (typeof source !== "string") throw e;
    seg = { tiff: -1 };
  }
  if (seg.tiff < 0) {
    if (typeof source === "string") {
      const tags = read(source);
      return tags && Number.isInteger(tags.Orientation) && tags.Orientation >= 1 && tags.Orientation <= 8 ? tags.Orientation : 1;
    }
    return 1;
  }
  // Only IFD 0 matters: a damaged EXIF or GPS IFD leaves the orientation
  // readable, as other readers find it.
  const tiff = new Tiff(u8.slice(seg.tiff, seg.end), true);
  const e = tiff.entry("0", 0x0112);
  // Any integer format, as other readers take it; a value outside the
  // block (a count too large for it, an offset past its end) is none.
  const value = e && e.components >= 1 && ORIENTATION_READ[e.format];
  const at = value && tiff.valueBytes(e) ? e.value : -1;
  if (at < 0) return 1;
  const v = value(tiff.view, at, tiff.little);
  return v >= 1 && v <= 8 ? v : 1;
}

const ORIENTATION_READ = {
  [BYTE]: (v, at) => v.getUint8(at), [SBYTE]: (v, at) => v.getInt8(at),
  [SHORT]: (v, at, little) => v.getUint16(at, little), [SSHORT]: (v, at, little) => v.getInt16(at, little),
  [LONG]: (v, at, little) => v.getUint32(at, little), [SLONG]: (v, at, little) => v.getInt32(at, little),
};

// ---- changes

// What edit() knows by name: [IFD, tag, format].
const TAGS = {
  ImageDescription: ["0", 0x010e, ASCII], Make: ["0", 0x010f, ASCII], Model: ["0", 0x0110, ASCII],
  Orientation: ["0", 0x0112, SHORT], Software: ["0", 0x0131, ASCII], DateTime: ["0", 0x0132, ASCII],
  Artist: ["0", 0x013b, ASCII], Copyright: ["0", 0x8298, ASCII],
  DateTimeOriginal: ["EXIF", 0x9003, ASCII], DateTimeDigitized: ["EXIF", 0x9004, ASCII],
  OffsetTime: ["EXIF", 0x9010, ASCII], OffsetTimeOriginal: ["EXIF", 0x9011, ASCII],
  OffsetTimeDigitized: ["EXIF", 0x9012, ASCII], UserComment: ["EXIF", 0x9286, UNDEFINED],
  SubSecTime: ["EXIF", 0x9290, ASCII], SubsecTime: ["EXIF", 0x9290, ASCII], SubSecTimeOriginal: ["EXIF", 0x9291, ASCII],
  SubSecTimeDigitized: ["EXIF", 0x9292, ASCII], ImageUniqueID: ["EXIF", 0xa420, ASCII],
  CameraOwnerName: ["EXIF", 0xa430, ASCII], BodySerialNumber: ["EXIF", 0xa431, ASCII],
  LensMake: ["EXIF", 0xa433, ASCII], LensModel: ["EXIF", 0xa434, ASCII], LensSerialNumber: ["EXIF", 0xa435, ASCII],
  GPSVersionID: ["GPS", 0x0000, BYTE], GPSLatitudeRef: ["GPS", 0x0001, ASCII], GPSLatitude: ["GPS", 0x0002, RATIONAL],
  GPSLongitudeRef: ["GPS", 0x0003, ASCII], GPSLongitude: ["GPS", 0x0004, RATIONAL],
  GPSAltitudeRef: ["GPS", 0x0005, BYTE], GPSAltitude: ["GPS", 0x0006, RATIONAL],
  GPSTimeStamp: ["GPS", 0x0007, RATIONAL], GPSMapDatum: ["GPS", 0x0012, ASCII], GPSDateStamp: ["GPS", 0x001d, ASCII],
};

function pad(n, width) {
  return String(n).padStart(width, "0");
}

function exifDate(d) {
  return pad(d.getFullYear(), 4) + ":" + pad(d.getMonth() + 1, 2) + ":" + pad(d.getDate(), 2) + " " +
    pad(d.getHours(), 2) + ":" + pad(d.getMinutes(), 2) + ":" + pad(d.getSeconds(), 2);
}

function utf8(s) {
  return bytesOfLatin1(unescape(encodeURIComponent(s)));
}

// Degrees as degrees, minutes and seconds in 1/10000 s, as exiftool writes them.
function dms(value) {
  const a = Math.abs(value);
  let d = Math.floor(a), m = Math.floor((a - d) * 60), s = Math.round(((a - d) * 60 - m) * 60 * 10000);
  if (s >= 600000) {
    s -= 600000;
    m++;
  }
  if (m >= 60) {
    m -= 60;
    d++;
  }
  return [[d, 1], [m, 1], [s, 10000]];
}

// A rational near `x` as [numerator, denominator].
function rational(x, signed) {
  if (!Number.isFinite(x)) throw new RangeError("not a finite number: " + x);
  if (Number.isInteger(x)) return [x, 1];
  let den = 1;
  while (den < 1e6 && !Number.isInteger(Math.round(x * den * 1e9) / 1e9)) den *= 10;
  return [Math.round(x * den), den];
}

// Values of a format as bytes in the block's order.
function encode(format, values, little) {
  const width = WIDTH[format];
  if (!width) throw new RangeError("unknown format " + format);
  const out = new Uint8Array(width * values.length), v = new DataView(out.buffer);
  values.forEach((x, i) => {
    const o = i * width;
    const bad = () => new RangeError("value " + JSON.stringify(x) + " does not fit format " + format);
    const int = (lo, hi) => {
      if (!Number.isInteger(x) || x < lo || x > hi) throw bad();
      return x;
    };
    switch (format) {
      case BYTE: case ASCII: case UNDEFINED: v.setUint8(o, int(0, 255)); break;
      case SBYTE: v.setInt8(o, int(-128, 127)); break;
      case SHORT: v.setUint16(o, int(0, 65535), little); break;
      case SSHORT: v.setInt16(o, int(-32768, 32767), little); break;
      case LONG: v.setUint32(o, int(0, 4294967295), little); break;
      case SLONG: v.setInt32(o, int(-2147483648, 2147483647), little); break;
      case FLOAT: v.setFloat32(o, Number(x), little); break;
      case DOUBLE: v.setFloat64(o, Number(x), little); break;
      case RATIONAL: case SRATIONAL: {
        const [n, d] = Array.isArray(x) ? x : rational(Number(x), format === SRATIONAL);
        const [lo, hi] = format === RATIONAL ? [0, 4294967295] : [-2147483648, 2147483647];
        if (!Number.isInteger(n) || !Number.isInteger(d) || n < lo || n > hi || d < lo || d > hi) throw bad();
        if (format === RATIONAL) {
          v.setUint32(o, n, little);
          v.setUint32(o + 4, d, little);
        } else {
          v.setInt32(o, n, little);
          v.setInt32(o + 4, d, little);
        }
        break;
      }
    }
  });
  return out;
}

// One named change as the entries it writes: [{ifd, tag, format, bytes}],
// or [{ifd, tag, remove: true}] for null.
function entriesFor(name, value, little) {
  if (value && typeof value === "object" && !Array.isArray(value) && !(value instanceof Date) && "tag" in value)
    return [raw(name, value, little)];
  const known = TAGS[name];
  if (!known) throw new Error("edit: unknown tag " + JSON.stringify(name) + " (give {ifd, tag, format, ...})");
  const [ifd, tag, format] = known;
  if (value === null || value === undefined) {
    const gone = [{ ifd, tag, remove: true }];
    if (name === "GPSLatitude" || name === "GPSLongitude") gone.push({ ifd, tag: tag - 1, remove: true });
    if (name === "GPSAltitude") gone.push({ ifd, tag: 0x0005, remove: true });
    return gone;
  }
  const one = (tag2, format2, bytes) => ({ ifd, tag: tag2, format: format2, bytes });
  if (name === "GPSLatitude" || name === "GPSLongitude") {
    const limit = name === "GPSLatitude" ? 90 : 180;
    if (typeof value !== "number" || !(Math.abs(value) <= limit))
      throw new RangeError(name + " must be a number of degrees within ±" + limit);
    const ref = name === "GPSLatitude" ? (value < 0 ? "S" : "N") : value < 0 ? "W" : "E";
    return [one(tag - 1, ASCII, new Uint8Array([ref.charCodeAt(0), 0])), one(tag, RATIONAL, encode(RATIONAL, dms(value), little))];
  }
  if (name === "GPSAltitude") {
    if (typeof value !== "number" || !Number.isFinite(value)) throw new RangeError("GPSAltitude must be a number of metres");
    return [one(0x0005, BYTE, new Uint8Array([value < 0 ? 1 : 0])),
            one(tag, RATIONAL, encode(RATIONAL, [rational(Math.round(Math.abs(value) * 1000) / 1000)], little))];
  }
  if (format === ASCII) {
    let s = value instanceof Date ? exifDate(value) : value;
    if (typeof s !== "string") throw new TypeError(name + " must be a string");
    if (name.startsWith("DateTime") && !/^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$/.test(s))
      throw new RangeError(name + " must be \"YYYY:MM:DD HH:MM:SS\" or a Date");
    return [one(tag, ASCII, new Uint8Array(utf8(s).concat([0])))];
  }
  if (name === "UserComment") {
    if (typeof value !== "string") throw new TypeError("UserComment must be a string");
    const ascii = /^[\x00-\x7f]*$/.test(value);
    const body = ascii ? bytesOfLatin1(value) : [];
    // UTF-16 code units: a character past U+FFFF is its two surrogates
    for (let i = 0; !ascii && i < value.length; i++) {
      const u = value.charCodeAt(i);
      body.push(little ? u & 255 : u >> 8, little ? u >> 8 : u & 255);
    }
    return [one(tag, UNDEFINED, new Uint8Array(bytesOfLatin1(ascii ? "ASCII\0\0\0" : "UNICODE\0").concat(body)))];
  }
  const values = Array.isArray(value) ? value : [value];
  return [one(tag, format, encode(format, values, little))];
}

// {ifd, tag, format, bytes | data | value}: any entry.
function raw(name, v, little) {
  const { ifd, tag, format } = v;
  if (!["0", "1", "EXIF", "GPS", "Interoperability"].includes(ifd)) throw new Error("edit: " + name + ": unknown IFD " + ifd);
  if (!Number.isInteger(tag) || tag < 0 || tag > 0xffff) throw new RangeError("edit: " + name + ": tag must be 0..65535");
  if (POINTERS[tag] || (ifd === "1" && (tag === 0x0201 || tag === 0x0202)))
    throw new Error("edit: " + name + ": tag " + tag + " is part of the block's structure");
  if (v.remove) return { ifd, tag, remove: true };
  if (!WIDTH[format]) throw new RangeError("edit: " + name + ": unknown format " + format);
  let bytes;
  if (v.bytes) bytes = Uint8Array.from(v.bytes, (b) => { if (!Number.isInteger(b) || b < 0 || b > 255) throw new RangeError("edit: " + name + ": bytes must be 0..255"); return b; });
  else if (format === ASCII && typeof v.value === "string") bytes = new Uint8Array(utf8(v.value).concat([0]));
  else if (Array.isArray(v.data)) bytes = encode(format, v.data, little);
  else throw new Error("edit: " + name + ": give bytes, data or (ASCII) value");
  if (bytes.length % WIDTH[format]) throw new RangeError("edit: " + name + ": bytes are not whole components");
  return { ifd, tag, format, bytes };
}

// ---- the edit

// The block rewritten: values replaced in place where they fit; directories
// that must grow are written anew at the block's end (the old ones stay as
// unreferenced bytes), so that nothing else moves.
//
// Bytes that no entry refers to any more (a removed value, an old directory,
// the old place of a value that moved, a dropped IFD) are zeroed, so that a
// removed position or text is gone from the file, not just unreferenced;
// bytes some other entry still points at are kept. `drop` names IFDs removed
// whole (their pointer is among `changes`).
function rewrite(tiff, changes, drop = []) {
  let bytes = tiff.bytes;
  let length = bytes.length;
  const original = length;
  const freed = [], dropped = new Set(), rewritten = new Set(drop);
  const free = (e) => {
    if (e.size > 4) freed.push([e.value, e.value + e.size]);
    dropped.add(e.at);
  };
  for (const name of drop) {
    const ifd = tiff.ifds[name];
    if (!ifd) continue;
    freed.push(directorySpan(ifd));
    ifd.entries.forEach(free);
  }
  const grow = (n) => {
    if (length + n > bytes.length) {
      const bigger = new Uint8Array(Math.max(bytes.length * 2, length + n));
      bigger.set(bytes.subarray(0, length));
      bytes = bigger;
    }
  };
  const view = () => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const put16 = (at, v) => view().setUint16(at, v, tiff.little);
  const put32 = (at, v) => view().setUint32(at, v, tiff.little);
  // Appends bytes at an even offset; returns the offset.
  const append = (data) => {
    grow(data.length + 1);
    if (length & 1) bytes[length++] = 0;
    const at = length;
    bytes.set(data, at);
    length += data.length;
    return at;
  };
  const field = (data) => {
    const f = new Uint8Array(4);
    if (data.length <= 4) f.set(data);
    else new DataView(f.buffer).setUint32(0, append(data), tiff.little);
    return f;
  };

  // Per IFD: entries to set (tag -> change) and to remove.
  const byIfd = {};
  for (const c of changes) (byIfd[c.ifd] = byIfd[c.ifd] || new Map()).set(c.tag, c);
  // A new GPS IFD starts with its version, as cameras write it.
  const sets = (name) => [...(byIfd[name] || new Map()).values()].some((c) => !c.remove);
  if (sets("GPS") && !tiff.ifds.GPS && !byIfd.GPS.has(0x0000))
    byIfd.GPS.set(0x0000, { ifd: "GPS", tag: 0, format: BYTE, bytes: new Uint8Array([2, 3, 0, 0]) });
  // A child written anew is pointed at by its parent: one more change there.
  const pointer = (child, at) => {
    const [parent, tag] = PARENT[child];
    const b = new Uint8Array(4);
    new DataView(b.buffer).setUint32(0, at, tiff.little);
    (byIfd[parent] = byIfd[parent] || new Map()).set(tag, { ifd: parent, tag, format: LONG, bytes: b });
  };

  // Children before parents, so that their pointers are known.
  for (const name of ["Interoperability", "GPS", "EXIF", "1", "0"]) {
    const wanted = byIfd[name];
    if (!wanted) continue;
    const ifd = tiff.ifds[name];
    if (!ifd && !sets(name)) continue;  // nothing to remove from an IFD the block lacks
    if (!ifd && name === "1") throw new Error("edit: the photo has no thumbnail IFD");
    // The first entry of a tag is the one readers take.
    const present = new Map();
    for (const e of ifd ? ifd.entries : []) if (!present.has(e.tag)) present.set(e.tag, e);
    const adds = [...wanted.values()].filter((c) => !c.remove && !present.has(c.tag));
    const removes = [...wanted.values()].filter((c) => c.remove && present.has(c.tag));
    if (ifd && adds.length === 0 && removes.length === 0) {
      // every change replaces an entry: in place, or its value at the end
      for (const c of wanted.values()) {
        if (c.remove) continue;
        const e = present.get(c.tag);
        const components = c.bytes.length / WIDTH[c.format];
        let f;
        if (c.bytes.length <= 4) {
          if (e.size > 4) free(e);
          f = new Uint8Array(4);
          f.set(c.bytes);
        } else if (e.size > 4 && c.bytes.length <= e.size && e.value + e.size <= tiff.bytes.length && !tiff.shared(e)) {
          bytes.fill(0, e.value, e.value + e.size);
          bytes.set(c.bytes, e.value);
          f = bytes.slice(e.at + 8, e.at + 12);
        } else {
          if (e.size > 4) free(e);
          f = field(c.bytes);
        }
        put16(e.at + 2, c.format);
        put32(e.at + 4, components);
        bytes.set(f, e.at + 8);
      }
      continue;
    }
    // The directory is written anew: old entries as they are (their
    // offsets still hold), changed and new ones with their values.
    const rows = [];
    if (ifd) {
      freed.push(directorySpan(ifd));
      rewritten.add(name);
    }
    for (const e of ifd ? ifd.entries : []) {
      const c = wanted.get(e.tag);
      if (c) free(e);
      if (c && c.remove) continue;
      if (c) rows.push({ tag: c.tag, format: c.format, components: c.bytes.length / WIDTH[c.format], data: c.bytes });
      else rows.push({ tag: e.tag, format: e.format, components: e.components, field: tiff.bytes.slice(e.at + 8, e.at + 12) });
    }
    for (const c of adds) rows.push({ tag: c.tag, format: c.format, components: c.bytes.length / WIDTH[c.format], data: c.bytes });
    rows.sort((a, b) => a.tag - b.tag);
    for (const r of rows) if (r.data) r.field = field(r.data);
    const dir = new Uint8Array(2 + 12 * rows.length + 4), dv = new DataView(dir.buffer);
    dv.setUint16(0, rows.length, tiff.little);
    rows.forEach((r, i) => {
      dv.setUint16(2 + 12 * i, r.tag, tiff.little);
      dv.setUint16(4 + 12 * i, r.format, tiff.little);
      dv.setUint32(6 + 12 * i, r.components, tiff.little);
      dir.set(r.field, 10 + 12 * i);
    });
    dv.setUint32(2 + 12 * rows.length, ifd ? ifd.next : 0, tiff.little);
    const at = append(dir);
    if (name === "0") put32(4, at);
    else if (name === "1") {
      put32(tiff.ifds["0"].at + 2 + 12 * tiff.ifds["0"].entries.length, at);
      tiff.ifds["0"].next = at;
    }
    else pointer(name, at);
  }

  // What is still referred to: the header, the directories not written
  // anew, every value left where it was, and the thumbnail.
  const keep = new Uint8Array(original);
  const mark = (from, to) => keep.fill(1, Math.max(0, from), Math.min(original, to));
  mark(0, 8);
  for (const [name, ifd] of Object.entries(tiff.ifds)) {
    if (!rewritten.has(name)) mark(...directorySpan(ifd));
    for (const e of ifd.entries) if (e.size > 4 && !dropped.has(e.at)) mark(e.value, e.value + e.size);
  }
  const thumb = tiff.thumbnailSpan();
  if (thumb) mark(...thumb);
  for (const [from, to] of freed)
    for (let i = Math.max(0, from); i < Math.min(original, to); i++) if (!keep[i]) bytes[i] = 0;
  return bytes.subarray(0, length);
}

// A TIFF structure with an empty IFD 0, for a photo without EXIF.
function emptyTiff() {
  return Uint8Array.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0]);
}

/**
 * A new JPEG (ByteArray) with `changes` made to the photo's EXIF: an object
 * of tag name -> value (strings, numbers, Date for the date tags, decimal
 * degrees for GPSLatitude/GPSLongitude, metres for GPSAltitude, null to
 * remove), or name -> {ifd, tag, format, bytes | data | value} for any
 * entry. Values that fit where the old ones were are written there; the
 * rest goes to the end of the EXIF block, so every other tag, the thumbnail
 * and the maker notes keep their bytes and offsets. The bytes outside the
 * EXIF segment are the original's.
 */
export function edit(source, changes) {
  const u8 = bytesOf(source);
  if (!changes || typeof changes !== "object") throw new TypeError("edit needs an object of changes");
  const seg = findSegment(u8);
  const tiff = new Tiff(seg.tiff < 0 ? emptyTiff() : u8.slice(seg.tiff, seg.end));
  const list = [], drop = [];
  let named;
  for (const name of Object.keys(changes)) {
    const value = changes[name];
    if (name === "GPS" && value === null) {
      drop.push("GPS");
      list.push({ ifd: "0", tag: 0x8825, remove: true });
    } else if (value === null && !TAGS[name]) {
      // any other tag read() names is removed where the photo has it
      named ??= tagsByName(u8);
      const at = named.get(name);
      if (!at) throw new Error("edit: unknown tag " + JSON.stringify(name) + " (give {ifd, tag, format, ...})");
      list.push({ ifd: at.ifd, tag: at.tag, remove: true });
    } else {
      list.push(...entriesFor(name, value, tiff.little));
    }
  }
  if (drop.length && list.some((c) => c.ifd === "GPS"))
    throw new Error("edit: GPS: null removes the GPS IFD, so no GPS tag can be changed in the same edit");
  const block = rewrite(tiff, list, drop);
  if (block.length > MAX_TIFF) throw new Error("the EXIF block would not fit a JPEG segment (" + (block.length + 6) + " bytes)");
  const head = seg.start;
  const out = new ByteArray(head + 10 + block.length + (u8.length - seg.end));
  const o = new Uint8Array(out.buffer);
  o.set(u8.subarray(0, head));
  o.set([0xff, 0xe1, (block.length + 8) >> 8, (block.length + 8) & 0xff, 0x45, 0x78, 0x69, 0x66, 0, 0], head);
  o.set(block, head + 10);
  o.set(u8.subarray(seg.end), head + 10 + block.length);
  return out;
}

// Where each tag that read() would name is: name -> {ifd, tag}, the first
// of a name winning as in read().
function tagsByName(u8) {
  const found = new Map(), set = loadSet(u8);
  if (!set) return found;
  try {
    const tree = set.toObject();
    for (const ifd of ["0", "EXIF", "GPS", "Interoperability"])
      for (const [name, e] of Object.entries(tree[ifd]))
        if (!found.has(name) && !POINTERS[e.tag]) found.set(name, { ifd, tag: e.tag });
  } finally {
    set.close();
  }
  return found;
}

/**
 * A new JPEG (ByteArray): the image and other segments of `to`, with the
 * EXIF segment of `from` in place of its own (or added after SOI and any
 * JFIF APP0 when it has none).
 */
export function transplant(from, to) {
  const a = bytesOf(from), b = bytesOf(to);
  const source = findSegment(a);
  if (source.tiff < 0) throw new Error("transplant: the source photo has no EXIF block");
  const target = findSegment(b);
  const segment = a.subarray(source.start, source.end);
  const out = new ByteArray(target.start + segment.length + (b.length - target.end));
  const o = new Uint8Array(out.buffer);
  o.set(b.subarray(0, target.start));
  o.set(segment, target.start);
  o.set(b.subarray(target.end), target.start + segment.length);
  return out;
}

// `import exif from "kiv:exif"`, as with Node's modules: the namespace itself.
import * as self from "kiv:exif";
export default self;
