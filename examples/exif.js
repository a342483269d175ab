// Prints a photo's EXIF as JSON, or sets its date or GPS position and writes
// a new JPEG whose other bytes are the original's.
//
//   kiv exif.js PHOTO [--full]                         tag texts (or whole entries) per IFD
//   kiv exif.js PHOTO --date "2024:05:01 12:00:00" OUT  DateTime and DateTimeOriginal
//   kiv exif.js PHOTO --gps 48.8584,2.2945 OUT          GPS latitude and longitude
const exif = _native.exif, ByteArray = _native.core.ByteArray;
const files = _native.core.load("files.js");
const [photo, option, value, output] = _native.core.arguments;

function usage() {
  print("usage: kiv exif.js PHOTO [--full | --date \"YYYY:MM:DD HH:MM:SS\" OUT | --gps LAT,LON OUT]");
}

// The photo's EXIF set; the loader stops reading once it has the block.
function readExif(bytes) {
  const loader = new exif.Loader();
  for (let o = 0; o < bytes.length && loader.write(bytes, o, Math.min(65536, bytes.length - o)); o += 65536);
  const data = loader.get();
  loader.close();
  return data;
}

// Where the EXIF segment (APP1 "Exif\0\0") is, or where one goes: after SOI
// and a JFIF APP0. Returns {start, end} of the bytes to replace.
function exifSegment(view) {
  if (view[0] !== 0xff || view[1] !== 0xd8) throw new Error("not a JPEG file");
  let at = 2, insert = 2;
  while (at + 4 <= view.length && view[at] === 0xff) {
    const marker = view[at + 1];
    if (marker === 0xda || marker === 0xd9) break;  // image data follows
    const length = (view[at + 2] << 8) | view[at + 3];
    const tag = String.fromCharCode(...view.slice(at + 4, at + 10));
    if (marker === 0xe1 && tag === "Exif\0\0") return { start: at, end: at + 2 + length };
    if (marker === 0xe0) insert = at + 2 + length;
    at += 2 + length;
  }
  return { start: insert, end: insert };
}

function ascii(tag, text) {
  return { tag, format: 2, components: text.length + 1, size: text.length + 1, value: text };
}

// Degrees as the three rationals degrees, minutes, seconds (1/1000 s).
function dms(degrees) {
  const d = Math.floor(degrees), minutes = (degrees - d) * 60, m = Math.floor(minutes);
  return [[d, 1], [m, 1], [Math.round((minutes - m) * 60000), 1000]];
}

function changes() {
  if (option === "--date") {
    if (!/^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$/.test(value || "")) throw new Error("date must be YYYY:MM:DD HH:MM:SS");
    return { "0": [ascii(0x0132, value)], EXIF: [ascii(0x9003, value)] };
  }
  const [lat, lon] = String(value).split(",").map(Number);
  if (!(Math.abs(lat) <= 90 && Math.abs(lon) <= 180)) throw new Error("position must be LAT,LON in degrees");
  return {
    GPS: [
      { tag: 0x0000, format: 1, components: 4, size: 4, data: [2, 2, 0, 0] },
      ascii(0x0001, lat < 0 ? "S" : "N"),
      { tag: 0x0002, format: 5, components: 3, size: 24, data: dms(Math.abs(lat)) },
      ascii(0x0003, lon < 0 ? "W" : "E"),
      { tag: 0x0004, format: 5, components: 3, size: 24, data: dms(Math.abs(lon)) },
    ],
  };
}

function rewrite(bytes, data) {
  const edits = changes();
  // A set only adds entries: the new one starts from the tree without the
  // tags being replaced.
  const tree = data.toObject();
  // The thumbnail's bytes are not part of the tree: its entries would
  // describe a thumbnail the new block does not have.
  tree["1"] = {};
  for (const ifd in edits)
    for (const e of edits[ifd])
      for (const key in tree[ifd]) if (tree[ifd][key].tag === e.tag) delete tree[ifd][key];
  const edited = new exif.Data();
  edited.setByteOrder(data.getByteOrder());
  edited.fromObject(tree);
  const added = {};
  for (const ifd in edits) {
    added[ifd] = {};
    edits[ifd].forEach((e, i) => (added[ifd]["e" + i] = e));
  }
  edited.fromObject(added);
  const block = new ByteArray(65533);
  const n = edited.save(block, 0, block.length);
  edited.close();
  if (n < 0) throw new Error("the EXIF block would not fit a JPEG segment");

  const view = new Uint8Array(bytes.buffer);
  const { start, end } = exifSegment(view);
  const out = new ByteArray(start + 4 + n + (view.length - end));
  const o = new Uint8Array(out.buffer);
  o.set(view.subarray(0, start));
  o.set([0xff, 0xe1, (n + 2) >> 8, (n + 2) & 0xff], start);
  o.set(new Uint8Array(block.buffer, 0, n), start + 4);
  o.set(view.subarray(end), start + 4 + n);
  files.writeFile(output, out, out.length);
  print("wrote " + output + ": EXIF segment of " + (n + 4) + " bytes in place of " + (end - start));
}

function main() {
  if (!photo || (option && option !== "--full" && !(output && (option === "--date" || option === "--gps")))) {
    usage();
    return;
  }
  const bytes = files.readFile(photo);
  const data = readExif(bytes);
  if (!data) {
    print("no EXIF data in " + photo);
    return;
  }
  if (option === "--date" || option === "--gps") {
    rewrite(bytes, data);
  } else if (option === "--full") {
    print(JSON.stringify(data.toObject(), null, 2));
  } else {
    const tree = data.toObject(), texts = {};
    for (const ifd in tree) {
      texts[ifd] = {};
      for (const name in tree[ifd]) texts[ifd][name] = tree[ifd][name].value;
    }
    print(JSON.stringify(texts, null, 2));
  }
  data.close();
}

main();
