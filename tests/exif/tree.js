// Data.toObject and Data.fromObject: the tree's shape, lossless values of
// every format, the number conversions, and the entries fromObject skips.
import {
  exif, ByteArray, IFD_NAMES, FORMAT, FORMAT_SIZE, loadSample, saveBlock, bytesOf, parseBlock,
  decodeValues, setWith, entryCount
} from "./common.mjs";
_native.core.load("../js/harness.js");
const Data = exif.Data;

// The one entry of a set's IFD (by tag), as toObject shows it.
function shown(d, ifd, tag) {
  const tree = d.toObject();
  const keys = Object.keys(tree[ifd]).filter((k) => tree[ifd][k].tag === tag);
  return keys.length === 1 ? tree[ifd][keys[0]] : undefined;
}

function rawEntry(d, ifd, tag) {
  return parseBlock(saveBlock(d)).ifds[ifd].get(tag);
}

test("entries have their enumerable properties in order; ASCII data is null, rationals keep their text", () => {
  const d = loadSample("Canon_40D.jpg");
  const tree = d.toObject();
  assert.deepEq(Object.keys(tree), IFD_NAMES.concat(["thumbnail"]));
  const make = tree["0"].Make;
  assert.deepEq(Object.keys(make), ["components", "format", "size", "tag", "value", "data", "bytes"]);
  assert.deepEq(make, { components: 6, format: 2, size: 6, tag: 0x010f, value: "Canon", data: null,
                        bytes: bytesOf("Canon\0") });
  assert.deepEq(Object.keys(tree.EXIF.ExposureTime), ["components", "format", "size", "tag", "value", "data"],
                "multi-byte formats: data keeps every bit, no bytes");
  assert.deepEq(tree.EXIF.ExifVersion.bytes, bytesOf("0221"), "UNDEFINED bytes");
  assert.deepEq(Object.keys(new Data().toObject()), IFD_NAMES, "no thumbnail property without a thumbnail");
  const exposure = tree.EXIF.ExposureTime;
  assert.deepEq(exposure.data, [[1, 160]]);
  assert.eq(exposure.value, "1/160 sec.");
  assert.eq(tree.EXIF.FNumber.value, "f/7.1");
  assert.deepEq(tree.EXIF.FNumber.data, [[71, 10]]);
});

