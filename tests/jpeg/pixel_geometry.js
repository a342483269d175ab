// transform and resample of _native.jpeg through the launcher: the eight
// orientations on a small image, in place and into padded targets, the
// filters' worked examples, and every failed check with its message,
// leaving both pixmaps as they were.
_native.core.load("../js/harness.js");
const jpeg = _native.jpeg;
const ByteArray = _native.core.ByteArray;

function bytes(values) {
  const ba = new ByteArray(values.length);
  new Uint8Array(ba.buffer).set(values);
  return ba;
}
function list(ba) {
  return Array.from(new Uint8Array(ba.buffer));
}

test("registration: transform takes 5 arguments, resample 4 (the filter is optional)", () => {
  assert.eq(jpeg.transform.length, 5);
  assert.eq(jpeg.resample.length, 4);
});

// 1 2 3      pixels of 2 bytes: (1, 101) (2, 102) ...
// 4 5 6
const source = bytes([1, 101, 2, 102, 3, 103, 4, 104, 5, 105, 6, 106]);
const sourcePixmap = { width: 3, height: 2, bpp: 2 };
cases("transform: every orientation into a target with padded rows", [
  { op: 1, w: 3, order: [1, 2, 3, 4, 5, 6] },
  { op: 2, w: 3, order: [3, 2, 1, 6, 5, 4] },
  { op: 3, w: 3, order: [6, 5, 4, 3, 2, 1] },
  { op: 4, w: 3, order: [4, 5, 6, 1, 2, 3] },
  { op: 5, w: 2, order: [1, 4, 2, 5, 3, 6] },
  { op: 6, w: 2, order: [4, 1, 5, 2, 6, 3] },
  { op: 7, w: 2, order: [6, 3, 5, 2, 4, 1] },
  { op: 8, w: 2, order: [3, 6, 2, 5, 1, 4] },
], (row) => {
  const h = 6 / row.w, bpr = row.w * 2 + 1;
  const target = new ByteArray((h - 1) * bpr + row.w * 2);
  target.fill(0xEE);
  jpeg.transform(source, sourcePixmap, row.op, target, { width: row.w, height: h, bpp: 2, bpr });
  const expected = [];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < row.w; x++) {
      const v = row.order[y * row.w + x];
      expected.push(v, 100 + v);
    }
    if (y < h - 1) expected.push(0xEE);  // padding untouched
  }
  assert.deepEq(list(target), expected);
});

test("transform in place: flop, 180 and flip on the same byte array", () => {
  for (const [op, order] of [[2, [3, 2, 1, 6, 5, 4]], [3, [6, 5, 4, 3, 2, 1]], [4, [4, 5, 6, 1, 2, 3]]]) {
    const ba = bytes([1, 2, 3, 4, 5, 6]);
    const p = { width: 3, height: 2, bpp: 1 };
    jpeg.transform(ba, p, op, ba, p);
    assert.deepEq(list(ba), order, "op " + op);
  }
});

cases("transform: failed checks leave both pixmaps unchanged", [
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 9, t, { width: 3, height: 2, bpp: 1 }],
    message: "Invalid orientation (9, expected 1 to 8)" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 0, t, { width: 3, height: 2, bpp: 1 }],
    message: "Invalid orientation (0, expected 1 to 8)" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 6, t, { width: 3, height: 2, bpp: 1 }],
    message: "Invalid image sizes for transform 6 (3x2 => 3x2, expected 2x3)" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 2, t, { width: 2, height: 3, bpp: 1 }],
    message: "Invalid image sizes for transform 2 (3x2 => 2x3, expected 3x2)" },
  { args: (s, t) => [s, { width: 3, height: 1, bpp: 2 }, 1, t, { width: 3, height: 2, bpp: 1 }],
    message: "Component count per pixel differs (2 != 1)" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 1, t, { width: 3, height: 2, bpp: 1, bpr: 2 }],
    message: "Overlapping rows in the target pixmap (bpr 2 < 3)" },
  { args: (s) => [s, { width: 3, height: 2, bpp: 1 }, 6, s, { width: 2, height: 3, bpp: 1 }],
    message: "Transform 6 cannot work in place (it swaps width and height)" },
  { args: (s) => [s, { width: 2, height: 2, bpp: 1, bpr: 3 }, 2, s, { width: 2, height: 2, bpp: 1 }],
    message: "Transform 2 cannot work in place (source and target layouts differ)" },
  { args: (s, t) => [s, { width: 3, height: 3, bpp: 1 }, 1, t, { width: 3, height: 3, bpp: 1 }],
    message: "byte array range out of bounds (offset 0, count 9, size 6)" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 1, t, { width: 3, height: 2, bpp: 3 }],
    message: "byte array range out of bounds (offset 0, count 18, size 12)" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 1, null, { width: 3, height: 2, bpp: 1 }],
    message: "invalid null byte array" },
  { args: (s, t) => [s, { width: 3, height: 2, bpp: 1 }, 1, t], message: "Invalid arguments" },
], (row) => {
  const s = bytes([1, 2, 3, 4, 5, 6]), t = new ByteArray(12);
  t.fill(7);
  assert.throws(() => jpeg.transform(...row.args(s, t)), row.message);
  assert.deepEq(list(s), [1, 2, 3, 4, 5, 6]);
  assert.deepEq(list(t), new Array(12).fill(7));
});

