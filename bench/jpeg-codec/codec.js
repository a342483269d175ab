// kiv side of bench/jpeg-codec, timed inside the process.
//   kiv codec.js decode FILE ROUNDS     decode through 64 KiB windows into one ByteArray
//   kiv codec.js encode RAW W H ROUNDS  encode RGB rows, stored as RGB, quality 75
//   kiv codec.js strips FILE            decode in 16-row strips; peak memory before and after
// Prints one JSON line.
import { readFile, readTextFile } from "kiv:fs";

const core = _native.core, jpeg = _native.jpeg, ByteArray = core.ByteArray;
const WINDOW = 64 * 1024;
const [mode, path, ...rest] = core.arguments;

function peakKiB() {
  return Number(/VmHWM:\s+(\d+)/.exec(readTextFile("/proc/self/status"))[1]);
}

function source(data) {
  let position = 0;
  return {
    sourceByteArray: data,
    fillSource() {
      const n = Math.min(WINDOW, data.length - position);
      this.sourceOffset = position;
      this.sourceCapacity = n;
      position += n;
    },
    termSource() {},
  };
}

const data = readFile(path);
if (mode === "decode") {
  const times = [];
  let pixels = null;
  for (let r = 0; r < Number(rest[0]); r++) {
    const t0 = core.now();
    const d = new jpeg.JpegDecompressor();
    d.initialize(source(data));
    d.start();
    const size = d.getWidth() * d.getHeight() * d.getComponents();
    if (!pixels || pixels.length !== size) pixels = new ByteArray(size);
    d.read(pixels, -1);
    d.finish();
    d.close();
    times.push(core.now() - t0);
  }
  print(JSON.stringify({ times }));
} else if (mode === "encode") {
  const [width, height, rounds] = rest.map(Number);
  const out = new ByteArray(width * height * 3);
  const times = [];
  let length = 0;
  for (let r = 0; r < rounds; r++) {
    let flushed = 0;
    const dest = {
      destinationByteArray: out,
      initDestination() {
        this.destinationOffset = 0;
        this.destinationCapacity = WINDOW;
      },
      flushDestination() {
        flushed += WINDOW;
        this.destinationOffset = flushed;
      },
      termDestination(count) {
        length = flushed + count;
      },
    };
    const t0 = core.now();
    const e = new jpeg.JpegCompression();
    e.start(dest, { width, height, bpp: 3, components: 3, colorSpace: jpeg.COLOR_SPACE_RGB }, 75);
    e.write(data, -1);
    e.finish();
    e.close();
    times.push(core.now() - t0);
  }
  print(JSON.stringify({ times, length }));
} else if (mode === "strips") {
  const before = peakKiB();
  const d = new jpeg.JpegDecompressor();
  d.initialize(source(data));
  d.start();
  const strip = new ByteArray(d.getWidth() * d.getComponents() * 16);
  for (let y = 0; y < d.getHeight(); y += 16) d.read(strip, 16);
  d.finish();
  d.close();
  print(JSON.stringify({ before, after: peakKiB(), strip: strip.length }));
}
