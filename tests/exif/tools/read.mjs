// Prints, for each JPEG path after the two harness arguments, one line of
// JSON: {"file", "tags"} as kiv:exif's read() gives them, dates as
// "YYYY:MM:DD HH:MM:SS" (local time), bytes as their count.
import { read } from "kiv:exif";
const pad = (n) => String(n).padStart(2, "0");
// `this[k]`: the value before Date's own toJSON
const show = function (k, v) {
  v = this[k];
  if (v instanceof Date)
    return `${v.getFullYear()}:${pad(v.getMonth() + 1)}:${pad(v.getDate())} ${pad(v.getHours())}:${pad(v.getMinutes())}:${pad(v.getSeconds())}`;
  if (v instanceof Uint8Array || v instanceof _native.core.ByteArray) return { bytes: v.length };
  return typeof v === "number" && !Number.isFinite(v) ? String(v) : v;
};
for (const path of _native.core.arguments.slice(2)) print(JSON.stringify({ file: path, tags: read(path) }, show));
