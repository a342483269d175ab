// Helpers shared by the codec tests and tools: source and destination
// objects that speak the window protocol, and whole-image decode and encode
// built on them.
var jpeg = _native.jpeg;
var ByteArray = _native.core.ByteArray;

function byteArrayOf(values) {
  const a = new ByteArray(values.length);
  new Uint8Array(a.buffer).set(values);
  return a;
}

// A copy of bytes [start, end) of a byte array.
function slice(bytes, start, end) {
  return byteArrayOf(new Uint8Array(bytes.buffer).subarray(start, end));
}

// Index of the first differing byte of two byte arrays (or views), -1 if equal.
function firstDifference(a, b) {
  const x = a instanceof Uint8Array ? a : new Uint8Array(a.buffer);
  const y = b instanceof Uint8Array ? b : new Uint8Array(b.buffer);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return i;
  return x.length === y.length ? -1 : n;
}

// Hands `data` to the decoder `window` bytes at a time, moving sourceOffset
// through the one array. `log` (optional array) records the calls.
function windowSource(data, window, log) {
  let position = 0;
  return {
    fills: 0,
    fillSource() {
      this.fills++;
      if (log) log.push("fillSource");
      const n = Math.max(0, Math.min(window, data.length - position));
      this.sourceByteArray = data;
      this.sourceOffset = position;
      this.sourceCapacity = n;
      position += n;
    },
    termSource() {
      if (log) log.push("termSource");
    },
  };
}

// Decodes a whole stream. opts: window, colorSpace, scale [num, denom],
// strip (rows per read, default all). Returns the image and its pixels.
function decodeImage(data, opts) {
  opts = opts || {};
  const d = new jpeg.JpegDecompressor();
  try {
    d.initialize(windowSource(data, opts.window || 65536));
    if (opts.colorSpace !== undefined) d.setColorSpace(opts.colorSpace);
    if (opts.scale) d.setScale(opts.scale[0], opts.scale[1]);
    d.start();
    const width = d.getWidth(), height = d.getHeight(), components = d.getComponents();
    const rowBytes = width * components;
    const pixels = new ByteArray(rowBytes * height);
    if (opts.strip) {
      const strip = new ByteArray(rowBytes * opts.strip);
      const all = new Uint8Array(pixels.buffer), part = new Uint8Array(strip.buffer);
      for (let y = 0; y < height; y += opts.strip) {
        d.read(strip, opts.strip);
        const rows = Math.min(opts.strip, height - y);
        all.set(part.subarray(0, rows * rowBytes), y * rowBytes);
      }
    } else {
      d.read(pixels, -1);
    }
    d.finish();
    return { width, height, components, colorSpace: d.getColorSpace(), pixels };
  } finally {
    d.close();
  }
}

// Collects the stream libjpeg writes, `window` bytes per window. Each window
// is a fresh array, so a byte written outside its window would be lost.
function collectingDestination(window, log) {
  const parts = [];
  return {
    flushes: 0,
    termCount: -1,
    initDestination() {
      if (log) log.push("initDestination");
      this.destinationByteArray = new ByteArray(window);
      this.destinationOffset = 0;
      this.destinationCapacity = window;
    },
    flushDestination() {
      if (log) log.push("flushDestination");
      this.flushes++;
      parts.push(new Uint8Array(this.destinationByteArray.buffer).slice());
      this.destinationByteArray = new ByteArray(window);
    },
    termDestination(count) {
      if (log) log.push("termDestination");
      this.termCount = count;
      parts.push(new Uint8Array(this.destinationByteArray.buffer).slice(0, count));
    },
    // The stream so far, as one byte array.
    stream() {
      let total = 0;
      for (const p of parts) total += p.length;
      const out = new ByteArray(total);
      const view = new Uint8Array(out.buffer);
      let at = 0;
      for (const p of parts) {
        view.set(p, at);
        at += p.length;
      }
      return out;
    },
  };
}

// Encodes a whole pixmap in one write; returns the stream.
function encodeImage(pixels, pixmap, quality, window) {
  const e = new jpeg.JpegCompression();
  const dest = collectingDestination(window || 4096);
  try {
    e.start(dest, pixmap, quality);
    e.write(pixels, -1);
    e.finish();
  } finally {
    e.close();
  }
  return dest.stream();
}

// A smooth, photo-like RGB test image: gradients with a few soft shapes.
function testImage(width, height) {
  const pixels = new ByteArray(width * height * 3);
  const p = new Uint8Array(pixels.buffer);
  let i = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const r = Math.hypot(x - width / 3, y - height / 2) / Math.max(width, height);
      p[i++] = (x * 255) / Math.max(1, width - 1);
      p[i++] = (y * 255) / Math.max(1, height - 1);
      p[i++] = 128 + 100 * Math.cos(r * 12);
    }
  }
  return pixels;
}

// Marker segments of a stream from SOI up to SOS: [{code, offset, length}].
function markerSegments(stream) {
  const b = new Uint8Array(stream.buffer);
  const out = [];
  if (b[0] !== 0xff || b[1] !== 0xd8) throw new Error("no SOI");
  let at = 2;
  while (at + 4 <= b.length) {
    if (b[at] !== 0xff) throw new Error("no marker at " + at);
    const code = b[at + 1];
    const length = (b[at + 2] << 8) | b[at + 3];
    out.push({ code, offset: at, length });
    if (code === 0xda) break;
    at += 2 + length;
  }
  return out;
}