// One row per format: what fromObject is given, for a tag libexif knows in
// that IFD where there is one, else an unnamed tag.
const formats = [
  { ifd: "0", tag: 0x011a, name: "XResolution", format: FORMAT.RATIONAL, data: [[300, 1]] },
  { ifd: "GPS", tag: 0x0002, name: "GPSLatitude", format: FORMAT.RATIONAL, data: [[43, 1], [2817, 100], [0, 1]] },
  { ifd: "EXIF", tag: 0x9204, name: "ExposureBiasValue", format: FORMAT.SRATIONAL, data: [[-2, 3]] },
  { ifd: "EXIF", tag: 0x9201, name: "ShutterSpeedValue", format: FORMAT.SRATIONAL, data: [[-2147483648, 2147483647]] },
  { ifd: "EXIF", tag: 0x927c, name: "MakerNote", format: FORMAT.UNDEFINED, data: [0, 1, 127, 128, 255, 65, 0] },
  { ifd: "EXIF", tag: 0x9000, name: "ExifVersion", format: FORMAT.UNDEFINED, data: [48, 50, 50, 48] },
  { ifd: "0", tag: 0xc0de, name: "0xc0de", format: FORMAT.FLOAT, data: [1.5, -0.25, 3.4028234663852886e38] },
  { ifd: "0", tag: 0x0bad, name: "0x0bad", format: FORMAT.DOUBLE, data: [Math.PI, -1e300, 5e-324] },
  { ifd: "0", tag: 0x0112, name: "Orientation", format: FORMAT.SHORT, data: [6] },
  { ifd: "0", tag: 0x9999, name: "0x9999", format: FORMAT.SSHORT, data: [-32768, 32767, -1] },
  { ifd: "EXIF", tag: 0xa002, name: "PixelXDimension", format: FORMAT.LONG, data: [4294967295] },
  { ifd: "0", tag: 0x7777, name: "0x7777", format: FORMAT.SLONG, data: [-2147483648, 5] },
  { ifd: "0", tag: 0x0001, name: "0x0001", format: FORMAT.BYTE, data: [0, 255] },
  { ifd: "0", tag: 0x0002, name: "0x0002", format: FORMAT.SBYTE, data: [-128, 127] },
];
const formatRows = [];
formats.forEach((row) => [0, 1].forEach((order) => formatRows.push(Object.assign({ order }, row))));
cases("every format keeps its values through toObject, fromObject and save", formatRows, (row) => {
  const width = FORMAT_SIZE[row.format];
  const entry = { tag: row.tag, format: row.format, components: row.data.length, size: row.data.length * width,
                  data: row.data };
  const d = setWith(row.ifd, entry, row.order);
  const tree = d.toObject();
  const got = tree[row.ifd][row.name];
  assert.ok(got, "named " + row.name + " in " + JSON.stringify(Object.keys(tree[row.ifd])));
  assert.deepEq(got.data, row.data, "toObject");
  const raw = rawEntry(d, row.ifd, row.tag);
  assert.eq(raw.format, row.format);
  assert.eq(raw.bytes.length, entry.size);
  assert.deepEq(decodeValues(row.format, raw.bytes, row.order), row.data, "bytes of the saved block");
  // The tree taken back onto a new set gives the same bytes.
  const again = new Data();
  again.setByteOrder(row.order);
  again.fromObject(tree);
  assert.deepEq(Array.from(rawEntry(again, row.ifd, row.tag).bytes), Array.from(raw.bytes), "rebuilt bytes");
});

// [format, number given, value stored]
cases("numbers are truncated to the format's integer, out-of-range and NaN to its least value", [
  [FORMAT.BYTE, 200, 200], [FORMAT.BYTE, -1, 255], [FORMAT.BYTE, 2.9, 2], [FORMAT.BYTE, 40000, 0],
  [FORMAT.BYTE, NaN, 0], [FORMAT.SBYTE, -2.9, -2], [FORMAT.SBYTE, 200, -56], [FORMAT.UNDEFINED, 256, 0],
  [FORMAT.SHORT, 65535, 65535], [FORMAT.SHORT, -1, 65535], [FORMAT.SHORT, 65536, 0], [FORMAT.SHORT, "7", 7],
  [FORMAT.SHORT, 3e9, 0], [FORMAT.SHORT, NaN, 0],
  [FORMAT.LONG, 4294967295, 4294967295], [FORMAT.LONG, -1, 4294967295], [FORMAT.LONG, 4294967296, 0],
  [FORMAT.LONG, 1e20, 0], [FORMAT.LONG, -2.9, 4294967294],
  [FORMAT.SSHORT, -2.9, -2], [FORMAT.SSHORT, 40000, -32768], [FORMAT.SSHORT, NaN, -32768],
  [FORMAT.SLONG, 2147483648, -2147483648], [FORMAT.SLONG, -2147483648, -2147483648], [FORMAT.SLONG, 1e10, -2147483648],
  [FORMAT.SLONG, "x", -2147483648], [FORMAT.SLONG, -7.5, -7],
  [FORMAT.RATIONAL, [2.9, -1], [2, 4294967295]], [FORMAT.SRATIONAL, [-2.9, 1e10], [-2, -2147483648]],
  [FORMAT.RATIONAL, 5, [0, 0]], [FORMAT.FLOAT, 1e39, Infinity], [FORMAT.FLOAT, 0.1, Math.fround(0.1)],
], ([format, given, stored]) => {
  const width = FORMAT_SIZE[format];
  for (const order of [0, 1]) {
    const d = setWith("0", { tag: 0x4444, format, components: 1, size: width, data: [given] }, order);
    const raw = rawEntry(d, "0", 0x4444);
    assert.deepEq(decodeValues(format, raw.bytes, order), [stored], "order " + order);
  }
});

