// kiv:exif: typed tags from read(), orientation(), and edit() changing only
// the tags it is given, in both byte orders, with and without room in place.
import { exif, ByteArray, IFD_NAMES, FORMAT, samplesDir, loadPieces, readFile } from "./common.mjs";
import { read, edit, orientation, transplant } from "kiv:exif";
_native.core.load("../js/harness.js");

const sample = (name) => samplesDir() + "/" + name;
const made = (name) => harness.data + "/exif/" + name;
const u8 = (ba) => new Uint8Array(ba.buffer);

// The native tree of a JPEG held in bytes.
function treeOf(bytes) {
  const d = loadPieces(bytes instanceof ByteArray ? bytes : toByteArray(bytes), 0).data;
  const t = d ? d.toObject() : null;
  if (d) d.close();
  return t;
}

function toByteArray(view) {
  const ba = new ByteArray(view.length);
  u8(ba).set(view);
  return ba;
}

// Every entry of two trees but the tags named: the same, byte for byte.
function sameBut(before, after, changed) {
  for (const ifd of IFD_NAMES) {
    const keys = new Set([...Object.keys(before[ifd]), ...Object.keys(after[ifd])]);
    for (const k of keys) {
      if (changed.includes(k)) continue;
      assert.deepEq(after[ifd][k], before[ifd][k], ifd + "/" + k + " unchanged");
    }
  }
  const thumb = (t) => (t.thumbnail ? Array.from(u8(t.thumbnail)) : null);
  assert.deepEq(thumb(after), thumb(before), "thumbnail unchanged");
}

test("read gives typed tags: texts, numbers, rationals with their pairs, dates, GPS degrees, the thumbnail", () => {
  const t = read(sample("Canon_40D.jpg"));
  assert.eq(t.Make, "Canon");
  assert.eq(t.ExposureTime, 1 / 160);
  assert.deepEq(t.rationals.ExposureTime, [1, 160]);
  assert.eq(t.FNumber, 7.1);
  assert.eq(t.ISOSpeedRatings, 100);
  assert.eq(t.ExifVersion, "0221");
  assert.ok(t.DateTimeOriginal instanceof Date, "a Date");
  const d = t.DateTimeOriginal;
  assert.deepEq([d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()],
                [2008, 5, 30, 15, 56, 1]);
  const note = read(made("canon-ii.jpg")).MakerNote;
  assert.ok(note instanceof Uint8Array && note.length > 50, "maker note bytes");
  assert.ok(t.thumbnail instanceof ByteArray && t.thumbnail.get(0) === 0xff, "thumbnail");
  assert.eq(t.XResolution, 72, "IFD 0 wins over the thumbnail's IFD 1");
  const g = read(sample("gps-DSCN0010.jpg"));
  assert.ok(Math.abs(g.GPSLatitude - (43 + 28 / 60 + 2.814 / 3600)) < 1e-9, "latitude " + g.GPSLatitude);
  assert.ok(Math.abs(g.GPSLongitude - (11 + 53 / 60 + 6.456 / 3600)) < 1e-8, "longitude " + g.GPSLongitude);
  assert.deepEq(g.rationals.GPSLatitude, [[43, 1], [28, 1], [281400000, 100000000]]);
  assert.deepEq(g.GPSTimeStamp, [14, 27, 7.24]);
});

test("read keeps what camera texts really say: no NUL, Latin-1, padding, photographer and editor, comments", () => {
  const ii = read(made("kodak-texts-ii.jpg")), mm = read(made("kodak-texts-mm.jpg"));
  assert.eq(ii.Make, "EASTMAN KODAK COMPANY");
  assert.eq(ii.Model, "KODAK DX6490 ZOOM DIGITAL CAMERA");
  assert.eq(ii.ImageDescription, "Caf\u00e9 au lait, \u00e0 Paris");
  assert.eq(ii.Artist, "Jane Doe");
  assert.deepEq(ii.Copyright, ["(c) Jane Doe", "Ed Itor"]);
  assert.eq(ii.Software.length, 1500, "a long text whole");
  assert.eq(ii.UserComment, "Happy birthday, Anna!");
  assert.eq(mm.UserComment, "Gr\u00fc\u00dfe", "UNICODE comment, big-endian");
  assert.eq(ii.InteroperabilityIndex, "R98");
  assert.eq(mm.GPSLatitude < 0 && mm.GPSLongitude > 0, true, "south and east");
  assert.eq(mm.GPSLatitudeRef, "S");
});

