// Times resample and transform on a raw RGB image inside one kiv process.
// usage: kiv resample.js IMAGE WIDTH HEIGHT OUTDIR ROUNDS
// Prints "kiv <operation> <best milliseconds>" per operation and writes each
// result to OUTDIR/<operation>.raw for the byte-exact check.
import { readFile, writeFile } from "kiv:fs";

const [path, width, height, outDir, rounds] = _native.core.arguments;
const jpeg = _native.jpeg;
const ByteArray = _native.core.ByteArray;
const w = Number(width), h = Number(height), n = Number(rounds);

const source = readFile(path);
if (source.length !== w * h * 3) throw new Error(`${path}: ${source.length} bytes, not ${w} x ${h} x 3`);
const pixmap = { width: w, height: h, bpp: 3 };

function time(name, output, run) {
  let best = Infinity;
  for (let i = 0; i < n; i++) {
    const t0 = _native.core.now();
    run();
    best = Math.min(best, _native.core.now() - t0);
  }
  print("kiv " + name + " " + best.toFixed(3));
  writeFile(outDir + "/" + name + ".raw", output);
}

for (const [name, dw, dh] of [["quarter", w / 4, h / 4], ["thumb", 256, 192], ["up", w * 3 / 2, h * 3 / 2]]) {
  if (name === "up" && w * h > 20e6) continue;
  const out = new ByteArray(dw * dh * 3);
  time("resample-" + name, out, () => jpeg.resample(source, pixmap, out, { width: dw, height: dh, bpp: 3 }, "lanczos3"));
}
const rotated = new ByteArray(w * h * 3);
time("rotate90", rotated, () => jpeg.transform(source, pixmap, 6, rotated, { width: h, height: w, bpp: 3 }));
