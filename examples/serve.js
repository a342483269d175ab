// A static file server for one directory: files with their content types,
// ranges and caching headers, a listing of every directory without an
// index.html, and for a directory of JPEG photos a thumbnail gallery like
// the one examples/thumbs.js writes, made on the fly with kiv:image.
//
//   kiv serve.js DIR [PORT]
//
// Listens on 127.0.0.1:PORT (default 8080); Ctrl-C stops it.
import { readFile } from "kiv:fs";
import { serve, serveDir, listingPage, escapeHtml } from "kiv:http";

const io = _native.io;
const [dir, portText] = _native.core.arguments;
if (!dir || io.getType(dir) !== io.TYPE_DIRECTORY) {
  print("usage: kiv serve.js DIR [PORT]");
  process.exit(2);
}

// Without kiv:image the gallery shows the photos themselves, scaled by the browser.
let image = null;
try {
  image = await import("kiv:image");
} catch (e) {
  image = null;
}
const BOX = 256;
const isPhoto = (name) => /\.jpe?g$/i.test(name);
const thumbs = new Map();   // path -> {mtime, bytes}

function gallery(request, path, names) {
  const photos = names.filter(isPhoto);
  const cells = photos.map((n) => {
    const href = encodeURIComponent(n);
    return `<figure><a href="${href}"><img src="${href}?thumb" loading="lazy" alt="${escapeHtml(n)}"` +
           ` style="max-width:${BOX}px;max-height:${BOX}px"></a><figcaption>${escapeHtml(n)}</figcaption></figure>`;
  });
  const body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(request.path) +
    "</title>\n<style>body{font-family:sans-serif}figure{display:inline-block;margin:8px;text-align:center}</style>" +
    "</head><body>\n<h1>Photos in " + escapeHtml(request.path) + "</h1>\n" + cells.join("\n") + "\n</body></html>\n";
  return { headers: { "Content-Type": "text/html; charset=utf-8" }, body };
}

function listing(request, path, names) {
  if (request.query === "gallery") return gallery(request, path, names);
  const page = listingPage(request.path, path, names);
  const link = names.some(isPhoto) ? '<p><a href="?gallery">Gallery of the photos here</a></p>\n' : "";
  return { headers: { "Content-Type": "text/html; charset=utf-8" }, body: page.replace("<ul>", link + "<ul>") };
}

const files = serveDir(dir, { listing });

function thumbnail(request) {
  const path = dir + "/" + decodeURIComponent(request.path);
  if (!image) return null;
  const mtime = io.getModifyTime(path);
  let entry = thumbs.get(path);
  if (!entry || entry.mtime !== mtime) {
    entry = { mtime, bytes: image.thumbnail(readFile(path), BOX, { quality: 80 }) };
    thumbs.set(path, entry);
  }
  return { headers: { "Content-Type": "image/jpeg", "Cache-Control": "max-age=60" }, body: entry.bytes };
}

const server = serve({
  port: Number(portText || 8080),
  handler: (request) => {
    if (request.query === "thumb" && isPhoto(request.path)) {
      // serveDir checks the path first: only a photo it would serve gets a thumbnail.
      const original = files(request);
      if (original.status !== 200) return original;
      try {
        return thumbnail(request) || original;
      } catch (e) {
        return original;
      }
    }
    return files(request);
  },
});
print("serving " + dir + " on http://127.0.0.1:" + server.port + "/");
