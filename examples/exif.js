// Prints a photo's EXIF as JSON, or sets its date or GPS position and writes
// a new JPEG in which only those tags differ.
//
//   kiv exif.js PHOTO [--full]                         tag texts (or whole entries) per IFD
//   kiv exif.js PHOTO --date "2024:05:01 12:00:00" OUT  DateTime and DateTimeOriginal
//   kiv exif.js PHOTO --gps 48.8584,2.2945 OUT          GPS latitude and longitude
import { edit } from "kiv:exif";
import { readFile, writeFile } from "kiv:fs";
import { process } from "kiv:process";

const exif = _native.exif;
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

function changes() {
  if (option === "--date") {
    if (!/^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$/.test(value || "")) throw new Error("date must be YYYY:MM:DD HH:MM:SS");
    return { DateTime: value, DateTimeOriginal: value };
  }
  const [lat, lon] = String(value).split(",").map(Number);
  if (!(Math.abs(lat) <= 90 && Math.abs(lon) <= 180)) throw new Error("position must be LAT,LON in degrees");
  return { GPSLatitude: lat, GPSLongitude: lon };
}

function main() {
  if (!photo || (option && option !== "--full" && !(output && (option === "--date" || option === "--gps")))) {
    usage();
    return;
  }
  const bytes = readFile(photo);
  if (option === "--date" || option === "--gps") {
    // Values are patched where they fit; what grows goes to the block's end.
    const out = edit(bytes, changes());
    writeFile(output, out);
    print("wrote " + output + ": " + out.length + " bytes, " + (out.length - bytes.length) + " more than " + photo);
    return;
  }
  const data = readExif(bytes);
  if (!data) {
    print("no EXIF data in " + photo);
    return;
  }
  const tree = data.toObject();
  data.close();
  if (option === "--full") {
    const asNumbers = (k, v) => (v instanceof _native.core.ByteArray ? Array.from(new Uint8Array(v.buffer)) : v);
    print(JSON.stringify(tree, asNumbers, 2));
    return;
  }
  const texts = {};
  for (const ifd of ["0", "1", "EXIF", "GPS", "Interoperability"]) {
    texts[ifd] = {};
    for (const name in tree[ifd]) texts[ifd][name] = tree[ifd][name].value;
  }
  print(JSON.stringify(texts, null, 2));
}

try {
  main();
} catch (e) {
  print("exif.js: " + e.message);
  process.exitCode = 1;
}
