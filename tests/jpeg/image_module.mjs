// kiv:image as a module: decode scales and colour spaces, encode options,
// resize, the turns checked pixel by pixel, EXIF orientation and embedded
// thumbnails of real camera files, thumbnails, and the errors of each.
import * as image from "kiv:image";
import defaultImage from "kiv:image";
import { readFile } from "kiv:fs";

_native.core.load("../js/harness.js");
const ByteArray = _native.core.ByteArray;
const samples = harness.data + "/samples/";

// A smooth colour picture with a bright square, width x height RGB.
function picture(width, height) {
  const img = { width, height, bpp: 3, bytes: new ByteArray(width * height * 3) };
  const v = new Uint8Array(img.bytes.buffer);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      const inside = x > width / 4 && x < width / 2 && y > height / 4 && y < height / 2;
      v[i] = inside ? 250 : (x * 255) / width;
      v[i + 1] = inside ? 240 : (y * 255) / height;
      v[i + 2] = inside ? 30 : 128 + 60 * Math.sin(x / 7);
    }
  return img;
}

function meanDifference(a, b) {
  const x = new Uint8Array(a.bytes.buffer), y = new Uint8Array(b.bytes.buffer);
  let sum = 0;
  for (let i = 0; i < a.width * a.height * a.bpp; i++) sum += Math.abs(x[i] - y[i]);
  return sum / (a.width * a.height * a.bpp);
}

function pixels(img) {
  return Array.from(new Uint8Array(img.bytes.buffer, 0, img.width * img.height * img.bpp));
}

test("the default export carries the same functions", () => {
  for (const name of ["decode", "encode", "resize", "rotate", "flip", "flop", "transpose", "orient", "crop", "create",
                      "composite", "thumbnail"])
    assert.eq(defaultImage[name], image[name], name);
});

const photo = image.encode(picture(640, 480), { quality: 95 });

cases("decode picks the largest reduction that keeps the fitted size", [
  { options: {}, size: [640, 480] },
  { options: { maxWidth: 100 }, size: [160, 120] },          // 1/4: 160 >= 100
  { options: { maxWidth: 100, maxHeight: 40 }, size: [80, 60] },  // fits 53x40: 1/8 is 80x60
  { options: { maxWidth: 639, maxHeight: 479 }, size: [640, 480] },  // 7/8 gives 560 < 639
  { options: { maxWidth: 320, maxHeight: 240 }, size: [320, 240] },
  { options: { maxWidth: 5000, maxHeight: 5000 }, size: [640, 480] },  // never enlarged
], (row) => {
  const img = image.decode(photo, row.options);
  assert.deepEq([img.width, img.height, img.bpp], [...row.size, 3]);
  assert.ok(img.bytes instanceof ByteArray);
});

test("decode: RGB close to the encoded picture, gray with one byte per pixel, Uint8Array input", () => {
  const img = image.decode(photo);
  assert.ok(meanDifference(img, picture(640, 480)) < 2.5, "mean difference " + meanDifference(img, picture(640, 480)));
  const gray = image.decode(new Uint8Array(photo.buffer), { colorSpace: "gray", maxWidth: 80 });
  assert.deepEq([gray.width, gray.height, gray.bpp], [80, 60, 1]);
  // The grayscale decode is the luma of the colour one.
  const color = image.decode(photo, { maxWidth: 80 }), c = new Uint8Array(color.bytes.buffer);
  const g = new Uint8Array(gray.bytes.buffer);
  for (let i = 0; i < g.length; i += 97) {
    const y = 0.299 * c[3 * i] + 0.587 * c[3 * i + 1] + 0.114 * c[3 * i + 2];
    assert.ok(Math.abs(g[i] - y) < 4, "luma at " + i);
  }
});

