// _native.exif.Loader: a JPEG stream fed in windows of any size gives the
// same set; its checks, and the independence of the sets it hands out.
import {
  exif, ByteArray, IFD_NAMES, samplesDir, sampleNames, loadPieces, loadSample, saveBlock,
  entryCount, readFile
} from "./common.mjs";
_native.core.load("../js/harness.js");
const Loader = exif.Loader;

const pieces = [0, 1, 7, 65536];
cases("every sample gives the same entries whatever the window size", sampleNames(false), (name) => {
  const bytes = readFile(samplesDir() + "/" + name);
  let expected;
  for (const piece of pieces) {
    const { data, written } = loadPieces(bytes, piece);
    assert.ok(data, name + " in pieces of " + piece);
    const text = JSON.stringify(data.toObject());
    if (expected === undefined) {
      expected = text;
      assert.ok(entryCount(data.toObject()) > 5, "entries found");
    } else {
      assert.eq(text, expected, "pieces of " + piece);
    }
    if (piece && piece < bytes.length)
      assert.ok(written < bytes.length, "stops once the block is read (" + written + " of " + bytes.length + ")");
  }
});

test("windows inside a larger array are taken from their offset", () => {
  const bytes = readFile(samplesDir() + "/Nikon_D70.jpg");
  const padded = new ByteArray(bytes.length + 100).fill(0xaa);
  new Uint8Array(padded.buffer).set(new Uint8Array(bytes.buffer), 50);
  const loader = new Loader();
  for (let o = 50; o < 50 + bytes.length && loader.write(padded, o, Math.min(333, 50 + bytes.length - o)); o += 333);
  assert.eq(JSON.stringify(loader.get().toObject()), JSON.stringify(loadSample("Nikon_D70.jpg").toObject()));
});

test("the broken sample neither hangs nor crashes", () => {
  const bytes = readFile(samplesDir() + "/invalid-image02206.jpg");
  for (const piece of pieces) {
    const { data } = loadPieces(bytes, piece);
    if (data) {
      const tree = data.toObject();
      assert.deepEq(Object.keys(tree), IFD_NAMES);
      saveBlock(data);
    }
  }
});

test("a fresh loader has nothing; a stream that is not JPEG is refused", () => {
  const loader = new Loader();
  assert.eq(loader.get(), null);
  const junk = ByteArray.fromString("this is not a JPEG stream at all", "binary");
  assert.eq(loader.write(junk, 0, junk.length), false);
  assert.eq(loader.get(), null);
  assert.eq(new Loader().write(junk, 0, 0), true, "an empty window asks for more");
});

test("each get is a new, independent Data that outlives the loader", () => {
  const loader = new Loader();
  const bytes = readFile(samplesDir() + "/Canon_40D.jpg");
  loader.write(bytes, 0, bytes.length);
  const a = loader.get(), b = loader.get();
  assert.ok(a !== b);
  assert.ok(a instanceof exif.Data && Object.getPrototypeOf(a) === exif.Data.prototype);
  const text = JSON.stringify(a.toObject());
  a.close();
  assert.throws(() => a.toObject(), "cannot get private");
  assert.eq(JSON.stringify(b.toObject()), text);
  loader.close();
  assert.throws(() => loader.get(), "cannot get private");
  assert.throws(() => loader.write(bytes, 0, 1), "cannot get private");
  assert.throws(() => loader.close(), "cannot get private");
  assert.throws(() => Loader.prototype.get(), "cannot get private");
  _native.core.gc(true);
  assert.eq(JSON.stringify(b.toObject()), text, "after the loader is gone");
  b.setByteOrder(0);
  assert.eq(b.getByteOrder(), 0);
});

cases("write checks its arguments in order", [
  [(l) => l.write(new ByteArray(4), 0), "invalid argument count (found 2, expected 3)"],
  [(l) => l.write(), "invalid argument count (found 0, expected 3)"],
  [(l) => l.write(null, 0, 1), "cannot get private"],
  [(l) => l.write({ length: 4 }, 0, 1), "invalid null byte array"],
  [(l) => l.write(new ByteArray(4), 2, 3), /out of bounds/],
  [(l) => l.write(new ByteArray(4), 5, 0), /out of bounds/],
  [(l) => l.write(new ByteArray(4), 0, -1), /out of bounds/],
  [(l) => Loader(), /must be called with new/],
], ([call, message]) => {
  assert.throws(() => call(new Loader()), message);
});

test("loaders and their sets are released by the collector", () => {
  const bytes = readFile(samplesDir() + "/Fujifilm_FinePix_E500.jpg");
  const kept = [];
  for (let i = 0; i < 300; i++) {
    const loader = new Loader();
    loader.write(bytes, 0, bytes.length);
    const d = loader.get();
    if (i % 2) loader.close();
    if (i % 10 === 0) kept.push(d);
    else if (i % 3 === 0) d.close();
  }
  _native.core.gc(true);
  _native.core.gc();
  const model = kept[0].toObject()["0"].Model.value;
  assert.eq(model, "FinePix E500");
  kept.forEach((d) => assert.eq(d.toObject()["0"].Model.value, model));
});

test("a loader closed while write converts its arguments finishes that write", () => {
  const bytes = readFile(samplesDir() + "/Canon_40D.jpg");
  const loader = new Loader();
  const more = loader.write(bytes, 0, { valueOf() { loader.close(); return bytes.length; } });
  assert.eq(more, false, "the whole stream was taken");
  assert.throws(() => loader.get(), "cannot get private");
  _native.core.gc(true);
});
