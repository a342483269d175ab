// Times the pixel functions on a raw RGB image inside one kiv process.
// usage: kiv pixels.js IMAGE WIDTH HEIGHT OUTDIR ROUNDS
// Prints one line "kiv <operation> <best milliseconds>" per operation and
// writes each result to OUTDIR/<operation>.raw for the byte-exact check.
import { readFile, writeFile } from "kiv:fs";

const [path, width, height, outDir, rounds] = _native.core.arguments;
const jpeg = _native.jpeg;
const ByteArray = _native.core.ByteArray;
const w = Number(width), h = Number(height), n = Number(rounds);

const source = readFile(path);
if (source.length !== w * h * 3) throw new Error(`${path}: ${source.length} bytes, not ${w} x ${h} x 3`);
const work = new ByteArray(source.length);
const view = new Uint8Array(work.buffer), original = new Uint8Array(source.buffer);
const pixmap = { width: w, height: h, bpp: 3 };

// Each round starts from the untouched image; only the call is timed.
function time(name, output, run) {
  let best = Infinity;
  for (let i = 0; i < n; i++) {
    view.set(original);
    const t0 = _native.core.now();
    run();
    best = Math.min(best, _native.core.now() - t0);
  }
  print("kiv " + name + " " + best.toFixed(3));
  writeFile(outDir + "/" + name + ".raw", output);
}

const small = new ByteArray((w / 4) * (h / 4) * 3);
time("subsample", small, () =>
  jpeg.subsampleBilinear(work, pixmap, small, { width: w / 4, height: h / 4, bpp: 3 }));
time("convolve", work, () => jpeg.convolve(work, pixmap, [1, 2, 1, 2, 4, 2, 1, 2, 1]));
time("matrix", work, () =>
  jpeg.componentMatrix(work, pixmap,
                       [0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312],
                       [0, 128, 128]));
