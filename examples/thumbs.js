// Thumbnails of every JPEG photo in a directory, upright, each named as its
// photo, and an index.html gallery of them, made on every core.
//
//   kiv thumbs.js [-j N] DIR OUT [BOX]
import * as image from "kiv:image";
import * as fs from "kiv:fs";
import { map, cpuCount } from "kiv:parallel";
import { isMainThread } from "kiv:worker";

// Runs in the workers: one photo's thumbnail, written; its size.
export function thumb({ src, dst, box }) {
  const bytes = image.thumbnail(fs.readFile(src), box, { quality: 80 });
  fs.writeFile(dst, bytes);
  return image.size(bytes);
}

const escape = (text) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

if (isMainThread) {
  const args = _native.core.arguments.slice();
  const j = args[0] === "-j" ? Number(args.splice(0, 2)[1]) : cpuCount;
  const [dir, out, boxText] = args;
  const box = Number(boxText || 256);
  if (!dir || !out || !(box >= 1) || !(j >= 1) || !fs.exists(dir) || !fs.stat(dir).isDirectory) {
    print("usage: kiv thumbs.js [-j N] DIR OUT [BOX]   (DIR a directory of JPEG photos)");
    _native.core.exit(2);
  }
  fs.mkdir(out, { recursive: true });
  const names = fs.readDir(dir, { types: false }).filter((n) => /\.jpe?g$/i.test(n)).sort();
  const jobs = names.map((n) => ({ src: dir + "/" + n, dst: out + "/" + n, box }));
  const results = await map(jobs, import.meta.url + "#thumb", { concurrency: j, settled: true });
  const cells = [];
  results.forEach(({ status, value, reason }, i) => {
    const name = names[i];
    if (status === "rejected") return print("thumbs.js: skipped " + name + ": " + reason.message);
    cells.push(`<figure><img src="${escape(encodeURIComponent(name))}" width="${value.width}" height="${value.height}"` +
               ` alt="${escape(name)}"><figcaption>${escape(name)}</figcaption></figure>`);
  });
  const html = `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${escape(dir)}</title>\n` +
    `<style>body{font-family:sans-serif}figure{display:inline-block;margin:8px;text-align:center}</style>\n` +
    `</head><body>\n${cells.join("\n")}\n</body></html>\n`;
  fs.writeFile(out + "/index.html", html);
  print("thumbs.js: " + cells.length + " of " + names.length + " photos into " + out);
}
