// kiv:image: decoding, encoding, resizing and turning JPEG photos, and
// thumbnails, over the jpeg plug-in and kiv:exif.
//
// An image is { width, height, bpp, bytes }: packed rows of `bpp` bytes per
// pixel in a ByteArray. Functions return new images and leave their inputs
// alone.
import { orientation as exifOrientation } from "kiv:exif";

const jpeg = _native.jpeg;
const ByteArray = _native.core.ByteArray;

const WINDOW = 64 * 1024;
// JFIF's RGB to YCbCr; componentMatrix truncates, so +0.5 rounds.
const YCBCR = [0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312];
const YCBCR_DELTA = [0.5, 128.5, 128.5];
const FILTERS = ["lanczos3", "mitchell", "bilinear", "area"];
// A header may declare up to 65535 x 65535 pixels in a few hundred bytes,
// and libjpeg then takes gigabytes (a progressive stream's coefficients are
// kept at full size whatever the scale). Larger photos need { maxPixels }.
const MAX_PIXELS = 16383 * 16383;
// Each scan of a progressive stream is a pass over the whole image, and a
// scan can take 14 bytes: a file of a megabyte could keep libjpeg busy for
// minutes. Encoders write a few dozen at most.
const MAX_SCANS = 1000;

// Whether libjpeg reads this stream in several scans: a progressive frame,
// or a first scan with fewer components than the frame (a single-scan
// stream ends at its first scan). From the headers only; a stream they do
// not describe is taken as one.
function multiScan(view) {
  let at = 2, components = 0, progressive = false;
  while (at + 4 < view.length) {
    if (view[at] !== 0xff) return true;
    const marker = view[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    if (marker === 0xda) return progressive || view[at + 4] < components;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      progressive = (marker & 3) === 2;
      components = at + 9 < view.length ? view[at + 9] : 0;
    }
    at += 2 + ((view[at + 2] << 8) | view[at + 3]);
  }
  return true;
}

// Whether the stream has more than MAX_SCANS start-of-scan markers. In
// entropy-coded data a 0xFF byte is followed by 0 or a restart marker, so
// each 0xFF 0xDA is a marker (one inside an APP segment counts too: there
// are few).
function tooManyScans(view) {
  if (!multiScan(view)) return false;
  let scans = 0;
  for (let at = view.indexOf(0xff); at >= 0 && at + 1 < view.length; at = view.indexOf(0xff, at + 1))
    if (view[at + 1] === 0xda && ++scans > MAX_SCANS) return true;
  return false;
}
// EXIF orientation of each turn, and the turn undoing each orientation.
const ORIENT_OPS = { flop: 2, rotate180: 3, flip: 4, transpose: 5, rotate90: 6, transverse: 7, rotate270: 8 };

function fail(where, message) {
  return new Error(where + ": " + message);
}

