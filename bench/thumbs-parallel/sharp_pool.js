// The thumbnail job with sharp and its default thread pool: every photo at once.
// usage: node sharp_pool.js DIR OUT BOX QUALITY
const sharp = require("../node_modules/sharp");
const fs = require("fs");
const path = require("path");

sharp.cache(false);
const [dir, out, box, quality] = process.argv.slice(2);

fs.mkdirSync(out, { recursive: true });
const names = fs.readdirSync(dir).filter((n) => /\.jpe?g$/i.test(n)).sort();
Promise.all(names.map((name) => sharp(path.join(dir, name)).rotate()
  .resize(Number(box), Number(box), { fit: "inside" })
  .jpeg({ quality: Number(quality) })
  .toFile(path.join(out, name)))).then((r) => console.log("sharp_pool.js: " + r.length + " photos"));
