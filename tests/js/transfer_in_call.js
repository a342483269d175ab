// A byte array handed to structuredClone's transfer list by one of a call's
// own conversions or getters loses its bytes while the call runs. Natives
// that take byte arrays must then refuse it: no byte read from or written to
// the storage it left behind, no window computed from its old size (fill
// with an offset once overran the heap that way). The sockets' cases are in
// tests/net/sockopt.js.
_native.core.load("harness.js");
const { ByteArray } = _native.core;
const io = _native.io;
const jpeg = _native.jpeg;

// A number whose conversion transfers `array` first.
function away(array, value) {
  return { valueOf() { structuredClone(array, { transfer: [array] }); return value; } };
}
const DETACHED = /the byte array was transferred and is detached$/;
const RANGE = /^byte array range out of bounds \(offset \d+, count \d+, size 0\)$/;

cases("ByteArray methods whose arguments transfer the array", [
  { name: "get", call: (a) => a.get(away(a, 1)) },
  { name: "set: index", call: (a) => a.set(away(a, 1), 7) },
  { name: "set: value", call: (a) => a.set(1, away(a, 7)) },
  { name: "fill: value", call: (a) => a.fill(away(a, 1)) },
  { name: "fill: offset, count to the end", call: (a) => a.fill(1, away(a, 10)) },
  { name: "fill: offset past the new size", call: (a) => a.fill(1, away(a, 10), 1000000) },
  { name: "fill: count", call: (a) => a.fill(1, 0, away(a, 4096)) },
  { name: "toString: encoding", call: (a) => a.toString({ toString() { structuredClone(a, { transfer: [a] }); return "utf8"; } }) },
  { name: "toString: offset", call: (a) => a.toString("binary", away(a, 10), 100000) },
  { name: "toString: count", call: (a) => a.toString("binary", 0, away(a, 4096)) },
], (row) => {
  const a = new ByteArray(4096);
  assert.throws(() => row.call(a), DETACHED, row.name);
  assert.eq(a.length, 0);
});

test("a large (mapped) byte array transferred by fill's offset is refused too", () => {
  const a = new ByteArray(4 << 20);
  assert.throws(() => a.fill(9, away(a, 1 << 20), 64 << 20), DETACHED);
});

cases("FileDesc read and write whose count transfers the array: refused, the file unchanged", [
  { name: "read", run(f, path) {
    const into = new ByteArray(16);
    assert.throws(() => f.read(into, 0, away(into, 16)), RANGE);
    // Nothing was taken from the file: the next read starts at its start.
    const again = new ByteArray(16);
    assert.eq(f.read(again, 0, 16), 5);
    assert.eq(again.toString("utf8", 0, 5), "hello");
  } },
  { name: "write", run(f, path) {
    const data = ByteArray.fromString("XXXXX");
    assert.throws(() => f.write(data, 0, away(data, 5)), RANGE);
    f.close();
    assert.eq(io.getSize(path), 5);
    const back = new io.FileDesc(path);
    const bytes = new ByteArray(5);
    back.read(bytes, 0, 5);
    back.close();
    assert.eq(bytes.toString(), "hello");
    return true;
  } },
], (row) => {
  const path = harness.tmp + "/transfer-" + row.name;
  const out = new io.FileDesc(path, io.FileDesc.WRITE_ONLY | io.FileDesc.CREATE_FILE | io.FileDesc.TRUNCATE);
  out.writeString("hello");
  out.close();
  const f = new io.FileDesc(path, io.FileDesc.READ_WRITE);
  if (!row.run(f, path)) f.close();
});

// The pixel functions read their lists (indexes, matrix, kernel) after the
// pixmap check: an element getter that transfers the pixels must stop the call.
const PIXMAP = { width: 2, height: 2, bpp: 3 };
function transferringList(values, array) {
  const list = values.slice();
  Object.defineProperty(list, 0, { get() { structuredClone(array, { transfer: [array] }); return values[0]; } });
  return list;
}
cases("pixel functions whose list elements transfer the pixels", [
  { name: "componentSwap", call: (a) => jpeg.componentSwap(a, PIXMAP, transferringList([2, 1, 0], a)) },
  { name: "componentMatrix", call: (a) => jpeg.componentMatrix(a, PIXMAP,
    transferringList([1, 0, 0, 0, 1, 0, 0, 0, 1], a), [0, 0, 0]) },
  { name: "convolve", call: (a) => jpeg.convolve(a, PIXMAP, transferringList([1], a)) },
  { name: "transform (pixmap getter)", call: (a) => jpeg.transform(a, PIXMAP, 1, new ByteArray(12),
    { get width() { structuredClone(a, { transfer: [a] }); return 2; }, height: 2, bpp: 3 }) },
], (row) => {
  const a = new ByteArray(12);
  assert.throws(() => row.call(a), "byte array range out of bounds (offset 0, count 12, size 0)", row.name);
});

