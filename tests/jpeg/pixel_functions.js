// _native.jpeg pixel functions through the launcher: registration, pixmap
// descriptions, the worked examples, and every reported failure with its
// message, leaving the pixels as they were.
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
function filledArray(n, value) {
  return new Array(n).fill(value);
}

test("registration: five functions with their arities, six colour spaces, two codecs", () => {
  const arities = { componentMatrix: 4, componentSwap: 3, subsampleBilinear: 4, convolve: 3, merge: 4 };
  for (const name in arities) {
    assert.eq(typeof jpeg[name], "function", name);
    assert.eq(jpeg[name].length, arities[name], name + ".length");
  }
  ["UNKNOWN", "GRAYSCALE", "RGB", "YCbCr", "CMYK", "YCCK"].forEach((name, value) =>
    assert.eq(jpeg["COLOR_SPACE_" + name], value, name));
  assert.eq(typeof jpeg.JpegCompression, "function");
  assert.eq(typeof jpeg.JpegDecompressor, "function");
});

// The span a description claims shows in the range check: rows of bpr bytes,
// the last one bpp x width.
cases("descriptions: defaults and row sizes", [
  { desc: { width: 4, height: 2 }, span: 24 },               // bpp 3, bpr 12
  { desc: { width: 4, height: 2, bpr: -5 }, span: 24 },      // negative: packed
  { desc: { width: 4, height: 2, bpr: 13 }, span: 25 },
  { desc: { width: 4, height: 2, bpp: 4 }, span: 32 },
  { desc: { width: 4, height: 3, bpp: 1, bpr: null }, span: 4 },  // null converts to 0
  { desc: { width: "4", height: 2.9, bpp: 1 }, span: 8 },    // ECMA conversions
  { desc: { width: 4, height: 2, components: 1, colorSpace: 1 }, span: 24 },
], (row) => {
  const message = "byte array range out of bounds (offset 0, count " + row.span + ", size " + (row.span - 1) + ")";
  assert.throws(() => jpeg.componentSwap(new ByteArray(row.span - 1), row.desc, [0, 0, 0, 0]), message);
  const ba = new ByteArray(row.span);
  ba.fill(9);
  jpeg.componentSwap(ba, row.desc, [0, 0, 0, 0]);
  assert.deepEq(list(ba), filledArray(row.span, 9));
});

test("componentSwap permutes, repeats and leaves row padding alone", () => {
  const rgb = [1, 2, 3, 4, 5, 6, 77, 7, 8, 9, 10, 11, 12, 88];
  const desc = { width: 2, height: 2, bpr: 7 };
  const table = [
    { indexes: [2, 1, 0], expected: [3, 2, 1, 6, 5, 4, 77, 9, 8, 7, 12, 11, 10, 88] },
    { indexes: [0, 0, 0], expected: [1, 1, 1, 4, 4, 4, 77, 7, 7, 7, 10, 10, 10, 88] },
    { indexes: [2, 1, 0, 7], expected: [3, 2, 1, 6, 5, 4, 77, 9, 8, 7, 12, 11, 10, 88] },  // extra index unused
    { indexes: [1.6, "0", 0.4], expected: [3, 1, 1, 6, 4, 4, 77, 9, 7, 7, 12, 10, 10, 88] },  // rounded
  ];
  for (const row of table) {
    const ba = bytes(rgb);
    jpeg.componentSwap(ba, desc, row.indexes);
    assert.deepEq(list(ba), row.expected, JSON.stringify(row.indexes));
  }
});

test("merge gives the difference centred on 127", () => {
  const a = bytes([0, 255, 100, 30, 200, 7]);
  jpeg.merge(a, { width: 2, height: 1 }, bytes([255, 0, 90, 60, 200, 7]), { width: 2, height: 1 });
  assert.deepEq(list(a), [0, 255, 137, 97, 127, 127]);
  const self = bytes([3, 99, 250, 0, 1, 255]);
  jpeg.merge(self, { width: 2, height: 1 }, self, { width: 2, height: 1 });
  assert.deepEq(list(self), filledArray(6, 127));
  // The second description is read but the first one's layout serves both.
  const b = bytes([10, 10, 10, 10, 10, 10]);
  jpeg.merge(b, { width: 2, height: 1 }, bytes([0, 1, 2, 3, 4, 5]), { height: 9 });
  assert.deepEq(list(b), [137, 136, 135, 134, 133, 132]);
});

