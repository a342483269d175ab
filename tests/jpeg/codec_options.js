// JpegCompression.start's options: the sampling factors and the frame type
// written in the stream's SOF segment, the default without options, and a
// bad subsampling reported before any byte is written.
_native.core.load("../js/harness.js");
_native.core.load("codec.lib.js");

const W = 32, H = 16;
const pixels = testImage(W, H);
const ycc = { width: W, height: H, bpp: 3, components: 3, colorSpace: jpeg.COLOR_SPACE_YCbCr };

function encodeWith(pixmap, options) {
  const e = new jpeg.JpegCompression();
  const dest = collectingDestination(4096);
  try {
    e.start(dest, pixmap, 80, options);
    e.write(pixels, -1);
    e.finish();
  } finally {
    e.close();
  }
  return dest.stream();
}

// { frame: SOF code, factors: [h, v] of each component }
function frameOf(stream) {
  const b = new Uint8Array(stream.buffer);
  const sof = markerSegments(stream).find((s) => s.code >= 0xc0 && s.code <= 0xc2);
  const count = b[sof.offset + 9], factors = [];
  for (let i = 0; i < count; i++) {
    const f = b[sof.offset + 11 + 3 * i];
    factors.push([f >> 4, f & 15]);
  }
  return { frame: sof.code, factors };
}

cases("sampling and progression land in the frame header", [
  { options: undefined, frame: 0xc0, factors: [[2, 2], [1, 1], [1, 1]] },
  { options: {}, frame: 0xc0, factors: [[2, 2], [1, 1], [1, 1]] },
  { options: { subsampling: "4:4:4" }, frame: 0xc0, factors: [[1, 1], [1, 1], [1, 1]] },
  { options: { subsampling: "4:2:2" }, frame: 0xc0, factors: [[2, 1], [1, 1], [1, 1]] },
  { options: { subsampling: "4:2:0", progressive: true }, frame: 0xc2, factors: [[2, 2], [1, 1], [1, 1]] },
  { options: { progressive: 0 }, frame: 0xc0, factors: [[2, 2], [1, 1], [1, 1]] },
], (row) => {
  const stream = encodeWith(ycc, row.options);
  assert.deepEq(frameOf(stream), { frame: row.frame, factors: row.factors });
  // And it decodes to the picture's size.
  const decoded = decodeImage(stream, {});
  assert.deepEq([decoded.width, decoded.height], [W, H]);
});

test("a gray stream with 4:4:4 has one 1x1 component", () => {
  const gray = { width: W, height: H, bpp: 1, components: 1, colorSpace: jpeg.COLOR_SPACE_GRAYSCALE };
  assert.deepEq(frameOf(encodeWith(gray, { subsampling: "4:4:4" })).factors, [[1, 1]]);
});

test("an unknown subsampling fails before the destination is touched", () => {
  const e = new jpeg.JpegCompression();
  const log = [];
  const dest = collectingDestination(4096, log);
  assert.throws(() => e.start(dest, ycc, 80, { subsampling: "4:1:1" }),
                'Invalid subsampling "4:1:1" (use 4:4:4, 4:2:2 or 4:2:0)');
  assert.deepEq(log, []);
  // The encoder is still usable.
  e.start(dest, ycc, 80, { subsampling: "4:4:4" });
  e.write(pixels, -1);
  e.finish();
  e.close();
  assert.eq(frameOf(dest.stream()).factors[0].join("x"), "1x1");
});
