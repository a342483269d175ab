// JpegCompression through the real launcher: the destination window
// protocol, strips, markers, qualities and colour spaces, argument and state
// errors, libjpeg errors that the script can catch, re-entrant calls and GC
// safety. Streams are judged by decoding them back.
_native.core.load("../js/harness.js");
_native.core.load("codec.lib.js");

const core = _native.core;
const JpegCompression = jpeg.JpegCompression;
const W = 64, H = 48;
const image = testImage(W, H);
const rgb = { width: W, height: H, bpp: 3, components: 3, colorSpace: jpeg.COLOR_SPACE_RGB };
const reference = encodeImage(image, rgb, 75);

function sameStream(a, b, what) {
  assert.eq(firstDifference(a, b), -1, what);
}

// Rows [first, first + count) of a packed pixmap, with `pad` extra bytes of
// `padValue` after each row.
function rows(pixels, width, first, count, pad, padValue) {
  const rowBytes = width * 3;
  const out = new ByteArray((rowBytes + (pad || 0)) * count);
  const o = new Uint8Array(out.buffer), p = new Uint8Array(pixels.buffer);
  if (pad) o.fill(padValue);
  for (let i = 0; i < count; i++)
    o.set(p.subarray((first + i) * rowBytes, (first + i + 1) * rowBytes), i * (rowBytes + (pad || 0)));
  return out;
}

function started(pixmap, window, quality) {
  const e = new JpegCompression();
  const dest = collectingDestination(window || 4096);
  e.start(dest, pixmap || rgb, quality);
  return { e, dest };
}

test("the class registers its methods with their declared arities", () => {
  const proto = JpegCompression.prototype;
  const seen = {};
  for (const name of Object.keys(proto)) seen[name] = proto[name].length;
  assert.deepEq(seen, { close: 0, start: 6, write: 2, writeMarker: 4, finish: 0 });
});

test("initDestination comes first, the header is in the window after start, termDestination last", () => {
  const log = [];
  const e = new JpegCompression();
  const dest = collectingDestination(100, log);
  e.start(dest, rgb);
  assert.deepEq(log, ["initDestination"]);
  const first = new Uint8Array(dest.destinationByteArray.buffer);
  assert.deepEq([first[0], first[1], first[2]], [0xff, 0xd8, 0xff], "SOI and the next marker");
  e.write(image, -1);
  e.finish();
  e.close();
  assert.eq(log[log.length - 1], "termDestination");
  assert.ok(log.slice(1, -1).every((c) => c === "flushDestination"));
  const stream = dest.stream();
  assert.eq(dest.flushes, Math.floor((stream.length - 1) / 100), "every flushed window was full");
  assert.eq(dest.termCount, stream.length - dest.flushes * 100, "termDestination counts the last window");
  sameStream(stream, reference, "the window size does not change the stream");
});

test("a stream that fits the first window needs no flush", () => {
  const { e, dest } = started(rgb, 1 << 20);
  e.write(image, -1);
  e.finish();
  e.close();
  assert.eq(dest.flushes, 0);
  assert.eq(dest.termCount, reference.length);
  sameStream(dest.stream(), reference);
});

test("windows can move through one large array", () => {
  const big = new ByteArray(1 << 16);
  let flushed = 0;
  const dest = {
    initDestination() {
      this.destinationByteArray = big;
      this.destinationOffset = 0;
      this.destinationCapacity = 50;
    },
    flushDestination() {
      flushed += 50;
      this.destinationOffset = flushed;
    },
    termDestination(count) {
      this.total = flushed + count;
    },
  };
  const e = new JpegCompression();
  e.start(dest, rgb);
  e.write(image, -1);
  e.finish();
  e.close();
  sameStream(slice(big, 0, dest.total), reference);
});

