// _native.exif.Data: construction, close, load/save windows, byte order and
// the checks every method makes, in their order.
import {
  exif, ByteArray, IFD_NAMES, FORMAT, samplesDir, loadPieces, loadSample, saveBlock, bytesOf,
  parseBlock, decodeValues, setWith, entryCount, readFile
} from "./common.mjs";
_native.core.load("../js/harness.js");
const Data = exif.Data;

// A set holding one SHORT entry (Orientation) of the given value.
function orientationSet(value, order) {
  return setWith("0", { tag: 0x0112, format: FORMAT.SHORT, components: 1, size: 2, data: [value] }, order);
}

test("a new set is Motorola-ordered and has five empty IFDs", () => {
  const d = new Data();
  assert.eq(d.getByteOrder(), 0);
  const tree = d.toObject();
  assert.deepEq(Object.keys(tree), IFD_NAMES);
  IFD_NAMES.forEach((n) => assert.deepEq(Object.keys(tree[n]), [], "IFD " + n));
});

test("classes and methods have their declared arity", () => {
  assert.eq(Data.length, 1);
  assert.eq(exif.Loader.length, 1);
  const arity = { close: 0, load: 3, save: 3, fromObject: 1, toObject: 0, getByteOrder: 0, setByteOrder: 1 };
  assert.deepEq(Object.keys(Data.prototype), Object.keys(arity), "method order");
  for (const m in arity) assert.eq(Data.prototype[m].length, arity[m], m);
  assert.throws(() => Data(), /must be called with new/);
});

// Every method of a closed set, of the prototype (an object of the class
// with no set) and of another class's object fails before looking at its arguments.
const calls = {
  close: [],
  load: [new ByteArray(4), 0, 4],
  save: [new ByteArray(4), 0, 4],
  fromObject: [{}],
  toObject: [],
  getByteOrder: [],
  setByteOrder: [1],
};
cases("a closed set refuses every method", Object.keys(calls), (m) => {
  const d = new Data();
  d.close();
  for (const [what, self] of [["closed", d], ["prototype", Data.prototype], ["Loader", new exif.Loader()]]) {
    assert.throws(() => Data.prototype[m].apply(self, calls[m]), "cannot get private", what);
    assert.throws(() => Data.prototype[m].apply(self, []), "cannot get private", what + " without arguments");
  }
});

cases("argument checks, in order", [
  [(d) => d.load(new ByteArray(4), 0), "invalid argument count (found 2, expected 3)"],
  [(d) => d.save(new ByteArray(4), 0, 4, 0), "invalid argument count (found 4, expected 3)"],
  [(d) => d.load(), "invalid argument count (found 0, expected 3)"],
  [(d) => d.fromObject(), "invalid argument count (found 0, expected 1)"],
  [(d) => d.fromObject({}, true, 1), "invalid argument count (found 3, expected 1)"],
  [(d) => d.load(null, 0, 0), "cannot get private"],
  [(d) => d.save(undefined, 0, 0), "cannot get private"],
  [(d) => d.load({}, 0, 0), "invalid null byte array"],
  [(d) => d.save(7, 0, 0), "invalid null byte array"],
  [(d) => d.load(new Uint8Array(4), 0, 4), "invalid null byte array"],
  [(d) => d.setByteOrder(), "invalid arguments"],
  [(d) => d.setByteOrder(undefined), "invalid arguments"],
  [(d) => d.load(new ByteArray(8), 4, 5), /out of bounds/],
  [(d) => d.load(new ByteArray(8), 9, 0), /out of bounds/],
  [(d) => d.save(new ByteArray(8), 0, 9), /out of bounds/],
  [(d) => d.save(new ByteArray(8), -1, 2), /out of bounds/],
], ([call, message]) => {
  assert.throws(() => call(orientationSet(1)), message);
});