test("an undefined element is skipped without advancing", () => {
  const d = setWith("0", { tag: 0x0102, format: FORMAT.SHORT, components: 3, size: 6, data: [1, undefined, 3] });
  assert.deepEq(shown(d, "0", 0x0102).data, [1, 3, 0]);
});

test("an ASCII value is copied without its NUL into a zero-filled buffer", () => {
  const d = setWith("0", { tag: 0x010f, format: FORMAT.ASCII, components: 4, size: 4, value: "abc" });
  assert.deepEq(Array.from(rawEntry(d, "0", 0x010f).bytes), [97, 98, 99, 0]);
  const make = shown(d, "0", 0x010f);
  assert.eq(make.value, "abc");
  assert.eq(make.data, null);
  const wide = setWith("0", { tag: 0x010f, format: FORMAT.ASCII, components: 8, size: 8, value: "é€" });
  assert.deepEq(Array.from(rawEntry(wide, "0", 0x010f).bytes), [0xc3, 0xa9, 0xe2, 0x82, 0xac, 0, 0, 0], "UTF-8");
  assert.eq(shown(wide, "0", 0x010f).value, "é€");
});

test("an entry whose text is only spaces is kept with an empty value and its bytes", () => {
  const d = setWith("0", { tag: 0x010e, format: FORMAT.ASCII, components: 5, size: 5, value: "    " });
  assert.eq(rawEntry(d, "0", 0x010e).bytes.length, 5, "the entry is in the set");
  assert.eq(shown(d, "0", 0x010e).value, "");
  assert.deepEq(shown(d, "0", 0x010e).bytes, [32, 32, 32, 32, 0]);
  const padded = setWith("0", { tag: 0x010e, format: FORMAT.ASCII, components: 7, size: 7, value: "ab  " });
  assert.eq(shown(padded, "0", 0x010e).value, "ab", "trailing spaces are cut");
});

const good = { tag: 0x0112, format: FORMAT.SHORT, components: 1, size: 2, data: [3] };
const without = (name) => { const e = Object.assign({}, good); delete e[name]; return e; };
cases("incomplete or oversized entries are skipped", [
  ["no components", without("components")],
  ["no format", without("format")],
  ["no size", without("size")],
  ["no tag", without("tag")],
  ["tag null", Object.assign({}, good, { tag: null })],
  ["no data", without("data")],
  ["data null", Object.assign({}, good, { data: null })],
  ["data longer than components", Object.assign({}, good, { data: [1, 2] })],
  ["components 2, three numbers", Object.assign({}, good, { components: 2, size: 4, data: [1, 2, 3] })],
  ["ASCII without value", { tag: 0x010f, format: FORMAT.ASCII, components: 4, size: 4 }],
  ["ASCII value longer than size", { tag: 0x010f, format: FORMAT.ASCII, components: 3, size: 3, value: "abcd" }],
  ["ASCII of size 0", { tag: 0x010f, format: FORMAT.ASCII, components: 0, size: 0, value: "a" }],
  ["bytes of the wrong length and no value", { tag: 0x010f, format: FORMAT.ASCII, components: 3, size: 3,
                                               bytes: [1, 2] }],
  ["components beyond size", Object.assign({}, good, { components: 2, size: 3, data: [1, 2] })],
  ["rationals beyond size", { tag: 0x011a, format: FORMAT.RATIONAL, components: 1, size: 4, data: [[1, 1]] }],
  ["negative size", Object.assign({}, good, { size: -2 })],
  ["negative components", { tag: 0x010f, format: FORMAT.ASCII, components: -1, size: 4, value: "a" }],
  ["format 255, no format of libexif's", Object.assign({}, good, { format: 255 })],
  ["format 0", Object.assign({}, good, { format: 0 })],
  ["format 2^31 - 1", Object.assign({}, good, { format: 0x7fffffff })],
  ["tag -1", Object.assign({}, good, { tag: -1 })],
  ["tag 2^16", Object.assign({}, good, { tag: 0x10000 })],
  ["not an object", 17],
  ["a getter that throws", Object.defineProperty(Object.assign({}, good), "size", { get() { throw new Error("x"); } })],
], ([what, entry]) => {
  const d = new Data();
  d.fromObject({ "0": { a: good.tag === entry.tag ? { tag: 0x0128, format: 3, components: 1, size: 2, data: [2] } : good,
                        b: entry,
                        c: { tag: 0x0213, format: 3, components: 1, size: 2, data: [1] } } });
  const tags = Object.values(d.toObject()["0"]).map((e) => e.tag);
  assert.eq(tags.length, 2, what + ": only the good entries, got " + JSON.stringify(tags));
  assert.ok(!parseBlock(saveBlock(d)).ifds["0"].has(entry.tag) || entry.tag === good.tag && tags.includes(good.tag),
            what + ": not saved");
});