test("componentMatrix: identity, offsets, clamping, truncation and NaN", () => {
  const identity = [1, 0, 0, 0, 1, 0, 0, 0, 1];
  const zero = filledArray(9, 0);
  const table = [
    { matrix: identity, delta: [0, 0, 0], expected: [1, 2, 3, 250, 128, 0] },
    { matrix: zero, delta: [300, -5, 0.9], expected: [255, 0, 0, 255, 0, 0] },
    { matrix: zero, delta: [254.99, 255, -0.01], expected: [254, 255, 0, 254, 255, 0] },
    { matrix: ["abc", 0, 0, 0, 1, 0, 0, 0, 1], delta: [0, 0, 0], expected: [0, 2, 3, 0, 128, 0] },
    { matrix: [0, 1, 0, 0, 0, 1, 1, 0, 0], delta: [0, 0, 0, 99], expected: [2, 3, 1, 128, 0, 250] },
  ];
  for (const row of table) {
    const ba = bytes([1, 2, 3, 250, 128, 0]);
    jpeg.componentMatrix(ba, { width: 2, height: 1 }, row.matrix, row.delta);
    assert.deepEq(list(ba), row.expected, JSON.stringify(row));
  }
});

test("subsampleBilinear: the worked examples", () => {
  const g = (w, h) => ({ width: w, height: h, bpp: 1 });
  for (const [value, expected] of [[200, 200], [255, 254]]) {
    const src = new ByteArray(9);
    src.fill(value);
    const dst = new ByteArray(4);
    jpeg.subsampleBilinear(src, g(3, 3), dst, g(2, 2));
    assert.deepEq(list(dst), filledArray(4, expected), "uniform " + value);
  }
  const src = bytes([0, 1, 10, 20, 3, 7, 30, 41, 100, 100, 5, 6, 101, 102, 7, 9]);
  const dst = bytes([1, 1, 0xee, 1, 1]);  // padded destination rows
  jpeg.subsampleBilinear(src, g(4, 4), dst, { width: 2, height: 2, bpp: 1, bpr: 3 });
  assert.deepEq(list(dst), [2, 25, 0xee, 100, 6]);
});

test("convolve: the worked examples", () => {
  const g = { width: 3, height: 3, bpp: 1 };
  const ones = bytes([10, 20, 30, 40, 50, 60, 70, 80, 90]);
  jpeg.convolve(ones, g, filledArray(9, 1));
  assert.deepEq(list(ones), [30, 35, 40, 45, 50, 55, 60, 65, 70]);

  const flat = new ByteArray(16);
  flat.fill(50);
  jpeg.convolve(flat, { width: 4, height: 4, bpp: 1 }, [0, 1, 0, 1, -4, 1, 0, 1, 0]);
  assert.deepEq(list(flat), [50, 50, 50, 50, 50, 255, 255, 50, 50, 255, 255, 50, 50, 50, 50, 50]);

  const row = bytes([0, 30, 60, 90]);
  jpeg.convolve(row, { width: 4, height: 1, bpp: 1 }, filledArray(9, 1));
  assert.deepEq(list(row), [15, 30, 60, 75]);
});

test("convolve: kernel sizes, anchors and optional arguments", () => {
  const g = { width: 4, height: 2, bpp: 1 };
  const image = [10, 20, 30, 40, 50, 60, 70, 80];
  const run = (...rest) => {
    const ba = bytes(image);
    jpeg.convolve(ba, g, ...rest);
    return list(ba);
  };
  const eight = filledArray(8, 1);
  assert.throws(() => run(eight), "Invalid kernel argument");       // 2 x 2 != 8
  // 4 x 2 anchored at (2, 1): each pixel averages what of columns x - 2 .. x + 1
  // and rows y - 1 .. y lies inside.
  assert.deepEq(run(eight, 0, 0, 4, 2), [15, 20, 25, 30, 35, 40, 45, 50]);
  const box = filledArray(9, 1);
  const plain = run(box);
  assert.deepEq(run(box, undefined, undefined), plain, "trailing undefined");
  assert.deepEq(run(box, -1, -1, 9), plain, "a width alone resets both sizes");
  assert.deepEq(run(box, 0, 0, 3, 3, 1, 1), plain, "the default anchor");
  // Anchored at the top-left corner, every pixel averages itself and what
  // lies right of and below it.
  assert.deepEq(run(box, 0, 0, 3, 3, 0, 0), [40, 50, 55, 60, 60, 70, 75, 80]);
});