test("a window outside the array leaves array and set untouched", () => {
  const d = loadSample("Canon_40D.jpg");
  const before = JSON.stringify(d.toObject());
  const room = new ByteArray(64).fill(0xee);
  assert.throws(() => d.save(room, 60, 8), /out of bounds/);
  assert.ok(new Uint8Array(room.buffer).every((b) => b === 0xee), "array untouched");
  const block = new ByteArray(16).fill(0x45);
  assert.throws(() => d.load(block, 0, 17), /out of bounds/);
  assert.eq(JSON.stringify(d.toObject()), before, "set untouched");
});

test("save: an exact fit writes the block, one byte short writes nothing", () => {
  const d = loadSample("Nikon_D70.jpg");
  const block = saveBlock(d);
  assert.ok(block.length > 100);
  const room = new ByteArray(block.length + 20).fill(0x5a);
  assert.eq(d.save(room, 10, block.length), block.length);
  const view = new Uint8Array(room.buffer);
  assert.deepEq(Array.from(view.slice(10, 10 + block.length)), Array.from(block), "block at the offset");
  assert.ok(view.slice(0, 10).every((b) => b === 0x5a) && view.slice(10 + block.length).every((b) => b === 0x5a),
            "nothing outside the block");
  room.fill(0x5a);
  assert.eq(d.save(room, 10, block.length - 1), -1);
  assert.ok(view.every((b) => b === 0x5a), "one byte short leaves the array untouched");
  assert.eq(d.save(room, 0, 0), -1, "empty window");
});

test("an empty set saves a bare TIFF header", () => {
  const block = saveBlock(new Data());
  assert.deepEq(Array.from(block.slice(0, 10)), bytesOf("Exif\0\0MM\0*"));
  const parsed = parseBlock(block);
  IFD_NAMES.forEach((n) => assert.eq(parsed.ifds[n].size, 0, "IFD " + n));
  // Loading it back, libexif adds the entries every block must have.
  const again = new Data();
  const ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  again.load(ba, 0, ba.length);
  const tree = again.toObject();
  assert.eq(again.getByteOrder(), 0);
  assert.deepEq(Object.keys(tree["0"]), ["XResolution", "YResolution", "ResolutionUnit"]);
  assert.eq(Object.keys(tree["1"]).length + Object.keys(tree.GPS).length, 0);
});

cases("load takes the block's byte order; setByteOrder(0) writes MM with the same values",
      ["Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg", "orientation-landscape_6.jpg"], (name) => {
  const d = loadSample(name);
  const order = d.getByteOrder();
  const block = saveBlock(d);
  assert.eq(String.fromCharCode(block[6], block[7]), order ? "II" : "MM", "block marker");
  const reread = new Data();
  const ba = new ByteArray(block.length + 3);
  new Uint8Array(ba.buffer).set(block, 3);
  reread.load(ba, 3, block.length);
  assert.eq(reread.getByteOrder(), order, "order after load");
  const tree = reread.toObject();
  for (const target of [1 - order, order]) {
    assert.eq(reread.setByteOrder(target), target);
    const other = saveBlock(reread);
    assert.eq(String.fromCharCode(other[6], other[7]), target ? "II" : "MM");
    const parsed = parseBlock(other);
    for (const ifd of ["0", "EXIF", "GPS"]) {
      for (const key in tree[ifd]) {
        const e = tree[ifd][key];
        if (e.format === FORMAT.ASCII || e.tag === 0x927c) continue;  // maker notes are re-made by libexif
        const raw = parsed.ifds[ifd].get(e.tag);
        assert.ok(raw, ifd + "/" + key + " saved");
        assert.deepEq(decodeValues(raw.format, raw.bytes, target), e.data, ifd + "/" + key + " in order " + target);
      }
    }
  }
});

