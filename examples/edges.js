// Writes the fine detail of a photo as a grey JPEG: the photo minus a
// blurred copy of itself, centred on mid-grey.
//
//   kiv edges.js PHOTO OUT [RADIUS]
//
// The photo is decoded to grey, a copy is blurred with a box kernel of
// (2 x RADIUS + 1)^2 ones (the weights outside the image drop out of the
// normalisation, so the borders stay true), and merge() takes the
// difference. A kernel summing to 0 would not do here: convolve answers 255
// wherever such a kernel lies wholly inside the image.
import * as fs from "kiv:fs";
import { subarray } from "kiv:bytes";

const jpeg = _native.jpeg, ByteArray = _native.core.ByteArray;
const [photo, output, radiusText] = _native.core.arguments;
const radius = Number(radiusText || 2);
const WINDOW = 64 * 1024;

// The decoder reads the file's bytes in place, one window after another.
function fileSource(bytes) {
  let position = 0;
  return {
    sourceByteArray: bytes,
    fillSource() {
      const n = Math.min(WINDOW, bytes.length - position);
      this.sourceOffset = position;
      this.sourceCapacity = n;
      position += n;
    },
    termSource() {},
  };
}

function decodeGrey(bytes) {
  const decoder = new jpeg.JpegDecompressor();
  decoder.initialize(fileSource(bytes));
  decoder.setColorSpace(jpeg.COLOR_SPACE_GRAYSCALE);
  decoder.start();
  const pixmap = { width: decoder.getWidth(), height: decoder.getHeight(), bpp: 1, components: 1,
                   colorSpace: jpeg.COLOR_SPACE_GRAYSCALE };
  const pixels = new ByteArray(pixmap.width * pixmap.height);
  decoder.read(pixels, -1);
  decoder.finish();
  decoder.close();
  return { pixmap, pixels };
}

function encode(pixels, pixmap, path) {
  const f = fs.open(path, "w");
  const chunk = new ByteArray(WINDOW);
  let written = 0;
  const destination = {
    destinationByteArray: chunk,
    initDestination() {
      this.destinationOffset = 0;
      this.destinationCapacity = chunk.length;
    },
    flushDestination() {
      written += f.write(chunk);
      this.destinationOffset = 0;
      this.destinationCapacity = chunk.length;
    },
    termDestination(count) {
      written += f.write(subarray(chunk, 0, count));
    },
  };
  const encoder = new jpeg.JpegCompression();
  try {
    encoder.start(destination, pixmap, 90);
    encoder.write(pixels, -1);
    encoder.finish();
  } finally {
    encoder.close();
    f.close();
  }
  return written;
}

if (!photo || !output || !(radius >= 1)) {
  print("usage: kiv edges.js PHOTO OUT [RADIUS]");
} else {
  const { pixmap, pixels } = decodeGrey(fs.readFile(photo));
  const blurred = new ByteArray(pixels.length);
  new Uint8Array(blurred.buffer).set(new Uint8Array(pixels.buffer));
  const side = 2 * radius + 1;
  jpeg.convolve(blurred, pixmap, new Array(side * side).fill(1));
  jpeg.merge(pixels, pixmap, blurred, pixmap);
  const size = encode(pixels, pixmap, output);
  print("edges.js: " + photo + " (" + pixmap.width + "x" + pixmap.height + "), detail finer than a " + side +
        "x" + side + " box; " + output + " (" + size + " bytes)");
}
