// Makes an upright JPEG thumbnail that fits in a SIZE x SIZE box.
//
//   kiv thumbnail.js PHOTO OUT [SIZE] [--sharpen] [--no-sharpen] [--quality=Q]
//
// kiv:image decodes the photo already scaled down by libjpeg (the largest
// factor N/8 that keeps at least the thumbnail's size), brings it to the exact
// size with Lanczos-3, turns it upright by its EXIF orientation and writes an
// ordinary JFIF stream. Lanczos keeps the detail that plain averaging lost,
// so the mild sharpening kernel of old is now only there on request.
import * as image from "kiv:image";
import { readFile, writeFile } from "kiv:fs";

const jpeg = _native.jpeg;

const options = _native.core.arguments.filter((a) => a.startsWith("--"));
const [photo, output, sizeText] = _native.core.arguments.filter((a) => !a.startsWith("--"));
const size = Number(sizeText || 160);
const sharpen = options.includes("--sharpen") && !options.includes("--no-sharpen");
const qualityOption = options.find((o) => o.startsWith("--quality="));
const quality = qualityOption ? Number(qualityOption.slice(10)) : 85;

if (!photo || !output || !(size >= 1)) {
  print("usage: kiv thumbnail.js PHOTO OUT [SIZE] [--sharpen] [--no-sharpen] [--quality=Q]");
} else {
  const bytes = readFile(photo);
  const { width, height } = image.size(bytes);
  let thumb;
  if (!sharpen) {
    thumb = image.thumbnail(bytes, size, { quality });
  } else {
    // The same steps by hand, with the kernel before encoding.
    const turns = image.orientation(bytes);
    const [w, h] = turns >= 5 ? [height, width] : [width, height];
    const s = Math.min(1, size / w, size / h);
    const tw = Math.max(1, Math.round(w * s)), th = Math.max(1, Math.round(h * s));
    const [sw, sh] = turns >= 5 ? [th, tw] : [tw, th];
    let img = image.decode(bytes, { maxWidth: sw, maxHeight: sh });
    img = image.orient(image.resize(img, sw, sh), turns);
    // Sums to 1, so flat areas keep their value, edges up to the border.
    jpeg.convolve(img.bytes, img, [0, -0.25, 0, -0.25, 2, -0.25, 0, -0.25, 0]);
    thumb = image.encode(img, { quality });
  }
  writeFile(output, thumb);
  const made = image.size(thumb);
  print("thumbnail.js: " + photo + " (" + width + "x" + height + ") to " + made.width + "x" + made.height +
        (sharpen ? ", sharpened" : "") + "; " + output + " (" + thumb.length + " bytes)");
}