test("resample whose target description transfers the source", () => {
  const a = new ByteArray(12);
  assert.throws(() => jpeg.resample(a, PIXMAP, new ByteArray(3),
    { get width() { structuredClone(a, { transfer: [a] }); return 1; }, height: 1, bpp: 3 }),
  "byte array range out of bounds (offset 0, count 12, size 0)");
});

// The codecs call back into script (fillSource, flushDestination) while they
// move rows: rows of an array transferred away meanwhile went nowhere, and
// the call must say so.
const SIZE = 64;
function encode(rows, onFlush) {
  const out = new ByteArray(1 << 16);
  const dest = {
    destinationByteArray: out, destinationOffset: 0, destinationCapacity: 64, used: 0,
    initDestination() {},
    flushDestination() {
      this.used += 64;
      this.destinationOffset = this.used;
      if (onFlush) onFlush();
    },
    termDestination(n) { this.used += n; },
  };
  const enc = new jpeg.JpegCompression();
  enc.start(dest, { width: SIZE, height: SIZE, bpp: 1, components: 1, colorSpace: jpeg.COLOR_SPACE_GRAYSCALE });
  try {
    enc.write(rows, SIZE);
    enc.finish();
  } finally {
    enc.close();
  }
  return { out, length: dest.used };
}

function gradient() {
  const rows = new ByteArray(SIZE * SIZE);
  for (let i = 0; i < rows.length; i++) rows.set(i, (i * 3) & 0xff);
  return rows;
}

test("JpegCompression.write whose flushDestination transfers the rows", () => {
  const rows = gradient();
  let moved = false;
  assert.throws(() => encode(rows, () => {
    if (!moved) structuredClone(rows, { transfer: [rows] });
    moved = true;
  }), "byte array range out of bounds (offset 0, count 4096, size 0)");
  assert.ok(moved, "a flush ran during write");
});

test("JpegDecompressor.read whose fillSource transfers the rows", () => {
  const { out, length } = encode(gradient());
  let given = 0, armed = false, moved = false;
  const into = new ByteArray(SIZE * SIZE);
  const source = {
    sourceByteArray: out, sourceOffset: 0, sourceCapacity: 0,
    fillSource() {
      if (armed && !moved) {
        structuredClone(into, { transfer: [into] });
        moved = true;
      }
      this.sourceOffset = given;
      this.sourceCapacity = Math.min(32, length - given);
      given += this.sourceCapacity;
    },
    termSource() {},
  };
  const dec = new jpeg.JpegDecompressor();
  dec.initialize(source);
  dec.start();
  armed = true;
  assert.throws(() => dec.read(into, -1), "byte array range out of bounds (offset 0, count 4096, size 0)");
  assert.ok(moved, "a fill ran during read");
  dec.close();
});

// The buffer of a ByteArray may not be transferred alone. A transfer list
// is read once for that check, so a getter cannot show the check one object
// and the clone another (the clone then took the bytes from under the array,
// which read freed memory after a collection).
test("a transfer list cannot hide a ByteArray's buffer from the check", () => {
  const a = ByteArray.fromString("still here");
  let reads = 0;
  const list = [];
  Object.defineProperty(list, 0, { get() { return reads++ === 0 ? new ArrayBuffer(8) : a.buffer; } });
  const copy = structuredClone({ x: 1 }, { transfer: list });
  assert.eq(copy.x, 1);
  assert.eq(reads, 1, "the list is read once");
  _native.core.gc(true);
  _native.core.gc(true);
  assert.eq(a.length, 10);
  assert.eq(a.toString(), "still here");
  assert.throws(() => structuredClone(a, { transfer: [a.buffer] }),
    "the buffer of a ByteArray cannot be transferred alone: transfer the ByteArray");
});