test("a second entry of a tag is refused and the first stays as it was", () => {
  const d = setWith("0", Object.assign({}, good, { data: [1] }));
  d.fromObject({ "0": { Orientation: Object.assign({}, good, { data: [6] }) } });
  d.fromObject({ "0": { x: Object.assign({}, good, { data: [7] }), y: Object.assign({}, good, { data: [8] }) } });
  const tree = d.toObject();
  assert.deepEq(Object.keys(tree["0"]), ["Orientation"]);
  assert.deepEq(tree["0"].Orientation.data, [1]);
});

test("property names are ignored: tags decide, unnamed tags show as hex", () => {
  const d = new Data();
  d.fromObject({ "0": { whatever: Object.assign({}, good), "0x9abc": Object.assign({}, good, { tag: 0xbeef }) },
                 GPS: { Orientation: { tag: 0x0000, format: FORMAT.BYTE, components: 4, size: 4, data: [2, 2, 0, 0] } } });
  const tree = d.toObject();
  assert.deepEq(Object.keys(tree["0"]), ["Orientation", "0xbeef"]);
  assert.deepEq(Object.keys(tree.GPS), ["GPSVersionID"]);
});

test("IFDs missing from the tree or not objects are skipped", () => {
  const d = new Data();
  d.fromObject({ EXIF: 5, "1": null, Interoperability: { i: { tag: 0x0001, format: 2, components: 4, size: 4, value: "R98" } } });
  const tree = d.toObject();
  assert.eq(entryCount(tree), 1);
  assert.eq(tree.Interoperability.InteroperabilityIndex.value, "R98");
  d.fromObject(null);
  d.fromObject({}, undefined);
  assert.eq(entryCount(d.toObject()), 1);
});

test("fix runs libexif's fix-up only when asked", () => {
  const plain = new Data();
  plain.fromObject({ "1": { c: { tag: 0x0103, format: 3, components: 1, size: 2, data: [6] } } });
  const tree = plain.toObject();
  assert.deepEq(Object.keys(tree["1"]), ["Compression"]);
  assert.deepEq(Object.keys(tree["0"]), [], "nothing added without fix");
  const fixed = new Data();
  fixed.fromObject({ "1": { c: { tag: 0x0103, format: 3, components: 1, size: 2, data: [6] } } }, true);
  const after = fixed.toObject();
  assert.deepEq(Object.keys(after["1"]), [], "thumbnail entries without a thumbnail are dropped");
  ["XResolution", "YResolution", "ResolutionUnit"].forEach((n) => assert.ok(after["0"][n], n + " added"));
  assert.ok(after.EXIF.ExifVersion, "ExifVersion added");
});

test("a tree survives collections while it is read", () => {
  const d = loadSample("gps-DSCN0010.jpg");
  const tree = d.toObject();
  const text = JSON.stringify(tree);
  let reads = 0;
  const copy = {};
  for (const ifd of IFD_NAMES) {
    copy[ifd] = {};
    for (const key in tree[ifd]) {
      const e = tree[ifd][key];
      Object.defineProperty(copy[ifd], key, { enumerable: true, get() { if (++reads % 5 === 0) _native.core.gc(true); return e; } });
    }
  }
  const again = new Data();
  again.fromObject(copy);
  _native.core.gc(true);
  assert.eq(JSON.stringify(again.toObject()["GPS"]), JSON.stringify(JSON.parse(text).GPS));
});

