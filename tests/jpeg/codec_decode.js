// JpegDecompressor through the real launcher: the source window protocol,
// read()'s row placement, argument and state errors, libjpeg errors that the
// script can catch, damaged streams, re-entrant calls and GC safety.
import { readFile } from "kiv:fs";
_native.core.load("../js/harness.js");
_native.core.load("codec.lib.js");

const core = _native.core;
const JpegDecompressor = jpeg.JpegDecompressor;
const canon = readFile(harness.data + "/samples/Canon_40D.jpg"); // 100x68 YCbCr
const gps = readFile(harness.data + "/samples/gps-DSCN0010.jpg"); // 640x480
const canonImage = decodeImage(canon);
const gpsImage = decodeImage(gps);
const ROW = canonImage.width * 3;

// Row y of a decoded image, as a plain array.
function row(image, y) {
  const rowBytes = image.width * image.components;
  return Array.from(new Uint8Array(image.pixels.buffer, y * rowBytes, rowBytes));
}

function filled(size, value) {
  const a = new ByteArray(size);
  new Uint8Array(a.buffer).fill(value);
  return a;
}

function started(data, window) {
  const d = new JpegDecompressor();
  d.initialize(windowSource(data, window || 65536));
  d.start();
  return d;
}

// `bytes` with a segment (code, length + data) inserted right after SOI; the
// length field may claim more than `data` holds.
function withSegment(bytes, code, claimed, data) {
  const src = new Uint8Array(bytes.buffer);
  const out = new Uint8Array(src.length + 4 + data.length);
  out.set(src.subarray(0, 2));
  out.set([0xff, code, (claimed + 2) >> 8, (claimed + 2) & 0xff], 2);
  out.set(data, 6);
  out.set(src.subarray(2), 6 + data.length);
  return byteArrayOf(out);
}

test("the class registers its methods with their declared arities", () => {
  const arities = {
    close: 0, initialize: 1, start: 0, read: 3, finish: 0, setColorSpace: 1, setGamma: 1, setScale: 2,
    getWidth: 0, getHeight: 0, getComponents: 0, getColorSpace: 0,
  };
  const proto = JpegDecompressor.prototype;
  const seen = {};
  for (const name of Object.keys(proto)) seen[name] = proto[name].length;
  assert.deepEq(seen, arities);
  assert.eq(JpegDecompressor.length, 0);
});

test("fillSource is the first call into the source and termSource the last", () => {
  const log = [];
  const d = new JpegDecompressor();
  d.initialize(windowSource(canon, 1000, log));
  assert.ok(log.length >= 1 && log.every((c) => c === "fillSource"), "only refills while reading the header");
  d.start();
  d.read(new ByteArray(ROW * 68), -1);
  d.finish();
  d.close();
  assert.eq(log[0], "fillSource");
  assert.eq(log[log.length - 1], "termSource");
  assert.eq(log.indexOf("termSource"), log.length - 1, "termSource once, at the end");
  assert.ok(log.length - 1 <= Math.ceil(canon.length / 1000) + 1, "no window is asked for twice: " + log.length);
});

test("the header values are there before start, the output values after", () => {
  const d = new JpegDecompressor();
  d.initialize(windowSource(canon, 65536));
  assert.deepEq([d.getWidth(), d.getHeight(), d.getComponents()], [0, 0, 0]);
  assert.deepEq([d.getWidth(true), d.getHeight(true), d.getColorSpace(true)], [100, 68, jpeg.COLOR_SPACE_YCbCr]);
  assert.eq(d.getColorSpace(), jpeg.COLOR_SPACE_RGB, "libjpeg's default output for a colour stream");
  assert.eq(d.getColorSpace(undefined), jpeg.COLOR_SPACE_RGB, "an undefined flag is the default");
  d.start();
  assert.deepEq([d.getWidth(), d.getHeight(), d.getComponents()], [100, 68, 3]);
  d.read(new ByteArray(ROW * 68), -1);
  d.finish();
  assert.deepEq([d.getWidth(), d.getHeight(), d.getWidth(true)], [100, 68, 100], "the last values stay after finish");
  d.close();
});