test("convolve filters only the chosen components", () => {
  const rgb = [];
  for (let i = 0; i < 27; i++) rgb.push((i * 37) % 256);
  const ba = bytes(rgb);
  jpeg.convolve(ba, { width: 3, height: 3 }, filledArray(9, 1), 1, 1);
  const out = list(ba);
  for (let i = 0; i < 27; i++) if (i % 3 !== 1) assert.eq(out[i], rgb[i], "byte " + i);
  // centre green: the mean of all nine greens
  let sum = 0;
  for (let i = 1; i < 27; i += 3) sum += rgb[i];
  assert.eq(out[13], Math.trunc(sum / 9));
});

test("a pixmap without pixels returns at once, however many rows or columns it claims", () => {
  const ba = bytes([5, 6, 7]);
  const t0 = Date.now();
  for (const desc of [{ width: 0, height: 0x7fffffff, bpr: 0 }, { width: 0x7fffffff, height: 0, bpp: 1 }]) {
    jpeg.convolve(ba, desc, [1, 2, 1, 2, 4, 2, 1, 2, 1]);
    jpeg.componentMatrix(ba, desc, filledArray(9, 0), [255, 255, 255]);
    jpeg.componentSwap(ba, desc, [2, 1, 0]);
    jpeg.merge(ba, desc, ba, desc);
  }
  // Walking 2^31 empty rows takes about half a minute.
  assert.ok(Date.now() - t0 < 2000, "took " + (Date.now() - t0) + " ms");
  assert.deepEq(list(ba), [5, 6, 7]);
});

cases("a bpp at the ends of 32 bits is refused by the layout check", [-0x80000000, 0x7fffffff], (bpp) => {
  const ba = bytes([5, 6, 7]);
  assert.throws(() => jpeg.convolve(ba, { width: 1, height: 1, bpp, bpr: 3 }, [1]), /invalid pixmap layout|out of bounds/);
  assert.deepEq(list(ba), [5, 6, 7]);
});

test("an empty pixmap touches nothing and succeeds", () => {
  const ba = bytes([5, 6, 7]);
  for (const desc of [{ width: 0, height: 5 }, { width: 5, height: 0 }]) {
    jpeg.componentSwap(ba, desc, [2, 1, 0]);
    jpeg.componentMatrix(ba, desc, filledArray(9, 0), [255, 255, 255]);
    jpeg.merge(ba, desc, ba, desc);
    jpeg.convolve(ba, desc, [1, 2, 1, 2, 4, 2, 1, 2, 1]);
  }
  assert.deepEq(list(ba), [5, 6, 7]);
});

