// Thumbnails of every JPEG photo in a directory, upright, each named as its
// photo, and an index.html gallery of them.
//
//   kiv thumbs.js DIR OUT [BOX]
import * as image from "kiv:image";
import * as fs from "kiv:fs";

const [dir, out, boxText] = _native.core.arguments;
const box = Number(boxText || 256);

function escape(text) {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

if (!dir || !out || !(box >= 1) || !fs.exists(dir) || !fs.stat(dir).isDirectory) {
  print("usage: kiv thumbs.js DIR OUT [BOX]   (DIR a directory of JPEG photos)");
} else {
  fs.mkdir(out, { recursive: true });
  const names = fs.readDir(dir, { types: false }).filter((n) => /\.jpe?g$/i.test(n)).sort();
  const cells = [];
  for (const name of names) {
    try {
      const thumb = image.thumbnail(fs.readFile(dir + "/" + name), box, { quality: 80 });
      fs.writeFile(out + "/" + name, thumb);
      const { width, height } = image.size(thumb);
      cells.push(`<figure><img src="${escape(encodeURIComponent(name))}" width="${width}" height="${height}"` +
                 ` alt="${escape(name)}"><figcaption>${escape(name)}</figcaption></figure>`);
    } catch (e) {
      print("thumbs.js: skipped " + name + ": " + e.message);
    }
  }
  const html = `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${escape(dir)}</title>\n` +
    `<style>body{font-family:sans-serif}figure{display:inline-block;margin:8px;text-align:center}</style>\n` +
    `</head><body>\n${cells.join("\n")}\n</body></html>\n`;
  fs.writeFile(out + "/index.html", html);
  print("thumbs.js: " + cells.length + " of " + names.length + " photos into " + out);
}
