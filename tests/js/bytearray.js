// _native.core.ByteArray: zero-filled bytes shared with an ArrayBuffer view,
// string conversions, and the guards on every index.
_native.core.load("harness.js");
const ByteArray = _native.core.ByteArray;

test("new arrays are zero-filled and sized", () => {
  for (const n of [0, 1, 97, 65536]) {
    const ba = new ByteArray(n);
    assert.eq(ba.length, n);
    const view = new Uint8Array(ba.buffer);
    assert.eq(view.length, n);
    assert.ok(view.every((b) => b === 0), "zero-filled " + n);
  }
});

test("buffer views the same bytes, without copying", () => {
  const ba = new ByteArray(300);
  const view = new Uint8Array(ba.buffer);
  view[299] = 0xab;
  assert.eq(ba.get(299), 0xab);
  ba.set(0, 0x1ff);
  assert.eq(view[0], 0xff, "set keeps the low byte");
  assert.eq(ba.buffer, ba.buffer, "the same ArrayBuffer every time");
});

test("bytes survive compacting collections", () => {
  const arrays = [];
  for (let i = 0; i < 50; i++) {
    const ba = new ByteArray(16 + i);
    ba.fill(i);
    arrays.push(ba);
  }
  for (let round = 0; round < 3; round++) {
    for (let j = 0; j < 2000; j++) ({ garbage: j });
    _native.core.gc(true);
  }
  arrays.forEach((ba, i) => {
    assert.eq(ba.length, 16 + i);
    assert.ok(new Uint8Array(ba.buffer).every((b) => b === i), "array " + i);
  });
});

test("the buffer keeps the bytes after the ByteArray is gone", () => {
  let view = new Uint8Array(new ByteArray(1024).fill(9).buffer);
  _native.core.gc(true);
  assert.ok(view.every((b) => b === 9));
});

cases("utf8 round trips", ["", "hello", "grüße", "日本語", "😀 a\u0000b"], (s) => {
  const ba = ByteArray.fromString(s);
  assert.eq(ba.toString(), s);
  assert.eq(ba.length, unescape(encodeURIComponent(s)).length, "UTF-8 length");
});

test("binary form is one byte per character", () => {
  const s = "\u0000\u007f\u0080\u00ff";
  const ba = ByteArray.fromString(s, "binary");
  assert.deepEq(Array.from(new Uint8Array(ba.buffer)), [0, 127, 128, 255]);
  assert.eq(ba.toString("binary"), s);
  assert.eq(ByteArray.fromString("\u0141", "binary").get(0), 0x41, "low byte of a wide unit");
});

test("invalid UTF-8 decodes to replacement characters", () => {
  const ba = new ByteArray(4);
  new Uint8Array(ba.buffer).set([0x61, 0xff, 0xc3, 0xa9]);
  assert.eq(ba.toString(), "a\ufffd\u00e9");
});

test("toString takes a range", () => {
  const ba = ByteArray.fromString("abcdef");
  assert.eq(ba.toString("utf8", 2, 3), "cde");
  assert.eq(ba.toString("utf8", 6), "");
});

cases("out-of-range indexes throw", [
  () => new ByteArray(4).get(4),
  () => new ByteArray(4).get(-1),
  () => new ByteArray(0).get(0),
  () => new ByteArray(4).set(9, 1),
  () => new ByteArray(4).fill(1, 2, 3),
  () => new ByteArray(4).toString("utf8", 5),
  () => new ByteArray(-1),
  () => new ByteArray(4).toString("latin9"),
], (fn) => {
  assert.throws(fn, /out of range|unknown encoding/);
});

test("methods refuse other objects", () => {
  assert.throws(() => ByteArray.prototype.get.call({}, 0), /not a ByteArray/);
  assert.throws(() => ByteArray.prototype.get.call(ByteArray.prototype, 0), /not a ByteArray/);
  assert.throws(() => ByteArray(4), /with new/);
});

// Invalid UTF-8 decodes as TextDecoder decodes it: one U+FFFD for each
// maximal invalid subpart, not one per byte.
cases("toString decodes invalid UTF-8 as TextDecoder does", [
  [0xe2, 0x82, 0x41],          // a three-byte sequence cut short
  [0xf0, 0x9f, 0x98],          // a four-byte one at the end
  [0xc0, 0xaf, 0x41],          // an overlong form
  [0xed, 0xa0, 0x80],          // an encoded surrogate
  [0xff, 0xfe, 0x68, 0xc3],    // bytes that start nothing
  [0x68, 0xc3, 0xa9, 0x6c],    // valid, for contrast
], (bytes) => {
  const b = new ByteArray(bytes.length);
  bytes.forEach((v, i) => b.set(i, v));
  assert.eq(b.toString(), new TextDecoder().decode(new Uint8Array(bytes)));
});

cases("prefault makes the pages and changes no byte", [0, 10, 1 << 20, (3 << 20) + 5], (size) => {
  const b = new ByteArray(size);
  assert.eq(b.prefault(), b);
  assert.eq(b.length, size);
  if (size) {
    assert.eq(b.get(size - 1), 0);
    b.set(size - 1, 7);
    assert.eq(b.prefault().get(size - 1), 7);
  }
  assert.throws(() => ByteArray.prototype.prefault.call({}), /not a ByteArray/);
});