// [camera bytes of a 4-byte ASCII entry, the text toObject gives]
cases("texts that are not UTF-8 come out one character per byte", [
  [[0x61, 0x62, 0x63], "abc"],
  [[0xc3, 0xa9, 0x21], "\u00e9!"],
  [[0xe9, 0x74, 0xe9], "\u00e9t\u00e9"],
  [[0xed, 0xa0, 0x80], "\u00ed\u00a0\u0080"],
  [[0xf4, 0x90, 0x80], "\u00f4\u0090\u0080"],
], ([bytes, text]) => {
  const d = setWith("0", { tag: 0x010f, format: FORMAT.ASCII, components: 4, size: 4, value: "abc" });
  const block = saveBlock(d);
  const at = block.findIndex((b, i) => b === 0x61 && block[i + 1] === 0x62 && block[i + 2] === 0x63);
  assert.ok(at > 0, "value in the block");
  block.set(bytes, at);
  const ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  const camera = new Data();
  camera.load(ba, 0, ba.length);
  assert.eq(camera.toObject()["0"].Make.value, text);
});

// A data element's conversion runs script; when that script fixes the set,
// libexif may drop the new entry or re-make its value in another format. The
// element is then not written: not into freed memory, nor past a new buffer.
// [IFD, format, what libexif's fix-up does to the entry, {format, data} left or null]
cases("an entry changed by the set's fix-up while its data is read", [
  ["1", FORMAT.BYTE, "drops thumbnail entries without a thumbnail", null],
  ["1", FORMAT.RATIONAL, "drops thumbnail entries without a thumbnail", null],
  ["EXIF", FORMAT.BYTE, "re-makes Orientation as SHORT", { format: FORMAT.SHORT, data: [1, 0, 0] }],
  ["EXIF", FORMAT.LONG, "re-makes Orientation as SHORT", { format: FORMAT.SHORT, data: [1, 0, 0] }],
], ([ifd, format, what, left]) => {
  const d = new Data();
  const element = (value) => ({ valueOf() { d.fromObject({}, true); return value; } });
  const data = format === FORMAT.RATIONAL ? [[1, 1], [element(2), 1], [3, 1]] : [1, element(2), 3];
  d.fromObject({ [ifd]: { o: { tag: 0x0112, format, components: 3, size: 3 * FORMAT_SIZE[format], data } } });
  _native.core.gc(true);
  const raw = rawEntry(d, ifd, 0x0112);
  if (!left) {
    assert.eq(raw, undefined, what);
  } else {
    assert.ok(raw, what);
    assert.deepEq({ format: raw.format, data: decodeValues(raw.format, raw.bytes, 0) }, left, what);
  }
  assert.ok(entryCount(d.toObject()) > 0, "the set stays usable");
});

// [text, size, bytes stored or null when refused]
cases("an ASCII text of exactly size bytes is written without a NUL; only a longer one is refused", [
  ["R98", 3, [82, 57, 56]], ["R98", 4, [82, 57, 56, 0]], ["", 1, [0]], ["KODAK", 5, bytesOf("KODAK")],
  ["2004:01:02 03:04:05", 19, bytesOf("2004:01:02 03:04:05")], ["R980", 3, null], ["é", 1, null], ["é", 2, [0xc3, 0xa9]],
], ([text, size, stored]) => {
  const d = setWith("Interoperability", { tag: 0x0001, format: FORMAT.ASCII, components: size, size, value: text });
  const raw = rawEntry(d, "Interoperability", 0x0001);
  if (stored === null) return assert.eq(raw, undefined, "refused");
  assert.deepEq(Array.from(raw.bytes), stored);
  // and the tree gives them back exactly
  assert.deepEq(shown(d, "Interoperability", 0x0001).bytes, stored);
});