test("transform: a pixmap without pixels succeeds and writes nothing", () => {
  const t = bytes([5]);
  jpeg.transform(new ByteArray(0), { width: 0, height: 4 }, 6, t, { width: 4, height: 0 });
  assert.deepEq(list(t), [5]);
});

cases("resample: worked examples of the filters", [
  // Halving averages pairs, rounded half up.
  { from: [10, 20, 30, 41], to: 2, filter: "area", expected: [15, 36] },
  // A third of the middle pixel goes to each side.
  { from: [0, 90, 180], to: 2, filter: "area", expected: [30, 150] },
  { from: [0, 100], to: 4, filter: "bilinear", expected: [0, 25, 75, 100] },
  { from: [7, 7, 7, 7, 7], to: 3, filter: "mitchell", expected: [7, 7, 7] },
  { from: [200, 200, 200], to: 7, filter: undefined, expected: new Array(7).fill(200) },  // lanczos3
  // Same size: copied whatever the filter.
  { from: [1, 250, 3], to: 3, filter: "mitchell", expected: [1, 250, 3] },
], (row) => {
  const target = new ByteArray(row.to);
  const args = [bytes(row.from), { width: row.from.length, height: 1, bpp: 1 }, target,
                { width: row.to, height: 1, bpp: 1 }];
  if (row.filter !== undefined) args.push(row.filter);
  jpeg.resample(...args);
  assert.deepEq(list(target), row.expected);
});

test("resample: Lanczos rings at a step, clamped, and keeps the row padding", () => {
  const from = bytes([0, 0, 0, 0, 255, 255, 255, 255]);
  const target = new ByteArray(17 + 16);
  target.fill(0xAB);
  jpeg.resample(from, { width: 8, height: 1, bpp: 1 }, target, { width: 16, height: 2, bpp: 1, bpr: 17 });
  const out = list(target);
  assert.eq(out[16], 0xAB, "padding");
  assert.deepEq(out.slice(0, 16), out.slice(17), "both rows alike");
  assert.eq(out[0], 0);
  assert.eq(out[15], 255);
  // The lobes ripple on both sides of the step.
  assert.ok(out.slice(0, 7).some((b) => b > 0) && out.slice(9, 16).some((b) => b < 255), String(out));
});

cases("resample: failed checks leave the target unchanged", [
  { args: (s, t) => [s, { width: 4, height: 1, bpp: 1 }, t, { width: 2, height: 1, bpp: 1 }, "cubic"],
    message: "Unknown filter \"cubic\" (use lanczos3, mitchell, bilinear or area)" },
  { args: (s, t) => [s, { width: 2, height: 1, bpp: 2 }, t, { width: 2, height: 1, bpp: 1 }],
    message: "Component count per pixel differs (2 != 1)" },
  { args: (s, t) => [s, { width: 0, height: 1, bpp: 1 }, t, { width: 2, height: 1, bpp: 1 }],
    message: "Invalid image sizes for resampling (0x1 => 2x1)" },
  { args: (s, t) => [s, { width: 4, height: 1, bpp: 1 }, t, { width: 2, height: 2, bpp: 1, bpr: 1 }],
    message: "Overlapping rows in the target pixmap (bpr 1 < 2)" },
  { args: (s) => [s, { width: 4, height: 1, bpp: 1 }, s, { width: 2, height: 1, bpp: 1 }],
    message: "Resampling needs a target apart from its source" },
  { args: (s, t) => [s, { width: 4, height: 1, bpp: 1 }, t, { width: 9, height: 1, bpp: 1 }],
    message: "byte array range out of bounds (offset 0, count 9, size 8)" },
  { args: (s, t) => [s, { width: 4, height: 1, bpp: 1 }, t], message: "Invalid arguments" },
  { args: (s, t) => [s, { width: 4, height: 1, bpp: 1 }, {}, { width: 2, height: 1, bpp: 1 }],
    message: "invalid null byte array" },
], (row) => {
  const s = bytes([1, 2, 3, 4]), t = new ByteArray(8);
  t.fill(7);
  assert.throws(() => jpeg.resample(...row.args(s, t)), row.message);
  assert.deepEq(list(s), [1, 2, 3, 4]);
  assert.deepEq(list(t), new Array(8).fill(7));
});

test("resample: an RGB photo-like image shrinks and grows back close to itself", () => {
  const w = 64, h = 48, img = new ByteArray(w * h * 3), v = new Uint8Array(img.buffer);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      for (let c = 0; c < 3; c++) v[(y * w + x) * 3 + c] = 128 + 100 * Math.sin(x / 9 + c) * Math.cos(y / 7);
  const small = new ByteArray(32 * 24 * 3), back = new ByteArray(w * h * 3);
  jpeg.resample(img, { width: w, height: h }, small, { width: 32, height: 24 }, "lanczos3");
  jpeg.resample(small, { width: 32, height: 24 }, back, { width: w, height: h }, "lanczos3");
  const b = new Uint8Array(back.buffer);
  let sum = 0;
  for (let i = 0; i < v.length; i++) sum += Math.abs(v[i] - b[i]);
  assert.ok(sum / v.length < 2.5, "mean difference " + (sum / v.length).toFixed(2));
});