cases("a colour space libjpeg has no name for reads back as set and fails start as libjpeg's refusal", [
  65536, -1, 0x7fffffff, 17,
], (space) => {
  const d = new JpegDecompressor();
  d.initialize(windowSource(canon, 65536));
  d.setColorSpace(space);
  assert.eq(d.getColorSpace(), space);
  assert.throws(() => d.start(), "Unsupported color conversion request");
  d.close();
});

test("settings made before initialize are lost, settings made after it apply", () => {
  const d = new JpegDecompressor();
  d.setColorSpace(jpeg.COLOR_SPACE_GRAYSCALE);
  d.setScale(1, 8);
  d.initialize(windowSource(canon, 65536));
  assert.eq(d.getColorSpace(), jpeg.COLOR_SPACE_RGB);
  d.setScale(1, 4);
  d.setGamma(1.0);
  d.start();
  assert.deepEq([d.getWidth(), d.getHeight(), d.getComponents()], [25, 17, 3]);
  d.read(new ByteArray(25 * 17 * 3), -1);
  d.finish();
  d.close();
});

// Each plan step is the read's [lines] or [lines, stride] (an undefined
// stride is passed as such); each read goes into a fresh array of 0xEE, and
// its rows must land from byte 0, one every stride bytes, with nothing else
// in the array changed.
cases("read places the rows it delivers", [
  [[0], [-1]],
  [[10], [10], [-1]],
  [[1000]],
  [[-1], [5]],
  [[3, -1], [3, ROW + 5], [-1]],
  [[4, undefined], [-1]],
  [[2, 0], [-1]],
  [[1, 1], [-1]],
], (plan) => {
  const d = started(canon);
  const size = (ROW + 5) * 68;
  let next = 0;
  for (const step of plan) {
    const [lines, stride] = step;
    const got = filled(size, 0xee);
    d.read(got, ...step);
    // undefined converts to 0; negative or absent means packed rows
    const effective = step.length === 1 || stride < 0 ? ROW : stride === undefined ? 0 : stride;
    const n = lines < 0 ? 68 - next : Math.min(lines, 68 - next);
    const want = filled(size, 0xee);
    for (let i = 0; i < n; i++) new Uint8Array(want.buffer).set(row(canonImage, next + i), effective * i);
    assert.eq(firstDifference(got, want), -1, "read(" + step.join(", ") + ") from row " + next);
    next += n;
  }
  assert.eq(next, 68);
  d.finish();
  d.close();
});

test("read needs stride * (rows - 1) + row bytes in its array, and touches nothing when short", () => {
  const stride = ROW + 3;
  const need = stride * 3 + ROW;
  const d = started(canon);
  const short = filled(need - 1, 0x5a);
  assert.throws(() => d.read(short, 4, stride),
                "byte array range out of bounds (offset 0, count " + need + ", size " + (need - 1) + ")");
  assert.eq(firstDifference(short, filled(need - 1, 0x5a)), -1, "the short array is untouched");
  const exact = new ByteArray(need);
  d.read(exact, 4, stride);
  assert.deepEq(Array.from(new Uint8Array(exact.buffer, 0, ROW)), row(canonImage, 0), "no row was consumed by the failure");
  assert.deepEq(Array.from(new Uint8Array(exact.buffer, stride * 3, ROW)), row(canonImage, 3));
  d.close();
});

cases("argument errors", [
  [(d) => d.read(), "invalid argument count (found 0, expected 2-3)"],
  [(d) => d.read(new ByteArray(ROW)), "invalid argument count (found 1, expected 2-3)"],
  [(d) => d.read(new ByteArray(ROW), 1, -1, 0), "invalid argument count (found 4, expected 2-3)"],
  [(d) => d.read(null, 1), "cannot get private"],
  [(d) => d.read(undefined, 1), "cannot get private"],
  [(d) => d.read({}, 1), "invalid null byte array"],
  [(d) => d.read(7, 1), "invalid null byte array"],
  [(d) => d.read(new d.constructor(), 1), "invalid null byte array"],
  [(d) => d.read(new ByteArray(ROW), Symbol()), "invalid arguments"],
  [(d) => d.read(new ByteArray(ROW), 1, Symbol()), "invalid arguments"],
  [(d) => d.initialize(), "invalid arguments"],
  [(d) => d.initialize(undefined), "invalid arguments"],
  [(d) => d.initialize(null), "invalid arguments"],
  [(d) => d.setColorSpace(), "invalid arguments"],
  [(d) => d.setColorSpace(Symbol()), "invalid arguments"],
  [(d) => d.setGamma(), "invalid arguments"],
  [(d) => d.setScale(1), "invalid arguments"],
  [(d) => d.setScale(Symbol(), 8), "invalid arguments"],
], ([call, message]) => {
  const d = started(canon);
  assert.throws(() => call(d), message);
  // The decoder is still good for the whole image.
  const pixels = new ByteArray(ROW * 68);
  d.read(pixels, -1);
  d.finish();
  assert.eq(firstDifference(pixels, canonImage.pixels), -1);
  d.close();
});

