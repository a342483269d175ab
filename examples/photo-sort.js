// photo-sort: copies the JPEGs under SRC into OUT/YYYY/MM by the date they
// were taken (EXIF DateTimeOriginal), undated ones into OUT/undated. Never
// overwrites: a name already taken by other bytes gets "-1", "-2"... and a
// photo already there (same bytes) is skipped, so a second run copies nothing.
//
//   kiv photo-sort.js SRC OUT
import * as fs from "kiv:fs";
import * as path from "kiv:path";
import * as bytes from "kiv:bytes";
import { read as readExif } from "kiv:exif";

const [src, out] = process.argv.slice(2);
if (!src || !out) complain("usage: kiv photo-sort.js SRC OUT", 1);

function complain(message, exitNow) {
  process.stderr.write(message + "\n");
  if (exitNow) process.exit(exitNow);
  process.exitCode = 1;
}

// The folder for a photo, by its DateTimeOriginal as the camera's clock
// showed it (a Date would give this machine's month); null when it has none.
function folder(photo) {
  const date = (readExif(photo, { dates: "text" }) || {}).DateTimeOriginal;
  const m = /^(\d{4}):(\d\d):/.exec(date || "");
  return m && m[1] !== "0000" ? path.join(out, m[1], m[2]) : null;
}

// Writes the photo into `dir` under its own name or the first free variant;
// null when it is there already.
function place(photo, name, dir) {
  fs.mkdir(dir, { recursive: true });
  const { name: stem, ext } = path.parse(name);
  for (let n = 0; ; n++) {
    const target = path.join(dir, n ? `${stem}-${n}${ext}` : name);
    if (!fs.exists(target)) {
      fs.writeFile(target, photo, { exclusive: true });  // still never overwrites
      return target;
    }
    if (bytes.equals(fs.readFile(target), photo)) return null;
  }
}

const outside = path.resolve(out) + "/";
const count = { copied: 0, undated: 0, skipped: 0 };
for (const entry of fs.walk(src, { onError: (e) => complain(e.message) })) {
  if (entry.type !== "file" || !/\.jpe?g$/i.test(entry.name)) continue;
  if ((path.resolve(entry.path) + "/").startsWith(outside)) continue;  // OUT inside SRC
  try {
    const photo = fs.readFile(entry.path);
    if (bytes.toString(photo, "hex", 0, 2) !== "ffd8") throw new Error(`${entry.path}: not a JPEG file`);
    const dir = folder(photo), target = place(photo, entry.name, dir || path.join(out, "undated"));
    if (!target) { count.skipped++; continue; }
    print(`${entry.path} -> ${target}`);
    count.copied++;
    if (!dir) count.undated++;
  } catch (e) {
    complain(e.message);
  }
}
print(`${count.copied} copied (${count.undated} undated), ${count.skipped} already there`);