// [entry given, bytes stored]: valid `bytes` win over value and data
const ascii = (value, size, bytes) => ({ tag: 0x8298, format: FORMAT.ASCII, components: size, size, value, bytes });
cases("bytes of the entry's size are written as they are, whatever value or data say", [
  [ascii("Jane (Photographer) - Ed (Editor)", 13, bytesOf("Jane\0Ed Ltd\0\0")), bytesOf("Jane\0Ed Ltd\0\0")],
  [ascii("abc", 8, bytesOf("abc    \0")), bytesOf("abc    \0")],
  [ascii("?", 4, [0xe9, 0x74, 0xe9, 0]), [0xe9, 0x74, 0xe9, 0]],
  [ascii(undefined, 3, [1, 2, 3]), [1, 2, 3]],
  [{ tag: 0x9286, format: FORMAT.UNDEFINED, components: 12, size: 12, data: null,
     bytes: bytesOf("ASCII\0\0\0hey!") }, bytesOf("ASCII\0\0\0hey!")],
  [{ tag: 0x8298, format: FORMAT.BYTE, components: 2, size: 2, data: [9, 9], bytes: [1, 2] }, [1, 2]],
  [{ tag: 0x8298, format: FORMAT.SHORT, components: 1, size: 2, data: [9], bytes: [1, 2] }, [1, 2]],
], ([entry, stored]) => {
  const ifd = entry.tag === 0x9286 ? "EXIF" : "0";
  for (const order of [0, 1]) {
    const d = setWith(ifd, entry, order);
    const raw = rawEntry(d, ifd, entry.tag);
    assert.ok(raw, "written");
    assert.deepEq(Array.from(raw.bytes), stored, "order " + order);
  }
});

// bytes that are not exactly `size` byte values are ignored: value or data is written
cases("bytes that are not valid for the size fall back to value or data", [
  [[65], "short"], [[65, 66, 67, 68, 69], "long"], [[65, 66, "67", 0], "a string element"],
  [[65, 66, 256, 0], "256"], [[65, -1, 67, 0], "negative"], [[65, 1.5, 67, 0], "fraction"],
  [[65, undefined, 67, 0], "a hole"], ["ABC", "a string"], [17, "a number"], [{ length: 4 }, "elements undefined"],
], ([bytes, what]) => {
  const d = setWith("0", { tag: 0x010f, format: FORMAT.ASCII, components: 4, size: 4, value: "xyz", bytes });
  assert.deepEq(Array.from(rawEntry(d, "0", 0x010f).bytes), bytesOf("xyz\0"), what);
  const n = setWith("0", { tag: 0x0112, format: FORMAT.SHORT, components: 1, size: 2, data: [6], bytes });
  assert.deepEq(shown(n, "0", 0x0112).data, [6], what + " (SHORT)");
});

test("ASCII entries camera texts cannot carry through value come back byte for byte", () => {
  // Copyright with photographer and editor, trailing spaces, Latin-1 text
  const entries = {
    c: ascii(undefined, 13, bytesOf("Jane\0Ed Ltd\0\0")),
    a: { tag: 0x013b, format: FORMAT.ASCII, components: 8, size: 8, bytes: bytesOf("Bob    \0") },
    m: { tag: 0x010f, format: FORMAT.ASCII, components: 5, size: 5, bytes: bytesOf("KODAK") },
    d: { tag: 0x010e, format: FORMAT.ASCII, components: 4, size: 4, bytes: [0xe9, 0x74, 0xe9, 0] },
  };
  const d = new Data();
  d.fromObject({ "0": entries });
  const tree = d.toObject();
  assert.eq(tree["0"].Copyright.value, "Jane (Photographer) - Ed Ltd (Editor)", "libexif's text stays the value");
  const again = new Data();
  again.setByteOrder(1);
  again.fromObject(tree);
  for (const key in entries)
    assert.deepEq(Array.from(rawEntry(again, "0", entries[key].tag).bytes), entries[key].bytes, key);
});