cases("decode and encode report bad input as errors", [
  { fn: () => image.decode(ByteArray.fromString("hello world")), message: /^decode: Not a JPEG file: starts with 0x68 0x65$/ },
  { fn: () => image.decode(new ByteArray(0)), message: "decode: Empty input file" },
  { fn: () => image.decode("photo.jpg"), message: "decode: bytes must be a ByteArray or a Uint8Array" },
  { fn: () => image.decode(photo, { maxWidth: 0 }), message: "decode: maxWidth must be a number of at least 1" },
  { fn: () => image.decode(photo, { colorSpace: "cmyk" }), message: 'decode: colorSpace must be "rgb" or "gray"' },
  { fn: () => image.encode({ width: 2, height: 2, bpp: 3, bytes: new ByteArray(11) }),
    message: "encode: not an image (expected { width, height, bpp, bytes } with enough bytes)" },
  { fn: () => image.encode(picture(4, 4), { quality: 0 }), message: "encode: quality must be an integer from 1 to 100" },
  { fn: () => image.encode(picture(4, 4), { subsampling: "4:1:1" }),
    message: 'encode: subsampling must be "4:2:0", "4:2:2" or "4:4:4"' },
  { fn: () => image.encode({ width: 1, height: 1, bpp: 4, bytes: new ByteArray(4) }),
    message: "encode: only gray (bpp 1) and RGB (bpp 3) images can be encoded, not bpp 4" },
], (row) => {
  assert.throws(row.fn, row.message);
});

// A stream whose frame header declares width x height: a few hundred bytes
// that libjpeg would decode into gigabytes.
function declaring(width, height) {
  const v = new Uint8Array(image.encode(picture(16, 16)).buffer).slice();
  let at = 2;
  while (!(v[at] === 0xff && v[at + 1] === 0xc0)) at += 2 + ((v[at + 2] << 8) | v[at + 3]);
  v.set([height >> 8, height & 255, width >> 8, width & 255], at + 5);
  return v;
}

cases("decode and thumbnail refuse more pixels than maxPixels before decoding", [
  ["65500x65500", () => declaring(65500, 65500), {}, "65500x65500 pixels is more than maxPixels (268402689)"],
  ["one column more than 16383²", () => declaring(16384, 16383), {}, "16384x16383 pixels is more than maxPixels (268402689)"],
  ["a photo with a lower limit", () => photo, { maxPixels: 640 * 480 - 1 }, "640x480 pixels is more than maxPixels (307199)"],
], ([what, make, options, message]) => {
  const bytes = make(), started = Date.now();
  assert.throws(() => image.decode(bytes, options), "decode: " + message);
  assert.throws(() => image.decode(bytes, { ...options, maxWidth: 64 }), "decode: " + message);
  assert.throws(() => image.thumbnail(bytes, 64, options), "thumbnail: " + message);
  assert.ok(Date.now() - started < 5000, "refused at once");
});

// A progressive stream of `total` scans: its last scan repeated.
function withScans(total) {
  const v = new Uint8Array(image.encode(picture(16, 16), { progressive: true }).buffer);
  const starts = [];
  for (let i = 0; i + 1 < v.length; i++) if (v[i] === 0xff && v[i + 1] === 0xda) starts.push(i);
  const last = v.subarray(starts[starts.length - 1], v.length - 2);
  const out = new Uint8Array(v.length + last.length * (total - starts.length));
  out.set(v.subarray(0, v.length - 2));
  for (let k = starts.length, at = v.length - 2; k < total; k++, at += last.length) out.set(last, at);
  out.set([0xff, 0xd9], out.length - 2);
  return out;
}

test("decode and thumbnail refuse a stream of more than 1000 scans, each a pass over the whole image", () => {
  assert.deepEq([image.decode(withScans(1000)).width, image.size(image.thumbnail(withScans(1000), 8)).width], [16, 8]);
  const many = withScans(1001);
  assert.throws(() => image.decode(many), "decode: the stream has more than 1000 scans");
  assert.throws(() => image.decode(many, { maxWidth: 2 }), "decode: the stream has more than 1000 scans");
  assert.throws(() => image.thumbnail(many, 8), "thumbnail: the stream has more than 1000 scans");
});

test("maxPixels lets larger photos through and is checked as a number of at least 1", () => {
  assert.deepEq(image.size(image.thumbnail(photo, 64, { maxPixels: 640 * 480 })), { width: 64, height: 48 });
  assert.eq(image.decode(photo, { maxPixels: Infinity }).width, 640);
  assert.eq(image.decode(declaring(300, 200), { maxPixels: 60000 }).width, 300);
  for (const bad of [0, -1, NaN, "big"])
    assert.throws(() => image.decode(photo, { maxPixels: bad }), "decode: maxPixels must be a number of at least 1");
});