cases("read takes a path, a ByteArray, a Uint8Array or only the start of the file", [
  ["path", (p) => p], ["ByteArray", (p) => readFile(p)], ["Uint8Array", (p) => u8(readFile(p)).slice()],
  ["first 16 KiB", (p) => u8(readFile(p)).slice(0, 16384)],
], ([what, make]) => {
  const t = read(make(sample("gps-DSCN0010.jpg")));
  assert.eq(t.Model, "COOLPIX P6000", what);
  assert.eq(t.GPSMapDatum, "WGS-84", what);
});

// A path that cannot be read is an error the script catches, as kiv:fs has it.
cases("read and orientation of a path that cannot be read", [
  [harness.data + "/no such photo.jpg", "ENOENT"], [harness.data, "EISDIR"],
], ([path, code]) => {
  for (const f of [read, orientation]) {
    let caught = null;
    try {
      f(path);
    } catch (e) {
      caught = e;
    }
    assert.ok(caught instanceof Error, f.name + ": an Error");
    assert.eq(caught.code, code, f.name);
  }
});

test("read of a file without EXIF gives null; non-bytes are refused", () => {
  assert.eq(read(sample("invalid-image02206.jpg")), null);
  assert.eq(read(new Uint8Array([0xff, 0xd8, 0xff, 0xd9])), null);
  assert.throws(() => read(12), "expected a ByteArray or a Uint8Array");
});

cases("orientation", [
  [sample("orientation-landscape_6.jpg"), 6], [sample("Canon_40D.jpg"), 1], [sample("invalid-image02206.jpg"), 1],
], ([path, want]) => {
  assert.eq(orientation(path), want, "path");
  assert.eq(orientation(readFile(path)), want, "bytes");
  assert.eq(orientation(u8(readFile(path))), want, "Uint8Array");
});

