// inbox: files each JPEG that lands in INBOX into LIBRARY/YYYY/MM by the date
// it was taken (EXIF DateTimeOriginal; LIBRARY/undated without one), with a
// 256-pixel thumbnail beside it in a .thumbs folder. A photo is taken once
// its size has stopped changing, so a copy still being written waits. Never
// overwrites: a name taken by other bytes gets "-1", "-2"...
//
//   kiv inbox.js [--once] [--settle MS] INBOX LIBRARY
//   (--once: file what is there now and end; otherwise keep watching)
import * as fs from "kiv:fs";
import * as path from "kiv:path";
import * as bytes from "kiv:bytes";
import * as image from "kiv:image";
import { read as readExif } from "kiv:exif";
import { parseArgs } from "kiv:util";

const { values, positionals } = parseArgs({
  options: { once: { type: "boolean" }, settle: { type: "string", default: "300" } },
  allowPositionals: true,
});
const [inbox, library] = positionals;
const settle = Number(values.settle);
if (!inbox || !library || !(settle >= 0) || !fs.exists(inbox)) {
  process.stderr.write("usage: kiv inbox.js [--once] [--settle MS] INBOX LIBRARY\n");
  process.exit(2);
}

function folder(photo) {
  // the camera's clock: a Date would give this machine's month
  const date = (readExif(photo, { dates: "text" }) || {}).DateTimeOriginal;
  const m = /^(\d{4}):(\d\d):/.exec(date || "");
  return m && m[1] !== "0000" ? path.join(library, m[1], m[2]) : path.join(library, "undated");
}

// Moves the photo into its folder under the first free name; its thumbnail
// goes into .thumbs there. A photo already filed (same bytes) is removed.
function file(source) {
  const photo = fs.readFile(source);
  if (bytes.toString(photo, "hex", 0, 2) !== "ffd8") throw new Error(`${source}: not a JPEG file`);
  const dir = folder(photo), { name: stem, ext } = path.parse(source);
  fs.mkdir(path.join(dir, ".thumbs"), { recursive: true });
  for (let n = 0; ; n++) {
    const name = n ? `${stem}-${n}${ext}` : stem + ext, target = path.join(dir, name);
    if (fs.exists(target)) {
      if (!bytes.equals(fs.readFile(target), photo)) continue;
      fs.remove(source);
      return print(`${source}: already in ${dir}`);
    }
    fs.writeFile(path.join(dir, ".thumbs", name), image.thumbnail(photo, 256, { quality: 80 }));
    fs.rename(source, target);
    return print(`${source} -> ${target}`);
  }
}

// A name is filed once its size has held for `settle` ms.
const waiting = new Map();
function consider(name) {
  if (!/\.jpe?g$/i.test(name)) return;
  const source = path.join(inbox, name);
  clearTimeout(waiting.get(name)?.timer);
  const size = fs.exists(source) ? fs.stat(source).size : -1;
  if (size < 0) return waiting.delete(name);
  waiting.set(name, { timer: setTimeout(() => {
    if (!fs.exists(source)) return waiting.delete(name);
    if (fs.stat(source).size !== size) return consider(name);  // still growing
    waiting.delete(name);
    try {
      file(source);
    } catch (e) {
      process.stderr.write(`inbox: ${e.message}\n`);
      process.exitCode = 1;
    }
  }, settle) });
}

// What is there already, then (unless --once) what arrives, until stopped.
if (!values.once) {
  fs.watch(inbox, (type, name) => name && consider(name));
  print(`inbox: watching ${inbox}`);
}
for (const name of fs.glob("*.{jpg,jpeg}", { cwd: inbox, nocase: true })) consider(name);