test("a truncated stream decodes partially, at full size", () => {
  const half = new ByteArray(photo.length >> 1);
  new Uint8Array(half.buffer).set(new Uint8Array(photo.buffer, 0, half.length));
  const img = image.decode(half);
  assert.deepEq([img.width, img.height], [640, 480]);
});

test("encode: 4:4:4 keeps colour edges sharper than 4:2:0; progressive streams decode the same", () => {
  const src = picture(64, 48);
  const sharp = image.decode(image.encode(src, { quality: 95, subsampling: "4:4:4" }));
  const soft = image.decode(image.encode(src, { quality: 95, subsampling: "4:2:0" }));
  assert.ok(meanDifference(sharp, src) < meanDifference(soft, src), "4:4:4 closer");
  const progressive = image.encode(src, { quality: 95, subsampling: "4:4:4", progressive: true });
  assert.deepEq(pixels(image.decode(progressive)), pixels(sharp));
  // A progressive stream has an SOF2 marker.
  const v = new Uint8Array(progressive.buffer);
  assert.ok(v.some((b, i) => b === 0xff && v[i + 1] === 0xc2), "SOF2");
  const gray = { width: 8, height: 8, bpp: 1, bytes: new ByteArray(64).fill(77) };
  const back = image.decode(image.encode(gray), { colorSpace: "gray" });
  assert.deepEq(pixels(back), new Array(64).fill(77));
});

test("resize: sizes, filters, and a round trip close to the original", () => {
  const src = picture(64, 48);
  for (const filter of ["lanczos3", "mitchell", "bilinear", "area"]) {
    const small = image.resize(src, 31, 17, { filter });
    assert.deepEq([small.width, small.height, small.bpp, small.bytes.length], [31, 17, 3, 31 * 17 * 3], filter);
  }
  const back = image.resize(image.resize(src, 128, 96), 64, 48);
  assert.ok(meanDifference(back, src) < 1.5, "round trip " + meanDifference(back, src));
  assert.throws(() => image.resize(src, 0, 5), "resize: width and height must be integers of at least 1");
  assert.throws(() => image.resize(src, 5, 5, { filter: "nearest" }),
                "resize: filter must be one of lanczos3, mitchell, bilinear, area");
  assert.throws(() => image.resize({}, 5, 5), /^resize: not an image/);
});

// 1 2 3
// 4 5 6, one byte per pixel.
const small = { width: 3, height: 2, bpp: 1, bytes: new ByteArray(6) };
new Uint8Array(small.bytes.buffer).set([1, 2, 3, 4, 5, 6]);
cases("the turns, pixel by pixel", [
  { fn: (i) => image.rotate(i, 90), size: [2, 3], order: [4, 1, 5, 2, 6, 3] },
  { fn: (i) => image.rotate(i, 180), size: [3, 2], order: [6, 5, 4, 3, 2, 1] },
  { fn: (i) => image.rotate(i, 270), size: [2, 3], order: [3, 6, 2, 5, 1, 4] },
  { fn: (i) => image.rotate(i, -90), size: [2, 3], order: [3, 6, 2, 5, 1, 4] },
  { fn: (i) => image.rotate(i, 360), size: [3, 2], order: [1, 2, 3, 4, 5, 6] },
  { fn: (i) => image.flip(i), size: [3, 2], order: [4, 5, 6, 1, 2, 3] },
  { fn: (i) => image.flop(i), size: [3, 2], order: [3, 2, 1, 6, 5, 4] },
  { fn: (i) => image.transpose(i), size: [2, 3], order: [1, 4, 2, 5, 3, 6] },
  { fn: (i) => image.transverse(i), size: [2, 3], order: [6, 3, 5, 2, 4, 1] },
], (row) => {
  const out = row.fn(small);
  assert.deepEq([out.width, out.height], row.size);
  assert.deepEq(pixels(out), row.order);
  assert.deepEq(pixels(small), [1, 2, 3, 4, 5, 6], "input unchanged");
});