// A plain JPEG with an EXIF segment whose IFD 0 holds `entries`, each
// [tag, format, count, field(view, at, little)] writing its 4-byte value
// field (an offset when the value does not fit there), and then `tail`.
function withIfd0(little, entries, tail = []) {
  const plain = u8(readFile(sample("invalid-image02206.jpg")));
  const dir = 2 + 12 * entries.length + 4;
  const tiff = new Uint8Array(8 + dir + tail.length), v = new DataView(tiff.buffer);
  tiff.set(little ? [0x49, 0x49] : [0x4d, 0x4d]);
  v.setUint16(2, 42, little);
  v.setUint32(4, 8, little);
  v.setUint16(8, entries.length, little);
  entries.forEach(([tag, format, count, field], i) => {
    v.setUint16(10 + 12 * i, tag, little);
    v.setUint16(12 + 12 * i, format, little);
    v.setUint32(14 + 12 * i, count, little);
    field(v, 18 + 12 * i, little);
  });
  tiff.set(tail, 8 + dir);
  const segment = [0xff, 0xe1, (tiff.length + 8) >> 8, (tiff.length + 8) & 255, 0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  return Uint8Array.from([...plain.subarray(0, 2), ...segment, ...plain.subarray(2)]);
}

const withOrientation = (little, format, count, field) => withIfd0(little, [[0x0112, format, count, field]]);

// Other readers take the value of any integer format; a value the block
// does not hold is no orientation.
cases("orientation reads any integer format and nothing from outside the block", [
  ["SHORT", FORMAT.SHORT, 1, (v, at, le) => v.setUint16(at, 6, le), 6],
  ["SHORT, two values", FORMAT.SHORT, 2, (v, at, le) => (v.setUint16(at, 8, le), v.setUint16(at + 2, 3, le)), 8],
  ["LONG", FORMAT.LONG, 1, (v, at, le) => v.setUint32(at, 6, le), 6],
  ["SSHORT", FORMAT.SSHORT, 1, (v, at, le) => v.setInt16(at, 3, le), 3],
  ["SLONG", FORMAT.SLONG, 1, (v, at, le) => v.setInt32(at, 5, le), 5],
  ["BYTE", FORMAT.BYTE, 1, (v, at) => v.setUint8(at, 7), 7],
  ["SSHORT -2", FORMAT.SSHORT, 1, (v, at, le) => v.setInt16(at, -2, le), 1],
  ["ASCII", FORMAT.ASCII, 2, (v, at) => v.setUint8(at, 0x36), 1],
  ["three SHORTs past the end", FORMAT.SHORT, 3, (v, at, le) => v.setUint32(at, 0x7ff0, le), 1],
  // the offset names the entry's format field (3): a count that wraps must not reach it
  ["a count too large for the block", FORMAT.SHORT, 0x80000001, (v, at, le) => v.setUint32(at, 12, le), 1],
  ["no values", FORMAT.SHORT, 0, (v, at, le) => v.setUint16(at, 6, le), 1],
], ([what, format, count, field, want]) => {
  for (const little of [false, true]) {
    const bytes = withOrientation(little, format, count, field);
    assert.eq(orientation(bytes), want, what + (little ? " II" : " MM"));
    assert.eq(orientation(toByteArray(bytes)), want, what + " from a ByteArray");
  }
});

// [photo, changes, names that change in the tree, whether it fits in place]
const edits = [
  [sample("Canon_40D.jpg"), { DateTimeOriginal: "2020:01:02 03:04:05" }, ["DateTimeOriginal"], true],
  [sample("Fujifilm_FinePix_E500.jpg"), { DateTime: new Date(2020, 0, 2, 3, 4, 5) }, ["DateTime"], true],
  [sample("Canon_40D.jpg"), { Orientation: 8 }, ["Orientation"], true],
  [made("kodak-texts-mm.jpg"), { Artist: "Jo" }, ["Artist"], true],
  [made("kodak-texts-ii.jpg"), { Artist: "Somebody with a much longer name than before" }, ["Artist"], false],
  [made("canon-ii.jpg"), { Artist: "New Artist" }, ["Artist"], false],
  [sample("orientation-landscape_6.jpg"), { DateTimeOriginal: "2020:01:02 03:04:05" }, ["DateTimeOriginal"], false],
  [made("nikon-type3-mm.jpg"), { GPSLatitude: -1.5, GPSLongitude: 2.25 },
   ["GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude"], true],
  [made("apple-mm.jpg"), { GPSAltitude: -12.5 }, ["GPSVersionID", "GPSAltitudeRef", "GPSAltitude"], false],
  [made("olympus-ii.jpg"), { Copyright: null, CameraOwnerName: "Jane" }, ["Copyright", "CameraOwnerName"], false],
  [made("kodak-texts-ii.jpg"), { Copyright: null }, ["Copyright"], false],
  [made("pentax-mm.jpg"), { serial: { ifd: "EXIF", tag: 0xa431, format: FORMAT.ASCII, value: "SN-1" },
                            raw: { ifd: "Interoperability", tag: 0x0001, format: FORMAT.ASCII, bytes: [82, 48, 51] } },
   ["BodySerialNumber", "InteroperabilityIndex"], false],
  [made("sanyo-ii.jpg"), { UserComment: "\u00e9t\u00e9" }, ["UserComment"], false],
  // characters past U+FFFF are two UTF-16 units each
  [made("sanyo-ii.jpg"), { UserComment: "smile \u{1f600}!" }, ["UserComment"], false],
  [made("pentax-mm.jpg"), { UserComment: "\u{1f4f7} \u00e9t\u00e9 \u{20000}" }, ["UserComment"], false],
];
cases("edit changes only the tags it is given", edits, ([path, changes, names, inPlace]) => {
  const before = readFile(path);
  const out = edit(before, changes);
  assert.ok(out instanceof ByteArray, "a ByteArray");
  const a = treeOf(before), b = treeOf(out);
  sameBut(a, b, names);
  assert.eq(out.length === before.length, inPlace, "in place: " + out.length + " vs " + before.length);
  if (inPlace) {
    let differing = 0;
    u8(out).forEach((x, i) => (differing += x !== u8(before)[i]));
    assert.ok(differing <= 64, differing + " bytes differ");
  }
  const t = read(out);
  for (const [name, value] of Object.entries(changes)) {
    if (value === null) assert.ok(!(name in t), name + " removed");
    else if (value instanceof Date) assert.eq(t[name].getTime(), value.getTime(), name);
    else if (name.startsWith("DateTime")) assert.eq(t[name].getTime(), new Date(value.replace(/^(\d+):(\d+):/, "$1-$2-").replace(" ", "T")).getTime(), name);
    else if (typeof value !== "object") assert.ok(name.startsWith("GPS") ? Math.abs(t[name] - value) < 1e-6 : t[name] === value,
                                                  name + " is " + t[name]);
  }
});

test("edit of a JPEG without EXIF adds a block with the tags", () => {
  const plain = u8(readFile(sample("invalid-image02206.jpg")));
  const out = edit(plain, { DateTimeOriginal: "2020:01:02 03:04:05", GPSLatitude: 10, GPSLongitude: -20, Make: "kiv" });
  const t = read(out);
  assert.eq(t.Make, "kiv");
  assert.eq(t.DateTimeOriginal.getFullYear(), 2020);
  assert.deepEq([t.GPSLatitude, t.GPSLongitude], [10, -20]);
  // the new segment follows SOI and the JFIF APP0; the rest is the file's
  const at = 4 + ((plain[4] << 8) | plain[5]), length = (u8(out)[at + 2] << 8) | u8(out)[at + 3];
  assert.deepEq([u8(out)[at], u8(out)[at + 1]], [0xff, 0xe1], "APP1 after APP0");
  const rest = Array.from(u8(out).subarray(0, at)).concat(Array.from(u8(out).subarray(at + 2 + length)));
  assert.deepEq(rest, Array.from(plain), "every other byte is the file's");
});

test("edits in a row keep each other", () => {
  let bytes = readFile(made("fujifilm-ii.jpg"));
  const first = treeOf(bytes);
  bytes = edit(bytes, { Artist: "A" });
  bytes = edit(bytes, { GPSLatitude: 1, GPSLongitude: 2 });
  bytes = edit(bytes, { Artist: "A much longer artist name", DateTimeOriginal: "2001:01:01 01:01:01" });
  const t = read(bytes);
  assert.deepEq([t.Artist, t.GPSLatitude, t.GPSLongitude, t.DateTimeOriginal.getFullYear()], ["A much longer artist name", 1, 2, 2001]);
  sameBut(first, treeOf(bytes), ["Artist", "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef",
                                  "GPSLongitude", "DateTimeOriginal"]);
});

cases("edit refuses what it cannot write, with a clear error", [
  [new Uint8Array([1, 2, 3, 4]), {}, "not a JPEG file"],
  ["photo", { Nickname: "x" }, 'edit: unknown tag "Nickname" (give {ifd, tag, format, ...})'],
  ["photo", { DateTimeOriginal: "yesterday" }, 'DateTimeOriginal must be "YYYY:MM:DD HH:MM:SS" or a Date'],
  ["photo", { GPSLatitude: 91 }, "GPSLatitude must be a number of degrees within \u00b190"],
  ["photo", { Orientation: 70000 }, "value 70000 does not fit format 3"],
  ["photo", { Artist: 5 }, "Artist must be a string"],
  ["photo", { ImageDescription: "x".repeat(70000) }, /^the EXIF block would not fit a JPEG segment/],
  ["photo", { p: { ifd: "0", tag: 0x8769, format: 4, data: [0] } }, "edit: p: tag 34665 is part of the block's structure"],
  ["photo", { p: { ifd: "7", tag: 1, format: 4, data: [0] } }, "edit: p: unknown IFD 7"],
  ["photo", { p: { ifd: "0", tag: 1, format: 3, bytes: [1] } }, "edit: p: bytes are not whole components"],
  ["photo", { p: { ifd: "0", tag: 1, format: 1, bytes: [256] } }, "edit: p: bytes must be 0..255"],
  ["photo", null, "edit needs an object of changes"],
  [17, {}, "expected a ByteArray or a Uint8Array"],
], ([bytes, changes, message]) => {
  assert.throws(() => edit(bytes === "photo" ? readFile(sample("Canon_40D.jpg")) : bytes, changes), message);
});

// The offset in `bytes` (a JPEG whose first segment is the EXIF one) of the
// 12-byte entry of `tag` in IFD 0, or in the IFD that IFD 0's `pointer` names.
function entryOffset(bytes, tag, pointer) {
  const tiff = 12, v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), little = bytes[tiff] === 0x49;
  const find = (ifd, t) => {
    for (let i = 0, n = v.getUint16(tiff + ifd, little); i < n; i++)
      if (v.getUint16(tiff + ifd + 2 + 12 * i, little) === t) return tiff + ifd + 2 + 12 * i;
    throw new Error("no tag " + t);
  };
  const ifd0 = v.getUint32(tiff + 4, little);
  return pointer ? find(v.getUint32(find(ifd0, pointer) + 8, little), tag) : find(ifd0, tag);
}

