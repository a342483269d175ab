// photo-sort: copies the JPEGs under SRC into OUT/YYYY/MM by the date they
// were taken (EXIF DateTimeOriginal), undated ones into OUT/undated. Never
// overwrites: a name already taken by other bytes gets "-1", "-2"... and a
// photo already there (same bytes) is skipped, so a second run copies nothing.
//
//   kiv photo-sort.js SRC OUT
import * as fs from "kiv:fs";
import * as path from "kiv:path";
import * as bytes from "kiv:bytes";

const [src, out] = process.argv.slice(2);
if (!src || !out) {
  process.stderr.write("usage: kiv photo-sort.js SRC OUT\n");
  process.exit(1);
}
// kiv:exif where it is built; else the EXIF loader itself.
const exif = await import("kiv:exif").catch(() => null);

// [year, month] the photo was taken, from the start of the file; null if undated.
function taken(head) {
  let date;
  if (exif) {
    date = (exif.read(head) || {}).DateTimeOriginal;
  } else {
    const loader = new _native.exif.Loader(), w = bytes.nativeWindow(head);
    loader.write(w.array, w.offset, w.count);
    const data = loader.get();
    loader.close();
    date = data && data.toObject().EXIF.DateTimeOriginal?.value;
    data?.close();
  }
  if (date instanceof Date) return [date.getFullYear(), date.getMonth() + 1];
  const m = /^(\d{4}):(\d\d):/.exec(date || "");
  return m && m[1] !== "0000" ? [Number(m[1]), Number(m[2])] : null;
}

function head(file) {
  const f = fs.open(file), b = bytes.alloc(1 << 17);
  try {
    return bytes.subarray(b, 0, f.read(b));
  } finally {
    f.close();
  }
}

// Copies `file` into `dir` under its own name or the first free variant.
function place(file, dir) {
  fs.mkdir(dir, { recursive: true });
  const { name, ext } = path.parse(file);
  for (let n = 0; ; n++) {
    const target = path.join(dir, n ? `${name}-${n}${ext}` : name + ext);
    try {
      fs.copyFile(file, target, { exclusive: true });
      return target;
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
      if (fs.stat(target).size === fs.stat(file).size && bytes.equals(fs.readFile(target), fs.readFile(file)))
        return null;
    }
  }
}

const outside = path.resolve(out) + "/";
const count = { copied: 0, skipped: 0, undated: 0 };
const complain = (message) => (process.stderr.write(message + "\n"), (process.exitCode = 1));
for (const entry of fs.walk(src, { onError: (e) => complain(e.message) })) {
  if (entry.type !== "file" || !/\.jpe?g$/i.test(entry.name)) continue;
  if ((path.resolve(entry.path) + "/").startsWith(outside)) continue;  // OUT inside SRC
  try {
    const start = head(entry.path);
    if (start[0] !== 0xff || start[1] !== 0xd8) throw new Error(`${entry.path}: not a JPEG file`);
    const date = taken(start);
    const dir = date ? path.join(out, String(date[0]), String(date[1]).padStart(2, "0")) : path.join(out, "undated");
    const target = place(entry.path, dir);
    if (!target) {
      count.skipped++;
      continue;
    }
    count.copied++;
    if (!date) count.undated++;
    print(`${entry.path} -> ${target}`);
  } catch (e) {
    complain(e.message);
  }
}
print(`${count.copied} copied (${count.undated} undated), ${count.skipped} already there`);