test("orient: every EXIF value is the turn it names", () => {
  const turns = [(i) => image.rotate(i, 0), image.flop, (i) => image.rotate(i, 180), image.flip, image.transpose,
                 (i) => image.rotate(i, 90), image.transverse, (i) => image.rotate(i, 270)];
  const src = picture(5, 3);
  for (let o = 1; o <= 8; o++) assert.deepEq(pixels(image.orient(src, o)), pixels(turns[o - 1](src)), "orientation " + o);
  assert.throws(() => image.orient(src, 9), "orient: orientation must be an integer from 1 to 8, not 9");
  assert.throws(() => image.rotate(src, 45), "rotate: degrees must be a multiple of 90, not 45");
});

cases("orientation and embedded thumbnails of camera files", [
  { file: "orientation-landscape_6.jpg", orientation: 6, embedded: false },
  { file: "Canon_40D.jpg", orientation: 1, embedded: true },
  { file: "Nikon_D70.jpg", orientation: 1, embedded: true },
], (row) => {
  const bytes = readFile(samples + row.file);
  assert.eq(image.orientation(bytes), row.orientation);
  const embedded = image.embeddedThumbnail(bytes);
  assert.eq(embedded !== null, row.embedded);
  if (embedded) {
    const s = image.size(embedded);
    assert.ok(s.width >= 60 && s.height >= 40, JSON.stringify(s));  // the samples are 100 wide
  }
});

// `photo` with an EXIF segment whose IFD 1 points at `thumb`, stored at the
// segment's end, with the length given (thumb.length + extra).
function withThumbnail(little, thumb, extra) {
  const head = 8 + (2 + 4) + (2 + 2 * 12 + 4);
  const tiff = new Uint8Array(head + thumb.length), v = new DataView(tiff.buffer);
  tiff.set(little ? [0x49, 0x49] : [0x4d, 0x4d]);
  v.setUint16(2, 42, little);
  v.setUint32(4, 8, little);
  v.setUint16(8, 0, little);             // IFD 0: no entries,
  v.setUint32(10, 14, little);           // then IFD 1
  v.setUint16(14, 2, little);
  for (const [i, tag, value] of [[0, 0x0201, head], [1, 0x0202, thumb.length + extra]]) {
    v.setUint16(16 + 12 * i, tag, little);
    v.setUint16(18 + 12 * i, 4, little);  // LONG
    v.setUint32(20 + 12 * i, 1, little);
    v.setUint32(24 + 12 * i, value, little);
  }
  tiff.set(thumb, head);
  const size = tiff.length + 8, p = new Uint8Array(photo.buffer);
  return Uint8Array.from([0xff, 0xd8, 0xff, 0xe1, size >> 8, size & 255, 0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff,
                          ...p.subarray(2)]);
}

cases("embeddedThumbnail takes only what the EXIF segment holds", [
  ["whole", 0, true], ["running past the segment into the photo", 200, false],
  ["one byte past the segment", 1, false],
], ([what, extra, found]) => {
  const thumb = new Uint8Array(image.encode(picture(16, 8)).buffer);
  for (const little of [false, true]) {
    const got = image.embeddedThumbnail(withThumbnail(little, thumb, extra));
    if (found) assert.deepEq(Array.from(new Uint8Array(got.buffer)), Array.from(thumb), what);
    else assert.eq(got, null, what + (little ? " II" : " MM"));
  }
});

test("orientation and embeddedThumbnail of streams without EXIF", () => {
  assert.eq(image.orientation(photo), 1);
  assert.eq(image.embeddedThumbnail(photo), null);
  assert.eq(image.orientation(ByteArray.fromString("no jpeg")), 1);
  assert.eq(image.embeddedThumbnail(ByteArray.fromString("no jpeg")), null);
});