// Each call must fail with exactly this message and leave every byte as it was.
const rgb2x2 = () => bytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
const d2 = { width: 2, height: 2 };
cases("failures are reported before any byte changes", [
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2), "Invalid arguments"],
  ["componentSwap", (ba) => jpeg.componentSwap({}, d2, [0, 1, 2]), "invalid null byte array"],
  ["componentSwap", (ba) => jpeg.componentSwap(null, d2, [0, 1, 2]), "invalid null byte array"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2, [2, undefined, 0]), "Invalid indexes argument"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2, [2, 1, 0, "x"]), "Invalid indexes argument"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2, [2, 1]), "Too few indexes (found 2, expected 3)"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2, null), "Too few indexes (found 0, expected 3)"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2, [2, 3, 0]), "Index out of range (indexes[1] = 3, bpp 3)"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, d2, [-1, 1, 0]), "Index out of range (indexes[0] = -1, bpp 3)"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, { width: 2, height: 2, bpr: 7 }, [0, 1, 2]),
   "byte array range out of bounds (offset 0, count 13, size 12)"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, { width: 2, height: 2, bpp: -1 }, [0]),
   "invalid pixmap layout (width 2, height 2, bpp -1, bpr -2)"],
  // bpp x width wraps to a negative row size, or to 0
  ["componentSwap", (ba) => jpeg.componentSwap(ba, { width: 0x20000000, height: 1, bpp: 4 }, [0, 1, 2, 3]),
   "invalid pixmap layout (width 536870912, height 1, bpp 4, bpr -2147483648)"],
  ["componentSwap", (ba) => jpeg.componentSwap(ba, { width: 0x40000000, height: 2, bpp: 4 }, [0, 1, 2, 3]),
   "byte array range out of bounds (offset 0, count 4294967296, size 12)"],
  ["merge", (ba) => jpeg.merge(ba, d2, ba), "Invalid arguments"],
  ["merge", (ba) => jpeg.merge(ba, d2, [1, 2], d2), "invalid null byte array"],
  ["merge", (ba) => jpeg.merge(ba, d2, new ByteArray(11), d2), "byte array range out of bounds (offset 0, count 12, size 11)"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, d2, []), "Invalid arguments"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, d2, filledArray(8, 1), [0, 0, 0]), "Invalid matrix size (8 != 9)"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, { width: 2, height: 1, bpp: 4, bpr: 6 }, [1], []),
   "Invalid matrix size (1 != 16)"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, d2, [1, 0, 0, 0, undefined, 0, 0, 0, 1], [0, 0, 0]),
   "Invalid matrix argument"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, d2, [1, 0, 0, 0, Symbol(), 0, 0, 0, 1], [0, 0, 0]),
   "Invalid matrix argument"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, d2, filledArray(9, 1), [0, , 0]), "Invalid delta argument"],
  ["componentMatrix", (ba) => jpeg.componentMatrix(ba, d2, filledArray(9, 1), [0, 0]),
   "Too few delta entries (found 2, expected 3)"],
  ["subsampleBilinear", (ba) => jpeg.subsampleBilinear(ba, d2, new ByteArray(3)), "Invalid arguments"],
  ["subsampleBilinear", (ba) => jpeg.subsampleBilinear(ba, d2, {}, { width: 1, height: 1 }), "invalid null byte array"],
  ["subsampleBilinear", (ba) => jpeg.subsampleBilinear(ba, d2, new ByteArray(4), { width: 1, height: 1, bpp: 4 }),
   "Component count per pixel differs (3 != 4)"],
  ["subsampleBilinear", (ba) => jpeg.subsampleBilinear(ba, d2, new ByteArray(12), { width: 2, height: 2, bpp: 3 }),
   "Invalid image sizes for subsampling (2x2 => 2x2)"],
  ["subsampleBilinear", (ba) => jpeg.subsampleBilinear(ba, d2, new ByteArray(6), { width: 1, height: 2 }),
   "Invalid image sizes for subsampling (2x2 => 1x2)"],
  ["subsampleBilinear", (ba) => jpeg.subsampleBilinear(ba, d2, new ByteArray(2), { width: 1, height: 1 }),
   "byte array range out of bounds (offset 0, count 3, size 2)"],
  ["convolve", (ba) => jpeg.convolve(ba, d2), "Invalid arguments"],
  ["convolve", (ba) => jpeg.convolve(ba, d2, [1, 1], undefined, undefined, 2, 2), "Invalid kernel argument"],
  ["convolve", (ba) => jpeg.convolve(ba, d2, [1, 1, "1", undefined]), "Invalid kernel argument"],
  ["convolve", (ba) => jpeg.convolve(new ByteArray(11), d2, [1]), "byte array range out of bounds (offset 0, count 12, size 11)"],
  ["convolve", (ba) => jpeg.convolve(5, d2, [1]), "invalid null byte array"],
], ([, call, message]) => {
  const ba = rgb2x2();
  assert.throws(() => call(ba), message);
  assert.deepEq(list(ba), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], "bytes unchanged");
});

test("subsampling checks the component count before the sizes", () => {
  const src = new ByteArray(48), dst = new ByteArray(32);
  assert.throws(() => jpeg.subsampleBilinear(src, { width: 4, height: 4 }, dst, { width: 4, height: 2, bpp: 4 }),
                "Component count per pixel differs (3 != 4)");
  assert.throws(() => jpeg.subsampleBilinear(src, { width: 4, height: 4 }, dst, { width: 4, height: 2 }),
                "Invalid image sizes for subsampling (4x4 => 4x2)");
});

test("a description whose getter throws fails with that exception", () => {
  const ba = rgb2x2();
  const desc = { width: 2, get height() { throw new Error("no height today"); } };
  assert.throws(() => jpeg.componentSwap(ba, desc, [0, 1, 2]), "no height today");
  assert.throws(() => jpeg.convolve(ba, { width: 2, height: { valueOf() { throw new RangeError("bad"); } } }, [1]), "bad");
});