test("setByteOrder re-encodes SHORT values; later entries follow the new order", () => {
  const d = orientationSet(0x0102);
  const rawOf = (data) => Array.from(parseBlock(saveBlock(data)).ifds["0"].get(0x0112).bytes);
  assert.deepEq(rawOf(d), [1, 2], "Motorola");
  d.setByteOrder(1);
  assert.deepEq(rawOf(d), [2, 1], "Intel after setByteOrder(1)");
  assert.deepEq(d.toObject()["0"].Orientation.data, [0x0102]);
  d.fromObject({ "0": { s: { tag: 0x0128, format: FORMAT.SHORT, components: 1, size: 2, data: [0x0304] } } });
  assert.deepEq(Array.from(parseBlock(saveBlock(d)).ifds["0"].get(0x0128).bytes), [4, 3], "written little-endian");
  d.setByteOrder(0);
  assert.deepEq(Array.from(parseBlock(saveBlock(d)).ifds["0"].get(0x0128).bytes), [3, 4], "back to big-endian");
});

cases("setByteOrder returns its argument; an unknown order leaves the set as it was", [0, 1, 7, -3, 256], (order) => {
  for (const start of [0, 1]) {
    const d = orientationSet(6, start);
    const before = Array.from(saveBlock(d));
    assert.eq(d.setByteOrder(order), order);
    const known = order === 0 || order === 1;
    assert.eq(d.getByteOrder(), known ? order : start);
    assert.deepEq(d.toObject()["0"].Orientation.data, [6], "value kept");
    const block = saveBlock(d);
    assert.eq(parseBlock(block).order, known ? order : start);
    if (!known) assert.deepEq(Array.from(block), before, "same block");
    d.setByteOrder(1 - start);
    assert.deepEq(decodeValues(3, parseBlock(saveBlock(d)).ifds["0"].get(0x0112).bytes, 1 - start), [6],
                  "a later change of order still works");
  }
});

cases("a block libexif cannot parse leaves a usable empty set", [
  "", "Exif\0\0", "Exif\0\0XX\0*\0\0\0\x08", "Exif\0\0MM\0*\xff\xff\xff\xff", "\xff\xd8\xff\xe1\0\x02", "garbage bytes".repeat(50),
], (text) => {
  const d = new Data();
  const ba = ByteArray.fromString(text, "binary");
  d.load(ba, 0, ba.length);
  assert.eq(entryCount(d.toObject()), 0);
  assert.ok(saveBlock(d).length > 0, "still saves");
});

test("load may be repeated; close releases and the finalizer skips closed sets", () => {
  const bytes = readFile(samplesDir() + "/Pentax_K10D.jpg");
  const keep = [];
  for (let i = 0; i < 200; i++) {
    const d = loadPieces(bytes, 0).data;
    if (i % 3 === 0) d.close();
    else if (i % 3 === 1) keep.push(d);
  }
  _native.core.gc(true);
  _native.core.gc();
  const expected = JSON.stringify(keep[0].toObject());
  keep.forEach((d, i) => assert.eq(JSON.stringify(d.toObject()), expected, "kept set " + i));
  const d = keep[0];
  const block = saveBlock(d);
  const ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  d.load(ba, 0, ba.length);
  assert.eq(JSON.stringify(d.toObject()), expected, "loading the same block again");
});

// A conversion of an argument runs script; that script may close the very set
// the call works on. The call finishes on the set it started with, and the
// object is closed afterwards.
const closing = (d, value) => ({ valueOf() { d.close(); return value; } });
cases("a set closed while its arguments are converted", [
  ["load", (d, ba) => d.load(ba, 0, closing(d, ba.length)), undefined],
  ["save", (d, ba) => d.save(ba, closing(d, 0), ba.length), "block"],
  ["setByteOrder", (d) => d.setByteOrder(closing(d, 1)), 1],
  ["fromObject", (d) => d.fromObject({ "0": {
    a: { get tag() { d.close(); return 0x0128; }, format: FORMAT.SHORT, components: 1, size: 2, data: [2] },
    b: { tag: 0x0213, format: FORMAT.SHORT, components: 1, size: 2, data: [1] } } }, true), undefined],
], ([what, call, expected]) => {
  const d = orientationSet(6);
  const block = saveBlock(d);
  const ba = new ByteArray(block.length + 64);
  new Uint8Array(ba.buffer).set(block);
  const result = call(d, ba);
  if (expected === "block") {
    assert.eq(result, block.length, what);
    assert.deepEq(Array.from(new Uint8Array(ba.buffer, 0, result)), Array.from(block), what + " wrote the set");
  } else {
    assert.eq(result, expected, what);
  }
  assert.throws(() => d.toObject(), "cannot get private", what + " leaves the set closed");
  _native.core.gc(true);
});