test("thumbnail: upright, fitting the box, as JPEG bytes", () => {
  const turned = readFile(samples + "orientation-landscape_6.jpg");  // stored 450 x 600, turned right
  const t = image.thumbnail(turned, 64);
  assert.deepEq(image.size(t), { width: 64, height: 48 });
  assert.deepEq(image.size(image.thumbnail(turned, { width: 30, height: 100 })), { width: 30, height: 23 });
  assert.deepEq(image.size(image.thumbnail(photo, 1000)), { width: 640, height: 480 });  // never enlarged
  assert.throws(() => image.thumbnail(photo, 0), "thumbnail: box must be a number or { width, height } of at least 1");
  // Named by the call made, not by the step inside it that failed.
  for (const [bytes, message] of [[ByteArray.fromString("nope"), /^thumbnail: Not a JPEG file/],
                                  [new Uint8Array(0), /^thumbnail: Empty input file/],
                                  ["photo.jpg", /^thumbnail: bytes must be a ByteArray or a Uint8Array/]])
    assert.throws(() => image.thumbnail(bytes, 10), message);
});

test("thumbnail with useEmbedded takes the embedded one when it is large enough", () => {
  const canon = readFile(samples + "Canon_40D.jpg");
  const embedded = image.size(image.embeddedThumbnail(canon));
  const box = Math.min(embedded.width, embedded.height) - 10;
  const quick = image.thumbnail(canon, box, { useEmbedded: true });
  const full = image.thumbnail(canon, box);
  assert.deepEq(image.size(quick), image.size(full));
  // Made from another source, both show the same picture.
  assert.ok(pixels(image.decode(quick)).join() !== pixels(image.decode(full)).join(), "another source");
  const a = image.decode(quick), b = image.decode(full);
  assert.ok(meanDifference(a, b) < 20, "difference " + meanDifference(a, b));
  // A box larger than the embedded thumbnail decodes the photo.
  const big = image.thumbnail(canon, embedded.width + 20, { useEmbedded: true });
  assert.eq(image.size(big).width, embedded.width + 20);
});

test("orientation and embeddedThumbnail take cut and damaged EXIF blocks in their stride", () => {
  for (const name of ["Canon_40D.jpg", "orientation-landscape_6.jpg", "invalid-image02206.jpg"]) {
    const v = new Uint8Array(readFile(samples + name).buffer);
    for (let cut = 0; cut < Math.min(v.length, 3000); cut += 37) {
      const bad = v.slice(0, 4000);
      for (let i = 20; i < bad.length; i += 53) bad[i] ^= (cut * 7) & 255;
      for (const bytes of [v.slice(0, cut), bad]) {
        const o = image.orientation(bytes);
        assert.ok(Number.isInteger(o) && o >= 1 && o <= 8, name + " orientation " + o);
        const t = image.embeddedThumbnail(bytes);
        assert.ok(t === null || (t instanceof ByteArray && t.length > 0), name + " thumbnail");
      }
    }
  }
});

test("null options are no options", () => {
  const img = image.decode(photo, null);
  assert.eq(img.width, 640);
  assert.ok(image.encode(picture(8, 8), null).length > 0);
  assert.eq(image.resize(picture(8, 8), 4, 4, null).width, 4);
  assert.deepEq(image.size(image.thumbnail(photo, 64, null)), { width: 64, height: 48 });
});

test("crop cuts the rectangle it names, pixel by pixel, in RGB and gray", () => {
  // 4x3 gray picture whose pixel (x, y) is 10 * y + x
  const g = { width: 4, height: 3, bpp: 1, bytes: new ByteArray(12) };
  new Uint8Array(g.bytes.buffer).set([0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23]);
  assert.deepEq(pixels(image.crop(g, 1, 1, 2, 2)), [11, 12, 21, 22]);
  assert.deepEq(pixels(image.crop(g, 3, 0, 1, 3)), [3, 13, 23]);
  assert.deepEq(pixels(image.crop(g, 0, 0, 4, 3)), pixels(g), "the whole image");
  const rgb = picture(9, 7), cut = image.crop(rgb, 2, 3, 5, 4);
  assert.deepEq([cut.width, cut.height, cut.bpp], [5, 4, 3]);
  const all = pixels(rgb);
  const want = [];
  for (let y = 3; y < 7; y++) want.push(...all.slice((y * 9 + 2) * 3, (y * 9 + 7) * 3));
  assert.deepEq(pixels(cut), want);
  assert.ok(cut.bytes !== rgb.bytes, "new bytes");
});

