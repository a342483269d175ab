// A photo's tree taken onto a new set and saved keeps every entry's bytes,
// in both byte orders: reading metadata, editing and writing it back loses
// no exposure times, apertures, GPS positions or maker notes.
import {
  exif, ByteArray, IFD_NAMES, FORMAT, FORMAT_SIZE, photoNames, loadPieces, loadSample, saveBlock,
  parseBlock, decodeValues, readFile
} from "./common.mjs";
_native.core.load("../js/harness.js");

// A tree as text, its thumbnail as numbers. Entries go by tag: libexif
// saves an IFD in tag order, while its fix-up appends what it adds.
function treeText(tree) {
  const sorted = {};
  for (const key of Object.keys(tree)) {
    const v = tree[key];
    if (v instanceof ByteArray) {
      sorted[key] = Array.from(new Uint8Array(v.buffer));
    } else {
      sorted[key] = {};
      Object.keys(v).sort((a, b) => v[a].tag - v[b].tag).forEach((k) => (sorted[key][k] = v[k]));
    }
  }
  return JSON.stringify(sorted);
}

// The EXIF segment of a JPEG file as parseBlock reads it.
function photoBlock(bytes) {
  const view = new Uint8Array(bytes.buffer);
  for (let at = 2; at + 4 <= view.length && view[at] === 0xff;) {
    const length = (view[at + 2] << 8) | view[at + 3];
    if (view[at + 1] === 0xe1 && String.fromCharCode(...view.subarray(at + 4, at + 10)) === "Exif\0\0")
      return parseBlock(view.slice(at + 4, at + 2 + length));
    at += 2 + length;
  }
  throw new Error("no EXIF segment");
}

// Makers whose notes hold offsets from the block's TIFF header.
const header = (text) => (tree, note) => String.fromCharCode(...note.bytes.slice(0, text.length)) === text;
const make = (text) => (tree, note) => tree["0"].Make && tree["0"].Make.value.startsWith(text);
const TIFF_RELATIVE = [header("OLYMP\0"), header("SANYO\0"), header("EPSON\0"), header("Nikon\0\x01"),
                       header("QVC\0\0\0"), header("AOC\0"), make("Canon"), make("CASIO")];

const rows = [];
photoNames().forEach((path) => [0, 1].forEach((order) => rows.push([path, order])));
cases("toObject, fromObject onto a new set, save, load and toObject give the same tree", rows, ([path, order]) => {
  const bytes = readFile(path);
  const original = loadPieces(bytes, 0).data;
  const tree = original.toObject();
  const photo = photoBlock(bytes);
  const rebuilt = new exif.Data();
  rebuilt.setByteOrder(order);
  rebuilt.fromObject(tree);
  const block = saveBlock(rebuilt);
  const ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  const again = new exif.Data();
  again.load(ba, 0, ba.length);
  assert.eq(again.getByteOrder(), order, "byte order of the block");
  const second = again.toObject();
  // A maker note's bytes tell where they were made for; notes whose offsets
  // count from the block's start are moved to their new place (and order),
  // which changes those offsets and nothing else.
  const note = tree.EXIF.MakerNote, moved = second.EXIF.MakerNote;
  if (note) {
    assert.deepEq([note.offset, note.byteOrder], [photo.ifds.EXIF.get(0x927c).offset, photo.order], "the note's place");
    assert.eq(moved.byteOrder, order, "the note's new place is in the new block");
    assert.eq(moved.size, note.size, "a moved note keeps its size");
    if (treeText({ n: { MakerNote: { bytes: moved.bytes } } }) !== treeText({ n: { MakerNote: { bytes: note.bytes } } }))
      assert.ok(TIFF_RELATIVE.some((kind) => kind(tree, note)), "only notes with offsets from the block's start change");
  }
  const without = (t) => Object.assign({}, t, { EXIF: Object.fromEntries(Object.entries(t.EXIF).filter(([k]) => k !== "MakerNote")) });
  assert.eq(treeText(without(second)), treeText(without(tree)), "the same tree");
  // and a second round from there changes nothing at all
  const third = new exif.Data();
  third.setByteOrder(order);
  third.fromObject(second);
  const block3 = saveBlock(third);
  assert.deepEq(Array.from(block3), Array.from(block), "the same block again");
  assert.eq(!!tree.thumbnail, photo.thumbnail > 0, "a thumbnail exactly when the photo has one");

  // Every entry libexif kept from the photo is saved with the photo's own
  // bytes (in the photo's byte order) or the same values (in the other).
  const after = parseBlock(block);
  let checked = 0;
  for (const ifd of IFD_NAMES) {
    for (const key of Object.keys(tree[ifd])) {
      const e = tree[ifd][key], where = ifd + "/" + key;
      const raw = after.ifds[ifd].get(e.tag), first = photo.ifds[ifd].get(e.tag);
      assert.ok(raw, where + " saved");
      assert.deepEq([raw.format, raw.components, raw.bytes.length], [e.format, e.components, e.size], where);
      // entries libexif's loading adds or re-makes are not in the photo as
      // they are; a moved note is checked above
      if (!first || first.format !== e.format || first.components !== e.components) continue;
      if (ifd === "EXIF" && e.tag === 0x927c) continue;
      if (order === photo.order || FORMAT_SIZE[e.format] === 1)
        assert.deepEq(Array.from(raw.bytes), Array.from(first.bytes), where + " bytes");
      else
        assert.deepEq(decodeValues(raw.format, raw.bytes, order), decodeValues(first.format, first.bytes, photo.order),
                      where + " values");
      checked++;
    }
  }
  assert.ok(checked > 5, "entries compared: " + checked);
});

test("changing one tag and writing the set back keeps the others", () => {
  const tree = loadSample("gps-DSCN0010.jpg").toObject();
  const date = tree.EXIF.DateTimeOriginal;
  delete tree.EXIF.DateTimeOriginal;
  const edited = new exif.Data();
  edited.fromObject(tree);
  edited.fromObject({ EXIF: { d: { tag: date.tag, format: FORMAT.ASCII, components: 20, size: 20,
                                   value: "2020:01:02 03:04:05" } } });
  const block = saveBlock(edited);
  const ba = new ByteArray(block.length);
  new Uint8Array(ba.buffer).set(block);
  const reread = new exif.Data();
  reread.load(ba, 0, ba.length);
  const again = reread.toObject();
  assert.eq(again.EXIF.DateTimeOriginal.value, "2020:01:02 03:04:05");
  for (const [ifd, key] of [["GPS", "GPSLatitude"], ["GPS", "GPSLongitude"], ["EXIF", "ExposureTime"],
                            ["EXIF", "FNumber"], ["EXIF", "MakerNote"]]) {
    assert.ok(tree[ifd][key], key + " in the photo");
    assert.deepEq(again[ifd][key].data, tree[ifd][key].data, key);
    assert.eq(again[ifd][key].value, tree[ifd][key].value, key + " text");
  }
});
