// End to end through _native.jpeg: the pixel functions against plain script
// versions of the algorithms, on random images with padded rows, several
// pixel sizes, component ranges and kernel shapes.
_native.core.load("../js/harness.js");
const jpeg = _native.jpeg;
const ByteArray = _native.core.ByteArray;

// Small deterministic generator, so a failure can be replayed.
let seed = 0x2545f491;
function random(n) {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) % n;
}

function image(width, height, bpp, pad) {
  const bpr = width * bpp + pad;
  const size = height ? bpr * (height - 1) + width * bpp : 0;
  const bytes = new Uint8Array(size);
  const flat = random(3) === 0;
  for (let i = 0; i < size; i++) bytes[i] = flat ? 120 + random(3) : random(256);
  return { desc: { width, height, bpp, bpr }, bytes };
}

function toByteArray(bytes) {
  const ba = new ByteArray(bytes.length);
  new Uint8Array(ba.buffer).set(bytes);
  return ba;
}

function same(ba, bytes, what) {
  const got = new Uint8Array(ba.buffer);
  for (let i = 0; i < bytes.length; i++)
    if (got[i] !== bytes[i]) throw new Error(what + ": byte " + i + " is " + got[i] + ", expected " + bytes[i]);
}

// --- references -------------------------------------------------------------

function refMatrix(im, m, delta) {
  const { width, height, bpp, bpr } = im.desc, b = im.bytes, sum = [];
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const o = y * bpr + x * bpp;
      for (let s = 0; s < bpp; s++) {
        sum[s] = delta[s];
        for (let p = 0; p < bpp; p++) sum[s] += b[o + p] * m[s * bpp + p];
      }
      for (let s = 0; s < bpp; s++)
        b[o + s] = Number.isNaN(sum[s]) || sum[s] < 0 ? 0 : sum[s] > 255 ? 255 : Math.trunc(sum[s]);
    }
}

function refSubsample(src, dst) {
  const S = src.desc, D = dst.desc, n = D.bpp * D.width;
  const sums = new Array(n).fill(0), weights = new Array(n).fill(0);
  let P = 0, r = 0;
  for (let i = 0; i < S.height; i++) {
    const P2 = Math.floor(((i + 1) * D.height * 100) / S.height), r2 = Math.floor(P2 / 100);
    let rowParts;
    if (r2 === r || i === S.height - 1) rowParts = [[r, 100]];
    else {
      const a = Math.floor((10000 - (P % 100) * 100) / (P2 - P));
      rowParts = [[r, a], [r2, 100 - a]];
    }
    for (const [t, v] of rowParts) {
      let Q = 0, s = 0;
      for (let j = 0; j < S.width; j++) {
        const Q2 = Math.floor(((j + 1) * D.width * 100) / S.width), s2 = Math.floor(Q2 / 100);
        let colParts;
        if (s2 === s || j === S.width - 1) colParts = [[s, 100]];
        else {
          const b = Math.floor((10000 - (Q % 100) * 100) / (Q2 - Q));
          colParts = [[s, b], [s2, 100 - b]];
        }
        for (const [x, u] of colParts) {
          const w = Math.floor((u * v) / 100);
          weights[D.bpp * x] += w;
          for (let k = 0; k < D.bpp; k++)
            sums[x * D.bpp + k] += Math.floor((src.bytes[i * S.bpr + j * S.bpp + k] * w) / 100);
        }
        Q = Q2;
        s = s2;
      }
      if (r2 !== t) {
        for (let x = 0; x < D.width; x++) {
          for (let k = 0; k < D.bpp; k++) {
            dst.bytes[t * D.bpr + x * D.bpp + k] = Math.floor((sums[x * D.bpp + k] * 100) / weights[D.bpp * x]) & 255;
            sums[x * D.bpp + k] = 0;
          }
          weights[D.bpp * x] = 0;
        }
      }
    }
    P = P2;
    r = r2;
  }
}