cases("crop, create and composite refuse what does not fit", [
  [() => image.crop(picture(4, 3), 1, 0, 4, 3), "crop: 4x3 at (1, 0) does not fit inside 4x3"],
  [() => image.crop(picture(4, 3), 0, 1, 4, 3), "crop: 4x3 at (0, 1) does not fit inside 4x3"],
  [() => image.crop(picture(4, 3), -1, 0, 2, 2), "crop: left must be an integer of at least 0, not -1"],
  [() => image.crop(picture(4, 3), 0, 0, 0, 2), "crop: width must be an integer of at least 1, not 0"],
  [() => image.crop(picture(4, 3), 0, 0.5, 1, 1), "crop: top must be an integer of at least 0, not 0.5"],
  [() => image.crop({ width: 4 }, 0, 0, 1, 1), "crop: not an image (expected { width, height, bpp, bytes } with enough bytes)"],
  [() => image.create(0, 5), "create: width must be an integer of at least 1, not 0"],
  [() => image.create(2, 2, { bpp: 4 }), "create: bpp must be 1 (gray) or 3 (RGB), not 4"],
  [() => image.create(2, 2, { color: [1, 2] }), "create: color must be a level 0..255 or [r, g, b] of them"],
  [() => image.create(2, 2, { color: 256 }), "create: color must be a level 0..255 or [r, g, b] of them"],
  [() => image.create(2, 2, { bpp: 1, color: [1, 2, 3] }), "create: color must be a level 0..255"],
  [() => image.composite(picture(4, 3), { image: picture(1, 1) }), "composite: layers must be an array of { image, left, top }"],
  [() => image.composite(picture(4, 3), [null]), "composite: layer 0 must be { image, left, top }"],
  [() => image.composite(picture(4, 3), [{ image: picture(1, 1) }, { image: {} }]),
   "composite: layer 1: not an image (expected { width, height, bpp, bytes } with enough bytes)"],
  [() => image.composite(picture(4, 3), [{ image: image.create(1, 1, { bpp: 1 }) }]), "composite: layer 0 has bpp 1, the base 3"],
  [() => image.composite(picture(4, 3), [{ image: picture(1, 1), left: 0.5 }]), "composite: layer 0: left and top must be integers"],
], ([fn, message]) => assert.throws(fn, message));

test("create fills every pixel with its colour, in any size", () => {
  for (const [w, h] of [[1, 1], [3, 1], [7, 5], [640, 3]]) {
    const img = image.create(w, h, { color: [200, 100, 7] });
    const p = pixels(img);
    assert.eq(p.length, w * h * 3);
    assert.ok(p.every((v, i) => v === [200, 100, 7][i % 3]), w + "x" + h);
  }
  assert.ok(pixels(image.create(3, 2, { color: 9 })).every((v) => v === 9), "a gray level on RGB");
  assert.ok(pixels(image.create(3, 2, { bpp: 1, color: 77 })).every((v) => v === 77), "gray");
  assert.ok(pixels(image.create(2, 2)).every((v) => v === 0), "black by default");
});

test("composite draws layers in order, clipped to the base, and leaves its inputs alone", () => {
  const base = image.create(5, 4, { bpp: 1, color: 1 });
  const a = image.create(3, 2, { bpp: 1, color: 7 }), b = image.create(2, 2, { bpp: 1, color: 9 });
  const out = image.composite(base, [{ image: a, left: 1, top: 1 }, { image: b, left: 3, top: 2 },
                                     { image: b, left: -1, top: -1 }, { image: a, left: 9, top: 0 }]);
  assert.deepEq(pixels(out), [9, 1, 1, 1, 1,
                              1, 7, 7, 7, 1,
                              1, 7, 7, 9, 9,
                              1, 1, 1, 9, 9]);
  assert.ok(pixels(base).every((v) => v === 1), "the base is unchanged");
  assert.deepEq(pixels(image.composite(base, [])), pixels(base), "no layers: a copy");
  assert.ok(image.composite(base, []).bytes !== base.bytes, "a new image");
});
