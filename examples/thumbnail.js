// Makes a JPEG thumbnail that fits in a SIZE x SIZE box.
//
//   kiv thumbnail.js PHOTO OUT [SIZE] [--no-sharpen] [--quality=Q]
//
// libjpeg decodes the photo already scaled down by the largest factor N/8
// that keeps it bigger than the thumbnail (far less work than a full
// decode), subsampleBilinear averages it down to the exact size, a mild
// convolution kernel restores some crispness, and the rows are converted to
// YCbCr and written as an ordinary JFIF stream.
const jpeg = _native.jpeg, ByteArray = _native.core.ByteArray;
const { readFile, writeFile, fileSource, growingDestination } = _native.core.load("files.js");

const options = _native.core.arguments.filter((a) => a.startsWith("--"));
const [photo, output, sizeText] = _native.core.arguments.filter((a) => !a.startsWith("--"));
const size = Number(sizeText || 160);
const sharpen = !options.includes("--no-sharpen");
const qualityOption = options.find((o) => o.startsWith("--quality="));
const quality = qualityOption ? Number(qualityOption.slice(10)) : 85;

if (!photo || !output || !(size >= 1)) {
  print("usage: kiv thumbnail.js PHOTO OUT [SIZE] [--no-sharpen] [--quality=Q]");
} else {
  main();
}

// libjpeg's size at scale n/8.
function scaled(length, n) {
  return Math.ceil((length * n) / 8);
}

function main() {
  const bytes = readFile(photo);
  const decoder = new jpeg.JpegDecompressor();
  decoder.initialize(fileSource(bytes));
  const width = decoder.getWidth(true), height = decoder.getHeight(true);
  const fit = Math.min(1, size / width, size / height);
  const thumbWidth = Math.max(1, Math.round(width * fit)), thumbHeight = Math.max(1, Math.round(height * fit));

  // Subsampling needs a source strictly larger in both directions; an image
  // that already fits is only re-encoded.
  let n = 1;
  while (n < 8 && !(scaled(width, n) > thumbWidth && scaled(height, n) > thumbHeight)) n++;
  decoder.setScale(n, 8);
  decoder.setColorSpace(jpeg.COLOR_SPACE_RGB);
  decoder.start();
  const decoded = { width: decoder.getWidth(), height: decoder.getHeight(), bpp: 3 };
  const pixels = new ByteArray(decoded.width * decoded.height * 3);
  decoder.read(pixels, -1);
  decoder.finish();
  decoder.close();

  let thumb = pixels;
  const pixmap = { width: decoded.width, height: decoded.height, bpp: 3, components: 3 };
  if (decoded.width > thumbWidth && decoded.height > thumbHeight) {
    thumb = new ByteArray(thumbWidth * thumbHeight * 3);
    pixmap.width = thumbWidth;
    pixmap.height = thumbHeight;
    jpeg.subsampleBilinear(pixels, decoded, thumb, pixmap);
  }
  if (sharpen) {
    // Sums to 1, so flat areas keep their value, edges up to the border.
    jpeg.convolve(thumb, pixmap, [0, -0.25, 0, -0.25, 2, -0.25, 0, -0.25, 0]);
  }
  // RGB to JFIF YCbCr; the matrix truncates, so 0.5 rounds.
  jpeg.componentMatrix(thumb, pixmap,
                       [0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312],
                       [0.5, 128.5, 128.5]);

  const encoder = new jpeg.JpegCompression();
  const destination = growingDestination();
  encoder.start(destination, Object.assign({ colorSpace: jpeg.COLOR_SPACE_YCbCr }, pixmap), quality);
  encoder.write(thumb, -1);
  encoder.finish();
  encoder.close();
  writeFile(output, destination.destinationByteArray, destination.length);
  print("thumbnail.js: " + photo + " (" + width + "x" + height + ") decoded at " + n + "/8 as " +
        decoded.width + "x" + decoded.height + ", " + (thumb === pixels ? "kept" : "shrunk") + " to " +
        pixmap.width + "x" + pixmap.height + (sharpen ? ", sharpened" : "") + "; " + output + " (" +
        destination.length + " bytes)");
}