test("the image comes back from the stream within the expected error", () => {
  for (const [quality, maxError, meanError] of [[95, 4, 0.4], [75, 10, 1]]) {
    const stream = encodeImage(image, rgb, quality);
    const back = decodeImage(stream);
    assert.deepEq([back.width, back.height, back.components], [W, H, 3]);
    const a = new Uint8Array(image.buffer), b = new Uint8Array(back.pixels.buffer);
    let max = 0, sum = 0;
    for (let i = 0; i < a.length; i++) {
      const d = Math.abs(a[i] - b[i]);
      sum += d;
      if (d > max) max = d;
    }
    assert.ok(max <= maxError && sum / a.length <= meanError,
              "quality " + quality + ": max error " + max + ", mean " + sum / a.length);
  }
});

test("quality defaults to 75 and changes the stream", () => {
  const implicit = started(rgb);
  implicit.e.write(image, -1);
  implicit.e.finish();
  const asUndefined = started(rgb, 4096, undefined);
  asUndefined.e.write(image, -1);
  asUndefined.e.finish();
  sameStream(implicit.dest.stream(), reference);
  sameStream(asUndefined.dest.stream(), reference);
  const low = encodeImage(image, rgb, 10);
  assert.ok(low.length < reference.length, low.length + " < " + reference.length);
  // Out of range qualities are libjpeg's 1 and 100.
  sameStream(encodeImage(image, rgb, -40), encodeImage(image, rgb, 1));
  sameStream(encodeImage(image, rgb, 1000), encodeImage(image, rgb, 100));
});

test("the stream keeps the rows' colour space", () => {
  const asRgb = decodeImage(reference);
  const d = new jpeg.JpegDecompressor();
  d.initialize(windowSource(reference, 65536));
  assert.eq(d.getColorSpace(true), jpeg.COLOR_SPACE_RGB, "RGB rows, RGB stream");
  d.close();
  const gray = new ByteArray(W * H);
  new Uint8Array(gray.buffer).set(new Uint8Array(image.buffer).subarray(0, W * H));
  const grayStream = encodeImage(gray, { width: W, height: H, bpp: 1, components: 1,
                                         colorSpace: jpeg.COLOR_SPACE_GRAYSCALE }, 90);
  const back = decodeImage(grayStream);
  assert.deepEq([back.components, back.colorSpace], [1, jpeg.COLOR_SPACE_GRAYSCALE]);
  assert.eq(asRgb.components, 3);
});

test("two strips of 8 rows, each in its own array, equal one write of 16", () => {
  const pixmap = { width: W, height: 16, bpp: 3, components: 3, colorSpace: jpeg.COLOR_SPACE_RGB };
  const whole = encodeImage(rows(image, W, 0, 16), pixmap, 80);
  const { e, dest } = started(pixmap, 333, 80);
  e.write(rows(image, W, 0, 8), 8);
  e.write(rows(image, W, 8, 8), 8);
  e.finish();
  e.close();
  sameStream(dest.stream(), whole);
});

// Each plan is the line counts of successive writes, every one from the
// start of an array holding the rows that remain.
cases("write counts rows on from where the last write stopped", [
  [0, -1],
  [10, 0, 10, -1],
  [1000],
  [-1, 5, -1],
  [47, 1, 1],
], (plan) => {
  const { e, dest } = started(rgb);
  let next = 0;
  for (const lines of plan) {
    const n = lines < 0 ? H - next : Math.min(lines, H - next);
    e.write(rows(image, W, next, H - next), lines);
    next += n;
  }
  e.finish();
  e.close();
  sameStream(dest.stream(), reference);
});

test("padding between rows (bpr) is skipped", () => {
  const padded = rows(image, W, 0, H, 7, 0x99);
  sameStream(encodeImage(padded, Object.assign({}, rgb, { bpr: W * 3 + 7 }), 75), reference);
});