// Blocks damaged where edit must still keep what read() shows: a pointer of
// another format or count (the plug-in follows it as it is), and a count
// that makes a value run over the values after it (those are not its to
// overwrite).
cases("edit keeps the tags of damaged entries it does not change", [
  ["EXIF pointer of format 148", "canon-ii.jpg", (v, e, le) => v.setUint16(e + 2, 148, le), [0x8769]],
  ["EXIF pointer of 2^30 components", "pentax-mm.jpg", (v, e, le) => v.setUint32(e + 4, 1 << 30, le), [0x8769]],
  ["DateTimeOriginal running over the next values", "canon-ii.jpg", (v, e, le) => v.setUint32(e + 4, 200, le), [0x9003, 0x8769]],
  ["DateTimeOriginal running over the next values", "kodak-texts-mm.jpg", (v, e, le) => v.setUint32(e + 4, 200, le), [0x9003, 0x8769]],
], ([what, name, damage, [tag, pointer]]) => {
  const bytes = u8(readFile(made(name))).slice();
  damage(new DataView(bytes.buffer), entryOffset(bytes, tag, pointer), bytes[12] === 0x49);
  const before = treeOf(bytes);
  assert.ok(Object.keys(before.EXIF).length > 5, what + ": the plug-in reads the EXIF IFD");
  const out = edit(bytes, { DateTimeOriginal: "2021:02:03 04:05:06" });
  sameBut(before, treeOf(out), ["DateTimeOriginal"]);
  assert.eq(read(out, { dates: "text" }).DateTimeOriginal, "2021:02:03 04:05:06", what);
});