function refConvolve(im, k) {
  const { width, height, bpp, bpr } = im.desc, b = im.bytes;
  let total = 0;
  for (const v of k.values) total += v;
  const out = new Uint8Array(b.length);
  out.set(b);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      for (let c = k.first; c <= k.last && c < bpp; c++) {
        let acc = 0, norm = total;
        for (let e = 0; e < k.height; e++)
          for (let f = 0; f < k.width; f++) {
            const sx = x - k.anchorX + f, sy = y - k.anchorY + e, w = k.values[e * k.width + f];
            if (sx < 0 || sx >= width || sy < 0 || sy >= height) norm -= w;
            else acc += b[sy * bpr + sx * bpp + c] * w;
          }
        let v;
        if (norm === 0) v = 255;
        else {
          const q = acc / norm;
          v = Number.isNaN(q) || q >= 2147483648 || q <= -2147483649 ? -2147483648 : Math.trunc(q);
          v = v < 0 ? 0 : v > 255 ? 255 : v;
        }
        out[y * bpr + x * bpp + c] = v;
      }
  b.set(out);
}

// --- comparisons ------------------------------------------------------------

test("componentMatrix matches the reference", () => {
  const ycc = [0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312];
  for (let round = 0; round < 60; round++) {
    const bpp = 1 + random(4);
    const im = image(1 + random(45), 1 + random(6), bpp, random(3) === 0 ? random(5) : 0);
    const m = [], delta = [];
    for (let i = 0; i < bpp * bpp; i++) m.push(bpp === 3 && round % 2 ? ycc[i] : (random(31) - 10) / 10);
    for (let i = 0; i < bpp; i++) delta.push(bpp === 3 && round % 2 ? [0, 128, 128][i] : random(81) - 40 + random(10) / 10);
    const ba = toByteArray(im.bytes);
    jpeg.componentMatrix(ba, im.desc, m, delta);
    refMatrix(im, m, delta);
    same(ba, im.bytes, "round " + round + " " + JSON.stringify(im.desc));
  }
});

test("subsampleBilinear matches the reference", () => {
  for (let round = 0; round < 60; round++) {
    const bpp = 1 + random(4);
    const src = image(2 + random(60), 2 + random(20), bpp, random(3) === 0 ? random(4) : 0);
    const dst = image(1 + random(src.desc.width - 1), 1 + random(src.desc.height - 1), bpp, random(2) ? random(3) : 0);
    const out = toByteArray(dst.bytes);
    jpeg.subsampleBilinear(toByteArray(src.bytes), src.desc, out, dst.desc);
    refSubsample(src, dst);
    same(out, dst.bytes, "round " + round + " " + JSON.stringify([src.desc, dst.desc]));
  }
});

test("convolve matches the reference", () => {
  const shapes = [[3, 3], [1, 5], [5, 1], [2, 2], [4, 3], [1, 1]];
  for (let round = 0; round < 80; round++) {
    const bpp = 1 + random(4);
    const im = image(1 + random(40), 1 + random(10), bpp, random(3) === 0 ? random(5) : 0);
    const [kw, kh] = shapes[random(shapes.length)];
    const style = random(3);
    const values = [];
    for (let i = 0; i < kw * kh; i++)
      values.push(style === 0 ? random(5) : style === 1 ? random(9) - 4 : (random(21) - 5) / 10);
    const explicit = random(2) === 1;
    const k = {
      values, width: kw, height: kh,
      anchorX: explicit ? random(kw + 1) : kw >> 1, anchorY: explicit ? random(kh + 1) : kh >> 1,
      first: explicit ? random(bpp) : 0, last: explicit ? random(bpp + 1) : bpp - 1,
    };
    const ba = toByteArray(im.bytes);
    if (explicit) jpeg.convolve(ba, im.desc, values, k.first, k.last, kw, kh, k.anchorX, k.anchorY);
    else jpeg.convolve(ba, im.desc, values, -1, -1, kw, kh);
    refConvolve(im, k);
    same(ba, im.bytes, "round " + round + " " + JSON.stringify([im.desc, k]));
  }
});