test("the thumbnail travels as a ByteArray and keeps IFD 1 on a rebuild", () => {
  const photo = loadSample("Canon_40D.jpg");
  const tree = photo.toObject();
  const thumb = tree.thumbnail;
  assert.ok(thumb instanceof ByteArray, "a ByteArray");
  assert.eq(thumb.length, 1378);
  assert.deepEq([thumb.get(0), thumb.get(1), thumb.get(thumb.length - 2), thumb.get(thumb.length - 1)],
                [0xff, 0xd8, 0xff, 0xd9], "a whole JPEG");
  thumb.set(0, 0);
  assert.eq(photo.toObject().thumbnail.get(0), 0xff, "a copy: changing it leaves the set's");
  thumb.set(0, 0xff);
  for (const order of [0, 1]) {
    const d = new Data();
    d.setByteOrder(order);
    d.fromObject(tree);
    const block = saveBlock(d);
    const parsed = parseBlock(block);
    assert.deepEq(Array.from(parsed.ifds["1"].keys()), Object.values(tree["1"]).map((e) => e.tag), "IFD 1 entries");
    const back = new Data();
    const ba = new ByteArray(block.length);
    new Uint8Array(ba.buffer).set(block);
    back.load(ba, 0, ba.length);
    const t = back.toObject().thumbnail;
    assert.deepEq(Array.from(new Uint8Array(t.buffer)), Array.from(new Uint8Array(thumb.buffer)), "order " + order);
  }
});

// [thumbnail given, bytes the set then holds]
cases("a thumbnail may be a ByteArray, a Uint8Array or an array of byte values; empty removes it", [
  [ByteArray.fromString("\xff\xd8\xff\xd9", "binary"), [0xff, 0xd8, 0xff, 0xd9]],
  [new Uint8Array([1, 2, 3]), [1, 2, 3]],
  [new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4), [1, 2, 3]],
  [[7, 8], [7, 8]],
  [[], null],
  [null, [5]],
  [undefined, [5]],
], ([given, held]) => {
  const d = new Data();
  d.fromObject({ thumbnail: [5] });
  d.fromObject({ thumbnail: given });
  const t = d.toObject().thumbnail;
  assert.deepEq(t ? Array.from(new Uint8Array(t.buffer)) : null, held);
});

const maxThumbnail = 65535 - 2 - 6 - 8;
cases("a thumbnail that is not bytes or too large for a segment is refused and the set left alone", [
  [5, "thumbnail must be a ByteArray, a Uint8Array or an array of byte values"],
  ["abc", "thumbnail must be a ByteArray, a Uint8Array or an array of byte values"],
  [{ length: 2 }, "thumbnail must be a ByteArray, a Uint8Array or an array of byte values"],
  [[1, 256], "thumbnail must be a ByteArray, a Uint8Array or an array of byte values"],
  [[1, "2"], "thumbnail must be a ByteArray, a Uint8Array or an array of byte values"],
  [new Uint16Array(2), "thumbnail must be a ByteArray, a Uint8Array or an array of byte values"],
  [new ByteArray(maxThumbnail + 1), "thumbnail of 65520 bytes does not fit an EXIF segment (at most 65519)"],
  [new Uint8Array(maxThumbnail + 1), "thumbnail of 65520 bytes does not fit an EXIF segment (at most 65519)"],
  [new Array(maxThumbnail + 1).fill(0), "thumbnail of 65520 bytes does not fit an EXIF segment (at most 65519)"],
], ([given, message]) => {
  const d = new Data();
  d.fromObject({ thumbnail: [5] });
  assert.throws(() => d.fromObject({ "0": { o: good }, thumbnail: given }), message);
  const tree = d.toObject();
  assert.eq(entryCount(tree), 0, "no entry added");
  assert.deepEq(Array.from(new Uint8Array(tree.thumbnail.buffer)), [5], "thumbnail kept");
  d.fromObject({ thumbnail: new ByteArray(maxThumbnail) });
  assert.eq(d.toObject().thumbnail.length, maxThumbnail, "the largest fits");
});