test("orientation is read from IFD 0 whatever the EXIF IFD it points at holds", () => {
  const orientation6 = [0x0112, FORMAT.SHORT, 1, (v, at, le) => v.setUint16(at, 6, le)];
  for (const little of [false, true]) {
    // the EXIF IFD right after IFD 0 claims 65535 entries
    const bytes = withIfd0(little, [orientation6, [0x8769, FORMAT.LONG, 1, (v, at, le) => v.setUint32(at, 8 + 2 + 24 + 4, le)]],
                           [0xff, 0xff, 0, 0]);
    assert.eq(read(bytes).Orientation, 6, "the plug-in reads it");
    assert.eq(orientation(bytes), 6, little ? "II" : "MM");
    assert.throws(() => edit(bytes, { Artist: "x" }), "IFD EXIF runs past the EXIF block");
  }
});

// A plain JPEG whose IFD 0 holds one Artist entry per text: a tag twice, as
// damaged blocks have it (a count too large reads entries from the values).
function withArtists(little, texts) {
  const plain = u8(readFile(sample("invalid-image02206.jpg")));
  const head = 8 + 2 + 12 * texts.length + 4;
  const tiff = new Uint8Array(head + 32 * texts.length), v = new DataView(tiff.buffer);
  tiff.set(little ? [0x49, 0x49] : [0x4d, 0x4d]);
  v.setUint16(2, 42, little);
  v.setUint32(4, 8, little);
  v.setUint16(8, texts.length, little);
  texts.forEach((text, i) => {
    const e = 10 + 12 * i, at = head + 32 * i;
    v.setUint16(e, 0x013b, little);
    v.setUint16(e + 2, FORMAT.ASCII, little);
    v.setUint32(e + 4, text.length + 1, little);
    v.setUint32(e + 8, at, little);
    for (let k = 0; k < text.length; k++) tiff[at + k] = text.charCodeAt(k);
  });
  const segment = [0xff, 0xe1, (tiff.length + 8) >> 8, (tiff.length + 8) & 255, 0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  return Uint8Array.from([...plain.subarray(0, 2), ...segment, ...plain.subarray(2)]);
}

test("edit changes the first entry of a tag given twice, the one read() shows", () => {
  for (const little of [false, true]) {
    const bytes = withArtists(little, ["First artist", "Second artist"]);
    assert.eq(read(bytes).Artist, "First artist");
    for (const artist of ["Short", "A name longer than either of them"])
      assert.eq(read(edit(bytes, { Artist: artist })).Artist, artist, (little ? "II " : "MM ") + artist);
  }
});

cases("removing tags a photo lacks changes no byte, not even an IFD made for them", [
  ["GPS tags of a photo without GPS", () => u8(readFile(sample("Nikon_D70.jpg"))), { GPSLatitude: null, GPSAltitude: null, GPSMapDatum: null }],
  ["EXIF tags of a block without an EXIF IFD", () => withArtists(true, ["Jo"]), { LensModel: null, DateTimeOriginal: null }],
  ["a thumbnail tag of a block without IFD 1", () => withArtists(false, ["Jo"]), { c: { ifd: "1", tag: 0x011a, remove: true } }],
], ([what, make, changes]) => {
  const bytes = make();
  assert.deepEq(Array.from(u8(edit(bytes, changes))), Array.from(bytes), what);
});

// Damaged blocks: an error or a photo, never a hang or a read outside the block.
test("edit of damaged EXIF blocks ends with a result or an Error", () => {
  const base = u8(readFile(made("canon-ii.jpg")));
  let seed = 12345, results = 0, errors = 0;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / (1 << 24);
  for (let round = 0; round < 300; round++) {
    const copy = base.slice();
    for (let k = 0; k < 1 + round % 8; k++) copy[4 + Math.floor(random() * 1200)] = Math.floor(random() * 256);
    try {
      edit(copy, { DateTimeOriginal: "2020:01:02 03:04:05", GPSLatitude: 1, GPSLongitude: 1 });
      results++;
    } catch (e) {
      assert.ok(e instanceof Error && e.message.length > 0, "an Error with a message: " + e);
      errors++;
    }
  }
  assert.ok(results > 0 && errors > 0, results + " results, " + errors + " errors");
});

// The APP1 "Exif" segment of a JPEG as bytes, and the file without it.
function exifSegment(bytes) {
  const b = bytes instanceof ByteArray ? u8(bytes) : bytes;
  for (let at = 2; at + 4 <= b.length && b[at + 1] !== 0xda;) {
    const n = (b[at + 2] << 8) | b[at + 3];
    if (b[at + 1] === 0xe1 && String.fromCharCode(...b.subarray(at + 4, at + 8)) === "Exif")
      return { segment: b.subarray(at, at + 2 + n), rest: Array.from(b.subarray(0, at)).concat(Array.from(b.subarray(at + 2 + n))) };
    at += 2 + n;
  }
  return { segment: new Uint8Array(0), rest: Array.from(b) };
}

// Whether `needle`'s bytes occur in `hay`.
function holds(hay, needle) {
  outer: for (let i = 0; i + needle.length <= hay.length; i++) {
    for (let j = 0; j < needle.length; j++) if (hay[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

// The bytes of the first RATIONAL of a GPS entry, in either byte order.
function rationalBytes(entry, little) {
  const [n, d] = entry.data[0], b = new Uint8Array(8), v = new DataView(b.buffer);
  v.setUint32(0, n, little);
  v.setUint32(4, d, little);
  return b;
}

const withGps = [sample("Canon_40D.jpg"), sample("gps-DSCN0010.jpg"), made("nikon-type3-mm.jpg"), made("olympus-ii.jpg"),
                 made("kodak-texts-mm.jpg")];
cases("edit with GPS: null removes the GPS IFD and leaves no trace of the position", withGps, (path) => {
  const before = readFile(path), out = edit(before, { GPS: null });
  const a = treeOf(before), b = treeOf(out);
  assert.ok(Object.keys(a.GPS).length > 0, "the photo had GPS tags");
  assert.deepEq(Object.keys(b.GPS), [], "no GPS tag is left");
  assert.ok(!Object.keys(read(out)).some((k) => k.startsWith("GPS")), "read() names none");
  sameBut(a, b, Object.keys(a.GPS));
  assert.deepEq(exifSegment(out).rest, exifSegment(before).rest, "every byte outside the EXIF segment is the file's");
  // the old directory and values are gone from the block, not just unreferenced
  const segment = exifSegment(out).segment, little = segment[10] === 0x49;
  for (const name of ["GPSLatitude", "GPSLongitude", "GPSTimeStamp"])
    if (a.GPS[name]) assert.ok(!holds(segment, rationalBytes(a.GPS[name], little)), name + "'s bytes are gone");
  for (const name of ["GPSMapDatum", "GPSDateStamp", "GPSSatellites"])
    if (a.GPS[name]?.value?.length > 3) assert.ok(!holds(segment, a.GPS[name].bytes), name + "'s text is gone");
  // no pointer to an empty IFD is left for exiftool to report
  assert.ok(!holds(segment, little ? [0x25, 0x88] : [0x88, 0x25]), "no GPS pointer");
  // a photo without GPS comes out unchanged but for its block
  assert.deepEq(treeOf(edit(out, { GPS: null })), b, "removing it again changes nothing");
});

// [photo, changes, the entries whose old value bytes must be gone from the block]
cases("removed or moved values are gone from the block, while every other entry keeps its bytes", [
  [sample("gps-DSCN0010.jpg"), { GPSSatellites: null, GPSMapDatum: null }, ["GPSSatellites", "GPSMapDatum"]],
  [made("kodak-texts-ii.jpg"), { Artist: null }, ["Artist"]],
  [made("kodak-texts-ii.jpg"), { Artist: "Somebody with a much longer name than before" }, ["Artist"]],
  [made("kodak-texts-ii.jpg"), { Software: "short" }, ["Software"]],
  [sample("Canon_40D.jpg"), { ExposureTime: null, FNumber: null }, ["ExposureTime", "FNumber"]],
  [sample("Fujifilm_FinePix_E500.jpg"), { Software: null, ExposureTime: null }, ["Software", "ExposureTime"]],
], ([path, changes, names]) => {
  const before = readFile(path), out = edit(before, changes);
  const a = treeOf(before), b = treeOf(out);
  sameBut(a, b, names);
  for (const n of names) if (changes[n] === null) assert.ok(IFD_NAMES.every((i) => !(n in b[i])), n + " removed");
  const was = exifSegment(before).segment, now = exifSegment(out).segment, little = was[10] === 0x49;
  for (const n of names) {
    const e = IFD_NAMES.map((i) => a[i][n]).find(Boolean);
    const old = e.bytes ? e.bytes : rationalBytes(e, little);
    assert.ok(holds(was, old), n + " was in the block");
    assert.ok(!holds(now, old), n + "'s old value is gone");
  }
  assert.deepEq(exifSegment(out).rest, exifSegment(before).rest, "every byte outside the EXIF segment is the file's");
});

cases("edit refuses removals it cannot make", [
  [{ Nickname: null }, 'edit: unknown tag "Nickname" (give {ifd, tag, format, ...})'],
  [{ GPS: null, GPSLatitude: 1 }, "edit: GPS: null removes the GPS IFD, so no GPS tag can be changed in the same edit"],
  [{ GPS: 1 }, 'edit: unknown tag "GPS" (give {ifd, tag, format, ...})'],
], ([changes, message]) => assert.throws(() => edit(readFile(sample("gps-DSCN0010.jpg")), changes), message));

cases("transplant puts one photo's EXIF on another's image", [
  [sample("Canon_40D.jpg"), sample("Nikon_D70.jpg")],
  [made("nikon-type3-mm.jpg"), sample("Pentax_K10D.jpg")],
  [sample("gps-DSCN0010.jpg"), sample("invalid-image02206.jpg")],
], ([from, to]) => {
  const out = transplant(readFile(from), u8(readFile(to)));
  assert.ok(out instanceof ByteArray, "a ByteArray");
  assert.deepEq(treeOf(out), treeOf(readFile(from)), "the EXIF is the source's, entry for entry");
  assert.deepEq(Array.from(exifSegment(out).segment), Array.from(exifSegment(readFile(from)).segment), "its segment byte for byte");
  assert.deepEq(exifSegment(out).rest, exifSegment(readFile(to)).rest, "the rest is the target's");
  const plain = u8(readFile(to));
  if (plain[3] === 0xe0) {
    const app0 = 4 + ((plain[4] << 8) | plain[5]);
    assert.deepEq([u8(out)[app0], u8(out)[app0 + 1]], [0xff, 0xe1], "after the JFIF APP0");
  }
});

test("transplant needs a source with EXIF and JPEG bytes", () => {
  assert.throws(() => transplant(readFile(sample("invalid-image02206.jpg")), readFile(sample("Canon_40D.jpg"))),
                "transplant: the source photo has no EXIF block");
  assert.throws(() => transplant(readFile(sample("Canon_40D.jpg")), new Uint8Array([1, 2, 3, 4])), "not a JPEG file");
  assert.throws(() => transplant("a.jpg", readFile(sample("Canon_40D.jpg"))), "expected a ByteArray or a Uint8Array");
});