// Bytes as a ByteArray: a Uint8Array (or any view) is copied once.
function byteArrayOf(bytes, where) {
  if (bytes instanceof ByteArray) return bytes;
  if (ArrayBuffer.isView(bytes)) {
    const copy = new ByteArray(bytes.byteLength);
    new Uint8Array(copy.buffer).set(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    return copy;
  }
  if (bytes instanceof ArrayBuffer) return byteArrayOf(new Uint8Array(bytes), where);
  throw fail(where, "bytes must be a ByteArray or a Uint8Array");
}

function checkImage(image, where) {
  const ok = image && Number.isInteger(image.width) && Number.isInteger(image.height) &&
             Number.isInteger(image.bpp) && image.width > 0 && image.height > 0 && image.bpp > 0 &&
             image.bytes instanceof ByteArray && image.bytes.length >= image.width * image.height * image.bpp;
  if (!ok) throw fail(where, "not an image (expected { width, height, bpp, bytes } with enough bytes)");
}

function pixmapOf(image) {
  return { width: image.width, height: image.height, bpp: image.bpp, bpr: image.width * image.bpp };
}

function blank(width, height, bpp) {
  return { width, height, bpp, bytes: new ByteArray(width * height * bpp) };
}

// One window over the whole stream; after it, an empty one ends the input.
function wholeSource(bytes) {
  let given = false;
  return {
    sourceByteArray: bytes,
    fillSource() {
      this.sourceOffset = 0;
      this.sourceCapacity = given ? 0 : bytes.length;
      given = true;
    },
    termSource() {},
  };
}

function growingDestination() {
  return {
    destinationByteArray: new ByteArray(WINDOW),
    length: 0,
    initDestination() {
      this.destinationOffset = 0;
      this.destinationCapacity = this.destinationByteArray.length;
    },
    flushDestination() {
      const old = this.destinationByteArray;
      const bigger = new ByteArray(old.length * 2);
      new Uint8Array(bigger.buffer).set(new Uint8Array(old.buffer));
      this.destinationByteArray = bigger;
      this.destinationOffset = old.length;
      this.destinationCapacity = old.length;
    },
    termDestination(count) {
      this.length = this.destinationOffset + count;
    },
    bytes() {
      const out = new ByteArray(this.length);
      new Uint8Array(out.buffer).set(new Uint8Array(this.destinationByteArray.buffer, 0, this.length));
      return out;
    },
  };
}

// libjpeg's errors arrive as Errors with its own message.
function codecError(where, e) {
  return fail(where, e instanceof Error ? e.message : String(e));
}

function positive(value, where, name) {
  if (value === undefined) return Infinity;
  if (!(typeof value === "number" && value >= 1)) throw fail(where, name + " must be a number of at least 1");
  return value;
}

// The size that fits width x height into the box, never larger than it was.
function fitInto(width, height, boxWidth, boxHeight) {
  const s = Math.min(1, boxWidth / width, boxHeight / height);
  return [Math.max(1, Math.round(width * s)), Math.max(1, Math.round(height * s))];
}

// libjpeg's size at scale n/8.
function scaled(length, n) {
  return Math.ceil((length * n) / 8);
}

// --- decode -----------------------------------------------------------------

// CMYK as JPEG files store it (inverted, as Adobe writes it: 255 is no ink)
// to RGB: each of R, G, B is C, M or Y times K over 255, rounded.
function fromCmyk(image, gray) {
  const out = blank(image.width, image.height, gray ? 1 : 3);
  const src = new Uint8Array(image.bytes.buffer), dst = new Uint8Array(out.bytes.buffer);
  const pixels = image.width * image.height;
  for (let i = 0, o = 0; i < pixels; i++) {
    const k = src[4 * i + 3];
    const r = Math.round((src[4 * i] * k) / 255), g = Math.round((src[4 * i + 1] * k) / 255);
    const b = Math.round((src[4 * i + 2] * k) / 255);
    if (gray) {
      dst[o++] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
    } else {
      dst[o++] = r;
      dst[o++] = g;
      dst[o++] = b;
    }
  }
  return out;
}

export function decode(bytes, options) {
  options = options || {};
  const data = byteArrayOf(bytes, "decode");
  const boxWidth = positive(options.maxWidth, "decode", "maxWidth");
  const boxHeight = positive(options.maxHeight, "decode", "maxHeight");
  const maxPixels = positive(options.maxPixels ?? MAX_PIXELS, "decode", "maxPixels");
  const gray = options.colorSpace === "gray" || options.colorSpace === "grayscale";
  if (!(options.colorSpace === undefined || options.colorSpace === "rgb" || gray))
    throw fail("decode", 'colorSpace must be "rgb" or "gray"');
  if (tooManyScans(new Uint8Array(data.buffer))) throw fail("decode", "the stream has more than " + MAX_SCANS + " scans");
  const decoder = new jpeg.JpegDecompressor();
  try {
    try {
      decoder.initialize(wholeSource(data));
    } catch (e) {
      throw codecError("decode", e);
    }
    const width = decoder.getWidth(true), height = decoder.getHeight(true);
    if (width * height > maxPixels)
      throw fail("decode", `${width}x${height} pixels is more than maxPixels (${maxPixels})`);
    const stored = decoder.getColorSpace(true);
    const cmyk = stored === jpeg.COLOR_SPACE_CMYK || stored === jpeg.COLOR_SPACE_YCCK;
    // The largest reduction that keeps the image at least the size that
    // fits the box.
    let n = 8;
    if (boxWidth !== Infinity || boxHeight !== Infinity) {
      const [w, h] = fitInto(width, height, boxWidth, boxHeight);
      n = 1;
      while (n < 8 && !(scaled(width, n) >= w && scaled(height, n) >= h)) n++;
    }
    decoder.setScale(n, 8);
    // libjpeg turns YCCK into CMYK but neither into RGB: that is done here.
    decoder.setColorSpace(cmyk ? jpeg.COLOR_SPACE_CMYK : gray ? jpeg.COLOR_SPACE_GRAYSCALE : jpeg.COLOR_SPACE_RGB);
    let image;
    try {
      decoder.start();
      image = blank(decoder.getWidth(), decoder.getHeight(), decoder.getComponents());
      decoder.read(image.bytes, -1);
      decoder.finish();
    } catch (e) {
      throw codecError("decode", e);
    }
    return cmyk ? fromCmyk(image, gray) : image;
  } finally {
    decoder.close();
  }
}

// Width and height of a JPEG stream without decoding it.
export function size(bytes) {
  const data = byteArrayOf(bytes, "size");
  const decoder = new jpeg.JpegDecompressor();
  try {
    decoder.initialize(wholeSource(data));
    return { width: decoder.getWidth(true), height: decoder.getHeight(true) };
  } catch (e) {
    throw codecError("size", e);
  } finally {
    decoder.close();
  }
}

// --- encode -----------------------------------------------------------------

export function encode(image, options) {
  options = options || {};
  checkImage(image, "encode");
  const quality = options.quality === undefined ? 85 : options.quality;
  if (!(Number.isInteger(quality) && quality >= 1 && quality <= 100))
    throw fail("encode", "quality must be an integer from 1 to 100");
  const subsampling = options.subsampling === undefined ? "4:2:0" : options.subsampling;
  if (!["4:2:0", "4:2:2", "4:4:4"].includes(subsampling))
    throw fail("encode", 'subsampling must be "4:2:0", "4:2:2" or "4:4:4"');
  if (image.bpp !== 1 && image.bpp !== 3)
    throw fail("encode", "only gray (bpp 1) and RGB (bpp 3) images can be encoded, not bpp " + image.bpp);
  const pixmap = pixmapOf(image);
  let rows = image.bytes;
  if (image.bpp === 3) {
    // JFIF streams hold YCbCr; the encoder stores what it is given.
    rows = new ByteArray(image.width * image.height * 3);
    new Uint8Array(rows.buffer).set(new Uint8Array(image.bytes.buffer, 0, rows.length));
    jpeg.componentMatrix(rows, pixmap, YCBCR, YCBCR_DELTA);
  }
  const encoder = new jpeg.JpegCompression();
  const destination = growingDestination();
  try {
    const description = Object.assign({
      components: image.bpp,
      colorSpace: image.bpp === 3 ? jpeg.COLOR_SPACE_YCbCr : jpeg.COLOR_SPACE_GRAYSCALE,
    }, pixmap);
    encoder.start(destination, description, quality, { subsampling, progressive: !!options.progressive });
    encoder.write(rows, -1);
    encoder.finish();
  } catch (e) {
    throw codecError("encode", e);
  } finally {
    encoder.close();
  }
  return destination.bytes();
}

// --- resize and turns ---------------------------------------------------------

export function resize(image, width, height, options) {
  options = options || {};
  checkImage(image, "resize");
  if (!(Number.isInteger(width) && Number.isInteger(height) && width >= 1 && height >= 1))
    throw fail("resize", "width and height must be integers of at least 1");
  const filter = options.filter === undefined ? "lanczos3" : options.filter;
  if (!FILTERS.includes(filter)) throw fail("resize", "filter must be one of " + FILTERS.join(", "));
  const out = blank(width, height, image.bpp);
  jpeg.resample(image.bytes, pixmapOf(image), out.bytes, pixmapOf(out), filter);
  return out;
}

function turn(image, op, where) {
  checkImage(image, where);
  const swaps = op >= 5;
  const out = blank(swaps ? image.height : image.width, swaps ? image.width : image.height, image.bpp);
  jpeg.transform(image.bytes, pixmapOf(image), op, out.bytes, pixmapOf(out));
  return out;
}

// Clockwise by 90, 180 or 270 degrees (any multiple of 90).
export function rotate(image, degrees) {
  if (!(Number.isInteger(degrees) && degrees % 90 === 0))
    throw fail("rotate", "degrees must be a multiple of 90, not " + degrees);
  const quarter = (((degrees / 90) % 4) + 4) % 4;
  if (quarter === 0) {
    checkImage(image, "rotate");
    return turn(image, 1, "rotate");
  }
  return turn(image, [0, ORIENT_OPS.rotate90, ORIENT_OPS.rotate180, ORIENT_OPS.rotate270][quarter], "rotate");
}

// Top to bottom.
export function flip(image) {
  return turn(image, ORIENT_OPS.flip, "flip");
}

// Left to right.
export function flop(image) {
  return turn(image, ORIENT_OPS.flop, "flop");
}

export function transpose(image) {
  return turn(image, ORIENT_OPS.transpose, "transpose");
}

export function transverse(image) {
  return turn(image, ORIENT_OPS.transverse, "transverse");
}

// The image as it is meant to be seen, given its EXIF orientation 1..8.
export function orient(image, orientation) {
  if (!(Number.isInteger(orientation) && orientation >= 1 && orientation <= 8))
    throw fail("orient", "orientation must be an integer from 1 to 8, not " + orientation);
  return turn(image, orientation, "orient");
}

// --- cutting and composing --------------------------------------------------

function integer(value, where, name, least) {
  if (!(Number.isInteger(value) && value >= least)) throw fail(where, name + " must be an integer of at least " + least + ", not " + value);
  return value;
}

// The rectangle of `width` x `height` pixels whose top left corner is
// (left, top), which must lie inside the image.
export function crop(image, left, top, width, height) {
  checkImage(image, "crop");
  integer(left, "crop", "left", 0);
  integer(top, "crop", "top", 0);
  integer(width, "crop", "width", 1);
  integer(height, "crop", "height", 1);
  if (left + width > image.width || top + height > image.height)
    throw fail("crop", width + "x" + height + " at (" + left + ", " + top + ") does not fit inside " + image.width + "x" + image.height);
  const out = blank(width, height, image.bpp);
  copyRect(image, left, top, width, height, out, 0, 0);
  return out;
}

function copyRect(from, left, top, width, height, to, x, y) {
  const src = new Uint8Array(from.bytes.buffer), dst = new Uint8Array(to.bytes.buffer), bpp = from.bpp;
  const row = width * bpp;
  for (let r = 0; r < height; r++) {
    const s = ((top + r) * from.width + left) * bpp;
    dst.set(src.subarray(s, s + row), ((y + r) * to.width + x) * bpp);
  }
}

// A new image of one colour: `color` a gray level (0..255) or [r, g, b].
export function create(width, height, options) {
  options = options || {};
  integer(width, "create", "width", 1);
  integer(height, "create", "height", 1);
  const bpp = options.bpp === undefined ? 3 : options.bpp;
  if (bpp !== 1 && bpp !== 3) throw fail("create", "bpp must be 1 (gray) or 3 (RGB), not " + bpp);
  let color = options.color === undefined ? 0 : options.color;
  if (typeof color === "number") color = bpp === 3 ? [color, color, color] : [color];
  const byte = (c) => Number.isInteger(c) && c >= 0 && c <= 255;
  if (!Array.isArray(color) || color.length !== bpp || !color.every(byte))
    throw fail("create", "color must be " + (bpp === 3 ? "a level 0..255 or [r, g, b] of them" : "a level 0..255"));
  const out = blank(width, height, bpp), u8 = new Uint8Array(out.bytes.buffer);
  if (bpp === 1 || (color[0] === color[1] && color[1] === color[2])) {
    u8.fill(color[0]);
  } else {
    u8.set(color, 0);
    // doubling copies fill the rest in a few steps
    for (let n = 3; n < u8.length; n *= 2) u8.copyWithin(n, 0, Math.min(n, u8.length - n));
  }
  return out;
}

// A copy of `base` with each layer's image drawn over it at (left, top),
// in order; the parts of a layer outside the base are left out.
export function composite(base, layers) {
  checkImage(base, "composite");
  if (!Array.isArray(layers)) throw fail("composite", "layers must be an array of { image, left, top }");
  const out = blank(base.width, base.height, base.bpp);
  new Uint8Array(out.bytes.buffer).set(new Uint8Array(base.bytes.buffer, 0, base.width * base.height * base.bpp));
  layers.forEach((layer, i) => {
    const where = "composite: layer " + i;
    if (!layer || typeof layer !== "object") throw new Error(where + " must be { image, left, top }");
    const { image } = layer, left = layer.left ?? 0, top = layer.top ?? 0;
    checkImage(image, where);
    if (!Number.isInteger(left) || !Number.isInteger(top)) throw new Error(where + ": left and top must be integers");
    if (image.bpp !== base.bpp) throw new Error(where + " has bpp " + image.bpp + ", the base " + base.bpp);
    const x0 = Math.max(0, left), y0 = Math.max(0, top);
    const x1 = Math.min(base.width, left + image.width), y1 = Math.min(base.height, top + image.height);
    if (x1 > x0 && y1 > y0) copyRect(image, x0 - left, y0 - top, x1 - x0, y1 - y0, out, x0, y0);
  });
  return out;
}

// --- EXIF ---------------------------------------------------------------------

// [offset of the TIFF header, end of the segment] of the first Exif APP1
// segment, or [-1, 0].
function exifStart(view) {
  if (view.length < 4 || view[0] !== 0xff || view[1] !== 0xd8) return [-1, 0];
  let at = 2;
  while (at + 4 <= view.length && view[at] === 0xff) {
    const marker = view[at + 1];
    if (marker === 0xda || marker === 0xd9) break;  // image data: no more headers
    const length = (view[at + 2] << 8) | view[at + 3];
    if (marker === 0xe1 && length >= 8 && view[at + 4] === 0x45 && view[at + 5] === 0x78 &&
        view[at + 6] === 0x69 && view[at + 7] === 0x66 && view[at + 8] === 0 && view[at + 9] === 0)
      return [at + 10, Math.min(view.length, at + 2 + length)];
    at += 2 + length;
  }
  return [-1, 0];
}

// EXIF orientation 1..8 of a JPEG stream; 1 when it has none, or when its
// EXIF block cannot be read (the photo is then shown as stored).
export function orientation(bytes) {
  const data = byteArrayOf(bytes, "orientation");
  let value;
  try {
    value = exifOrientation(data);
  } catch (e) {
    return 1;
  }
  return Number.isInteger(value) && value >= 1 && value <= 8 ? value : 1;
}

// The embedded thumbnail's JPEG stream (IFD 1), or null.
export function embeddedThumbnail(bytes) {
  const data = byteArrayOf(bytes, "embeddedThumbnail");
  // Offsets count from the TIFF header, and what they point at lies in
  // the segment: bytes past it are the photo's, not a thumbnail.
  const [tiff, end] = exifStart(new Uint8Array(data.buffer));
  const view = new Uint8Array(data.buffer, 0, end);
  if (tiff < 0 || tiff + 8 > view.length) return null;
  const little = view[tiff] === 0x49;
  const u16 = (at) => (tiff + at + 2 > view.length ? -1 :
    little ? view[tiff + at] | (view[tiff + at + 1] << 8) : (view[tiff + at] << 8) | view[tiff + at + 1]);
  const u32 = (at) => (tiff + at + 4 > view.length ? -1 :
    little ? (u16(at) + u16(at + 2) * 65536) : (u16(at) * 65536 + u16(at + 2)));
  const ifd0 = u32(4);
  const count0 = ifd0 < 0 ? -1 : u16(ifd0);
  if (count0 < 0) return null;
  const ifd1 = u32(ifd0 + 2 + 12 * count0);
  if (ifd1 <= 0) return null;
  const count1 = u16(ifd1);
  let offset = -1, length = -1;
  for (let i = 0; i < count1; i++) {
    const entry = ifd1 + 2 + 12 * i;
    const tag = u16(entry);
    if (tag === 0x0201) offset = u32(entry + 8);
    if (tag === 0x0202) length = u32(entry + 8);
  }
  if (offset <= 0 || length <= 0 || tiff + offset + length > view.length) return null;
  const out = new ByteArray(length);
  new Uint8Array(out.buffer).set(view.subarray(tiff + offset, tiff + offset + length));
  return out;
}

// --- thumbnail ----------------------------------------------------------------

function boxOf(box) {
  if (typeof box === "number" && box >= 1) return [box, box];
  if (box && typeof box === "object" && box.width >= 1 && box.height >= 1) return [box.width, box.height];
  throw fail("thumbnail", "box must be a number or { width, height } of at least 1");
}

// An upright thumbnail fitting the box, as JPEG bytes. The photo is decoded
// at the smallest DCT scale that keeps at least the thumbnail's size (the
// scaled inverse DCT averages like a box filter; decoding larger measured no
// closer to a full decode + Lanczos), brought down with Lanczos-3, turned
// by its EXIF orientation and encoded.
export function thumbnail(bytes, box, options) {
  try {
    return makeThumbnail(bytes, box, options);
  } catch (e) {
    // The steps' errors carry their own names ("size: Not a JPEG file"):
    // the caller called thumbnail.
    const step = /^(size|decode|resize|orient|encode): /.exec(e instanceof Error ? e.message : "");
    if (step) throw fail("thumbnail", e.message.slice(step[0].length));
    throw e;
  }
}

function makeThumbnail(bytes, box, options) {
  options = options || {};
  const data = byteArrayOf(bytes, "thumbnail");
  const [boxWidth, boxHeight] = boxOf(box);
  const quality = options.quality === undefined ? 80 : options.quality;
  const turns = orientation(data);
  const swaps = turns >= 5;
  const { width, height } = size(data);
  const [uprightWidth, uprightHeight] = swaps ? [height, width] : [width, height];
  const [w, h] = fitInto(uprightWidth, uprightHeight, boxWidth, boxHeight);
  // In the stored orientation:
  const [sw, sh] = swaps ? [h, w] : [w, h];

  let source = null;
  if (options.useEmbedded) {
    const embedded = embeddedThumbnail(data);
    if (embedded) {
      try {
        const e = size(embedded);
        // Only when it is large enough and has the photo's shape (no bars).
        if (e.width >= sw && e.height >= sh && Math.abs(e.width / e.height - width / height) < 0.01)
          source = decode(embedded, { maxWidth: sw, maxHeight: sh, maxPixels: options.maxPixels });
      } catch (e) {
        source = null;  // a broken embedded thumbnail: the photo itself serves
      }
    }
  }
  if (!source) source = decode(data, { maxWidth: sw, maxHeight: sh, maxPixels: options.maxPixels });
  let thumb = source.width === sw && source.height === sh ? source : resize(source, sw, sh);
  if (turns !== 1) thumb = orient(thumb, turns);
  return encode(thumb, { quality, subsampling: options.subsampling });
}

export default {
  decode, size, encode, resize, rotate, flip, flop, transpose, transverse, orient, orientation, crop, create,
  composite, embeddedThumbnail, thumbnail,
};
