// Helpers shared by the exif test scripts: the sample files, and an
// independent reader of serialised EXIF blocks, so that what save() writes
// is checked against the TIFF layout itself.
import { readFile } from "kiv:fs";

export { readFile };

export const exif = _native.exif;
export const io = _native.io;
export const ByteArray = _native.core.ByteArray;
export const IFD_NAMES = ["0", "1", "EXIF", "GPS", "Interoperability"];
export const FORMAT = { BYTE: 1, ASCII: 2, SHORT: 3, LONG: 4, RATIONAL: 5, SBYTE: 6, UNDEFINED: 7,
               SSHORT: 8, SLONG: 9, SRATIONAL: 10, FLOAT: 11, DOUBLE: 12 };
export const FORMAT_SIZE = [0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8];

export function samplesDir() {
  return harness.data + "/samples";
}

// Every sample photo except the one with a broken block, by name.
export function sampleNames(withBroken) {
  return io.list(samplesDir())
    .filter((n) => /\.jpg$/.test(n) && (withBroken || !/^invalid-/.test(n)))
    .sort();
}

// Every camera file of the test data: the samples and the files made by
// tools/make_photos.py, as paths.
export function photoNames() {
  const made = harness.data + "/exif";
  const paths = sampleNames(false).map((n) => samplesDir() + "/" + n);
  if (io.exists(made)) io.list(made).filter((n) => /\.jpg$/.test(n)).sort().forEach((n) => paths.push(made + "/" + n));
  return paths;
}

// Feeds `bytes` to a new Loader in pieces of `piece` bytes (0: one window)
// until it has enough; returns {data, written}.
export function loadPieces(bytes, piece) {
  const loader = new exif.Loader();
  const step = piece || bytes.length;
  let offset = 0;
  while (offset < bytes.length) {
    const n = Math.min(step, bytes.length - offset);
    const more = loader.write(bytes, offset, n);
    offset += n;
    if (!more) break;
  }
  const data = loader.get();
  loader.close();
  return { data, written: offset };
}

export function loadSample(name) {
  const data = loadPieces(readFile(samplesDir() + "/" + name), 0).data;
  if (!data) throw new Error("no EXIF in " + name);
  return data;
}

// The whole serialised block of a set.
export function saveBlock(data) {
  const room = new ByteArray(1 << 20);
  const n = data.save(room, 0, room.length);
  if (n < 0) throw new Error("block larger than 1 MiB");
  return new Uint8Array(room.buffer.slice(0, n));
}

export function bytesOf(text) {
  return Array.from(text, (c) => c.charCodeAt(0));
}

// Reads a block as save() writes it ("Exif\0\0" then TIFF): for each IFD a
// Map of tag -> {format, components, bytes}. The IFD pointers themselves and
// the thumbnail's location are structure, not entries, and are left out.
export function parseBlock(block) {
  if (String.fromCharCode(...block.slice(0, 6)) !== "Exif\0\0") throw new Error("no Exif header");
  const tiff = 6;
  const view = new DataView(block.buffer, block.byteOffset, block.byteLength);
  const marker = String.fromCharCode(block[tiff], block[tiff + 1]);
  if (marker !== "II" && marker !== "MM") throw new Error("bad byte order mark " + marker);
  const little = marker === "II";
  const u16 = (o) => view.getUint16(o, little);
  const u32 = (o) => view.getUint32(o, little);
  if (u16(tiff + 2) !== 42) throw new Error("no TIFF magic");
  const ifds = {};
  const pointers = { 0x8769: "EXIF", 0x8825: "GPS", 0xa005: "Interoperability" };
  const structure = { 0x0201: true, 0x0202: true };
  function readIfd(name, at) {
    const entries = new Map();
    ifds[name] = entries;
    const count = u16(tiff + at);
    for (let i = 0; i < count; i++) {
      const e = tiff + at + 2 + 12 * i;
      const tag = u16(e), format = u16(e + 2), components = u32(e + 4);
      if (pointers[tag]) {
        readIfd(pointers[tag], u32(e + 8));
        continue;
      }
      if (name === "1" && structure[tag]) continue;
      const size = (FORMAT_SIZE[format] || 0) * components;
      const start = size <= 4 ? e + 8 : tiff + u32(e + 8);
      entries.set(tag, { format, components, bytes: block.slice(start, start + size), offset: start - tiff });
    }
    return u32(tiff + at + 2 + 12 * count);
  }
  const next = readIfd("0", u32(tiff + 4));
  if (next) readIfd("1", next);
  for (const n of IFD_NAMES) if (!ifds[n]) ifds[n] = new Map();
  const t = ifds["1"].size || next ? thumbnailLength(next) : 0;
  return { order: little ? 1 : 0, ifds, thumbnail: t };
  // The length the thumbnail's IFD 1 gives, 0 without one.
  function thumbnailLength(at) {
    if (!at) return 0;
    const count = u16(tiff + at);
    for (let i = 0; i < count; i++) if (u16(tiff + at + 2 + 12 * i) === 0x0202) return u32(tiff + at + 2 + 12 * i + 8);
    return 0;
  }
}

// The values of raw entry bytes, shaped as toObject's `data`.
export function decodeValues(format, bytes, order) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const little = order === 1;
  const n = Math.floor(bytes.length / (FORMAT_SIZE[format] || 1));
  const out = [];
  for (let i = 0; i < n; i++) {
    const o = i * FORMAT_SIZE[format];
    switch (format) {
      case FORMAT.BYTE: case FORMAT.UNDEFINED: out.push(view.getUint8(o)); break;
      case FORMAT.SBYTE: out.push(view.getInt8(o)); break;
      case FORMAT.SHORT: out.push(view.getUint16(o, little)); break;
      case FORMAT.SSHORT: out.push(view.getInt16(o, little)); break;
      case FORMAT.LONG: out.push(view.getUint32(o, little)); break;
      case FORMAT.SLONG: out.push(view.getInt32(o, little)); break;
      case FORMAT.RATIONAL: out.push([view.getUint32(o, little), view.getUint32(o + 4, little)]); break;
      case FORMAT.SRATIONAL: out.push([view.getInt32(o, little), view.getInt32(o + 4, little)]); break;
      case FORMAT.FLOAT: out.push(view.getFloat32(o, little)); break;
      case FORMAT.DOUBLE: out.push(view.getFloat64(o, little)); break;
      default: return null;
    }
  }
  return out;
}

// A set made from one entry object placed in `ifd`.
export function setWith(ifd, entry, order) {
  const d = new exif.Data();
  if (order !== undefined) d.setByteOrder(order);
  d.fromObject({ [ifd]: { e: entry } });
  return d;
}

export function entryCount(tree) {
  return IFD_NAMES.reduce((n, ifd) => n + Object.keys(tree[ifd]).length, 0);
}