// Loading a block into a set that holds entries: what libexif does, per IFD.
function blockOf(tree, order) {
  const d = new Data();
  d.setByteOrder(order);
  d.fromObject(tree);
  const block = saveBlock(d);
  d.close();
  const ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  return ba;
}
const asc = (tag, text) => ({ tag, format: FORMAT.ASCII, components: text.length + 1, size: text.length + 1, value: text });
const short = (tag, v) => ({ tag, format: FORMAT.SHORT, components: 1, size: 2, data: [v] });
const incoming = {
  "0": { make: asc(0x010f, "Block"), model: asc(0x0110, "Block model") },
  EXIF: { iso: short(0x8827, 400), date: asc(0x9003, "2020:01:01 00:00:00") },
  GPS: { datum: asc(0x0012, "WGS-84") },
  thumbnail: [0xff, 0xd8, 0xff, 0xd9],
};
// [what the set holds first, its byte order, the block's, what the set holds after]
cases("loading into a set that holds entries: IFD 0 and 1 gain new tags, a sub-IFD only when empty", [
  [{ "0": { make: asc(0x010f, "Set"), o: short(0x0112, 6) } }, 0, 1,
   { make: "Set", model: "Block model", orientation: 6, iso: 400, datum: "WGS-84", order: 1 }],
  [{ "0": { make: asc(0x010f, "Set") }, EXIF: { iso: short(0x8827, 100) } }, 1, 0,
   { make: "Set", model: "Block model", iso: 100, date: undefined, datum: "WGS-84", order: 0 }],
  [{ GPS: { datum: asc(0x0012, "TOKYO") }, "0": { o: short(0x0112, 3) } }, 1, 1,
   { make: "Block", model: "Block model", orientation: 3, iso: 400, datum: "TOKYO", order: 1 }],
], ([first, setOrder, blockOrder, want]) => {
  const d = new Data();
  d.setByteOrder(setOrder);
  d.fromObject(first);
  const block = blockOf(incoming, blockOrder);
  d.load(block, 0, block.length);
  const t = d.toObject();
  const value = (ifd, name) => (t[ifd][name] ? (t[ifd][name].format === FORMAT.ASCII ? t[ifd][name].value : t[ifd][name].data[0]) : undefined);
  assert.eq(d.getByteOrder(), want.order, "the block's byte order");
  assert.eq(value("0", "Make"), want.make, "an existing tag stays");
  assert.eq(value("0", "Model"), want.model, "a new tag of IFD 0 is added");
  if ("orientation" in want) assert.eq(value("0", "Orientation"), want.orientation, "the set's own entry keeps its value");
  assert.eq(value("EXIF", "ISOSpeedRatings"), want.iso, "EXIF");
  if ("date" in want) assert.eq(value("EXIF", "DateTimeOriginal"), want.date, "the block's EXIF IFD is skipped whole");
  assert.eq(value("GPS", "GPSMapDatum"), want.datum, "GPS");
  assert.deepEq(Array.from(new Uint8Array(t.thumbnail.buffer)), incoming.thumbnail, "the block's thumbnail replaces the set's");
  assert.ok(t["0"].XResolution && t.EXIF.ExifVersion, "libexif's fix-up ran over the whole set");
});
