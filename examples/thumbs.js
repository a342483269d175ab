// Thumbnails of every JPEG photo in a directory, upright, each named as its
// photo, and an index.html gallery of them.
//
//   kiv thumbs.js [-j N] DIR OUT [BOX]
//
// The photos are shared out over N workers (default: every online core) by
// kiv:parallel; -j 1 makes them all in this thread.
import * as image from "kiv:image";
import * as fs from "kiv:fs";
import { map, cpuCount } from "kiv:parallel";
import { isMainThread } from "kiv:worker";

// One photo's thumbnail, written to `dst`: its size. Runs in a pool worker.
export function thumb({ src, dst, box }) {
  const bytes = image.thumbnail(fs.readFile(src), box, { quality: 80 });
  fs.writeFile(dst, bytes);
  return image.size(bytes);
}

function escape(text) {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

function here(jobs) {
  return jobs.map((job) => {
    try {
      return { status: "fulfilled", value: thumb(job) };
    } catch (reason) {
      return { status: "rejected", reason };
    }
  });
}

async function main() {
  const args = _native.core.arguments.slice();
  let workers = cpuCount;
  const j = args.indexOf("-j");
  if (j >= 0) {
    workers = Number(args[j + 1]);
    args.splice(j, 2);
  }
  const [dir, out, boxText] = args;
  const box = Number(boxText || 256);
  if (!dir || !out || !(box >= 1) || !(workers >= 1) || !fs.exists(dir) || !fs.stat(dir).isDirectory) {
    print("usage: kiv thumbs.js [-j N] DIR OUT [BOX]   (DIR a directory of JPEG photos)");
    return;
  }
  fs.mkdir(out, { recursive: true });
  const names = fs.readDir(dir, { types: false }).filter((n) => /\.jpe?g$/i.test(n)).sort();
  const jobs = names.map((name) => ({ src: dir + "/" + name, dst: out + "/" + name, box }));
  const results = workers === 1 ? here(jobs)
                                : await map(jobs, import.meta.url + "#thumb", { concurrency: workers, settled: true });
  const cells = [];
  results.forEach((r, i) => {
    const name = names[i];
    if (r.status === "rejected") {
      print("thumbs.js: skipped " + name + ": " + r.reason.message);
      return;
    }
    const { width, height } = r.value;
    cells.push(`<figure><img src="${escape(encodeURIComponent(name))}" width="${width}" height="${height}"` +
               ` alt="${escape(name)}"><figcaption>${escape(name)}</figcaption></figure>`);
  });
  const html = `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${escape(dir)}</title>\n` +
    `<style>body{font-family:sans-serif}figure{display:inline-block;margin:8px;text-align:center}</style>\n` +
    `</head><body>\n${cells.join("\n")}\n</body></html>\n`;
  fs.writeFile(out + "/index.html", html);
  print("thumbs.js: " + cells.length + " of " + names.length + " photos into " + out);
}

if (isMainThread) await main();