test("write needs (rows - 1) * bpr + width * components bytes, and touches nothing when short", () => {
  const pixmap = Object.assign({}, rgb, { bpr: W * 3 + 7 });
  const need = (W * 3 + 7) * 3 + W * 3;
  const { e, dest } = started(pixmap);
  assert.throws(() => e.write(new ByteArray(need - 1), 4),
                "byte array range out of bounds (offset 0, count " + need + ", size " + (need - 1) + ")");
  const padded = rows(image, W, 0, H, 7, 0);
  e.write(padded, -1);
  e.finish();
  e.close();
  sameStream(dest.stream(), encodeImage(padded, pixmap, 75), "no row was taken by the failed write");
  // A negative bpr would read before the array's first byte.
  const back = started({ width: 4, height: 3, bpp: -3, components: 3, colorSpace: jpeg.COLOR_SPACE_RGB });
  assert.throws(() => back.e.write(new ByteArray(100), 3), /^byte array range out of bounds \(offset -/);
  back.e.close();
});

test("a marker written between start and the first row follows the header", () => {
  const data = ByteArray.fromString("..kiv marker text..", "binary");
  const { e, dest } = started(rgb);
  e.writeMarker(0xfe, data, 2, 15);
  e.writeMarker(0xe9, data, 0, 0);
  e.write(image, -1);
  e.finish();
  e.close();
  const stream = dest.stream();
  const segments = markerSegments(stream);
  const codes = segments.map((s) => s.code);
  const com = codes.indexOf(0xfe);
  assert.ok(com > 0, "after the header's own segment: " + JSON.stringify(codes));
  assert.eq(codes[com + 1], 0xe9);
  assert.ok(codes.indexOf(0xdb) > com + 1 && codes.indexOf(0xc0) > com + 1, "before the tables and the frame");
  const at = segments[com].offset;
  assert.eq(segments[com].length, 17);
  assert.eq(stream.toString("binary", at + 4, 15), "kiv marker text");
  assert.eq(segments[com + 1].length, 2);
  // The stream still decodes to the same image.
  assert.eq(firstDifference(decodeImage(stream).pixels, decodeImage(reference).pixels), -1);
});

cases("writeMarker errors", [
  [(e) => e.writeMarker(0xfe, new ByteArray(4), 0), "invalid arguments"],
  [(e) => e.writeMarker(0xfe, new ByteArray(4), 0, Symbol()), "invalid arguments"],
  [(e) => e.writeMarker(0xfe, null, 0, 0), "cannot get private"],
  [(e) => e.writeMarker(0xfe, [1, 2], 0, 2), "invalid null byte array"],
  [(e) => e.writeMarker(0xfe, new ByteArray(4), 2, 3), "byte array range out of bounds (offset 2, count 3, size 4)"],
  [(e) => e.writeMarker(0xfe, new ByteArray(4), -1, 1), "byte array range out of bounds (offset 4294967295, count 1, size 4)"],
  [(e) => e.writeMarker(0xfe, new ByteArray(65534), 0, 65534), "Bogus marker length"],
  [(e) => { e.write(image, 1); e.writeMarker(0xfe, new ByteArray(4), 0, 4); }, "Improper call to JPEG library in state 101"],
], ([call, message]) => {
  const { e } = started(rgb);
  assert.throws(() => call(e), message);
  // Fresh start on the same object.
  const dest = collectingDestination(4096);
  e.start(dest, rgb);
  e.write(image, -1);
  e.finish();
  e.close();
  sameStream(dest.stream(), reference);
});

cases("argument errors", [
  [(e) => e.start(), "Invalid arguments"],
  [(e) => e.start(collectingDestination(10)), "Invalid arguments"],
  [(e) => e.start(null, rgb), "Invalid arguments"],
  [(e) => e.start(collectingDestination(10), null), "Invalid arguments"],
  [(e) => e.start(collectingDestination(10), rgb, Symbol()), "Invalid arguments"],
  [(e) => e.write(image), "invalid argument count (found 1, expected 2)"],
  [(e) => e.write(image, 1, 1), "invalid argument count (found 3, expected 2)"],
  [(e) => e.write(null, 1), "cannot get private"],
  [(e) => e.write({}, 1), "invalid null byte array"],
  [(e) => e.write(image, Symbol()), "invalid arguments"],
], ([call, message]) => {
  const { e, dest } = started(rgb);
  assert.throws(() => call(e), message);
  e.write(image, -1);
  e.finish();
  e.close();
  sameStream(dest.stream(), reference, "the encoder was not disturbed");
});

cases("a closed encoder or the prototype has no record", ["start", "write", "writeMarker", "finish"], (name) => {
  const { e } = started(rgb);
  e.close();
  const args = [collectingDestination(10), rgb, 75, 1];
  assert.throws(() => e[name](...args), "cannot get private");
  assert.throws(() => JpegCompression.prototype[name](...args), "cannot get private");
});

// Parameters libjpeg refuses, calls out of order and missing rows: each is
// a catchable error and the same object encodes an image afterwards.
cases("libjpeg errors are catchable and leave the encoder usable", [
  [(e) => e.start(collectingDestination(64), Object.assign({}, rgb, { width: 0 })), "Empty JPEG image (DNL not supported)"],
  [(e) => e.start(collectingDestination(64), Object.assign({}, rgb, { components: 4 })), "Bogus input colorspace"],
  [(e) => e.start(collectingDestination(64), Object.assign({}, rgb, { colorSpace: 17 })), "Bogus input colorspace"],
  [(e) => e.start(collectingDestination(64), Object.assign({}, rgb, { colorSpace: 65536 })), "Bogus input colorspace"],
  [(e) => e.start(collectingDestination(64), Object.assign({}, rgb, { colorSpace: -1 })), "Bogus input colorspace"],
  [(e) => e.start(collectingDestination(64), { width: 4, height: 4, components: 3, colorSpace: 7 }), "Bogus JPEG colorspace"],
  [(e) => e.finish(), "Improper call to JPEG library in state 0"],
  [(e) => e.writeMarker(0xfe, new ByteArray(1), 0, 1), "Improper call to JPEG library in state 0"],
  [(e) => { e.start(collectingDestination(64), rgb); e.write(image, 10); e.finish(); }, "Application transferred too few scanlines"],
], ([call, message]) => {
  const e = new JpegCompression();
  assert.throws(() => call(e), message);
  assert.throws(() => e.finish(), "Improper call to JPEG library in state 0", "the libjpeg object is gone");
  const dest = collectingDestination(4096);
  e.start(dest, rgb);
  e.write(image, -1);
  e.finish();
  e.close();
  sameStream(dest.stream(), reference);
});

cases("a destination window must hold a byte and lie inside its array", [
  [{ destinationByteArray: new ByteArray(8), destinationOffset: 0, destinationCapacity: 0 }, "empty destination window"],
  [{ destinationByteArray: new ByteArray(8), destinationOffset: 4, destinationCapacity: 5 },
   "destination window out of bounds (offset 4, capacity 5, size 8)"],
  [{ destinationByteArray: new ByteArray(8), destinationOffset: -1, destinationCapacity: 2 },
   "destination window out of bounds (offset -1, capacity 2, size 8)"],
  [{ destinationByteArray: new ByteArray(8), destinationOffset: 0, destinationCapacity: -8 },
   "destination window out of bounds (offset 0, capacity -8, size 8)"],
  [{ destinationOffset: 0, destinationCapacity: 8 }, "missing destination window"],
  [{ destinationByteArray: "bytes", destinationOffset: 0, destinationCapacity: 8 }, "missing destination window"],
  [{ destinationByteArray: new ByteArray(8), destinationOffset: 0 }, "missing destination window"],
], ([window, message]) => {
  for (const when of ["initDestination", "flushDestination"]) {
    const e = new JpegCompression();
    const dest = collectingDestination(16);
    const real = dest[when];
    const spare = new ByteArray(16);
    dest[when] = function () {
      real.call(this);
      for (const key of ["destinationByteArray", "destinationOffset", "destinationCapacity"]) delete this[key];
      Object.assign(this, window);
    };
    assert.throws(() => {
      e.start(dest, rgb);
      e.write(image, -1);
      e.finish();
    }, message, when);
    if (when === "initDestination") assert.eq(dest.stream().length, 0, "nothing was written");
    e.close();
    assert.eq(spare.length, 16);
  }
});

test("an exception from a destination callback goes to the handler and encoding goes on", () => {
  const seen = [];
  const saved = core.exceptionHandler;
  core.exceptionHandler = (e) => seen.push(e);
  let stream;
  try {
    const { e, dest } = started(rgb, 200);
    const flush = dest.flushDestination;
    dest.flushDestination = function () {
      flush.call(this);
      if (this.flushes === 2) throw "thrown string";
    };
    e.write(image, -1);
    e.finish();
    e.close();
    stream = dest.stream();
  } finally {
    core.exceptionHandler = saved;
  }
  assert.deepEq(seen, ["thrown string"]);
  sameStream(stream, reference);
});

test("calls on the encoder from its own callbacks are refused", () => {
  const e = new JpegCompression();
  const refused = [];
  const dest = collectingDestination(300);
  const flush = dest.flushDestination;
  dest.flushDestination = function () {
    flush.call(this);
    if (this.flushes === 1) {
      for (const call of [() => e.write(image, 1), () => e.close(), () => e.finish(),
                          () => e.start(collectingDestination(10), rgb), () => e.writeMarker(0xfe, image, 0, 1)]) {
        try {
          call();
          refused.push("allowed");
        } catch (err) {
          refused.push(err.message);
        }
      }
    }
  };
  e.start(dest, rgb);
  e.write(image, -1);
  e.finish();
  e.close();
  assert.deepEq(refused, new Array(5).fill("JpegCompression called from one of its own callbacks"));
  sameStream(dest.stream(), reference, "the encode was not disturbed");
});

test("one encoder encodes image after image, finished or not", () => {
  const e = new JpegCompression();
  e.start(collectingDestination(100), rgb);
  e.write(image, 5);
  // A new image over an unfinished one.
  let dest = collectingDestination(1000);
  e.start(dest, rgb);
  e.write(image, -1);
  e.finish();
  sameStream(dest.stream(), reference);
  dest = collectingDestination(7);
  e.start(dest, rgb, 30);
  e.write(image, -1);
  e.finish();
  e.close();
  sameStream(dest.stream(), encodeImage(image, rgb, 30));
});

// Windows handed out as fresh arrays that the script drops at once: while
// libjpeg keeps writing into one between calls, only the encoder holds it,
// and it must keep it (and its destination) alive and follow them when a
// compacting collection moves objects. The sanitizer build sees any write
// into a freed array; the window sizes must add up to the stream's length.
test("the destination and its window survive compacting collections", () => {
  let fresh = null, flushes = 0, last = -1;
  const e = new JpegCompression();
  e.start({
    initDestination() {
      fresh = new ByteArray(150);
      this.destinationOffset = 0;
      this.destinationCapacity = 150;
    },
    flushDestination() {
      flushes++;
      this.initDestination();
      core.gc(true);
    },
    termDestination(count) {
      last = count;
    },
    get destinationByteArray() {
      const bytes = fresh;
      fresh = null;
      return bytes;
    },
  }, rgb);
  core.gc(true);
  for (let y = 0; y < H; y += 6) {
    e.write(rows(image, W, y, 6), 6);
    core.gc(true);
  }
  e.finish();
  e.close();
  assert.eq(flushes * 150 + last, reference.length);
  // Encoders dropped with live libjpeg objects: their finalizers destroy them.
  for (let i = 0; i < 20; i++) {
    const dropped = new JpegCompression();
    dropped.start(collectingDestination(64), rgb);
    if (i % 2) dropped.write(image, 7);
  }
  core.gc();
  sameStream(encodeImage(image, rgb, 75, 33), reference);
});