cases("a closed decoder or the prototype has no record", [
  "initialize", "start", "read", "finish", "setColorSpace", "setGamma", "setScale",
  "getWidth", "getHeight", "getComponents", "getColorSpace",
], (name) => {
  const d = started(canon);
  d.close();
  const args = [windowSource(canon, 10), 1, 2];
  assert.throws(() => d[name](...args), "cannot get private");
  assert.throws(() => JpegDecompressor.prototype[name](...args), "cannot get private");
});

test("the constructor needs new", () => {
  assert.throws(() => JpegDecompressor(), "JpegDecompressor must be called with new");
});

// Damaged or foreign streams: libjpeg's error reaches the script as a
// catchable Error, and the same object decodes a good stream afterwards.
cases("libjpeg errors are catchable and leave the decoder usable", [
  ["png", byteArrayOf([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13]), "Not a JPEG file: starts with 0x89 0x50"],
  ["empty", new ByteArray(0), "Empty input file"],
  ["start of image only", byteArrayOf([0xff, 0xd8]), "JPEG datastream contains no image"],
  ["cut inside the EXIF block", slice(canon, 0, 300), "JPEG datastream contains no image"],
  ["bad marker length", byteArrayOf([0xff, 0xd8, 0xff, 0xdb, 0x00, 0x01, 0, 0]), "Bogus marker length"],
], ([what, bytes, message]) => {
  const d = new JpegDecompressor();
  for (const window of [1, 65536]) {
    assert.throws(() => d.initialize(windowSource(bytes, window)), message, what + ", window " + window);
  }
  d.initialize(windowSource(canon, 4096));
  d.start();
  const pixels = new ByteArray(ROW * 68);
  d.read(pixels, -1);
  d.finish();
  assert.eq(firstDifference(pixels, canonImage.pixels), -1);
  d.close();
});

test("an error in start destroys the libjpeg object; later calls meet libjpeg's state check", () => {
  const d = new JpegDecompressor();
  d.initialize(windowSource(canon, 65536));
  d.setColorSpace(jpeg.COLOR_SPACE_CMYK);
  assert.throws(() => d.start(), "Unsupported color conversion request");
  // start had set the output size for four components when it failed.
  assert.throws(() => d.read(new ByteArray(100 * 68 * 4), -1), "Improper call to JPEG library in state 0");
  assert.throws(() => d.finish(), "Improper call to JPEG library in state 0");
  assert.eq(d.getWidth(true), 100, "the getters still answer");
  const image = (function () {
    d.initialize(windowSource(canon, 65536));
    d.start();
    const pixels = new ByteArray(ROW * 68);
    d.read(pixels, -1);
    d.finish();
    return pixels;
  })();
  assert.eq(firstDifference(image, canonImage.pixels), -1);
  d.close();
});

test("before the first initialize only libjpeg's state check answers", () => {
  const d = new JpegDecompressor();
  assert.throws(() => d.start(), "Improper call to JPEG library in state 0");
  assert.throws(() => d.finish(), "Improper call to JPEG library in state 0");
  const untouched = filled(16, 1);
  d.read(untouched, -1);
  assert.eq(firstDifference(untouched, filled(16, 1)), -1, "no rows to deliver");
  assert.deepEq([d.getWidth(), d.getHeight(true), d.getComponents()], [0, 0, 0]);
  d.close();
});

test("finish with rows left is libjpeg's error", () => {
  const d = started(canon);
  d.read(new ByteArray(ROW * 10), 10);
  assert.throws(() => d.finish(), "Application transferred too few scanlines");
  d.close();
});

