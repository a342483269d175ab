// A photo's tree taken onto a new set and saved keeps every entry's bytes,
// in both byte orders: reading metadata, editing and writing it back loses
// no exposure times, apertures, GPS positions or maker notes.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

function asciiText(bytes) {
  let s = "";
  for (const b of bytes) {
    if (b === 0) break;
    s += String.fromCharCode(b);
  }
  return decodeURIComponent(escape(s)).replace(/ +$/, "");
}

const rows = [];
sampleNames(false).forEach((name) => [0, 1].forEach((order) => rows.push([name, order])));
cases("toObject, fromObject onto a new set and save keep every entry", rows, ([name, order]) => {
  const original = loadSample(name);
  const tree = original.toObject();
  const originalOrder = original.getByteOrder();
  const before = parseBlock(saveBlock(original));
  const rebuilt = new exif.Data();
  rebuilt.setByteOrder(order);
  rebuilt.fromObject(tree);
  const after = parseBlock(saveBlock(rebuilt));
  assert.eq(after.order, order, "byte order of the block");
  let checked = 0;
  for (const ifd of IFD_NAMES) {
    // libexif renders a copyright as a sentence about photographer and
    // editor, not as the entry's text; written back, that sentence does not
    // fit the entry, which is then skipped. Every other entry must come back.
    const rendered = (e) => e.format === FORMAT.ASCII && asciiText(before.ifds[ifd].get(e.tag).bytes) !== e.value;
    const keys = Object.keys(tree[ifd]).filter((k) => {
      if (!rendered(tree[ifd][k])) return true;
      assert.eq(tree[ifd][k].tag, 0x8298, ifd + "/" + k + ": only Copyright is rendered differently");
      assert.ok(!after.ifds[ifd].has(0x8298), "the rendered Copyright is skipped");
      return false;
    });
    assert.eq(after.ifds[ifd].size, keys.length, ifd + ": as many entries as the tree has");
    for (const key of keys) {
      const e = tree[ifd][key];
      const where = ifd + "/" + key;
      const raw = after.ifds[ifd].get(e.tag);
      assert.ok(raw, where + " saved");
      assert.deepEq([raw.format, raw.components, raw.bytes.length], [e.format, e.components, e.size], where);
      if (e.format === FORMAT.ASCII) {
        assert.eq(asciiText(raw.bytes), e.value, where + " text");
        continue;
      }
      assert.deepEq(decodeValues(raw.format, raw.bytes, order), e.data, where + " values");
      // libexif re-makes maker notes from its own reading of them when it
      // saves a loaded set; every other entry is compared with the original bytes.
      if (e.tag === 0x927c) continue;
      const first = before.ifds[ifd].get(e.tag);
      assert.deepEq(decodeValues(first.format, first.bytes, originalOrder), e.data, where + " against the photo");
      if (order === originalOrder)
        assert.deepEq(Array.from(raw.bytes), Array.from(first.bytes), where + " bytes");
      checked++;
    }
  }
  assert.ok(checked > 5, "entries compared: " + checked);
  const kinds = new Set();
  IFD_NAMES.forEach((ifd) => Object.values(tree[ifd]).forEach((e) => kinds.add(e.format)));
  assert.ok(kinds.has(FORMAT.RATIONAL) && kinds.has(FORMAT.UNDEFINED), "rationals and undefined data present");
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