// A Canon-style note: an IFD whose one ASCII value's offset counts from the
// TIFF header of a block where the note began at `at`, in `order`.
function canonNote(at, order, text) {
  const bytes = new Uint8Array(18 + text.length), v = new DataView(bytes.buffer), little = order === 1;
  v.setUint16(0, 1, little);
  v.setUint16(2, 0x0006, little);
  v.setUint16(4, FORMAT.ASCII, little);
  v.setUint32(6, text.length, little);
  v.setUint32(10, at + 18, little);
  bytes.set(bytesOf(text), 18);
  return Array.from(bytes);
}
const noteTree = (make, note, place) => ({
  "0": { m: { tag: 0x010f, format: 2, components: make.length + 1, size: make.length + 1, value: make } },
  EXIF: { n: Object.assign({ tag: 0x927c, format: FORMAT.UNDEFINED, components: note.length, size: note.length,
                             bytes: note }, place) },
});
// [Make, the place given, the order of the new set, whether the note is moved]
cases("a maker note made for another place gets its offsets (and order) where it now lies", [
  ["Canon", { offset: 3000, byteOrder: 1 }, 1, true],
  ["Canon", { offset: 3000, byteOrder: 1 }, 0, true],
  ["Canon", { offset: 3000, byteOrder: 0 }, 1, true],
  ["FUJIFILM", { offset: 3000, byteOrder: 1 }, 1, false],
  ["Canon", {}, 1, false],
  ["Canon", { offset: -4, byteOrder: 1 }, 1, false],
  ["Canon", { offset: 3000.5, byteOrder: 1 }, 1, false],
  ["Canon", { offset: 3000, byteOrder: 2 }, 1, false],
  ["Canon", { offset: "3000", byteOrder: 1 }, 1, false],
], ([make, place, order, moves]) => {
  const note = canonNote(place.offset || 3000, place.byteOrder === 0 ? 0 : 1, "IMG:EOS JPEG\0");
  const d = new Data();
  d.setByteOrder(order);
  d.fromObject(noteTree(make, note, place));
  const raw = parseBlock(saveBlock(d)).ifds.EXIF.get(0x927c);
  assert.ok(raw, "the note is saved");
  if (!moves) return assert.deepEq(Array.from(raw.bytes), note, "the note's bytes as given");
  const v = new DataView(raw.bytes.buffer, raw.bytes.byteOffset), little = order === 1;
  assert.deepEq([v.getUint16(0, little), v.getUint16(2, little), v.getUint16(4, little), v.getUint32(6, little)],
                [1, 0x0006, FORMAT.ASCII, 13], "the entry in the block's order");
  assert.eq(v.getUint32(10, little), raw.offset + 18, "the value's offset where the note now lies");
  assert.deepEq(Array.from(raw.bytes.slice(18)), bytesOf("IMG:EOS JPEG\0"), "the value itself");
  // the set knows the place its saved note is made for
  const block = saveBlock(d), ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  const back = new Data();
  back.load(ba, 0, ba.length);
  const shownNote = back.toObject().EXIF.MakerNote;
  assert.deepEq([shownNote.offset, shownNote.byteOrder], [raw.offset, order], "place after loading");
});

test("a set forgets its note's place when its note is another", () => {
  const d = new Data();
  d.fromObject(noteTree("Canon", canonNote(3000, 1, "abc\0"), { offset: 3000, byteOrder: 1 }));
  assert.eq(d.toObject().EXIF.MakerNote.offset, 3000);
  // a block whose note is not the set's leaves the set's own note and place
  const other = new Data();
  other.fromObject(noteTree("Canon", canonNote(10, 1, "xyz\0"), {}));
  const block = saveBlock(other), ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  d.load(ba, 0, ba.length);
  assert.eq(d.toObject().EXIF.MakerNote.offset, 3000, "the set's note stays, with its place");
  const fresh = new Data();
  fresh.fromObject(noteTree("Canon", canonNote(3000, 1, "abc\0"), {}));
  assert.eq(fresh.toObject().EXIF.MakerNote.offset, undefined, "no place given, none known");
});