test("a truncated stream decodes to a partial image of full size", () => {
  const log = [];
  const d = new JpegDecompressor();
  d.initialize(windowSource(slice(gps, 0, Math.floor(gps.length * 0.6)), 4096, log));
  d.start();
  assert.deepEq([d.getWidth(), d.getHeight()], [640, 480]);
  const pixels = new ByteArray(640 * 480 * 3);
  d.read(pixels, -1);
  d.finish();
  d.close();
  const image = { width: 640, components: 3, pixels };
  for (const y of [0, 1, 100]) assert.deepEq(row(image, y), row(gpsImage, y), "row " + y + " was in the stream");
  assert.ok(firstDifference(pixels, gpsImage.pixels) > 0, "the rest is not the full image");
  assert.eq(log[log.length - 1], "termSource");
  assert.ok(log.length < gps.length / 4096 + 8, "the end of data ends the refills: " + log.length);
});

cases("a window outside its array is refused before libjpeg reads it", [
  [0, 13, 12],
  [-1, 4, 12],
  [12, 1, 12],
  [5, -2, 12],
  [2147483647, 2, 12],
], ([offset, capacity, size]) => {
  const message = "source window out of bounds (offset " + offset + ", capacity " + capacity + ", size " + size + ")";
  // The first refill (inside initialize), and one during read, which must
  // unwind out of a row half decoded.
  for (const when of ["initialize", "read"]) {
    const d = new JpegDecompressor();
    const good = windowSource(canon, 100);
    let bad = when === "initialize";
    const source = {
      fillSource() {
        if (!bad) {
          good.fillSource.call(this);
          return;
        }
        this.sourceByteArray = new ByteArray(size);
        this.sourceOffset = offset;
        this.sourceCapacity = capacity;
      },
    };
    if (when === "initialize") {
      assert.throws(() => d.initialize(source), message, when);
    } else {
      d.initialize(source);
      d.start();
      bad = true;
      assert.throws(() => d.read(new ByteArray(ROW * 68), -1), message, when);
      assert.throws(() => d.finish(), "Improper call to JPEG library in state 0", "the libjpeg object is gone");
    }
    d.initialize(windowSource(canon, 100));
    d.start();
    const pixels = new ByteArray(ROW * 68);
    d.read(pixels, -1);
    d.finish();
    d.close();
    assert.eq(firstDifference(pixels, canonImage.pixels), -1, "usable after a failure in " + when);
  }
});

test("a source that names no window has ended the stream", () => {
  const d = new JpegDecompressor();
  assert.throws(() => d.initialize({ fillSource() {}, sourceCapacity: 4, sourceOffset: 0 }), "Empty input file");
  assert.throws(() => d.initialize({ fillSource() {}, sourceCapacity: 4, sourceOffset: 0, sourceByteArray: {} }),
                "Empty input file");
  // A stream whose source stops answering part-way still decodes partially.
  let calls = 0;
  const half = slice(canon, 0, canon.length - 1500);
  d.initialize({
    fillSource() {
      calls++;
      if (calls > 1) delete this.sourceByteArray;
    },
    sourceByteArray: half, sourceOffset: 0, sourceCapacity: half.length,
  });
  d.start();
  const pixels = new ByteArray(ROW * 68);
  d.read(pixels, -1);
  d.finish();
  d.close();
  assert.deepEq(row({ width: 100, components: 3, pixels }, 0), row(canonImage, 0), "the rows that came are there");
  assert.eq(calls, 2, "one refill found the end");
});

test("skip_input_data passes over a long segment across many windows", () => {
  const bytes = withSegment(canon, 0xe2, 60000, new Uint8Array(60000).fill(0x33));
  const source = windowSource(bytes, 1000);
  const d = new JpegDecompressor();
  d.initialize(source);
  d.start();
  const pixels = new ByteArray(ROW * 68);
  d.read(pixels, -1);
  d.finish();
  d.close();
  assert.eq(firstDifference(pixels, canonImage.pixels), -1);
  assert.ok(source.fills <= Math.ceil(bytes.length / 1000) + 1, "each window is asked for once: " + source.fills);
});

test("a skip past the end of data stops at the end instead of looping", () => {
  const bytes = withSegment(slice(canon, 0, 2), 0xe2, 65000, new Uint8Array(100));
  const source = windowSource(bytes, 7);
  const d = new JpegDecompressor();
  assert.throws(() => d.initialize(source), "JPEG datastream contains no image");
  assert.ok(source.fills < 30, "fills: " + source.fills);
  d.close();
});

test("an exception from fillSource goes to the handler and decoding goes on", () => {
  const seen = [];
  const saved = core.exceptionHandler;
  core.exceptionHandler = (e) => seen.push(e);
  try {
    const source = windowSource(canon, 2000);
    const fill = source.fillSource;
    source.fillSource = function () {
      fill.call(this);
      if (this.fills === 2) throw new RangeError("from the source");
    };
    const d = new JpegDecompressor();
    d.initialize(source);
    d.start();
    const pixels = new ByteArray(ROW * 68);
    d.read(pixels, -1);
    d.finish();
    d.close();
    assert.eq(firstDifference(pixels, canonImage.pixels), -1);
  } finally {
    core.exceptionHandler = saved;
  }
  assert.eq(seen.length, 1);
  assert.ok(seen[0] instanceof RangeError && seen[0].message === "from the source");
});

test("calls on the decoder from its own callbacks are refused", () => {
  const d = new JpegDecompressor();
  const refused = [];
  const source = windowSource(canon, 500);
  const fill = source.fillSource;
  source.fillSource = function () {
    fill.call(this);
    if (this.fills === 3) {
      for (const call of [() => d.read(new ByteArray(ROW), 1), () => d.close(), () => d.finish(),
                          () => d.initialize(windowSource(gps, 10)), () => d.start(), () => d.setScale(1, 8)]) {
        try {
          call();
          refused.push("allowed");
        } catch (e) {
          refused.push(e.message);
        }
      }
    }
  };
  d.initialize(source);
  d.start();
  const pixels = new ByteArray(ROW * 68);
  d.read(pixels, -1);
  d.finish();
  d.close();
  assert.deepEq(refused, new Array(6).fill("JpegDecompressor called from one of its own callbacks"));
  assert.eq(firstDifference(pixels, canonImage.pixels), -1, "the decode was not disturbed");
});

test("one decoder decodes stream after stream, finished or not", () => {
  const d = new JpegDecompressor();
  d.initialize(windowSource(canon, 300));
  d.start();
  d.read(new ByteArray(ROW * 3), 3);
  // A new stream over an unfinished one.
  d.initialize(windowSource(gps, 5000));
  d.start();
  const pixels = new ByteArray(640 * 480 * 3);
  d.read(pixels, -1);
  d.finish();
  assert.eq(firstDifference(pixels, gpsImage.pixels), -1);
  // And after finish.
  d.initialize(windowSource(canon, 64));
  d.start();
  const again = new ByteArray(ROW * 68);
  d.read(again, -1);
  d.finish();
  d.close();
  assert.eq(firstDifference(again, canonImage.pixels), -1);
});

// Windows handed out as fresh arrays that only the decoder holds: the
// decoder must keep them (and its source) alive and follow them when a
// compacting collection moves objects.
test("the source and its window survive compacting collections", () => {
  let position = 0, pending = null;
  const d = new JpegDecompressor();
  d.initialize({
    fillSource() {
      const n = Math.min(777, canon.length - position);
      pending = slice(canon, position, position + n);
      this.sourceOffset = 0;
      this.sourceCapacity = n;
      position += n;
      core.gc(true);
    },
    get sourceByteArray() {
      const bytes = pending;
      pending = null;
      return bytes;
    },
  });
  core.gc(true);
  d.start();
  core.gc(true);
  const image = new ByteArray(ROW * 68);
  const strip = new ByteArray(ROW * 5);
  for (let y = 0; y < 68; y += 5) {
    d.read(strip, 5);
    new Uint8Array(image.buffer).set(new Uint8Array(strip.buffer, 0, ROW * Math.min(5, 68 - y)), y * ROW);
    core.gc(true);
  }
  d.finish();
  d.close();
  assert.eq(firstDifference(image, canonImage.pixels), -1);
  // Decoders dropped with live libjpeg objects: their finalizers destroy
  // them (the sanitizer build's leak check sees any that do not).
  for (let i = 0; i < 20; i++) {
    const dropped = new JpegDecompressor();
    dropped.initialize(windowSource(gps, 1 << 16));
    if (i % 2) dropped.start();
  }
  core.gc();
  assert.eq(decodeImage(canon, { window: 33 }).pixels.length, ROW * 68);
});
